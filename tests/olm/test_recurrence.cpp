// Recurrence patterns: reading archive XML, RRULE text (checked against Python's
// dateutil where it matters) and the MS-OXOCAL blob.
#include "olm/RecurrencePattern.h"

#include "common/DVDate.h"
#include "common/WindowsTimeZones.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ICU hands over a heap object that the caller must delete, hence the unique_ptr. An id ICU does
// not know gives a zone that behaves as GMT, not null, so a misspelt id shows up as shifted days
// or times in the expectations and not as a crash.
std::unique_ptr<icu::TimeZone> Zone(const char* id) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id));
}

// Midnight of a day in the unit of the pattern's dates, minutes counted from 1601. timegm reads
// the fields as UTC, so the zone of the machine running the tests has no influence. tm counts
// years from 1900 and months from 0, which is why both are shifted.
uint32_t MinutesOfDay(int year, int month, int day) {
    std::tm record{};
    record.tm_year = year - 1900;
    record.tm_mon = month - 1;
    record.tm_mday = day;
    return TimeToMinutes1601(timegm(&record));
}

// The recurrence element of an appointment.
struct RecurrenceXml {
    // The tests fill these members by position, so their order is part of the interface: start,
    // type, pattern, end. The start is a UTC time; the reader turns it into a local day with the
    // zone given to Convert.
    std::string start = "2019-03-04T09:00:00";
    std::string type;
    std::string pattern;  // further children of OPFRecurrencePattern
    // Cases that name only three members keep this and describe a series without end. Numbered and
    // EndsOn make the text for the other two kinds of end.
    std::string end = "<OPFRecurrenceIsNoEnd>1</OPFRecurrenceIsNoEnd>";

    // Joins the members as they stand, without escaping, so pattern and end must already be
    // well-formed XML. The end elements are siblings of the pattern element, while the interval,
    // the days and the day of the month go inside it.
    std::string Appointment() const {
        return "<appointment><OPFCalendarEventCopyRecurrence>"
               "<OPFRecurrenceCopyStartDate>" +
               start + "</OPFRecurrenceCopyStartDate>" + end +
               "<OPFRecurrencePattern><OPFRecurrencePatternType>" + type + "</OPFRecurrencePatternType>" + pattern +
               "</OPFRecurrencePattern></OPFCalendarEventCopyRecurrence></appointment>";
    }
};

// A day counts as chosen by an element with its name holding 1, so {"monday"} becomes
// <monday>1</monday> inside the days element. An empty list leaves that element empty.
std::string Days(std::initializer_list<const char*> names) {
    std::string xml = "<OPFRecurrencePatternDaysOfWeek>";
    for (const char* name : names) xml += std::string("<") + name + ">1</" + name + ">";
    return xml + "</OPFRecurrencePatternDaysOfWeek>";
}

// A series that ends after a number of occurrences. The count is text and not a number so that a
// test can also pass exponent forms, blanks or plain rubbish, as
// MalformedNumbersReadAsNothingOrAreHeldInRange does.
std::string Numbered(const char* count) {
    return std::string("<OPFRecurrenceIsNoEnd>0</OPFRecurrenceIsNoEnd><OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>"
                       "<OPFRecurrenceGetOccurenceCount>") +
           count + "</OPFRecurrenceGetOccurenceCount>";
}

// A series that ends on a date. Both other kinds of end are switched off explicitly, so the end
// date is the one statement about the end. The date is a UTC time like the start: 04:00 on 15 July
// is midnight of that day in New York.
std::string EndsOn(const char* date) {
    return std::string("<OPFRecurrenceIsNoEnd>0</OPFRecurrenceIsNoEnd><OPFRecurrenceIsNumbered>0</OPFRecurrenceIsNumbered>"
                       "<OPFRecurrenceHasEndDate>1</OPFRecurrenceHasEndDate><OPFRecurrenceCopyEndDate>") +
           date + "</OPFRecurrenceCopyEndDate>";
}

// What Convert makes of one appointment. The document lives as long as the pattern read from it,
// so a test can go on examining the pattern after Convert has returned.
struct Parsed {
    pugi::xml_document doc;
    std::shared_ptr<AppointmentRecurrencePatternStruct> pattern;
    std::string rule;
};

// The path most tests share: build the XML, read it into a pattern, write the pattern as RRULE
// text. The zone may be null, as several tests pass it. A failed load is reported with EXPECT
// because the ASSERT macros cannot be used in a function that returns a value. The pattern may
// come back null, so callers check it before looking inside.
std::unique_ptr<Parsed> Convert(const RecurrenceXml& xml, const icu::TimeZone* zone) {
    auto parsed = std::make_unique<Parsed>();
    EXPECT_TRUE(parsed->doc.load_string(xml.Appointment().c_str()));
    // 540 and 600 are minutes after midnight, 09:00 and 10:00. They are the same for all cases,
    // whatever start the XML names, and come back as StartTimeOffset and EndTimeOffset.
    parsed->pattern = XMLToAppointmentRecurrencePatternStruct(parsed->doc.child("appointment"), 540, 600, zone);
    std::ostringstream out;
    // With false, moved occurrences would be returned as a list and not written as RDATE. The XML
    // built here describes none, so the result is dropped and the text holds just the rule.
    AppointmentRecurrencePatternStructToRRule(parsed->pattern, zone, out, false);
    parsed->rule = out.str();
    return parsed;
}

// Runs a Python script with the Debian interpreter and answers its standard output.
std::string RunPython(const std::string& script) {
    std::string path = (menvara::test::MakeTempDir("menvara-rrule") / "check.py").string();
    // The stream is a temporary that closes at the end of this statement. That flushes the script
    // to disk before the interpreter is started on it; a named stream would still be open at that
    // point.
    std::ofstream(path) << script;
    // Standard error is merged into the output, so a Python traceback lands in the compared text
    // and is shown by the failing expectation.
    std::string command = std::string(MENVARA_PYTHON) + " " + path + " 2>&1";
    std::string output;
    // If no process can be started the output stays empty, which matches none of the texts the
    // callers expect.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// Starting an interpreter is slow, so the answer is kept in a static and found once per test
// process. A failed import prints a traceback, which differs from "ok" and so counts as not
// available.
bool HaveDateutil() {
    static const bool available = RunPython("import dateutil.rrule\nprint('ok')\n") == "ok\n";
    return available;
}

// The occurrence starts (ISO, local) that dateutil expands from DTSTART and our rule.
std::string ExpandWithDateutil(const std::string& dtstart, const std::string& rule, int limit) {
    // The rule text begins with its own line break, so appending it to the DTSTART line is enough
    // to give two separate lines.
    std::string text = dtstart + rule;
    // Turns the CRLF line ends of iCalendar into plain newlines for the Python string. The text
    // gets one character shorter with each replacement, so the loop ends.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
    // islice puts a bound on rules without COUNT or UNTIL, which would otherwise expand for a very
    // long time. The starts are printed to the minute, separated by blanks, and print adds the
    // newline that the test appends to its expected text.
    return RunPython("from dateutil.rrule import rrulestr\n"
                     "import itertools\n"
                     "text = '''" + text + "'''\n"
                     "r = rrulestr(text.strip())\n"
                     "print(' '.join(d.strftime('%Y-%m-%dT%H:%M') for d in itertools.islice(r, " +
                     std::to_string(limit) + ")))\n");
}

// ---- Reading and RRULE text -------------------------------------------------

struct RuleCase {
    // Also becomes the last part of the test's name, so it must be unique within the table and
    // made of letters and digits only.
    const char* name;
    RecurrenceXml xml;
    const char* zone;
    // The complete expected text, with the line break in front. An empty string means that nothing
    // at all may be written.
    std::string rule;
};
// GoogleTest uses this to print a failing parameter by its name; without it the report would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const RuleCase& c) { return os << c.name; }

class RRuleTextTest : public ::testing::TestWithParam<RuleCase> {};

// Reads one appointment in its zone and compares the whole rule text, so the order of the rule's
// parts is checked as well as their values.
TEST_P(RRuleTextTest, WritesTheRule) {
    auto zone = Zone(GetParam().zone);
    auto parsed = Convert(GetParam().xml, zone.get());
    ASSERT_TRUE(parsed->pattern);
    EXPECT_EQ(parsed->rule, GetParam().rule);
}

// Some values change on the way from XML to text. Week 5 means the last one and becomes
// BYSETPOS=-1. For the 30th, BYMONTHDAY=28,29,30 with BYSETPOS=-1 takes the latest of those days
// the month has, so February gives the 28th or 29th. For UNTIL, 04:00 UTC on 15 July is midnight
// in New York; the last second of that local day is 23:59:59 there, four hours behind UTC, thus
// 03:59:59 UTC on the 16th.
INSTANTIATE_TEST_SUITE_P(
    Patterns, RRuleTextTest,
    ::testing::Values(
        RuleCase{"WeeklyEveryTwoWeeksCounted",
                 {"2019-03-04T09:00:00", "OPFRecurrencePatternWeekly",
                  "<OPFRecurrencePatternInterval>2</OPFRecurrencePatternInterval>" + Days({"monday", "wednesday"}),
                  Numbered("10")},
                 "UTC",
                 "\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=10;WKST=SU"},
        RuleCase{"DailyEveryThreeDays",
                 {"2019-03-04T09:00:00", "OPFRecurrencePatternDaily",
                  "<OPFRecurrencePatternInterval>3</OPFRecurrencePatternInterval>"},
                 "UTC",
                 "\r\nRRULE:FREQ=DAILY;INTERVAL=3;WKST=SU"},
        RuleCase{"RelativeYearlySecondTuesdayOfMarch",
                 {"2019-03-12T10:00:00", "OPFRecurrencePatternRelativeYearly",
                  Days({"tuesday"}) + "<OPFRecurrencePatternWeek>2</OPFRecurrencePatternWeek>"},
                 "UTC",
                 "\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=3;BYDAY=TU;BYSETPOS=2;WKST=SU"},
        RuleCase{"LastWeekdayOfTheMonth",
                 {"2019-03-29T10:00:00", "OPFRecurrencePatternRelativeMonthly",
                  Days({"monday", "tuesday", "wednesday", "thursday", "friday"}) +
                      "<OPFRecurrencePatternWeek>5</OPFRecurrencePatternWeek>"},
                 "UTC",
                 "\r\nRRULE:FREQ=MONTHLY;INTERVAL=1;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;WKST=SU"},
        RuleCase{"EndBeforeStartMeansNoEnd",
                 {"2019-03-04T09:00:00", "OPFRecurrencePatternAbsoluteMonthly",
                  "<OPFRecurrencePatternDayOfMonth>4</OPFRecurrencePatternDayOfMonth>", EndsOn("2018-01-01T00:00:00")},
                 "UTC",
                 "\r\nRRULE:FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=4;WKST=SU"},
        // No rule at all rather than one without frequency.
        RuleCase{"UnknownTypeWithoutEnd", {"2019-03-04T09:00:00", "OPFRecurrencePatternHourly", ""}, "UTC", ""},
        // Archives write flags and numbers in exponent form too.
        RuleCase{"ExponentFormNumbersAndFlags",
                 {"2019-03-04T09:00:00", "OPFRecurrencePatternDaily",
                  "<OPFRecurrencePatternInterval>2E0</OPFRecurrencePatternInterval>",
                  "<OPFRecurrenceIsNoEnd>0E0</OPFRecurrenceIsNoEnd><OPFRecurrenceIsNumbered>1E0</OPFRecurrenceIsNumbered>"
                  "<OPFRecurrenceGetOccurenceCount>1E1</OPFRecurrenceGetOccurenceCount>"},
                 "UTC",
                 "\r\nRRULE:FREQ=DAILY;INTERVAL=2;COUNT=10;WKST=SU"},
        // Every second year in June: the month is the start's month, not December.
        RuleCase{"YearlyEveryTwoYears",
                 {"2019-06-10T09:00:00", "OPFRecurrencePatternAbsoluteYearly",
                  "<OPFRecurrencePatternInterval>2</OPFRecurrencePatternInterval>"
                  "<OPFRecurrencePatternDayOfMonth>10</OPFRecurrencePatternDayOfMonth>"},
                 "UTC",
                 "\r\nRRULE:FREQ=YEARLY;INTERVAL=2;BYMONTH=6;BYMONTHDAY=10;WKST=SU"},
        // An all-day event on 1 June in Amsterdam starts at 22:00 UTC the day before
        // (summer time): the pattern's month is June.
        RuleCase{"SummerStartInAmsterdam",
                 {"2012-05-31T22:00:00", "OPFRecurrencePatternAbsoluteYearly",
                  "<OPFRecurrencePatternDayOfMonth>1</OPFRecurrencePatternDayOfMonth>"},
                 "Europe/Amsterdam",
                 "\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=6;BYMONTHDAY=1;WKST=SU"},
        // Days that shorter months lack: the month's last day instead.
        RuleCase{"MonthlyOnThe31st",
                 {"2019-01-31T09:00:00", "OPFRecurrencePatternAbsoluteMonthly",
                  "<OPFRecurrencePatternDayOfMonth>31</OPFRecurrencePatternDayOfMonth>", Numbered("6")},
                 "UTC",
                 "\r\nRRULE:FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=-1;COUNT=6;WKST=SU"},
        RuleCase{"MonthlyOnThe30th",
                 {"2019-01-30T09:00:00", "OPFRecurrencePatternAbsoluteMonthly",
                  "<OPFRecurrencePatternDayOfMonth>30</OPFRecurrencePatternDayOfMonth>"},
                 "UTC",
                 "\r\nRRULE:FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=28,29,30;BYSETPOS=-1;WKST=SU"},
        RuleCase{"EveryThreeMonthsOnThe29th",
                 {"2019-01-29T09:00:00", "OPFRecurrencePatternAbsoluteMonthly",
                  "<OPFRecurrencePatternInterval>3</OPFRecurrencePatternInterval>"
                  "<OPFRecurrencePatternDayOfMonth>29</OPFRecurrencePatternDayOfMonth>"},
                 "UTC",
                 "\r\nRRULE:FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=28,29;BYSETPOS=-1;WKST=SU"},
        RuleCase{"MonthlyOnThe28th",
                 {"2019-01-28T09:00:00", "OPFRecurrencePatternAbsoluteMonthly",
                  "<OPFRecurrencePatternDayOfMonth>28</OPFRecurrencePatternDayOfMonth>"},
                 "UTC",
                 "\r\nRRULE:FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=28;WKST=SU"},
        // A yearly pattern only as far as its month needs.
        RuleCase{"YearlyOn29February",
                 {"2020-02-29T09:00:00", "OPFRecurrencePatternAbsoluteYearly",
                  "<OPFRecurrencePatternDayOfMonth>29</OPFRecurrencePatternDayOfMonth>"},
                 "UTC",
                 "\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1;WKST=SU"},
        RuleCase{"YearlyOn31April",
                 {"2019-04-01T09:00:00", "OPFRecurrencePatternAbsoluteYearly",
                  "<OPFRecurrencePatternDayOfMonth>31</OPFRecurrencePatternDayOfMonth>"},
                 "UTC",
                 "\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=4;BYMONTHDAY=-1;WKST=SU"},
        RuleCase{"YearlyOn30November",
                 {"2019-11-30T09:00:00", "OPFRecurrencePatternAbsoluteYearly",
                  "<OPFRecurrencePatternDayOfMonth>30</OPFRecurrencePatternDayOfMonth>"},
                 "UTC",
                 "\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=11;BYMONTHDAY=30;WKST=SU"},
        RuleCase{"YearlyOn31December",
                 {"2019-12-31T09:00:00", "OPFRecurrencePatternAbsoluteYearly",
                  "<OPFRecurrencePatternDayOfMonth>31</OPFRecurrencePatternDayOfMonth>"},
                 "UTC",
                 "\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=12;BYMONTHDAY=31;WKST=SU"},
        // UNTIL is UTC and covers the whole last local day.
        RuleCase{"UntilIsTheEndOfTheLastDayInUTC",
                 {"2019-01-15T14:00:00", "OPFRecurrencePatternAbsoluteMonthly",
                  "<OPFRecurrencePatternInterval>2</OPFRecurrencePatternInterval>"
                  "<OPFRecurrencePatternDayOfMonth>15</OPFRecurrencePatternDayOfMonth>",
                  EndsOn("2019-07-15T04:00:00")},
                 "America/New_York",
                 "\r\nRRULE:FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=15;UNTIL=20190716T035959Z;WKST=SU"}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// Checks the pattern itself, not the text made from it: versions, frequency, type, day mask, end
// and the two dates that anchor the series.
TEST(ReadRecurrencePattern, FillsTheMSOXOCALMembers) {
    // 6 March 2019 is a Wednesday, while the pattern also names Monday. The start therefore lies
    // in the middle of its week, which keeps StartDate and the week start used for FirstDateTime
    // apart.
    RecurrenceXml xml{"2019-03-06T09:00:00", "OPFRecurrencePatternWeekly",
                      "<OPFRecurrencePatternInterval>2</OPFRecurrencePatternInterval>" + Days({"monday", "wednesday"}),
                      Numbered("10")};
    auto parsed = Convert(xml, icu::TimeZone::getGMT());
    ASSERT_TRUE(parsed->pattern && parsed->pattern->RecurrencePattern);
    const RecurrencePatternStruct& p = *parsed->pattern->RecurrencePattern;
    EXPECT_EQ(p.ReaderVersion, 0x3004);
    EXPECT_EQ(p.WriterVersion, 0x3004);
    EXPECT_EQ(p.RecurFrequency, kRecurFrequencyWeekly);
    EXPECT_EQ(p.PatternType, kPatternTypeWeek);
    EXPECT_EQ(p.Period, 2u);
    // The days are a bit mask counted from Sunday as bit 0: Monday is 2 and Wednesday is 8,
    // together the 0x0A that ArchivePatternLayout expects in the blob.
    EXPECT_EQ(p.PatternTypeSpecific[0], kDayMonday | kDayWednesday);
    EXPECT_EQ(p.EndType, kEndTypeAfterCount);
    EXPECT_EQ(p.OccurrenceCount, 10u);
    EXPECT_EQ(p.StartDate, MinutesOfDay(2019, 3, 6));  // local midnight of the first day
    // The Sunday that starts the first week, modulo the two-week period.
    EXPECT_EQ(p.FirstDateTime, MinutesOfDay(2019, 3, 3) % (2 * 10080));
    EXPECT_EQ(parsed->pattern->StartTimeOffset, 540u);
    EXPECT_EQ(parsed->pattern->EndTimeOffset, 600u);
    EXPECT_EQ(parsed->pattern->ReaderVersion2, 0x3006u);
    EXPECT_EQ(parsed->pattern->WriterVersion2, 0x3008u);
}

// The unit of Period depends on the kind of pattern: minutes for daily, weeks for weekly, months
// for monthly and yearly. FirstDateTime is the start reduced by that period, so it tells which
// days, weeks or months the series falls on.
TEST(ReadRecurrencePattern, EndRulesAndPeriods) {
    auto daily = Convert({"2019-03-04T09:00:00", "OPFRecurrencePatternDaily",
                          "<OPFRecurrencePatternInterval>3</OPFRecurrencePatternInterval>"},
                         nullptr);
    ASSERT_TRUE(daily->pattern);
    const RecurrencePatternStruct& d = *daily->pattern->RecurrencePattern;
    // Three days of 1440 minutes each.
    EXPECT_EQ(d.Period, 4320u);
    EXPECT_EQ(d.EndType, kEndTypeNever);
    EXPECT_EQ(d.EndDate, kNoEndDate);
    EXPECT_EQ(d.FirstDateTime, MinutesOfDay(2019, 3, 4) % 4320);

    auto stale = Convert({"2019-03-04T09:00:00", "OPFRecurrencePatternWeekly", Days({"monday"}),
                          EndsOn("2018-01-01T00:00:00")},
                         nullptr);
    // An end date before the start is dropped, but the pattern does not turn into one with
    // kEndTypeNever: type and date both stay 0. The rule text then carries neither COUNT nor
    // UNTIL, as the case EndBeforeStartMeansNoEnd shows.
    EXPECT_EQ(stale->pattern->RecurrencePattern->EndType, 0u);
    EXPECT_EQ(stale->pattern->RecurrencePattern->EndDate, 0u);

    auto yearly = Convert({"2019-06-10T09:00:00", "OPFRecurrencePatternAbsoluteYearly",
                           "<OPFRecurrencePatternInterval>2</OPFRecurrencePatternInterval>"},
                          nullptr);
    const RecurrencePatternStruct& y = *yearly->pattern->RecurrencePattern;
    // An interval of two years is stored as 24 months, although the rule text for the same
    // interval says INTERVAL=2 with FREQ=YEARLY.
    EXPECT_EQ(y.Period, 24u);
    // 2019-06 is month 5021 after January 1601; 5021 % 24 = 5: the first of June 1601.
    EXPECT_EQ(y.FirstDateTime, (31u + 28 + 31 + 30 + 31) * 1440);

    // A missing interval counts as 1; a same-day end date ends the series on that day.
    auto sameDay = Convert({"2019-03-04T09:00:00", "OPFRecurrencePatternDaily", "", EndsOn("2019-03-04T00:00:00")},
                           nullptr);
    const RecurrencePatternStruct& s = *sameDay->pattern->RecurrencePattern;
    EXPECT_EQ(s.Period, 1440u);
    EXPECT_EQ(s.EndType, kEndTypeAfterDate);
    EXPECT_EQ(s.EndDate, MinutesOfDay(2019, 3, 4));
}

TEST(ReadRecurrencePattern, MalformedNumbersReadAsNothingOrAreHeldInRange) {
    // The interval and the occurrence count as a damaged archive might write them:
    // a period of 0 is never made, an unreadable count is no count, and values
    // beyond 32 bits are held at the maximum.
    struct Case {
        // Used for the interval and for the occurrence count in the same appointment, because the
        // two fall back differently: an unusable interval becomes 1, an unusable count becomes
        // none.
        const char* text;
        // A weekly pattern stores its interval as it is, in weeks, so this column shows the number
        // as read, without a factor of 1440 or 12. The fraction of 2.9 is cut off, not rounded.
        uint32_t weeklyPeriod;
        uint32_t count;  // 0: the series has no count
    } const cases[] = {
        {"3", 3, 3},
        {" 4\n", 4, 4},
        {"1E1", 10, 10},
        {"2.9", 2, 2},
        {"-3", 1, 0},
        {"abc", 1, 0},
        {"", 1, 0},
        {"99999999999", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"1E300", 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as all rows run through the same lines.
        SCOPED_TRACE(c.text);
        RecurrenceXml xml{"2019-03-04T09:00:00", "OPFRecurrencePatternWeekly",
                          std::string("<OPFRecurrencePatternInterval>") + c.text + "</OPFRecurrencePatternInterval>" +
                              Days({"monday"}),
                          Numbered(c.text)};
        auto parsed = Convert(xml, icu::TimeZone::getGMT());
        ASSERT_TRUE(parsed->pattern && parsed->pattern->RecurrencePattern);
        const RecurrencePatternStruct& p = *parsed->pattern->RecurrencePattern;
        EXPECT_EQ(p.Period, c.weeklyPeriod);
        EXPECT_EQ(p.OccurrenceCount, c.count);
        // The XML says the series is numbered in all rows, yet without a usable count the end type
        // stays 0. A count of 0 with kEndTypeAfterCount would describe a series without a single
        // occurrence.
        EXPECT_EQ(p.EndType, c.count != 0 ? kEndTypeAfterCount : 0u);
    }
}

// Input without a recurrence gives a null pattern, and a null pattern gives no text, so the two
// calls can be chained without a check in between.
TEST(XMLToAppointmentRecurrencePatternStruct, EmptyWithoutRecurrence) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<appointment><OPFCalendarEventCopySummary>x</OPFCalendarEventCopySummary></appointment>"));
    // A node that does not exist at all is accepted too. It is tried before the capture begins, so
    // the error text checked below belongs to the second call.
    EXPECT_EQ(XMLToAppointmentRecurrencePatternStruct(pugi::xml_node(), 0, 0, nullptr), nullptr);

    // An appointment that exists but has no recurrence element also gives null, and leaves an
    // error line on standard error. The capture must begin before that call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(XMLToAppointmentRecurrencePatternStruct(doc.child("appointment"), 0, 0, nullptr), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" ERROR: XMLToAppointmentRecurrencePatternStruct - arpPattern.RecurrencePattern is NULL\n"),
              std::string::npos)
        << err;

    std::ostringstream out;
    // The zone is null as well here. Neither a list nor any text may come out.
    EXPECT_EQ(AppointmentRecurrencePatternStructToRRule(nullptr, nullptr, out, false), nullptr);
    EXPECT_EQ(out.str(), "");
}

// The codes are appended to whatever the string holds, so the caller writes "BYDAY=" first, and
// commas stand only between codes. The order comes from the week, Sunday first, and not from the
// order in which the mask was put together. An empty mask adds nothing.
TEST(DaysOfWeekToRRuleDays, AppendsCodesInWeekOrder) {
    std::string text = "BYDAY=";
    DaysOfWeekToRRuleDays(kDayAll, text);
    EXPECT_EQ(text, "BYDAY=SU,MO,TU,WE,TH,FR,SA");
    text.clear();
    DaysOfWeekToRRuleDays(kDaySaturday | kDaySunday, text);
    EXPECT_EQ(text, "SU,SA");
    text.clear();
    DaysOfWeekToRRuleDays(0, text);
    EXPECT_EQ(text, "");
}

// A value that has no RRULE form costs only its own part of the rule: BYSETPOS and WKST are
// missing, while frequency, interval and days are still written.
TEST(RRuleText, OutOfRangePositionAndWeekStartAreLeftOut) {
    auto pattern = std::make_shared<AppointmentRecurrencePatternStruct>();
    pattern->RecurrencePattern = std::make_shared<RecurrencePatternStruct>();
    RecurrencePatternStruct& p = *pattern->RecurrencePattern;
    p.RecurFrequency = kRecurFrequencyMonthly;
    p.PatternType = kPatternTypeMonthNth;
    p.Period = 1;
    // For this type the first number is the day mask and the second the position in the month. The
    // other tests use positions up to 5, which stands for the last; 9 is outside that range.
    p.PatternTypeSpecific = {kDayFriday, 9};
    // 0 is Sunday and gives the WKST=SU of the other tests; 9 is no day of the week.
    p.FirstDOW = 9;
    std::ostringstream out;
    AppointmentRecurrencePatternStructToRRule(pattern, nullptr, out, false);
    EXPECT_EQ(out.str(), "\r\nRRULE:FREQ=MONTHLY;INTERVAL=1;BYDAY=FR");
}

// The first day of a pattern on or after a day; each row: the pattern, the day
// searched from (a Thursday, 7 March 2019, unless named) and the day expected.
TEST(RecurrenceFirstOccurrenceDay, FirstDayOfEachKindOfPattern) {
    // Builds a pattern starting on Thursday 7 March 2019. The meaning of first and second follows
    // the type: nothing for daily, a day mask for weekly, a day number for monthly, a mask and a
    // position for the nth day of a month.
    auto make = [](uint16_t frequency, uint16_t type, uint32_t period, uint32_t first, uint32_t second) {
        RecurrencePatternStruct p;
        p.RecurFrequency = frequency;
        p.PatternType = type;
        p.Period = period;
        p.PatternTypeSpecific = {first, second};
        p.StartDate = MinutesOfDay(2019, 3, 7);
        // Must come last, since the value is worked out from the fields set above. With a wrong
        // one, patterns with a period above 1 would fall in the wrong weeks or months.
        p.FirstDateTime = RecurrenceFirstDateTime(p);
        return p;
    };
    // Works on a copy and returns it, so the call can wrap make inside the table. The end date
    // counts as part of the series: ended on 11 March the Monday is still found, ended on 10 March
    // it is not.
    auto until = [](RecurrencePatternStruct p, uint32_t endDate) {
        p.EndType = kEndTypeAfterDate;
        p.EndDate = endDate;
        return p;
    };
    const uint32_t thursday = MinutesOfDay(2019, 3, 7);
    const struct {
        const char* name;
        RecurrencePatternStruct pattern;
        uint32_t from;
        // Empty when the pattern has no day to offer: no weekday chosen, an unknown frequency, or
        // an end before the next day.
        std::optional<uint32_t> expected;
    } rows[] = {
        {"daily", make(kRecurFrequencyDaily, kPatternTypeDay, 2 * 1440, 0, 0), thursday + 600, thursday},
        {"weekly Monday", make(kRecurFrequencyWeekly, kPatternTypeWeek, 1, kDayMonday, 0), thursday,
         MinutesOfDay(2019, 3, 11)},
        {"weekly Thursday", make(kRecurFrequencyWeekly, kPatternTypeWeek, 1, kDayThursday, 0), thursday, thursday},
        {"weekly Saturday, same week", make(kRecurFrequencyWeekly, kPatternTypeWeek, 3, kDaySaturday, 0), thursday,
         MinutesOfDay(2019, 3, 9)},
        {"every third week Monday", make(kRecurFrequencyWeekly, kPatternTypeWeek, 3, kDayMonday, 0), thursday,
         MinutesOfDay(2019, 3, 25)},
        {"weekly, no day", make(kRecurFrequencyWeekly, kPatternTypeWeek, 1, 0, 0), thursday, std::nullopt},
        {"every weekday", make(kRecurFrequencyDaily, kPatternTypeWeek, 1440, 0x3E, 0), MinutesOfDay(2019, 3, 9),
         MinutesOfDay(2019, 3, 11)},
        // A day the month lacks falls on its last day.
        {"monthly on the 31st, from 1 April", make(kRecurFrequencyMonthly, kPatternTypeMonth, 1, 31, 0),
         MinutesOfDay(2019, 4, 1), MinutesOfDay(2019, 4, 30)},
        {"monthly on the 31st, from 1 May", make(kRecurFrequencyMonthly, kPatternTypeMonth, 1, 31, 0),
         MinutesOfDay(2019, 5, 1), MinutesOfDay(2019, 5, 31)},
        {"monthly on the 30th, from 10 February", make(kRecurFrequencyMonthly, kPatternTypeMonth, 1, 30, 0),
         MinutesOfDay(2019, 2, 10), MinutesOfDay(2019, 2, 28)},
        {"monthly on the 29th, from 10 February of a leap year",
         make(kRecurFrequencyMonthly, kPatternTypeMonth, 1, 29, 0), MinutesOfDay(2020, 2, 10),
         MinutesOfDay(2020, 2, 29)},
        {"every other month on the 31st, from 1 March", make(kRecurFrequencyMonthly, kPatternTypeMonth, 2, 31, 0),
         MinutesOfDay(2019, 3, 1), MinutesOfDay(2019, 3, 31)},
        {"monthly on the 31st, ended on 30 April", until(make(kRecurFrequencyMonthly, kPatternTypeMonth, 1, 31, 0),
                                                         MinutesOfDay(2019, 4, 30)),
         MinutesOfDay(2019, 4, 1), MinutesOfDay(2019, 4, 30)},
        {"every other month on the 4th", make(kRecurFrequencyMonthly, kPatternTypeMonth, 2, 4, 0), thursday,
         MinutesOfDay(2019, 5, 4)},
        {"second Tuesday", make(kRecurFrequencyMonthly, kPatternTypeMonthNth, 1, kDayTuesday, 2), thursday,
         MinutesOfDay(2019, 3, 12)},
        {"last weekend day", make(kRecurFrequencyMonthly, kPatternTypeMonthNth, 1, kDaySaturday | kDaySunday, 5),
         thursday, MinutesOfDay(2019, 3, 31)},
        {"yearly on 4 March", make(kRecurFrequencyYearly, kPatternTypeMonth, 12, 4, 0), thursday,
         MinutesOfDay(2020, 3, 4)},
        {"every other year, first Monday of March", make(kRecurFrequencyYearly, kPatternTypeMonthNth, 24, kDayMonday, 1),
         thursday, MinutesOfDay(2021, 3, 1)},
        {"weekly Monday, ended before it", until(make(kRecurFrequencyWeekly, kPatternTypeWeek, 1, kDayMonday, 0),
                                                 MinutesOfDay(2019, 3, 10)),
         thursday, std::nullopt},
        {"weekly Monday, ended on it", until(make(kRecurFrequencyWeekly, kPatternTypeWeek, 1, kDayMonday, 0),
                                             MinutesOfDay(2019, 3, 11)),
         thursday, MinutesOfDay(2019, 3, 11)},
        {"unknown frequency", make(0, 0, 1, 0, 0), thursday, std::nullopt},
    };
    // The period counts from the start, not from the day searched. Every third week: the start's
    // week begins on Sunday 3 March, its Monday is past, and the next week in step begins on the
    // 24th, hence Monday 25 March. Every other month on the 4th: 4 March is past and April is out
    // of step, hence 4 May. A time of day in the searched value is ignored: Thursday plus 600
    // minutes still finds Thursday.
    for (const auto& row : rows) EXPECT_EQ(RecurrenceFirstOccurrenceDay(row.pattern, row.from), row.expected) << row.name;

    // Yearly on 29 February: 28 February in common years (2097, and 2100, a
    // century without leap day), 29 February in leap years.
    RecurrencePatternStruct leap = make(kRecurFrequencyYearly, kPatternTypeMonth, 12, 29, 0);
    for (int year : {2096, 2097, 2100}) {
        leap.StartDate = MinutesOfDay(year, 2, 1);
        // Depends on StartDate, so it has to be worked out again whenever the start is moved.
        leap.FirstDateTime = RecurrenceFirstDateTime(leap);
        EXPECT_EQ(RecurrenceFirstOccurrenceDay(leap, leap.StartDate), MinutesOfDay(year, 2, year == 2096 ? 29 : 28))
            << year;
    }
    // Uses the pattern as the loop left it, starting on 1 February 2100. From 1 March that year's
    // 28 February is past, so the search has to cross into 2101, a common year.
    EXPECT_EQ(RecurrenceFirstOccurrenceDay(leap, MinutesOfDay(2100, 3, 1)), MinutesOfDay(2101, 2, 28));
}

// A series can have days taken out and single occurrences moved. Deleted days become EXDATE. Moved
// ones are either returned as pairs of start and end times or written as RDATE periods, depending
// on the last argument.
TEST(RRuleText, ExceptionsBecomeOccurrencesAndDeletedDaysExdates) {
    auto ny = Zone("America/New_York");
    auto pattern = std::make_shared<AppointmentRecurrencePatternStruct>();
    pattern->RecurrencePattern = std::make_shared<RecurrencePatternStruct>();
    RecurrencePatternStruct& p = *pattern->RecurrencePattern;
    p.RecurFrequency = kRecurFrequencyDaily;
    p.PatternType = kPatternTypeDay;
    p.Period = 1440;
    p.DeletedInstanceCount = 2;
    // The second date is 0, an unset one, and must leave no trace: the text below has a single
    // EXDATE although the count says 2.
    p.DeletedInstanceDates = {MinutesOfDay(2019, 7, 2), 0};
    ExceptionInfoStruct moved;
    moved.StartDateTime = MinutesOfDay(2019, 7, 3) + 11 * 60;  // 11:00 local, EDT
    moved.EndDateTime = moved.StartDateTime + 30;
    ExceptionInfoStruct blank;  // no start: skipped
    pattern->ExceptionCount = 2;
    pattern->ExceptionInfo = {moved, blank};

    std::ostringstream out;
    // With false the moved occurrence is handed back to the caller, and the text mentions neither
    // it nor an RDATE.
    RecurrenceOccurrenceList list = AppointmentRecurrencePatternStructToRRule(pattern, ny.get(), out, false);
    EXPECT_EQ(out.str(), "\r\nRRULE:FREQ=DAILY;INTERVAL=1;WKST=SU\r\nEXDATE;VALUE=DATE:20190702");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    // Exception times are local minutes. Reading 3 July's minutes back as a time gives 00:00 UTC,
    // and 11:00 in New York in summer is 15:00 UTC, so 15 hours are added by hand. The result
    // would be four hours off if the zone were not applied.
    const time_t elevenEDT = Minutes1601ToTime(MinutesOfDay(2019, 7, 3)) + 15 * 3600;  // 15:00Z
    EXPECT_EQ((*list)[0].first, elevenEDT);
    // 30 minutes in the pattern are 1800 seconds here.
    EXPECT_EQ((*list)[0].second, elevenEDT + 1800);

    std::ostringstream withRDate;
    // With true the moved occurrence is in the text and nothing is returned, so a caller cannot
    // add it twice. The RDATE line stands before the EXDATE line.
    EXPECT_EQ(AppointmentRecurrencePatternStructToRRule(pattern, ny.get(), withRDate, true), nullptr);
    EXPECT_NE(withRDate.str().find("\r\nRDATE;VALUE=PERIOD:20190703T150000Z/20190703T153000Z\r\nEXDATE"),
              std::string::npos)
        << withRDate.str();
}

// ---- Independent check of the rules --------------------------------------------

struct ExpansionCase {
    // Ends up in the test's name, under the same limits as in RuleCase.
    const char* name;
    RecurrenceXml xml;
    const char* zone;
    const char* dtstart;  // DTSTART line for dateutil
    // For rules without an end this is the number of starts to compare. For those with COUNT or
    // UNTIL it is set higher than the number expected, so an occurrence too many would be seen.
    int limit;
    // The starts as ExpandWithDateutil prints them: local time, separated by blanks, without the
    // closing newline.
    const char* expected;
};
std::ostream& operator<<(std::ostream& os, const ExpansionCase& c) { return os << c.name; }

class RRuleExpansionTest : public ::testing::TestWithParam<ExpansionCase> {};

// Compares days and not text: another implementation of RRULE expands what was written. This
// catches a rule that looks as intended but means something else.
TEST_P(RRuleExpansionTest, DateutilExpandsTheIntendedDays) {
    if (!HaveDateutil()) GTEST_SKIP() << "python3 with dateutil not available";
    const ExpansionCase& c = GetParam();
    auto zone = Zone(c.zone);
    auto parsed = Convert(c.xml, zone.get());
    // The rule is added to the failure message, since the list of dates alone does not show which
    // part of it went wrong.
    EXPECT_EQ(ExpandWithDateutil(c.dtstart, parsed->rule, c.limit), std::string(c.expected) + "\n") << parsed->rule;
}

// The two cases with an UNTIL give DTSTART a zone or a Z, because dateutil refuses to combine an
// UNTIL in UTC with a start that has no zone. In New York the rule ends at 03:59:59 UTC on 16 July
// and the last occurrence, 09:00 local on the 15th, is 13:00 UTC, so it is kept. Every other month
// on the 30th meets February in 2020, a leap year, and falls on the 29th.
INSTANTIATE_TEST_SUITE_P(
    Rules, RRuleExpansionTest,
    ::testing::Values(
        ExpansionCase{"WeeklyCounted",
                      {"2019-03-04T09:00:00", "OPFRecurrencePatternWeekly",
                       "<OPFRecurrencePatternInterval>2</OPFRecurrencePatternInterval>" +
                           Days({"monday", "wednesday"}),
                       Numbered("10")},
                      "UTC", "DTSTART:20190304T090000", 20,
                      "2019-03-04T09:00 2019-03-06T09:00 2019-03-18T09:00 2019-03-20T09:00 2019-04-01T09:00 "
                      "2019-04-03T09:00 2019-04-15T09:00 2019-04-17T09:00 2019-04-29T09:00 2019-05-01T09:00"},
        // The last occurrence, on the end date itself, is kept.
        ExpansionCase{"MonthlyUntilInNewYork",
                      {"2019-01-15T14:00:00", "OPFRecurrencePatternAbsoluteMonthly",
                       "<OPFRecurrencePatternInterval>2</OPFRecurrencePatternInterval>"
                       "<OPFRecurrencePatternDayOfMonth>15</OPFRecurrencePatternDayOfMonth>",
                       EndsOn("2019-07-15T04:00:00")},
                      "America/New_York", "DTSTART;TZID=America/New_York:20190115T090000", 20,
                      "2019-01-15T09:00 2019-03-15T09:00 2019-05-15T09:00 2019-07-15T09:00"},
        ExpansionCase{"LastWeekday",
                      {"2019-03-29T10:00:00", "OPFRecurrencePatternRelativeMonthly",
                       Days({"monday", "tuesday", "wednesday", "thursday", "friday"}) +
                           "<OPFRecurrencePatternWeek>5</OPFRecurrencePatternWeek>"},
                      "UTC", "DTSTART:20190329T100000", 4,
                      "2019-03-29T10:00 2019-04-30T10:00 2019-05-31T10:00 2019-06-28T10:00"},
        ExpansionCase{"EveryMonthOnThe31st",
                      {"2019-01-31T10:00:00", "OPFRecurrencePatternAbsoluteMonthly",
                       "<OPFRecurrencePatternDayOfMonth>31</OPFRecurrencePatternDayOfMonth>", Numbered("6")},
                      "UTC", "DTSTART:20190131T100000", 20,
                      "2019-01-31T10:00 2019-02-28T10:00 2019-03-31T10:00 2019-04-30T10:00 2019-05-31T10:00 "
                      "2019-06-30T10:00"},
        ExpansionCase{"EveryOtherMonthOnThe30th",
                      {"2019-12-30T10:00:00", "OPFRecurrencePatternAbsoluteMonthly",
                       "<OPFRecurrencePatternInterval>2</OPFRecurrencePatternInterval>"
                       "<OPFRecurrencePatternDayOfMonth>30</OPFRecurrencePatternDayOfMonth>",
                       EndsOn("2020-06-30T10:00:00")},
                      "UTC", "DTSTART:20191230T100000Z", 20,
                      "2019-12-30T10:00 2020-02-29T10:00 2020-04-30T10:00 2020-06-30T10:00"},
        ExpansionCase{"Every29February",
                      {"2020-02-29T10:00:00", "OPFRecurrencePatternAbsoluteYearly",
                       "<OPFRecurrencePatternDayOfMonth>29</OPFRecurrencePatternDayOfMonth>"},
                      "UTC", "DTSTART:20200229T100000", 5,
                      "2020-02-29T10:00 2021-02-28T10:00 2022-02-28T10:00 2023-02-28T10:00 2024-02-29T10:00"},
        ExpansionCase{"SecondTuesdayOfMarch",
                      {"2019-03-12T10:00:00", "OPFRecurrencePatternRelativeYearly",
                       Days({"tuesday"}) + "<OPFRecurrencePatternWeek>2</OPFRecurrencePatternWeek>"},
                      "UTC", "DTSTART:20190312T100000", 3, "2019-03-12T10:00 2020-03-10T10:00 2021-03-09T10:00"}),
    [](const ::testing::TestParamInfo<ExpansionCase>& info) { return std::string(info.param.name); });

// The holiday calendar of the corrupted sample archive: its yearly appointments
// must recur on their own local day.
TEST(RecurrenceSample, YearlyHolidaysRecurOnTheirLocalDay) {
    MENVARA_SAMPLE_OR_SKIP(archive, "Corrupted.olm");
    // The archive's central directory is damaged, so the document is taken out by
    // walking the local headers.
    std::filesystem::path xmlPath = menvara::test::MakeTempDir("menvara-recurrence") / "Calendar.xml";
    // A local header is 30 bytes long, with sizes and the lengths of name and extra field from
    // offset 18 on. A size of 0xffffffff means ZIP64: the real compressed size follows in the
    // extra field, after 4 bytes of id and length and 8 of uncompressed size, at bytes 12 to 20.
    // The data is written out without inflating, so this works for stored entries. The search
    // resumes behind the data, so a signature inside an entry is not taken for a header.
    std::string out = RunPython(
        "import struct\n"
        "d = open(r'''" + archive.string() + "''', 'rb').read()\n"
        "pos = 0\n"
        "while True:\n"
        "    i = d.find(b'PK\\x03\\x04', pos)\n"
        "    if i < 0: break\n"
        "    cs, us, nl, el = struct.unpack('<IIHH', d[i+18:i+30])\n"
        "    name = d[i+30:i+30+nl].decode('utf-8', 'replace')\n"
        "    extra = d[i+30+nl:i+30+nl+el]\n"
        "    if cs == 0xffffffff: cs = struct.unpack('<Q', extra[12:20])[0]\n"
        "    start = i+30+nl+el\n"
        "    if name.endswith('United Kingdom holidays/Calendar.xml'):\n"
        "        open(r'''" + xmlPath.string() + "''', 'wb').write(d[start:start+cs]); print('found')\n"
        "    pos = start + cs\n");
    // Exactly one entry may match: none gives empty output, two print the word twice, and a Python
    // error puts its traceback here.
    ASSERT_EQ(out, "found\n");

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(xmlPath.c_str()));
    int recurring = 0;
    for (pugi::xpath_node appointment : doc.select_nodes("//appointment")) {
        pugi::xml_node node = appointment.node();
        // Appointments that do not recur have no rule to compare.
        if (!node.child("OPFCalendarEventCopyRecurrence")) continue;
        ++recurring;
        WindowsTimeZoneEntry entry;
        // The archive names the zone by its Windows display name. That leads to the Windows key,
        // the key to an ICU id, and the id to the zone object used for both the rule and the
        // expected day.
        ASSERT_TRUE(FindWindowsTimeZoneByDisplayName(node.child_value("OPFCalendarEventCopyTimeZone"), entry));
        icu::UnicodeString id;
        UErrorCode status = U_ZERO_ERROR;
        icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(entry.key), nullptr, id, status);
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));

        // From minute 0 to minute 1440: the holidays last the whole day.
        auto pattern = XMLToAppointmentRecurrencePatternStruct(node, 0, 1440, zone.get());
        ASSERT_TRUE(pattern);
        std::ostringstream rule;
        AppointmentRecurrencePatternStructToRRule(pattern, zone.get(), rule, false);

        // The stored start is a UTC time, and local midnight may fall on the day before in UTC:
        // 22:00 on 31 May is 1 June in Amsterdam in summer. Month and day are therefore formatted
        // in the appointment's zone. The patterns "M" and "d" give no leading zeros, just as the
        // rule has none.
        time_t start = ParseISODateTime(node.child_value("OPFCalendarEventCopyStartTime"));
        std::string month = FormatDateWithPattern(start, "M", zone.get());
        std::string day = FormatDateWithPattern(start, "d", zone.get());
        // The day in the rule comes from the recurrence element and the expected one from the
        // start time, so the two sources are checked against each other. This plain form holds for
        // days that exist every year; 29 February would be written as 28,29 with BYSETPOS=-1.
        EXPECT_EQ(rule.str(), "\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=" + month + ";BYMONTHDAY=" + day + ";WKST=SU")
            << node.child_value("OPFCalendarEventCopySummary");
        EXPECT_EQ(pattern->RecurrencePattern->EndType, kEndTypeNever);

        std::vector<uint8_t> blob;
        WriteAppointmentRecurrenceBlob(*pattern, blob);
        // 54 bytes are the pattern with one type-specific number and no deleted or modified dates.
        // The other 26 are two versions and two offsets (16), the exception count (2) and two
        // empty reserved blocks (4 each).
        EXPECT_EQ(blob.size(), 54u + 26u);
    }
    // Without this the test would also pass if no recurring appointment were found and the loop
    // checked nothing.
    EXPECT_EQ(recurring, 7);
}

// ---- Blob ------------------------------------------------------------------

void Put16(std::vector<uint8_t>& v, uint16_t x) {
    // Low byte first, the byte order of the blob: 0x3004 becomes 04 30. The expected bytes are put
    // together with these helpers, apart from the writer under test.
    v.push_back(x & 0xFF);
    v.push_back(x >> 8);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    // Shifts by 0, 8, 16 and 24 bits, again from the lowest byte up.
    for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xFF);
}

// Pins down the byte layout of a pattern read from an archive, field by field. A change in the
// order or width of a field breaks readers of the blob even if the pattern's members are right.
TEST(RecurrenceBlob, ArchivePatternLayout) {
    auto parsed = Convert({"2019-03-06T09:00:00", "OPFRecurrencePatternWeekly",
                           "<OPFRecurrencePatternInterval>2</OPFRecurrencePatternInterval>" +
                               Days({"monday", "wednesday"}),
                           Numbered("10")},
                          nullptr);
    ASSERT_TRUE(parsed->pattern);
    const RecurrencePatternStruct& p = *parsed->pattern->RecurrencePattern;
    std::vector<uint8_t> expected;
    for (uint16_t x : {0x3004, 0x3004, 0x200B, 1, 0}) Put16(expected, x);
    // FirstDateTime is taken from the pattern, as its value is checked in FillsTheMSOXOCALMembers;
    // here only its place matters. After it come the period of 2 weeks, the day mask 0x0A, the end
    // type and the count of 10. The zeros behind the count are the first day of the week and the
    // numbers of deleted and modified dates. A counted series has an EndDate of 0.
    for (uint32_t x : {p.FirstDateTime, 2u, 0u, 0x0Au, 0x2022u, 10u, 0u, 0u, 0u, MinutesOfDay(2019, 3, 6), 0u})
        Put32(expected, x);
    // The second pair of versions, then start and end as minutes after midnight.
    for (uint32_t x : {0x3006u, 0x3008u, 540u, 600u}) Put32(expected, x);
    Put16(expected, 0);  // ExceptionCount
    Put32(expected, 0);  // ReservedBlock1Size
    Put32(expected, 0);  // ReservedBlock2Size

    std::vector<uint8_t> blob;
    WriteAppointmentRecurrenceBlob(*parsed->pattern, blob);
    EXPECT_EQ(blob, expected);
}

// The number of type-specific values depends on the pattern type, and a reader finds the following
// fields by it. The fixed part is 50 bytes: five 16-bit and ten 32-bit numbers. Types 3 and 11 add
// two numbers, giving 58; the other known types add one, giving 54. Type 0 and the unknown type 13
// add none.
TEST(RecurrenceBlob, PatternTypeSpecificWidth) {
    struct Case {
        uint16_t type;
        size_t size;
    };
    for (Case c : {Case{0, 50}, Case{1, 54}, Case{2, 54}, Case{3, 58}, Case{4, 54}, Case{10, 54}, Case{11, 58},
                   Case{12, 54}, Case{13, 50}}) {
        RecurrencePatternStruct p;
        p.PatternType = c.type;
        std::vector<uint8_t> blob;
        WriteRecurrencePatternBlob(p, blob);
        EXPECT_EQ(blob.size(), c.size) << "type " << c.type;
    }
}

// One moved occurrence with all its optional parts. An exception is written twice: first as a
// record with narrow text, then, after the first reserved block, as an extended record with the
// wide text.
TEST(RecurrenceBlob, ExceptionsAndExtendedExceptions) {
    AppointmentRecurrencePatternStruct a;
    a.RecurrencePattern = std::make_shared<RecurrencePatternStruct>();
    a.RecurrencePattern->DeletedInstanceCount = 1;
    a.RecurrencePattern->DeletedInstanceDates = {0x0C000000};
    a.RecurrencePattern->ModifiedInstanceCount = 1;
    a.RecurrencePattern->ModifiedInstanceDates = {0x0C000000};
    // With 0x3009 the extended record begins with the change highlight.
    // CountsMatchTheEntriesWritten leaves this version at its default and finds no such field.
    a.WriterVersion2 = 0x3009;
    a.ExceptionCount = 1;
    ExceptionInfoStruct e;
    e.StartDateTime = 0x0C000021;
    e.EndDateTime = 0x0C000022;
    e.OriginalStartDate = 0x0C000000;
    // The flags decide which optional fields follow in the record: the subject and the busy status
    // here, and the wide subject in the extended record.
    e.OverrideFlags = kOverrideSubject | kOverrideBusyStatus;
    // The narrow text has two lengths in front of it: the first is one more than the number of
    // characters, the second is that number.
    e.SubjectLength = 4;
    e.SubjectLength2 = 3;
    e.Subject = "Abc";
    e.BusyStatus = 2;
    a.ExceptionInfo = {e};
    ExtendedExceptionStruct x;
    x.ChangeHighlightSize = 4;
    x.ChangeHighlightValue = 1;
    x.StartDateTime = e.StartDateTime;
    x.EndDateTime = e.EndDateTime;
    x.OriginalStartDate = e.OriginalStartDate;
    // Deliberately not what is written: the text has 3 characters, but the blob counts UTF-16
    // units, and the last character takes two. U+1F600 becomes D83D DE00, so the length in the
    // blob is 4.
    x.WideCharSubjectLength = 3;
    x.WideCharSubject = L"Ab\U0001F600";  // outside the BMP: a surrogate pair
    a.ExtendedException = {x};
    a.ReservedBlock1 = {0xAA};
    a.ReservedBlock1Size = 1;

    std::vector<uint8_t> pattern;
    // The front part comes from the pattern writer itself and is covered by the tests above. This
    // test checks what follows it.
    WriteRecurrencePatternBlob(*a.RecurrencePattern, pattern);
    std::vector<uint8_t> expected = pattern;
    for (uint32_t v : {0x3006u, 0x3009u, 0u, 0u}) Put32(expected, v);
    Put16(expected, 1);
    // The order within an exception is start, end, original start; the extended record repeats the
    // same three.
    for (uint32_t v : {0x0C000021u, 0x0C000022u, 0x0C000000u}) Put32(expected, v);
    Put16(expected, e.OverrideFlags);
    Put16(expected, 4);
    Put16(expected, 3);
    expected.insert(expected.end(), {'A', 'b', 'c'});
    Put32(expected, 2);  // busy status
    Put32(expected, 1);  // ReservedBlock1Size
    expected.push_back(0xAA);
    Put32(expected, 4);  // ChangeHighlightSize
    Put32(expected, 1);  // ChangeHighlightValue
    Put32(expected, 0);  // ReservedBlockEE1Size
    for (uint32_t v : {0x0C000021u, 0x0C000022u, 0x0C000000u}) Put32(expected, v);
    Put16(expected, 4);  // UTF-16 units
    for (uint16_t u : {0x41, 0x62, 0xD83D, 0xDE00}) Put16(expected, u);
    Put32(expected, 0);  // ReservedBlockEE2Size
    Put32(expected, 0);  // ReservedBlock2Size

    std::vector<uint8_t> blob;
    WriteAppointmentRecurrenceBlob(a, blob);
    EXPECT_EQ(blob, expected);
}

// Counts in the blob always match the entries written after them, so a reader
// never walks into the following fields.
TEST(RecurrenceBlob, CountsMatchTheEntriesWritten) {
    AppointmentRecurrencePatternStruct a;
    a.RecurrencePattern = std::make_shared<RecurrencePatternStruct>();
    RecurrencePatternStruct& p = *a.RecurrencePattern;
    p.DeletedInstanceCount = 600;
    p.DeletedInstanceDates.assign(600, 7);
    // The blob must say 1 here, not 3; otherwise a reader would take StartDate and EndDate for two
    // more dates.
    p.ModifiedInstanceCount = 3;  // only one date given
    p.ModifiedInstanceDates = {7};
    a.ExceptionCount = 2;  // only one record given, and no extended record
    ExceptionInfoStruct e;
    e.StartDateTime = 11;
    e.EndDateTime = 12;
    e.OriginalStartDate = 10;
    e.OverrideFlags = kOverrideLocation;
    e.LocationLength = 40;  // disagrees with the text: the text wins
    e.LocationLength2 = 39;
    e.Location = "Room";
    a.ExceptionInfo = {e};
    // A size without bytes must be written as 0, or a reader would look for 8 bytes behind the end
    // of the blob.
    a.ReservedBlock2Size = 8;  // no bytes given

    std::vector<uint8_t> blob;
    WriteAppointmentRecurrenceBlob(a, blob);

    // The pattern keeps its default type, which writes no type-specific number. With another type
    // the cursor would start 4 or 8 bytes too early.
    size_t at = 22 + 12;  // past the u16 header, three u32 and EndType, OccurrenceCount, FirstDOW
    // Puts the bytes together from the lowest up. They are widened to unsigned first, as shifting
    // a promoted signed byte by 24 could overflow.
    auto u32 = [&](size_t pos) {
        return uint32_t(blob[pos]) | uint32_t(blob[pos + 1]) << 8 | uint32_t(blob[pos + 2]) << 16 |
               uint32_t(blob[pos + 3]) << 24;
    };
    auto u16 = [&](size_t pos) { return uint16_t(blob[pos] | blob[pos + 1] << 8); };
    // Stops the test before the first count is read from beyond the end of a blob that is too
    // short.
    ASSERT_GE(blob.size(), at + 4);
    EXPECT_EQ(u32(at), 600u);
    // Past the count and 600 dates of 4 bytes, 2404 bytes in all.
    at += 4 + 600 * 4;
    EXPECT_EQ(u32(at), 1u);
    at += 4 + 4 + 8;           // modified count and date, StartDate, EndDate
    at += 16;                  // versions and offsets
    EXPECT_EQ(u16(at), 1u);    // ExceptionCount
    at += 2 + 12;              // count, three dates
    // The flags follow the three dates. The location lengths behind them are worked out from
    // "Room", 5 and 4, and replace the 40 and 39 given above.
    EXPECT_EQ(u16(at), kOverrideLocation);
    EXPECT_EQ(u16(at + 2), 5u);
    EXPECT_EQ(u16(at + 4), 4u);
    EXPECT_EQ(std::string(blob.begin() + at + 6, blob.begin() + at + 10), "Room");
    at += 10;
    EXPECT_EQ(u32(at), 0u);    // ReservedBlock1Size
    at += 4;
    EXPECT_EQ(u32(at), 0u);    // ReservedBlockEE1Size of the stand-in extended record
    // An extended record is expected for each exception, so one is written although none was
    // given. It takes its start, end and original start from the exception, and its wide location
    // is empty because the flag announces one.
    EXPECT_EQ(u32(at + 4), 11u);
    EXPECT_EQ(u32(at + 8), 12u);
    EXPECT_EQ(u32(at + 12), 10u);
    EXPECT_EQ(u16(at + 16), 0u);  // empty wide location
    EXPECT_EQ(u32(at + 18), 0u);  // ReservedBlockEE2Size
    at += 22;
    EXPECT_EQ(u32(at), 0u);       // ReservedBlock2Size
    // Nothing may follow the last reserved block. The exact size also proves that no earlier list
    // wrote more entries than its count says.
    EXPECT_EQ(blob.size(), at + 4);

    std::vector<uint8_t> none;
    // Without a RecurrencePattern inside, not a single byte is written, rather than a blob with an
    // empty front part.
    WriteAppointmentRecurrenceBlob(AppointmentRecurrencePatternStruct{}, none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
