#include "olm/RecurrencePattern.h"

#include "common/DiagnosticStream.h"
#include "olm/XMLPropertyContainer.h"

#include <unicode/timezone.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr uint32_t kMinutesPerDay = 1440;
constexpr uint32_t kMinutesPerWeek = 10080;
constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

constexpr const char* kDayCodes[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
constexpr const char* kSetPositions[5] = {"1", "2", "3", "4", "-1"};

// ---- Reading archive XML ----------------------------------------------------

std::string_view Trimmed(const char* text) {
    std::string_view view(text);
    const char* blanks = " \t\r\n";
    size_t first = view.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = view.find_last_not_of(blanks);
    return view.substr(first, last - first + 1);
}

// The number in an element's text. Archives write numbers plainly ("10") or in
// exponent form ("1E1"); text without a leading number, negative values and
// missing elements give 0, values beyond 32 bits are held at the maximum.
uint32_t NumberOf(const pugi::xml_node& node) {
    const int64_t value = IXMLPropertyContainer::ReadInteger64(IXMLPropertyContainer::ElementText(node));
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, kMaxU32));
}

// Flags are written "1" / "0" or "1E0" / "0E0": set when the text is a non-zero number.
bool IsSet(const pugi::xml_node& node) {
    if (!node) return false;
    std::string text(Trimmed(node.child_value()));
    if (text.empty()) return false;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(value) && value != 0;
}

// Local wall-clock minutes since 1601 of an archive time text (UTC), in the zone
// with its daylight-saving offset at that moment; 0 for a missing or unreadable text.
uint32_t LocalMinutesOf(const pugi::xml_node& node, const icu::TimeZone* zone) {
    if (!node) return 0;
    time_t utc = ParseISODateTime(node.child_value());
    if (utc == 0) return 0;
    return TimeToMinutes1601(UTCToZoneLocalTime(utc, zone, true));
}

uint32_t StartOfDayMinutes(uint32_t minutes) { return minutes - minutes % kMinutesPerDay; }

// ---- Calendar arithmetic on minutes since 1601 --------------------------------

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

const sys_days kEpoch1601 = sys_days(std::chrono::year(1601) / std::chrono::January / 1);

year_month_day DateOfMinutes(uint32_t minutes) {
    return year_month_day(kEpoch1601 + days(minutes / kMinutesPerDay));
}

// Months from January 1601 to the month of the given minutes.
int64_t MonthIndexOf(uint32_t minutes) {
    year_month_day date = DateOfMinutes(minutes);
    return (static_cast<int64_t>(static_cast<int>(date.year())) - 1601) * 12 +
           static_cast<int64_t>(static_cast<unsigned>(date.month())) - 1;
}

// Minutes from 1601-01-01 to the first day of the month that lies monthIndex
// months after January 1601.
uint32_t MinutesToMonth(int64_t monthIndex) {
    std::chrono::year_month_day first(std::chrono::year(static_cast<int>(1601 + monthIndex / 12)),
                                      std::chrono::month(static_cast<unsigned>(monthIndex % 12 + 1)),
                                      std::chrono::day(1));
    int64_t dayCount = (sys_days(first) - kEpoch1601).count();
    return static_cast<uint32_t>(std::min<int64_t>(dayCount * kMinutesPerDay, kMaxU32));
}

}  // namespace

uint32_t RecurrenceFirstDateTime(const RecurrencePatternStruct& p) {
    if (p.Period == 0 || p.RecurFrequency < kRecurFrequencyDaily || p.RecurFrequency > kRecurFrequencyYearly)
        return 0;
    switch (p.PatternType) {
        case kPatternTypeDay:
            return p.StartDate % p.Period;
        case kPatternTypeWeek: {
            // 1601-01-01 was a Monday; step back to the day that starts the week.
            int64_t day = p.StartDate / kMinutesPerDay;
            int64_t weekStart = day - ((day + 1 - static_cast<int64_t>(p.FirstDOW % 7)) % 7 + 7) % 7;
            int64_t span = static_cast<int64_t>(p.Period) * kMinutesPerWeek;
            int64_t value = (weekStart * kMinutesPerDay) % span;
            if (value < 0) value += span;
            return static_cast<uint32_t>(value);
        }
        case kPatternTypeMonth:
        case kPatternTypeMonthNth:
        case kPatternTypeMonthEnd:
            return MinutesToMonth(MonthIndexOf(p.StartDate) % p.Period);
        default:
            return 0;
    }
}

namespace {

// Day of the week of a day counted from 1601-01-01 (a Monday): 0 Sunday to 6 Saturday.
uint32_t WeekdayOfDay(int64_t day) { return static_cast<uint32_t>((day + 1) % 7); }

// Whether the rule's day-of-month part holds on `date`, a day of the month that
// the rule's frequency and interval allow: the day of month, or the month's last
// day when the month is shorter (month patterns), or the N-th of the mask's days
// (month-nth patterns; every mask day without N).
bool MonthPartHolds(const RecurrencePatternStruct& p, year_month_day date, uint32_t weekday) {
    const unsigned dayOfMonth = static_cast<unsigned>(date.day());
    const unsigned last = static_cast<unsigned>((date.year() / date.month() / std::chrono::last).day());
    if (p.PatternType == kPatternTypeMonth) {
        // A day the month lacks falls on its last day.
        const uint32_t wanted = p.PatternTypeSpecific[0];
        if (wanted >= 1 && wanted <= 31) return dayOfMonth == std::min<uint32_t>(wanted, last);
        return wanted == dayOfMonth;
    }
    // Month-nth.
    const uint32_t mask = p.PatternTypeSpecific[0] & kDayAll;
    if (!(mask & (1u << weekday))) return false;
    const uint32_t n = p.PatternTypeSpecific[1];
    if (n < 1 || n > 5) return true;  // the rule carries no position
    // The mask's days of this month up to `date`, and in the whole month.
    uint32_t position = 0;
    uint32_t total = 0;
    for (unsigned d = 1; d <= last; ++d) {
        const uint32_t wd = (weekday + 7 * 5 + d - dayOfMonth) % 7;
        if (!(mask & (1u << wd))) continue;
        ++total;
        if (d <= dayOfMonth) ++position;
    }
    return n == 5 ? position == total : position == n;
}

}  // namespace

time_t LocalWallClockToUTC(time_t local, const icu::TimeZone* zone) {
    std::unique_ptr<icu::TimeZone> owned;
    if (zone == nullptr) {
        owned.reset(icu::TimeZone::createDefault());
        zone = owned.get();
    }
    if (zone == nullptr) return local;
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(static_cast<UDate>(local) * 1000.0, true, raw, dst, status);
    if (U_FAILURE(status)) return local;
    return static_cast<time_t>((static_cast<int64_t>(local) * 1000 - raw - dst) / 1000);
}

std::optional<uint32_t> RecurrenceFirstOccurrenceDay(const RecurrencePatternStruct& p, uint32_t fromMinutes) {
    const int64_t first = fromMinutes / kMinutesPerDay;
    const year_month_day firstDate(kEpoch1601 + days(first));
    const int64_t firstMonth = MonthIndexOf(fromMinutes);
    const int firstYear = static_cast<int>(firstDate.year());
    const bool monthly = p.RecurFrequency == kRecurFrequencyMonthly;
    const bool yearly = p.RecurFrequency == kRecurFrequencyYearly;
    const bool weekly = p.RecurFrequency == kRecurFrequencyWeekly ||
                        (p.RecurFrequency == kRecurFrequencyDaily && p.PatternType == kPatternTypeWeek);
    if (p.RecurFrequency == kRecurFrequencyDaily && p.PatternType == kPatternTypeDay) return first * kMinutesPerDay;
    if (weekly && p.PatternType != kPatternTypeWeek) return std::nullopt;
    if ((monthly || yearly) && p.PatternType != kPatternTypeMonth && p.PatternType != kPatternTypeMonthNth)
        return std::nullopt;
    if (!weekly && !monthly && !yearly) return std::nullopt;

    // The interval as the rule writes it.
    uint32_t interval = 1;
    if (p.RecurFrequency == kRecurFrequencyWeekly || monthly) interval = std::max<uint32_t>(p.Period, 1);
    if (yearly) interval = std::max<uint32_t>(p.Period / 12, 1);
    const unsigned byMonth = static_cast<unsigned>(DateOfMinutes(p.FirstDateTime).month());
    const uint32_t weekStartDay = p.FirstDOW % 7;
    auto weekStart = [&](int64_t day) { return day - (WeekdayOfDay(day) + 7 - weekStartDay) % 7; };

    // Eight years cover a 29 February; the interval's span is added to them.
    const int64_t daysPerPeriod = weekly ? 7 : monthly ? 31 : 366;
    const int64_t span = daysPerPeriod * static_cast<int64_t>(interval);
    const int64_t limit = first + std::min<int64_t>(8 * 366 + span, 40000);
    const int64_t endDay = p.EndType == kEndTypeAfterDate ? p.EndDate / kMinutesPerDay : limit;
    for (int64_t day = first; day <= std::min(limit, endDay); ++day) {
        if (day * kMinutesPerDay > kMaxU32) break;
        const uint32_t weekday = WeekdayOfDay(day);
        if (weekly) {
            if ((p.PatternTypeSpecific[0] & (1u << weekday)) &&
                ((weekStart(day) - weekStart(first)) / 7) % interval == 0)
                return static_cast<uint32_t>(day * kMinutesPerDay);
            continue;
        }
        const year_month_day date(kEpoch1601 + days(day));
        if (monthly && (MonthIndexOf(static_cast<uint32_t>(day * kMinutesPerDay)) - firstMonth) % interval != 0)
            continue;
        if (yearly && (static_cast<unsigned>(date.month()) != byMonth ||
                       (static_cast<int>(date.year()) - firstYear) % static_cast<int64_t>(interval) != 0))
            continue;
        if (MonthPartHolds(p, date, weekday)) return static_cast<uint32_t>(day * kMinutesPerDay);
    }
    return std::nullopt;
}

namespace {

uint32_t ClampedProduct(uint32_t a, uint32_t b) {
    uint64_t product = static_cast<uint64_t>(a) * b;
    return static_cast<uint32_t>(std::min<uint64_t>(product, kMaxU32));
}

uint32_t DayMaskOf(const pugi::xml_node& daysOfWeek) {
    uint32_t mask = 0;
    if (IsSet(daysOfWeek.child("allDays"))) mask = kDayAll;
    static constexpr const char* kNames[7] = {"sunday", "monday", "tuesday", "wednesday",
                                              "thursday", "friday", "saturday"};
    for (int i = 0; i < 7; ++i)
        if (IsSet(daysOfWeek.child(kNames[i]))) mask |= 1u << i;
    return mask;
}

// ---- Writing RRULE text -----------------------------------------------------

// The day-of-month part of a month pattern on `day`, in every month (month 0) or
// in one month of the year (1 to 12). A day the month lacks falls on the month's
// last day, where a plain BYMONTHDAY would skip the month: day 31, and a day
// beyond any length of the month, becomes the last day (-1); days 29 and 30 the
// last of the days from 28 up to them that the month has. A day every such
// month has, or none from 1 to 31, stays as it is.
std::string MonthDayRuleText(uint32_t day, unsigned month) {
    unsigned shortest = 28;
    unsigned longest = 31;
    if (month == 2) {
        longest = 29;
    } else if (month == 4 || month == 6 || month == 9 || month == 11) {
        shortest = longest = 30;
    } else if (month >= 1 && month <= 12) {
        shortest = 31;
    }
    if (day <= shortest || day > 31) return ";BYMONTHDAY=" + std::to_string(day);
    if (day == 31 || day > longest) return ";BYMONTHDAY=-1";
    std::string text = ";BYMONTHDAY=";
    for (unsigned d = shortest; d <= day; ++d) text += (d == shortest ? "" : ",") + std::to_string(d);
    return text + ";BYSETPOS=-1";
}

std::string UTCDateTimeText(time_t utc) {
    char buffer[32];
    FormatICalDateTime(utc, buffer, sizeof buffer, icu::TimeZone::getGMT(), false);
    return buffer;
}

// UNTIL of a pattern that ends by date: the end of the local day of EndDate, as
// UTC, so that every occurrence on the last day is included whatever its time.
std::string UntilText(uint32_t endDate, const icu::TimeZone* zone) {
    time_t lastLocalSecond = Minutes1601ToTime(StartOfDayMinutes(endDate)) + 86399;
    return UTCDateTimeText(LocalWallClockToUTC(lastLocalSecond, zone));
}

// ---- Writing the blob -------------------------------------------------------

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A block written as its size (u32) and its bytes; the size is the bytes' count.
void PutSizedBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    PutU32(out, static_cast<uint32_t>(bytes.size()));
    PutBytes(out, bytes);
}

// A list written as its count (u32) and entries; the count never claims entries
// that are not there.
void PutCountedU32List(std::vector<uint8_t>& out, uint32_t count, const std::vector<uint32_t>& entries) {
    size_t n = std::min<size_t>(count, entries.size());
    PutU32(out, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) PutU32(out, entries[i]);
}

// A narrow text written as its length + 1 (u16), its length (u16) and its bytes.
void PutNarrowText(std::vector<uint8_t>& out, const std::string& text) {
    uint16_t length = static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFE));
    PutU16(out, static_cast<uint16_t>(length + 1));
    PutU16(out, length);
    out.insert(out.end(), text.begin(), text.begin() + length);
}

// A wide text written as its UTF-16 unit count (u16) and its UTF-16LE units.
void PutWideText(std::vector<uint8_t>& out, const std::wstring& text) {
    static_assert(sizeof(wchar_t) == sizeof(UChar32), "wide strings hold UTF-32");
    std::vector<UChar> units;
    if (!text.empty()) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = 0;
        u_strFromUTF32WithSub(nullptr, 0, &length, reinterpret_cast<const UChar32*>(text.data()),
                              static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
        units.resize(static_cast<size_t>(length));
        status = U_ZERO_ERROR;
        u_strFromUTF32WithSub(units.data(), length, &length, reinterpret_cast<const UChar32*>(text.data()),
                              static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
        if (U_FAILURE(status)) units.clear();
    }
    size_t count = std::min<size_t>(units.size(), 0xFFFF);
    PutU16(out, static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) PutU16(out, units[i]);
}

void PutExceptionInfo(std::vector<uint8_t>& out, const ExceptionInfoStruct& e) {
    PutU32(out, e.StartDateTime);
    PutU32(out, e.EndDateTime);
    PutU32(out, e.OriginalStartDate);
    PutU16(out, e.OverrideFlags);
    if (e.OverrideFlags & kOverrideSubject) PutNarrowText(out, e.Subject);
    if (e.OverrideFlags & kOverrideMeetingType) PutU32(out, e.MeetingType);
    if (e.OverrideFlags & kOverrideReminderDelta) PutU32(out, e.ReminderDelta);
    if (e.OverrideFlags & kOverrideReminderSet) PutU32(out, e.ReminderSet);
    if (e.OverrideFlags & kOverrideLocation) PutNarrowText(out, e.Location);
    if (e.OverrideFlags & kOverrideBusyStatus) PutU32(out, e.BusyStatus);
    if (e.OverrideFlags & kOverrideAttachment) PutU32(out, e.Attachment);
    if (e.OverrideFlags & kOverrideSubType) PutU32(out, e.SubType);
    if (e.OverrideFlags & kOverrideAppointmentColor) PutU32(out, e.AppointmentColor);
}

void PutExtendedException(std::vector<uint8_t>& out, const ExtendedExceptionStruct& x, uint16_t overrideFlags,
                          uint32_t writerVersion2) {
    if (writerVersion2 >= 0x3009) {
        PutU32(out, static_cast<uint32_t>(4 + x.ChangeHighlightReserved.size()));
        PutU32(out, x.ChangeHighlightValue);
        PutBytes(out, x.ChangeHighlightReserved);
    }
    PutSizedBlock(out, x.ReservedBlockEE1);
    bool hasSubject = (overrideFlags & kOverrideSubject) != 0;
    bool hasLocation = (overrideFlags & kOverrideLocation) != 0;
    if (!hasSubject && !hasLocation) return;
    PutU32(out, x.StartDateTime);
    PutU32(out, x.EndDateTime);
    PutU32(out, x.OriginalStartDate);
    if (hasSubject) PutWideText(out, x.WideCharSubject);
    if (hasLocation) PutWideText(out, x.WideCharLocation);
    PutSizedBlock(out, x.ReservedBlockEE2);
}

}  // namespace

std::shared_ptr<RecurrencePatternStruct> ReadRecurrencePattern(const pugi::xml_node& appointment,
                                                               const icu::TimeZone* zone) {
    pugi::xml_node recurrence = appointment.child("OPFCalendarEventCopyRecurrence");
    if (!recurrence) return nullptr;
    auto pattern = std::make_shared<RecurrencePatternStruct>();
    RecurrencePatternStruct& p = *pattern;

    // Pattern dates are local midnights of the first and the last day.
    p.StartDate = StartOfDayMinutes(LocalMinutesOf(recurrence.child("OPFRecurrenceCopyStartDate"), zone));
    uint32_t endValue = 0;
    if (IsSet(recurrence.child("OPFRecurrenceHasEndDate")))
        endValue = StartOfDayMinutes(LocalMinutesOf(recurrence.child("OPFRecurrenceCopyEndDate"), zone));

    pugi::xml_node countNode = recurrence.child("OPFRecurrenceGetOccurenceCount");
    if (IsSet(recurrence.child("OPFRecurrenceIsNoEnd"))) {
        p.EndType = kEndTypeNever;
        p.EndDate = kNoEndDate;
    } else if (IsSet(recurrence.child("OPFRecurrenceIsNumbered")) && NumberOf(countNode) > 0) {
        p.EndType = kEndTypeAfterCount;
        p.EndDate = endValue;
        p.OccurrenceCount = NumberOf(countNode);
    } else if (endValue != 0 && endValue >= p.StartDate) {
        // An end on the start's own day is a series of one day, not an endless one.
        p.EndType = kEndTypeAfterDate;
        p.EndDate = endValue;
    }

    pugi::xml_node rule = recurrence.child("OPFRecurrencePattern");
    uint32_t interval = NumberOf(rule.child("OPFRecurrencePatternInterval"));
    if (interval == 0) interval = 1;
    p.Period = interval;
    uint32_t dayMask = DayMaskOf(rule.child("OPFRecurrencePatternDaysOfWeek"));
    uint32_t dayOfMonth = NumberOf(rule.child("OPFRecurrencePatternDayOfMonth"));
    uint32_t week = NumberOf(rule.child("OPFRecurrencePatternWeek"));

    std::string_view type = Trimmed(rule.child("OPFRecurrencePatternType").child_value());
    if (type == "OPFRecurrencePatternDaily") {
        p.RecurFrequency = kRecurFrequencyDaily;
        p.PatternType = kPatternTypeDay;
        p.Period = ClampedProduct(interval, kMinutesPerDay);
    } else if (type == "OPFRecurrencePatternWeekly") {
        p.RecurFrequency = kRecurFrequencyWeekly;
        p.PatternType = kPatternTypeWeek;
        p.PatternTypeSpecific[0] = dayMask;
    } else if (type == "OPFRecurrencePatternAbsoluteMonthly") {
        p.RecurFrequency = kRecurFrequencyMonthly;
        p.PatternType = kPatternTypeMonth;
        p.PatternTypeSpecific[0] = dayOfMonth;
    } else if (type == "OPFRecurrencePatternRelativeMonthly") {
        p.RecurFrequency = kRecurFrequencyMonthly;
        p.PatternType = kPatternTypeMonthNth;
        p.PatternTypeSpecific = {dayMask, week};
    } else if (type == "OPFRecurrencePatternAbsoluteYearly") {
        p.RecurFrequency = kRecurFrequencyYearly;
        p.PatternType = kPatternTypeMonth;
        p.Period = ClampedProduct(interval, 12);
        p.PatternTypeSpecific[0] = dayOfMonth;
    } else if (type == "OPFRecurrencePatternRelativeYearly") {
        p.RecurFrequency = kRecurFrequencyYearly;
        p.PatternType = kPatternTypeMonthNth;
        p.Period = ClampedProduct(interval, 12);
        p.PatternTypeSpecific = {dayMask, week};
    }
    p.FirstDateTime = RecurrenceFirstDateTime(p);
    return pattern;
}

std::shared_ptr<AppointmentRecurrencePatternStruct> XMLToAppointmentRecurrencePatternStruct(
    const pugi::xml_node& appointment, uint32_t startTimeOffset, uint32_t endTimeOffset,
    const icu::TimeZone* zone) {
    if (!appointment) return nullptr;
    auto result = std::make_shared<AppointmentRecurrencePatternStruct>();
    result->StartTimeOffset = startTimeOffset;
    result->EndTimeOffset = endTimeOffset;
    result->RecurrencePattern = ReadRecurrencePattern(appointment, zone);
    if (!result->RecurrencePattern) {
        DV_ERROR("XMLToAppointmentRecurrencePatternStruct - arpPattern.RecurrencePattern is NULL\n");
        return nullptr;
    }
    return result;
}

void DaysOfWeekToRRuleDays(uint32_t dayMask, std::string& text) {
    bool first = true;
    for (int i = 0; i < 7; ++i) {
        if (!(dayMask & (1u << i))) continue;
        if (!first) text += ',';
        text += kDayCodes[i];
        first = false;
    }
}

RecurrenceOccurrenceList AppointmentRecurrencePatternStructToRRule(
    const std::shared_ptr<AppointmentRecurrencePatternStruct>& pattern, const icu::TimeZone* zone,
    std::ostream& out, bool writeRDate) {
    if (!pattern || !pattern->RecurrencePattern) return nullptr;
    const AppointmentRecurrencePatternStruct& a = *pattern;
    const RecurrencePatternStruct& r = *a.RecurrencePattern;

    // A pattern of no known frequency has no rule that could express it; an
    // empty "FREQ=" would make the whole event unreadable.
    if (r.RecurFrequency < kRecurFrequencyDaily || r.RecurFrequency > kRecurFrequencyYearly) {
        DV_DIAG(kDiagLog, "\nLOG: Recurrance Pattern Error.\n");
        return nullptr;
    }

    std::string rule = "\r\nRRULE:FREQ=";
    switch (r.RecurFrequency) {
        case kRecurFrequencyDaily:
            rule += "DAILY";
            if (r.PatternType == kPatternTypeDay)
                rule += ";INTERVAL=" + std::to_string(std::max<uint32_t>(r.Period / kMinutesPerDay, 1));
            else if (r.PatternType != kPatternTypeWeek)
                DV_DIAG(kDiagLog, "\nLOG: Recurrance Pattern Error Interval - DAILY\n");
            break;
        case kRecurFrequencyWeekly:
            rule += "WEEKLY;INTERVAL=" + std::to_string(std::max<uint32_t>(r.Period, 1));
            break;
        case kRecurFrequencyMonthly:
            rule += "MONTHLY";
            if (r.PatternType == kPatternTypeMonth || r.PatternType == kPatternTypeMonthNth)
                rule += ";INTERVAL=" + std::to_string(std::max<uint32_t>(r.Period, 1));
            else
                DV_DIAG(kDiagLog, "\nLOG: Recurrance Pattern Error Interval - MONTHLY.\n");
            break;
        case kRecurFrequencyYearly:
            rule += "YEARLY";
            if (r.PatternType == kPatternTypeMonth || r.PatternType == kPatternTypeMonthNth)
                rule += ";INTERVAL=" + std::to_string(std::max<uint32_t>(r.Period / 12, 1));
            else
                DV_DIAG(kDiagLog, "\nLOG: Recurrance Pattern Error Interval - YEARLY\n");
            // FirstDateTime points at the first day of the pattern's month.
            rule += ";BYMONTH=" + std::to_string(static_cast<unsigned>(DateOfMinutes(r.FirstDateTime).month()));
            break;
        default:
            break;
    }

    switch (r.PatternType) {
        case kPatternTypeDay:
            break;
        case kPatternTypeWeek:
            rule += ";BYDAY=";
            DaysOfWeekToRRuleDays(r.PatternTypeSpecific[0], rule);
            break;
        case kPatternTypeMonth:
            rule += MonthDayRuleText(r.PatternTypeSpecific[0],
                                     r.RecurFrequency == kRecurFrequencyYearly
                                         ? static_cast<unsigned>(DateOfMinutes(r.FirstDateTime).month())
                                         : 0);
            break;
        case kPatternTypeMonthNth:
            if (r.PatternTypeSpecific[0] != 0) {
                rule += ";BYDAY=";
                DaysOfWeekToRRuleDays(r.PatternTypeSpecific[0], rule);
            }
            if (r.PatternTypeSpecific[1] >= 1 && r.PatternTypeSpecific[1] <= 5)
                rule += std::string(";BYSETPOS=") + kSetPositions[r.PatternTypeSpecific[1] - 1];
            else if (r.PatternTypeSpecific[1] != 0)
                DV_DIAG(kDiagLog, "\nLOG: Recurrance Pattern Error.\n");
            break;
        default:
            DV_DIAG(kDiagLog, "\nLOG: Recurrance Pattern Error.\n");
            break;
    }

    if (r.EndType == kEndTypeAfterCount)
        rule += ";COUNT=" + std::to_string(r.OccurrenceCount);
    else if (r.EndType == kEndTypeAfterDate)
        rule += ";UNTIL=" + UntilText(r.EndDate, zone);

    if (r.FirstDOW < 7) rule += std::string(";WKST=") + kDayCodes[r.FirstDOW];
    out << rule;

    RecurrenceOccurrenceList occurrences;
    if (a.ExceptionCount != 0) {
        size_t count = std::min<size_t>(a.ExceptionCount, a.ExceptionInfo.size());
        if (writeRDate) {
            std::string periods;
            for (size_t i = 0; i < count; ++i) {
                const ExceptionInfoStruct& e = a.ExceptionInfo[i];
                if (e.StartDateTime == 0) continue;
                if (!periods.empty()) periods += ",\r\n ";
                periods += UTCDateTimeText(LocalWallClockToUTC(Minutes1601ToTime(e.StartDateTime), zone));
                periods += '/';
                periods += UTCDateTimeText(LocalWallClockToUTC(Minutes1601ToTime(e.EndDateTime), zone));
            }
            if (!periods.empty()) out << "\r\nRDATE;VALUE=PERIOD:" << periods;
        } else {
            occurrences = std::make_shared<std::vector<RecurrenceOccurrence>>();
            for (size_t i = 0; i < count; ++i) {
                const ExceptionInfoStruct& e = a.ExceptionInfo[i];
                if (e.StartDateTime == 0) continue;
                occurrences->emplace_back(LocalWallClockToUTC(Minutes1601ToTime(e.StartDateTime), zone),
                                          LocalWallClockToUTC(Minutes1601ToTime(e.EndDateTime), zone));
            }
        }
    }

    size_t deleted = std::min<size_t>(r.DeletedInstanceCount, r.DeletedInstanceDates.size());
    for (size_t i = 0; i < deleted; ++i) {
        uint32_t date = r.DeletedInstanceDates[i];
        if (date == 0) continue;
        // Deleted instances are local days: written as the DATE the line declares.
        char buffer[32];
        FormatICalDateTimeFromMinutes1601(date, buffer, sizeof buffer, icu::TimeZone::getGMT(), true);
        out << "\r\nEXDATE;VALUE=DATE:" << buffer;
    }
    return occurrences;
}

void WriteRecurrencePatternBlob(const RecurrencePatternStruct& p, std::vector<uint8_t>& out) {
    PutU16(out, p.ReaderVersion);
    PutU16(out, p.WriterVersion);
    PutU16(out, p.RecurFrequency);
    PutU16(out, p.PatternType);
    PutU16(out, p.CalendarType);
    PutU32(out, p.FirstDateTime);
    PutU32(out, p.Period);
    PutU32(out, p.SlidingFlag);
    switch (p.PatternType) {
        case kPatternTypeWeek:
        case kPatternTypeMonth:
        case kPatternTypeMonthEnd:
        case kPatternTypeHjMonth:
        case kPatternTypeHjMonthEnd:
            PutU32(out, p.PatternTypeSpecific[0]);
            break;
        case kPatternTypeMonthNth:
        case kPatternTypeHjMonthNth:
            PutU32(out, p.PatternTypeSpecific[0]);
            PutU32(out, p.PatternTypeSpecific[1]);
            break;
        default:
            break;
    }
    PutU32(out, p.EndType);
    PutU32(out, p.OccurrenceCount);
    PutU32(out, p.FirstDOW);
    PutCountedU32List(out, p.DeletedInstanceCount, p.DeletedInstanceDates);
    PutCountedU32List(out, p.ModifiedInstanceCount, p.ModifiedInstanceDates);
    PutU32(out, p.StartDate);
    PutU32(out, p.EndDate);
}

void WriteAppointmentRecurrenceBlob(const AppointmentRecurrencePatternStruct& a, std::vector<uint8_t>& out) {
    // Without its recurrence pattern there is no valid blob to write.
    if (!a.RecurrencePattern) return;
    WriteRecurrencePatternBlob(*a.RecurrencePattern, out);
    PutU32(out, a.ReaderVersion2);
    PutU32(out, a.WriterVersion2);
    PutU32(out, a.StartTimeOffset);
    PutU32(out, a.EndTimeOffset);

    // The count written is the number of exception records that follow.
    size_t count = std::min<size_t>(a.ExceptionCount, a.ExceptionInfo.size());
    PutU16(out, static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) PutExceptionInfo(out, a.ExceptionInfo[i]);

    PutSizedBlock(out, a.ReservedBlock1);

    // One extended record per exception; a missing one is written empty, with the
    // exception's own dates.
    for (size_t i = 0; i < count; ++i) {
        const ExceptionInfoStruct& info = a.ExceptionInfo[i];
        if (i < a.ExtendedException.size()) {
            PutExtendedException(out, a.ExtendedException[i], info.OverrideFlags, a.WriterVersion2);
        } else {
            ExtendedExceptionStruct empty;
            empty.StartDateTime = info.StartDateTime;
            empty.EndDateTime = info.EndDateTime;
            empty.OriginalStartDate = info.OriginalStartDate;
            PutExtendedException(out, empty, info.OverrideFlags, a.WriterVersion2);
        }
    }

    PutSizedBlock(out, a.ReservedBlock2);
}
