/*
 * Stores small variable-size items inside the data pages of a node, and offers a seekable stream
 * over such an item, a whole node or a byte vector. A heap id names a page and a position in that
 * page's map, so each access goes through locate, which reads and validates the map before any
 * item bytes are touched. Changes rebuild the page in memory and hand it to commit_page, which
 * writes the items, map and fill level together. The header and maps are read afresh from the node
 * by each operation. Heaps are meant to be entered through create_heap or open_heap, since these
 * check the signatures.
 */
#include "pstcore/heap.h"

#include "pstcore/bytes.h"

#include <algorithm>
#include <cstring>
#include <ios>
#include <stdexcept>

namespace pstcore {

namespace {

// Page 0 starts with this header: map offset (2 bytes), two signature bytes, root id (4) and four
// bytes holding the fill levels of pages 0 to 7, one nibble each.
constexpr size_t hnhdr_size = 12;
// Two bytes of map offset plus 64 bytes of fill levels, which are 128 nibbles: one for the bitmap
// page itself and one for each of the 127 pages after it.
constexpr size_t bitmap_header_size = 66;
constexpr size_t page_header_size = 2;

// True for pages 8, 136, 264 and so on. Pages below 8 have their levels in the heap header
// instead.
bool is_bitmap_page(size_t page) { return page >= 8 && (page - 8) % 128 == 0; }

// Largest item plus map entry (n + 2) that a page of each fill level takes.
bool level_fits(uint8_t level, size_t bytes) {
    // From level 1 to 14 each limit is one less than the smallest free space of that level in
    // heap_fill_level, so a page that passes has the bytes whatever its exact free space. Level 3
    // means 1792 to 2047 free bytes and accepts at most 1791. Level 0 has no upper bound here, so
    // the exact test in has_room must decide; level 15 accepts nothing that needs a byte.
    static const size_t limit[16] = {SIZE_MAX, 2559, 2047, 1791, 1535, 1279, 1023, 767,
                                     511,      255,  127,  63,   31,   15,   7,    0};
    return bytes <= limit[level & 0x0F];
}

size_t round_even(size_t v) { return (v + 1) & ~static_cast<size_t>(1); }

}  // namespace

// Turns free bytes into a level from 0 (3584 or more free) to 15 (fewer than 8). The floors
// descend, so the first one reached is the right level: 600 free bytes pass over 768 and stop at
// 512, level 8. The table must stay in step with the one in level_fits.
uint8_t heap_fill_level(size_t free_bytes) {
    static const size_t floor_of[15] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768,
                                        512,  256,  128,  64,   32,   16,   8};
    for (uint8_t level = 0; level < 15; ++level)
        if (free_bytes >= floor_of[level]) return level;
    return 15;
}

heap_impl::heap_impl(node n) : m_node(std::move(n)), m_capacity(m_node->page_capacity()) {}

// Formats the node only when it has no data; a node with data is opened as it is and must already
// carry both signatures. The 18 bytes are the 12-byte header and an empty page map at offset 12:
// item count 0, freed count 0 and a single offset, 12, where the first item will start. The zeroed
// level nibbles mean level 0, right for a page with this much room.
std::shared_ptr<heap_impl> heap_impl::create_heap(const node& n, uint8_t client_signature) {
    if (n->size() == 0) {
        std::vector<uint8_t> empty(18, 0);
        store16(empty.data(), 12);
        empty[2] = heap_signature;
        empty[3] = client_signature;
        store16(empty.data() + 16, 12);
        n->resize(empty.size());
        if (n->size() == 0) throw std::out_of_range("offset >= size()");
        n->write(empty.data(), empty.size(), 0);
    }
    return open_heap(n, client_signature);
}

std::shared_ptr<heap_impl> heap_impl::open_heap(const node& n, uint8_t client_signature) {
    auto heap = open_heap(n);
    const heap_header header = heap->read_header();
    if (header.client_signature != client_signature)
        throw sig_mismatch("invalid client_sig", 0, n->get_id(), header.client_signature, client_signature);
    return heap;
}

// Checks only the heap signature, for callers that accept any client signature. The other form
// builds on it and checks the client signature too.
std::shared_ptr<heap_impl> heap_impl::open_heap(const node& n) {
    auto heap = std::make_shared<heap_impl>(n);
    const heap_header header = heap->read_header();
    if (header.signature != heap_signature)
        throw sig_mismatch("invalid heap_sig", 0, n->get_id(), header.signature, heap_signature);
    return heap;
}

// Checks the length only; the signatures are left to open_heap.
heap_header heap_impl::read_header() {
    if (m_node->size() < hnhdr_size) throw database_corrupt("heap header beyond the node's data");
    const auto bytes = m_node->read(0, hnhdr_size);
    heap_header h;
    h.page_map_offset = load16(bytes.data());
    h.signature = bytes[2];
    h.client_signature = bytes[3];
    h.root = load32(bytes.data() + 4);
    std::memcpy(h.fill_levels, bytes.data() + 8, 4);
    return h;
}

void heap_impl::write_header(const heap_header& h) {
    uint8_t bytes[hnhdr_size];
    store16(bytes, h.page_map_offset);
    bytes[2] = h.signature;
    bytes[3] = h.client_signature;
    store32(bytes + 4, h.root);
    std::memcpy(bytes + 8, h.fill_levels, 4);
    m_node->write(bytes, hnhdr_size, 0);
}

// Reads the whole header first because write_header replaces all 12 bytes, and the page map offset
// and fill levels must survive a change of root.
void heap_impl::set_root_id(heap_id id) {
    heap_header h = read_header();
    h.root = id;
    write_header(h);
}

// Position of the page number in a heap id. The 2013 format keeps it in the top 13 bits, the other
// formats in the top 16.
unsigned heap_impl::page_shift() const { return m_node->get_db()->format_version() == format_ost2013 ? 19 : 16; }

size_t heap_impl::max_page_index() const { return (size_t{1} << (32 - page_shift())) - 1; }

// The low five bits stay zero, which marks a heap id as opposed to a node id. The index counts
// from 1, so that no item gets id 0. Page 2, index 3 gives 0x20060 with a shift of 16 and 0x100060
// with a shift of 19.
heap_id heap_impl::make_heap_id(size_t page, size_t index) const {
    return static_cast<heap_id>((page << page_shift()) | (index << 5));
}

size_t heap_impl::header_size(size_t page) const {
    if (page == 0) return hnhdr_size;
    return is_bitmap_page(page) ? bitmap_header_size : page_header_size;
}

size_t heap_impl::page_count() { return m_node->page_count(); }

// Loads and validates one page's map. The other methods subtract neighbouring offsets and copy
// ranges without further checks, so they rely on what is established here: offsets never decrease,
// start no earlier than the page header and end no later than the map.
heap_impl::page_map heap_impl::read_page_map(size_t page) {
    if (page >= page_count()) throw database_corrupt("heap page beyond the node's data");
    page_map map;
    map.page = page;
    map.header_size = header_size(page);
    const size_t size = static_cast<size_t>(m_node->page_size(page));
    // The smallest map takes 6 bytes: the two counts and the one offset that even an empty page
    // has.
    if (size < map.header_size + 6) throw database_corrupt("heap page too small");
    uint8_t head[2];
    m_node->read_page(head, 2, page, 0);
    map.map_offset = load16(head);
    if (map.map_offset > size) throw database_corrupt("page_map_offset > node size");
    if (map.map_offset < map.header_size || map.map_offset + size_t{6} > size)
        throw database_corrupt("page map offset out of range");
    uint8_t counts[4];
    m_node->read_page(counts, 4, page, map.map_offset);
    const size_t alloc_count = load16(counts);
    map.free_count = load16(counts + 2);
    if (alloc_count > max_heap_items_per_page) throw database_corrupt("too many items on a heap page");
    if (map.map_offset + 6 + 2 * alloc_count > size) throw database_corrupt("page map beyond the page");
    if (map.free_count > alloc_count) throw database_corrupt("more freed items than items");
    std::vector<uint8_t> raw(2 * (alloc_count + 1));
    m_node->read_page(raw.data(), raw.size(), page, map.map_offset + 4);
    // One more offset than items: item i runs from offsets[i] to offsets[i + 1], and the last
    // entry is the end of the final item.
    map.offsets.resize(alloc_count + 1);
    for (size_t i = 0; i <= alloc_count; ++i) {
        map.offsets[i] = load16(raw.data() + 2 * i);
        if (i == 0 ? map.offsets[0] < map.header_size : map.offsets[i] < map.offsets[i - 1])
            throw database_corrupt("heap item offsets out of order");
    }
    if (map.end() > map.map_offset) throw database_corrupt("heap items reach into the page map");
    return map;
}

// Copies the page from its header to the end of its items, leaving out the map, which commit_page
// builds anew.
std::vector<uint8_t> heap_impl::read_page_data(const page_map& map) {
    std::vector<uint8_t> bytes(map.end());
    m_node->read_page(bytes.data(), bytes.size(), map.page, 0);
    return bytes;
}

// Splits an id into page and index and rejects one that names no map entry. A freed item still has
// its entry, so its id is found here and has size 0.
heap_impl::item_place heap_impl::locate(heap_id id) {
    if ((id & 0x1F) != 0) throw database_corrupt("not a heap id");
    const size_t index = (id >> 5) & 0x7FF;
    if (index == 0) throw database_corrupt("invalid heap id");
    // With the wider shift, bits 16 to 18 belong to neither the page nor the index and have to be
    // zero.
    if (page_shift() == 19 && ((id >> 16) & 0x7) != 0) throw database_corrupt("invalid heap id");
    item_place place;
    place.map = read_page_map(id >> page_shift());
    if (index - 1 >= place.map.alloc_count()) throw database_corrupt("index > num_allocs");
    place.position = index - 1;
    return place;
}

size_t heap_impl::item_size(heap_id id) {
    if (id == 0) return 0;
    return locate(id).size();
}

// The buffer's size is the number of bytes wanted, and a range past the item's end throws instead
// of being cut short. Id 0 stands for an empty item, from which only an empty buffer can be read.
size_t heap_impl::read_item(std::vector<uint8_t>& buffer, heap_id id, size_t offset) {
    if (id == 0) {
        if (!buffer.empty()) throw std::length_error("buffer.size() > size()");
        return 0;
    }
    const item_place place = locate(id);
    const size_t size = place.size();
    // Size and offset are each held to the item's size first, so their sum below can't wrap
    // around.
    if (buffer.size() > size) throw std::length_error("buffer.size() > size()");
    if (offset > size) throw std::length_error("offset > size()");
    if (buffer.size() + offset > size) throw std::length_error("size + offset > size()");
    if (size == 0 || buffer.empty()) return 0;
    m_node->read_page(buffer.data(), buffer.size(), place.map.page, place.start() + offset);
    return buffer.size();
}

std::vector<uint8_t> heap_impl::read_item(heap_id id) {
    if (id == 0) return {};
    const item_place place = locate(id);
    std::vector<uint8_t> out(place.size());
    if (!out.empty()) m_node->read_page(out.data(), out.size(), place.map.page, place.start());
    return out;
}

void heap_impl::write_item(const std::vector<uint8_t>& buffer, heap_id id, size_t offset) {
    if (id == 0) {
        if (!buffer.empty()) throw std::length_error("buffer.size() > size()");
        return;
    }
    const item_place place = locate(id);
    const size_t size = place.size();
    if (buffer.size() > size) throw std::length_error("buffer.size() > size()");
    if (offset > size) throw std::length_error("offset > size()");
    if (buffer.size() + offset > size) throw std::length_error("size + offset > size()");
    if (size == 0 || buffer.empty()) return;
    m_node->write_page(buffer.data(), buffer.size(), place.map.page, place.start() + offset);
}

uint8_t heap_impl::stored_fill_level(size_t page) {
    if (page < 8) {
        const uint8_t byte = read_header().fill_levels[page / 2];
        return page % 2 == 0 ? (byte & 0x0F) : (byte >> 4);
    }
    // Finds the bitmap page that covers this page. For page 137 it is 136 and the position is 1,
    // so the level is the high nibble of byte 2; for page 20 it is 8 and the position is 12, the
    // low nibble of byte 8.
    const size_t bitmap = 8 + ((page - 8) / 128) * 128;
    const size_t at = page - bitmap;
    if (m_node->page_size(bitmap) < bitmap_header_size) throw database_corrupt("heap bitmap page too small");
    uint8_t byte = 0;
    m_node->read_page(&byte, 1, bitmap, 2 + at / 2);
    return at % 2 == 0 ? (byte & 0x0F) : (byte >> 4);
}

// Changes one nibble and keeps its neighbour, which belongs to another page.
void heap_impl::set_fill_level(size_t page, std::vector<uint8_t>& page_bytes, uint8_t level) {
    auto merge = [&](uint8_t byte, size_t at) -> uint8_t {
        return at % 2 == 0 ? static_cast<uint8_t>((byte & 0xF0) | level)
                           : static_cast<uint8_t>((byte & 0x0F) | (level << 4));
    };
    // Page 0 and the bitmap pages hold their own level, so it goes into the bytes about to be
    // written. Written straight to the node, it would be overwritten by the old value when
    // commit_page stores the page.
    if (page == 0) {
        page_bytes[8] = merge(page_bytes[8], 0);
        return;
    }
    if (is_bitmap_page(page)) {
        page_bytes[2] = merge(page_bytes[2], 0);
        return;
    }
    if (page < 8) {
        uint8_t byte = 0;
        m_node->read_page(&byte, 1, 0, 8 + page / 2);
        byte = merge(byte, page);
        m_node->write_page(&byte, 1, 0, 8 + page / 2);
        return;
    }
    const size_t bitmap = 8 + ((page - 8) / 128) * 128;
    const size_t at = page - bitmap;
    uint8_t byte = 0;
    m_node->read_page(&byte, 1, bitmap, 2 + at / 2);
    byte = merge(byte, at);
    m_node->write_page(&byte, 1, bitmap, 2 + at / 2);
}

// Takes the header and items without a map, appends a new map and stores the page. The old_used
// argument is the space the page took before the change; resize_last lets the node shrink when its
// last page does.
void heap_impl::commit_page(size_t page, std::vector<uint8_t> data, const std::vector<uint16_t>& offsets,
                            uint16_t free_count, size_t old_used, bool resize_last) {
    // The map starts at an even offset, but the last item's end is recorded unrounded. On page 0,
    // a single 9-byte item ends at 21, the map starts at 22 and the page uses 30 bytes: 22, plus 4
    // for the counts, plus two offsets.
    const size_t map_offset = round_even(data.size());
    data.resize(map_offset + 4 + 2 * offsets.size(), 0);
    store16(data.data(), static_cast<uint16_t>(map_offset));
    store16(data.data() + map_offset, static_cast<uint16_t>(offsets.size() - 1));
    store16(data.data() + map_offset + 2, free_count);
    for (size_t i = 0; i < offsets.size(); ++i) store16(data.data() + map_offset + 4 + 2 * i, offsets[i]);
    const size_t used = data.size();
    if (used > m_capacity) throw std::logic_error("heap page overflow");
    set_fill_level(page, data, heap_fill_level(m_capacity - used));
    const bool last = page + 1 == page_count();
    // Only the last page can change the node's length. It has to grow before the write so that the
    // new bytes have room.
    if (last && (resize_last || used > old_used)) {
        m_node->resize(static_cast<uint64_t>(page) * m_capacity + used);
    } else if (used < old_used) {
        // The page keeps its length here, so the tail is zeroed to clear what remains of the old
        // items and map.
        data.resize(old_used, 0);
    }
    m_node->write_page(data.data(), data.size(), page, 0);
}

// The exact test behind the coarse fill level: it computes the space used with the new item, its
// additional offset and the even rounding, and also refuses a page whose map is full.
bool heap_impl::has_room(size_t page, size_t size) {
    const page_map map = read_page_map(page);
    if (map.alloc_count() >= max_heap_items_per_page) return false;
    const size_t used = round_even(map.end() + size) + 4 + 2 * (map.offsets.size() + 1);
    return used <= m_capacity;
}

// Appends an empty page whose map directly follows its header. Its level isn't set here: the
// nibble reserved for it is still 0 from when the header or bitmap page was created, and
// commit_page updates it with the first item.
size_t heap_impl::add_page() {
    const size_t page = page_count();
    if (page > max_page_index()) throw std::length_error("heap has no page index left");
    std::vector<uint8_t> bytes;
    if (is_bitmap_page(page)) {
        bytes.assign(72, 0);
        store16(bytes.data(), 0x42);
        store16(bytes.data() + 70, 0x42);
    } else {
        bytes.assign(8, 0);
        store16(bytes.data(), 2);
        store16(bytes.data() + 6, 2);
    }
    // Lengthening the node past the start of the new page also brings the former last page to full
    // capacity, so later changes to that page need no resize.
    m_node->resize(static_cast<uint64_t>(page) * m_capacity + bytes.size());
    m_node->write_page(bytes.data(), bytes.size(), page, 0);
    return page;
}

// First fit in page order. The levels rule out pages without reading their maps, and has_room
// confirms a candidate. Bitmap pages are candidates too, since they can hold items after their
// larger header.
size_t heap_impl::find_page(size_t size) {
    const size_t needed = size + 2;
    const size_t count = page_count();
    const heap_header header = read_header();
    for (size_t page = 0; page < std::min<size_t>(count, 8); ++page) {
        const uint8_t byte = header.fill_levels[page / 2];
        const uint8_t level = page % 2 == 0 ? (byte & 0x0F) : (byte >> 4);
        if (level_fits(level, needed) && has_room(page, size)) return page;
    }
    for (size_t bitmap = 8; bitmap < count; bitmap += 128) {
        if (m_node->page_size(bitmap) < bitmap_header_size) throw database_corrupt("heap bitmap page too small");
        uint8_t levels[64];
        m_node->read_page(levels, 64, bitmap, 2);
        for (size_t at = 0; at < 128 && bitmap + at < count; ++at) {
            const uint8_t level = at % 2 == 0 ? (levels[at / 2] & 0x0F) : (levels[at / 2] >> 4);
            if (level_fits(level, needed) && has_room(bitmap + at, size)) return bitmap + at;
        }
    }
    return add_page();
}

// The new item is zero-filled and goes after the existing ones. It gets a new map entry even if an
// earlier one has been freed, so indexes aren't reused. The first 10-byte item on page 0 turns the
// offsets 12 into 12, 22 and gets id 0x20.
heap_id heap_impl::allocate_heap_item(size_t size) {
    if (size > max_heap_item) throw std::invalid_argument("size exceeding max heap allocation size");
    const size_t page = find_page(size);
    page_map map = read_page_map(page);
    const size_t old_used = map.used();
    std::vector<uint8_t> data = read_page_data(map);
    data.resize(data.size() + size, 0);
    map.offsets.push_back(static_cast<uint16_t>(data.size()));
    commit_page(page, std::move(data), map.offsets, map.free_count, old_used, false);
    return make_heap_id(page, map.alloc_count());
}

// Callers have to store the returned id, because it can differ from the one passed in: size 0
// frees the item and gives 0, and an item that can't grow in place, or is empty, is allocated
// anew.
heap_id heap_impl::reallocate_heap_item(heap_id id, size_t size) {
    if (size > max_heap_item) throw std::invalid_argument("size exceeding max heap allocation size");
    if (id == 0) return size == 0 ? 0 : allocate_heap_item(size);
    item_place place = locate(id);
    page_map& map = place.map;
    const size_t start = map.offsets[place.position];
    const size_t old_end = map.offsets[place.position + 1];
    const size_t current = old_end - start;
    if (size == current) return id;
    if (size == 0) {
        free_heap_item(id);
        return 0;
    }
    if (current == 0) return allocate_heap_item(size);
    const size_t old_used = map.used();
    if (size > current) {
        const size_t growth = size - current;
        const size_t used = round_even(map.end() + growth) + 4 + 2 * map.offsets.size();
        // Growth in place follows the same cautious level limits as a new allocation. With 1176
        // bytes free the level is 6, so a growth of 1100 is refused although the bytes would fit.
        if (!level_fits(heap_fill_level(m_capacity - old_used), growth) || used > m_capacity) {
            free_heap_item(id);
            return allocate_heap_item(size);
        }
    }
    const std::vector<uint8_t> bytes = read_page_data(map);
    // Rebuilds the page around the item: its kept bytes, zeros for any growth, then everything
    // that followed it.
    std::vector<uint8_t> data(bytes.begin(), bytes.begin() + static_cast<long>(start + std::min(size, current)));
    data.resize(start + size, 0);
    data.insert(data.end(), bytes.begin() + static_cast<long>(old_end), bytes.end());
    const long diff = static_cast<long>(size) - static_cast<long>(current);
    // Later items move but keep their position in the map, so their ids stay valid. Growing the
    // first item from 10 to 14 bytes turns offsets 12, 22, 30 into 12, 26, 34.
    for (size_t k = place.position + 1; k < map.offsets.size(); ++k)
        map.offsets[k] = static_cast<uint16_t>(map.offsets[k] + diff);
    commit_page(map.page, std::move(data), map.offsets, map.free_count, old_used, true);
    return id;
}

// Removes the item's bytes but leaves its map entry with size 0, because dropping the entry would
// renumber the items behind it. Freeing the first item of 12, 22, 30 gives 12, 12, 20.
void heap_impl::free_heap_item(heap_id id) {
    if (id == 0) return;
    item_place place = locate(id);
    page_map& map = place.map;
    const size_t start = map.offsets[place.position];
    const size_t old_end = map.offsets[place.position + 1];
    const size_t size = old_end - start;
    // Stops a second free of the same id from raising the freed count again.
    if (size == 0) return;
    const size_t old_used = map.used();
    const std::vector<uint8_t> bytes = read_page_data(map);
    std::vector<uint8_t> data(bytes.begin(), bytes.begin() + static_cast<long>(start));
    data.insert(data.end(), bytes.begin() + static_cast<long>(old_end), bytes.end());
    for (size_t k = place.position + 1; k < map.offsets.size(); ++k)
        map.offsets[k] = static_cast<uint16_t>(map.offsets[k] - size);
    commit_page(map.page, std::move(data), map.offsets, static_cast<uint16_t>(map.free_count + 1), old_used, false);
}

// Skips entries of size 0, which are freed items or items allocated empty.
std::vector<heap_id> heap_impl::item_ids() {
    std::vector<heap_id> ids;
    const size_t count = page_count();
    for (size_t page = 0; page < count; ++page) {
        const page_map map = read_page_map(page);
        for (size_t i = 0; i < map.alloc_count(); ++i)
            if (map.offsets[i + 1] > map.offsets[i]) ids.push_back(make_heap_id(page, i + 1));
    }
    return ids;
}

// Reports problems as text. A corrupt page adds one message and the scan goes on with the next
// page; errors of other kinds still reach the caller.
std::vector<std::string> heap_impl::check() {
    std::vector<std::string> problems;
    const size_t count = page_count();
    for (size_t page = 0; page < count; ++page) {
        try {
            const page_map map = read_page_map(page);
            if (map.map_offset != round_even(map.end()))
                problems.push_back("heap page " + std::to_string(page) + ": page map not right after the items");
            const uint8_t expected = heap_fill_level(m_capacity - map.used());
            const uint8_t stored = stored_fill_level(page);
            if (stored != expected)
                problems.push_back("heap page " + std::to_string(page) + ": fill level " + std::to_string(stored) +
                                   ", expected " + std::to_string(expected));
        } catch (const database_corrupt& e) {
            problems.push_back("heap page " + std::to_string(page) + ": " + e.what());
        }
    }
    return problems;
}

// Releases whatever the id refers to: low five bits of zero mean a heap item, the LTP node type a
// subnode. Ids of other types are left alone, and a subnode that is already absent counts as
// released.
void free_value(heap_impl& heap, uint32_t hnid) {
    if (hnid == 0) return;
    if ((hnid & 0x1F) == 0) {
        heap.free_heap_item(hnid);
        return;
    }
    if (nid_type(hnid) != nid_type_ltp) return;
    try {
        heap.get_node()->delete_subnode(hnid);
    } catch (const key_not_found<node_id>&) {
    }
}

hnid_stream_device::hnid_stream_device(std::shared_ptr<heap_impl> heap, heap_id id)
    : m_source(source::heap), m_heap(std::move(heap)), m_id(id) {}

hnid_stream_device::hnid_stream_device(node n) : m_source(source::node), m_node(std::move(n)) {}

hnid_stream_device::hnid_stream_device(std::vector<uint8_t> bytes)
    : m_source(source::bytes), m_bytes(std::move(bytes)) {}

// Asked of the source on each call, so the stream follows an item or node whose size changes while
// it is open.
uint64_t hnid_stream_device::size() {
    switch (m_source) {
        case source::heap: return m_heap->item_size(m_id);
        case source::node: return m_node->size();
        case source::bytes: break;
    }
    return m_bytes.size();
}

// Returns -1 at the end of the data, as Boost.Iostreams expects of a source, and may deliver fewer
// bytes than asked for just before it. The position advances only once the copy has succeeded.
std::streamsize hnid_stream_device::read(char* destination, std::streamsize count) {
    if (count <= 0) return 0;
    const uint64_t total = size();
    if (m_position >= total) return -1;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), total - m_position));
    if (m_source == source::bytes) {
        std::memcpy(destination, m_bytes.data() + m_position, n);
    } else if (m_source == source::heap) {
        std::vector<uint8_t> buffer(n);
        m_heap->read_item(buffer, m_id, static_cast<size_t>(m_position));
        std::memcpy(destination, buffer.data(), n);
    } else {
        if (m_node->read(reinterpret_cast<uint8_t*>(destination), n, m_position) != n)
            throw database_corrupt("data tree read came short");
    }
    m_position += n;
    return static_cast<std::streamsize>(n);
}

// Targets outside the data are clamped, not refused: in a stream of 100 bytes, 20 past the end
// lands on 100 and anything before the start on 0.
std::streampos hnid_stream_device::seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir way) {
    const int64_t total = static_cast<int64_t>(size());
    int64_t base = 0;
    if (way == std::ios_base::cur) base = static_cast<int64_t>(m_position);
    else if (way == std::ios_base::end) base = total;
    int64_t target = base + offset;
    if (target < 0) target = 0;
    if (target > total) target = total;
    m_position = static_cast<uint64_t>(target);
    return std::streampos(static_cast<std::streamoff>(m_position));
}

}  // namespace pstcore
