#pragma once
// iCalendar recurrence rules as Outlook appointment recurrence patterns.
//
// A PST appointment stores its repetition as the AppointmentRecurrencePattern
// of MS-OXOCAL (PidLidAppointmentRecur). The pattern counts in local wall-clock
// minutes since 1601-01-01: StartDate, EndDate and the deleted instances are
// local midnights (EndDate the last minute of its day), the time offsets are
// wall-clock minutes after local midnight. Everything local is read in the zone
// passed in (the host's default zone when null).
#include "olm/RecurrencePattern.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

// The pattern of an RRULE value ("FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4") for an event
// from start to end (seconds since 1970, UTC).
//
// The answer is empty, with an error line on the diagnostic stream, when the rule
// cannot be stored as an Outlook pattern: no NAME=VALUE part, a frequency Outlook
// has no pattern for, a number or date that does not parse, a combination of
// parts no pattern expresses, or a series without any occurrence. A pattern that
// comes back is complete: its count, end type and end date describe the same
// series, which never runs past 4500-12-31 (a longer one is written as one
// without end).
std::shared_ptr<AppointmentRecurrencePatternStruct> RRuleToAppointmentRecurrencePatternStruct(
    const std::string& ruleText, time_t start, time_t end, const icu::TimeZone* zone);

// Sets the deleted instances of a pattern from the moments of the excluded
// occurrences (EXDATE values): each becomes its local day in the zone; the days
// are sorted, repeated days kept once, and days on which the pattern has no
// occurrence dropped. DeletedInstanceCount is the number of days kept.
void SetDeletedInstanceDates(AppointmentRecurrencePatternStruct& pattern, const std::vector<time_t>& moments,
                             const icu::TimeZone* zone);
