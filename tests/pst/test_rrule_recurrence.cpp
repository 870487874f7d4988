// Recurrence rules turned into Outlook recurrence patterns: golden blobs from the
// published format, a table of rules that used to break the conversion, the
// deleted instances, and the series each pattern describes compared with
// python-dateutil's expansion of the rule.
#include "pst/RRuleRecurrence.h"

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ICU answers an unknown id with its unknown zone rather than with null, so a misspelled zone
// would quietly behave like GMT; the comparison reports it. The zone belongs to the caller, which
// is why it is taken into a unique_ptr at once.
std::unique_ptr<icu::TimeZone> Zone(const char* id) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    EXPECT_NE(*zone, icu::TimeZone::getUnknown()) << id;
    return zone;
}

// Builds a moment from calendar parts without using the machine's zone. The result is negative
// before 1970, which the case starting in 1960 relies on.
time_t Utc(int year, int month, int day, int hour = 0, int minute = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return timegm(&tm);
}

// Minutes since 1601-01-01 of midnight of a calendar day.
uint32_t DayMinutes(int year, int month, int day) {
    using namespace std::chrono;
    // The unit used by the dates of a pattern. For 2021-01-29 there are 153430 days since
    // 1601-01-01, which gives 153430 * 1440 = 220939200. The last minute of a day is this value
    // plus 1439.
    const sys_days d = sys_days(std::chrono::year(year) / month / day);
    return static_cast<uint32_t>((d - sys_days(std::chrono::year(1601) / January / 1)).count() * 1440);
}

// Most checks go through the written bytes and not just the structure, so the writer is tested
// together with the conversion.
std::vector<uint8_t> Blob(const AppointmentRecurrencePatternStruct& pattern) {
    std::vector<uint8_t> bytes;
    WriteAppointmentRecurrenceBlob(pattern, bytes);
    return bytes;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        // The high half of a byte comes first and letters are upper case, so 0x2B becomes 2B. The
        // golden texts are compared as strings and must be written the same way.
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    // Takes two digits at a time, and a single digit left at the end is ignored. std::stoul throws
    // on text that does not begin with a hex digit.
    for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// An AppointmentRecurrencePattern read back from its bytes, field by field as
// MS-OXOCAL lays it out (no exceptions).
struct Decoded {
    // The defaults matter: the published examples below name only the fields they set, and each
    // field left out is expected to be zero or an empty list.
    uint16_t readerVersion = 0, writerVersion = 0, recurFrequency = 0, patternType = 0, calendarType = 0;
    uint32_t firstDateTime = 0, period = 0, slidingFlag = 0;
    // How many of these are in the blob depends on patternType: none for 0, two for 3 and one for
    // 1, 2 and 4. Words that are not in the blob stay 0, so comparisons can look at both every
    // time.
    uint32_t specific[2] = {0, 0};
    uint32_t endType = 0, occurrenceCount = 0, firstDOW = 0;
    std::vector<uint32_t> deleted{}, modified{};
    uint32_t startDate = 0, endDate = 0;
    // The two offsets are minutes from local midnight, so 09:00 is 540 and 10:00 is 600.
    uint32_t readerVersion2 = 0, writerVersion2 = 0, startTimeOffset = 0, endTimeOffset = 0;
    uint16_t exceptionCount = 0;
    uint32_t reserved1 = 0, reserved2 = 0;
};

// Reads little-endian numbers one after another. It cannot go back, so the caller must ask for the
// fields in their exact order and width; one wrong width shifts everything that follows.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    uint32_t U32() { return Take(4); }
    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    bool AtEnd() const { return m_pos == m_bytes.size(); }
    bool Overrun() const { return m_overrun; }

private:
    uint32_t Take(size_t n) {
        // A read past the end returns 0, consumes nothing and sets a flag that is not reset.
        // Callers can therefore read all the fields first and ask once at the end whether anything
        // was missing.
        if (m_pos + n > m_bytes.size()) {
            m_overrun = true;
            return 0;
        }
        uint32_t v = 0;
        // The first byte is the lowest: 04 30 gives 0x04 | 0x30 << 8 = 0x3004.
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(m_bytes[m_pos + i]) << (8 * i);
        m_pos += n;
        return v;
    }
    // Only a reference, so the vector has to outlive the reader.
    const std::vector<uint8_t>& m_bytes;
    size_t m_pos = 0;
    bool m_overrun = false;
};

// Turns a blob back into fields without using any code of the writer. A mistake in the written
// layout therefore shows up as wrong values, missing bytes or bytes left over, instead of being
// undone by a matching mistake in reading.
Decoded Decode(const std::vector<uint8_t>& bytes) {
    Decoded d;
    Reader r(bytes);
    d.readerVersion = r.U16();
    d.writerVersion = r.U16();
    d.recurFrequency = r.U16();
    d.patternType = r.U16();
    d.calendarType = r.U16();
    d.firstDateTime = r.U32();
    d.period = r.U32();
    d.slidingFlag = r.U32();
    // The length of this section varies with the type read just before, so patternType must be
    // known by now. Reading too many or too few words here would take endType from the wrong
    // place.
    if (d.patternType == 1 || d.patternType == 2 || d.patternType == 4) d.specific[0] = r.U32();
    if (d.patternType == 3) {
        d.specific[0] = r.U32();
        d.specific[1] = r.U32();
    }
    d.endType = r.U32();
    d.occurrenceCount = r.U32();
    d.firstDOW = r.U32();
    // The list is written as its count followed by that many days. The overrun test ends the loop
    // when the bytes run out; otherwise a wrong count could add billions of zeros.
    for (uint32_t n = r.U32(); n > 0 && !r.Overrun(); --n) d.deleted.push_back(r.U32());
    for (uint32_t n = r.U32(); n > 0 && !r.Overrun(); --n) d.modified.push_back(r.U32());
    d.startDate = r.U32();
    d.endDate = r.U32();
    d.readerVersion2 = r.U32();
    d.writerVersion2 = r.U32();
    d.startTimeOffset = r.U32();
    d.endTimeOffset = r.U32();
    // A 16-bit field between 32-bit ones. Reading four bytes would swallow half of the reserved
    // block that follows.
    d.exceptionCount = r.U16();
    d.reserved1 = r.U32();
    d.reserved2 = r.U32();
    // The two checks together require that the blob is exactly as long as its fields. They do not
    // stop the test, so the decoded values are still returned and compared.
    EXPECT_FALSE(r.Overrun()) << "blob shorter than its fields";
    EXPECT_TRUE(r.AtEnd()) << "bytes after the last field";
    return d;
}

// The pattern of a rule, with the diagnostic lines it wrote.
struct Converted {
    // Null when the rule has no pattern. Tests look at log as well, because a refusal has to be
    // explained and an exact conversion has to stay silent.
    std::shared_ptr<AppointmentRecurrencePatternStruct> pattern;
    std::string log;
    double seconds = 0;
};

// Runs one conversion with stderr captured, since that is where the converter writes its
// diagnostics. The start and end are moments in UTC, while the zone decides the local day and time
// of day that the pattern records.
Converted Convert(const std::string& rule, time_t start, time_t end, const char* zoneId) {
    auto zone = Zone(zoneId);
    Converted c;
    testing::internal::CaptureStderr();
    // Only the conversion lies between the two clock readings, and the steady clock is not moved
    // by changes of the system time.
    const auto begin = std::chrono::steady_clock::now();
    c.pattern = RRuleToAppointmentRecurrencePatternStruct(rule, start, end, zone.get());
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    c.log = testing::internal::GetCapturedStderr();
    return c;
}

// ---- Golden blobs ------------------------------------------------------------

TEST(RRuleBlobs, WeeklyCountGivesTheGoldenBytes) {
    // The four occurrences are March 1, 3, 8 and 10. The day mask is Monday 0x02 plus Wednesday
    // 0x08, so 0x0A. With weeks starting on Sunday the first week begins on 2021-02-28, day 153460
    // since 1601-01-01; 153460 mod 7 = 6, and 6 * 1440 = 8640 = 0x21C0 is the FirstDateTime,
    // stored as C0210000.
    Converted c = Convert("FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4;WKST=SU", Utc(2021, 3, 1, 9), Utc(2021, 3, 1, 10), "UTC");
    ASSERT_TRUE(c.pattern);
    EXPECT_EQ(Hex(Blob(*c.pattern)),
              "043004300B2001000000C021000001000000000000000A000000222000000400000000000000000000000000000020F22B0D"
              "5F2A2C0D06300000083000001C0200005802000000000000000000000000");
}

// Monthly on the last Friday until the end of June 2021, from Friday 2021-01-29
// 14:00-15:00 UTC. Every field worked out from MS-OXOCAL 2.2.1.44:
//   RecurFrequency 0x200C, PatternType 3 (MonthNth), CalendarType 0;
//   FirstDateTime: 2021-01 is month 5040 after 1601-01, 5040 mod Period 1 = 0 -> 0;
//   Period 1, SlidingFlag 0, day mask Friday 0x20, N 5 (last);
//   EndType 0x2021, 6 occurrences (Jan 29, Feb 26, Mar 26, Apr 30, May 28, Jun 25);
//   FirstDOW 1 (no WKST: Monday); no deleted or modified instances;
//   StartDate 2021-01-29 = 153430 days = 220939200 = 0x0D2B43C0;
//   EndDate 2021-06-30 23:59 = 153582 days + 1439 min = 0x0D2EA05F;
//   0x3006, 0x3008, offsets 840 (0x348) and 900 (0x384), no exceptions, empty reserved blocks.
TEST(RRuleBlobs, MonthlyLastFridayUntilGivesTheHandComputedBytes) {
    Converted c = Convert("FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1;UNTIL=20210630T235959Z", Utc(2021, 1, 29, 14),
                          Utc(2021, 1, 29, 15), "UTC");
    ASSERT_TRUE(c.pattern);
    // One field to a line, lowest byte first, so the start date 0x0D2B43C0 appears as C0432B0D. A
    // failure can be matched to its field by counting lines.
    EXPECT_EQ(Hex(Blob(*c.pattern)),
              "043004300C2003000000"
              "00000000"
              "01000000"
              "00000000"
              "20000000"
              "05000000"
              "21200000"
              "06000000"
              "01000000"
              "00000000"
              "00000000"
              "C0432B0D"
              "5FA02E0D"
              "06300000"
              "08300000"
              "48030000"
              "84030000"
              "0000"
              "00000000"
              "00000000");
}

// Microsoft's published example blobs decode to the documented fields, and the
// same series written as rules give the same pattern (our end date is the last
// minute of the end day, and we write WriterVersion2 0x3008).
void ExpectSameFields(const Decoded& actual, const Decoded& expected) {
    // The result comes first and the expectation second. None of these checks is fatal, so one run
    // lists every field that differs. The lists of days are compared in order, not as sets.
    EXPECT_EQ(actual.readerVersion, expected.readerVersion);
    EXPECT_EQ(actual.writerVersion, expected.writerVersion);
    EXPECT_EQ(actual.recurFrequency, expected.recurFrequency);
    EXPECT_EQ(actual.patternType, expected.patternType);
    EXPECT_EQ(actual.calendarType, expected.calendarType);
    EXPECT_EQ(actual.firstDateTime, expected.firstDateTime);
    EXPECT_EQ(actual.period, expected.period);
    EXPECT_EQ(actual.slidingFlag, expected.slidingFlag);
    EXPECT_EQ(actual.specific[0], expected.specific[0]);
    EXPECT_EQ(actual.specific[1], expected.specific[1]);
    EXPECT_EQ(actual.endType, expected.endType);
    EXPECT_EQ(actual.occurrenceCount, expected.occurrenceCount);
    EXPECT_EQ(actual.firstDOW, expected.firstDOW);
    EXPECT_EQ(actual.deleted, expected.deleted);
    EXPECT_EQ(actual.modified, expected.modified);
    EXPECT_EQ(actual.startDate, expected.startDate);
    EXPECT_EQ(actual.endDate, expected.endDate);
    EXPECT_EQ(actual.readerVersion2, expected.readerVersion2);
    EXPECT_EQ(actual.writerVersion2, expected.writerVersion2);
    EXPECT_EQ(actual.startTimeOffset, expected.startTimeOffset);
    EXPECT_EQ(actual.endTimeOffset, expected.endTimeOffset);
    EXPECT_EQ(actual.exceptionCount, expected.exceptionCount);
    EXPECT_EQ(actual.reserved1, expected.reserved1);
    EXPECT_EQ(actual.reserved2, expected.reserved2);
}

// Each example is used twice. Decoding the published bytes first shows that Decode reads a blob it
// did not help to make, and only then is it used to judge the pattern made from the rule.
TEST(RRuleBlobs, PublishedExamplesDecodeAndTheirRulesGiveTheSamePatterns) {
    struct Case {
        const char* hex;
        Decoded documented;  // the fields the example's text gives
        const char* rule;    // the same series as a rule
        time_t start, end;
        // The second case lists April 22 before April 19, while the documented list is ascending,
        // so the test also shows that the excluded days are put in order.
        std::vector<time_t> excluded;
    };
    const Case cases[] = {
        // Weekly on Monday, Thursday and Friday from 2007-03-26, 10:00-10:30, 12 times.
        {"043004300B2001000000C0210000010000000000000032000000222000000C000000"
         "0000000000000000000000008020BC0C20ADBC0C0630000009300000580200007602"
         "000000000000000000000000",
         {.readerVersion = 0x3004, .writerVersion = 0x3004, .recurFrequency = 0x200B, .patternType = 1,
          .firstDateTime = 8640, .period = 1, .specific = {0x32, 0}, .endType = 0x2022, .occurrenceCount = 12,
          .firstDOW = 0, .startDate = DayMinutes(2007, 3, 26), .endDate = DayMinutes(2007, 4, 20),
          .readerVersion2 = 0x3006, .writerVersion2 = 0x3009, .startTimeOffset = 600, .endTimeOffset = 630},
         "FREQ=WEEKLY;BYDAY=MO,TH,FR;COUNT=12;WKST=SU", Utc(2007, 3, 26, 10), Utc(2007, 3, 26, 10, 30), {}},
        // Every three days from 2011-04-07 until 2011-05-04, 08:00-08:30, without 04-19 and 04-22.
        {"043004300A2000000000A0050000E010000000000000212000000A00000000000000"
         "02000000A0C1DC0C80D2DC0C00000000207EDC0C0016DD0C0630000009300000E001"
         "0000FE01000000000000000000000000",
         {.readerVersion = 0x3004, .writerVersion = 0x3004, .recurFrequency = 0x200A, .patternType = 0,
          .firstDateTime = 1440, .period = 4320, .endType = 0x2021, .occurrenceCount = 10, .firstDOW = 0,
          .deleted = {DayMinutes(2011, 4, 19), DayMinutes(2011, 4, 22)}, .startDate = DayMinutes(2011, 4, 7),
          .endDate = DayMinutes(2011, 5, 4), .readerVersion2 = 0x3006, .writerVersion2 = 0x3009,
          .startTimeOffset = 480, .endTimeOffset = 510},
         "FREQ=DAILY;INTERVAL=3;UNTIL=20110504T080000Z;WKST=SU", Utc(2011, 4, 7, 8), Utc(2011, 4, 7, 8, 30),
         {Utc(2011, 4, 22, 8), Utc(2011, 4, 19, 8)}},
    };
    auto zone = Zone("UTC");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rule);
        ExpectSameFields(Decode(FromHex(k.hex)), k.documented);

        Converted c = Convert(k.rule, k.start, k.end, "UTC");
        ASSERT_TRUE(c.pattern);
        // The exclusions are applied to a finished pattern and do not change its count. Every
        // third day from April 7 to May 4 gives ten dates, and occurrenceCount stays 10 although
        // two of them are deleted.
        SetDeletedInstanceDates(*c.pattern, k.excluded, zone.get());
        Decoded expected = k.documented;
        // The documented end is midnight at the start of the last day, so 1439 minutes bring it to
        // 23:59 of the same day.
        expected.endDate += 1439;
        expected.writerVersion2 = 0x3008;
        ExpectSameFields(Decode(Blob(*c.pattern)), expected);
    }
}

// ---- How rules map ------------------------------------------------------------

TEST(RRuleMapping, RulePartsSetTheirPatternFields) {
    // What each rule must become. The unit of period depends on the frequency: minutes for a daily
    // pattern, weeks for a weekly one and months for monthly and yearly ones, hence 1440, 1 and 12
    // for an interval of 1. A daily rule with weekdays keeps the frequency 0x200A but takes the
    // weekly type and counts in weeks.
    struct Case {
        const char* rule;
        uint16_t frequency, patternType;
        // For weekday patterns specific0 is a mask in which Sunday is 0x01 and each later day
        // doubles, so Monday, Wednesday and Friday give 0x02 + 0x08 + 0x20 = 0x2A. specific1 is
        // the position in the month, with 5 for the last. For day patterns specific0 is the day of
        // the month, and -1 becomes 31.
        uint32_t period, specific0, specific1, firstDOW;
    };
    // Start: Monday 2021-03-01 09:00 UTC.
    const Case cases[] = {
        {"FREQ=DAILY;COUNT=5", 0x200A, 0, 1440, 0, 0, 1},
        {"freq=weekly;byday=mo,we,fr", 0x200B, 1, 1, 0x2A, 0, 1},
        {"FREQ=WEEKLY", 0x200B, 1, 1, 0x02, 0, 1},  // the start's weekday
        {"FREQ=WEEKLY;BYDAY=MO;WKST=SA", 0x200B, 1, 1, 0x02, 0, 6},
        {"FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", 0x200A, 1, 1, 0x3E, 0, 1},
        {"FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1", 0x200C, 3, 1, 0x20, 5, 1},
        {"FREQ=MONTHLY;BYDAY=2TU", 0x200C, 3, 1, 0x04, 2, 1},
        {"FREQ=MONTHLY;BYMONTHDAY=-1", 0x200C, 2, 1, 31, 0, 1},
        {"FREQ=MONTHLY;INTERVAL=3", 0x200C, 2, 3, 1, 0, 1},  // the start's day of month
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=SU", 0x200D, 3, 12, 0x01, 1, 1},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", 0x200D, 3, 12, 0x01, 5, 1},
        {"FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=7", 0x200D, 2, 12, 7, 0, 1},
        {"FREQ=YEARLY", 0x200D, 2, 12, 1, 0, 1},
        {"FREQ=WEEKLY;BYDAY=TU;WKST=XX", 0x200B, 1, 1, 0x04, 0, 1},
        {"FREQ=WEEKLY;BYDAY=TU;WKST=SU;WKST=MO", 0x200B, 1, 1, 0x04, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rule);
        Converted c = Convert(k.rule, Utc(2021, 3, 1, 9), Utc(2021, 3, 1, 10), "UTC");
        ASSERT_TRUE(c.pattern);
        const Decoded d = Decode(Blob(*c.pattern));
        EXPECT_EQ(d.recurFrequency, k.frequency);
        EXPECT_EQ(d.patternType, k.patternType);
        EXPECT_EQ(d.period, k.period);
        EXPECT_EQ(d.specific[0], k.specific0);
        EXPECT_EQ(d.specific[1], k.specific1);
        EXPECT_EQ(d.firstDOW, k.firstDOW);
        // The start date stays on the day of the start even when the rule's first match comes
        // later: the second Tuesday of that March is the 9th, yet the pattern still says March 1.
        EXPECT_EQ(d.startDate, DayMinutes(2021, 3, 1));
        EXPECT_EQ(d.readerVersion2, 0x3006u);
        EXPECT_EQ(d.writerVersion2, 0x3008u);
        // Also holds for the unknown week start XX and for the rule that gives WKST twice. Both
        // end with Monday and without a message.
        EXPECT_TRUE(c.log.empty()) << c.log;
    }
}

TEST(RRuleMapping, SeriesEndsAgreeWithTheirCounts) {
    // Daily from Monday 2021-03-01 09:00 UTC.
    Converted count = Convert("FREQ=DAILY;COUNT=5", Utc(2021, 3, 1, 9), Utc(2021, 3, 1, 10), "UTC");
    ASSERT_TRUE(count.pattern);
    EXPECT_EQ(count.pattern->RecurrencePattern->EndType, kEndTypeAfterCount);
    EXPECT_EQ(count.pattern->RecurrencePattern->OccurrenceCount, 5u);
    // Five days from March 1 end on March 5, and the end date is the last minute of that day.
    EXPECT_EQ(count.pattern->RecurrencePattern->EndDate, DayMinutes(2021, 3, 5) + 1439);
    // The period of a daily rule is 1440 minutes, which divides every midnight evenly, so the
    // remainder is 0.
    EXPECT_EQ(count.pattern->RecurrencePattern->FirstDateTime, 0u);

    // A DATE UNTIL takes in its whole day; a time before the day's occurrence does not.
    Converted dateUntil = Convert("FREQ=DAILY;UNTIL=20211231", Utc(2021, 12, 1, 9), Utc(2021, 12, 1, 10), "UTC");
    ASSERT_TRUE(dateUntil.pattern);
    EXPECT_EQ(dateUntil.pattern->RecurrencePattern->EndType, kEndTypeAfterDate);
    EXPECT_EQ(dateUntil.pattern->RecurrencePattern->OccurrenceCount, 31u);
    EXPECT_EQ(dateUntil.pattern->RecurrencePattern->EndDate, DayMinutes(2021, 12, 31) + 1439);
    Converted early = Convert("FREQ=DAILY;UNTIL=20211231T085959Z", Utc(2021, 12, 1, 9), Utc(2021, 12, 1, 10), "UTC");
    ASSERT_TRUE(early.pattern);
    // The limit 08:59:59 on December 31 comes one second before that day's 09:00 occurrence, so 30
    // occurrences remain and the series ends on December 30.
    EXPECT_EQ(early.pattern->RecurrencePattern->OccurrenceCount, 30u);
    EXPECT_EQ(early.pattern->RecurrencePattern->EndDate, DayMinutes(2021, 12, 30) + 1439);

    Converted open = Convert("FREQ=WEEKLY;BYDAY=MO,WE,FR", Utc(2021, 3, 1, 9), Utc(2021, 3, 1, 10), "UTC");
    ASSERT_TRUE(open.pattern);
    EXPECT_EQ(open.pattern->RecurrencePattern->EndType, kEndTypeNever);
    // A series without an end still has to fill both fields. The count is 10, whatever the rule,
    // and the end date is 0x5AE980DF, the minute 23:59 of 4500-12-31. Readers must go by EndType
    // and not by these two.
    EXPECT_EQ(open.pattern->RecurrencePattern->OccurrenceCount, 10u);
    EXPECT_EQ(open.pattern->RecurrencePattern->EndDate, 0x5AE980DFu);
}

TEST(RRuleMapping, UnsupportedFrequencyIsLoggedOnceAndGivesNoPattern) {
    Converted c = Convert("FREQ=HOURLY;COUNT=3", Utc(2021, 3, 1, 9), Utc(2021, 3, 1, 10), "UTC");
    EXPECT_FALSE(c.pattern);
    const std::string line = "ERROR: Rrule Pattern FREQUENCY not supported by Outlook PST.\n";
    ASSERT_NE(c.log.find(line), std::string::npos) << c.log;
    // The first and the last match being at the same position proves that the line was written
    // exactly once.
    EXPECT_EQ(c.log.find(line), c.log.rfind(line)) << c.log;
}

// ---- Rules that used to fail --------------------------------------------------

// Each rule finishes quickly, throws nothing and either gives no pattern (with a
// line in the log saying why) or a complete pattern: a known frequency, a day
// mask or day of month where the type needs one, and an end that agrees with
// itself. UBSan (in the sanitizer build) turns any overflow into a failure.
TEST(RRuleFaults, FaultyRulesGiveSoundPatternsOrNone) {
    // The numbers at the end of a row are read only when a pattern is expected. Rows that expect
    // none hold zeros there, because the loop moves on before it looks at them.
    struct Case {
        const char* name;
        const char* rule;
        time_t start, end;
        const char* zone;
        bool pattern;      // a pattern is expected
        const char* log;   // text the log must hold ("" for none)
        uint32_t startDate, startOffset, endOffset, firstDateTime, endType, occurrenceCount, endDate, firstDOW;
    };
    // Marks a firstDateTime that the case leaves open. It is used where the row is about something
    // else and the value has not been worked out.
    constexpr uint32_t kAny = 0xFFFFFFFF;
    const time_t mar1 = Utc(2021, 3, 1, 9);
    const time_t mar1End = Utc(2021, 3, 1, 10);
    // Days and offsets are local. 02:00 UTC on March 2 is 21:00 on March 1 in New York, so the day
    // is March 1 and the offset 1260. In the clock change case 06:00 to 08:00 UTC is 01:00 to
    // 04:00 on the wall, so the offsets are 60 and 240 for an event of two hours. An end before
    // the start is raised to the start, giving 540 twice.
    const Case cases[] = {
        {"interval 0 reads as 1", "FREQ=DAILY;INTERVAL=0;COUNT=3", mar1, mar1End, "UTC", true, "INTERVAL below 1",
         DayMinutes(2021, 3, 1), 540, 600, 0, 0x2022, 3, DayMinutes(2021, 3, 3) + 1439, 1},
        {"negative interval reads as 1", "FREQ=WEEKLY;INTERVAL=-2;COUNT=2", mar1, mar1End, "UTC", true,
         "INTERVAL below 1", DayMinutes(2021, 3, 1), 540, 600, kAny, 0x2022, 2, DayMinutes(2021, 3, 8) + 1439, 1},
        // 2022-03 is month 5054 after 1601-01; 5054 mod 24 = 14, the month 1602-03, 424 days in.
        {"yearly every two years from March", "FREQ=YEARLY;INTERVAL=2;BYMONTH=3;BYMONTHDAY=15", Utc(2022, 3, 15, 9),
         Utc(2022, 3, 15, 10), "UTC", true, "", DayMinutes(2022, 3, 15), 540, 600, 424 * 1440, 0x2023, 10,
         0x5AE980DF, 1},
        // 2022-02 is month 5053; 5053 mod 14 = 13, the month 1602-02, 396 days in.
        {"monthly every 14 months", "FREQ=MONTHLY;INTERVAL=14;COUNT=2", Utc(2022, 2, 5, 9), Utc(2022, 2, 5, 10),
         "UTC", true, "", DayMinutes(2022, 2, 5), 540, 600, 396 * 1440, 0x2022, 2, DayMinutes(2023, 4, 5) + 1439, 1},
        {"huge interval", "FREQ=YEARLY;INTERVAL=2147483648;COUNT=2", mar1, mar1End, "UTC", true, "runs past", DayMinutes(2021, 3, 1),
         540, 600, kAny, 0x2023, 10, 0x5AE980DF, 1},
        {"secondly until 2030", "FREQ=SECONDLY;UNTIL=20300101T000000Z", mar1, mar1End, "UTC", false,
         "FREQUENCY not supported", 0, 0, 0, 0, 0, 0, 0, 0},
        {"hundred million daily occurrences", "FREQ=DAILY;COUNT=100000000", mar1, mar1End, "UTC", true,
         "runs past the year 4500", DayMinutes(2021, 3, 1), 540, 600, 0, 0x2023, 10, 0x5AE980DF, 1},
        {"until beyond the last pattern day", "FREQ=DAILY;UNTIL=99991231T000000Z", mar1, mar1End, "UTC", true, "",
         DayMinutes(2021, 3, 1), 540, 600, 0, 0x2023, 10, 0x5AE980DF, 1},
        {"21:00 in New York is the same local day", "FREQ=DAILY;COUNT=2", Utc(2021, 3, 2, 2), Utc(2021, 3, 2, 3),
         "America/New_York", true, "", DayMinutes(2021, 3, 1), 1260, 1320, 0, 0x2022, 2,
         DayMinutes(2021, 3, 2) + 1439, 1},
        {"daylight-saving day counts wall-clock minutes", "FREQ=WEEKLY;COUNT=2", Utc(2021, 3, 14, 13),
         Utc(2021, 3, 14, 14), "America/New_York", true, "", DayMinutes(2021, 3, 14), 540, 600, kAny, 0x2022, 2,
         DayMinutes(2021, 3, 21) + 1439, 1},
        {"event across the clock change", "FREQ=DAILY;COUNT=2", Utc(2021, 3, 14, 6), Utc(2021, 3, 14, 8),
         "America/New_York", true, "", DayMinutes(2021, 3, 14), 60, 240, 0, 0x2022, 2,
         DayMinutes(2021, 3, 15) + 1439, 1},
        {"no WKST starts weeks on Monday", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO", mar1, mar1End, "UTC", true, "",
         DayMinutes(2021, 3, 1), 540, 600, kAny, 0x2023, 10, 0x5AE980DF, 1},
        {"only the word FREQ", "FREQ", mar1, mar1End, "UTC", false, "no NAME=VALUE part", 0, 0, 0, 0, 0, 0, 0, 0},
        {"every Monday of the month", "FREQ=MONTHLY;BYDAY=MO", mar1, mar1End, "UTC", false, "no Outlook pattern", 0, 0,
         0, 0, 0, 0, 0, 0},
        {"two days of the month", "FREQ=MONTHLY;BYMONTHDAY=1,15", mar1, mar1End, "UTC", false, "no Outlook pattern",
         0, 0, 0, 0, 0, 0, 0, 0},
        {"late days without a position", "FREQ=MONTHLY;BYMONTHDAY=28,29,30", mar1, mar1End, "UTC", false,
         "no Outlook pattern", 0, 0, 0, 0, 0, 0, 0, 0},
        {"late days with a gap", "FREQ=MONTHLY;BYMONTHDAY=28,30;BYSETPOS=-1", mar1, mar1End, "UTC", false,
         "no Outlook pattern", 0, 0, 0, 0, 0, 0, 0, 0},
        {"first of the late days", "FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=1", mar1, mar1End, "UTC", false,
         "no Outlook pattern", 0, 0, 0, 0, 0, 0, 0, 0},
        {"late days on one weekday", "FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYDAY=MO;BYSETPOS=-1", mar1, mar1End, "UTC",
         false, "no Outlook pattern", 0, 0, 0, 0, 0, 0, 0, 0},
        // Without BYMONTH the last of them over a whole year: one day in December.
        {"late days of a whole year", "FREQ=YEARLY;BYMONTHDAY=28,29;BYSETPOS=-1", mar1, mar1End, "UTC", false,
         "no Outlook pattern", 0, 0, 0, 0, 0, 0, 0, 0},
        {"tenth weekday position", "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=10", mar1, mar1End, "UTC", false,
         "no Outlook pattern", 0, 0, 0, 0, 0, 0, 0, 0},
        {"count is text", "FREQ=DAILY;COUNT=abc", mar1, mar1End, "UTC", false, "COUNT \"ABC\", which is not a number",
         0, 0, 0, 0, 0, 0, 0, 0},
        {"interval is text", "FREQ=DAILY;INTERVAL=2x", mar1, mar1End, "UTC", false, "not a number", 0, 0, 0, 0, 0, 0,
         0, 0},
        {"set position is text", "FREQ=MONTHLY;BYDAY=FR;BYSETPOS=last", mar1, mar1End, "UTC", false, "not a number", 0,
         0, 0, 0, 0, 0, 0, 0},
        {"month day is text", "FREQ=MONTHLY;BYMONTHDAY=first", mar1, mar1End, "UTC", false, "not a number", 0, 0, 0, 0,
         0, 0, 0, 0},
        {"count too large for any integer", "FREQ=DAILY;COUNT=99999999999999999999999", mar1, mar1End, "UTC", false,
         "not a number", 0, 0, 0, 0, 0, 0, 0, 0},
        {"count 0", "FREQ=DAILY;COUNT=0", mar1, mar1End, "UTC", false, "COUNT below 1", 0, 0, 0, 0, 0, 0, 0, 0},
        {"until is text", "FREQ=DAILY;UNTIL=soon", mar1, mar1End, "UTC", false, "UNTIL that is not a date", 0, 0, 0, 0,
         0, 0, 0, 0},
        {"until before the start", "FREQ=DAILY;UNTIL=20200101T000000Z", mar1, mar1End, "UTC", false,
         "ends before its first occurrence", 0, 0, 0, 0, 0, 0, 0, 0},
        {"no start", "FREQ=DAILY", 0, 0, "UTC", false, "without a start", 0, 0, 0, 0, 0, 0, 0, 0},
        {"end before start", "FREQ=DAILY;COUNT=1", mar1, mar1 - 3600, "UTC", true, "", DayMinutes(2021, 3, 1), 540,
         540, 0, 0x2022, 1, DayMinutes(2021, 3, 1) + 1439, 1},
        {"start before 1970", "FREQ=YEARLY;COUNT=3", Utc(1960, 5, 17, 8), Utc(1960, 5, 17, 9), "UTC", true, "",
         DayMinutes(1960, 5, 17), 480, 540, 120 * 1440, 0x2022, 3, DayMinutes(1962, 5, 17) + 1439, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Converted c;
        // If the conversion throws, c keeps its empty pattern and the row goes on to fail in the
        // checks below as well.
        EXPECT_NO_THROW(c = Convert(k.rule, k.start, k.end, k.zone));
        // Guards the rows with enormous series. A rule with a hundred million days must be settled
        // without stepping through and storing each occurrence.
        EXPECT_LT(c.seconds, 1.0);
        if (*k.log) {
            EXPECT_NE(c.log.find(k.log), std::string::npos) << c.log;
        } else {
            EXPECT_TRUE(c.log.empty()) << c.log;
        }
        // Fatal because the pattern is dereferenced below. It ends the whole test, so the rows
        // after a mismatch are not tried in that run.
        ASSERT_EQ(static_cast<bool>(c.pattern), k.pattern);
        if (!c.pattern) continue;
        const Decoded d = Decode(Blob(*c.pattern));
        EXPECT_GE(d.recurFrequency, 0x200A);
        EXPECT_LE(d.recurFrequency, 0x200D);
        // Type 0 has no specific words in the blob and Decode leaves them 0. For the other types a
        // zero would mean no weekday or no day of the month.
        if (d.patternType != 0) {
            EXPECT_NE(d.specific[0], 0u);
        }
        // A period of 0 would describe a series that never moves on, and it would also be a zero
        // divisor wherever a remainder by the period is taken.
        EXPECT_NE(d.period, 0u);
        EXPECT_EQ(d.startDate, k.startDate);
        EXPECT_EQ(d.startTimeOffset, k.startOffset);
        EXPECT_EQ(d.endTimeOffset, k.endOffset);
        if (k.firstDateTime != kAny) {
            EXPECT_EQ(d.firstDateTime, k.firstDateTime);
        }
        EXPECT_EQ(d.endType, k.endType);
        EXPECT_EQ(d.occurrenceCount, k.occurrenceCount);
        EXPECT_EQ(d.endDate, k.endDate);
        EXPECT_EQ(d.firstDOW, k.firstDOW);
    }
}

// ---- Deleted instances ----------------------------------------------------------

TEST(RRuleDeletedInstances, EveryExcludedDayIsWrittenOnceInOrder) {
    // Daily from 2021-01-01 21:00 in New York (02:00 UTC the next day).
    auto zone = Zone("America/New_York");
    Converted c = Convert("FREQ=DAILY", Utc(2021, 1, 2, 2), Utc(2021, 1, 2, 3), "America/New_York");
    ASSERT_TRUE(c.pattern);
    std::vector<time_t> excluded;
    // The step is a fixed 24 hours in UTC, so the New York time changes from 21:00 to 22:00 in
    // summer. The local days still follow one another without a gap, which shows that exclusions
    // are matched by local day and not by exact time.
    for (int day = 0; day < 600; ++day) excluded.push_back(Utc(2021, 1, 2, 2) + day * 86400LL);
    const std::vector<time_t> unique = excluded;
    excluded.insert(excluded.end(), unique.begin(), unique.begin() + 50);  // repeated
    // The fixed seed makes a failing order come up again on the next run with the same library.
    std::shuffle(excluded.begin(), excluded.end(), std::mt19937(7));
    excluded.push_back(Utc(2020, 12, 20, 2));  // before the series: no occurrence
    SetDeletedInstanceDates(*c.pattern, excluded, zone.get());

    const Decoded d = Decode(Blob(*c.pattern));
    // The list passed in has 600 + 50 + 1 = 651 entries. The repeats merge and the day before the
    // series drops out, which leaves 600. Fatal, because front is read next.
    ASSERT_EQ(d.deleted.size(), 600u);
    // Local days: the first excluded occurrence is 2021-01-01 in New York.
    EXPECT_EQ(d.deleted.front(), DayMinutes(2021, 1, 1));
    // Checks order and completeness together: each day has to be exactly one day, 1440 minutes,
    // after the one before it.
    for (size_t i = 1; i < d.deleted.size(); ++i) EXPECT_EQ(d.deleted[i], d.deleted[i - 1] + 1440) << i;
    // The count is a field of its own and is written ahead of the list, so it has to change
    // whenever the list does.
    EXPECT_EQ(c.pattern->RecurrencePattern->DeletedInstanceCount, 600u);
}

TEST(RRuleDeletedInstances, DaysWithoutAnOccurrenceAreDropped) {
    auto zone = Zone("UTC");
    // Mondays and Wednesdays from 2021-03-01, four of them: Mar 1, 3, 8, 10.
    Converted c = Convert("FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4", Utc(2021, 3, 1, 9), Utc(2021, 3, 1, 10), "UTC");
    ASSERT_TRUE(c.pattern);
    // March 2 is a Tuesday and matches nothing. March 15 is a Monday, but the four occurrences are
    // used up by March 10. March 3 at 23:00 is not the time of the event, yet it counts because
    // only the day is compared. March 8 and 3 remain and are written in ascending order.
    SetDeletedInstanceDates(*c.pattern,
                            {Utc(2021, 3, 2, 9), Utc(2021, 3, 8, 9), Utc(2021, 3, 15, 9), Utc(2021, 3, 3, 23)},
                            zone.get());
    EXPECT_EQ(c.pattern->RecurrencePattern->DeletedInstanceDates,
              (std::vector<uint32_t>{DayMinutes(2021, 3, 3), DayMinutes(2021, 3, 8)}));
    EXPECT_EQ(c.pattern->RecurrencePattern->DeletedInstanceCount, 2u);
}

TEST(RRuleDeletedInstances, TheLastOfSeveralDaysCanBeExcluded) {
    auto zone = Zone("UTC");
    // The last weekday of each month from Friday 2021-01-29: Jan 29, Feb 26, Mar 31, Apr 30.
    Converted c = Convert("FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=4", Utc(2021, 1, 29, 9),
                          Utc(2021, 1, 29, 10), "UTC");
    ASSERT_TRUE(c.pattern);
    EXPECT_EQ(c.pattern->RecurrencePattern->EndDate, DayMinutes(2021, 4, 30) + 1439);
    // March 5 is a Friday and so lies within the day mask, but it is not the last weekday of its
    // month. Testing the mask alone would wrongly accept it; the position has to be applied too.
    SetDeletedInstanceDates(*c.pattern, {Utc(2021, 3, 31, 9), Utc(2021, 3, 5, 9)}, zone.get());
    EXPECT_EQ(c.pattern->RecurrencePattern->DeletedInstanceDates, (std::vector<uint32_t>{DayMinutes(2021, 3, 31)}));
}

TEST(RRuleMapping, MonthsOfAYearlyRule) {
    struct Case {
        const char* name;
        const char* rule;
        time_t start;
        bool pattern;
        // The start date moves only if the rule's month differs from that of the start. A January
        // 10 start with March 15 gives March 15, and a May start gives March of the next year.
        // With January 20 and a January 10 start, the date stays January 10. The value is not read
        // where no pattern is expected.
        uint32_t startDate;  // the first occurrence
        const char* log;
    };
    const Case cases[] = {
        {"March from a January start", "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15", Utc(2021, 1, 10, 9), true,
         DayMinutes(2021, 3, 15), ""},
        {"March from a May start begins next year", "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15", Utc(2021, 5, 10, 9), true,
         DayMinutes(2022, 3, 15), ""},
        {"the start's day in another month", "FREQ=YEARLY;BYMONTH=7", Utc(2021, 1, 10, 9), true,
         DayMinutes(2021, 7, 10), ""},
        {"the start's own month", "FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=20", Utc(2021, 1, 10, 9), true,
         DayMinutes(2021, 1, 10), ""},
        {"several months", "FREQ=YEARLY;BYMONTH=3,9;BYMONTHDAY=15", Utc(2021, 1, 10, 9), false, 0,
         "several months"},
        {"months of a monthly rule", "FREQ=MONTHLY;BYMONTH=3;BYMONTHDAY=15", Utc(2021, 1, 10, 9), false, 0,
         "not yearly"},
        {"month 13", "FREQ=YEARLY;BYMONTH=13", Utc(2021, 1, 10, 9), false, 0, "not a month"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Converted c = Convert(k.rule, k.start, k.start + 3600, "UTC");
        ASSERT_EQ(static_cast<bool>(c.pattern), k.pattern) << c.log;
        if (*k.log) {
            // The message has to quote the rule as well as give the reason, so that a line in a
            // long log can be traced to its event.
            EXPECT_NE(c.log.find(k.rule), std::string::npos) << c.log;
            EXPECT_NE(c.log.find(k.log), std::string::npos) << c.log;
        } else {
            EXPECT_TRUE(c.log.empty()) << c.log;
        }
        if (c.pattern) {
            EXPECT_EQ(c.pattern->RecurrencePattern->StartDate, k.startDate);
        }
    }
}

// Outlook moves a day the month lacks to its last day, where the rule skips the
// month: the pattern is kept and the difference named.
TEST(RRuleMapping, LateDaysOfTheMonthAreKeptAndTheDifferenceNamed) {
    struct Case {
        const char* rule;
        time_t start;
        uint32_t day;
        // True when the log must name the difference. That is so when the series reaches a month
        // without the day, such as the 31st of every month or February 29 of every year.
        bool named;
    };
    // January 31 every year and March 31 every twelve months always meet a month that has the day,
    // so nothing is reported. The lists that start at 28 with BYSETPOS=-1 already mean the last
    // such day the month has, which is what the pattern does, and the order of their numbers does
    // not matter.
    const Case cases[] = {
        {"FREQ=MONTHLY;BYMONTHDAY=31", Utc(2021, 1, 31, 9), 31, true},
        {"FREQ=MONTHLY", Utc(2021, 1, 30, 9), 30, true},
        {"FREQ=MONTHLY;BYMONTHDAY=29;COUNT=3", Utc(2021, 1, 29, 9), 29, true},
        {"FREQ=YEARLY", Utc(2024, 2, 29, 9), 29, true},
        {"FREQ=MONTHLY;BYMONTHDAY=-1", Utc(2021, 1, 31, 9), 31, false},
        {"FREQ=MONTHLY;BYMONTHDAY=28", Utc(2021, 1, 28, 9), 28, false},
        {"FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=31", Utc(2021, 1, 31, 9), 31, false},
        {"FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=31", Utc(2021, 3, 31, 9), 31, false},
        // The last of the days from 28 on that the month has: the rules this
        // program writes for days 29 and 30.
        {"FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1", Utc(2021, 1, 30, 9), 30, false},
        {"FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=28,29;BYSETPOS=-1;COUNT=4", Utc(2021, 1, 29, 9), 29, false},
        {"FREQ=MONTHLY;BYMONTHDAY=30,29,28;BYSETPOS=-1", Utc(2021, 2, 28, 9), 30, false},
        {"FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1", Utc(2021, 1, 31, 9), 31, false},
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1", Utc(2024, 2, 29, 9), 29, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rule);
        Converted c = Convert(k.rule, k.start, k.start + 3600, "UTC");
        ASSERT_TRUE(c.pattern) << c.log;
        EXPECT_EQ(c.pattern->RecurrencePattern->PatternType, kPatternTypeMonth);
        // The day kept is the one the rule asks for, not the one of the start: a list up to 30
        // that starts on February 28 still gives 30, and -1 gives 31.
        EXPECT_EQ(c.pattern->RecurrencePattern->PatternTypeSpecific[0], k.day);
        if (k.named) {
            EXPECT_NE(c.log.find(std::string("\"") + k.rule + "\""), std::string::npos) << c.log;
            EXPECT_NE(c.log.find("last day of shorter months"), std::string::npos) << c.log;
        } else {
            EXPECT_TRUE(c.log.empty()) << c.log;
        }
    }
}

// The rule written for an Outlook pattern on a late day reads back as that pattern.
TEST(RRuleMapping, LateDayRulesWrittenFromPatternsReadBackAsThem) {
    struct Case {
        uint16_t frequency;
        uint32_t period, day;
        // Already moved to the last day where the month is short: day 30 starts on February 28,
        // and day 31 with a period of 24 months starts on April 30.
        time_t start;  // the first occurrence
    };
    const Case cases[] = {
        {kRecurFrequencyMonthly, 1, 31, Utc(2021, 1, 31, 9)}, {kRecurFrequencyMonthly, 1, 30, Utc(2021, 2, 28, 9)},
        {kRecurFrequencyMonthly, 2, 29, Utc(2021, 1, 29, 9)}, {kRecurFrequencyMonthly, 3, 30, Utc(2021, 4, 30, 9)},
        {kRecurFrequencyYearly, 12, 29, Utc(2021, 2, 28, 9)}, {kRecurFrequencyYearly, 24, 31, Utc(2021, 4, 30, 9)},
    };
    for (const Case& k : cases) {
        // The pattern is put together by hand and not taken from a rule, so the round trip starts
        // on the Outlook side: pattern to rule to pattern.
        auto written = std::make_shared<AppointmentRecurrencePatternStruct>();
        written->RecurrencePattern = std::make_shared<RecurrencePatternStruct>();
        RecurrencePatternStruct& p = *written->RecurrencePattern;
        p.RecurFrequency = k.frequency;
        p.PatternType = kPatternTypeMonth;
        p.Period = k.period;
        p.PatternTypeSpecific[0] = k.day;
        // The integer division drops the time of day: the minutes are cut to whole days and
        // multiplied back, which leaves midnight as StartDate requires.
        p.StartDate = TimeToMinutes1601(k.start) / 1440 * 1440;
        // Comes after the frequency, type, period and start date, because the whole pattern is
        // passed in and the value depends on what has been set by then.
        p.FirstDateTime = RecurrenceFirstDateTime(p);
        p.EndType = kEndTypeAfterCount;
        p.OccurrenceCount = 6;
        std::ostringstream out;
        AppointmentRecurrencePatternStructToRRule(written, icu::TimeZone::getGMT(), out, false);
        // The writer puts a line break and the property name before the rule. Those eight
        // characters are cut off, since the conversion back takes the bare rule.
        const std::string rule = out.str().substr(std::string("\r\nRRULE:").size());
        SCOPED_TRACE(rule);
        Converted c = Convert(rule, k.start, k.start + 3600, "UTC");
        ASSERT_TRUE(c.pattern) << c.log;
        const RecurrencePatternStruct& read = *c.pattern->RecurrencePattern;
        EXPECT_EQ(read.RecurFrequency, k.frequency);
        EXPECT_EQ(read.PatternType, kPatternTypeMonth);
        EXPECT_EQ(read.Period, k.period);
        EXPECT_EQ(read.PatternTypeSpecific[0], k.day);
        EXPECT_EQ(read.StartDate, p.StartDate);
        EXPECT_EQ(read.OccurrenceCount, 6u);
        // A silent log shows that the written rule means exactly what the pattern does. A plain
        // BYMONTHDAY=30 would have brought the message about shorter months.
        EXPECT_TRUE(c.log.empty()) << c.log;
    }
}

// ---- Against an independent expander --------------------------------------------

bool DateutilPresent() {
    // The exit status of the shell is 0 only if the interpreter starts and both modules load.
    // Output is discarded, so a missing module leaves no trace in the test log.
    return std::system(MENVARA_PYTHON " -c 'import dateutil.rrule, zoneinfo' >/dev/null 2>&1") == 0;
}

TEST(RRuleAgainstDateutil, PatternsDescribeTheRulesOccurrences) {
    if (!DateutilPresent()) GTEST_SKIP() << "python3-dateutil is not installed";
    struct Case {
        const char* zone;
        // Wall-clock time in the zone of the case. It is turned into UTC for the converter and
        // passed to the script unchanged.
        int y, mo, d, h, mi;  // local start
        const char* rule;
        int years;
    };
    // Several series run across a clock change on purpose, such as the daily one in Berlin from
    // October 20, 2021, which passes the end of summer time on October 31. Comparing them shows
    // that the pattern keeps the local time of day.
    const Case cases[] = {
        {"UTC", 2021, 3, 1, 9, 0, "FREQ=DAILY;COUNT=10", 2},
        {"America/New_York", 2021, 3, 1, 8, 0, "FREQ=DAILY;INTERVAL=3;UNTIL=20210601T000000Z", 2},
        {"Europe/Berlin", 2021, 10, 20, 7, 30, "FREQ=DAILY", 2},
        {"UTC", 2021, 3, 1, 9, 0, "FREQ=DAILY;UNTIL=20210310T085959Z", 2},
        {"Europe/Berlin", 2021, 3, 1, 9, 0, "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=15", 2},
        {"UTC", 2021, 3, 1, 9, 0, "FREQ=WEEKLY;BYDAY=MO,WE,FR", 2},
        {"America/New_York", 2021, 3, 2, 18, 0, "FREQ=WEEKLY;BYDAY=TU,TH;WKST=SU;COUNT=20", 2},
        {"UTC", 2021, 3, 1, 10, 0, "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO", 2},
        {"UTC", 2021, 2, 28, 10, 0, "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO;WKST=SU", 2},
        {"Europe/Berlin", 2021, 1, 2, 12, 0, "FREQ=WEEKLY;INTERVAL=3;BYDAY=SA;UNTIL=20221231T000000Z", 2},
        {"UTC", 2021, 3, 1, 9, 0, "FREQ=WEEKLY;UNTIL=20210501T090000Z", 2},
        {"UTC", 2021, 1, 15, 9, 0, "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=12", 2},
        {"America/New_York", 2021, 1, 10, 21, 0, "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=10", 2},
        {"UTC", 2021, 1, 20, 9, 0, "FREQ=MONTHLY;COUNT=5", 2},
        {"UTC", 2021, 1, 29, 14, 0, "FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1;UNTIL=20220101T000000Z", 2},
        {"Europe/Berlin", 2021, 1, 12, 9, 0, "FREQ=MONTHLY;BYDAY=TU;BYSETPOS=2;COUNT=8", 2},
        {"UTC", 2021, 2, 1, 9, 0, "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1", 2},
        {"UTC", 2021, 1, 26, 9, 0, "FREQ=MONTHLY;BYDAY=-1TU", 2},
        {"UTC", 2021, 3, 14, 9, 0, "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=14", 6},
        {"America/New_York", 2021, 11, 25, 12, 0, "FREQ=YEARLY;BYMONTH=11;BYDAY=4TH", 6},
        {"UTC", 2022, 3, 15, 9, 0, "FREQ=YEARLY;INTERVAL=2;BYMONTH=3;BYMONTHDAY=15;COUNT=3", 6},
        {"UTC", 2021, 7, 4, 0, 0, "FREQ=YEARLY;COUNT=4", 6},
        {"Europe/Berlin", 2021, 3, 28, 9, 0, "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", 6},
        // The last of several days: the last weekday, the last weekend day.
        {"UTC", 2021, 1, 29, 9, 0, "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=6", 2},
        {"UTC", 2021, 1, 29, 9, 0, "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;UNTIL=20210701T000000Z", 2},
        {"Europe/Berlin", 2021, 1, 31, 10, 0, "FREQ=MONTHLY;BYDAY=SA,SU;BYSETPOS=-1;COUNT=5", 2},
        {"UTC", 2021, 4, 30, 9, 0, "FREQ=YEARLY;BYMONTH=4;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=4", 6},
        // Days shorter months lack: their last day.
        {"UTC", 2021, 1, 31, 9, 0, "FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=6", 2},
        {"Europe/Berlin", 2021, 1, 30, 10, 0, "FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1;COUNT=8", 2},
        {"UTC", 2021, 2, 28, 9, 0, "FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=28,29,30;BYSETPOS=-1;UNTIL=20221231T000000Z", 2},
        {"America/New_York", 2019, 12, 29, 18, 0, "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=28,29;BYSETPOS=-1", 2},
        {"UTC", 2020, 2, 29, 9, 0, "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1;COUNT=5", 8},
        // A month other than the start's.
        {"UTC", 2021, 1, 10, 9, 0, "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15", 6},
        {"UTC", 2021, 1, 10, 9, 0, "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15;COUNT=3", 6},
        {"America/New_York", 2021, 12, 1, 12, 0, "FREQ=YEARLY;BYMONTH=11;BYDAY=4TH;COUNT=3", 6},
        {"UTC", 2021, 5, 1, 9, 0, "FREQ=YEARLY;BYMONTH=2;UNTIL=20250301T000000Z", 6},
        {"UTC", 2021, 3, 20, 9, 0, "FREQ=YEARLY;INTERVAL=2;BYMONTH=3;BYMONTHDAY=15;COUNT=2", 6},
    };

    // All cases are gathered into one text and checked by a single run of the script. The order of
    // the lines is what later ties an answer to its case.
    std::string input;
    for (const Case& k : cases) {
        auto zone = Zone(k.zone);
        // The UTC moment of the local start.
        const time_t local = Utc(k.y, k.mo, k.d, k.h, k.mi);
        int32_t raw = 0, dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        // The wall-clock time has been encoded as if it were UTC, and true tells ICU to read it as
        // local. ICU works in milliseconds, hence the factor here and the division below. For
        // 08:00 in New York on March 1 the offset is -18000 seconds, so the start becomes 13:00
        // UTC.
        zone->getOffset(static_cast<UDate>(local) * 1000.0, true, raw, dst, status);
        const time_t start = local - (raw + dst) / 1000;
        Converted c = Convert(k.rule, start, start + 3600, k.zone);
        ASSERT_TRUE(c.pattern) << k.rule << "\n" << c.log;
        char when[32];
        std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:00", k.y, k.mo, k.d, k.h, k.mi);
        // Five columns divided by tabs: zone, local start, rule, blob in hex and number of years.
        // Rules contain semicolons and commas, so neither of those could divide the columns.
        input += std::string(k.zone) + "\t" + when + "\t" + k.rule + "\t" + Hex(Blob(*c.pattern)) + "\t" +
                 std::to_string(k.years) + "\n";
    }

    const std::string inputPath = testing::TempDir() + "rrule_cases.txt";
    FILE* file = std::fopen(inputPath.c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs(input.c_str(), file);
    // Closing writes out what is still buffered. The script opens the file by itself and would
    // otherwise find it incomplete.
    std::fclose(file);
    // Errors of the script are sent into the same stream, so an exception in it becomes part of
    // output and is shown by the checks below. The quotes keep a temporary path with spaces in one
    // piece.
    const std::string command = std::string(MENVARA_PYTHON) + " " + MENVARA_SOURCE_DIR +
                                "/tests/pst/recurrence_check.py < '" + inputPath + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    // Reads to the end before closing, so the script can finish writing and is not cut off or left
    // waiting on a full pipe.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    // pclose waits for the script and returns its status, so the file may be removed only after
    // this.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    std::remove(inputPath.c_str());

    std::istringstream lines(output);
    std::string line;
    size_t index = 0;
    for (; std::getline(lines, line); ++index) {
        // The answer on a given line belongs to the case with the same index. Surplus output, such
        // as an error text, has to stop here before it is used to reach past the end of cases.
        ASSERT_LT(index, std::size(cases)) << output;
        EXPECT_EQ(line.rfind("ok ", 0), 0u) << cases[index].rule << ": " << line;
        // An answer of ok 0 would pass the prefix test although not one occurrence was compared,
        // so it is refused separately.
        EXPECT_NE(line, "ok 0") << cases[index].rule << ": no occurrence compared";
    }
    // Catches a script that stopped early: every line it did write may be fine while the remaining
    // cases have no answer.
    EXPECT_EQ(index, std::size(cases)) << output;
}

}  // namespace
