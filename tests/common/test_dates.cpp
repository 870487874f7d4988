// Dates: formatting and parsing of the RFC 822, iCalendar, separator-line and
// display forms, 1601 minutes, day bounds, the program's clock and the Windows
// time-zone table.
#include "common/DVDate.h"
#include "common/StringUtilities.h"
#include "common/WindowsTimeZones.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// 2019-03-05T22:03:22Z, a Tuesday: 14:03:22 in Los Angeles (PST, -0800).
constexpr time_t kSample = 1551823402;

// ICU hands over a heap object that the caller owns. An id it doesn't know gives the "unknown"
// zone, which behaves like GMT, rather than null, so a misspelt id would not fail here.
std::unique_ptr<icu::TimeZone> Zone(const char* id) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id));
}

// The longest form expected in these tests, 19700101T000000Z, has 16 characters, so 32 bytes leave
// room for it and its terminator.
std::string ICal(time_t t, const icu::TimeZone* zone, bool dateOnly = false) {
    char buffer[32];
    FormatICalDateTime(t, buffer, sizeof buffer, zone, dateOnly);
    return buffer;
}

std::string CTime(time_t t, const icu::TimeZone* zone) {
    char buffer[64];
    FormatCTimeDate(t, buffer, sizeof buffer, zone);
    return buffer;
}

// Switches ICU's default locale for one test and restores en_US afterwards.
class ScopedDefaultLocale {
public:
    // The default locale belongs to the whole process, so while this object lives it also reaches
    // code that never sees the object, such as FormatDisplayDateTime.
    explicit ScopedDefaultLocale(const char* name) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    // What comes back is the fixed en_US, not the locale found at construction. Nested objects
    // would therefore leave the outer one's scope running under en_US.
    ~ScopedDefaultLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
};

// An expected value of 0 stands both for the epoch itself and for a text that is no date; the
// parser's result alone can't tell the two apart.
struct ISOCase {
    const char* text;
    time_t expected;
};
// Lets a failing case be printed by its text instead of as the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ISOCase& c) { return os << '"' << c.text << '"'; }

class ParseISODateTimeTest : public ::testing::TestWithParam<ISOCase> {};

TEST_P(ParseISODateTimeTest, ReadsAsUTC) {
    EXPECT_EQ(ParseISODateTime(GetParam().text), GetParam().expected) << GetParam().text;
}

// The values can be checked by hand: 2019-03-05 is 1551744000, and 22:03:22 adds 79200 + 180 + 22
// = 79402 seconds, which makes kSample. The leap-day cases cover the century rule: 1900 divides by
// 100 but not by 400 and has no 29 February, while 2000 has one.
INSTANTIATE_TEST_SUITE_P(Texts, ParseISODateTimeTest,
                         ::testing::Values(ISOCase{"1970-01-01T00:00:00", 0},
                                           ISOCase{"2019-03-05T22:03:22", kSample},
                                           ISOCase{"2019-03-05", 1551744000},  // date only: midnight UTC
                                           ISOCase{"4500-12-31T23:59:00", 79870665540},
                                           // Malformed texts are no date rather than a date in year -1.
                                           ISOCase{"", 0}, ISOCase{"garbage", 0}, ISOCase{"2019-03", 0},
                                           ISOCase{"2019-13-01T00:00:00", 0}, ISOCase{"2019-03-05T25:00:00", 0},
                                           ISOCase{"0000-00-00T00:00:00", 0},
                                           // A day the month does not have is no date either, rather
                                           // than a day of the next month.
                                           ISOCase{"2019-02-29T00:00:00", 0}, ISOCase{"2019-04-31", 0},
                                           ISOCase{"1900-02-29", 0}, ISOCase{"2020-02-29", 1582934400},
                                           ISOCase{"2000-02-29", 951782400}));

// SetClock returns the reading it replaces, so each call here both installs a clock and proves
// which one was in force. Passing nullptr goes back to the system clock.
TEST(CurrentTime, ReadsTheClockSetUntilAnotherIsSet) {
    const ClockReading pinned = [] { return kSample; };
    // One second before the epoch is a valid moment and must come through unchanged, although -1
    // is also the value the C library's time() uses for failure.
    const ClockReading beforeTheEpoch = [] { return time_t{-1}; };
    const ClockReading before = SetClock(pinned);
    EXPECT_EQ(CurrentTime(), kSample);
    EXPECT_EQ(SetClock(beforeTheEpoch), pinned);
    EXPECT_EQ(CurrentTime(), -1);
    EXPECT_EQ(SetClock(nullptr), beforeTheEpoch);
    // The system clock again, read once: a moment from 2025 on.
    EXPECT_GE(CurrentTime(), 1735689600);
    // Puts back whatever clock the test found, since the setting outlives this test and would
    // otherwise reach the ones after it.
    SetClock(before);
}

// 11644473600 is the number of seconds from 1601-01-01 to 1970-01-01, so the epoch is minute
// 194074560 of the 1601 count.
TEST(Minutes1601, ConvertsBothWays) {
    EXPECT_EQ(TimeToMinutes1601(0), 11644473600u / 60);
    EXPECT_EQ(Minutes1601ToTime(11644473600u / 60), 0);
    EXPECT_EQ(TimeToMinutes1601(59), 11644473600u / 60);  // truncates
    // Taking off 22 seconds gives 14:03:00 in Los Angeles, a whole minute, so the round trip is
    // exact. kSample itself would come back 22 seconds early.
    EXPECT_EQ(Minutes1601ToTime(TimeToMinutes1601(kSample - 22)), kSample - 22);
    // Minute 0 lies before the epoch, so the result has to be signed. The marker below is minute
    // 1525252319, which comes to 79870665540 seconds, far past what 32 bits hold.
    EXPECT_EQ(Minutes1601ToTime(0), -11644473600LL);
    // The 4500-12-31 no-end marker of recurrence patterns stays in 64-bit range.
    EXPECT_EQ(Minutes1601ToTime(0x5AE980DFu), static_cast<time_t>(0x5AE980DFLL * 60 - 11644473600LL));
    // Moments outside the minute range are held at its ends instead of wrapping.
    EXPECT_EQ(TimeToMinutes1601(-11644473600LL - 3600), 0u);
    // 2^40 seconds is over 18 billion minutes, while an unsigned 32-bit count ends at 4294967295,
    // somewhere in the year 9767.
    EXPECT_EQ(TimeToMinutes1601(static_cast<time_t>(1) << 40), 0xFFFFFFFFu);
}

// The Z suffix is kept for a zone that really is GMT. Testing the raw offset alone would not do:
// London's is 0 too, yet its clocks differ from UTC for part of the time.
TEST(FormatICalDateTime, ChoosesFormByZoneAndFlag) {
    auto gmt = Zone("GMT");
    auto london = Zone("Europe/London");  // raw offset 0 but daylight saving: no Z
    auto newYork = Zone("America/New_York");
    EXPECT_EQ(ICal(0, gmt.get()), "19700101T000000Z");
    EXPECT_EQ(ICal(0, gmt.get(), true), "19700101");
    EXPECT_EQ(ICal(0, nullptr), "19700101T000000");  // host zone (UTC in tests), never Z
    // Britain kept its clocks one hour ahead throughout the winter of 1970, so even a January
    // moment reads 01:00 here.
    EXPECT_EQ(ICal(0, london.get()), "19700101T010000");
    EXPECT_EQ(ICal(0, newYork.get()), "19691231T190000");
    // The date is the day in the zone, not the UTC day: midnight UTC on 1 January is still 19:00
    // on 31 December in New York.
    EXPECT_EQ(ICal(0, newYork.get(), true), "19691231");

    // Nine bytes hold the eight digits of the date and the terminator, so the cut falls just
    // before the T.
    char small[9];
    FormatICalDateTime(0, small, sizeof small, gmt.get(), false);
    EXPECT_STREQ(small, "19700101");  // cut to the buffer, still terminated

    char buffer[32];
    FormatICalDateTimeFromMinutes1601(11644473600u / 60, buffer, sizeof buffer, gmt.get(), false);
    EXPECT_STREQ(buffer, "19700101T000000Z");
}

// One moment is written in every form. Los Angeles is eight hours behind UTC on that day, so
// 22:03:22 becomes 14:03:22, and the display form's 12-hour clock turns that into 02:03 PM.
TEST(FormatDates, WriteTheFixedForms) {
    auto la = Zone("America/Los_Angeles");
    EXPECT_EQ(FormatRFC822Date(kSample, la.get()), "Tue, 05 Mar 2019 14:03:22 -0800");
    EXPECT_EQ(FormatRFC822Date(kSample, nullptr), "Tue, 05 Mar 2019 22:03:22 +0000");
    EXPECT_EQ(CTime(kSample, la.get()), "Tue Mar 05 14:03:22 2019");
    EXPECT_EQ(FormatDisplayDateTime(kSample, la.get(), false), L"Tue, 05 Mar 2019 02:03 PM");
    EXPECT_EQ(FormatDisplayDateTime(kSample, la.get(), true), L"Tue, 05 Mar 2019 02:03 PM -0800");
    EXPECT_EQ(FormatDateWithPattern(kSample, "yyyy-MM-dd HH:mm", la.get()), "2019-03-05 14:03");

    // The full text has 24 characters and needs 25 bytes with its terminator. Unlike
    // FormatICalDateTime, which cuts its text to fit, this function leaves an empty string.
    char tiny[10];
    FormatCTimeDate(kSample, tiny, sizeof tiny, la.get());
    EXPECT_STREQ(tiny, "");  // a text that does not fit is not written at all
}

// ICU's own formatter for an English pattern in a zone.
class IcuFormat {
public:
    // The locale is passed explicitly, so this formatter doesn't change when the default locale
    // does. The zone is copied into the formatter and need not outlive it.
    IcuFormat(const char* pattern, const icu::TimeZone& zone, const char* locale = "en_US")
        : m_format(icu::UnicodeString::fromUTF8(pattern), icu::Locale(locale), m_status) {
        m_format.setTimeZone(zone);
    }
    std::string operator()(time_t t) {
        // A failed construction is reported at the first use, because a constructor has no return
        // value to carry the status.
        EXPECT_TRUE(U_SUCCESS(m_status));
        icu::UnicodeString text;
        // ICU counts milliseconds in a double, hence the factor of 1000.
        m_format.format(static_cast<UDate>(t) * 1000.0, text);
        std::string out;
        text.toUTF8String(out);
        return out;
    }

private:
    // Must stay declared before m_format. Members are initialised in order of declaration, and the
    // formatter's constructor reads and writes this status.
    UErrorCode m_status = U_ZERO_ERROR;
    icu::SimpleDateFormat m_format;
};

// Text in single quotes is copied as it stands, and ZZZ writes the offset as in -0800. These
// patterns are the reference for the functions under test, so a change to a fixed form has to be
// made here as well.
constexpr const char* kRfcPattern = "EEE',' dd MMM yyyy HH':'mm':'ss ZZZ";
constexpr const char* kCTimePattern = "EEE MMM dd HH':'mm':'ss yyyy";

// ICU serves as the reference: each moment is formatted by the function under test and by ICU's
// pattern formatter, and the two texts must be equal. No expected strings are stored, which is
// what makes thousands of moments in a dozen zones practical.
TEST(FormatDates, FixedFormsMatchIcuAcrossZonesAndCenturies) {
    // Zones with half-hour, 45-minute and seconds offsets (local mean time before
    // standard time), half-hour daylight saving, and both hemispheres.
    const char* zones[] = {"UTC", "America/Los_Angeles", "Europe/Amsterdam", "Asia/Kolkata", "Pacific/Chatham",
                           "Australia/Lord_Howe", "America/St_Johns", "Africa/Monrovia", "Asia/Kathmandu",
                           "Pacific/Kiritimati", "Pacific/Pago_Pago", "Europe/Dublin"};
    // The fixed moments sit on edges: both sides of the epoch, of a day's end and of the year
    // 9999, when the year grows to five digits. The loop below adds steps of 717634 seconds; the
    // eighth day shifts the weekday, the seven hours shift the time of day, and the 1234 seconds
    // vary minutes and seconds.
    std::vector<time_t> moments = {
        -62135596800,   // 0001-01-01: before the Julian cutover
        -12219292800,   // 1582-10-15: the cutover
        -2208988800,    // 1900-01-01
        -2208988800 + 86399, -2208988800 + 86400, -2203891200,
        -1, 0, 1, 951782400 /* 2000-02-29 */, 4107542400 /* 2100-03-01 */,
        253402214400,   // 9999-12-31
        253402300799, 253402300800, 320000000000,  // past 9999
    };
    // Every 8 days and 7 hours and some, from 1890 to 2110: all weekdays, months,
    // hours and daylight-saving seasons.
    for (int64_t t = -2524521600; t < 4417977600; t += 8 * 86400 + 7 * 3600 + 1234)
        moments.push_back(static_cast<time_t>(t));
    for (const char* id : zones) {
        auto zone = Zone(id);
        // Without this check a zone id missing from ICU's data would be compared as GMT on both
        // sides, and the test would pass without having tried the zone.
        ASSERT_NE(*zone, icu::TimeZone::getUnknown()) << id;
        IcuFormat icuRfc(kRfcPattern, *zone), icuCTime(kCTimePattern, *zone);
        size_t mismatches = 0;
        for (time_t t : moments) {
            const std::string rfc = FormatRFC822Date(t, zone.get());
            const std::string expectedRfc = icuRfc(t);
            const std::string ctime = CTime(t, zone.get());
            const std::string expectedCtime = icuCTime(t);
            // The count goes up only when a text differs, and only the first five differences are
            // printed. With 7 mismatches the log shows 5 and the check after the loop reports 7,
            // so one systematic error can't flood the output.
            if ((rfc != expectedRfc || ctime != expectedCtime) && ++mismatches <= 5) {
                ADD_FAILURE() << id << " at " << t << ": " << rfc << " / " << expectedRfc << "; " << ctime << " / "
                              << expectedCtime;
            }
        }
        EXPECT_EQ(mismatches, 0u) << id;
    }
    // The display form follows the default locale: English ones and others.
    for (const char* locale : {"en_US", "en_US_POSIX", "en", "en_GB", "de_DE"}) {
        // Declared inside the loop body so that its destructor runs before the next locale is set.
        ScopedDefaultLocale scoped(locale);
        for (const char* id : zones) {
            auto zone = Zone(id);
            // The reference gets the locale by name, while FormatDisplayDateTime has to find it
            // through the default set above; equal texts show that it does.
            IcuFormat icuDisplay("EEE',' dd MMM yyyy hh':'mm a", *zone, locale);
            IcuFormat icuDisplayZone("EEE',' dd MMM yyyy hh':'mm a ZZZ", *zone, locale);
            size_t mismatches = 0;
            // Every seventh moment is enough here, as this part runs once for each pair of locale
            // and zone. Seven steps are about 58 days, so the seasons are still covered.
            for (size_t k = 0; k < moments.size(); k += 7) {
                const time_t t = moments[k];
                const std::wstring display = FormatDisplayDateTime(t, zone.get(), false);
                const std::wstring displayZone = FormatDisplayDateTime(t, zone.get(), true);
                const std::string expected = icuDisplay(t), expectedZone = icuDisplayZone(t);
                if ((display != DrovaneStringUtilities::UTF8ToWString(expected) || displayZone != DrovaneStringUtilities::UTF8ToWString(expectedZone)) &&
                    ++mismatches <= 5)
                    ADD_FAILURE() << locale << " " << id << " at " << t << ": " << DrovaneStringUtilities::WStringToUTF8(displayZone)
                                  << " / " << expectedZone;
            }
            EXPECT_EQ(mismatches, 0u) << locale << " " << id;
        }
    }
    // No zone: the host's default zone.
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::createDefault());
    // A null zone must give the same text as the host's default zone passed explicitly, which
    // holds on any host and not only where that zone is UTC.
    EXPECT_EQ(FormatRFC822Date(kSample, nullptr), IcuFormat(kRfcPattern, *host)(kSample));
    EXPECT_EQ(CTime(kSample, nullptr), IcuFormat(kCTimePattern, *host)(kSample));
}

// Forms that go into files have to be readable by other programs, so month and weekday names must
// not follow the user's language. Only the display form may.
TEST(FormatDates, FileFormsStayEnglishUnderAGermanLocale) {
    auto la = Zone("America/Los_Angeles");
    ScopedDefaultLocale german("de_DE");
    EXPECT_EQ(FormatRFC822Date(kSample, la.get()), "Tue, 05 Mar 2019 14:03:22 -0800");
    EXPECT_EQ(CTime(kSample, la.get()), "Tue Mar 05 14:03:22 2019");
    EXPECT_EQ(ICal(kSample, la.get()), "20190305T140322");
    EXPECT_EQ(FormatDateWithPattern(kSample, "EEE MMM", la.get()), "Tue Mar");
    // The display date follows the host locale.
    EXPECT_NE(FormatDisplayDateTime(kSample, la.get(), false), L"Tue, 05 Mar 2019 02:03 PM");
    // English texts such as the build date still parse with a caller's pattern.
    EXPECT_EQ(ParseDateWithPattern("Mar 05 2019", "MMM dd yyyy", icu::TimeZone::getGMT()), 1551744000);
}

// A text without a time means midnight in the given zone, and a text that doesn't fit the pattern
// gives 0, the same value as the epoch.
TEST(ParseDateWithPattern, ReadsWithTheCallersPattern) {
    auto la = Zone("America/Los_Angeles");
    EXPECT_EQ(ParseDateWithPattern("Mar 05 2019", "MMM dd yyyy", nullptr), 1551744000);
    // Midnight in Los Angeles is 08:00 UTC in winter, so the result lies eight hours later than
    // for UTC.
    EXPECT_EQ(ParseDateWithPattern("Mar 05 2019", "MMM dd yyyy", la.get()), 1551744000 + 8 * 3600);
    EXPECT_EQ(ParseDateWithPattern("not a date", "MMM dd yyyy", nullptr), 0);
    EXPECT_EQ(ParseDateWithPattern("", "MMM dd yyyy", nullptr), 0);
}

// An empty tzid names no zone, and the host's zone is used. isDate is the expected value of the
// output flag, true for a plain eight-digit date.
struct ICalParseCase {
    const char* text;
    const char* tzid;
    time_t expected;
    bool isDate;
};
std::ostream& operator<<(std::ostream& os, const ICalParseCase& c) {
    return os << '"' << c.text << "\" tzid \"" << c.tzid << '"';
}

class ParseICalWithTZIDTest : public ::testing::TestWithParam<ICalParseCase> {};

TEST_P(ParseICalWithTZIDTest, ReadsShapeAndZone) {
    const ICalParseCase& c = GetParam();
    // Starting from the opposite value makes the test fail if the parser leaves the flag alone, on
    // its failure paths too.
    bool isDate = !c.isDate;  // must be overwritten
    EXPECT_EQ(ParseICalDateTimeWithTZID(c.text, c.tzid, isDate), c.expected) << c.text << " " << c.tzid;
    EXPECT_EQ(isDate, c.isDate) << c.text;
}

// 17:03:22 in New York, five hours behind UTC, is kSample again. The last text has the right
// length and a T in the ninth place but letters for digits, so it passes a check of the shape and
// must still be refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseICalWithTZIDTest,
    ::testing::Values(ICalParseCase{"20190305", "", 1551744000, true},
                      ICalParseCase{"20190305", "America/New_York", 1551744000 + 5 * 3600, true},
                      ICalParseCase{"20190305T220322", "", kSample, false},  // host zone: UTC
                      ICalParseCase{"20190305T170322", "America/New_York", kSample, false},
                      ICalParseCase{"20190305T220322Z", "America/New_York", kSample, false},  // Z wins
                      ICalParseCase{"20190305T220322", "Not/AZone", kSample, false},  // unknown: host zone
                      ICalParseCase{"20190305T22032", "", 0, false},                  // 14 characters
                      ICalParseCase{"20190305X220322", "", 0, false},                 // no T
                      ICalParseCase{"2019030", "", 0, false}, ICalParseCase{"", "", 0, false},
                      ICalParseCase{"abcdefghTijklmn", "", 0, false}));

// The same rules with a zone object in place of a name: the zone decides what local digits mean, a
// trailing Z overrides it, and null falls back to the host's zone.
TEST(ParseICalDateTime, UsesGivenZoneUnlessUTC) {
    auto ny = Zone("America/New_York");
    EXPECT_EQ(ParseICalDateTime("20190305", nullptr), 1551744000);  // midnight GMT
    EXPECT_EQ(ParseICalDateTime("20190305", ny.get()), 1551744000 + 5 * 3600);
    EXPECT_EQ(ParseICalDateTime("20190305T170322", ny.get()), kSample);
    EXPECT_EQ(ParseICalDateTime("20190305T220322", nullptr), kSample);
    EXPECT_EQ(ParseICalDateTime("20190305T220322Z", ny.get()), kSample);
    // The dashed ISO form is refused here; ParseISODateTime is the one that reads it.
    EXPECT_EQ(ParseICalDateTime("2019-03-05T22:03:22", ny.get()), 0);
    EXPECT_EQ(ParseICalDateTime("", nullptr), 0);
}

TEST(ZoneArithmetic, LocalTimeAndDayBounds) {
    auto amsterdam = Zone("Europe/Amsterdam");
    const time_t summerNoon = 1561982400;  // 2019-07-01T12:00:00Z, CEST (+2)
    // The flag decides whether daylight saving is added to the standard offset: one hour without
    // it, two with it. The result is a shifted count whose UTC reading shows the local clock, not
    // the same moment any more.
    EXPECT_EQ(UTCToZoneLocalTime(summerNoon, amsterdam.get(), false), summerNoon + 3600);
    EXPECT_EQ(UTCToZoneLocalTime(summerNoon, amsterdam.get(), true), summerNoon + 7200);
    EXPECT_EQ(UTCToZoneLocalTime(summerNoon, nullptr, true), summerNoon);  // host zone: UTC

    // 15:00 in New York on 2019-03-05 (EST, no change that day) is 20:00Z.
    auto ny = Zone("America/New_York");
    const time_t afternoon = 1551744000 + 20 * 3600;
    // Local midnight is 15 hours before 15:00, which is 05:00 UTC. The day is the zone's own, not
    // the UTC day.
    EXPECT_EQ(StartOfDay(afternoon, ny.get()), afternoon - 15 * 3600);
    // The end is the last second of the day, 23:59:59, and not the next midnight: 8 hours, 59
    // minutes and 59 seconds after 15:00.
    EXPECT_EQ(EndOfDay(afternoon, ny.get()), afternoon + 8 * 3600 + 59 * 60 + 59);
    EXPECT_EQ(StartOfDay(kSample, nullptr), 1551744000);
    EXPECT_EQ(EndOfDay(kSample, nullptr), 1551744000 + 86399);
}

struct ZoneLookupCase {
    const char* name;
    const char* key;  // nullptr: not found
};
std::ostream& operator<<(std::ostream& os, const ZoneLookupCase& c) { return os << '"' << c.name << '"'; }

class WindowsZoneLookupTest : public ::testing::TestWithParam<ZoneLookupCase> {};

TEST_P(WindowsZoneLookupTest, FindsByDisplayName) {
    WindowsTimeZoneEntry entry;
    // A marker that shows whether a failed lookup writes to its output; callers can keep a preset
    // entry when nothing is found.
    entry.key = "untouched";
    bool found = FindWindowsTimeZoneByDisplayName(GetParam().name, entry);
    if (GetParam().key == nullptr) {
        EXPECT_FALSE(found) << GetParam().name;
        EXPECT_EQ(entry.key, "untouched");
    } else {
        // Stops here on a miss, since comparing the key would then only report the marker.
        ASSERT_TRUE(found) << GetParam().name;
        EXPECT_EQ(entry.key, GetParam().key);
    }
}

// Letter case doesn't matter, and both GMT and UTC spellings occur among the names found. A
// trailing blank is not trimmed away, and a key such as "Eastern Standard Time" is not accepted as
// a display name.
INSTANTIATE_TEST_SUITE_P(
    Names, WindowsZoneLookupTest,
    ::testing::Values(ZoneLookupCase{"(UTC-05:00) Eastern Time (US & Canada)", "Eastern Standard Time"},
                      ZoneLookupCase{"(utc+02:00) chisinau", "E. Europe Standard Time"},
                      ZoneLookupCase{"(UTC+02:00) Tripoli", "Libya Standard Time"},
                      ZoneLookupCase{"(GMT-03:00) Buenos Aires", "Argentina Standard Time"},
                      ZoneLookupCase{"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
                                     "W. Europe Standard Time"},
                      ZoneLookupCase{"(UTC) Coordinated Universal Time", "UTC"},
                      ZoneLookupCase{"(GMT-04:00) Atlantic Time (Canada) ", nullptr},
                      ZoneLookupCase{"", nullptr}, ZoneLookupCase{"Eastern Standard Time", nullptr}));

TEST(WindowsTimeZoneTable, HasEveryRowAndEveryKeyResolves) {
    const auto& table = WindowsTimeZoneTable();
    EXPECT_EQ(table.size(), 174u);
    std::set<std::string> unresolved;
    for (const WindowsTimeZoneEntry& entry : table) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString id;
        // With no region given, ICU returns its general zone for the Windows key. An unknown key
        // leaves the id empty without an error status, so both are tested below.
        icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(entry.key), nullptr, id, status);
        if (U_FAILURE(status) || id.isEmpty()) unresolved.insert(entry.key);
    }
    // The message is evaluated only when the check fails, so begin() is never dereferenced on an
    // empty set.
    EXPECT_TRUE(unresolved.empty()) << "first unresolved key: " << *unresolved.begin();
}

}  // namespace
