// Fuzz target of the PST property context, table context and named-property map: the
// first byte picks the format (ANSI, Unicode, OST 2013), the rest is the data of node
// 0x61. The node is read as a property context (every property, streams included) and
// as the named-property map, then as a table (every cell of every row), and each is
// changed a little and saved.
#include "pstcore/memory_database.h"
#include "tests/fuzz/PstFuzz.h"
#include "pstcore/name_id_map.h"
#include "pstcore/property_bag.h"
#include "pstcore/table.h"

#include <cstdint>
#include <exception>
#include <vector>

using namespace pstcore;

namespace {

void Properties(const node& n) {
    try {
        property_bag bag(n);
        for (uint32_t tag : bag.get_prop_list()) {
            try {
                bag.size(tag);
                bag.get_value_variable(tag);
                auto stream = bag.open_prop_stream(tag);
                char buffer[64];
                stream.seek(3, std::ios_base::beg);
                stream.read(buffer, sizeof buffer);
                bag.get_value_8(tag);
            } catch (const std::exception&) {
            }
        }
        bag.write_string_prop(0x0037001F, L"subject");
        bag.write_prop_bytes(0x10000102, std::vector<uint8_t>(40, 7));
        bag.write_inline(0x0E070003, 1);
    } catch (const std::exception&) {
    }
}

void NameMap(const database& db) {
    try {
        name_id_map map(db);
        for (size_t i = 0; i < 8; ++i) {
            try {
                map.entry_at(i);
            } catch (const std::exception&) {
            }
        }
        map.get_or_add_string_prop(ps_internet_headers, L"x-mailer", false);
        map.get_or_add_id_prop(psetid_common, 0x8520, true);
        map.get_or_add_string_prop(ps_public_strings, L"Keywords", true);
    } catch (const std::exception&) {
    }
}

void Table(const node& n) {
    try {
        auto t = open_table(n);
        if (!t) return;
        const uint64_t rows = t->size();
        const auto tags = t->get_prop_list();
        for (uint64_t r = 0; r < rows && r < 64; ++r) {
            for (uint32_t tag : tags) {
                try {
                    if (!t->prop_exists(r, tag)) continue;
                    t->get_cell_value(r, tag);
                    if (tag_type(tag) == PT_BINARY || tag_type(tag) == PT_UNICODE) t->read_cell(r, tag);
                } catch (const std::exception&) {
                }
            }
        }
        const uint64_t row = t->add_row(0x7FFFFFE4);
        t->write_cell(row, tag_ltp_row_id, {});
        t->add_column(0x3001001F);
        t->write_cell(row, 0x3001001F, {0x61, 0});
        if (t->size() > 1) t->delete_row(0);
        t->save();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto db = menvara::fuzz::PstDatabaseFor(data[0]);
    try {
        node n = db->create_node_with_data(0x61, menvara::fuzz::PstNodeData(data, size));
        NameMap(db);
        Properties(n);
        Table(db->reopen()->open_node(0x61));
        n->save();
        db->check();
    } catch (const std::exception&) {
    }
    return 0;
}
