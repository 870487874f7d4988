#pragma once
// One iCalendar event as a PST appointment. The text holds the event (a VEVENT with
// its VALARMs) and, after it, the VEVENTs that override single occurrences of it (the
// same UID with a RECURRENCE-ID): the event's properties fill the message, the
// overrides become exceptions of its recurrence pattern. Inline ATTACH values become
// attachments of the appointment, ATTACH URIs lines of its body. The target message is
// the caller's; the caller commits it.
#include "formats/ICSParser.h"

#include <unicode/uversion.h>
#include "pst/PSTConversionContext.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace DrovaneMIMEEngineCommon {

class ICSToPSTAppointmentConverter : private ICSParser {
public:
    explicit ICSToPSTAppointmentConverter(PSTConversionContext* context);
    ~ICSToPSTAppointmentConverter() override;

    // 0 when the text was parsed and converted, 2 when the parser rejected it. Input
    // that cannot be stored (a rule without a pattern, an unreadable date) is logged
    // and left out; storage errors leave as the storage layer's exceptions.
    int Convert(const std::string& eventText, const PSTMessage& message);

private:
    struct Override {
        time_t recurrenceId = 0;
        time_t start = 0;
        time_t end = 0;
        bool hasStart = false, hasEnd = false;
        int64_t duration = -1;
        bool hasSummary = false, hasLocation = false;
        std::wstring summary, location;
    };

    void OnProperty(const ContentLineProperty& line, const std::string& value) override;
    void OnBeginComponent(int32_t component) override;
    void OnEndComponent(int32_t) override {}
    void Reset() override;

    void OnEventProperty(const ContentLineProperty& line, const std::string& value);
    void OnOverrideProperty(Override& o, const ContentLineProperty& line, const std::string& value);
    void WriteAttendee(const ContentLineProperty& line, const std::string& value, bool organizer);
    void OnAttach(const ContentLineProperty& line, const std::string& value);
    void WriteAttachments();
    void WriteRecurrence(time_t start, time_t end);
    void WriteExceptionAttachment(const Override& o, time_t start, time_t end, const icu::TimeZone* zone);
    const icu::TimeZone* EventZone() const;

    PSTConversionContext* m_context;
    PSTMessage m_message;
    std::unique_ptr<icu::TimeZone> m_hostZone;
    std::unique_ptr<icu::TimeZone> m_eventZone;  // DTSTART's TZID, when ICU knows it
    std::string m_zoneName;
    int m_events = 0;  // VEVENTs begun
    time_t m_start = 0, m_end = 0;
    bool m_hasStart = false, m_hasEnd = false;
    int64_t m_duration = -1;  // DURATION in seconds; -1 without
    int32_t m_importance = 1;
    bool m_hasAlarm = false;
    int32_t m_reminderMinutes = 15;
    std::wstring m_summary, m_location, m_description;
    struct Attachment {
        std::wstring fileName, mediaType;
        std::vector<uint8_t> data;
    };
    std::vector<Attachment> m_attachments;      // inline ATTACH values
    std::vector<std::wstring> m_attachmentLinks;  // ATTACH URIs
    std::string m_rule;
    std::vector<time_t> m_exceptionDates;
    std::vector<std::wstring> m_categories;
    std::vector<Override> m_overrides;
};

// An iCalendar DURATION value ("PT1H30M", "-P1D", "P2W") in seconds; false for text
// that is not a duration.
bool ParseICalDuration(const std::string& text, int64_t& seconds);

}  // namespace DrovaneMIMEEngineCommon
