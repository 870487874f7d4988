#pragma once
// Moments, their texts and their zones.
//
// Inside the engine a moment is a signed count of seconds since 1970-01-01
// 00:00:00 UTC (time_t). The functions below turn moments into the texts the
// output formats need (RFC 822 dates, iCalendar DATE and DATE-TIME values, the
// mailbox separator-line date, user-visible dates), read such texts back, convert
// to and from the minutes since 1601-01-01 that recurrence patterns use, and move
// a moment to the start or end of its day.
//
// A zone argument is optional: a null pointer means the host's default zone
// (ICU's default time zone). Zones passed in are only read, never kept.
//
// Texts written into files and protocols (RFC 822 dates, iCalendar values, the
// mbox separator line, FormatDateWithPattern) always use English names, whatever
// the process locale; the user-visible display date follows the process's default
// ICU locale.
//
// Parsers answer 0 for text that is empty, of the wrong shape or that does not
// parse; callers treat 0 as "no date".
#include <unicode/uversion.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

// Seconds from 1601-01-01 00:00:00 to 1970-01-01 00:00:00.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;

// The current moment. Everything written from "now" (such as the separator line of
// an undated message) reads it here rather than from the system clock directly, so
// that a test can run that code under a clock of its own.
time_t CurrentTime();

// A clock CurrentTime can read; it may be called from any thread.
using ClockReading = time_t (*)();

// Makes CurrentTime read the given clock, or the system clock again for a null
// pointer; answers the clock read until now (null for the system clock).
ClockReading SetClock(ClockReading clock);

// "YYYY-MM-DDTHH:MM:SS" read as UTC. The date part alone gives midnight UTC of that
// day; missing time fields count as 0. Empty text, text without a full date or
// with a field out of range gives 0.
time_t ParseISODateTime(const std::string& text);

// "Tue, 05 Mar 2019 14:03:22 -0800" in the zone.
std::string FormatRFC822Date(time_t t, const icu::TimeZone* zone = nullptr);

// "Tue, 05 Mar 2019 02:03 PM" (with " -0800" appended when showZone is set), in the
// process's default locale, for showing to the user.
std::wstring FormatDisplayDateTime(time_t t, const icu::TimeZone* zone = nullptr, bool showZone = false);

// The iCalendar value of t into buffer (NUL-terminated, cut to capacity):
// "yyyyMMdd" with dateOnly, otherwise "yyyyMMddTHHmmss", with a trailing 'Z' when
// the given zone has raw offset 0 and no daylight saving time. Callers pass a
// 32-byte buffer; at most 16 characters and the NUL are written.
void FormatICalDateTime(time_t t, char* buffer, size_t capacity, const icu::TimeZone* zone = nullptr,
                        bool dateOnly = false);

// FormatICalDateTime of Minutes1601ToTime(minutes).
void FormatICalDateTimeFromMinutes1601(uint32_t minutes, char* buffer, size_t capacity,
                                       const icu::TimeZone* zone = nullptr, bool dateOnly = false);

// Reads an iCalendar DATE ("yyyyMMdd", sets isDate) or DATE-TIME ("yyyyMMddTHHmmss",
// UTC when the 16th character is 'Z'). A non-UTC value is read in the zone named
// by tzid when ICU knows it, otherwise in the host's zone. 0 for anything else.
time_t ParseICalDateTimeWithTZID(const std::string& text, const std::string& tzid, bool& isDate);

// As ParseICalDateTimeWithTZID, with the zone given directly: a DATE, or a
// DATE-TIME without 'Z', is read in the zone when one is given, in GMT otherwise.
time_t ParseICalDateTime(const std::string& text, const icu::TimeZone* zone = nullptr);

// The mbox separator-line date "Tue Mar 05 14:03:22 2019" as UTF-8 into buffer.
// Nothing but an empty text is written when it does not fit.
void FormatCTimeDate(time_t t, char* buffer, size_t capacity, const icu::TimeZone* zone = nullptr);

// minutes x 60 - 11644473600.
time_t Minutes1601ToTime(uint32_t minutes);
// (t + 11644473600) / 60, truncated; moments outside the 32-bit minute range are
// held at its ends.
uint32_t TimeToMinutes1601(time_t t);

// The wall-clock reading of the moment t in the zone, as a time_t: t plus the
// zone's raw offset, plus its daylight-saving offset when includeDST is set.
time_t UTCToZoneLocalTime(time_t t, const icu::TimeZone* zone, bool includeDST);

// Parses text with an ICU pattern in the process's default locale (English names
// are accepted as well); 0 when it does not parse.
time_t ParseDateWithPattern(const std::string& text, const std::string& pattern,
                            const icu::TimeZone* zone = nullptr);

// Formats t with an ICU pattern and English names, as ASCII text.
std::string FormatDateWithPattern(time_t t, const std::string& pattern, const icu::TimeZone* zone = nullptr);

// 00:00:00 and 23:59:59 of t's day in the zone; 0 (with a line on standard output)
// when no calendar can be made.
time_t StartOfDay(time_t t, const icu::TimeZone* zone = nullptr);
time_t EndOfDay(time_t t, const icu::TimeZone* zone = nullptr);
