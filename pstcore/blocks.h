#pragma once
// The blocks of a node: the data tree (the node's bytes cut into pages) and the
// subnode tree (the node's children). A block that is stored or shared is never
// changed in place: a change goes to a copy with a fresh id that keeps the source's
// base id, and the owner's pointer is replaced by the copy.
#include "pstcore/database.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace pstcore {

class block {
public:
    virtual ~block() = default;
    block_id id() const { return m_id; }
    block_id base_id() const { return base_id_; }
    uint64_t location() const { return m_location; }
    void set_location(uint64_t location) { m_location = location; }
    void set_base_id(block_id id) { base_id_ = id; }
    // True while the block differs from what the index holds under its base id.
    bool changed() const { return m_id != base_id_; }
    bool shared() const { return m_shared; }
    // Marks the block as referenced from a second tree: nobody writes it in place.
    void mark_shared() { m_shared = true; }
    // A block may be written in place only when it has an id, is not stored and is
    // not shared.
    bool writable() const { return m_id != 0 && m_location == 0 && !m_shared; }
    // The size recorded in block records.
    virtual uint16_t disk_size() const = 0;
    const database& db() const { return m_db; }

protected:
    block(database db, block_id id, block_id base_id, uint64_t location)
        : m_db(std::move(db)), m_id(id), base_id_(base_id), m_location(location) {}

    database m_db;
    block_id m_id;
    block_id base_id_;
    uint64_t m_location;
    bool m_shared = false;
};

class leaf_data_block;

// Capacities of the data tree: bytes per leaf (page) and children per branch.
struct data_tree_shape {
    size_t leaf_capacity = 8176;
    size_t branch_capacity = 1021;
};

class data_tree_block : public block {
public:
    virtual uint64_t total_size() const = 0;
    virtual bool is_branch() const = 0;
    // 0 for a leaf, one more per branch level.
    virtual uint16_t level() const = 0;
    // Copies up to count bytes from the offset; answers the count copied.
    virtual size_t read(uint8_t* destination, size_t count, uint64_t offset) = 0;
    // A copy with a fresh id that keeps this block's base id.
    virtual std::shared_ptr<data_tree_block> copy() const = 0;

    const data_tree_shape& shape() const { return m_shape; }
    size_t page_count() const;
    uint64_t page_size(size_t index) const;
    // The leaf of the tree of `root` that holds page `index`.
    static std::shared_ptr<data_tree_block> page(const std::shared_ptr<data_tree_block>& root, size_t index);

    // Writes into the tree of `owner`; offset + count must lie within its size.
    // `owner` may be replaced by a copy.
    static void write(std::shared_ptr<data_tree_block>& owner, const uint8_t* source, size_t count,
                      uint64_t offset);
    // Grows (with zero bytes) or shrinks the tree of `owner`.
    static void resize(std::shared_ptr<data_tree_block>& owner, uint64_t size);

protected:
    data_tree_block(database db, block_id id, block_id base_id, uint64_t location, data_tree_shape shape)
        : block(std::move(db), id, base_id, location), m_shape(shape) {}

    data_tree_shape m_shape;
};

class leaf_data_block : public data_tree_block {
public:
    leaf_data_block(database db, block_id id, block_id base_id, uint64_t location, data_tree_shape shape,
                    std::vector<uint8_t> bytes)
        : data_tree_block(std::move(db), id, base_id, location, shape), m_bytes(std::move(bytes)) {}
    uint64_t total_size() const override { return m_bytes.size(); }
    bool is_branch() const override { return false; }
    uint16_t level() const override { return 0; }
    size_t read(uint8_t* destination, size_t count, uint64_t offset) override;
    std::shared_ptr<data_tree_block> copy() const override;
    uint16_t disk_size() const override { return static_cast<uint16_t>(m_bytes.size()); }
    size_t capacity() const { return m_shape.leaf_capacity; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    std::vector<uint8_t>& mutable_bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

class branch_data_block : public data_tree_block {
public:
    branch_data_block(database db, block_id id, block_id base_id, uint64_t location, data_tree_shape shape,
                      uint16_t level, uint64_t total, std::vector<block_id> child_ids);
    uint64_t total_size() const override { return m_total; }
    bool is_branch() const override { return true; }
    uint16_t level() const override { return m_level; }
    size_t read(uint8_t* destination, size_t count, uint64_t offset) override;
    std::shared_ptr<data_tree_block> copy() const override;
    uint16_t disk_size() const override { return static_cast<uint16_t>(8 + 8 * child_ids_.size()); }

    size_t child_count() const { return child_ids_.size(); }
    const std::vector<block_id>& child_ids() const { return child_ids_; }
    // Bytes covered by one full child.
    uint64_t child_span() const;
    // The child, loaded on first use; out_of_range "index >= m_child_blocks.size()".
    std::shared_ptr<data_tree_block> child_block(size_t index);
    // The child pointer as loaded so far (may be empty).
    std::shared_ptr<data_tree_block> loaded_child(size_t index) const;
    // The slot of a loaded child, for writes that replace it.
    std::shared_ptr<data_tree_block>& child_slot(size_t index);
    void set_child(size_t index, std::shared_ptr<data_tree_block> child);
    void set_children(std::vector<block_id> ids, std::vector<std::shared_ptr<data_tree_block>> children,
                      uint64_t total);
    void set_total(uint64_t total) { m_total = total; }

private:
    uint16_t m_level;
    uint64_t m_total;
    std::vector<block_id> child_ids_;
    std::vector<std::shared_ptr<data_tree_block>> m_children;
    mutable std::recursive_mutex m_mutex;
};

// Capacities of the subnode tree.
struct subnode_tree_shape {
    size_t leaf_capacity = 340;
    size_t branch_capacity = 510;
};

class subnode_tree_block : public block {
public:
    virtual uint16_t level() const = 0;
    // The entry of a subnode; key_not_found<node_id> when absent.
    virtual subnode_info find(node_id id) = 0;
    virtual node_id first_key() const = 0;
    virtual std::shared_ptr<subnode_tree_block> copy() const = 0;
    // Appends every entry in key order.
    virtual void collect(std::vector<subnode_info>& out) = 0;
    const subnode_tree_shape& shape() const { return m_shape; }

    // Inserts or replaces the entry in the tree of `root`; answers the new root and
    // sets `second` to the right half when the root had to be split.
    static std::shared_ptr<subnode_tree_block> insert(std::shared_ptr<subnode_tree_block> root,
                                                      const subnode_info& info,
                                                      std::shared_ptr<subnode_tree_block>& second);
    // Replaces a present entry; answers the new root.
    static std::shared_ptr<subnode_tree_block> modify(std::shared_ptr<subnode_tree_block> root,
                                                      const subnode_info& info);
    // Removes a present entry (key_not_found<node_id> otherwise); answers the new root,
    // a block without entries when the tree emptied. A branch child that empties goes
    // from its branch.
    static std::shared_ptr<subnode_tree_block> remove(std::shared_ptr<subnode_tree_block> root, node_id id);
    // The number of entries of this block (of its children, for a branch).
    virtual size_t entry_count() const = 0;

protected:
    subnode_tree_block(database db, block_id id, block_id base_id, uint64_t location, subnode_tree_shape shape)
        : block(std::move(db), id, base_id, location), m_shape(shape) {}
    subnode_tree_shape m_shape;
};

class subnode_leaf_block : public subnode_tree_block {
public:
    subnode_leaf_block(database db, block_id id, block_id base_id, uint64_t location, subnode_tree_shape shape,
                       std::vector<subnode_info> entries)
        : subnode_tree_block(std::move(db), id, base_id, location, shape), m_entries(std::move(entries)) {}
    uint16_t level() const override { return 0; }
    subnode_info find(node_id id) override;
    node_id first_key() const override { return m_entries.empty() ? 0 : m_entries.front().id; }
    std::shared_ptr<subnode_tree_block> copy() const override;
    void collect(std::vector<subnode_info>& out) override;
    uint16_t disk_size() const override { return static_cast<uint16_t>(8 + 24 * m_entries.size()); }
    size_t entry_count() const override { return m_entries.size(); }
    const std::vector<subnode_info>& entries() const { return m_entries; }
    std::vector<subnode_info>& mutable_entries() { return m_entries; }

private:
    std::vector<subnode_info> m_entries;
};

class subnode_branch_block : public subnode_tree_block {
public:
    using entry = std::pair<node_id, block_id>;
    subnode_branch_block(database db, block_id id, block_id base_id, uint64_t location, subnode_tree_shape shape,
                         uint16_t level, std::vector<entry> entries);
    uint16_t level() const override { return m_level; }
    subnode_info find(node_id id) override;
    node_id first_key() const override { return m_entries.empty() ? 0 : m_entries.front().first; }
    std::shared_ptr<subnode_tree_block> copy() const override;
    void collect(std::vector<subnode_info>& out) override;
    uint16_t disk_size() const override { return static_cast<uint16_t>(8 + 16 * m_entries.size()); }
    size_t entry_count() const override { return m_entries.size(); }
    size_t child_count() const { return m_entries.size(); }
    const std::vector<entry>& entries() const { return m_entries; }
    std::vector<entry>& mutable_entries() { return m_entries; }
    // The child, loaded on first use.
    std::shared_ptr<subnode_tree_block> child(size_t index);
    std::shared_ptr<subnode_tree_block> loaded_child(size_t index) const;
    std::vector<std::shared_ptr<subnode_tree_block>>& mutable_children() { return m_children; }
    // Position of the child that covers the id; -1 when every key is greater.
    long position_of(node_id id) const;

private:
    uint16_t m_level;
    std::vector<entry> m_entries;
    std::vector<std::shared_ptr<subnode_tree_block>> m_children;
    mutable std::recursive_mutex m_mutex;
};

}  // namespace pstcore
