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
//
// Ordinary mail bodies of 7 KB to 2 MB (Outlook mail, Word paragraphs, sloppy
// forwarded threads, newsletters; and the .html files of a folder, if given)
// converted by this program and by OTHER (this program built on the version
// of the conversion to compare with), side by side: each body in turn by
// each program, as processes of their own, in an order that alternates from
// round to round; the user time of the conversions alone, the median of the
// rounds, and the ratio of this program's to the other's.
//
//   bench_html_text --ordinary OTHER [--rounds N] [--bodies DIR]
//   bench_html_text --convert FILE TIMES   (what each process runs: prints its user time)
#include "bench/BenchSupport.h"
#include "engine/BodyText.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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
    // One tag of long attribute names alike but for their last letters, 240
    // of them for each letter of a name (for a body of about `count` bytes):
    // each name is compared with every one before it, and each comparison
    // reads the names.
    {"long-attr-names", [](size_t count) {
         const size_t length = std::max<size_t>(5, static_cast<size_t>(std::sqrt(count / 240.0)));
         std::string html = "<p";
         html.reserve(count + 64);
         for (size_t i = 0; i < 240 * length; ++i) {
             html += ' ';
             html.append(length - 4, 'x');
             for (size_t k = 0, v = i; k < 4; ++k, v /= 26) html += static_cast<char>('a' + v % 26);
         }
         return html + ">x";
     }, 4000000},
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

// ---------------------------------------------------------------------------
// Ordinary bodies, side by side with another build.
// ---------------------------------------------------------------------------

// A small generator of words, the same on every run.
class Words {
public:
    std::string Next() {
        static const char* const kWords[] = {"the",     "meeting", "agenda",  "please", "review",  "attached",
                                             "quarter", "budget",  "thanks",  "regards", "schedule", "project",
                                             "update",  "client",  "tomorrow", "report", "numbers", "team"};
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return kWords[(m_state >> 33) % (sizeof kWords / sizeof *kWords)];
    }
    std::string Sentence(size_t words) {
        std::string out;
        for (size_t i = 0; i < words; ++i) out += (i ? " " : "") + Next();
        return out + ".";
    }
    size_t Below(size_t n) {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return (m_state >> 33) % n;
    }

private:
    uint64_t m_state = 42;
};

const char kWordHead[] =
    "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"><head><meta http-equiv=Content-Type "
    "content=\"text/html; charset=utf-8\"><style><!-- p.MsoNormal {margin:0cm; font-size:11.0pt;} --></style>"
    "</head><body lang=EN-US link=\"#0563C1\" vlink=\"#954F72\"><div class=WordSection1>";

// Outlook mail: paragraphs, spans, bold, small tables.
std::string OutlookMail(size_t size) {
    Words words;
    std::string html = kWordHead;
    for (size_t i = 0; html.size() < size; ++i)
        html += "<p class=MsoNormal><span style='font-size:11.0pt'>" + words.Sentence(9) + " <b>" + words.Next() +
                "</b>&nbsp;&amp; " + words.Sentence(4) + "</span><o:p></o:p></p>\r\n" +
                (i % 8 == 7 ? "<table class=MsoTableGrid border=1 cellpadding=0><tr><td width=200 valign=top>"
                              "<p class=MsoNormal>" + words.Next() + "</p></td><td width=200><p class=MsoNormal>" +
                                  words.Next() + "</p></td></tr></table>\r\n"
                            : "");
    return html + "</div></body></html>";
}

// Word paragraphs, each with its styles, and the header block of a reply.
std::string WordParagraphs(size_t size) {
    Words words;
    std::string html = kWordHead;
    for (size_t i = 0; html.size() < size; ++i) {
        if (i % 40 == 39)
            html += "<div style='border:none;border-top:solid #E1E1E1 1.0pt;padding:3.0pt 0cm 0cm 0cm'><p "
                    "class=MsoNormal><b><span lang=EN-US>From:</span></b><span lang=EN-US> " + words.Next() +
                    " &lt;x@example.com&gt;<br><b>Sent:</b> Monday<br><b>Subject:</b> " + words.Sentence(3) +
                    "<o:p></o:p></span></p></div>\r\n";
        html += "<p class=MsoNormal style='margin-bottom:0cm;line-height:normal'><span lang=EN-US "
                "style='font-size:11.0pt;font-family:\"Calibri\",sans-serif;color:#1F497D'>" + words.Sentence(14) +
                "<o:p></o:p></span></p>\r\n";
    }
    return html + "</div></body></html>";
}

// A long forwarded thread as sloppy mail clients write it: each reply quotes
// the one before in a blockquote it never closes, fonts and italics are left
// open in blocks, and some replies hold a table with a caption.
std::string SloppyThread(size_t size) {
    Words words;
    std::string html = "<html><body>";
    for (size_t i = 0; html.size() < size; ++i) {
        html += "<div>On Monday, " + words.Next() + " wrote:</div><blockquote style='margin:0 0 0 .8ex'>";
        html += "<font face=Arial size=2>";
        for (size_t k = 0; k < 3; ++k) html += "<div>" + words.Sentence(6) + " <i>" + words.Next() + "</div>";
        if (i % 10 == 9)
            html += "<table><caption>" + words.Next() + "</caption><tr><td>" + words.Next() + "<td>" +
                    words.Next() + "</table>";
        html += "<p>" + words.Sentence(12) + "</p>\r\n";
    }
    return html + "</body></html>";
}

// A newsletter: nested layout tables, links and images.
std::string Newsletter(size_t size) {
    Words words;
    std::string html = "<html><head><style>td{padding:0}</style></head><body><table width=600 align=center>";
    for (size_t i = 0; html.size() < size; ++i)
        html += "<tr><td><table width=100%><tr><td class=h><a href=\"https://example.com/a/" + std::to_string(i) +
                "?utm_source=mail\" style='color:#333;text-decoration:none'>" + words.Sentence(5) +
                "</a></td></tr><tr><td><img src=\"https://example.com/i/" + std::to_string(i) +
                ".png\" width=600 alt=\"" + words.Next() + "\"></td></tr><tr><td><p>" + words.Sentence(20) +
                "</p></td></tr></table></td></tr>\n";
    return html + "</table></body></html>";
}

struct OrdinaryKind {
    const char* name;
    std::string (*make)(size_t size);
};

const OrdinaryKind kOrdinaryKinds[] = {
    {"outlook", OutlookMail}, {"word", WordParagraphs}, {"thread", SloppyThread}, {"newsletter", Newsletter}};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double UserSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

// The child of a side-by-side run: converts FILE TIMES times and prints the
// user time the conversions took.
int Convert(const char* file, size_t times) {
    const std::string html = ReadFile(file);
    size_t textBytes = 0;
    const double start = UserSeconds();
    for (size_t i = 0; i < times; ++i) {
        std::string text;
        HtmlToText(html, text);
        textBytes += text.size();
    }
    std::printf("%.6f %zu\n", UserSeconds() - start, textBytes);
    return 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Ordinary(const std::string& other, size_t rounds, const std::string& bodies) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_html_text." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct RemoveDir {
        std::filesystem::path dir;
        ~RemoveDir() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } removeDir{dir};
    struct Body {
        std::string name;
        std::filesystem::path file;
        size_t size;
        size_t times;  // conversions per process: about 4 MB of HTML in all
    };
    std::vector<Body> list;
    auto add = [&](const std::string& name, const std::string& html) {
        const std::filesystem::path file = dir / (name + ".html");
        std::ofstream(file, std::ios::binary) << html;
        list.push_back(Body{name, file, html.size(), std::max<size_t>(1, (size_t{4} << 20) / std::max<size_t>(html.size(), 1))});
    };
    for (const OrdinaryKind& kind : kOrdinaryKinds)
        for (size_t size : {size_t{7} << 10, size_t{64} << 10, size_t{512} << 10, size_t{2} << 20})
            add(std::string(kind.name) + "-" + std::to_string(size >> 10) + "k", kind.make(size));
    if (!bodies.empty())
        for (const auto& entry : std::filesystem::directory_iterator(bodies))
            if (entry.path().extension() == ".html") add("file-" + entry.path().stem().string(), ReadFile(entry.path()));

    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::filesystem::path log = dir / "run.log";
    auto run = [&](const std::filesystem::path& program, const Body& body) {
        const ProgramRun result = RunProgram(program, {"--convert", body.file.string(), std::to_string(body.times)}, log);
        std::istringstream out(ReadFile(log));
        double seconds = -1;
        out >> seconds;
        if (result.status != 0 || seconds < 0) throw std::runtime_error(program.string() + " failed on " + body.name);
        return seconds;
    };
    std::vector<std::vector<double>> ours(list.size()), theirs(list.size());
    for (size_t round = 0; round < rounds; ++round)
        for (size_t k = 0; k < list.size(); ++k) {
            if ((round + k) % 2) {
                ours[k].push_back(run(self, list[k]));
                theirs[k].push_back(run(other, list[k]));
            } else {
                theirs[k].push_back(run(other, list[k]));
                ours[k].push_back(run(self, list[k]));
            }
        }
    std::printf("%-22s %9s %6s %10s %10s %7s\n", "body", "bytes", "times", "other s", "this s", "ratio");
    double logSum = 0, sumOurs = 0, sumTheirs = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        const double a = Median(ours[k]), b = Median(theirs[k]);
        std::printf("%-22s %9zu %6zu %10.4f %10.4f %7.3f\n", list[k].name.c_str(), list[k].size, list[k].times, b, a,
                    b > 0 ? a / b : 0.0);
        logSum += std::log(std::max(a, 1e-6) / std::max(b, 1e-6));
        sumOurs += a;
        sumTheirs += b;
    }
    std::printf("all: %zu bodies, %zu rounds; geometric mean of the ratios %.3f, ratio of the sums %.3f\n",
                list.size(), rounds, std::exp(logSum / static_cast<double>(list.size())),
                sumTheirs > 0 ? sumOurs / sumTheirs : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--hostile") == 0) return AllHostile(argc - 2, argv + 2);
    if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) return Convert(argv[2], std::strtoul(argv[3], nullptr, 10));
    if (argc > 2 && std::strcmp(argv[1], "--ordinary") == 0) {
        size_t rounds = 7;
        std::string bodies;
        for (int k = 3; k + 1 < argc; k += 2) {
            if (std::strcmp(argv[k], "--rounds") == 0) rounds = std::strtoul(argv[k + 1], nullptr, 10);
            if (std::strcmp(argv[k], "--bodies") == 0) bodies = argv[k + 1];
        }
        try {
            return Ordinary(argv[2], std::max<size_t>(rounds, 1), bodies);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_html_text: %s\n", e.what());
            return 1;
        }
    }
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    int status = RunInChild([&] { return Stream(megabytes, false); });
    status |= RunInChild([&] { return Stream(megabytes / 4, true); });
    status |= RunInChild([&] { return Whole(std::min<size_t>(megabytes, 64)); });
    status |= AllHostile(0, nullptr);
    return status;
}
