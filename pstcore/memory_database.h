#pragma once
// An in-memory PST database: a committed store of immutable saved blocks and the node
// index. It stands in for a caller's file and checks the layer above: in strict mode
// it refuses a record applied twice, a record naming an unsaved block, and a release
// of a block that the releasing node still keeps as a root. Reference counts are kept from
// the structure: a block counts the index entries, branches and subnode entries that
// name it, and goes away when the last of them does.
#include "pstcore/blocks.h"
#include "pstcore/database.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pstcore {

struct memory_database_options {
    uint16_t format_version = format_unicode;
    // 0: the format's own capacity. Tests set small values to grow deep trees quickly.
    size_t data_branch_capacity = 0;
    size_t subnode_leaf_capacity = 0;
    size_t subnode_branch_capacity = 0;
    bool strict = true;
};

enum class db_operation { store_block, apply_block_records, apply_node_records, allocate_node_id, load_block };

// A failure the database was told to inject.
class injected_failure : public std::runtime_error {
public:
    explicit injected_failure(const std::string& what) : std::runtime_error(what) {}
};

class memory_database : public pst_database {
public:
    static std::shared_ptr<memory_database> create(const memory_database_options& options = {});
    explicit memory_database(const memory_database_options& options);

    uint16_t format_version() const override { return m_options.format_version; }
    node open_node(node_id id) override;
    std::shared_ptr<data_tree_block> load_data_block(block_id id) override;
    std::shared_ptr<subnode_tree_block> load_subnode_block(block_id id) override;
    std::shared_ptr<data_tree_block> new_leaf_data_block() override;
    std::shared_ptr<data_tree_block> new_branch_data_block(uint16_t level) override;
    std::shared_ptr<subnode_tree_block> new_subnode_leaf() override;
    std::shared_ptr<subnode_tree_block> new_subnode_branch(
        const std::vector<std::shared_ptr<subnode_tree_block>>& children) override;
    node_id allocate_node_id(node_id type) override;
    block_id allocate_block_id(bool internal) override;
    void apply_node_records(const std::vector<node_record>& records) override;
    void apply_block_records(const std::vector<block_record>& records) override;
    node_record make_node_record(const node_info& info, int flag) override { return {info, flag}; }
    block_record make_block_record(const block_info& info, int flag) override { return {info, flag}; }
    void store_data_block(const std::shared_ptr<data_tree_block>& block) override;
    void store_subnode_block(const std::shared_ptr<subnode_tree_block>& block) override;

    // Enters an empty top-level node in the index and opens it.
    node create_node(node_id id, node_id parent = 0);
    // Enters a top-level node whose data are the bytes (cut into pages), saved at once.
    node create_node_with_data(node_id id, const std::vector<uint8_t>& bytes, node_id parent = 0);
    // Enters node 0x61, the named-property map, with its bucket count and empty GUID,
    // entry and string streams, saved.
    node create_name_id_map(uint32_t bucket_count = 251);
    // A fresh database holding only what was saved here.
    std::shared_ptr<memory_database> reopen() const;
    // Everything reachable, walked: reference counts, leaks, dangling ids, stored but
    // never recorded blocks, and the heap and BTH invariants of every node. Empty when
    // sound.
    std::vector<std::string> check() const;
    // The (n + 1)-th call of the operation from now fails once with injected_failure.
    void fail_after(db_operation operation, size_t n);
    // The saved bytes of a top-level node's data, or of a subnode reached through the
    // path of subnode ids.
    std::vector<uint8_t> dump(node_id id, const std::vector<node_id>& subnode_path = {}) const;
    // What the index holds for a node; key_not_found<node_id> when absent.
    node_info index_entry(node_id id) const;
    size_t committed_block_count() const;
    const data_tree_shape& data_shape() const { return data_shape_; }
    const subnode_tree_shape& subnode_shape() const { return subnode_shape_; }

private:
    struct stored_block {
        enum class kind { data_leaf, data_branch, sub_leaf, sub_branch } type = kind::data_leaf;
        std::vector<uint8_t> bytes;
        uint16_t level = 0;
        uint64_t total = 0;
        std::vector<block_id> child_ids;
        std::vector<subnode_info> entries;
        std::vector<std::pair<node_id, block_id>> branch_entries;
        uint64_t location = 0;
        uint16_t size = 0;
        // The ids this block names: branch children, and the trees of subnode entries.
        std::vector<block_id> references() const;
    };
    using stored_ptr = std::shared_ptr<const stored_block>;

    void maybe_fail(db_operation operation);
    void strict_error(const std::string& what) const;
    stored_ptr find_block(block_id id) const;
    void add_reference(block_id id);
    void drop_reference(block_id id);
    void free_block(block_id id);
    void concat_data(block_id id, std::vector<uint8_t>& out) const;
    subnode_info find_subnode(block_id sub_root, node_id id) const;

    memory_database_options m_options;
    data_tree_shape data_shape_;
    subnode_tree_shape subnode_shape_;
    std::map<block_id, stored_ptr> m_committed;
    std::map<block_id, uint32_t> m_refs;
    std::map<block_id, stored_ptr> m_pending;
    std::map<node_id, node_info> m_index;
    std::set<block_id> m_released;
    std::map<node_id, std::weak_ptr<node_impl>> m_live;
    std::map<db_operation, size_t> m_failures;
    block_id next_block_ = 4;
    node_id next_node_index_ = 0x400;
    uint64_t next_location_ = 0x4600;
    mutable std::recursive_mutex m_mutex;
};

}  // namespace pstcore
