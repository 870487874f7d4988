#pragma once
// iCalendar text as libical reads it, for tests of what the writers produce.
#include <string>
#include <vector>

namespace menvara::test {

// The TZIDs that properties of a calendar name without a VTIMEZONE of that TZID in
// the same VCALENDAR, as libical finds them, one entry per calendar and zone; "no
// calendar" when libical reads no VCALENDAR from the text.
std::vector<std::string> ZonesWithoutDefinition(const std::string& icsText);

// The series of a calendar as libical expands them: for every VEVENT with an
// RRULE, its SUMMARY and at most `limit` occurrence starts of its rule from its
// DTSTART, on DTSTART's wall clock ("2019-01-31" for dates, "2019-01-31T10:00"
// otherwise), in the order of the events.
struct ExpandedSeries {
    std::string summary;
    std::vector<std::string> starts;
};
std::vector<ExpandedSeries> ExpandSeriesWithLibical(const std::string& icsText, size_t limit);

}  // namespace menvara::test
