#pragma once
// What building gumbo's tree of a document would cost, foreseen from its tags
// before it is parsed, and what HtmlToText did with a document.
//
// gumbo's tree builder does work that grows faster than the document in a few
// places: it compares each attribute name of a tag with every earlier one
// (and those of further html and body tags with the element's own), it
// opens again, at each new text or inline element, every formatting element
// (b, i, font, a, ...) that a block closed before it was ended (each a copy of
// the element with all its attributes), it compares each new formatting
// element with the ones still active, and it rebuilds misnested formatting
// elements across the blocks they span. TreeCost follows the tags of a
// document with a model of the stack of open elements and of the list of
// active formatting elements, and adds up that work in steps, erring on the
// high side. HtmlToText hands a document whose steps pass its budget to the
// streaming conversion, which does none of that work.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/HtmlElements.h"

namespace htmltext {

// Active formatting elements beyond this many mean that the tree builder
// would keep long lists to search and re-create: the document is streamed.
constexpr size_t kMaxActiveFormatting = kMaxOpenElements;

// Steps the tree builder may take for a document of `size` bytes. A step is
// about one comparison, or one byte of a copy the tree builder makes.
constexpr uint64_t TreeStepBudget(size_t size) { return (uint64_t{1} << 20) + 128 * static_cast<uint64_t>(size); }

class TreeCost {
public:
    struct Tag {
        std::string_view name;        // lower case
        std::string_view attributes;  // the tag's text after its name
        std::span<const std::string_view> attributeNames;  // as written, repeated names included
        uint64_t attributeComparisons = 0;  // of names, as gumbo's tokenizer makes them
        bool selfClosing = false;
    };

    explicit TreeCost(uint64_t budget) : m_budget(budget) {
        m_open.SetPopHandler([this](const OpenElements::Open& e) { OnPop(e); });
    }

    // The tags and text of the document in order; start tags that the nesting
    // guard removes are not given. Raw text content is not given either.
    void StartTag(const Tag& tag);
    void EndTag(const Tag& tag);
    void Text();

    uint64_t Steps() const { return m_steps; }
    // True once the steps pass the budget or the active formatting elements
    // grow too many; nothing given after that changes the answer.
    bool OverBudget() const { return m_over; }

private:
    struct Formatting {
        std::string name;
        std::string_view attributes;
        size_t attributeCount = 0;
        uint64_t id = 0;     // 0: a marker (a table cell and the like begins)
        uint64_t owner = 0;  // for a marker: the element that set it
    };

    static uint64_t CopySteps(const Formatting& entry);
    void Charge(uint64_t steps);
    void Push(const std::string& name, uint32_t flags, bool foreign);
    bool IsOpen(uint64_t id) const { return m_openIds.count(id) != 0; }
    long StackIndex(uint64_t id) const;
    long FindFormatting(std::string_view name) const;
    void AddFormatting(const Tag& tag, uint64_t id);
    void EraseFormatting(size_t index);
    void ApplyImpliedCloses(const std::string& name, uint32_t flags);
    void Reconstruct();
    void AdoptionAgency(std::string_view name);
    void OnPop(const OpenElements::Open& element);

    OpenElements m_open;
    std::unordered_set<uint64_t> m_openIds;
    std::vector<Formatting> m_formatting;  // the active formatting elements and markers
    size_t m_formattingCount = 0;          // entries that are not markers
    std::unordered_set<std::string> m_htmlAttributes;  // names given on html tags so far
    std::unordered_set<std::string> m_bodyAttributes;  // names given on body tags so far
    uint64_t m_lastId = 0;
    uint64_t m_steps = 0;
    uint64_t m_budget;
    bool m_over = false;
};

// What HtmlToText did with one document (for tests and benchmarks).
struct HtmlToTextReport {
    uint64_t foreseenSteps = 0;  // TreeCost's steps, as far as it went
    bool streamed = false;       // the text came from the streaming conversion
    bool parserStopped = false;  // gumbo reached its memory limit and was stopped
    size_t parserBytes = 0;      // bytes gumbo asked for
};

// HtmlToText, telling what it did; `parserByteLimit` replaces the limit on the
// memory gumbo may take (0: the usual limit).
bool HtmlToTextReporting(std::string_view html, std::string& text, HtmlToTextReport& report,
                         size_t parserByteLimit = 0);

}  // namespace htmltext
