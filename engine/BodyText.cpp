// Body-text conversions: HTML to plain text over gumbo, text/enriched to HTML,
// and the RTF entry point (not available on this platform).
#include "engine/BodyText.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/AsciiCase.h"
#include "common/DiagnosticStream.h"

bool RtfToHtml(std::string_view /*rtf*/, std::string& /*html*/) {
    // There is no RTF reader on this platform; callers fall back to other body forms.
    return false;
}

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

constexpr size_t kMaxOpenElements = 256;

enum : uint32_t {
    kVoid = 1u << 0,         // never stays open
    kSpecial = 1u << 1,      // the HTML "special" category
    kFormatting = 1u << 2,   // a, b, i, font, ... (adoption agency on end tags)
    kRawText = 1u << 3,      // content is text up to the matching end tag
    kScope = 1u << 4,        // bounds the default element scope
    kClosesP = 1u << 5,      // start tag closes an open p in button scope
    kTableSection = 1u << 6, // end tag searched in table scope
    kBreakout = 1u << 7,     // start tag leaves SVG/MathML content
    kIntegration = 1u << 8,  // inside it, content is HTML again
    kNotCounted = 1u << 9,   // html, head, body: merged, never nested
    kForeignRoot = 1u << 10, // svg, math
};

const std::unordered_map<std::string_view, uint32_t>& TagFlagTable() {
    static const std::unordered_map<std::string_view, uint32_t> table = [] {
        std::unordered_map<std::string_view, uint32_t> t;
        auto add = [&t](std::initializer_list<std::string_view> names, uint32_t flags) {
            for (auto name : names) t[name] |= flags;
        };
        add({"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img", "input",
             "keygen", "link", "menuitem", "meta", "param", "source", "track", "wbr"},
            kVoid);
        add({"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body",
             "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt",
             "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3",
             "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "li", "link",
             "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript", "object", "ol",
             "p", "param", "plaintext", "pre", "script", "section", "select", "source", "style", "summary", "table",
             "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr",
             "xmp", "mi", "mo", "mn", "ms", "mtext", "annotation-xml", "foreignobject", "desc"},
            kSpecial);
        add({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"},
            kFormatting);
        add({"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"}, kRawText);
        add({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "mi", "mo", "mn",
             "ms", "mtext", "annotation-xml", "foreignobject", "desc", "title"},
            kScope);
        add({"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
             "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
             "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form", "hr", "xmp",
             "li", "dd", "dt"},
            kClosesP);
        add({"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption"}, kTableSection);
        add({"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed",
             "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta", "nobr",
             "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u",
             "ul", "var", "font"},
            kBreakout);
        add({"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"}, kIntegration);
        add({"html", "head", "body"}, kNotCounted);
        add({"svg", "math"}, kForeignRoot);
        return t;
    }();
    return table;
}

uint32_t TagFlags(const std::string& name) {
    const auto& table = TagFlagTable();
    auto it = table.find(name);
    return it == table.end() ? 0u : it->second;
}

inline bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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
    struct Open {
        std::string name;
        uint32_t flags;
        bool foreign;  // SVG or MathML element
    };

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
                    HandleEndTag(tag.name);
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

    bool AnyForeignOpen() const {
        return std::any_of(m_open.begin(), m_open.end(), [](const Open& e) { return e.foreign; });
    }

    bool InForeignContent() const {
        if (m_open.empty()) return false;
        const Open& top = m_open.back();
        return top.foreign && !(top.flags & kIntegration);
    }

    void Push(Open element) {
        ++m_openCounts[element.name];
        m_open.push_back(std::move(element));
    }

    void PopTo(size_t index) {
        while (m_open.size() > index) Pop();
    }

    void Pop() {
        auto it = m_openCounts.find(m_open.back().name);
        if (--it->second == 0) m_openCounts.erase(it);
        m_open.pop_back();
    }

    bool IsOpen(std::string_view name) const { return m_openCounts.find(std::string(name)) != m_openCounts.end(); }

    // Index of the nearest open element named `name`, searching down from the
    // current node and giving up at an element for which `stop` answers true.
    template <typename Stop>
    long Find(std::string_view name, Stop stop) const {
        if (!IsOpen(name)) return -1;
        for (size_t k = m_open.size(); k-- > 0;) {
            if (m_open[k].name == name) return static_cast<long>(k);
            if (stop(m_open[k])) return -1;
        }
        return -1;
    }

    template <typename Stop>
    void CloseIfFound(std::string_view name, Stop stop) {
        long k = Find(name, stop);
        if (k >= 0) PopTo(static_cast<size_t>(k));
    }

    static bool DefaultScope(const Open& e) { return (e.flags & kScope) != 0; }
    static bool ButtonScope(const Open& e) { return DefaultScope(e) || e.name == "button"; }
    static bool ListItemScope(const Open& e) { return DefaultScope(e) || e.name == "ol" || e.name == "ul"; }
    static bool TableScope(const Open& e) { return e.name == "html" || e.name == "table" || e.name == "template"; }
    static bool SpecialElement(const Open& e) { return (e.flags & kSpecial) != 0; }

    // Closes what the tree builder certainly closes before inserting `name`.
    void ApplyImpliedCloses(const std::string& name, uint32_t flags) {
        if (name == "li" || name == "dd" || name == "dt") {
            for (size_t k = m_open.size(); k-- > 0;) {
                const Open& e = m_open[k];
                bool match = name == "li" ? e.name == "li" : (e.name == "dd" || e.name == "dt");
                if (match) { PopTo(k); break; }
                if ((e.flags & kSpecial) && e.name != "address" && e.name != "div" && e.name != "p") break;
            }
        }
        if (flags & kClosesP) CloseIfFound("p", ButtonScope);
        if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && !m_open.empty()) {
            const std::string& top = m_open.back().name;
            if (top.size() == 2 && top[0] == 'h' && top[1] >= '1' && top[1] <= '6') Pop();
        }
        if (name == "option" || name == "optgroup") {
            if (!m_open.empty() && m_open.back().name == "option") Pop();
            if (name == "optgroup" && !m_open.empty() && m_open.back().name == "optgroup") Pop();
        }
        if (name == "button") CloseIfFound("button", DefaultScope);
        if (name == "a" || name == "nobr") CloseIfFound(name, SpecialElement);
        if (name == "tr") CloseIfFound("tr", TableScope);
        if (name == "td" || name == "th") {
            for (size_t k = m_open.size(); k-- > 0;) {
                if (m_open[k].name == "td" || m_open[k].name == "th") { PopTo(k); break; }
                if (TableScope(m_open[k])) break;
            }
        }
        if (name == "tbody" || name == "thead" || name == "tfoot") {
            for (size_t k = m_open.size(); k-- > 0;) {
                const std::string& e = m_open[k].name;
                if (e == "tbody" || e == "thead" || e == "tfoot") { PopTo(k); break; }
                if (TableScope(m_open[k])) break;
            }
        }
        if (name == "table") {
            for (size_t k = m_open.size(); k-- > 0;) {
                const std::string& e = m_open[k].name;
                if (e == "table") { PopTo(k); break; }
                if (e == "td" || e == "th" || e == "caption" || e == "html" || e == "template") break;
            }
        }
    }

    size_t HandleStartTag(const Tag& tag, size_t tagStart) {
        const uint32_t flags = TagFlags(tag.name);
        bool foreign = InForeignContent();
        if (foreign && (flags & kBreakout)) {
            while (!m_open.empty() && m_open.back().foreign && !(m_open.back().flags & kIntegration)) Pop();
            foreign = false;
        }
        if (foreign && tag.selfClosing) return tag.end;
        if (flags & (kVoid | kNotCounted)) return tag.end;
        // Raw text is skipped only outside SVG and MathML altogether: where the
        // namespace is in doubt, the content is scanned as markup.
        if (!foreign && (tag.name == "plaintext" || (flags & kRawText)) && !AnyForeignOpen())
            return tag.name == "plaintext" ? m_html.size() : SkipRawText(tag.end, tag.name);
        if (!foreign) ApplyImpliedCloses(tag.name, flags);
        if (m_open.size() >= kMaxOpenElements) {
            m_drops.emplace_back(tagStart, tag.end);
            return tag.end;
        }
        Push(Open{tag.name, flags, foreign || (flags & kForeignRoot) != 0});
        return tag.end;
    }

    void HandleEndTag(const std::string& name) {
        const uint32_t flags = TagFlags(name);
        if (flags & (kVoid | kNotCounted)) return;
        if (flags & kTableSection) CloseIfFound(name, TableScope);
        else if (name == "li") CloseIfFound(name, ListItemScope);
        else if (name == "p") CloseIfFound(name, ButtonScope);
        else if (flags & kSpecial) CloseIfFound(name, DefaultScope);
        else CloseIfFound(name, SpecialElement);  // formatting and other elements
    }

    std::string_view m_html;
    std::vector<Open> m_open;
    std::unordered_map<std::string, int> m_openCounts;  // open elements by name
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

// ---------------------------------------------------------------------------
// text/enriched.
// ---------------------------------------------------------------------------

namespace {

void TrimAsciiSpace(std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    s = s.substr(b, e - b);
}

const char* EnrichedTagFor(const std::string& command) {
    static const std::unordered_map<std::string_view, const char*> table = {
        {"nofill", "pre"},       {"/nofill", "/pre"},
        {"bold", "b"},           {"/bold", "/b"},
        {"italic", "i"},         {"/italic", "/i"},
        {"fixed", "tt"},         {"/fixed", "/tt"},
        {"excerpt", "blockquote"}, {"/excerpt", "/blockquote"},
    };
    auto it = table.find(command);
    return it == table.end() ? nullptr : it->second;
}

}  // namespace

bool EnrichedToHtml(std::string_view enriched, std::string& html) {
    const size_t n = enriched.size();
    // Depths of the open nofill and param commands. A stray closing command
    // does not take a depth below zero, so it cannot cancel a later opening.
    int32_t nofill = 0;
    int32_t param = 0;
    html.reserve(html.size() + n + n / 8);

    size_t i = 0;
    while (i < n) {
        // Copy the run of ordinary bytes in one piece.
        size_t run = i;
        while (run < n) {
            const char c = enriched[run];
            if (c == '&' || c == '>' || c == '<' || c == '\n' || c == '\r') break;
            ++run;
        }
        if (run > i) {
            html.append(enriched.substr(i, run - i));
            i = run;
            if (i >= n) break;
        }

        const char c = enriched[i];
        if (c == '&') {
            html.append("&amp;");
            ++i;
        } else if (c == '>') {
            html.append("&gt;");
            ++i;
        } else if (c == '\r') {
            ++i;
        } else if (c == '<') {
            if (i + 1 >= n) break;  // a lone '<' at the end is dropped
            if (enriched[i + 1] == '<') {
                html.append("&lt;");
                i += 2;
                continue;
            }
            size_t close = enriched.find('>', i + 1);
            const bool terminated = close != std::string_view::npos;
            if (!terminated) close = n;
            std::string command(enriched.substr(i + 1, close - i - 1));
            for (char& ch : command) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            TrimAsciiSpace(command);

            size_t resume = terminated ? close + 1 : n;
            if (command == "/param") {
                html.push_back('>');
                if (param > 0) --param;
            } else if (param > 0) {
                html.append("&lt;").append(command).append("&gt;");
            } else {
                html.push_back('<');
                if (command == "param") {
                    // The bogus "<?param " tag stays open until "/param"; the
                    // command's own '>' is read again as text.
                    html.append("?param ");
                    ++param;
                    resume = close;
                } else {
                    if (const char* tag = EnrichedTagFor(command)) {
                        html.append(tag);
                        if (command == "nofill") ++nofill;
                        else if (command == "/nofill" && nofill > 0) --nofill;
                    } else {
                        html.push_back('?');
                        html.append(command);
                    }
                    html.push_back('>');
                }
            }
            i = resume;
        } else {  // '\n'
            if (nofill > 0 || param > 0) {
                html.append("\r\n");
                ++i;
                continue;
            }
            // Count the further line feeds, each optionally followed by one CR.
            size_t pos = i + 1;
            bool endsWithLineFeed = true;
            if (pos < n && enriched[pos] == '\r') {
                ++pos;
                endsWithLineFeed = false;
            }
            size_t extra = 0;
            while (pos < n && enriched[pos] == '\n') {
                ++extra;
                ++pos;
                endsWithLineFeed = true;
                if (pos < n && enriched[pos] == '\r') {
                    ++pos;
                    endsWithLineFeed = false;
                }
            }
            for (size_t k = 0; k < extra; ++k) html.append("<br>");
            if (pos >= n) break;
            if (endsWithLineFeed) html.append("\r\n");
            i = pos;
        }
    }

    DV_DIAG(kDiagLog, "Enriched Text:\n%s\n\n\n", std::string(enriched).c_str());
    DV_DIAG(kDiagLog, "Converted HTML :\n%s\n\n\n", html.c_str());
    return true;
}
