#pragma once
// The named-property map of node 0x61: property-set GUIDs with string names or numeric
// ids, turned into the 16-bit property ids (0x8000 on) under which a file stores them,
// through the map's GUID, entry and string streams and its hash buckets.
#include "pstcore/guid.h"
#include "pstcore/property_bag.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace pstcore {

constexpr node_id nid_name_id_map = 0x61;

struct named_prop {
    guid set;
    bool is_string = false;
    uint32_t id = 0;
    std::wstring name;
};

// CRC-32 over the reflected IEEE table, started at 0, without a final XOR.
uint32_t name_hash(const uint8_t* data, size_t size);

class name_id_map {
public:
    explicit name_id_map(const database& db);

    prop_id get_or_add_string_prop(const guid& set, const std::wstring& name, bool add);
    prop_id get_or_add_id_prop(const guid& set, uint32_t id, bool add);
    prop_id lookup_string_prop(const guid& set, const std::wstring& name);
    prop_id lookup_id_prop(const guid& set, uint32_t id);
    // key_not_found<named_prop> when the name is not in the map.
    prop_id lookup_named_prop(const named_prop& key);
    // Adds the name and saves the map; duplicate_key<prop_id> when it is there.
    prop_id add_named_prop(const named_prop& key);

    // key_not_found<guid> for a GUID the map does not hold.
    uint16_t guid_index(const guid& set);
    guid guid_at(uint16_t index);
    named_prop entry_at(size_t position);
    uint32_t bucket_count() const { return m_buckets; }
    property_bag& bag() { return m_bag; }

private:
    // The id of the name; with `add`, a name that is not there is added first.
    prop_id get_or_add(const named_prop& key, bool add);
    uint32_t hash_of(const named_prop& key) const;
    std::vector<uint8_t> stream(uint32_t tag);
    std::vector<uint8_t> stream_or_empty(uint32_t tag);

    node m_node;
    property_bag m_bag;
    uint32_t m_buckets = 0;
};

}  // namespace pstcore
