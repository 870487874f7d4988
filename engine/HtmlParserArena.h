#pragma once
// gumbo's memory, and its work, measured from inside the parse.
#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/HtmlTreeCost.h"

namespace htmltext {

// ---------------------------------------------------------------------------
// gumbo's memory, and its work.
//
// gumbo takes what it asks for from an arena that is freed at once when the
// conversion ends (gumbo frees nothing on its own; its tree is not walked a
// second time to free it). gumbo does not check its allocations, so the arena
// never answers one with nothing: past its limit, or when no memory is left,
// it ends the parse by a jump back to the caller, and the document is
// converted by the streaming conversion instead.
//
// The same hook sees every node and attribute gumbo makes, and measures the
// work of the parse from inside it, whatever the guard foresaw: the depth at
// which each node is placed (the stack of open elements the tree builder
// searches for each tag is about that deep) and the attributes of each tag
// (each compared with those before it). A parse that places a node deeper
// than the guard ever lets a document nest, or whose work passes a budget
// proportional to the document, is stopped the same way. So a construct that
// the guard reads differently from gumbo costs at most that budget.
// ---------------------------------------------------------------------------

// The memory gumbo may take for a document of `size` bytes: ordinary mail
// takes 4 to 90 bytes of tree for each byte of HTML, and the copies the tree
// builder may make within its step budget about as much again.
inline size_t ParserByteLimit(size_t size) {
    constexpr size_t kMost = size_t{128} << 20;
    return std::min(kMost, (size_t{8} << 20) + std::min(size, kMost) * 256);
}

// What the arena knows of the allocations of a node's size, by address, open
// addressing: one probe or two for each node gumbo makes.
class NodeSet {
public:
    // A value: an allocation waiting for its place (the allocation that made
    // it), a node placed, or one that is no element to follow.
    static constexpr uint64_t kPlaced = uint64_t{1} << 63;
    static constexpr uint64_t kNotFollowed = uint64_t{1} << 62;

    const uint64_t* Find(const void* node) const {
        if (m_slots.empty()) return nullptr;
        for (size_t k = Slot(node);; k = (k + 1) & (m_slots.size() - 1)) {
            if (m_slots[k].node == node) return &m_slots[k].value;
            if (m_slots[k].node == nullptr) return nullptr;
        }
    }

    void Set(const void* node, uint64_t value) {
        if ((m_count + 1) * 2 > m_slots.size()) Grow();
        size_t k = Slot(node);
        while (m_slots[k].node != nullptr && m_slots[k].node != node) k = (k + 1) & (m_slots.size() - 1);
        if (m_slots[k].node == nullptr) ++m_count;
        m_slots[k] = Entry{node, value};
    }

private:
    struct Entry {
        const void* node = nullptr;
        uint64_t value = 0;
    };

    size_t Slot(const void* node) const {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(node) >> 4) * 0x9E3779B97F4A7C15ull >> 20) &
               (m_slots.size() - 1);
    }

    void Grow() {
        std::vector<Entry> old = std::move(m_slots);
        m_slots.assign(old.empty() ? 1024 : old.size() * 2, Entry{});
        m_count = 0;
        for (const Entry& entry : old)
            if (entry.node) Set(entry.node, entry.value);
    }

    std::vector<Entry> m_slots;
    size_t m_count = 0;
};

class ParserArena {
public:
    ParserArena(size_t limit, uint64_t workBudget) : m_limit(limit & ~(kAlign - 1)), m_workBudget(workBudget) {}
    ~ParserArena() {
        while (m_blocks) {
            Block* next = m_blocks->next;
            std::free(m_blocks);
            m_blocks = next;
        }
    }
    ParserArena(const ParserArena&) = delete;
    ParserArena& operator=(const ParserArena&) = delete;

    static void* Allocate(void* arena, size_t size) { return static_cast<ParserArena*>(arena)->Take(size); }
    static void Release(void*, void*) {}

    size_t Allocated() const { return m_allocated; }
    bool Stopped() const { return m_stopped; }
    bool StoppedByWork() const { return m_stoppedByWork; }
    uint64_t Work() const { return m_work; }
    size_t Depth() const { return m_maxDepth; }

    // gumbo's parse of `html` with `options` (whose allocator is this arena's),
    // or nothing when the arena stopped it. Nothing here has a destructor for
    // the jump to pass over.
    GumboOutput* Parse(const GumboOptions& options, std::string_view html) {
        if (setjmp(m_stop) != 0) return nullptr;
        return gumbo_parse_with_options(&options, html.data(), html.size());
    }

private:
    struct alignas(16) Block {
        Block* next;
    };
    static constexpr size_t kAlign = 16;
    static constexpr size_t kSmallestBlock = size_t{64} << 10;
    static constexpr size_t kLargestBlock = size_t{1} << 20;
    // A node still without a parent after this many further allocations is a
    // root (the document).
    static constexpr uint64_t kRootAge = 64;

    void* Take(size_t size) {
        // The limit and what is taken are whole units of kAlign, so a size
        // within the limit stays within it when rounded up.
        if (size > m_limit - m_allocated) Stop();
        const size_t asked = size;
        size = (size + kAlign - 1) & ~(kAlign - 1);
        m_allocated += size;
        void* taken;
        if (size > kLargestBlock / 4) {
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

    // Each allocation is a step; a node is placed at a depth, which its
    // parent tells once gumbo has linked it; an attribute is compared with
    // the ones before it in its tag. Each tag starts with a list of one for
    // its attributes, and its attributes come before its node, if any.
    void Measure(void* taken, size_t size) {
        ++m_allocations;
        ++m_work;
        if (size == sizeof(void*)) {
            m_attributeRun = 0;
        } else if (size == sizeof(GumboNode)) {
            std::memset(taken, 0, size);  // a parent is read from it before gumbo may have set one
            // A new element may be compared, attribute by attribute, with each
            // formatting element open around it.
            m_work += uint64_t{m_attributeRun} * m_lastDepth;
            m_attributeRun = 0;
            m_pending.push_back(Pending{taken, m_allocations});
            m_nodes.Set(taken, m_allocations);
        } else if (size == sizeof(GumboAttribute)) {
            m_work += ++m_attributeRun;
        }
        PlacePending();
        if (m_work > m_workBudget) {
            m_stoppedByWork = true;
            Stop();
        }
    }

public:
    // After the parse: the nodes still waiting for a place are measured.
    void PlaceRemaining() {
        m_parsed = true;
        m_allocations += kRootAge;
        PlacePending();
    }

private:
    // A node's depth is counted up its parents as they stand when it is
    // placed (the tree builder moves nodes, so a depth kept per node would
    // grow stale); only nodes known to be gumbo's are followed. A node may be
    // placed below one made after it and not placed yet (the adoption agency
    // puts each copy it makes into the next): that one is placed first.
    void PlacePending() {
        while (!m_pending.empty()) {
            const Pending pending = m_pending.front();
            const uint64_t* state = m_nodes.Find(pending.node);
            if (state && (*state & (NodeSet::kPlaced | NodeSet::kNotFollowed))) {  // placed already, as a parent
                m_pending.pop_front();
                continue;
            }
            if (!Place(static_cast<const GumboNode*>(pending.node), pending.when)) return;
            m_pending.pop_front();
        }
    }

    // Places `node` (made by allocation `when`) and the nodes waiting above
    // it; false when one of them has no parent yet.
    bool Place(const GumboNode* node, uint64_t when) {
        m_chain.clear();
        for (;;) {
            const GumboNode* parent = node->parent;
            if (!parent && m_allocations - when < kRootAge) return false;  // not placed yet
            m_chain.push_back(node);
            if (!parent) break;
            const uint64_t* state = m_nodes.Find(parent);
            if (!state || (*state & (NodeSet::kPlaced | NodeSet::kNotFollowed))) break;
            if (m_chain.size() > kMaxParsedDepth) break;  // (a loop of things that are no nodes)
            node = parent;
            when = *state;
        }
        for (size_t k = m_chain.size(); k-- > 0;) Measured(m_chain[k]);
        return true;
    }

    void Measured(const GumboNode* node) {
        const GumboNode* parent = node->parent;
        // Text and comments hold nothing: only elements are followed. (An
        // allocation of a node's size may be something else: its type is
        // read as the number it holds.)
        std::underlying_type_t<GumboNodeType> type;
        std::memcpy(&type, &node->type, sizeof type);
        if (parent && (type == GUMBO_NODE_TEXT || type == GUMBO_NODE_WHITESPACE || type == GUMBO_NODE_CDATA ||
                       type == GUMBO_NODE_COMMENT)) {
            m_nodes.Set(node, NodeSet::kNotFollowed);
            return;
        }
        size_t depth = 0;
        if (parent) {
            const uint64_t* state = m_nodes.Find(parent);
            if (!state || !(*state & NodeSet::kPlaced)) {  // not a node after all
                m_nodes.Set(node, NodeSet::kNotFollowed);
                return;
            }
            for (const GumboNode* up = parent; up && depth <= kMaxParsedDepth; up = up->parent) ++depth;
        }
        m_nodes.Set(node, NodeSet::kPlaced);
        m_lastDepth = depth;
        m_work += depth;
        if (depth > m_maxDepth) m_maxDepth = depth;
        if (depth > kMaxParsedDepth && !m_parsed) {
            m_stoppedByWork = true;
            Stop();
        }
    }

    void* NewBlock(size_t size) {
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (!block) Stop();
        block->next = m_blocks;
        m_blocks = block;
        return block + 1;
    }

    [[noreturn]] void Stop() {
        m_stopped = true;
        std::longjmp(m_stop, 1);
    }

    struct Pending {
        void* node;
        uint64_t when;  // the allocation that made it
    };

    std::jmp_buf m_stop;
    size_t m_limit;
    size_t m_allocated = 0;
    bool m_stopped = false;
    bool m_stoppedByWork = false;
    Block* m_blocks = nullptr;
    char* m_next = nullptr;
    size_t m_left = 0;
    uint64_t m_workBudget;
    uint64_t m_work = 0;
    uint64_t m_allocations = 0;
    size_t m_attributeRun = 0;
    size_t m_lastDepth = 0;
    size_t m_maxDepth = 0;
    bool m_parsed = false;  // gumbo returned
    std::deque<Pending> m_pending;
    NodeSet m_nodes;  // the allocations of a node's size, waiting or placed
    std::vector<const GumboNode*> m_chain;  // of Place
};

}  // namespace htmltext
