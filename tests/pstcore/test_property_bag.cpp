// The property context: golden bytes, every written type through a reopened database
// (the heap/subnode boundary, multi-valued and 8-bit strings), inline values that
// must never be taken for heap or node ids, and damaged contexts.
#include "pstcore/memory_database.h"
#include "pstcore/property_bag.h"

#include "tests/pstcore/PstTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace pstcore;
using pstcore::test::pattern;

namespace {

using bytes = std::vector<uint8_t>;


}  // namespace

// Whole node contents are compared, so a change in header fields, item order or page map fails
// here even when the bag could still read its own output.
TEST(PstPropertyBag, GoldenBytes) {
    auto db = memory_database::create();
    {
        node n = db->create_node(0x200024);
        property_bag bag(n);
        EXPECT_TRUE(bag.get_prop_list().empty());
        n->save();
        // Opening a bag on an empty node has already laid out a heap. The page map starts at 0x14,
        // and the heap root 0x20 is item 1, the BTH header at 0x0C to 0x14: key size 2, entry size
        // 6, no levels and root 0 because there are no entries yet.
        EXPECT_EQ(db->dump(0x200024), (bytes{0x14, 0x00, 0xEC, 0xBC, 0x20, 0, 0, 0, 0, 0, 0, 0, 0xB5, 0x02, 0x06, 0x00,
                                             0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x14, 0x00}));
        bag.write_inline(0x0E070003, 1);
        n->save();
        // The first entry adds item 2, so the BTH root becomes 2 << 5 = 0x40. The eight-byte leaf
        // holds id 0x0E07, type 3 and the value 1 itself, which moves the page map from 0x14 to
        // 0x1C.
        EXPECT_EQ(db->dump(0x200024),
                  (bytes{0x1C, 0x00, 0xEC, 0xBC, 0x20, 0, 0, 0, 0, 0, 0, 0, 0xB5, 0x02, 0x06, 0x00, 0x40, 0, 0, 0,
                         0x07, 0x0E, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x14, 0x00,
                         0x1C, 0x00}));
    }
    {
        // A string: its item is allocated before the leaf that names it.
        node n = db->create_node(0x200044);
        property_bag bag(n);
        bag.write_string_prop(0x0037001F, L"abc");
        n->save();
        // The text is item 2 (0x14 to 0x1A, no terminator) and the leaf is item 3 (0x1A to 0x22).
        // The entry therefore holds 0x40 as its value while the BTH root is 0x60.
        EXPECT_EQ(db->dump(0x200044),
                  (bytes{0x22, 0x00, 0xEC, 0xBC, 0x20, 0, 0, 0, 0, 0, 0, 0, 0xB5, 0x02, 0x06, 0x00, 0x60, 0, 0, 0,
                         0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x37, 0x00, 0x1F, 0x00, 0x40, 0x00, 0x00, 0x00,
                         0x03, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x14, 0x00, 0x1A, 0x00, 0x22, 0x00}));
    }
}

// Every type the writers produce, read back through new objects after reopening.
TEST(PstPropertyBag, EveryWrittenTypeSurvivesReopen) {
    // The tag is what the test asks with; the stored type is what the entry must report, and the
    // value is the exact bytes without any terminator.
    struct expectation {
        uint32_t tag;
        prop_type stored;
        bytes value;
    };
    // Filled in ascending property id, because the list is later compared in order with what the
    // bag returns.
    std::vector<expectation> expected;
    auto db = memory_database::create();
    {
        node n = db->create_node(0x200024);
        property_bag bag(n);
        bag.write_inline(0x00010002, 0xFFFE);
        expected.push_back({0x00010002, PT_I2, {0xFE, 0xFF}});
        bag.write_inline(0x00020003, 0xFFFFFFFF);
        expected.push_back({0x00020003, PT_LONG, {0xFF, 0xFF, 0xFF, 0xFF}});
        bag.write_inline(0x0003000B, 1);
        expected.push_back({0x0003000B, PT_BOOLEAN, {0x01}});
        bag.write_prop_bytes(0x00040004, {0x00, 0x00, 0x80, 0x3F});
        expected.push_back({0x00040004, PT_FLOAT, {0x00, 0x00, 0x80, 0x3F}});
        bag.write_prop_vector<int64_t>(0x00050014, {-2});
        expected.push_back({0x00050014, PT_I8, bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
        // Second 0 of the Unix epoch is 116444736000000000 intervals of 100 ns since 1601, or
        // 0x019DB1DED53E8000, stored low byte first.
        bag.write_prop_vector<uint64_t>(0x00060040, {filetime_from_seconds(0)});
        expected.push_back({0x00060040, PT_SYSTIME, {0x00, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01}});
        bag.write_prop_bytes(0x0007001E, {'h', 'i'});
        expected.push_back({0x0007001E, PT_STRING8, {'h', 'i'}});
        // The id already holds a PT_STRING8 value, so writing with a Unicode tag keeps that type
        // and narrows the text. The last expectation is changed instead of a new one added, since
        // an id has one entry.
        bag.write_string_prop(0x0007001F, L"caf\u00E9");  // stored as 8-bit text already
        expected.back().value = {'c', 'a', 'f', 0xE9};
        // A character beyond U+FFFF takes a surrogate pair, D83D DE00, so the two characters fill
        // six bytes.
        bag.write_string_prop(0x0008001F, L"x\U0001F600");
        expected.push_back({0x0008001F, PT_UNICODE, {'x', 0, 0x3D, 0xD8, 0x00, 0xDE}});
        bag.write_prop_bytes(0x00090102, pattern(3579, 1));
        expected.push_back({0x00090102, PT_BINARY, pattern(3579, 1)});
        bag.write_prop_bytes(0x000A0102, pattern(3580, 2));
        expected.push_back({0x000A0102, PT_BINARY, pattern(3580, 2)});
        bag.write_prop_bytes(0x000B0102, pattern(20000, 3));
        expected.push_back({0x000B0102, PT_BINARY, pattern(20000, 3)});
        bag.write_prop_vector<int16_t>(0x000C1002, {1, -1});
        expected.push_back({0x000C1002, PT_MV_I2, {1, 0, 0xFF, 0xFF}});
        bag.write_prop_vector<int64_t>(0x000D1014, {5});
        expected.push_back({0x000D1014, PT_MV_I8, {5, 0, 0, 0, 0, 0, 0, 0}});
        bag.write_mv_string_prop(0x000E101F, {L"a", L"bc"});
        // A count of 2, then one offset per string from the start of the value: 4 + 2 * 4 = 12 for
        // the first, and 14 after the two bytes of "a". A string ends where the next begins, or at
        // the end of the value.
        expected.push_back({0x000E101F, PT_MV_UNICODE,
                            {2, 0, 0, 0, 12, 0, 0, 0, 14, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}});
        bag.write_mv_string_prop(0x000F101E, {L"ab", L""});
        // The empty last string has offset 14, which is also the total size, so its length comes
        // out as 0.
        expected.push_back({0x000F101E, PT_MV_STRING8, {2, 0, 0, 0, 12, 0, 0, 0, 14, 0, 0, 0, 'a', 'b'}});
        bag.write_mv_string_prop(0x0010101F, {});
        // An empty list is still a stored property, a bare count of 0, unlike the empty single
        // string below, which leaves no property behind.
        expected.push_back({0x0010101F, PT_MV_UNICODE, {0, 0, 0, 0}});
        bag.write_string_prop(0x0011001F, L"");
        EXPECT_FALSE(bag.prop_exists(0x0011001F));
        // The boundary: 3579 bytes in a heap item, 3580 in a subnode of type 0x1F.
        EXPECT_EQ(bag.get_value_4(0x00090102) & 0x1F, 0u);
        // For a variable type, get_value_4 gives the id kept in the entry. Its low five bits tell
        // the two homes apart: 0 for a heap item, 0x1F for a subnode.
        EXPECT_EQ(bag.get_value_4(0x000A0102) & 0x1F, 0x1Fu);
        n->save();
    }
    auto reopened = db->reopen();
    property_bag bag(reopened->open_node(0x200024));
    std::vector<uint32_t> tags;
    for (const auto& e : expected) tags.push_back(make_tag(tag_id(e.tag), e.stored));
    // This also proves that nothing extra was stored, such as the empty string at 0x0011 or a
    // second entry for 0x0007.
    EXPECT_EQ(bag.get_prop_list(), tags);
    for (const auto& e : expected) {
        EXPECT_EQ(bag.get_prop_type(e.tag), e.stored) << std::hex << e.tag;
        EXPECT_EQ(bag.get_value_variable(e.tag), e.value) << std::hex << e.tag;
        EXPECT_EQ(bag.size(e.tag), e.value.size()) << std::hex << e.tag;
    }
    EXPECT_EQ(bag.get_value_8(0x00060040), 116444736000000000ull);
    EXPECT_EQ(bag.get_value_2(0x00010002), 0xFFFEu);
    EXPECT_EQ(bag.get_value_1(0x0003000B), 1u);
    EXPECT_THROW(bag.get_value_4(0x00120003), key_not_found<prop_id>);
    EXPECT_TRUE(reopened->check().empty()) << ::testing::PrintToString(reopened->check());
}

// A small value kept in its entry looks like a heap id (0x20 names the BTH header) or a
// node id (0x3F); reading or rewriting it must use the stored type, never the value.
TEST(PstPropertyBag, InlineValuesAreNeverTakenForIds) {
    auto db = memory_database::create();
    node n = db->create_node(0x200024);
    property_bag bag(n);
    bag.write_inline(0x66000003, 0x20);
    bag.write_inline(0x66010003, 0x3F);
    bag.write_prop_bytes(0x66020004, {0x20, 0, 0, 0});
    EXPECT_EQ(bag.size(0x66000003), 4u);
    EXPECT_EQ(bag.get_value_variable(0x66000003), (bytes{0x20, 0, 0, 0}));
    EXPECT_EQ(bag.get_value_variable(0x66010003), (bytes{0x3F, 0, 0, 0}));
    // Reading a four-byte value as eight bytes widens it with zeros.
    EXPECT_EQ(bag.get_value_8(0x66010003), 0x3Fu);
    // Rewriting keeps the value inline and leaves the BTH header alone.
    bag.write_prop_bytes(0x66000003, {0x07, 0, 0, 0});
    EXPECT_EQ(bag.get_value_4(0x66000003), 7u);
    // A fixed four-byte type cannot hold ten bytes, and the writer refuses instead of moving the
    // value to the heap, where readers going by the type would take the id for the number.
    EXPECT_THROW(bag.write_prop_bytes(0x66000003, pattern(10, 1)), std::invalid_argument);
    // Under a variable type the id takes a heap item instead.
    bag.write_prop_bytes(0x66000102, pattern(10, 1));
    EXPECT_EQ(bag.get_prop_type(0x66000102), PT_BINARY);
    EXPECT_EQ(bag.get_value_variable(0x66000102), pattern(10, 1));
    std::string streamed(4, '\0');
    auto stream = bag.open_prop_stream(0x66010003);
    EXPECT_EQ(stream.read(streamed.data(), 4), 4);
    // The length is given explicitly because the expected text contains zero bytes, at which a
    // plain C string would end.
    EXPECT_EQ(streamed, std::string("\x3F\0\0\0", 4));
    n->save();
    EXPECT_TRUE(db->check().empty());
}

// Follows the storage behind a property as its values grow, shrink or change type: what is reused,
// what is freed, and what the file holds afterwards.
TEST(PstPropertyBag, SubnodeValuesStayInTheirSubnode) {
    auto db = memory_database::create();
    node n = db->create_node(0x200024);
    property_bag bag(n);
    bag.write_prop_bytes(0x10000102, pattern(5000, 1));
    const uint32_t nid = bag.get_value_4(0x10000102);
    bag.write_prop_bytes(0x10000102, pattern(10, 2));
    // Ten bytes would fit the heap, but a value that already has a subnode is rewritten there and
    // keeps its node id.
    EXPECT_EQ(bag.get_value_4(0x10000102), nid);
    EXPECT_EQ(bag.size(0x10000102), 10u);
    // A heap item that a large value replaces is freed.
    bag.write_prop_bytes(0x20000102, pattern(100, 3));
    // Read before the large write, which replaces this heap id in the entry with a node id. A size
    // of 0 afterwards shows that the item was freed.
    const heap_id old = bag.get_value_4(0x20000102);
    bag.write_prop_bytes(0x20000102, pattern(4000, 4));
    EXPECT_EQ(bag.get_heap()->item_size(old), 0u);
    // An inline value written over a subnode value gives the subnode up.
    bag.write_prop_bytes(0x30000102, pattern(5000, 5));
    const uint32_t replaced = bag.get_value_4(0x30000102);
    // Saving first puts the subnode's blocks in the file, so the later save has to release them
    // and not merely forget an unsaved object.
    n->save();
    // Same property id 0x3000 under another type: the entry is replaced, and the old node id must
    // leave the node's subnode list with it.
    bag.write_inline(0x30000003, 9);
    const auto kept = n->subnode_ids();
    EXPECT_EQ(std::count(kept.begin(), kept.end(), replaced), 0);
    n->save();
    auto reopened = db->reopen();
    property_bag again(reopened->open_node(0x200024));
    EXPECT_EQ(again.get_value_variable(0x10000102), pattern(10, 2));
    EXPECT_EQ(again.get_value_variable(0x20000102), pattern(4000, 4));
    std::string head(3, '\0');
    auto stream = again.open_prop_stream(0x20000102);
    // This value lives in a subnode, so the stream must seek there as it would in a heap item;
    // reading 3 from position 2 gives bytes 2 to 4.
    stream.seek(2, std::ios_base::beg);
    EXPECT_EQ(stream.read(head.data(), 3), 3);
    const bytes large = pattern(4000, 4);
    EXPECT_EQ(bytes(head.begin(), head.end()), bytes(large.begin() + 2, large.begin() + 5));
    EXPECT_TRUE(reopened->check().empty()) << ::testing::PrintToString(reopened->check());
}

// Damage must surface as a typed exception, either when the bag is opened or when the bad entry is
// read.
TEST(PstPropertyBag, DamagedContextsRaiseErrors) {
    // A heap for tables is not a property context.
    {
        auto db = memory_database::create();
        // A well-formed empty heap whose client signature is 0x7C, where a property context has
        // 0xBC, so the constructor rejects it on that byte alone.
        node n = db->create_node_with_data(0x200024, {0x0C, 0x00, 0xEC, 0x7C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0x0C, 0x00});
        EXPECT_THROW(property_bag bag(n), sig_mismatch);
    }
    // Entries that point nowhere.
    auto db = memory_database::create();
    node n = db->create_node(0x200024);
    property_bag bag(n);
    // insert_entry stores the raw id without allocating anything. 0x7FE0 has low bits 0 and so
    // reads as heap item 1023, while 0x12345F ends in 0x1F and reads as a subnode; neither exists.
    bag.insert_entry(0x3001, {PT_BINARY, 0x7FE0});
    bag.insert_entry(0x3002, {PT_BINARY, 0x12345F});
    // Three bytes under an eight-byte integer type are accepted here, and the mismatch is raised
    // only when the value is read as a number.
    bag.write_prop_bytes(0x30030014, {1, 2, 3});
    EXPECT_THROW(bag.get_value_variable(0x30010102), database_corrupt);
    EXPECT_THROW(bag.size(0x30010102), database_corrupt);
    EXPECT_THROW(bag.get_value_variable(0x30020102), key_not_found<node_id>);
    EXPECT_THROW(bag.get_value_8(0x30030014), database_corrupt);
    // A property map whose header says other key sizes.
    bth_header h = read_bth_header(*bag.get_heap(), bag.get_heap()->get_root_id());
    // Property ids are two-byte keys. The changed header is written back through the live heap,
    // and a second bag on the same node sees it without a save.
    h.key_size = 4;
    write_bth_header(*bag.get_heap(), bag.get_heap()->get_root_id(), h);
    EXPECT_THROW(property_bag again(n), database_corrupt);
}
