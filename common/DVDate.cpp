#include "common/DVDate.h"

#include "common/DiagnosticStream.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace {

// The clock CurrentTime reads; null for the system clock.
std::atomic<ClockReading> g_clock{nullptr};

// Patterns of the texts this module writes and reads.
constexpr const char* kRFC822Pattern = "EEE',' dd MMM yyyy HH':'mm':'ss ZZZ";
constexpr const char* kDisplayPattern = "EEE',' dd MMM yyyy hh':'mm a";
constexpr const char* kICalDatePattern = "yyyyMMdd";
constexpr const char* kICalLocalPattern = "yyyyMMdd'T'HHmmss";
constexpr const char* kICalUTCPattern = "yyyyMMdd'T'HHmmss'Z'";
constexpr const char* kCTimePattern = "EEE MMM dd HH':'mm':'ss yyyy";

// Longest text handed back by the formatters.
constexpr int32_t kMaxFormattedLength = 127;
// Longest separator-line date copied out.
constexpr int32_t kMaxCTimeLength = 31;

const icu::Locale& EnglishLocale() {
    static const icu::Locale locale("en_US");
    return locale;
}

UDate ToUDate(time_t t) { return static_cast<UDate>(t) * 1000.0; }

time_t FromUDate(UDate ms) { return static_cast<time_t>(std::trunc(ms / 1000.0)); }

// A formatter over the pattern in the locale, working in the zone (the host's
// default zone when none is given); null when ICU cannot build it. Building a
// formatter costs far more than using one, so each thread keeps the formatters it
// made, keyed by locale and pattern; the zone is set afresh on every use.
icu::SimpleDateFormat* MakeFormat(const char* pattern, const icu::Locale& locale, const icu::TimeZone* zone) {
    constexpr size_t kMaxCachedFormats = 64;
    thread_local std::unordered_map<std::string, std::unique_ptr<icu::SimpleDateFormat>> cache;
    std::string key = std::string(locale.getName()) + '\n' + pattern;
    auto found = cache.find(key);
    if (found == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        auto format =
            std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), locale, status);
        if (U_FAILURE(status)) return nullptr;
        if (cache.size() >= kMaxCachedFormats) cache.clear();
        found = cache.emplace(std::move(key), std::move(format)).first;
    }
    icu::SimpleDateFormat* format = found->second.get();
    if (zone != nullptr)
        format->setTimeZone(*zone);
    else
        format->adoptTimeZone(icu::TimeZone::createDefault());
    return format;
}

icu::UnicodeString FormatWith(const char* pattern, const icu::Locale& locale, const icu::TimeZone* zone,
                              time_t t) {
    icu::UnicodeString text;
    if (icu::SimpleDateFormat* format = MakeFormat(pattern, locale, zone)) format->format(ToUDate(t), text);
    if (text.length() > kMaxFormattedLength) text.truncate(kMaxFormattedLength);
    return text;
}

// ASCII bytes of the text; characters outside ASCII become ICU's substitution byte.
std::string ToASCII(const icu::UnicodeString& text) {
    if (text.isEmpty()) return std::string();
    char buffer[kMaxFormattedLength * 4 + 1];
    int32_t n = text.extract(0, text.length(), buffer, sizeof buffer, "US-ASCII");
    n = std::clamp<int32_t>(n, 0, static_cast<int32_t>(sizeof buffer) - 1);
    return std::string(buffer, static_cast<size_t>(n));
}

// Copies text into a caller's buffer, cut to fit, always NUL-terminated when
// there is room for the NUL at all.
void CopyToBuffer(const std::string& text, char* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The fields of a moment on the wall clock of its zone.
struct WallClock {
    int year, month, day, hour, minute, second, weekday;  // month 1 to 12, weekday 0 (Sunday) to 6
    int offsetMinutes;                                     // the zone's offset from UTC at the moment
};

// The wall clock of t in the zone (the host's default zone when none is given),
// computed without ICU's formatter, which costs more than the rest of a small
// message. Only where that gives the formatter's very text: a year from 1900 to
// 9999 (far from the calendar's Julian cutover, four digits) and an offset of
// whole minutes (zones on local mean time have seconds in theirs). False
// otherwise, and the caller formats with ICU.
bool ReadWallClock(time_t t, const icu::TimeZone* zone, WallClock& clock) {
    constexpr time_t kFirst = -2208988800;  // 1900-01-01 00:00:00 UTC
    constexpr time_t kLast = 253402300799;  // 9999-12-31 23:59:59 UTC
    // A day's margin keeps the local date inside the range for any offset.
    if (t < kFirst + 86400 || t > kLast - 86400) return false;
    std::unique_ptr<icu::TimeZone> host;
    if (zone == nullptr) {
        host.reset(icu::TimeZone::createDefault());
        zone = host.get();
        if (zone == nullptr) return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    zone->getOffset(ToUDate(t), false, raw, dst, status);
    if (U_FAILURE(status)) return false;
    const int64_t offsetMs = int64_t{raw} + dst;
    if (offsetMs % 60000 != 0) return false;
    clock.offsetMinutes = static_cast<int>(offsetMs / 60000);

    const int64_t local = static_cast<int64_t>(t) + offsetMs / 1000;
    int64_t days = local / 86400;
    int64_t secondOfDay = local % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    clock.hour = static_cast<int>(secondOfDay / 3600);
    clock.minute = static_cast<int>(secondOfDay / 60 % 60);
    clock.second = static_cast<int>(secondOfDay % 60);
    clock.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday

    // Days since 1970-01-01 to the proleptic Gregorian date (eras of 400 years).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
    clock.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    clock.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    clock.year = static_cast<int>(yearOfEra + era * 400 + (clock.month <= 2 ? 1 : 0));
    return true;
}

constexpr const char* kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Parses from the start of the text; trailing characters are ignored. Answers
// false when nothing could be read.
bool ParseWith(const char* pattern, const icu::Locale& locale, const icu::TimeZone* zone,
               const std::string& text, time_t& out) {
    icu::SimpleDateFormat* format = MakeFormat(pattern, locale, zone);
    if (format == nullptr) return false;
    icu::ParsePosition position(0);
    UDate ms = format->parse(icu::UnicodeString::fromUTF8(text), position);
    if (position.getErrorIndex() >= 0 || position.getIndex() == 0) return false;
    out = FromUDate(ms);
    return true;
}

// The shape checks shared by the two iCalendar readers: the pattern to read with,
// whether the text is a DATE, and whether it is a UTC DATE-TIME. False when the
// text is neither a DATE nor a DATE-TIME.
bool ClassifyICalText(const std::string& text, const char*& pattern, bool& isDate, bool& isUTC) {
    isDate = false;
    isUTC = false;
    if (text.size() == 8) {
        pattern = kICalDatePattern;
        isDate = true;
        return true;
    }
    if (text.size() < 15 || text[8] != 'T') return false;
    pattern = kICalLocalPattern;
    isUTC = text.size() >= 16 && text[15] == 'Z';
    return true;
}

// A calendar in the zone (or the host's zone) set to t with the given time of day.
time_t TimeOfDay(time_t t, const icu::TimeZone* zone, int hour, int minute, int second) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::GregorianCalendar> calendar;
    if (zone != nullptr)
        calendar = std::make_unique<icu::GregorianCalendar>(*zone, status);
    else
        calendar = std::make_unique<icu::GregorianCalendar>(status);
    if (U_FAILURE(status)) {
        DV_ERROR("Couldn't create GregorianCalendar\n");
        return 0;
    }
    calendar->setTime(ToUDate(t), status);
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    calendar->set(UCAL_MINUTE, minute);
    calendar->set(UCAL_SECOND, second);
    calendar->set(UCAL_MILLISECOND, 0);
    UDate ms = calendar->getTime(status);
    if (U_FAILURE(status)) return 0;
    return FromUDate(ms);
}

// Days of the month in the proleptic Gregorian calendar; month is 1 to 12.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

time_t ParseISODateTime(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int fields = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second);
    // Without a whole date there is no moment to speak of.
    if (fields < 3) return 0;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return 0;
    std::tm record{};
    record.tm_year = year - 1900;
    record.tm_mon = month - 1;
    record.tm_mday = day;
    record.tm_hour = hour;
    record.tm_min = minute;
    record.tm_sec = second;
    return timegm(&record);
}

std::string FormatRFC822Date(time_t t, const icu::TimeZone* zone) {
    WallClock clock;
    if (!ReadWallClock(t, zone, clock)) return ToASCII(FormatWith(kRFC822Pattern, EnglishLocale(), zone, t));
    const int offset = std::abs(clock.offsetMinutes);
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d",
                                kWeekdayNames[clock.weekday], clock.day, kMonthNames[clock.month - 1], clock.year,
                                clock.hour, clock.minute, clock.second, clock.offsetMinutes < 0 ? '-' : '+',
                                offset / 60, offset % 60);
    return std::string(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
}

std::wstring FormatDisplayDateTime(time_t t, const icu::TimeZone* zone, bool showZone) {
    // The English locales whose texts for this pattern are known (names, "AM" and
    // "PM", Western digits) take the short way; any other goes through ICU.
    const std::string_view locale = icu::Locale::getDefault().getName();
    WallClock clock;
    if ((locale == "en_US" || locale == "en_US_POSIX" || locale == "en") && ReadWallClock(t, zone, clock)) {
        const int hour = clock.hour % 12 == 0 ? 12 : clock.hour % 12;
        const int offset = std::abs(clock.offsetMinutes);
        char text[64];
        int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d %s", kWeekdayNames[clock.weekday],
                              clock.day, kMonthNames[clock.month - 1], clock.year, hour, clock.minute,
                              clock.hour < 12 ? "AM" : "PM");
        if (showZone && n > 0 && static_cast<size_t>(n) < sizeof text)
            n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %c%02d%02d",
                               clock.offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
        n = std::clamp(n, 0, static_cast<int>(sizeof text) - 1);
        return std::wstring(text, text + n);
    }
    std::string pattern = kDisplayPattern;
    if (showZone) pattern += " ZZZ";
    icu::UnicodeString text = FormatWith(pattern.c_str(), icu::Locale::getDefault(), zone, t);
    std::wstring out(static_cast<size_t>(text.countChar32()), L'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), &length,
                 text.getBuffer(), text.length(), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::wstring();
    out.resize(static_cast<size_t>(std::max<int32_t>(length, 0)));
    return out;
}

void FormatICalDateTime(time_t t, char* buffer, size_t capacity, const icu::TimeZone* zone, bool dateOnly) {
    const char* pattern = kICalLocalPattern;
    if (dateOnly)
        pattern = kICalDatePattern;
    else if (zone != nullptr && zone->getRawOffset() == 0 && !zone->useDaylightTime())
        pattern = kICalUTCPattern;
    CopyToBuffer(ToASCII(FormatWith(pattern, EnglishLocale(), zone, t)), buffer, capacity);
}

void FormatICalDateTimeFromMinutes1601(uint32_t minutes, char* buffer, size_t capacity, const icu::TimeZone* zone,
                                       bool dateOnly) {
    FormatICalDateTime(Minutes1601ToTime(minutes), buffer, capacity, zone, dateOnly);
}

time_t ParseICalDateTimeWithTZID(const std::string& text, const std::string& tzid, bool& isDate) {
    const char* pattern = nullptr;
    bool isUTC = false;
    if (!ClassifyICalText(text, pattern, isDate, isUTC)) return 0;

    std::unique_ptr<icu::TimeZone> owned;
    const icu::TimeZone* zone = nullptr;
    if (isUTC) {
        zone = icu::TimeZone::getGMT();
    } else {
        if (!tzid.empty()) {
            owned.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(tzid)));
            if (owned && *owned == icu::TimeZone::getUnknown()) owned.reset();
        }
        if (!owned) owned.reset(icu::TimeZone::createDefault());
        zone = owned ? owned.get() : icu::TimeZone::getGMT();
    }
    time_t result = 0;
    if (!ParseWith(pattern, EnglishLocale(), zone, text, result)) return 0;
    return result;
}

time_t ParseICalDateTime(const std::string& text, const icu::TimeZone* zone) {
    const char* pattern = nullptr;
    bool isDate = false;
    bool isUTC = false;
    if (!ClassifyICalText(text, pattern, isDate, isUTC)) return 0;
    const icu::TimeZone* readZone = (!isUTC && zone != nullptr) ? zone : icu::TimeZone::getGMT();
    time_t result = 0;
    if (!ParseWith(pattern, EnglishLocale(), readZone, text, result)) return 0;
    return result;
}

void FormatCTimeDate(time_t t, char* buffer, size_t capacity, const icu::TimeZone* zone) {
    if (buffer == nullptr || capacity == 0) return;
    buffer[0] = '\0';
    // The separator line is part of the file format: English names always.
    WallClock clock;
    if (ReadWallClock(t, zone, clock)) {
        char text[32];
        const int n = std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kWeekdayNames[clock.weekday],
                                    kMonthNames[clock.month - 1], clock.day, clock.hour, clock.minute, clock.second,
                                    clock.year);
        if (n > 0 && static_cast<size_t>(n) + 1 <= capacity)
            CopyToBuffer(std::string(text, static_cast<size_t>(n)), buffer, capacity);
        return;
    }
    icu::UnicodeString text = FormatWith(kCTimePattern, EnglishLocale(), zone, t);
    if (text.length() > kMaxCTimeLength) return;
    std::string utf8;
    text.toUTF8String(utf8);
    if (utf8.size() + 1 > capacity) return;
    CopyToBuffer(utf8, buffer, capacity);
}

time_t Minutes1601ToTime(uint32_t minutes) {
    return static_cast<time_t>(static_cast<int64_t>(minutes) * 60 - kSecondsFrom1601To1970);
}

uint32_t TimeToMinutes1601(time_t t) {
    int64_t minutes = (static_cast<int64_t>(t) + kSecondsFrom1601To1970) / 60;
    return static_cast<uint32_t>(std::clamp<int64_t>(minutes, 0, std::numeric_limits<uint32_t>::max()));
}

time_t UTCToZoneLocalTime(time_t t, const icu::TimeZone* zone, bool includeDST) {
    std::unique_ptr<icu::TimeZone> owned;
    if (zone == nullptr) {
        owned.reset(icu::TimeZone::createDefault());
        zone = owned.get();
    }
    if (zone == nullptr) return t;
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(ToUDate(t), false, raw, dst, status);
    if (U_FAILURE(status)) return t;
    int64_t ms = static_cast<int64_t>(t) * 1000 + raw + (includeDST ? dst : 0);
    return static_cast<time_t>(ms / 1000);
}

time_t ParseDateWithPattern(const std::string& text, const std::string& pattern, const icu::TimeZone* zone) {
    time_t result = 0;
    const icu::Locale& host = icu::Locale::getDefault();
    if (ParseWith(pattern.c_str(), host, zone, text, result)) return result;
    // Texts such as the build date carry English month names; accept them under
    // any host locale.
    if (std::strcmp(host.getLanguage(), "en") != 0 && ParseWith(pattern.c_str(), EnglishLocale(), zone, text, result))
        return result;
    return 0;
}

std::string FormatDateWithPattern(time_t t, const std::string& pattern, const icu::TimeZone* zone) {
    return ToASCII(FormatWith(pattern.c_str(), EnglishLocale(), zone, t));
}

time_t StartOfDay(time_t t, const icu::TimeZone* zone) { return TimeOfDay(t, zone, 0, 0, 0); }

time_t EndOfDay(time_t t, const icu::TimeZone* zone) { return TimeOfDay(t, zone, 23, 59, 59); }

time_t CurrentTime() {
    const ClockReading clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : std::time(nullptr);
}

ClockReading SetClock(ClockReading clock) { return g_clock.exchange(clock, std::memory_order_acq_rel); }
