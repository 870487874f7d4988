// gumbo's memory, and its work, measured from inside the parse.
#include "engine/HtmlParserArena.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

namespace htmltext {

namespace {

template <typename T>
T Read(const void* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The fields of an allocation of a node's size, read as the numbers they
// hold: it may be something else (a string of that length), so nothing read
// from it is trusted beyond that.
const GumboNode* ParentOf(const GumboNode* node) {
    return Read<const GumboNode*>(reinterpret_cast<const char*>(node) + offsetof(GumboNode, parent));
}

bool HoldsNothing(const GumboNode* node) {
    const auto type = Read<std::underlying_type_t<GumboNodeType>>(reinterpret_cast<const char*>(node) +
                                                                   offsetof(GumboNode, type));
    return type == GUMBO_NODE_TEXT || type == GUMBO_NODE_WHITESPACE || type == GUMBO_NODE_CDATA ||
           type == GUMBO_NODE_COMMENT;
}

bool IsAdoptionAgencyCopy(const GumboNode* node) {
    const auto flags = Read<std::underlying_type_t<GumboParseFlags>>(reinterpret_cast<const char*>(node) +
                                                                     offsetof(GumboNode, parse_flags));
    return (flags & GUMBO_INSERTION_ADOPTION_AGENCY_CLONED) != 0;
}

// Blocks of the largest size, kept from one parse for the next on the same
// thread (at most kCachedBlocks of them): a long document takes tens of them,
// and memory asked of the system afresh for each document costs it a fault
// on every page it touches.
constexpr size_t kCachedBlocks = 32;

struct BlockCache {
    std::vector<void*> blocks;
    ~BlockCache() {
        for (void* block : blocks) std::free(block);
    }
};

thread_local BlockCache t_blockCache;

}  // namespace

ParserArena::~ParserArena() {
    while (m_blocks) {
        Block* next = m_blocks->next;
        if (m_blocks->size == kLargestBlock && t_blockCache.blocks.size() < kCachedBlocks)
            t_blockCache.blocks.push_back(m_blocks);
        else
            std::free(m_blocks);
        m_blocks = next;
    }
}

void* ParserArena::Take(size_t size) {
    // The limit and what is taken are whole units of kAlign, so a size
    // within the limit stays within it when rounded up.
    const size_t asked = size;
    size = asked == sizeof(GumboNode) ? kSlot : (size + kAlign - 1) & ~(kAlign - 1);
    if (asked > m_limit || size > m_limit - m_allocated) Stop();
    m_allocated += size;
    void* taken;
    if (asked == sizeof(GumboNode)) {
        taken = TakeNode();
    } else if (size > kLargestBlock / 4) {
        taken = NewBlock(size);  // a block of its own
    } else {
        if (size > m_left) {
            const size_t blockSize = std::clamp(m_allocated, kSmallestBlock, kLargestBlock);
            m_next = static_cast<char*>(NewBlock(blockSize));
            m_left = blockSize;
        }
        taken = m_next;
        m_next += size;
        m_left -= size;
    }
    Measure(taken, asked);
    return taken;
}

void* ParserArena::TakeNode() {
    if (static_cast<size_t>(m_slabEnd - m_slabNext) < kSlot) {
        const size_t size = std::clamp(m_allocated, kSmallestBlock, kLargestBlock);
        if (!m_slabs.empty()) m_slabs[m_slab].end = m_slabNext;
        m_slabNext = static_cast<char*>(NewBlock(size));
        m_slabEnd = m_slabNext + size / kSlot * kSlot;
        const auto at = std::upper_bound(m_slabs.begin(), m_slabs.end(), m_slabNext,
                                         [](const char* p, const Slab& slab) { return p < slab.begin; });
        m_slab = static_cast<size_t>(at - m_slabs.begin());
        m_slabs.insert(at, Slab{m_slabNext, m_slabNext});
    }
    auto* header = reinterpret_cast<Header*>(m_slabNext);
    *header = Header{static_cast<uint32_t>(m_allocations + 1), 0, 0, kWaiting};
    m_slabNext += kSlot;
    ++m_nodes;
    return header + 1;
}

// The header of `node` when it is an allocation of a node's size: one of the
// slots given out of a slab.
ParserArena::Header* ParserArena::HeaderOf(const GumboNode* node) {
    const char* at = reinterpret_cast<const char*>(node) - sizeof(Header);
    const Slab* slab = &m_slabs[m_slab];
    if (at < slab->begin || at >= m_slabNext) {
        ++m_bookkeeping;
        const auto after = std::upper_bound(m_slabs.begin(), m_slabs.end(), at,
                                            [](const char* p, const Slab& s) { return p < s.begin; });
        m_bookkeeping += 8;  // (a binary search of few slabs)
        if (after == m_slabs.begin()) return nullptr;
        slab = &*(after - 1);
        if (static_cast<size_t>(slab - m_slabs.data()) == m_slab || at >= slab->end) return nullptr;
    }
    if (static_cast<size_t>(at - slab->begin) % kSlot != 0) return nullptr;
    return reinterpret_cast<Header*>(const_cast<char*>(at));
}

// Each allocation is a step. A tag begins with a list of one for its
// attributes (as does an element's list of children); its attributes come
// before its node, if any. A node is placed at a depth, which its parent
// tells once gumbo has linked it: the nodes made before are placed when the
// next one is made (gumbo links each before it makes another, but for the
// copies of the adoption agency, which wait).
void ParserArena::Measure(void* taken, size_t size) {
    ++m_allocations;
    uint64_t work = 1;
    if (size == sizeof(void*)) {
        work += m_lastDepth;  // the stack searched for the tag
        m_attributeRun = 0;
    } else if (size == sizeof(GumboNode)) {
        if (m_head < m_pending.size()) PlacePending();
        // Its type, parent and flags are read before gumbo may have set them.
        auto* node = static_cast<GumboNode*>(taken);
        std::memset(&node->type, 0, sizeof node->type);
        std::memset(&node->parent, 0, sizeof node->parent);
        std::memset(&node->parse_flags, 0, sizeof node->parse_flags);
        // A new element may be compared, attribute by attribute, with each
        // formatting element open around it.
        work += uint64_t{m_attributeRun} * m_lastDepth;
        m_attributeRun = 0;
        m_pending.push_back(Pending{node});
    } else if (size == sizeof(GumboAttribute)) {
        work += ++m_attributeRun;
    }
    Charge(work);
}

void ParserArena::Charge(uint64_t work) {
    m_work += work;
    if (m_work > m_workBudget && !m_parsed) {
        m_stoppedByWork = true;
        Stop();
    }
}

void ParserArena::PlaceRemaining() {
    m_parsed = true;
    PlacePending();
}

void ParserArena::PlacePending() {
    // The adoption agency moves nodes one deeper (under a copy of an element
    // that it makes first): once a copy shows, every depth known may be short.
    // The nodes waiting are few (none waits more than kRootAge allocations).
    for (size_t k = m_head; k < m_pending.size(); ++k) {
        ++m_bookkeeping;
        Pending& pending = m_pending[k];
        if (!pending.copy && IsAdoptionAgencyCopy(pending.node)) {
            pending.copy = true;
            ++m_epoch;
        }
    }
    while (m_head < m_pending.size() && Place(m_pending[m_head])) ++m_head;
    if (m_head == m_pending.size()) {
        m_pending.clear();
        m_head = 0;
    } else if (m_head > 64 && m_head * 2 > m_pending.size()) {
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
}

// Places the node `pending` stands for: false while it has no parent yet, or
// one of the nodes above it, waiting too, has none.
bool ParserArena::Place(const Pending& pending) {
    const GumboNode* node = pending.node;
    Header& header = reinterpret_cast<Header*>(const_cast<GumboNode*>(node))[-1];
    const GumboNode* parent = ParentOf(node);
    if (!parent) {
        if (static_cast<uint32_t>(m_allocations) - header.when < kRootAge && !m_parsed) return false;  // not placed yet
        Record(node, header, 0);  // a root: the document
        return true;
    }
    if (HoldsNothing(node)) {  // text and comments: only elements are followed
        header.state = kNotFollowed;
        return true;
    }
    // The copy is in its place: whatever the adoption agency moved below it
    // has moved.
    if (pending.copy) ++m_epoch;
    // Up the tree to an element whose depth is known in this epoch, or to the
    // root. Each node followed is one gumbo made: placed, or waiting (below
    // one made after it: the adoption agency puts each copy it makes into the
    // next).
    m_path.clear();
    size_t depth = 0;  // of the first node of the path
    for (const GumboNode* up = parent;;) {
        Header* above = HeaderOf(up);
        if (!above || above->state == kNotFollowed) {
            if (m_path.empty()) {  // not a node after all: its parent is none
                header.state = kNotFollowed;
                return true;
            }
            break;  // (a node's parent is one too; the path begins a tree of its own)
        }
        if (above->state == kPlaced && above->epoch == m_epoch) {
            depth = size_t{above->depth} + 1;
            break;
        }
        // (Parents that loop can only be allocations that are no nodes.)
        if (m_path.size() >= m_nodes) break;
        m_path.push_back(above);
        ++m_bookkeeping;
        Charge(1);  // a depth measured again, or a node above not yet placed
        const GumboNode* next = ParentOf(up);
        if (!next) {
            if (above->state == kWaiting && static_cast<uint32_t>(m_allocations) - above->when < kRootAge && !m_parsed)
                return false;
            break;
        }
        up = next;
    }
    for (size_t k = m_path.size(); k-- > 0; ++depth) {
        Header* above = m_path[k];
        if (above->state == kPlaced) {
            above->depth = static_cast<uint32_t>(std::min<size_t>(depth, UINT32_MAX));
            above->epoch = m_epoch;
        }
    }
    Record(node, header, depth);
    return true;
}

void ParserArena::Record(const GumboNode*, Header& header, size_t depth) {
    header.state = kPlaced;
    header.depth = static_cast<uint32_t>(std::min<size_t>(depth, UINT32_MAX));
    header.epoch = m_epoch;
    m_lastDepth = depth;
    if (depth > m_maxDepth) m_maxDepth = depth;
    Charge(depth);
}

void* ParserArena::NewBlock(size_t size) {
    Block* block = nullptr;
    if (size == kLargestBlock && !t_blockCache.blocks.empty()) {
        block = static_cast<Block*>(t_blockCache.blocks.back());
        t_blockCache.blocks.pop_back();
    } else {
        block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (!block) Stop();
        block->size = size;
    }
    block->next = m_blocks;
    m_blocks = block;
    return block + 1;
}

void ParserArena::Stop() {
    m_stopped = true;
    std::longjmp(m_stop, 1);
}

}  // namespace htmltext
