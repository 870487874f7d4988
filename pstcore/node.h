#pragma once
// One node of a PST database: a top-level node of the node index, or a subnode kept
// in another node's subnode tree. A node refers to the root of its data tree and of
// its subnode tree, loads both on first use, and on save hands its changed blocks
// and its index entry to the database. There is one node object per node identity
// while it is alive: the database and every container hand out the live object.
#include "pstcore/blocks.h"
#include "pstcore/database.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace pstcore {

class node_impl : public std::enable_shared_from_this<node_impl> {
public:
    // A top-level node (made by the database).
    node_impl(database db, const node_info& info);
    // A subnode of `container`.
    node_impl(const node& container, const subnode_info& info);
    // A subnode dropped with unsaved changes leaves them with its container: the next
    // lookup hands them out again, and the container's next save writes them.
    ~node_impl();
    node_impl(const node_impl&) = delete;
    node_impl& operator=(const node_impl&) = delete;

    node_id get_id() const { return m_id; }
    node_id get_parent_id() const { return parent_id_; }
    void set_parent_id(node_id id) { parent_id_ = id; }
    bool is_subnode() const { return static_cast<bool>(m_container); }
    const node& get_container() const { return m_container; }
    const database& get_db() const { return m_db; }
    block_id get_data_id();
    block_id get_sub_id();

    std::shared_ptr<data_tree_block> ensure_data_block();
    std::shared_ptr<subnode_tree_block> ensure_sub_block();

    // The data tree: its total size, bounded reads and writes, resize.
    uint64_t size();
    size_t read(uint8_t* destination, size_t count, uint64_t offset);
    std::vector<uint8_t> read(uint64_t offset, size_t count);
    std::vector<uint8_t> read_all();
    // out_of_range "offset >= size()" / "sizeof(T) + offset >= size()" when the bytes
    // would reach beyond the data.
    void write(const uint8_t* source, size_t count, uint64_t offset);
    void resize(uint64_t size);

    // Pages: the leaves of the data tree. Page k starts at k times the page capacity.
    size_t page_capacity();
    size_t page_count();
    uint64_t page_size(size_t page);
    // Fills the buffer from the page at the offset; the whole buffer must lie in the page.
    void read_page(uint8_t* destination, size_t count, size_t page, uint64_t offset);
    void write_page(const uint8_t* source, size_t count, size_t page, uint64_t offset);

    // The subnode with that id (key_not_found<node_id> when absent).
    node lookup(node_id id);
    // A new, empty subnode; duplicate_key<node_id> when the id is taken (in the subnode
    // tree or by a live, not yet saved subnode object).
    node create_subnode(node_id id);
    // Ids of the subnodes in the subnode tree, in key order.
    std::vector<node_id> subnode_ids();
    // Drops the subnode and everything under it (key_not_found<node_id> when the node
    // has no such subnode). A live object of it is cut off: it is never written again.
    void delete_subnode(node_id id);

    // Writes the node and everything it changed, its changed subnodes (live or dropped)
    // included; a subnode enters its container and the save climbs to the top-level node.
    void save();
    // Hands the child's changed blocks to the database and records its entry in this
    // node's subnode tree.
    void save_subnode(node_impl& child);
    // Hands the node's changed blocks to the database (stored, then recorded once).
    void commit_blocks();
    // Makes this node use the other node's data and subnode trees. The shared blocks are
    // never written in place by either node afterwards.
    void copy_blocks_from(node_impl& other);
    // Bytes of the data tree plus those of every subnode, nested ones included.
    uint64_t size_with_subnodes();

private:
    struct parked_node {
        block_id base_data = 0;
        block_id base_sub = 0;
        std::shared_ptr<data_tree_block> data;
        std::shared_ptr<subnode_tree_block> sub;
        std::map<node_id, parked_node> children;
    };

    uint64_t size_with_subnodes(int depth);
    bool has_unsaved_changes() const;
    node restore_parked(node_id id);
    void flush_parked();
    void check_range(uint64_t offset, size_t count);

    database m_db;
    node_id m_id;
    block_id base_data_bid_;
    block_id base_sub_bid_;
    node_id base_parent_id_;
    std::shared_ptr<data_tree_block> data_block_;
    std::shared_ptr<subnode_tree_block> sub_block_;
    node_id parent_id_;
    node m_container;
    // Live subnode objects, so that a second lookup gives the same object.
    std::map<node_id, std::weak_ptr<node_impl>> m_children;
    std::map<node_id, parked_node> m_parked;
    // Set when the container deleted this subnode.
    bool m_deleted = false;
    std::recursive_mutex m_mutex;
};

}  // namespace pstcore
