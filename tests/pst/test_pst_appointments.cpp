// iCalendar events and archive appointments as PST appointments: each converted into a
// message of an in-memory database, committed, and read back through a fresh message
// on the reopened database, which must check clean.
#include "formats/ICSCalendarAssets.h"
#include "olm/OLMAppointment.h"
#include "olm/OLMAssets.h"
#include "pst/ICSToPSTAppointmentConverter.h"
#include "pst/OLMtoPSTCalendarConverter.h"
#include "pst/PSTAppointment.h"
#include "pst/PSTAssetConversion.h"
#include "tests/support/PstStore.h"
#include "tests/support/Samples.h"
#include "common/DVDate.h"
#include "common/StringUtilities.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace DrovaneMIMEEngineCommon;
using namespace pstcore;
using menvara::test::PstStore;
using menvara::test::ReadBack;
using menvara::test::ReadRecurrenceFields;

namespace {

constexpr int64_t kMay3At9 = 1620032400;  // 2021-05-03 09:00 UTC

std::string Event(const std::string& lines) {
    return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e1\r\nSUMMARY:Plan\r\n" + lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

struct Converted {
    PstStore store;
    std::unique_ptr<ReadBack> back;
    int status = -1;
    std::string log;

    explicit Converted(const std::string& text) {
        auto context = store.MakeContext();
        auto message = store.NewMessage();
        ICSToPSTAppointmentConverter converter(context.get());
        testing::internal::CaptureStderr();
        status = converter.Convert(text, message);
        log = testing::internal::GetCapturedStderr();
        if (status == 0) FinishAppointment(message);
        auto reopened = store.db->reopen();
        const auto problems = reopened->check();
        EXPECT_TRUE(problems.empty()) << problems.front();
        back = std::make_unique<ReadBack>(reopened, store.made[0]);
    }
    uint32_t Appt(uint32_t lid, uint16_t type) { return back->Named(PSETID_Appointment, lid, type); }
    uint32_t Common(uint32_t lid, uint16_t type) { return back->Named(PSETID_Common, lid, type); }
    bool Flag(uint32_t tag) { return back->message->bag().get_value_1(tag) != 0; }
};

}  // namespace

TEST(ICSToPSTAppointment, TimesDurationAndAllDay) {
    struct Case {
        const char* lines;
        int64_t start, end;
        int32_t duration;
        bool allDay;
    } cases[] = {
        {"DTSTART;VALUE=DATE:20210503\r\nDTEND;VALUE=DATE:20210504\r\n", 1620000000, 1620086400, 1440, true},
        {"DTSTART:20210503T090000Z\r\nDTEND:20210503T093000Z\r\n", kMay3At9, kMay3At9 + 1800, 30, false},
        // Without DTEND the event lasts its DURATION, or ends when it starts.
        {"DTSTART:20210503T090000Z\r\nDURATION:PT1H15M\r\n", kMay3At9, kMay3At9 + 4500, 75, false},
        {"DTSTART:20210503T090000Z\r\n", kMay3At9, kMay3At9, 0, false},
        // An end before the start is taken as the start, never a negative duration.
        {"DTSTART:20210503T090000Z\r\nDTEND:20210503T080000Z\r\n", kMay3At9, kMay3At9, 0, false},
        {"DTSTART;TZID=Europe/Berlin:20210503T110000\r\nDTEND;TZID=Europe/Berlin:20210503T120000\r\n", kMay3At9,
         kMay3At9 + 3600, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        Converted v(Event(c.lines));
        ASSERT_EQ(v.status, 0);
        EXPECT_EQ(v.back->Time(v.Appt(AppointmentLid::StartWhole, PT_SYSTIME)), c.start);
        EXPECT_EQ(v.back->Time(v.Appt(AppointmentLid::EndWhole, PT_SYSTIME)), c.end);
        EXPECT_EQ(v.back->Time(0x00600040), c.start);
        EXPECT_EQ(v.back->Time(0x00610040), c.end);
        EXPECT_EQ(v.back->Time(v.Appt(AppointmentLid::ClipEnd, PT_SYSTIME)), c.end);
        EXPECT_EQ(static_cast<int32_t>(v.back->Long(v.Appt(AppointmentLid::Duration, PT_LONG))), c.duration);
        EXPECT_EQ(v.back->Has(v.Appt(AppointmentLid::SubType, PT_BOOLEAN)), c.allDay);
        EXPECT_FALSE(v.Flag(v.Appt(AppointmentLid::Recurring, PT_BOOLEAN)));
        EXPECT_EQ(v.back->Long(0x10800003), 0x400u);
    }
    Converted zoned(Event("DTSTART;TZID=Europe/Berlin:20210503T110000\r\n"));
    EXPECT_EQ(zoned.back->String(zoned.Appt(AppointmentLid::TimeZoneDescription, PT_UNICODE)), L"Europe/Berlin");
}

TEST(ICSToPSTAppointment, ValuesOfTheEventAndNotOfItsAlarm) {
    Converted v(Event("DTSTART:20210503T090000Z\r\nDTEND:20210503T100000Z\r\nCLASS:CONFIDENTIAL\r\n"
                      "TRANSP:TRANSPARENT\r\nPRIORITY:1\r\nLOCATION:Room\\, 4\r\nDESCRIPTION:Line\\nTwo\r\n"
                      "BEGIN:VALARM\r\nSUMMARY:Alarm text\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\n"));
    ASSERT_EQ(v.status, 0);
    EXPECT_EQ(v.back->String(0x0037001F), L"Plan");
    EXPECT_EQ(v.back->String(0x1000001F), L"Line\nTwo");
    EXPECT_EQ(v.back->String(v.Appt(AppointmentLid::Location, PT_UNICODE)), L"Room, 4");
    EXPECT_TRUE(v.Flag(v.Common(AppointmentLid::Private, PT_BOOLEAN)));
    EXPECT_EQ(v.back->Long(v.Appt(AppointmentLid::BusyStatus, PT_LONG)), 0u);
    EXPECT_EQ(v.back->Long(0x00170003), 2u);
    EXPECT_EQ(v.back->String(0x001A001F), L"IPM.Appointment");
    EXPECT_EQ(v.back->Long(0x0FF40003), 7u);
    EXPECT_TRUE(v.Flag(v.Common(AppointmentLid::ReminderSet, PT_BOOLEAN)));
    EXPECT_EQ(v.back->Long(v.Common(AppointmentLid::ReminderDelta, PT_LONG)), 60u);

    struct Case {
        const char* lines;
        uint32_t importance;
    } priorities[] = {{"PRIORITY:5\r\n", 1}, {"PRIORITY:9\r\n", 0}, {"PRIORITY:high\r\n", 1}, {"", 1}};
    for (const Case& c : priorities) {
        Converted p(Event(c.lines));
        EXPECT_EQ(p.back->Long(0x00170003), c.importance) << c.lines;
    }
    struct Trigger {
        const char* value;
        uint32_t minutes;
    } triggers[] = {{"-PT30M", 30}, {"-PT1H", 60}, {"-P1D", 1440}, {"-PT1H30M", 90}, {"-P1W", 10080},
                    {"PT0S", 0},    {"PT15M", 15}, {";VALUE=DATE-TIME:20210503T080000Z", 15}, {"-PTxM", 15}};
    for (const Trigger& t : triggers) {
        const std::string separator = t.value[0] == ';' ? "" : ":";
        Converted r(Event("BEGIN:VALARM\r\nTRIGGER" + separator + t.value + "\r\nEND:VALARM\r\n"));
        EXPECT_EQ(r.back->Long(r.Common(AppointmentLid::ReminderDelta, PT_LONG)), t.minutes) << t.value;
    }
}

TEST(ICSToPSTAppointment, AttendeesOrganizerAndCategoriesOnANewMap) {
    Converted v(Event("DTSTART:20210503T090000Z\r\n"
                      "ORGANIZER;CN=Boss:mailto:boss@example.com\r\n"
                      "ATTENDEE;ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED;RSVP=TRUE:mailto:ann@example.com\r\n"
                      "ATTENDEE;CUTYPE=RESOURCE;PARTSTAT=DECLINED:mailto:room@example.com\r\n"
                      "CATEGORIES:Work,Home\r\n"));
    ASSERT_EQ(v.status, 0);
    EXPECT_EQ(v.back->String(0x0C1A001F), L"Boss");
    EXPECT_EQ(v.back->String(0x0C1F001F), L"boss@example.com");
    auto recipients = v.back->message->get_recipient_table();
    auto& t = *recipients->impl();
    ASSERT_EQ(t.size(), 3u);
    auto text = [&](uint64_t row, uint32_t tag) {
        const auto bytes = t.read_cell(row, tag);
        return DrovaneStringUtilities::UTF16LEBytesToWString(bytes.data(), bytes.size());
    };
    EXPECT_EQ(text(1, 0x3001001F), L"ann@example.com");
    EXPECT_EQ(text(1, 0x39FE001F), L"ann@example.com");
    const uint32_t expected[3][4] = {{1, 0, 0, 2}, {2, 3, 1, 0}, {3, 4, 0, 0}};  // type, track, rsvp, flags
    for (uint64_t row = 0; row < 3; ++row) {
        EXPECT_EQ(t.get_cell_value(row, 0x0C150003), expected[row][0]) << row;
        EXPECT_EQ(t.get_cell_value(row, 0x5FFF0003), expected[row][1]) << row;
        EXPECT_EQ(t.get_cell_value(row, 0x0063000B), expected[row][2]) << row;
        EXPECT_EQ(t.get_cell_value(row, 0x0FFE0003), 6u);
        if (row == 0) {
            EXPECT_EQ(t.get_cell_value(row, 0x5FFD0003), expected[row][3]);
        }
    }
    // The map of a new file has no "Keywords": it is added, not thrown over.
    EXPECT_EQ(v.back->Strings(v.back->NamedString(PS_PUBLIC_STRINGS, L"Keywords", PT_MV_UNICODE)),
              (std::vector<std::wstring>{L"Work", L"Home"}));
}

TEST(ICSToPSTAppointment, RecurrenceWithExceptionDatesAndAChangedOccurrence) {
    // Weekly on Monday from 2021-05-03; one occurrence moved, two excluded (one twice).
    const std::string text =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:s1\r\nSUMMARY:Standup\r\nDTSTART:20210503T090000Z\r\n"
        "DTEND:20210503T091500Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=6\r\n"
        "EXDATE:20210524T090000Z,20210510T090000Z\r\nEXDATE:20210510T090000Z\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:s1\r\nRECURRENCE-ID:20210517T090000Z\r\nSUMMARY:Standup (moved)\r\n"
        "DTSTART:20210518T100000Z\r\nDTEND:20210518T101500Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    Converted v(text);
    ASSERT_EQ(v.status, 0);
    EXPECT_TRUE(v.Flag(v.Appt(AppointmentLid::Recurring, PT_BOOLEAN)));
    EXPECT_EQ(v.back->Long(0x10800003), 0x401u);
    EXPECT_EQ(v.back->Long(v.Appt(AppointmentLid::RecurrenceType, PT_LONG)), 2u);
    EXPECT_EQ(v.back->String(0x0037001F), L"Standup");
    const auto f = ReadRecurrenceFields(v.back->Bytes(v.Appt(AppointmentLid::Recur, PT_BINARY)));
    ASSERT_TRUE(f.complete);
    EXPECT_EQ(f.occurrenceCount, 6u);
    const uint32_t may3 = TimeToMinutes1601(1620000000);
    EXPECT_EQ(f.deleted, (std::vector<uint32_t>{may3 + 7 * 1440, may3 + 14 * 1440, may3 + 21 * 1440}));
    EXPECT_EQ(f.modified, (std::vector<uint32_t>{may3 + 15 * 1440}));
    EXPECT_EQ(f.exceptionCount, 1u);
    EXPECT_EQ(f.startTimeOffset, 540u);
    EXPECT_EQ(v.back->Time(v.Appt(AppointmentLid::ClipStart, PT_SYSTIME)), 1620000000);
    EXPECT_EQ(v.back->Time(v.Appt(AppointmentLid::ClipEnd, PT_SYSTIME)), Minutes1601ToTime(f.endDate));

    // A rule that does not parse gives a single event and a log line, never an exception.
    Converted bad(Event("DTSTART:20210503T090000Z\r\nRRULE:FREQ=DAILY;COUNT=abc\r\n"));
    ASSERT_EQ(bad.status, 0);
    EXPECT_FALSE(bad.Flag(bad.Appt(AppointmentLid::Recurring, PT_BOOLEAN)));
    EXPECT_FALSE(bad.back->Has(bad.Appt(AppointmentLid::Recur, PT_BINARY)));
    EXPECT_NE(bad.log.find("ERROR"), std::string::npos);
}

TEST(ICSToPSTAppointment, TheEventsOfOneFileAreGroupedByTheirSeries) {
    const std::string text =
        "BEGIN:VCALENDAR\r\n"
        "BEGIN:VEVENT\r\nUID:b\r\nRECURRENCE-ID:20210510T090000Z\r\nSUMMARY:B moved\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:A\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:B\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:c\r\nRECURRENCE-ID:20210510T090000Z\r\nSUMMARY:C orphan\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:No UID\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const auto groups = GroupICSEvents(text);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_NE(groups[0].find("SUMMARY:A"), std::string::npos);
    EXPECT_LT(groups[1].find("SUMMARY:B\r\n"), groups[1].find("SUMMARY:B moved"));
    EXPECT_NE(groups[2].find("No UID"), std::string::npos);
    EXPECT_NE(groups[3].find("C orphan"), std::string::npos);
}

TEST(ICSToPSTAppointment, AnAssetWritesOneAppointmentPerSeries) {
    const auto dir = menvara::test::MakeTempDir("pst-ics");
    const auto path = dir / "two.ics";
    std::ofstream(path, std::ios::binary)
        << "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nSUMMARY:First\r\nDTSTART:20210503T090000Z\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:2\r\nSUMMARY:Second\r\nDTSTART:20210504T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    ICSCalendarEventAsset asset(path);
    PstStore store;
    auto context = store.MakeContext();
    auto target = store.NewMessage();
    ASSERT_EQ(asset.ConvertToPST(*context, target), 0);
    ASSERT_EQ(store.made.size(), 2u);
    auto reopened = store.db->reopen();
    EXPECT_EQ(ReadBack(reopened, store.made[0]).String(0x0037001F), L"First");
    EXPECT_EQ(ReadBack(reopened, store.made[1]).String(0x0037001F), L"Second");
    EXPECT_TRUE(reopened->check().empty());

    // Without a source of further messages the second event is reported lost.
    PstStore lone;
    PSTConversionContext bare(lone.db);
    testing::internal::CaptureStderr();
    EXPECT_EQ(asset.ConvertToPST(bare, lone.NewMessage()), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not converted"), std::string::npos);
}

TEST(OLMToPSTAppointment, ArchiveItemOnANewMap) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(
        "<appointment>"
        "<OPFCalendarEventCopySummary>Team</OPFCalendarEventCopySummary>"
        "<OPFCalendarEventCopyStartTime>2021-05-03T09:00:00</OPFCalendarEventCopyStartTime>"
        "<OPFCalendarEventCopyEndTime>2021-05-03T10:30:00</OPFCalendarEventCopyEndTime>"
        "<OPFCalendarEventGetHasReminder>1</OPFCalendarEventGetHasReminder>"
        "<OPFCalendarEventCopyReminderDelta>900</OPFCalendarEventCopyReminderDelta>"
        "<OPFCalendarEventCopyCategoryList><category OPFCategoryCopyName=\"Blue\"/>"
        "</OPFCalendarEventCopyCategoryList>"
        "<OPFCalendarEventCopyAttendeeList>"
        "<appointmentAttendee OPFCalendarAttendeeAddress=\"a@x.org\" OPFCalendarAttendeeName=\"A\" "
        "OPFCalendarAttendeeType=\"0\"/>"
        "<appointmentAttendee OPFCalendarAttendeeAddress=\"b@x.org\" OPFCalendarAttendeeType=\"3\"/>"
        "</OPFCalendarEventCopyAttendeeList>"
        "<OPFCalendarEventIsRecurring>1</OPFCalendarEventIsRecurring>"
        "</appointment>"));
    OLMAppointment item(doc.child("appointment"));
    PstStore store;
    auto context = store.MakeContext();
    auto message = store.NewMessage();
    OLMtoPSTCalendarConverter converter(context.get(), false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(converter.Convert(item, message), 0);
    // Recurring but without a readable pattern: written as a single event, and said so.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("single event"), std::string::npos);
    FinishAppointment(message);
    auto reopened = store.db->reopen();
    EXPECT_TRUE(reopened->check().empty());
    ReadBack back(reopened, store.made[0]);
    auto appt = [&](uint32_t lid, uint16_t type) { return back.Named(PSETID_Appointment, lid, type); };
    EXPECT_EQ(back.String(0x0037001F), L"Team");
    EXPECT_EQ(back.Long(appt(AppointmentLid::Duration, PT_LONG)), 90u);
    EXPECT_FALSE(back.Has(back.Named(PSETID_Common, AppointmentLid::CommonStart, PT_SYSTIME)));
    EXPECT_EQ(back.Long(back.Named(PSETID_Common, AppointmentLid::ReminderDelta, PT_LONG)), 15u);
    EXPECT_EQ(back.Strings(back.NamedString(PS_PUBLIC_STRINGS, L"Keywords", PT_MV_UNICODE)),
              (std::vector<std::wstring>{L"Blue"}));
    EXPECT_EQ(back.Long(0x10800003), 0x400u);
    EXPECT_EQ(back.Time(appt(AppointmentLid::ClipStart, PT_SYSTIME)), kMay3At9);
    auto& t = *back.message->get_recipient_table()->impl();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t.get_cell_value(0, 0x0C150003), 1u);
    EXPECT_EQ(t.get_cell_value(0, 0x5FFF0003), 0u);
    EXPECT_EQ(t.get_cell_value(1, 0x0C150003), 2u);
    EXPECT_EQ(t.get_cell_value(1, 0x5FFF0003), 3u);
    const auto name = t.read_cell(1, 0x3001001F);
    EXPECT_EQ(DrovaneStringUtilities::UTF16LEBytesToWString(name.data(), name.size()), L"b@x.org");
}
