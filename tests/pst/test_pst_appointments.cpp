// iCalendar events and archive appointments as PST appointments: each converted into a
// message of an in-memory database, committed, and read back through a fresh message
// on the reopened database, which must check clean.
#include "formats/ICSCalendarAssets.h"
#include "olm/OLMAppointment.h"
#include "olm/OLMArchiveStore.h"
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

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

using namespace DrovaneMIMEEngineCommon;
using namespace pstcore;
using menvara::test::PstStore;
using menvara::test::ReadBack;
using menvara::test::ReadRecurrenceFields;

namespace {

// Midnight of that day is 1620000000; nine hours add 32400 seconds.
constexpr int64_t kMay3At9 = 1620032400;  // 2021-05-03 09:00 UTC

// Numeric names of the named properties read back, as the public property lists give
// them: PidLid... of PSETID_Appointment, then of PSETID_Common.
namespace Lid {
// These are names within a property set, not property tags. Each file maps them to tags of its
// own, so a test has to go through ReadBack::Named before it can read a value.
constexpr uint32_t BusyStatus = 0x8205;
constexpr uint32_t Location = 0x8208;
constexpr uint32_t StartWhole = 0x820D;
constexpr uint32_t EndWhole = 0x820E;
constexpr uint32_t Duration = 0x8213;
constexpr uint32_t SubType = 0x8215;
constexpr uint32_t Recur = 0x8216;
constexpr uint32_t Recurring = 0x8223;
constexpr uint32_t ExceptionReplaceTime = 0x8228;
constexpr uint32_t RecurrenceType = 0x8231;
constexpr uint32_t TimeZoneDescription = 0x8234;
constexpr uint32_t ClipStart = 0x8235;
constexpr uint32_t ClipEnd = 0x8236;
constexpr uint32_t ReminderDelta = 0x8501;
constexpr uint32_t ReminderSet = 0x8503;
constexpr uint32_t Private = 0x8506;
constexpr uint32_t CommonStart = 0x8516;
}  // namespace Lid

// The lines are pasted in unchanged, so each must bring its own CRLF; they may also hold whole
// nested components such as a VALARM. UID and SUMMARY are fixed, which is why tests expect the
// subject "Plan".
std::string Event(const std::string& lines) {
    return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e1\r\nSUMMARY:Plan\r\n" + lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// One calendar text taken through the whole round trip in its constructor. A test then looks at
// the status, the captured log and the message read back. The store is a member, so it lives as
// long as the reader.
struct Converted {
    PstStore store;
    std::unique_ptr<ReadBack> back;
    int status = -1;
    std::string log;

    // Checks only the database, not the status: a test that depends on a successful conversion has
    // to assert status itself before it reads values.
    explicit Converted(const std::string& text) {
        auto context = store.MakeContext();
        auto message = store.NewMessage();
        ICSToPSTAppointmentConverter converter(context.get());
        // Capture starts just before the conversion and ends right after it, so log holds what the
        // converter wrote and nothing from the steps that follow.
        testing::internal::CaptureStderr();
        status = converter.Convert(text, message);
        log = testing::internal::GetCapturedStderr();
        // The converter called directly leaves this step to its caller, and it is taken only after
        // status 0. The tests that go through an asset's ConvertToPST do not call it.
        if (status == 0) FinishAppointment(message);
        auto reopened = store.db->reopen();
        const auto problems = reopened->check();
        EXPECT_TRUE(problems.empty()) << problems.front();
        back = std::make_unique<ReadBack>(reopened, store.made[0]);
    }
    // The type is part of the resulting tag, so it has to be the type the property was written
    // with; the same name with another type gives another tag.
    uint32_t Appt(uint32_t lid, uint16_t type) { return back->Named(PSETID_Appointment, lid, type); }
    uint32_t Common(uint32_t lid, uint16_t type) { return back->Named(PSETID_Common, lid, type); }
    // Reads the value of a boolean, whereas ReadBack::Has asks only whether the property is
    // present. Some tests need the one and some the other, since a few flags are left out instead
    // of being written as false.
    bool Flag(uint32_t tag) { return back->message->bag().get_value_1(tag) != 0; }
};

}  // namespace

TEST(ICSToPSTAppointment, TimesDurationAndAllDay) {
    // Times are Unix seconds in UTC, the duration is in minutes. The all-day case runs from
    // 1620000000 to 1620086400, which is 86400 seconds or 1440 minutes. In the Berlin case 11:00
    // is summer time, two hours ahead of UTC, and so equals kMay3At9.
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
        EXPECT_EQ(v.back->Time(v.Appt(Lid::StartWhole, PT_SYSTIME)), c.start);
        EXPECT_EQ(v.back->Time(v.Appt(Lid::EndWhole, PT_SYSTIME)), c.end);
        // Start and end are each stored twice, as a named appointment property and under a fixed
        // tag (0x0060, 0x0061). Both copies must agree.
        EXPECT_EQ(v.back->Time(0x00600040), c.start);
        EXPECT_EQ(v.back->Time(0x00610040), c.end);
        // For a single event the clip end is simply the end of the event; for a series it comes
        // from the recurrence.
        EXPECT_EQ(v.back->Time(v.Appt(Lid::ClipEnd, PT_SYSTIME)), c.end);
        // Long gives an unsigned value; the cast lets a negative duration show as one instead of
        // as a huge number.
        EXPECT_EQ(static_cast<int32_t>(v.back->Long(v.Appt(Lid::Duration, PT_LONG))), c.duration);
        // The all-day property is written only for all-day events, so its presence is tested and
        // not its value.
        EXPECT_EQ(v.back->Has(v.Appt(Lid::SubType, PT_BOOLEAN)), c.allDay);
        EXPECT_FALSE(v.Flag(v.Appt(Lid::Recurring, PT_BOOLEAN)));
        // Icon index: 0x400 marks a single appointment, 0x401 a recurring one.
        EXPECT_EQ(v.back->Long(0x10800003), 0x400u);
    }
    Converted zoned(Event("DTSTART;TZID=Europe/Berlin:20210503T110000\r\n"));
    // The time zone description is the TZID as it stands in the event.
    EXPECT_EQ(zoned.back->String(zoned.Appt(Lid::TimeZoneDescription, PT_UNICODE)), L"Europe/Berlin");
}

// The VALARM has a SUMMARY of its own. It follows the event's values, so a reader that ignored
// nesting would replace the subject "Plan" with the alarm's text.
TEST(ICSToPSTAppointment, ValuesOfTheEventAndNotOfItsAlarm) {
    Converted v(Event("DTSTART:20210503T090000Z\r\nDTEND:20210503T100000Z\r\nCLASS:CONFIDENTIAL\r\n"
                      "TRANSP:TRANSPARENT\r\nPRIORITY:1\r\nLOCATION:Room\\, 4\r\nDESCRIPTION:Line\\nTwo\r\n"
                      "BEGIN:VALARM\r\nSUMMARY:Alarm text\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\n"));
    ASSERT_EQ(v.status, 0);
    EXPECT_EQ(v.back->String(0x0037001F), L"Plan");
    // The event text holds a backslash and an n, and a backslash before the comma; both escapes
    // have to be undone on the way to the properties.
    EXPECT_EQ(v.back->String(0x1000001F), L"Line\nTwo");
    EXPECT_EQ(v.back->String(v.Appt(Lid::Location, PT_UNICODE)), L"Room, 4");
    // CLASS:CONFIDENTIAL counts as private.
    EXPECT_TRUE(v.Flag(v.Common(Lid::Private, PT_BOOLEAN)));
    // TRANSP:TRANSPARENT means the time is free, which is busy status 0.
    EXPECT_EQ(v.back->Long(v.Appt(Lid::BusyStatus, PT_LONG)), 0u);
    // Importance runs against the iCalendar scale: priority 1, the highest, becomes 2, and 9, the
    // lowest, becomes 0.
    EXPECT_EQ(v.back->Long(0x00170003), 2u);
    EXPECT_EQ(v.back->String(0x001A001F), L"IPM.Appointment");
    // The access bits for modify (1), read (2) and delete (4) together.
    EXPECT_EQ(v.back->Long(0x0FF40003), 7u);
    EXPECT_TRUE(v.Flag(v.Common(Lid::ReminderSet, PT_BOOLEAN)));
    EXPECT_EQ(v.back->Long(v.Common(Lid::ReminderDelta, PT_LONG)), 60u);

    // The middle priority 5 gives the normal importance 1. So do a priority that is not a number
    // and no priority line, which means a bad value does not fail the event.
    struct Case {
        const char* lines;
        uint32_t importance;
    } priorities[] = {{"PRIORITY:5\r\n", 1}, {"PRIORITY:9\r\n", 0}, {"PRIORITY:high\r\n", 1}, {"", 1}};
    for (const Case& c : priorities) {
        Converted p(Event(c.lines));
        EXPECT_EQ(p.back->Long(0x00170003), c.importance) << c.lines;
    }
    // A trigger before the start becomes its length in minutes: -PT1H30M is 60 + 30 = 90, and -P1W
    // is 7 * 1440 = 10080. PT0S is a real value and stays 0. The absolute time and the unreadable
    // -PTxM give 15; these events have no DTSTART to measure an absolute time from.
    struct Trigger {
        const char* value;
        uint32_t minutes;
    } triggers[] = {{"-PT30M", 30}, {"-PT1H", 60}, {"-P1D", 1440}, {"-PT1H30M", 90}, {"-P1W", 10080},
                    {"PT0S", 0},    {"PT15M", 15}, {";VALUE=DATE-TIME:20210503T080000Z", 15}, {"-PTxM", 15}};
    for (const Trigger& t : triggers) {
        // A value that opens with a semicolon brings its own parameter and colon; the others need
        // the colon put in front.
        const std::string separator = t.value[0] == ';' ? "" : ":";
        Converted r(Event("BEGIN:VALARM\r\nTRIGGER" + separator + t.value + "\r\nEND:VALARM\r\n"));
        EXPECT_EQ(r.back->Long(r.Common(Lid::ReminderDelta, PT_LONG)), t.minutes) << t.value;
    }
}

// The organizer becomes both the sender and the first recipient row, and the attendees follow in
// the order of the text. The mailto: prefix is not part of the stored address.
TEST(ICSToPSTAppointment, AttendeesOrganizerAndCategoriesOnANewMap) {
    Converted v(Event("DTSTART:20210503T090000Z\r\n"
                      "ORGANIZER;CN=Boss:mailto:boss@example.com\r\n"
                      "ATTENDEE;ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED;RSVP=TRUE;CN=\"Lee, Ann\":mailto:ann@example.com\r\n"
                      "ATTENDEE;CUTYPE=RESOURCE;PARTSTAT=DECLINED:mailto:room@example.com\r\n"
                      "CATEGORIES:Work,Home\r\nCATEGORIES:Travel\r\n"));
    ASSERT_EQ(v.status, 0);
    EXPECT_EQ(v.back->String(0x0C1A001F), L"Boss");
    EXPECT_EQ(v.back->String(0x0C1F001F), L"boss@example.com");
    auto recipients = v.back->message->get_recipient_table();
    auto& t = *recipients->impl();
    ASSERT_EQ(t.size(), 3u);
    // String cells come back as raw UTF-16LE bytes and have to be decoded before they can be
    // compared.
    auto text = [&](uint64_t row, uint32_t tag) {
        const auto bytes = t.read_cell(row, tag);
        return DrovaneStringUtilities::UTF16LEBytesToWString(bytes.data(), bytes.size());
    };
    // The common name is the display name; without one the address stands in.
    EXPECT_EQ(text(0, 0x3001001F), L"Boss");
    // The quoted parameter keeps its comma, so the name is not cut at "Lee".
    EXPECT_EQ(text(1, 0x3001001F), L"Lee, Ann");
    EXPECT_EQ(text(1, 0x39FE001F), L"ann@example.com");
    EXPECT_EQ(text(2, 0x3001001F), L"room@example.com");
    // Recipient types are 1 required, 2 optional and 3 resource. OPT-PARTICIPANT gives 2 and
    // CUTYPE=RESOURCE gives 3. The track status is 3 for ACCEPTED, 4 for DECLINED and 0 for the
    // organizer, who has no answer to give.
    const uint32_t expected[3][4] = {{1, 0, 0, 2}, {2, 3, 1, 0}, {3, 4, 0, 0}};  // type, track, rsvp, flags
    for (uint64_t row = 0; row < 3; ++row) {
        EXPECT_EQ(t.get_cell_value(row, 0x0C150003), expected[row][0]) << row;
        EXPECT_EQ(t.get_cell_value(row, 0x5FFF0003), expected[row][1]) << row;
        EXPECT_EQ(t.get_cell_value(row, 0x0063000B), expected[row][2]) << row;
        // Object type 6 is a mail user; it is the same for the organizer, a person and a room.
        EXPECT_EQ(t.get_cell_value(row, 0x0FFE0003), 6u);
        // The recipient flags are compared for the organizer's row alone, where 2 is the organizer
        // bit.
        if (row == 0) {
            EXPECT_EQ(t.get_cell_value(row, 0x5FFD0003), expected[row][3]);
        }
    }
    // The map of a new file has no "Keywords": it is added, not thrown over.
    EXPECT_EQ(v.back->Strings(v.back->NamedString(PS_PUBLIC_STRINGS, L"Keywords", PT_MV_UNICODE)),
              (std::vector<std::wstring>{L"Work", L"Home", L"Travel"}));
}

// The moved occurrence leaves traces in two places that must agree: the recurrence blob lists its
// old and new day, and an exception attachment holds the changed appointment as a message.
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
    EXPECT_TRUE(v.Flag(v.Appt(Lid::Recurring, PT_BOOLEAN)));
    EXPECT_EQ(v.back->Long(0x10800003), 0x401u);
    // Recurrence type 2 is weekly; a yearly series, checked further down, has 4.
    EXPECT_EQ(v.back->Long(v.Appt(Lid::RecurrenceType, PT_LONG)), 2u);
    EXPECT_EQ(v.back->String(0x0037001F), L"Standup");
    const auto blob = v.back->Bytes(v.Appt(Lid::Recur, PT_BINARY));
    const auto f = ReadRecurrenceFields(blob);
    // The changed subject stands in the exception record: 8-bit with its lengths.
    const std::string moved = "\x10\x00\x0F\x00Standup (moved)";
    EXPECT_NE(std::search(blob.begin(), blob.end(), moved.begin(), moved.end()), blob.end());
    // The fields compared below mean something only when the blob was read to its end, so this
    // check stops the test.
    ASSERT_TRUE(f.complete);
    // COUNT is kept as given: the excluded and moved occurrences still count among the six.
    EXPECT_EQ(f.occurrenceCount, 6u);
    // The blob counts minutes since 1601, so a day is 1440 and a week 7 * 1440.
    const uint32_t may3 = TimeToMinutes1601(1620000000);
    // 10, 17 and 24 May: the two excluded days and the original day of the moved occurrence. The
    // list is sorted and holds 10 May once, although the text gives 24 May first and names 10 May
    // twice.
    EXPECT_EQ(f.deleted, (std::vector<uint32_t>{may3 + 7 * 1440, may3 + 14 * 1440, may3 + 21 * 1440}));
    // The day the occurrence moved to, 18 May, fifteen days after the first.
    EXPECT_EQ(f.modified, (std::vector<uint32_t>{may3 + 15 * 1440}));
    EXPECT_EQ(f.exceptionCount, 1u);
    // Minutes from midnight to the start: 9 * 60.
    EXPECT_EQ(f.startTimeOffset, 540u);
    // For a series the clip start is midnight of the first day, not the 09:00 of the first
    // occurrence.
    EXPECT_EQ(v.back->Time(v.Appt(Lid::ClipStart, PT_SYSTIME)), 1620000000);
    EXPECT_EQ(v.back->Time(v.Appt(Lid::ClipEnd, PT_SYSTIME)), Minutes1601ToTime(f.endDate));

    // The changed occurrence also stands as a hidden exception attachment holding it.
    auto attachments = v.back->message->get_attachment_table();
    ASSERT_EQ((*attachments)->size(), 1u);
    // The row id in the attachment table is the id of the attachment's node below the message
    // node, which is how the properties themselves are reached.
    property_bag attachment(v.back->message->get_node()->lookup((*attachments)->get_row_id(0)));
    // Attach method 5 means the content is an embedded message, not bytes.
    EXPECT_EQ(attachment.get_value_4(0x37050003), 5u);
    // Marks the attachment as hidden.
    EXPECT_EQ(attachment.get_value_1(0x7FFE000B), 1);
    // PidTagAttachmentFlags 0x7FFD0003 = afException 0x2; PidTagAttachFlags 0x37140003,
    // where 0x2 would mean "not rendered in RTF", is not written.
    EXPECT_EQ(attachment.get_value_4(0x7FFD0003), 2u);
    EXPECT_FALSE(attachment.prop_exists(0x37140003));
    // The original start, 17 May 09:00, which ties the exception to its occurrence; the next value
    // is the new start, 18 May 10:00, one day and one hour later.
    EXPECT_EQ(attachment.get_value_8(0x7FF90040), filetime_from_seconds(kMay3At9 + 14 * 86400));
    EXPECT_EQ(attachment.get_value_8(0x7FFB0040), filetime_from_seconds(kMay3At9 + 15 * 86400 + 3600));
    const auto embedded = menvara::test::EmbeddedMessageOf(attachment);
    ASSERT_TRUE(embedded);
    pstcore::message& inner = *embedded;
    const auto subject = inner.bag().get_value_variable(0x0037001F);
    EXPECT_EQ(DrovaneStringUtilities::UTF16LEBytesToWString(subject.data(), subject.size()), L"Standup (moved)");
    // The tag resolved for the outer message also serves the embedded one, because a PST has one
    // map of named properties for the whole file.
    EXPECT_EQ(inner.bag().get_value_8(v.Appt(Lid::ExceptionReplaceTime, PT_SYSTIME)),
              filetime_from_seconds(kMay3At9 + 14 * 86400));

    // A rule that does not parse gives a single event and a log line, never an exception.
    Converted bad(Event("DTSTART:20210503T090000Z\r\nRRULE:FREQ=DAILY;COUNT=abc\r\n"));
    ASSERT_EQ(bad.status, 0);
    // Both signs of a series have to be missing: the flag is false and no recurrence blob is
    // written.
    EXPECT_FALSE(bad.Flag(bad.Appt(Lid::Recurring, PT_BOOLEAN)));
    EXPECT_FALSE(bad.back->Has(bad.Appt(Lid::Recur, PT_BINARY)));
    EXPECT_NE(bad.log.find("ERROR"), std::string::npos);
}

// Of the five ATTACH lines, the three with inline data become attachments, and the two with a link
// become lines at the end of the body.
TEST(ICSToPSTAppointment, InlineAttachmentsAndLinks) {
    // "hello" and "world!" in base64; a folded value; a bare BINARY value decoded here.
    Converted v(Event("DTSTART:20210503T090000Z\r\nDESCRIPTION:Agenda\r\n"
                      "ATTACH;FMTTYPE=text/plain;ENCODING=BASE64;VALUE=BINARY;FILENAME=\"a b.txt\":aGVs\r\n bG8=\r\n"
                      "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=w.bin:d29ybGQh\r\n"
                      "ATTACH;VALUE=BINARY:eHl6\r\n"
                      "ATTACH:https://example.com/plan.pdf\r\nATTACH;FMTTYPE=text/html:cid:part1\r\n"));
    ASSERT_EQ(v.status, 0);
    EXPECT_TRUE(v.Flag(0x0E1B000B));
    // Only the has-attachment bit is tested here, so other message flags do not matter.
    EXPECT_EQ(v.back->Long(0x0E070003) & 0x10, 0x10u);
    EXPECT_EQ(v.back->String(0x1000001F),
              L"Agenda\r\nAttachment: https://example.com/plan.pdf\r\nAttachment: cid:part1\r\n");
    auto& table = *v.back->message->get_attachment_table()->impl();
    ASSERT_EQ(table.size(), 3u);
    // Names are taken from FILENAME as well as X-FILENAME, and the type from FMTTYPE. The third
    // attachment has neither name nor type.
    const struct {
        std::wstring name, type;
        std::string bytes;
    } expected[] = {{L"a b.txt", L"text/plain", "hello"}, {L"w.bin", L"", "world!"}, {L"", L"", "xyz"}};
    for (uint64_t row = 0; row < 3; ++row) {
        property_bag bag(v.back->message->get_node()->lookup(table.get_row_id(row)));
        // An absent property reads as an empty string, so an expected empty name or type is met
        // whether the property is missing or empty.
        auto text = [&](uint32_t tag) {
            if (!bag.prop_exists(tag)) return std::wstring();
            const auto bytes = bag.get_value_variable(tag);
            return DrovaneStringUtilities::UTF16LEBytesToWString(bytes.data(), bytes.size());
        };
        // Attach method 1: the data is stored in the attachment itself.
        EXPECT_EQ(bag.get_value_4(0x37050003), 1u) << row;
        // The long and the short file name properties both carry the full name, with no shortening
        // to an 8.3 form.
        EXPECT_EQ(text(0x3707001F), expected[row].name) << row;
        EXPECT_EQ(text(0x3704001F), expected[row].name) << row;
        EXPECT_EQ(text(0x370E001F), expected[row].type) << row;
        const auto data = bag.get_value_variable(0x37010102);
        EXPECT_EQ(std::string(data.begin(), data.end()), expected[row].bytes) << row;
    }

    // Links alone: the body is the links.
    Converted links(Event("ATTACH:ftp://example.com/a\r\n"));
    // Without a description there is no text to separate from, so the body starts at once with the
    // first link line.
    EXPECT_EQ(links.back->String(0x1000001F), L"Attachment: ftp://example.com/a\r\n");
    EXPECT_FALSE(links.Flag(0x0E1B000B));
}

TEST(ICSToPSTAppointment, InlineAttachmentValuesAreDecodedOnceAndDamageIsNamed) {
    // A bare BASE64 parameter is decoded by the tokenizer like ENCODING=BASE64: the
    // bytes are neither decoded a second time nor taken for a link. A BINARY value that
    // stops being base64 keeps the bytes before the fault, and the log names it.
    const struct {
        // The property as written in the event. Some cases fold the value over two lines, so the
        // fold has to be undone before a group of four characters is judged.
        const char* line;
        // What has to survive. QUJDQ keeps three bytes, because the single character left over
        // carries 6 bits, too few for a byte. QUJDQUI has three left over, which give two more
        // bytes. Padding in the middle ends the value, while surplus padding after the last whole
        // group is accepted.
        std::string bytes;
        // Whether the log has to report the value. It is compared in both directions, so a
        // well-formed value that is reported fails too.
        bool damaged;
    } cases[] = {
        {"ATTACH;BASE64;VALUE=BINARY;FILENAME=h.txt:aGVsbG8=\r\n", "hello", false},
        {"ATTACH;BASE64;FILENAME=h.txt:d29ybGQh\r\n", "world!", false},
        {"ATTACH;VALUE=BINARY;FILENAME=h.txt:eHl6\r\n eHl6==\r\n", "xyzxyz", false},
        {"ATTACH;VALUE=BINARY;FILENAME=h.txt:eHl6*eHl6\r\n", "xyz", true},
        {"ATTACH;VALUE=BINARY;FILENAME=h.txt:eHl6=eHl6\r\n", "xyz", true},
        // Damage at the end of the value is named alike whether the tokenizer decodes it
        // (ENCODING=BASE64, a bare BASE64) or the converter does (VALUE=BINARY alone).
        {"ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=a.bin:QUJD!!!\r\n", "ABC", true},
        {"ATTACH;VALUE=BINARY;X-FILENAME=a.bin:QUJD!!!\r\n", "ABC", true},
        {"ATTACH;BASE64;X-FILENAME=a.bin:QUJDQ\r\n", "ABC", true},
        {"ATTACH;VALUE=BINARY;X-FILENAME=a.bin:QUJDQ\r\n", "ABC", true},
        {"ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=a.bin:QUJD\r\n Q!\r\n", "ABC", true},
        // A last group without its padding is whole.
        {"ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=a.bin:QUJDQUI\r\n", "ABCAB", false},
        {"ATTACH;VALUE=BINARY;X-FILENAME=a.bin:QUJDQUI\r\n", "ABCAB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The description is there to expose a value taken for a link: that would add an
        // "Attachment:" line to the body, which must stay exactly "Agenda".
        Converted v(Event(std::string("DESCRIPTION:Agenda\r\n") + c.line));
        ASSERT_EQ(v.status, 0);
        EXPECT_EQ(v.back->String(0x1000001F), L"Agenda");
        auto& table = *v.back->message->get_attachment_table()->impl();
        // Damage does not drop the attachment: it is written with the bytes that could be read.
        ASSERT_EQ(table.size(), 1u);
        property_bag bag(v.back->message->get_node()->lookup(table.get_row_id(0)));
        const auto data = bag.get_value_variable(0x37010102);
        EXPECT_EQ(std::string(data.begin(), data.end()), c.bytes);
        EXPECT_EQ(v.log.find("not well-formed base64") != std::string::npos, c.damaged) << v.log;
        if (c.damaged) {
            // The count in the message has to match the bytes stored, for example "only its first
            // 3 bytes are kept".
            EXPECT_NE(v.log.find("only its first " + std::to_string(c.bytes.size()) + " bytes are kept"),
                      std::string::npos)
                << v.log;
        }
    }
}

namespace {

// Each line of output of the script run with the input on its standard input.
std::vector<std::string> RunScript(const std::string& script, const std::string& input) {
    const std::string inputPath = testing::TempDir() + "pst_script_input.txt";
    if (FILE* file = std::fopen(inputPath.c_str(), "w")) {
        std::fputs(input.c_str(), file);
        std::fclose(file);
    }
    // Error output is joined to standard output, so a failing script's message appears in the text
    // of the failed expectation below.
    const std::string command = std::string(MENVARA_PYTHON) + " " + MENVARA_SOURCE_DIR + "/" + script + " < '" +
                                inputPath + "' 2>&1";
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return lines;
    std::string output;
    char buffer[4096];
    // Reads until the script closes its output. Lines may be cut anywhere between two reads, so
    // they are split only once everything has been gathered.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    // Waits for the script to end and checks its exit status. The input file can be removed only
    // after this, since the script reads from it.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    std::remove(inputPath.c_str());
    for (size_t pos = 0; pos < output.size();) {
        // When no newline is left, find gives npos and the minimum turns it into the end of the
        // text. With "ok\nab" the lines are "ok" and "ab"; a newline at the very end adds no empty
        // line.
        const size_t end = std::min(output.find('\n', pos), output.size());
        lines.push_back(output.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// Two lower-case digits per byte, high half first: 0x1F becomes "1f". A blob thus fits on one line
// of the script's input.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

}  // namespace

TEST(ICSToPSTAppointment, OneExceptionPerChangedOccurrence) {
    // Weekly on Monday 09:00 UTC, six times: 3, 10, 17, 24 and 31 May, 7 June 2021. Each
    // case's blob is read by an independent decoder of the public format, which also
    // checks the structure a reader relies on; the exception attachments are counted.
    const std::string master =
        "BEGIN:VEVENT\r\nUID:s1\r\nSUMMARY:Standup\r\nDTSTART:20210503T090000Z\r\nDTEND:20210503T091500Z\r\n"
        "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=6\r\n";
    // The recurrence id comes with its own leading colon or parameter, so that a case can name one
    // occurrence in UTC or in a zone. The change has no DTEND.
    auto change = [](const std::string& recurrenceId, const std::string& summary, const std::string& start) {
        return "BEGIN:VEVENT\r\nUID:s1\r\nRECURRENCE-ID" + recurrenceId + "\r\nSUMMARY:" + summary +
               "\r\nDTSTART:" + start + "\r\nEND:VEVENT\r\n";
    };
    // An occurrence is known by its instant, not by its text: 11:00 in Berlin and 09:00 UTC on 17
    // May are the same one. A later change replaces the earlier, even when another occurrence's
    // change stands between them, and a change that matches no occurrence is left out and logged.
    const struct {
        const char* name;
        // masterLines go inside the master event, which is still open at that point; the loop
        // below closes it before it adds the changes.
        std::string masterLines, changes;
        // The line expected from the script. "deleted" has the original days, including those of
        // moved occurrences, "modified" the new days, and each exception reads original start >
        // new start.
        std::string decoded;
        std::vector<std::wstring> attached;  // subjects of the exception messages, by start
        std::vector<std::string> logged;
    } cases[] = {
        {"one occurrence changed twice: the later change is kept",
         "",
         change(":20210517T090000Z", "First", "20210518T100000Z") +
             change(":20210517T090000Z", "Second", "20210519T110000Z"),
         "ok deleted=2021-05-17 modified=2021-05-19 exceptions=2021-05-17T09:00>2021-05-19T11:00 \"Second\"",
         {L"Second"},
         {"changed twice", "\"First\""}},
        {"the same occurrence named in two forms",
         "",
         change(";TZID=Europe/Berlin:20210517T110000", "First", "20210517T090000Z") +
             change(":20210517T090000Z", "Second", "20210517T090000Z"),
         "ok deleted=2021-05-17 modified=2021-05-17 exceptions=2021-05-17T09:00>2021-05-17T09:00 \"Second\"",
         {L"Second"},
         {"changed twice", "\"First\""}},
        {"three changes of one occurrence, one of another, and an excluded day",
         "EXDATE:20210510T090000Z\r\n",
         change(":20210517T090000Z", "A", "20210518T100000Z") + change(":20210524T090000Z", "B", "20210525T100000Z") +
             change(":20210517T090000Z", "C", "20210517T120000Z") +
             change(":20210517T090000Z", "D", "20210519T110000Z"),
         "ok deleted=2021-05-10,2021-05-17,2021-05-24 modified=2021-05-19,2021-05-25 "
         "exceptions=2021-05-17T09:00>2021-05-19T11:00 \"D\"|2021-05-24T09:00>2021-05-25T10:00 \"B\"",
         {L"D", L"B"},
         {"\"A\"", "\"C\""}},
        {"changes of days the series does not have",
         "",
         change(":20210518T090000Z", "Tuesday", "20210518T100000Z") +
             change(":20210614T090000Z", "After the end", "20210614T100000Z") +
             change(":20210614T090000Z", "After the end again", "20210615T100000Z") +
             change(":20210531T090000Z", "Kept", "20210601T090000Z"),
         "ok deleted=2021-05-31 modified=2021-06-01 exceptions=2021-05-31T09:00>2021-06-01T09:00 \"Kept\"",
         {L"Kept"},
         {"names no occurrence"}},
    };
    // One line of hex per case, in the order of the cases, so that the script's answers can be
    // matched by index.
    std::string input;
    std::vector<std::unique_ptr<Converted>> converted;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        converted.push_back(std::make_unique<Converted>("BEGIN:VCALENDAR\r\n" + master + c.masterLines +
                                                        "END:VEVENT\r\n" + c.changes + "END:VCALENDAR\r\n"));
        Converted& v = *converted.back();
        ASSERT_EQ(v.status, 0);
        for (const std::string& text : c.logged) EXPECT_NE(v.log.find(text), std::string::npos) << v.log;
        const auto blob = v.back->Bytes(v.Appt(Lid::Recur, PT_BINARY));
        // An empty blob would put an empty line into the script's input, so the test stops here
        // instead.
        ASSERT_FALSE(blob.empty());
        input += Hex(blob) + "\n";

        auto attachments = v.back->message->get_attachment_table();
        // Each subject is paired with its start so the comparison does not depend on the order of
        // the attachment rows. The start is the stored 64-bit time, which sorts in time order as a
        // plain number.
        std::vector<std::pair<uint64_t, std::wstring>> subjects;
        for (uint64_t row = 0; row < (*attachments)->size(); ++row) {
            property_bag attachment(v.back->message->get_node()->lookup((*attachments)->get_row_id(row)));
            const auto embedded = menvara::test::EmbeddedMessageOf(attachment);
            ASSERT_TRUE(embedded);
            const auto subject = embedded->bag().get_value_variable(0x0037001F);
            subjects.emplace_back(embedded->bag().get_value_8(0x00600040),
                                  DrovaneStringUtilities::UTF16LEBytesToWString(subject.data(), subject.size()));
        }
        std::sort(subjects.begin(), subjects.end());
        std::vector<std::wstring> attached;
        for (const auto& subject : subjects) attached.push_back(subject.second);
        EXPECT_EQ(attached, c.attached);
    }
    const std::vector<std::string> decoded = RunScript("tests/pst/exception_check.py", input);
    // Has to stop the test on a mismatch, because the loop below indexes cases by the position of
    // the answer.
    ASSERT_EQ(decoded.size(), std::size(cases));
    for (size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i], cases[i].decoded) << cases[i].name;
}

// Five events make four groups. Series come first, in the order of their masters in the file, and
// an event without a UID stands alone. The changed occurrence of c has no master and goes last,
// although it precedes the event without a UID in the text.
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
    // Within a group the master comes before its changes, even though the file has them the other
    // way round. The CRLF in the search text keeps it from matching "SUMMARY:B moved".
    EXPECT_LT(groups[1].find("SUMMARY:B\r\n"), groups[1].find("SUMMARY:B moved"));
    EXPECT_NE(groups[2].find("No UID"), std::string::npos);
    EXPECT_NE(groups[3].find("C orphan"), std::string::npos);
}

// The first series goes into the message passed in; the message for the second is obtained through
// the context, which is why two are counted as made after one call.
TEST(ICSToPSTAppointment, AnAssetWritesOneAppointmentPerSeries) {
    const auto dir = menvara::test::MakeTempDir("pst-ics");
    const auto path = dir / "two.ics";
    // The stream is a temporary, destroyed at the end of the statement, so the file is written and
    // closed before the asset reads it.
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

    // A storage failure fails the item with an error line; nothing escapes.
    {
        PstStore failing;
        auto failingContext = failing.MakeContext();
        auto message = failing.NewMessage();
        // Set after the message was made, so that the failure falls into the conversion and not
        // into the preparation.
        failing.db->fail_after(db_operation::store_block, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(asset.ConvertToPST(*failingContext, message), 2);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("failed"), std::string::npos);
    }

    // Without a source of further messages the second event is reported lost.
    PstStore lone;
    PSTConversionContext bare(lone.db);
    testing::internal::CaptureStderr();
    // The answer is 2 although the first event had a message to go into: losing one event is
    // enough to fail the item.
    EXPECT_EQ(asset.ConvertToPST(bare, lone.NewMessage()), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not converted"), std::string::npos);
}

TEST(ICSToPSTAppointment, AFileWithoutAWholeEventWritesNoAppointment) {
    // Empty, white space alone, a calendar without events, an event cut short: each is
    // refused with answer 2 and a line naming the file, and no appointment is written.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"blank", "\r\n\r\n   \r\n"},
        {"no event", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n"},
        {"cut short", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Cut\r\n"},
    };
    const auto dir = menvara::test::MakeTempDir("pst-ics-empty");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the file name, so finding it in the log shows that the line names
        // the right file.
        const auto path = dir / (std::string(c.name) + ".ics");
        std::ofstream(path, std::ios::binary) << c.bytes;
        ICSCalendarEventAsset asset(path);
        PstStore store;
        auto context = store.MakeContext();
        testing::internal::CaptureStderr();
        EXPECT_EQ(asset.ConvertToPST(*context, store.NewMessage()), 2);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Cannot convert iCalendar file"), std::string::npos) << log;
        EXPECT_NE(log.find(c.name), std::string::npos) << log;
        // Only the message made for the call exists; no further one was requested.
        ASSERT_EQ(store.made.size(), 1u);
        ReadBack back(store.db->reopen(), store.made[0]);
        // The message class is absent, so the message passed in was not turned into an
        // appointment.
        EXPECT_FALSE(back.Has(0x001A001F));
    }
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
    // A pattern that cannot be read is not an error: the status is still 0.
    EXPECT_EQ(converter.Convert(item, message), 0);
    // Recurring but without a readable pattern: written as a single event, and said so.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("single event"), std::string::npos);
    FinishAppointment(message);
    auto reopened = store.db->reopen();
    EXPECT_TRUE(reopened->check().empty());
    ReadBack back(reopened, store.made[0]);
    auto appt = [&](uint32_t lid, uint16_t type) { return back.Named(PSETID_Appointment, lid, type); };
    EXPECT_EQ(back.String(0x0037001F), L"Team");
    // 09:00 to 10:30 is 90 minutes.
    EXPECT_EQ(back.Long(appt(Lid::Duration, PT_LONG)), 90u);
    EXPECT_FALSE(back.Has(back.Named(PSETID_Common, Lid::CommonStart, PT_SYSTIME)));
    // The archive gives the reminder in seconds, the PST keeps minutes: 900 / 60 = 15.
    EXPECT_EQ(back.Long(back.Named(PSETID_Common, Lid::ReminderDelta, PT_LONG)), 15u);
    EXPECT_EQ(back.Strings(back.NamedString(PS_PUBLIC_STRINGS, L"Keywords", PT_MV_UNICODE)),
              (std::vector<std::wstring>{L"Blue"}));
    EXPECT_EQ(back.Long(0x10800003), 0x400u);
    // A single event is clipped at its real start, 09:00, and not at midnight as a series is.
    EXPECT_EQ(back.Time(appt(Lid::ClipStart, PT_SYSTIME)), kMay3At9);
    auto& t = *back.message->get_recipient_table()->impl();
    ASSERT_EQ(t.size(), 2u);
    // The archive's one attendee type fills two columns: type 0 becomes a required recipient with
    // track status 0, and type 3 an optional one with track status 3.
    EXPECT_EQ(t.get_cell_value(0, 0x0C150003), 1u);
    EXPECT_EQ(t.get_cell_value(0, 0x5FFF0003), 0u);
    EXPECT_EQ(t.get_cell_value(1, 0x0C150003), 2u);
    EXPECT_EQ(t.get_cell_value(1, 0x5FFF0003), 3u);
    // This attendee has no name, so the address is shown in its place.
    const auto name = t.read_cell(1, 0x3001001F);
    EXPECT_EQ(DrovaneStringUtilities::UTF16LEBytesToWString(name.data(), name.size()), L"b@x.org");
}

// ---- Real files -------------------------------------------------------------------

namespace {

// Collects the items of a folder in iterator order. Begin has to succeed before the iterator is
// asked for items; without an iterator, or when Begin fails, the list is empty.
std::vector<IAssetQueryResultPtr> Items(const IAssetFolderPtr& folder) {
    std::vector<IAssetQueryResultPtr> results;
    auto it = folder->CreateIterator(0, nullptr, nullptr, nullptr);
    if (!it || it->Begin() != 0) return results;
    for (; it->IsValid(); it->Increment()) results.push_back(it->Current());
    return results;
}

}  // namespace

TEST(PSTAppointmentSamples, HolidayCalendarOfCorruptedOlm) {
    MENVARA_SAMPLE_OR_SKIP(path, "Corrupted.olm");
    auto archive = std::make_shared<OLMArchiveStore>(path.string(), L"", ":memory:");
    ASSERT_EQ(archive->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    auto calendar = archive->RetrieveFolderByPath({L"Outlook", L"Calendar", L"United Kingdom holidays", L"Calendar"});
    ASSERT_TRUE(calendar);
    PstStore store;
    auto context = store.MakeContext();
    // Kept in step with store.made: each asset asks for one message, so assets[i] and made[i]
    // belong together in the comparison below.
    std::vector<std::shared_ptr<OLMCalendarAsset>> assets;
    for (const auto& result : Items(calendar)) {
        auto asset = std::dynamic_pointer_cast<OLMCalendarAsset>(result->GetAsset());
        ASSERT_TRUE(asset) << result->GetText();
        ASSERT_EQ(asset->ConvertToPST(*context, store.NewMessage()), 0);
        assets.push_back(asset);
    }
    ASSERT_EQ(assets.size(), 108u);
    // Reopened once, after the whole folder is written, so that the check covers the items
    // together.
    auto reopened = store.db->reopen();
    const auto problems = reopened->check();
    EXPECT_TRUE(problems.empty()) << problems.front();
    int yearly = 0;
    for (size_t i = 0; i < assets.size(); ++i) {
        const OLMAppointment& item = *assets[i]->GetItem();
        ReadBack back(reopened, store.made[i]);
        auto appt = [&](uint32_t lid, uint16_t type) { return back.Named(PSETID_Appointment, lid, type); };
        std::wstring subject, zone;
        // The archive item is asked by fixed tag, or further down by the bare numeric name; only
        // the PST side needs its names mapped to tags first.
        item.GetWString(0x0037001F, subject);
        SCOPED_TRACE(DrovaneStringUtilities::WStringToUTF8(subject));
        EXPECT_EQ(back.String(0x0037001F), subject);
        EXPECT_EQ(back.String(0x001A001F), L"IPM.Appointment");
        time_t start = 0, end = 0;
        ASSERT_TRUE(item.GetTime(0x00600040, start));
        ASSERT_TRUE(item.GetTime(0x00610040, end));
        EXPECT_EQ(back.Time(appt(Lid::StartWhole, PT_SYSTIME)), start);
        EXPECT_EQ(back.Time(appt(Lid::EndWhole, PT_SYSTIME)), end);
        // Both times are in seconds, the stored duration in minutes.
        EXPECT_EQ(back.Long(appt(Lid::Duration, PT_LONG)), static_cast<uint32_t>((end - start) / 60));
        if (item.GetWString(Lid::TimeZoneDescription, zone) && !zone.empty()) {
            EXPECT_EQ(back.String(appt(Lid::TimeZoneDescription, PT_UNICODE)), zone);
        }
        bool recurring = false, reminder = false;
        item.GetBool(Lid::Recurring, recurring);
        EXPECT_EQ(back.message->bag().get_value_1(appt(Lid::Recurring, PT_BOOLEAN)) != 0, recurring);
        if (recurring) {
            const auto f = ReadRecurrenceFields(back.Bytes(appt(Lid::Recur, PT_BINARY)));
            EXPECT_TRUE(f.complete);
            if (f.recurFrequency == kRecurFrequencyYearly) {
                ++yearly;
                // A yearly pattern counts its period in months, so every year is 12.
                EXPECT_EQ(f.period, 12u);
                EXPECT_EQ(back.Long(appt(Lid::RecurrenceType, PT_LONG)), 4u);
                // The first occurrence's local day and time in the item's own zone.
                const time_t local = UTCToZoneLocalTime(start, item.GetTimeZone(), true);
                // The integer division cuts the time of day off, leaving midnight; the remainder
                // in the next line is that time of day. For 09:00 the remainder is 540.
                EXPECT_EQ(f.startDate, TimeToMinutes1601(local) / 1440 * 1440);
                EXPECT_EQ(f.startTimeOffset, TimeToMinutes1601(local) % 1440);
            }
        }
        item.GetBool(Lid::ReminderSet, reminder);
        EXPECT_EQ(back.message->bag().get_value_1(back.Named(PSETID_Common, Lid::ReminderSet, PT_BOOLEAN)) !=
                      0,
                  reminder);
        const size_t attendees = static_cast<size_t>(std::distance(item.AttendeesBegin(), item.AttendeesEnd()));
        // One row per attendee of the item and no more, so nothing is added to the table for an
        // organizer.
        EXPECT_EQ((*back.message->get_recipient_table())->size(), attendees);
    }
    // Makes sure the yearly branch above was really entered, since its checks would otherwise pass
    // unseen.
    EXPECT_EQ(yearly, 7);
}

TEST(PSTAppointmentSamples, ICalendarFiles) {
    MENVARA_SAMPLE_OR_SKIP(holidays, "US-Holidays.ics");
    MENVARA_SAMPLE_OR_SKIP(app, "app.ics");
    {
        ICSCalendarEventAsset asset(holidays);
        PstStore store;
        auto context = store.MakeContext();
        ASSERT_EQ(asset.ConvertToPST(*context, store.NewMessage()), 0);
        // One appointment per event of the file.
        ASSERT_EQ(store.made.size(), 32u);
        auto reopened = store.db->reopen();
        EXPECT_TRUE(reopened->check().empty());
        ReadBack first(reopened, store.made[0]);
        auto appt = [&](ReadBack& b, uint32_t lid, uint16_t type) { return b.Named(PSETID_Appointment, lid, type); };
        EXPECT_EQ(first.String(0x0037001F), L"Christmas");
        EXPECT_EQ(first.Time(appt(first, Lid::StartWhole, PT_SYSTIME)), 1482624000);  // 2016-12-25
        // An all-day event of one day: 24 * 60 minutes, with the all-day flag set.
        EXPECT_EQ(first.Long(appt(first, Lid::Duration, PT_LONG)), 1440u);
        EXPECT_EQ(first.message->bag().get_value_1(appt(first, Lid::SubType, PT_BOOLEAN)), 1);
        // The details are checked on the first event only; the rest must at least have a subject
        // and a start.
        for (pstcore::node_id id : store.made) {
            ReadBack b(reopened, id);
            EXPECT_FALSE(b.String(0x0037001F).empty());
            EXPECT_TRUE(b.Has(appt(b, Lid::StartWhole, PT_SYSTIME)));
        }
    }
    {
        ICSCalendarEventAsset asset(app);
        PstStore store;
        auto context = store.MakeContext();
        ASSERT_EQ(asset.ConvertToPST(*context, store.NewMessage()), 0);
        ASSERT_EQ(store.made.size(), 1u);
        auto reopened = store.db->reopen();
        EXPECT_TRUE(reopened->check().empty());
        ReadBack b(reopened, store.made[0]);
        EXPECT_EQ(b.String(0x0C1F001F), L"organizer@domain.com");
        EXPECT_EQ(b.String(b.Named(PSETID_Appointment, Lid::Location, PT_UNICODE)), L"Home");
        // 2017-02-13 20:44:05 UTC: the seconds are kept and not rounded to a minute.
        EXPECT_EQ(b.Time(b.Named(PSETID_Appointment, Lid::StartWhole, PT_SYSTIME)), 1487018645);
        EXPECT_GE((*b.message->get_recipient_table())->size(), 2u);

        // Every inline ATTACH as python3-icalendar reads it: name, size and SHA-256.
        const std::string command = std::string(MENVARA_PYTHON) +
                                    " -c \"import sys,icalendar,hashlib,base64\n"
                                    "cal=icalendar.Calendar.from_ical(open(sys.argv[1],'rb').read())\n"
                                    "for ev in cal.walk('VEVENT'):\n"
                                    " a=ev.get('ATTACH',[])\n"
                                    " for p in (a if isinstance(a,list) else [a]):\n"
                                    "  d=base64.b64decode(str(p))\n"
                                    "  print(p.params.get('X-FILENAME'),len(d),hashlib.sha256(d).hexdigest())\" '" +
                                    app.string() + "'";
        // Multisets, because the order of the attachments is not compared while two equal ones
        // must still count twice.
        std::multiset<std::string> expected, got;
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) expected.insert(std::string(line, std::strcspn(line, "\n")));
        // A nonzero status means the script failed, for example because the icalendar module is
        // not installed, and the test stops before it compares an incomplete list.
        ASSERT_EQ(::pclose(pipe), 0);
        ASSERT_EQ(expected.size(), 3u);
        auto& table = *b.message->get_attachment_table()->impl();
        for (uint64_t row = 0; row < table.size(); ++row) {
            property_bag bag(b.message->get_node()->lookup(table.get_row_id(row)));
            const auto name = bag.get_value_variable(0x3707001F);
            const auto data = bag.get_value_variable(0x37010102);
            // The digest is a newly allocated string of lower-case hex, the form hexdigest gives;
            // it has to be released with g_free once it has been copied.
            gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, data.data(), data.size());
            // Builds the same text the script prints: name, size and digest with single spaces
            // between them.
            got.insert(DrovaneStringUtilities::WStringToUTF8(
                           DrovaneStringUtilities::UTF16LEBytesToWString(name.data(), name.size())) +
                       " " + std::to_string(data.size()) + " " + hex);
            g_free(hex);
        }
        EXPECT_EQ(got, expected);
    }
}
