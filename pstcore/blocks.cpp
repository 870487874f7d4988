/*
 * Reads and edits the two block trees of a node without touching stored or shared blocks. An edit
 * starts at the owner's root and replaces a block that is not writable with its copy. It then
 * descends, and on the way back records each child's possibly new id in its branch, so parents and
 * children must be updated together. Branches hold ids and load child blocks through the database
 * on first use, checking them against the level the branch expects. Data trees find a child by
 * dividing offsets, which needs every leaf but the last to be full, while subnode trees search
 * sorted keys.
 */
#include "pstcore/blocks.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pstcore {

namespace {

// Rounds up: with a capacity of 8176, 8176 bytes need one leaf and 8177 need two. Size 0 needs
// none, although an empty tree still has a root block.
uint64_t leaves_for(uint64_t size, size_t leaf_capacity) {
    return size == 0 ? 0 : (size + leaf_capacity - 1) / leaf_capacity;
}

// Leaves of a tree in order: their ids and, when loaded, the objects.
struct leaf_ref {
    block_id id;
    // Empty when the branch has not loaded this leaf; the id is then enough to put it under a new
    // branch.
    std::shared_ptr<data_tree_block> ptr;
};

// Stops at level 1 and takes ids from there, so leaves not yet in memory are not read. Branches
// above level 1 do load their child branches.
void collect_leaves(const std::shared_ptr<data_tree_block>& b, std::vector<leaf_ref>& out) {
    if (!b->is_branch()) {
        out.push_back({b->id(), b});
        return;
    }
    auto* branch = static_cast<branch_data_block*>(b.get());
    for (size_t i = 0; i < branch->child_count(); ++i) {
        if (branch->level() == 1) out.push_back({branch->child_ids()[i], branch->loaded_child(i)});
        else collect_leaves(branch->child_block(i), out);
    }
}

// The other holders of the old block keep it; only this pointer moves to the copy. A caller that
// keeps the id elsewhere must store the new one afterwards.
void make_writable(std::shared_ptr<data_tree_block>& owner) {
    if (!owner->writable()) owner = owner->copy();
}

// Resizes the last leaf of a tree whose leaf count stays the same.
void resize_last(std::shared_ptr<data_tree_block>& owner, uint64_t size) {
    // Branches are made writable on the way down, because the new total and perhaps a new child id
    // are written into each of them.
    make_writable(owner);
    if (!owner->is_branch()) {
        static_cast<leaf_data_block*>(owner.get())->mutable_bytes().resize(size);
        return;
    }
    auto* branch = static_cast<branch_data_block*>(owner.get());
    const size_t last = branch->child_count() - 1;
    // Called for its loading: child_slot hands out the pointer as it stands, which may still be
    // empty.
    branch->child_block(last);
    auto& slot = branch->child_slot(last);
    // The last child gets what the full children before it leave over: size 20000 with a span of
    // 8176 and three children gives 20000 - 2 * 8176 = 3648.
    resize_last(slot, size - last * branch->child_span());
    // The recursion may have put a copy in the slot; this brings the recorded child id in line
    // with it.
    branch->set_child(last, slot);
    branch->set_total(size);
}

}  // namespace

size_t data_tree_block::page_count() const {
    return static_cast<size_t>(leaves_for(total_size(), m_shape.leaf_capacity));
}

// Full for every page but the last, and 0 past the end: 20000 bytes give 8176, 8176, 3648, then 0.
uint64_t data_tree_block::page_size(size_t index) const {
    const uint64_t start = static_cast<uint64_t>(index) * m_shape.leaf_capacity;
    if (start >= total_size()) return 0;
    return std::min<uint64_t>(m_shape.leaf_capacity, total_size() - start);
}

// Answers the tree's own leaf, not a copy, so changes belong in write, which replaces blocks that
// must not be altered.
std::shared_ptr<data_tree_block> data_tree_block::page(const std::shared_ptr<data_tree_block>& root, size_t index) {
    if (index >= root->page_count()) throw std::out_of_range("page >= page_count()");
    std::shared_ptr<data_tree_block> current = root;
    while (current->is_branch()) {
        auto* branch = static_cast<branch_data_block*>(current.get());
        // With the default shape, page 1500 under a level 2 branch has 1021 leaves per child:
        // child 1, then index 479. At level 1 the quotient is the leaf's own position.
        const uint64_t leaves_per_child = branch->child_span() / root->shape().leaf_capacity;
        const size_t child = static_cast<size_t>(index / leaves_per_child);
        index = static_cast<size_t>(index % leaves_per_child);
        current = branch->child_block(child);
    }
    return current;
}

void data_tree_block::write(std::shared_ptr<data_tree_block>& owner, const uint8_t* source, size_t count,
                            uint64_t offset) {
    // Comes before the range checks, so writing nothing at the very end, or into an empty tree,
    // does not throw.
    if (count == 0) return;
    const uint64_t total = owner->total_size();
    if (offset >= total) throw std::out_of_range("offset >= size()");
    // Subtracts instead of adding offset and count, which could wrap; the check before ensures
    // offset < total. Both checks precede make_writable, so a range error leaves the owner as it
    // was.
    if (count > total - offset) throw std::out_of_range("size + offset > size()");
    make_writable(owner);
    if (!owner->is_branch()) {
        std::memcpy(static_cast<leaf_data_block*>(owner.get())->mutable_bytes().data() + offset, source, count);
        return;
    }
    auto* branch = static_cast<branch_data_block*>(owner.get());
    const uint64_t span = branch->child_span();
    while (count > 0) {
        const size_t index = static_cast<size_t>(offset / span);
        const uint64_t within = offset % span;
        // Cuts the write at the child's end: with a span of 8176, 500 bytes at offset 8000 become
        // 176 bytes for child 0 and 324 for child 1 at offset 0.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, span - within));
        branch->child_block(index);
        // A reference, so that the recursive write can replace the child by its copy; set_child
        // then stores the matching id.
        auto& slot = branch->child_slot(index);
        write(slot, source, n, within);
        branch->set_child(index, slot);
        source += n;
        offset += n;
        count -= n;
    }
}

// Keeps the branches when the number of leaves stays the same. Otherwise the kept leaves are
// reused, at most one of them is resized, and all branch levels are built anew.
void data_tree_block::resize(std::shared_ptr<data_tree_block>& owner, uint64_t size) {
    const uint64_t current = owner->total_size();
    if (size == current) return;
    const data_tree_shape shape = owner->shape();
    const size_t L = shape.leaf_capacity;
    const uint64_t old_leaves = leaves_for(current, L);
    const uint64_t new_leaves = leaves_for(size, L);
    if (old_leaves == new_leaves) {
        resize_last(owner, size);
        return;
    }
    const database db = owner->db();
    if (new_leaves == 0) {
        owner = db->load_data_block(0);
        return;
    }
    std::vector<leaf_ref> leaves;
    // An empty root is still a leaf block, but old_leaves counts it as 0. Collecting it would make
    // the size arithmetic below treat it as a full leaf.
    if (current > 0) collect_leaves(owner, leaves);
    if (leaves.size() > new_leaves) leaves.resize(static_cast<size_t>(new_leaves));
    const size_t keep = leaves.size();
    if (keep > 0) {
        const size_t j = keep - 1;
        // Only the last kept leaf can change size. Growing 10000 bytes to 20000 with L = 8176
        // fills leaf 1 from 1824 to 8176; the loop below then adds leaf 2 with 3648.
        const uint64_t old_size = (j + 1 == old_leaves) ? current - j * L : L;
        const uint64_t target = (j + 1 == new_leaves) ? size - j * L : L;
        if (old_size != target) {
            auto& ref = leaves[j];
            // Loaded only now that its size must change; the other unloaded leaves stay plain ids.
            if (!ref.ptr) ref.ptr = db->load_data_block(ref.id);
            make_writable(ref.ptr);
            static_cast<leaf_data_block*>(ref.ptr.get())->mutable_bytes().resize(static_cast<size_t>(target));
            // make_writable may have swapped in a copy, and the branches are built from this id.
            ref.id = ref.ptr->id();
        }
    }
    // Appended leaves are full except the last, and vector resize fills them with zero bytes.
    for (uint64_t j = keep; j < new_leaves; ++j) {
        auto leaf = db->new_leaf_data_block();
        const uint64_t target = (j + 1 == new_leaves) ? size - j * L : L;
        static_cast<leaf_data_block*>(leaf.get())->mutable_bytes().resize(static_cast<size_t>(target));
        leaves.push_back({leaf->id(), leaf});
    }
    // A tree of one leaf has that leaf as its root, without a branch above it.
    if (leaves.size() == 1) {
        if (!leaves[0].ptr) leaves[0].ptr = db->load_data_block(leaves[0].id);
        owner = leaves[0].ptr;
        return;
    }
    // Build the branch levels bottom-up.
    struct level_ref {
        block_id id;
        // May be empty for a leaf; the new branch then loads it on first use.
        std::shared_ptr<data_tree_block> ptr;
        uint64_t total;
    };
    std::vector<level_ref> nodes;
    for (size_t j = 0; j < leaves.size(); ++j) {
        const uint64_t total = (j + 1 == leaves.size()) ? size - j * L : L;
        nodes.push_back({leaves[j].id, leaves[j].ptr, total});
    }
    uint16_t level = 1;
    // Each pass groups the nodes under branches one level higher until one node is left. With 1021
    // children per branch, 2000 leaves become branches of 1021 and 979, then one level 2 root.
    while (nodes.size() > 1 || level == 1) {
        std::vector<level_ref> upper;
        // Groups are filled from the left, so only the last node of a level can be short.
        // child_span depends on that.
        for (size_t start = 0; start < nodes.size(); start += shape.branch_capacity) {
            const size_t end = std::min(nodes.size(), start + shape.branch_capacity);
            std::vector<block_id> ids;
            std::vector<std::shared_ptr<data_tree_block>> children;
            uint64_t total = 0;
            for (size_t k = start; k < end; ++k) {
                ids.push_back(nodes[k].id);
                children.push_back(nodes[k].ptr);
                total += nodes[k].total;
            }
            auto branch = db->new_branch_data_block(level);
            static_cast<branch_data_block*>(branch.get())->set_children(std::move(ids), std::move(children), total);
            upper.push_back({branch->id(), branch, total});
        }
        nodes = std::move(upper);
        ++level;
    }
    owner = nodes[0].ptr;
}

// A read past the end is cut short, or answers 0, instead of throwing.
size_t leaf_data_block::read(uint8_t* destination, size_t count, uint64_t offset) {
    if (offset >= m_bytes.size()) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, m_bytes.size() - offset));
    std::memcpy(destination, m_bytes.data() + offset, n);
    return n;
}

// The fresh id and location 0 make the copy writable, while the base id still names the block it
// came from.
std::shared_ptr<data_tree_block> leaf_data_block::copy() const {
    return std::make_shared<leaf_data_block>(m_db, m_db->allocate_block_id(false), base_id_, 0, m_shape, m_bytes);
}

// Children start as empty pointers, one per id. Their count is taken from the member, since the
// parameter has been moved from by then; this relies on child_ids_ being declared before
// m_children.
branch_data_block::branch_data_block(database db, block_id id, block_id base_id, uint64_t location,
                                     data_tree_shape shape, uint16_t level, uint64_t total,
                                     std::vector<block_id> child_ids)
    : data_tree_block(std::move(db), id, base_id, location, shape),
      m_level(level),
      m_total(total),
      child_ids_(std::move(child_ids)),
      m_children(child_ids_.size()) {}

// With the default shape, 8176 bytes at level 1 and 8176 * 1021 = 8347696 at level 2.
uint64_t branch_data_block::child_span() const {
    uint64_t span = m_shape.leaf_capacity;
    for (uint16_t l = 1; l < m_level; ++l) span *= m_shape.branch_capacity;
    return span;
}

size_t branch_data_block::read(uint8_t* destination, size_t count, uint64_t offset) {
    if (offset >= m_total) return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, m_total - offset));
    const uint64_t span = child_span();
    size_t done = 0;
    while (done < count) {
        const size_t index = static_cast<size_t>(offset / span);
        const uint64_t within = offset % span;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count - done, span - within));
        const size_t got = child_block(index)->read(destination + done, n, within);
        // The request was already cut to the total, so a short answer means that tree and leaf
        // disagree. Bytes copied before the throw stay in the destination.
        if (got != n) throw database_corrupt("data block shorter than its tree says");
        done += n;
        offset += n;
    }
    return done;
}

// Both branches now point to the same loaded children, so these are marked shared; otherwise a
// write through one tree would show in the other. Deeper blocks get their mark when their own
// parent is copied.
std::shared_ptr<data_tree_block> branch_data_block::copy() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto result = std::make_shared<branch_data_block>(m_db, m_db->allocate_block_id(true), base_id_, 0, m_shape, m_level,
                                                      m_total, child_ids_);
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i]) {
            m_children[i]->mark_shared();
            result->m_children[i] = m_children[i];
        }
    }
    return result;
}

std::shared_ptr<data_tree_block> branch_data_block::child_block(size_t index) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (index >= m_children.size()) throw std::out_of_range("index >= m_child_blocks.size()");
    if (!m_children[index]) {
        auto child = m_db->load_data_block(child_ids_[index]);
        // Checked before the child is kept: the descents cast by level and would go astray on a
        // block of another height.
        if (child->level() + 1 != m_level) throw database_corrupt("data branch child on the wrong level");
        // Each child must be full except the last, which holds the rest: a total of 20000 over
        // three leaves expects 3648 at index 2.
        const uint64_t expected =
            index + 1 == m_children.size() ? m_total - index * child_span() : child_span();
        if (child->total_size() != expected) throw database_corrupt("data branch child of the wrong size");
        m_children[index] = std::move(child);
    }
    return m_children[index];
}

std::shared_ptr<data_tree_block> branch_data_block::loaded_child(size_t index) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_children.at(index);
}

// The lock covers only the lookup, so the reference must not be used after set_children has
// replaced the vector.
std::shared_ptr<data_tree_block>& branch_data_block::child_slot(size_t index) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_children.at(index);
}

// Id and pointer change together, so that the recorded id names the block in memory. The total is
// left alone; a caller that changes the size also calls set_total.
void branch_data_block::set_child(size_t index, std::shared_ptr<data_tree_block> child) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    child_ids_.at(index) = child->id();
    m_children[index] = std::move(child);
}

// The two lists run in parallel and must be equally long. Pointers may be empty, but the total has
// to match the children, as child_block derives the expected sizes from it.
void branch_data_block::set_children(std::vector<block_id> ids, std::vector<std::shared_ptr<data_tree_block>> children,
                                     uint64_t total) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    child_ids_ = std::move(ids);
    m_children = std::move(children);
    m_total = total;
}

// Subnode trees.

subnode_info subnode_leaf_block::find(node_id id) {
    // Relies on entries sorted by id, an order that insert and remove keep.
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), id,
                               [](const subnode_info& e, node_id key) { return e.id < key; });
    if (it == m_entries.end() || it->id != id) throw key_not_found<node_id>(id);
    return *it;
}

std::shared_ptr<subnode_tree_block> subnode_leaf_block::copy() const {
    return std::make_shared<subnode_leaf_block>(m_db, m_db->allocate_block_id(true), base_id_, 0, m_shape, m_entries);
}

void subnode_leaf_block::collect(std::vector<subnode_info>& out) {
    out.insert(out.end(), m_entries.begin(), m_entries.end());
}

subnode_branch_block::subnode_branch_block(database db, block_id id, block_id base_id, uint64_t location,
                                           subnode_tree_shape shape, uint16_t level, std::vector<entry> entries)
    : subnode_tree_block(std::move(db), id, base_id, location, shape),
      m_level(level),
      m_entries(std::move(entries)),
      m_children(m_entries.size()) {}

// Picks the last key not greater than the id: with keys 10, 20, 30, id 25 gives 1, id 20 gives 1
// and id 5 gives -1. The answer names the child to search, not that the id is present.
long subnode_branch_block::position_of(node_id id) const {
    auto it = std::upper_bound(m_entries.begin(), m_entries.end(), id,
                               [](node_id key, const entry& e) { return key < e.first; });
    return static_cast<long>(it - m_entries.begin()) - 1;
}

std::shared_ptr<subnode_tree_block> subnode_branch_block::child(size_t index) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (index >= m_children.size()) throw std::out_of_range("index >= m_child_blocks.size()");
    if (!m_children[index]) {
        auto loaded = m_db->load_subnode_block(m_entries[index].second);
        if (loaded->level() + 1 != m_level) throw database_corrupt("subnode branch child on the wrong level");
        m_children[index] = std::move(loaded);
    }
    return m_children[index];
}

std::shared_ptr<subnode_tree_block> subnode_branch_block::loaded_child(size_t index) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_children.at(index);
}

subnode_info subnode_branch_block::find(node_id id) {
    const long pos = position_of(id);
    if (pos < 0) throw key_not_found<node_id>(id);
    return child(static_cast<size_t>(pos))->find(id);
}

// Loaded children are marked shared for the same reason as in the data tree: each tree must copy
// them before a change.
std::shared_ptr<subnode_tree_block> subnode_branch_block::copy() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto result = std::make_shared<subnode_branch_block>(m_db, m_db->allocate_block_id(true), base_id_, 0, m_shape,
                                                         m_level, m_entries);
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i]) {
            m_children[i]->mark_shared();
            result->m_children[i] = m_children[i];
        }
    }
    return result;
}

// Loads every child not yet in memory, so this reads the whole tree.
void subnode_branch_block::collect(std::vector<subnode_info>& out) {
    for (size_t i = 0; i < m_entries.size(); ++i) child(i)->collect(out);
}

// Splits travel upwards through `second`, and each branch takes in its child's right half. At the
// root nobody does so here: a caller that gets a `second` must put both halves under a new branch.
std::shared_ptr<subnode_tree_block> subnode_tree_block::insert(std::shared_ptr<subnode_tree_block> root,
                                                               const subnode_info& info,
                                                               std::shared_ptr<subnode_tree_block>& second) {
    second.reset();
    if (!root->writable()) root = root->copy();
    const database db = root->db();
    if (root->level() == 0) {
        auto& entries = static_cast<subnode_leaf_block*>(root.get())->mutable_entries();
        auto it = std::lower_bound(entries.begin(), entries.end(), info.id,
                                   [](const subnode_info& e, node_id key) { return e.id < key; });
        if (it != entries.end() && it->id == info.id) {
            *it = info;
            return root;
        }
        // Noted before the insertion, which invalidates the iterator.
        const bool at_end = it == entries.end();
        entries.insert(it, info);
        if (entries.size() > root->shape().leaf_capacity) {
            // Appending in rising order leaves full blocks behind: 341 entries split into 340 and
            // 1. An insertion elsewhere splits them evenly, 170 and 171.
            const size_t mid = at_end ? entries.size() - 1 : entries.size() / 2;
            auto right = db->new_subnode_leaf();
            static_cast<subnode_leaf_block*>(right.get())->mutable_entries().assign(entries.begin() + mid,
                                                                                    entries.end());
            entries.erase(entries.begin() + mid, entries.end());
            second = right;
        }
        return root;
    }
    auto* branch = static_cast<subnode_branch_block*>(root.get());
    long pos = branch->position_of(info.id);
    // An id below every key goes to the first child, whose key is lowered to it below.
    if (pos < 0) pos = 0;
    const size_t at = static_cast<size_t>(pos);
    std::shared_ptr<subnode_tree_block> child_second;
    auto child = insert(branch->child(at), info, child_second);
    auto& entries = branch->mutable_entries();
    auto& children = branch->mutable_children();
    // The child may be a copy with a new id, and its first key may have dropped; a stale value
    // would mislead position_of or load the old block.
    entries[at] = {child->first_key(), child->id()};
    children[at] = child;
    if (child_second) {
        // The right half follows its left half directly, which keeps the keys sorted; both vectors
        // shift alike so that positions still match.
        entries.insert(entries.begin() + at + 1, {child_second->first_key(), child_second->id()});
        children.insert(children.begin() + at + 1, child_second);
        if (entries.size() > root->shape().branch_capacity) {
            // True when the half just added at position at + 1 is the last entry.
            const bool at_end = at + 2 == entries.size();
            const size_t mid = at_end ? entries.size() - 1 : entries.size() / 2;
            std::vector<std::shared_ptr<subnode_tree_block>> moved;
            // Uses child() because the new branch is built from blocks, so those not yet in memory
            // are loaded. This must come before the entries are erased.
            for (size_t k = mid; k < entries.size(); ++k) moved.push_back(branch->child(k));
            second = db->new_subnode_branch(moved);
            entries.erase(entries.begin() + mid, entries.end());
            children.erase(children.begin() + mid, children.end());
        }
    }
    return root;
}

std::shared_ptr<subnode_tree_block> subnode_tree_block::modify(std::shared_ptr<subnode_tree_block> root,
                                                               const subnode_info& info) {
    // Throws for an absent id before anything is copied; insert would otherwise add it.
    root->find(info.id);
    std::shared_ptr<subnode_tree_block> second;
    auto result = insert(std::move(root), info, second);
    // Replacing an entry does not enlarge a leaf, so a split here means a broken tree.
    if (second) throw std::logic_error("modify split the subnode tree");
    return result;
}

std::shared_ptr<subnode_tree_block> subnode_tree_block::remove(std::shared_ptr<subnode_tree_block> root, node_id id) {
    // Fails before any copy is made, and lets the code below take for granted that the id exists:
    // position_of is not negative and lower_bound lands on the entry.
    root->find(id);
    if (!root->writable()) root = root->copy();
    if (root->level() == 0) {
        auto& entries = static_cast<subnode_leaf_block*>(root.get())->mutable_entries();
        entries.erase(std::lower_bound(entries.begin(), entries.end(), id,
                                       [](const subnode_info& e, node_id key) { return e.id < key; }));
        return root;
    }
    auto* branch = static_cast<subnode_branch_block*>(root.get());
    const size_t at = static_cast<size_t>(branch->position_of(id));
    auto child = remove(branch->child(at), id);
    auto& entries = branch->mutable_entries();
    auto& children = branch->mutable_children();
    // An empty child has no key of its own (first_key answers 0), so its entry goes. Children that
    // are merely small are not merged, and a root branch left with one child stays a branch.
    if (child->entry_count() == 0) {
        entries.erase(entries.begin() + static_cast<long>(at));
        children.erase(children.begin() + static_cast<long>(at));
    } else {
        // Removing the smallest id raises the child's first key, and a copied child has a new id.
        entries[at] = {child->first_key(), child->id()};
        children[at] = child;
    }
    return root;
}

}  // namespace pstcore
