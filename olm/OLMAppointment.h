#pragma once
// An appointment of an archive calendar document: one "appointment" element.
//
// Scalar properties are read through MAPI tags (see GetTagName); attendees,
// categories, description, UUID, recurrence id and the recurrence pattern have
// readers of their own. The appointment settles its time zone once, when it is
// made. The element points into its folder's document, which outlives it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "olm/RecurrencePattern.h"
#include "olm/XMLPropertyContainer.h"

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

// MAPI tags of appointment properties (bare 16-bit ids are named properties).
namespace AppointmentTag {
constexpr uint32_t Importance = 0x00170003;
constexpr uint32_t Subject = 0x0037001F;
constexpr uint32_t SubjectId = 0x0037;
constexpr uint32_t StartDate = 0x00600040;
constexpr uint32_t EndDate = 0x00610040;
constexpr uint32_t SenderAddress = 0x0C1F001F;  // organizer
constexpr uint32_t SenderAddressId = 0x0C1F;
constexpr uint32_t CreationTime = 0x30070040;
constexpr uint32_t LastModificationTime = 0x30080040;
constexpr uint32_t LastModificationTimeId = 0x3008;
constexpr uint32_t BusyStatus = 0x8205;
constexpr uint32_t Location = 0x8208;
constexpr uint32_t Start = 0x820D;
constexpr uint32_t End = 0x820E;
constexpr uint32_t AllDayEvent = 0x8215;
constexpr uint32_t Recurring = 0x8223;
constexpr uint32_t TimeZoneDescription = 0x8234;
constexpr uint32_t ReminderDelta = 0x8501;
constexpr uint32_t ReminderSet = 0x8503;
constexpr uint32_t Private = 0x8506;
}  // namespace AppointmentTag

struct OLMAppointmentAttendee {
    std::string address;         // "OPFCalendarAttendeeAddress"
    std::string name;            // "OPFCalendarAttendeeName", empty when absent
    int responseRequested = 0;   // "OPFCalendarAttendeeResponseRequested", 0 or 1
    int type = 0;                // "OPFCalendarAttendeeType", 0 when absent
    int required = 0;            // 1 exactly when type is non-zero
};

class OLMAppointment final : public IXMLPropertyContainer {
public:
    using AttendeeIterator = std::vector<OLMAppointmentAttendee>::const_iterator;

    // Keeps the element and settles the time zone: the Windows zone named by
    // the first of "OPFCalendarEventCopyTimeZone", "...StartTimeZone",
    // "...EndTimeZone" that exists; the host's zone when that text is empty or
    // names no zone known here.
    explicit OLMAppointment(pugi::xml_node element);
    OLMAppointment(const OLMAppointment&) = delete;
    OLMAppointment& operator=(const OLMAppointment&) = delete;
    ~OLMAppointment();

    // The appointment tag table: 18 tags, 13 element names; nullptr otherwise.
    const char* GetTagName(uint32_t tag) const override;

    // Attendees in document order; read on first use and kept.
    AttendeeIterator AttendeesBegin() const;
    AttendeeIterator AttendeesEnd() const;

    // Category names of "OPFCalendarEventCopyCategoryList".
    std::vector<std::string> GetCategories() const;
    // "OPFCalendarEventCopyDescriptionPlain"; empty when absent.
    void GetDescriptionPlain(std::string& text) const;
    // "OPFCalendarEventCopyUUID"; empty when absent.
    void GetUUID(std::string& uuid) const;
    // "OPFCalendarEventCopyRecurrenceId"; empty when absent.
    void GetRecurrenceId(std::string& id) const;
    // "OPFCalendarEventGetTimeZoneICSData", the iCalendar text (with its VTIMEZONE)
    // the archive keeps for the appointment's zone; empty when absent.
    void GetTimeZoneICSData(std::string& text) const;

    // The recurrence pattern, its dates read in `zone` and its start and end
    // offsets taken from the start and end times in the appointment's own
    // zone. Empty without start or end time or without recurrence element.
    std::shared_ptr<AppointmentRecurrencePatternStruct> GetRecurrencePattern(const icu::TimeZone* zone) const;

    // The appointment's zone; never null.
    const icu::TimeZone* GetTimeZone() const { return m_timeZone.get(); }

private:
    void LoadAttendees() const;

    mutable std::shared_ptr<std::vector<OLMAppointmentAttendee>> m_attendees;
    std::unique_ptr<icu::TimeZone> m_timeZone;
};
