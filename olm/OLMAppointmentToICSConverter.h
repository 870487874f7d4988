#pragma once
// Writes an archive appointment as iCalendar VEVENT text.
//
// The caller wraps the events in a VCALENDAR. A recurring appointment gets its
// RRULE (and EXDATE) lines; each extra occurrence that its pattern carries
// becomes a VEVENT of its own with the same UID.
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "olm/RecurrencePattern.h"

class OLMAppointment;

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

class OLMAppointmentToICSConverter {
public:
    // With useDefaultZone, times are written in the host's zone (kept for the
    // converter's life); otherwise in each appointment's own zone. Recurring
    // appointments are always written in their own zone, where their rule
    // holds, and all-day events as the dates of their own zone.
    explicit OLMAppointmentToICSConverter(bool useDefaultZone);
    virtual ~OLMAppointmentToICSConverter();
    OLMAppointmentToICSConverter(const OLMAppointmentToICSConverter&) = delete;
    OLMAppointmentToICSConverter& operator=(const OLMAppointmentToICSConverter&) = delete;

    // Writes the appointment's VEVENT and those of its extra occurrences;
    // answers 0. The option word is not used.
    virtual int Convert(std::ostream& out, const OLMAppointment& appointment, uint32_t options = 0);
    // Writes one VEVENT: the appointment itself (occurrence null) or one of its
    // occurrences. Answers the extra occurrences of the appointment's
    // recurrence (null when there are none).
    virtual RecurrenceOccurrenceList WriteEvent(std::ostream& out, const OLMAppointment& appointment,
                                                const RecurrenceOccurrence* occurrence);

    // The zone times are written in (null before the first Convert without
    // the default zone).
    const icu::TimeZone* GetTimeZone() const { return m_zone; }

    // Writes a VTIMEZONE for every zone named by a TZID in the events of the
    // last Convert: the archive's own VTIMEZONE text of the appointment when
    // its TZID is the zone's identifier, otherwise ICU's rules of the zone
    // from 1970 on (from the day before the earliest time written, when that
    // is earlier).
    // Each block ends with CR LF, ready to stand beside the events in their
    // VCALENDAR.
    void WriteTimeZones(std::ostream& out, const OLMAppointment& appointment) const;

protected:
    void WriteAttendees(std::ostream& out, const OLMAppointment& appointment);
    void WriteDescription(std::ostream& out, const OLMAppointment& appointment);
    // RRULE and EXDATE lines of a recurring appointment, its pattern read in
    // the appointment's own zone; answers the extra occurrences.
    virtual RecurrenceOccurrenceList WriteRecurrence(std::ostream& out, const OLMAppointment& appointment, bool allDay);
    // Writes the rule of a pattern; all-day rules end on a DATE.
    RecurrenceOccurrenceList WritePattern(std::ostream& out, const std::shared_ptr<AppointmentRecurrencePatternStruct>& pattern,
                                          const icu::TimeZone* zone, bool allDay);

private:
    // Moves the start (and the end, by as many days) of a recurring appointment
    // to the first day of its pattern on or after the start.
    static void MoveToFirstOccurrence(const OLMAppointment& appointment, time_t& start, time_t* end);

    // A zone named by a TZID and the earliest time written in it.
    struct UsedZone {
        const icu::TimeZone* zone;
        time_t earliest;
    };
    std::map<std::string, UsedZone> m_usedZones;
    const icu::TimeZone* m_zone = nullptr;
    std::unique_ptr<icu::TimeZone> m_ownedZone;
    bool m_useDefaultZone;
};
