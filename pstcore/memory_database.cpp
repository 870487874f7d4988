/*
 * Keeps a node database in memory: blocks by id, an index from node id to root blocks, and a
 * reference count per block. A save runs in steps: blocks are stored as pending,
 * apply_block_records moves them to the committed map and counts what they name, and
 * apply_node_records then points nodes at their new roots and drops the old ones. When a count
 * falls to zero the block is freed, and so in turn are children left with no other reference.
 * check() recounts the references, then reopens a copy and walks its nodes, heaps and subnodes for
 * damage and leftovers. A mutex guards the shared maps.
 */
#include "pstcore/memory_database.h"

#include "pstcore/bytes.h"
#include "pstcore/bth.h"
#include "pstcore/heap.h"
#include "pstcore/node.h"
#include "pstcore/property_bag.h"
#include "pstcore/table.h"

#include <algorithm>
#include <functional>

namespace pstcore {

namespace {

// Takes the lowest four bits at a time and puts each digit in front, so 0x671 yields 1, 7, 6 and
// reads "0x671". The test stands at the end of the loop so that zero still gives one digit, "0x0".
std::string hex(uint64_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return "0x" + out;
}

// Checks the tree whose header is the item, picking the instantiation by its sizes.
void check_tree(const std::shared_ptr<heap_impl>& heap, heap_id header_id, std::vector<std::string>& problems) {
    const bth_header h = read_bth_header(*heap, header_id);
    std::vector<std::string> found;
    // The sizes alone pick the types: 2-byte keys with 6-byte entries are property entries, 4-byte
    // keys are row indexes whose entries take 4 bytes, or 2 in the ANSI format. Other sizes become
    // a reported problem, because no instantiation could read such a tree.
    if (h.key_size == 2 && h.entry_size == 6) found = check_bth<uint16_t, disk::prop_entry>(heap, header_id);
    else if (h.key_size == 4 && h.entry_size == 4) found = check_bth<uint32_t, uint32_t>(heap, header_id);
    else if (h.key_size == 4 && h.entry_size == 2) found = check_bth<uint32_t, uint16_t>(heap, header_id);
    else found.push_back("bth of unknown key and entry sizes");
    problems.insert(problems.end(), found.begin(), found.end());
}

// The heap ids of a tree's header and node items, and the entries' HNIDs through `entry`.
template <class K, class V>
void reach_tree(const std::shared_ptr<heap_impl>& heap, heap_id header_id, std::set<uint32_t>& reached,
                const std::function<void(const V&)>& entry = {}) {
    // The header is an item of its own, apart from the node items that collect_items gathers, so
    // it is added by hand.
    reached.insert(header_id);
    auto root = open_bth<K, V>(heap, header_id);
    std::vector<heap_id> items;
    root->collect_items(items);
    reached.insert(items.begin(), items.end());
    // An empty `entry` tests false; the tree's own items are then marked and its values are not
    // visited.
    if (entry) root->for_each([&](const K&, const V& v) { entry(v); });
}

// What nothing reaches in a node's heap and subnode tree: items that hold bytes, value
// subnodes (node type 0x1F), attachments and attached messages. A property context
// reaches its BTH, the values of its entries, the message an object value names and
// the attachments its attachment table (subnode 0x671) has rows for; a table reaches
// its TCINFO, row index, row matrix and the values of its cells.
void find_unreached(const node& n, const std::shared_ptr<heap_impl>& heap, uint8_t client_signature,
                    std::vector<std::string>& problems) {
    // One set holds both heap ids and subnode ids. An HNID is either kind, and the two don't
    // collide because a heap id has zero in its node type bits. The loops at the end test items
    // and subnodes against this same set.
    std::set<uint32_t> reached;
    const heap_id root = heap->get_root_id();
    // A heap without a root has nothing to start from, so its items are not judged.
    if (root == 0) return;
    reached.insert(root);
    if (client_signature == client_sig_property) {
        reach_tree<uint16_t, disk::prop_entry>(heap, root, reached, [&](const disk::prop_entry& e) {
            // Inline types keep their value in the entry itself, where e.id is not an HNID, and id
            // 0 means there is no value to reach.
            if (is_inline_type(e.type) || e.id == 0) return;
            reached.insert(e.id);
            // An object value whose id has node type 0 lies in a heap item, and the first four
            // bytes of that item are the node id of the message subnode. Marking it keeps that
            // message from being reported below.
            if (e.type != PT_OBJECT || nid_type(e.id) != 0) return;
            const auto object = heap->read_item(e.id);
            if (object.size() >= 4) reached.insert(load32(object.data()));
        });
        // A lookup that finds no attachment table throws key_not_found, which is normal for a node
        // without attachments. The set then stays without attachment ids, so an attachment subnode
        // that does exist is reported as having no row.
        try {
            auto attachments = open_table(n->lookup(0x671));
            const uint64_t count = attachments ? attachments->size() : 0;
            for (uint64_t r = 0; r < count; ++r) reached.insert(attachments->get_row_id(r));
        } catch (const key_not_found<node_id>&) {
        }
    } else if (client_signature == client_sig_table) {
        const auto info = heap->read_item(root);
        // The reads below go up to byte 17 of the item, so a shorter one must not get that far.
        if (info.size() < 22) return;
        const heap_id index = load32(info.data() + 10);
        // Row index entries are 2 bytes wide in the ANSI format and 4 otherwise; the tree has to
        // be opened with the matching type.
        if (is_ansi(n->get_db()->format_version())) reach_tree<uint32_t, uint16_t>(heap, index, reached);
        else reach_tree<uint32_t, uint32_t>(heap, index, reached);
        // The row matrix may be a heap item or a subnode, and the shared set takes either. Zero
        // means the table has no matrix yet.
        const uint32_t rows = load32(info.data() + 14);
        if (rows != 0) reached.insert(rows);
        auto t = open_table(n);
        const auto tags = t->get_prop_list();
        const uint64_t count = t->size();
        // Cells are visited row by row, but just those present in the row and of a type that
        // stores an HNID. Other cell values are plain numbers and could mark an unrelated item as
        // reached by chance.
        for (uint64_t r = 0; r < count; ++r)
            for (uint32_t tag : tags)
                if (cell_holds_hnid(tag_type(tag)) && t->prop_exists(r, tag))
                    if (const uint32_t hnid = static_cast<uint32_t>(t->get_cell_value(r, tag))) reached.insert(hnid);
    } else if (client_signature == client_sig_bth) {
        const bth_header h = read_bth_header(*heap, root);
        if (h.key_size == 2 && h.entry_size == 6) reach_tree<uint16_t, disk::prop_entry>(heap, root, reached);
        else if (h.key_size == 4 && h.entry_size == 4) reach_tree<uint32_t, uint32_t>(heap, root, reached);
        else if (h.key_size == 4 && h.entry_size == 2) reach_tree<uint32_t, uint16_t>(heap, root, reached);
        else return;
    } else {
        // With an unknown client signature there is no telling what the heap's items point at, so
        // nothing is reported instead of everything.
        return;
    }
    for (heap_id id : heap->item_ids())
        if (!reached.count(id)) problems.push_back("heap item " + hex(id) + " is reached by nothing");
    // Only these three node types are judged. Subnodes of other types, such as the attachment
    // table itself, may stand without anything here naming them.
    for (node_id id : n->subnode_ids()) {
        if (reached.count(id)) continue;
        if (nid_type(id) == nid_type_ltp) problems.push_back("value subnode " + hex(id) + " is reached by nothing");
        else if (nid_type(id) == nid_type_attachment)
            problems.push_back("attachment " + hex(id) + " has no row in the attachment table");
        else if (nid_type(id) == nid_type_message)
            problems.push_back("message " + hex(id) + " is named by no object value");
    }
}

// Checks one node and then its subnodes. `name` grows into a path such as "0x8004/0x671", which
// prefixes each problem. This node's own findings wait in `found` until the walk below it ends, so
// problems of its subnodes come first in the list. The depth limit stops a chain of subnodes that
// leads back to itself: depth 80 is still checked, depth 81 is reported and not entered.
void check_node(const node& n, const std::string& name, std::vector<std::string>& problems, int depth) {
    if (depth > 80) {
        problems.push_back(name + ": subnodes nested too deep");
        return;
    }
    std::vector<std::string> found;
    try {
        // Twelve bytes make up the heap header: a 2-byte map offset, the heap signature at 2, the
        // client signature at 3, a 4-byte root and 4 bytes of fill levels. Nodes that are shorter
        // or lack the signature hold other data and skip the heap checks.
        if (n->size() >= 12) {
            const auto head = n->read(0, 12);
            if (head[2] == heap_signature) {
                auto heap = heap_impl::open_heap(n);
                found = heap->check();
                const heap_id root = heap->get_root_id();
                // Each stage runs only if the one before found nothing: page maps, then the tree,
                // then reachability. The later stages follow ids and offsets that the earlier ones
                // have verified, and on a damaged heap they would add misleading reports.
                if (found.empty() && root != 0) {
                    if (head[3] == client_sig_property || head[3] == client_sig_bth) {
                        check_tree(heap, root, found);
                    } else if (head[3] == client_sig_table) {
                        // A table's root item is its info record, not a tree; the id of the row
                        // index header stands at byte 10 of it.
                        const auto info = heap->read_item(root);
                        if (info.size() < 22) found.push_back("table info too short");
                        else check_tree(heap, load32(info.data() + 10), found);
                    }
                }
                if (found.empty()) find_unreached(n, heap, head[3], found);
            }
        }
        for (node_id id : n->subnode_ids()) check_node(n->lookup(id), name + "/" + hex(id), problems, depth + 1);
    } catch (const std::exception& e) {
        // An exception ends the checks of this node, including the rest of its subnode walk, and
        // is kept as a problem under its path. A subnode catches its own, so its siblings are
        // still checked.
        found.push_back(e.what());
    }
    for (const auto& p : found) problems.push_back(name + ": " + p);
}

}  // namespace

// Lists the blocks this one names, once per mention, so a block named twice appears twice. Adding,
// dropping and checking reference counts all go through this list, which is what keeps them in
// step. Zero ids in subnode entries mean "no block" and are left out.
std::vector<block_id> memory_database::stored_block::references() const {
    std::vector<block_id> out;
    switch (type) {
        case kind::data_leaf: break;
        case kind::data_branch: out = child_ids; break;
        case kind::sub_leaf:
            for (const auto& e : entries) {
                if (e.data_bid) out.push_back(e.data_bid);
                if (e.sub_bid) out.push_back(e.sub_bid);
            }
            break;
        case kind::sub_branch:
            for (const auto& e : branch_entries) out.push_back(e.second);
            break;
    }
    return out;
}

std::shared_ptr<memory_database> memory_database::create(const memory_database_options& options) {
    return std::make_shared<memory_database>(options);
}

// Derives how many entries fit in a block. Ids take 4 bytes in the ANSI format and 8 otherwise,
// and 8 bytes of a block are set aside before entries. A subnode leaf entry takes three ids, a
// subnode branch entry two. With a leaf capacity of 8176 and 8-byte ids that gives 8168 / 8 = 1021
// children, 8168 / 24 = 340 leaf entries and 8168 / 16 = 510 branch entries. A nonzero option
// replaces the derived number, which lets small trees grow several levels.
memory_database::memory_database(const memory_database_options& options) : m_options(options) {
    const uint16_t v = options.format_version;
    data_shape_.leaf_capacity = page_capacity_of(v);
    const size_t id_size = is_ansi(v) ? 4 : 8;
    data_shape_.branch_capacity =
        options.data_branch_capacity ? options.data_branch_capacity : (data_shape_.leaf_capacity - 8) / id_size;
    subnode_shape_.leaf_capacity = options.subnode_leaf_capacity ? options.subnode_leaf_capacity
                                                                 : (data_shape_.leaf_capacity - 8) / (3 * id_size);
    subnode_shape_.branch_capacity = options.subnode_branch_capacity
                                         ? options.subnode_branch_capacity
                                         : (data_shape_.leaf_capacity - 8) / (2 * id_size);
}

// Counts down the calls set by fail_after. After fail_after(op, 2) two calls pass and the third
// throws; with 0 the next call throws. The entry is erased before the throw, so the failure
// strikes once and a retry succeeds. Callers hold m_mutex.
void memory_database::maybe_fail(db_operation operation) {
    auto it = m_failures.find(operation);
    if (it == m_failures.end()) return;
    if (it->second > 0) {
        --it->second;
        return;
    }
    m_failures.erase(it);
    throw injected_failure("injected failure");
}

// A second call for the same operation replaces the remaining count.
void memory_database::fail_after(db_operation operation, size_t n) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_failures[operation] = n;
}

// Throws only in strict mode and otherwise returns, so code after a call must cope with the
// condition it reported. That is why apply_block_records skips ids it can't find in later passes.
void memory_database::strict_error(const std::string& what) const {
    if (m_options.strict) throw std::logic_error("strict database: " + what);
}

node memory_database::open_node(node_id id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto live = m_live.find(id);
    if (live != m_live.end()) {
        // While somebody still holds the node, later openers get the same object and so share its
        // unsaved changes. An entry whose node is gone fails to lock and is overwritten below.
        if (node existing = live->second.lock()) return existing;
    }
    auto entry = m_index.find(id);
    if (entry == m_index.end()) throw key_not_found<node_id>(id);
    auto n = std::make_shared<node_impl>(self_handle(), entry->second);
    m_live[id] = n;
    return n;
}

node memory_database::create_node(node_id id, node_id parent) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_index.count(id)) throw duplicate_key<node_id>(id);
        // The node enters the index at once, with no blocks; its data and subnode roots arrive
        // when it is saved and apply_node_records runs.
        m_index[id] = node_info{id, 0, 0, parent};
    }
    return open_node(id);
}

node memory_database::create_node_with_data(node_id id, const std::vector<uint8_t>& bytes, node_id parent) {
    node n = create_node(id, parent);
    // The size is set first and the bytes are then written from offset 0. An empty vector skips
    // the write, since its data() may be null.
    n->resize(bytes.size());
    if (!bytes.empty()) n->write(bytes.data(), bytes.size(), 0);
    n->save();
    return n;
}

// The node id is fixed, so a second call on the same database throws duplicate_key. A tag carries
// the property id in its high half and the type in its low half: 0x00020102 is property 2 of type
// 0x0102, binary. The three binary properties are written empty so that they exist from the start.
node memory_database::create_name_id_map(uint32_t bucket_count) {
    node n = create_node(0x61);
    property_bag bag(n);
    bag.write_inline(0x00010003, bucket_count);
    for (uint32_t tag : {0x00020102u, 0x00030102u, 0x00040102u}) bag.write_prop_bytes(tag, {});
    n->save();
    return n;
}

// Pending blocks are searched too, so a tree can be read back between storing its blocks and
// recording them. Blocks are found by id; their location plays no part.
memory_database::stored_ptr memory_database::find_block(block_id id) const {
    auto it = m_committed.find(id);
    if (it != m_committed.end()) return it->second;
    it = m_pending.find(id);
    if (it != m_pending.end()) return it->second;
    throw database_corrupt("block " + hex(id) + " not in the file");
}

std::shared_ptr<data_tree_block> memory_database::load_data_block(block_id id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Id 0 stands for a node without data and yields a new empty leaf. It returns before
    // maybe_fail, so it does not use up a call of an injected failure.
    if (id == 0) return std::make_shared<leaf_data_block>(self_handle(), 0, 0, 0, data_shape_, std::vector<uint8_t>{});
    maybe_fail(db_operation::load_block);
    const stored_ptr b = find_block(id);
    if (b->type == stored_block::kind::data_leaf) {
        // Leaf size and child count are held against the capacities worked out in the constructor.
        // A branch must have at least one child.
        if (b->bytes.size() > data_shape_.leaf_capacity) throw database_corrupt("data block over capacity");
        return std::make_shared<leaf_data_block>(self_handle(), id, id, b->location, data_shape_, b->bytes);
    }
    if (b->type == stored_block::kind::data_branch) {
        if (b->child_ids.empty() || b->child_ids.size() > data_shape_.branch_capacity)
            throw database_corrupt("data branch with a bad child count");
        return std::make_shared<branch_data_block>(self_handle(), id, id, b->location, data_shape_, b->level, b->total,
                                                   b->child_ids);
    }
    throw database_corrupt("block " + hex(id) + " is not a data block");
}

std::shared_ptr<subnode_tree_block> memory_database::load_subnode_block(block_id id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // As with data, id 0 is an empty tree and not a missing block.
    if (id == 0)
        return std::make_shared<subnode_leaf_block>(self_handle(), 0, 0, 0, subnode_shape_,
                                                    std::vector<subnode_info>{});
    maybe_fail(db_operation::load_block);
    const stored_ptr b = find_block(id);
    if (b->type == stored_block::kind::sub_leaf)
        return std::make_shared<subnode_leaf_block>(self_handle(), id, id, b->location, subnode_shape_, b->entries);
    if (b->type == stored_block::kind::sub_branch) {
        if (b->branch_entries.empty()) throw database_corrupt("subnode branch without children");
        return std::make_shared<subnode_branch_block>(self_handle(), id, id, b->location, subnode_shape_, b->level,
                                                      b->branch_entries);
    }
    throw database_corrupt("block " + hex(id) + " is not a subnode block");
}

std::shared_ptr<data_tree_block> memory_database::new_leaf_data_block() {
    return std::make_shared<leaf_data_block>(self_handle(), allocate_block_id(false), 0, 0, data_shape_,
                                             std::vector<uint8_t>{});
}

// The branch starts with a total of 0 and no children. It must receive children before it is
// stored for reading back, since load_data_block refuses an empty branch.
std::shared_ptr<data_tree_block> memory_database::new_branch_data_block(uint16_t level) {
    return std::make_shared<branch_data_block>(self_handle(), allocate_block_id(true), 0, 0, data_shape_, level, 0,
                                               std::vector<block_id>{});
}

// Subnode leaves take an internal id just as branches do; among the blocks made here only data
// leaves take a plain one.
std::shared_ptr<subnode_tree_block> memory_database::new_subnode_leaf() {
    return std::make_shared<subnode_leaf_block>(self_handle(), allocate_block_id(true), 0, 0, subnode_shape_,
                                                std::vector<subnode_info>{});
}

// Builds the parent over finished children. Its level is one above the highest child's, so leaves
// at level 0 get a parent at level 1. Each entry pairs the child's first key with its block id, so
// children must come in ascending key order for find_subnode to pick the right one.
std::shared_ptr<subnode_tree_block> memory_database::new_subnode_branch(
    const std::vector<std::shared_ptr<subnode_tree_block>>& children) {
    uint16_t level = 0;
    std::vector<subnode_branch_block::entry> entries;
    for (const auto& c : children) {
        level = std::max(level, c->level());
        entries.emplace_back(c->first_key(), c->id());
    }
    auto branch = std::make_shared<subnode_branch_block>(self_handle(), allocate_block_id(true), 0, 0, subnode_shape_,
                                                         static_cast<uint16_t>(level + 1), entries);
    // Hands the branch the child objects themselves, slot i matching entry i. The children may not
    // be stored yet, and loading them by id would then fail.
    for (size_t i = 0; i < children.size(); ++i) branch->mutable_children()[i] = children[i];
    return branch;
}

node_id memory_database::allocate_node_id(node_id type) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    maybe_fail(db_operation::allocate_node_id);
    node_id id;
    do {
        // The index goes above the five type bits: index 0x400 with type 4 gives 0x8004. Ids
        // already in the index are skipped, and the counter moves on with each try, so an id
        // handed out but not yet used is not given again.
        id = (next_node_index_++ << 5) | (type & nid_type_mask);
    } while (m_index.count(id));
    return id;
}

block_id memory_database::allocate_block_id(bool internal) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Steps of 4 keep the low bits free, and bit 2 marks an internal block. With next_block_ at 8,
    // a data leaf gets 8 and a branch made next gets 12 | 2 = 14.
    const block_id id = next_block_ | (internal ? 2 : 0);
    next_block_ += 4;
    return id;
}

// Takes a snapshot of the block into the pending map; it counts as saved only after
// apply_block_records. Storing an id again while it is pending replaces the snapshot, but a
// committed id must not be stored again: a changed block needs a new id. Children need ids before
// their branch is stored, because the branch keeps ids only.
void memory_database::store_data_block(const std::shared_ptr<data_tree_block>& block) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    maybe_fail(db_operation::store_block);
    if (block->id() == 0) throw std::logic_error("storing a block without an id");
    if (m_committed.count(block->id())) strict_error("block " + hex(block->id()) + " stored twice");
    auto b = std::make_shared<stored_block>();
    if (block->is_branch()) {
        auto* branch = static_cast<branch_data_block*>(block.get());
        b->type = stored_block::kind::data_branch;
        b->level = branch->level();
        b->total = branch->total_size();
        b->child_ids = branch->child_ids();
        for (block_id c : b->child_ids)
            if (c == 0) throw std::logic_error("storing a branch with a child without an id");
    } else {
        b->type = stored_block::kind::data_leaf;
        b->bytes = static_cast<leaf_data_block*>(block.get())->bytes();
    }
    b->size = block->disk_size();
    // Locations are handed out one after another, each block taking its size plus 16 bytes: a
    // block of size 100 at L puts the next at L + 116. The block is told its location at the end.
    b->location = next_location_;
    next_location_ += b->size + 16;
    m_pending[block->id()] = b;
    block->set_location(b->location);
}

void memory_database::store_subnode_block(const std::shared_ptr<subnode_tree_block>& block) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    maybe_fail(db_operation::store_block);
    if (block->id() == 0) throw std::logic_error("storing a block without an id");
    if (m_committed.count(block->id())) strict_error("block " + hex(block->id()) + " stored twice");
    auto b = std::make_shared<stored_block>();
    // The level decides the type: above 0 it is a branch and its entries name child blocks, at 0
    // it is a leaf of subnode entries. Both casts rest on this.
    if (block->level() > 0) {
        b->type = stored_block::kind::sub_branch;
        b->level = block->level();
        b->branch_entries = static_cast<subnode_branch_block*>(block.get())->entries();
    } else {
        b->type = stored_block::kind::sub_leaf;
        b->entries = static_cast<subnode_leaf_block*>(block.get())->entries();
    }
    b->size = block->disk_size();
    b->location = next_location_;
    next_location_ += b->size + 16;
    m_pending[block->id()] = b;
    block->set_location(b->location);
}

// Takes no lock itself; the apply methods call it with m_mutex held. A block without a count
// starts from 0.
void memory_database::add_reference(block_id id) { ++m_refs[id]; }

void memory_database::drop_reference(block_id id) {
    auto it = m_refs.find(id);
    // An absent or zero count is left alone, so the unsigned count can't wrap around.
    if (it == m_refs.end() || it->second == 0) return;
    if (--it->second > 0) return;
    free_block(id);
}

void memory_database::free_block(block_id id) {
    auto b = m_committed.find(id);
    if (b == m_committed.end()) return;
    // Holding the block here keeps its child list readable after it leaves the map. Its children
    // then lose one reference each: a child counted once is freed as well, one shared with another
    // tree drops from 2 to 1 and stays.
    const stored_ptr gone = b->second;
    m_committed.erase(b);
    m_refs.erase(id);
    m_released.erase(id);
    for (block_id c : gone->references()) drop_reference(c);
}

void memory_database::apply_block_records(const std::vector<block_record>& records) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    maybe_fail(db_operation::apply_block_records);
    // Validate everything first: a refused list changes nothing.
    std::set<std::pair<block_id, int>> seen;
    std::set<block_id> adding;
    for (const auto& r : records) {
        const block_id id = r.info.id;
        // The pair of id and flag must be unique, so an id may not be added twice or released
        // twice in one list.
        if (!seen.insert({id, r.flag}).second) strict_error("record of block " + hex(id) + " listed twice");
        if (r.flag == block_added) {
            if (m_committed.count(id)) strict_error("record of block " + hex(id) + " applied twice");
            else if (!m_pending.count(id)) strict_error("record names block " + hex(id) + ", which was never stored");
            adding.insert(id);
        } else if (r.flag == block_released) {
            // Only blocks committed before this call can be released; one that is being added by
            // the same list is not in the file yet.
            if (!m_committed.count(id) || m_released.count(id))
                strict_error("release of block " + hex(id) + ", which is not in the file");
        } else {
            strict_error("block record with flag " + std::to_string(r.flag));
        }
    }
    for (block_id id : adding) {
        auto p = m_pending.find(id);
        if (p == m_pending.end()) continue;
        // A child may be committed already or be added by the same list, in whatever order the
        // records stand.
        for (block_id c : p->second->references())
            if (!m_committed.count(c) && !adding.count(c))
                strict_error("block " + hex(id) + " names block " + hex(c) + ", which is not saved");
    }
    for (block_id id : adding) {
        auto p = m_pending.find(id);
        if (p == m_pending.end() || m_committed.count(id)) continue;
        m_committed[id] = p->second;
        // A new block starts at zero and gains references from the blocks that name it. A node's
        // root block stays at zero until apply_node_records adds the node's own reference.
        m_refs.emplace(id, 0);
        m_pending.erase(p);
    }
    for (block_id id : adding) {
        auto b = m_committed.find(id);
        if (b == m_committed.end()) continue;
        for (block_id c : b->second->references()) add_reference(c);
    }
    // Releases come after all additions, so a child that an old and a new branch share is already
    // counted for the new one when the old one goes. A released block may have been freed by an
    // earlier record's cascade, and is then skipped.
    for (const auto& r : records) {
        if (r.flag != block_released || !m_committed.count(r.info.id)) continue;
        // A block that nothing saved names yet (a subnode's data saved twice before its
        // container) goes at once; any other waits for the last reference to go.
        if (m_refs[r.info.id] == 0) free_block(r.info.id);
        else m_released.insert(r.info.id);
    }
}

// Must follow apply_block_records for the same save, since the roots named here have to be
// committed. All records are checked before the first index entry changes.
void memory_database::apply_node_records(const std::vector<node_record>& records) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    maybe_fail(db_operation::apply_node_records);
    for (const auto& r : records) {
        for (block_id id : {r.info.data_bid, r.info.sub_bid})
            if (id != 0 && !m_committed.count(id))
                strict_error("node record of " + hex(r.info.id) + " names block " + hex(id) + ", which is not saved");
        // Blocks may be shared between trees, so a released block can stay in use
        // elsewhere; the node whose save released it must not keep it as a root.
        for (block_id id : {r.info.data_bid, r.info.sub_bid})
            if (id != 0 && m_released.count(id))
                strict_error("block " + hex(id) + " was released but node " + hex(r.info.id) + " still references it");
    }
    for (const auto& r : records) {
        // New references are added before old ones are dropped. If a save leaves the data block
        // unchanged, its count goes 1, 2, 1; the other order would reach 0 and free a block still
        // in use.
        if (r.info.data_bid) add_reference(r.info.data_bid);
        if (r.info.sub_bid) add_reference(r.info.sub_bid);
        auto old = m_index.find(r.info.id);
        if (old != m_index.end()) {
            const node_info previous = old->second;
            old->second = r.info;
            if (previous.data_bid) drop_reference(previous.data_bid);
            if (previous.sub_bid) drop_reference(previous.sub_bid);
        } else {
            m_index[r.info.id] = r.info;
        }
    }
    // The marks serve only the check above, between one save's block records and its node records.
    // Blocks still in use elsewhere live on by their counts.
    m_released.clear();
}

// Copies just the saved state: committed blocks, counts and index. Pending blocks, open nodes,
// release marks and injected failures stay behind, as after closing and opening a file. The
// counters come along so that the copy doesn't hand out ids already in use.
std::shared_ptr<memory_database> memory_database::reopen() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto fresh = std::make_shared<memory_database>(m_options);
    fresh->m_committed = m_committed;
    fresh->m_refs = m_refs;
    fresh->m_index = m_index;
    fresh->next_block_ = next_block_;
    fresh->next_node_index_ = next_node_index_;
    fresh->next_location_ = next_location_;
    return fresh;
}

std::vector<std::string> memory_database::check() const {
    std::vector<std::string> problems;
    std::map<block_id, uint32_t> expected;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Recounts every reference from scratch, from node roots and from blocks, to compare with
        // the counts kept during saves. A block named by two branches but counted once is reported
        // as counting 1 reference while 2 name it.
        for (const auto& [nid, info] : m_index) {
            for (block_id id : {info.data_bid, info.sub_bid}) {
                if (id == 0) continue;
                ++expected[id];
                if (!m_committed.count(id))
                    problems.push_back("node " + hex(nid) + " names block " + hex(id) + ", which is not in the file");
            }
        }
        for (const auto& [id, b] : m_committed) {
            for (block_id c : b->references()) {
                ++expected[c];
                if (!m_committed.count(c))
                    problems.push_back("block " + hex(id) + " names block " + hex(c) + ", which is not in the file");
            }
        }
        for (const auto& [id, b] : m_committed) {
            const uint32_t want = expected.count(id) ? expected[id] : 0;
            const auto r = m_refs.find(id);
            const uint32_t have = r == m_refs.end() ? 0 : r->second;
            if (want == 0) problems.push_back("block " + hex(id) + " is saved but nothing names it");
            else if (have != want)
                problems.push_back("block " + hex(id) + " counts " + std::to_string(have) + " references, " +
                                   std::to_string(want) + " name it");
        }
        // Leftover pending blocks mean that a save stored them but no applied record named them.
        if (!m_pending.empty())
            problems.push_back(std::to_string(m_pending.size()) + " stored blocks were never recorded");
    }
    // The walk runs on a reopened copy so that it sees what was saved, not unsaved changes in open
    // nodes, and does not set off failures injected here.
    auto fresh = reopen();
    std::vector<node_id> ids;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (const auto& entry : m_index) ids.push_back(entry.first);
    }
    for (node_id id : ids) {
        try {
            check_node(fresh->open_node(id), hex(id), problems, 0);
        } catch (const std::exception& e) {
            problems.push_back(hex(id) + ": " + e.what());
        }
    }
    return problems;
}

// Appends the leaves' bytes depth first in child order, which is the order of the data. It reads
// the stored blocks directly, without load_data_block's capacity checks and injected failures.
void memory_database::concat_data(block_id id, std::vector<uint8_t>& out) const {
    if (id == 0) return;
    const stored_ptr b = find_block(id);
    if (b->type == stored_block::kind::data_leaf) out.insert(out.end(), b->bytes.begin(), b->bytes.end());
    else if (b->type == stored_block::kind::data_branch)
        for (block_id c : b->child_ids) concat_data(c, out);
    else throw database_corrupt("block " + hex(id) + " is not a data block");
}

subnode_info memory_database::find_subnode(block_id sub_root, node_id id) const {
    if (sub_root == 0) throw key_not_found<node_id>(id);
    const stored_ptr b = find_block(sub_root);
    if (b->type == stored_block::kind::sub_leaf) {
        for (const auto& e : b->entries)
            if (e.id == id) return e;
        throw key_not_found<node_id>(id);
    }
    if (b->type != stored_block::kind::sub_branch) throw database_corrupt("not a subnode block");
    block_id child = 0;
    // Takes the last child whose first key is not above the id, which relies on entries in
    // ascending order. With first keys 0x21, 0x8025 and 0x8105, id 0x80A5 leads to the second
    // child. An id below the first key leaves child at 0 and is not found.
    for (const auto& e : b->branch_entries)
        if (e.first <= id) child = e.second;
    if (child == 0) throw key_not_found<node_id>(id);
    return find_subnode(child, id);
}

// Each id in the path is looked up in the subnode tree of the node before it; an empty path gives
// the node's own data. A missing step throws key_not_found. Open nodes are not consulted, so their
// unstored changes don't show.
std::vector<uint8_t> memory_database::dump(node_id id, const std::vector<node_id>& subnode_path) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // index_entry locks m_mutex again, which works because the mutex is recursive.
    const node_info info = index_entry(id);
    block_id data = info.data_bid;
    block_id sub = info.sub_bid;
    for (node_id child : subnode_path) {
        const subnode_info entry = find_subnode(sub, child);
        data = entry.data_bid;
        sub = entry.sub_bid;
    }
    std::vector<uint8_t> out;
    concat_data(data, out);
    return out;
}

// Answers a copy, so later saves don't change what the caller holds.
node_info memory_database::index_entry(node_id id) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_index.find(id);
    if (it == m_index.end()) throw key_not_found<node_id>(id);
    return it->second;
}

// Pending blocks are not counted.
size_t memory_database::committed_block_count() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_committed.size();
}

}  // namespace pstcore
