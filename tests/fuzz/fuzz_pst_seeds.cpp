// fuzz_pst_seeds DIR: writes the seed corpus of fuzz_pst_heap into DIR: a format
// byte, then the data of one node (property maps, a row index under a table header,
// a heap of several pages), made by the storage layer itself.
#include "pstcore/bth.h"
#include "pstcore/heap.h"
#include "pstcore/memory_database.h"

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
                auto self = heap.shared_from_this();
                const heap_id header = create_bth<uint16_t, disk::prop_entry>(heap);
                heap.set_root_id(header);
                auto root = open_bth<uint16_t, disk::prop_entry>(self, header);
                for (size_t i = 0; i < count; ++i)
                    root = root->insert(static_cast<uint16_t>(i * 3), {3, static_cast<uint32_t>(i)});
            },
            client_sig_property);
    }
    add("row_index", 0,
        [](heap_impl& heap) {
            auto self = heap.shared_from_this();
            const heap_id info = heap.allocate_heap_item(22);
            heap.set_root_id(info);
            const heap_id header = create_bth<uint32_t, uint32_t>(heap);
            std::vector<uint8_t> tcinfo(22, 0);
            tcinfo[0] = 0x7C;
            disk_layout<uint32_t>::store(tcinfo.data() + 10, header);
            heap.write_item(tcinfo, info, 0);
            bth_limits limits;
            limits.leaf_records = 5;
            limits.nonleaf_records = 4;
            auto root = open_bth<uint32_t, uint32_t>(self, header, limits);
            for (uint32_t i = 0; i < 60; ++i) root = root->insert(i * 7919 % 1000, i);
        },
        client_sig_table);
    add("two_pages", 1,
        [](heap_impl& heap) {
            for (int i = 0; i < 3; ++i) heap.allocate_heap_item(3000);
        },
        client_sig_property);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_pst_seeds DIR\n");
        return 2;
    }
    try {
        fs::create_directories(argv[1]);
        Seeds(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_pst_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
