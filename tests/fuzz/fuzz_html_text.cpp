// Fuzz target of the body conversions: the bytes as HTML turned into plain
// text (deep nesting included), and as text/enriched turned into HTML.
#include "engine/BodyText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string text = "x";
    HtmlToText(input, text);
    if (text.empty() || text[0] != 'x') {
        std::fprintf(stderr, "fuzz_html_text: the text before the converted body changed\n");
        std::abort();
    }
    std::string html;
    EnrichedToHtml(input, html);
    return 0;
}
