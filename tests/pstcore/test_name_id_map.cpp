// The named-property map: hash and bucket of the public format (cross-checked with
// zlib), ids from 0x8000, names that share a bucket, PS_MAPI, names through a reopened
// database, and damaged maps.
#include "common/StringUtilities.h"
#include "pstcore/memory_database.h"
#include "pstcore/name_id_map.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace pstcore;

namespace {

uint32_t hash_text(const std::wstring& text) {
    const auto bytes = DrovaneStringUtilities::WStringToUTF16LEBytes(text);
    return name_hash(bytes.data(), bytes.size());
}

uint32_t zlib_hash(const std::wstring& text) {
    const auto bytes = DrovaneStringUtilities::WStringToUTF16LEBytes(text);
    return static_cast<uint32_t>(crc32(0xFFFFFFFFul, bytes.data(), static_cast<uInt>(bytes.size()))) ^ 0xFFFFFFFFu;
}

}  // namespace

TEST(PstNameIdMap, HashOfStringNames) {
    EXPECT_EQ(hash_text(L"abc"), 0x1C57DB13u);
    EXPECT_EQ(hash_text(L"x-mailer"), 0xFF504E89u);
    for (const wchar_t* name : {L"abc", L"x-mailer", L"Keywords"}) EXPECT_EQ(hash_text(name), zlib_hash(name));
}

TEST(PstNameIdMap, NamesGetIdsFrom0x8000AndSurviveReopen) {
    auto db = memory_database::create();
    db->create_name_id_map(31);
    {
        name_id_map map(db);
        EXPECT_EQ(map.get_or_add_id_prop(ps_mapi, 0x3001, true), 0x3001);
        EXPECT_THROW(map.lookup_id_prop(ps_mapi, 0x8000), key_not_found<named_prop>);
        EXPECT_EQ(map.get_or_add_string_prop(ps_internet_headers, L"x-mailer", true), 0x8000);
        EXPECT_EQ(map.get_or_add_id_prop(psetid_common, 0x8520, true), 0x8001);
        EXPECT_EQ(map.get_or_add_string_prop(ps_public_strings, L"Keywords", true), 0x8002);
        EXPECT_EQ(map.get_or_add_string_prop(ps_internet_headers, L"x-mailer", true), 0x8000);
        EXPECT_EQ(map.guid_index(ps_internet_headers), 3);
        EXPECT_EQ(map.guid_index(psetid_common), 4);
        // x-mailer with GUID index 3 is in bucket 15 of 31.
        EXPECT_TRUE(map.bag().prop_exists(0x100F0102));
        EXPECT_THROW(map.add_named_prop({ps_internet_headers, true, 0, L"x-mailer"}), duplicate_key<prop_id>);
        EXPECT_THROW(map.get_or_add_string_prop(ps_mapi, L"nope", true), std::invalid_argument);
    }
    auto reopened = db->reopen();
    name_id_map map(reopened);
    EXPECT_EQ(map.lookup_string_prop(ps_internet_headers, L"x-mailer"), 0x8000);
    EXPECT_EQ(map.lookup_id_prop(psetid_common, 0x8520), 0x8001);
    EXPECT_EQ(map.lookup_string_prop(ps_public_strings, L"Keywords"), 0x8002);
    EXPECT_THROW(map.lookup_string_prop(ps_internet_headers, L"X-Mailer"), key_not_found<named_prop>);
    EXPECT_THROW(map.lookup_string_prop(psetid_address, L"x"), key_not_found<named_prop>);
    const named_prop entry = map.entry_at(0);
    EXPECT_TRUE(entry.is_string);
    EXPECT_EQ(entry.name, L"x-mailer");
    EXPECT_TRUE(entry.set == ps_internet_headers);
    EXPECT_TRUE(reopened->check().empty()) << ::testing::PrintToString(reopened->check());
}

// With one bucket every name shares it: names are told apart by their strings, GUIDs
// and kinds.
TEST(PstNameIdMap, NamesSharingABucket) {
    auto db = memory_database::create();
    db->create_name_id_map(1);
    name_id_map map(db);
    std::vector<std::wstring> names;
    for (int i = 0; i < 60; ++i) names.push_back(L"name-" + std::to_wstring(i));
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(map.get_or_add_string_prop(ps_public_strings, names[i], true), 0x8000 + i);
    EXPECT_EQ(map.get_or_add_id_prop(ps_public_strings, 5, true), 0x8000 + 60);
    EXPECT_EQ(map.get_or_add_id_prop(psetid_address, 5, true), 0x8000 + 61);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(map.lookup_string_prop(ps_public_strings, names[i]), 0x8000 + i);
    EXPECT_EQ(map.lookup_id_prop(psetid_address, 5), 0x8000 + 61);
}

TEST(PstNameIdMap, DamagedMapsRaiseDatabaseCorrupt) {
    {
        auto db = memory_database::create();
        db->create_name_id_map(0);
        EXPECT_THROW(name_id_map map(db), database_corrupt);
    }
    {
        // A bucket count that is not a 32-bit integer.
        auto db = memory_database::create();
        db->create_name_id_map(31);
        node n = db->open_node(nid_name_id_map);
        property_bag(n).write_prop_bytes(0x00010102, {31, 0, 0, 0, 0});
        n->save();
        EXPECT_THROW(name_id_map map(db), database_corrupt);
    }
    auto db = memory_database::create();
    db->create_name_id_map(1);
    name_id_map map(db);
    map.get_or_add_string_prop(psetid_common, L"abc", true);
    // An entry whose string offset lies beyond the string stream, and one whose GUID
    // index is beyond the GUID stream.
    map.bag().write_prop_bytes(0x00030102, {0xF0, 0, 0, 0, 0x07, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 1, 0});
    EXPECT_THROW(map.entry_at(0), database_corrupt);
    EXPECT_THROW(map.entry_at(1), database_corrupt);
    EXPECT_THROW(map.entry_at(2), database_corrupt);
    EXPECT_THROW(map.lookup_string_prop(psetid_common, L"abc"), database_corrupt);
}

// The sets' bytes, written out by hand from their text form: the first field
// little-endian, the last eight bytes as they stand. New sets enter the GUID stream in
// the order first used; PS_MAPI and PS_PUBLIC_STRINGS never do.
TEST(PstNameIdMap, SetsEnterTheGuidStreamAsTheirPublicBytes) {
    const std::vector<uint8_t> tail{0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    auto set_bytes = [&](std::vector<uint8_t> head) {
        head.insert(head.end(), {0, 0, 0, 0});
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<uint8_t> mapi = set_bytes({0x28, 0x03, 0x02, 0x00});
    const std::vector<uint8_t> public_strings = set_bytes({0x29, 0x03, 0x02, 0x00});
    const struct {
        const guid* set;
        std::vector<uint8_t> bytes;
    } streamed[] = {
        {&ps_internet_headers, set_bytes({0x86, 0x03, 0x02, 0x00})},  // {00020386-...}
        {&psetid_common, set_bytes({0x08, 0x20, 0x06, 0x00})},        // {00062008-...}
        {&psetid_address, set_bytes({0x04, 0x20, 0x06, 0x00})},       // {00062004-...}
        {&psetid_appointment, set_bytes({0x02, 0x20, 0x06, 0x00})},   // {00062002-...}
    };
    EXPECT_EQ(std::vector<uint8_t>(ps_mapi.bytes.begin(), ps_mapi.bytes.end()), mapi);
    EXPECT_EQ(std::vector<uint8_t>(ps_public_strings.bytes.begin(), ps_public_strings.bytes.end()), public_strings);

    auto db = memory_database::create();
    db->create_name_id_map(31);
    name_id_map map(db);
    map.get_or_add_string_prop(ps_public_strings, L"Keywords", true);
    std::vector<uint8_t> expected;
    for (const auto& s : streamed) {
        map.get_or_add_id_prop(*s.set, 0x8100, true);
        expected.insert(expected.end(), s.bytes.begin(), s.bytes.end());
    }
    EXPECT_EQ(map.bag().get_value_variable(0x00020102), expected);
    // The entries' GUID indices: 2 for the public strings, 3 on for the stream.
    const auto entries = map.bag().get_value_variable(0x00030102);
    ASSERT_EQ(entries.size(), 8u * 5);
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(entries[8 * k + 4] >> 1, k + 2) << k;
}
