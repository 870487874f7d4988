// The list of active formatting elements, followed on a model of the stack.
#include "engine/HtmlFormatting.h"

namespace htmltext {

using namespace std::string_view_literals;

namespace {

// The tree builder rebuilds misnested formatting elements at most this many
// times for one end tag.
constexpr int kAdoptionRounds = 8;

// A copy of an element, and of each of its attributes (besides their text).
constexpr uint64_t kCopySteps = 128;
constexpr uint64_t kAttributeCopySteps = 128;

}  // namespace

ActiveFormatting::ActiveFormatting(OpenElements& open, size_t size)
    : m_open(open), m_workLimit(FormattingWorkLimit(size)), m_stepBudget(TreeStepBudget(size)) {
    m_open.SetPushHandler([this](OpenElements::Open& e) {
        e.id = ++m_lastId;
        if (e.flags & kFormatting) m_openIds.insert(e.id);
    });
    m_open.SetPopHandler([this](const OpenElements::Open& e) {
        if (e.flags & kFormatting) m_openIds.erase(e.id);
    });
    m_open.SetClearHandler([this] { ClearToLastMarker(); });
}

uint64_t ActiveFormatting::CopySteps(const Entry& entry) {
    return kCopySteps + kAttributeCopySteps * entry.attributeCount + entry.attributes.size();
}

long ActiveFormatting::StackIndex(uint64_t id) const {
    for (size_t k = m_open.Size(); k-- > 0;)
        if (m_open.At(k).id == id) return static_cast<long>(k);
    return -1;
}

long ActiveFormatting::Find(std::string_view name) const {
    for (size_t k = m_entries.size(); k-- > 0;) {
        if (m_entries[k].id == 0) return -1;
        if (m_entries[k].name == name) return static_cast<long>(k);
    }
    return -1;
}

long ActiveFormatting::IndexOf(uint64_t id) const {
    for (size_t k = m_entries.size(); k-- > 0;)
        if (m_entries[k].id == id) return static_cast<long>(k);
    return -1;
}

void ActiveFormatting::Add(const std::string& name, std::string_view attributes, size_t attributeCount, uint64_t id) {
    // At most three alike after the last marker (the tree builder compares
    // the new element with each of them, attribute by attribute). Elements
    // whose attributes are written alike are certainly alike; others are
    // taken as different, which can only keep more of them. Attributes are
    // compared as written only where their hashes agree: each tag's are read
    // once, not once for each entry.
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (char c : attributes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    m_work += attributes.size() + name.size();
    size_t same = 0, earliest = 0;
    for (size_t k = m_entries.size(); k-- > 0;) {
        const Entry& entry = m_entries[k];
        if (entry.id == 0) break;
        ++m_steps;
        m_work += entry.name.size() == name.size() ? entry.name.size() : 1;
        if (entry.name != name) continue;
        m_steps += uint64_t{attributeCount} * entry.attributeCount;
        if (entry.attributesHash != hash || entry.attributes.size() != attributes.size()) continue;
        m_work += attributes.size();
        if (entry.attributes == attributes) {
            ++same;
            earliest = k;
        }
    }
    if (same >= 3) Erase(earliest);
    m_entries.push_back(Entry{name, attributes, attributeCount, id, hash});
    if (++m_count > kMaxActiveFormatting) m_lost = true;
}

void ActiveFormatting::Erase(size_t index) {
    if (m_entries[index].id != 0) --m_count;
    m_entries.erase(m_entries.begin() + static_cast<long>(index));
}

void ActiveFormatting::Reconstruct() {
    // As the tree builder does: back to the last marker or the last entry
    // still open. (Opening the entries before a marker too would leave an
    // element open that gumbo never made, for an end tag to end what stands
    // above it.)
    size_t first = m_entries.size();
    for (size_t k = m_entries.size(); k-- > 0;) {
        const Entry& entry = m_entries[k];
        if (entry.id == 0 || IsOpen(entry.id)) break;
        first = k;
    }
    for (size_t k = first; k < m_entries.size(); ++k) {
        Entry& entry = m_entries[k];
        if (entry.id == 0) continue;
        m_work += entry.name.size() + 1;
        // The tree builder looks for each entry on the stack, then copies it.
        m_steps += m_open.Size() + CopySteps(entry);
        m_open.Push(OpenElements::Open{entry.name, TagFlags(entry.name), Namespace::Html, 0, {}});
        entry.id = m_lastId;
    }
}

void ActiveFormatting::AdoptionAgency(std::string_view name) {
    // A current node of the name that the list does not hold is just popped.
    if (m_open.Size() > 0) {
        const OpenElements::Open& current = m_open.At(m_open.Size() - 1);
        if (!current.foreign() && current.name == name && IndexOf(current.id) < 0) {
            m_open.PopTo(m_open.Size() - 1);
            return;
        }
    }
    for (int round = 0; round < kAdoptionRounds; ++round) {
        if (Lost()) return;
        const long entry = Find(name);
        if (entry < 0) return;
        const uint64_t id = m_entries[entry].id;
        const long index = StackIndex(id);
        m_work += m_open.Size() + m_entries.size();
        m_steps += m_open.Size();
        if (index < 0) {  // closed already: the entry goes
            Erase(static_cast<size_t>(entry));
            return;
        }
        // gumbo asks whether an element of the name is in scope, not whether
        // this one is: a later one of the name (kept open when the list let
        // it go) lets it run on an entry behind a table or a cell.
        size_t furthestBlock = 0;
        bool beyondScope = false;
        for (size_t k = static_cast<size_t>(index) + 1; k < m_open.Size(); ++k) {
            if (OpenElements::DefaultScope(m_open.At(k))) beyondScope = true;
            if (furthestBlock == 0 && (m_open.At(k).flags & kSpecial)) furthestBlock = k;
        }
        if (beyondScope && m_open.Find(name, OpenElements::DefaultScope) < 0) return;  // not in scope: ignored
        if (furthestBlock == 0) {
            m_open.PopTo(static_cast<size_t>(index));
            for (size_t k = m_entries.size(); k-- > 0;)
                if (m_entries[k].id == id) Erase(k);
            return;
        }
        m_work += (m_open.Size() + m_entries.size()) * (furthestBlock - static_cast<size_t>(index) + 1);
        m_steps += (m_open.Size() + m_count) * (furthestBlock - static_cast<size_t>(index) + 1) +
                   CopySteps(m_entries[entry]);
        // The elements between, from the furthest block up: the first three
        // listed are copied in place; listed ones beyond leave the list (gumbo
        // keeps them open), and those not listed leave the stack.
        const uint64_t furthestId = m_open.At(furthestBlock).id;
        uint64_t lastId = furthestId;
        size_t bookmark = static_cast<size_t>(entry) + 1;  // where the copy of the formatting element goes
        int counter = 0;
        for (size_t k = furthestBlock; k-- > static_cast<size_t>(index) + 1;) {
            ++counter;
            const uint64_t nodeId = m_open.At(k).id;
            const long listed = IndexOf(nodeId);
            if (counter > 3 && listed >= 0) {
                Erase(static_cast<size_t>(listed));
                if (static_cast<size_t>(listed) < bookmark) --bookmark;
                continue;
            }
            if (listed < 0) {
                m_open.RemoveAt(k);
                m_openIds.erase(nodeId);
                continue;
            }
            const uint64_t copyId = ++m_lastId;
            m_steps += CopySteps(m_entries[listed]);
            m_entries[listed].id = copyId;
            m_open.Renumber(k, copyId);
            m_openIds.erase(nodeId);
            m_openIds.insert(copyId);
            if (lastId == furthestId) bookmark = static_cast<size_t>(listed) + 1;
            lastId = copyId;
        }
        // The formatting element's copy goes below the furthest block, and
        // into the list at the bookmark.
        const long from = StackIndex(id);
        OpenElements::Open element = m_open.At(static_cast<size_t>(from));
        m_open.RemoveAt(static_cast<size_t>(from));
        m_openIds.erase(id);
        element.id = ++m_lastId;
        m_open.Insert(static_cast<size_t>(StackIndex(furthestId)) + 1, element);
        m_openIds.insert(element.id);
        const long listedAt = IndexOf(id);
        Entry copy = m_entries[listedAt];
        copy.id = element.id;
        if (static_cast<size_t>(listedAt) < bookmark) --bookmark;
        m_entries.erase(m_entries.begin() + listedAt);
        m_entries.insert(m_entries.begin() + static_cast<long>(bookmark), std::move(copy));
    }
}

void ActiveFormatting::ClearToLastMarker() {
    while (!m_entries.empty()) {
        const bool marker = m_entries.back().id == 0;
        Erase(m_entries.size() - 1);
        if (marker) return;
    }
}

void ActiveFormatting::BeforeStartTag(const std::string& name, const StartTagInfo& info) {
    m_work += name.size();
    if (m_open.ForeignRulesFor(name) && ((TagFlags(name) & kBreakout) || (name == "font"sv && info.presentational)))
        m_open.LeaveForeignContent();  // before anything else
    if (name != "nobr"sv && name != "a"sv) return;
    if (m_open.ForeignRulesFor(name) || !m_open.ReachBodyRules()) return;
    if (name == "nobr"sv) {
        // Formatting is re-created first; a nobr still in scope then ends as
        // if by its end tag.
        Reconstruct();
        if (m_open.Find("nobr", OpenElements::DefaultScope) >= 0) {
            AdoptionAgency(name);
            Reconstruct();
        }
        return;
    }
    // A new link ends the one still active. What the adoption agency leaves
    // of a link (it stops after its last round, or where the link is out of
    // scope) is taken off the list and the stack: the last link listed,
    // whichever copy that now is.
    if (Find(name) < 0) return;
    AdoptionAgency(name);
    if (const long entry = Find(name); entry >= 0) {
        const uint64_t id = m_entries[entry].id;
        Erase(static_cast<size_t>(entry));
        if (const long index = StackIndex(id); index >= 0) {
            m_open.RemoveAt(static_cast<size_t>(index));
            m_openIds.erase(id);
        }
    }
}

void ActiveFormatting::Pushed(const std::string& name, const OpenElements::Insertion& insertion,
                              std::string_view attributes, size_t attributeCount) {
    if (insertion.ns != Namespace::Html) return;
    if (insertion.flags & kFormatting) Add(name, attributes, attributeCount, m_lastId);
    if (insertion.flags & kMarker) m_entries.push_back(Entry{});
}

bool ActiveFormatting::EndTag(const std::string& name, const ForeignName& foreignName) {
    m_work += name.size();
    if (m_open.EndTagIgnoredBeforeBody(name)) return true;
    if (m_open.InSelect() || m_open.ForeignEndTagTarget(foreignName) >= 0) return false;
    if ((TagFlags(name) & kFormatting) && Find(name) >= 0) {
        AdoptionAgency(name);
        return true;
    }
    if (name == "br"sv) {  // read as a line break element
        m_open.EndTag(name, foreignName);
        Reconstruct();
        return true;
    }
    return false;
}

void ActiveFormatting::Text(bool whitespaceOnly) {
    if (m_open.InSelect() || m_open.InForeignContent() || m_open.TextGoesInAsItIs(whitespaceOnly)) return;
    Reconstruct();
}

}  // namespace htmltext
