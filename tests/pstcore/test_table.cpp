// The table context: golden TCINFO and row bytes, paged matrices in each format,
// cells of every width through a reopened database, row deletion, added columns, odd
// tables that must not divide by zero, and damaged tables.
#include "pstcore/bytes.h"
#include "pstcore/memory_database.h"
#include "pstcore/table.h"

#include "tests/pstcore/PstTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace pstcore;
using pstcore::test::pattern;

namespace {

using bytes = std::vector<uint8_t>;


// Holds a memory database with one node, 0x60E, that already carries an empty table context. Each
// test opens its own table or heap on n, so all of them work on the same node, and damage written
// through a heap is seen by the next table opened on it.
struct table_fixture {
    std::shared_ptr<memory_database> db;
    node n;
    explicit table_fixture(uint16_t version = format_unicode, std::vector<uint32_t> tags = {}) {
        memory_database_options options;
        options.format_version = version;
        db = memory_database::create(options);
        n = db->create_node(0x60E);
        create_table_context(n, tags);
    }
    // Saves the node first and then opens a table from a second database, so what the caller reads
    // has passed through the stored form and not through the state of a live table.
    std::shared_ptr<table_impl> reopened() {
        n->save();
        return open_table(db->reopen()->open_node(0x60E));
    }
};

// Besides the row id and version, 20 PT_LONG, one PT_I8 and one PT_BOOLEAN column:
// 97 bytes of cells and a 3-byte bitmap, 100-byte rows.
std::vector<uint32_t> hundred_byte_row() {
    // The widths add up as 4 + 4 for row id and version, 20 * 4, 8 and 1, which is 97. The 24
    // columns fill three bitmap bytes exactly, so one more column would need a fourth.
    std::vector<uint32_t> tags;
    for (uint32_t k = 0; k < 20; ++k) tags.push_back(((0x6700 + k) << 16) | PT_LONG);
    tags.push_back(0x68000014);
    tags.push_back(0x6801000B);
    return tags;
}

}  // namespace

TEST(PstTable, GoldenTableInfoAndRow) {
    table_fixture f;
    auto heap = heap_impl::open_heap(f.n, client_sig_table);
    // Read in little-endian: signature 0x7C, 2 columns, then four 16-bit offsets, the last of them
    // (byte 8) the row size of 9: 8 bytes of cells and 1 of bitmap. Byte 10 holds the row index id
    // 0x20 and byte 14 the matrix id, still 0. From byte 22 each column takes 8 bytes: type, id,
    // cell offset, width and bit.
    EXPECT_EQ(heap->read_item(heap->get_root_id()),
              (bytes{0x7C, 0x02, 0x08, 0x00, 0x08, 0x00, 0x08, 0x00, 0x09, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0xF2, 0x67, 0x00, 0x00, 0x04, 0x00,
                     0x03, 0x00, 0xF3, 0x67, 0x04, 0x00, 0x04, 0x01}));
    // The empty row index: 4-byte keys, 4-byte entries, no levels and no root.
    EXPECT_EQ(heap->read_item(0x20), (bytes{0xB5, 0x04, 0x04, 0x00, 0, 0, 0, 0}));
    table t(f.n);
    EXPECT_EQ(t->add_row(0x1234), 0u);
    // The info has to be read again, because the first row is what puts a matrix id at byte 14.
    const auto info = heap->read_item(heap->get_root_id());
    const heap_id rows = disk_layout<uint32_t>::load(info.data() + 14);
    // Row id 0x1234, version 0, then the bitmap. Bits count from the top of the byte, so columns 0
    // and 1 give 0x80 + 0x40 = 0xC0; the version cell exists although its value is 0.
    EXPECT_EQ(heap->read_item(rows), (bytes{0x34, 0x12, 0, 0, 0, 0, 0, 0, 0xC0}));
    EXPECT_EQ(t->lookup_row(0x1234), 0u);
    EXPECT_THROW(t->lookup_row(0x1235), key_not_found<uint32_t>);
    EXPECT_THROW(t->add_row(0x1234), duplicate_key<uint32_t>);
    EXPECT_EQ(t->size(), 1u);
}

TEST(PstTable, PagedMatricesInEachFormat) {
    // Rows do not straddle pages: 8176 / 100 gives 81 rows and 76 unused bytes, 8180 gives 81 and
    // 80, and 65512 gives 655 and 12.
    struct row {
        uint16_t version;
        size_t per_page;
        size_t page;
    };
    for (const row& r : {row{format_unicode, 81, 8176}, row{format_ansi, 81, 8180}, row{format_ost2013, 655, 65512}}) {
        table_fixture f(r.version, hundred_byte_row());
        table t(f.n);
        // Three rows more than a page holds, so that the second page is in use but only partly
        // filled.
        const size_t count = r.per_page + 3;
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(t->add_row(0x1000 + i), i);
            t->set_cell_value(i, 0x67000003, i * 3);
        }
        // 36 rows (3600 bytes) no longer fit a heap item: the matrix is in a subnode.
        auto heap = heap_impl::open_heap(f.n);
        const auto info = heap->read_item(heap->get_root_id());
        const uint32_t hnid = disk_layout<uint32_t>::load(info.data() + 14);
        // The low five bits tell the two kinds of id apart: zero for a heap item, nonzero for a
        // subnode.
        EXPECT_EQ(hnid & 0x1F, 0x1Fu);
        auto reopened = f.reopened();
        EXPECT_EQ(reopened->size(), count);
        const auto data = f.db->dump(0x60E, {hnid});
        // The first page counts with its full size, padding included, while the last one ends
        // after its three rows.
        ASSERT_EQ(data.size(), r.page + 3 * 100) << r.version;
        // Row 81 of the Unicode table therefore starts at byte 8176 and not at 8100.
        EXPECT_EQ(disk_layout<uint32_t>::load(data.data() + r.page), 0x1000u + r.per_page);
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(reopened->lookup_row(0x1000 + i), i);
            EXPECT_EQ(reopened->get_cell_value(i, 0x67000003), i * 3);
            EXPECT_EQ(reopened->get_row_id(i), 0x1000 + i);
        }
        // Deleting the last row of page 0 moves the first row of page 1 up.
        t->delete_row(r.per_page - 1);
        // With 81 rows a page, row 80 goes and id 0x1051 takes its place. The row index has to
        // follow the move, which the lookup by id checks.
        EXPECT_EQ(t->get_row_id(r.per_page - 1), 0x1000 + r.per_page);
        EXPECT_EQ(t->lookup_row(0x1000 + r.per_page), r.per_page - 1);
        EXPECT_EQ(t->size(), count - 1);
        auto after = f.reopened();
        EXPECT_EQ(after->size(), count - 1);
        // Rows behind the deleted one keep their cells as they move: with 84 rows, the last is now
        // row 82 and still holds 83 * 3 = 249.
        EXPECT_EQ(after->get_cell_value(count - 2, 0x67000003), (count - 1) * 3);
        EXPECT_TRUE(f.db->check().empty()) << ::testing::PrintToString(f.db->check());
    }
}

TEST(PstTable, CellsOfEveryWidthSurviveReopen) {
    // The low 16 bits of a tag are the type, so these columns cover cells of 1, 2 and 8 bytes and
    // three types whose cell holds only a 4-byte id of a value stored elsewhere.
    table_fixture f(format_unicode, {0x0E07000B, 0x0E080002, 0x0E090040, 0x3001001F, 0x3002001E, 0x0FFF0102});
    {
        table t(f.n);
        for (uint32_t i = 0; i < 3; ++i) t->add_row(100 + i);
        t->set_cell_value(0, 0x0E07000B, 1);
        t->set_cell_value(1, 0x0E080002, 0xFFFF);
        // Needs more than 32 bits, so a cell cut to four bytes would show.
        t->set_cell_value(2, 0x0E090040, 116444736000000000ull);
        t->write_cell(0, 0x3001001F, {0x61, 0, 0x62, 0});
        // The PT_STRING8 column takes two bytes per character here and gives back one: six bytes
        // go in and "abc" is read after the reopen.
        t->write_cell(1, 0x3002001E, {0x61, 0, 0x62, 0, 0x63, 0});
        // 3579 bytes is the largest value that stays in a heap item; one byte more moves it to a
        // subnode. The two checks of the low five bits below pin that border.
        t->write_cell(0, 0x0FFF0102, pattern(3579, 1));
        t->write_cell(1, 0x0FFF0102, pattern(3580, 2));
        // Writing an empty value leaves the cell absent, so after the reopen it does not exist and
        // reading it raises key_not_found.
        t->write_cell(2, 0x3001001F, {});
        EXPECT_EQ(t->get_cell_value(0, 0x0FFF0102) & 0x1F, 0u);
        EXPECT_EQ(t->get_cell_value(1, 0x0FFF0102) & 0x1F, 0x1Fu);
        // Rewriting a cell frees the heap item of its old value.
        t->write_cell(0, 0x3001001F, {0x7A, 0});
        t->save();
    }
    auto t = f.reopened();
    EXPECT_EQ(t->get_cell_value(0, 0x0E07000B), 1u);
    EXPECT_EQ(t->get_cell_value(1, 0x0E080002), 0xFFFFu);
    EXPECT_EQ(t->get_cell_value(2, 0x0E090040), 116444736000000000ull);
    EXPECT_EQ(t->read_cell(0, 0x3001001F), (bytes{0x7A, 0}));
    EXPECT_EQ(t->read_cell(1, 0x3002001E), (bytes{'a', 'b', 'c'}));
    EXPECT_EQ(t->read_cell(0, 0x0FFF0102), pattern(3579, 1));
    EXPECT_EQ(t->read_cell(1, 0x0FFF0102), pattern(3580, 2));
    EXPECT_EQ(t->get_cell_size(1, 0x0FFF0102), 3580u);
    EXPECT_FALSE(t->prop_exists(2, 0x3001001F));
    // An unknown column is merely absent when asked about, but setting a cell in it is the
    // caller's error. A row past the end is out_of_range even where the column exists.
    EXPECT_FALSE(t->prop_exists(0, 0x7777001F));
    EXPECT_THROW(t->get_cell_value(2, 0x3001001F), key_not_found<uint32_t>);
    EXPECT_THROW(t->get_cell_value(3, 0x3001001F), std::out_of_range);
    EXPECT_THROW(t->set_cell_value(0, 0x7777001F, 1), std::invalid_argument);
    // The column is found by its id 0x3002 alone; the type half of the argument is 0 here and the
    // real type comes back.
    EXPECT_EQ(t->get_prop_type(0x30020000), PT_STRING8);
    t->clear_cell(0, 0x0E07000B);
    EXPECT_FALSE(t->prop_exists(0, 0x0E07000B));
    EXPECT_TRUE(f.db->check().empty()) << ::testing::PrintToString(f.db->check());
}

TEST(PstTable, AddedColumnsWidenEveryRow) {
    // Six 4-byte columns join the row id and version, giving 32 bytes of cells and a full one-byte
    // bitmap: 33-byte rows.
    table_fixture f(format_unicode, {0x10000003, 0x10010003, 0x10020003, 0x10030003, 0x10040003, 0x10050003});
    table t(f.n);
    for (uint32_t i = 0; i < 50; ++i) {
        t->add_row(i + 1);
        t->set_cell_value(i, 0x10050003, i);
    }
    // Eight columns fill a one-byte bitmap: a ninth PT_BOOLEAN takes a cell byte and a
    // bitmap byte, bit 8, clear in every row.
    t->add_column(0x1100000B);
    auto heap = heap_impl::open_heap(f.n);
    const auto info = heap->read_item(heap->get_root_id());
    // Rows grow from 33 to 35 bytes and the cells now end at 33 instead of 32, so the bitmap moves
    // too. All 50 rows must be laid out anew without losing their values.
    EXPECT_EQ(disk_layout<uint16_t>::load(info.data() + 8), 8u + 24u + 1u + 2u);
    for (uint32_t i = 0; i < 50; ++i) {
        EXPECT_FALSE(t->prop_exists(i, 0x1100000B));
        EXPECT_EQ(t->get_cell_value(i, 0x10050003), i);
    }
    t->set_cell_value(7, 0x1100000B, 1);
    t->add_column(0x12000002);
    t->add_column(0x13000014);
    // The id 0x1300 is taken already, and a different type does not make it a new column. The type
    // 0x0099 below is refused as well, and the count of 11 after the reopen shows that neither
    // call left a column behind.
    EXPECT_THROW(t->add_column(0x13000003), duplicate_key<uint32_t>);
    EXPECT_THROW(t->add_column(0x14000099), std::invalid_argument);
    auto reopened = f.reopened();
    EXPECT_EQ(reopened->get_cell_value(7, 0x1100000B), 1u);
    EXPECT_EQ(reopened->get_cell_value(49, 0x10050003), 49u);
    EXPECT_EQ(reopened->get_prop_list().size(), 11u);
    EXPECT_TRUE(f.db->check().empty());
}

// Tables that would divide by zero or point at nothing.
TEST(PstTable, OddTables) {
    {
        // No columns: no rows, and adding one is refused as damage (every table has its
        // row id column) before anything changes.
        auto db = memory_database::create();
        // The table is put together by hand, since create_table_context would give it the row id
        // and version columns.
        node n = db->create_node(0x60E);
        auto heap = heap_impl::create_heap(n, client_sig_table);
        const heap_id index = create_bth<uint32_t, uint32_t>(*heap);
        // Just the fixed part of the info, without column entries. The column count at byte 1 and
        // the row size at byte 8 stay 0, which is what a rows-per-page division would trip over.
        std::vector<uint8_t> info(22, 0);
        info[0] = 0x7C;
        disk_layout<uint32_t>::store(info.data() + 10, index);
        const heap_id root = heap->allocate_heap_item(22);
        heap->write_item(info, root, 0);
        // Makes the item the heap's root, which is where the table looks for its info.
        heap->set_root_id(root);
        table t(n);
        EXPECT_EQ(t->size(), 0u);
        EXPECT_THROW(t->add_row(1), database_corrupt);
        EXPECT_THROW(t->lookup_row(1), key_not_found<uint32_t>);
        EXPECT_EQ(t->size(), 0u);
    }
    {
        // The only row deleted: the matrix pointer goes; an emptied paged matrix has no rows.
        table_fixture f;
        table t(f.n);
        t->add_row(5);
        t->delete_row(0);
        EXPECT_EQ(t->size(), 0u);
        auto heap = heap_impl::open_heap(f.n);
        // Byte 14 is the matrix id, back at 0 as in a table that never had a row.
        EXPECT_EQ(disk_layout<uint32_t>::load(heap->read_item(heap->get_root_id()).data() + 14), 0u);
        // 500 rows of 9 bytes are 4500 bytes, more than the 3579 a heap item takes, so this matrix
        // is paged before it is emptied from the end.
        for (uint32_t i = 0; i < 500; ++i) t->add_row(i + 1);
        while (t->size() > 0) t->delete_row(t->size() - 1);
        EXPECT_EQ(f.reopened()->size(), 0u);
        EXPECT_THROW(t->delete_row(0), std::out_of_range);
    }
    {
        // Column numbers and bits are single bytes: the 256th column is refused.
        table_fixture f;
        table t(f.n);
        t->add_row(1);
        EXPECT_THROW(
            {
                for (uint32_t k = 0; k < 260; ++k) t->add_column(((0x4000 + k) << 16) | PT_I8);
            },
            std::length_error);
        // Two columns were there at the start and 253 more fit. The next is refused before it
        // changes anything: the list stays at 255 and the row is still readable.
        EXPECT_EQ(t->get_prop_list().size(), 255u);
        EXPECT_EQ(t->get_row_id(0), 1u);
    }
    // Two ways to be no table: node 0x730 raises not_implemented, while a table heap without
    // items, whose root id is 0, opens as a null pointer.
    EXPECT_THROW(open_table(memory_database::create()->create_node_with_data(0x730, {})), not_implemented);
    EXPECT_FALSE(open_table(memory_database::create()->create_node_with_data(
        0x60E, {0x0C, 0x00, 0xEC, 0x7C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0x00})));
}

TEST(PstTable, DamagedTablesRaiseDatabaseCorrupt) {
    // One overwrite of the info, at a byte offset. Column entries start at 22 and take 8 bytes, so
    // byte 37 is the bit number of the second column (22 + 8 + 7), and 0x0F asks for bit 15 of an
    // 8-bit bitmap.
    struct damage {
        const char* name;
        size_t at;
        std::vector<uint8_t> with;
    };
    // Offsets into the TCINFO of a table with two columns and one row.
    const std::vector<damage> cases = {
        {"table signature", 0, {0x7D}},
        {"columns beyond the info", 1, {0x09}},
        {"offsets out of order", 2, {0x09, 0x00}},
        {"bitmap too small", 8, {0x08, 0x00}},
        {"row wider than a page", 8, {0xFF, 0xFF}},
        {"cell of width 3", 28, {0x04, 0x03}},
        {"cell beyond the row", 36, {0x06}},
        {"bit beyond the bitmap", 37, {0x0F}},
        {"matrix not a whole number of rows", 8, {0x0A, 0x00}},
        {"row index header that is not one", 10, {0x40, 0x00}},
        {"matrix in a missing subnode", 14, {0x3F, 0x00, 0x00, 0x00}},
    };
    // Each case damages a fresh table, so no case sees the damage of another.
    for (const auto& c : cases) {
        table_fixture f;
        {
            table t(f.n);
            t->add_row(9);
        }
        auto heap = heap_impl::open_heap(f.n);
        auto info = heap->read_item(heap->get_root_id());
        std::copy(c.with.begin(), c.with.end(), info.begin() + static_cast<long>(c.at));
        // Written straight to the heap item, past the table code. The table above is closed by
        // then, and the one opened below has to parse the damaged bytes.
        heap->write_item(info, heap->get_root_id(), 0);
        int errors = 0;
        try {
            // Opening and reading share the try block, because some damage shows while the info is
            // parsed and some only when the row is reached.
            table t(f.n);
            t->get_cell_value(0, tag_ltp_row_id);
        } catch (const database_corrupt&) {
            ++errors;
        } catch (const key_not_found<uint32_t>&) {
            // Counts as found too: damage may make the row id cell look absent. Any other
            // exception fails the test, and so does a read that succeeds.
            ++errors;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
        EXPECT_EQ(errors, 1) << c.name;
    }
}

// Damage that only shows when the table is written: each write raises database_corrupt
// (or succeeds), never a caller's error.
TEST(PstTable, WritesToDamagedTablesRaiseDatabaseCorrupt) {
    constexpr uint32_t kBinary = 0x10000102;
    struct parts {
        // The items the cases damage: root is the table info, index the row index header and rows
        // the matrix.
        std::shared_ptr<heap_impl> heap;
        heap_id root, index, rows;
    };
    using damage_fn = std::function<void(parts&)>;
    // Overwrites part of an item in place and keeps its size. The copy has no bounds check, so
    // `at` plus the length of `with` must stay within the item.
    auto patch = [](heap_impl& heap, heap_id id, size_t at, std::vector<uint8_t> with) {
        auto bytes = heap.read_item(id);
        std::copy(with.begin(), with.end(), bytes.begin() + static_cast<long>(at));
        heap.write_item(bytes, id, 0);
    };
    auto le32 = [](uint32_t v) { return le_bytes(v, 4); };
    // Rows of 4 (row id) + 4 (version) + 4 (binary) bytes and a 1-byte bitmap; two rows, ids 9 and 10.
    const struct {
        const char* name;
        damage_fn apply;
    } cases[] = {
        {"row index with 2-byte keys", [&](parts& p) { patch(*p.heap, p.index, 1, {0x02}); }},
        {"row index with 2-byte entries", [&](parts& p) { patch(*p.heap, p.index, 2, {0x02}); }},
        {"row index header that is the table info", [&](parts& p) { patch(*p.heap, p.root, 10, le32(p.root)); }},
        {"matrix that is the row index header", [&](parts& p) { patch(*p.heap, p.root, 14, le32(p.index)); }},
        {"second row's id missing from the index", [&](parts& p) { patch(*p.heap, p.rows, 13, {77}); }},
        {"two rows with one row id", [&](parts& p) { patch(*p.heap, p.rows, 13, {9}); }},
        // Columns in id order: the binary one at 22, the row id at 30, the version at 38.
        {"row id column renamed", [&](parts& p) { patch(*p.heap, p.root, 32, {0xF4}); }},
        {"a 4-byte type in an 8-byte cell", [&](parts& p) { patch(*p.heap, p.root, 36, {0x08}); }},
    };
    // These run in this order on the same node, so a write that succeeds leaves its change for the
    // next one.
    const std::function<void(table_impl&)> writes[] = {
        [](table_impl& t) { t.add_row(11); },
        [](table_impl& t) { t.set_cell_value(0, tag_ltp_row_ver, 5); },
        [&](table_impl& t) { t.write_cell(0, kBinary, pattern(30, 2)); },
        [](table_impl& t) { t.delete_row(0); },
        [](table_impl& t) { t.add_column(0x3001001F); },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table_fixture f(format_unicode, {kBinary});
        parts p;
        {
            table t(f.n);
            t->add_row(9);
            t->add_row(10);
            t->write_cell(0, kBinary, pattern(20, 1));
            t->write_cell(1, kBinary, pattern(20, 2));
            // The ids are taken after the last write, so they name the items the finished table
            // uses.
            p.heap = heap_impl::open_heap(f.n);
            p.root = p.heap->get_root_id();
            const auto info = p.heap->read_item(p.root);
            p.index = disk_layout<uint32_t>::load(info.data() + 10);
            p.rows = disk_layout<uint32_t>::load(info.data() + 14);
            // Two rows of 13 bytes. The cases that patch the matrix at 13 rely on this: it is the
            // low byte of the second row's id.
            ASSERT_EQ(p.heap->item_size(p.rows), 26u);
        }
        c.apply(p);
        int corrupt = 0;
        for (const auto& write : writes) {
            try {
                // A new table for each write, so the damage is read afresh and not hidden by what
                // an earlier table had in memory. Opening it may already raise the error.
                table t(f.n);
                write(*t.impl());
            } catch (const database_corrupt&) {
                ++corrupt;
            } catch (const key_not_found<uint32_t>&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
        // Not every write touches the damaged part, so one database_corrupt among the five is
        // enough. A key_not_found is let pass without counting.
        EXPECT_GT(corrupt, 0);
    }
}

// Values a table no longer points at are freed: the heap items and value subnodes of
// deleted rows and of overwritten or cleared cells, and the subnode of a paged matrix that lost
// its last row. After each case the table holds what an unused table holds, and the
// database's check (which reports heap items and value subnodes that nothing reaches)
// is clean.
TEST(PstTable, ReleasedValuesLeaveNothingBehind) {
    constexpr uint32_t kBinary = 0x10000102;
    using step = std::function<void(table_impl&)>;
    // Ids start at 0x100 on each call, so the table must be empty or the ids would be duplicates.
    const auto add_rows = [](table_impl& t, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) t.add_row(0x100 + i);
    };
    const struct {
        const char* name;
        step run;
    } cases[] = {
        {"deleted rows", [&](table_impl& t) {
             add_rows(t, 3);
             t.write_cell(0, kBinary, pattern(40, 1));
             // 5000 bytes go to a subnode, while the 40 and 7 bytes of the other rows stay in the
             // heap, so the deletions have to free both kinds.
             t.write_cell(1, kBinary, pattern(5000, 2));
             t.write_cell(2, kBinary, pattern(7, 3));
             // Rows move up after a deletion: once row 1 is gone, deleting row 0 twice removes the
             // two that are left.
             t.delete_row(1);
             t.delete_row(0);
             t.delete_row(0);
         }},
        {"a heap value written over", [&](table_impl& t) {
             add_rows(t, 1);
             t.write_cell(0, kBinary, pattern(40, 1));
             t.write_cell(0, kBinary, pattern(90, 2));
             t.delete_row(0);
         }},
        {"a subnode value written over", [&](table_impl& t) {
             add_rows(t, 1);
             t.write_cell(0, kBinary, pattern(5000, 1));
             t.write_cell(0, kBinary, pattern(6000, 2));
             t.delete_row(0);
         }},
        {"a subnode value shrunk into the heap", [&](table_impl& t) {
             add_rows(t, 1);
             t.write_cell(0, kBinary, pattern(5000, 1));
             // The value changes its kind of storage, so the old subnode must go although the new
             // value needs none.
             t.write_cell(0, kBinary, pattern(10, 2));
             t.delete_row(0);
         }},
        {"a cleared cell", [&](table_impl& t) {
             add_rows(t, 2);
             t.write_cell(0, kBinary, pattern(40, 1));
             t.write_cell(1, kBinary, pattern(5000, 2));
             // Clearing has to free the values itself, since the rows deleted afterwards no longer
             // point at them.
             t.clear_cell(0, kBinary);
             t.clear_cell(1, kBinary);
             t.delete_row(0);
             t.delete_row(0);
         }},
        {"a paged matrix emptied", [&](table_impl& t) {
             // With the binary column a row is 101 bytes of cells and, for 25 columns, 4 of
             // bitmap. 40 rows are 4200 bytes, too many for a heap item.
             add_rows(t, 40);
             for (int i = 0; i < 40; ++i) t.delete_row(0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tags = hundred_byte_row();
        tags.push_back(kBinary);
        table_fixture f(format_unicode, tags);
        auto heap = heap_impl::open_heap(f.n);
        // Taken before the first row, as the state each case has to return to.
        const auto unused_items = heap->item_ids();
        {
            table t(f.n);
            c.run(*t.impl());
            EXPECT_EQ(t->size(), 0u);
            t->save();
        }
        // The ids themselves are compared and not just their number, so a leaked item cannot hide
        // behind a missing one.
        EXPECT_EQ(heap->item_ids(), unused_items);
        EXPECT_TRUE(f.n->subnode_ids().empty());
        auto reopened = f.db->reopen();
        const auto problems = reopened->check();
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
        // The emptied table takes rows again.
        table again(reopened->open_node(0x60E));
        EXPECT_EQ(again->add_row(7), 0u);
        again->write_cell(0, kBinary, pattern(12, 4));
        EXPECT_EQ(again->read_cell(0, kBinary), pattern(12, 4));
    }
}

// The check names what nothing reaches: a heap item and a value subnode of a table
// that no cell points at.
TEST(PstTable, CheckFindsWhatNothingReaches) {
    table_fixture f;
    {
        table t(f.n);
        t->add_row(1);
    }
    auto heap = heap_impl::open_heap(f.n);
    // Allocated but stored nowhere, so neither the heap's root nor a cell leads to it.
    const heap_id stray = heap->allocate_heap_item(30);
    node sub = f.n->create_subnode(f.db->allocate_node_id(nid_type_ltp));
    sub->resize(10);
    // The subnode is recorded in its parent first, and then the parent is saved; the reopened
    // database sees both.
    f.n->save_subnode(*sub);
    f.n->save();
    const auto problems = f.db->reopen()->check();
    ASSERT_EQ(problems.size(), 2u) << ::testing::PrintToString(problems);
    // The expected text has the id in upper-case hex without padding, so the message must name
    // this very item.
    EXPECT_NE(problems[0].find("heap item 0x" + [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%X", stray);
        return std::string(text);
    }() + " is reached by nothing"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("value subnode"), std::string::npos) << problems[1];
}
