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
