#pragma once
// An archive appointment as a PST appointment: values copied tag for tag from the
// item, the fixed appointment values, attendees as recipients, the plain description
// as the body, the archive's own recurrence as the pattern blob, and the reminder.
// The target message is the caller's; the caller commits it.
#include "olm/OLMAppointment.h"
#include "pst/PSTConversionContext.h"

#include <memory>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace DrovaneMIMEEngineCommon {

class OLMtoPSTCalendarConverter {
public:
    // With ownZone the recurrence is read in the host's zone for every item; without,
    // in each item's own zone.
    OLMtoPSTCalendarConverter(PSTConversionContext* context, bool ownZone);
    ~OLMtoPSTCalendarConverter();
    OLMtoPSTCalendarConverter(const OLMtoPSTCalendarConverter&) = delete;
    OLMtoPSTCalendarConverter& operator=(const OLMtoPSTCalendarConverter&) = delete;

    // 0. Storage errors leave as the storage layer's exceptions.
    int Convert(const OLMAppointment& item, const PSTMessage& message);

    void WriteAttendees(const OLMAppointment& item, const PSTMessage& message);
    void WriteBody(const OLMAppointment& item, const PSTMessage& message);
    // False when the item gives no pattern (then nothing is written).
    bool WriteRecurrence(const OLMAppointment& item, const PSTMessage& message);

private:
    PSTConversionContext* m_context;
    std::unique_ptr<icu::TimeZone> m_hostZone;
    const icu::TimeZone* m_zone = nullptr;
    bool m_ownZone;
};

}  // namespace DrovaneMIMEEngineCommon
