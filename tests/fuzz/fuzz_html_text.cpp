// Fuzz target of the body conversions: the bytes as HTML turned into plain
// text (deep nesting included), whole and in pieces, and as text/enriched turned
// into HTML.
//
// A body that HtmlToText gives to gumbo is one whose tree the guard foresaw:
// gumbo must build no more elements, no element with more attributes, no
// deeper nesting and no more re-created formatting elements than foreseen,
// and it must never be stopped at its memory limit or its work budget. A body
// where it is shows a construct the guard reads otherwise than gumbo.
//
// The nesting guard and the pre-scan each count the characters they read,
// copy and compare: on every input each count stays within a fixed multiple
// of its length (plus a constant), so a pass whose cost grows with the
// square of a construct shows at a few kilobytes, long before it shows in
// time.
#include "engine/BodyText.h"
#include "engine/HtmlTreeCost.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Finding(const char* what, unsigned long long built, unsigned long long foreseen) {
    std::fprintf(stderr, "fuzz_html_text: gumbo built %s %llu where the guard foresaw %llu\n", what, built, foreseen);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string text = "x";
    htmltext::HtmlToTextReport report;
    htmltext::HtmlToTextReporting(input, text, report, 0, 0, true);
    if (text.empty() || text[0] != 'x') {
        std::fprintf(stderr, "fuzz_html_text: the text before the converted body changed\n");
        std::abort();
    }
    const uint64_t guardBound = htmltext::kMaxGuardWorkPerByte * size + htmltext::kGuardWorkAllowance;
    const uint64_t preScanBound = htmltext::kMaxPreScanWorkPerByte * size + htmltext::kGuardWorkAllowance;
    if (report.guardWork > guardBound || report.preScanWork > preScanBound) {
        std::fprintf(stderr,
                     "fuzz_html_text: the guard's scan read %llu characters (of %llu) and the pre-scan %llu (of %llu) "
                     "for %zu bytes\n",
                     static_cast<unsigned long long>(report.guardWork), static_cast<unsigned long long>(guardBound),
                     static_cast<unsigned long long>(report.preScanWork),
                     static_cast<unsigned long long>(preScanBound), size);
        std::abort();
    }
    if (report.parserStopped) {
        std::fprintf(stderr,
                     "fuzz_html_text: gumbo was stopped (%s; %zu bytes, work %llu, depth %zu) although the pre-scan "
                     "foresaw %llu steps of %llu\n",
                     report.parserStoppedByWork ? "work or depth" : "memory", report.parserBytes,
                     static_cast<unsigned long long>(report.parserWork), report.parserDepth,
                     static_cast<unsigned long long>(report.foreseenSteps),
                     static_cast<unsigned long long>(htmltext::TreeStepBudget(size)));
        std::abort();
    }
    if (!report.streamed) {
        const htmltext::TreeCost::Foresight& foreseen = report.foreseen;
        if (report.builtElements > foreseen.elements) Finding("elements", report.builtElements, foreseen.elements);
        if (report.builtAttributes > foreseen.attributes)
            Finding("attributes on one element", report.builtAttributes, foreseen.attributes);
        // A node sits deeper than the stack it was placed from only below
        // elements taken off the stack while open (a form), one per element.
        if (report.parserDepth > 2 * foreseen.depth + 2)
            Finding("nodes as deep as", report.parserDepth, 2 * foreseen.depth + 2);
        if (report.builtReconstructions > foreseen.reconstructions)
            Finding("re-created formatting elements", report.builtReconstructions, foreseen.reconstructions);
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
    if (whole != pieces) {
        std::fprintf(stderr, "fuzz_html_text: the streamed text depends on the pieces\n");
        std::abort();
    }
    std::string html;
    EnrichedToHtml(input, html);
    return 0;
}
