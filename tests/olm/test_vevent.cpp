// Appointments to VEVENT text: lines, zones, all-day days, alarm, attendees,
// recurrence and extra occurrences; read back with python3-icalendar and
// python3-vobject, and the sample's yearly holidays expanded with dateutil.
#include "olm/OLMAppointment.h"
#include "olm/OLMAppointmentToICSConverter.h"

#include "tests/formats/ics_vcf_test_support.h"
#include "common/DVDate.h"
#include "tests/support/CalendarCheck.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <ctime>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace menvara::test;

// Nodes are handles into the tree that doc owns, so the document travels with the appointments
// built from its nodes. Members are destroyed in reverse order of declaration: the appointments go
// first and the tree last, so keep doc declared above them.
struct CalendarDocument {
    pugi::xml_document doc;
    std::vector<std::unique_ptr<OLMAppointment>> appointments;
};

// Held by pointer because an xml_document can't be copied. A text that fails to parse is reported
// but doesn't stop the caller, which then gets an empty list. Only direct "appointment" children
// of a root called "appointments" are taken; under another root the list is empty too.
std::unique_ptr<CalendarDocument> Load(const std::string& xml) {
    auto d = std::make_unique<CalendarDocument>();
    EXPECT_TRUE(d->doc.load_buffer(xml.data(), xml.size()));
    for (pugi::xml_node node : d->doc.child("appointments").children("appointment"))
        d->appointments.push_back(std::make_unique<OLMAppointment>(node));
    return d;
}

// Makes another default zone and locale current for one scope; the test
// program's own pins (UTC, en_US) come back afterwards.
class HostSettings {
public:
    // ICU's defaults belong to the whole process, so the object must exist before the conversion
    // it is meant to influence. adoptDefault takes ownership of the zone that createTimeZone
    // allocates. An unknown zone name gives no error there, only a zone that behaves as GMT, so a
    // misspelt name shows up as unexpected times.
    explicit HostSettings(const char* zone, const char* locale = "en_US") {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
    }
    // Sets fixed values, not the ones found on construction. With one HostSettings inside the
    // scope of another, the end of the inner one would leave UTC and en_US for the rest of the
    // outer scope; that is why loops create it inside the body, one per round.
    ~HostSettings() {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
};

// Random UUIDs replaced by "<uuid>".
std::string Masked(const std::string& text) {
    // Matches version 4 UUIDs in lower case: the third group starts with 4, the fourth with 8, 9,
    // a or b. Fixed identifiers such as "series-1" therefore stay visible after masking. Static,
    // so the expression is compiled once however often it is used.
    static const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_replace(text, kUuid, "<uuid>");
}

// A new converter for each call, so nothing carries over from one appointment to the next. A
// non-zero result is reported as a failure, but whatever was written is still returned, so the
// caller's own messages can show it. The flag chooses between the host's zone and the
// appointment's for single timed events.
std::string ToEvents(const OLMAppointment& appointment, bool useDefaultZone = true) {
    OLMAppointmentToICSConverter converter(useDefaultZone);
    std::ostringstream out;
    EXPECT_EQ(converter.Convert(out, appointment), 0);
    return out.str();
}

// Takes the whole way from item to XML to parsed appointment to text, so the reading side is
// exercised as well. The document stays alive in d until the text is complete. at(0) throws when
// the XML gave no appointment, which fails the test instead of reading past the list.
std::string Convert(const OlmAppointmentItem& item, bool useDefaultZone = true) {
    auto d = Load(olmxml::CalendarDocument({item}));
    return ToEvents(*d->appointments.at(0), useDefaultZone);
}

// The events must already end in CRLF, or be empty, because END:VCALENDAR is appended with no
// separator of its own.
std::string Calendar(const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Menvara//Test//EN\r\n" + events + "END:VCALENDAR\r\n";
}

TEST(VEventLines, MeetingInUTC) {
    OlmAppointmentItem meeting = SampleAppointments()[0];
    // Without a stored UUID the converter makes random ones, which Masked can turn into a constant
    // text.
    meeting.uuid.clear();
    // Comparing the complete text pins the order of the properties and the absence of further
    // ones, besides the values. It also fixes the escapes: ";" becomes "\;", "," inside a value
    // becomes "\,", and a line break becomes "\n", while the comma between two categories stays
    // bare. The times end in Z because the program's default zone is UTC here.
    EXPECT_EQ(Masked(Convert(meeting)),
              "BEGIN:VEVENT"
              "\r\nUID:<uuid>\r\nX-ENTOURAGE_UUID:<uuid>"
              "\r\nDTSTAMP:20160609T162055Z\r\nLAST-MODIFIED:20160609T162055Z"
              "\r\nDTSTART:20190305T140000Z\r\nDTEND:20190305T153000Z"
              "\r\nCLASS:PUBLIC\r\nTRANSP:OPAQUE"
              "\r\nCATEGORIES:Work,\r\n Review"
              "\r\nSUMMARY:Design review\\; part 2"
              "\r\nORGANIZER:MAILTO:ann@example.com"
              "\r\nATTENDEE;ROLE=REQ-PARTICIPANT;CN=\"Bob Smith\";RSVP=TRUE:MAILTO:bob@example.com"
              "\r\nATTENDEE;ROLE=OPT-PARTICIPANT;RSVP=FALSE;PARTSTAT=TENTATIVE:MAILTO:cy@example.com"
              "\r\nDESCRIPTION:\r\n Agenda:\\n1. Scope\\n2. Dates"
              "\r\nLOCATION:Room 4\\, Building B"
              "\r\nBEGIN:VALARM\r\nX-WR-ALARMUID:<uuid>\r\nTRIGGER:-PT15M\r\nACTION:DISPLAY"
              "\r\nDESCRIPTION:Reminder\r\nEND:VALARM"
              "\r\nEND:VEVENT\r\n");
}

// Times by host zone: a "Z" time never carries a TZID; a single event is
// written in the host's zone, a series in its own zone (where its rule holds),
// and the days of an all-day event are the days of its own zone.
struct ZoneCase {
    // An ICU zone name; it also becomes the name of the test.
    const char* zone;
    // Each entry has CRLF on both sides, so finding it proves a complete line and not just the
    // beginning of a longer one.
    std::vector<std::string> meeting;
};
// GoogleTest uses this to name the parameter in failure output; without it the struct would be
// printed as raw bytes.
std::ostream& operator<<(std::ostream& os, const ZoneCase& c) { return os << c.zone; }

class VEventHostZone : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(VEventHostZone, WritesTimesInTheHostZone) {
    // Must come before the conversions below, which consult the default zone, and stay alive until
    // the last of them.
    HostSettings host(GetParam().zone);
    const std::vector<OlmAppointmentItem> items = SampleAppointments();
    const std::string meeting = Convert(items[0]);
    for (const std::string& line : GetParam().meeting) EXPECT_NE(meeting.find(line), std::string::npos) << line << "\n" << meeting;
    EXPECT_EQ(meeting.find(";TZID=\"UTC\""), std::string::npos);
    // The same dates are expected on each host. DTEND is exclusive in iCalendar, so the single day
    // 1 January ends on 20120102.
    const std::string holiday = Convert(items[1]);
    EXPECT_NE(holiday.find("\r\nDTSTART;VALUE=DATE:20120101\r\nDTEND;VALUE=DATE:20120102\r\n"), std::string::npos)
        << holiday;
    EXPECT_NE(holiday.find("\r\nTRANSP:TRANSPARENT\r\n"), std::string::npos);
    EXPECT_NE(holiday.find("\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=1;BYMONTHDAY=1;WKST=SU\r\n"), std::string::npos)
        << holiday;
    // A rule repeats a wall-clock time, so the zone it is written in matters. New York went to
    // summer time on 10 March 2019, Berlin on 31 March and Tokyo not at all; the same series
    // written in New York or Tokyo time would leave 09:00 in Berlin for part of its run.
    const std::string weekly = Convert(items[2]);
    EXPECT_NE(weekly.find("\r\nDTSTART;TZID=\"Europe/Berlin\":20190304T090000\r\n"
                          "DTEND;TZID=\"Europe/Berlin\":20190304T091500\r\n"),
              std::string::npos)
        << weekly;
    EXPECT_NE(weekly.find("\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=10;WKST=SU\r\n"), std::string::npos);
}

// The meeting is at 14:00 to 15:30 UTC on 5 March. New York is still at UTC-5 that day, giving
// 09:00 to 10:30. Tokyo is at UTC+9, giving 23:00 to 00:30, so its DTEND falls on 6 March and
// shows that the date is converted along with the hour.
INSTANTIATE_TEST_SUITE_P(
    Hosts, VEventHostZone,
    ::testing::Values(ZoneCase{"UTC", {"\r\nDTSTART:20190305T140000Z\r\n", "\r\nDTEND:20190305T153000Z\r\n"}},
                      ZoneCase{"America/New_York",
                               {"\r\nDTSTART;TZID=\"America/New_York\":20190305T090000\r\n",
                                "\r\nDTEND;TZID=\"America/New_York\":20190305T103000\r\n"}},
                      ZoneCase{"Asia/Tokyo",
                               {"\r\nDTSTART;TZID=\"Asia/Tokyo\":20190305T230000\r\n",
                                "\r\nDTEND;TZID=\"Asia/Tokyo\":20190306T003000\r\n"}}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) {
        // Test names may hold only letters, digits and underscores, so "America/New_York" becomes
        // "America_New_York".
        std::string name = info.param.zone;
        for (char& c : name)
            if (c == '/') c = '_';
        return name;
    });

TEST(VEventLines, OwnZoneWhenNotTheHosts) {
    HostSettings host("Asia/Tokyo");
    // Passing false asks for the appointment's own zone: 14:00 UTC is 15:00 in Berlin (UTC+1). The
    // Tokyo host would have given 23:00, so the two choices can't be confused.
    const std::string meeting = Convert(SampleAppointments()[0], false);
    EXPECT_NE(meeting.find("\r\nDTSTART;TZID=\"Europe/Berlin\":20190305T150000\r\n"), std::string::npos) << meeting;
}

TEST(VEventLines, EdgesOfTheItem) {
    // Without a stored UUID: UID and X-ENTOURAGE_UUID agree, and differ per run.
    OlmAppointmentItem bare;
    bare.summary = "Bare";
    // Converted twice from the same item, so that the identifiers of two runs can be compared.
    const std::string first = Convert(bare);
    const std::string second = Convert(bare);
    std::smatch m;
    // Must succeed before m is used. The pattern also demands that the two lines follow each other
    // directly, with no blanks in either value.
    ASSERT_TRUE(std::regex_search(first, m, std::regex("\r\nUID:(\\S+)\r\nX-ENTOURAGE_UUID:(\\S+)\r\n")));
    EXPECT_EQ(m[1], m[2]);
    EXPECT_EQ(second.find(m[1].str()), std::string::npos);
    EXPECT_EQ(first.find("DTSTART"), std::string::npos) << "no start, no DTSTART";
    EXPECT_EQ(first.find("VALARM"), std::string::npos);

    // A reminder flag without delta: an alarm without trigger.
    auto noDelta = Load("<appointments><appointment><OPFCalendarEventGetHasReminder>1E0</OPFCalendarEventGetHasReminder>"
                        "<OPFCalendarEventIsRecurring>1</OPFCalendarEventIsRecurring>"
                        "<OPFCalendarEventCopyRecurrenceId>later</OPFCalendarEventCopyRecurrenceId>"
                        "</appointment></appointments>");
    // "1E0" has to count as a set flag for the alarm to appear at all. In the check below, ACTION
    // comes straight after the alarm's identifier, which leaves no room for a TRIGGER line.
    const std::string alarm = Masked(ToEvents(*noDelta->appointments[0]));
    EXPECT_NE(alarm.find("\r\nBEGIN:VALARM\r\nX-WR-ALARMUID:<uuid>\r\nACTION:DISPLAY"), std::string::npos) << alarm;
    EXPECT_EQ(alarm.find("RRULE"), std::string::npos) << "recurring without a pattern: no rule";
    EXPECT_EQ(alarm.find("RECURRENCE-ID"), std::string::npos) << "a recurrence id that is no date: no line";

    OlmAppointmentItem exception = SampleAppointments()[0];
    // This assignment replaces the whole set of extra fields the sample came with. The stored time
    // has no zone mark and comes out unchanged with a Z, the host's zone being UTC here.
    exception.fields = {{"OPFCalendarEventCopyRecurrenceId", "2019-03-12T14:00:00"}};
    exception.isPrivate = true;
    const std::string instance = Convert(exception);
    EXPECT_NE(instance.find("\r\nRECURRENCE-ID:20190312T140000Z\r\n"), std::string::npos) << instance;
    EXPECT_NE(instance.find("\r\nCLASS:PRIVATE\r\n"), std::string::npos);
}

// iCalendar wants UNTIL in the same form as DTSTART, so an all-day series needs a plain date. The
// stored end, 23:00 UTC on 31 December, is midnight of 1 January in the holiday's own zone. Taken
// in New York's zone it would be 31 December, and the occurrence of 1 January 2015 would be lost;
// hence the run on several hosts.
TEST(VEventLines, AllDayRuleEndsOnADate) {
    OlmAppointmentItem holiday = SampleAppointments()[1];
    // Has to be cleared for the end date to count.
    holiday.recurrence->noEnd = false;
    holiday.recurrence->endDate = "2014-12-31T23:00:00";  // 1 January 2015 in Amsterdam
    for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
        HostSettings host(zone);
        const std::string text = Convert(holiday);
        EXPECT_NE(text.find("\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=1;BYMONTHDAY=1;UNTIL=20150101;WKST=SU\r\n"),
                  std::string::npos)
            << zone << "\n" << text;
    }
}

TEST(VEventLines, ValuesNeverStartALine) {
    // Written as XML by hand, with character references for the line breaks: a literal line break
    // inside an attribute would be turned into a space by the parser and would never reach the
    // converter. Text, identifier, organizer, attendee address, attendee name and category each
    // get one.
    auto d = Load(
        "<appointments><appointment>"
        "<OPFCalendarEventCopySummary>Hi&#13;&#10;END:VEVENT</OPFCalendarEventCopySummary>"
        "<OPFCalendarEventCopyUUID>u1&#10;X-EVIL:1</OPFCalendarEventCopyUUID>"
        "<OPFCalendarEventCopyOrganizer>o@x&#10;X-EVIL:2</OPFCalendarEventCopyOrganizer>"
        "<OPFCalendarEventCopyAttendeeList><appointmentAttendee OPFCalendarAttendeeAddress=\"a@x&#10;X-EVIL:3\" "
        "OPFCalendarAttendeeName=\"Q&quot;&#10;X-EVIL:4\"/></OPFCalendarEventCopyAttendeeList>"
        "<OPFCalendarEventCopyCategoryList><category OPFCategoryCopyName=\"c&#10;X-EVIL:5\"/>"
        "</OPFCalendarEventCopyCategoryList>"
        "</appointment></appointments>");
    const std::string text = ToEvents(*d->appointments[0]);
    std::istringstream lines(text);
    int count = 0;
    // getline splits at LF only, so a correct line still has its CR at the end, and a bare LF
    // copied from a value would show as a line without one. The marker text may appear inside a
    // line or after the blank of a fold, but not at the start of a line, where a reader would take
    // it for a property.
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r') << line;
        EXPECT_NE(line.rfind("X-EVIL", 0), 0u) << line;
        // Both sides are booleans that must differ: a line starts with END:VEVENT exactly when
        // nothing follows it. This catches an event closed early by the summary as well as one
        // that is never closed.
        EXPECT_NE(line.rfind("END:VEVENT", 0) == 0, lines.peek() != EOF) << line;
    }
    // In the attendee's name the line break becomes a space and the double quote an apostrophe,
    // since a quoted parameter can't contain a double quote. The quotes themselves are needed
    // because of the colon in the name.
    EXPECT_NE(text.find(";CN=\"Q' X-EVIL:4\";"), std::string::npos) << text;
}

TEST(VEventLines, FileTextsDoNotFollowTheHostLocale) {
    const std::vector<OlmAppointmentItem> items = SampleAppointments();
    // This round runs under the program's own en_US and UTC, so it has to be finished before
    // HostSettings below changes both.
    std::string english;
    for (const auto& item : items) english += Masked(Convert(item));
    // Stays in force to the end of the test, so the second round is converted entirely under the
    // German settings.
    HostSettings german("Europe/Berlin", "de_DE");
    std::string inGerman;
    for (const auto& item : items) inGerman += Masked(Convert(item));
    // 14:00 UTC is 15:00 in Berlin, which proves that the new zone took effect. The next check
    // shows that LAST-MODIFIED stays in UTC with plain digits even so.
    EXPECT_NE(inGerman.find("\r\nDTSTART;TZID=\"Europe/Berlin\":20190305T150000\r\n"), std::string::npos) << inGerman;
    EXPECT_NE(inGerman.find("\r\nLAST-MODIFIED:20160609T162055Z\r\n"), std::string::npos);
    // Only the zone differs from the UTC run: no localised digits or names.
    EXPECT_EQ(std::regex_replace(inGerman, std::regex("[^\\x20-\\x7E\\r\\n]"), "?").size(), inGerman.size());
    EXPECT_EQ(inGerman.find("?"), english.find("?"));
}

// A pattern carrying exception records, as patterns made elsewhere may.
class ConverterWithExceptions : public OLMAppointmentToICSConverter {
public:
    using OLMAppointmentToICSConverter::OLMAppointmentToICSConverter;

protected:
    // Replaces only the step that writes the rule. It takes the appointment's own pattern, adds
    // two exception records and lets WritePattern do the writing; the list it returns is what the
    // base class turns into further events. The pattern is used without a null check, so this
    // converter is only for appointments that have one.
    RecurrenceOccurrenceList WriteRecurrence(std::ostream& out, const OLMAppointment& appointment, bool allDay) override {
        auto pattern = appointment.GetRecurrencePattern(appointment.GetTimeZone());
        // The count and the length of the list have to agree, so both are set to two before the
        // records are filled in.
        pattern->ExceptionCount = 2;
        pattern->ExceptionInfo.resize(2);
        // Wall-clock minutes since 1601 in the appointment's zone.
        pattern->ExceptionInfo[0].StartDateTime = TimeToMinutes1601(1552294800);  // 2019-03-11T09:00
        // The seconds passed in are wall-clock times read as if they were UTC, with no zone shift.
        // 1552295700 is 900 seconds after the start, hence 09:15. Both exceptions lie in the week
        // of 11 March, which an every-other-week series from 4 March skips, so they can't be
        // mistaken for ordinary occurrences of the rule.
        pattern->ExceptionInfo[0].EndDateTime = TimeToMinutes1601(1552295700);
        pattern->ExceptionInfo[1].StartDateTime = TimeToMinutes1601(1552467600);  // 2019-03-13T09:00
        pattern->ExceptionInfo[1].EndDateTime = TimeToMinutes1601(1552468500);
        return WritePattern(out, pattern, appointment.GetTimeZone(), allDay);
    }
};

TEST(VEventLines, ExceptionsBecomeEventsOfTheirOwn) {
    OlmAppointmentItem weekly = SampleAppointments()[2];
    // A fixed identifier makes it possible to check that the series and its exceptions share one
    // UID, which is how readers tie them together.
    weekly.uuid = "series-1";
    weekly.hasReminder = true;
    auto d = Load(olmxml::CalendarDocument({weekly}));
    ConverterWithExceptions converter(true);
    std::ostringstream out;
    EXPECT_EQ(converter.Convert(out, *d->appointments[0]), 0);
    const std::string text = out.str();
    // "[^]" matches any character, line breaks included, and the lazy "*?" stops at the nearest
    // END:VEVENT; a greedy match would swallow all events as one. An event with another UID isn't
    // matched and would show as a wrong count below.
    const std::regex event("BEGIN:VEVENT\r\nUID:series-1\r\n[^]*?END:VEVENT\r\n");
    std::vector<std::string> events;
    for (std::sregex_iterator it(text.begin(), text.end(), event), end; it != end; ++it) events.push_back(it->str());
    // Fatal on failure, because the checks below index into the list.
    ASSERT_EQ(events.size(), 3u) << text;
    EXPECT_NE(events[0].find("\r\nRRULE:"), std::string::npos);
    // The wall-clock minutes of the record reappear unchanged as Berlin time: 09:00 to 09:15, with
    // no further shift by the zone.
    EXPECT_NE(events[1].find("\r\nDTSTART;TZID=\"Europe/Berlin\":20190311T090000\r\n"
                             "DTEND;TZID=\"Europe/Berlin\":20190311T091500\r\n"),
              std::string::npos)
        << events[1];
    EXPECT_NE(events[2].find("\r\nDTSTART;TZID=\"Europe/Berlin\":20190313T090000\r\n"), std::string::npos);
    // Starts at 1 to leave out the series itself. An exception must not repeat the rule, or it
    // would begin a second series, but it does carry the reminder.
    for (size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i].find("RRULE"), std::string::npos);
        EXPECT_NE(events[i].find("BEGIN:VALARM"), std::string::npos);
    }
    // Masking removes the random identifiers, so the remaining difference lies in the content of
    // the two events.
    EXPECT_NE(Masked(events[1]), Masked(events[2]));
}

// ---- Recurrence rules by host zone --------------------------------------------

// Each pattern starts on Monday 4 March 2019 at 12:00 UTC, the same local day
// in the three zones of the series (UTC, New York, Tokyo); an end date ends on
// the local day 30 June 2019. The host's zone does not change the rule.
OlmRecurrence Pattern(const char* type, int interval, std::vector<std::string> days, int dayOfMonth, int week) {
    // A dayOfMonth or week of 0 stands for "not used by this type". No month is passed: yearly
    // rules take it from the start, hence BYMONTH=3 in the table. noEnd keeps its default here,
    // and Counted or Until clear it.
    OlmRecurrence r;
    r.type = type;
    r.start = "2019-03-04T12:00:00";
    r.interval = interval;
    r.days = std::move(days);
    r.dayOfMonth = dayOfMonth;
    r.week = week;
    return r;
}
// Works on a copy, so calls can be nested around Pattern in a table row. Use either this or Until
// on a pattern, since a rule may not have both COUNT and UNTIL.
OlmRecurrence Counted(OlmRecurrence r, int count) {
    r.noEnd = false;
    r.count = count;
    return r;
}
OlmRecurrence Until(OlmRecurrence r) {
    r.noEnd = false;
    // Noon UTC is 08:00 in New York and 21:00 in Tokyo, so the end is on 30 June in each of the
    // zones used.
    r.endDate = "2019-06-30T12:00:00";
    return r;
}

// One row is converted for three series zones on three hosts, nine texts in all. The name serves
// as summary and as test name, so it may contain only letters and digits.
struct RuleRow {
    const char* name;
    OlmRecurrence recurrence;
    std::string utc, newYork, tokyo;  // the RRULE value; newYork and tokyo empty: as in UTC
};
std::ostream& operator<<(std::ostream& os, const RuleRow& r) { return os << r.name; }

class VEventRecurrenceRules : public ::testing::TestWithParam<RuleRow> {};

TEST_P(VEventRecurrenceRules, RuleOfTheSeriesZoneOnEveryHost) {
    const RuleRow& row = GetParam();
    OlmAppointmentItem item;
    item.summary = row.name;
    item.start = "2019-03-04T12:00:00";
    item.end = "2019-03-04T13:00:00";
    item.recurrence = row.recurrence;
    // The series zones are given by display names, not by zone database names, so finding the
    // right UNTIL also proves that the names were resolved. An empty newYork or tokyo falls back
    // to the UTC rule.
    const std::pair<const char*, std::string> zones[] = {
        {"(UTC) Coordinated Universal Time", row.utc},
        {"(GMT-05:00) Eastern Time (US & Canada)", row.newYork.empty() ? row.utc : row.newYork},
        {"(GMT+09:00) Osaka, Sapporo, Tokyo", row.tokyo.empty() ? row.utc : row.tokyo}};
    for (const auto& [zoneName, want] : zones) {
        // The item is reused; only its zone changes between rounds, so a difference in the text
        // comes from the zone or the host.
        item.timeZone = zoneName;
        for (const char* hostZone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
            HostSettings host(hostZone);
            const std::string text = Convert(item);
            // The CRLF after the value matters: without it a rule with an unexpected extra part at
            // the end would pass.
            EXPECT_NE(text.find("\r\nRRULE:" + want + "\r\n"), std::string::npos)
                << zoneName << " on a " << hostZone << " host\n" << text;
        }
    }
}

// UNTIL is the last second of 30 June in the zone of the series, written in UTC. New York is at
// UTC-4 in June, so 23:59:59 becomes 03:59:59 on 1 July; Tokyo at UTC+9 gives 14:59:59 on 30 June.
// Rules without an end date are the same in the three zones. A week of 5 means the last one and
// becomes BYSETPOS=-1, while 9 is out of range and BYSETPOS is left out.
INSTANTIATE_TEST_SUITE_P(
    Table, VEventRecurrenceRules,
    ::testing::Values(
        RuleRow{"DailyNoEnd", Pattern("OPFRecurrencePatternDaily", 1, {}, 0, 0), "FREQ=DAILY;INTERVAL=1;WKST=SU", "", ""},
        RuleRow{"DailyEveryOtherDayCounted", Counted(Pattern("OPFRecurrencePatternDaily", 2, {}, 0, 0), 5),
                "FREQ=DAILY;INTERVAL=2;COUNT=5;WKST=SU", "", ""},
        RuleRow{"WeeklyWithDaysUntil",
                Until(Pattern("OPFRecurrencePatternWeekly", 1, {"monday", "thursday"}, 0, 0)),
                "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,TH;UNTIL=20190630T235959Z;WKST=SU",
                "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,TH;UNTIL=20190701T035959Z;WKST=SU",
                "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,TH;UNTIL=20190630T145959Z;WKST=SU"},
        RuleRow{"WeeklyEveryOtherWeekCounted",
                Counted(Pattern("OPFRecurrencePatternWeekly", 2, {"monday"}, 0, 0), 10),
                "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO;COUNT=10;WKST=SU", "", ""},
        RuleRow{"AbsoluteMonthlyEveryOtherMonth",
                Pattern("OPFRecurrencePatternAbsoluteMonthly", 2, {}, 4, 0),
                "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=4;WKST=SU", "", ""},
        RuleRow{"RelativeMonthlyFirstMondayUntil",
                Until(Pattern("OPFRecurrencePatternRelativeMonthly", 1, {"monday"}, 0, 1)),
                "FREQ=MONTHLY;INTERVAL=1;BYDAY=MO;BYSETPOS=1;UNTIL=20190630T235959Z;WKST=SU",
                "FREQ=MONTHLY;INTERVAL=1;BYDAY=MO;BYSETPOS=1;UNTIL=20190701T035959Z;WKST=SU",
                "FREQ=MONTHLY;INTERVAL=1;BYDAY=MO;BYSETPOS=1;UNTIL=20190630T145959Z;WKST=SU"},
        RuleRow{"RelativeMonthlyLastMonday", Pattern("OPFRecurrencePatternRelativeMonthly", 1, {"monday"}, 0, 5),
                "FREQ=MONTHLY;INTERVAL=1;BYDAY=MO;BYSETPOS=-1;WKST=SU", "", ""},
        RuleRow{"RelativeMonthlyPositionOutOfRange",
                Pattern("OPFRecurrencePatternRelativeMonthly", 1, {"monday"}, 0, 9),
                "FREQ=MONTHLY;INTERVAL=1;BYDAY=MO;WKST=SU", "", ""},
        RuleRow{"AbsoluteYearlyCounted", Counted(Pattern("OPFRecurrencePatternAbsoluteYearly", 1, {}, 4, 0), 3),
                "FREQ=YEARLY;INTERVAL=1;BYMONTH=3;BYMONTHDAY=4;COUNT=3;WKST=SU", "", ""},
        RuleRow{"AbsoluteYearlyEveryOtherYear", Pattern("OPFRecurrencePatternAbsoluteYearly", 2, {}, 4, 0),
                "FREQ=YEARLY;INTERVAL=2;BYMONTH=3;BYMONTHDAY=4;WKST=SU", "", ""},
        RuleRow{"RelativeYearlyFirstMondayEveryThirdYear",
                Pattern("OPFRecurrencePatternRelativeYearly", 3, {"monday"}, 0, 1),
                "FREQ=YEARLY;INTERVAL=3;BYMONTH=3;BYDAY=MO;BYSETPOS=1;WKST=SU", "", ""}),
    [](const ::testing::TestParamInfo<RuleRow>& info) { return std::string(info.param.name); });

TEST(VEventLines, UnknownPatternTypeWritesNoRule) {
    OlmAppointmentItem item;
    item.start = "2019-03-04T12:00:00";
    item.end = "2019-03-04T13:00:00";
    // A type name the converter has no rule for. The event itself must survive.
    item.recurrence = Pattern("OPFRecurrencePatternHourly", 1, {}, 0, 0);
    const std::string text = Convert(item);
    EXPECT_EQ(text.find("RRULE"), std::string::npos) << text;
    // The item still counts as a series although no rule is written: its start is given in its own
    // zone, 12:00 UTC as 13:00 in Berlin. A single event on this UTC host would have ended in Z.
    EXPECT_NE(text.find("\r\nDTSTART;TZID=\"Europe/Berlin\":20190304T130000\r\n"), std::string::npos) << text;
}

TEST(VEventLines, FoldsKeepUtf8SequencesWhole) {
    OlmAppointmentItem item;
    std::string summary;
    // Repeats a three-byte, a two-byte and a one-byte character, 120 bytes in total, which is more
    // than fits on one line. The mixed lengths make it likely that a fold by plain byte count
    // would land inside a character. The description holds the text twice and so is folded more
    // often.
    for (int i = 0; i < 60; ++i) summary += i % 3 == 0 ? "\xE2\x82\xAC" : (i % 3 == 1 ? "\xC3\xA9" : "a");
    item.summary = summary;
    item.descriptionPlain = summary + "\n" + summary;
    const std::string text = Convert(item);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_FALSE(line.empty());
        line.pop_back();  // CR
        // A continuation line starts with one blank that belongs to the fold, so the first byte of
        // the real content is the one after it.
        const std::string body = line.empty() || line[0] != ' ' ? line : line.substr(1);
        ASSERT_FALSE(body.empty()) << "empty continuation";
        // Bytes of the form 10xxxxxx continue a UTF-8 character. One at the start of a line means
        // that the fold cut the character in two.
        EXPECT_NE(static_cast<unsigned char>(body[0]) & 0xC0, 0x80) << "line starts inside a character: " << line;
        const unsigned char last = static_cast<unsigned char>(body.back());
        // The counterpart at the other end: a byte from 0xC0 upwards opens a longer character, so
        // its remaining bytes would be on the next line. A cut after the second of three bytes
        // isn't seen here, but by the check on the first byte of the line that follows.
        EXPECT_FALSE(last >= 0xC0) << "line ends with a lead byte: " << line;
    }
    EXPECT_NE(text.find("\r\nSUMMARY:"), std::string::npos);
}

// Every VEVENT carries a DTSTAMP: the last change, or the time of writing.
TEST(VEventLines, EveryEventHasADtstamp) {
    OlmAppointmentItem item = SampleAppointments()[0];
    // Takes away the last change, so the time of writing has to be used and no LAST-MODIFIED line
    // may appear.
    item.modDate.clear();
    // Read before the conversion, so the stamp can't be earlier. Only this lower bound is checked,
    // which keeps the test independent of how long the conversion takes.
    const time_t before = std::time(nullptr);
    const std::string text = Convert(item);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\r\nX-ENTOURAGE_UUID:\\S+\r\nDTSTAMP:(\\d{8}T\\d{6})Z\r\n")))
        << text;
    EXPECT_EQ(text.find("LAST-MODIFIED"), std::string::npos);
    char earliest[32];
    FormatICalDateTime(before, earliest, sizeof earliest, icu::TimeZone::getGMT(), false);
    // Both texts have the same fixed-width form, year first, so comparing them as strings compares
    // the times. The pattern captures the stamp without its Z, which is added back here.
    EXPECT_GE(m[1].str() + "Z", std::string(earliest));
}

// The events of an appointment name zones by TZID; WriteTimeZones gives a VTIMEZONE
// for each of them, the archive's own when its TZID is the zone's, ICU's otherwise.
std::string EventsWithZones(const OLMAppointment& appointment) {
    // Both calls go to the same converter but into separate streams, because the zones are asked
    // for after the events and yet have to stand in front of them. The result has no VCALENDAR
    // frame; Calendar adds it where a reader needs one.
    OLMAppointmentToICSConverter converter(true);
    std::ostringstream events, zones;
    EXPECT_EQ(converter.Convert(events, appointment), 0);
    converter.WriteTimeZones(zones, appointment);
    return zones.str() + events.str();
}

TEST(VEventTimeZones, EveryZoneNamedByATzidIsDefined) {
    if (!icsvcf_test::PythonHasModule("icalendar")) GTEST_SKIP() << "python3-icalendar not available";
    // Covers the ways a start can be written. The meeting needs no zone on a UTC host, where its
    // times end in Z, and the host's zone on a New York host. The weekly series needs Berlin on
    // either host. An all-day event has dates without a TZID.
    struct Case {
        const char* host;
        size_t item;
        std::vector<std::string> zones;  // TZIDs of the VTIMEZONEs written
    } cases[] = {
        {"UTC", 0, {}},
        {"UTC", 2, {"Europe/Berlin"}},
        {"America/New_York", 0, {"America/New_York"}},
        {"America/New_York", 2, {"Europe/Berlin"}},
        {"Asia/Tokyo", 1, {}},  // all-day: dates only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.item));
        HostSettings host(c.host);
        auto d = Load(olmxml::CalendarDocument({SampleAppointments()[c.item]}));
        const std::string text = EventsWithZones(*d->appointments[0]);
        std::vector<std::string> zones;
        // Captures the TZID as it stands in the definition, without the double quotes that the
        // DTSTART parameter has around it.
        const std::regex zoneStart("BEGIN:VTIMEZONE\r\nTZID:([^\r]+)\r\n");
        for (std::sregex_iterator it(text.begin(), text.end(), zoneStart), end; it != end; ++it)
            zones.push_back((*it)[1]);
        // Compares the complete list, so a zone that no event needs or one written twice fails as
        // well as a missing one.
        EXPECT_EQ(zones, c.zones) << text;
        // Looks at the matter from the events' side: no TZID may be used without a definition in
        // the same calendar.
        EXPECT_TRUE(ZonesWithoutDefinition(Calendar(text)).empty()) << text;
        // Each line of a zone is a property line of at most 75 octets.
        std::istringstream lines(text.substr(0, text.find("BEGIN:VEVENT")));
        // For the cases without zones this part of the text is empty and the loop doesn't run. The
        // CR is removed before measuring, as the limit of 75 octets doesn't include the line
        // break.
        for (std::string line; std::getline(lines, line);) {
            ASSERT_EQ(line.back(), '\r');
            line.pop_back();
            EXPECT_LE(line.size(), 75u) << line;
            EXPECT_TRUE(line[0] == ' ' || line.find(':') != std::string::npos) << line;
        }
    }

    // The zone's offsets, as python3-icalendar reads the VTIMEZONE, are those of the
    // zone database, in winter and in summer, before and after the series.
    HostSettings host("UTC");
    // The weekly series is the one that names Berlin even on a UTC host, so the file is sure to
    // contain a VTIMEZONE.
    auto d = Load(olmxml::CalendarDocument({SampleAppointments()[2]}));
    const auto dir = MakeTempDir("menvara-vtimezone");
    icsvcf_test::WriteFile(dir / "zone.ics", Calendar(EventsWithZones(*d->appointments[0])));
    // The script builds a zone from the VTIMEZONE alone and compares its offset at 09:00 with that
    // of Python's zone database. Depending on the library, to_tz gives a zone that needs localize
    // or a plain tzinfo, hence the two ways to get the offset. A line with False names the day on
    // which they part.
    EXPECT_EQ(icsvcf_test::RunPython(R"PY(
import sys, datetime, icalendar
from zoneinfo import ZoneInfo
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
tz = cal.walk('VTIMEZONE')[0].to_tz()
for day in ('1985-01-15', '1985-07-15', '2019-03-04', '2019-07-01', '2030-12-01'):
    local = datetime.datetime.fromisoformat(day + 'T09:00:00')
    ours = tz.localize(local).utcoffset() if hasattr(tz, 'localize') else local.replace(tzinfo=tz).utcoffset()
    print(day, ours == local.replace(tzinfo=ZoneInfo('Europe/Berlin')).utcoffset())
)PY",
                                     dir / "zone.ics"),
              "1985-01-15 True\n1985-07-15 True\n2019-03-04 True\n2019-07-01 True\n2030-12-01 True\n");
}

TEST(VEventTimeZones, TheArchivesOwnZoneTextWhenItsTzidMatches) {
    HostSettings host("UTC");
    OlmAppointmentItem weekly = SampleAppointments()[2];
    // The X-FROM-ARCHIVE line occurs in no generated zone, so it shows which of the two sources
    // was used. The line breaks are bare LF on purpose: the output must have CRLF.
    weekly.fields["OPFCalendarEventGetTimeZoneICSData"] =
        "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTIMEZONE\nTZID:Europe/Berlin\nX-FROM-ARCHIVE:1\nBEGIN:STANDARD\n"
        "DTSTART:16011028T030000\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n"
        "END:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:16010325T020000\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\n"
        "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\nEND:VTIMEZONE\nEND:VCALENDAR\n";
    auto d = Load(olmxml::CalendarDocument({weekly}));
    const std::string text = EventsWithZones(*d->appointments[0]);
    // rfind with position 0 can match only at the very beginning, so this is a starts-with check.
    // The text must open with the zone itself, without the VCALENDAR and VERSION lines around it
    // in the stored data.
    EXPECT_EQ(text.rfind("BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nX-FROM-ARCHIVE:1\r\nBEGIN:STANDARD\r\n", 0), 0u) << text;
    // The stored END:VCALENDAR must be gone too: the first event follows the end of the zone
    // directly.
    EXPECT_NE(text.find("\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\n"), std::string::npos) << text;

    // A zone text of another TZID (the archives name zones by their display names) is
    // not used.
    weekly.fields["OPFCalendarEventGetTimeZoneICSData"] =
        "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna\r\n"
        "X-FROM-ARCHIVE:1\r\nEND:VTIMEZONE\r\nEND:VCALENDAR\r\n";
    // Loaded anew, because the appointment built earlier still comes from the XML with the
    // matching TZID.
    auto other = Load(olmxml::CalendarDocument({weekly}));
    const std::string icu = EventsWithZones(*other->appointments[0]);
    // The events still name Europe/Berlin, so a definition under that name has to come from
    // somewhere: ICU's takes the place of the stored one.
    EXPECT_EQ(icu.rfind("BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n", 0), 0u) << icu;
    EXPECT_EQ(icu.find("X-FROM-ARCHIVE"), std::string::npos);
}

// ---- Read back by independent parsers ------------------------------------------

const char* kIcalendarScript = R"PY(
import sys, datetime, icalendar, vobject
from zoneinfo import ZoneInfo
from dateutil.rrule import rrulestr
text = open(sys.argv[1], 'rb').read()
cal = icalendar.Calendar.from_ical(text)
events = cal.walk('VEVENT')
for e in events:
    start = e.decoded('DTSTART') if 'DTSTART' in e else None
    line = 'EVENT %s|%s' % (e.get('SUMMARY'), start.isoformat() if start is not None else '')
    if 'CATEGORIES' in e:
        cats = e['CATEGORIES']
        cats = cats if isinstance(cats, list) else [cats]
        print('CATEGORIES ' + '|'.join(str(c) for v in cats for c in v.cats))
    if 'RRULE' in e:
        rule = e['RRULE'].to_ical().decode()
        days = list(rrulestr(rule, dtstart=start))[:3] if 'UNTIL' in rule or 'COUNT' in rule else \
            [d for _, d in zip(range(3), rrulestr(rule, dtstart=start))]
        line += '|' + ','.join(d.strftime('%Y-%m-%d') for d in days[:3])
        if isinstance(start, datetime.datetime) and 'COUNT' in rule:
            # Wall-clock times of every occurrence in Berlin, where the series was made.
            key = str(e['DTSTART'].params.get('TZID', 'UTC'))
            berlin = ZoneInfo('Europe/Berlin')
            times = sorted({d.replace(tzinfo=ZoneInfo(key)).astimezone(berlin).strftime('%H:%M')
                            for d in (x.replace(tzinfo=None) for x in rrulestr(rule, dtstart=start))})
            print('BERLIN TIMES ' + ','.join(times))
    print(line)
parsed = vobject.readOne(text.decode('utf-8'))
print('VOBJECT %d' % len(parsed.contents.get('vevent', [])))
)PY";

// The script prints one EVENT line for each event, preceded by a CATEGORIES line if it has
// categories and a BERLIN TIMES line if it is a timed series with a COUNT, and a final VOBJECT
// line with the count from the second parser. Callers rely on this order. If the calendar can't be
// parsed, lines are missing and the callers' checks of the size fail.
std::vector<std::string> ReadBack(const std::string& calendar) {
    const auto dir = MakeTempDir("menvara-vevent");
    icsvcf_test::WriteFile(dir / "events.ics", calendar);
    std::istringstream output(icsvcf_test::RunPython(kIcalendarScript, dir / "events.ics"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    return lines;
}

// The script imports the three modules at its top, so one that is missing would stop it before any
// output. Tests skip in that case instead of failing.
bool HaveReaders() {
    return icsvcf_test::PythonHasModule("icalendar") && icsvcf_test::PythonHasModule("vobject") &&
           icsvcf_test::PythonHasModule("dateutil");
}

TEST(VEventReadBack, FixtureEventsInEveryHostZone) {
    if (!HaveReaders()) GTEST_SKIP() << "python3-icalendar, -vobject or -dateutil not available";
    for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
        HostSettings host(zone);
        std::string events;
        for (const auto& item : SampleAppointments()) events += Convert(item);
        const std::vector<std::string> got = ReadBack(Calendar(events));
        // Six lines: categories and event for the meeting, one event line for the holiday, Berlin
        // times and event for the series, and the VOBJECT count. Fatal, since the checks below use
        // fixed positions.
        ASSERT_EQ(got.size(), 6u) << zone << "\n" << (got.empty() ? "" : got[0]);
        EXPECT_EQ(got[0], "CATEGORIES Work|Review");
        // Cut after the first digits of the year, because the rest of the start depends on the
        // host's zone.
        EXPECT_EQ(got[1].substr(0, 31), "EVENT Design review; part 2|201") << got[1];
        EXPECT_EQ(got[2], "EVENT New Year's Day|2012-01-01|2012-01-01,2013-01-01,2014-01-01") << zone;
        // The series crosses the start of summer time (31 March) and stays at 09:00 in Berlin.
        EXPECT_EQ(got[3], "BERLIN TIMES 09:00") << zone;
        // Every other week on Monday and Wednesday: 4 and 6 March, then 18 March, with the week of
        // 11 March left out.
        EXPECT_NE(got[4].find("|2019-03-04,2019-03-06,2019-03-18"), std::string::npos) << zone << ": " << got[4];
        EXPECT_EQ(got[5], "VOBJECT 3");
    }
}

TEST(VEventReadBack, EveryAppointmentOfTheSampleArchive) {
    // Declares path, or skips the test when the sample isn't at hand.
    MENVARA_SAMPLE_OR_SKIP(path, "Corrupted.olm");
    if (!HaveReaders()) GTEST_SKIP() << "python3-icalendar, -vobject or -dateutil not available";
    for (const char* zone : {"UTC", "America/New_York"}) {
        HostSettings host(zone);
        // Keeps each loaded document alive for the whole round, next to the text gathered from it.
        std::vector<std::unique_ptr<CalendarDocument>> documents;
        std::string events;
        std::map<std::string, std::string> zones;
        // An archive can hold several calendar files; the events of all of them go into one
        // calendar.
        for (const auto& [entry, content] : ReadArchiveDocuments(path, "/Calendar.xml")) {
            documents.push_back(Load(content));
            for (const auto& appointment : documents.back()->appointments) {
                // Each zone once in the calendar, as a merged calendar holds it.
                const std::string text = EventsWithZones(*appointment);
                // EventsWithZones puts the zones first, so this position divides the text into
                // definitions and events.
                const size_t eventsStart = text.find("BEGIN:VEVENT");
                const std::regex block("BEGIN:VTIMEZONE\r\nTZID:([^\r]+)\r\n[\\s\\S]*?END:VTIMEZONE\r\n");
                // Searches only the part before the first event. emplace keeps the block already
                // stored for a TZID, so later copies are dropped; two definitions of one zone
                // would not belong in the same calendar.
                for (std::sregex_iterator it(text.begin(), text.begin() + eventsStart, block), end; it != end; ++it)
                    zones.emplace((*it)[1], (*it)[0]);
                events += text.substr(eventsStart);
            }
        }
        // Each block is put in front, which reverses the order of the zones. That does no harm, as
        // long as they all come before the events.
        for (const auto& [id, block] : zones) events = block + events;
        EXPECT_TRUE(ZonesWithoutDefinition(Calendar(events)).empty());
        const std::vector<std::string> got = ReadBack(Calendar(events));
        // 108 events with a line each and the final VOBJECT line. The total leaves no room for
        // CATEGORIES or BERLIN TIMES lines, so it also says that no event here produces one.
        ASSERT_EQ(got.size(), 109u) << zone << "\n" << (got.empty() ? "" : got[0]);
        EXPECT_EQ(got.back(), "VOBJECT 108");
        std::vector<std::string> recurring;
        // An event line has one bar between summary and start, and a second one only if it has a
        // rule, so two bars pick out the series.
        for (const std::string& line : got)
            if (std::count(line.begin(), line.end(), '|') == 2) recurring.push_back(line);
        EXPECT_EQ(recurring, (std::vector<std::string>{
                                 "EVENT New Year's Day|2012-01-01|2012-01-01,2013-01-01,2014-01-01",
                                 "EVENT New Year's Day (2nd Day) (Scotland)|2012-01-02|2012-01-02,2013-01-02,2014-01-02",
                                 "EVENT St. Patrick's Day (N. Ireland)|2012-03-17|2012-03-17,2013-03-17,2014-03-17",
                                 "EVENT Battle of the Boyne (N. Ireland)|2012-07-12|2012-07-12,2013-07-12,2014-07-12",
                                 "EVENT St. Andrew's Day (Scotland)|2012-11-30|2012-11-30,2013-11-30,2014-11-30",
                                 "EVENT Christmas Day|2012-12-25|2012-12-25,2013-12-25,2014-12-25",
                                 "EVENT Boxing Day|2012-12-26|2012-12-26,2013-12-26,2014-12-26"}))
            << zone;
    }
}

// ---- A series whose start is not a day of its pattern -------------------------

// The series begins on the first day of its pattern on or after the stored start:
// DTSTART (and DTEND, as long after it as before) stand on that day, so readers
// that count DTSTART as an occurrence and readers that do not expand the same days.
const char* kSeriesScript = R"PY(
import sys, datetime, icalendar
from dateutil.rrule import rrulestr
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
for e in cal.walk('VEVENT'):
    start, end = e.decoded('DTSTART'), e.decoded('DTEND')
    rule = e['RRULE'].to_ical().decode()
    days = list(rrulestr(rule, dtstart=start))
    if 'COUNT' not in rule and 'UNTIL' not in rule:
        days = days[:4] if len(days) < 100 else [d for _, d in zip(range(4), rrulestr(rule, dtstart=start))]
    fmt = '%Y-%m-%d' if not isinstance(start, datetime.datetime) else '%Y-%m-%dT%H:%M'
    print('%s|%s|%s|%s' % (e.get('SUMMARY'), start.strftime(fmt), int((end - start).total_seconds()),
                           ','.join(d.strftime(fmt) for d in days)))
)PY";

// Leaves the start empty because Pattern's fixed 4 March would be wrong here; EventsOfRows fills
// in the start of the row.
OlmRecurrence Off(const char* type, int interval, std::vector<std::string> days, int dayOfMonth, int week) {
    OlmRecurrence r = Pattern(type, interval, std::move(days), dayOfMonth, week);
    r.start.clear();
    return r;
}

// name doubles as the summary, by which the printed line is matched with the row. The days in
// expected are the full series for one with an end, and the first four for one without.
struct OffPatternRow {
    const char* name;
    const char* start;  // UTC; the series is made in Berlin (UTC+1, summer time from 31 March 2019)
    const char* end;
    bool allDay;
    OlmRecurrence recurrence;
    const char* expected;  // DTSTART|seconds to DTEND|the days a reader expands
};

// The rows' events as one calendar's VTIMEZONE and VEVENT text, and the line each
// row expects of the reader.
template <size_t N>
void EventsOfRows(const OffPatternRow (&rows)[N], std::string& events, std::vector<std::string>& expected) {
    // Each row is converted alone and its events are appended, so the calendar keeps the order of
    // the rows and the reader's output can be compared line by line.
    for (const OffPatternRow& row : rows) {
        OlmAppointmentItem item;
        item.summary = row.name;
        item.start = row.start;
        item.end = row.end;
        item.allDay = row.allDay;
        item.recurrence = row.recurrence;
        // The pattern begins at the event's own start, whether or not that day fits the pattern.
        // It needs recurrence to be set, which the line before ensures.
        item.recurrence->start = row.start;
        auto d = Load(olmxml::CalendarDocument({item}));
        const std::string text = EventsWithZones(*d->appointments.at(0));
        events += text.substr(text.find("BEGIN:VEVENT"));
        // Keeps the definitions of the first row that has any, so all rows must use the same zone.
        // An all-day row has none: its text starts with the event, an empty part is put in front,
        // and the next row is tried.
        if (events.find("BEGIN:VTIMEZONE") == std::string::npos)
            events = text.substr(0, text.find("BEGIN:VEVENT")) + events;
        expected.push_back(std::string(row.name) + "|" + row.expected);
    }
}

// What python3-icalendar and dateutil read of the events: a line per series.
std::vector<std::string> DaysReadByDateutil(const std::string& events, const char* folderName) {
    // Gives the lines exactly as printed. A failed script leaves the list short, and the
    // comparison with the expected rows then fails.
    const auto dir = MakeTempDir(folderName);
    icsvcf_test::WriteFile(dir / "series.ics", Calendar(events));
    std::istringstream output(icsvcf_test::RunPython(kSeriesScript, dir / "series.ics"));
    std::vector<std::string> got;
    for (std::string line; std::getline(output, line);) got.push_back(line);
    return got;
}

TEST(VEventSeriesStart, SeriesBeginsOnTheFirstDayOfItsPattern) {
    if (!HaveReaders()) GTEST_SKIP() << "python3-icalendar, -vobject or -dateutil not available";
    // Starts are in UTC, expected days in Berlin time: 09:00 becomes 10:00, and stays 10:00 after
    // 31 March. The middle number shows that the duration moves along with the start, for example
    // 5400 seconds for 90 minutes. A COUNT is counted from the moved start: five Mondays from 11
    // March end on 8 April, and the original Thursday doesn't use up one of them.
    const OffPatternRow rows[] = {
        // Thursday 7 March 2019, weekly on Monday: five Mondays from 11 March.
        {"WeeklyOnMondayFromAThursday", "2019-03-07T09:00:00", "2019-03-07T10:30:00", false,
         Counted(Off("OPFRecurrencePatternWeekly", 1, {"monday"}, 0, 0), 5),
         "2019-03-11T10:00|5400|2019-03-11T10:00,2019-03-18T10:00,2019-03-25T10:00,2019-04-01T10:00,"
         "2019-04-08T10:00"},
        // Every other week on Monday and Wednesday: the start's week has none left,
        // the next week of the series is the one two weeks on.
        {"EveryOtherWeekFromAThursday", "2019-03-07T09:00:00", "2019-03-07T10:00:00", false,
         Off("OPFRecurrencePatternWeekly", 2, {"monday", "wednesday"}, 0, 0),
         "2019-03-18T10:00|3600|2019-03-18T10:00,2019-03-20T10:00,2019-04-01T10:00,2019-04-03T10:00"},
        {"MonthlyOnTheFourthFromThe7th", "2019-03-07T09:00:00", "2019-03-07T10:00:00", false,
         Counted(Off("OPFRecurrencePatternAbsoluteMonthly", 1, {}, 4, 0), 3),
         "2019-04-04T10:00|3600|2019-04-04T10:00,2019-05-04T10:00,2019-06-04T10:00"},
        {"FirstMondayUntilJune", "2019-03-07T09:00:00", "2019-03-07T10:00:00", false,
         Until(Off("OPFRecurrencePatternRelativeMonthly", 1, {"monday"}, 0, 1)),
         "2019-04-01T10:00|3600|2019-04-01T10:00,2019-05-06T10:00,2019-06-03T10:00"},
        {"YearlyOnTheFourthOfMarchFromThe7th", "2019-03-07T09:00:00", "2019-03-07T10:00:00", false,
         Counted(Off("OPFRecurrencePatternAbsoluteYearly", 1, {}, 4, 0), 2),
         "2020-03-04T10:00|3600|2020-03-04T10:00,2021-03-04T10:00"},
        // Saturday 30 March 2019, the day after the last Friday of March.
        {"LastFridayOfMarchFromTheDayAfter", "2019-03-30T09:00:00", "2019-03-30T10:00:00", false,
         Off("OPFRecurrencePatternRelativeYearly", 1, {"friday"}, 0, 5),
         "2020-03-27T10:00|3600|2020-03-27T10:00,2021-03-26T10:00,2022-03-25T10:00,2023-03-31T10:00"},
        // A whole day: Thursday 7 March in Berlin, weekly on Monday.
        {"AllDayWeeklyFromAThursday", "2019-03-06T23:00:00", "2019-03-07T23:00:00", true,
         Counted(Off("OPFRecurrencePatternWeekly", 1, {"monday"}, 0, 0), 2),
         "2019-03-11|86400|2019-03-11,2019-03-18"},
        // A start on a day of the pattern stays.
        {"WeeklyFromAMonday", "2019-03-04T09:00:00", "2019-03-04T10:00:00", false,
         Counted(Off("OPFRecurrencePatternWeekly", 1, {"monday"}, 0, 0), 2),
         "2019-03-04T10:00|3600|2019-03-04T10:00,2019-03-11T10:00"},
    };
    // The expected lines don't mention the host, so the same table must hold on both.
    for (const char* hostZone : {"UTC", "America/New_York"}) {
        HostSettings host(hostZone);
        std::string events;
        std::vector<std::string> expected;
        EventsOfRows(rows, events, expected);
        EXPECT_EQ(DaysReadByDateutil(events, "menvara-series"), expected) << hostZone << "\n" << events;
    }
}

// ---- Series on the 29th, 30th and 31st -------------------------------------------

// A month pattern on a day that shorter months lack recurs on their last day: every
// month (every 2nd, 3rd month) has its occurrence, and the series begins on the
// first of them on or after its start. Each reader expands the days the pattern
// means: dateutil after python3-icalendar has read the calendar, and libical.
OlmRecurrence Late(const char* type, int interval, int dayOfMonth) {
    // These patterns use neither weekdays nor a week of the month, so both are left empty.
    return Off(type, interval, {}, dayOfMonth, 0);
}

TEST(VEventLateDays, EveryMonthHasItsOccurrence) {
    if (!HaveReaders()) GTEST_SKIP() << "python3-icalendar, -vobject or -dateutil not available";
    const char* monthly = "OPFRecurrencePatternAbsoluteMonthly";
    const char* yearly = "OPFRecurrencePatternAbsoluteYearly";
    // The stored day stays the target and is shortened only where the month is too short: day 31
    // gives 28 February, then 31 March again, not 28 March. With an interval the months are
    // stepped first, so every second month from 31 December gives 28 February, 30 April and 30
    // June. Yearly patterns take the month from the start, which makes day 31 in April always the
    // 30th.
    const OffPatternRow rows[] = {
        // Across the start of summer time (31 March): still 10:00 in Berlin.
        {"Day31SixTimes", "2019-01-31T09:00:00", "2019-01-31T10:00:00", false, Counted(Late(monthly, 1, 31), 6),
         "2019-01-31T10:00|3600|2019-01-31T10:00,2019-02-28T10:00,2019-03-31T10:00,2019-04-30T10:00,"
         "2019-05-31T10:00,2019-06-30T10:00"},
        {"Day30From10February", "2019-02-10T09:00:00", "2019-02-10T10:30:00", false, Counted(Late(monthly, 1, 30), 4),
         "2019-02-28T10:00|5400|2019-02-28T10:00,2019-03-30T10:00,2019-04-30T10:00,2019-05-30T10:00"},
        {"Day29CommonYear", "2019-01-29T09:00:00", "2019-01-29T10:00:00", false, Counted(Late(monthly, 1, 29), 3),
         "2019-01-29T10:00|3600|2019-01-29T10:00,2019-02-28T10:00,2019-03-29T10:00"},
        {"Day29LeapYear", "2020-01-29T09:00:00", "2020-01-29T10:00:00", false, Counted(Late(monthly, 1, 29), 3),
         "2020-01-29T10:00|3600|2020-01-29T10:00,2020-02-29T10:00,2020-03-29T10:00"},
        // The end date (30 June) is the last occurrence's day and is kept.
        {"Day31EveryTwoMonthsUntilJune", "2018-12-31T09:00:00", "2018-12-31T10:00:00", false,
         Until(Late(monthly, 2, 31)),
         "2018-12-31T10:00|3600|2018-12-31T10:00,2019-02-28T10:00,2019-04-30T10:00,2019-06-30T10:00"},
        {"Day30EveryThreeMonthsNoEnd", "2018-11-30T09:00:00", "2018-11-30T10:00:00", false, Late(monthly, 3, 30),
         "2018-11-30T10:00|3600|2018-11-30T10:00,2019-02-28T10:00,2019-05-30T10:00,2019-08-30T10:00"},
        {"Day29EveryThreeMonthsFromDecember", "2018-12-29T09:00:00", "2018-12-29T10:00:00", false,
         Counted(Late(monthly, 3, 29), 5),
         "2018-12-29T10:00|3600|2018-12-29T10:00,2019-03-29T10:00,2019-06-29T10:00,2019-09-29T10:00,"
         "2019-12-29T10:00"},
        // Whole days: 31 January 2020 in Berlin, and 10 February 2019 until 30 June.
        {"AllDayDay31", "2020-01-30T23:00:00", "2020-01-31T23:00:00", true, Counted(Late(monthly, 1, 31), 4),
         "2020-01-31|86400|2020-01-31,2020-02-29,2020-03-31,2020-04-30"},
        {"AllDayDay30From10FebruaryUntilJune", "2019-02-09T23:00:00", "2019-02-10T23:00:00", true,
         Until(Late(monthly, 1, 30)), "2019-02-28|86400|2019-02-28,2019-03-30,2019-04-30,2019-05-30,2019-06-30"},
        // Yearly on 29 February: 28 February in common years.
        {"Yearly29February", "2020-02-29T09:00:00", "2020-02-29T10:00:00", false, Counted(Late(yearly, 1, 29), 4),
         "2020-02-29T10:00|3600|2020-02-29T10:00,2021-02-28T10:00,2022-02-28T10:00,2023-02-28T10:00"},
        {"Yearly29FebruaryFromACommonYear", "2019-02-01T09:00:00", "2019-02-01T10:00:00", false,
         Counted(Late(yearly, 1, 29), 2), "2019-02-28T10:00|3600|2019-02-28T10:00,2020-02-29T10:00"},
        {"Yearly31April", "2019-04-01T08:00:00", "2019-04-01T09:00:00", false, Counted(Late(yearly, 1, 31), 2),
         "2019-04-30T10:00|3600|2019-04-30T10:00,2020-04-30T10:00"},
    };
    for (const char* hostZone : {"UTC", "America/New_York"}) {
        HostSettings host(hostZone);
        std::string events;
        std::vector<std::string> expected;
        // One set of events for both readers, so a difference between them can't come from the
        // conversion.
        EventsOfRows(rows, events, expected);
        EXPECT_EQ(DaysReadByDateutil(events, "menvara-late-days"), expected) << hostZone << "\n" << events;

        // libical: the same days (the first four of a series without end).
        std::vector<std::string> libical;
        std::vector<std::string> wanted;
        for (const ExpandedSeries& series : ExpandSeriesWithLibical(Calendar(events), 24)) {
            std::string days;
            // A series without end is cut to four days, as the Python script does. It is
            // recognised by "NoEnd" in its name, so a new row without end must have that in its
            // name too.
            for (size_t i = 0; i < series.starts.size() && (i < 4 || series.summary.find("NoEnd") == std::string::npos);
                 ++i)
                days += (i == 0 ? "" : ",") + series.starts[i];
            libical.push_back(series.summary + "|" + days);
        }
        // Drops the start and the duration from the expected line and keeps the name and what
        // follows the last bar: "Day31SixTimes|2019-01-31T10:00|3600|2019-01-31T10:00,..." becomes
        // "Day31SixTimes|2019-01-31T10:00,...".
        for (const std::string& line : expected) {
            const size_t name = line.find('|');
            wanted.push_back(line.substr(0, name) + "|" + line.substr(line.rfind('|') + 1));
        }
        // Compares the whole lists, so libical must return the series in the order of the rows,
        // with none missing.
        EXPECT_EQ(libical, wanted) << hostZone;
    }
}

}  // namespace
