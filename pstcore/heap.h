#pragma once
// The heap-on-node: a node's data tree read as a sequence of heap pages, each holding
// variable-size items addressed by heap ids. Items can be allocated, resized, freed,
// read and written; the pages' fill levels are kept up to date. Every offset and count
// read from a page is checked: a damaged page raises database_corrupt.
#include "pstcore/node.h"

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace pstcore {

constexpr uint8_t heap_signature = 0xEC;
constexpr uint8_t client_sig_table = 0x7C;
constexpr uint8_t client_sig_bth = 0xB5;
constexpr uint8_t client_sig_property = 0xBC;
// The largest item a heap holds.
constexpr size_t max_heap_item = 3580;
// Item indices are 11 bits: a page holds at most this many items.
constexpr size_t max_heap_items_per_page = 2047;

struct heap_header {
    uint16_t page_map_offset = 0;
    uint8_t signature = 0;
    uint8_t client_signature = 0;
    heap_id root = 0;
    uint8_t fill_levels[4] = {0, 0, 0, 0};
};

// The fill level (0 empty .. 15 full) of a page with that many free bytes.
uint8_t heap_fill_level(size_t free_bytes);

class heap_impl : public std::enable_shared_from_this<heap_impl> {
public:
    // Opens the node's heap; a node without data first receives an empty heap with
    // this client signature. The heap shares the node object.
    static std::shared_ptr<heap_impl> create_heap(const node& n, uint8_t client_signature);
    // Opens the node's heap, checking both signatures.
    static std::shared_ptr<heap_impl> open_heap(const node& n, uint8_t client_signature);
    // Opens the node's heap, checking only the heap signature.
    static std::shared_ptr<heap_impl> open_heap(const node& n);

    explicit heap_impl(node n);

    const node& get_node() const { return m_node; }
    heap_header read_header();
    void write_header(const heap_header& header);
    uint8_t get_client_signature() { return read_header().client_signature; }
    heap_id get_root_id() { return read_header().root; }
    void set_root_id(heap_id id);

    size_t page_count();
    size_t item_size(heap_id id);
    // Fills the buffer from the item at the offset; answers the bytes read.
    size_t read_item(std::vector<uint8_t>& buffer, heap_id id, size_t offset);
    std::vector<uint8_t> read_item(heap_id id);
    void write_item(const std::vector<uint8_t>& buffer, heap_id id, size_t offset);
    // A new zero-filled item.
    heap_id allocate_heap_item(size_t size);
    // The item with the new size; may be another item (whose bytes are then zero).
    heap_id reallocate_heap_item(heap_id id, size_t size);
    void free_heap_item(heap_id id);

    heap_id make_heap_id(size_t page, size_t index) const;
    // The ids of every item that holds bytes, page by page.
    std::vector<heap_id> item_ids();
    // Problems of the page maps and fill levels; empty when the heap is sound.
    std::vector<std::string> check();

private:
    struct page_map {
        size_t page = 0;
        size_t header_size = 0;
        uint16_t map_offset = 0;
        uint16_t free_count = 0;
        std::vector<uint16_t> offsets;  // cAlloc + 1 entries
        size_t alloc_count() const { return offsets.size() - 1; }
        size_t end() const { return offsets.back(); }
        size_t used() const { return map_offset + 4 + 2 * offsets.size(); }
    };
    struct item_place {
        page_map map;
        size_t position = 0;
        size_t start() const { return map.offsets[position]; }
        size_t size() const { return map.offsets[position + 1] - map.offsets[position]; }
    };

    unsigned page_shift() const;
    size_t max_page_index() const;
    size_t header_size(size_t page) const;
    page_map read_page_map(size_t page);
    // The page's bytes from its start to the end of its items.
    std::vector<uint8_t> read_page_data(const page_map& map);
    item_place locate(heap_id id);
    bool has_room(size_t page, size_t size);
    size_t find_page(size_t size);
    size_t add_page();
    uint8_t stored_fill_level(size_t page);
    void set_fill_level(size_t page, std::vector<uint8_t>& page_bytes, uint8_t level);
    // Lays out a page from its item bytes (from byte 0 to the end of data) and map,
    // updates its fill level and writes it.
    void commit_page(size_t page, std::vector<uint8_t> data, const std::vector<uint16_t>& offsets,
                     uint16_t free_count, size_t old_used, bool resize_last);

    node m_node;
    size_t m_capacity;
};

// Frees a value that nothing points at any more, by its HNID: its heap item, or its
// value subnode (node type 0x1F) of the heap's node. A subnode of another type is not
// a value's own and stays, and a subnode the node lacks is nothing to free.
void free_value(heap_impl& heap, uint32_t hnid);

// A read-only, seekable stream over a heap item or a node's data.
class hnid_stream_device {
public:
    using char_type = char;
    using category = boost::iostreams::input_seekable;

    hnid_stream_device(std::shared_ptr<heap_impl> heap, heap_id id);
    explicit hnid_stream_device(node n);
    // Over bytes held in memory (a value kept inline in its entry).
    explicit hnid_stream_device(std::vector<uint8_t> bytes);

    std::streamsize read(char* destination, std::streamsize count);
    std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir way);

private:
    uint64_t size();

    enum class source { heap, node, bytes } m_source;
    uint64_t m_position = 0;
    std::vector<uint8_t> m_bytes;
    std::shared_ptr<heap_impl> m_heap;
    heap_id m_id = 0;
    node m_node;
};

}  // namespace pstcore
