#pragma once
// The writable message: its property context, recipient and attachment tables, the
// folder that holds it, the embedded messages of its attachments, and what finishing
// it takes (sizes, the folder's unread count). The folder side holds the folder's
// property context and its contents and hierarchy tables.
#include "pstcore/guid.h"
#include "pstcore/property_bag.h"
#include "pstcore/table.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace pstcore {

constexpr uint32_t tag_message_flags = 0x0E070003;
constexpr uint32_t tag_message_size = 0x0E080003;
constexpr uint32_t tag_attach_size = 0x0E200003;
constexpr uint32_t tag_attach_data_object = 0x3701000D;
constexpr uint32_t tag_content_count = 0x36020003;
constexpr uint32_t tag_content_unread_count = 0x36030003;
constexpr uint32_t tag_display_name = 0x3001001F;
constexpr uint32_t tag_recipient_type = 0x0C150003;
constexpr uint32_t tag_smtp_address = 0x39FE001F;
constexpr uint32_t tag_email_address = 0x3003001F;
constexpr uint32_t tag_address_type = 0x3002001F;
constexpr uint32_t tag_entry_id = 0x0FFF0102;
constexpr node_id nid_attachment_table = 0x671;
constexpr node_id nid_recipient_table = 0x692;
constexpr uint32_t message_read = 0x1;

// The one-off entry id of a recipient: Unicode strings, each with a 16-bit terminator.
std::vector<uint8_t> MakeOneOffEntryId(const std::wstring& display_name, const std::wstring& address_type,
                                       const std::wstring& email_address);

// A size estimate of a property context's values: PT_LONG 4, PT_BOOLEAN 1,
// PT_SYSTIME 8, strings their stored length, everything else 0.
uint64_t estimate_size(property_bag& bag);

class folder_object : public std::enable_shared_from_this<folder_object> {
public:
    folder_object(const database& db, node_id id, std::shared_ptr<folder_object> parent = nullptr);

    const node& get_node() const { return m_node; }
    property_bag& bag() { return m_bag; }
    const std::shared_ptr<folder_object>& parent() const { return m_parent; }
    std::shared_ptr<table> get_contents_table();
    std::shared_ptr<table> get_hierarchy_table();
    int32_t unread_count();
    // Saved at once: the folder's own context and its row in the parent's hierarchy
    // table. A count below zero is kept at zero.
    void set_unread_count(int32_t count);

private:
    database m_db;
    node m_node;
    property_bag m_bag;
    std::shared_ptr<table> m_contents;
    std::shared_ptr<table> m_hierarchy;
    std::shared_ptr<folder_object> m_parent;
};

// One value for the typed writer; which alternative is read follows the tag's type:
//   int16_t      PT_I2                 std::vector<int16_t>   PT_MV_I2
//   int32_t      PT_LONG, PT_ERROR     std::vector<int32_t>   PT_MV_LONG
//   float        PT_FLOAT              std::vector<float>     PT_MV_FLOAT
//   double       PT_DOUBLE, PT_APPTIME std::vector<double>    PT_MV_DOUBLE, PT_MV_APPTIME
//   int64_t      PT_I8, PT_CURRENCY,   std::vector<int64_t>   PT_MV_I8, PT_MV_CURRENCY,
//                PT_SYSTIME (seconds)                         PT_MV_SYSTIME (seconds)
//   uint8_t      PT_BOOLEAN            std::vector<guid>      PT_MV_CLSID
//   guid         PT_CLSID              std::vector<std::string>  PT_MV_STRING8
//   std::string  PT_STRING8            std::vector<std::wstring> PT_MV_UNICODE
//   std::wstring PT_UNICODE            std::vector<std::vector<uint8_t>> PT_MV_BINARY
//   std::vector<uint8_t> PT_BINARY, PT_OBJECT (the 8 bytes of node id and size)
// PT_CURRENCY is the amount times 10000.
using prop_value = std::variant<int16_t, int32_t, uint8_t, int64_t, float, double, guid, std::string, std::wstring,
                                std::vector<uint8_t>, std::vector<int16_t>, std::vector<int32_t>, std::vector<int64_t>,
                                std::vector<float>, std::vector<double>, std::vector<guid>, std::vector<std::string>,
                                std::vector<std::wstring>, std::vector<std::vector<uint8_t>>>;

class message : public std::enable_shared_from_this<message> {
public:
    message(const node& n, std::shared_ptr<folder_object> folder);

    const node& get_node() const { return m_node; }
    property_bag& bag() { return m_bag; }
    std::shared_ptr<table> get_recipient_table();
    std::shared_ptr<table> get_attachment_table();
    void create_attachment_table();
    uint64_t add_recipient(const std::wstring& display_name, int32_t recipient_type, const std::wstring& email,
                           const std::wstring& address_type);
    // Stores the value by the tag's type and mirrors it into the message's row of the
    // folder's contents table when that table has the column (single values only).
    // PT_SYSTIME values are seconds since 1970. invalid_argument when the value does
    // not fit the type, or for a type a property context cannot hold.
    void write_prop(uint32_t tag, const prop_value& value);
    // Registers an attachment that holds an embedded message.
    void add_embedded_message(node_id attachment, std::shared_ptr<message> embedded);
    void commit();
    bool read_state() const { return m_read; }

private:
    node m_node;
    property_bag m_bag;
    std::shared_ptr<table> m_attachments;
    std::shared_ptr<table> m_recipients;
    std::shared_ptr<folder_object> m_folder;
    std::vector<std::pair<node_id, std::shared_ptr<message>>> m_embedded;
    bool m_read = false;
};

}  // namespace pstcore
