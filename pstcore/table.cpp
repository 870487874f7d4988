/*
 * Reads and edits a table kept in a node's heap. open_table picks the index width for the file
 * format, and the constructor loads the column layout, the row index and the rows, which lie
 * either in m_matrix or in the subnode m_paged. Cell writes patch one row in place, while a new
 * column, a deleted row or a row added to a heap-resident table rebuilds the matrix through
 * store_matrix. Heap-resident rows exist both in m_matrix and in the heap item, so the two must
 * change together. Edits need a save of the node afterwards.
 */
#include "pstcore/table.h"

#include "common/StringUtilities.h"
#include "pstcore/bytes.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace pstcore {

namespace {

// Type and column count (1 byte each), four row offsets (2 each), then the row index, the rows and
// the unused index (4 each): 1 + 1 + 8 + 12 = 22. The 8-byte column descriptors follow.
constexpr size_t info_header_size = 22;

// Types of variable length get 4 bytes, the size of a reference to the value. 0 means an unknown
// type: read_info then accepts the width the column declares, while add_column refuses the type.
size_t cell_width(prop_type type) {
    switch (type) {
        case PT_BOOLEAN: return 1;
        case PT_I2: return 2;
        case PT_DOUBLE:
        case PT_CURRENCY:
        case PT_APPTIME:
        case PT_I8:
        case PT_SYSTIME: return 8;
        case PT_LONG:
        case PT_FLOAT:
        case PT_ERROR:
        case PT_OBJECT:
        case PT_STRING8:
        case PT_UNICODE:
        case PT_CLSID:
        case PT_BINARY:
        case 0x1002:
        case 0x1003:
        case 0x1004:
        case 0x1005:
        case 0x1006:
        case 0x1007:
        case 0x1014:
        case 0x101E:
        case 0x101F:
        case 0x1040:
        case 0x1048:
        case 0x1102: return 4;
        default: return 0;
    }
}

}  // namespace

// Of the 4-byte types, these three keep the value itself in the cell, so their bits must not be
// followed or freed as a reference.
bool cell_holds_hnid(prop_type type) {
    return cell_width(type) == 4 && type != PT_LONG && type != PT_FLOAT && type != PT_ERROR;
}

namespace {

// Bits count from the high end of each byte: bit 10 lies in the bitmap's second byte under mask
// 0x20.
bool bit_set(const std::vector<uint8_t>& row, size_t bitmap_start, uint8_t bit) {
    return (row[bitmap_start + bit / 8] & (0x80 >> (bit % 8))) != 0;
}

void set_bit(std::vector<uint8_t>& row, size_t bitmap_start, uint8_t bit, bool on) {
    uint8_t& byte = row[bitmap_start + bit / 8];
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// The low five bits hold a node's type and are zero in a heap id. A zero hnid also answers false,
// so callers test for "no value" separately.
bool is_subnode_id(uint32_t hnid) { return (hnid & 0x1F) != 0; }

}  // namespace

template <class IV>
basic_table<IV>::basic_table(const node& n, size_t page_size) : m_node(n), page_size_(page_size) {
    m_heap = heap_impl::open_heap(n, client_sig_table);
    const info i = read_info();
    const heap_id root = m_heap->get_root_id();
    // Rewriting the info or freeing the rows would destroy another structure if two of them shared
    // one heap item.
    if (i.row_index == root || (i.rows != 0 && (i.rows == root || i.rows == i.row_index)))
        throw database_corrupt("table structures share a heap item");
    m_index = open_bth<uint32_t, IV>(m_heap, i.row_index);
    // Keyed by property id alone, so lookups ignore the type half of the tag they are given.
    for (const auto& c : i.columns) m_columns[tag_id(c.tag)] = c;
    std::copy(std::begin(i.ends), std::end(i.ends), m_ends);
    if (is_subnode_id(i.rows)) {
        if (row_size() == 0) throw database_corrupt("row matrix of a table without columns");
        m_paged = m_node->lookup(i.rows);
    } else if (i.rows != 0) {
        m_matrix = m_heap->read_item(i.rows);
        // The row size is tested first, as it is the divisor. A whole number of rows lets size()
        // divide without a remainder.
        if (!m_matrix.empty() && (row_size() == 0 || m_matrix.size() % row_size() != 0))
            throw database_corrupt("row matrix is not a whole number of rows");
    }
}

// Parses the info item afresh on each call, so callers see the current rows id after the matrix
// has moved. The checks here are what lets the rest of the class index into rows without testing
// offsets again.
template <class IV>
typename basic_table<IV>::info basic_table<IV>::read_info() {
    const auto bytes = m_heap->read_item(m_heap->get_root_id());
    if (bytes.size() < info_header_size) throw database_corrupt("table info too short");
    info i;
    i.type = bytes[0];
    if (i.type != client_sig_table) throw sig_mismatch("heap_sig_tc expected", 0, m_node->get_id(), i.type, 0x7C);
    const size_t count = bytes[1];
    for (int k = 0; k < 4; ++k) i.ends[k] = load16(bytes.data() + 2 + 2 * k);
    i.row_index = load32(bytes.data() + 10);
    i.rows = load32(bytes.data() + 14);
    i.unused_index = load32(bytes.data() + 18);
    // Has to come before the loop, which reads 8 bytes for each declared column.
    if (info_header_size + 8 * count > bytes.size()) throw database_corrupt("table columns beyond the table info");
    // Ascending offsets keep the bitmap width, ends[3] - ends[2], from going negative in the
    // checks below.
    if (i.ends[0] > i.ends[1] || i.ends[1] > i.ends[2] || i.ends[2] > i.ends[3])
        throw database_corrupt("table row offsets out of order");
    if (static_cast<size_t>(i.ends[3] - i.ends[2]) * 8 < count) throw database_corrupt("cell existence bitmap too small");
    // At least one row must fit a page, or the rows-per-page divisor of a paged matrix would be
    // zero.
    if (i.ends[3] > page_size_) throw database_corrupt("row wider than a page");
    for (size_t k = 0; k < count; ++k) {
        const uint8_t* d = bytes.data() + info_header_size + 8 * k;
        column_description c{load32(d), load16(d + 4), d[6], d[7]};
        if (c.size != 1 && c.size != 2 && c.size != 4 && c.size != 8)
            throw database_corrupt("get_cell_value: invalid cell size");
        const size_t width = cell_width(tag_type(c.tag));
        if (width != 0 && width != c.size) throw database_corrupt("table column of the wrong width for its type");
        // ends[2] is where the bitmap starts, so a cell may touch it but not run into it.
        if (size_t{c.offset} + c.size > i.ends[2]) throw database_corrupt("table cell beyond its row");
        if (size_t{c.bit} / 8 >= static_cast<size_t>(i.ends[3] - i.ends[2])) throw database_corrupt("table cell bit beyond its bitmap");
        i.columns.push_back(c);
    }
    return i;
}

// The column count is stored in one byte, which is why add_column stops at 255 columns.
template <class IV>
void basic_table<IV>::write_info(const info& i) {
    std::vector<uint8_t> bytes(info_header_size + 8 * i.columns.size(), 0);
    bytes[0] = client_sig_table;
    bytes[1] = static_cast<uint8_t>(i.columns.size());
    for (int k = 0; k < 4; ++k) store16(bytes.data() + 2 + 2 * k, i.ends[k]);
    store32(bytes.data() + 10, i.row_index);
    store32(bytes.data() + 14, i.rows);
    store32(bytes.data() + 18, i.unused_index);
    for (size_t k = 0; k < i.columns.size(); ++k) {
        uint8_t* d = bytes.data() + info_header_size + 8 * k;
        store32(d, i.columns[k].tag);
        store16(d + 4, i.columns[k].offset);
        d[6] = i.columns[k].size;
        d[7] = i.columns[k].bit;
    }
    const heap_id root = m_heap->get_root_id();
    const heap_id moved = m_heap->reallocate_heap_item(root, bytes.size());
    m_heap->write_item(bytes, moved, 0);
    // Growing the item can give it a new id, and the heap must then name that one as its root.
    if (moved != root) m_heap->set_root_id(moved);
}

template <class IV>
size_t basic_table<IV>::rows_per_page() const {
    if (row_size() == 0) return 0;
    if (!m_paged) return m_matrix.size() / row_size();
    return page_size_ / row_size();
}

// Rows do not cross pages, so the unused tail of each full page must be left out of the count.
// With 100-byte pages and 30-byte rows, 260 bytes make 3 pages with 60 bytes in the last: 2 * 3 +
// 60 / 30 = 8 rows.
template <class IV>
uint64_t basic_table<IV>::size() {
    const size_t row = row_size();
    if (row == 0) return 0;
    if (!m_paged) return m_matrix.size() / row;
    const uint64_t total = m_paged->size();
    if (total == 0) return 0;
    const uint64_t pages = (total + page_size_ - 1) / page_size_;
    const uint64_t last = total - (pages - 1) * page_size_;
    return (pages - 1) * (page_size_ / row) + last / row;
}

template <class IV>
void basic_table<IV>::check_row(uint64_t row) {
    if (row >= size()) throw std::out_of_range("row >= size()");
}

template <class IV>
const column_description& basic_table<IV>::column(uint32_t tag) {
    auto it = m_columns.find(tag_id(tag));
    if (it == m_columns.end()) throw key_not_found<uint32_t>(tag);
    return it->second;
}

// Answers a copy, so a changed row has to go back through write_row. In a paged matrix with
// 100-byte pages and 30-byte rows, row 7 is the second row of the third page, at 2 * 100 + 30 =
// 230.
template <class IV>
std::vector<uint8_t> basic_table<IV>::read_row(uint64_t row) {
    check_row(row);
    const size_t size = row_size();
    if (!m_paged)
        return std::vector<uint8_t>(m_matrix.begin() + static_cast<long>(row * size),
                                    m_matrix.begin() + static_cast<long>((row + 1) * size));
    const uint64_t per_page = page_size_ / size;
    return m_paged->read((row / per_page) * page_size_ + (row % per_page) * size, size);
}

// Does not check the row number; set_cell_value and clear_cell do so before they call it.
template <class IV>
void basic_table<IV>::write_row(uint64_t row, const std::vector<uint8_t>& bytes) {
    const size_t size = row_size();
    if (bytes.size() != size) throw std::invalid_argument("invalid exists_bitmap");
    if (m_paged) {
        const uint64_t per_page = page_size_ / size;
        m_paged->write(bytes.data(), size, (row / per_page) * page_size_ + (row % per_page) * size);
        return;
    }
    std::copy(bytes.begin(), bytes.end(), m_matrix.begin() + static_cast<long>(row * size));
    // Only this row's bytes go to the heap item, whose id is read anew because the matrix may have
    // been reallocated.
    m_heap->write_item(bytes, read_info().rows, static_cast<size_t>(row * size));
}

// Slices by the current row size, so add_column has to call it before it changes m_ends.
template <class IV>
std::vector<std::vector<uint8_t>> basic_table<IV>::read_all_rows() {
    std::vector<std::vector<uint8_t>> rows;
    const uint64_t count = size();
    for (uint64_t r = 0; r < count; ++r) rows.push_back(read_row(r));
    return rows;
}

template <class IV>
void basic_table<IV>::write_paged(const std::vector<std::vector<uint8_t>>& rows) {
    const size_t size = row_size();
    const uint64_t per_page = page_size_ / size;
    const uint64_t n = rows.size();
    // Ends right after the last row instead of filling its page, because size() derives the row
    // count from this length.
    m_paged->resize((n / per_page) * page_size_ + (n % per_page) * size);
    for (uint64_t r = 0; r < n; ++r)
        m_paged->write(rows[r].data(), size, (r / per_page) * page_size_ + (r % per_page) * size);
}

// Picks the storage by size. Rows start in a heap item, move to a subnode at subnode_threshold,
// and stay there even if they shrink, until the last row goes. The info item is rewritten except
// when a paged matrix stays paged, since its subnode id does not change.
template <class IV>
void basic_table<IV>::store_matrix(const std::vector<std::vector<uint8_t>>& rows) {
    if (m_paged && rows.empty()) {
        // A table without rows has no row matrix: the paged one goes with its subnode.
        const node_id nid = m_paged->get_id();
        m_node->delete_subnode(nid);
        m_paged.reset();
        m_matrix.clear();
        info i = read_info();
        i.rows = 0;
        write_info(i);
        return;
    }
    if (m_paged) {
        write_paged(rows);
        return;
    }
    m_matrix.clear();
    for (const auto& r : rows) m_matrix.insert(m_matrix.end(), r.begin(), r.end());
    info i = read_info();
    if (m_matrix.empty()) {
        // A table without rows has no row matrix.
        if (i.rows != 0) m_heap->free_heap_item(i.rows);
        i.rows = 0;
    } else if (m_matrix.size() >= subnode_threshold) {
        // The subnode is filled and saved before the old heap item is freed, and the info that
        // names it is written last. m_paged has to be set first because write_paged writes through
        // it.
        const node_id nid = m_node->get_db()->allocate_node_id(nid_type_ltp);
        m_paged = m_node->create_subnode(nid);
        m_matrix.clear();
        write_paged(rows);
        m_node->save_subnode(*m_paged);
        if (i.rows != 0) m_heap->free_heap_item(i.rows);
        i.rows = nid;
    } else {
        // Reallocation may answer a different id, so the result is recorded in the info.
        const heap_id hid = i.rows != 0 ? m_heap->reallocate_heap_item(i.rows, m_matrix.size())
                                        : m_heap->allocate_heap_item(m_matrix.size());
        m_heap->write_item(m_matrix, hid, 0);
        i.rows = hid;
    }
    write_info(i);
}

template <class IV>
uint32_t basic_table<IV>::lookup_row(uint32_t row_id) {
    return static_cast<uint32_t>(m_index->lookup(row_id));
}

// A missing column answers false before the row is looked at, so a row number out of range throws
// only for a column the table has.
template <class IV>
bool basic_table<IV>::prop_exists(uint64_t row, uint32_t tag) {
    auto it = m_columns.find(tag_id(tag));
    if (it == m_columns.end()) return false;
    return bit_set(read_row(row), m_ends[2], it->second.bit);
}

// Answers the raw cell. For a type of variable length that is the hnid of the value, which
// read_cell follows. A missing column and an absent cell both throw key_not_found.
template <class IV>
uint64_t basic_table<IV>::get_cell_value(uint64_t row, uint32_t tag) {
    const column_description c = column(tag);
    const auto bytes = read_row(row);
    if (!bit_set(bytes, m_ends[2], c.bit)) throw key_not_found<uint32_t>(tag);
    return load_le_n(bytes.data() + c.offset, c.size);
}

// Meant for columns whose cell holds an hnid, because the cell's number is followed as a reference
// without a look at the column type.
template <class IV>
std::vector<uint8_t> basic_table<IV>::read_cell(uint64_t row, uint32_t tag) {
    const uint32_t hnid = static_cast<uint32_t>(get_cell_value(row, tag));
    if (is_subnode_id(hnid)) return m_node->lookup(hnid)->read_all();
    return m_heap->read_item(hnid);
}

template <class IV>
hnid_stream_device basic_table<IV>::open_cell_stream(uint64_t row, uint32_t tag) {
    const uint32_t hnid = static_cast<uint32_t>(get_cell_value(row, tag));
    if (is_subnode_id(hnid)) return hnid_stream_device(m_node->lookup(hnid));
    return hnid_stream_device(m_heap, hnid);
}

template <class IV>
size_t basic_table<IV>::get_cell_size(uint64_t row, uint32_t tag) {
    const uint32_t hnid = static_cast<uint32_t>(get_cell_value(row, tag));
    if (is_subnode_id(hnid)) return static_cast<size_t>(m_node->lookup(hnid)->size());
    return m_heap->item_size(hnid);
}

// The order is that of the property ids, not that of the cells in the row.
template <class IV>
std::vector<uint32_t> basic_table<IV>::get_prop_list() {
    std::vector<uint32_t> tags;
    for (const auto& [id, c] : m_columns) tags.push_back(c.tag);
    return tags;
}

template <class IV>
prop_type basic_table<IV>::get_prop_type(uint32_t tag) {
    return tag_type(column(tag).tag);
}

// Relies on the row id being the first cell. create_table_context adds that column first, and
// add_column puts later cells behind it.
template <class IV>
uint32_t basic_table<IV>::get_row_id(uint64_t row) {
    const auto bytes = read_row(row);
    if (bytes.size() < 4) throw database_corrupt("row without a row id");
    return load32(bytes.data());
}

// A paged matrix is a subnode with its own changes, so it is saved into the node before the node
// itself.
template <class IV>
void basic_table<IV>::save() {
    if (m_paged) m_node->save_subnode(*m_paged);
    m_node->save();
}

// Stores the number as it is and marks the cell present. An hnid that was there before is not
// released, so write_cell notes the old one and frees it itself.
template <class IV>
void basic_table<IV>::set_cell_value(uint64_t row, uint32_t tag, uint64_t value) {
    check_row(row);
    auto it = m_columns.find(tag_id(tag));
    if (it == m_columns.end()) throw std::invalid_argument("invalid prop_tag");
    const column_description& c = it->second;
    if (c.size != 1 && c.size != 2 && c.size != 4 && c.size != 8) throw std::invalid_argument("invalid val");
    auto bytes = read_row(row);
    store_le_n(bytes.data() + c.offset, value, c.size);
    set_bit(bytes, m_ends[2], c.bit, true);
    write_row(row, bytes);
}

template <class IV>
void basic_table<IV>::clear_cell(uint64_t row, uint32_t tag) {
    check_row(row);
    const column_description c = column(tag);
    auto bytes = read_row(row);
    // A cell without a value points at nothing: what it pointed at goes.
    uint32_t old = 0;
    if (c.size == 4 && cell_holds_hnid(tag_type(c.tag)) && bit_set(bytes, m_ends[2], c.bit))
        old = load32(bytes.data() + c.offset);
    // Only the bit is cleared and the cell's bytes stay, so readers must test the bit first. The
    // row is written before the release, so no present cell here names a freed value.
    set_bit(bytes, m_ends[2], c.bit, false);
    write_row(row, bytes);
    release_value(old);
}

// Stores the value outside the row and puts its hnid in the cell. An empty value returns before
// any check and changes nothing; clear_cell is the way to remove one.
template <class IV>
void basic_table<IV>::write_cell(uint64_t row, uint32_t tag, const std::vector<uint8_t>& value) {
    if (value.empty()) return;
    check_row(row);
    const column_description c = column(tag);
    if (c.size != 4) throw std::invalid_argument("invalid prop_tag");
    std::vector<uint8_t> bytes = value;
    // The input is UTF-16LE even for an 8-bit column. Each character is cut to its low byte, so
    // the bytes E9 00 are stored as E9.
    if (tag_type(c.tag) == PT_STRING8) {
        const std::wstring text = DrovaneStringUtilities::UTF16LEBytesToWString(value.data(), value.size());
        bytes.clear();
        for (wchar_t ch : text) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(ch) & 0xFF));
    }
    // The value this cell held before goes, heap item or subnode.
    uint32_t old = 0;
    if (bit_set(read_row(row), m_ends[2], c.bit)) old = static_cast<uint32_t>(get_cell_value(row, tag));
    uint32_t hnid = 0;
    // Large values get a subnode of their own and smaller ones a heap item. Either id fits the
    // 4-byte cell, and is_subnode_id tells them apart when reading.
    if (bytes.size() >= subnode_threshold) {
        hnid = m_node->get_db()->allocate_node_id(nid_type_ltp);
        node sub = m_node->create_subnode(hnid);
        sub->resize(bytes.size());
        sub->write(bytes.data(), bytes.size(), 0);
        m_node->save_subnode(*sub);
    } else {
        hnid = m_heap->allocate_heap_item(bytes.size());
        m_heap->write_item(bytes, hnid, 0);
    }
    // The cell moves to the new value before the old one is freed, so a failure up to here leaves
    // the old value in place.
    set_cell_value(row, tag, hnid);
    release_value(old);
}

// Skips cells whose bit is clear, as their bytes may still hold an hnid that clear_cell has
// already released.
template <class IV>
std::vector<uint32_t> basic_table<IV>::row_values(const std::vector<uint8_t>& row) {
    std::vector<uint32_t> values;
    for (const auto& [id, c] : m_columns) {
        if (c.size != 4 || !cell_holds_hnid(tag_type(c.tag)) || !bit_set(row, m_ends[2], c.bit)) continue;
        const uint32_t hnid = load32(row.data() + c.offset);
        if (hnid != 0) values.push_back(hnid);
    }
    return values;
}

template <class IV>
void basic_table<IV>::release_value(uint32_t hnid) {
    if (hnid == 0) return;
    // A damaged cell may name the table's own structures: those stay.
    const info i = read_info();
    if (hnid == m_heap->get_root_id() || hnid == i.row_index || hnid == i.rows) return;
    pstcore::free_value(*m_heap, hnid);
}

template <class IV>
uint64_t basic_table<IV>::add_row(uint32_t row_id) {
    // Checked before anything changes: every row needs its row id cell, which every
    // table has.
    if (!column_exists(tag_ltp_row_id)) throw database_corrupt("table without a row id column");
    // The lookup is expected to throw: key_not_found means that the row id is free.
    try {
        m_index->lookup(row_id);
        throw duplicate_key<uint32_t>(row_id);
    } catch (const key_not_found<uint32_t>&) {
    }
    const uint64_t i = size();
    // The row number must fit the index value: with 16 bits the highest is 65535.
    if (i > std::numeric_limits<IV>::max()) throw std::length_error("table has too many rows");
    m_index = m_index->insert(row_id, static_cast<IV>(i));
    const size_t row = row_size();
    if (m_paged) {
        const uint64_t per_page = page_size_ / row;
        // A paged matrix only grows to the end of the new row, without rewriting the others. With
        // 100-byte pages and 30-byte rows, row 6 opens the third page: 2 * 100 + 1 * 30 = 230
        // bytes.
        m_paged->resize((i / per_page) * page_size_ + (i % per_page + 1) * row);
    } else {
        auto rows = read_all_rows();
        // A row of zero bytes has an empty bitmap, so its cells count as absent until they are
        // set.
        rows.emplace_back(row, 0);
        store_matrix(rows);
    }
    set_cell_value(i, tag_ltp_row_id, row_id);
    if (column_exists(tag_ltp_row_ver)) set_cell_value(i, tag_ltp_row_ver, 0);
    return i;
}

// Widens every row by one cell and rewrites the layout. With ends {8, 10, 10, 11}, a 4-byte column
// goes in at offset 8, the 2-byte cell there moves to 12, and the ends become {12, 14, 14, 15}.
template <class IV>
void basic_table<IV>::add_column(uint32_t tag) {
    if (column_exists(tag)) throw duplicate_key<uint32_t>(tag);
    const size_t width = cell_width(tag_type(tag));
    if (width == 0) throw std::invalid_argument("invalid type");
    if (m_columns.size() >= 255) throw std::length_error("table has 255 columns");
    auto rows = read_all_rows();
    info i = read_info();
    // The new cell goes to the end of its group: 4- and 8-byte cells, then 2-byte,
    // then 1-byte cells, then the bitmap.
    uint16_t ends[4];
    std::copy(std::begin(m_ends), std::end(m_ends), ends);
    const size_t group = width >= 4 ? 0 : width == 2 ? 1 : 2;
    const uint16_t offset = ends[group];
    for (size_t k = group; k < 4; ++k) ends[k] = static_cast<uint16_t>(ends[k] + width);
    // One more byte is enough, as a single column is added: the ninth column takes the bitmap from
    // one byte to two.
    const bool grow_bitmap = static_cast<size_t>(ends[3] - ends[2]) * 8 < m_columns.size() + 1;
    if (grow_bitmap) ends[3] = static_cast<uint16_t>(ends[3] + 1);
    if (ends[3] > page_size_) throw std::length_error("row wider than a page");
    // Takes the lowest unused bit, since columns read from a file need not be numbered without
    // gaps. With n columns that bit is at most n, which the bitmap just sized for n + 1 columns
    // can hold.
    uint8_t bit = 0;
    while (std::any_of(m_columns.begin(), m_columns.end(), [&](const auto& c) { return c.second.bit == bit; })) ++bit;
    for (auto& [id, c] : m_columns)
        if (c.offset >= offset) c.offset = static_cast<uint16_t>(c.offset + width);
    m_columns[tag_id(tag)] = column_description{tag, offset, static_cast<uint8_t>(width), bit};
    for (auto& r : rows) {
        r.insert(r.begin() + offset, width, 0);
        if (grow_bitmap) r.push_back(0);
        // Uses the new bitmap start from the local ends, because m_ends still describes the old
        // layout here.
        set_bit(r, ends[2], bit, false);
    }
    // From here row_size() answers the new width, which store_matrix needs to lay out paged rows.
    std::copy(std::begin(ends), std::end(ends), m_ends);
    std::copy(std::begin(ends), std::end(ends), i.ends);
    i.columns.clear();
    for (const auto& [id, c] : m_columns) i.columns.push_back(c);
    // The info goes first: store_matrix reads it back to change the rows id and would otherwise
    // write the old columns again.
    write_info(i);
    store_matrix(rows);
}

template <class IV>
void basic_table<IV>::delete_row(uint64_t row) {
    check_row(row);
    // Collected while the row still exists, and freed only after the matrix has been stored
    // without it.
    const std::vector<uint32_t> values = row_values(read_row(row));
    // The row ids of this row and the ones after it, each in the row index once:
    // checked before anything changes.
    const uint64_t count = size();
    std::vector<uint32_t> ids;
    for (uint64_t j = row; j < count; ++j) {
        ids.push_back(get_row_id(j));
        try {
            m_index->lookup(ids.back());
        } catch (const key_not_found<uint32_t>&) {
            throw database_corrupt("row id missing from the row index");
        }
    }
    std::vector<uint32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // With a shared id, removing the deleted row's index entry would also take away that of a row
    // that stays.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw database_corrupt("two rows with one row id");
    m_index = m_index->remove(ids.front());
    // Later rows move up by one. Deleting row 2 of 5 gives ids the entries of rows 2 to 4, so
    // ids[1] now maps to 2 and ids[2] to 3.
    for (uint64_t j = row + 1; j < count; ++j) m_index->modify(ids[j - row], static_cast<IV>(j - 1));
    auto rows = read_all_rows();
    rows.erase(rows.begin() + static_cast<long>(row));
    store_matrix(rows);
    for (uint32_t hnid : values) release_value(hnid);
}

// The member bodies are in this source file, so the two index widths that open_table uses are
// instantiated here.
template class basic_table<uint16_t>;
template class basic_table<uint32_t>;

std::shared_ptr<table_impl> open_table(const node& n) {
    if (n->get_id() == 0x730) throw not_implemented("gust table");
    // Opened without an expected signature to look at the root first; the constructor opens the
    // heap again and asks for a table.
    auto heap = heap_impl::open_heap(n);
    const heap_id root = heap->get_root_id();
    if (root == 0 || heap->item_size(root) == 0) return nullptr;
    const uint16_t version = n->get_db()->format_version();
    if (is_ansi(version)) return std::make_shared<basic_table<uint16_t>>(n, page_capacity_of(version));
    return std::make_shared<basic_table<uint32_t>>(n, page_capacity_of(version));
}

// Starts from an info with no columns, no rows and zero offsets, which read_info accepts, and lets
// add_column build the layout. The index is created first because the info must name it, and the
// root must be set before open_table looks for it. The caller saves the node.
void create_table_context(const node& n, const std::vector<uint32_t>& tags) {
    auto heap = heap_impl::create_heap(n, client_sig_table);
    const heap_id index = is_ansi(n->get_db()->format_version()) ? create_bth<uint32_t, uint16_t>(*heap)
                                                                  : create_bth<uint32_t, uint32_t>(*heap);
    std::vector<uint8_t> info(info_header_size, 0);
    info[0] = client_sig_table;
    store32(info.data() + 10, index);
    const heap_id root = heap->allocate_heap_item(info.size());
    heap->write_item(info, root, 0);
    heap->set_root_id(root);
    auto t = open_table(n);
    // Goes first so that the row id lands at offset 0, where get_row_id reads it.
    t->add_column(tag_ltp_row_id);
    t->add_column(tag_ltp_row_ver);
    for (uint32_t tag : tags) t->add_column(tag);
}

// open_table answers null for a heap without a root item; throwing here keeps operator-> from
// handing out a null pointer.
table::table(const node& n) : m_impl(open_table(n)) {
    if (!m_impl) throw std::runtime_error("unable to construct table for node");
}

}  // namespace pstcore
