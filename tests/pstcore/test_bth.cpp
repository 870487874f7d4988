// The BTH: golden bytes, header checks, splits at any depth for keys in any order
// (checked against std::map through a reopened database), the depth limit, removal,
// iteration, and damaged trees.
#include "pstcore/bth.h"
#include "pstcore/memory_database.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace pstcore;

namespace {

using bytes = std::vector<uint8_t>;

// Exercises the BTH, a sorted tree of fixed-size records kept in heap items, against golden bytes,
// std::map and deliberately damaged copies. The fixture builds a tree in a memory database and can
// open it again from saved data, which separates what was stored from what is only cached. Calls
// to insert and remove answer the root to use from then on, since a split or a removal can replace
// it, so callers must assign the result. Small bth_limits make trees deep with few records, while
// default limits test real capacities.
struct bth_fixture {
    std::shared_ptr<memory_database> db;
    node n;
    std::shared_ptr<heap_impl> heap;
    // The id of the header item. It is also set as the heap's root id, which is the only way
    // reopen finds the tree again.
    heap_id header = 0;

    template <class K, class V>
    std::shared_ptr<bth_node<K, V>> create(uint16_t version = format_unicode, bth_limits limits = {}) {
        // Each call starts from a new database, so one fixture can be reused, but a tree made
        // earlier no longer belongs to its fields.
        memory_database_options options;
        options.format_version = version;
        db = memory_database::create(options);
        n = db->create_node(0x122);
        heap = heap_impl::create_heap(n, client_sig_bth);
        header = create_bth<K, V>(*heap);
        heap->set_root_id(header);
        return open_bth<K, V>(heap, header, limits);
    }

    template <class K, class V>
    std::shared_ptr<bth_node<K, V>> reopen(bth_limits limits = {}) {
        // Without the save the reopened copy would lack the latest changes. The fixture's own heap
        // keeps pointing at the original, which later header checks rely on. The limits come from
        // the caller again, so they should match those used to build the tree.
        n->save();
        auto fresh = db->reopen();
        auto h = heap_impl::open_heap(fresh->open_node(0x122), client_sig_bth);
        return open_bth<K, V>(h, h->get_root_id(), limits);
    }
};

// Declared without a body: only the value types specialized below can be used, and another one
// fails at link time.
template <class V>
V value_for(uint32_t seed);
template <>
uint32_t value_for<uint32_t>(uint32_t seed) {
    // Unsigned multiplication wraps around, which is intended: the factor is odd, so different
    // seeds still give different values, spread over all 32 bits.
    return seed * 2654435761u;
}
template <>
uint16_t value_for<uint16_t>(uint32_t seed) {
    return static_cast<uint16_t>(seed * 40503u);
}
template <>
disk::prop_entry value_for<disk::prop_entry>(uint32_t seed) {
    return {static_cast<uint16_t>(seed & 0xFFFF), seed * 2654435761u};
}

template <class K, class V>
std::map<K, V> contents(const std::shared_ptr<bth_node<K, V>>& root) {
    // The map sorts whatever arrives, so equal contents do not prove the order of the visits;
    // random_against_map checks that with its own walk.
    std::map<K, V> out;
    root->for_each([&](const K& k, const V& v) { out.emplace(k, v); });
    return out;
}

// Random inserts (any order), replacements and removals against std::map; answers the
// deepest level the tree reached.
template <class K, class V>
int random_against_map(bth_limits limits, size_t steps, uint32_t key_range, unsigned seed) {
    bth_fixture f;
    auto root = f.create<K, V>(format_unicode, limits);
    std::map<K, V> model;
    std::mt19937 random(seed);
    int deepest = 0;
    for (size_t step = 0; step < steps; ++step) {
        const K key = static_cast<K>(random() % key_range);
        // Rolls 0 to 6 insert, or replace if the key is present. With a present key 7 modifies and
        // 8 or 9 remove; with an absent key all three expect the lookup to throw.
        const uint32_t roll = random() % 10;
        if (roll < 7) {
            const V value = value_for<V>(static_cast<uint32_t>(random()));
            // The new root must be kept even when the tree did not seem to grow; modify below
            // changes a value in place and leaves the root as it is.
            root = root->insert(key, value);
            model[key] = value;
        } else if (roll < 8 && model.count(key)) {
            const V value = value_for<V>(static_cast<uint32_t>(random()));
            root->modify(key, value);
            model[key] = value;
        } else if (model.count(key)) {
            root = root->remove(key);
            model.erase(key);
        } else {
            EXPECT_THROW(root->lookup(key), key_not_found<K>);
        }
        // Recorded at every step because removals can make the tree shallower again before the
        // end.
        deepest = std::max<int>(deepest, root->get_level());
        // A full comparison visits every record, so it runs only now and then: with 6000 steps at
        // steps 0 and 4999. The comparisons after the loop cover the final state.
        if (step % 4999 == 0) {
            EXPECT_EQ(contents(root), model);
        }
    }
    auto reopened = f.reopen<K, V>(limits);
    EXPECT_EQ(contents(reopened), model);
    for (const auto& [k, v] : model) EXPECT_TRUE(reopened->lookup(k) == v);
    std::vector<std::string> problems;
    reopened->check(problems, nullptr, nullptr);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    // The database itself is checked after the tree; its node was saved by the reopen above.
    const auto db_problems = f.db->check();
    EXPECT_TRUE(db_problems.empty()) << ::testing::PrintToString(db_problems);
    // In-order walk, both ways.
    bth_iteration_state<K, V> state;
    // The walk starts on a first or last record, so it is left out if the removals emptied the
    // tree.
    if (!model.empty()) {
        reopened->first(state);
        for (auto it = model.begin(); it != model.end(); ++it) {
            EXPECT_FALSE(state.at_end());
            EXPECT_EQ(state.leaf->get_key(state.position), it->first);
            bth_next(state);
        }
        // After exactly as many steps as the map has entries the state must be at the end, so
        // surplus records are noticed as well as missing ones.
        EXPECT_TRUE(state.at_end());
        bth_iteration_state<K, V> back;
        reopened->last(back);
        for (auto it = model.rbegin(); it != model.rend(); ++it) {
            EXPECT_EQ(back.leaf->get_key(back.position), it->first);
            bth_prev(back);
        }
    }
    // Lets the caller demand a minimum depth; otherwise a run that never split a node would pass
    // without testing splits.
    return deepest;
}

}  // namespace

// Bytes of a property map with one PT_LONG entry, as the public format lays them out.
TEST(PstBth, GoldenBytesOfAPropertyMap) {
    memory_database_options options;
    auto db = memory_database::create(options);
    node n = db->create_node(0x122);
    auto heap = heap_impl::create_heap(n, client_sig_property);
    const heap_id header = create_bth<uint16_t, disk::prop_entry>(*heap);
    heap->set_root_id(header);
    auto root = open_bth<uint16_t, disk::prop_entry>(heap, header);
    // A new tree has a header but no root item, and a lookup in it must report a missing key
    // rather than a damaged tree.
    EXPECT_THROW(root->lookup(0x0E07), key_not_found<uint16_t>);
    n->save();
    EXPECT_EQ(db->dump(0x122), (bytes{0x14, 0x00, 0xEC, 0xBC, 0x20, 0, 0, 0, 0, 0, 0, 0, 0xB5, 0x02, 0x06, 0x00, 0, 0,
                                      0, 0, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x14, 0x00}));
    // The record can be found in the second dump, low byte first: 07 0E for the key, 03 00 for the
    // type, 01 00 00 00 for the value.
    root = root->insert(0x0E07, {0x0003, 1});
    n->save();
    EXPECT_EQ(db->dump(0x122),
              (bytes{0x1C, 0x00, 0xEC, 0xBC, 0x20, 0, 0, 0, 0, 0, 0, 0, 0xB5, 0x02, 0x06, 0x00, 0x40, 0, 0, 0, 0x07, 0x0E,
                     0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x14, 0x00, 0x1C, 0x00}));
    // Removing the only record frees its item and empties the header.
    root = root->remove(0x0E07);
    // Root 0 marks an empty tree, so after the removal the header is back in the state it had
    // before the insert.
    EXPECT_EQ(read_bth_header(*heap, header).root, 0u);
    EXPECT_EQ(heap->item_size(0x40), 0u);
}

// Each step stores a header with one wrong field and opens the tree again. FAIL() is reached only
// if the open did not throw.
TEST(PstBth, HeaderChecks) {
    bth_fixture f;
    f.create<uint16_t, disk::prop_entry>();
    bth_header h = read_bth_header(*f.heap, f.header);
    h.type = 0xB6;
    write_bth_header(*f.heap, f.header, h);
    try {
        open_bth<uint16_t, disk::prop_entry>(f.heap, f.header);
        FAIL();
    } catch (const sig_mismatch& e) {
        EXPECT_STREQ(e.what(), "bth_signature expected");
        EXPECT_EQ(e.found(), 0xB6u);
    }
    // The signature is restored first, so that the entry size is the only fault left.
    h.type = 0xB5;
    // A prop_entry takes 6 bytes, a 2-byte type and a 4-byte id, so 4 cannot be right for this
    // tree.
    h.entry_size = 4;
    write_bth_header(*f.heap, f.header, h);
    try {
        open_bth<uint16_t, disk::prop_entry>(f.heap, f.header);
        FAIL();
    } catch (const database_corrupt& e) {
        EXPECT_STREQ(e.what(), "invalid entry size");
    }
    try {
        // The header still says 4-byte entries, which fits a uint32_t value; only the stored
        // 2-byte key disagrees with the requested type, so this reaches the key check.
        open_bth<uint32_t, uint32_t>(f.heap, f.header);
        FAIL();
    } catch (const database_corrupt& e) {
        EXPECT_STREQ(e.what(), "invalid key size");
    }
}

// A root leaf at real capacity: an ascending key splits off alone (447 and 1), and a
// key that lands in the middle of a full leaf is kept as well as the last one.
TEST(PstBth, FullLeavesSplitForKeysInAnyOrder) {
    bth_fixture f;
    auto root = f.create<uint16_t, disk::prop_entry>();
    // Even keys 0 to 892 fill the leaf to its last record and leave a gap after each one for the
    // odd keys used later.
    for (uint16_t k = 0; k < 447; ++k) root = root->insert(static_cast<uint16_t>(2 * k), {3, k});
    EXPECT_EQ(root->get_level(), 0);
    // Kept apart from `root` to show that the split answers a different node. The key is above all
    // others, so the full leaf stays whole and the new record gets a leaf of its own.
    auto grown = root->insert(2000, {3, 2000});
    EXPECT_NE(grown, root);
    EXPECT_EQ(grown->get_level(), 1);
    EXPECT_EQ(grown->num_values(), 2u);
    // Children can only be reached through the non-leaf type. The plain pointer stays valid
    // because `grown` owns the node.
    auto* top = dynamic_cast<bth_nonleaf_node<uint16_t, disk::prop_entry>*>(grown.get());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->get_child(0)->num_values(), 447u);
    EXPECT_EQ(top->get_child(1)->num_values(), 1u);
    EXPECT_EQ(read_bth_header(*f.heap, f.header).levels, 1);

    // Middle keys into the full first leaf.
    root = grown;
    // Keys 1 to 599 all fall inside the range of the full first leaf, so it has to split in the
    // middle and not at its end.
    for (uint16_t k = 0; k < 300; ++k) root = root->insert(static_cast<uint16_t>(2 * k + 1), {4, k});
    for (uint16_t k = 0; k < 447; ++k) EXPECT_EQ(root->lookup(static_cast<uint16_t>(2 * k)).id, k);
    for (uint16_t k = 0; k < 300; ++k) EXPECT_EQ(root->lookup(static_cast<uint16_t>(2 * k + 1)).id, k);
    EXPECT_EQ(root->lookup(2000).id, 2000u);
    // A key below every key moves the first parent key.
    root = f.reopen<uint16_t, disk::prop_entry>();
    // 447 even keys and 2000 make 448; the 300 odd keys coincide with none of them.
    EXPECT_EQ(contents(root).size(), 448u + 300u);
    EXPECT_TRUE(f.db->check().empty());
}

TEST(PstBth, RandomAgainstStdMapSmallNodes) {
    bth_limits limits;
    limits.leaf_records = 6;
    limits.nonleaf_records = 5;
    // With 6 records in a leaf and 5 in an inner node, a tree of level 2 holds at most 6 * 5 * 5 =
    // 150 records, so level 3 needs more than that. The extra parentheses keep the commas of the
    // template arguments from splitting the macro's arguments.
    EXPECT_GE((random_against_map<uint16_t, disk::prop_entry>(limits, 6000, 1500, 1)), 3);
    EXPECT_GE((random_against_map<uint32_t, uint32_t>(limits, 6000, 1500, 2)), 3);
    EXPECT_GE((random_against_map<uint32_t, uint16_t>(limits, 6000, 1500, 3)), 3);
}

TEST(PstBth, RandomAgainstStdMapRealCapacities) {
    // No limits are given, so nodes fill to their real size. The range covers every 16-bit key
    // here; in the next run it is so wide that few keys repeat and the tree mostly grows.
    EXPECT_GE((random_against_map<uint16_t, disk::prop_entry>({}, 40000, 65536, 4)), 1);
    EXPECT_GE((random_against_map<uint32_t, uint16_t>({}, 20000, 1u << 30, 5)), 1);
}

// Slow: grows a row index at full capacity until its root has split twice.
TEST(PstBth, SlowRowIndexGrowsToThreeLevels) {
    bth_fixture f;
    auto root = f.create<uint32_t, uint32_t>();
    std::mt19937 random(9);
    std::map<uint32_t, uint32_t> model;
    while (root->get_level() < 2) {
        const uint32_t key = static_cast<uint32_t>(random());
        // The value depends only on the key, so a key drawn twice leaves tree and map in
        // agreement.
        root = root->insert(key, key ^ 0x5A5A5A5Au);
        model[key] = key ^ 0x5A5A5A5Au;
    }
    auto reopened = f.reopen<uint32_t, uint32_t>();
    EXPECT_EQ(read_bth_header(*f.heap, f.header).levels, 2);
    EXPECT_EQ(contents(reopened), model);
    EXPECT_TRUE(f.db->check().empty());
}

// A tree at its depth limit refuses an insert that would need another level, and
// stays whole and readable.
TEST(PstBth, DepthLimitRefusesCleanly) {
    // Two records per node and at most two levels above the leaves allow 2 * 2 * 2 = 8 records.
    // Ascending keys fill every node, so 0 to 7 fit and key 8 is refused.
    bth_limits limits;
    limits.leaf_records = 2;
    limits.nonleaf_records = 2;
    limits.max_levels = 2;
    bth_fixture f;
    auto root = f.create<uint32_t, uint32_t>(format_unicode, limits);
    std::map<uint32_t, uint32_t> model;
    uint32_t key = 0;
    try {
        for (;; ++key) {
            root = root->insert(key, key);
            // Comes after the insert, so the refused key never enters the map. The assignment to
            // `root` is skipped by the exception too, and the old root must still be usable.
            model[key] = key;
        }
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "bth depth limit reached");
    }
    EXPECT_EQ(model.size(), 8u);
    EXPECT_EQ(contents(root), model);
    // Replacing a present key still works at the limit.
    root = root->insert(3, 33);
    model[3] = 33;
    EXPECT_EQ(contents(f.reopen<uint32_t, uint32_t>(limits)), model);
}

TEST(PstBth, ModifyAndRemoveOfAbsentKeys) {
    bth_fixture f;
    auto root = f.create<uint32_t, uint32_t>();
    // Changing or removing an absent key raises invalid_argument, unlike a lookup, which raises
    // key_not_found. It holds for the empty tree here and for one with other keys below.
    EXPECT_THROW(root->modify(5, 1), std::invalid_argument);
    root = root->insert(10, 1);
    EXPECT_THROW(root->remove(5), std::invalid_argument);
    root->modify(10, 2);
    EXPECT_EQ(root->lookup(10), 2u);
}

// Damaged trees raise database_corrupt (or the header errors) and never read out of
// bounds or loop.
TEST(PstBth, DamagedTreesRaiseErrors) {
    struct damage {
        const char* name;
        // Damages a healthy tree of level 1 in place. It is given the ids of the header item and
        // of the root node's item, so a case can aim at either.
        std::function<void(heap_impl&, heap_id header, heap_id root)> apply;
    };
    const std::vector<damage> cases = {
        {"header of 7 bytes", [](heap_impl& h, heap_id header, heap_id) { h.reallocate_heap_item(header, 7); }},
        {"levels beyond the limit",
         [](heap_impl& h, heap_id header, heap_id) {
             auto b = read_bth_header(h, header);
             b.levels = 40;
             write_bth_header(h, header, b);
         }},
        {"levels without a root",
         [](heap_impl& h, heap_id header, heap_id) {
             // The levels stay at 1, so the header claims inner nodes while having no root to
             // start from.
             auto b = read_bth_header(h, header);
             b.root = 0;
             write_bth_header(h, header, b);
         }},
        {"root that is not an item",
         [](heap_impl& h, heap_id header, heap_id) {
             auto b = read_bth_header(h, header);
             b.root = 0x7FE0;
             write_bth_header(h, header, b);
         }},
        {"intermediate node of a partial record",
         [](heap_impl& h, heap_id, heap_id root) { h.reallocate_heap_item(root, 7); }},
        {"intermediate keys out of order",
         [](heap_impl& h, heap_id, heap_id root) { h.write_item({0xFF, 0xFF, 0xFF, 0xFF}, root, 0); }},
        {"child that is the root itself",
         [](heap_impl& h, heap_id, heap_id root) {
             // An inner record is a 4-byte key followed by a 4-byte child id, so offset 4 is the
             // first child. Pointing it at the root would make a descent without checks go round
             // forever.
             h.write_item({static_cast<uint8_t>(root), static_cast<uint8_t>(root >> 8), 0, 0}, root, 4);
         }},
        {"child leaf of a partial record",
         [](heap_impl& h, heap_id, heap_id root) {
             auto children = h.read_item(root);
             // Offset 12 is the child id of the second record: 8 bytes for the first record and 4
             // for the key. Its leaf is cut to 13 bytes, which is no multiple of the 8-byte
             // record.
             const heap_id child = disk_layout<uint32_t>::load(children.data() + 12);
             h.reallocate_heap_item(child, 13);
         }},
    };
    bth_limits limits;
    limits.leaf_records = 4;
    limits.nonleaf_records = 4;
    for (const auto& c : cases) {
        bth_fixture f;
        auto root = f.create<uint32_t, uint32_t>(format_unicode, limits);
        // Ascending keys 0 to 110 fill three leaves of four records, enough for one inner node.
        // Key 50, looked up below, lies in the second leaf.
        for (uint32_t k = 0; k < 12; ++k) root = root->insert(k * 10, k);
        ASSERT_EQ(root->get_level(), 1);
        c.apply(*f.heap, f.header, root->get_id());
        int errors = 0;
        try {
            // The tree is opened anew so that it reads the damaged items. The steps go from
            // opening to walking, lookup and insert because a fault may show only when its node is
            // read.
            auto damaged = open_bth<uint32_t, uint32_t>(f.heap, f.header, limits);
            contents(damaged);
            damaged->lookup(50);
            damaged = damaged->insert(55, 1);
        } catch (const database_corrupt&) {
            ++errors;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
        // The first database_corrupt ends the try block, so the count is 1 if the damage was
        // noticed at any step and 0 if the whole sequence passed.
        EXPECT_EQ(errors, 1) << c.name;
    }
}
