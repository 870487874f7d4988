// Nodes and subnodes over the in-memory database: saving, reopening, copy-on-write,
// shared trees, failures in the middle of a save, and the database's strict checks.
#include "pstcore/memory_database.h"
#include "pstcore/node.h"

#include "tests/pstcore/PstTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

using namespace pstcore;
using pstcore::test::pattern;

namespace {


void set_data(const node& n, const std::vector<uint8_t>& bytes) {
    n->resize(bytes.size());
    if (!bytes.empty()) n->write(bytes.data(), bytes.size(), 0);
}

// A database whose subnode trees split every three entries, and a node 0x200024 in it
// holding `count` value subnodes (data of their id's own size and pattern), saved.
// Answers the subnode ids, in the order they were added.
std::vector<node_id> with_many_subnodes(std::shared_ptr<memory_database>& db, size_t count, unsigned seed) {
    memory_database_options options;
    options.subnode_leaf_capacity = 3;
    options.subnode_branch_capacity = 3;
    db = memory_database::create(options);
    std::vector<node_id> ids(count);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<node_id>(((i + 1) << 5) | 0x1F);
    std::mt19937 random(seed);
    std::shuffle(ids.begin(), ids.end(), random);
    node top = db->create_node(0x200024);
    for (node_id id : ids) {
        node sub = top->create_subnode(id);
        set_data(sub, pattern(id % 300 + 1, static_cast<uint8_t>(id)));
        top->save_subnode(*sub);
    }
    top->save();
    return ids;
}

void expect_clean(const memory_database& db) {
    const auto problems = db.check();
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

}  // namespace

TEST(PstNodes, EmptyNodeHasAnEmptyTreeAndSavesWithoutBlocks) {
    auto db = memory_database::create();
    node n = db->create_node(0x122);
    EXPECT_EQ(n->size(), 0u);
    EXPECT_EQ(n->size_with_subnodes(), 0u);
    n->save();
    EXPECT_EQ(db->index_entry(0x122).data_bid, 0u);
    EXPECT_EQ(db->committed_block_count(), 0u);
    EXPECT_THROW(n->lookup(0x3F), key_not_found<node_id>);
    EXPECT_THROW(db->open_node(0x999), key_not_found<node_id>);
}

// Data of many sizes, up to trees of three branch levels (small branches), grow and
// shrink; each saved state reads back through a reopened database and checks clean.
TEST(PstNodes, DataTreesOfEverySizeSurviveReopen) {
    for (uint16_t version : {format_ansi, format_unicode, format_ost2013}) {
        memory_database_options options;
        options.format_version = version;
        options.data_branch_capacity = 3;
        auto db = memory_database::create(options);
        const size_t page = page_capacity_of(version);
        node n = db->create_node(0x122);
        std::shared_ptr<memory_database> current = db;
        for (size_t size : {size_t{1}, page, page + 1, 3 * page, 3 * page + 5, 10 * page - 1, 28 * page,
                            2 * page + 3, size_t{0}, 4 * page}) {
            const auto bytes = pattern(size, static_cast<uint8_t>(size));
            set_data(n, bytes);
            EXPECT_EQ(n->page_count(), (size + page - 1) / page);
            n->save();
            auto reopened = current->reopen();
            EXPECT_EQ(reopened->open_node(0x122)->read_all(), bytes) << "version " << version << " size " << size;
            EXPECT_EQ(reopened->dump(0x122), bytes);
            expect_clean(*reopened);
        }
    }
}

TEST(PstNodes, PartialWritesCopyOnlyTheTouchedPages) {
    memory_database_options options;
    options.data_branch_capacity = 2;
    auto db = memory_database::create(options);
    node n = db->create_node(0x122);
    auto bytes = pattern(5 * 8176 + 100, 3);
    set_data(n, bytes);
    n->save();
    const size_t before = db->committed_block_count();
    // One byte in the middle of page 3: one leaf and its branch path are replaced.
    const uint8_t x = 0xAA;
    n->write(&x, 1, 3 * 8176 + 17);
    bytes[3 * 8176 + 17] = x;
    n->save();
    EXPECT_EQ(db->committed_block_count(), before);
    auto reopened = db->reopen();
    EXPECT_EQ(reopened->open_node(0x122)->read_all(), bytes);
    expect_clean(*reopened);
    EXPECT_THROW(n->write(&x, 1, bytes.size()), std::out_of_range);
    std::vector<uint8_t> two(2);
    EXPECT_THROW(n->read_page(two.data(), 2, 5, 99), std::out_of_range);
}

TEST(PstNodes, UnsavedChangesAreNotInTheFile) {
    auto db = memory_database::create();
    node n = db->create_node(0x122);
    set_data(n, pattern(100, 1));
    n->save();
    set_data(n, pattern(200, 2));
    node sub = n->create_subnode(0x3F);
    set_data(sub, pattern(10, 3));
    auto reopened = db->reopen();
    node again = reopened->open_node(0x122);
    EXPECT_EQ(again->read_all(), pattern(100, 1));
    EXPECT_THROW(again->lookup(0x3F), key_not_found<node_id>);
}

// A subnode of a subnode: each level enters its container, and after reopening the
// whole chain reads back through new objects.
TEST(PstNodes, SubnodeOfSubnodeSurvivesReopen) {
    auto db = memory_database::create();
    {
        node top = db->create_node(0x200024);
        set_data(top, pattern(50, 1));
        node attachment = top->create_subnode(0x8025);
        set_data(attachment, pattern(9000, 2));
        node value = attachment->create_subnode(0x803F);
        set_data(value, pattern(70, 3));
        value->save();
        EXPECT_EQ(top->size_with_subnodes(), 50u + 9000u + 70u);
    }
    auto reopened = db->reopen();
    node top = reopened->open_node(0x200024);
    EXPECT_EQ(top->subnode_ids(), std::vector<node_id>{0x8025});
    node attachment = top->lookup(0x8025);
    EXPECT_EQ(attachment->read_all(), pattern(9000, 2));
    EXPECT_EQ(attachment->lookup(0x803F)->read_all(), pattern(70, 3));
    EXPECT_EQ(reopened->dump(0x200024, {0x8025, 0x803F}), pattern(70, 3));
    EXPECT_EQ(top->size_with_subnodes(), 50u + 9000u + 70u);
    expect_clean(*reopened);
}

// One node object per node identity: a second lookup, a second open and the container
// hand out the object that is alive, so changes through any of them are saved.
TEST(PstNodes, OneObjectPerNodeIdentity) {
    auto db = memory_database::create();
    node top = db->create_node(0x122);
    node sub = top->create_subnode(0x3F);
    set_data(sub, pattern(10, 1));
    sub->save();
    EXPECT_EQ(db->open_node(0x122), top);
    EXPECT_EQ(top->lookup(0x3F), sub);
    // A second creation of a live, unsaved subnode would make a second object that
    // drifts away from the first.
    node other = top->create_subnode(0x5F);
    EXPECT_THROW(top->create_subnode(0x5F), duplicate_key<node_id>);
    EXPECT_THROW(top->create_subnode(0x3F), duplicate_key<node_id>);
    set_data(top->lookup(0x3F), pattern(20, 2));
    sub->save();
    EXPECT_EQ(db->reopen()->open_node(0x122)->lookup(0x3F)->read_all(), pattern(20, 2));
    try {
        top->create_subnode(0x3F);
        FAIL();
    } catch (const duplicate_key<node_id>& e) {
        EXPECT_STREQ(e.what(), "Node already exists");
    }
}

// Many subnodes in random order through small subnode blocks: the tree splits at
// every level and still finds each one.
TEST(PstNodes, SubnodeTreesSplitAtEveryLevel) {
    std::shared_ptr<memory_database> db;
    const std::vector<node_id> ids = with_many_subnodes(db, 80, 7);
    auto reopened = db->reopen();
    node top = reopened->open_node(0x200024);
    auto sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(top->subnode_ids(), sorted);
    for (node_id id : ids) EXPECT_EQ(top->lookup(id)->read_all(), pattern(id % 300 + 1, static_cast<uint8_t>(id)));
    // Rewriting one subnode replaces its entry in place.
    set_data(top->lookup(ids[5]), pattern(5, 5));
    top->lookup(ids[5])->save();
    EXPECT_EQ(reopened->reopen()->open_node(0x200024)->lookup(ids[5])->read_all(), pattern(5, 5));
    expect_clean(*reopened);
}

// Every save records each changed block once and the node entry after them. Saving a
// node whose data and subnode trees both changed, and saving again and again after
// further changes, must pass the strict database.
TEST(PstNodes, RecordsAreAppliedOnceAndNodeRecordsLast) {
    auto db = memory_database::create();
    node top = db->create_node(0x122);
    for (int round = 0; round < 4; ++round) {
        set_data(top, pattern(3000 + 5000 * static_cast<size_t>(round), static_cast<uint8_t>(round)));
        node sub = round == 0 ? top->create_subnode(0x3F) : top->lookup(0x3F);
        set_data(sub, pattern(100 + static_cast<size_t>(round), static_cast<uint8_t>(round + 9)));
        top->save_subnode(*sub);
        ASSERT_NO_THROW(top->save());
        ASSERT_NO_THROW(top->save());
    }
    auto reopened = db->reopen();
    EXPECT_EQ(reopened->open_node(0x122)->read_all(), pattern(18000, 3));
    EXPECT_EQ(reopened->open_node(0x122)->lookup(0x3F)->read_all(), pattern(103, 12));
    expect_clean(*db);
}

TEST(PstNodes, StrictDatabaseRefusesBrokenRecordLists) {
    auto db = memory_database::create();
    node n = db->create_node(0x122);
    set_data(n, pattern(10, 1));
    n->save();
    const block_id saved = db->index_entry(0x122).data_bid;
    // A record for a block that was never stored.
    EXPECT_THROW(db->apply_block_records({db->make_block_record({0x9990, 0, 0, 0, 2}, block_added)}), std::logic_error);
    // A saved block recorded a second time.
    EXPECT_THROW(db->apply_block_records({db->make_block_record({saved, 1, 10, 10, 2}, block_added)}), std::logic_error);
    // A node record naming a block that is not saved.
    EXPECT_THROW(db->apply_node_records({db->make_node_record({0x122, 0x9990, 0, 0}, 0)}), std::logic_error);
    // A release of a block the node still names.
    db->apply_block_records({db->make_block_record({saved, 0, 0, 0, 0}, block_released)});
    EXPECT_THROW(db->apply_block_records({db->make_block_record({saved, 0, 0, 0, 0}, block_released)}),
                 std::logic_error);
    EXPECT_THROW(db->apply_node_records({db->make_node_record({0x122, saved, 0, 0}, 0)}), std::logic_error);
    // Nothing of the refused lists reached the file.
    EXPECT_EQ(db->reopen()->open_node(0x122)->read_all(), pattern(10, 1));
}

// A failure injected at any point of a save leaves the previous saved state readable,
// and the same save tried again completes.
TEST(PstNodes, FailureInTheMiddleOfASaveKeepsThePreviousState) {
    for (db_operation operation :
         {db_operation::store_block, db_operation::apply_block_records, db_operation::apply_node_records}) {
        for (size_t n : {0u, 1u, 2u}) {
            memory_database_options options;
            options.data_branch_capacity = 2;
            auto db = memory_database::create(options);
            node top = db->create_node(0x122);
            set_data(top, pattern(20000, 1));
            node sub = top->create_subnode(0x3F);
            set_data(sub, pattern(300, 2));
            sub->save();
            const auto before = db->reopen();

            set_data(top, pattern(30000, 3));
            set_data(sub, pattern(400, 4));
            db->fail_after(operation, n);
            bool failed = false;
            try {
                sub->save();
            } catch (const injected_failure&) {
                failed = true;
            }
            auto middle = db->reopen();
            if (failed) {
                EXPECT_EQ(middle->open_node(0x122)->read_all(), pattern(20000, 1));
                EXPECT_EQ(middle->open_node(0x122)->lookup(0x3F)->read_all(), pattern(300, 2));
            }
            db->fail_after(operation, 1000);
            ASSERT_NO_THROW(sub->save());
            auto after = db->reopen();
            EXPECT_EQ(after->open_node(0x122)->read_all(), pattern(30000, 3));
            EXPECT_EQ(after->open_node(0x122)->lookup(0x3F)->read_all(), pattern(400, 4));
            const auto problems = after->check();
            for (const auto& p : problems)
                EXPECT_NE(p.find("saved but nothing names it"), std::string::npos) << p;
        }
    }
}

// A node that takes over another node's trees (a template) shares its blocks; a
// change through either leaves the other as it was, and reference counts stay right.
TEST(PstNodes, SharedTreesAreCopiedOnWrite) {
    memory_database_options options;
    options.data_branch_capacity = 2;
    auto db = memory_database::create(options);
    node tmpl = db->create_node(0x671);
    set_data(tmpl, pattern(3 * 8176 + 10, 1));
    node tmpl_sub = tmpl->create_subnode(0x3F);
    set_data(tmpl_sub, pattern(40, 2));
    tmpl_sub->save();

    node message = db->create_node(0x200024);
    node copy = message->create_subnode(0x671);
    copy->copy_blocks_from(*tmpl);
    copy->save();
    expect_clean(*db);
    EXPECT_EQ(db->reopen()->open_node(0x200024)->lookup(0x671)->lookup(0x3F)->read_all(), pattern(40, 2));

    auto changed = pattern(3 * 8176 + 10, 1);
    changed[2 * 8176 + 1] = 0x55;
    copy->write(&changed[2 * 8176 + 1], 1, 2 * 8176 + 1);
    set_data(copy->lookup(0x3F), pattern(41, 3));
    copy->lookup(0x3F)->save();
    auto reopened = db->reopen();
    EXPECT_EQ(reopened->open_node(0x671)->read_all(), pattern(3 * 8176 + 10, 1));
    EXPECT_EQ(reopened->open_node(0x671)->lookup(0x3F)->read_all(), pattern(40, 2));
    EXPECT_EQ(reopened->open_node(0x200024)->lookup(0x671)->read_all(), changed);
    EXPECT_EQ(reopened->open_node(0x200024)->lookup(0x671)->lookup(0x3F)->read_all(), pattern(41, 3));
    expect_clean(*reopened);
    // The template changes too, on its own.
    set_data(tmpl, pattern(5, 9));
    tmpl->save();
    expect_clean(*db);
    EXPECT_EQ(db->reopen()->open_node(0x200024)->lookup(0x671)->read_all(), changed);
}

TEST(PstNodes, NodeIdsAreFreshAndTyped) {
    auto db = memory_database::create();
    const node_id a = db->allocate_node_id(nid_type_ltp);
    const node_id b = db->allocate_node_id(nid_type_message);
    EXPECT_EQ(nid_type(a), 0x1Fu);
    EXPECT_EQ(nid_type(b), 0x04u);
    EXPECT_NE(a >> 5, b >> 5);
    EXPECT_NE(db->reopen()->allocate_node_id(nid_type_ltp), a);
}

// A subnode object dropped before its save leaves its changes with its container:
// they are there on the next lookup and go to the file with the container's save.
TEST(PstNodes, DroppedSubnodeKeepsItsChanges) {
    auto db = memory_database::create();
    node top = db->create_node(0x200024);
    {
        node sub = top->create_subnode(0x3F);
        set_data(sub, pattern(30, 1));
        node inner = sub->create_subnode(0x5F);
        set_data(inner, pattern(12, 2));
    }
    EXPECT_THROW(top->create_subnode(0x3F), duplicate_key<node_id>);
    EXPECT_EQ(top->lookup(0x3F)->read_all(), pattern(30, 1));
    top->save();
    auto reopened = db->reopen();
    EXPECT_EQ(reopened->open_node(0x200024)->lookup(0x3F)->read_all(), pattern(30, 1));
    EXPECT_EQ(reopened->open_node(0x200024)->lookup(0x3F)->lookup(0x5F)->read_all(), pattern(12, 2));
    expect_clean(*reopened);
}

// Only "not found" means absent: a subnode tree that cannot be read is an error, not
// a free id.
TEST(PstNodes, CreateSubnodePropagatesErrorsOtherThanAbsence) {
    auto db = memory_database::create();
    {
        node top = db->create_node(0x122);
        set_data(top->create_subnode(0x3F), pattern(5, 1));
        top->save();
    }
    auto reopened = db->reopen();
    node top = reopened->open_node(0x122);
    reopened->fail_after(db_operation::load_block, 0);
    EXPECT_THROW(top->create_subnode(0x5F), injected_failure);
    EXPECT_NO_THROW(top->create_subnode(0x5F));
}

// Deleting subnodes from trees of several levels, across saves: the survivors stay
// readable, branches that empty go, the emptied tree leaves the node without a
// subnode block, and every block the deleted subnodes held leaves the file. A live
// object of a deleted subnode is never written again.
TEST(PstNodes, SubnodesDeletedAtEveryLevel) {
    std::shared_ptr<memory_database> db;
    const std::vector<node_id> ids = with_many_subnodes(db, 60, 11);
    auto reopened = db->reopen();
    {
        node top = reopened->open_node(0x200024);
        EXPECT_THROW(top->delete_subnode(0x7FFFFFFF), key_not_found<node_id>);
        node live = top->lookup(ids[0]);
        set_data(live, pattern(9, 9));
        for (size_t i = 0; i < 30; ++i) top->delete_subnode(ids[i]);
        EXPECT_THROW(live->save(), std::logic_error);
        top->save();
    }
    expect_clean(*reopened);
    auto second = reopened->reopen();
    {
        node top = second->open_node(0x200024);
        std::vector<node_id> left(ids.begin() + 30, ids.end());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(top->subnode_ids(), left);
        for (node_id id : left) EXPECT_EQ(top->lookup(id)->read_all(), pattern(id % 300 + 1, static_cast<uint8_t>(id)));
        for (node_id id : left) top->delete_subnode(id);
        EXPECT_TRUE(top->subnode_ids().empty());
        top->save();
    }
    expect_clean(*second);
    EXPECT_EQ(second->index_entry(0x200024).sub_bid, 0u);
    EXPECT_EQ(second->committed_block_count(), 0u);
}
