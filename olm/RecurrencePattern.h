#pragma once
// Recurrence patterns of appointments.
//
// The in-memory form is the AppointmentRecurrencePattern of the Outlook calendar
// format (MS-OXOCAL) with its RecurrencePattern. Times in patterns are minutes
// since 1601-01-01 00:00 of the appointment's local wall clock. Patterns are read
// from the recurrence elements of archive appointments, written as iCalendar
// RRULE text and written as the MS-OXOCAL byte blob stored in PST appointments.
#include "common/DVDate.h"

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// RecurFrequency values.
constexpr uint16_t kRecurFrequencyDaily = 0x200A;
constexpr uint16_t kRecurFrequencyWeekly = 0x200B;
constexpr uint16_t kRecurFrequencyMonthly = 0x200C;
constexpr uint16_t kRecurFrequencyYearly = 0x200D;

// PatternType values.
constexpr uint16_t kPatternTypeDay = 0;
constexpr uint16_t kPatternTypeWeek = 1;
constexpr uint16_t kPatternTypeMonth = 2;
constexpr uint16_t kPatternTypeMonthNth = 3;
constexpr uint16_t kPatternTypeMonthEnd = 4;
constexpr uint16_t kPatternTypeHjMonth = 10;
constexpr uint16_t kPatternTypeHjMonthNth = 11;
constexpr uint16_t kPatternTypeHjMonthEnd = 12;

// EndType values.
constexpr uint32_t kEndTypeAfterDate = 0x2021;
constexpr uint32_t kEndTypeAfterCount = 0x2022;
constexpr uint32_t kEndTypeNever = 0x2023;

// EndDate of a pattern without end (4500-12-31 00:00 minutes since 1601).
constexpr uint32_t kNoEndDate = 0x5AE980DF;

// Day-mask bits (PatternTypeSpecific of weekly and month-nth patterns).
constexpr uint32_t kDaySunday = 0x01;
constexpr uint32_t kDayMonday = 0x02;
constexpr uint32_t kDayTuesday = 0x04;
constexpr uint32_t kDayWednesday = 0x08;
constexpr uint32_t kDayThursday = 0x10;
constexpr uint32_t kDayFriday = 0x20;
constexpr uint32_t kDaySaturday = 0x40;
constexpr uint32_t kDayAll = 0x7F;

// OverrideFlags bits of an exception.
constexpr uint16_t kOverrideSubject = 0x0001;
constexpr uint16_t kOverrideMeetingType = 0x0002;
constexpr uint16_t kOverrideReminderDelta = 0x0004;
constexpr uint16_t kOverrideReminderSet = 0x0008;
constexpr uint16_t kOverrideLocation = 0x0010;
constexpr uint16_t kOverrideBusyStatus = 0x0020;
constexpr uint16_t kOverrideAttachment = 0x0040;
constexpr uint16_t kOverrideSubType = 0x0080;
constexpr uint16_t kOverrideAppointmentColor = 0x0100;

struct RecurrencePatternStruct {
    uint16_t ReaderVersion = 0x3004;
    uint16_t WriterVersion = 0x3004;
    uint16_t RecurFrequency = 0;
    uint16_t PatternType = 0;
    uint16_t CalendarType = 0;
    uint32_t FirstDateTime = 0;
    // Minutes (daily), weeks (weekly) or months (monthly and yearly).
    uint32_t Period = 0;
    uint32_t SlidingFlag = 0;
    // Week: day mask; month: day of month; month-nth: day mask, then N (1-4, 5 = last).
    std::array<uint32_t, 2> PatternTypeSpecific{};
    uint32_t EndType = 0;
    uint32_t OccurrenceCount = 0;
    // First day of the week, 0 = Sunday.
    uint32_t FirstDOW = 0;
    uint32_t DeletedInstanceCount = 0;
    std::vector<uint32_t> DeletedInstanceDates;
    uint32_t ModifiedInstanceCount = 0;
    std::vector<uint32_t> ModifiedInstanceDates;
    uint32_t StartDate = 0;
    uint32_t EndDate = 0;
};

struct ExceptionInfoStruct {
    uint32_t StartDateTime = 0;
    uint32_t EndDateTime = 0;
    uint32_t OriginalStartDate = 0;
    uint16_t OverrideFlags = 0;
    uint16_t SubjectLength = 0;
    uint16_t SubjectLength2 = 0;
    std::string Subject;
    uint32_t MeetingType = 0;
    uint32_t ReminderDelta = 0;
    uint32_t ReminderSet = 0;
    uint16_t LocationLength = 0;
    uint16_t LocationLength2 = 0;
    std::string Location;
    uint32_t BusyStatus = 0;
    uint32_t Attachment = 0;
    uint32_t SubType = 0;
    uint32_t AppointmentColor = 0;
};

struct ExtendedExceptionStruct {
    uint32_t ChangeHighlightSize = 0;
    uint32_t ChangeHighlightValue = 0;
    std::vector<uint8_t> ChangeHighlightReserved;
    uint32_t ReservedBlockEE1Size = 0;
    std::vector<uint8_t> ReservedBlockEE1;
    uint32_t StartDateTime = 0;
    uint32_t EndDateTime = 0;
    uint32_t OriginalStartDate = 0;
    uint16_t WideCharSubjectLength = 0;
    std::wstring WideCharSubject;
    uint16_t WideCharLocationLength = 0;
    std::wstring WideCharLocation;
    uint32_t ReservedBlockEE2Size = 0;
    std::vector<uint8_t> ReservedBlockEE2;
};

struct AppointmentRecurrencePatternStruct {
    std::shared_ptr<RecurrencePatternStruct> RecurrencePattern;
    uint32_t ReaderVersion2 = 0x3006;
    uint32_t WriterVersion2 = 0x3008;
    // Minutes after local midnight of the start and of the end.
    uint32_t StartTimeOffset = 0;
    uint32_t EndTimeOffset = 0;
    uint16_t ExceptionCount = 0;
    std::vector<ExceptionInfoStruct> ExceptionInfo;
    uint32_t ReservedBlock1Size = 0;
    std::vector<uint8_t> ReservedBlock1;
    std::vector<ExtendedExceptionStruct> ExtendedException;
    uint32_t ReservedBlock2Size = 0;
    std::vector<uint8_t> ReservedBlock2;
};

// Extra occurrences (start, end; UTC) that the iCalendar writer puts into VEVENTs
// of their own.
using RecurrenceOccurrence = std::pair<time_t, time_t>;
using RecurrenceOccurrenceList = std::shared_ptr<std::vector<RecurrenceOccurrence>>;

// The pattern of an archive "appointment" element's "OPFCalendarEventCopyRecurrence"
// child; empty when there is none. The rule's dates are read in the zone (the
// host's zone when null).
std::shared_ptr<RecurrencePatternStruct> ReadRecurrencePattern(const pugi::xml_node& appointment,
                                                               const icu::TimeZone* zone);

// The appointment pattern of an archive appointment, with the start and end
// minutes after local midnight; empty for an empty element or when the
// appointment has no recurrence element (reported on the diagnostic stream).
std::shared_ptr<AppointmentRecurrencePatternStruct> XMLToAppointmentRecurrencePatternStruct(
    const pugi::xml_node& appointment, uint32_t startTimeOffset, uint32_t endTimeOffset,
    const icu::TimeZone* zone);

// Writes "\r\nRRULE:..." and, where the pattern has them, RDATE and EXDATE lines;
// answers the extra occurrences (null when there are none). With writeRDate clear
// the exceptions come back as occurrences instead of an RDATE line. An empty
// pattern writes nothing and answers null. A month pattern on day 29, 30 or 31
// recurs on the last day of the months that lack that day, as Outlook shows it:
// its rule names the last day (BYMONTHDAY=-1) or the last of the days from 28
// on (BYMONTHDAY=28,29,30;BYSETPOS=-1); a yearly one only as its month needs.
RecurrenceOccurrenceList AppointmentRecurrencePatternStructToRRule(
    const std::shared_ptr<AppointmentRecurrencePatternStruct>& pattern, const icu::TimeZone* zone,
    std::ostream& out, bool writeRDate);

// Appends the iCalendar day codes ("SU", "MO", ...) of the set bits, comma-separated.
void DaysOfWeekToRRuleDays(uint32_t dayMask, std::string& text);

// The FirstDateTime of a pattern from its PatternType, StartDate, Period and
// FirstDOW: the start of the first period counted from 1601-01-01 (days for
// day patterns, weeks starting on FirstDOW for week patterns, months for
// month patterns, continuing past December 1601 into the following years).
uint32_t RecurrenceFirstDateTime(const RecurrencePatternStruct& pattern);

// The UTC moment of a local wall-clock reading (a time_t whose UTC fields are the
// wall clock) in the zone (the host's zone when null).
time_t LocalWallClockToUTC(time_t local, const icu::TimeZone* zone);

// The first day that the pattern's rule, as its RRULE states it, holds on or
// after the day of `fromMinutes` (minutes since 1601, any time of the day), the
// rule's weeks, months and years counted from that day: the local midnight of
// that day in minutes since 1601. None when the rule holds on no day before the
// pattern's end date (a pattern that ends by date), when it names no day, or for
// a pattern type the rule does not express.
std::optional<uint32_t> RecurrenceFirstOccurrenceDay(const RecurrencePatternStruct& pattern, uint32_t fromMinutes);

// Append the MS-OXOCAL byte form (little-endian) to out.
void WriteRecurrencePatternBlob(const RecurrencePatternStruct& pattern, std::vector<uint8_t>& out);
void WriteAppointmentRecurrenceBlob(const AppointmentRecurrencePatternStruct& pattern, std::vector<uint8_t>& out);
