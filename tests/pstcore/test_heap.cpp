// The heap-on-node: golden bytes from the public format, item ids in each format,
// growth into further and bitmap pages, the item-index limit, re-allocation, sharing
// the node with its owner, and damaged pages.
#include "pstcore/heap.h"
#include "pstcore/memory_database.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <random>

using namespace pstcore;

namespace {

using bytes = std::vector<uint8_t>;

bytes filled(size_t size, uint8_t value) { return bytes(size, value); }

void put16(bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

struct heap_fixture {
    std::shared_ptr<memory_database> db;
    node n;
    std::shared_ptr<heap_impl> heap;
    explicit heap_fixture(uint16_t version = format_unicode, uint8_t client = client_sig_property) {
        memory_database_options options;
        options.format_version = version;
        db = memory_database::create(options);
        n = db->create_node(0x122);
        heap = heap_impl::create_heap(n, client);
    }
    bytes saved() {
        n->save();
        return db->dump(0x122);
    }
};

}  // namespace

TEST(PstHeap, GoldenBytesOfSmallHeaps) {
    {
        heap_fixture f;
        EXPECT_EQ(f.saved(), (bytes{0x0C, 0x00, 0xEC, 0xBC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0x00}));
    }
    {
        heap_fixture f;
        const heap_id id = f.heap->allocate_heap_item(4);
        EXPECT_EQ(id, 0x20u);
        f.heap->write_item({1, 2, 3, 4}, id, 0);
        EXPECT_EQ(f.saved(), (bytes{0x10, 0x00, 0xEC, 0xBC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0x01, 0x00, 0x00,
                                    0x00, 0x0C, 0x00, 0x10, 0x00}));
    }
    {
        // An item ending at an odd offset: one padding byte before the page map.
        heap_fixture f;
        const heap_id id = f.heap->allocate_heap_item(3);
        f.heap->write_item({0x61, 0x62, 0x63}, id, 0);
        EXPECT_EQ(f.saved(), (bytes{0x10, 0x00, 0xEC, 0xBC, 0, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x62, 0x63, 0x00, 0x01, 0x00,
                                    0x00, 0x00, 0x0C, 0x00, 0x0F, 0x00}));
    }
}

// Three items of 3580 bytes: two fill page 0 to fill level 7, the third opens page 1.
TEST(PstHeap, GoldenBytesOfTwoPages) {
    heap_fixture f;
    const heap_id a = f.heap->allocate_heap_item(3580);
    const heap_id b = f.heap->allocate_heap_item(3580);
    const heap_id c = f.heap->allocate_heap_item(3580);
    EXPECT_EQ(a, 0x20u);
    EXPECT_EQ(b, 0x40u);
    EXPECT_EQ(c, 0x10020u);
    f.heap->write_item(filled(3580, 0x11), a, 0);
    f.heap->write_item(filled(3580, 0x22), b, 0);
    f.heap->write_item(filled(3580, 0x33), c, 0);

    bytes expected(8176 + 3590, 0);
    put16(expected, 0, 7172);  // ibHnpm: 12 + 2 * 3580
    expected[2] = 0xEC;
    expected[3] = 0xBC;
    expected[8] = 0x07;  // page 0: 994 bytes free, level 7; page 1: level 0
    std::fill(expected.begin() + 12, expected.begin() + 3592, 0x11);
    std::fill(expected.begin() + 3592, expected.begin() + 7172, 0x22);
    put16(expected, 7172, 2);
    put16(expected, 7176, 12);
    put16(expected, 7178, 3592);
    put16(expected, 7180, 7172);
    put16(expected, 8176, 3582);
    std::fill(expected.begin() + 8178, expected.begin() + 8176 + 3582, 0x33);
    put16(expected, 8176 + 3582, 1);
    put16(expected, 8176 + 3586, 2);
    put16(expected, 8176 + 3588, 3582);
    EXPECT_EQ(f.saved(), expected);
}

// Item ids of the first item on page 1 in each format: page 0 of an OST 2013 file
// takes 18 items of 3580 bytes, and its page index starts at bit 19.
TEST(PstHeap, HeapIdsOfEachFormat) {
    struct row {
        uint16_t version;
        size_t on_page_zero;
        heap_id first_on_page_one;
    };
    for (const row& r : {row{format_ansi, 2, 0x10020}, row{format_unicode, 2, 0x10020}, row{format_ost2013, 18, 0x80020}}) {
        heap_fixture f(r.version);
        for (size_t i = 1; i <= r.on_page_zero; ++i) EXPECT_EQ(f.heap->allocate_heap_item(3580), heap_id(i << 5));
        const heap_id id = f.heap->allocate_heap_item(3580);
        EXPECT_EQ(id, r.first_on_page_one) << r.version;
        f.heap->write_item(filled(3580, 9), id, 0);
        EXPECT_EQ(f.heap->read_item(id), filled(3580, 9));
        EXPECT_TRUE(f.heap->check().empty());
    }
}

TEST(PstHeap, PagesEightAndNineAreABitmapPageAndAnOrdinaryPage) {
    heap_fixture f;
    for (int i = 0; i < 16; ++i) f.heap->allocate_heap_item(3580);
    EXPECT_EQ(f.heap->page_count(), 8u);
    const heap_id on_eight = f.heap->allocate_heap_item(3580);
    EXPECT_EQ(on_eight, 0x80020u);
    EXPECT_EQ(f.n->page_size(8), 66u + 3580u + 4u + 4u);
    f.heap->allocate_heap_item(3580);
    const heap_id on_nine = f.heap->allocate_heap_item(3580);
    EXPECT_EQ(on_nine, 0x90020u);
    EXPECT_EQ(f.n->page_size(9), 2u + 3580u + 4u + 4u);
    const bytes all = f.saved();
    // Pages 0-7 and 8 are at level 7; page 9 (high nibble of the bitmap's first level byte) at 0.
    EXPECT_EQ(all[8], 0x77);
    EXPECT_EQ(all[11], 0x77);
    // Page 8 holds two items after its 66-byte header: ibHnpm 66 + 7160.
    EXPECT_EQ(all[8 * 8176], 0x3A);
    EXPECT_EQ(all[8 * 8176 + 1], 0x1C);
    EXPECT_EQ(all[8 * 8176 + 2], 0x07);
    EXPECT_TRUE(f.heap->check().empty());
    EXPECT_TRUE(f.db->check().empty());
}

// Item indices are 11 bits: the 2048th item of a page goes to another page instead of
// wrapping to an id that names nothing (or another item).
TEST(PstHeap, ItemIndexNeverWraps) {
    heap_fixture f;
    std::vector<heap_id> ids;
    for (size_t i = 0; i < 2050; ++i) {
        ids.push_back(f.heap->allocate_heap_item(1));
        f.heap->write_item({static_cast<uint8_t>(i)}, ids.back(), 0);
    }
    EXPECT_EQ(ids[2046], 0xFFE0u);
    EXPECT_EQ(ids[2047], 0x10020u);
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(f.heap->read_item(ids[i]), bytes{static_cast<uint8_t>(i)});
    EXPECT_TRUE(f.heap->check().empty());
}

TEST(PstHeap, ReallocationAndFreeing) {
    heap_fixture f;
    EXPECT_THROW(f.heap->allocate_heap_item(3581), std::invalid_argument);
    const heap_id big = f.heap->allocate_heap_item(3580);
    const heap_id small = f.heap->allocate_heap_item(10);
    f.heap->write_item(filled(10, 5), small, 0);
    EXPECT_EQ(f.heap->reallocate_heap_item(small, 10), small);
    // Growth that fits stays in place and keeps the bytes; the new bytes are zero.
    EXPECT_EQ(f.heap->reallocate_heap_item(small, 20), small);
    bytes grown(20, 0);
    std::fill_n(grown.begin(), 10, uint8_t{5});
    EXPECT_EQ(f.heap->read_item(small), grown);
    // Growth beyond the page's room moves the item; its bytes are zero.
    const heap_id other = f.heap->allocate_heap_item(3580);
    EXPECT_EQ(other, 0x60u);
    const heap_id moved = f.heap->reallocate_heap_item(small, 3000);
    EXPECT_NE(moved, small);
    EXPECT_EQ(f.heap->read_item(moved), filled(3000, 0));
    EXPECT_EQ(f.heap->item_size(small), 0u);
    // Shrinking to 0 frees and gives 0; freed entries stay as zero-length items.
    EXPECT_EQ(f.heap->reallocate_heap_item(big, 0), 0u);
    EXPECT_EQ(f.heap->item_size(big), 0u);
    f.heap->free_heap_item(big);
    EXPECT_TRUE(f.heap->check().empty());
    EXPECT_THROW(f.heap->write_item(filled(1, 1), big, 0), std::length_error);
}

TEST(PstHeap, FreeingTheOnlyItemOfPageZero) {
    heap_fixture f;
    const heap_id id = f.heap->allocate_heap_item(8);
    f.heap->free_heap_item(id);
    const bytes all = f.saved();
    // ibHnpm 12, cAlloc 1, cFree 1, both offsets 12: a used size of 20.
    EXPECT_EQ(bytes(all.begin(), all.begin() + 2), (bytes{0x0C, 0x00}));
    EXPECT_EQ(bytes(all.begin() + 12, all.begin() + 20), (bytes{1, 0, 1, 0, 0x0C, 0, 0x0C, 0}));
}

// The heap works on its owner's node object: what the heap writes is saved by the
// owner, and a second heap on the node sees it.
TEST(PstHeap, HeapSharesItsOwnersNode) {
    heap_fixture f;
    f.n->save();
    const heap_id id = f.heap->allocate_heap_item(4);
    f.heap->write_item({9, 8, 7, 6}, id, 0);
    EXPECT_EQ(heap_impl::open_heap(f.n)->read_item(id), (bytes{9, 8, 7, 6}));
    f.n->save();
    auto reopened = f.db->reopen();
    EXPECT_EQ(heap_impl::open_heap(reopened->open_node(0x122), client_sig_property)->read_item(id),
              (bytes{9, 8, 7, 6}));
}

// Random allocations, re-allocations, writes and frees against a model, through a
// reopened database.
TEST(PstHeap, RandomOperationsMatchAModel) {
    heap_fixture f;
    std::mt19937 random(11);
    std::map<heap_id, bytes> model;
    auto some_size = [&] {
        const int pick = static_cast<int>(random() % 10);
        return pick < 6 ? random() % 40 : pick < 9 ? random() % 600 : random() % 3581;
    };
    for (int step = 0; step < 3000; ++step) {
        const int op = static_cast<int>(random() % 4);
        if (op == 0 || model.empty()) {
            const size_t size = some_size();
            const heap_id id = f.heap->allocate_heap_item(size);
            ASSERT_EQ(model.count(id), 0u);
            bytes value(size);
            for (auto& b : value) b = static_cast<uint8_t>(random());
            f.heap->write_item(value, id, 0);
            model[id] = value;
            continue;
        }
        auto it = model.begin();
        std::advance(it, static_cast<long>(random() % model.size()));
        if (op == 1) {
            f.heap->free_heap_item(it->first);
            model.erase(it);
        } else if (op == 2) {
            const size_t size = some_size();
            const heap_id id = f.heap->reallocate_heap_item(it->first, size);
            bytes value(size);
            for (auto& b : value) b = static_cast<uint8_t>(random());
            model.erase(it);
            if (id != 0) {
                f.heap->write_item(value, id, 0);
                model[id] = value;
            }
        } else {
            ASSERT_EQ(f.heap->read_item(it->first), it->second);
        }
    }
    f.n->save();
    auto reopened = f.db->reopen();
    auto heap = heap_impl::open_heap(reopened->open_node(0x122), client_sig_property);
    for (const auto& [id, value] : model) ASSERT_EQ(heap->read_item(id), value);
    EXPECT_TRUE(heap->check().empty());
    EXPECT_TRUE(reopened->check().empty());
}

// Damaged heaps raise database_corrupt (sig_mismatch is one) and never read out of
// bounds, whatever the layer does with them.
TEST(PstHeap, DamagedPagesRaiseDatabaseCorrupt) {
    // One item 01 02 03 04 at 0x20.
    const bytes good{0x10, 0x00, 0xEC, 0xBC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00,
                     0x10, 0x00};
    struct damage {
        const char* name;
        size_t at;
        std::vector<uint8_t> with;
        heap_id id;
    };
    const std::vector<damage> cases = {
        {"heap signature", 2, {0xED}, 0x20},
        {"map offset beyond the page", 0, {0x00, 0xFF}, 0x20},
        {"map offset inside the header", 0, {0x04, 0x00}, 0x20},
        {"map offset odd and past the end", 0, {0x13, 0x00}, 0x20},
        {"allocation count beyond the page", 16, {0xFF, 0x7F}, 0x20},
        {"more freed than allocated", 18, {0x05, 0x00}, 0x20},
        {"first offset inside the header", 20, {0x02, 0x00}, 0x20},
        {"offsets out of order", 22, {0x0B, 0x00}, 0x20},
        {"item reaching into the map", 22, {0x20, 0x00}, 0x20},
        {"item index beyond the map", 0, {0x10, 0x00}, 0x40},
        {"item on a page that is not there", 0, {0x10, 0x00}, 0x10020},
        {"not a heap id", 0, {0x10, 0x00}, 0x21},
        {"heap id with index 0", 0, {0x10, 0x00}, 0x10000},
        {"data too short", 24, {}, 0x20},
    };
    for (const auto& c : cases) {
        bytes data = good;
        if (c.with.empty()) data.resize(6);
        else std::copy(c.with.begin(), c.with.end(), data.begin() + static_cast<long>(c.at));
        auto db = memory_database::create();
        node n = db->create_node_with_data(0x122, data);
        int corrupt = 0;
        auto attempt = [&](auto&& op) {
            try {
                op();
            } catch (const database_corrupt&) {
                ++corrupt;
            } catch (const std::exception& e) {
                ADD_FAILURE() << c.name << ": " << e.what();
            }
        };
        std::shared_ptr<heap_impl> heap;
        attempt([&] { heap = heap_impl::open_heap(n, client_sig_property); });
        if (heap) {
            attempt([&] { heap->item_size(c.id); });
            attempt([&] { heap->read_item(c.id); });
            attempt([&] { heap->reallocate_heap_item(c.id, 100); });
            attempt([&] { heap->free_heap_item(c.id); });
            attempt([&] { heap->allocate_heap_item(10); });
        }
        EXPECT_GT(corrupt, 0) << c.name;
    }
}
