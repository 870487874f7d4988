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
// document with a model of the stack of open elements (OpenElements, which
// reads the tags by the tree builder's insertion modes) and of the list of
// active formatting elements, and adds up that work in steps, erring on the
// high side. HtmlToText hands a document whose steps pass its budget to the
// streaming conversion, which does none of that work. What the model cannot
// foresee is bounded while gumbo parses (ParserArena in HtmlParserArena.h).
#include <algorithm>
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
        size_t distinctAttributes = 0;      // at least as many as gumbo keeps
        StartTagInfo info;  // of an end tag, only its foreignName
    };

    // What the model foresees of gumbo's tree, each at least what gumbo
    // builds from the tags given (for tests and the fuzz target).
    struct Foresight {
        uint64_t elements = 3;         // html, head and body at least
        size_t attributes = 0;         // of the element with the most
        size_t depth = 2;              // of the stack of open elements, html and body included
        uint64_t reconstructions = 0;  // formatting elements re-created
    };
    const Foresight& Foreseen() const { return m_foreseen; }

    explicit TreeCost(uint64_t budget) : m_budget(budget) {
        m_open.SetPopHandler([this](const OpenElements::Open& e) { OnPop(e); });
        m_open.SetClearHandler([this] { ClearToLastMarker(); });
        m_open.SetPushHandler([this](OpenElements::Open& e) {
            e.id = ++m_lastId;
            m_openIds.insert(e.id);
            m_foreseen.depth = std::max(m_foreseen.depth, m_open.Size() + 3);
        });
    }

    // The tags and text of the document in order; start tags that the nesting
    // guard removes are not given. Raw text content is not given either.
    // A start tag's answer tells what the tree builder inserts for it (and
    // so whether text or markup follows); Ignored once over the budget.
    OpenElements::Insertion::Kind StartTag(const Tag& tag);
    void EndTag(const Tag& tag);
    void Text(bool whitespaceOnly);
    // NUL characters only: nothing in the body, but before it they begin it.
    void NulText() { m_open.BodyBegins(); }
    // A tag that the tokenizer may see where the guard reads text (the
    // content of raw-text elements and CDATA sections): what its attributes
    // cost is counted, but it changes nothing else.
    void CostOnly(const Tag& tag, bool startTag);

    void SetQuirks(bool quirks) { m_open.SetQuirks(quirks); }

    // Where the tags given so far leave the tree builder, with the formatting
    // elements it re-creates and rebuilds: the current node is an SVG or
    // MathML element ("<![CDATA[" begins a CDATA section), or text there is
    // SVG or MathML content.
    bool CurrentNodeForeign() const { return m_open.CurrentNodeForeign(); }
    bool InForeignContent() const { return m_open.InForeignContent(); }

    uint64_t Steps() const { return m_steps; }
    // The characters the model copied and compared: a fixed multiple of the
    // tags' length, and of the steps (each copy it makes is charged many).
    uint64_t Work() const { return m_work; }
    // The document is taken as over the budget whatever else it holds.
    void Exceed() { m_over = true; }
    // True once the steps pass the budget or the active formatting elements
    // grow too many; nothing given after that changes the answer.
    bool OverBudget() const { return m_over; }

private:
    struct Formatting {
        std::string name;
        std::string_view attributes;
        size_t attributeCount = 0;
        uint64_t id = 0;  // 0: a marker (a table cell and the like begins)
        uint64_t attributesHash = 0;
    };

    static uint64_t CopySteps(const Formatting& entry);
    void Charge(uint64_t steps);
    void ChargeAttributes(const Tag& tag, bool startTag);
    bool IsOpen(uint64_t id) const { return m_openIds.count(id) != 0; }
    long StackIndex(uint64_t id) const;
    long FindFormatting(std::string_view name) const;
    long FormattingIndex(uint64_t id) const;  // of the entry for the open element `id`, or -1
    void AddFormatting(const Tag& tag, uint64_t id);
    void EraseFormatting(size_t index);
    void Reconstruct();
    void AdoptionAgency(std::string_view name);
    void OnPop(const OpenElements::Open& element);
    void ClearToLastMarker();

    OpenElements m_open;
    std::unordered_set<uint64_t> m_openIds;
    std::vector<Formatting> m_formatting;  // the active formatting elements and markers
    size_t m_formattingCount = 0;          // entries that are not markers
    std::unordered_set<std::string> m_htmlAttributes;  // names given on html tags so far
    std::unordered_set<std::string> m_bodyAttributes;  // names given on body tags so far
    uint64_t m_lastId = 0;
    Foresight m_foreseen;
    uint64_t m_steps = 0;
    uint64_t m_work = 0;
    uint64_t m_budget;
    bool m_over = false;
};

// The work gumbo may do for a document of `size` bytes, as the parser's
// allocations show it (see ParserArena in HtmlParserArena.h); a parse past it is
// stopped and the document streamed.
constexpr uint64_t ParserWorkBudget(size_t size) { return 4 * TreeStepBudget(size); }

// The characters the nesting guard may read, copy and compare for a
// document of `size` bytes are at most kMaxGuardWorkPerByte * size +
// kGuardWorkAllowance, and those of the pre-scan kMaxPreScanWorkPerByte *
// size + kGuardWorkAllowance (the tests and the fuzz target hold them to
// it). The pre-scan compares a new formatting element with each active one
// since the last marker, kMaxActiveFormatting at most: "<i></i>" over a
// full list costs it that many comparisons for its 7 bytes.
constexpr uint64_t kMaxGuardWorkPerByte = 32;
constexpr uint64_t kMaxPreScanWorkPerByte = 128;
constexpr uint64_t kGuardWorkAllowance = uint64_t{1} << 17;

// What HtmlToText did with one document (for tests and benchmarks).
struct HtmlToTextReport {
    uint64_t foreseenSteps = 0;  // TreeCost's steps, as far as it went
    // The characters each pass over the document read, copied and compared:
    // the nesting guard's scan, and the pre-scan's model (TreeCost).
    uint64_t guardWork = 0;
    uint64_t preScanWork = 0;
    bool streamed = false;       // the text came from the streaming conversion
    bool parserStopped = false;  // gumbo was stopped: at its memory limit, or past its work budget
    bool parserStoppedByWork = false;  // ... past its work budget or its depth
    size_t parserBytes = 0;      // bytes gumbo asked for
    uint64_t parserWork = 0;     // the work measured inside the parse
    size_t parserDepth = 0;      // the deepest gumbo placed a node (the document is at 0)
    uint64_t parserBookkeeping = 0;  // steps of the arena's own measuring
    uint64_t walkSteps = 0;      // nodes, parents and bytes the walk of gumbo's tree went through
    // When asked for: what the guard foresaw of gumbo's tree, and what gumbo
    // built (when it ran to the end).
    TreeCost::Foresight foreseen;
    uint64_t builtElements = 0;
    size_t builtAttributes = 0;  // of the element with the most
    uint64_t builtReconstructions = 0;
};

// HtmlToText, telling what it did; `parserByteLimit` and `parserWorkBudget`
// replace the limits on the memory gumbo may take and the work it may do
// (0: the usual limit).
bool HtmlToTextReporting(std::string_view html, std::string& text, HtmlToTextReport& report,
                         size_t parserByteLimit = 0, uint64_t parserWorkBudget = 0, bool measureTree = false);

}  // namespace htmltext
