// Fuzz target of the PST heap-on-node and BTH readers (and their writers on damaged
// input): the first byte picks the format (ANSI, Unicode, OST 2013), the rest is a
// node's data. The heap is opened, its items read, every kind of BTH opened at its
// root (and at a table's row index) and walked, looked up, changed and checked.
#include "pstcore/bth.h"
#include "pstcore/heap.h"
#include "pstcore/memory_database.h"
#include "tests/fuzz/PstFuzz.h"

#include <cstdint>
#include <exception>
#include <vector>

using namespace pstcore;

namespace {

// The same header is tried with three pairs of key and value types, so a mismatch is an expected
// outcome. The outer catch ends just this attempt and lets the next pair run.
template <class K, class V>
void Tree(const std::shared_ptr<heap_impl>& heap, heap_id header, const V& value) {
    try {
        bth_limits limits;
        auto root = open_bth<K, V>(heap, header, limits);
        size_t count = 0;
        root->for_each([&](const K&, const V&) { ++count; });
        bth_iteration_state<K, V> state;
        if (root->num_values() > 0) {
            root->first(state);
            // The walk is cut at four steps, so a large or looping tree cannot hold up the run.
            for (size_t i = 0; i < 4 && !state.at_end(); ++i) bth_next(state);
            root->last(state);
            bth_prev(state);
        }
        // A missing key is an ordinary result here and must not skip the check and the edits
        // below. Other errors go to the outer catch.
        try {
            root->lookup(static_cast<K>(0x3001));
        } catch (const key_not_found<K>&) {
        }
        std::vector<std::string> problems;
        root->check(problems, nullptr, nullptr);
        // Each edit returns the root to continue from, so the old pointer is replaced every time.
        root = root->insert(static_cast<K>(0x0E07), value);
        root = root->insert(static_cast<K>(1), value);
        root = root->remove(static_cast<K>(0x0E07));
        root->lookup(static_cast<K>(1));
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto db = menvara::fuzz::PstDatabaseFor(data[0]);
    try {
        node n = db->create_node_with_data(0x122, menvara::fuzz::PstNodeData(data, size));
        auto heap = heap_impl::open_heap(n);
        heap->check();
        const size_t pages = heap->page_count();
        for (size_t page = 0; page < pages && page < 3; ++page) {
            for (size_t index = 1; index <= 40; ++index) {
                try {
                    const heap_id id = heap->make_heap_id(page, index);
                    heap->read_item(id);
                    // The buffer is half the item, rounded down, and that half is also passed as
                    // the position: 17 bytes give 8 and 8.
                    std::vector<uint8_t> part(heap->item_size(id) / 2);
                    heap->read_item(part, id, part.size());
                } catch (const std::exception&) {
                }
            }
        }
        const heap_id root = heap->get_root_id();
        heap_id header = root;
        if (heap->get_client_signature() == client_sig_table) {
            const auto info = heap->read_item(root);
            // In a table heap the root item is a header whose bytes 10 to 13 hold the row index
            // id, hence the minimum of 14. A shorter item leaves the root itself as header.
            if (info.size() >= 14) header = disk_layout<uint32_t>::load(info.data() + 10);
        }
        Tree<uint16_t, disk::prop_entry>(heap, header, disk::prop_entry{3, 7});
        Tree<uint32_t, uint32_t>(heap, header, 7u);
        Tree<uint32_t, uint16_t>(heap, header, static_cast<uint16_t>(7));
        try {
            const heap_id a = heap->allocate_heap_item(17);
            heap->write_item(std::vector<uint8_t>(17, 1), a, 0);
            heap->reallocate_heap_item(a, 300);
            // The root item is resized after the trees are done, because they were reached through
            // it.
            heap->reallocate_heap_item(root, 40);
            heap->free_heap_item(0x40);
        } catch (const std::exception&) {
        }
        // Saving stands outside the inner try, so it also runs after a failed heap edit.
        n->save();
        db->check();
    } catch (const std::exception&) {
    }
    return 0;
}
