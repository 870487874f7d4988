#pragma once
// iCalendar text as libical reads it, for tests of what the writers produce.
#include <string>
#include <vector>

namespace menvara::test {

// The TZIDs that properties of a calendar name without a VTIMEZONE of that TZID in
// the same VCALENDAR, as libical finds them, one entry per calendar and zone; "no
// calendar" when libical reads no VCALENDAR from the text.
std::vector<std::string> ZonesWithoutDefinition(const std::string& icsText);

}  // namespace menvara::test
