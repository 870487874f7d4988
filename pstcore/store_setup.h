#pragma once
// What a caller's file holds before the layer writes messages into it, made in an
// in-memory database: the named-property map, the attachment and recipient table
// templates, folders with their property contexts and tables, and message nodes
// created the way the file's owner creates them.
#include "pstcore/memory_database.h"

#include <string>

namespace pstcore {

constexpr node_id nid_root_folder = 0x122;

// Node 0x61, templates 0x671 and 0x692, and the root folder with its tables.
void create_standard_nodes(memory_database& db);
// A folder below `parent`, listed in the parent's hierarchy table; answers its id.
node_id create_folder(memory_database& db, node_id parent, const std::wstring& name);
// A message node in the folder: an empty property context, an empty recipient table,
// a row in the folder's contents table, and the folder's counts (a new message is
// unread); answers its id.
node_id create_message(memory_database& db, node_id folder);

}  // namespace pstcore
