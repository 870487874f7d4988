/*
 * Opens, searches, walks, changes and checks a tree through its root node. open_bth validates the
 * header, builds the bth_tree that the nodes share and answers the root; lookups and changes
 * descend from there, loading children through get_child. On the way back up, insert_into hands
 * its parent a split-off sibling and remove_from reports an emptied node, while parents copy the
 * touched child's first key and item id, because a change below can alter both. Callers must go on
 * with the node that insert or remove answers. For a walk, first or last fills a
 * bth_iteration_state, which bth_next and bth_prev move.
 */
#pragma once
// The B-tree-on-heap: a sorted map from fixed-size keys to fixed-size entries whose
// nodes are items of one heap. Nodes are read on first use and kept; every change
// rewrites the touched items at once. Full nodes split at any depth (up to a depth
// limit); every size, count and level read from the heap is checked.
#include "pstcore/bytes.h"
#include "pstcore/heap.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pstcore {

namespace disk {

// A property context's entry: the stored type, then the value itself or its HNID.
struct prop_entry {
    uint16_t type = 0;
    uint32_t id = 0;
    bool operator==(const prop_entry&) const = default;
};

}  // namespace disk

// Byte layout of keys and entries on the heap (little-endian, packed).
template <class T>
struct disk_layout;

template <>
struct disk_layout<uint16_t> {
    static constexpr size_t size = 2;
    static uint16_t load(const uint8_t* p) { return load16(p); }
    static void store(uint8_t* p, uint16_t v) { store16(p, v); }
};

template <>
struct disk_layout<uint32_t> {
    static constexpr size_t size = 4;
    static uint32_t load(const uint8_t* p) { return load32(p); }
    static void store(uint8_t* p, uint32_t v) { store32(p, v); }
};

template <>
struct disk_layout<disk::prop_entry> {
    // The packed size, 2 + 4 bytes. sizeof(prop_entry) is usually larger because of padding, so
    // entries are loaded and stored field by field and not copied as a block.
    static constexpr size_t size = 6;
    static disk::prop_entry load(const uint8_t* p) {
        return {disk_layout<uint16_t>::load(p), disk_layout<uint32_t>::load(p + 2)};
    }
    static void store(uint8_t* p, const disk::prop_entry& v) {
        disk_layout<uint16_t>::store(p, v.type);
        disk_layout<uint32_t>::store(p + 2, v.id);
    }
};

constexpr uint8_t bth_signature = 0xB5;
// Deepest tree accepted: far beyond what 65536 keys or a heap's items can need.
constexpr uint8_t bth_max_levels = 8;

// levels counts the intermediate levels above the leaves, so with 0 the root is itself a leaf. An
// empty tree has levels 0 and root 0 and owns no node item.
struct bth_header {
    uint8_t type = bth_signature;
    uint8_t key_size = 0;
    uint8_t entry_size = 0;
    uint8_t levels = 0;
    heap_id root = 0;
};

bth_header read_bth_header(heap_impl& heap, heap_id header_id);
void write_bth_header(heap_impl& heap, heap_id header_id, const bth_header& header);

// Record limits of a tree's nodes: by default what fits one heap item.
struct bth_limits {
    size_t leaf_records = 0;     // 0: max_heap_item / record size
    size_t nonleaf_records = 0;  // 0: max_heap_item / (key size + 4)
    // Bounds both the level count open_bth accepts from a header and the height to which insert
    // may grow the tree.
    uint8_t max_levels = bth_max_levels;
};

// Packed records of a node item: key then second part (entry or child id).
template <class K, class R>
std::vector<uint8_t> pack_records(const std::vector<std::pair<K, R>>& records) {
    constexpr size_t size = disk_layout<K>::size + disk_layout<R>::size;
    std::vector<uint8_t> bytes(records.size() * size);
    // Records lie back to back without padding. With a uint16_t key and a prop_entry a record
    // takes 8 bytes, so record 2 has its key at offset 16 and its entry at offset 18.
    for (size_t i = 0; i < records.size(); ++i) {
        disk_layout<K>::store(bytes.data() + i * size, records[i].first);
        disk_layout<R>::store(bytes.data() + i * size + disk_layout<K>::size, records[i].second);
    }
    return bytes;
}

// The records of a node item, checked: whole records in strictly ascending key order.
template <class K, class R>
std::vector<std::pair<K, R>> unpack_records(const std::vector<uint8_t>& bytes) {
    constexpr size_t size = disk_layout<K>::size + disk_layout<R>::size;
    // An empty item passes this test and gives no records; the callers decide whether an empty
    // node is allowed where they found it.
    if (bytes.size() % size != 0) throw database_corrupt("bth node size is not a whole number of records");
    std::vector<std::pair<K, R>> records;
    for (size_t at = 0; at < bytes.size(); at += size) {
        records.emplace_back(disk_layout<K>::load(bytes.data() + at),
                             disk_layout<R>::load(bytes.data() + at + disk_layout<K>::size));
        // Comparing each key with the one before it is enough to prove the whole order. Equal keys
        // fail too, as search_records needs sorted keys and the tree holds a key once.
        if (records.size() > 1 && !(records[records.size() - 2].first < records.back().first))
            throw database_corrupt("bth keys out of order");
    }
    return records;
}

// Position of the key, else of the last smaller key; -1 when every key is greater.
template <class K, class R>
long search_records(const std::vector<std::pair<K, R>>& records, const K& key) {
    // upper_bound finds the first greater key, and the wanted record is the one before it. With
    // keys 10, 20 and 30, key 25 gives 2 - 1 = 1, key 20 also gives 1, and key 5 gives 0 - 1 = -1.
    // Callers must test for -1 before they cast the result to size_t.
    auto it = std::upper_bound(records.begin(), records.end(), key,
                               [](const K& k, const std::pair<K, R>& r) { return k < r.first; });
    return static_cast<long>(it - records.begin()) - 1;
}

template <class K, class V>
class bth_node;
template <class K, class V>
class bth_leaf_node;
template <class K, class V>
class bth_nonleaf_node;

// What all nodes of one tree share: the heap, where the header lives, the limits.
template <class K, class V>
struct bth_tree {
    std::shared_ptr<heap_impl> heap;
    heap_id header_id = 0;
    // The most records a leaf, and below it an intermediate node, may hold after an insert; one
    // more makes the node split.
    size_t leaf_capacity = 0;
    size_t nonleaf_capacity = 0;
    uint8_t max_levels = bth_max_levels;

    static constexpr size_t leaf_record = disk_layout<K>::size + disk_layout<V>::size;
    static constexpr size_t nonleaf_record = disk_layout<K>::size + 4;

    // Read from the heap at each call and not cached, so insert can notice a header that no longer
    // matches the tree in memory.
    bth_header header() const { return read_bth_header(*heap, header_id); }
    void set_header(heap_id root, uint8_t levels) const {
        // The old header is read first so that the type, key size and entry size are written back
        // unchanged.
        bth_header h = header();
        h.root = root;
        h.levels = levels;
        write_bth_header(*heap, header_id, h);
    }
    // Stores the bytes in the item (re-allocated to their size; allocated when id is 0)
    // and answers the item's id. When the header named the old item as root it follows.
    heap_id store(heap_id id, const std::vector<uint8_t>& bytes) const {
        // The answered id can differ from the old one. A node must therefore keep the new id, and
        // its parent must copy it into its own record and be stored as well.
        const heap_id moved = heap->reallocate_heap_item(id, bytes.size());
        if (!bytes.empty()) heap->write_item(bytes, moved, 0);
        // A newly allocated item has no old id to look for, and 0 in the header means an empty
        // tree. Naming the first leaf or a new root in the header is left to insert.
        if (moved != id && id != 0) {
            bth_header h = header();
            if (h.root == id) {
                h.root = moved;
                write_bth_header(*heap, header_id, h);
            }
        }
        return moved;
    }
};

// The in-order walk: the current leaf, the position in it and the path from the root.
template <class K, class V>
struct bth_iteration_state {
    // Shared ownership keeps the leaf and its ancestors alive during the walk. Inserts and
    // removals do not adjust a state, so its positions hold only while the tree stays unchanged.
    std::shared_ptr<bth_leaf_node<K, V>> leaf;
    size_t position = 0;
    // Runs from the root at the front to the leaf's parent at the back, each with the position of
    // the child taken. It is empty when the root is a leaf.
    std::vector<std::pair<std::shared_ptr<bth_nonleaf_node<K, V>>, size_t>> path;
    bool at_end() const { return !leaf || position >= leaf->num_values(); }
};

// The abstract node interface.
template <class K, class V>
class btree_node {
public:
    virtual ~btree_node() = default;
    // The reference points into the leaf's record vector, so copy the value before changing the
    // tree.
    virtual const V& lookup(const K& key) = 0;
    virtual K get_key(size_t position) const = 0;
    virtual size_t num_values() const = 0;
};

template <class K, class V>
class bth_node : public btree_node<K, V> {
public:
    bth_node(std::shared_ptr<bth_tree<K, V>> tree, heap_id id, uint16_t level)
        : m_tree(std::move(tree)), m_id(id), m_level(level) {}
    // A copied node would be a second cache of the same item, and a change through one would leave
    // the other stale.
    bth_node(const bth_node&) = delete;
    bth_node& operator=(const bth_node&) = delete;

    const std::shared_ptr<heap_impl>& get_heap() const { return m_tree->heap; }
    heap_id get_id() const { return m_id; }
    uint16_t get_level() const { return m_level; }
    const std::shared_ptr<bth_tree<K, V>>& tree() const { return m_tree; }

    virtual void first(bth_iteration_state<K, V>& state) = 0;
    virtual void last(bth_iteration_state<K, V>& state) = 0;
    // Inserts or replaces; answers the root to keep (another node when the tree grew).
    std::shared_ptr<bth_node> insert(const K& key, const V& value);
    // Replaces a present key's entry.
    virtual void modify(const K& key, const V& value) = 0;
    // Removes a present key; answers the root to keep (an empty leaf when the tree emptied).
    std::shared_ptr<bth_node> remove(const K& key);

    // Inner steps: insert_into answers the new right sibling when this node split;
    // remove_from answers true when this node is now empty.
    virtual std::shared_ptr<bth_node> insert_into(const K& key, const V& value) = 0;
    virtual bool remove_from(const K& key) = 0;
    // True when inserting the key would split every node down its path.
    virtual bool path_full(const K& key) = 0;
    // Calls the function for every record in key order.
    virtual void for_each(const std::function<void(const K&, const V&)>& fn) = 0;
    // Appends the heap ids of this subtree's node items.
    virtual void collect_items(std::vector<heap_id>& out) = 0;
    // Problems of this subtree (order, levels, parent keys); empty when sound.
    virtual void check(std::vector<std::string>& problems, const K* low, const K* high) = 0;

protected:
    std::shared_ptr<bth_tree<K, V>> m_tree;
    // 0 until the node is first stored. Afterwards it can change with each store.
    heap_id m_id;
    // Counted from the bottom: leaves are 0 and a parent is one above its children. The base class
    // relies on it to tell which derived class a node is.
    uint16_t m_level;
};

template <class K, class V>
class bth_leaf_node : public bth_node<K, V>, public std::enable_shared_from_this<bth_leaf_node<K, V>> {
public:
    using record = std::pair<K, V>;
    bth_leaf_node(std::shared_ptr<bth_tree<K, V>> tree, heap_id id, std::vector<record> records)
        : bth_node<K, V>(std::move(tree), id, 0), m_records(std::move(records)) {}

    // Id 0 stands for the leaf of an empty tree and gives a node without records or an item. An
    // empty leaf is refused below the root because parents read their child's first key.
    static std::shared_ptr<bth_leaf_node> open(const std::shared_ptr<bth_tree<K, V>>& tree, heap_id id,
                                               bool root) {
        std::vector<record> records;
        if (id != 0) {
            records = unpack_records<K, V>(tree->heap->read_item(id));
            if (records.empty() && !root) throw database_corrupt("empty bth leaf below the root");
        }
        return std::make_shared<bth_leaf_node>(tree, id, std::move(records));
    }

    const V& lookup(const K& key) override {
        const long pos = search(key);
        // The search also answers the last smaller key, so the key found must still be compared.
        // The test for a negative position has to come first, as the cast would turn -1 into a
        // huge index.
        if (pos < 0 || m_records[static_cast<size_t>(pos)].first != key) throw key_not_found<K>(key);
        return m_records[static_cast<size_t>(pos)].second;
    }
    K get_key(size_t position) const override { return m_records.at(position).first; }
    const V& get_value(size_t position) const { return m_records.at(position).second; }
    size_t num_values() const override { return m_records.size(); }

    void first(bth_iteration_state<K, V>& state) override {
        state.leaf = this->shared_from_this();
        state.position = 0;
    }
    void last(bth_iteration_state<K, V>& state) override {
        state.leaf = this->shared_from_this();
        // An empty leaf gets position 0, which at_end() already counts as the end; size() - 1
        // would wrap around.
        state.position = m_records.empty() ? 0 : m_records.size() - 1;
    }

    // Overwrites one record inside the item. Its size, id and keys stay as they are, so neither
    // the parent nor the header needs an update. Position 3 with 8-byte records is written at
    // offset 24.
    void modify(const K& key, const V& value) override {
        const long pos = search(key);
        if (pos < 0 || m_records[static_cast<size_t>(pos)].first != key) throw std::invalid_argument("invalid key");
        std::vector<uint8_t> bytes(bth_tree<K, V>::leaf_record);
        disk_layout<K>::store(bytes.data(), key);
        disk_layout<V>::store(bytes.data() + disk_layout<K>::size, value);
        // The heap is written before the cached record, so a write that throws leaves the cached
        // value as it was.
        this->m_tree->heap->write_item(bytes, this->m_id, static_cast<size_t>(pos) * bytes.size());
        m_records[static_cast<size_t>(pos)].second = value;
    }

    std::shared_ptr<bth_node<K, V>> insert_into(const K& key, const V& value) override {
        const long pos = search(key);
        // Replacing adds no record and so cannot split the leaf.
        if (pos >= 0 && m_records[static_cast<size_t>(pos)].first == key) {
            m_records[static_cast<size_t>(pos)].second = value;
            store();
            return nullptr;
        }
        // The new record goes after the last smaller key; when there is none, -1 + 1 puts it at
        // the front.
        const size_t at = static_cast<size_t>(pos + 1);
        m_records.insert(m_records.begin() + static_cast<long>(at), record(key, value));
        if (m_records.size() <= this->m_tree->leaf_capacity) {
            store();
            return nullptr;
        }
        // Split: a key appended at the end moves alone, so that ascending inserts fill
        // leaves; any other key splits the node in half.
        const size_t mid = at + 1 == m_records.size() ? m_records.size() - 1 : m_records.size() / 2;
        // With a capacity of 4 and keys 1 to 4, inserting 5 gives at = 4 and mid = 4, which leaves
        // 1 to 4 here and moves 5 alone. Inserting 0 gives at = 0 and mid = 5 / 2 = 2, which
        // leaves 0 and 1 here and moves 2, 3 and 4.
        std::vector<record> right(m_records.begin() + static_cast<long>(mid), m_records.end());
        m_records.erase(m_records.begin() + static_cast<long>(mid), m_records.end());
        store();
        auto sibling = std::make_shared<bth_leaf_node>(this->m_tree, 0, std::move(right));
        // The sibling starts with id 0 and gets its item here. That must happen before it is
        // returned, because the parent puts its id into a record.
        sibling->store();
        return sibling;
    }

    bool remove_from(const K& key) override {
        const long pos = search(key);
        if (pos < 0 || m_records[static_cast<size_t>(pos)].first != key) throw std::invalid_argument("invalid key");
        m_records.erase(m_records.begin() + pos);
        if (m_records.empty()) {
            // The item is freed but m_id still holds its id, so the node must be dropped: a parent
            // erases it from its children, and remove replaces an emptied root with a new leaf.
            this->m_tree->heap->free_heap_item(this->m_id);
            return true;
        }
        store();
        return false;
    }

    bool path_full(const K& key) override {
        const long pos = search(key);
        // A present key is replaced in place, so even a full leaf does not split for it.
        if (pos >= 0 && m_records[static_cast<size_t>(pos)].first == key) return false;
        return m_records.size() >= this->m_tree->leaf_capacity;
    }

    void for_each(const std::function<void(const K&, const V&)>& fn) override {
        for (const auto& r : m_records) fn(r.first, r.second);
    }

    void collect_items(std::vector<heap_id>& out) override {
        if (this->m_id != 0) out.push_back(this->m_id);
    }

    // The range includes low and excludes high; a null pointer means no bound on that side, as for
    // the root.
    void check(std::vector<std::string>& problems, const K* low, const K* high) override {
        for (size_t i = 0; i < m_records.size(); ++i) {
            if (i > 0 && !(m_records[i - 1].first < m_records[i].first)) problems.push_back("bth leaf keys out of order");
            if ((low && m_records[i].first < *low) || (high && !(m_records[i].first < *high)))
                problems.push_back("bth leaf key outside its parent's range");
        }
        if (m_records.size() > this->m_tree->leaf_capacity) problems.push_back("bth leaf over capacity");
        // Compares the heap's item with the cached records, which shows a cache and an item that
        // have drifted apart. An empty tree's leaf has no item to compare.
        if (this->m_id != 0 && this->m_tree->heap->item_size(this->m_id) != m_records.size() * bth_tree<K, V>::leaf_record)
            problems.push_back("bth leaf item size differs from its records");
    }

    // Rewrites the whole item and takes over its new id. A parent holding the old id must refresh
    // its record afterwards.
    void store() { this->m_id = this->m_tree->store(this->m_id, pack_records(m_records)); }

private:
    long search(const K& key) const { return search_records(m_records, key); }

    std::vector<record> m_records;
};

template <class K, class V>
class bth_nonleaf_node : public bth_node<K, V>, public std::enable_shared_from_this<bth_nonleaf_node<K, V>> {
public:
    using record = std::pair<K, heap_id>;
    bth_nonleaf_node(std::shared_ptr<bth_tree<K, V>> tree, heap_id id, uint16_t level, std::vector<record> records)
        : bth_node<K, V>(std::move(tree), id, level), m_records(std::move(records)), m_children(m_records.size()) {}

    static std::shared_ptr<bth_nonleaf_node> open(const std::shared_ptr<bth_tree<K, V>>& tree, heap_id id,
                                                  uint16_t level) {
        // Id 0 is valid just for the leaf of an empty tree; an intermediate node needs at least
        // one child and therefore an item.
        if (id == 0) throw database_corrupt("bth intermediate node without an item");
        auto records = unpack_records<K, heap_id>(tree->heap->read_item(id));
        if (records.empty()) throw database_corrupt("empty bth intermediate node");
        return std::make_shared<bth_nonleaf_node>(tree, id, level, std::move(records));
    }

    const V& lookup(const K& key) override {
        const long pos = search(key);
        // A key below the first record cannot be in the tree, since each record's key is a lower
        // bound for the keys of its child.
        if (pos < 0) throw key_not_found<K>(key);
        return get_child(static_cast<size_t>(pos))->lookup(key);
    }
    K get_key(size_t position) const override { return m_records.at(position).first; }
    size_t num_values() const override { return m_records.size(); }

    // The child, opened on first use; its keys must lie in this record's range.
    std::shared_ptr<bth_node<K, V>> get_child(size_t position) {
        if (position >= m_records.size()) throw std::out_of_range("position >= num_values()");
        if (!m_children[position]) {
            std::shared_ptr<bth_node<K, V>> child;
            // Nothing in an item tells a leaf from an intermediate node, so the level alone
            // decides how the child's bytes are read.
            if (this->m_level <= 1)
                child = bth_leaf_node<K, V>::open(this->m_tree, m_records[position].second, false);
            else
                child = bth_nonleaf_node::open(this->m_tree, m_records[position].second,
                                               static_cast<uint16_t>(this->m_level - 1));
            // With records 10 and 20, the first child may hold keys from 10 to 19, and a key of 20
            // is refused. The first key may be greater than the record's key here, though check()
            // reports that. The last child has no upper bound at this point; check() passes one
            // down. The empty test comes first because the key accesses need a record.
            if (child->num_values() == 0 || child->get_key(0) < m_records[position].first ||
                (position + 1 < m_records.size() && !(child->get_key(child->num_values() - 1) <
                                                     m_records[position + 1].first)))
                throw database_corrupt("bth child keys outside their parent's range");
            m_children[position] = std::move(child);
        }
        return m_children[position];
    }

    // Takes the two halves of a split root as its cached children.
    void adopt(std::shared_ptr<bth_node<K, V>> left, std::shared_ptr<bth_node<K, V>> right) {
        // The constructor made one empty slot per record, so a root with two records has both.
        // Without this, get_child would read the halves from the heap into second copies of nodes
        // that already exist.
        m_children.at(0) = std::move(left);
        m_children.at(1) = std::move(right);
    }

    void first(bth_iteration_state<K, V>& state) override {
        // The path entry is added before descending, so that the deepest parent ends up at the
        // back, where bth_next and bth_prev look first.
        state.path.emplace_back(this->shared_from_this(), 0);
        get_child(0)->first(state);
    }
    void last(bth_iteration_state<K, V>& state) override {
        state.path.emplace_back(this->shared_from_this(), m_records.size() - 1);
        get_child(m_records.size() - 1)->last(state);
    }

    void modify(const K& key, const V& value) override {
        const long pos = search(key);
        if (pos < 0) throw key_not_found<K>(key);
        // A changed entry leaves the child's first key and id alone, so this node's item need not
        // be rewritten.
        get_child(static_cast<size_t>(pos))->modify(key, value);
    }

    std::shared_ptr<bth_node<K, V>> insert_into(const K& key, const V& value) override {
        long pos = search(key);
        // A key smaller than all others goes into the first child, whose record below then takes
        // it as its new first key.
        if (pos < 0) pos = 0;
        const size_t at = static_cast<size_t>(pos);
        auto child = get_child(at);
        auto sibling = child->insert_into(key, value);
        // Must follow the child's insert: the child may have a new first key, and storing it may
        // have given it another id.
        m_records[at] = record(child->get_key(0), child->get_id());
        if (sibling) {
            // The sibling holds the upper half of the child's keys, so it belongs directly after
            // it. Records and children are parallel arrays and must be changed at the same
            // position.
            m_records.insert(m_records.begin() + static_cast<long>(at) + 1, record(sibling->get_key(0), sibling->get_id()));
            m_children.insert(m_children.begin() + static_cast<long>(at) + 1, sibling);
        }
        if (m_records.size() <= this->m_tree->nonleaf_capacity) {
            store();
            return nullptr;
        }
        // The new sibling stands at at + 1, so at + 2 == size means it is the last record and
        // moves alone, as for ascending inserts in a leaf. With a capacity of 4 and the last child
        // (at = 3) split, 5 records give mid = 4; with at = 1 they give mid = 5 / 2 = 2.
        const size_t mid = at + 2 == m_records.size() ? m_records.size() - 1 : m_records.size() / 2;
        std::vector<record> right(m_records.begin() + static_cast<long>(mid), m_records.end());
        std::vector<std::shared_ptr<bth_node<K, V>>> right_children(m_children.begin() + static_cast<long>(mid),
                                                                    m_children.end());
        m_records.erase(m_records.begin() + static_cast<long>(mid), m_records.end());
        m_children.erase(m_children.begin() + static_cast<long>(mid), m_children.end());
        store();
        auto split = std::make_shared<bth_nonleaf_node>(this->m_tree, 0, this->m_level, std::move(right));
        // Moves the children already loaded along with their records, replacing the empty slots
        // the constructor made, so no item is loaded a second time.
        split->m_children = std::move(right_children);
        split->store();
        return split;
    }

    bool remove_from(const K& key) override {
        const long pos = search(key);
        if (pos < 0) throw key_not_found<K>(key);
        const size_t at = static_cast<size_t>(pos);
        auto child = get_child(at);
        // An emptied child has already freed its item, so its record and its cached node go
        // together. Sparse nodes are not merged with their neighbours; a node disappears when its
        // last record does.
        if (child->remove_from(key)) {
            m_records.erase(m_records.begin() + static_cast<long>(at));
            m_children.erase(m_children.begin() + static_cast<long>(at));
        } else {
            // Removing the child's first key raises the key recorded here, and the smaller item
            // may have another id.
            m_records[at] = record(child->get_key(0), child->get_id());
        }
        if (m_records.empty()) {
            this->m_tree->heap->free_heap_item(this->m_id);
            return true;
        }
        store();
        return false;
    }

    bool path_full(const K& key) override {
        // One node with room on the path can absorb a split from below, so the root does not split
        // and the answer is false without looking deeper.
        if (m_records.size() < this->m_tree->nonleaf_capacity) return false;
        long pos = search(key);
        // Must choose the same child as insert_into, or the answer would describe another path.
        if (pos < 0) pos = 0;
        return get_child(static_cast<size_t>(pos))->path_full(key);
    }

    void for_each(const std::function<void(const K&, const V&)>& fn) override {
        for (size_t i = 0; i < m_records.size(); ++i) get_child(i)->for_each(fn);
    }

    void collect_items(std::vector<heap_id>& out) override {
        // A parent's id comes before those of its subtree. Finding them loads each child, so a
        // damaged one throws here.
        out.push_back(this->m_id);
        for (size_t i = 0; i < m_records.size(); ++i) get_child(i)->collect_items(out);
    }

    void check(std::vector<std::string>& problems, const K* low, const K* high) override {
        if (m_records.size() > this->m_tree->nonleaf_capacity) problems.push_back("bth intermediate node over capacity");
        for (size_t i = 0; i < m_records.size(); ++i) {
            if (i > 0 && !(m_records[i - 1].first < m_records[i].first)) problems.push_back("bth keys out of order");
            if (low && m_records[i].first < *low) problems.push_back("bth key outside its parent's range");
            std::shared_ptr<bth_node<K, V>> child;
            try {
                child = get_child(i);
            } catch (const database_corrupt& e) {
                problems.push_back(e.what());
                continue;
            }
            if (child->get_level() + 1 != this->m_level) problems.push_back("bth child on the wrong level");
            if (child->get_key(0) != m_records[i].first) problems.push_back("bth parent key differs from its child's first key");
            // The child's keys must stay below the next record's key; the last child inherits the
            // bound this node was given.
            const K* next = i + 1 < m_records.size() ? &m_records[i + 1].first : high;
            child->check(problems, &m_records[i].first, next);
        }
    }

    void store() { this->m_id = this->m_tree->store(this->m_id, pack_records(m_records)); }

private:
    long search(const K& key) const { return search_records(m_records, key); }

    // Must stay declared before m_children, whose size the constructor takes from this member
    // after it has been filled.
    std::vector<record> m_records;
    // One slot per record, null until get_child opens the child.
    std::vector<std::shared_ptr<bth_node<K, V>>> m_children;
};

template <class K, class V>
std::shared_ptr<bth_node<K, V>> bth_node<K, V>::insert(const K& key, const V& value) {
    const bth_header header = m_tree->header();
    // The header is read again for every insert: one that no longer names this node
    // was changed under the tree, which only damaged data does (items shared by two
    // structures).
    if (header.levels != m_level || (header.root != m_id && m_id != 0))
        throw database_corrupt("bth header does not name the tree's root");
    // Tested before anything is changed, so reaching the limit leaves the tree as it was. With
    // max_levels 8 a root on level 8 may still take inserts, but not one that would split it and
    // need level 9.
    if (m_level + 1 > m_tree->max_levels && path_full(key)) throw std::length_error("bth depth limit reached");
    // Must be read before insert_into, which gives the first leaf its item and id. The store
    // leaves the header alone in that case, so the root is named just below.
    const bool was_empty = m_id == 0;
    auto sibling = insert_into(key, value);
    if (was_empty) m_tree->set_header(m_id, 0);
    if (!sibling) {
        // enable_shared_from_this sits in the two derived classes, so the level selects the cast.
        if (m_level == 0) return std::static_pointer_cast<bth_node<K, V>>(
            static_cast<bth_leaf_node<K, V>*>(this)->shared_from_this());
        return std::static_pointer_cast<bth_node<K, V>>(
            static_cast<bth_nonleaf_node<K, V>*>(this)->shared_from_this());
    }
    std::shared_ptr<bth_node<K, V>> self;
    if (m_level == 0) self = static_cast<bth_leaf_node<K, V>*>(this)->shared_from_this();
    else self = static_cast<bth_nonleaf_node<K, V>*>(this)->shared_from_this();
    using nonleaf = bth_nonleaf_node<K, V>;
    // The old root becomes the left child of a node one level higher. Growing at the top keeps all
    // leaves at the same depth.
    auto root = std::make_shared<nonleaf>(
        m_tree, 0, static_cast<uint16_t>(m_level + 1),
        std::vector<typename nonleaf::record>{{self->get_key(0), self->get_id()},
                                              {sibling->get_key(0), sibling->get_id()}});
    root->adopt(self, sibling);
    // The new root gets its id from this store, so the header can name it only afterwards; root
    // and level count are then written together.
    root->store();
    m_tree->set_header(root->get_id(), static_cast<uint8_t>(m_level + 1));
    return root;
}

template <class K, class V>
std::shared_ptr<bth_node<K, V>> bth_node<K, V>::remove(const K& key) {
    // A missing key throws from here: key_not_found when an intermediate node has no record at or
    // below it, invalid_argument when the leaf reached does not hold it.
    const bool emptied = remove_from(key);
    // The same root stays even when it is left with a single child; the level count drops when the
    // tree becomes empty.
    if (!emptied) return m_level == 0 ? std::static_pointer_cast<bth_node<K, V>>(
                                           static_cast<bth_leaf_node<K, V>*>(this)->shared_from_this())
                                     : std::static_pointer_cast<bth_node<K, V>>(
                                           static_cast<bth_nonleaf_node<K, V>*>(this)->shared_from_this());
    // The node items were freed on the way up, so the header goes back to the empty form. The new
    // leaf has no item until the next insert.
    m_tree->set_header(0, 0);
    return std::make_shared<bth_leaf_node<K, V>>(m_tree, 0, std::vector<std::pair<K, V>>{});
}

// Steps of the in-order walk.
template <class K, class V>
void bth_next(bth_iteration_state<K, V>& state) {
    if (!state.leaf) return;
    if (state.position + 1 < state.leaf->num_values()) {
        ++state.position;
        return;
    }
    // Climbs until an ancestor has a further child, then goes down to that child's first leaf.
    // With leaves 1, 2 and 3, 4 under one root, the step from 2 moves the root's entry from 0 to 1
    // and lands on 3 at position 0.
    while (!state.path.empty()) {
        auto& [parent, at] = state.path.back();
        if (at + 1 < parent->num_values()) {
            // at refers to an entry in path, so it is advanced before first(), which may append to
            // the vector and move its entries.
            ++at;
            auto child = parent->get_child(at);
            child->first(state);
            return;
        }
        state.path.pop_back();
    }
    // No ancestor has a further child, so the position goes one past the last record, which makes
    // at_end() true.
    state.position = state.leaf->num_values();
}

template <class K, class V>
void bth_prev(bth_iteration_state<K, V>& state) {
    if (!state.leaf) return;
    if (state.position > 0 && state.position <= state.leaf->num_values()) {
        --state.position;
        return;
    }
    // Mirrors bth_next: climbs to an ancestor with an earlier child and takes the last record of
    // that child's subtree.
    while (!state.path.empty()) {
        auto& [parent, at] = state.path.back();
        if (at > 0) {
            --at;
            parent->get_child(at)->last(state);
            return;
        }
        state.path.pop_back();
    }
    // Stepping back from the first record of the tree is marked in the same way as running off its
    // end, so at_end() covers both directions.
    state.position = state.leaf->num_values();
}

// Writes a new, empty tree's header item and answers its id.
template <class K, class V>
heap_id create_bth(heap_impl& heap) {
    const heap_id id = heap.allocate_heap_item(8);
    // The defaults supply the signature, levels 0 and root 0, so an empty tree costs just this
    // header item.
    bth_header h;
    h.key_size = disk_layout<K>::size;
    h.entry_size = disk_layout<V>::size;
    write_bth_header(heap, id, h);
    return id;
}

// Opens the tree whose header is the item `header_id`; answers its root.
template <class K, class V>
std::shared_ptr<bth_node<K, V>> open_bth(const std::shared_ptr<heap_impl>& heap, heap_id header_id,
                                         bth_limits limits = {}) {
    const bth_header header = read_bth_header(*heap, header_id);
    if (header.type != bth_signature)
        throw sig_mismatch("bth_signature expected", 0, header_id, header.type, bth_signature);
    // Catches a tree opened with the wrong template arguments, but by size alone: other types of
    // the same widths would pass.
    if (header.key_size != disk_layout<K>::size) throw database_corrupt("invalid key size");
    if (header.entry_size != disk_layout<V>::size) throw database_corrupt("invalid entry size");
    if (header.levels > limits.max_levels) throw database_corrupt("bth deeper than any tree this layer reads");
    auto tree = std::make_shared<bth_tree<K, V>>();
    tree->heap = heap;
    tree->header_id = header_id;
    // A limit of 0 selects the default. The division rounds down, so a full node still fits into
    // one heap item.
    tree->leaf_capacity = limits.leaf_records ? limits.leaf_records : max_heap_item / bth_tree<K, V>::leaf_record;
    tree->nonleaf_capacity =
        limits.nonleaf_records ? limits.nonleaf_records : max_heap_item / bth_tree<K, V>::nonleaf_record;
    tree->max_levels = limits.max_levels;
    // Root 0 is accepted here as an empty tree; with levels above 0 there must be a root item.
    if (header.levels == 0) return bth_leaf_node<K, V>::open(tree, header.root, true);
    if (header.root == 0) throw database_corrupt("bth with levels but no root");
    return bth_nonleaf_node<K, V>::open(tree, header.root, header.levels);
}

// Problems of a whole tree: header, order, levels, parent keys, item sizes.
template <class K, class V>
std::vector<std::string> check_bth(const std::shared_ptr<heap_impl>& heap, heap_id header_id) {
    std::vector<std::string> problems;
    try {
        auto root = open_bth<K, V>(heap, header_id);
        root->check(problems, nullptr, nullptr);
    } catch (const std::exception& e) {
        problems.push_back(std::string("bth: ") + e.what());
    }
    return problems;
}

using prop_map_node = bth_node<uint16_t, disk::prop_entry>;
using row_index_node = bth_node<uint32_t, uint32_t>;
using ansi_row_index_node = bth_node<uint32_t, uint16_t>;

}  // namespace pstcore
