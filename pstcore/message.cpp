/*
 * Writes a message's properties, recipients and attachments, and keeps the folder tables that list
 * the message in step with them. write_prop stores a value in the message's own property context
 * and copies single values other than objects into the message's row of the contents table, which
 * the folder object opens once and then shares. Neither write_prop nor add_recipient saves
 * anything; commit settles the sizes of embedded messages first, then saves the tables, the
 * message node and the contents table. Last, it compares the read flag with the state remembered
 * at opening and passes a change on to the folder's unread count.
 */
#include "pstcore/message.h"

#include "common/StringUtilities.h"
#include "pstcore/bytes.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace pstcore {

namespace {

using DrovaneStringUtilities::WStringToUTF16LEBytes;

// The result refers into the variant, so the caller's value has to outlive it. There is no
// conversion: an int32_t given for a PT_I2 tag is refused even when the number would fit.
template <class T>
const T& value_as(const prop_value& value) {
    const T* v = std::get_if<T>(&value);
    if (!v) throw std::invalid_argument("value does not fit the property type");
    return *v;
}

// The values' bit patterns, for the fixed-size multi-valued writers.
template <class Bits, class T>
std::vector<Bits> bit_patterns(const std::vector<T>& values) {
    std::vector<Bits> out;
    out.reserve(values.size());
    // bit_cast compiles only for types of equal size, so float pairs with uint32_t and double with
    // uint64_t; 1.0f becomes 0x3F800000.
    for (const T& v : values) out.push_back(std::bit_cast<Bits>(v));
    return out;
}

// Joins the GUIDs without a count or separator, 16 bytes each, so the number of values follows
// from the length alone: 32 bytes are two GUIDs.
std::vector<uint8_t> guid_bytes(const std::vector<guid>& values) {
    std::vector<uint8_t> out;
    for (const guid& g : values) out.insert(out.end(), g.bytes.begin(), g.bytes.end());
    return out;
}

}  // namespace

std::vector<uint8_t> MakeOneOffEntryId(const std::wstring& display_name, const std::wstring& address_type,
                                       const std::wstring& email_address) {
    // The fixed 24-byte prefix comes first, then name, address type and address in that order. For
    // "A", "SMTP" and an empty address the result has 24 + 4 + 10 + 2 = 40 bytes, as an empty
    // string still gets its terminator.
    std::vector<uint8_t> out{0,    0,    0,    0,    0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                             0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02, 0x00, 0x00, 0x00, 0x80};
    for (const std::wstring* s : {&display_name, &address_type, &email_address}) {
        const auto bytes = WStringToUTF16LEBytes(*s);
        out.insert(out.end(), bytes.begin(), bytes.end());
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

uint64_t estimate_size(property_bag& bag) {
    uint64_t total = 0;
    for (uint32_t tag : bag.get_prop_list()) {
        switch (tag_type(tag)) {
            case PT_LONG: total += 4; break;
            case PT_BOOLEAN: total += 1; break;
            case PT_SYSTIME: total += 8; break;
            case PT_STRING8:
            case PT_UNICODE: total += bag.size(tag); break;
            default: break;
        }
    }
    return total;
}

// m_bag is built from m_node, so the node has to stay declared before it in the class. The child
// owns its parent and the parent keeps no pointer back, so the two form no cycle.
folder_object::folder_object(const database& db, node_id id, std::shared_ptr<folder_object> parent)
    : m_db(db), m_node(db->open_node(id)), m_bag(m_node), m_parent(std::move(parent)) {}

// The table's node id is the folder's with the type bits replaced: folder 0x122 has its contents
// table at 0x12E. The opened table is kept because write_prop changes cells in it that only a
// later save through the same object writes out.
std::shared_ptr<table> folder_object::get_contents_table() {
    if (!m_contents) m_contents = std::make_shared<table>(m_db->open_node((m_node->get_id() & ~nid_type_mask) | 0x0E));
    return m_contents;
}

std::shared_ptr<table> folder_object::get_hierarchy_table() {
    if (!m_hierarchy) m_hierarchy = std::make_shared<table>(m_db->open_node((m_node->get_id() & ~nid_type_mask) | 0x0D));
    return m_hierarchy;
}

int32_t folder_object::unread_count() {
    // A folder without the property counts as having no unread messages.
    if (!m_bag.prop_exists(tag_content_unread_count)) return 0;
    return static_cast<int32_t>(m_bag.get_value_4(tag_content_unread_count));
}

// The folder's own count is saved before the parent's row is looked for, so it stands even when
// there is no parent or the parent's hierarchy table has no row for this folder; both cases end
// quietly.
void folder_object::set_unread_count(int32_t count) {
    count = std::max(count, 0);
    m_bag.write_inline(tag_content_unread_count, static_cast<uint32_t>(count));
    m_node->save();
    if (!m_parent) return;
    auto hierarchy = m_parent->get_hierarchy_table();
    uint64_t row = 0;
    try {
        // Rows of the hierarchy table are keyed by the child folder's node id.
        row = (*hierarchy)->lookup_row(m_node->get_id());
    } catch (const key_not_found<uint32_t>&) {
        return;
    }
    (*hierarchy)->set_cell_value(row, tag_content_unread_count, static_cast<uint32_t>(count));
    (*hierarchy)->save();
}

message::message(const node& n, std::shared_ptr<folder_object> folder)
    : m_node(n), m_bag(n), m_folder(std::move(folder)) {
    // Remembers the read state as it was at opening, which commit needs to tell whether the unread
    // count must move. A message without flags counts as unread.
    m_read = m_bag.prop_exists(tag_message_flags) && (m_bag.get_value_4(tag_message_flags) & message_read) != 0;
}

std::shared_ptr<table> message::get_recipient_table() {
    // The table is a subnode of the message. When the lookup throws, the pointer stays null and a
    // later call tries again.
    if (!m_recipients) m_recipients = std::make_shared<table>(m_node->lookup(nid_recipient_table));
    return m_recipients;
}

std::shared_ptr<table> message::get_attachment_table() {
    if (!m_attachments) m_attachments = std::make_shared<table>(m_node->lookup(nid_attachment_table));
    return m_attachments;
}

// Does nothing when the message already has the table, so it can be called repeatedly. The message
// node itself is not saved here; that is left to commit.
void message::create_attachment_table() {
    try {
        m_node->lookup(nid_attachment_table);
        return;
    } catch (const key_not_found<node_id>&) {
    }
    node sub = m_node->create_subnode(nid_attachment_table);
    // The same id names two things: the message's subnode and, at the top level of the database,
    // an empty table used as the template. Its blocks give the new subnode a valid table
    // structure, so they have to be copied before a table is opened on it.
    node tmpl = m_node->get_db()->open_node(nid_attachment_table);
    sub->copy_blocks_from(*tmpl);
    m_node->save_subnode(*sub);
    m_attachments = std::make_shared<table>(sub);
}

// Returns the row's position in the table, not its row id. The recipient table must already exist,
// and the row is saved by commit.
uint64_t message::add_recipient(const std::wstring& display_name, int32_t recipient_type, const std::wstring& email,
                                const std::wstring& address_type) {
    auto recipients = get_recipient_table();
    auto& t = *recipients;
    // The next row id follows the largest one, so that a deleted row never leads to a
    // duplicate.
    uint32_t row_id = 1;
    // An empty table gives 1; rows with ids 1 and 4 give 5, not the free 2.
    for (uint64_t r = 0; r < t->size(); ++r) row_id = std::max(row_id, t->get_row_id(r) + 1);
    const uint64_t i = t->add_row(row_id);
    t->write_cell(i, tag_display_name, WStringToUTF16LEBytes(display_name));
    t->set_cell_value(i, tag_recipient_type, static_cast<uint32_t>(recipient_type));
    // Only this column is added on demand; the others are written without a check and are expected
    // in the table.
    if (!t->column_exists(tag_smtp_address)) t->add_column(tag_smtp_address);
    const auto address = WStringToUTF16LEBytes(email);
    t->write_cell(i, tag_smtp_address, address);
    t->write_cell(i, tag_email_address, address);
    t->write_cell(i, tag_address_type, WStringToUTF16LEBytes(address_type));
    // The entry id takes the address type before the address, the reverse of this method's own
    // parameters.
    t->write_cell(i, tag_entry_id, MakeOneOffEntryId(display_name, address_type, email));
    return i;
}

// Looks up the mirror row first, then lets the tag's type choose how the value is stored. In each
// case the value is checked before it is written, so a mismatch leaves both the property and the
// row unchanged.
void message::write_prop(uint32_t tag, const prop_value& value) {
    std::shared_ptr<table> contents;
    uint64_t row = 0;
    bool mirror = false;
    if (m_folder) {
        try {
            contents = m_folder->get_contents_table();
            // Contents rows are keyed by the message's node id. A message not yet listed there is
            // still written, just without the mirror.
            row = (*contents)->lookup_row(m_node->get_id());
            mirror = (*contents)->column_exists(tag);
        } catch (const key_not_found<uint32_t>&) {
            mirror = false;
        }
    }
    auto cell = [&](uint64_t v) {
        if (mirror) (*contents)->set_cell_value(row, tag, v);
    };
    auto cell_bytes = [&](const std::vector<uint8_t>& v) {
        if (mirror) (*contents)->write_cell(row, tag, v);
    };
    switch (tag_type(tag)) {
        case PT_I2: {
            const int16_t v = value_as<int16_t>(value);
            m_bag.write_inline(tag, static_cast<uint16_t>(v));
            // The property keeps 16 bits while the cell gets the sign-extended number: -1 is
            // stored as 0xFFFF and passed to the row as 0xFFFFFFFFFFFFFFFF.
            cell(static_cast<uint64_t>(static_cast<int64_t>(v)));
            break;
        }
        case PT_LONG: {
            const int32_t v = value_as<int32_t>(value);
            m_bag.write_inline(tag, static_cast<uint32_t>(v));
            cell(static_cast<uint64_t>(static_cast<int64_t>(v)));
            break;
        }
        case PT_BOOLEAN: {
            const uint8_t v = value_as<uint8_t>(value);
            m_bag.write_inline(tag, v);
            cell(v);
            break;
        }
        case PT_ERROR: {
            const int32_t v = value_as<int32_t>(value);
            m_bag.write_inline(tag, static_cast<uint32_t>(v));
            // Unlike PT_LONG, an error code is widened without its sign, so 0x8004010F reaches the
            // cell with the upper half zero.
            cell(static_cast<uint32_t>(v));
            break;
        }
        case PT_FLOAT: {
            const uint32_t v = std::bit_cast<uint32_t>(value_as<float>(value));
            m_bag.write_inline(tag, v);
            cell(v);
            break;
        }
        case PT_DOUBLE:
        case PT_APPTIME: {
            const uint64_t v = std::bit_cast<uint64_t>(value_as<double>(value));
            // An 8-byte value does not fit the property record's inline field, so it is written as
            // little-endian bytes, while the cell takes the same bits as a number.
            m_bag.write_prop_bytes(tag, le_bytes(v, 8));
            cell(v);
            break;
        }
        case PT_I8:
        case PT_CURRENCY: {
            const uint64_t v = static_cast<uint64_t>(value_as<int64_t>(value));
            m_bag.write_prop_bytes(tag, le_bytes(v, 8));
            cell(v);
            break;
        }
        case PT_SYSTIME: {
            const uint64_t v = filetime_from_seconds(value_as<int64_t>(value));
            m_bag.write_prop_bytes(tag, le_bytes(v, 8));
            cell(v);
            break;
        }
        case PT_CLSID: {
            const guid& v = value_as<guid>(value);
            const std::vector<uint8_t> bytes(v.bytes.begin(), v.bytes.end());
            m_bag.write_prop_bytes(tag, bytes);
            cell_bytes(bytes);
            break;
        }
        case PT_STRING8: {
            const std::string& v = value_as<std::string>(value);
            if (!v.empty()) m_bag.write_prop_bytes(tag, std::vector<uint8_t>(v.begin(), v.end()));
            // The row takes the text as UTF-16LE, one code unit per byte.
            std::vector<uint8_t> wide;
            for (unsigned char c : v) {
                wide.push_back(c);
                wide.push_back(0);
            }
            cell_bytes(wide);
            break;
        }
        case PT_UNICODE: {
            const std::wstring& v = value_as<std::wstring>(value);
            m_bag.write_string_prop(tag, v);
            cell_bytes(WStringToUTF16LEBytes(v));
            break;
        }
        case PT_BINARY: {
            const std::vector<uint8_t>& v = value_as<std::vector<uint8_t>>(value);
            if (!v.empty()) m_bag.write_prop_bytes(tag, v);
            cell_bytes(v);
            break;
        }
        case PT_OBJECT: {
            // The object's node id and size, as an attachment holding a message keeps them.
            const std::vector<uint8_t>& v = value_as<std::vector<uint8_t>>(value);
            // The check keeps the layout that commit also writes: four bytes of node id, then four
            // of size. Objects are not mirrored into the row.
            if (v.size() != 8) throw std::invalid_argument("an object value is a node id and a size");
            m_bag.write_prop_bytes(tag, v);
            break;
        }
        // From here on the values are multi-valued and stay in the property context only.
        case PT_MV_I2: m_bag.write_prop_vector(tag, value_as<std::vector<int16_t>>(value)); break;
        case PT_MV_LONG: m_bag.write_prop_vector(tag, value_as<std::vector<int32_t>>(value)); break;
        case PT_MV_FLOAT:
            m_bag.write_prop_vector(tag, bit_patterns<uint32_t>(value_as<std::vector<float>>(value)));
            break;
        case PT_MV_DOUBLE:
        case PT_MV_APPTIME:
            m_bag.write_prop_vector(tag, bit_patterns<uint64_t>(value_as<std::vector<double>>(value)));
            break;
        case PT_MV_I8:
        case PT_MV_CURRENCY: m_bag.write_prop_vector(tag, value_as<std::vector<int64_t>>(value)); break;
        case PT_MV_SYSTIME: {
            std::vector<uint64_t> times;
            for (int64_t s : value_as<std::vector<int64_t>>(value)) times.push_back(filetime_from_seconds(s));
            m_bag.write_prop_vector(tag, times);
            break;
        }
        case PT_MV_CLSID: m_bag.write_prop_bytes(tag, guid_bytes(value_as<std::vector<guid>>(value))); break;
        case PT_MV_STRING8: {
            // Turning each string into bytes lets this type share the writer of PT_MV_BINARY.
            std::vector<std::vector<uint8_t>> parts;
            for (const std::string& v : value_as<std::vector<std::string>>(value))
                parts.emplace_back(v.begin(), v.end());
            m_bag.write_mv_bytes_prop(tag, parts);
            break;
        }
        case PT_MV_UNICODE: m_bag.write_mv_string_prop(tag, value_as<std::vector<std::wstring>>(value)); break;
        case PT_MV_BINARY: m_bag.write_mv_bytes_prop(tag, value_as<std::vector<std::vector<uint8_t>>>(value)); break;
        default: throw std::invalid_argument("invalid type");
    }
}

// Only records the pair; commit writes it. The list is not emptied afterwards, so each later
// commit refreshes the sizes again.
void message::add_embedded_message(node_id attachment, std::shared_ptr<message> embedded) {
    m_embedded.emplace_back(attachment, std::move(embedded));
}

// The order matters: embedded sizes change attachments and their table, the tables must be saved
// before the message is measured, and the message size must be mirrored before the contents table
// is saved. Embedded messages are not committed here; their size is read as it stands.
void message::commit() {
    for (const auto& [attachment_id, embedded] : m_embedded) {
        node attachment = m_node->lookup(attachment_id);
        property_bag bag(attachment);
        const uint64_t embedded_size = embedded->get_node()->size_with_subnodes();
        // Node id 0x200024 with size 0x1234 gives the bytes 24 00 20 00 34 12 00 00.
        std::vector<uint8_t> object = le_bytes(embedded->get_node()->get_id(), 4);
        const auto size_bytes = le_bytes(embedded_size, 4);
        object.insert(object.end(), size_bytes.begin(), size_bytes.end());
        bag.write_prop_bytes(tag_attach_data_object, object);
        // estimate_size counts an object as 0, so adding the embedded size does not count it
        // twice: 120 bytes of properties and 5000 embedded give 5120.
        const uint64_t size = estimate_size(bag) + embedded_size;
        bag.write_inline(tag_attach_size, static_cast<uint32_t>(size));
        m_node->save_subnode(*attachment);
        // Opened on demand: the list can name attachments of an earlier session.
        auto attachments = get_attachment_table();
        (*attachments)->set_cell_value((*attachments)->lookup_row(attachment_id), tag_attach_size,
                                       static_cast<uint32_t>(size));
    }
    // A table that was never opened has no changes to save.
    if (m_attachments) (*m_attachments)->save();
    if (m_recipients) (*m_recipients)->save();
    write_prop(tag_message_size, static_cast<int32_t>(m_node->size_with_subnodes()));
    m_node->save();
    if (m_folder) {
        // The row that write_prop mirrored into goes to the file with the message.
        try {
            (*m_folder->get_contents_table())->save();
        } catch (const key_not_found<uint32_t>&) {
        }
    }
    if (!m_bag.prop_exists(tag_message_flags)) return;
    const bool read = (m_bag.get_value_4(tag_message_flags) & message_read) != 0;
    if (read == m_read || !m_folder) return;
    // A message that became read lowers the count by one, one that became unread raises it: 3
    // unread become 2 after reading. m_read follows only once the count is stored, so a second
    // commit does not count the change again.
    m_folder->set_unread_count(m_folder->unread_count() + (read ? -1 : 1));
    m_read = read;
}

}  // namespace pstcore
