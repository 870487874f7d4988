/*
 * Reads and writes properties through entries that hold either the value itself or the id of a
 * heap item or subnode. Entries are found by the tag's 16-bit id alone; for sizes, streams and
 * variable values the stored type then says where the bytes are. Variable-size writes meet in
 * store_bytes, which picks the place and keeps the stored type where it can. Saving the node is
 * left to the caller.
 */
#include "pstcore/property_bag.h"

#include "common/StringUtilities.h"
#include "pstcore/bytes.h"

#include <stdexcept>

namespace pstcore {

namespace {

// Heap ids have their low five bits clear: 0x20 is a heap id, 0x25 a subnode id, and 0 falls on
// the heap side.
bool is_subnode_id(uint32_t hnid) { return (hnid & 0x1F) != 0; }

std::vector<uint8_t> narrow(const std::wstring& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size());
    for (wchar_t c : text) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(c) & 0xFF));
    return out;
}

}  // namespace

// 0 doubles as the answer for types kept elsewhere. PT_I8 and other 8-byte types are among them,
// because an entry's value field holds 32 bits.
size_t inline_size(prop_type type) {
    switch (type) {
        case PT_I2: return 2;
        case PT_LONG:
        case PT_FLOAT:
        case PT_ERROR: return 4;
        case PT_BOOLEAN: return 1;
        default: return 0;
    }
}

// A root id of 0 marks a heap without a property tree; the new tree must be set as root, or the
// next open would not find it.
property_bag::property_bag(const node& n) : m_node(n) {
    m_heap = heap_impl::create_heap(n, client_sig_property);
    heap_id header = m_heap->get_root_id();
    if (header == 0) {
        header = create_bth<prop_id, disk::prop_entry>(*m_heap);
        m_heap->set_root_id(header);
    }
    m_root = open_bth<prop_id, disk::prop_entry>(m_heap, header);
}

database property_bag::get_database() const { return m_node->get_db()->self_handle(); }

std::vector<uint32_t> property_bag::get_prop_list() {
    std::vector<uint32_t> tags;
    m_root->for_each([&](const prop_id& id, const disk::prop_entry& e) { tags.push_back(make_tag(id, e.type)); });
    return tags;
}

prop_type property_bag::get_prop_type(uint32_t tag) { return entry(tag).type; }

bool property_bag::prop_exists(uint32_t tag) {
    try {
        entry(tag);
        return true;
    } catch (const key_not_found<prop_id>&) {
        return false;
    }
}

std::vector<uint8_t> property_bag::inline_bytes(const disk::prop_entry& e) const {
    return le_bytes(e.id, inline_size(e.type));
}

size_t property_bag::size(uint32_t tag) {
    const disk::prop_entry e = entry(tag);
    if (is_inline_type(e.type)) return inline_size(e.type);
    if (is_subnode_id(e.id)) return static_cast<size_t>(m_node->lookup(e.id)->size());
    return m_heap->item_size(e.id);
}

hnid_stream_device property_bag::open_prop_stream(uint32_t tag) {
    const disk::prop_entry e = entry(tag);
    if (is_inline_type(e.type)) return hnid_stream_device(inline_bytes(e));
    if (is_subnode_id(e.id)) return hnid_stream_device(m_node->lookup(e.id));
    return hnid_stream_device(m_heap, e.id);
}

uint8_t property_bag::get_value_1(uint32_t tag) { return static_cast<uint8_t>(entry(tag).id); }

uint16_t property_bag::get_value_2(uint32_t tag) { return static_cast<uint16_t>(entry(tag).id); }

// Takes the entry's field as it stands: for a type that is not inline, that is the heap or node
// id.
uint32_t property_bag::get_value_4(uint32_t tag) { return entry(tag).id; }

uint64_t property_bag::get_value_8(uint32_t tag) {
    const disk::prop_entry e = entry(tag);
    if (is_inline_type(e.type)) return e.id;
    const auto bytes = get_value_variable(tag);
    if (bytes.size() < 8) throw database_corrupt("value shorter than 8 bytes");
    return load64(bytes.data());
}

std::vector<uint8_t> property_bag::get_value_variable(uint32_t tag) {
    const disk::prop_entry e = entry(tag);
    if (is_inline_type(e.type)) return inline_bytes(e);
    if (is_subnode_id(e.id)) return m_node->lookup(e.id)->read_all();
    return m_heap->read_item(e.id);
}

// The insert may return another root, so later lookups must go through the new one.
void property_bag::insert_entry(prop_id id, const disk::prop_entry& e) {
    auto root = m_root->insert(id, e);
    m_root = std::move(root);
}

// The tag's type replaces the stored one. The old value is freed after the entry has changed, so
// that the entry does not name a freed item.
void property_bag::write_inline(uint32_t tag, uint32_t value) {
    const prop_type type = tag_type(tag);
    if (!is_inline_type(type)) throw std::invalid_argument("invalid prop_tag");
    // A value that lived in a heap item or subnode before gives it up.
    uint32_t old_hnid = 0;
    try {
        const disk::prop_entry old = entry(tag);
        if (!is_inline_type(old.type)) old_hnid = old.id;
    } catch (const key_not_found<prop_id>&) {
    }
    insert_entry(tag_id(tag), {type, value});
    free_value(*m_heap, old_hnid);
}

void property_bag::write_prop_bytes(uint32_t tag, const std::vector<uint8_t>& bytes) {
    store_bytes(tag, bytes.data(), bytes.size());
}

// An existing property keeps its stored type, so 4 bytes for a stored PT_LONG go into the entry.
// With 20 bytes under a PT_BINARY tag the tag's type takes over, and the bytes go to a new heap
// item.
void property_bag::store_bytes(uint32_t tag, const uint8_t* data, size_t size) {
    const prop_id id = tag_id(tag);
    prop_type type = tag_type(tag);
    uint32_t old_hnid = 0;
    try {
        const disk::prop_entry old = entry(tag);
        type = old.type;
        if (!is_inline_type(old.type)) old_hnid = old.id;
    } catch (const key_not_found<prop_id>&) {
    }
    if (is_inline_type(type)) {
        if (size == inline_size(type)) {
            insert_entry(id, {type, static_cast<uint32_t>(load_le_n(data, size))});
            return;
        }
        // A variable value replaces an inline one only under a variable type.
        if (is_inline_type(tag_type(tag))) throw std::invalid_argument("invalid value size");
        type = tag_type(tag);
    }
    // A value in a subnode stays there at any size, even below the threshold, and keeps its id.
    if (is_subnode_id(old_hnid)) {
        node sub = m_node->lookup(old_hnid);
        // The resize comes first because write rejects bytes beyond the current size.
        sub->resize(size);
        if (size > 0) sub->write(data, size, 0);
        m_node->save_subnode(*sub);
        insert_entry(id, {type, old_hnid});
        return;
    }
    if (size >= subnode_threshold) {
        const node_id nid = m_node->get_db()->allocate_node_id(nid_type_ltp);
        node sub = m_node->create_subnode(nid);
        sub->resize(size);
        sub->write(data, size, 0);
        m_node->save_subnode(*sub);
        if (old_hnid != 0) m_heap->free_heap_item(old_hnid);
        insert_entry(id, {type, nid});
        return;
    }
    heap_id hid = 0;
    // Reallocation may return another id, so the entry is written with the result. An empty value
    // without an old item gets id 0.
    if (old_hnid != 0) hid = m_heap->reallocate_heap_item(old_hnid, size);
    else if (size > 0) hid = m_heap->allocate_heap_item(size);
    if (size > 0) m_heap->write_item(std::vector<uint8_t>(data, data + size), hid, 0);
    insert_entry(id, {type, hid});
}

// An empty string leaves an existing value in place. The encoding follows the stored type because
// store_bytes keeps that type.
void property_bag::write_string_prop(uint32_t tag, const std::wstring& value) {
    if (value.empty()) return;
    prop_type type = tag_type(tag);
    try {
        type = entry(tag).type;
    } catch (const key_not_found<prop_id>&) {
    }
    const auto bytes = type == PT_STRING8 ? narrow(value) : DrovaneStringUtilities::WStringToUTF16LEBytes(value);
    store_bytes(tag, bytes.data(), bytes.size());
}

void property_bag::write_mv_string_prop(uint32_t tag, const std::vector<std::wstring>& values) {
    prop_type type = tag_type(tag);
    try {
        type = entry(tag).type;
    } catch (const key_not_found<prop_id>&) {
    }
    std::vector<std::vector<uint8_t>> parts;
    for (const auto& v : values)
        parts.push_back(type == PT_MV_STRING8 ? narrow(v) : DrovaneStringUtilities::WStringToUTF16LEBytes(v));
    write_mv_bytes_prop(tag, parts);
}

// Each offset is the blob's size before its value is appended: for values of 3 and 2 bytes the
// header takes 4 + 8 = 12, so the offsets are 12 and 15 and the blob ends at 17 bytes. blob.data()
// is read anew each round because insert can move the buffer.
void property_bag::write_mv_bytes_prop(uint32_t tag, const std::vector<std::vector<uint8_t>>& values) {
    std::vector<uint8_t> blob(4 + 4 * values.size(), 0);
    store32(blob.data(), static_cast<uint32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        store32(blob.data() + 4 + 4 * i, static_cast<uint32_t>(blob.size()));
        blob.insert(blob.end(), values[i].begin(), values[i].end());
    }
    write_prop_vector<uint8_t>(tag, blob);
}

}  // namespace pstcore
