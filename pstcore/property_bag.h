#pragma once
// The property context of a node: a heap whose root is a BTH from 16-bit property ids
// to (stored type, value or HNID). Values of the inline types live in the entry
// itself; every other value lives in a heap item or, when large, in a subnode. What
// the stored type says decides how an entry is read: an inline value is never taken
// for a heap or node id.
#include "pstcore/bth.h"
#include "pstcore/bytes.h"
#include "pstcore/heap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pstcore {

using prop_id = uint16_t;
using prop_type = uint16_t;

constexpr prop_type PT_I2 = 0x0002;
constexpr prop_type PT_LONG = 0x0003;
constexpr prop_type PT_FLOAT = 0x0004;
constexpr prop_type PT_DOUBLE = 0x0005;
constexpr prop_type PT_CURRENCY = 0x0006;
constexpr prop_type PT_APPTIME = 0x0007;
constexpr prop_type PT_ERROR = 0x000A;
constexpr prop_type PT_BOOLEAN = 0x000B;
constexpr prop_type PT_OBJECT = 0x000D;
constexpr prop_type PT_I8 = 0x0014;
constexpr prop_type PT_STRING8 = 0x001E;
constexpr prop_type PT_UNICODE = 0x001F;
constexpr prop_type PT_SYSTIME = 0x0040;
constexpr prop_type PT_CLSID = 0x0048;
constexpr prop_type PT_BINARY = 0x0102;
constexpr prop_type PT_MV_I2 = 0x1002;
constexpr prop_type PT_MV_LONG = 0x1003;
constexpr prop_type PT_MV_FLOAT = 0x1004;
constexpr prop_type PT_MV_DOUBLE = 0x1005;
constexpr prop_type PT_MV_CURRENCY = 0x1006;
constexpr prop_type PT_MV_APPTIME = 0x1007;
constexpr prop_type PT_MV_I8 = 0x1014;
constexpr prop_type PT_MV_STRING8 = 0x101E;
constexpr prop_type PT_MV_UNICODE = 0x101F;
constexpr prop_type PT_MV_SYSTIME = 0x1040;
constexpr prop_type PT_MV_CLSID = 0x1048;
constexpr prop_type PT_MV_BINARY = 0x1102;

inline prop_id tag_id(uint32_t tag) { return static_cast<prop_id>(tag >> 16); }
inline prop_type tag_type(uint32_t tag) { return static_cast<prop_type>(tag & 0xFFFF); }
inline uint32_t make_tag(prop_id id, prop_type type) { return (static_cast<uint32_t>(id) << 16) | type; }

// Bytes of a value kept in the entry itself (PT_I2, PT_LONG, PT_FLOAT, PT_ERROR,
// PT_BOOLEAN); 0 for every other type.
size_t inline_size(prop_type type);
inline bool is_inline_type(prop_type type) { return inline_size(type) != 0; }

// A value of this many bytes or more goes to a subnode instead of a heap item.
constexpr size_t subnode_threshold = 3580;

// Seconds since 1970-01-01 UTC as a FILETIME.
inline uint64_t filetime_from_seconds(int64_t seconds) {
    return static_cast<uint64_t>(seconds * 10000000LL + 116444736000000000LL);
}

class const_property_object {
public:
    virtual ~const_property_object() = default;
    virtual database get_database() const = 0;
    virtual std::vector<uint32_t> get_prop_list() = 0;
    virtual prop_type get_prop_type(uint32_t tag) = 0;
    virtual bool prop_exists(uint32_t tag) = 0;
    virtual size_t size(uint32_t tag) = 0;
    virtual hnid_stream_device open_prop_stream(uint32_t tag) = 0;
    virtual uint8_t get_value_1(uint32_t tag) = 0;
    virtual uint16_t get_value_2(uint32_t tag) = 0;
    virtual uint32_t get_value_4(uint32_t tag) = 0;
    virtual uint64_t get_value_8(uint32_t tag) = 0;
    virtual std::vector<uint8_t> get_value_variable(uint32_t tag) = 0;
};

class property_bag : public const_property_object {
public:
    // Opens the node's property context; a node without one first receives an empty one.
    explicit property_bag(const node& n);

    database get_database() const override;
    std::vector<uint32_t> get_prop_list() override;
    prop_type get_prop_type(uint32_t tag) override;
    bool prop_exists(uint32_t tag) override;
    size_t size(uint32_t tag) override;
    hnid_stream_device open_prop_stream(uint32_t tag) override;
    uint8_t get_value_1(uint32_t tag) override;
    uint16_t get_value_2(uint32_t tag) override;
    uint32_t get_value_4(uint32_t tag) override;
    uint64_t get_value_8(uint32_t tag) override;
    std::vector<uint8_t> get_value_variable(uint32_t tag) override;

    // Stores a value of an inline type in the entry, replacing whatever the id held.
    void write_inline(uint32_t tag, uint32_t value);
    // Stores a variable-size value (a heap item below 3580 bytes, a subnode from
    // there). A value under an inline type must have that type's size.
    void write_prop_bytes(uint32_t tag, const std::vector<uint8_t>& bytes);
    // The same for fixed-size elements, back to back.
    template <class T>
    void write_prop_vector(uint32_t tag, const std::vector<T>& values);
    // UTF-16LE (or 8-bit for a property stored as PT_STRING8); an empty string writes
    // nothing.
    void write_string_prop(uint32_t tag, const std::wstring& value);
    void write_mv_string_prop(uint32_t tag, const std::vector<std::wstring>& values);
    // A multi-valued variable-size value (8-bit strings, binaries): the count, one offset
    // per value from the value's start, then the values back to back.
    void write_mv_bytes_prop(uint32_t tag, const std::vector<std::vector<uint8_t>>& values);

    const node& get_node() const { return m_node; }
    const std::shared_ptr<heap_impl>& get_heap() const { return m_heap; }
    const std::shared_ptr<prop_map_node>& get_root() const { return m_root; }
    // Inserts or replaces an entry as it stands.
    void insert_entry(prop_id id, const disk::prop_entry& entry);

private:
    const disk::prop_entry& entry(uint32_t tag) { return m_root->lookup(tag_id(tag)); }
    std::vector<uint8_t> inline_bytes(const disk::prop_entry& e) const;
    void store_bytes(uint32_t tag, const uint8_t* data, size_t size);

    node m_node;
    std::shared_ptr<heap_impl> m_heap;
    std::shared_ptr<prop_map_node> m_root;
};

template <class T>
void property_bag::write_prop_vector(uint32_t tag, const std::vector<T>& values) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    for (size_t i = 0; i < values.size(); ++i)
        store_le_n(bytes.data() + i * sizeof(T), static_cast<uint64_t>(values[i]), sizeof(T));
    store_bytes(tag, bytes.data(), bytes.size());
}

}  // namespace pstcore
