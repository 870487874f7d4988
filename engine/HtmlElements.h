#pragma once
// What the HTML conversions know of elements: the element categories the
// tree builder uses, a model of its stack of open elements, and the depth
// above which start tags are dropped so that hostile nesting costs linear time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace htmltext {

// Open elements counted beyond this depth are dropped from the document;
// their content stays.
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
    kBlock = 1u << 11,       // starts and ends a line of text
    kHidden = 1u << 12,      // content never becomes text (style, script)
    kTableStructure = 1u << 13,   // caption, colgroup, col, sections, rows, cells
    kMarker = 1u << 14,      // bounds the reopening of formatting elements (cells and the like)
    kReopens = 1u << 15,     // a special element before which formatting elements are reopened
    kEndInScope = 1u << 16,  // a special element whose end tag closes it in element scope
    kClosesOwnKind = 1u << 17,  // start tag closes open elements of its kind (li, tr, h1, ...)
};

// The categories of the element named `name` (lower case), 0 for an element
// in none of them.
uint32_t TagFlags(std::string_view name);

inline bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The stack of open elements below body, as far as the tree builder's
// implied closes and end-tag scopes can be followed without building the
// tree. It pops an element only where the tree builder certainly pops it.
class OpenElements {
public:
    struct Open {
        std::string name;
        uint32_t flags;
        bool foreign;     // SVG or MathML element
        uint64_t id = 0;  // tells apart elements of the same name, where the owner numbers them
    };

    // Called with each element about to be popped.
    void SetPopHandler(std::function<void(const Open&)> handler) { m_onPop = std::move(handler); }

    size_t Size() const { return m_open.size(); }

    bool AnyForeignOpen() const {
        return std::any_of(m_open.begin(), m_open.end(), [](const Open& e) { return e.foreign; });
    }

    bool InForeignContent() const {
        if (m_open.empty()) return false;
        const Open& top = m_open.back();
        return top.foreign && !(top.flags & kIntegration);
    }

    // A start tag that leaves SVG/MathML content closes the foreign elements
    // up to the nearest HTML element or integration point.
    void BreakOutOfForeignContent() {
        while (!m_open.empty() && m_open.back().foreign && !(m_open.back().flags & kIntegration)) Pop();
    }

    void Push(Open element) {
        ++m_openCounts[element.name];
        m_open.push_back(std::move(element));
    }

    void PopTo(size_t index) {
        while (m_open.size() > index) Pop();
    }

    // Puts `element` at `index`, below the elements from there up.
    void Insert(size_t index, Open element) {
        ++m_openCounts[element.name];
        m_open.insert(m_open.begin() + static_cast<long>(index), std::move(element));
    }

    // Takes the nearest element named `name` off the stack without popping
    // the elements above it (the pop handler is not called).
    void Remove(std::string_view name) {
        for (size_t k = m_open.size(); k-- > 0;) {
            if (m_open[k].name == name) return RemoveAt(k);
        }
    }

    void RemoveAt(size_t index) {
        auto it = m_openCounts.find(m_open[index].name);
        if (--it->second == 0) m_openCounts.erase(it);
        m_open.erase(m_open.begin() + static_cast<long>(index));
    }

    const Open& At(size_t index) const { return m_open[index]; }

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
    void ApplyImpliedCloses(const std::string& name, uint32_t flags);

    // Pops what an end tag named `name` closes.
    void HandleEndTag(const std::string& name);

private:
    void Pop();

    std::vector<Open> m_open;
    std::unordered_map<std::string, int> m_openCounts;  // open elements by name
    std::function<void(const Open&)> m_onPop;
};

// The nesting guard's view of the document: which start tags take the depth
// beyond kMaxOpenElements and are dropped, and which begin raw text.
class NestingDepth {
public:
    enum class Start { Keep, Drop, RawText, PlainText };

    Start StartTag(const std::string& name, bool selfClosing);

    void EndTag(const std::string& name) { m_open.HandleEndTag(name); }

private:
    OpenElements m_open;
};

}  // namespace htmltext
