// Contact and appointment items read from archive documents: tag tables, lists,
// picture, extra fields, attendees, zones and recurrence offsets.
#include "olm/OLMAppointment.h"
#include "olm/OLMContact.h"

#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace menvara::test;

// A parsed one-item document that keeps the document alive with its item.
template <typename Item>
struct Parsed {
    // Members are destroyed in reverse order, so item goes before doc. That order matters because
    // a pugixml node is only a handle into its document: the item is built from such a node and
    // must not outlive the tree. Keep doc declared first.
    pugi::xml_document doc;
    std::unique_ptr<Item> item;
};

// The argument must be one complete "contact" element, since it is pasted between the root tags
// unchanged and only the first child of that name is looked up. The pair lives on the heap because
// the item is built from a node of the document, which therefore has to be in its final place
// first.
std::unique_ptr<Parsed<OLMContact>> ParseContact(const std::string& contactXml) {
    auto parsed = std::make_unique<Parsed<OLMContact>>();
    const std::string xml = "<contacts xml:space=\"preserve\" elementCount=\"1\">" + contactXml + "</contacts>";
    // parse_default drops comment nodes, so parse_comments is added to keep them in the tree;
    // without it the tests that put a comment inside a list would prove nothing. The check is an
    // EXPECT because the fatal ASSERT form cannot be used in a function that returns a value.
    EXPECT_TRUE(parsed->doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_comments));
    // A missing child gives an empty node and no error in pugixml, so a misspelled root or element
    // name shows up later as an item without any properties.
    parsed->item = std::make_unique<OLMContact>(parsed->doc.child("contacts").child("contact"));
    return parsed;
}

// Works like ParseContact, with the root and element names of a calendar document. The argument
// must again be one whole element, here "appointment".
std::unique_ptr<Parsed<OLMAppointment>> ParseAppointment(const std::string& appointmentXml) {
    auto parsed = std::make_unique<Parsed<OLMAppointment>>();
    const std::string xml = "<appointments xml:space=\"preserve\" elementCount=\"1\">" + appointmentXml + "</appointments>";
    EXPECT_TRUE(parsed->doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_comments));
    parsed->item = std::make_unique<OLMAppointment>(parsed->doc.child("appointments").child("appointment"));
    return parsed;
}

// The zone is dereferenced without a check, so callers that may get null have to test for it
// first. toUTF8String appends to its target, which is why text starts out empty.
std::string ZoneId(const icu::TimeZone* zone) {
    icu::UnicodeString id;
    zone->getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
}

// Makes another default zone current for one test and restores UTC afterwards.
class DefaultZone {
public:
    // adoptDefault takes ownership of the new zone, so nothing here deletes it. The default zone
    // belongs to the whole process, so it also applies to code called by the test and not just to
    // the test body.
    explicit DefaultZone(const char* id) { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(id)); }
    // The zone that was current before is not remembered. If two of these objects were nested, the
    // end of the inner one would leave UTC in force and not the outer one's zone.
    ~DefaultZone() { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC")); }
};

// ---- Contacts ---------------------------------------------------------------

TEST(ContactItem, TagTableReadsMappedFields) {
    OlmContactItem c;
    // The anniversary is given with an empty value to tell an empty element from an absent one. No
    // home street or assistant is given at all, so those rows below expect no answer.
    c.fields = {{"OPFContactCopyDisplayName", "Ann Lee"},
                {"OPFContactCopyBusinessCity", "Springfield"},
                {"OPFContactCopyBusinessTitle", "Engineer"},
                {"OPFContactCopyBirthday", "1980-05-17T00:00:00"},
                {"OPFContactCopyAnniversary", ""},
                {"OPFContactMainPhone", "+1 555"}};
    auto parsed = ParseContact(olmxml::ContactXml(c));
    const OLMContact& contact = *parsed->item;

    // Several tags may share one element: the single business title has to answer both Title and
    // Profession, and the single display name answers both of its tags. The last row uses a bare
    // number to show that a tag outside the table is refused in the same way as an absent element.
    struct Row {
        uint32_t tag;
        const char* text;  // nullptr: not answered
    } rows[] = {
        {ContactTag::DisplayName, "Ann Lee"},     {ContactTag::DisplayNameAlt, "Ann Lee"},
        {ContactTag::WorkCity, "Springfield"},    {ContactTag::BusinessCity, "Springfield"},
        {ContactTag::Title, "Engineer"},          {ContactTag::Profession, "Engineer"},
        {ContactTag::MainPhone, "+1 555"},        {ContactTag::HomeStreet, nullptr},
        {ContactTag::Assistant, nullptr},         {ContactTag::HomePostOfficeBox, nullptr},
        {ContactTag::HomeAddressLabel, nullptr},  {0x3A2D001F /* ISDN */, nullptr},
    };
    for (const Row& row : rows) {
        // The old text makes the clearing visible. For a row with a null text GetString has to
        // return false and also leave the string empty, so "stale" must be gone in either case.
        std::string value = "stale";
        EXPECT_EQ(contact.GetString(row.tag, value), row.text != nullptr) << std::hex << row.tag;
        EXPECT_EQ(value, row.text ? row.text : "") << std::hex << row.tag;
    }

    time_t birthday = 0;
    ASSERT_TRUE(contact.GetTime(ContactTag::BirthdayTime, birthday));
    // 17 May 1980 is 3789 days after 1 January 1970, and 3789 * 86400 = 327369600. The stored text
    // has no zone and is read as UTC.
    EXPECT_EQ(birthday, 327369600);
    // Unlike the strings above, a time that cannot be given leaves the caller's variable alone, so
    // the 7 has to survive.
    time_t anniversary = 7;
    EXPECT_FALSE(contact.GetTime(ContactTag::AnniversaryTime, anniversary)) << "an empty time is no date";
    EXPECT_EQ(anniversary, 7);
}

TEST(ContactItem, TextValueIsEscapedOnRequest) {
    OlmContactItem c;
    c.fields = {{"OPFContactCopyBusinessCompany", "Acme; Inc.\r\nR,D \\ x"}};
    auto parsed = ParseContact(olmxml::ContactXml(c));
    std::string value = "stale";
    parsed->item->GetTextValue(ContactTag::Company, value, false);
    EXPECT_EQ(value, "Acme; Inc.\nR,D \\ x");  // XML reads CR LF as LF
    parsed->item->GetTextValue(ContactTag::Company, value, true);
    // Each special character gets one backslash: ";" becomes "\;", "," becomes "\,", a line feed
    // becomes a backslash and the letter n, and "\" is doubled. The stored backslash comes out as
    // exactly two, so the backslashes added for other characters are not escaped again.
    EXPECT_EQ(value, "Acme\\; Inc.\\nR\\,D \\\\ x");
    // The contact has no surname. The variable still holds the company text from the call before,
    // so the empty result shows that GetTextValue clears its output when there is nothing to read.
    parsed->item->GetTextValue(ContactTag::Surname, value, true);
    EXPECT_EQ(value, "");
}

TEST(ContactItem, AddressesListInstantMessagingFirstAndMapTheirType) {
    // Stored type -> mapped type (entries of the messaging list are messaging handles
    // whatever their number); an entry without address is skipped, as are comments.
    const std::string xml =
        "<contact>"
        "<OPFContactCopyEmailAddressList>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"t0@x\" OPFContactEmailAddressType=\"0\"/>"
        "<!-- not an address -->"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"t1@x\" OPFContactEmailAddressType=\"1\" "
        "OPFContactEmailAddressIsDefault=\"true\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"t2@x\" OPFContactEmailAddressType=\"2\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"t3@x\" OPFContactEmailAddressType=\"3\"/>"
        "<contactEmailAddress OPFContactEmailAddressType=\"1\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"t4@x\" OPFContactEmailAddressType=\"4\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"t5@x\" OPFContactEmailAddressType=\"5\" "
        "OPFContactEmailAddressIsDefault=\"0\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"t7@x\" OPFContactEmailAddressType=\"7\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"none@x\"/>"
        "</OPFContactCopyEmailAddressList>"
        "<OPFContactCopyIMAddressList>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"im\" OPFContactEmailAddressType=\"5\" "
        "OPFContactEmailAddressIsDefault=\"1\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"echo123\" OPFContactEmailAddressType=\"3\" "
        "OPFContactEmailAddressIsDefault=\"1\"/>"
        "<contactEmailAddress OPFContactEmailAddressAddress=\"im0\" OPFContactEmailAddressType=\"0\"/>"
        "</OPFContactCopyIMAddressList>"
        "</contact>";
    auto parsed = ParseContact(xml);
    // Of the twelve address elements eleven arrive, as the one without address is dropped. The
    // three messaging entries lead although their list stands second in the document, so the order
    // comes from the reader and not from the file.
    std::vector<OLMContactEmailAddress> got(parsed->item->EmailAddressesBegin(), parsed->item->EmailAddressesEnd());
    // In the e-mail list the stored types 0 and 1 stay, 2, 3, 4 and 7 become 2, 5 becomes 3, and a
    // missing type counts as 0. Messaging entries get 3 even when 5, 3 or 0 is stored. For the
    // default flag "true" and "1" mean yes, while "0" and a missing attribute mean no.
    struct Want {
        const char* address;
        bool isDefault;
        int type;
    } want[] = {{"im", true, 3},   {"echo123", true, 3}, {"im0", false, 3}, {"t0@x", false, 0}, {"t1@x", true, 1},  {"t2@x", false, 2}, {"t3@x", false, 2},
                {"t4@x", false, 2}, {"t5@x", false, 3}, {"t7@x", false, 2}, {"none@x", false, 0}};
    // Fatal on purpose: the loop indexes want by the size of got, so a longer result would
    // otherwise read past the end of the array.
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].address, want[i].address) << i;
        EXPECT_EQ(got[i].isDefault, want[i].isDefault) << i;
        EXPECT_EQ(got[i].type, want[i].type) << i;
    }
    // The list is read once and kept.
    EXPECT_EQ(&*parsed->item->EmailAddressesBegin(), &*parsed->item->EmailAddressesBegin());
}

TEST(ContactItem, ListsPhonesAndChildren) {
    OlmContactItem c;
    // Number 2 is left out so that the reader meets a gap. It counts up from 1 and gives up at the
    // first missing element, so "333" is never reached.
    c.fields = {{"OPFContactCopyCustomPhone1", "111"}, {"OPFContactCopyCustomPhone3", "333"}};
    c.categories = {"Friends", "Work, private"};
    // The empty name in the middle has to come back as an entry of its own. Children keep empty
    // names, whereas empty category names are dropped further down.
    c.children = {"Cy", "", "Di"};
    auto parsed = ParseContact(olmxml::ContactXml(c));
    EXPECT_EQ(parsed->item->GetCustomPhones(), std::vector<std::string>{"111"}) << "numbering stops at the first gap";
    EXPECT_EQ(parsed->item->GetCategories(), (std::vector<std::string>{"Friends", "Work, private"}));
    EXPECT_EQ(parsed->item->GetChildren(), (std::vector<std::string>{"Cy", "", "Di"}));

    auto empty = ParseContact("<contact><OPFContactCopyCustomPhone1></OPFContactCopyCustomPhone1>"
                              "<OPFContactCopyCategoryList><category OPFCategoryCopyName=\"\"/>"
                              "<category OPFCategoryCopyName=\"A\"/></OPFContactCopyCategoryList></contact>");
    // For phones the presence of the element counts, not its text: an empty first phone is still
    // one entry. A reader that stopped at empty text would return no entry here.
    EXPECT_EQ(empty->item->GetCustomPhones(), std::vector<std::string>{""});
    EXPECT_EQ(empty->item->GetCategories(), std::vector<std::string>{"A"});
    EXPECT_TRUE(empty->item->GetChildren().empty());
}

TEST(ContactItem, PictureIsWrittenIn72CharacterPieces) {
    // 150 characters give two full pieces of 72 and a rest of 6, so both the full and the short
    // piece are covered.
    const std::string base64(150, 'Q');
    auto parsed = ParseContact("<contact><OPFContactAddPicture>" + base64 + "</OPFContactAddPicture></contact>");
    std::ostringstream out;
    ASSERT_TRUE(parsed->item->WritePictureFolded(out));
    // Every piece is followed by CR LF and a blank, the last one included, so the output ends in
    // an open continuation line. Whoever writes the next text after the picture has to reckon with
    // that.
    EXPECT_EQ(out.str(), std::string(72, 'Q') + "\r\n " + std::string(72, 'Q') + "\r\n " + std::string(6, 'Q') + "\r\n ");
    // The leading 'x' shows that GetPictureData appends to the vector and does not replace it.
    // What it appends is the base64 text itself, not decoded bytes.
    ByteVector data{'x'};
    ASSERT_TRUE(parsed->item->GetPictureData(data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "x" + base64);

    // Stored with line breaks and blanks, the same picture is written the same way.
    std::string wrapped = base64;
    // The later position is filled first. Inserting at 60 before 100 would shift the text, and the
    // second break would no longer fall after the hundredth picture character.
    wrapped.insert(100, "\r\n\t");
    wrapped.insert(60, "\n ");
    auto broken = ParseContact("<contact><OPFContactAddPicture>\n" + wrapped + "\n</OPFContactAddPicture></contact>");
    std::ostringstream unwrapped;
    ASSERT_TRUE(broken->item->WritePictureFolded(unwrapped));
    // White space has to be dropped before the characters are counted. If it were counted, the
    // pieces would break at other places and the two outputs would differ.
    EXPECT_EQ(unwrapped.str(), out.str());

    // An empty picture element is a picture of no characters: the call succeeds and writes
    // nothing, not even a fold. Only a contact without the element answers false, as the next case
    // shows.
    auto empty = ParseContact("<contact><OPFContactAddPicture/></contact>");
    std::ostringstream none;
    EXPECT_TRUE(empty->item->WritePictureFolded(none));
    EXPECT_EQ(none.str(), "");
    auto absent = ParseContact("<contact/>");
    EXPECT_FALSE(absent->item->WritePictureFolded(none));
    EXPECT_FALSE(absent->item->GetPictureData(data));
}

TEST(ContactItem, ExtraFieldsAndCustomDates) {
    // The sixth field has its number at the end of the element name, while the first and fourth
    // below have it in the middle. Both forms must lead to the same kind of key, "Custom" and the
    // number.
    auto sixth = ParseContact("<contact><OPFContactCustomData6>six</OPFContactCustomData6></contact>");
    EXPECT_EQ(sixth->item->GetExtraFields(), (std::map<std::string, std::string>{{"Custom 6", "six"}}));

    // The fifth field is given in the form that is valid for the first and fourth, and it must be
    // ignored. So each number is tied to one of the two spellings, and a reader that tried both
    // for every number would return one entry too many.
    auto all = ParseContact(
        "<contact><OPFContactCopyBloodType>0+</OPFContactCopyBloodType>"
        "<OPFContactCopyAstrologySign>Leo</OPFContactCopyAstrologySign>"
        "<OPFContactCopyCustom1Data>one</OPFContactCopyCustom1Data><OPFContactCopyCustom4Data/>"
        "<OPFContactCustomData8>eight</OPFContactCustomData8>"
        "<OPFContactCopyCustom5Data>wrong form</OPFContactCopyCustom5Data>"
        "<OPFContactCopyCustomDate1>2020-02-29T00:00:00</OPFContactCopyCustomDate1>"
        "<OPFContactCopyCustomDate2>soon</OPFContactCopyCustomDate2></contact>");
    // "Custom 4" is present with an empty value because its element exists. Numbers without any
    // element get no key.
    EXPECT_EQ(all->item->GetExtraFields(), (std::map<std::string, std::string>{{"Astrological Sign", "Leo"},
                                                                               {"Blood Type", "0+"},
                                                                               {"Custom 1", "one"},
                                                                               {"Custom 4", ""},
                                                                               {"Custom 8", "eight"}}));
    // The date is 18321 days after 1 January 1970, and 18321 * 86400 = 1582934400, so 29 February
    // is accepted in a leap year.
    EXPECT_EQ(all->item->GetCustomDates(), (std::map<std::string, time_t>{{"Date 1", 1582934400}}))
        << "an unreadable date is left out";
    EXPECT_EQ(all->item->GetNotesPlain(), "");
}

// ---- Appointments -----------------------------------------------------------

struct ZoneCase {
    // Used as the suffix of the test name, so it must be unique within the list and hold only
    // letters, digits and underscores.
    const char* name;
    // Pasted in as the children of the appointment, so it may hold no element, one or two.
    std::string zoneElements;
    // The default zone while the case runs, which is also the answer wanted whenever no zone can
    // be taken from the document.
    const char* hostZone;
    const char* wantZone;
};
// GoogleTest prints the parameter of a failed case through this operator. Without it the report
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ZoneCase& c) { return os << c.name; }

class AppointmentZone : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(AppointmentZone, ResolvesWindowsDisplayNames) {
    // Has to come before the parsing and stay alive to the end of the test, because a zone name
    // that cannot be resolved leads back to the default zone.
    DefaultZone host(GetParam().hostZone);
    auto parsed = ParseAppointment("<appointment>" + GetParam().zoneElements + "</appointment>");
    // ZoneId dereferences its argument, so a null zone must end the test here.
    ASSERT_NE(parsed->item->GetTimeZone(), nullptr);
    EXPECT_EQ(ZoneId(parsed->item->GetTimeZone()), GetParam().wantZone);
}

// In the rows that resolve a name, the host zone differs from the wanted one, so the fallback
// cannot pass for a match: with Tokyo as host, only a real lookup gives Berlin. The start zone is
// used just when the first element is absent. If that element is present but empty, its emptiness
// wins, the start zone is not looked at, and the host zone is the answer.
INSTANTIATE_TEST_SUITE_P(
    Names, AppointmentZone,
    ::testing::Values(
        ZoneCase{"NewerStyle",
                 "<OPFCalendarEventCopyTimeZone>(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, "
                 "Vienna</OPFCalendarEventCopyTimeZone>",
                 "Asia/Tokyo", "Europe/Berlin"},
        ZoneCase{"ClassicStyle",
                 "<OPFCalendarEventCopyTimeZone>(GMT-05:00) Eastern Time (US &amp; Canada)</OPFCalendarEventCopyTimeZone>",
                 "UTC", "America/New_York"},
        // Rows whose older Windows keys ICU does not map.
        ZoneCase{"OlderMexicoKey",
                 "<OPFCalendarEventCopyTimeZone>(GMT-06:00) Guadalajara, Mexico City, "
                 "Monterrey</OPFCalendarEventCopyTimeZone>",
                 "UTC", "America/Mexico_City"},
        ZoneCase{"OlderNewfoundlandKey",
                 "<OPFCalendarEventCopyTimeZone>(GMT-03:30) Newfoundland</OPFCalendarEventCopyTimeZone>", "UTC",
                 "America/St_Johns"},
        ZoneCase{"OlderFijiKey",
                 "<OPFCalendarEventCopyTimeZone>(GMT+12:00) Fiji, Kamchatka, Marshall Is.</OPFCalendarEventCopyTimeZone>",
                 "UTC", "Pacific/Fiji"},
        ZoneCase{"OlderArmenianKey", "<OPFCalendarEventCopyTimeZone>(GMT+04:00) Yerevan</OPFCalendarEventCopyTimeZone>",
                 "UTC", "Asia/Yerevan"},
        ZoneCase{"OlderKamchatkaKey",
                 "<OPFCalendarEventCopyTimeZone>(GMT+12:00) Petropavlovsk-Kamchatsky</OPFCalendarEventCopyTimeZone>",
                 "UTC", "Asia/Kamchatka"},
        ZoneCase{"OlderMidAtlanticKey",
                 "<OPFCalendarEventCopyTimeZone>(GMT-02:00) Mid-Atlantic</OPFCalendarEventCopyTimeZone>", "UTC",
                 "Etc/GMT+2"},
        ZoneCase{"StartZoneWhenNoZone",
                 "<OPFCalendarEventCopyStartTimeZone>(GMT+09:00) Osaka, Sapporo, "
                 "Tokyo</OPFCalendarEventCopyStartTimeZone>",
                 "UTC", "Asia/Tokyo"},
        ZoneCase{"EmptyZoneHidesStartZone",
                 "<OPFCalendarEventCopyTimeZone></OPFCalendarEventCopyTimeZone>"
                 "<OPFCalendarEventCopyStartTimeZone>(GMT+09:00) Osaka, Sapporo, "
                 "Tokyo</OPFCalendarEventCopyStartTimeZone>",
                 "America/New_York", "America/New_York"},
        ZoneCase{"UnknownNameFallsBackToHost",
                 "<OPFCalendarEventCopyTimeZone>(GMT+04:30) Nowhere</OPFCalendarEventCopyTimeZone>", "Asia/Tokyo",
                 "Asia/Tokyo"},
        ZoneCase{"NoElement", "", "America/New_York", "America/New_York"}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

TEST(AppointmentItem, TagTableAndReaders) {
    // A copy of the first sample with its extra fields replaced. The other members stay, and they
    // supply the subject, times and categories checked below.
    OlmAppointmentItem a = SampleAppointments().front();
    a.fields = {{"OPFCalendarEventCopyRecurrenceId", "2019-03-12T14:00:00"}};
    auto parsed = ParseAppointment(olmxml::AppointmentXml(a));
    const OLMAppointment& item = *parsed->item;

    std::string text;
    EXPECT_TRUE(item.GetString(AppointmentTag::SubjectId, text));
    EXPECT_EQ(text, "Design review; part 2");
    item.GetTextValue(AppointmentTag::Subject, text, true);
    EXPECT_EQ(text, "Design review\\; part 2");
    item.GetTextValue(AppointmentTag::SenderAddress, text, false);
    EXPECT_EQ(text, "ann@example.com");
    time_t start = 0, end = 0;
    EXPECT_TRUE(item.GetTime(AppointmentTag::Start, start));
    EXPECT_TRUE(item.GetTime(AppointmentTag::EndDate, end));
    // 5400 seconds are the 90 minutes between start and end. Comparing the difference keeps the
    // check independent of the sample's date.
    EXPECT_EQ(end - start, 5400);
    int delta = 0;
    EXPECT_TRUE(item.GetInt(AppointmentTag::ReminderDelta, delta));
    EXPECT_EQ(delta, 900);
    bool flag = false;
    EXPECT_TRUE(item.GetBool(AppointmentTag::ReminderSet, flag));
    EXPECT_TRUE(flag);
    // GetBool returns whether the element exists and puts its value into flag. Here the answer is
    // true and the value false, so both have to be looked at.
    EXPECT_TRUE(item.GetBool(AppointmentTag::Private, flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(item.GetTime(AppointmentTag::CreationTime, start)) << "no element for the creation time";
    EXPECT_FALSE(item.GetInt(AppointmentTag::Importance, delta));
    EXPECT_FALSE(item.GetString(0x8206, text));

    // The same variable is passed to one reader after another without being cleared, so the exact
    // comparisons also show that each one replaces the old content.
    item.GetUUID(text);
    EXPECT_EQ(text, "5d3c2b1a-0000-4000-8000-00000000000a");
    item.GetRecurrenceId(text);
    EXPECT_EQ(text, "2019-03-12T14:00:00");
    item.GetDescriptionPlain(text);
    EXPECT_EQ(text, "Agenda:\n1. Scope\n2. Dates");
    EXPECT_EQ(item.GetCategories(), (std::vector<std::string>{"Work", "Review"}));
}

TEST(AppointmentItem, AttendeesFromTheirAttributes) {
    auto parsed = ParseAppointment(
        "<appointment><OPFCalendarEventCopyAttendeeList>"
        "<!-- a comment is no attendee -->"
        "<anyName OPFCalendarAttendeeAddress=\"first@x\" OPFCalendarAttendeeType=\"0\"/>"
        "<appointmentAttendee OPFCalendarAttendeeAddress=\"b@x\" OPFCalendarAttendeeName=\"B, Bee\" "
        "OPFCalendarAttendeeResponseRequested=\"1\" OPFCalendarAttendeeType=\"2\"/>"
        "<appointmentAttendee OPFCalendarAttendeeName=\"No Address\"/>"
        "<other OPFCalendarAttendeeAddress=\"skipped@x\"/>"
        "<appointmentAttendee OPFCalendarAttendeeAddress=\"c@x\" OPFCalendarAttendeeResponseRequested=\"false\" "
        "OPFCalendarAttendeeType=\"4\"/>"
        "</OPFCalendarEventCopyAttendeeList></appointment>");
    // Three of the five elements count. The first is taken whatever its name is, but later ones
    // must be called "appointmentAttendee", so "other" is left out although it has an address. An
    // attendee without an address is dropped too.
    std::vector<OLMAppointmentAttendee> got(parsed->item->AttendeesBegin(), parsed->item->AttendeesEnd());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].address, "first@x");
    EXPECT_EQ(got[0].name, "");
    EXPECT_EQ(got[0].required, 0);
    EXPECT_EQ(got[1].address, "b@x");
    EXPECT_EQ(got[1].name, "B, Bee");
    EXPECT_EQ(got[1].responseRequested, 1);
    EXPECT_EQ(got[1].type, 2);
    EXPECT_EQ(got[1].required, 1);
    EXPECT_EQ(got[2].address, "c@x");
    EXPECT_EQ(got[2].responseRequested, 0);
    EXPECT_EQ(got[2].type, 4);
}

TEST(AppointmentItem, RecurrencePatternNeedsStartAndEnd) {
    OlmAppointmentItem a = SampleAppointments()[2];  // weekly, 08:00-08:15 UTC, Amsterdam
    auto parsed = ParseAppointment(olmxml::AppointmentXml(a));
    // The zone passed in decides which midnight the offsets are counted from. 08:00 UTC is 09:00
    // in winter Amsterdam, hence 9 * 60 = 540 minutes for the start and 555 for the end.
    auto pattern = parsed->item->GetRecurrencePattern(parsed->item->GetTimeZone());
    ASSERT_TRUE(pattern);
    ASSERT_TRUE(pattern->RecurrencePattern);
    // Offsets are minutes after local midnight in the appointment's zone (CET, +1).
    EXPECT_EQ(pattern->StartTimeOffset, 9u * 60);
    EXPECT_EQ(pattern->EndTimeOffset, 9u * 60 + 15);
    EXPECT_EQ(pattern->RecurrencePattern->RecurFrequency, kRecurFrequencyWeekly);
    EXPECT_EQ(pattern->RecurrencePattern->OccurrenceCount, 10u);

    // Summer time counts: 07:00 UTC in July is 09:00 in Amsterdam.
    a.start = "2019-07-01T07:00:00";
    a.end = "2019-07-01T07:30:00";
    auto summer = ParseAppointment(olmxml::AppointmentXml(a));
    // A null zone makes the appointment's own zone apply. With UTC the start would be 7 * 60 =
    // 420, while the two hours of summer time give 540.
    auto summerPattern = summer->item->GetRecurrencePattern(nullptr);
    ASSERT_TRUE(summerPattern);
    EXPECT_EQ(summerPattern->StartTimeOffset, 9u * 60);

    // The start stays valid from here on, so only the end can be the reason for the missing
    // pattern: first it is empty, then it is text that is no time.
    a.end.clear();
    auto noEnd = ParseAppointment(olmxml::AppointmentXml(a));
    EXPECT_FALSE(noEnd->item->GetRecurrencePattern(nullptr));
    a.end = "not a time";
    auto badEnd = ParseAppointment(olmxml::AppointmentXml(a));
    EXPECT_FALSE(badEnd->item->GetRecurrencePattern(nullptr));
}

// ---- Documents in the archives' own form ---------------------------------------

TEST(ItemDocumentsSample, RealDocumentsRead) {
    MENVARA_SAMPLE_OR_SKIP(path, "Corrupted.olm");
    auto contacts = ReadArchiveDocuments(path, "/Contacts.xml");
    ASSERT_EQ(contacts.size(), 2u);
    std::vector<std::string> names;
    for (const auto& [entry, content] : contacts) {
        // The document lives for one round of the loop, and so do the contacts built on its nodes.
        // Only the finished strings are carried out in names.
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(content.data(), content.size())) << entry;
        for (pugi::xml_node node : doc.child("contacts").children("contact")) {
            OLMContact contact(node);
            std::string name;
            contact.GetString(ContactTag::DisplayName, name);
            // Each address is added as "<address:type>" to the display name, so one comparison of
            // strings covers name, address, mapped type and order.
            for (auto it = contact.EmailAddressesBegin(); it != contact.EmailAddressesEnd(); ++it)
                name += " <" + it->address + ":" + std::to_string(it->type) + ">";
            names.push_back(name);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Stephan Waechter <fookessoftware-test@outlook.com:0>",
                                               "Echo / Sound Test Service <echo123:3>"}));

    auto calendars = ReadArchiveDocuments(path, "/Calendar.xml");
    ASSERT_FALSE(calendars.empty());
    int appointments = 0, recurring = 0;
    for (const auto& [entry, content] : calendars) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(content.data(), content.size())) << entry;
        for (pugi::xml_node node : doc.child("appointments").children("appointment")) {
            OLMAppointment appointment(node);
            ++appointments;
            EXPECT_EQ(ZoneId(appointment.GetTimeZone()), "Europe/Berlin");
            bool isRecurring = false;
            // Both parts are needed: the return value only tells that the flag is stored, and
            // isRecurring tells whether it is set.
            if (appointment.GetBool(AppointmentTag::Recurring, isRecurring) && isRecurring) {
                ++recurring;
                // A pattern needs a readable start and end, so this also shows that each recurring
                // appointment of the sample has both.
                EXPECT_TRUE(appointment.GetRecurrencePattern(appointment.GetTimeZone())) << entry;
            }
        }
    }
    EXPECT_EQ(appointments, 108);
    EXPECT_EQ(recurring, 7);
}

TEST(ItemDocumentsSample, FixtureArchiveCarriesTheDocuments) {
    const auto path = MakeTempDir("menvara-items") / "items.olm";
    {
        // The block closes the stream before the archive is read again, as bytes still held in its
        // buffer would otherwise be missing from the file. The builder writes to the stream and
        // must be finished while that is still open.
        std::ofstream out(path, std::ios::binary);
        OlmBuilder builder(out);
        EXPECT_EQ(AddContactsDocument(builder, kOlmLocalContacts, SampleContacts()), "Local/Address Book/Contacts.xml");
        EXPECT_EQ(AddCalendarDocument(builder, kOlmLocalCalendar, SampleAppointments()), "Local/Calendar/Calendar.xml");
        builder.Finish();
    }
    const auto contacts = ReadArchiveDocuments(path, "/Contacts.xml");
    const auto calendars = ReadArchiveDocuments(path, "/Calendar.xml");
    ASSERT_EQ(contacts.size(), 1u);
    ASSERT_EQ(calendars.size(), 1u);
    // The stored document must be byte for byte what the document function returns, so the other
    // tests may use that function in place of an archive.
    EXPECT_EQ(contacts[0].second, olmxml::ContactsDocument(SampleContacts()));
    EXPECT_EQ(calendars[0].second, olmxml::CalendarDocument(SampleAppointments()));
    // A file that does not exist gives an empty list and no exception, so callers have to check
    // for emptiness themselves.
    EXPECT_TRUE(ReadArchiveDocuments(path.string() + ".missing", ".xml").empty());
}

TEST(ItemDocumentsSample, FixtureDocumentsHaveTheArchiveForm) {
    const std::string contacts = olmxml::ContactsDocument(SampleContacts());
    const std::string calendar = olmxml::CalendarDocument(SampleAppointments());
    // rfind with position 0 can only match at the very start, so a result of 0 means "begins
    // with", and the rest of the text is not searched.
    EXPECT_EQ(contacts.rfind("<contacts xml:space=\"preserve\" elementCount=\"3\"><contact xml:space=\"preserve\">", 0), 0u);
    EXPECT_EQ(calendar.rfind("<appointments xml:space=\"preserve\" elementCount=\"3\">", 0), 0u);
    // The fixtures write whole numbers with an exponent, 10 as "1E1" and 1 as "1E0". A fixture
    // with plain digits would leave that form of number untested in the readers.
    EXPECT_NE(calendar.find("<OPFRecurrenceGetOccurenceCount xml:space=\"preserve\">1E1<"), std::string::npos);
    EXPECT_NE(calendar.find("<OPFCalendarEventGetHasReminder xml:space=\"preserve\">1E0<"), std::string::npos);

    // Children are in name order, as archives write them.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(calendar.c_str()));
    for (pugi::xml_node item : doc.child("appointments").children()) {
        // Starts afresh for each item, since the order holds only among the children of one
        // element. The empty string sorts before any name, so the first child passes.
        std::string previous;
        for (pugi::xml_node child : item.children()) {
            // The comparison is strict and goes by character codes, so a name that occurs twice in
            // one item fails as well.
            EXPECT_LT(previous, child.name());
            EXPECT_STREQ(child.attribute("xml:space").value(), "preserve");
            previous = child.name();
        }
    }
}

}  // namespace
