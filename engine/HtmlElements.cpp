// The element categories and the model of the tree builder's open elements.
#include "engine/HtmlElements.h"

namespace htmltext {

namespace {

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
        add({"noscript", "template", "body", "article", "section", "nav", "aside", "h1", "h2", "h3", "h4", "h5",
             "h6", "hgroup", "header", "footer", "address", "p", "hr", "pre", "blockquote", "ol", "ul", "li", "dl",
             "dt", "dd", "figure", "figcaption", "main", "div", "br", "table", "thead", "td", "form"},
            kBlock);
        add({"style", "script"}, kHidden);
        add({"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"}, kTableStructure);
        add({"td", "th", "caption", "applet", "marquee", "object", "template"}, kMarker);
        add({"li", "dd", "dt", "h1", "h2", "h3", "h4", "h5", "h6", "option", "optgroup", "button", "a", "nobr", "tr",
             "td", "th", "tbody", "thead", "tfoot", "table"},
            kClosesOwnKind);
        add({"applet", "marquee", "object", "area", "br", "embed", "img", "keygen", "wbr", "input", "button", "xmp",
             "select"},
            kReopens);
        add({"address", "article", "aside", "blockquote", "button", "center", "details", "dialog", "dir", "div", "dl",
             "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "listing", "main", "menu", "nav", "ol",
             "pre", "section", "summary", "ul", "applet", "marquee", "object", "li", "dd", "dt", "p", "form",
             "template"},
            kEndInScope);
        return t;
    }();
    return table;
}

}  // namespace

uint32_t TagFlags(std::string_view name) {
    const auto& table = TagFlagTable();
    auto it = table.find(name);
    return it == table.end() ? 0u : it->second;
}

void OpenElements::ApplyImpliedCloses(const std::string& name, uint32_t flags) {
    if (!(flags & kClosesOwnKind)) {
        if (flags & kClosesP) CloseIfFound("p", ButtonScope);
        return;
    }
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

void OpenElements::HandleEndTag(const std::string& name) {
    const uint32_t flags = TagFlags(name);
    if (flags & (kVoid | kNotCounted)) return;
    if (flags & kTableSection) CloseIfFound(name, TableScope);
    else if (name == "li") CloseIfFound(name, ListItemScope);
    else if (name == "p") CloseIfFound(name, ButtonScope);
    else if (flags & kSpecial) CloseIfFound(name, DefaultScope);
    else CloseIfFound(name, SpecialElement);  // formatting and other elements
}

void OpenElements::Pop() {
    if (m_onPop) m_onPop(m_open.back());
    auto it = m_openCounts.find(m_open.back().name);
    if (--it->second == 0) m_openCounts.erase(it);
    m_open.pop_back();
}

NestingDepth::Start NestingDepth::StartTag(const std::string& name, bool selfClosing) {
    const uint32_t flags = TagFlags(name);
    bool foreign = m_open.InForeignContent();
    if (foreign && (flags & kBreakout)) {
        m_open.BreakOutOfForeignContent();
        foreign = false;
    }
    if (foreign && selfClosing) return Start::Keep;
    if (flags & (kVoid | kNotCounted)) return Start::Keep;
    // Raw text is skipped only outside SVG and MathML altogether: where the
    // namespace is in doubt, the content is scanned as markup.
    if (!foreign && (name == "plaintext" || (flags & kRawText)) && !m_open.AnyForeignOpen())
        return name == "plaintext" ? Start::PlainText : Start::RawText;
    if (!foreign) m_open.ApplyImpliedCloses(name, flags);
    if (m_open.Size() >= kMaxOpenElements) return Start::Drop;
    m_open.Push(OpenElements::Open{name, flags, foreign || (flags & kForeignRoot) != 0});
    return Start::Keep;
}

}  // namespace htmltext
