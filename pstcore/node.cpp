/*
 * Holds a node's data and subnode trees in memory beside the block ids last recorded for them, and
 * turns the differences into records on save. A save works from the inside out: changed children
 * commit their blocks and enter this node's subnode tree, this node's blocks follow, then the
 * container does the same or a top-level node writes its own record. Base ids move forward after
 * the matching step succeeded, so a failed save can be repeated.
 */
#include "pstcore/node.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace pstcore {

namespace {

// The changed blocks of one node, collected before anything is recorded: each is
// stored, then all records go to the database in one list, and only when that
// succeeded do the blocks count as unchanged. A failure anywhere leaves the blocks
// changed, so a later save records them again.
struct commit_walk {
    database db;
    std::vector<block_record> records;
    std::vector<std::shared_ptr<block>> recorded;

    void release_base(const block& b) {
        if (b.base_id() != 0) records.push_back(db->make_block_record({b.base_id(), 0, 0, 0, 0}, block_released));
    }
    void add(const block& b) {
        records.push_back(
            db->make_block_record({b.id(), b.location(), b.disk_size(), b.disk_size(), 2}, block_added));
    }

    // Stops at a null or unchanged block, so a changed child is reached just when its parent
    // counts as changed too.
    void data(const std::shared_ptr<data_tree_block>& b) {
        if (!b || !b->changed()) return;
        release_base(*b);
        recorded.push_back(b);
        // Id 0 names no block: the old one is released, but there is nothing to store or add.
        if (b->id() == 0) return;
        if (b->is_branch()) {
            auto* branch = static_cast<branch_data_block*>(b.get());
            for (size_t i = 0; i < branch->child_count(); ++i) data(branch->loaded_child(i));
        }
        // Storing comes before add, because the record carries the location that storing assigns.
        if (b->location() == 0) db->store_data_block(b);
        add(*b);
    }

    void sub(const std::shared_ptr<subnode_tree_block>& b) {
        if (!b || !b->changed()) return;
        release_base(*b);
        recorded.push_back(b);
        if (b->id() == 0) return;
        if (b->location() == 0) db->store_subnode_block(b);
        if (b->level() > 0) {
            auto* branch = static_cast<subnode_branch_block*>(b.get());
            for (size_t i = 0; i < branch->child_count(); ++i) sub(branch->loaded_child(i));
        }
        add(*b);
    }
};

}  // namespace

node_impl::node_impl(database db, const node_info& info)
    : m_db(std::move(db)),
      m_id(info.id),
      base_data_bid_(info.data_bid),
      base_sub_bid_(info.sub_bid),
      base_parent_id_(info.parent_id),
      parent_id_(info.parent_id) {}

// The subnode holds its container strongly and the container holds the subnode weakly, so the
// container outlives it and no cycle forms.
node_impl::node_impl(const node& container, const subnode_info& info)
    : m_db(container->get_db()),
      m_id(info.id),
      base_data_bid_(info.data_bid),
      base_sub_bid_(info.sub_bid),
      base_parent_id_(0),
      parent_id_(0),
      m_container(container) {}

// The base ids are parked with the trees so that changes can still be told after restoring. A live
// nested subnode would keep this object alive, so whatever is unsaved below it is already in
// m_parked and moves along. A destructor must not throw, hence the catch.
node_impl::~node_impl() {
    if (!m_container || m_deleted || !has_unsaved_changes()) return;
    try {
        std::lock_guard<std::recursive_mutex> lock(m_container->m_mutex);
        m_container->m_parked[m_id] = parked_node{base_data_bid_, base_sub_bid_, std::move(data_block_),
                                               std::move(sub_block_), std::move(m_parked)};
    } catch (...) {
    }
}

// The id comparison matters after copy_blocks_from: the shared tree may be unchanged in itself,
// yet its id differs from the one this node recorded.
bool node_impl::has_unsaved_changes() const {
    if (!m_parked.empty()) return true;
    if (data_block_ && (data_block_->id() != base_data_bid_ || data_block_->changed())) return true;
    return sub_block_ && (sub_block_->id() != base_sub_bid_ || sub_block_->changed());
}

// The caller holds m_mutex and knows the id is parked. The entry is erased after the moves because
// they read from it, and m_children then leads later lookups to this object.
node node_impl::restore_parked(node_id id) {
    auto it = m_parked.find(id);
    auto child = std::make_shared<node_impl>(shared_from_this(), subnode_info{id, it->second.base_data, it->second.base_sub});
    child->data_block_ = std::move(it->second.data);
    child->sub_block_ = std::move(it->second.sub);
    child->m_parked = std::move(it->second.children);
    m_parked.erase(it);
    m_children[id] = child;
    return child;
}

// Restored children stay in the vector because one let go would park itself again and the loop
// would not end. Saving happens after this lock is released, and each child flushes its own
// children first.
void node_impl::flush_parked() {
    std::vector<node> changed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        while (!m_parked.empty()) changed.push_back(restore_parked(m_parked.begin()->first));
        for (auto it = m_children.begin(); it != m_children.end();) {
            node child = it->second.lock();
            if (!child) {
                it = m_children.erase(it);
                continue;
            }
            if (child->has_unsaved_changes() &&
                std::find(changed.begin(), changed.end(), child) == changed.end())
                changed.push_back(child);
            ++it;
        }
    }
    for (const node& child : changed) save_subnode(*child);
}

block_id node_impl::get_data_id() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return data_block_ ? data_block_->id() : base_data_bid_;
}

block_id node_impl::get_sub_id() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return sub_block_ ? sub_block_->id() : base_sub_bid_;
}

std::shared_ptr<data_tree_block> node_impl::ensure_data_block() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!data_block_) data_block_ = m_db->self_handle()->load_data_block(base_data_bid_);
    return data_block_;
}

std::shared_ptr<subnode_tree_block> node_impl::ensure_sub_block() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!sub_block_) sub_block_ = m_db->self_handle()->load_subnode_block(base_sub_bid_);
    return sub_block_;
}

uint64_t node_impl::size() { return ensure_data_block()->total_size(); }

size_t node_impl::read(uint8_t* destination, size_t count, uint64_t offset) {
    return ensure_data_block()->read(destination, count, offset);
}

std::vector<uint8_t> node_impl::read(uint64_t offset, size_t count) {
    check_range(offset, count);
    std::vector<uint8_t> out(count);
    if (count > 0 && read(out.data(), count, offset) != count) throw database_corrupt("data tree read came short");
    return out;
}

std::vector<uint8_t> node_impl::read_all() {
    const uint64_t total = size();
    std::vector<uint8_t> out(static_cast<size_t>(total));
    if (total > 0 && read(out.data(), out.size(), 0) != out.size()) throw database_corrupt("data tree read came short");
    return out;
}

// Subtracting avoids an overflow in offset + count. With 100 bytes and offset 90, a count of 10
// passes and 11 throws. A count of 0 passes at any offset.
void node_impl::check_range(uint64_t offset, size_t count) {
    if (count == 0) return;
    const uint64_t total = size();
    if (offset >= total) throw std::out_of_range("offset >= size()");
    if (count > total - offset) throw std::out_of_range("sizeof(T) + offset >= size()");
}

// Writing does not grow the tree; resize first when the data needs more room.
void node_impl::write(const uint8_t* source, size_t count, uint64_t offset) {
    check_range(offset, count);
    ensure_data_block();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    data_tree_block::write(data_block_, source, count, offset);
}

void node_impl::resize(uint64_t size) {
    ensure_data_block();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    data_tree_block::resize(data_block_, size);
}

size_t node_impl::page_capacity() { return ensure_data_block()->shape().leaf_capacity; }

size_t node_impl::page_count() { return ensure_data_block()->page_count(); }

uint64_t node_impl::page_size(size_t page) { return ensure_data_block()->page_size(page); }

// Checks against this page's own size, then converts to a position in the whole tree: with a
// capacity of 1000, offset 10 in page 2 is byte 2010.
void node_impl::read_page(uint8_t* destination, size_t count, size_t page, uint64_t offset) {
    if (count == 0) return;
    const uint64_t size = page_size(page);
    if (offset >= size) throw std::out_of_range("offset >= size()");
    if (count > size - offset) throw std::out_of_range("sizeof(T) + offset >= size()");
    const uint64_t at = static_cast<uint64_t>(page) * page_capacity() + offset;
    if (read(destination, count, at) != count) throw database_corrupt("data tree read came short");
}

void node_impl::write_page(const uint8_t* source, size_t count, size_t page, uint64_t offset) {
    if (count == 0) return;
    write(source, count, static_cast<uint64_t>(page) * page_capacity() + offset);
}

// Parked changes are tried before the tree, whose entry names the last saved blocks; the other
// order would lose the changes.
node node_impl::lookup(node_id id) {
    node self = shared_from_this();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto live = m_children.find(id);
    if (live != m_children.end()) {
        if (node existing = live->second.lock()) return existing;
        m_children.erase(live);
    }
    if (m_parked.count(id)) return restore_parked(id);
    const subnode_info info = ensure_sub_block()->find(id);
    if (info.id != id) throw database_corrupt("subnode entry under the wrong id");
    auto child = std::make_shared<node_impl>(self, info);
    m_children[id] = child;
    return child;
}

node node_impl::create_subnode(node_id id) {
    node self = shared_from_this();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto live = m_children.find(id);
    if ((live != m_children.end() && !live->second.expired()) || m_parked.count(id)) throw duplicate_key<node_id>(id);
    // Here key_not_found is the good outcome: the id is free. The duplicate_key thrown inside the
    // try is not caught by that handler.
    try {
        ensure_sub_block()->find(id);
        throw duplicate_key<node_id>(id);
    } catch (const key_not_found<node_id>&) {
    }
    auto child = std::make_shared<node_impl>(self, subnode_info{id, 0, 0});
    m_children[id] = child;
    return child;
}

std::vector<node_id> node_impl::subnode_ids() {
    std::vector<subnode_info> entries;
    ensure_sub_block()->collect(entries);
    std::vector<node_id> ids;
    ids.reserve(entries.size());
    for (const auto& e : entries) ids.push_back(e.id);
    return ids;
}

// The subnode may be in the tree, live, parked or a mix; it is missing when it is in none. When
// the last entry goes, an empty leaf with id 0 keeps the old root's base id, so the next commit
// releases the saved block and the node is recorded with subnode id 0.
void node_impl::delete_subnode(node_id id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto live = m_children.find(id);
    // Held so that it cannot be destroyed, and park its changes again, before m_deleted is set.
    const node existing = live != m_children.end() ? live->second.lock() : nullptr;
    const bool parked = m_parked.count(id) != 0;
    auto root = ensure_sub_block();
    std::optional<subnode_info> entry;
    try {
        entry = root->find(id);
    } catch (const key_not_found<node_id>&) {
        if (!existing && !parked) throw;
    }
    if (entry) {
        root = subnode_tree_block::remove(root, id);
        // The subnode's saved trees are released: nothing in this node names them any more.
        std::vector<block_record> released;
        for (block_id b : {entry->data_bid, entry->sub_bid})
            if (b != 0) released.push_back(m_db->make_block_record({b, 0, 0, 0, 0}, block_released));
        if (!released.empty()) m_db->apply_block_records(released);
        // An emptied tree is no tree: the node then names no subnode block.
        if (root->entry_count() == 0)
            root = std::make_shared<subnode_leaf_block>(m_db, 0, root->base_id(), 0, root->shape(),
                                                        std::vector<subnode_info>{});
    }
    // Nothing fails from here on: the subnode goes from every place that held it.
    if (existing) existing->m_deleted = true;
    if (live != m_children.end()) m_children.erase(live);
    m_parked.erase(id);
    sub_block_ = root;
}

// Climbs from container to container until a node without one writes its node record, after the
// blocks which that record names.
void node_impl::save() {
    if (m_deleted) throw std::logic_error("saving a deleted subnode");
    ensure_data_block();
    ensure_sub_block();
    if (m_container) {
        node self = shared_from_this();
        m_container->save_subnode(*self);
        m_container->save();
        return;
    }
    commit_blocks();
    const node_info info{m_id, get_data_id(), get_sub_id(), parent_id_};
    m_db->apply_node_records({m_db->make_node_record(info, 0)});
    base_data_bid_ = info.data_bid;
    base_sub_bid_ = info.sub_bid;
    base_parent_id_ = info.parent_id;
}

// The child commits first so that its entry names recorded blocks. The entry changes this node's
// tree in memory and reaches the database with this node's own commit_blocks. The base ids move
// after the insert, so a failed insert leaves new tree ids counted as unsaved.
void node_impl::save_subnode(node_impl& child) {
    if (child.m_deleted) throw std::logic_error("saving a deleted subnode");
    child.commit_blocks();
    ensure_sub_block();
    const subnode_info info{child.get_id(), child.get_data_id(), child.get_sub_id()};
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::shared_ptr<subnode_tree_block> second;
    auto root = subnode_tree_block::insert(sub_block_, info, second);
    // The insert split the root, so a new branch takes both halves and becomes the root.
    if (second) root = m_db->new_subnode_branch({root, second});
    sub_block_ = root;
    child.base_data_bid_ = info.data_bid;
    child.base_sub_bid_ = info.sub_bid;
}

// Children go first because saving them changes the subnode tree that is walked below.
void node_impl::commit_blocks() {
    flush_parked();
    ensure_data_block();
    ensure_sub_block();
    commit_walk walk{m_db, {}, {}};
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        walk.data(data_block_);
        walk.sub(sub_block_);
    }
    if (walk.records.empty() && walk.recorded.empty()) return;
    if (!walk.records.empty()) m_db->apply_block_records(walk.records);
    for (const auto& b : walk.recorded) b->set_base_id(b->id());
}

// The other node's lock is released before this one is taken. Base ids stay, so differing tree ids
// mark this node as unsaved. Changes in the other node's children that have not entered its tree
// do not come along.
void node_impl::copy_blocks_from(node_impl& other) {
    auto data = other.ensure_data_block();
    auto sub = other.ensure_sub_block();
    data->mark_shared();
    sub->mark_shared();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    data_block_ = std::move(data);
    sub_block_ = std::move(sub);
}

uint64_t node_impl::size_with_subnodes() { return size_with_subnodes(0); }

// 32 messages at two levels each make 64, within the limit. Going through lookup counts the
// unsaved data of listed subnodes; one not yet in the tree is left out.
uint64_t node_impl::size_with_subnodes(int depth) {
    // Each attached message nests two levels (its attachment, then the message), and
    // attached messages go 32 deep at most; a deeper chain is a loop in damaged data.
    if (depth > 80) throw database_corrupt("subnodes nested too deep");
    uint64_t total = size();
    for (node_id id : subnode_ids()) total += lookup(id)->size_with_subnodes(depth + 1);
    return total;
}

}  // namespace pstcore
