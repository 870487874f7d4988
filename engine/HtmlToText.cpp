// HTML to plain text over gumbo's tree, with a guard that streams a body
// nested deep enough to make the tree builder slow, and with gumbo's memory
// and work taken from an arena of limited size.
#include "engine/BodyText.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/HtmlElements.h"
#include "engine/HtmlNestingGuard.h"
#include "engine/HtmlParserArena.h"
#include "engine/HtmlToTextReport.h"

using namespace htmltext;

namespace {

// ---------------------------------------------------------------------------
// HTML tree walk.
// ---------------------------------------------------------------------------

bool IsBlockElement(const GumboNode* node) {
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return false;
    switch (node->v.element.tag) {
        case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_BODY: case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_SECTION: case GUMBO_TAG_NAV: case GUMBO_TAG_ASIDE: case GUMBO_TAG_H1: case GUMBO_TAG_H2:
        case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HGROUP:
        case GUMBO_TAG_HEADER: case GUMBO_TAG_FOOTER: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_P: case GUMBO_TAG_HR:
        case GUMBO_TAG_PRE: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_OL: case GUMBO_TAG_UL: case GUMBO_TAG_LI:
        case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_DD: case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_MAIN: case GUMBO_TAG_DIV: case GUMBO_TAG_BR:
        case GUMBO_TAG_TABLE: case GUMBO_TAG_THEAD: case GUMBO_TAG_TD: case GUMBO_TAG_FORM:
            return true;
        default:
            return false;
    }
}

bool IsElementNode(const GumboNode* node) {
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// The length of the whole UTF-8 sequence at `p` (of `n` bytes), or 0.
size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
    auto continuation = [&](size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return k < n && p[k] >= low && p[k] <= high;
    };
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF) return continuation(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

// gumbo's text is UTF-8, but for a numeric character reference past
// U+10FFFF it writes a lone lead byte: a byte that begins no whole sequence
// becomes U+FFFD, as the reference stands for.
void AppendUtf8Text(const char* piece, std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(piece);
    const size_t n = std::strlen(piece);
    size_t from = 0;
    for (size_t k = 0; k < n;) {
        if (bytes[k] < 0x80) {
            ++k;
        } else if (const size_t length = Utf8SequenceLength(bytes + k, n - k); length > 0) {
            k += length;
        } else {
            text.append(piece + from, k - from);
            text.append("\xEF\xBF\xBD");
            from = ++k;
        }
    }
    text.append(piece + from, n - from);
}

bool EndsWithLineFeed(const std::string& text) { return !text.empty() && text.back() == '\n'; }

// Answers the steps taken: the nodes visited, the parents followed and the
// bytes written.
uint64_t WalkTree(GumboNode* root, std::string& text) {
    const size_t before = text.size();
    uint64_t steps = 0;
    std::vector<GumboNode*> stack{root};
    while (!stack.empty()) {
        GumboNode* node = stack.back();
        stack.pop_back();
        ++steps;
        if (IsElementNode(node)) {
            const GumboTag tag = node->v.element.tag;
            if (tag != GUMBO_TAG_HEAD && tag != GUMBO_TAG_STYLE && tag != GUMBO_TAG_SCRIPT) {
                if (IsBlockElement(node) && !text.empty() && !EndsWithLineFeed(text)) text.push_back('\n');
                const GumboVector& children = node->v.element.children;
                for (unsigned k = children.length; k-- > 0;) stack.push_back(static_cast<GumboNode*>(children.data[k]));
            }
        } else if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
            // A CDATA section in SVG or MathML content is text that shows.
            AppendUtf8Text(node->v.text.text, text);
        }

        if (text.empty()) continue;
        GumboNode* next = stack.empty() ? nullptr : stack.back();
        if (next && next->parent == node) continue;  // descending into this node's children
        // Leaving this node (and perhaps some of its ancestors): a block among
        // them ends the line.
        if (!EndsWithLineFeed(text)) {
            GumboNode* stopAt = next ? next->parent : nullptr;
            for (GumboNode* n = node; n && n != stopAt; n = n->parent) {
                ++steps;
                if (IsBlockElement(n)) {
                    text.push_back('\n');
                    break;
                }
            }
        }
        if (next) {
            const char last = text.back();
            if (last != ' ' && last != '\t' && last != '\n') text.push_back(' ');
        }
    }
    return steps + (text.size() - before);
}


bool StreamText(std::string_view html, std::string& text) {
    const size_t before = text.size();
    try {
        HtmlTextStream stream([&text](std::string_view piece) { text.append(piece); });
        stream.Add(html);
        stream.Finish();
    } catch (const std::exception&) {
        text.resize(before);
        return false;
    }
    return true;
}

}  // namespace

namespace htmltext {

bool HtmlToTextReporting(std::string_view html, std::string& text, HtmlToTextReport& report, size_t parserByteLimit,
                         uint64_t parserWorkBudget) {
    report = HtmlToTextReport{};
    std::string flattened;
    const GuardScan scan = ScanWithGuard(html, flattened);
    report.guardWork = scan.work;
    report.formattingWork = scan.formattingWork;
    report.foreseenSteps = scan.steps;
    if (scan.fits) {
        const std::string_view document = scan.flattened ? std::string_view(flattened) : html;
        ParserArena arena(parserByteLimit ? parserByteLimit : ParserByteLimit(html.size()),
                          parserWorkBudget ? parserWorkBudget : ParserWorkBudget(html.size()));
        // Parse errors are not used; recording them copies the stack of open
        // elements for each one, which a broken document could make very
        // costly. The tree gumbo builds does not depend on it.
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = 0;
        options.allocator = &ParserArena::Allocate;
        options.deallocator = &ParserArena::Release;
        options.userdata = &arena;
        const GumboOutput* output = arena.Parse(options, document);
        if (output) arena.PlaceRemaining();
        report.parserBytes = arena.Allocated();
        report.parserStopped = arena.Stopped();
        report.parserStoppedByWork = arena.StoppedByWork();
        report.parserWork = arena.Work();
        report.parserDepth = arena.Depth();
        report.parserBookkeeping = arena.Bookkeeping();
        if (output) {
            if (output->root) report.walkSteps = WalkTree(output->root, text);
            return true;
        }
    }
    report.streamed = true;
    return StreamText(html, text);
}

}  // namespace htmltext

bool HtmlToText(std::string_view html, std::string& text, bool /*reserved*/) {
    HtmlToTextReport report;
    return HtmlToTextReporting(html, text, report);
}
