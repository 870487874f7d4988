#pragma once
// One iCalendar event as a PST appointment. The text holds the event (a VEVENT with
// its VALARMs) and, after it, the VEVENTs that override single occurrences of it (the
// same UID with a RECURRENCE-ID): the event's properties fill the message, the
// overrides become exceptions of its recurrence pattern. The target message is the
// caller's; the caller commits it.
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
    void WriteRecurrence(time_t start, time_t end);
    void WriteExceptionAttachment(const Override& o, time_t start, time_t end, const icu::TimeZone* zone);
    const icu::TimeZone* EventZone() const;

    PSTConversionContext* context_;
    PSTMessage message_;
    std::unique_ptr<icu::TimeZone> hostZone_;
    std::unique_ptr<icu::TimeZone> eventZone_;  // DTSTART's TZID, when ICU knows it
    std::string zoneName_;
    int events_ = 0;  // VEVENTs begun
    time_t start_ = 0, end_ = 0;
    bool hasStart_ = false, hasEnd_ = false;
    int64_t duration_ = -1;  // DURATION in seconds; -1 without
    int32_t importance_ = 1;
    bool hasAlarm_ = false;
    int32_t reminderMinutes_ = 15;
    std::wstring summary_, location_;
    std::string rule_;
    std::vector<time_t> exceptionDates_;
    std::vector<std::wstring> categories_;
    std::vector<Override> overrides_;
};

// An iCalendar DURATION value ("PT1H30M", "-P1D", "P2W") in seconds; false for text
// that is not a duration.
bool ParseICalDuration(const std::string& text, int64_t& seconds);

}  // namespace DrovaneMIMEEngineCommon
