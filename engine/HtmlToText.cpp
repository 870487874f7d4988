// HTML to plain text over gumbo's tree, with a guard that flattens nesting
// deep enough to make the tree builder slow.
#include "engine/BodyText.h"

#include <gumbo.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/AsciiCase.h"
#include "engine/HtmlElements.h"

using namespace htmltext;

namespace {

// ---------------------------------------------------------------------------
// Nesting guard.
//
// gumbo's tree builder checks element scopes by walking the stack of open
// elements, so a document that nests tens of thousands of elements costs time
// quadratic in its size, and gumbo frees its tree recursively. Before parsing,
// the document is scanned with a light tokenizer that follows gumbo's
// tokenizer states closely enough to see the same tags, and keeps its own
// stack of open elements. It pops an element only where the HTML tree builder
// certainly pops it too, so its depth never falls far below gumbo's. Start
// tags that would take that depth beyond kMaxOpenElements are removed from the
// document; their content stays, so no text is lost.
// ---------------------------------------------------------------------------

class NestingGuard {
public:
    explicit NestingGuard(std::string_view html) : m_html(html) {}

    // Scans the document; answers true when start tags had to be removed, and
    // then `flattened` holds the document without them.
    bool Flatten(std::string& flattened) {
        Scan();
        if (m_drops.empty()) return false;
        flattened.clear();
        flattened.reserve(m_html.size());
        size_t from = 0;
        for (const auto& [begin, end] : m_drops) {
            flattened.append(m_html.substr(from, begin - from));
            from = end;
        }
        flattened.append(m_html.substr(from));
        return true;
    }

private:
    struct Tag {
        std::string name;
        size_t end = 0;  // position after '>'
        bool selfClosing = false;
    };

    void Scan() {
        const size_t n = m_html.size();
        size_t i = 0;
        while (i < n) {
            const void* found = std::memchr(m_html.data() + i, '<', n - i);
            if (!found) return;
            const size_t lt = static_cast<const char*>(found) - m_html.data();
            if (lt + 1 >= n) return;
            const char c = m_html[lt + 1];
            if (c == '!') {
                i = (m_html.compare(lt + 2, 2, "--") == 0) ? SkipComment(lt + 4) : SkipPast('>', lt + 2);
            } else if (c == '?') {
                i = SkipPast('>', lt + 2);
            } else if (c == '/') {
                if (lt + 2 < n && IsAsciiAlpha(m_html[lt + 2])) {
                    Tag tag;
                    if (!ReadTag(lt + 2, tag)) return;
                    m_depth.EndTag(tag.name);
                    i = tag.end;
                } else {
                    i = SkipPast('>', lt + 2);
                }
            } else if (IsAsciiAlpha(c)) {
                Tag tag;
                if (!ReadTag(lt + 1, tag)) return;
                i = HandleStartTag(tag, lt);
            } else {
                i = lt + 1;
            }
        }
    }

    size_t SkipPast(char c, size_t from) const {
        if (from >= m_html.size()) return m_html.size();
        size_t pos = m_html.find(c, from);
        return pos == std::string_view::npos ? m_html.size() : pos + 1;
    }

    // `from` is just after "<!--". Comments end at "-->" or "--!>"; "<!-->" and
    // "<!--->" are complete empty comments.
    size_t SkipComment(size_t from) const {
        if (m_html.compare(from, 1, ">") == 0) return from + 1;
        if (m_html.compare(from, 2, "->") == 0) return from + 2;
        for (size_t pos = from;;) {
            pos = m_html.find("--", pos);
            if (pos == std::string_view::npos) return m_html.size();
            if (m_html.compare(pos + 2, 1, ">") == 0) return pos + 3;
            if (m_html.compare(pos + 2, 2, "!>") == 0) return pos + 4;
            ++pos;
        }
    }

    // Reads a tag from its name (at `from`) to its '>' following the HTML
    // tokenizer's attribute states. False when the document ends inside it.
    bool ReadTag(size_t from, Tag& tag) const {
        enum State { Name, BeforeAttr, AttrName, AfterAttrName, BeforeValue, Double, Single, Unquoted, AfterQuoted,
                     SelfClosing };
        const size_t n = m_html.size();
        State state = Name;
        size_t nameEnd = from;
        for (size_t i = from; i < n; ++i) {
            const char c = m_html[i];
            switch (state) {
                case Name:
                    if (IsHtmlSpace(c) || c == '/' || c == '>') nameEnd = i;
                    if (IsHtmlSpace(c)) state = BeforeAttr;
                    else if (c == '/') state = SelfClosing;
                    else if (c == '>') goto done;
                    break;
                case BeforeAttr:
                    if (IsHtmlSpace(c)) break;
                    if (c == '/') state = SelfClosing;
                    else if (c == '>') goto done;
                    else state = AttrName;
                    break;
                case AttrName:
                    if (IsHtmlSpace(c)) state = AfterAttrName;
                    else if (c == '/') state = SelfClosing;
                    else if (c == '=') state = BeforeValue;
                    else if (c == '>') goto done;
                    break;
                case AfterAttrName:
                    if (IsHtmlSpace(c)) break;
                    if (c == '/') state = SelfClosing;
                    else if (c == '=') state = BeforeValue;
                    else if (c == '>') goto done;
                    else state = AttrName;
                    break;
                case BeforeValue:
                    if (IsHtmlSpace(c)) break;
                    if (c == '"') state = Double;
                    else if (c == '\'') state = Single;
                    else if (c == '>') goto done;
                    else state = Unquoted;
                    break;
                case Double:
                    if (c == '"') state = AfterQuoted;
                    break;
                case Single:
                    if (c == '\'') state = AfterQuoted;
                    break;
                case Unquoted:
                    if (IsHtmlSpace(c)) state = BeforeAttr;
                    else if (c == '>') goto done;
                    break;
                case AfterQuoted:
                    if (IsHtmlSpace(c)) state = BeforeAttr;
                    else if (c == '/') state = SelfClosing;
                    else if (c == '>') goto done;
                    else { state = BeforeAttr; --i; }
                    break;
                case SelfClosing:
                    if (c == '>') { tag.selfClosing = true; goto done; }
                    state = BeforeAttr;
                    --i;
                    break;
            }
            continue;
        done:
            tag.end = i + 1;
            SetName(tag, from, nameEnd);
            return true;
        }
        return false;
    }

    void SetName(Tag& tag, size_t from, size_t end) const {
        tag.name.assign(m_html.substr(from, end - from));
        for (char& ch : tag.name)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }

    // Content of a raw-text element runs to "</name" followed by a delimiter.
    size_t SkipRawText(size_t from, const std::string& name) const {
        const size_t n = m_html.size();
        size_t i = from;
        while (i < n) {
            size_t lt = m_html.find("</", i);
            if (lt == std::string_view::npos) return n;
            size_t after = lt + 2 + name.size();
            if (after <= n && DrovaneStringUtilities::EqualsNoCase(m_html.substr(lt + 2, name.size()), name) &&
                (after == n || IsHtmlSpace(m_html[after]) || m_html[after] == '/' || m_html[after] == '>'))
                return lt;
            i = lt + 2;
        }
        return n;
    }

    size_t HandleStartTag(const Tag& tag, size_t tagStart) {
        switch (m_depth.StartTag(tag.name, tag.selfClosing)) {
            case NestingDepth::Start::Drop: m_drops.emplace_back(tagStart, tag.end); return tag.end;
            case NestingDepth::Start::RawText: return SkipRawText(tag.end, tag.name);
            case NestingDepth::Start::PlainText: return m_html.size();
            case NestingDepth::Start::Keep: break;
        }
        return tag.end;
    }

    std::string_view m_html;
    NestingDepth m_depth;
    std::vector<std::pair<size_t, size_t>> m_drops;
};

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

bool EndsWithLineFeed(const std::string& text) { return !text.empty() && text.back() == '\n'; }

void WalkTree(GumboNode* root, std::string& text) {
    std::vector<GumboNode*> stack{root};
    while (!stack.empty()) {
        GumboNode* node = stack.back();
        stack.pop_back();
        if (IsElementNode(node)) {
            const GumboTag tag = node->v.element.tag;
            if (tag != GUMBO_TAG_HEAD && tag != GUMBO_TAG_STYLE && tag != GUMBO_TAG_SCRIPT) {
                if (IsBlockElement(node) && !text.empty() && !EndsWithLineFeed(text)) text.push_back('\n');
                const GumboVector& children = node->v.element.children;
                for (unsigned k = children.length; k-- > 0;) stack.push_back(static_cast<GumboNode*>(children.data[k]));
            }
        } else if (node->type == GUMBO_NODE_TEXT) {
            text.append(node->v.text.text);
        }

        if (text.empty()) continue;
        GumboNode* next = stack.empty() ? nullptr : stack.back();
        if (next && next->parent == node) continue;  // descending into this node's children
        // Leaving this node (and perhaps some of its ancestors): a block among
        // them ends the line.
        if (!EndsWithLineFeed(text)) {
            GumboNode* stopAt = next ? next->parent : nullptr;
            for (GumboNode* n = node; n && n != stopAt; n = n->parent) {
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
}

}  // namespace

bool HtmlToText(std::string_view html, std::string& text, bool /*reserved*/) {
    std::string flattened;
    NestingGuard guard(html);
    if (guard.Flatten(flattened)) html = flattened;

    // Parse errors are not used; recording them copies the stack of open
    // elements for each one, which a broken document could make very costly.
    // The tree gumbo builds does not depend on it.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output) {
        // No other HTML reader exists on this platform.
        return false;
    }
    if (output->root) WalkTree(output->root, text);
    gumbo_destroy_output(&options, output);
    return true;
}
