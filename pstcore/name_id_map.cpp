/*
 * Translates named properties, a GUID set plus a number or a string, into property ids from 0x8000
 * up, and adds new ones. The data are streams in the property context of one node: GUIDs, 8-byte
 * entries, strings, and hash buckets that repeat the entries for searching. A lookup turns the set
 * into an index, picks a bucket from index and hash, and derives the id from the entry's position.
 * Adding appends to the same streams and saves the node. Streams are read again on each call;
 * between calls the object relies on the bucket count read at construction.
 */
#include "pstcore/name_id_map.h"

#include "common/StringUtilities.h"
#include "pstcore/bytes.h"

#include <stdexcept>

namespace pstcore {

namespace {

constexpr uint32_t tag_bucket_count = 0x00010003;
constexpr uint32_t tag_guid_stream = 0x00020102;
constexpr uint32_t tag_entry_stream = 0x00030102;
constexpr uint32_t tag_string_stream = 0x00040102;
// The id is this base plus the entry's position, so the third entry, position 2, is 0x8002.
// Entries can therefore not be reordered or removed without changing the ids in use.
constexpr prop_id first_named_id = 0x8000;

// Bucket 0 has the tag 0x10000102 and bucket 250 the tag 0x10FA0102.
uint32_t bucket_tag(uint32_t bucket) { return ((0x1000 + bucket) << 16) | PT_BINARY; }

}  // namespace

// A table-driven CRC with the reflected polynomial 0xEDB88320, but starting at 0 and without the
// final inversion, so a stock CRC-32 routine gives other values. Empty input hashes to 0. Stored
// buckets depend on this result.
uint32_t name_hash(const uint8_t* data, size_t size) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

name_id_map::name_id_map(const database& db) : m_node(db->open_node(nid_name_id_map)), m_bag(m_node) {
    if (m_bag.get_prop_type(tag_bucket_count) != PT_LONG) throw database_corrupt("bucket count of another type");
    m_buckets = m_bag.get_value_4(tag_bucket_count);
    // Bucket numbers are taken modulo this count, so zero would divide by zero.
    if (m_buckets == 0) throw database_corrupt("named property map without buckets");
}

std::vector<uint8_t> name_id_map::stream(uint32_t tag) { return m_bag.get_value_variable(tag); }

// For streams that may not exist before their first entry. Only a missing property becomes empty;
// other errors pass through.
std::vector<uint8_t> name_id_map::stream_or_empty(uint32_t tag) {
    try {
        return stream(tag);
    } catch (const key_not_found<prop_id>&) {
        return {};
    }
}

// A number is its own hash. A string is hashed over its UTF-16LE bytes without case folding, so
// names differing in case are different keys.
uint32_t name_id_map::hash_of(const named_prop& key) const {
    if (!key.is_string) return key.id;
    const auto bytes = DrovaneStringUtilities::WStringToUTF16LEBytes(key.name);
    return name_hash(bytes.data(), bytes.size());
}

// Indexes 0 to 2 stand for built-in sets and are not in the stream, so the stream's first GUID has
// index 3 and the one at offset 32 has index 5. An unknown set throws key_not_found<guid>, a
// missing stream key_not_found<prop_id>.
uint16_t name_id_map::guid_index(const guid& set) {
    if (set == ps_none) return 0;
    if (set == ps_mapi) return 1;
    if (set == ps_public_strings) return 2;
    const auto guids = stream(tag_guid_stream);
    for (size_t at = 0; at + 16 <= guids.size(); at += 16)
        if (std::equal(set.bytes.begin(), set.bytes.end(), guids.begin() + static_cast<long>(at)))
            return static_cast<uint16_t>(3 + at / 16);
    throw key_not_found<guid>(set);
}

guid name_id_map::guid_at(uint16_t index) {
    if (index == 0) return ps_none;
    if (index == 1) return ps_mapi;
    if (index == 2) return ps_public_strings;
    const auto guids = stream(tag_guid_stream);
    // The inverse of guid_index: index 5 leads to offset 32. The built-in indexes have returned
    // above, so the subtraction cannot go negative.
    const size_t at = static_cast<size_t>(index - 3) * 16;
    if (at + 16 > guids.size()) throw database_corrupt("Guid index out of bound.");
    guid g;
    std::copy(guids.begin() + static_cast<long>(at), guids.begin() + static_cast<long>(at) + 16, g.bytes.begin());
    return g;
}

named_prop name_id_map::entry_at(size_t position) {
    const auto entries = stream(tag_entry_stream);
    if (position >= entries.size() / 8) throw database_corrupt("NameId index out of bounds.");
    const uint8_t* e = entries.data() + position * 8;
    const uint32_t value = load32(e);
    // Bit 0 marks a string name, bits 1 to 15 hold the GUID index and the upper half the position:
    // 0x00020007 is a string, index 3, position 2.
    const uint32_t word = load32(e + 4);
    named_prop key;
    key.set = guid_at(static_cast<uint16_t>((word & 0xFFFF) >> 1));
    key.is_string = (word & 1) != 0;
    if (!key.is_string) {
        key.id = value;
        return key;
    }
    const auto strings = stream(tag_string_stream);
    // For a string, the value is an offset to a 32-bit byte length followed by the text. The sums
    // are made in 64 bits so that a huge offset or length cannot wrap past the check.
    if (static_cast<uint64_t>(value) + 4 > strings.size()) throw database_corrupt("named property string out of bounds");
    const uint32_t length = load32(strings.data() + value);
    if (static_cast<uint64_t>(value) + 4 + length > strings.size() || length % 2 != 0)
        throw database_corrupt("named property string out of bounds");
    key.name = DrovaneStringUtilities::UTF16LEBytesToWString(strings.data() + value + 4, length);
    return key;
}

prop_id name_id_map::lookup_named_prop(const named_prop& key) {
    uint16_t index = 0;
    try {
        index = guid_index(key.set);
    } catch (const key_not_found<guid>&) {
        throw key_not_found<named_prop>(key);
    } catch (const key_not_found<prop_id>&) {
        throw key_not_found<named_prop>(key);
    }
    // Properties of this set are not mapped: a number below 0x8000 is already the property id, so
    // 0x0037 returns 0x0037.
    if (index == 1) {
        if (key.is_string || key.id >= first_named_id) throw key_not_found<named_prop>(key);
        return static_cast<prop_id>(key.id);
    }
    const uint32_t hash = hash_of(key);
    const uint32_t n_flag = key.is_string ? 1 : 0;
    // Number 0x8233 in the set with index 3 gives (6 ^ 0x8233) = 33333, and with 251 buckets that
    // is bucket 201. add_named_prop must compute the same, or its entries would not be found.
    const uint32_t bucket = (((static_cast<uint32_t>(index) << 1) | n_flag) ^ hash) % m_buckets;
    std::vector<uint8_t> entries;
    try {
        entries = stream(bucket_tag(bucket));
    } catch (const key_not_found<prop_id>&) {
        throw key_not_found<named_prop>(key);
    }
    for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
        const uint32_t word = load32(entries.data() + at + 4);
        if (load32(entries.data() + at) != hash || (word & 1) != n_flag || ((word & 0xFFFF) >> 1) != index) continue;
        const size_t position = word >> 16;
        // Two strings can share a hash, so the name itself is compared. For a number the hash is
        // the number and equality is already proof.
        if (key.is_string && entry_at(position).name != key.name) continue;
        return static_cast<prop_id>(first_named_id + position);
    }
    throw key_not_found<named_prop>(key);
}

// Throws duplicate_key for a name already present; the handler does not catch it, as it takes only
// the failed lookup. The new streams are assembled and the limits checked in memory, so a refused
// name leaves the map unchanged.
prop_id name_id_map::add_named_prop(const named_prop& key) {
    try {
        lookup_named_prop(key);
        throw duplicate_key<prop_id>(static_cast<prop_id>(key.id));
    } catch (const key_not_found<named_prop>&) {
    }
    if (key.set == ps_mapi) throw std::invalid_argument("PS_MAPI holds no named properties");
    auto entries = stream(tag_entry_stream);
    const size_t position = entries.size() / 8;
    // The last possible position is 0x7FFF, which gives id 0xFFFF.
    if (first_named_id + position > 0xFFFF) throw std::length_error("named property ids exhausted");
    const uint32_t hash = hash_of(key);

    uint16_t index = 0;
    bool new_guid = false;
    try {
        index = guid_index(key.set);
    } catch (const key_not_found<guid>&) {
        new_guid = true;
    }
    std::vector<uint8_t> guids;
    if (new_guid) {
        guids = stream(tag_guid_stream);
        // Appending after a partial GUID would put the new one off the 16-byte grid that guid_at
        // reads by.
        if (guids.size() % 16 != 0) throw database_corrupt("GUID stream of a partial GUID");
        const size_t count = guids.size() / 16;
        // The index has only 15 bits in the entry word.
        if (count + 3 > 0x7FFF) throw std::length_error("named property GUIDs exhausted");
        index = static_cast<uint16_t>(3 + count);
        guids.insert(guids.end(), key.set.bytes.begin(), key.set.bytes.end());
    }
    const uint32_t n_flag = key.is_string ? 1 : 0;
    uint32_t value = key.id;
    std::vector<uint8_t> strings;
    if (key.is_string) {
        strings = stream_or_empty(tag_string_stream);
        // The offset of the length prefix, taken before anything is appended.
        value = static_cast<uint32_t>(strings.size());
        const auto name = DrovaneStringUtilities::WStringToUTF16LEBytes(key.name);
        append32(strings, static_cast<uint32_t>(name.size()));
        strings.insert(strings.end(), name.begin(), name.end());
    }
    const uint32_t word = n_flag | (static_cast<uint32_t>(index) << 1) | (static_cast<uint32_t>(position) << 16);
    append32(entries, value);
    append32(entries, word);
    const uint32_t bucket = (((static_cast<uint32_t>(index) << 1) | n_flag) ^ hash) % m_buckets;
    auto bucket_entries = stream_or_empty(bucket_tag(bucket));
    // The bucket copy starts with the hash, where the entry stream holds the string's offset; for
    // numbers the two are equal.
    append32(bucket_entries, hash);
    append32(bucket_entries, word);

    // GUIDs and strings go in before the entries that point to them, and the bucket that makes the
    // name findable comes last. One save then covers all of them.
    if (new_guid) m_bag.write_prop_bytes(tag_guid_stream, guids);
    if (key.is_string) m_bag.write_prop_bytes(tag_string_stream, strings);
    m_bag.write_prop_bytes(tag_entry_stream, entries);
    m_bag.write_prop_bytes(bucket_tag(bucket), bucket_entries);
    m_node->save();
    return static_cast<prop_id>(first_named_id + position);
}

// Without add, a missing name reaches the caller as key_not_found<named_prop>.
prop_id name_id_map::get_or_add(const named_prop& key, bool add) {
    if (add) {
        try {
            return lookup_named_prop(key);
        } catch (const key_not_found<named_prop>&) {
            return add_named_prop(key);
        }
    }
    return lookup_named_prop(key);
}

prop_id name_id_map::get_or_add_string_prop(const guid& set, const std::wstring& name, bool add) {
    return get_or_add(named_prop{set, true, 0, name}, add);
}

prop_id name_id_map::get_or_add_id_prop(const guid& set, uint32_t id, bool add) {
    return get_or_add(named_prop{set, false, id, {}}, add);
}

prop_id name_id_map::lookup_string_prop(const guid& set, const std::wstring& name) {
    return lookup_named_prop(named_prop{set, true, 0, name});
}

prop_id name_id_map::lookup_id_prop(const guid& set, uint32_t id) {
    return lookup_named_prop(named_prop{set, false, id, {}});
}

}  // namespace pstcore
