// fuzz_pst_seeds DIR: writes the seed corpora of fuzz_pst_heap and fuzz_pst_context
// into DIR/<target>: a format byte, then the data of one node (property maps, a row
// index under a table header, a heap of several pages; a named-property map, table
// templates with rows, a message's properties), made by the storage layer itself.
#include "pstcore/bth.h"
#include "pstcore/heap.h"
#include "pstcore/memory_database.h"
#include "pstcore/message.h"
#include "pstcore/name_id_map.h"
#include "pstcore/store_setup.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace pstcore;

namespace {

void Seeds(const fs::path& dir) {
    // The node's data is read back right after the fill callback returns, so the callback must
    // have finished all its heap writes by then. The format value becomes the first byte of the
    // file, which the fuzz target uses to pick its database.
    auto add = [&](const std::string& name, uint8_t format, const std::function<void(heap_impl&)>& fill,
                   uint8_t client) {
        auto db = memory_database::create();
        node n = db->create_node(0x122);
        auto heap = heap_impl::create_heap(n, client);
        fill(*heap);
        const auto data = n->read_all();
        std::string bytes(1, static_cast<char>(format));
        bytes.append(data.begin(), data.end());
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    add("empty", 1, [](heap_impl&) {}, client_sig_property);
    for (size_t count : {size_t{1}, size_t{40}, size_t{600}}) {
        add("props_" + std::to_string(count), 1,
            [count](heap_impl& heap) {
                // The callback gets a reference, but open_bth needs shared ownership of the heap.
                auto self = heap.shared_from_this();
                const heap_id header = create_bth<uint16_t, disk::prop_entry>(heap);
                heap.set_root_id(header);
                auto root = open_bth<uint16_t, disk::prop_entry>(self, header);
                // Keys go up in steps of 3, so 600 entries end at 1797, well inside 16 bits.
                for (size_t i = 0; i < count; ++i)
                    root = root->insert(static_cast<uint16_t>(i * 3), {3, static_cast<uint32_t>(i)});
            },
            client_sig_property);
    }
    add("row_index", 0,
        [](heap_impl& heap) {
            auto self = heap.shared_from_this();
            // The table header is allocated and made the root first, but filled in later, since it
            // must hold the id of the tree header created after it.
            const heap_id info = heap.allocate_heap_item(22);
            heap.set_root_id(info);
            const heap_id header = create_bth<uint32_t, uint32_t>(heap);
            std::vector<uint8_t> tcinfo(22, 0);
            tcinfo[0] = 0x7C;
            disk_layout<uint32_t>::store(tcinfo.data() + 10, header);
            heap.write_item(tcinfo, info, 0);
            bth_limits limits;
            // Small limits force a deep tree from few rows: 60 records at 5 a leaf need at least
            // 12 leaves, these need at least 3 parents at 4 each, and those need a root above
            // them.
            limits.leaf_records = 5;
            limits.nonleaf_records = 4;
            auto root = open_bth<uint32_t, uint32_t>(self, header, limits);
            // The keys arrive out of order (0, 919, 838, 757) but do not repeat, because 7919 and
            // 1000 share no factor and i stays below 1000.
            for (uint32_t i = 0; i < 60; ++i) root = root->insert(i * 7919 % 1000, i);
        },
        client_sig_table);
    add("two_pages", 1,
        [](heap_impl& heap) {
            // Three items of 3000 bytes make 9000, more than one 8 KB heap block holds, so the
            // last one needs a second page.
            for (int i = 0; i < 3; ++i) heap.allocate_heap_item(3000);
        },
        client_sig_property);
}

void ContextSeeds(const fs::path& dir) {
    auto write = [&](const std::string& name, uint8_t format, const std::vector<uint8_t>& data) {
        std::string bytes(1, static_cast<char>(format));
        bytes.append(data.begin(), data.end());
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    for (uint8_t format : {uint8_t{0}, uint8_t{1}}) {
        memory_database_options options;
        options.format_version = format == 0 ? format_ansi : format_unicode;
        auto db = memory_database::create(options);
        // The standard nodes come first, because the folder is created under the root folder and
        // the message under that folder.
        create_standard_nodes(*db);
        const node_id inbox = create_folder(*db, nid_root_folder, L"Inbox");
        const node_id id = create_message(*db, inbox);
        {
            name_id_map map(db);
            map.get_or_add_string_prop(ps_internet_headers, L"x-mailer", true);
            map.get_or_add_id_prop(psetid_common, 0x8520, true);
            auto m = std::make_shared<message>(db->open_node(id), nullptr);
            m->write_prop(0x0037001F, std::wstring(L"Subject"));
            m->write_prop(0x0E060040, int64_t{1000});
            m->write_prop(0x10000102, std::vector<uint8_t>(4000, 3));
            m->add_recipient(L"Ann", 1, L"ann@example.com", L"SMTP");
            m->add_recipient(L"Bob", 2, L"bob@example.com", L"SMTP");
            // The commit follows the last property and recipient, so the dumps below see the
            // finished message.
            m->commit();
        }
        const std::string suffix = format == 0 ? "_ansi" : "_unicode";
        write("name_map" + suffix, format, db->dump(nid_name_id_map));
        write("recipient_template" + suffix, format, db->dump(nid_recipient_table));
        write("message" + suffix, format, db->dump(id));
        // The same table id is used twice: alone it names the store's template, and under the
        // message id it names that message's own recipients.
        write("recipients" + suffix, format, db->dump(id, {nid_recipient_table}));
        // The low five bits of a node id are its type. Replacing them turns the root folder 0x122
        // into 0x12D, its hierarchy table.
        write("hierarchy" + suffix, format, db->dump((nid_root_folder & ~0x1Fu) | 0x0D));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_pst_seeds DIR\n");
        return 2;
    }
    try {
        const fs::path dir = argv[1];
        // Opening an ofstream in a missing directory fails without an exception, so the directory
        // must exist before the seeds are written.
        fs::create_directories(dir / "pst_heap");
        Seeds(dir / "pst_heap");
        fs::create_directories(dir / "pst_context");
        ContextSeeds(dir / "pst_context");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_pst_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
