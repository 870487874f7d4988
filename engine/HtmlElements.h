#pragma once
// What the HTML conversions know of elements: the element categories the
// tree builder uses, a model of its stack of open elements and of the
// insertion modes that decide what a tag does, and the depth that bounds the
// streaming conversion's model so that hostile nesting costs linear time.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace htmltext {

// The depth the streaming conversion's model of the stack is measured by (it
// keeps a few times as many open elements), and the most active formatting
// elements the nesting guard follows.
constexpr size_t kMaxOpenElements = 256;

enum : uint32_t {
    kVoid = 1u << 0,         // never stays open
    kSpecial = 1u << 1,      // the HTML "special" category
    kFormatting = 1u << 2,   // a, b, i, font, ... (adoption agency on end tags)
    kRawText = 1u << 3,      // content is text up to the matching end tag
    kScope = 1u << 4,        // bounds the default element scope
    kClosesP = 1u << 5,      // start tag closes an open p in button scope
    kBreakout = 1u << 7,     // start tag leaves SVG/MathML content
    kIntegration = 1u << 8,  // an HTML integration point: inside it, tags and text are HTML again
    kNotCounted = 1u << 9,   // html, head, body: merged, never nested
    kForeignRoot = 1u << 10, // svg, math
    kBlock = 1u << 11,       // starts and ends a line of text
    kHidden = 1u << 12,      // content never becomes text (style, script)
    kTableStructure = 1u << 13,   // caption, colgroup, col, sections, rows, cells
    kMarker = 1u << 14,      // bounds the reopening of formatting elements (cells and the like)
    kReopens = 1u << 15,     // a special element before which formatting elements are reopened
    kEndInScope = 1u << 16,  // a special element whose end tag closes it in element scope
    kTextIntegration = 1u << 18,  // a MathML text integration point (mi, mo, mn, ms, mtext)
    kUnknown = 1u << 19,     // a name the tree builder does not know: all such are one element to it
    kSetsMode = 1u << 20,    // open, it decides the insertion mode (select, table parts, template)
};

// The categories of the HTML element named `name` (lower case), 0 for an
// element in none of them.
uint32_t TagFlags(std::string_view name);

enum class Namespace : uint8_t { Html, Svg, Math };

// The categories of an element named `name` in namespace `ns`. SVG and
// MathML elements keep only what the text conversions read from the name
// (block, hidden), and the scope and integration categories of their own.
// `htmlEncoding`: a MathML annotation-xml whose encoding says it holds HTML.
uint32_t ElementFlags(std::string_view name, Namespace ns, bool htmlEncoding = false);

inline bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The name gumbo matches an SVG or MathML element and an end tag by: the
// text of the element's start tag from its name up to C white space or '/',
// and the whole text of the end tag between "</" and '>' (attributes
// included), in any case. gumbo compares the two as C strings of a given
// length: the lengths are equal and the characters up to a NUL are.
struct ForeignName {
    std::string prefix;  // lower case, up to and including the first NUL
    size_t length = 0;
    uint64_t hash = 0;   // of `prefix`: names that differ mostly differ here, in one comparison

    // `length`: of the text as gumbo is given it, where that differs.
    static ForeignName Of(std::string_view text, size_t length = std::string_view::npos);
    // The name of a start tag named `name` (as read up to HTML white space).
    static ForeignName OfStartTag(std::string_view name);
    bool operator==(const ForeignName& other) const {
        return length == other.length && hash == other.hash && prefix == other.prefix;
    }
};

// What of a start tag's attributes decides how the tree builder takes it.
struct StartTagInfo {
    bool selfClosing = false;
    bool presentational = false;  // a color, face or size attribute: a font that leaves SVG/MathML content
    bool htmlEncoding = false;    // encoding "text/html" or "application/xhtml+xml" (annotation-xml)
    bool hiddenType = false;      // type "hidden" (an input that a table keeps in place)
    ForeignName foreignName;      // for an SVG or MathML element (empty: from its name)
    // The tag's text after its name, and its attributes, as written: where
    // formatting elements are followed, those alike are told apart by them.
    std::string_view attributes;
    size_t attributeCount = 0;
};

// Reads attribute names and values as they go by, for StartTagInfo.
bool IsPresentationalAttribute(std::string_view name);  // any case
bool IsHtmlEncoding(std::string_view value);            // any case
bool IsHiddenType(std::string_view value);              // any case

// True when a document that begins with `doctype` (its DOCTYPE token,
// whatever white space and comments stand before it) is parsed in quirks
// mode, as the tree builder decides it. A document without a DOCTYPE is.
bool QuirksMode(std::string_view doctype);

// The stack of open elements below body, and the insertion mode it implies,
// as far as the tree builder's implied closes and end-tag scopes can be
// followed without building the tree. It pops an element only where the tree
// builder certainly pops it.
class OpenElements {
public:
    struct Open {
        std::string name;
        uint32_t flags;
        Namespace ns = Namespace::Html;
        uint64_t id = 0;  // tells apart elements of the same name, where the owner numbers them
        ForeignName foreignName;  // an SVG or MathML element's, which its end tags must match
        // A select whose mode the tree builder worked out again from the
        // elements around it (a template in it ended): a template before a
        // table below it makes it a plain select.
        bool modeFromAncestors = false;
        bool foreign() const { return ns != Namespace::Html; }
        // (a view compares lengths first, where a string compares characters)
        bool Is(std::string_view other) const { return std::string_view(name) == other; }
    };

    // What the tree builder does with a start tag, once the elements it
    // closes first are popped and the ones it implies (a table's body and
    // row, a column group) are pushed.
    struct Insertion {
        enum Kind {
            Ignored,     // nothing is inserted
            Leaf,        // an element inserted and closed at once (void, self-closing, a form in a table)
            Element,     // an element that stays open
            RawText,     // an element whose content is text up to its end tag
            PlainText,   // an element whose content is text to the end of the document
        } kind = Ignored;
        Namespace ns = Namespace::Html;
        uint32_t flags = 0;        // of the element inserted
        bool reconstructs = false; // formatting elements are reopened before it
    };

    // Called with each element about to be popped or taken off the stack.
    void SetPopHandler(std::function<void(const Open&)> handler) { m_onPop = std::move(handler); }
    // Called with each element about to be pushed (its id may be set there).
    void SetPushHandler(std::function<void(Open&)> handler) { m_onPush = std::move(handler); }
    // Called where the tree builder clears the active formatting elements
    // back to the last marker: a cell, a caption, an applet, marquee or object,
    // or a template ended by its own rules (not every pop of one does).
    void SetClearHandler(std::function<void()> handler) { m_onClear = std::move(handler); }
    // Elements the tree builder implies are not pushed beyond this depth.
    void SetImpliedLimit(size_t limit) { m_impliedLimit = limit; }

    size_t Size() const { return m_open.size(); }
    const Open& At(size_t index) const { return m_open[index]; }
    bool IsOpen(std::string_view name) const {
        const auto it = m_openCounts.find(name);
        return it != m_openCounts.end() && it->second > 0;
    }
    // Open HTML elements named `name`.
    size_t OpenCount(std::string_view name) const {
        const auto it = m_openCounts.find(name);
        return it == m_openCounts.end() ? 0 : static_cast<size_t>(it->second);
    }

    // The current node is an SVG or MathML element: character data is read
    // as CDATA sections there.
    bool CurrentNodeForeign() const { return !m_open.empty() && m_open.back().foreign(); }

    // True when text at this point is SVG or MathML content (outside any
    // integration point).
    bool InForeignContent() const {
        if (m_open.empty()) return false;
        const Open& top = m_open.back();
        return top.foreign() && !(top.flags & (kIntegration | kTextIntegration));
    }

    // True when the start tag `name` is taken by the rules of SVG and MathML
    // content rather than HTML's.
    bool ForeignRulesFor(std::string_view name) const;

    // True while a select element takes the tags (only options and a few
    // others are not ignored).
    bool InSelect() const;

    // True where text goes in without formatting elements re-created before
    // it: white space in a table (outside its cells) or a column group,
    // anything in a frameset.
    bool TextGoesInAsItIs(bool whitespaceOnly) const;

    // For a start tag other than a table's part, taken by HTML's rules: pops
    // what ends before the rules of the body take it (a column group); false
    // where those rules never take it (a select, a frameset).
    bool ReachBodyRules();

    // Pops the SVG and MathML elements down to an integration point or an
    // HTML element, as a start tag that breaks out of their content does.
    void LeaveForeignContent();

    // Pops what the start tag `name` closes, pushes what it implies, and
    // tells what it inserts; the caller pushes that element (Push) if it
    // stays open.
    Insertion StartTag(const std::string& name, const StartTagInfo& info);

    // The element to push for the start tag `name` that StartTag answered
    // with `insertion`.
    static Open Element(const std::string& name, const Insertion& insertion, const StartTagInfo& info);

    // Pops what an end tag named `name` closes; `foreignName` is the end
    // tag's as SVG and MathML elements are matched with it.
    void EndTag(const std::string& name, const ForeignName& foreignName);

    // Index of the SVG or MathML element, above every HTML element, that an
    // end tag of `foreignName` closes; -1 when the end tag is taken by the
    // rules of HTML.
    long ForeignEndTagTarget(const ForeignName& foreignName) const;

    // Text at this point: outside white space, it ends a column group, and a
    // frameset can no longer take the place of the body.
    void Text(bool whitespaceOnly);

    // A form's end tag taken by the caller (outside templates): true when it
    // ends a form (one was opened since the last), and a form may open again.
    bool TakeFormPointer() { return std::exchange(m_formPointer, false); }

    // The body has begun, for a caller that follows the head itself.
    void BodyBegins() { m_inHead = m_beforeBody = false; }

    // Before the body (outside templates), end tags but those of the head,
    // the body, html, a line break or a template are ignored.
    bool EndTagIgnoredBeforeBody(std::string_view name) const {
        return m_beforeBody && !IsOpen("template") && name != "head" && name != "body" && name != "html" &&
               name != "br" && name != "template";
    }

    // Outside quirks mode a table closes an open paragraph.
    void SetQuirks(bool quirks) { m_quirks = quirks; }

    // Elements whose start tags a caller dropped are open above the stack,
    // for the start tag to come: what of it the tree builder decides among
    // them, and not on the stack.
    struct Cover {
        // The current node is one of them: the rules that look at it (a
        // heading's start tag ends a heading, an option's an option) end
        // nothing here.
        bool current = false;
        // A list item's start tag (or a dd's or dt's) ends one of them, or
        // one stands in its way.
        bool listItem = false;
        // So for the paragraph in button scope that a block's start tag ends.
        bool paragraph = false;
    };
    void SetCover(Cover cover) { m_cover = cover; }

    // True once a select, table or template was opened above an SVG or
    // MathML element named like a table part, a select, a template or a
    // frameset (or html, head or body). When such an element ends, gumbo
    // works out its insertion mode again from the elements open by their
    // names alone, and may take the foreign one's mode: what follows is not
    // followed here.
    bool Unfollowable() const { return m_unfollowable; }

    void Push(Open element);

    void PopTo(size_t index) {
        while (m_open.size() > index) Pop();
    }

    // Puts `element` at `index`, below the elements from there up.
    void Insert(size_t index, Open element);

    // Takes the element at `index` off the stack without popping the
    // elements above it (the pop handler is not called).
    void RemoveAt(size_t index);

    // Puts a copy of the element at `index` in its place, numbered `id`.
    void Renumber(size_t index, uint64_t id) { m_open[index].id = id; }

    // Index of the nearest open element named `name`, searching down from the
    // current node and giving up at an element for which `stop` answers true.
    template <typename Stop>
    long Find(std::string_view name, Stop stop) const {
        if (!IsOpen(name)) return -1;
        for (size_t k = m_open.size(); k-- > 0;) {
            if (m_open[k].name == name && !m_open[k].foreign()) return static_cast<long>(k);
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
    static bool ButtonScope(const Open& e) { return DefaultScope(e) || (e.Is("button") && !e.foreign()); }
    static bool ListItemScope(const Open& e) {
        return DefaultScope(e) || ((e.Is("ol") || e.Is("ul")) && !e.foreign());
    }
    static bool TableScope(const Open& e) {
        return !e.foreign() && (e.Is("html") || e.Is("table") || e.Is("template"));
    }
    static bool SpecialElement(const Open& e) { return (e.flags & kSpecial) != 0; }

private:
    enum class Mode { Body, Table, TableBody, Row, Cell, Caption, ColumnGroup, Select, SelectInTable, Template, Frameset };

    static bool SetsMode(const Open& e);
    Mode CurrentMode() const;
    bool InTableScope(std::initializer_list<std::string_view> names) const;
    void ClearBackTo(std::initializer_list<std::string_view> names);
    void PushImplied(const char* name);
    void GenerateImpliedEndTags(std::string_view except = {});
    void PopUntilPopped(std::initializer_list<std::string_view> names);
    void ApplyImpliedCloses(const std::string& name, uint32_t flags);
    Insertion InBody(const std::string& name, const StartTagInfo& info, uint32_t flags);
    void EndTagInBody(const std::string& name);
    void Pop();
    void ClearToMarker() {
        if (m_onClear) m_onClear();
    }
    void Counted(const Open& element, int change);
    static bool NamesAMode(const Open& element);

    std::vector<Open> m_open;
    // A hash of a name, for lookups by a view of it.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const {
            uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
            for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
            return static_cast<size_t>(hash);
        }
    };
    // Open HTML elements by name (names no longer open stay, counted 0, but
    // for those beyond the first few hundred).
    std::unordered_map<std::string, int, NameHash, std::equal_to<>> m_openCounts;
    std::vector<size_t> m_modeElements;                 // indices of the open elements that set the insertion mode
    // For each open template, what its content turned out to be: the first
    // start tag that is not one of the head's decides the mode it is read in
    // (a table's, its body's, a row's, a column group's, or a body's).
    enum class TemplateContent : uint8_t { Undecided, Table, TableBody, Row, ColumnGroup, Body };
    std::vector<TemplateContent> m_templates;
    bool m_formPointer = false;  // a form element was opened and not yet ended
    bool m_quirks = true;
    Cover m_cover;
    bool m_framesetOk = true;  // a frameset may still take the place of the body
    bool m_inHead = true;      // the head is open: a noscript goes there
    bool m_beforeBody = true;  // nothing yet has begun the body
    bool m_afterFrameset = false;  // a frameset took the body's place and ended
    size_t m_foreignModeNames = 0;  // open SVG and MathML elements with the name of one that sets a mode
    bool m_unfollowable = false;
    size_t m_impliedLimit = SIZE_MAX;
    std::function<void(const Open&)> m_onPop;
    std::function<void(Open&)> m_onPush;
    std::function<void()> m_onClear;
};

}  // namespace htmltext
