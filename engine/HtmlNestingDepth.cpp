// Which start tags take the depth of the tree too far.
#include "engine/HtmlNestingDepth.h"

namespace htmltext {

using namespace std::string_view_literals;

NestingDepth::NestingDepth(bool followFormatting, size_t size) {
    m_open.SetImpliedLimit(followFormatting ? kMaxTreeDepth + 1 : 2 * kMaxTreeDepth);
    if (followFormatting) m_formatting = std::make_unique<ActiveFormatting>(m_open, size);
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
        else ++DroppedCount(name);
        return Start::Drop;
    }
    if (onKeep) onKeep(info);
    m_open.Push(OpenElements::Element(name, insertion, info));
    if (m_formatting) m_formatting->Pushed(name, insertion, info.attributes, info.attributeCount);
    if (inserted) *inserted = insertion.kind;
    return Start::Keep;
}

bool NestingDepth::EndsDropped(const std::string& name, const ForeignName& foreignName) {
    size_t& dropped = DroppedCount(name);
    if (dropped == 0 || m_open.IsOpen(name) || m_open.ForeignEndTagTarget(foreignName) >= 0) return false;
    --dropped;
    return true;
}

bool NestingDepth::DropsEndTag(const std::string& name, const ForeignName& foreignName) {
    return !m_droppedTables.empty() && (name == "table"sv || (TagFlags(name) & kTableStructure)) &&
           m_open.ForeignEndTagTarget(foreignName) < 0 && InDroppedTable();
}

bool NestingDepth::EndTag(const std::string& name, const ForeignName& foreignName) {
    if (DropsEndTag(name, foreignName)) {
        if (name == "table"sv) m_droppedTables.pop_back();
        return true;
    }
    if (m_formatting && m_formatting->EndTag(name, foreignName)) return false;
    m_open.EndTag(name, foreignName);
    return false;
}

void NestingDepth::Text(bool whitespaceOnly) {
    m_open.Text(whitespaceOnly);
    if (m_formatting) m_formatting->Text(whitespaceOnly);
}

}  // namespace htmltext
