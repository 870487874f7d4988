/*
 * Reads one calendar appointment from its XML element, translating property tags into child
 * element names and parsing the nested lists on request. The constructor settles the time zone
 * first, because the recurrence reader later turns the start and end times into minutes of the day
 * in that zone. Attendees are parsed by whichever iterator call comes first and then kept in a
 * member that const methods may fill. The other readers go back to the element on each call.
 */
#include "olm/OLMAppointment.h"

#include "common/DVDate.h"
#include "common/WindowsTimeZones.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace {

// The ICU zone of a Windows zone display name; null when the name is not in
// the table or ICU has no zone for its key.
icu::TimeZone* ZoneOfDisplayName(const std::string& displayName) {
    WindowsTimeZoneEntry entry;
    if (displayName.empty() || !FindWindowsTimeZoneByDisplayName(displayName, entry)) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString id;
    // The null region asks ICU for the default zone of the Windows key, not that of a particular
    // country.
    icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(entry.key), nullptr, id, status);
    if (U_FAILURE(status) || id.isEmpty()) return nullptr;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
    // createTimeZone answers an id it doesn't recognise with the unknown zone, not with null, so
    // that result has to be compared for.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
    // Ownership passes to the caller; the constructor puts the pointer straight into m_timeZone.
    return zone.release();
}

// Minutes after midnight of a wall-clock reading held as a time_t.
uint32_t MinuteOfDay(time_t local) {
    int64_t second = static_cast<int64_t>(local) % 86400;
    // The remainder of a time before 1970 is negative: -60 becomes 86340, which is minute 1439, or
    // 23:59.
    if (second < 0) second += 86400;
    return static_cast<uint32_t>(second / 60);
}

}  // namespace

OLMAppointment::OLMAppointment(pugi::xml_node element) : IXMLPropertyContainer(element) {
    for (const char* name :
         {"OPFCalendarEventCopyTimeZone", "OPFCalendarEventCopyStartTimeZone", "OPFCalendarEventCopyEndTimeZone"}) {
        pugi::xml_node node = m_element.child(name);
        if (!node) continue;
        m_timeZone.reset(ZoneOfDisplayName(ElementText(node)));
        // The first element present decides alone: if its name can't be resolved, the later ones
        // are not tried.
        break;
    }
    if (!m_timeZone) m_timeZone.reset(icu::TimeZone::createDefault());
}

// Defined here because the header only forward-declares icu::TimeZone, and unique_ptr needs the
// complete type to delete it.
OLMAppointment::~OLMAppointment() = default;

const char* OLMAppointment::GetTagName(uint32_t tag) const {
    using namespace AppointmentTag;
    switch (tag) {
        case SubjectId:
        case Subject:
            return "OPFCalendarEventCopySummary";
        case SenderAddressId:
        case SenderAddress:
            return "OPFCalendarEventCopyOrganizer";
        case LastModificationTimeId:
        case LastModificationTime:
            return "OPFCalendarEventCopyModDate";
        case BusyStatus:
            return "OPFCalendarEventCopyFreeBusyStatus";
        case Location:
            return "OPFCalendarEventCopyLocation";
        // Start and StartDate share an element, as do End and EndDate, so GetRecurrencePattern
        // works from the same times that a caller reads through the bare ids.
        case Start:
        case StartDate:
            return "OPFCalendarEventCopyStartTime";
        case End:
        case EndDate:
            return "OPFCalendarEventCopyEndTime";
        case AllDayEvent:
            return "OPFCalendarEventGetIsAllDayEvent";
        case Recurring:
            return "OPFCalendarEventIsRecurring";
        case TimeZoneDescription:
            return "OPFCalendarEventCopyTimeZone";
        case ReminderDelta:
            return "OPFCalendarEventCopyReminderDelta";
        case ReminderSet:
            return "OPFCalendarEventGetHasReminder";
        case Private:
            return "OPFCalendarEventGetIsPrivate";
        default:
            return nullptr;
    }
}

void OLMAppointment::LoadAttendees() const {
    // A non-null pointer means the list has been read, so an appointment without attendees is not
    // parsed again.
    if (m_attendees) return;
    auto attendees = std::make_shared<std::vector<OLMAppointmentAttendee>>();
    // The list's first child element, whatever its name, and then the
    // following "appointmentAttendee" elements; comments and stray text are
    // not attendees.
    pugi::xml_node entry = m_element.child("OPFCalendarEventCopyAttendeeList").find_child(
        [](pugi::xml_node node) { return node.type() == pugi::node_element; });
    for (; entry; entry = entry.next_sibling("appointmentAttendee")) {
        pugi::xml_attribute address = entry.attribute("OPFCalendarAttendeeAddress");
        // Only a missing address attribute drops the entry; an empty one is kept.
        if (!address) continue;
        OLMAppointmentAttendee attendee;
        attendee.address = address.value();
        attendee.name = entry.attribute("OPFCalendarAttendeeName").value();
        attendee.responseRequested = entry.attribute("OPFCalendarAttendeeResponseRequested").as_bool(false) ? 1 : 0;
        attendee.type = entry.attribute("OPFCalendarAttendeeType").as_int(0);
        attendee.required = attendee.type != 0 ? 1 : 0;
        attendees->push_back(std::move(attendee));
    }
    // Stored only once complete, and not changed afterwards, so iterators from AttendeesBegin and
    // AttendeesEnd belong to the same vector and stay valid as long as the appointment.
    m_attendees = std::move(attendees);
}

OLMAppointment::AttendeeIterator OLMAppointment::AttendeesBegin() const {
    LoadAttendees();
    return m_attendees->cbegin();
}

OLMAppointment::AttendeeIterator OLMAppointment::AttendeesEnd() const {
    LoadAttendees();
    return m_attendees->cend();
}

std::vector<std::string> OLMAppointment::GetCategories() const {
    return CategoryNames(m_element.child("OPFCalendarEventCopyCategoryList"));
}

void OLMAppointment::GetDescriptionPlain(std::string& text) const {
    text = ElementText(m_element.child("OPFCalendarEventCopyDescriptionPlain"));
}

void OLMAppointment::GetUUID(std::string& uuid) const { uuid = ElementText(m_element.child("OPFCalendarEventCopyUUID")); }

void OLMAppointment::GetRecurrenceId(std::string& id) const {
    id = ElementText(m_element.child("OPFCalendarEventCopyRecurrenceId"));
}

void OLMAppointment::GetTimeZoneICSData(std::string& text) const {
    text = ElementText(m_element.child("OPFCalendarEventGetTimeZoneICSData"));
}

std::shared_ptr<AppointmentRecurrencePatternStruct> OLMAppointment::GetRecurrencePattern(
    const icu::TimeZone* zone) const {
    time_t start = 0;
    time_t end = 0;
    if (!GetTime(AppointmentTag::StartDate, start) || !GetTime(AppointmentTag::EndDate, end)) return nullptr;
    // Both minutes come from the appointment's own zone, even when `zone` is another. A start at
    // 09:30 there gives 570; an event from 23:00 to 01:00 gives 1380 and 60, so the end can be the
    // smaller number.
    const uint32_t startMinute = MinuteOfDay(UTCToZoneLocalTime(start, m_timeZone.get(), true));
    const uint32_t endMinute = MinuteOfDay(UTCToZoneLocalTime(end, m_timeZone.get(), true));
    return XMLToAppointmentRecurrencePatternStruct(m_element, startMinute, endMinute, zone);
}
