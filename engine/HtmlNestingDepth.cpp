// Which start tags take the depth of the tree too far.
#include "engine/HtmlNestingDepth.h"

#include <bit>

namespace htmltext {

using namespace std::string_view_literals;

bool DroppedElements::IsItemBlock(std::string_view name) {
    return (TagFlags(name) & kSpecial) && name != "address"sv && name != "div"sv && name != "p"sv;
}

bool DroppedElements::IsButtonScopeBound(std::string_view name) {
    return (TagFlags(name) & kScope) || name == "button"sv;
}

// Levels stay in strictly rising order of `below`: StackDown first removes those above it, so the
// last one left is either equal, and shared, or lower. With levels at 3 and 7, an Add at 5 removes
// 7 and leaves 3 and 5.
void DroppedElements::Add(std::string_view name, size_t below) {
    StackDown(below);
    if (m_levels.empty() || m_levels.back().below < below) {
        m_levels.emplace_back();
        m_levels.back().below = below;
    }
    Level& level = m_levels.back();
    const size_t bucket = Bucket(name);
    ++m_work;
    // Numbering starts at 1, which keeps 0 free to mean none in lastSpecial.
    level.lastAdded[bucket] = ++m_added;
    if (TagFlags(name) & kSpecial) level.lastSpecial = m_added;
    level.buckets |= uint64_t{1} << bucket;
    ++level.counts[bucket];
    ++level.total;
    ++m_totals[bucket];
    if (IsItemBlock(name)) ++level.itemBlocks, ++m_itemBlocks;
    if (IsButtonScopeBound(name)) ++level.scopeBounds, ++m_scopeBounds;
}

bool DroppedElements::TakeEnd(std::string_view name) {
    const size_t bucket = Bucket(name);
    ++m_work;
    // m_totals sums this bucket over the levels, so a nonzero total guarantees that the walk below
    // meets a level holding one before the vector runs empty.
    if (m_totals[bucket] == 0) return false;
    // (each level passed is taken off: the walk is paid for by its Add)
    while (m_levels.back().counts[bucket] == 0) RemoveLevel();
    Level& level = m_levels.back();
    --level.counts[bucket];
    --m_totals[bucket];
    // (which special element of the level is now the last is not followed)
    if (TagFlags(name) & kSpecial) level.lastSpecial = 0;
    // A name can match the count of another that shares its bucket, so it may be an item block
    // where none was added; the test keeps the unsigned counts from wrapping below zero. The same
    // goes for scopeBounds.
    if (level.itemBlocks > 0 && IsItemBlock(name)) --level.itemBlocks, --m_itemBlocks;
    if (level.scopeBounds > 0 && IsButtonScopeBound(name)) --level.scopeBounds, --m_scopeBounds;
    if (--level.total == 0) m_levels.pop_back();
    return true;
}

// Compares order numbers within the last level only. If a span was added as 4 and a div as 5, 5 >
// 4 and the span's end tag is blocked; added the other way round, it is not.
bool DroppedElements::Blocks(std::string_view name) const {
    if (m_levels.empty()) return false;
    const Level& top = m_levels.back();
    const size_t bucket = Bucket(name);
    if (top.counts[bucket] == 0) return top.lastSpecial != 0;
    return top.lastSpecial > top.lastAdded[bucket];
}

void DroppedElements::RemoveLevel() {
    const Level& level = m_levels.back();
    // Clearing the lowest set bit each round visits only the buckets used here: bits 1 and 3 take
    // two rounds, not kBuckets. A bucket whose count has fallen back to 0 keeps its bit and
    // subtracts nothing.
    for (uint64_t rest = level.buckets; rest != 0; rest &= rest - 1) {
        ++m_work;
        const size_t k = static_cast<size_t>(std::countr_zero(rest));
        m_totals[k] -= level.counts[k];
    }
    m_itemBlocks -= level.itemBlocks;
    m_scopeBounds -= level.scopeBounds;
    m_levels.pop_back();
}

NestingDepth::NestingDepth(bool followFormatting, size_t size) {
    // With formatting followed, one past kMaxTreeDepth is the smallest size that Lost() reports.
    m_open.SetImpliedLimit(followFormatting ? kMaxTreeDepth + 1 : 2 * kMaxTreeDepth);
    if (followFormatting) {
        m_formatting = std::make_unique<ActiveFormatting>(m_open, size);
    } else {
        // A table dropped above an element ends with it.
        m_open.SetPopHandler([this](const OpenElements::Open&) {
            // The size without the element being popped: at Size() 10 this is 9, so a table
            // recorded at depth 10 goes. Waiting for InDroppedTable would miss a pop followed by a
            // push back to the same depth.
            const size_t size = m_open.Size() - 1;
            while (!m_droppedTables.empty() && m_droppedTables.back().depth > size) m_droppedTables.pop_back();
        });
    }
}

bool NestingDepth::InDroppedTable() {
    // A dropped table ends with the element it would have been opened in.
    while (!m_droppedTables.empty() && m_droppedTables.back().depth > m_open.Size()) m_droppedTables.pop_back();
    // Once the number of open tables differs from that recorded at the drop, the tags read are no
    // longer taken as the dropped table's.
    return !m_droppedTables.empty() && m_droppedTables.back().tables == m_open.OpenCount("table");
}

NestingDepth::Start NestingDepth::StartTag(const std::string& name, StartTagInfo& info,
                                           const std::function<void(StartTagInfo&)>& onKeep,
                                           OpenElements::Insertion::Kind* inserted) {
    if (inserted) *inserted = OpenElements::Insertion::Ignored;
    // The parts of a dropped table go with it (the tree builder would give
    // them to a table around it, or ignore them, running their words
    // together); so do tables opened in it.
    if (!m_droppedTables.empty() && ((TagFlags(name) & kTableStructure) || name == "table"sv) &&
        (!m_open.ForeignRulesFor(name) || name == "table"sv) && InDroppedTable()) {
        // The copy gives the inner table an entry of its own, so that two nested dropped tables
        // take two end tags to leave.
        if (name == "table"sv) m_droppedTables.push_back(m_droppedTables.back());
        return Start::DropTable;
    }
    // This may pop elements, so it has to run before m_open works out where the tag is inserted.
    if (m_formatting) m_formatting->BeforeStartTag(name, info);
    OpenElements::Cover cover = m_cover;
    cover.current = cover.current || !m_droppedTables.empty();
    m_open.SetCover(cover);
    const OpenElements::Insertion insertion = m_open.StartTag(name, info);
    // Re-created elements must be on the stack before the Push below, so that the new element
    // nests inside them. Tags that leave no element open can need this too.
    if (m_formatting && insertion.kind != OpenElements::Insertion::Ignored && insertion.reconstructs)
        m_formatting->Reconstruct();
    if (insertion.kind != OpenElements::Insertion::Element) {
        if (inserted) *inserted = insertion.kind;
        return Start::Keep;
    }
    const bool table = name == "table"sv && insertion.ns == Namespace::Html;
    // At a size of kMaxTreeDepth - 3 a table is already dropped, while another element still fits
    // until the size reaches kMaxTreeDepth. With formatting followed nothing is dropped here;
    // Lost() reports the excess instead.
    if (!m_formatting && m_open.Size() + (table ? kTableRoom : 1) > kMaxTreeDepth) {
        if (!table) return Start::Drop;
        m_droppedTables.push_back(DroppedTable{m_open.Size(), m_open.OpenCount("table")});
        return Start::DropTable;
    }
    if (onKeep) onKeep(info);
    m_open.Push(OpenElements::Element(name, insertion, info));
    if (m_formatting) m_formatting->Pushed(name, insertion, info.attributes, info.attributeCount);
    if (inserted) *inserted = insertion.kind;
    return Start::Keep;
}

bool NestingDepth::DropsEndTag(const std::string& name, const ForeignName& foreignName) {
    return !m_droppedTables.empty() && (name == "table"sv || (TagFlags(name) & kTableStructure)) &&
           m_open.ForeignEndTagTarget(foreignName) < 0 && InDroppedTable();
}

NestingDepth::End NestingDepth::EndTag(const std::string& name, const ForeignName& foreignName) {
    if (DropsEndTag(name, foreignName)) {
        // Only the table's own end tag removes its entry; those of rows and cells are swallowed
        // and leave it open.
        if (name == "table"sv) m_droppedTables.pop_back();
        return End::DroppedTable;
    }
    // When the formatting rules took the tag, the stack's rules must not see it as well, or it
    // could close a second element.
    if (m_formatting && m_formatting->EndTag(name, foreignName)) return End::Model;
    m_open.EndTag(name, foreignName);
    return End::Model;
}

void NestingDepth::Text(bool whitespaceOnly) {
    m_open.Text(whitespaceOnly);
    if (m_formatting) m_formatting->Text(whitespaceOnly);
}

}  // namespace htmltext
