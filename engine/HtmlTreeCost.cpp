// The work gumbo's tree builder would do for a document, foreseen from its tags.
#include "engine/HtmlTreeCost.h"

namespace htmltext {

namespace {

// A copy of an element, and of each of its attributes (besides their text).
constexpr uint64_t kCopySteps = 128;
constexpr uint64_t kAttributeCopySteps = 128;
// The tree builder rebuilds misnested formatting elements at most this many
// times for one end tag.
constexpr int kAdoptionRounds = 8;

}  // namespace

uint64_t TreeCost::CopySteps(const Formatting& entry) {
    return kCopySteps + kAttributeCopySteps * entry.attributeCount + entry.attributes.size();
}

void TreeCost::Charge(uint64_t steps) {
    m_steps += steps;
    if (m_steps > m_budget) m_over = true;
}

void TreeCost::ChargeAttributes(const Tag& tag, bool startTag) {
    Charge(tag.attributeComparisons);
    if (!startTag || (tag.name != "html" && tag.name != "body")) return;
    // Another html or body tag adds the attributes the element lacks: each
    // is looked for among those it has.
    std::unordered_set<std::string>& merged = tag.name == "html" ? m_htmlAttributes : m_bodyAttributes;
    Charge(tag.attributeNames.size() * merged.size());
    for (std::string_view attribute : tag.attributeNames) {
        merged.emplace(attribute);
        m_work += 2 * attribute.size();
    }
    m_foreseen.attributes = std::max(m_foreseen.attributes, merged.size());
}

void TreeCost::CostOnly(const Tag& tag, bool startTag) {
    if (m_over) return;
    ChargeAttributes(tag, startTag);
}

long TreeCost::StackIndex(uint64_t id) const {
    for (size_t k = m_open.Size(); k-- > 0;)
        if (m_open.At(k).id == id) return static_cast<long>(k);
    return -1;
}

long TreeCost::FindFormatting(std::string_view name) const {
    for (size_t k = m_formatting.size(); k-- > 0;) {
        if (m_formatting[k].id == 0) return -1;
        if (m_formatting[k].name == name) return static_cast<long>(k);
    }
    return -1;
}

void TreeCost::AddFormatting(const Tag& tag, uint64_t id) {
    // At most three alike after the last marker: the tree builder compares the
    // new element with each of them, attribute by attribute. Elements whose
    // attributes are written alike are certainly alike; others are taken as
    // different, which can only keep more of them.
    // (Attributes are compared as written only where their hashes agree:
    // the model reads each tag's attributes once, not once for each entry.)
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (char c : tag.attributes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    m_work += tag.attributes.size() + tag.name.size();
    uint64_t steps = 0;
    size_t same = 0, earliest = 0;
    for (size_t k = m_formatting.size(); k-- > 0;) {
        const Formatting& entry = m_formatting[k];
        if (entry.id == 0) break;
        ++steps;
        m_work += entry.name.size() == tag.name.size() ? entry.name.size() : 1;
        if (entry.name != tag.name) continue;
        steps += uint64_t{tag.attributeNames.size()} * entry.attributeCount;
        if (entry.attributesHash != hash || entry.attributes.size() != tag.attributes.size()) continue;
        m_work += tag.attributes.size();
        if (entry.attributes == tag.attributes) {
            ++same;
            earliest = k;
        }
    }
    Charge(steps);
    if (same >= 3) EraseFormatting(earliest);
    m_formatting.push_back(Formatting{std::string(tag.name), tag.attributes, tag.attributeNames.size(), id, hash});
    if (++m_formattingCount > kMaxActiveFormatting) m_over = true;
}

void TreeCost::EraseFormatting(size_t index) {
    if (m_formatting[index].id != 0) --m_formattingCount;
    m_formatting.erase(m_formatting.begin() + static_cast<long>(index));
}

void TreeCost::Reconstruct() {
    // As the tree builder does: back to the last marker or the last entry
    // still open. (Opening the entries before a marker too would leave an
    // element open that gumbo never made, for an end tag to end what stands
    // above it.)
    size_t first = m_formatting.size();
    for (size_t k = m_formatting.size(); k-- > 0;) {
        const Formatting& entry = m_formatting[k];
        if (entry.id == 0) break;
        if (IsOpen(entry.id)) break;
        first = k;
    }
    for (size_t k = first; k < m_formatting.size(); ++k) {
        Formatting& entry = m_formatting[k];
        if (entry.id == 0) continue;
        // The tree builder looks for each entry on the stack, then copies it.
        Charge(m_open.Size() + CopySteps(entry));
        m_work += entry.name.size();
        ++m_foreseen.elements;
        ++m_foreseen.reconstructions;
        m_open.Push(OpenElements::Open{entry.name, TagFlags(entry.name), Namespace::Html, 0, {}});
        entry.id = m_lastId;
    }
}

long TreeCost::FormattingIndex(uint64_t id) const {
    for (size_t k = m_formatting.size(); k-- > 0;)
        if (m_formatting[k].id == id) return static_cast<long>(k);
    return -1;
}

void TreeCost::AdoptionAgency(std::string_view name) {
    // A current node of the name that the list does not hold is just popped.
    if (m_open.Size() > 0) {
        const OpenElements::Open& current = m_open.At(m_open.Size() - 1);
        if (!current.foreign() && current.name == name && FormattingIndex(current.id) < 0) {
            m_open.PopTo(m_open.Size() - 1);
            return;
        }
    }
    for (int round = 0; round < kAdoptionRounds; ++round) {
        const long entry = FindFormatting(name);
        if (entry < 0) return;
        const uint64_t id = m_formatting[entry].id;
        const long index = StackIndex(id);
        Charge(m_open.Size());
        if (index < 0) {  // closed already: the entry goes
            EraseFormatting(static_cast<size_t>(entry));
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
            for (size_t k = m_formatting.size(); k-- > 0;)
                if (m_formatting[k].id == id) EraseFormatting(k);
            return;
        }
        Charge((m_open.Size() + m_formattingCount) * (furthestBlock - static_cast<size_t>(index) + 1) +
               CopySteps(m_formatting[entry]));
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
            const long listed = FormattingIndex(nodeId);
            if (counter > 3 && listed >= 0) {
                EraseFormatting(static_cast<size_t>(listed));
                if (static_cast<size_t>(listed) < bookmark) --bookmark;
                continue;
            }
            if (listed < 0) {
                m_open.RemoveAt(k);
                m_openIds.erase(nodeId);
                continue;
            }
            const uint64_t copyId = ++m_lastId;
            Charge(CopySteps(m_formatting[listed]));
            m_formatting[listed].id = copyId;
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
        const long listedAt = FormattingIndex(id);
        Formatting copy = m_formatting[listedAt];
        copy.id = element.id;
        if (static_cast<size_t>(listedAt) < bookmark) --bookmark;
        m_formatting.erase(m_formatting.begin() + listedAt);
        m_formatting.insert(m_formatting.begin() + static_cast<long>(bookmark), std::move(copy));
    }
}

void TreeCost::OnPop(const OpenElements::Open& element) { m_openIds.erase(element.id); }

void TreeCost::ClearToLastMarker() {
    while (!m_formatting.empty()) {
        const bool marker = m_formatting.back().id == 0;
        EraseFormatting(m_formatting.size() - 1);
        if (marker) return;
    }
}

OpenElements::Insertion::Kind TreeCost::StartTag(const Tag& tag) {
    if (m_over) return OpenElements::Insertion::Ignored;
    ChargeAttributes(tag, true);
    const std::string name(tag.name);
    m_work += name.size();
    const uint32_t flags = TagFlags(name);
    // The element, the table parts it may imply, the copies a new a or nobr
    // may make of misnested formatting (8 rounds of at most 4), and what
    // gumbo makes of an isindex.
    m_foreseen.elements += 1 + ((flags & kTableStructure) ? 2 : 0) + ((name == "a" || name == "nobr") ? 32 : 0) +
                           (name == "isindex" ? 8 : 0);
    // (an isindex becomes an input with a name of its own)
    m_foreseen.attributes = std::max(m_foreseen.attributes, tag.distinctAttributes + (name == "isindex" ? 1 : 0));
    const bool breakout = (flags & kBreakout) || (name == "font" && tag.info.presentational);
    const bool htmlRules = !m_open.ForeignRulesFor(name) || breakout;
    if (breakout && m_open.ForeignRulesFor(name)) m_open.LeaveForeignContent();  // before anything else
    const bool bodyRules = htmlRules && (name == "nobr" || name == "a") && m_open.ReachBodyRules();
    if (bodyRules && name == "nobr") {
        // Formatting is re-created first; a nobr still in scope then ends as
        // if by its end tag.
        Reconstruct();
        if (m_open.Find("nobr", OpenElements::DefaultScope) >= 0) {
            AdoptionAgency(name);
            Reconstruct();
        }
    }
    if (bodyRules && name == "a") {
        // A new link ends the one still active. What the adoption agency
        // leaves of a link (it stops after its last round, or where the link
        // is out of scope) is taken off the list and the stack: the last link
        // listed, whichever copy that now is.
        if (FindFormatting(name) >= 0) {
            AdoptionAgency(name);
            if (const long entry = FindFormatting(name); entry >= 0) {
                const uint64_t id = m_formatting[entry].id;
                EraseFormatting(static_cast<size_t>(entry));
                if (const long index = StackIndex(id); index >= 0) {
                    m_open.RemoveAt(static_cast<size_t>(index));
                    m_openIds.erase(id);
                }
            }
        }
    }
    const OpenElements::Insertion insertion = m_open.StartTag(name, tag.info);
    if (insertion.kind == OpenElements::Insertion::Ignored) return insertion.kind;
    if (insertion.reconstructs) Reconstruct();
    if (insertion.kind != OpenElements::Insertion::Element) return insertion.kind;  // closed at once, or holds only text
    m_open.Push(OpenElements::Element(name, insertion, tag.info));
    if (m_open.Unfollowable()) Exceed();
    if (insertion.ns != Namespace::Html) return insertion.kind;
    if (insertion.flags & kFormatting) AddFormatting(tag, m_lastId);
    if (insertion.flags & kMarker) m_formatting.push_back(Formatting{std::string(), std::string_view(), 0, 0});
    return insertion.kind;
}

void TreeCost::EndTag(const Tag& tag) {
    if (m_over) return;
    ChargeAttributes(tag, false);
    if (m_open.EndTagIgnoredBeforeBody(tag.name)) return;
    const std::string name(tag.name);
    m_work += name.size();
    const uint32_t flags = TagFlags(name);
    // The copies of misnested formatting, or an element a p or br end tag
    // makes where there is none to end.
    m_foreseen.elements += (flags & kFormatting) ? 32 : (name == "p" || name == "br") ? 1 : 0;
    ForeignName fromName;  // (the guard gives each end tag its own)
    if (tag.info.foreignName.length == 0) fromName = ForeignName::Of(name);
    const ForeignName& foreignName = tag.info.foreignName.length > 0 ? tag.info.foreignName : fromName;
    if (!m_open.InSelect() && m_open.ForeignEndTagTarget(foreignName) < 0) {
        if ((flags & kFormatting) && FindFormatting(name) >= 0) return AdoptionAgency(name);
        if (name == "br") {  // read as a line break element
            m_open.EndTag(name, foreignName);
            return Reconstruct();
        }
    }
    m_open.EndTag(name, foreignName);
}

void TreeCost::Text(bool whitespaceOnly) {
    if (m_over) return;
    m_open.Text(whitespaceOnly);
    if (m_open.InSelect() || m_open.InForeignContent() || m_open.TextGoesInAsItIs(whitespaceOnly)) return;
    Reconstruct();
}

}  // namespace htmltext
