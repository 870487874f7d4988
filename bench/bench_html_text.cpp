// Converts a large generated HTML body to text with HtmlTextStream, made and
// given in 64 KiB chunks, and reports MB/s and the peak memory of the
// conversion; then the same for HtmlToText on a smaller body, for comparison.
// Not run by the tests.
//
//   bench_html_text [megabytes, default 1024]
#include "bench/BenchSupport.h"
#include "engine/BodyText.h"

#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    int status = RunInChild([&] { return Stream(megabytes, false); });
    status |= RunInChild([&] { return Stream(megabytes / 4, true); });
    status |= RunInChild([&] { return Whole(std::min<size_t>(megabytes, 64)); });
    return status;
}
