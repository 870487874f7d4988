#pragma once
// gumbo's memory, and its work, measured from inside the parse.
#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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
// The same hook sees every node, attribute and tag gumbo makes, and measures
// the work of the parse from inside it, whatever any model of the tree
// builder foresaw. The tree builder searches its stack of open elements for
// most tags, start and end tags alike, and that stack is about as deep as the
// element it placed last; so each element placed costs its depth, and each
// tag (each begins with a list for its attributes) the depth of the element
// placed last. Each attribute is compared with those before it in its tag,
// and a new element attribute by attribute with the formatting elements open
// around it. A parse whose work passes a budget proportional to the document
// is stopped the same way; the depth of a tree is bounded by it too (a tree
// of depth d costs at least d * d / 2).
//
// The arena's own bookkeeping costs a few steps for each allocation and each
// unit of work it measures (Bookkeeping() counts them): the depth of each
// element is its parent's plus one, kept in a header before the node. The tree
// builder moves nodes only in the adoption agency, which makes a copy of an
// element each time it moves any deeper; once such a copy shows, the depths
// kept are taken as stale and measured again up the tree where they are next
// needed, each step of that walk counted as work.
// ---------------------------------------------------------------------------

// The memory gumbo may take for a document of `size` bytes: ordinary mail
// takes 4 to 90 bytes of tree for each byte of HTML, and the copies the tree
// builder may make within its work budget about as much again.
inline size_t ParserByteLimit(size_t size) {
    constexpr size_t kMost = size_t{128} << 20;
    return std::min(kMost, (size_t{8} << 20) + std::min(size, kMost) * 256);
}

class ParserArena {
public:
    ParserArena(size_t limit, uint64_t workBudget) : m_limit(limit & ~(kAlign - 1)), m_workBudget(workBudget) {}
    ~ParserArena();
    ParserArena(const ParserArena&) = delete;
    ParserArena& operator=(const ParserArena&) = delete;

    static void* Allocate(void* arena, size_t size) { return static_cast<ParserArena*>(arena)->Take(size); }
    static void Release(void*, void*) {}

    size_t Allocated() const { return m_allocated; }
    bool Stopped() const { return m_stopped; }
    bool StoppedByWork() const { return m_stoppedByWork; }
    uint64_t Work() const { return m_work; }
    size_t Depth() const { return m_maxDepth; }
    // Steps of the arena's own: slabs searched, parents followed, waiting
    // nodes looked at. At most a few for each allocation and unit of Work().
    uint64_t Bookkeeping() const { return m_bookkeeping; }

    // gumbo's parse of `html` with `options` (whose allocator is this arena's),
    // or nothing when the arena stopped it. Nothing here has a destructor for
    // the jump to pass over.
    GumboOutput* Parse(const GumboOptions& options, std::string_view html) {
        if (setjmp(m_stop) != 0) return nullptr;
        return gumbo_parse_with_options(&options, html.data(), html.size());
    }

    // After the parse: the nodes still waiting for a place are measured.
    void PlaceRemaining();

private:
    struct alignas(16) Block {
        Block* next;
        size_t size;  // what follows the block's header
    };
    static constexpr size_t kAlign = 16;
    static constexpr size_t kSmallestBlock = size_t{64} << 10;
    static constexpr size_t kLargestBlock = size_t{1} << 20;
    // A node still without a parent after this many further allocations is a
    // root (the document).
    static constexpr uint64_t kRootAge = 64;

    // Each allocation of a node's size comes from a slab of its own, with a
    // header before it: so a parent can be told to be one of them (and read)
    // by its address alone.
    struct Header {
        uint32_t when;   // the allocation that made it (its low bits)
        uint32_t depth;  // of a node placed
        uint32_t epoch;  // of that depth
        uint32_t state;
    };
    static constexpr uint32_t kWaiting = 0, kPlaced = 1, kNotFollowed = 2;
    static constexpr size_t kSlot = sizeof(Header) + ((sizeof(GumboNode) + kAlign - 1) & ~(kAlign - 1));
    struct Slab {
        const char* begin;
        const char* end;  // of the slots given out
    };

    // An allocation of a node's size, not yet placed.
    struct Pending {
        const GumboNode* node;
        bool copy = false;  // seen to be a copy the adoption agency made
    };

    void* Take(size_t size);
    void* TakeNode();
    void Measure(void* taken, size_t size);
    void PlacePending();
    bool Place(const Pending& pending);
    Header* HeaderOf(const GumboNode* node);  // of an allocation of a node's size, or nothing
    void Record(const GumboNode* node, Header& header, size_t depth);
    void Charge(uint64_t work);
    void* NewBlock(size_t size);
    [[noreturn]] void Stop();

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
    uint64_t m_bookkeeping = 0;
    uint64_t m_allocations = 0;
    size_t m_attributeRun = 0;
    size_t m_lastDepth = 0;
    size_t m_maxDepth = 0;
    uint32_t m_epoch = 0;
    bool m_parsed = false;  // gumbo returned
    std::vector<Pending> m_pending;  // from m_head on
    size_t m_head = 0;
    std::vector<Slab> m_slabs;  // by address
    char* m_slabNext = nullptr;   // of the slab slots are taken from
    const char* m_slabEnd = nullptr;
    size_t m_slab = 0;  // its index in m_slabs
    size_t m_nodes = 0;  // slots given out
    std::vector<Header*> m_path;  // of Place
};

}  // namespace htmltext
