#pragma once
// The database that holds a PST file's nodes and blocks. The layer above never lays
// out a file: it asks the database for blocks, hands changed blocks back to be
// stored, and records node and block index changes through records.
#include "pstcore/exceptions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pstcore {

using node_id = uint32_t;
using block_id = uint64_t;
using heap_id = uint32_t;

class node_impl;
using node = std::shared_ptr<node_impl>;
class data_tree_block;
class subnode_tree_block;

// Node types (the low five bits of a node id) that the layer creates.
constexpr node_id nid_type_mask = 0x1F;
constexpr node_id nid_type_ltp = 0x1F;
constexpr node_id nid_type_message = 0x04;
constexpr node_id nid_type_attachment = 0x05;

inline node_id nid_type(node_id id) { return id & nid_type_mask; }

// What the node index holds for a top-level node.
struct node_info {
    node_id id = 0;
    block_id data_bid = 0;
    block_id sub_bid = 0;
    node_id parent_id = 0;
};

// What a subnode tree holds for one subnode.
struct subnode_info {
    node_id id = 0;
    block_id data_bid = 0;
    block_id sub_bid = 0;
};

struct block_info {
    block_id id = 0;
    uint64_t location = 0;
    uint16_t size = 0;
    uint16_t size2 = 0;
    uint16_t ref_count = 0;
};

struct node_record {
    node_info info;
    int flag = 0;
};

// flag 0: the block was added; flag 1: the block is released by its owner.
struct block_record {
    block_info info;
    int flag = 0;
};

constexpr int block_added = 0;
constexpr int block_released = 1;

// Format versions: 15 and below ANSI, 36 the OST 2013 variant, other values above
// 15 Unicode.
constexpr uint16_t format_ansi = 14;
constexpr uint16_t format_unicode = 23;
constexpr uint16_t format_ost2013 = 36;

inline bool is_ansi(uint16_t version) { return version <= 15; }

// Bytes of one data page (leaf data block) in a format.
inline size_t page_capacity_of(uint16_t version) {
    if (is_ansi(version)) return 8180;
    if (version == format_ost2013) return 65512;
    return 8176;
}

// The database of one PST file. It must be owned by a shared pointer: blocks and
// nodes keep a shared handle to it.
class pst_database : public std::enable_shared_from_this<pst_database> {
public:
    virtual ~pst_database() = default;

    virtual uint16_t format_version() const = 0;
    // A top-level node; key_not_found<node_id> when the index lacks it. Every call
    // for the same id gives the same object while one is alive.
    virtual node open_node(node_id id) = 0;
    // Id 0 gives an empty block of size 0 (an empty leaf for subnode trees).
    virtual std::shared_ptr<data_tree_block> load_data_block(block_id id) = 0;
    virtual std::shared_ptr<subnode_tree_block> load_subnode_block(block_id id) = 0;
    virtual std::shared_ptr<data_tree_block> new_leaf_data_block() = 0;
    virtual std::shared_ptr<data_tree_block> new_branch_data_block(uint16_t level) = 0;
    virtual std::shared_ptr<subnode_tree_block> new_subnode_leaf() = 0;
    // A branch over the blocks (in key order), one level above the higher of them.
    virtual std::shared_ptr<subnode_tree_block> new_subnode_branch(
        const std::vector<std::shared_ptr<subnode_tree_block>>& children) = 0;
    virtual node_id allocate_node_id(node_id type) = 0;
    // A fresh block id; internal ids (branches and subnode blocks) have bit 1 set.
    virtual block_id allocate_block_id(bool internal) = 0;
    virtual void apply_node_records(const std::vector<node_record>& records) = 0;
    virtual void apply_block_records(const std::vector<block_record>& records) = 0;
    virtual node_record make_node_record(const node_info& info, int flag) = 0;
    virtual block_record make_block_record(const block_info& info, int flag) = 0;
    // Writes the block; it gets its file location.
    virtual void store_data_block(const std::shared_ptr<data_tree_block>& block) = 0;
    virtual void store_subnode_block(const std::shared_ptr<subnode_tree_block>& block) = 0;

    std::shared_ptr<pst_database> self_handle() { return shared_from_this(); }
};

using database = std::shared_ptr<pst_database>;

}  // namespace pstcore
