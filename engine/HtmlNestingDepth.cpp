// Which start tags take the depth of the tree too far.
#include "engine/HtmlNestingDepth.h"

namespace htmltext {

using namespace std::string_view_literals;

void DroppedElements::Add(std::string_view name, size_t below) {
    StackDown(below);
    if (m_levels.empty() || m_levels.back().below < below) m_levels.push_back(Level{below, 0, {}});
    const size_t bucket = Bucket(name);
    ++m_levels.back().counts[bucket];
    ++m_levels.back().total;
    ++m_totals[bucket];
}

bool DroppedElements::TakeEnd(std::string_view name) {
    const size_t bucket = Bucket(name);
    if (m_totals[bucket] == 0) return false;
    // (each level passed is taken off: the walk is paid for by its Add)
    while (m_levels.back().counts[bucket] == 0) RemoveLevel();
    Level& level = m_levels.back();
    --level.counts[bucket];
    --m_totals[bucket];
    if (--level.total == 0) m_levels.pop_back();
    return true;
}

void DroppedElements::RemoveLevel() {
    const Level& level = m_levels.back();
    for (size_t k = 0; k < kBuckets; ++k) m_totals[k] -= level.counts[k];
    m_levels.pop_back();
}

NestingDepth::NestingDepth(bool followFormatting, size_t size) {
    m_open.SetImpliedLimit(followFormatting ? kMaxTreeDepth + 1 : 2 * kMaxTreeDepth);
    if (followFormatting) {
        m_formatting = std::make_unique<ActiveFormatting>(m_open, size);
    } else {
        // What was dropped above an element ends with it.
        m_open.SetPopHandler([this](const OpenElements::Open&) {
            const size_t size = m_open.Size() - 1;
            m_dropped.StackDown(size);
            while (!m_droppedTables.empty() && m_droppedTables.back().depth > size) m_droppedTables.pop_back();
        });
    }
}

bool NestingDepth::InDroppedTable() {
    // A dropped table ends with the element it would have been opened in.
    while (!m_droppedTables.empty() && m_droppedTables.back().depth > m_open.Size()) m_droppedTables.pop_back();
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
        if (name == "table"sv) m_droppedTables.push_back(m_droppedTables.back());
        return Start::Drop;
    }
    if (m_formatting) m_formatting->BeforeStartTag(name, info);
    m_open.SetCovered(Covered());
    const OpenElements::Insertion insertion = m_open.StartTag(name, info);
    if (m_formatting && insertion.kind != OpenElements::Insertion::Ignored && insertion.reconstructs)
        m_formatting->Reconstruct();
    if (insertion.kind != OpenElements::Insertion::Element) {
        if (inserted) *inserted = insertion.kind;
        return Start::Keep;
    }
    const bool table = name == "table"sv && insertion.ns == Namespace::Html;
    if (!m_formatting && m_open.Size() + (table ? kTableRoom : 1) > kMaxTreeDepth) {
        if (table) m_droppedTables.push_back(DroppedTable{m_open.Size(), m_open.OpenCount("table")});
        else m_dropped.Add(name, m_open.Size());
        return Start::Drop;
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
        if (name == "table"sv) m_droppedTables.pop_back();
        return End::DroppedTable;
    }
    // (a line break's end tag is a line break; those of html and body end
    // nothing)
    if (!m_dropped.Empty() && name != "br"sv && !(TagFlags(name) & kNotCounted) &&
        m_open.ForeignEndTagTarget(foreignName) < 0 && m_dropped.TakeEnd(name))
        return End::Dropped;
    if (m_formatting && m_formatting->EndTag(name, foreignName)) return End::Model;
    m_open.EndTag(name, foreignName);
    return End::Model;
}

void NestingDepth::Text(bool whitespaceOnly) {
    m_open.Text(whitespaceOnly);
    if (m_formatting) m_formatting->Text(whitespaceOnly);
}

}  // namespace htmltext
