// Fuzz target of the body conversions: the bytes as HTML turned into plain
// text (deep nesting included), whole and in pieces, and as text/enriched turned
// into HTML.
//
// gumbo may be stopped: the arena bounds its memory and work, and the
// arena's own measuring and the walk of the tree stay within a fixed multiple
// of that work.
//
// The nesting guard and its model of the formatting elements each count the
// characters they read, copy and compare: on every input each count stays
// within a fixed multiple of its length (plus a constant), so a pass whose
// cost grows with the square of a construct shows at a few kilobytes, long
// before it shows in time.
#include "engine/BodyText.h"
#include "engine/HtmlToTextReport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool WellFormedUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t k = 0; k < n;) {
        const unsigned c = p[k];
        size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length == 0 || k + length > n) return false;
        for (size_t j = 1; j < length; ++j)
            if ((p[k + j] & 0xC0) != 0x80) return false;
        if ((c == 0xE0 && p[k + 1] < 0xA0) || (c == 0xED && p[k + 1] > 0x9F) || (c == 0xF0 && p[k + 1] < 0x90) ||
            (c == 0xF4 && p[k + 1] > 0x8F))
            return false;
        k += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string text = "x";
    htmltext::HtmlToTextReport report;
    htmltext::HtmlToTextReporting(input, text, report);
    if (text.empty() || text[0] != 'x') {
        std::fprintf(stderr, "fuzz_html_text: the text before the converted body changed\n");
        std::abort();
    }
    const uint64_t guardBound = htmltext::kMaxGuardWorkPerByte * size + htmltext::kGuardWorkAllowance;
    const uint64_t formattingBound = htmltext::FormattingWorkBound(size);
    if (report.guardWork > guardBound || report.formattingWork > formattingBound) {
        std::fprintf(stderr,
                     "fuzz_html_text: the guard's scan read %llu characters (of %llu) and its model of the formatting "
                     "elements %llu (of %llu) for %zu bytes\n",
                     static_cast<unsigned long long>(report.guardWork), static_cast<unsigned long long>(guardBound),
                     static_cast<unsigned long long>(report.formattingWork),
                     static_cast<unsigned long long>(formattingBound), size);
        std::abort();
    }
    // The arena's own measuring, and the walk of the tree gumbo built, are
    // linear in the work the arena measured (itself bounded by the body).
    if (report.parserBookkeeping > 4 * report.parserWork + 4096 ||
        report.walkSteps > 8 * (size + report.parserWork) + 4096) {
        std::fprintf(stderr, "fuzz_html_text: the arena kept books in %llu steps and the walk took %llu for work %llu\n",
                     static_cast<unsigned long long>(report.parserBookkeeping),
                     static_cast<unsigned long long>(report.walkSteps),
                     static_cast<unsigned long long>(report.parserWork));
        std::abort();
    }
    // The streaming conversion gives the same text whatever pieces it is handed.
    std::string whole, pieces;
    {
        HtmlTextStream stream([&](std::string_view piece) { whole.append(piece); });
        stream.Add(input);
        stream.Finish();
        // The stream's work is linear in the document by construction.
        if (stream.Work() > 48 * static_cast<uint64_t>(size) + 4096) {
            std::fprintf(stderr, "fuzz_html_text: the stream worked %llu on %zu bytes\n",
                         static_cast<unsigned long long>(stream.Work()), size);
            std::abort();
        }
    }
    {
        const size_t step = 1 + (size > 0 ? data[0] % 17 : 0);
        HtmlTextStream stream([&](std::string_view piece) { pieces.append(piece); });
        for (size_t at = 0; at < size; at += step) stream.Add(input.substr(at, step));
        stream.Finish();
    }
    // Both conversions write UTF-8 whatever bytes they were given.
    if (!WellFormedUtf8(std::string_view(text).substr(1)) || !WellFormedUtf8(whole)) {
        std::fprintf(stderr, "fuzz_html_text: the text is no well-formed UTF-8 (%s)\n",
                     WellFormedUtf8(whole) ? "gumbo's path" : "the stream");
        std::abort();
    }
    if (whole != pieces) {
        std::fprintf(stderr, "fuzz_html_text: the streamed text depends on the pieces\n");
        std::abort();
    }
    std::string html;
    EnrichedToHtml(input, html);
    return 0;
}
