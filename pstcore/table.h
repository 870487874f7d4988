#pragma once
// The table context of a node: a heap whose root item is a TCINFO, a row index (BTH
// from row id to row number) and a matrix of fixed-width rows, in one heap item or,
// once large, paged in a subnode. Every size, offset and column descriptor read from
// the heap is checked.
#include "pstcore/bth.h"
#include "pstcore/heap.h"
#include "pstcore/property_bag.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace pstcore {

constexpr uint32_t tag_ltp_row_id = 0x67F20003;
constexpr uint32_t tag_ltp_row_ver = 0x67F30003;

// True for the column types whose 4-byte cell holds an HNID (a heap item, or a
// subnode of the table's node) that points at the value.
bool cell_holds_hnid(prop_type type);

struct column_description {
    uint32_t tag = 0;
    uint16_t offset = 0;
    uint8_t size = 0;
    uint8_t bit = 0;
};

class table_impl : public std::enable_shared_from_this<table_impl> {
public:
    virtual ~table_impl() = default;
    // key_not_found<uint32_t> (the row id) when the table lacks it.
    virtual uint32_t lookup_row(uint32_t row_id) = 0;
    virtual node get_node() = 0;
    virtual uint64_t get_cell_value(uint64_t row, uint32_t tag) = 0;
    virtual std::vector<uint8_t> read_cell(uint64_t row, uint32_t tag) = 0;
    virtual hnid_stream_device open_cell_stream(uint64_t row, uint32_t tag) = 0;
    virtual std::vector<uint32_t> get_prop_list() = 0;
    virtual prop_type get_prop_type(uint32_t tag) = 0;
    virtual uint32_t get_row_id(uint64_t row) = 0;
    virtual uint64_t size() = 0;
    virtual bool prop_exists(uint64_t row, uint32_t tag) = 0;
    virtual size_t get_cell_size(uint64_t row, uint32_t tag) = 0;
    virtual void save() = 0;
    virtual uint64_t add_row(uint32_t row_id) = 0;
    virtual void add_column(uint32_t tag) = 0;
    virtual void delete_row(uint64_t row) = 0;
    virtual void clear_cell(uint64_t row, uint32_t tag) = 0;
    virtual void set_cell_value(uint64_t row, uint32_t tag, uint64_t value) = 0;
    virtual void write_cell(uint64_t row, uint32_t tag, const std::vector<uint8_t>& value) = 0;
    virtual bool column_exists(uint32_t tag) = 0;
};

// IndexValue: the width of the row index values (16 bits in ANSI files, else 32).
template <class IndexValue>
class basic_table : public table_impl {
public:
    basic_table(const node& n, size_t page_size);

    uint32_t lookup_row(uint32_t row_id) override;
    node get_node() override { return m_node; }
    uint64_t get_cell_value(uint64_t row, uint32_t tag) override;
    std::vector<uint8_t> read_cell(uint64_t row, uint32_t tag) override;
    hnid_stream_device open_cell_stream(uint64_t row, uint32_t tag) override;
    std::vector<uint32_t> get_prop_list() override;
    prop_type get_prop_type(uint32_t tag) override;
    uint32_t get_row_id(uint64_t row) override;
    uint64_t size() override;
    bool prop_exists(uint64_t row, uint32_t tag) override;
    size_t get_cell_size(uint64_t row, uint32_t tag) override;
    void save() override;
    uint64_t add_row(uint32_t row_id) override;
    void add_column(uint32_t tag) override;
    void delete_row(uint64_t row) override;
    void clear_cell(uint64_t row, uint32_t tag) override;
    void set_cell_value(uint64_t row, uint32_t tag, uint64_t value) override;
    void write_cell(uint64_t row, uint32_t tag, const std::vector<uint8_t>& value) override;
    bool column_exists(uint32_t tag) override { return m_columns.count(tag_id(tag)) != 0; }

    size_t rows_per_page() const;

private:
    struct info {
        uint8_t type = 0;
        uint16_t ends[4] = {0, 0, 0, 0};  // 4/8-byte cells, 2-byte, 1-byte, bitmap
        heap_id row_index = 0;
        uint32_t rows = 0;
        uint32_t unused_index = 0;
        std::vector<column_description> columns;
    };
    info read_info();
    void write_info(const info& i);
    void check_row(uint64_t row);
    const column_description& column(uint32_t tag);
    std::vector<uint8_t> read_row(uint64_t row);
    void write_row(uint64_t row, const std::vector<uint8_t>& bytes);
    std::vector<std::vector<uint8_t>> read_all_rows();
    // Stores the whole matrix (heap item, or paged subnode once large) and TCINFO.
    void store_matrix(const std::vector<std::vector<uint8_t>>& rows);
    void write_paged(const std::vector<std::vector<uint8_t>>& rows);
    // The values the row's cells point at (heap items, value subnodes).
    std::vector<uint32_t> row_values(const std::vector<uint8_t>& row);
    // Frees a value that no cell points at any more: its heap item, or its subnode.
    void release_value(uint32_t hnid);
    uint16_t row_size() const { return m_ends[3]; }

    node m_node;
    std::shared_ptr<heap_impl> m_heap;
    std::shared_ptr<bth_node<uint32_t, IndexValue>> m_index;
    std::vector<uint8_t> m_matrix;  // heap-resident rows
    node m_paged;                   // the matrix subnode once paged
    std::map<prop_id, column_description> m_columns;
    uint16_t m_ends[4] = {0, 0, 0, 0};
    size_t page_size_;
};

// The implementation for the node's format; empty when the node's heap has no root item.
// not_implemented "gust table" for node 0x730.
std::shared_ptr<table_impl> open_table(const node& n);

// Writes an empty table context into a node without data: the row id and row version
// columns, then the given ones.
void create_table_context(const node& n, const std::vector<uint32_t>& tags);

// The handle: runtime_error "unable to construct table for node" without a table.
class table {
public:
    explicit table(const node& n);
    table_impl* operator->() const { return m_impl.get(); }
    const std::shared_ptr<table_impl>& impl() const { return m_impl; }

private:
    std::shared_ptr<table_impl> m_impl;
};

}  // namespace pstcore
