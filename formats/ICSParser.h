#pragma once
// The iCalendar parser base: iCalendar text to one virtual call per property and per
// begin and end of VCALENDAR, VTIMEZONE, VEVENT and VALARM.
//
// A subclass supplies OnProperty (and the component handlers) and reads the component
// stack to know where a property stands; BEGIN and END of other components (VTODO,
// STANDARD, ...) change nothing on the stack, so their properties arrive with the
// enclosing known component on top.
#include <cstdint>
#include <string>

#include "formats/ContentLineComponentParser.h"

namespace DrovaneMIMEEngineCommon {

// Component codes of ICSParser.
namespace ICSComponent {
inline constexpr int32_t VCalendar = 0;
inline constexpr int32_t VTimeZone = 1;
inline constexpr int32_t VEvent = 2;
inline constexpr int32_t VAlarm = 3;
}  // namespace ICSComponent

// An ATTENDEE or ORGANIZER line.
struct ICSAttendee {
    std::wstring name;                // the CN parameter
    std::wstring address;             // the value without a leading "mailto:"
    int32_t calendarUserType = 0;     // 0 no CUTYPE; 1 GROUP, 2 RESOURCE, 3 any other value
    bool rsvp = false;                // RSVP=TRUE (any case)
    int32_t participationStatus = 0;  // 0 none or unrecognised; 1 TENTATIVE, 2 DECLINED, 3 ACCEPTED
    int32_t role = 0;                 // 0 none or unrecognised; 1 REQ-PARTICIPANT, 2 OPT-PARTICIPANT
};

class ICSParser : public ContentLineComponentParser {
public:
    ICSParser();

    // Reads the parameters and value of an ATTENDEE or ORGANIZER line.
    static ICSAttendee ParseAttendee(const ContentLineParameters& parameters, const std::string& value);
    // A DATE or DATE-TIME value in the zone of its TZID parameter (UTC when the value
    // ends in 'Z'), as seconds since 1970-01-01 UTC; isDate tells a DATE value. 0 when
    // the value is not a date.
    static int64_t ParseDateTime(const ContentLineParameters& parameters, const std::string& value, bool& isDate);
};

}  // namespace DrovaneMIMEEngineCommon
