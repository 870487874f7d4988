// The conversion context, the typed and named setters, the copy functions and the two
// attachment writers, each read back through a fresh message on a reopened database.
#include "tests/support/PstStore.h"
#include "olm/OLMAppointment.h"
#include "pst/ICSToPSTAppointmentConverter.h"
#include "pst/PSTAppointment.h"
#include "pst/VCFToPSTContactConverter.h"

#include <array>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

using namespace DrovaneMIMEEngineCommon;
using namespace pstcore;
using menvara::test::PstStore;
using menvara::test::ReadBack;

namespace {

// Only the first problem is printed. The streamed front() is evaluated only when the expectation
// fails, so an empty result is never read.
void ExpectSound(const std::shared_ptr<memory_database>& db) {
    const auto problems = db->check();
    EXPECT_TRUE(problems.empty()) << problems.front();
}

using GuidBytes = std::array<uint8_t, 16>;

// {xxxxxxxx-0000-0000-C000-000000000046} in the file's byte order, written out from the
// text form: the first field little-endian, the last eight bytes as they stand.
constexpr GuidBytes kPublicStrings{0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr GuidBytes kInternetHeaders{0x86, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr GuidBytes kCommon{0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr GuidBytes kAddress{0x04, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr GuidBytes kAppointment{0x02, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Reads a little-endian 32-bit value. The top byte is cast first because shifting it as a promoted
// int could run into the sign bit. There is no bounds check: the caller must ensure that at + 4
// does not pass the end.
uint32_t Load32(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// The set of every numeric name in the map, by LID, read from the raw entry and GUID
// streams of node 0x61: index 2 is the public-strings set, 3 and up the GUID stream,
// anything else an empty set.
std::map<uint32_t, GuidBytes> NumericNameSets(const std::shared_ptr<memory_database>& db, bool& keywordsInPublic) {
    property_bag map(db->open_node(0x61));
    const auto entries = map.get_value_variable(0x00030102);
    const auto guids = map.get_value_variable(0x00020102);
    std::map<uint32_t, GuidBytes> sets;
    keywordsInPublic = false;
    // Each entry is 8 bytes: the LID, or a string offset for a string name, then a word holding
    // the set index and the name kind. The bound leaves out a trailing partial entry.
    for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
        const uint32_t word = Load32(entries, at + 4);
        // The low half of the word is the set index shifted left by one, with bit 0 marking a
        // string name. A low half of 0x0006 is a numeric name in set 3, the first GUID of the
        // stream; 0x0007 is a string name in that same set.
        const uint32_t index = (word & 0xFFFF) >> 1;
        GuidBytes set{};
        // Index 3 takes bytes 0 to 15 of the GUID stream, index 4 bytes 16 to 31. An index whose
        // 16 bytes would pass the end leaves the set all zero, which the caller can detect.
        if (index == 2) set = kPublicStrings;
        else if (index >= 3 && (index - 3) * 16 + 16 <= guids.size())
            std::copy(guids.begin() + (index - 3) * 16, guids.begin() + (index - 3) * 16 + 16, set.begin());
        // A string name has no LID in its first field, so it must stay out of the map; only its
        // presence in the public set is recorded. If one LID occurs under two sets, the later
        // entry replaces the earlier.
        if ((word & 1) != 0) keywordsInPublic = keywordsInPublic || set == kPublicStrings;
        else sets[Load32(entries, at)] = set;
    }
    return sets;
}

}  // namespace

TEST(PSTConversionContext, SetConstantsHoldThePublicGuids) {
    const std::pair<const guid*, GuidBytes> cases[] = {
        {&PS_PUBLIC_STRINGS, kPublicStrings}, {&PS_INTERNET_HEADERS, kInternetHeaders},
        {&PSETID_Common, kCommon},            {&PSETID_Address, kAddress},
        {&PSETID_Appointment, kAppointment},
    };
    for (const auto& [set, bytes] : cases) EXPECT_EQ(set->bytes, bytes);
}

// The converters' named properties are filed under their sets in the map itself, read
// from its raw streams and compared with the sets' public bytes.
TEST(PSTConversionContext, ConvertersFileNamedPropertiesUnderTheirSets) {
    PstStore store;
    // Both conversions share this one context, so their names end up in the same map and are
    // checked together below.
    auto context = store.MakeContext();
    {
        auto contact = store.NewMessage();
        VCFToPSTContactConverter converter(*context);
        std::istringstream in("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane Doe\r\nEMAIL:jane@example.com\r\n"
                              "CATEGORIES:a\r\nEND:VCARD\r\n");
        ASSERT_EQ(converter.Convert(in, contact), 0);
        contact->commit();
    }
    {
        auto event = store.NewMessage();
        ICSToPSTAppointmentConverter converter(context.get());
        ASSERT_EQ(converter.Convert("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e1\r\nSUMMARY:Plan\r\n"
                                    "DTSTART:20210503T090000Z\r\nDTEND:20210503T100000Z\r\nCLASS:PRIVATE\r\n"
                                    "LOCATION:Room\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                                    event),
                  0);
        FinishAppointment(event);
    }
    auto reopened = store.db->reopen();
    bool keywordsInPublic = false;
    const auto sets = NumericNameSets(reopened, keywordsInPublic);
    // One string name in the public set is enough. The contact's CATEGORIES line is there to
    // produce it; the event has no categories.
    EXPECT_TRUE(keywordsInPublic);
    // LID: 0x8083 first e-mail address (address set); 0x820D
    // start, 0x820E end and 0x8208 location (appointment set); 0x8516 common start and
    // 0x8506 private (common set).
    const std::pair<uint32_t, GuidBytes> expected[] = {
        {0x8083, kAddress},     {0x820D, kAppointment}, {0x820E, kAppointment},
        {0x8208, kAppointment}, {0x8516, kCommon},      {0x8506, kCommon},
    };
    // The lookup is asserted before the iterator is dereferenced, so a missing LID ends the test
    // with its number in hex.
    for (const auto& [lid, set] : expected) {
        auto it = sets.find(lid);
        ASSERT_NE(it, sets.end()) << std::hex << lid;
        EXPECT_EQ(it->second, set) << std::hex << lid;
    }
    // This covers every numeric name in the map, including those not listed above. An all-zero set
    // means an index below 2 or one past the end of the GUID stream.
    for (const auto& [lid, set] : sets) EXPECT_NE(set, GuidBytes{}) << std::hex << lid << " has no set";
    ExpectSound(reopened);
}

TEST(PSTConversionContext, SettersWriteTheirTypesAndSkipEmptyText) {
    PstStore store;
    auto context = store.MakeContext();
    auto message = store.NewMessage();
    // The low half of a tag is the value type: 0003 long, 0002 short, 0040 time, 001F Unicode
    // text. Each setter has to be given a tag of its own type.
    SetLongProp(message, 0x00170003, -1);
    SetShortProp(message, 0x00100002, 7);
    // The setter takes Unix seconds; 1620032400 is 2021-05-03 09:00:00 UTC.
    SetTimeProp(message, 0x30070040, 1620032400);
    SetWStringProp(message, 0x0037001F, L"Subject");
    SetWStringProp(message, 0x0E1D001F, L"");
    SetNamedLongProp(message, *context, 0x8213, PSETID_Appointment, 90);
    SetNamedBoolProp(message, *context, 0x8215, PSETID_Appointment, true);
    SetNamedTimeProp(message, *context, 0x820D, PSETID_Appointment, 1620032400);
    SetNamedWStringProp(message, *context, 0x8208, PSETID_Appointment, L"");
    SetNamedBinaryProp(message, *context, 0x8216, PSETID_Appointment, {});
    // The map is built once and kept: a second lookup of the same name answers the same id.
    EXPECT_EQ(GetNamedPropId(*context, PSETID_Appointment, 0x8213, false), 0x8000);
    // Comparing addresses shows that both calls return the same object, not an equal copy.
    EXPECT_EQ(&context->NameMap(), &context->NameMap());
    message->commit();

    ReadBack back(store.db->reopen(), store.made[0]);
    // The -1 written above is read back unsigned, with all 32 bits set.
    EXPECT_EQ(back.Long(0x00170003), 0xFFFFFFFFu);
    EXPECT_EQ(back.message->bag().get_value_2(0x00100002), 7);
    EXPECT_EQ(back.Time(0x30070040), 1620032400);
    EXPECT_EQ(back.String(0x0037001F), L"Subject");
    EXPECT_FALSE(back.Has(0x0E1D001F));
    // Named gives the full tag, id and type together, so its result can be passed straight to the
    // readers.
    EXPECT_EQ(back.Long(back.Named(PSETID_Appointment, 0x8213, PT_LONG)), 90u);
    EXPECT_EQ(back.message->bag().get_value_1(back.Named(PSETID_Appointment, 0x8215, PT_BOOLEAN)), 1);
    EXPECT_EQ(back.Time(back.Named(PSETID_Appointment, 0x820D, PT_SYSTIME)), 1620032400);
    // An empty named string adds no name; empty named bytes add the name but no value.
    EXPECT_EQ(back.Named(PSETID_Appointment, 0x8208, PT_UNICODE), 0u);
    // The name must be asserted first. If it were missing, its tag would be 0 and the check that
    // no value exists could pass for the wrong reason.
    const uint32_t recur = back.Named(PSETID_Appointment, 0x8216, PT_BINARY);
    ASSERT_NE(recur, 0u);
    EXPECT_FALSE(back.Has(recur));
    ExpectSound(back.db);
}

TEST(PSTConversionContext, CopiesFromAnArchiveItem) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(
        "<appointment><OPFCalendarEventCopySummary>Review</OPFCalendarEventCopySummary>"
        "<OPFCalendarEventCopyStartTime>2021-05-03T09:00:00</OPFCalendarEventCopyStartTime>"
        "<OPFCalendarEventCopyLocation>Room 4</OPFCalendarEventCopyLocation>"
        "<OPFCalendarEventCopyFreeBusyStatus>2</OPFCalendarEventCopyFreeBusyStatus>"
        "<OPFCalendarEventGetIsPrivate>1E0</OPFCalendarEventGetIsPrivate></appointment>"));
    // A pugixml node is only a handle into its document, so doc has to stay alive while the item
    // may still read from it.
    OLMAppointment item(doc.child("appointment"));
    PstStore store;
    auto context = store.MakeContext();
    auto message = store.NewMessage();
    // The copy functions return whether the item supplied a value. The summary is present, while
    // the next property has no element in the XML, so that call returns false and writes nothing.
    EXPECT_TRUE(CopyWStringProp(item, message, 0x0037001F));
    EXPECT_FALSE(CopyWStringProp(item, message, 0x0C1F001F));
    EXPECT_TRUE(CopyTimeProp(item, message, 0x00600040));
    EXPECT_FALSE(CopyTimeProp(item, message, 0x00610040));
    // The XML has no element for this property or the next, yet both calls return true because the
    // default is written. They read back as 1 and 0.
    EXPECT_TRUE(CopyLongPropOrDefault(item, message, 0x00170003, 1));
    EXPECT_TRUE(CopyBoolPropOrDefault(item, message, 0x0E1B000B, false));
    EXPECT_TRUE(CopyNamedWStringProp(item, message, 0x8208, PSETID_Appointment, *context));
    EXPECT_TRUE(CopyNamedLongProp(item, message, 0x8205, PSETID_Appointment, *context));
    // The source text is 1E0, so the Boolean has to be parsed as a number in exponent form; it
    // reads back as 1.
    EXPECT_TRUE(CopyNamedBoolProp(item, message, 0x8506, PSETID_Common, *context));
    EXPECT_TRUE(CopyNamedTimeProp(item, message, 0x820D, PSETID_Appointment, *context));
    // With no end time in the item the copy stops before registering a name, which is why looking
    // up 0x820E after reopening gives 0.
    EXPECT_FALSE(CopyNamedTimeProp(item, message, 0x820E, PSETID_Appointment, *context));
    message->commit();

    ReadBack back(store.db->reopen(), store.made[0]);
    EXPECT_EQ(back.String(0x0037001F), L"Review");
    EXPECT_FALSE(back.Has(0x0C1F001F));
    // The archive time carries no zone and is taken as UTC: 09:00 on 2021-05-03 gives 1620032400.
    EXPECT_EQ(back.Time(0x00600040), 1620032400);
    EXPECT_FALSE(back.Has(0x00610040));
    EXPECT_EQ(back.Long(0x00170003), 1u);
    EXPECT_EQ(back.message->bag().get_value_1(0x0E1B000B), 0);
    EXPECT_EQ(back.String(back.Named(PSETID_Appointment, 0x8208, PT_UNICODE)), L"Room 4");
    EXPECT_EQ(back.Long(back.Named(PSETID_Appointment, 0x8205, PT_LONG)), 2u);
    EXPECT_EQ(back.message->bag().get_value_1(back.Named(PSETID_Common, 0x8506, PT_BOOLEAN)), 1);
    EXPECT_EQ(back.Time(back.Named(PSETID_Appointment, 0x820D, PT_SYSTIME)), 1620032400);
    EXPECT_EQ(back.Named(PSETID_Appointment, 0x820E, PT_SYSTIME), 0u);
    ExpectSound(back.db);
}

TEST(PSTConversionContext, AttachmentsByValueAndEmbeddedMessage) {
    PstStore store;
    auto context = store.MakeContext();
    auto message = store.NewMessage();
    // No PidTagMessageFlags yet: the attachment bit starts from 0 instead of failing.
    AddAttachmentByValue(message.get(), L"a.txt", L"", L"", L"a.txt", L"", L"text/plain", {1, 2, 3, 4, 5}, L"",
                         false);
    AddAttachmentByValue(message.get(), L"b.png", L"", L"cid", L"b.png", L"", L"image/png", {9}, L".png", true);
    auto embedded = CreateEmbeddedMessage(*context, message.get(), L"IPM.Appointment");
    // The subject is set after creation and the inner message is committed before the outer one.
    // The outer commit comes last because the attachment nodes lie beneath that message.
    SetWStringProp(embedded, 0x0037001F, L"Inner");
    embedded->commit();
    message->commit();

    auto reopened = store.db->reopen();
    ReadBack back(reopened, store.made[0]);
    EXPECT_EQ(back.message->bag().get_value_1(0x0E1B000B), 1);
    // Only the attachment bit is tested, so other flags may be set without failing here.
    EXPECT_EQ(back.Long(0x0E070003) & 0x10, 0x10u);
    auto attachments = back.message->get_attachment_table();
    ASSERT_EQ((*attachments)->size(), 3u);
    const node& messageNode = back.message->get_node();
    std::vector<uint32_t> sizes, methods, positions;
    for (uint64_t row = 0; row < 3; ++row) {
        // The row id is also the node id of the attachment, so it serves both for the type check
        // and for the lookup under the message node.
        const uint32_t id = (*attachments)->get_row_id(row);
        EXPECT_EQ(nid_type(id), nid_type_attachment);
        property_bag bag(messageNode->lookup(id));
        // Text counts two bytes per character without a terminator, and empty strings add nothing:
        // a.txt is 10 and text/plain 20. For the second attachment, b.png is 10 each time, cid 6,
        // image/png 18 and .png 8, for a total of 66.
        sizes.push_back(bag.get_value_4(0x0E200003));
        methods.push_back(bag.get_value_4(0x37050003));
        positions.push_back(bag.get_value_4(0x370B0003));
        // The size is held both in the attachment's own properties and in the table column, and
        // the two must agree.
        EXPECT_EQ((*attachments)->get_cell_value(row, 0x0E200003), sizes.back());
    }
    // 5 data bytes + 10 + 10 + 20 (three strings) + 12.
    EXPECT_EQ(sizes[0], 57u);
    // 1 data byte, five strings, the contact-photo byte, 12.
    EXPECT_EQ(sizes[1], 1u + 10 + 6 + 10 + 18 + 8 + 1 + 12);
    // Rows follow the order of adding. Method 1 is an attachment by value, 5 an embedded message.
    EXPECT_EQ(methods, (std::vector<uint32_t>{1, 1, 5}));
    // The embedded message has no rendering position, stored as -1. The two by-value attachments
    // get rising positions in the order they were added.
    EXPECT_EQ(positions[2], 0xFFFFFFFFu);
    EXPECT_LT(positions[0], positions[1]);

    // The embedded message: its own class, the pinned clock and search key, an empty
    // recipient table, and the attachment's data object naming its node.
    property_bag attachmentBag(messageNode->lookup((*attachments)->get_row_id(2)));
    const auto stored = menvara::test::EmbeddedMessageOf(attachmentBag);
    // Asserted before the dereference. The references inner and innerBag point into stored, so it
    // must outlive them.
    ASSERT_TRUE(stored);
    pstcore::message& inner = *stored;
    property_bag& innerBag = inner.bag();
    const auto innerClass = innerBag.get_value_variable(0x001A001F);
    // IPM.Appointment has 15 characters, so 30 bytes of UTF-16 with no terminator.
    EXPECT_EQ(innerClass.size(), 30u);
    EXPECT_EQ(innerBag.get_value_variable(0x0037001F).size(), 10u);  // "Inner", filled after creation
    // The creation and modification times are equal: setting the subject afterwards does not move
    // the second one.
    EXPECT_EQ(innerBag.get_value_8(0x30070040), filetime_from_seconds(1615000000));
    EXPECT_EQ(innerBag.get_value_8(0x30080040), filetime_from_seconds(1615000000));
    EXPECT_EQ(innerBag.get_value_variable(0x300B0102),
              (std::vector<uint8_t>{0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x03, 0x01, 0x04, 0x01, 0x05, 0x01, 0x06,
                                    0x01, 0x07, 0x01}));
    EXPECT_EQ((*inner.get_recipient_table())->size(), 0u);
    // The exact size is left open; it only has to be non-zero.
    EXPECT_GT(innerBag.get_value_4(0x0E080003), 0u);
    ExpectSound(reopened);
}
