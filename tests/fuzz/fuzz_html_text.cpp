// Fuzz target of the body conversions: the bytes as HTML turned into plain
// text (deep nesting included), whole and in pieces, and as text/enriched turned
// into HTML. A body that HtmlToText gives to gumbo must never take gumbo to its
// memory limit: the pre-scan foresees what the tree costs, and a body that
// reaches the limit all the same is one whose cost it missed.
#include "engine/BodyText.h"
#include "engine/HtmlTreeCost.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string text = "x";
    htmltext::HtmlToTextReport report;
    htmltext::HtmlToTextReporting(input, text, report);
    if (text.empty() || text[0] != 'x') {
        std::fprintf(stderr, "fuzz_html_text: the text before the converted body changed\n");
        std::abort();
    }
    if (report.parserStopped) {
        std::fprintf(stderr,
                     "fuzz_html_text: gumbo reached its memory limit (%zu bytes) although the pre-scan foresaw %llu "
                     "steps of %llu\n",
                     report.parserBytes, static_cast<unsigned long long>(report.foreseenSteps),
                     static_cast<unsigned long long>(htmltext::TreeStepBudget(size)));
        std::abort();
    }
    // The streaming conversion gives the same text whatever pieces it is handed.
    std::string whole, pieces;
    {
        HtmlTextStream stream([&](std::string_view piece) { whole.append(piece); });
        stream.Add(input);
        stream.Finish();
    }
    {
        const size_t step = 1 + (size > 0 ? data[0] % 17 : 0);
        HtmlTextStream stream([&](std::string_view piece) { pieces.append(piece); });
        for (size_t at = 0; at < size; at += step) stream.Add(input.substr(at, step));
        stream.Finish();
    }
    if (whole != pieces) {
        std::fprintf(stderr, "fuzz_html_text: the streamed text depends on the pieces\n");
        std::abort();
    }
    std::string html;
    EnrichedToHtml(input, html);
    return 0;
}
