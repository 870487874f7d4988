// The message object over a store made the way a caller's file holds it: one-off
// entry ids, recipients, attachments with an embedded message, commit through a
// reopened database, the folder's contents row and unread count, and templates that
// stay untouched.
#include "pstcore/message.h"
#include "pstcore/store_setup.h"

#include "tests/pstcore/PstTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace pstcore;
using pstcore::test::pattern;

namespace {

using bytes = std::vector<uint8_t>;

// Each test builds its own store, so the counts and ids it expects start from a fresh in-memory
// database with the standard nodes and one empty Inbox under the root folder. `inbox` is filled in
// by the constructor body, after `db` exists and its standard nodes are in place.
struct store {
    std::shared_ptr<memory_database> db = memory_database::create();
    node_id inbox = 0;
    store() {
        create_standard_nodes(*db);
        inbox = create_folder(*db, nid_root_folder, L"Inbox");
    }
    // Takes the database as an argument because the same `inbox` id is used on both the original
    // and a reopened database. The root folder is passed in as the parent, whose hierarchy table
    // carries a copy of the Inbox unread count.
    std::shared_ptr<folder_object> folder(const std::shared_ptr<memory_database>& from) {
        auto root = std::make_shared<folder_object>(from, nid_root_folder);
        return std::make_shared<folder_object>(from, inbox, root);
    }
    // Reads the unread count from the parent's side. A new table object is opened on each call, so
    // the answer comes from the node and not from a table held by a folder object.
    int32_t unread_in_hierarchy(const std::shared_ptr<memory_database>& from) {
        // The low five bits of a node id are its type. Clearing them and setting 0x0D gives the
        // hierarchy table belonging to the same folder: 0x122 becomes 0x120, then 0x12D.
        table hierarchy(from->open_node((nid_root_folder & ~0x1Fu) | 0x0D));
        return static_cast<int32_t>(hierarchy->get_cell_value(hierarchy->lookup_row(inbox), tag_content_unread_count));
    }
};


}  // namespace

TEST(PstMessage, OneOffEntryIds) {
    // The arguments are name, address type, address, and the strings are stored in that order as
    // UTF-16 with terminators. `add_recipient` takes the address before the address type, so the
    // two are easy to mix up.
    const bytes ann = MakeOneOffEntryId(L"Ann", L"SMTP", L"ann@example.com");
    const bytes expected{0x00, 0x00, 0x00, 0x00, 0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19, 0x9D, 0x6E, 0x00,
                         0xDD, 0x01, 0x0F, 0x54, 0x02, 0x00, 0x00, 0x00, 0x80, 0x41, 0x00, 0x6E, 0x00, 0x6E, 0x00,
                         0x00, 0x00, 0x53, 0x00, 0x4D, 0x00, 0x54, 0x00, 0x50, 0x00, 0x00, 0x00, 0x61, 0x00, 0x6E,
                         0x00, 0x6E, 0x00, 0x40, 0x00, 0x65, 0x00, 0x78, 0x00, 0x61, 0x00, 0x6D, 0x00, 0x70, 0x00,
                         0x6C, 0x00, 0x65, 0x00, 0x2E, 0x00, 0x63, 0x00, 0x6F, 0x00, 0x6D, 0x00, 0x00, 0x00};
    EXPECT_EQ(ann, expected);
    const bytes small = MakeOneOffEntryId(L"A", L"SMTP", L"xy");
    // 24 bytes come before the strings. "A" with its terminator takes 4, so "SMTP" starts at 28;
    // that takes 10, so the address starts at 38; "xy" takes 6 and ends the value at 44.
    ASSERT_EQ(small.size(), 44u);
    EXPECT_EQ(small[28], 'S');
    EXPECT_EQ(small[38], 'x');
}

// A message with a large property, two recipients, a file attachment and an embedded
// message, committed and read back through a reopened database.
TEST(PstMessage, CommittedMessageSurvivesReopen) {
    store s;
    // Both templates are dumped before any message exists, so that the comparison at the end of
    // the test covers everything done in between.
    const bytes tmpl_attach = s.db->dump(nid_attachment_table);
    const bytes tmpl_recip = s.db->dump(nid_recipient_table);
    const node_id id = create_message(*s.db, s.inbox);
    const node_id second = create_message(*s.db, s.inbox);
    node_id attachment_id = 0;
    node_id embedded_attachment_id = 0;
    {
        auto folder = s.folder(s.db);
        // Both new messages start unread and are already counted.
        EXPECT_EQ(folder->unread_count(), 2);
        auto m = std::make_shared<message>(s.db->open_node(id), folder);
        EXPECT_FALSE(m->read_state());
        m->write_prop(0x0037001F, std::wstring(L"Subject line"));
        // 2500 characters of two bytes are more than the 3580 bytes a single heap item can hold,
        // so the value cannot stay in the property heap.
        m->write_prop(0x1000001F, std::wstring(2500, L'x'));  // 5000 bytes: a subnode
        // Time 0 is the start of 1970. It must be stored as a count of 100 ns steps since 1601,
        // which is why 116444736000000000 is expected after the reopen.
        m->write_prop(0x0E060040, int64_t{0});
        m->write_prop(0x00170003, int32_t{-1});
        EXPECT_EQ(m->add_recipient(L"Ann", 1, L"ann@example.com", L"SMTP"), 0u);
        EXPECT_EQ(m->add_recipient(L"Bob", 2, L"bob@example.com", L"SMTP"), 1u);
        // `add_recipient` returns a row position counted from 0, while row ids start at 1: Bob is
        // at position 1 and has id 2.
        EXPECT_EQ((*m->get_recipient_table())->get_row_id(1), 2u);
        m->create_attachment_table();
        auto attachments = m->get_attachment_table();
        // A file attachment.
        attachment_id = s.db->allocate_node_id(nid_type_attachment);
        {
            // The attachment is a subnode of the message, and its node id serves again as the row
            // id in the attachment table. That shared id is the link between the two, so both
            // calls must be given the same value.
            node a = m->get_node()->create_subnode(attachment_id);
            property_bag bag(a);
            bag.write_prop_bytes(0x37010102, pattern(3000, 1));
            bag.write_inline(0x37050003, 1);
            const uint64_t row = (*attachments)->add_row(attachment_id);
            (*attachments)->set_cell_value(row, 0x37050003, 1);
        }
        // An attachment holding a message.
        embedded_attachment_id = s.db->allocate_node_id(nid_type_attachment);
        {
            node a = m->get_node()->create_subnode(embedded_attachment_id);
            property_bag bag(a);
            bag.write_inline(0x37050003, 5);
            // Three characters of two bytes, without a terminator. The sizes of the properties in
            // this bag are added up in the attachment size expected below.
            bag.write_string_prop(tag_display_name, L"fwd");  // 6 bytes
            bag.write_inline(0x66660003, 7);                  // 4 bytes
            const uint64_t row = (*attachments)->add_row(embedded_attachment_id);
            (*attachments)->set_cell_value(row, 0x37050003, 5);
            const node_id inner_id = s.db->allocate_node_id(nid_type_message);
            node inner = a->create_subnode(inner_id);
            // The inner node is created bare, so it gets its recipient table here as a copy of the
            // template's blocks. Saving the subnode into `inner` has to come before a message
            // object is built on it.
            node inner_recipients = inner->create_subnode(nid_recipient_table);
            inner_recipients->copy_blocks_from(*s.db->open_node(nid_recipient_table));
            inner->save_subnode(*inner_recipients);
            // Without a folder, committing the inner message touches no contents row and no unread
            // count, so the drop from 2 to 1 below comes from the outer message alone.
            auto embedded = std::make_shared<message>(inner, nullptr);
            embedded->write_prop(0x0037001F, std::wstring(L"inner"));
            // Committed before it is attached, because the attachment records the size of the
            // embedded message.
            embedded->commit();
            m->add_embedded_message(embedded_attachment_id, embedded);
        }
        // Bit 0 of the flags means read. The commit notices the change from unread and takes one
        // off the folder's count.
        m->write_prop(tag_message_flags, int32_t{1});
        m->commit();
        EXPECT_TRUE(m->read_state());
        EXPECT_EQ(folder->unread_count(), 1);
    }
    // From here on the values come from what was saved, not from the objects used for writing.
    auto reopened = s.db->reopen();
    auto folder = s.folder(reopened);
    EXPECT_EQ(folder->unread_count(), 1);
    // The count is kept in two places, the folder itself and its row in the parent's hierarchy
    // table, and both must agree.
    EXPECT_EQ(s.unread_in_hierarchy(reopened), 1);
    auto m = std::make_shared<message>(reopened->open_node(id), folder);
    EXPECT_TRUE(m->read_state());
    EXPECT_EQ(m->bag().get_value_variable(0x1000001F).size(), 5000u);
    EXPECT_EQ(m->bag().get_value_8(0x0E060040), 116444736000000000ull);
    // The -1 written above, seen through an unsigned four-byte read.
    EXPECT_EQ(m->bag().get_value_4(0x00170003), 0xFFFFFFFFu);
    auto recipients = m->get_recipient_table();
    EXPECT_EQ((*recipients)->size(), 2u);
    EXPECT_EQ((*recipients)->read_cell(1, tag_entry_id), MakeOneOffEntryId(L"Bob", L"SMTP", L"bob@example.com"));
    EXPECT_EQ((*recipients)->get_cell_value(1, tag_recipient_type), 2u);
    auto attachments = m->get_attachment_table();
    EXPECT_EQ((*attachments)->size(), 2u);
    property_bag file(m->get_node()->lookup(attachment_id));
    EXPECT_EQ(file.get_value_variable(0x37010102), pattern(3000, 1));
    property_bag holder(m->get_node()->lookup(embedded_attachment_id));
    const bytes object = holder.get_value_variable(tag_attach_data_object);
    ASSERT_EQ(object.size(), 8u);
    // The object value is eight bytes: the node id of the embedded message in the first four and
    // its size in the last four.
    const uint32_t embedded_size = disk_layout<uint32_t>::load(object.data() + 4);
    // PT_LONG 4 + 4 (AttachMethod and the other long), the 6-byte name, and the message.
    EXPECT_EQ(holder.get_value_4(tag_attach_size), 4u + 4u + 6u + embedded_size);
    EXPECT_EQ((*attachments)->get_cell_value((*attachments)->lookup_row(embedded_attachment_id), tag_attach_size),
              4u + 4u + 6u + embedded_size);
    // Only a lower bound: the body and the file data must both be counted, while the exact total
    // is left open.
    EXPECT_GT(m->bag().get_value_4(tag_message_size), 5000u + 3000u);
    // The contents row follows what write_prop mirrored.
    table contents(reopened->open_node((s.inbox & ~0x1Fu) | 0x0E));
    const uint64_t row = contents->lookup_row(id);
    // Twelve characters give 24 bytes, with no terminator stored.
    EXPECT_EQ(contents->read_cell(row, 0x0037001F),
              (bytes{'S', 0, 'u', 0, 'b', 0, 'j', 0, 'e', 0, 'c', 0, 't', 0, ' ', 0, 'l', 0, 'i', 0, 'n', 0, 'e', 0}));
    EXPECT_EQ(contents->get_cell_value(row, tag_message_flags), 1u);
    EXPECT_EQ(contents->get_cell_value(row, 0x00170003), 0xFFFFFFFFu);
    EXPECT_EQ(contents->get_cell_value(row, tag_message_size), m->bag().get_value_4(tag_message_size));

    // A second message leaves the templates as they were.
    {
        // This message gets its own recipient row and attachment table. Had it written through to
        // the templates instead of to its own copies, the two dumps below would differ.
        auto second_message = std::make_shared<message>(reopened->open_node(second), folder);
        second_message->add_recipient(L"Cy", 1, L"cy@example.com", L"SMTP");
        second_message->create_attachment_table();
        second_message->commit();
    }
    EXPECT_EQ(reopened->dump(nid_attachment_table), tmpl_attach);
    EXPECT_EQ(reopened->dump(nid_recipient_table), tmpl_recip);
    const auto problems = reopened->check();
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

TEST(PstMessage, ReadStateAndUnreadCount) {
    store s;
    const node_id id = create_message(*s.db, s.inbox);
    auto folder = s.folder(s.db);
    EXPECT_EQ(folder->unread_count(), 1);
    {
        auto m = std::make_shared<message>(s.db->open_node(id), folder);
        EXPECT_FALSE(m->read_state());
        // A commit without a change of the read state must leave the count alone.
        m->commit();
        EXPECT_EQ(folder->unread_count(), 1);
        m->write_prop(tag_message_flags, int32_t{0x1});
        m->commit();
        EXPECT_EQ(folder->unread_count(), 0);
        EXPECT_EQ(s.unread_in_hierarchy(s.db), 0);
        // The message is already read, so a second commit must not subtract again.
        m->commit();
        EXPECT_EQ(folder->unread_count(), 0);
        // Marked read again after the count is already 0: the count stays at 0.
        m->write_prop(tag_message_flags, int32_t{0});
        // Clearing the bit makes the message unread again, and the commit raises the count from 0
        // to 1.
        m->commit();
        EXPECT_EQ(folder->unread_count(), 1);
    }
    {
        auto m = std::make_shared<message>(s.db->open_node(id), folder);
        EXPECT_FALSE(m->read_state());
        // Forces the count to 0 while the message is still unread. Marking it read would then give
        // -1, so the decrement has to stop at 0.
        folder->set_unread_count(0);
        // Bit 0 decides the read state even when other bits are set with it.
        m->write_prop(tag_message_flags, int32_t{0x3});
        m->commit();
        EXPECT_EQ(folder->unread_count(), 0);
        EXPECT_EQ(s.unread_in_hierarchy(s.db->reopen()), 0);
    }
    // Without a folder nothing but the message changes.
    {
        auto m = std::make_shared<message>(s.db->open_node(id), nullptr);
        EXPECT_TRUE(m->read_state());
        m->write_prop(tag_message_flags, int32_t{0});
        m->commit();
        // The flags just written are 0, yet the read state is expected to stay true when the
        // commit has no folder.
        EXPECT_TRUE(m->read_state());
    }
}

TEST(PstMessage, RecipientRowIdsFollowTheLargest) {
    store s;
    const node_id id = create_message(*s.db, s.inbox);
    auto m = std::make_shared<message>(s.db->open_node(id), s.folder(s.db));
    m->add_recipient(L"A", 1, L"a@x", L"SMTP");
    m->add_recipient(L"B", 1, L"b@x", L"SMTP");
    (*m->get_recipient_table())->delete_row(0);
    // A and B have row ids 1 and 2, and A's row is gone. Numbering by row count would give C the
    // id 2, which B still holds; the largest id plus one gives 3.
    const uint64_t row = m->add_recipient(L"C", 1, L"c@x", L"SMTP");
    EXPECT_EQ((*m->get_recipient_table())->get_row_id(row), 3u);
    // An empty address leaves its cells without a value.
    const uint64_t empty = m->add_recipient(L"D", 1, L"", L"SMTP");
    EXPECT_FALSE((*m->get_recipient_table())->prop_exists(empty, tag_smtp_address));
    // The tag's type is a 32-bit integer, so a string is refused. The commit that follows still
    // succeeds.
    EXPECT_THROW(m->write_prop(0x00170003, std::wstring(L"no")), std::invalid_argument);
    m->commit();
    auto reopened = s.db->reopen();
    auto again = std::make_shared<message>(reopened->open_node(id), nullptr);
    // B, C and D remain.
    EXPECT_EQ((*again->get_recipient_table())->size(), 3u);
    EXPECT_TRUE(reopened->check().empty());
}

TEST(PstMessage, EstimatedSizes) {
    auto db = memory_database::create();
    property_bag bag(db->create_node(0x200024));
    bag.write_prop_bytes(0x10000102, pattern(100, 1));
    // Binary values do not count towards the estimate, whatever their length.
    EXPECT_EQ(estimate_size(bag), 0u);
    bag.write_inline(0x10010003, 5);
    bag.write_inline(0x1002000B, 1);
    bag.write_string_prop(0x1003001F, L"abcde");
    bag.write_prop_vector<uint64_t>(0x10040040, {1});
    // The integer gives 4, the boolean 1, the five characters 10 and the single 64-bit element 8.
    // The 100 binary bytes still add nothing.
    EXPECT_EQ(estimate_size(bag), 4u + 1u + 10u + 8u);
}

// Every type a property context holds is stored by the typed writer and reads back
// after reopen as the file's bytes (written out by hand, little-endian); a type it
// cannot hold, or a value of another type, raises invalid_argument and stores nothing.
TEST(PstMessage, TypedWriterStoresEveryTypeOfAPropertyContext) {
    store s;
    const node_id id = create_message(*s.db, s.inbox);
    const guid clsid = ps_public_strings;
    const struct {
        // The low 16 bits are the property type. The high 16 bits differ from row to row, so no
        // case overwrites another in the shared message.
        uint32_t tag;
        prop_value value;
        // Multi-valued strings and binaries start with a count and one offset per element,
        // measured from the start of the value. For "a" and "bc" the data begins at 4 + 2 * 4 =
        // 12, so the offsets are 12 and 13. An empty element has the same offset as the one after
        // it, as in 0x10, 0x12, 0x12, and the last element runs to the end of the value.
        bytes stored;
    } cases[] = {
        {0x66000004, 1.5f, {0x00, 0x00, 0xC0, 0x3F}},
        {0x66010005, 2.5, {0, 0, 0, 0, 0, 0, 0x04, 0x40}},
        {0x66020006, int64_t{123456}, {0x40, 0xE2, 0x01, 0, 0, 0, 0, 0}},  // 12.3456
        {0x66030007, 1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {0x6604000A, static_cast<int32_t>(0x8004010Fu), {0x0F, 0x01, 0x04, 0x80}},
        {0x66050048, clsid, {0x29, 0x03, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}},
        {0x6606000D, bytes{0x24, 0x00, 0x20, 0x00, 0x10, 0x00, 0x00, 0x00}, {0x24, 0, 0x20, 0, 0x10, 0, 0, 0}},
        {0x66071003, std::vector<int32_t>{1, -2}, {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
        {0x66081004, std::vector<float>{1.5f}, {0x00, 0x00, 0xC0, 0x3F}},
        {0x66091005, std::vector<double>{2.5, 1.0}, {0, 0, 0, 0, 0, 0, 0x04, 0x40, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {0x660A1006, std::vector<int64_t>{5}, {5, 0, 0, 0, 0, 0, 0, 0}},
        {0x660B1007, std::vector<double>{1.0}, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {0x660C1048, std::vector<guid>{psetid_common},
         {0x08, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}},
        {0x660D101E, std::vector<std::string>{"a", "bc"},
         {2, 0, 0, 0, 0x0C, 0, 0, 0, 0x0D, 0, 0, 0, 'a', 'b', 'c'}},
        {0x660E1102, std::vector<bytes>{{1, 2}, {}, {3}},
         {3, 0, 0, 0, 0x10, 0, 0, 0, 0x12, 0, 0, 0, 0x12, 0, 0, 0, 1, 2, 3}},
    };
    {
        auto m = std::make_shared<message>(s.db->open_node(id), s.folder(s.db));
        for (const auto& c : cases) m->write_prop(c.tag, c.value);
        const struct {
            uint32_t tag;
            prop_value value;
        } refused[] = {
            {0x66100000, int32_t{1}},               // PT_UNSPECIFIED
            {0x66110001, int32_t{1}},               // PT_NULL
            {0x661200FB, bytes{1}},                 // PT_SVREID
            {0x661300FE, bytes{1}},                 // PT_ACTIONS
            {0x6614100B, bytes{1}},                 // a multi-valued boolean
            {0x66151234, bytes{1}},                 // no type at all
            {0x66160004, 1.5},                      // PT_FLOAT given a double
            {0x66170048, bytes(16, 0)},             // PT_CLSID given bytes
            {0x6618000D, bytes{1, 2, 3, 4}},        // an object of 4 bytes
            {0x6619101E, std::vector<std::wstring>{L"a"}},
        };
        for (const auto& r : refused) {
            EXPECT_THROW(m->write_prop(r.tag, r.value), std::invalid_argument) << std::hex << r.tag;
            // These tags are used nowhere else in the test, so finding one would mean that the
            // refused write had stored something.
            EXPECT_FALSE(m->bag().prop_exists(r.tag)) << std::hex << r.tag;
        }
        // Committed after the refusals, so the checks below also show that a failed write leaves
        // the earlier values intact.
        m->commit();
    }
    auto reopened = s.db->reopen();
    message back(reopened->open_node(id), nullptr);
    for (const auto& c : cases) {
        ASSERT_TRUE(back.bag().prop_exists(c.tag)) << std::hex << c.tag;
        EXPECT_EQ(back.bag().get_prop_type(c.tag), c.tag & 0xFFFF) << std::hex << c.tag;
        // The raw bytes are compared for all types, including those of four bytes or fewer that
        // need no heap item.
        EXPECT_EQ(back.bag().get_value_variable(c.tag), c.stored) << std::hex << c.tag;
    }
    // The fixed-width readers must agree with the raw bytes: 1.5f has the bits 0x3FC00000, and 2.5
    // as a double has 0x4004000000000000.
    EXPECT_EQ(back.bag().get_value_4(0x66000004), 0x3FC00000u);
    EXPECT_EQ(back.bag().get_value_8(0x66010005), 0x4004000000000000u);
    const auto problems = reopened->check();
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

// The check names an attachment without a row in the attachment table, and a message
// in an attachment that no object value names; with the row and the value it is clean.
TEST(PstMessage, CheckFindsAttachmentsAndMessagesNothingReaches) {
    store s;
    const node_id id = create_message(*s.db, s.inbox);
    auto m = std::make_shared<message>(s.db->open_node(id), nullptr);
    m->create_attachment_table();
    const node_id attachment_id = s.db->allocate_node_id(nid_type_attachment);
    // Created without a row in the attachment table, which is the first of the two problems the
    // check should report.
    node attachment = m->get_node()->create_subnode(attachment_id);
    property_bag bag(attachment);
    bag.write_inline(0x37050003, 5);
    const node_id inner_id = s.db->allocate_node_id(nid_type_message);
    node inner = attachment->create_subnode(inner_id);
    // Gives the inner node a property bag, so that it is a message with content and the only
    // complaint about it is that nothing names it.
    property_bag(inner).write_inline(0x0E070003, 0);
    // Saved from the inside out: the inner message into the attachment, then the attachment into
    // the message, then the commit. A parent saved too early would lack its child's changes.
    attachment->save_subnode(*inner);
    m->get_node()->save_subnode(*attachment);
    m->commit();
    auto problems = s.db->reopen()->check();
    // An assertion that stops the test, because the next lines index both entries.
    ASSERT_EQ(problems.size(), 2u) << ::testing::PrintToString(problems);
    auto hex = [](uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", v);
        return std::string(text);
    };
    // The order in which problems are found is not relied on. Both texts start with the same
    // message id, and '/' sorts before ':', so the one about the inner message comes first.
    std::sort(problems.begin(), problems.end());
    EXPECT_EQ(problems[0], hex(id) + "/" + hex(attachment_id) + ": message " + hex(inner_id) +
                               " is named by no object value");
    EXPECT_EQ(problems[1], hex(id) + ": attachment " + hex(attachment_id) + " has no row in the attachment table");

    (*m->get_attachment_table())->add_row(attachment_id);
    // The node id in little-endian order, followed by a size of 0, which the check accepts. Only
    // the low three bytes of the id are copied, so it must stay below 0x1000000.
    bag.write_prop_bytes(tag_attach_data_object, {static_cast<uint8_t>(inner_id), static_cast<uint8_t>(inner_id >> 8),
                                                 static_cast<uint8_t>(inner_id >> 16), 0, 0, 0, 0, 0});
    // The bag changed after the attachment was last saved, so it has to be saved into the message
    // again before the commit.
    m->get_node()->save_subnode(*attachment);
    m->commit();
    problems = s.db->reopen()->check();
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}
