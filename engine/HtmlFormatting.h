#pragma once
// The list of active formatting elements, followed on a model of the stack of
// open elements.
//
// The tree builder opens again, at each new text or inline element, every
// formatting element (b, i, font, a, ...) that a block closed before it was
// ended, and rebuilds misnested formatting elements across the blocks they
// span (the adoption agency). Both change the stack of open elements: which
// element is current (an SVG or MathML one or not, so whether "<![CDATA["
// begins a CDATA section), and how deep the next element goes. ActiveFormatting
// follows that list on an OpenElements, so that one model of the stack answers
// both. It is cheap on ordinary mail: most of its work is looking back over the
// entries since the last marker, which it keeps few.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/HtmlElements.h"

namespace htmltext {

// Active formatting elements beyond this many are more than the model
// follows (each new one is compared with them all): the document is streamed.
constexpr size_t kMaxActiveFormatting = kMaxOpenElements;

// The work the model may do for a document of `size` bytes before it gives
// up (and the document is streamed), and what one step may take beyond it:
// a round of the adoption agency goes over the stack once for each element
// it spans (at most about a thousand, with the elements the tree builder
// implies and re-creates).
constexpr uint64_t kMaxFormattingWorkPerByte = 128;
constexpr uint64_t FormattingWorkLimit(size_t size) {
    return (uint64_t{1} << 17) + kMaxFormattingWorkPerByte * static_cast<uint64_t>(size);
}
constexpr uint64_t kFormattingStepWork = uint64_t{2} << 20;

// What the tree builder may do for a document of `size` bytes, in steps: a
// step is about one comparison, or one byte of a copy it makes. The model
// adds up the copies of formatting elements the tree builder re-creates and
// rebuilds, and the comparisons of attribute names that the nesting guard
// reads. gumbo's arena bounds its work whatever the model foresees, but a
// body that would take more than this is not worth the time: it is streamed
// at once.
constexpr uint64_t TreeStepBudget(size_t size) { return (uint64_t{1} << 20) + 128 * static_cast<uint64_t>(size); }

class ActiveFormatting {
public:
    // Follows `open`, whose pop, push and clear handlers it takes; `open` must
    // outlive it. For a document of `size` bytes: past FormattingWorkLimit
    // (see Work()) or TreeStepBudget (see Steps()) it follows no further.
    ActiveFormatting(OpenElements& open, size_t size);
    ActiveFormatting(const ActiveFormatting&) = delete;
    ActiveFormatting& operator=(const ActiveFormatting&) = delete;

    // Before the rules of the stack take the start tag `name`: a tag that
    // breaks out of SVG or MathML content leaves it, a new nobr or a new link
    // ends the one still active.
    void BeforeStartTag(const std::string& name, const StartTagInfo& info);
    // The tree builder re-creates the formatting elements a block closed.
    void Reconstruct();
    // After the element of the start tag `name` was pushed (as `insertion`
    // told); `attributes` is the tag's text after its name, `attributeCount`
    // the attributes it has.
    void Pushed(const std::string& name, const OpenElements::Insertion& insertion, std::string_view attributes,
                size_t attributeCount);
    // An end tag: true when the rules of formatting took it (the adoption
    // agency, or a br end tag read as a line break), false when the stack's
    // rules are to take it.
    bool EndTag(const std::string& name, const ForeignName& foreignName);
    // Text, after the stack took it.
    void Text(bool whitespaceOnly);

    // Steps of the tree builder's that the caller foresees.
    void Charge(uint64_t steps) { m_steps += steps; }

    // True once the list grew past kMaxActiveFormatting, the work past its
    // limit or the steps past their budget; nothing given after that is
    // followed.
    bool Lost() const { return m_lost || m_work > m_workLimit || m_steps > m_stepBudget; }
    uint64_t Steps() const { return m_steps; }
    // The characters the model copied and compared: a fixed multiple of the
    // tags' length.
    uint64_t Work() const { return m_work; }

private:
    struct Entry {
        std::string name;
        std::string_view attributes;
        size_t attributeCount = 0;
        uint64_t id = 0;  // 0: a marker (a table cell and the like begins)
        uint64_t attributesHash = 0;
    };

    static uint64_t CopySteps(const Entry& entry);
    bool IsOpen(uint64_t id) const { return m_openIds.count(id) != 0; }
    long StackIndex(uint64_t id) const;
    long Find(std::string_view name) const;
    long IndexOf(uint64_t id) const;  // of the entry for the open element `id`, or -1
    void Add(const std::string& name, std::string_view attributes, size_t attributeCount, uint64_t id);
    void Erase(size_t index);
    void AdoptionAgency(std::string_view name);
    void ClearToLastMarker();

    OpenElements& m_open;
    std::unordered_set<uint64_t> m_openIds;  // open formatting elements
    std::vector<Entry> m_entries;            // the active formatting elements and markers
    size_t m_count = 0;                      // entries that are not markers
    uint64_t m_lastId = 0;
    uint64_t m_work = 0;
    uint64_t m_workLimit;
    uint64_t m_steps = 0;
    uint64_t m_stepBudget;
    bool m_lost = false;
};

}  // namespace htmltext
