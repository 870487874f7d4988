#pragma once
// Item documents whose values are kept within a size limit.
//
// One value of an item document (the text of an element, the value of an
// attribute) can be far larger than anything the item's readers and writers
// should hold: a subject or a name of many megabytes is copied, converted and
// encoded several times over on its way out. Documents are therefore read with
// every value cut at a fixed limit; each cut is recorded so that the report can
// name it. The bodies of a mail message are not cut: they stream on their own
// (OLMMessageBodyStream).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ByteVector.h"
#include "olm/OLMFileProxy.h"

// The longest value an item document keeps, in bytes as the document writes it.
// A longer value keeps its first bytes up to the limit, ending on a whole
// character (at most a few bytes less).
inline constexpr uint64_t kMaxItemValueBytes = uint64_t{8} << 20;
// The most value bytes one item keeps, all its values together: an item of many
// values, each within the limit above, would otherwise still be held whole. Once
// an item has kept this many, each further value of it is cut to what remains.
// An item is a child element of the document's root (the values outside every
// item share a budget of their own); text kept whole is not counted.
inline constexpr uint64_t kMaxItemKeptBytes = uint64_t{32} << 20;
// The most markup (tags, attribute names, declarations: all but the values) one
// item may have. Markup is not cut: an item with more cannot be held within its
// memory, and its document is not read.
inline constexpr uint64_t kMaxItemMarkupBytes = uint64_t{2} << 20;

// One value that was cut.
struct XMLValueCut {
    uint64_t item = 0;      // 1-based place of the item element among the root's children; 0: none
    std::string element;    // the element whose text, or one of whose attributes, was cut
    std::string attribute;  // the attribute; empty for the element's text
    uint64_t size = 0;      // the whole value's length in the document
    uint64_t kept = 0;      // the length of what was kept
    uint64_t itemBudget = 0;  // when the item's values together passed this budget: the budget; else 0

    // "the text of <element> is <size> bytes long; only its first <kept> bytes were
    // kept" (or "the attribute <attribute> of <element> ..."), with ": the item's
    // values together passed <itemBudget> bytes" when that is why.
    std::string Describe() const;
};

// Copies a document through, cutting every value longer than the limit: text
// (CDATA sections included) beyond the limit is left out up to the element's end,
// an attribute value up to its closing quote; comments and processing
// instructions are cut the same way without being recorded. Elements two levels
// below the root whose names are listed as kept whole keep their text. Each item
// keeps at most `itemBudget` value bytes in all (comments and instructions
// included); past it, values are cut to what remains, possibly nothing. An item
// (or what lies outside every item) with more than `markupLimit` bytes of markup
// is noted: MarkupTooLarge().
class XMLValueLimiter {
public:
    // Receives what is kept: runs of consecutive document bytes, each with the
    // offset of its first byte in the document.
    using Emit = std::function<void(const char* data, size_t length, uint64_t offset)>;

    XMLValueLimiter(uint64_t limit, std::vector<std::string> keptWhole, uint64_t itemBudget = kMaxItemKeptBytes,
                    uint64_t markupLimit = kMaxItemMarkupBytes);

    // Takes the next bytes of the document.
    void Feed(const char* data, size_t length, const Emit& emit);
    // After the last bytes: hands on what is still held.
    void Finish(const Emit& emit);

    const std::vector<XMLValueCut>& Cuts() const { return m_cuts; }
    // Whether an item's markup passed the limit: the document should not be read on.
    bool MarkupTooLarge() const { return m_markupTooLarge; }
    // Why, for a report.
    std::string DescribeMarkupTooLarge() const;

private:
    enum class State { Text, Markup, StartTag, EndTag, Comment, CData, Instruction, Declaration };
    enum class TagPart { Name, Between, AttributeName, AfterName, BeforeValue, Value };

    struct Open {
        std::string name;
        uint64_t count = 0;  // text bytes so far
        uint64_t item = 0;
        bool whole = false;
        int cut = -1;  // index in m_cuts once cut
    };

    // Counts the value byte at data[i] and keeps, holds or leaves it out; a value
    // that grows past the limit is cut there (`cut` is then set).
    void ValueByte(const char* data, size_t i, uint64_t& count, uint64_t item, bool references, int& cut,
                   const Emit& emit);
    // How many more bytes a value of `item` that is `count` bytes long so far may keep.
    uint64_t Room(uint64_t count, uint64_t item) const;
    uint64_t& Spent(uint64_t item) { return item == 0 ? m_spentOutside : m_spentItem; }
    // The item whose values the current markup (a comment, an instruction) belongs to.
    uint64_t CurrentItem() const { return m_stack.size() > 2 ? m_stack[2].item : 0; }
    void Flush(const char* data, size_t end, const Emit& emit);
    void Drop(const char* data, size_t i, const Emit& emit);
    void EndValueRun(size_t i, const Emit& emit);
    void KnownBytes(std::string_view bytes, uint64_t offset, const Emit& emit);
    int Cut(uint64_t count, const std::string& element, const std::string& attribute, uint64_t item);
    uint64_t m_lastKept = 0;       // the length kept by the last cut
    bool m_lastByBudget = false;   // whether the item's budget made the last cut
    void StartTagName();
    void CloseStartTag(bool empty);

    uint64_t m_limit;
    uint64_t m_budget;
    uint64_t m_spentItem = 0;     // value bytes the current item kept
    uint64_t m_spentOutside = 0;  // value bytes kept outside every item
    uint64_t m_markupLimit;
    uint64_t m_itemMarkup = 0;  // markup bytes since the current item began
    bool m_markupTooLarge = false;
    std::vector<std::string> m_keptWhole;
    std::vector<XMLValueCut> m_cuts;
    std::vector<Open> m_stack;
    uint64_t m_items = 0;

    State m_state = State::Text;
    uint64_t m_base = 0;     // document offset of the block being fed
    size_t m_emitFrom = 0;   // start of the kept run not handed on yet, in the block
    bool m_dropping = false;  // the bytes from m_emitFrom on are left out

    // Bytes held near the limit.
    std::string m_hold;
    uint64_t m_holdOffset = 0;
    bool m_holdAtRunStart = false;
    bool m_holding = false;
    bool m_runStart = true;  // no value byte of the current run seen yet

    std::string m_markup;  // the start of markup after "<", until its kind is known
    TagPart m_tagPart = TagPart::Name;
    std::string m_tagName;
    std::string m_attributeName;
    uint64_t m_tagItem = 0;
    char m_quote = 0;
    char m_lastTagChar = 0;
    uint64_t m_attributeCount = 0;
    int m_attributeCut = -1;
    uint64_t m_otherCount = 0;  // comment and instruction content
    int m_otherCut = -1;
    int m_marks = 0;            // "-", "]" or "?" seen before a possible end
    size_t m_trailingDropped = 0;  // how many of those were left out
    std::string m_cutTail;      // the held bytes the last cut left out
    int m_declarationDepth = 0;
};

// Cuts the values of the document held in bytes from `start` on, in place. When
// an item's markup passes `markupLimit`, `tooLarge` (when given) says why.
std::vector<XMLValueCut> LimitXMLValues(ByteVector& bytes, size_t start, uint64_t limit,
                                        const std::vector<std::string>& keptWhole,
                                        uint64_t itemBudget = kMaxItemKeptBytes,
                                        uint64_t markupLimit = kMaxItemMarkupBytes, std::string* tooLarge = nullptr);

// Reads the item document at `position` whole, with its values cut at `limit`, as
// OLMFileProxy::ReadEntryChecked reads it (the same states and problems). A large
// document is read in blocks, so a long value never lies in memory whole. A
// document with an item whose markup passes `markupLimit` is Unreadable.
OLMFileProxy::EntryState ReadItemDocument(OLMFileProxy& proxy, uint64_t position, uint64_t limit,
                                          const std::vector<std::string>& keptWhole, ByteVector& bytes,
                                          std::string& problem, std::vector<XMLValueCut>& cuts,
                                          uint64_t itemBudget = kMaxItemKeptBytes,
                                          uint64_t markupLimit = kMaxItemMarkupBytes);
