#include "olm/OLMAppointmentToICSConverter.h"

#include "common/DVDate.h"
#include "common/StringUtilities.h"
#include "engine/MailEncodings.h"
#include "olm/OLMAppointment.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/vtzone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace {

constexpr size_t kTimeBuffer = 32;

std::string ZoneIdOf(const icu::TimeZone* zone) {
    icu::UnicodeString id;
    zone->getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
}

// Text written as stored inside a property line: line breaks would end the
// line, so they become spaces; a double quote would end a quoted parameter.
std::string OnOneLine(std::string text, bool insideQuotes = false) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
        if (insideQuotes && c == '"') c = '\'';
    }
    return text;
}

// The lines of a text without their line ends (LF or CR LF), in order.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// The VTIMEZONE block of the archive's iCalendar text for a zone, when its
// TZID is `zoneId`; empty otherwise. Line ends become CR LF.
std::string ArchiveTimeZoneBlock(const std::string& icsText, const std::string& zoneId) {
    std::string block;
    bool inside = false;
    bool matches = false;
    for (const std::string& line : LinesOf(icsText)) {
        if (!inside) {
            if (line == "BEGIN:VTIMEZONE") {
                inside = true;
                block = line + "\r\n";
            }
            continue;
        }
        block += line + "\r\n";
        if (line.rfind("TZID:", 0) == 0) matches = line.substr(5) == zoneId;
        if (line == "END:VTIMEZONE") return matches ? block : std::string();
    }
    return {};
}

// ICU's VTIMEZONE of a zone with the rules in force from `from` on. Lines that
// are no property line are left out; a zone ICU cannot describe gets its fixed
// raw offset.
std::string IcuTimeZoneBlock(const icu::TimeZone& zone, const std::string& zoneId, time_t from) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::VTimeZone> vzone;
    if (const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&zone))
        vzone.reset(icu::VTimeZone::createVTimeZoneFromBasicTimeZone(*basic, status));
    if (!vzone || U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        vzone.reset(icu::VTimeZone::createVTimeZoneByID(icu::UnicodeString::fromUTF8(zoneId)));
    }
    icu::UnicodeString text;
    if (vzone) vzone->write(static_cast<UDate>(from) * 1000.0, text, status);
    std::string written;
    if (vzone && U_SUCCESS(status)) text.toUTF8String(written);

    std::string block;
    bool hasTzid = false;
    for (std::string line : LinesOf(written)) {
        if (line.empty() || (line[0] != ' ' && line[0] != '\t' && line.find(':') == std::string::npos)) continue;
        if (line.rfind("TZID:", 0) == 0) {
            line = "TZID:" + zoneId;
            hasTzid = true;
        }
        block += line + "\r\n";
    }
    if (hasTzid && block.rfind("BEGIN:VTIMEZONE\r\n", 0) == 0) return block;

    const int32_t offset = zone.getRawOffset() / 60000;
    const int32_t minutes = offset < 0 ? -offset : offset;
    char value[16];
    std::snprintf(value, sizeof value, "%c%02d%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return "BEGIN:VTIMEZONE\r\nTZID:" + zoneId + "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:" +
           value + "\r\nTZOFFSETTO:" + value + "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
}

}  // namespace

OLMAppointmentToICSConverter::OLMAppointmentToICSConverter(bool useDefaultZone) : m_useDefaultZone(useDefaultZone) {
    if (m_useDefaultZone) {
        m_ownedZone.reset(icu::TimeZone::createDefault());
        m_zone = m_ownedZone.get();
    }
}

OLMAppointmentToICSConverter::~OLMAppointmentToICSConverter() = default;

int OLMAppointmentToICSConverter::Convert(std::ostream& out, const OLMAppointment& appointment, uint32_t /*options*/) {
    if (!m_useDefaultZone) m_zone = appointment.GetTimeZone();
    m_usedZones.clear();
    RecurrenceOccurrenceList occurrences = WriteEvent(out, appointment, nullptr);
    if (occurrences)
        for (const RecurrenceOccurrence& occurrence : *occurrences) WriteEvent(out, appointment, &occurrence);
    return 0;
}

RecurrenceOccurrenceList OLMAppointmentToICSConverter::WriteEvent(std::ostream& out, const OLMAppointment& appointment,
                                                                  const RecurrenceOccurrence* occurrence) {
    if (!m_zone) m_zone = appointment.GetTimeZone();

    bool allDay = false;
    appointment.GetBool(AppointmentTag::AllDayEvent, allDay);
    bool recurring = false;
    appointment.GetBool(AppointmentTag::Recurring, recurring);

    // A series repeats on the wall clock of the zone it was made in: its days
    // of the week and month and its daylight-saving shifts are those of the
    // appointment's own zone, so a recurring event (and each of its extra
    // occurrences) is written in that zone. A single event is written in the
    // converter's zone.
    const icu::TimeZone* eventZone = recurring ? appointment.GetTimeZone() : m_zone;
    const std::string zoneId = ZoneIdOf(eventZone);

    // A moment in the converter's zone: "Z" values carry no TZID, others name
    // the zone. The days of an all-day event are those of the appointment's own
    // zone, where it was made; they are written as DATE values, which have no zone.
    auto timeProperty = [&](const char* name, time_t t) {
        char buffer[kTimeBuffer];
        if (allDay) {
            FormatICalDateTime(t, buffer, sizeof buffer, appointment.GetTimeZone(), true);
            out << "\r\n" << name << ";VALUE=DATE:" << buffer;
            return;
        }
        FormatICalDateTime(t, buffer, sizeof buffer, eventZone, false);
        const std::string value = buffer;
        if (!value.empty() && value.back() == 'Z') {
            out << "\r\n" << name << ':' << value;
            return;
        }
        out << "\r\n" << name << ";TZID=\"" << zoneId << "\":" << value;
        auto [used, added] = m_usedZones.try_emplace(zoneId, UsedZone{eventZone, t});
        if (!added && t < used->second.earliest) used->second.earliest = t;
    };
    // CREATED, DTSTAMP and LAST-MODIFIED are UTC values.
    auto utcProperty = [&](const char* name, time_t t) {
        char buffer[kTimeBuffer];
        FormatICalDateTime(t, buffer, sizeof buffer, icu::TimeZone::getGMT(), false);
        out << "\r\n" << name << ':' << buffer;
    };

    out << "BEGIN:VEVENT";
    std::string uid;
    appointment.GetUUID(uid);
    uid = OnOneLine(uid);
    if (uid.empty()) uid = NewUuidString();
    out << "\r\nUID:" << uid << "\r\nX-ENTOURAGE_UUID:" << uid;

    // Every event carries a DTSTAMP: the creation time when the item has one,
    // otherwise its last change, otherwise the time it is written.
    time_t created = 0;
    time_t modified = 0;
    const bool hasModified = appointment.GetTime(AppointmentTag::LastModificationTime, modified);
    if (appointment.GetTime(AppointmentTag::CreationTime, created)) {
        utcProperty("CREATED", created);
        utcProperty("DTSTAMP", created);
    } else {
        utcProperty("DTSTAMP", hasModified ? modified : std::time(nullptr));
    }
    if (hasModified) utcProperty("LAST-MODIFIED", modified);

    time_t start = 0;
    time_t end = 0;
    if (occurrence) {
        timeProperty("DTSTART", occurrence->first);
        timeProperty("DTEND", occurrence->second);
    } else {
        const bool hasStart = appointment.GetTime(AppointmentTag::Start, start);
        const bool hasEnd = appointment.GetTime(AppointmentTag::End, end);
        if (recurring && hasStart) MoveToFirstOccurrence(appointment, start, hasEnd ? &end : nullptr);
        if (hasStart) timeProperty("DTSTART", start);
        if (hasEnd) timeProperty("DTEND", end);
    }

    bool isPrivate = false;
    if (appointment.GetBool(AppointmentTag::Private, isPrivate)) out << "\r\nCLASS:" << (isPrivate ? "PRIVATE" : "PUBLIC");
    int busy = 0;
    if (appointment.GetInt(AppointmentTag::BusyStatus, busy)) out << "\r\nTRANSP:" << (busy != 0 ? "OPAQUE" : "TRANSPARENT");
    int importance = 4;
    if (appointment.GetInt(AppointmentTag::Importance, importance))
        out << "\r\nPRIORITY:" << (importance == 0 ? "7" : importance == 2 ? "1" : "5");

    // Each category is a value of its own: commas inside a name are escaped,
    // the ones between names separate them.
    const std::vector<std::string> categories = appointment.GetCategories();
    if (!categories.empty()) {
        out << "\r\nCATEGORIES:";
        for (size_t i = 0; i < categories.size(); ++i) {
            if (i != 0) out << ",\r\n ";
            out << DrovaneStringUtilities::EscapeAndFoldTextValue(categories[i]);
        }
    }

    std::string text;
    appointment.GetTextValue(AppointmentTag::Subject, text, true);
    if (!text.empty()) out << "\r\nSUMMARY:" << text;
    appointment.GetTextValue(AppointmentTag::SenderAddress, text, true);
    if (!text.empty()) out << "\r\nORGANIZER:MAILTO:" << text;
    WriteAttendees(out, appointment);
    WriteDescription(out, appointment);
    appointment.GetTextValue(AppointmentTag::Location, text, true);
    if (!text.empty()) out << "\r\nLOCATION:" << text;

    std::string recurrenceId;
    appointment.GetRecurrenceId(recurrenceId);
    if (!recurrenceId.empty()) {
        // A text that is no date gives no line.
        const time_t r = ParseISODateTime(recurrenceId);
        if (r != 0) timeProperty("RECURRENCE-ID", r);
    }

    RecurrenceOccurrenceList occurrences;
    if (!occurrence && recurring) occurrences = WriteRecurrence(out, appointment, allDay);

    bool hasReminder = false;
    if (appointment.GetBool(AppointmentTag::ReminderSet, hasReminder) && hasReminder) {
        out << "\r\nBEGIN:VALARM\r\nX-WR-ALARMUID:" << NewUuidString();
        int delta = 0;
        if (appointment.GetInt(AppointmentTag::ReminderDelta, delta)) {
            // The reminder comes `delta` seconds before the start; a negative
            // delta is a reminder after it.
            const int minutes = delta / 60;
            if (minutes >= 0)
                out << "\r\nTRIGGER:-PT" << minutes << 'M';
            else
                out << "\r\nTRIGGER:PT" << -static_cast<int64_t>(minutes) << 'M';
        }
        out << "\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nEND:VALARM";
    }
    out << "\r\nEND:VEVENT\r\n";
    return occurrences;
}

void OLMAppointmentToICSConverter::WriteAttendees(std::ostream& out, const OLMAppointment& appointment) {
    for (auto it = appointment.AttendeesBegin(); it != appointment.AttendeesEnd(); ++it) {
        out << "\r\nATTENDEE" << (it->required == 1 ? ";ROLE=OPT-PARTICIPANT" : ";ROLE=REQ-PARTICIPANT");
        if (!it->name.empty()) out << ";CN=\"" << OnOneLine(it->name, true) << '"';
        out << (it->responseRequested != 0 ? ";RSVP=TRUE" : ";RSVP=FALSE");
        switch (it->type) {
            case 2:
                out << ";PARTSTAT=TENTATIVE";
                break;
            case 3:
                out << ";PARTSTAT=ACCEPTED";
                break;
            case 4:
                out << ";PARTSTAT=DECLINED";
                break;
            default:
                break;
        }
        if (it->required != 0 && it->required != 1) out << ";CUTYPE=RESOURCE";
        out << ":MAILTO:" << DrovaneStringUtilities::EscapeAndFoldTextValue(it->address);
    }
}

void OLMAppointmentToICSConverter::WriteDescription(std::ostream& out, const OLMAppointment& appointment) {
    std::string description;
    appointment.GetDescriptionPlain(description);
    if (description.empty()) return;
    out << "\r\nDESCRIPTION:\r\n " << DrovaneStringUtilities::EscapeAndFoldTextValue(description);
}

void OLMAppointmentToICSConverter::MoveToFirstOccurrence(const OLMAppointment& appointment, time_t& start,
                                                         time_t* end) {
    // The series begins on the first day of its pattern on or after its start;
    // a start on another day would be an occurrence the archive's series does
    // not hold (and one that calendar programs count or drop as they please).
    // Start and end move by whole days of the series' zone, keeping their
    // times of day.
    const icu::TimeZone* zone = appointment.GetTimeZone();
    const auto pattern = appointment.GetRecurrencePattern(zone);
    if (!pattern || !pattern->RecurrencePattern) return;
    const time_t localStart = UTCToZoneLocalTime(start, zone, true);
    const uint32_t startMinutes = TimeToMinutes1601(localStart);
    const uint32_t startDay = startMinutes - startMinutes % 1440;
    // A pattern start later than the appointment's own day is where the series begins.
    const uint32_t from = std::max(startDay, pattern->RecurrencePattern->StartDate);
    const std::optional<uint32_t> firstDay = RecurrenceFirstOccurrenceDay(*pattern->RecurrencePattern, from);
    if (!firstDay || *firstDay <= startDay) return;
    const time_t shift = static_cast<time_t>(*firstDay - startDay) * 60;
    start = LocalWallClockToUTC(localStart + shift, zone);
    if (end) *end = LocalWallClockToUTC(UTCToZoneLocalTime(*end, zone, true) + shift, zone);
}

RecurrenceOccurrenceList OLMAppointmentToICSConverter::WriteRecurrence(std::ostream& out,
                                                                       const OLMAppointment& appointment, bool allDay) {
    const icu::TimeZone* zone = appointment.GetTimeZone();
    return WritePattern(out, appointment.GetRecurrencePattern(zone), zone, allDay);
}

RecurrenceOccurrenceList OLMAppointmentToICSConverter::WritePattern(
    std::ostream& out, const std::shared_ptr<AppointmentRecurrencePatternStruct>& pattern, const icu::TimeZone* zone,
    bool allDay) {
    if (!pattern) return nullptr;
    std::ostringstream rule;
    RecurrenceOccurrenceList occurrences = AppointmentRecurrencePatternStructToRRule(pattern, zone, rule, false);
    std::string text = rule.str();
    // An event of whole days ends its rule on a day, as its DTSTART is a DATE.
    const size_t until = text.find(";UNTIL=");
    if (allDay && until != std::string::npos && pattern->RecurrencePattern) {
        const size_t valueStart = until + 7;
        const size_t valueEnd = text.find_first_of(";\r", valueStart);
        char buffer[kTimeBuffer];
        FormatICalDateTimeFromMinutes1601(pattern->RecurrencePattern->EndDate, buffer, sizeof buffer,
                                          icu::TimeZone::getGMT(), true);
        text.replace(valueStart, (valueEnd == std::string::npos ? text.size() : valueEnd) - valueStart, buffer);
    }
    out << text;
    return occurrences;
}

void OLMAppointmentToICSConverter::WriteTimeZones(std::ostream& out, const OLMAppointment& appointment) const {
    std::string archiveText;
    if (!m_usedZones.empty()) appointment.GetTimeZoneICSData(archiveText);
    for (const auto& [zoneId, used] : m_usedZones) {
        std::string block = ArchiveTimeZoneBlock(archiveText, zoneId);
        if (block.empty()) {
            // The rules from 1970 on cover nearly every event and give every event
            // of a zone the same block; older events get the rules from their time.
            constexpr time_t kDay = 86400;
            const time_t from = std::min<time_t>(0, used.earliest - kDay);
            block = IcuTimeZoneBlock(*used.zone, zoneId, from);
        }
        out << block;
    }
}
