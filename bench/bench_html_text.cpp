// Converts a large generated HTML body to text with HtmlTextStream, made and
// given in 64 KiB chunks, and reports MB/s and the peak memory of the
// conversion; then the same for HtmlToText on a smaller body, for comparison;
// then HtmlToText on hostile bodies of each kind at two sizes, one twice the
// other (time and peak memory should double, not grow fourfold). Each runs in
// a process of its own, with its address space capped at 4 GiB. Not run by
// the tests.
//
//   bench_html_text [megabytes, default 1024]
//   bench_html_text --hostile [NAME...]   the hostile bodies only (those named, or all)
#include "bench/BenchSupport.h"
#include "engine/BodyText.h"

#include <sys/resource.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace menvara::bench;

namespace {

// One 64 KiB-ish chunk of Outlook-like HTML; `blank` chunks are one long run
// of white space (held back by the converter until it sees what follows).
std::string MakeChunk(size_t index, bool blank) {
    if (blank) return std::string(64 * 1024, ' ');
    std::string chunk;
    while (chunk.size() < 64 * 1024)
        chunk += "<p class=MsoNormal><span style='font-size:11.0pt'>Line " + std::to_string(index) +
                 " with <b>bold</b>&nbsp;and &amp; text</span><o:p></o:p></p>\r\n<table><tr><td>cell</td></tr></table>";
    return chunk;
}

int Stream(size_t megabytes, bool blank) {
    const std::string head = "<html><head><style>p {}</style></head><body>";
    const std::string chunkA = MakeChunk(1, blank), chunkB = MakeChunk(2, blank);
    size_t textBytes = 0;
    const auto start = Clock::now();
    HtmlTextStream stream([&](std::string_view text) { textBytes += text.size(); });
    stream.Add(head);
    size_t given = head.size();
    for (size_t i = 0; given < megabytes << 20; ++i) {
        const std::string& chunk = i % 2 ? chunkB : chunkA;
        stream.Add(chunk);
        given += chunk.size();
    }
    stream.Add("x</body></html>");
    stream.Finish();
    const double seconds = Seconds(start);
    std::printf("HtmlTextStream %-6s %6zu MB  %8.3f s  %7.1f MB/s  text %6.1f MB  peak %7.1f MB\n",
                blank ? "blank" : "mail", megabytes, seconds, given / seconds / 1e6, textBytes / 1e6,
                PeakMegabytes());
    return 0;
}

int Whole(size_t megabytes) {
    std::string html = "<html><head><style>p {}</style></head><body>";
    for (size_t i = 0; html.size() < megabytes << 20; ++i) html += MakeChunk(i, false);
    const auto start = Clock::now();
    std::string text;
    HtmlToText(html, text);
    const double seconds = Seconds(start);
    std::printf("HtmlToText     %-6s %6zu MB  %8.3f s  %7.1f MB/s  text %6.1f MB  peak %7.1f MB\n", "mail",
                megabytes, seconds, html.size() / seconds / 1e6, text.size() / 1e6, PeakMegabytes());
    return 0;
}

std::string Repeat(const std::string& piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

std::string Attributes(size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += " a" + std::to_string(i);
    return out;
}

// Bodies whose HTML tree costs gumbo far more than their size.
struct HostileBody {
    const char* name;
    std::string (*make)(size_t count);
    size_t count;  // and twice as many
};

const HostileBody kHostileBodies[] = {
    // Formatting elements left open, each with an id of its own, across
    // paragraphs: each new paragraph re-creates every one of them.
    {"open-formatting", [](size_t count) {
         std::string html;
         for (size_t i = 0; i < count; ++i) html += "<b id=" + std::to_string(i) + "><p>x";
         return html;
     }, 4000},
    // The same with fonts inside table cells and paragraphs.
    {"open-fonts", [](size_t count) {
         std::string html = "<table><tr><td>";
         for (size_t i = 0; i < count; ++i) html += "<font color=#" + std::to_string(i) + "><p>y";
         return html + "</td></tr></table>";
     }, 4000},
    // One tag with many attributes of distinct names.
    {"attributes", [](size_t count) {
         std::string html = "<p";
         for (size_t i = 0; i < count; ++i) html += " a" + std::to_string(i);
         return html + ">x";
     }, 80000},
    // A formatting element with many attributes that a paragraph closes,
    // re-created with all of them in each of the paragraphs that follow.
    {"open-attributes", [](size_t count) {
         std::string html = "<p><b";
         for (size_t i = 0; i < count; ++i) html += " a" + std::to_string(i);
         html += ">x</p>";
         for (size_t i = 0; i < count / 8; ++i) html += "<p>z";
         return html;
     }, 20000},
    // The same kinds of cost behind constructs that the tree builder reads
    // otherwise than the tags alone say: a style start tag that a select
    // ignores, or one in SVG content (a font without color, face or size stays
    // SVG), before a tag with many attributes or deep nesting.
    {"select-attributes", [](size_t count) { return "<p>x<select><style></select><p" + Attributes(count) + ">y"; },
     80000},
    {"select-divs", [](size_t count) { return "<p>x<select><style></select>" + Repeat("<div>", count) + "y"; }, 110000},
    {"svg-font-attributes", [](size_t count) { return "<p>x<svg><font><style><p" + Attributes(count) + ">y"; }, 80000},
    // Table cells outside a table, which the tree builder ignores.
    {"cells-outside-table", [](size_t count) { return Repeat("<td><div>", count) + "y"; }, 54000},
    // A form's end tag takes only the form off the stack.
    {"forms-around-divs", [](size_t count) { return Repeat("<form><div></form>", count) + "y"; }, 60000},
    // Names of HTML void elements are elements in SVG, nested as deep as the
    // body is long; each unknown end tag searches them all.
    {"void-names-in-svg", [](size_t count) { return "<svg>" + Repeat("<image></x>", count) + "y"; }, 40000},
    // A caption outside a table over a formatting element with many
    // attributes that a paragraph closes: it is re-created, with all of them,
    // in every paragraph that follows.
    {"caption-over-formatting", [](size_t count) {
         return "<p><b" + Attributes(2000) + "><caption></p>" + Repeat("<p>x</p>", count);
     }, 20000},
    // Italics left open in paragraphs: the three alike kept active are
    // re-created, the others stay open, and the body nests one deeper in
    // every paragraph.
    {"italics-out-of-the-list", [](size_t count) { return Repeat("<p><i>w</p>v ", count); }, 30000},
    // Start tags nested past the depth the guard keeps, each dropped: the run
    // of them must cost the guard no more than its length.
    {"nested-spans", [](size_t count) { return Repeat("<span>", count) + "y"; }, 60000},
    {"nested-bold", [](size_t count) { return Repeat("<b>", count) + "y"; }, 60000},
    {"svg-groups", [](size_t count) { return "<svg>" + Repeat("<g>", count) + "y"; }, 90000},
    {"framesets", [](size_t count) { return Repeat("<frameset>", count) + "y"; }, 30000},
    {"nested-fonts", [](size_t count) { return Repeat("<font color=red>", count) + "y"; }, 30000},
    {"office-paragraphs", [](size_t count) { return Repeat("<o:p>", count) + "y"; }, 60000},
    {"unknown-names", [](size_t count) { return Repeat("<x-y>", count) + "y"; }, 60000},
    {"mathml-alignmarks", [](size_t count) { return Repeat("<math><ms><malignmark>", count) + "y"; }, 15000},
    // Script text escaped with "<!--" and never ended, then '<' after '<'.
    {"escaped-script", [](size_t count) { return "<script><!--" + Repeat("-<", count); }, 65536},
    {"doubly-escaped-script", [](size_t count) { return "<script><!--<script>" + Repeat("-<", count); }, 65536},
    {"escaped-script-lt", [](size_t count) { return "<script><!--" + Repeat("<", count); }, 131072},
};

int Hostile(const HostileBody& body, size_t count) {
    rlimit cap{size_t{4} << 30, size_t{4} << 30};
    setrlimit(RLIMIT_AS, &cap);
    const std::string html = body.make(count);
    const auto start = Clock::now();
    std::string text;
    HtmlToText(html, text);
    const double seconds = Seconds(start);
    std::printf("HtmlToText     %-16s x%-7zu %8.3f MB  %8.3f s  text %8zu B  peak %7.1f MB\n", body.name, count,
                html.size() / 1e6, seconds, text.size(), PeakMegabytes());
    return 0;
}

int AllHostile(int names, char** name) {
    int status = 0;
    for (const HostileBody& body : kHostileBodies) {
        if (names > 0 && std::none_of(name, name + names, [&](const char* n) { return std::strcmp(n, body.name) == 0; }))
            continue;
        for (size_t count : {body.count, 2 * body.count}) {
            if (RunInChild([&] { return Hostile(body, count); }) != 0) {
                std::printf("HtmlToText     %-16s x%-7zu did not finish (crashed or ran out of memory)\n", body.name,
                            count);
                status = 1;
            }
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--hostile") == 0) return AllHostile(argc - 2, argv + 2);
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    int status = RunInChild([&] { return Stream(megabytes, false); });
    status |= RunInChild([&] { return Stream(megabytes / 4, true); });
    status |= RunInChild([&] { return Whole(std::min<size_t>(megabytes, 64)); });
    status |= AllHostile(0, nullptr);
    return status;
}
