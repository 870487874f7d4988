/*
 * Passes an XML document through while leaving out the excess of overlong values, so that the tags
 * around them stay in place. Feed is a state machine over single bytes whose state lives in
 * members, so the document may arrive in blocks split at any byte. Kept runs go to an emit
 * callback; bytes near a limit wait in a hold buffer until it is known whether the value fits.
 * Finish must follow the last block, since it releases the hold and completes the sizes of cuts
 * still open. LimitXMLValues runs this over a buffer in place, and ReadItemDocument chooses by
 * declared size between that and reading in blocks.
 */
#include "olm/XMLValueLimit.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Bytes before the limit from which a value's bytes are held, so that a cut can
// be moved back to the end of a whole character or reference.
constexpr uint64_t kCutMargin = 64;
// The longest character reference or entity reference a cut keeps whole.
constexpr size_t kLongestReference = 12;
// Names kept for the report are cut at this length.
constexpr size_t kLongestName = 256;
// The most bytes asked for in one read, 1 MiB. It bounds the memory held for input and has no
// effect on where values are cut.
constexpr size_t kReadBlock = size_t{1} << 20;
// Documents up to this size are read whole and cut in place.
constexpr uint64_t kWholeReadBytes = uint64_t{16} << 20;
// Cut index of a value that was cut without being recorded (comments and the like).
constexpr int kUnrecorded = -2;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// True for the second and later bytes of a UTF-8 character, 0x80 to 0xBF. In C3 A9, the byte A9
// masked with C0 gives 80, so no cut may fall before it.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Only the copy used for records and name matching is bounded here; the name itself still reaches
// the output in full as markup.
void AppendName(std::string& name, char c) {
    if (name.size() < kLongestName) name += c;
}

}  // namespace

std::string XMLValueCut::Describe() const {
    // An empty attribute name is what marks a cut of element text, so one record type serves both
    // cases.
    const std::string what = attribute.empty() ? "the text of " + element : "the attribute " + attribute + " of " + element;
    std::string text = what + " is " + std::to_string(size) + " bytes long; only its first " + std::to_string(kept) +
                       " bytes were kept";
    if (itemBudget != 0) text += ": the item's values together passed " + std::to_string(itemBudget) + " bytes";
    return text;
}

XMLValueLimiter::XMLValueLimiter(uint64_t limit, std::vector<std::string> keptWhole, uint64_t itemBudget,
                                 uint64_t markupLimit)
    : m_limit(limit), m_budget(itemBudget), m_markupLimit(markupLimit), m_keptWhole(std::move(keptWhole)) {
    // Depth tells what an element is: index 0 is the document, 1 the root, 2 the item. This first
    // entry is never popped, so m_stack.back() is valid even before the root and after it.
    m_stack.emplace_back();  // the document itself: text outside the root
}

std::string XMLValueLimiter::DescribeMarkupTooLarge() const {
    return "an item in it has more than " + std::to_string(m_markupLimit) +
           " bytes of markup (tags and attribute names), more than one item may hold";
}

// Records a cut that ValueByte has just made, taking the kept length and the reason from
// m_lastKept and m_lastByBudget, so it must run before another cut overwrites them. The size
// stored is only the count so far; it is replaced once the value ends. The returned index lets the
// caller find the record then.
int XMLValueLimiter::Cut(uint64_t count, const std::string& element, const std::string& attribute, uint64_t item) {
    m_cuts.push_back({item, element, attribute, count, m_lastKept, m_lastByBudget ? m_budget : 0});
    return static_cast<int>(m_cuts.size() - 1);
}

// Hands on the pending run of the block up to `end`. While dropping or holding nothing is emitted,
// because those bytes are left out or already copied to m_hold, but the start still moves on so
// that they are not emitted later.
void XMLValueLimiter::Flush(const char* data, size_t end, const Emit& emit) {
    if (!m_dropping && !m_holding && end > m_emitFrom) emit(data + m_emitFrom, end - m_emitFrom, m_base + m_emitFrom);
    m_emitFrom = end;
}

// Bytes before i were still kept, so they are flushed before the flag is set; setting it first
// would lose them.
void XMLValueLimiter::Drop(const char* data, size_t i, const Emit& emit) {
    if (m_dropping) return;
    Flush(data, i, emit);
    m_dropping = true;
}

// Emits bytes that may no longer lie in the current block, such as an end mark begun in the block
// before.
void XMLValueLimiter::KnownBytes(std::string_view bytes, uint64_t offset, const Emit& emit) {
    if (!bytes.empty()) emit(bytes.data(), bytes.size(), offset);
}

// Called at the first byte after a run of value bytes. Reaching it while holding means that the
// run ended within its room, so the held bytes are kept after all. Emission restarts at i, so the
// markup that follows a cut value is handed on again.
void XMLValueLimiter::EndValueRun(size_t i, const Emit& emit) {
    if (m_holding) {
        if (!m_hold.empty()) emit(m_hold.data(), m_hold.size(), m_holdOffset);
        m_hold.clear();
        m_holding = false;
        m_emitFrom = i;
    }
    if (m_dropping) {
        m_dropping = false;
        m_emitFrom = i;
    }
    m_runStart = true;
}

// The smaller of what the value and what its item may still keep. With a limit of 100, 30 bytes
// counted, a budget of 1000 and 950 spent, the room is min(70, 50) = 50. The inner minimums stop
// the unsigned subtractions from wrapping, since a count goes on growing after a cut.
uint64_t XMLValueLimiter::Room(uint64_t count, uint64_t item) const {
    const uint64_t spent = item == 0 ? m_spentOutside : m_spentItem;
    return std::min(m_limit - std::min(count, m_limit), m_budget - std::min(spent, m_budget));
}

// With a limit of 100 and budget to spare, bytes 1 to 36 pass straight through (room 100 down to
// 65), bytes 37 to 100 are held, and byte 101 finds no room and makes the cut. `references` is
// true where "&" starts a reference, and false in CDATA, comments and instructions, where it is
// plain text.
void XMLValueLimiter::ValueByte(const char* data, size_t i, uint64_t& count, uint64_t item, bool references, int& cut,
                                const Emit& emit) {
    const uint64_t room = Room(count, item);  // before this byte
    ++count;
    // Any index other than -1, kUnrecorded included, means the value is already cut. Its bytes are
    // still counted, so that the full size can be reported.
    if (cut != -1) {
        Drop(data, i, emit);
        return;
    }
    uint64_t& spent = Spent(item);
    if (room > kCutMargin) {
        ++spent;
        m_runStart = false;
        return;
    }
    // The hold is a copy, so it survives the end of the block. What came before it is flushed
    // first to keep the output in document order.
    if (!m_holding) {
        Flush(data, i, emit);
        m_holding = true;
        m_hold.clear();
        m_holdOffset = m_base + i;
        m_holdAtRunStart = m_runStart;
    }
    m_runStart = false;
    m_hold += data[i];
    if (room > 0) {
        ++spent;
        return;
    }

    // One byte too many: keep the held bytes up to the last place where a whole
    // character (and a whole reference) ends.
    auto safe = [&](size_t k) {
        if (k == 0) return m_holdAtRunStart;
        if (IsContinuation(m_hold[k])) return false;
        if (!references) return true;
        // Looks back for an open reference. A cut after "&am" of "&amp;" meets "&" before any ";"
        // and is refused, so the cut moves to just before the "&". With neither found within the
        // distance, the bytes are taken as plain text.
        for (size_t back = 1; back <= kLongestReference; ++back) {
            if (back > k) return m_holdAtRunStart;  // what lies before the hold is not known
            const char c = m_hold[k - back];
            if (c == ';') return true;
            if (c == '&') return false;
        }
        return true;
    };
    // Starts just before the byte that did not fit. If the 65 held bytes end with a two-byte
    // character, position 64 is a continuation byte and is refused, and 63 is accepted, so the
    // whole character is left out.
    size_t keep = m_hold.size() - 1;
    while (keep > 0 && !safe(keep)) --keep;
    if (keep > 0) emit(m_hold.data(), keep, m_holdOffset);
    spent -= m_hold.size() - 1 - keep;  // the held bytes left out after all
    // In that example 101 counted - 65 held + 63 kept = 99 bytes.
    m_lastKept = count - m_hold.size() + keep;
    // The count includes the byte that did not fit. If it is still within the value's own limit,
    // only the item's budget can have stopped it.
    m_lastByBudget = count <= m_limit;
    // The left-out bytes are remembered because they may end with the first marks of "]]>", "-->"
    // or "?>", which must be handed on after all.
    m_cutTail.assign(m_hold, keep);
    m_hold.clear();
    m_holding = false;
    m_dropping = true;
    m_emitFrom = i + 1;
    cut = kUnrecorded;  // the caller records it where it is worth a report
}

// Runs once the element's name is complete and before its attributes, because their values already
// count towards the item. A tag opened with only the document and the root on the stack starts a
// new item with fresh totals; a deeper one belongs to the item at index 2, and the root to none.
void XMLValueLimiter::StartTagName() {
    if (m_stack.size() == 2) {
        m_tagItem = ++m_items;
        m_spentItem = 0;
        m_itemMarkup = 0;
    } else m_tagItem = m_stack.size() > 2 ? m_stack[2].item : 0;
    m_tagPart = TagPart::Between;
}

// An empty-element tag has no end tag to pop it, so it is not pushed. Pushing it would shift the
// depth of all that follows.
void XMLValueLimiter::CloseStartTag(bool empty) {
    if (!empty) {
        Open open;
        open.name = m_tagName;
        open.item = m_tagItem;
        // The stack holds document, root and item at this point, so only direct children of an
        // item can be kept whole; the same name at another depth is cut as usual.
        open.whole = m_stack.size() == 3 &&
                     std::find(m_keptWhole.begin(), m_keptWhole.end(), m_tagName) != m_keptWhole.end();
        m_stack.push_back(std::move(open));
    }
    m_state = State::Text;
    m_runStart = true;
}

void XMLValueLimiter::Feed(const char* data, size_t n, const Emit& emit) {
    m_emitFrom = 0;
    // A run of value bytes that needs no care: far from the limit, or kept whole.
    auto fastRun = [&](size_t i, size_t end, uint64_t& count, uint64_t item, int cut, bool whole) {
        // Text kept whole is neither counted nor charged to the item's budget.
        if (whole) {
            m_runStart = false;
            return end;
        }
        if (cut != -1) {
            Drop(data, i, emit);
            count += end - i;
            return end;
        }
        const uint64_t room = Room(count, item);
        // Returning i unchanged tells the caller that no bulk step is possible and that this byte
        // must go through ValueByte.
        if (room <= kCutMargin) return i;
        // Stops where the room has shrunk to the margin. With room 1000 the run takes at most 936
        // bytes, and the next one starts the hold.
        end = static_cast<size_t>(std::min<uint64_t>(end, i + (room - kCutMargin)));
        count += end - i;
        Spent(item) += end - i;
        if (end > i) m_runStart = false;
        return end;
    };
    auto find = [&](size_t i, char c) {
        const void* at = std::memchr(data + i, c, n - i);
        return at ? static_cast<size_t>(static_cast<const char*>(at) - data) : n;
    };
    // The element text value: the open element's count, recorded as a cut of it.
    auto textByte = [&](size_t i) {
        // The count belongs to the open element, not to the run, so text before and after a child
        // element, and CDATA sections between, add up to one value.
        Open& top = m_stack.back();
        const int before = top.cut;
        ValueByte(data, i, top.count, top.item, m_state == State::Text, top.cut, emit);
        if (before == -1 && top.cut != -1) top.cut = Cut(top.count, top.name, std::string(), top.item);
    };
    // The end of a comment, CDATA section or instruction whose last bytes were
    // value bytes: those left out are handed on again, being the end markup.
    auto endMarked = [&](size_t i, char mark, int marks) {
        if (m_dropping) {
            // More marks than needed may precede the ">": in "]]]]>" only the last two are end
            // markup, and the others are content that stays cut.
            const size_t k = static_cast<size_t>(std::min(m_marks, marks));
            // Only the marks that were left out go again; one kept before the cut stays.
            const size_t dropped = std::min<size_t>(k, m_trailingDropped);
            KnownBytes(std::string(dropped, mark), m_base + i - dropped, emit);
        }
        EndValueRun(i, emit);
        m_state = State::Text;
        m_runStart = true;
    };

    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        // Markup is counted byte by byte (values run past in bulk, and are counted
        // on their own).
        const bool markup = m_state == State::Text ? c == '<'
                                                   : m_state != State::Comment && m_state != State::Instruction &&
                                                         m_state != State::CData;
        if (markup && ++m_itemMarkup > m_markupLimit) m_markupTooLarge = true;
        switch (m_state) {
            case State::Text: {
                if (c == '<') {
                    // Must come before the "<" is handed on, so that held text precedes it and a
                    // cut text stops dropping here.
                    EndValueRun(i, emit);
                    m_state = State::Markup;
                    m_markup.clear();
                    break;
                }
                Open& top = m_stack.back();
                const size_t end = fastRun(i, find(i, '<'), top.count, top.item, top.cut, top.whole);
                if (end > i) {
                    // The loop's own increment then moves to `end`, the first byte not yet
                    // handled.
                    i = end - 1;
                    break;
                }
                textByte(i);
                break;
            }
            case State::Markup:
                // Gathers bytes until the kind of markup is clear. "!-" could still become a
                // comment, so it waits; "!D" fits neither prefix and is a declaration. The text is
                // a member because a block may end in the middle of it.
                m_markup += c;
                if (m_markup == "/") {
                    m_state = State::EndTag;
                } else if (m_markup == "?") {
                    m_state = State::Instruction;
                    m_otherCount = 0;
                    m_otherCut = -1;
                    m_marks = 0;
                    m_trailingDropped = 0;
                    m_runStart = true;
                } else if (m_markup == "!--") {
                    m_state = State::Comment;
                    m_otherCount = 0;
                    m_otherCut = -1;
                    m_marks = 0;
                    m_trailingDropped = 0;
                    m_runStart = true;
                } else if (m_markup == "![CDATA[") {
                    m_state = State::CData;
                    m_marks = 0;
                    m_trailingDropped = 0;
                    m_runStart = true;
                } else if (m_markup[0] == '!') {
                    if (!std::string_view("!--").starts_with(m_markup) &&
                        !std::string_view("![CDATA[").starts_with(m_markup)) {
                        m_state = State::Declaration;
                        m_declarationDepth = 0;
                        m_quote = 0;
                    }
                } else {
                    m_state = State::StartTag;
                    m_tagPart = TagPart::Name;
                    m_tagName.assign(1, c);
                    m_lastTagChar = c;
                }
                break;
            case State::StartTag:
                switch (m_tagPart) {
                    case TagPart::Name:
                        if (IsSpace(c) || c == '/') {
                            StartTagName();
                            // Remembered so that a ">" right after it closes an empty element, as
                            // in "<a/>".
                            if (c == '/') m_lastTagChar = c;
                        } else if (c == '>') {
                            StartTagName();
                            CloseStartTag(false);
                        } else {
                            AppendName(m_tagName, c);
                        }
                        break;
                    case TagPart::Between:
                    case TagPart::AfterName:
                        if (IsSpace(c)) break;
                        if (c == '>') {
                            CloseStartTag(m_lastTagChar == '/');
                        } else if (c == '=' && m_tagPart == TagPart::AfterName) {
                            m_tagPart = TagPart::BeforeValue;
                        } else if (c == '/') {
                            m_lastTagChar = c;
                        } else {
                            // Starts a new attribute. From AfterName it replaces a name that had
                            // no value.
                            m_attributeName.assign(1, c);
                            m_tagPart = TagPart::AttributeName;
                            m_lastTagChar = c;
                        }
                        break;
                    case TagPart::AttributeName:
                        if (c == '=') m_tagPart = TagPart::BeforeValue;
                        else if (IsSpace(c)) m_tagPart = TagPart::AfterName;
                        else if (c == '>') CloseStartTag(false);
                        else AppendName(m_attributeName, c);
                        m_lastTagChar = c;
                        break;
                    case TagPart::BeforeValue:
                        if (IsSpace(c)) break;
                        m_lastTagChar = c;
                        if (c == '"' || c == '\'') {
                            m_quote = c;
                            m_tagPart = TagPart::Value;
                            m_attributeCount = 0;
                            m_attributeCut = -1;
                            m_runStart = true;
                        } else if (c == '>') {
                            CloseStartTag(false);
                        } else {
                            // A value without quotes is not measured; its bytes are read on as tag
                            // content and count as markup.
                            m_tagPart = TagPart::Between;
                        }
                        break;
                    case TagPart::Value: {
                        if (c == m_quote) {
                            EndValueRun(i, emit);
                            // Only now is the attribute's full length known. Negative indexes have
                            // no record to complete.
                            if (m_attributeCut >= 0) m_cuts[static_cast<size_t>(m_attributeCut)].size = m_attributeCount;
                            m_tagPart = TagPart::Between;
                            m_lastTagChar = c;
                            break;
                        }
                        // Charged to m_tagItem, since an item's own element is not on the stack
                        // until its start tag closes. Attributes are never kept whole, even on an
                        // element whose text is.
                        const size_t end =
                            fastRun(i, find(i, m_quote), m_attributeCount, m_tagItem, m_attributeCut, false);
                        if (end > i) {
                            i = end - 1;
                            break;
                        }
                        const int before = m_attributeCut;
                        ValueByte(data, i, m_attributeCount, m_tagItem, true, m_attributeCut, emit);
                        if (before == -1 && m_attributeCut != -1)
                            m_attributeCut = Cut(m_attributeCount, m_tagName, m_attributeName, m_tagItem);
                        break;
                    }
                }
                break;
            case State::EndTag:
                if (c == '>') {
                    // A surplus end tag is passed through without popping the document's entry.
                    // The tag's name is not compared with the open element.
                    if (m_stack.size() > 1) {
                        const Open& top = m_stack.back();
                        if (top.cut >= 0) m_cuts[static_cast<size_t>(top.cut)].size = top.count;
                        m_stack.pop_back();
                    }
                    m_state = State::Text;
                    m_runStart = true;
                }
                break;
            case State::Comment:
            case State::Instruction:
            case State::CData: {
                // These sections end with a repeated mark and ">": two for comments and CDATA, one
                // for instructions. The marks pass as content first, because only the ">" shows
                // that they were the end.
                const char mark = m_state == State::Comment ? '-' : m_state == State::CData ? ']' : '?';
                const int marks = m_state == State::Instruction ? 1 : 2;
                if (c == '>' && m_marks >= marks) {
                    endMarked(i, mark, marks);
                    break;
                }
                // Another byte breaks a row of marks, so "]x]>" does not end a CDATA section. The
                // bulk run stops at the next mark, because marks must be counted one at a time.
                if (c != mark) {
                    m_marks = 0;
                    m_trailingDropped = 0;
                    // Up to the next possible end.
                    const size_t stop = find(i, mark);
                    Open& top = m_stack.back();
                    const size_t end = m_state == State::CData
                                           ? fastRun(i, stop, top.count, top.item, top.cut, top.whole)
                                           : fastRun(i, stop, m_otherCount, CurrentItem(), m_otherCut, false);
                    if (end > i) {
                        i = end - 1;
                        break;
                    }
                } else {
                    ++m_marks;
                }
                // Taken before the byte is handled, to tell a mark that fell into an ongoing cut
                // from the one that caused the cut.
                const bool wasDropping = m_dropping;
                if (m_state != State::CData) ValueByte(data, i, m_otherCount, CurrentItem(), false, m_otherCut, emit);
                else if (m_stack.back().whole) m_runStart = false;
                else textByte(i);
                // The marks left out at the end are handed on again if they turn out
                // to be the end markup.
                if (c != mark || !m_dropping) {
                    m_trailingDropped = 0;
                } else if (wasDropping) {
                    ++m_trailingDropped;
                } else {
                    m_trailingDropped = 0;
                    // This byte made the cut, so the marks at the end of the left-out bytes are
                    // counted, itself included. If the room ends between the two brackets of
                    // "]]>", the first was kept and the count is 1, so endMarked adds just one.
                    for (auto r = m_cutTail.rbegin(); r != m_cutTail.rend() && *r == mark; ++r) ++m_trailingDropped;
                }
                break;
            }
            case State::Declaration:
                // A ">" inside quotes or brackets does not end the declaration: in "<!DOCTYPE a
                // [<!ELEMENT a ANY>]>" the first one is at depth 1 and is passed over.
                if (m_quote) {
                    if (c == m_quote) m_quote = 0;
                } else if (c == '"' || c == '\'') {
                    m_quote = c;
                } else if (c == '[') {
                    ++m_declarationDepth;
                } else if (c == ']') {
                    if (m_declarationDepth > 0) --m_declarationDepth;
                } else if (c == '>' && m_declarationDepth == 0) {
                    m_state = State::Text;
                    m_runStart = true;
                }
                break;
        }
    }
    // The block belongs to the caller and may be reused, so kept bytes must leave before Feed
    // returns. A hold or an ongoing cut simply carries over to the next block.
    Flush(data, n, emit);
    m_base += n;
    m_emitFrom = 0;
}

// A document that stops early can leave a value, elements or an attribute open. Held bytes are
// then still within their room and are kept, and each open cut gets the length seen so far. No
// missing end tags are added.
void XMLValueLimiter::Finish(const Emit& emit) {
    if (m_holding && !m_hold.empty()) emit(m_hold.data(), m_hold.size(), m_holdOffset);
    m_hold.clear();
    m_holding = false;
    for (const Open& open : m_stack)
        if (open.cut >= 0) m_cuts[static_cast<size_t>(open.cut)].size = open.count;
    if (m_state == State::StartTag && m_tagPart == TagPart::Value && m_attributeCut >= 0)
        m_cuts[static_cast<size_t>(m_attributeCut)].size = m_attributeCount;
}

std::vector<XMLValueCut> LimitXMLValues(ByteVector& bytes, size_t start, uint64_t limit,
                                        const std::vector<std::string>& keptWhole, uint64_t itemBudget,
                                        uint64_t markupLimit, std::string* tooLarge) {
    // No value, nor an item's values or markup together, is longer than the document.
    if (start >= bytes.size() || bytes.size() - start <= std::min({limit, itemBudget, markupLimit})) return {};
    XMLValueLimiter limiter(limit, keptWhole, itemBudget, markupLimit);
    char* const base = reinterpret_cast<char*>(bytes.data()) + start;
    size_t written = 0;
    // What is kept never lies after where it came from, so it is moved down in place.
    const XMLValueLimiter::Emit emit = [&](const char* data, size_t length, uint64_t) {
        // Source and target may overlap, which rules out memcpy. While nothing has been cut they
        // are the same place and the copy is skipped.
        if (base + written != data) std::memmove(base + written, data, length);
        written += length;
    };
    limiter.Feed(base, bytes.size() - start, emit);
    limiter.Finish(emit);
    // The buffer is still limited and shortened in this case; dropping the document is left to the
    // caller.
    if (tooLarge && limiter.MarkupTooLarge()) *tooLarge = limiter.DescribeMarkupTooLarge();
    bytes.resize(start + written);
    return limiter.Cuts();
}

OLMFileProxy::EntryState ReadItemDocument(OLMFileProxy& proxy, uint64_t position, uint64_t limit,
                                          const std::vector<std::string>& keptWhole, ByteVector& bytes,
                                          std::string& problem, std::vector<XMLValueCut>& cuts, uint64_t itemBudget,
                                          uint64_t markupLimit) {
    cuts.clear();
    uint64_t declared = 0;
    const bool sized = proxy.GetEntrySize(position, declared);
    // The entry is opened for block reading only when its size is known and large. An unknown
    // size, a small one or a failed open all lead to the whole read.
    if (!sized || declared <= kWholeReadBytes || !proxy.OpenEntryAt(position)) {
        proxy.CloseEntry();
        // The document is appended, so what the buffer held before is left alone and a rejected
        // document can be removed by shrinking back to here.
        const size_t start = bytes.size();
        const OLMFileProxy::EntryState state = proxy.ReadEntryChecked(position, bytes, problem);
        // A damaged entry goes on: what was read of it is limited like an intact one and returned
        // with its state.
        if (state == OLMFileProxy::EntryState::Unreadable) return state;
        std::string tooLarge;
        cuts = LimitXMLValues(bytes, start, limit, keptWhole, itemBudget, markupLimit, &tooLarge);
        if (tooLarge.empty()) return state;
        bytes.resize(start);
        cuts.clear();
        problem = tooLarge;
        return OLMFileProxy::EntryState::Unreadable;
    }

    // Read in blocks: only what is kept is held.
    problem.clear();
    const size_t start = bytes.size();
    XMLValueLimiter limiter(limit, keptWhole, itemBudget, markupLimit);
    bool tooLarge = false;
    const XMLValueLimiter::Emit emit = [&](const char* data, size_t length, uint64_t) {
        if (tooLarge) return;
        // Measures what is kept, not the entry's own size, so a huge document passes if its values
        // shrink enough. After the first refusal nothing more is appended, which would leave a
        // gap.
        if (bytes.size() - start + length > proxy.GetWholeEntryLimit()) {
            tooLarge = true;
            return;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + length);
    };
    const auto block = std::make_unique_for_overwrite<unsigned char[]>(kReadBlock);
    uint64_t total = 0;
    int64_t error = 0;
    for (;;) {
        const int64_t n = proxy.Read(block.get(), kReadBlock);
        // Both an error and the end of the entry stop the loop, but only the error is kept, so
        // that the bytes read before it can be returned as damaged.
        if (n < 0) error = n;
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
        limiter.Feed(reinterpret_cast<const char*>(block.get()), static_cast<size_t>(n), emit);
        if (tooLarge || limiter.MarkupTooLarge()) break;
    }
    proxy.CloseEntry();
    if (limiter.MarkupTooLarge()) {
        bytes.resize(start);
        problem = limiter.DescribeMarkupTooLarge();
        return OLMFileProxy::EntryState::Unreadable;
    }
    if (tooLarge) {
        bytes.resize(start);
        problem = "it is larger than " + std::to_string(proxy.GetWholeEntryLimit()) + " bytes";
        return OLMFileProxy::EntryState::Unreadable;
    }
    // Must come before the cuts are copied, as it fills in sizes and may still append held bytes.
    limiter.Finish(emit);
    cuts = limiter.Cuts();
    // An entry that ends without an error but with another length than declared counts as damaged.
    // The two early breaks do not get here, so a short total is never caused by stopping on
    // purpose.
    if (error == 0 && total != declared) error = ZIP_ER_INCONS;
    if (error == 0) return OLMFileProxy::EntryState::Intact;
    problem = OLMFileProxy::DescribeReadError(error);
    return OLMFileProxy::EntryState::Damaged;
}
