/*
 * Converts a tree's header between its 8-byte heap item and a bth_header, four single bytes
 * followed by the root id, and instantiates the node templates for the three key and entry pairs
 * that bth.h names.
 */
#include "pstcore/bth.h"

namespace pstcore {

bth_header read_bth_header(heap_impl& heap, heap_id header_id) {
    const auto bytes = heap.read_item(header_id);
    // The size is checked before the bytes are indexed; whether the fields make sense is left to
    // open_bth.
    if (bytes.size() != 8) throw database_corrupt("bth header is not 8 bytes");
    bth_header h;
    h.type = bytes[0];
    h.key_size = bytes[1];
    h.entry_size = bytes[2];
    h.levels = bytes[3];
    h.root = load32(bytes.data() + 4);
    return h;
}

void write_bth_header(heap_impl& heap, heap_id header_id, const bth_header& h) {
    std::vector<uint8_t> bytes(8);
    bytes[0] = h.type;
    bytes[1] = h.key_size;
    bytes[2] = h.entry_size;
    bytes[3] = h.levels;
    store32(bytes.data() + 4, h.root);
    heap.write_item(bytes, header_id, 0);
}

template class bth_leaf_node<uint16_t, disk::prop_entry>;
template class bth_nonleaf_node<uint16_t, disk::prop_entry>;
template class bth_leaf_node<uint32_t, uint32_t>;
template class bth_nonleaf_node<uint32_t, uint32_t>;
template class bth_leaf_node<uint32_t, uint16_t>;
template class bth_nonleaf_node<uint32_t, uint16_t>;

}  // namespace pstcore
