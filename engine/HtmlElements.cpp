// The element categories and the model of the tree builder's open elements
// and insertion modes.
#include "engine/HtmlElements.h"

#include <gumbo.h>

#include "common/AsciiCase.h"

namespace htmltext {

using namespace std::string_view_literals;

namespace {

// The names the tree builder knows, each with its categories, in a table
// looked up by a hash of the name: every tag of a document is looked up a few
// times over.
class TagFlagIndex {
public:
    // Probes linearly from the name's hash slot and stops at the first free slot or at the same
    // name. Flags of a repeated name are merged, so one name may be added for several categories:
    // td ends up with kSpecial, kScope, kBlock, kTableStructure, kMarker and kSetsMode together.
    // The slot keeps a view and no copy, so the characters must outlive the table; the names used
    // here are literals and gumbo's own static strings.
    void Add(std::string_view name, uint32_t flags) {
        for (size_t k = Hash(name);; k = (k + 1) % kSlots) {
            Slot& slot = m_slots[k];
            if (!slot.used) {
                slot = Slot{name, flags, true};
                return;
            }
            if (slot.name == name) {
                slot.flags |= flags;
                return;
            }
        }
    }
    // A free slot ends the search, which holds because entries are never removed. Null means the
    // name is not in the table, which differs from a pointer to 0: that is a known name without
    // any category.
    const uint32_t* Find(std::string_view name) const {
        for (size_t k = Hash(name);; k = (k + 1) % kSlots) {
            const Slot& slot = m_slots[k];
            if (!slot.used) return nullptr;
            if (slot.name == name) return &slot.flags;
        }
    }

private:
    // Must stay larger than the number of distinct names. Both probe loops end only at a match or
    // a free slot, so a full table would make the search for an absent name run for ever.
    static constexpr size_t kSlots = 1024;  // a few times the names there are
    struct Slot {
        std::string_view name;
        uint32_t flags = 0;
        bool used = false;
    };
    // The modulo keeps only the lowest ten bits, so the upper bits are folded down by the shift
    // first. The length goes into the starting value.
    static size_t Hash(std::string_view name) {
        uint32_t hash = 2166136261u ^ static_cast<uint32_t>(name.size());  // FNV-1a
        for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        return (hash ^ (hash >> 15)) % kSlots;
    }
    std::array<Slot, kSlots> m_slots{};
};

// Built once, on first use, and constant afterwards, so the pointers Find gives out stay valid.
// The initialization of a local static is thread-safe.
const TagFlagIndex& TagFlagTable() {
    static const TagFlagIndex table = [] {
        TagFlagIndex t;
        // Every name gumbo knows (so that a name missing is one it does not).
        for (int tag = 0; tag < GUMBO_TAG_UNKNOWN; ++tag)
            if (const std::string_view name = gumbo_normalized_tagname(static_cast<GumboTag>(tag)); !name.empty())
                t.Add(name, 0);
        // Adds one category to a list of names. It only ever sets bits, so the order of the calls
        // below makes no difference.
        auto add = [&t](std::initializer_list<std::string_view> names, uint32_t flags) {
            for (auto name : names) t.Add(name, flags);
        };
        add({"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img", "input",
             "keygen", "link", "menuitem", "meta", "param", "source", "track", "wbr"},
            kVoid);
        // (as gumbo has it: main is not among them)
        add({"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body",
             "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt",
             "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3",
             "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "li", "link",
             "listing", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript", "object", "ol",
             "p", "param", "plaintext", "pre", "script", "section", "select", "source", "style", "summary", "table",
             "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr",
             "xmp"},
            kSpecial);
        add({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"},
            kFormatting);
        // InBody turns these into Insertion::RawText. plaintext is not in the list because it gets
        // a kind of its own there.
        add({"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"}, kRawText);
        add({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"}, kScope);
        // table is left out on purpose: whether it closes an open p depends on quirks mode, which
        // InBody checks separately.
        add({"address", "article", "aside", "blockquote", "center", "details", "dir", "div", "dl",
             "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
             "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form", "hr", "xmp",
             "li", "dd", "dt", "plaintext", "isindex"},
            kClosesP);
        // A font leaves SVG/MathML content only with a color, face or size
        // attribute; the tag's attributes decide that (StartTagInfo).
        add({"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed",
             "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta", "nobr",
             "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u",
             "ul", "var"},
            kBreakout);
        // InBody ignores the start tags of these and EndTagInBody their end tags.
        add({"html", "head", "body"}, kNotCounted);
        add({"svg", "math"}, kForeignRoot);
        add({"noscript", "template", "body", "article", "section", "nav", "aside", "h1", "h2", "h3", "h4", "h5",
             "h6", "hgroup", "header", "footer", "address", "p", "hr", "pre", "blockquote", "ol", "ul", "li", "dl",
             "dt", "dd", "figure", "figcaption", "main", "div", "br", "table", "thead", "td", "form"},
            kBlock);
        add({"style", "script"}, kHidden);
        // The parts of a table without table itself; the mode rules test for table by name
        // wherever they mean it as well.
        add({"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"}, kTableStructure);
        add({"td", "th", "caption", "applet", "marquee", "object", "template"}, kMarker);
        // InBody reconstructs for elements that are not special; the special ones in this list,
        // such as button and object, do so all the same.
        add({"applet", "marquee", "object", "area", "br", "embed", "img", "keygen", "wbr", "input", "button", "xmp",
             "select", "noscript"},
            kReopens);
        // The names CurrentMode decides by. A name added here needs a branch there, since whatever
        // is left over at its end is read as a template.
        add({"select", "td", "th", "tr", "tbody", "thead", "tfoot", "caption", "colgroup", "table", "template",
             "frameset"},
            kSetsMode);
        // Some of these have rules of their own that come first: EndTag handles template, and
        // EndTagInBody returns early for li, p, form, applet, marquee and object. The flag decides
        // for the rest, such as div or dd.
        add({"address", "article", "aside", "blockquote", "button", "center", "details", "dir", "div", "dl",
             "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "listing", "main", "menu", "nav", "ol",
             "pre", "section", "summary", "ul", "applet", "marquee", "object", "li", "dd", "dt", "p", "form",
             "template"},
            kEndInScope);
        return t;
    }();
    return table;
}

bool IsHeading(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool OneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view candidate : names)
        if (name == candidate) return true;
    return false;
}

bool IsTableStructure(std::string_view name) { return (TagFlags(name) & kTableStructure) != 0; }

}  // namespace

// Answers the categories, 0 for a known name without any, or kUnknown. Categories are found for
// lower-case names only: "div" gives its flags, while "DIV" misses the table, is recognized by
// gumbo and gives 0. A lower-case name that misses is unknown without asking gumbo, as the table
// holds all of gumbo's names.
uint32_t TagFlags(std::string_view name) {
    if (const uint32_t* flags = TagFlagTable().Find(name)) return *flags;
    // The table holds names in lower case; gumbo knows them in any case.
    if (std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return kUnknown;
    const bool unknown = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) == GUMBO_TAG_UNKNOWN;
    return unknown ? uint32_t{kUnknown} : 0u;
}

// For an HTML element this is TagFlags. In SVG or MathML the name loses its HTML meaning, so an
// SVG p keeps kBlock but is neither special nor closes a paragraph; scope and integration bits are
// then added by namespace and name. htmlEncoding matters for a MathML annotation-xml alone.
uint32_t ElementFlags(std::string_view name, Namespace ns, bool htmlEncoding) {
    const uint32_t byName = TagFlags(name);
    if (ns == Namespace::Html) return byName;
    uint32_t flags = byName & (kBlock | kHidden);  // as the text conversions read the name
    // (gumbo leaves an SVG title out of the special elements, though it
    // bounds scopes.)
    if (ns == Namespace::Svg) {
        if (OneOf(name, {"foreignobject", "desc"})) flags |= kScope | kSpecial | kIntegration;
        else if (name == "title"sv) flags |= kScope | kIntegration;
    } else if (OneOf(name, {"mi", "mo", "mn", "ms", "mtext"})) {
        flags |= kScope | kSpecial | kTextIntegration;
    } else if (name == "annotation-xml"sv) {
        flags |= kScope | kSpecial | (htmlEncoding ? uint32_t{kIntegration} : 0u);
    }
    return flags;
}

bool IsPresentationalAttribute(std::string_view name) {
    using DrovaneStringUtilities::EqualsNoCase;
    return EqualsNoCase(name, "color") || EqualsNoCase(name, "face") || EqualsNoCase(name, "size");
}

// The whole value is compared, so "TEXT/HTML" matches but "text/html; charset=utf-8" does not.
bool IsHtmlEncoding(std::string_view value) {
    using DrovaneStringUtilities::EqualsNoCase;
    return EqualsNoCase(value, "text/html") || EqualsNoCase(value, "application/xhtml+xml");
}

bool IsHiddenType(std::string_view value) { return DrovaneStringUtilities::EqualsNoCase(value, "hidden"); }

bool QuirksMode(std::string_view doctype) {
    // The tree builder's own reading of the DOCTYPE: its name and public and
    // system identifiers against the long lists of legacy documents.
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, doctype.data(), doctype.size());
    // Only full quirks counts; a document gumbo puts in limited quirks mode answers false. The
    // value is read before the output is destroyed, as the document belongs to it.
    const bool quirks = output->document->v.document.doc_type_quirks_mode == GUMBO_DOCTYPE_QUIRKS;
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return quirks;
}

// ---------------------------------------------------------------------------
// The stack.

bool OpenElements::NamesAMode(const Open& element) {
    // Wider than kSetsMode by head, body and html. Counted uses it to notice SVG or MathML
    // elements that carry such a name.
    return OneOf(element.name, {"select", "td", "th", "tr", "tbody", "thead", "tfoot", "caption", "colgroup", "table",
                                "template", "head", "body", "frameset", "html"});
}

// Keeps the number of open HTML elements per name; change is +1 when one goes on the stack and -1
// when it leaves. Each removal must match an earlier addition, because the count is looked up and
// lowered without a test for a missing entry. Foreign elements are kept out of these counts, and
// only those with a mode's name are tallied, in m_foreignModeNames.
void OpenElements::Counted(const Open& element, int change) {
    if (element.foreign()) {
        if (NamesAMode(element)) m_foreignModeNames = change > 0 ? m_foreignModeNames + 1 : m_foreignModeNames - 1;
        return;
    }
    // An HTML select, table or template opened while a foreign element with a mode's name is open,
    // say a table in a foreignObject below an SVG element called td, marks the document as one
    // this model cannot follow. Nothing in this function takes the mark back.
    if (m_foreignModeNames > 0 && change > 0 &&
        (element.name == "select"sv || element.name == "table"sv || element.name == "template"sv))
        m_unfollowable = true;
    auto it = m_openCounts.find(element.name);
    if (change > 0) {
        if (it == m_openCounts.end()) m_openCounts.emplace(element.name, 1);
        else ++it->second;
    } else if (--it->second == 0 && m_openCounts.size() > kMaxOpenElements) {
        m_openCounts.erase(it);
    }
}

// Lower-cases ASCII letters and stops after the first NUL, which is still part of prefix and hash.
// "A\0B" gives the prefix "a\0" and the length 3, so names of equal length that differ only behind
// a NUL come out with the same three fields. A length passed in replaces the text's own, for a
// text that is not the whole name.
ForeignName ForeignName::Of(std::string_view text, size_t length) {
    ForeignName result;
    result.length = length == std::string_view::npos ? text.size() : length;
    const size_t nul = text.find('\0');
    result.prefix.reserve(nul == std::string_view::npos ? text.size() : nul + 1);
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (char c : text) {
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        result.prefix.push_back(lower);
        hash = (hash ^ static_cast<unsigned char>(lower)) * 0x100000001b3ull;
        if (c == '\0') break;
    }
    result.hash = hash;
    return result;
}

ForeignName ForeignName::OfStartTag(std::string_view name) {
    // A vertical tab is no white space to the tokenizer, but ends the name
    // gumbo keeps.
    return Of(name.substr(0, name.find('\v')));
}

bool OpenElements::SetsMode(const Open& e) { return !e.foreign() && (e.flags & kSetsMode); }

// The hook runs first, while the element is not yet on the stack. A form becomes the form pointer
// only outside templates, and each HTML template gets its own entry in m_templates, Undecided
// until its first deciding tag.
void OpenElements::Push(Open element) {
    if (m_onPush) m_onPush(element);
    if (!element.foreign() && element.name == "form"sv && !IsOpen("template")) m_formPointer = true;
    if (!element.foreign() && element.name == "template"sv) {
        m_templates.push_back(TemplateContent::Undecided);
        m_framesetOk = false;  // (a template rules out a frameset)
    }
    Counted(element, +1);
    // The index is the size before the push, the place the element is about to take, so this has
    // to come before push_back. The counting also comes before it, as the move empties the
    // element's name.
    if (SetsMode(element)) m_modeElements.push_back(m_open.size());
    m_open.push_back(std::move(element));
}

// Undoes Push in step: template entry, count and mode index go before the element itself, since
// all of them still read it. The hook sees the element while it is on the stack. The stack must
// not be empty. The form pointer is left as it is, so a form closed by its surroundings still
// blocks a new one.
void OpenElements::Pop() {
    if (m_onPop) m_onPop(m_open.back());
    if (!m_open.back().foreign() && m_open.back().name == "template"sv && !m_templates.empty()) m_templates.pop_back();
    Counted(m_open.back(), -1);
    if (!m_modeElements.empty() && m_modeElements.back() == m_open.size() - 1) m_modeElements.pop_back();
    m_open.pop_back();
}

// An insertion in the middle shifts every later index, so the mode indexes are collected anew:
// with modes at 2 and 5, an ordinary element inserted at 3 gives 2 and 6. No hook is called,
// unlike in Push.
void OpenElements::Insert(size_t index, Open element) {
    Counted(element, +1);
    m_open.insert(m_open.begin() + static_cast<long>(index), std::move(element));
    m_modeElements.clear();
    for (size_t k = 0; k < m_open.size(); ++k)
        if (SetsMode(m_open[k])) m_modeElements.push_back(k);
}

// Takes one element out and leaves those above it open. The mode indexes are collected anew as in
// Insert. It does not call m_onPop, so a caller that wants the hook calls it first, while the
// index is still valid.
void OpenElements::RemoveAt(size_t index) {
    Counted(m_open[index], -1);
    m_open.erase(m_open.begin() + static_cast<long>(index));
    m_modeElements.clear();
    for (size_t k = 0; k < m_open.size(); ++k)
        if (SetsMode(m_open[k])) m_modeElements.push_back(k);
}

// ---------------------------------------------------------------------------
// Insertion modes.

OpenElements::Mode OpenElements::CurrentMode() const {
    // The innermost open element with kSetsMode decides the mode. With none open the body rules
    // hold, whatever other elements are on the stack.
    if (m_modeElements.empty()) return Mode::Body;
    const std::string& name = m_open[m_modeElements.back()].name;
    if (name == "select"sv) {
        // The flag is set by EndTag when a template inside the select has closed. The mode then
        // comes from the ancestors, nearest first: a template gives Select, a table SelectInTable,
        // and neither gives Select. The loop starts just below the select, because k is lowered
        // before its first use.
        if (m_open[m_modeElements.back()].modeFromAncestors) {
            for (size_t k = m_modeElements.back(); k-- > 0;) {
                const Open& e = m_open[k];
                if (e.foreign()) continue;
                if (e.name == "template"sv) return Mode::Select;
                if (e.name == "table"sv) return Mode::SelectInTable;
            }
            return Mode::Select;
        }
        // Opened in a table's mode (a cell, a row, ..., a template read as a
        // table), it takes a table's tags too.
        if (m_modeElements.size() < 2) return Mode::Select;
        // The mode element just below the select stands for the mode it was opened in. For table,
        // tbody, tr, td, select that is the td, so SelectInTable; a lone select in the body has
        // nothing below and was answered above.
        const Open& below = m_open[m_modeElements[m_modeElements.size() - 2]];
        if (below.name == "template"sv)
            return m_templates.empty() || m_templates.back() == TemplateContent::Undecided ||
                           m_templates.back() == TemplateContent::Body
                       ? Mode::Select
                       : Mode::SelectInTable;
        return below.name == "select"sv || below.name == "frameset"sv ? Mode::Select : Mode::SelectInTable;
    }
    if (name == "td"sv || name == "th"sv) return Mode::Cell;
    if (name == "tr"sv) return Mode::Row;
    if (name == "tbody"sv || name == "thead"sv || name == "tfoot"sv) return Mode::TableBody;
    if (name == "caption"sv) return Mode::Caption;
    if (name == "colgroup"sv) return Mode::ColumnGroup;
    if (name == "table"sv) return Mode::Table;
    if (name == "frameset"sv) return Mode::Frameset;
    // Only template is left of the names in kSetsMode. Its content kind, settled by StartTag,
    // picks a table mode; Undecided and Body both give Mode::Template, and StartTag tells the two
    // apart.
    switch (m_templates.empty() ? TemplateContent::Undecided : m_templates.back()) {
        case TemplateContent::Table: return Mode::Table;
        case TemplateContent::TableBody: return Mode::TableBody;
        case TemplateContent::Row: return Mode::Row;
        case TemplateContent::ColumnGroup: return Mode::ColumnGroup;
        default: return Mode::Template;
    }
}

bool OpenElements::InSelect() const {
    const Mode mode = CurrentMode();
    return mode == Mode::Select || mode == Mode::SelectInTable;
}

// True where text needs no further handling: any text in or after a frameset, and white space in
// the table modes. Other text in a table answers false.
bool OpenElements::TextGoesInAsItIs(bool whitespaceOnly) const {
    const Mode mode = CurrentMode();
    if (mode == Mode::Frameset || m_afterFrameset) return true;
    if (!whitespaceOnly) return false;
    // (gumbo takes white space so in a table's modes whatever the current
    // node, even one placed before the table)
    return mode == Mode::ColumnGroup || mode == Mode::Table || mode == Mode::TableBody || mode == Mode::Row;
}

// Decides whether a start tag is first read by the SVG and MathML rules, from the current element
// alone. Inside an svg it is true for a div too, and StartTag then finds that div breaks out;
// inside a foreignObject it is false, since HTML content belongs there. In a MathML mi or mtext
// only mglyph and malignmark stay foreign.
bool OpenElements::ForeignRulesFor(std::string_view name) const {
    if (m_open.empty()) return false;
    const Open& top = m_open.back();
    if (!top.foreign()) return false;
    if ((top.flags & kTextIntegration) && name != "mglyph"sv && name != "malignmark"sv) return false;
    if (top.ns == Namespace::Math && top.name == "annotation-xml"sv && name == "svg"sv) return false;
    return !(top.flags & kIntegration);
}

// Searches from the top and tests for a match before the scope's bound, so an element that is
// itself a bound can be found, as {"table"} needs. False when a bound or the bottom of the stack
// comes first.
bool OpenElements::InTableScope(std::initializer_list<std::string_view> names) const {
    for (size_t k = m_open.size(); k-- > 0;) {
        const Open& e = m_open[k];
        if (!e.foreign() && OneOf(e.name, names)) return true;
        if (TableScope(e)) return false;
    }
    return false;
}

// Pops down to the nearest HTML table, template or named element, which stays open. With table,
// tbody, tr, b and {"tr"} it pops just the b. An empty list means back to the table or template.
// If none of these is open the whole stack goes.
void OpenElements::ClearBackTo(std::initializer_list<std::string_view> names) {
    while (!m_open.empty()) {
        const Open& top = m_open.back();
        if (!top.foreign() && (top.name == "table"sv || top.name == "template"sv || OneOf(top.name, names))) return;
        Pop();
    }
}

// At the limit nothing is pushed. StartTag then meets the same mode in each further round, and its
// bound on the rounds ends the loop with nothing inserted.
void OpenElements::PushImplied(const char* name) {
    if (m_open.size() >= m_impliedLimit) return;
    Push(Open{name, ElementFlags(name, Namespace::Html), Namespace::Html, 0, {}});
}

// Pops from the top while the current element may end without an end tag, and stops at the first
// other element or at the name given. With ruby, rtc, rt and "rtc" only the rt goes; with an empty
// name the rtc goes too and the ruby is current.
void OpenElements::GenerateImpliedEndTags(std::string_view except) {
    while (!m_open.empty()) {
        const Open& top = m_open.back();
        if (top.foreign() || top.name == except ||
            !OneOf(top.name, {"dd", "dt", "li", "option", "optgroup", "p", "rb", "rp", "rt", "rtc"}))
            return;
        Pop();
    }
}

// Looks for the nearest match before popping, so a name that is not open changes nothing. It minds
// no scope; callers for which that matters check InTableScope first.
void OpenElements::PopUntilPopped(std::initializer_list<std::string_view> names) {
    for (size_t k = m_open.size(); k-- > 0;) {
        if (!m_open[k].foreign() && OneOf(m_open[k].name, names)) return PopTo(k);
    }
}

// Closes what the new tag ends by implication, before its element goes on the stack. The members
// of m_cover each turn off some of the steps: listItem the search for an open item, paragraph the
// closing of a p, current the tests of the current element.
void OpenElements::ApplyImpliedCloses(const std::string& name, uint32_t flags) {
    // An item ends the nearest open one of its kind, dd and dt counting as one kind. The search
    // passes address, div and p but stops at other special elements: a new li in ul, li, div
    // closes the open li, while in ul, li, ul the inner list stops it and the outer item stays
    // open.
    if ((name == "li"sv || name == "dd"sv || name == "dt"sv) && !m_cover.listItem) {
        for (size_t k = m_open.size(); k-- > 0;) {
            const Open& e = m_open[k];
            const bool match =
                !e.foreign() && (name == "li"sv ? e.name == "li"sv : (e.name == "dd"sv || e.name == "dt"sv));
            if (match) {
                PopTo(k);
                break;
            }
            if ((e.flags & kSpecial) &&
                (e.foreign() || (e.name != "address"sv && e.name != "div"sv && e.name != "p"sv)))
                break;
        }
    }
    if ((flags & kClosesP) && !m_cover.paragraph) CloseIfFound("p", ButtonScope);
    // Looks at the current element only: an h2 directly after an open h1 ends it, but in h1, b the
    // h2 opens inside the h1.
    if (IsHeading(name) && !m_open.empty() && !m_cover.current) {
        const Open& top = m_open.back();
        if (!top.foreign() && IsHeading(top.name)) Pop();
    }
    if ((name == "option"sv || name == "optgroup"sv) && !m_cover.current) {
        if (!m_open.empty() && m_open.back().name == "option"sv && !m_open.back().foreign()) Pop();
    }
    if (name == "button"sv) CloseIfFound("button", DefaultScope);
    // Ruby text and bases end what is implied to end, where a ruby is in scope.
    if (OneOf(name, {"rb", "rtc", "rp", "rt"}) && Find("ruby", DefaultScope) >= 0)
        GenerateImpliedEndTags(name == "rp"sv || name == "rt"sv ? "rtc" : "");
    // A new a or nobr ends the one still active; the callers that follow the
    // active formatting elements see to that.
}

// The rules for a start tag in the body, also used by the cell, caption, table and template modes
// for tags they have no rule for. It closes elements and updates the flags, but does not push the
// tag's own element: the result says what to insert. The Insertion as first made, returned early,
// means the tag is ignored.
OpenElements::Insertion OpenElements::InBody(const std::string& name, const StartTagInfo& info, uint32_t flags) {
    Insertion insertion;
    // html, head and body add attributes at most (a body tag rules out a
    // frameset); table parts outside a table and frames are ignored.
    if (name == "body"sv) m_framesetOk = false;
    if ((flags & (kNotCounted | kTableStructure)) || name == "frame"sv) return insertion;
    if (name == "form"sv) {
        if (m_formPointer && !IsOpen("template")) return insertion;
    }
    if (name == "isindex"sv && m_formPointer && !IsOpen("template")) return insertion;  // ignored while a form is open
    if (name == "frameset"sv) {
        // Takes the place of the body while nothing has shown yet (never in
        // a template).
        if (!m_framesetOk || IsOpen("template")) return insertion;
        PopTo(0);
        insertion.flags = flags;
        insertion.kind = Insertion::Element;
        return insertion;
    }
    // After any of these the frameset test above fails, so a later frameset tag is ignored. A div
    // or p alone leaves a frameset possible until text or one of these comes.
    if (OneOf(name, {"pre", "listing", "li", "dd", "dt", "button", "applet", "marquee", "object", "table", "area",
                     "br", "embed", "img", "image", "keygen", "wbr", "input", "hr", "textarea", "xmp", "iframe",
                     "select", "isindex"}))
        m_framesetOk = false;
    ApplyImpliedCloses(name, flags);
    // In quirks mode a table may stand inside a paragraph: p followed by table stays nested there,
    // while otherwise the p is closed first.
    if (name == "table"sv && !m_quirks) CloseIfFound("p", ButtonScope);
    // (a main is no special element to gumbo, but opens like a div; an
    // isindex becomes a form of a few elements, all closed at once)
    insertion.reconstructs =
        (((!(flags & kSpecial) && name != "main"sv && name != "isindex"sv) || (flags & kReopens)) &&
         !OneOf(name, {"rb", "rp", "rt", "rtc"}));
    // The flags are worked out again for the new namespace, because those passed in describe the
    // HTML name. A self-closing slash counts here, whereas for the HTML elements below it is
    // ignored: a div written with one still opens.
    if (flags & kForeignRoot) {
        insertion.ns = name == "svg"sv ? Namespace::Svg : Namespace::Math;
        insertion.flags = ElementFlags(name, insertion.ns);
        insertion.kind = info.selfClosing ? Insertion::Leaf : Insertion::Element;
        return insertion;
    }
    insertion.flags = flags;
    if ((flags & kVoid) || name == "isindex"sv) insertion.kind = Insertion::Leaf;
    else if (name == "plaintext"sv) insertion.kind = Insertion::PlainText;
    else if (flags & kRawText) insertion.kind = Insertion::RawText;
    else insertion.kind = Insertion::Element;
    return insertion;
}

// Prepares the stack for content read by the body's rules and tells whether it can be. An open
// column group is ended when it is the current element, and an undecided template is settled as
// Body. A select, a frameset, or another element open inside the column group answers false.
bool OpenElements::ReachBodyRules() {
    for (int round = 0; round < 8; ++round) {
        switch (CurrentMode()) {
            case Mode::ColumnGroup:
                // Anything else ends the column group, and goes to the table.
                if (m_open.empty() || m_open.back().name != "colgroup"sv || m_open.back().foreign()) return false;
                Pop();
                continue;
            case Mode::Select:
            case Mode::SelectInTable:
            case Mode::Frameset:
                return false;
            case Mode::Template:
                if (!m_templates.empty() && m_templates.back() == TemplateContent::Undecided)
                    m_templates.back() = TemplateContent::Body;
                return true;
            default:
                return true;
        }
    }
    return true;
}

// Pops foreign elements until an HTML element or an integration point is current; the latter
// stays, as it may hold HTML. With body, svg, g both foreign elements go; with foreignobject, svg,
// g it stops at the foreignobject.
void OpenElements::LeaveForeignContent() {
    while (!m_open.empty() && m_open.back().foreign() && !(m_open.back().flags & (kIntegration | kTextIntegration)))
        Pop();
}

// Takes a start tag through the stages in order: before the body, after a frameset, foreign
// content, then the insertion modes. On the way it closes and implies elements on the stack, but
// the tag's own element is left to the caller, who learns from the Insertion what to insert. The
// name is expected in lower case, as TagFlags is.
OpenElements::Insertion OpenElements::StartTag(const std::string& name, const StartTagInfo& info) {
    const uint32_t flags = TagFlags(name);
    if (m_beforeBody && !IsOpen("template")) {
        // In the head, a noscript goes there, and whatever may not stand
        // there ends it; so it never holds what the body does.
        if (name == "noscript"sv && m_inHead) {
            Insertion leaf;
            leaf.kind = Insertion::Leaf;
            leaf.flags = flags;
            return leaf;
        }
        // The tags that may come before the body without starting it. So a title leaves the state
        // alone, while a p or an unknown tag begins the body before it is handled.
        if (!OneOf(name, {"html", "head", "base", "basefont", "bgsound", "link", "meta", "noframes", "script", "style",
                          "template", "title"}))
            BodyBegins();
    }
    if (m_afterFrameset) {
        // After the frameset only noframes is taken (its text is hidden).
        Insertion insertion;
        if (name == "noframes"sv) {
            insertion.kind = Insertion::RawText;
            insertion.flags = flags;
        }
        return insertion;
    }
    if (ForeignRulesFor(name)) {
        // A g in an svg stays in the namespace of the current element. A p breaks out, and so does
        // a font with a color, face or size, while a plain font remains an SVG element.
        const bool breakout = (flags & kBreakout) || (name == "font"sv && info.presentational);
        if (!breakout) {
            Insertion insertion;
            insertion.ns = m_open.back().ns;
            insertion.flags = ElementFlags(name, insertion.ns, info.htmlEncoding);
            insertion.kind = info.selfClosing ? Insertion::Leaf : Insertion::Element;
            return insertion;
        }
        // Leaves the SVG or MathML content, and is taken as HTML.
        LeaveForeignContent();
    }
    // Rows, cells and the like may be taken again in the mode they lead to:
    // each round pops or pushes an element, so the rounds are few.
    for (int round = 0; round < 8; ++round) {
        // Asked again in each round, as the last one changed the stack. A td directly in a table
        // takes three: Table implies a tbody, TableBody implies a tr, and Row inserts the cell.
        const Mode mode = CurrentMode();
        Insertion insertion;
        insertion.flags = flags;
        switch (mode) {
            case Mode::Select:
            case Mode::SelectInTable:
                if (name == "option"sv || name == "optgroup"sv) {
                    // An open option ends first, then for an optgroup the open group. With select,
                    // optgroup, option a new optgroup closes both and becomes a sibling of the old
                    // group.
                    if (!m_open.empty() && m_open.back().name == "option"sv) Pop();
                    if (name == "optgroup"sv && !m_open.empty() && m_open.back().name == "optgroup"sv) Pop();
                    insertion.kind = Insertion::Element;
                    return insertion;
                }
                // A select tag inside a select only closes the open one; no new element is made.
                if (name == "select"sv) {
                    PopUntilPopped({"select"});
                    return Insertion{};
                }
                // These cannot stand in a select, so it is closed and the tag is read again in the
                // mode around it. Table parts do this only where the select is inside a table; col
                // and colgroup are ignored even there.
                if (name == "input"sv || name == "keygen"sv || name == "textarea"sv ||
                    (mode == Mode::SelectInTable &&
                     (name == "table"sv || (IsTableStructure(name) && name != "col"sv && name != "colgroup"sv)))) {
                    PopUntilPopped({"select"});
                    continue;
                }
                if (name == "script"sv) {
                    insertion.kind = Insertion::RawText;
                    return insertion;
                }
                if (name == "template"sv) {
                    insertion.kind = Insertion::Element;
                    return insertion;
                }
                return Insertion{};  // everything else is ignored in a select
            case Mode::Table:
            case Mode::TableBody:
            case Mode::Row:
                if (mode == Mode::Row && (name == "td"sv || name == "th"sv)) {
                    ClearBackTo({"tr"});
                    insertion.kind = Insertion::Element;
                    return insertion;
                }
                if (mode == Mode::Row && IsTableStructure(name)) {
                    // The test is needed because of templates: content read as a row may have no
                    // tr. ClearBackTo would then stop at the template, and the Pop after it would
                    // close the template instead of a row. The test for tbody, thead and tfoot
                    // further down serves the same end.
                    if (!InTableScope({"tr"})) return Insertion{};
                    ClearBackTo({"tr"});
                    Pop();
                    continue;
                }
                if (mode == Mode::TableBody && name == "tr"sv) {
                    ClearBackTo({"tbody", "thead", "tfoot"});
                    insertion.kind = Insertion::Element;
                    return insertion;
                }
                // A cell without a row gets an implied tr, and the next round inserts the cell in
                // Row mode.
                if (mode == Mode::TableBody && (name == "td"sv || name == "th"sv)) {
                    ClearBackTo({"tbody", "thead", "tfoot"});
                    PushImplied("tr");
                    continue;
                }
                // tr, td and th have been handled, so this is a caption, col, colgroup or another
                // section. It ends the open section and is read again in the table's mode.
                if (mode == Mode::TableBody && IsTableStructure(name)) {
                    if (!InTableScope({"tbody", "thead", "tfoot"})) return Insertion{};
                    ClearBackTo({"tbody", "thead", "tfoot"});
                    Pop();
                    continue;
                }
                // Only Mode::Table gets here with a table part, since the row and section branches
                // above take them all. A col needs a column group around it, and cells and rows a
                // tbody; caption, colgroup and the sections go in directly.
                if (IsTableStructure(name)) {
                    ClearBackTo({});
                    if (name == "col"sv) {
                        PushImplied("colgroup");
                        continue;
                    }
                    if (name == "td"sv || name == "th"sv || name == "tr"sv) {
                        PushImplied("tbody");
                        continue;
                    }
                    insertion.kind = Insertion::Element;
                    return insertion;
                }
                // A table directly in a table does not nest: the open one is closed and the new
                // one is read again by whatever surrounds it. Inside a cell the mode is Cell, so
                // nested tables do not come here.
                if (name == "table"sv) {
                    if (!InTableScope({"table"})) return Insertion{};
                    PopUntilPopped({"table"});
                    continue;
                }
                if (name == "style"sv || name == "script"sv) {
                    insertion.kind = Insertion::RawText;
                    return insertion;
                }
                if (name == "input"sv && info.hiddenType) {  // (any other input is placed before the table)
                    insertion.kind = Insertion::Leaf;
                    return insertion;
                }
                if (name == "form"sv) {
                    // Inserted and closed at once.
                    if (m_formPointer || IsOpen("template")) return Insertion{};
                    // Set here rather than by Push, because the form does not stay open. Later
                    // form tags are then ignored although no form is on the stack.
                    m_formPointer = true;
                    insertion.kind = Insertion::Leaf;
                    return insertion;
                }
                return InBody(name, info, flags);  // placed before the table
            case Mode::Cell:
            case Mode::Caption:
                // A table part ends the cell or caption it appears in and is read again. With a td
                // open, a second td closes the first, and the next round inserts it in Row mode.
                // If no cell or caption is in table scope, the tag is ignored.
                if (IsTableStructure(name)) {
                    if (mode == Mode::Cell) {
                        if (!InTableScope({"td", "th"})) return Insertion{};
                        GenerateImpliedEndTags();
                        PopUntilPopped({"td", "th"});
                    } else {
                        if (!InTableScope({"caption"})) return Insertion{};
                        PopUntilPopped({"caption"});
                    }
                    ClearToMarker();
                    continue;
                }
                return InBody(name, info, flags);
            case Mode::ColumnGroup:
                if (name == "col"sv) {
                    insertion.kind = Insertion::Leaf;
                    return insertion;
                }
                if (name == "template"sv) {
                    insertion.kind = Insertion::Element;
                    return insertion;
                }
                // A template read as a column group has no colgroup on the stack, so there other
                // tags are dropped. In a real column group the tag ends the group and goes to the
                // table.
                if (m_open.empty() || m_open.back().name != "colgroup"sv) return Insertion{};
                Pop();
                continue;
            case Mode::Frameset:
                // Only frames are taken (and noframes, whose text is hidden).
                if (name == "frameset"sv) insertion.kind = Insertion::Element;
                else if (name == "frame"sv) insertion.kind = Insertion::Leaf;
                else if (name == "noframes"sv) insertion.kind = Insertion::RawText;
                return insertion;
            case Mode::Template: {
                // A template's first tag (but those of a head) decides the
                // mode its content is read in.
                if (m_templates.empty() || m_templates.back() != TemplateContent::Undecided ||
                    OneOf(name, {"base", "basefont", "bgsound", "link", "meta", "noframes", "script", "style",
                                 "template", "title"}))
                    return InBody(name, info, flags);
                // A reference into m_templates, so the choice lasts for the rest of the template
                // and CurrentMode sees it in the next round. A first td gives Row and is inserted
                // without an implied tr; a first tr gives TableBody and is inserted without an
                // implied tbody.
                TemplateContent& content = m_templates.back();
                if (OneOf(name, {"caption", "colgroup", "tbody", "tfoot", "thead"})) content = TemplateContent::Table;
                else if (name == "col"sv) content = TemplateContent::ColumnGroup;
                else if (name == "tr"sv) content = TemplateContent::TableBody;
                else if (name == "td"sv || name == "th"sv) content = TemplateContent::Row;
                else content = TemplateContent::Body;
                continue;
            }
            case Mode::Body:
                return InBody(name, info, flags);
        }
    }
    // Reached only when the rounds are used up; the tag is then dropped.
    return Insertion{};
}

// White space changes nothing. Other text rules out a frameset and begins the body, and may end a
// column group. The text itself is not stored here.
void OpenElements::Text(bool whitespaceOnly) {
    if (whitespaceOnly) return;
    m_framesetOk = false;
    BodyBegins();
    if (InForeignContent() || CurrentMode() != Mode::ColumnGroup) return;
    // Taken as the table's, after the column group ends (unless something
    // else is open in it, when the text is dropped).
    if (!m_open.empty() && m_open.back().name == "colgroup"sv && !m_open.back().foreign()) Pop();
}

// Gives the stack index of the foreign element an end tag closes, or -1 when the HTML rules should
// take it. In body, svg, g an svg end tag finds the svg below the g; in body, svg, foreignobject,
// div the current div is HTML, so the answer is -1 at once.
long OpenElements::ForeignEndTagTarget(const ForeignName& foreignName) const {
    // SVG and MathML elements close by name; the first HTML element met
    // takes the end tag by the rules of its mode.
    for (size_t k = m_open.size(); k-- > 0;) {
        const Open& e = m_open[k];
        if (!e.foreign()) return -1;
        if (e.foreignName == foreignName) return static_cast<long>(k);
    }
    return -1;
}

// Builds the stack entry for an Insertion that StartTag returned, without pushing it. A foreign
// element also needs its ForeignName, which ForeignEndTagTarget compares; where the tag's info
// carries none, it is made from the name.
OpenElements::Open OpenElements::Element(const std::string& name, const Insertion& insertion,
                                         const StartTagInfo& info) {
    Open element{name, insertion.flags, insertion.ns, 0, {}};
    if (element.foreign())
        element.foreignName = info.foreignName.length > 0 ? info.foreignName : ForeignName::OfStartTag(name);
    return element;
}

// Handles an end tag in a fixed order: the states around head and body, foreign elements,
// template, then the insertion modes. Each round may close one level and read the tag again: a
// table end tag inside a td closes the cell, the row, the tbody and finally the table, in four
// rounds.
void OpenElements::EndTag(const std::string& name, const ForeignName& foreignName) {
    if (EndTagIgnoredBeforeBody(name)) return;
    if (name == "head"sv) m_inHead = false;
    if (OneOf(name, {"body", "html", "br"})) BodyBegins();
    if (const long k = ForeignEndTagTarget(foreignName); k >= 0) return PopTo(static_cast<size_t>(k));
    if (name == "template"sv) {
        // Taken by the rules of the head in every mode.
        if (!IsOpen("template")) return;
        PopUntilPopped({"template"});
        ClearToMarker();
        // The tree builder works out the mode again from the elements open.
        if (!m_modeElements.empty()) {
            Open& top = m_open[m_modeElements.back()];
            // From now on CurrentMode looks at the select's ancestors. This can change the mode: a
            // select in a template read as a row was in SelectInTable before, and is in Select
            // once an inner template has closed, because its nearest such ancestor is a template.
            if (top.name == "select"sv) top.modeFromAncestors = true;
        }
        return;
    }
    for (int round = 0; round < 8; ++round) {
        const Mode mode = CurrentMode();
        switch (mode) {
            case Mode::Select:
            case Mode::SelectInTable:
                if (name == "option"sv) {
                    if (!m_open.empty() && m_open.back().name == "option"sv) Pop();
                } else if (name == "optgroup"sv) {
                    // A group's end tag also ends an open option, but only one directly inside the
                    // group. With select, optgroup, option both are popped; with select, option
                    // nothing is.
                    if (m_open.size() >= 2 && m_open.back().name == "option"sv &&
                        m_open[m_open.size() - 2].name == "optgroup"sv)
                        Pop();
                    if (!m_open.empty() && m_open.back().name == "optgroup"sv) Pop();
                } else if (name == "select"sv) {
                    PopUntilPopped({"select"});
                } else if (mode == Mode::SelectInTable && (name == "table"sv || IsTableStructure(name)) &&
                           name != "col"sv && name != "colgroup"sv && InTableScope({name})) {
                    // The select ends and the tag is read again. A tr end tag in a select inside a
                    // cell closes the select, then the cell, then the row. If no element of that
                    // name is in table scope, the condition fails and the tag is ignored.
                    PopUntilPopped({"select"});
                    continue;
                }
                return;
            case Mode::Table:
            case Mode::TableBody:
            case Mode::Row:
                if (name == "table"sv) {
                    if (mode == Mode::Table) {
                        if (InTableScope({"table"})) PopUntilPopped({"table"});
                        return;
                    }
                    if (mode == Mode::Row) {
                        if (!InTableScope({"tr"})) return;
                        ClearBackTo({"tr"});
                    } else {
                        if (!InTableScope({"tbody", "thead", "tfoot"})) return;
                        ClearBackTo({"tbody", "thead", "tfoot"});
                    }
                    Pop();
                    continue;
                }
                if (mode == Mode::Row && name == "tr"sv) {
                    if (!InTableScope({"tr"})) return;
                    ClearBackTo({"tr"});
                    Pop();
                    return;
                }
                if (mode != Mode::Table && (name == "tbody"sv || name == "thead"sv || name == "tfoot"sv)) {
                    // The section named must itself be open: a thead end tag inside a tbody is
                    // ignored and leaves the row alone. If it is open, the row is ended first and
                    // the next round closes the section.
                    if (!InTableScope({name})) return;
                    if (mode == Mode::Row) {
                        if (!InTableScope({"tr"})) return;
                        ClearBackTo({"tr"});
                        Pop();
                        continue;
                    }
                    ClearBackTo({"tbody", "thead", "tfoot"});
                    Pop();
                    return;
                }
                // What is left of the table parts here, such as td or caption, matches nothing
                // this mode could close.
                if (IsTableStructure(name) || name == "body"sv || name == "html"sv) return;
                return EndTagInBody(name);
            case Mode::Cell:
                if (name == "td"sv || name == "th"sv) {
                    if (!InTableScope({name})) return;
                    GenerateImpliedEndTags();
                    PopUntilPopped({name});
                    return ClearToMarker();
                }
                if (name == "table"sv || name == "tbody"sv || name == "thead"sv || name == "tfoot"sv ||
                    name == "tr"sv) {
                    // Checked before the cell is touched, so that a stray end tag, say a tfoot in
                    // a table without one, does not close the cell.
                    if (!InTableScope({name})) return;
                    GenerateImpliedEndTags();
                    PopUntilPopped({"td", "th"});
                    ClearToMarker();
                    continue;
                }
                if (IsTableStructure(name) || name == "body"sv || name == "html"sv) return;
                return EndTagInBody(name);
            case Mode::Caption:
                if (name == "caption"sv || name == "table"sv) {
                    if (!InTableScope({"caption"})) return;
                    PopUntilPopped({"caption"});
                    ClearToMarker();
                    // A table end tag closes the caption and then goes on to the table in the next
                    // round.
                    if (name == "table"sv) continue;
                    return;
                }
                if (IsTableStructure(name) || name == "body"sv || name == "html"sv) return;
                return EndTagInBody(name);
            case Mode::ColumnGroup:
                if (name == "col"sv) return;
                if (m_open.empty() || m_open.back().name != "colgroup"sv) return;
                // Any end tag but that of col ends the group. A colgroup tag is used up by this,
                // while others, such as that of the table, are read again.
                Pop();
                if (name == "colgroup"sv) return;
                continue;
            case Mode::Frameset:
                if (name == "frameset"sv && m_open.back().name == "frameset"sv) {
                    Pop();
                    // Framesets may nest, so only the end of the outermost one gets here. From
                    // then on StartTag takes nothing but noframes.
                    if (!IsOpen("frameset")) m_afterFrameset = true;
                }
                return;
            case Mode::Template:
            case Mode::Body:
                return EndTagInBody(name);
        }
    }
}

// The body's rules for an end tag. Names with a rule of their own return early; the others reach
// the general search at the end. Nothing happens where no matching element is in reach.
void OpenElements::EndTagInBody(const std::string& name) {
    const uint32_t flags = TagFlags(name);
    if (flags & (kVoid | kNotCounted)) return;
    if (name == "form"sv) {
        if (IsOpen("template")) {
            // gumbo ends a form in a template only where it is the current
            // node once the implied end tags are generated.
            if (Find("form", DefaultScope) < 0) return;
            GenerateImpliedEndTags();
            if (!m_open.empty() && m_open.back().name == "form"sv && !m_open.back().foreign()) Pop();
            return;
        }
        // The tree builder takes the form it points to off the stack, if that
        // is in scope: the elements opened inside it stay open.
        if (!TakeFormPointer()) return;
        const long k = Find("form", DefaultScope);
        if (k < 0) return;
        GenerateImpliedEndTags();
        if (m_open.back().name == "form"sv && !m_open.back().foreign()) return Pop();
        // The form is not the current element, so it is taken out from under the others: with
        // form, div the div stays open. The hook is called by hand, since RemoveAt does not call
        // it.
        for (size_t i = m_open.size(); i-- > 0;) {
            if (m_open[i].name == "form"sv && !m_open[i].foreign()) {
                if (m_onPop) m_onPop(m_open[i]);
                return RemoveAt(i);
            }
        }
        return;
    }
    if (name == "li"sv) return CloseIfFound(name, ListItemScope);
    if (name == "p"sv) return CloseIfFound(name, ButtonScope);
    // Any heading's end tag closes the nearest open heading, whatever its level: an h3 end tag
    // closes an open h2. The match is tested before the scope's bound.
    if (IsHeading(name)) {
        for (size_t k = m_open.size(); k-- > 0;) {
            const Open& e = m_open[k];
            if (!e.foreign() && IsHeading(e.name)) return PopTo(k);
            if (DefaultScope(e)) return;
        }
        return;
    }
    if (name == "applet"sv || name == "marquee"sv || name == "object"sv) {
        // (gumbo looks for these in table scope)
        const long k = Find(name, TableScope);
        if (k < 0) return;
        PopTo(static_cast<size_t>(k));
        return ClearToMarker();
    }
    if (flags & kEndInScope) return CloseIfFound(name, DefaultScope);
    // Formatting and other elements, and special elements without a rule of
    // their own: the nearest of that name above every special element (the
    // tree builder takes any unknown name for any other).
    for (size_t k = m_open.size(); k-- > 0;) {
        const Open& e = m_open[k];
        if (!e.foreign() && (e.name == name || (e.flags & flags & kUnknown))) return PopTo(k);
        if (SpecialElement(e)) return;
    }
}

}  // namespace htmltext
