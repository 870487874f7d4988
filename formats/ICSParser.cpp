/*
 * Gives the content-line parser the iCalendar component names and turns attendee and date-time
 * properties into typed values for its subclasses.
 */
#include "formats/ICSParser.h"

#include "common/DVDate.h"
#include "common/StringUtilities.h"
#include "common/TextHelpers.h"

namespace DrovaneMIMEEngineCommon {

namespace {

// The order must match the ICSComponent codes: VEVENT stands at index 2, the value of
// ICSComponent::VEvent that subclasses compare with the top of the stack.
const std::vector<std::string_view>& ICSComponentNames() {
    static const std::vector<std::string_view> names = {"VCALENDAR", "VTIMEZONE", "VEVENT", "VALARM"};
    return names;
}

// A parameter value enclosed in double quotes loses them.
std::string_view Unquote(std::string_view text) {
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

ICSParser::ICSParser() : ContentLineComponentParser(ICSComponentNames()) {}

ICSAttendee ICSParser::ParseAttendee(const ContentLineParameters& parameters, const std::string& value) {
    using DrovaneStringUtilities::UnescapeText;
    using DrovaneStringUtilities::UTF8ToWString;

    ICSAttendee attendee;
    // Parameters may come in any order. When one is repeated, the later CN or RSVP wins, while an
    // unrecognised PARTSTAT or ROLE leaves the earlier code standing.
    for (const auto& [name, text] : parameters) {
        if (EqualsNoCase(name, "CN")) {
            attendee.name = UTF8ToWString(UnescapeText(Unquote(text)));
        } else if (EqualsNoCase(name, "RSVP")) {
            attendee.rsvp = EqualsNoCase(text, "true");
        } else if (EqualsNoCase(name, "PARTSTAT")) {
            if (EqualsNoCase(text, "TENTATIVE")) attendee.participationStatus = 1;
            else if (EqualsNoCase(text, "DECLINED")) attendee.participationStatus = 2;
            else if (EqualsNoCase(text, "ACCEPTED")) attendee.participationStatus = 3;
        } else if (EqualsNoCase(name, "CUTYPE")) {
            if (EqualsNoCase(text, "GROUP")) attendee.calendarUserType = 1;
            else if (EqualsNoCase(text, "RESOURCE")) attendee.calendarUserType = 2;
            else attendee.calendarUserType = 3;
        } else if (EqualsNoCase(name, "ROLE")) {
            if (EqualsNoCase(text, "REQ-PARTICIPANT")) attendee.role = 1;
            else if (EqualsNoCase(text, "OPT-PARTICIPANT")) attendee.role = 2;
        }
    }
    std::string address = UnescapeText(value);
    // The prefix is 7 characters long and is matched in any case; a value without it is kept whole
    // as the address.
    if (address.size() >= 7 && EqualsNoCase(std::string_view(address).substr(0, 7), "mailto:")) address.erase(0, 7);
    attendee.address = UTF8ToWString(address);
    return attendee;
}

int64_t ICSParser::ParseDateTime(const ContentLineParameters& parameters, const std::string& value, bool& isDate) {
    // Held in a named string because Unquote returns a view into it. The quotes must go, or a
    // quoted zone name would not equal the same name written without them.
    const std::string tzid = DrovaneStringUtilities::FindParameterValueNoCase(parameters, "TZID");
    isDate = false;
    return static_cast<int64_t>(ParseICalDateTimeWithTZID(value, std::string(Unquote(tzid)), isDate));
}

}  // namespace DrovaneMIMEEngineCommon
