/*
 * Sets up an empty message store and adds folders and messages to it. create_standard_nodes has to
 * run first, because create_folder adds a row to a table of its parent and create_message copies
 * the recipient template. make_folder_nodes gives the root and later folders the same three nodes,
 * tied together by their ids. Tables are changed through a handle on their node and then saved,
 * and a folder's counts are updated along with its contents rows.
 */
#include "pstcore/store_setup.h"

#include "pstcore/message.h"
#include "pstcore/node.h"
#include "pstcore/table.h"

#include "common/StringUtilities.h"

namespace pstcore {

namespace {

const std::vector<uint32_t> attachment_columns{tag_attach_size, 0x3704001F, 0x37050003, 0x3707001F, 0x370B0003,
                                               tag_display_name};
const std::vector<uint32_t> recipient_columns{tag_display_name, tag_recipient_type, tag_email_address,
                                              tag_address_type, tag_entry_id};
// The low 16 bits of a tag are its type, which fixes the cell width: 0x360A000B ends in 000B, a
// boolean in a one-byte cell.
const std::vector<uint32_t> hierarchy_columns{tag_display_name, tag_content_count, tag_content_unread_count,
                                              0x360A000B};
const std::vector<uint32_t> contents_columns{0x0037001F, 0x001A001F, 0x0C1A001F, 0x0E060040,
                                             tag_message_flags, tag_message_size, 0x00170003};

// Swaps the type bits and keeps the rest, so a folder's tables are found from its id alone: root
// 0x122 has its hierarchy table at 0x12D and its contents table at 0x12E.
node_id with_type(node_id id, node_id type) { return (id & ~nid_type_mask) | type; }

void make_folder_nodes(memory_database& db, node_id id, node_id parent, const std::wstring& name) {
    node n = db.create_node(id, parent);
    {
        property_bag bag(n);
        bag.write_string_prop(tag_display_name, name);
        bag.write_inline(tag_content_count, 0);
        bag.write_inline(tag_content_unread_count, 0);
        bag.write_inline(0x360A000B, 0);
    }
    n->save();
    node hierarchy = db.create_node(with_type(id, 0x0D), id);
    create_table_context(hierarchy, hierarchy_columns);
    hierarchy->save();
    node contents = db.create_node(with_type(id, 0x0E), id);
    create_table_context(contents, contents_columns);
    contents->save();
}

}  // namespace

void create_standard_nodes(memory_database& db) {
    db.create_name_id_map();
    for (auto [id, columns] : {std::pair{nid_attachment_table, attachment_columns},
                               std::pair{nid_recipient_table, recipient_columns}}) {
        node n = db.create_node(id);
        create_table_context(n, columns);
        n->save();
    }
    make_folder_nodes(db, nid_root_folder, nid_root_folder, L"");
}

node_id create_folder(memory_database& db, node_id parent, const std::wstring& name) {
    const node_id id = db.allocate_node_id(0x02);
    make_folder_nodes(db, id, parent, name);
    table hierarchy(db.open_node(with_type(parent, 0x0D)));
    const uint64_t row = hierarchy->add_row(id);
    // An empty name leaves this cell absent, since write_cell ignores an empty value.
    hierarchy->write_cell(row, tag_display_name, DrovaneStringUtilities::WStringToUTF16LEBytes(name));
    hierarchy->set_cell_value(row, tag_content_count, 0);
    hierarchy->set_cell_value(row, tag_content_unread_count, 0);
    hierarchy->save();
    property_bag parent_bag(db.open_node(parent));
    // The parent now has a child, so the flag that make_folder_nodes set to 0 becomes 1.
    parent_bag.write_inline(0x360A000B, 1);
    parent_bag.get_node()->save();
    return id;
}

node_id create_message(memory_database& db, node_id folder_id) {
    const node_id id = db.allocate_node_id(nid_type_message);
    node n = db.create_node(id, folder_id);
    {
        property_bag bag(n);
        node recipients = n->create_subnode(nid_recipient_table);
        recipients->copy_blocks_from(*db.open_node(nid_recipient_table));
        n->save_subnode(*recipients);
    }
    n->save();
    auto database = db.self_handle();
    const node_id parent_id = db.index_entry(folder_id).parent_id;
    // The root was created as its own parent, so it is opened without a parent object.
    auto parent = parent_id != folder_id ? std::make_shared<folder_object>(database, parent_id) : nullptr;
    auto folder = std::make_shared<folder_object>(database, folder_id, parent);
    auto contents = folder->get_contents_table();
    (*contents)->add_row(id);
    (*contents)->save();
    // A folder without a stored count starts from zero.
    const uint32_t count = folder->bag().prop_exists(tag_content_count) ? folder->bag().get_value_4(tag_content_count) : 0;
    folder->bag().write_inline(tag_content_count, count + 1);
    folder->set_unread_count(folder->unread_count() + 1);
    return id;
}

}  // namespace pstcore
