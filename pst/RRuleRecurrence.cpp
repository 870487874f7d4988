#include "pst/RRuleRecurrence.h"

#include "common/DVDate.h"
#include "common/TextHelpers.h"
#include "common/DiagnosticStream.h"

#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>

namespace {

using DrovaneStringUtilities::SplitEscaped;

constexpr int64_t kMinutesPerDay = 1440;
constexpr int64_t kSecondsPerMinute = 60;
// The last day a pattern may reach: 4500-12-31, the day of the end date that
// patterns without end carry.
constexpr int64_t kLastDay = kNoEndDate / kMinutesPerDay;
// OccurrenceCount of a pattern without end.
constexpr uint32_t kNoEndOccurrenceCount = 10;
// A larger interval puts the second occurrence past the last day anyway; the cap
// keeps every Period inside 32 bits.
constexpr int64_t kMaxInterval = 1000000;

constexpr std::array<const char*, 7> kDayCodes = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
constexpr uint32_t kDefaultFirstDOW = 1;  // Monday, the week start of a rule without WKST

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

const sys_days kEpoch1601 = sys_days(std::chrono::year(1601) / std::chrono::January / 1);

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// 0 = Sunday; 1601-01-01 (day 0) was a Monday.
int WeekdayOfDay(int64_t day) { return static_cast<int>(((day + 1) % 7 + 7) % 7); }

year_month_day DateOfDay(int64_t day) { return year_month_day(kEpoch1601 + days(day)); }

int64_t DayOfDate(int year, unsigned month, unsigned dayOfMonth) {
    return (sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(dayOfMonth)) - kEpoch1601)
        .count();
}

unsigned DaysInMonth(int year, unsigned month) {
    return static_cast<unsigned>(
        year_month_day(std::chrono::year(year) / std::chrono::month(month) / std::chrono::last).day());
}

// Local wall-clock minutes since 1601 of a moment in the zone.
int64_t LocalMinutes(time_t t, const icu::TimeZone* zone) {
    return FloorDiv(static_cast<int64_t>(UTCToZoneLocalTime(t, zone, true)) + kSecondsFrom1601To1970,
                    kSecondsPerMinute);
}

void Refuse(const std::string& rule, const char* reason) {
    DV_ERROR("Rrule \"%s\" %s; the event is written without recurrence.\n", rule.c_str(), reason);
}

// A decimal integer with an optional sign, nothing else.
std::optional<int64_t> ParseInteger(const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-')) negative = *first++ == '-';
    if (first == last || !std::isdigit(static_cast<unsigned char>(*first))) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return std::nullopt;
    return negative ? -value : value;
}

// "MO" -> its mask bit; 0 for anything else.
uint32_t DayBitOf(std::string_view code) {
    for (size_t i = 0; i < kDayCodes.size(); ++i)
        if (code == kDayCodes[i]) return 1u << i;
    return 0;
}

// The BYDAY list: the mask of plain days ("MO") and the days with an ordinal
// ("2TU", "-1FR"), all with the same ordinal when it is usable.
struct DayList {
    uint32_t plainMask = 0;
    uint32_t ordinalMask = 0;
    std::optional<int64_t> ordinal;
    bool mixedOrdinals = false;
};

DayList ReadDays(const std::string& value) {
    DayList list;
    for (const std::string& piece : SplitEscaped(value, ',')) {
        if (piece.size() < 2) continue;
        uint32_t bit = DayBitOf(std::string_view(piece).substr(piece.size() - 2));
        if (bit == 0) continue;
        if (piece.size() == 2) {
            list.plainMask |= bit;
            continue;
        }
        std::optional<int64_t> ordinal = ParseInteger(piece.substr(0, piece.size() - 2));
        if (!ordinal) continue;
        if (list.ordinal && *list.ordinal != *ordinal) list.mixedOrdinals = true;
        list.ordinal = ordinal;
        list.ordinalMask |= bit;
    }
    return list;
}

// The MonthNth occurrence number of a BYSETPOS or BYDAY ordinal: 1 to 4, 5 for the last.
std::optional<uint32_t> NthOf(int64_t position) {
    if (position >= 1 && position <= 4) return static_cast<uint32_t>(position);
    if (position == -1) return 5u;
    return std::nullopt;
}

// The latest of BYMONTHDAY values that are the days from 28 up to day 29, 30 or
// 31 (earlier days may stand beside them; with BYSETPOS=-1 the month's last of
// them is chosen, never an earlier one); none for any other list.
std::optional<uint32_t> LastOfLateDays(const std::vector<std::string>& values) {
    uint32_t seen = 0;  // bit d: day d is listed
    for (const std::string& value : values) {
        std::optional<int64_t> day = ParseInteger(value);
        if (!day || *day < 1 || *day > 31) return std::nullopt;
        seen |= 1u << *day;
    }
    for (uint32_t last = 31; last >= 29; --last) {
        if (!(seen & (1u << last))) continue;
        for (uint32_t d = 28; d <= last; ++d)
            if (!(seen & (1u << d))) return std::nullopt;
        return last;
    }
    return std::nullopt;
}

// Calls visit(day) for each day on which the pattern has an occurrence, from its
// StartDate on, in order, until visit answers false or the day passes lastDay.
template <typename Visit>
void ForEachOccurrenceDay(const RecurrencePatternStruct& p, int64_t lastDay, Visit visit) {
    const int64_t startDay = p.StartDate / kMinutesPerDay;
    lastDay = std::min(lastDay, kLastDay);
    if (p.Period == 0) return;
    switch (p.PatternType) {
        case kPatternTypeDay: {
            const int64_t step = std::max<int64_t>(p.Period / kMinutesPerDay, 1);
            for (int64_t day = startDay; day <= lastDay; day += step)
                if (!visit(day)) return;
            return;
        }
        case kPatternTypeWeek: {
            const uint32_t mask = p.PatternTypeSpecific[0] & kDayAll;
            if (mask == 0) return;
            const int64_t span = static_cast<int64_t>(p.Period) * 7;
            int64_t weekStart = startDay - ((startDay + 1 - static_cast<int64_t>(p.FirstDOW % 7)) % 7 + 7) % 7;
            for (; weekStart <= lastDay; weekStart += span) {
                for (int64_t day = weekStart; day < weekStart + 7; ++day) {
                    if (day < startDay || !(mask & (1u << WeekdayOfDay(day)))) continue;
                    if (day > lastDay || !visit(day)) return;
                }
            }
            return;
        }
        case kPatternTypeMonth:
        case kPatternTypeMonthNth: {
            const year_month_day first = DateOfDay(startDay);
            int64_t monthIndex = (static_cast<int>(first.year()) - 1601) * 12 + static_cast<unsigned>(first.month()) - 1;
            const int64_t lastMonthIndex = (4500 - 1601 + 1) * 12;
            for (; monthIndex < lastMonthIndex; monthIndex += p.Period) {
                const int year = static_cast<int>(1601 + monthIndex / 12);
                const unsigned month = static_cast<unsigned>(monthIndex % 12 + 1);
                if (DayOfDate(year, month, 1) > lastDay) return;
                const unsigned length = DaysInMonth(year, month);
                int64_t day = -1;
                if (p.PatternType == kPatternTypeMonth) {
                    const uint32_t wanted = p.PatternTypeSpecific[0];
                    if (wanted == 0) return;
                    day = DayOfDate(year, month, std::min<uint32_t>(wanted, length));
                } else {
                    const uint32_t mask = p.PatternTypeSpecific[0] & kDayAll;
                    const uint32_t nth = p.PatternTypeSpecific[1];
                    if (mask == 0 || nth < 1 || nth > 5) return;
                    // The nth matching day counted from the start of the month,
                    // or for 5 the last one, counted from its end.
                    const int64_t monthStart = DayOfDate(year, month, 1);
                    const int64_t monthEnd = monthStart + length;
                    uint32_t seen = 0;
                    if (nth == 5) {
                        for (int64_t d = monthEnd - 1; d >= monthStart && day < 0; --d)
                            if (mask & (1u << WeekdayOfDay(d))) day = d;
                    } else {
                        for (int64_t d = monthStart; d < monthEnd; ++d) {
                            if (!(mask & (1u << WeekdayOfDay(d)))) continue;
                            if (++seen == nth) {
                                day = d;
                                break;
                            }
                        }
                        if (day < 0) continue;
                    }
                }
                if (day < startDay) continue;
                if (day > lastDay || !visit(day)) return;
            }
            return;
        }
        default:
            return;
    }
}

struct SeriesEnd {
    uint32_t endType = kEndTypeNever;
    uint32_t occurrenceCount = kNoEndOccurrenceCount;
    uint32_t endDate = kNoEndDate;
};

}  // namespace

std::shared_ptr<AppointmentRecurrencePatternStruct> RRuleToAppointmentRecurrencePatternStruct(
    const std::string& ruleText, time_t start, time_t end, const icu::TimeZone* zone) {
    std::unique_ptr<icu::TimeZone> hostZone;
    if (zone == nullptr) {
        hostZone.reset(icu::TimeZone::createDefault());
        zone = hostZone.get();
    }

    std::string rule = ruleText;
    for (char& c : rule) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // NAME=VALUE parts; a later part of the same name replaces an earlier one.
    std::map<std::string, std::string> parts;
    for (const std::string& part : SplitEscaped(rule, ';')) {
        const size_t equals = part.find('=');
        if (equals == std::string::npos || part.find('=', equals + 1) != std::string::npos) continue;
        parts[part.substr(0, equals)] = part.substr(equals + 1);
    }
    if (parts.empty()) {
        Refuse(rule, "holds no NAME=VALUE part");
        return nullptr;
    }
    auto valueOf = [&parts](const char* name) -> const std::string* {
        auto it = parts.find(name);
        return it == parts.end() ? nullptr : &it->second;
    };
    // The number of a part, or nullopt after reporting a value that is not one.
    bool badNumber = false;
    auto numberOf = [&](const char* name) -> std::optional<int64_t> {
        const std::string* value = valueOf(name);
        if (!value) return std::nullopt;
        std::optional<int64_t> number = ParseInteger(*value);
        if (!number) {
            const std::string reason = std::string("has ") + name + " \"" + *value + "\", which is not a number";
            Refuse(rule, reason.c_str());
            badNumber = true;
        }
        return number;
    };

    if (start == 0) {
        Refuse(rule, "belongs to an event without a start");
        return nullptr;
    }
    const int64_t localStart = LocalMinutes(start, zone);
    const int64_t startDay = FloorDiv(localStart, kMinutesPerDay);
    if (startDay < 0 || startDay > kLastDay) {
        Refuse(rule, "belongs to an event that starts outside the years 1601 to 4500");
        return nullptr;
    }

    const std::string* freq = valueOf("FREQ");
    uint16_t frequency = 0;
    if (freq && *freq == "DAILY") frequency = kRecurFrequencyDaily;
    else if (freq && *freq == "WEEKLY") frequency = kRecurFrequencyWeekly;
    else if (freq && *freq == "MONTHLY") frequency = kRecurFrequencyMonthly;
    else if (freq && *freq == "YEARLY") frequency = kRecurFrequencyYearly;
    if (frequency == 0) {
        DV_ERROR("Rrule Pattern FREQUENCY not supported by Outlook PST.\n");
        return nullptr;
    }

    std::optional<int64_t> interval = numberOf("INTERVAL");
    std::optional<int64_t> count = numberOf("COUNT");
    std::optional<int64_t> setPosition = numberOf("BYSETPOS");
    if (badNumber) return nullptr;
    int64_t every = interval.value_or(1);
    if (every < 1) {
        DV_ERROR("Rrule \"%s\" has an INTERVAL below 1; it is read as 1.\n", rule.c_str());
        every = 1;
    }
    every = std::min(every, kMaxInterval);

    const DayList byDay = valueOf("BYDAY") ? ReadDays(*valueOf("BYDAY")) : DayList{};
    std::optional<int64_t> monthDay;
    bool severalMonthDays = false;
    // "BYMONTHDAY=28,29,30;BYSETPOS=-1": the last of the days from 28 up to the
    // latest that the month has, which is Outlook's day 30 (29, 31) of the month.
    std::optional<uint32_t> lastOfLateDays;
    if (const std::string* value = valueOf("BYMONTHDAY")) {
        std::vector<std::string> values = SplitEscaped(*value, ',');
        if (values.size() == 1) {
            monthDay = ParseInteger(values[0]);
            if (!monthDay) {
                Refuse(rule, "has a BYMONTHDAY that is not a number");
                return nullptr;
            }
        } else {
            severalMonthDays = true;
            if (setPosition == -1 && !valueOf("BYDAY")) lastOfLateDays = LastOfLateDays(values);
        }
    }

    // BYMONTH: a yearly pattern recurs in one month, which need not be the start's.
    std::optional<unsigned> byMonth;
    if (const std::string* value = valueOf("BYMONTH")) {
        std::vector<std::string> months = SplitEscaped(*value, ',');
        if (frequency != kRecurFrequencyYearly) {
            Refuse(rule, "limits the months of a series that is not yearly, which no Outlook pattern expresses");
            return nullptr;
        }
        if (months.size() != 1) {
            Refuse(rule, "repeats in several months of the year, which no Outlook pattern expresses");
            return nullptr;
        }
        std::optional<int64_t> month = ParseInteger(months[0]);
        if (!month || *month < 1 || *month > 12) {
            Refuse(rule, "has a BYMONTH that is not a month");
            return nullptr;
        }
        byMonth = static_cast<unsigned>(*month);
    }

    const year_month_day startDate = DateOfDay(startDay);
    const uint32_t startDayOfMonth = static_cast<unsigned>(startDate.day());
    const uint32_t startWeekdayBit = 1u << WeekdayOfDay(startDay);

    auto result = std::make_shared<AppointmentRecurrencePatternStruct>();
    result->RecurrencePattern = std::make_shared<RecurrencePatternStruct>();
    AppointmentRecurrencePatternStruct& a = *result;
    RecurrencePatternStruct& p = *a.RecurrencePattern;
    p.RecurFrequency = frequency;

    // The day of a month pattern: 1 to 31; Outlook puts a day that a month lacks
    // on the month's last day, so the last day of the month is day 31. Set when
    // the rule, too, falls on the last day of shorter months (BYMONTHDAY=-1, or
    // the last of the days from 28 on).
    bool lastDayOfMonth = false;
    auto monthDayPattern = [&](uint32_t periodMonths) -> bool {
        uint32_t day = startDayOfMonth;
        // Over a whole year (a yearly rule without BYMONTH) the last of the late
        // days is one day in December.
        if (lastOfLateDays && (frequency == kRecurFrequencyMonthly || valueOf("BYMONTH"))) {
            day = *lastOfLateDays;
            lastDayOfMonth = true;
        } else if (severalMonthDays) {
            Refuse(rule, "repeats on several days of the month, which no Outlook pattern expresses");
            return false;
        }
        if (monthDay) {
            if (*monthDay == -1) {
                day = 31;
                lastDayOfMonth = true;
            } else if (*monthDay < 1 || *monthDay > 31) {
                Refuse(rule, "has a BYMONTHDAY no Outlook pattern expresses");
                return false;
            } else {
                day = static_cast<uint32_t>(*monthDay);
            }
        }
        p.PatternType = kPatternTypeMonth;
        p.PatternTypeSpecific[0] = day;
        p.Period = periodMonths;
        return true;
    };
    // The nth given weekday of a month pattern, from BYSETPOS or the BYDAY ordinal.
    auto monthNthPattern = [&](uint32_t periodMonths, std::optional<int64_t> defaultPosition) -> bool {
        uint32_t mask = byDay.plainMask;
        std::optional<int64_t> position = setPosition ? setPosition : defaultPosition;
        if (byDay.ordinal) {
            if (byDay.mixedOrdinals || mask != 0 || setPosition) {
                Refuse(rule, "mixes weekday positions, which no Outlook pattern expresses");
                return false;
            }
            mask = byDay.ordinalMask;
            position = byDay.ordinal;
        }
        std::optional<uint32_t> nth = position ? NthOf(*position) : std::nullopt;
        if (mask == 0 || !nth) {
            Refuse(rule, "names weekdays of the month that no Outlook pattern expresses");
            return false;
        }
        p.PatternType = kPatternTypeMonthNth;
        p.PatternTypeSpecific = {mask, *nth};
        p.Period = periodMonths;
        return true;
    };

    bool expressed = true;
    switch (frequency) {
        case kRecurFrequencyDaily:
            if (byDay.plainMask != 0) {
                // "Every weekday" and the like: a daily pattern over weekdays, one week long.
                if (every != 1) {
                    Refuse(rule, "repeats on weekdays every few days, which no Outlook pattern expresses");
                    return nullptr;
                }
                p.PatternType = kPatternTypeWeek;
                p.PatternTypeSpecific[0] = byDay.plainMask;
                p.Period = 1;
            } else {
                p.PatternType = kPatternTypeDay;
                p.Period = static_cast<uint32_t>(every * kMinutesPerDay);
            }
            break;
        case kRecurFrequencyWeekly:
            p.PatternType = kPatternTypeWeek;
            p.PatternTypeSpecific[0] = byDay.plainMask != 0 ? byDay.plainMask : startWeekdayBit;
            p.Period = static_cast<uint32_t>(every);
            break;
        case kRecurFrequencyMonthly:
            if (monthDay || severalMonthDays) expressed = monthDayPattern(static_cast<uint32_t>(every));
            else if (setPosition || byDay.ordinal) expressed = monthNthPattern(static_cast<uint32_t>(every), std::nullopt);
            else if (byDay.plainMask != 0) {
                Refuse(rule, "repeats on every given weekday of the month, which no Outlook pattern expresses");
                return nullptr;
            } else expressed = monthDayPattern(static_cast<uint32_t>(every));
            break;
        case kRecurFrequencyYearly: {
            const uint32_t months = static_cast<uint32_t>(every * 12);
            if (monthDay || severalMonthDays) expressed = monthDayPattern(months);
            else if (byDay.plainMask != 0 || byDay.ordinal) {
                if (!valueOf("BYMONTH")) {
                    Refuse(rule, "repeats on weekdays of the whole year, which no Outlook pattern expresses");
                    return nullptr;
                }
                expressed = monthNthPattern(months, 1);
            } else expressed = monthDayPattern(months);
            break;
        }
    }
    if (!expressed) return nullptr;

    p.FirstDOW = kDefaultFirstDOW;
    if (const std::string* weekStart = valueOf("WKST")) {
        for (size_t i = 0; i < kDayCodes.size(); ++i)
            if (*weekStart == kDayCodes[i]) p.FirstDOW = static_cast<uint32_t>(i);
    }
    p.StartDate = static_cast<uint32_t>(startDay * kMinutesPerDay);
    if (byMonth && *byMonth != static_cast<unsigned>(startDate.month())) {
        // The series begins at its first day in that month on or after the start:
        // the pattern's month follows from its StartDate.
        const int startYear = static_cast<int>(startDate.year());
        const int year = *byMonth > static_cast<unsigned>(startDate.month()) ? startYear : startYear + 1;
        p.StartDate = static_cast<uint32_t>(DayOfDate(year, *byMonth, 1) * kMinutesPerDay);
        std::optional<int64_t> firstDay;
        ForEachOccurrenceDay(p, kLastDay, [&](int64_t day) {
            firstDay = day;
            return false;
        });
        if (!firstDay) {
            Refuse(rule, "has no occurrence before the year 4500");
            return nullptr;
        }
        p.StartDate = static_cast<uint32_t>(*firstDay * kMinutesPerDay);
    }
    p.FirstDateTime = RecurrenceFirstDateTime(p);
    if (p.PatternType == kPatternTypeMonth && !lastDayOfMonth && p.PatternTypeSpecific[0] >= 29) {
        // Outlook moves such a day to the last day of a shorter month, where the
        // rule has no occurrence that month: say so when the series meets one.
        const uint32_t day = p.PatternTypeSpecific[0];
        const year_month_day first = DateOfDay(p.StartDate / kMinutesPerDay);
        int64_t monthIndex = (static_cast<int>(first.year()) - 1601) * 12 + static_cast<unsigned>(first.month()) - 1;
        bool meetsShorterMonth = false;
        // Four years of months hold every month length the series can meet.
        for (int step = 0; step < 48 && monthIndex < (4500 - 1601 + 1) * 12 && !meetsShorterMonth;
             ++step, monthIndex += p.Period) {
            const int year = static_cast<int>(1601 + monthIndex / 12);
            meetsShorterMonth = DaysInMonth(year, static_cast<unsigned>(monthIndex % 12 + 1)) < day;
        }
        if (meetsShorterMonth)
            DV_ERROR("Rrule \"%s\" repeats on day %u of the month: Outlook shows the occurrence on the last day of "
                     "shorter months, where the rule has none.\n",
                     rule.c_str(), day);
    }

    const uint32_t startOffset = static_cast<uint32_t>(localStart - startDay * kMinutesPerDay);
    const int64_t wallClockLength = end > start ? LocalMinutes(end, zone) - localStart : 0;
    a.StartTimeOffset = startOffset;
    a.EndTimeOffset = static_cast<uint32_t>(std::clamp<int64_t>(startOffset + std::max<int64_t>(wallClockLength, 0),
                                                                startOffset, std::numeric_limits<uint32_t>::max()));

    // The end of the series, counted on the pattern itself so that the count and
    // the end date describe the occurrences Outlook shows.
    SeriesEnd seriesEnd;
    if (const std::string* until = valueOf("UNTIL")) {
        int64_t limitDay = 0;
        if (until->size() == 8) {
            const time_t midnight = ParseICalDateTime(*until, icu::TimeZone::getGMT());
            if (midnight == 0) {
                Refuse(rule, "has an UNTIL that is not a date");
                return nullptr;
            }
            limitDay = FloorDiv(static_cast<int64_t>(midnight) + kSecondsFrom1601To1970, 86400);
        } else {
            const time_t moment = ParseICalDateTime(*until, zone);
            if (moment == 0) {
                Refuse(rule, "has an UNTIL that is not a date");
                return nullptr;
            }
            // The last day whose occurrence starts no later than UNTIL.
            limitDay = FloorDiv(LocalMinutes(moment, zone) - startOffset, kMinutesPerDay);
        }
        if (limitDay < kLastDay) {
            uint32_t occurrences = 0;
            ForEachOccurrenceDay(p, limitDay, [&](int64_t) {
                ++occurrences;
                return true;
            });
            if (occurrences == 0) {
                Refuse(rule, "ends before its first occurrence");
                return nullptr;
            }
            seriesEnd = {kEndTypeAfterDate, occurrences, static_cast<uint32_t>(limitDay * kMinutesPerDay + 1439)};
        }
    } else if (count) {
        if (*count < 1) {
            Refuse(rule, "has a COUNT below 1");
            return nullptr;
        }
        int64_t seen = 0;
        int64_t lastDay = -1;
        ForEachOccurrenceDay(p, kLastDay, [&](int64_t day) {
            lastDay = day;
            return ++seen < *count;
        });
        if (seen == *count) {
            seriesEnd = {kEndTypeAfterCount, static_cast<uint32_t>(*count),
                         static_cast<uint32_t>(lastDay * kMinutesPerDay + 1439)};
        } else {
            DV_ERROR("Rrule \"%s\" runs past the year 4500; it is written without end.\n", rule.c_str());
        }
    }
    p.EndType = seriesEnd.endType;
    p.OccurrenceCount = seriesEnd.occurrenceCount;
    p.EndDate = seriesEnd.endDate;
    return result;
}

void SetDeletedInstanceDates(AppointmentRecurrencePatternStruct& pattern, const std::vector<time_t>& moments,
                             const icu::TimeZone* zone) {
    if (!pattern.RecurrencePattern) return;
    RecurrencePatternStruct& p = *pattern.RecurrencePattern;
    std::unique_ptr<icu::TimeZone> hostZone;
    if (zone == nullptr) {
        hostZone.reset(icu::TimeZone::createDefault());
        zone = hostZone.get();
    }
    std::vector<int64_t> wanted;
    wanted.reserve(moments.size());
    for (time_t moment : moments) wanted.push_back(FloorDiv(LocalMinutes(moment, zone), kMinutesPerDay));
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    // Keep the days that are occurrences: one walk over the series, merged with
    // the sorted days.
    std::vector<uint32_t> kept;
    if (!wanted.empty()) {
        const int64_t lastDay = std::min<int64_t>(wanted.back(), p.EndDate / kMinutesPerDay);
        size_t next = 0;
        ForEachOccurrenceDay(p, lastDay, [&](int64_t day) {
            while (next < wanted.size() && wanted[next] < day) ++next;
            if (next == wanted.size()) return false;
            if (wanted[next] == day) kept.push_back(static_cast<uint32_t>(day * kMinutesPerDay));
            return true;
        });
    }
    p.DeletedInstanceDates = std::move(kept);
    p.DeletedInstanceCount = static_cast<uint32_t>(p.DeletedInstanceDates.size());
}
