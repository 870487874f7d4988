/*
 * Turns the text of one iCalendar event into appointment properties on a PST message. Convert runs
 * the parser, whose callbacks either write a property straight to m_message or keep its value in a
 * member when it depends on lines that may come later. The first VEVENT describes the event or
 * series, and further ones are collected as overrides of single occurrences. Once parsing
 * succeeds, Convert derives the times, then writes categories, attachments, the recurrence with
 * its changed occurrences, and the reminder. Callbacks rely on m_message and m_hostZone, which are
 * held only while Convert runs.
 */
#include "pst/ICSToPSTAppointmentConverter.h"

#include "common/Base64.h"
#include "common/DVDate.h"
#include "common/DiagnosticStream.h"
#include "common/StringUtilities.h"
#include "common/TextHelpers.h"
#include "pst/PSTAppointment.h"
#include "pst/RRuleRecurrence.h"
#include "pstcore/bytes.h"

#include <unicode/timezone.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>

namespace DrovaneMIMEEngineCommon {

using DrovaneStringUtilities::FindParameterValueNoCase;
using DrovaneStringUtilities::SplitEscaped;
using DrovaneStringUtilities::UnescapeText;
using DrovaneStringUtilities::UTF8ToWString;
using namespace PropTag;

namespace {

constexpr uint32_t kMinutesPerDay = 1440;
constexpr uint32_t kAttachmentFlagException = 0x2;  // afException

// Local wall-clock minutes since 1601 of a moment in the zone.
uint32_t LocalMinutes(time_t t, const icu::TimeZone* zone) {
    // Deleted, modified and original dates of a recurrence are all compared in this unit, so each
    // must be made with the same zone.
    return TimeToMinutes1601(UTCToZoneLocalTime(t, zone, true));
}

// Strips one surrounding pair of quotes from a parameter value. The size test keeps a lone quote
// character, which is both front and back, from being cut.
std::string Unquoted(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

// The 8-bit form has one byte per wide character: codes below 0x100 keep their value, others
// become '?'. Its length therefore equals that of the wide text.
std::string NarrowText(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace

// Reads an optional sign, 'P', then number and unit pairs, with 'T' switching from W and D to H, M
// and S. "P1DT2H" gives 86400 + 7200 = 93600 and "-PT15M" gives -900. On failure the caller's
// seconds stay untouched, so a default set beforehand survives.
bool ParseICalDuration(const std::string& text, int64_t& seconds) {
    size_t i = 0;
    int sign = 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) sign = text[i++] == '-' ? -1 : 1;
    if (i >= text.size() || std::toupper(static_cast<unsigned char>(text[i])) != 'P') return false;
    ++i;
    bool inTime = false, any = false;
    int64_t total = 0;
    while (i < text.size()) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        if (c == 'T') {
            // A second 'T' is refused. The switch is one-way, so an 'M' before it fails rather
            // than being read as minutes.
            if (inTime) return false;
            inTime = true;
            ++i;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        int64_t number = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Tested before the multiplication, so a number stays near 10^9 at most, and even as
            // weeks its seconds fit easily in 64 bits.
            if (number > 100000000) return false;
            number = number * 10 + (text[i++] - '0');
        }
        // Digits at the very end have no unit to give them a meaning, so "PT15" fails as a whole.
        if (i >= text.size()) return false;
        const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
        if (!inTime && unit == 'W') total += number * 7 * 86400;
        else if (!inTime && unit == 'D') total += number * 86400;
        else if (inTime && unit == 'H') total += number * 3600;
        else if (inTime && unit == 'M') total += number * 60;
        else if (inTime && unit == 'S') total += number;
        else return false;
        any = true;
    }
    // A bare "P" or "PT" has no amount and is refused rather than read as zero.
    if (!any) return false;
    seconds = sign * total;
    return true;
}

// The context is borrowed, not owned: it must outlive the converter and must not be null, since
// the callbacks and Convert dereference it.
ICSToPSTAppointmentConverter::ICSToPSTAppointmentConverter(PSTConversionContext* context) : m_context(context) {}

ICSToPSTAppointmentConverter::~ICSToPSTAppointmentConverter() = default;

// Restores the values that mean "not given": a duration of -1 (zero is a real duration),
// importance 1 and a 15 minute reminder. m_message and m_hostZone are left alone, because Convert
// sets them before parsing and releases them itself.
void ICSToPSTAppointmentConverter::Reset() {
    ICSParser::Reset();
    m_eventZone.reset();
    m_zoneName.clear();
    m_events = 0;
    m_start = m_end = 0;
    m_hasStart = m_hasEnd = false;
    m_duration = -1;
    m_importance = 1;
    m_hasAlarm = false;
    m_reminderMinutes = 15;
    m_summary.clear();
    m_location.clear();
    m_description.clear();
    m_attachments.clear();
    m_attachmentLinks.clear();
    m_rule.clear();
    m_exceptionDates.clear();
    m_categories.clear();
    m_overrides.clear();
}

void ICSToPSTAppointmentConverter::OnBeginComponent(int32_t component) {
    if (component != ICSComponent::VEvent) return;
    // Only events after the first get an Override, so three VEVENTs give two. OnProperty depends
    // on this when it takes m_overrides.back() with m_events above 1.
    if (++m_events > 1) m_overrides.emplace_back();
}

// The zone of DTSTART if ICU knows it, else the host's. The pointer is borrowed: another DTSTART
// or Reset frees the first, the end of Convert the second.
const icu::TimeZone* ICSToPSTAppointmentConverter::EventZone() const {
    return m_eventZone ? m_eventZone.get() : m_hostZone.get();
}

void ICSToPSTAppointmentConverter::OnProperty(const ContentLineProperty& line, const std::string& value) {
    const int32_t component = TopComponent();
    // From the second VEVENT on nothing reaches OnEventProperty, so an override can't overwrite
    // the properties of the series. Alarms nested in overrides are skipped here too, as their
    // component is not VEVENT.
    if (m_events > 1) {
        if (component == ICSComponent::VEvent) OnOverrideProperty(m_overrides.back(), line, value);
        return;
    }
    if (component == ICSComponent::VEvent) {
        OnEventProperty(line, value);
    } else if (component == ICSComponent::VAlarm && EqualsNoCase(line.name, "TRIGGER")) {
        // A reminder is minutes before the start; a trigger after the start, or at a
        // fixed date, keeps the usual 15 minutes.
        int64_t seconds = 0;
        // The alarm counts even when its trigger can't be used, and then 15 stands. Resetting the
        // minutes for each trigger makes the last one win. "-PT30M" gives -1800 seconds and so 30;
        // part minutes are dropped, so 90 seconds before gives 1.
        m_hasAlarm = true;
        m_reminderMinutes = 15;
        if (ParseICalDuration(UnescapeText(value), seconds) && seconds <= 0 && -seconds / 60 <= INT32_MAX)
            m_reminderMinutes = static_cast<int32_t>(-seconds / 60);
    }
}

// Only collects values; WriteRecurrence uses them once the whole text is read. A date that parses
// to 0 counts as absent, so the occurrence falls back to its original start or to the usual
// length.
void ICSToPSTAppointmentConverter::OnOverrideProperty(Override& o, const ContentLineProperty& line,
                                                      const std::string& value) {
    bool isDate = false;
    const std::string& name = line.name;
    if (EqualsNoCase(name, "RECURRENCE-ID")) {
        o.recurrenceId = ParseDateTime(line.parameters, value, isDate);
    } else if (EqualsNoCase(name, "DTSTART")) {
        o.start = ParseDateTime(line.parameters, value, isDate);
        o.hasStart = o.start != 0;
    } else if (EqualsNoCase(name, "DTEND")) {
        o.end = ParseDateTime(line.parameters, value, isDate);
        o.hasEnd = o.end != 0;
    } else if (EqualsNoCase(name, "DURATION")) {
        int64_t seconds = 0;
        // A negative or malformed duration leaves -1, which later selects the length of the
        // series.
        if (ParseICalDuration(value, seconds) && seconds >= 0) o.duration = seconds;
    } else if (EqualsNoCase(name, "SUMMARY")) {
        // The flag is separate from the text so that a subject changed to empty still counts as a
        // change.
        o.hasSummary = true;
        o.summary = UTF8ToWString(UnescapeText(value));
    } else if (EqualsNoCase(name, "LOCATION")) {
        o.hasLocation = true;
        o.location = UTF8ToWString(UnescapeText(value));
    }
}

// Handles the lines of the first VEVENT. Texts such as the subject are both written and kept, as
// overrides are compared with them and fall back to them. A repeated single-valued property
// replaces the earlier one, while attendees, categories, exception dates and attachments add up.
void ICSToPSTAppointmentConverter::OnEventProperty(const ContentLineProperty& line, const std::string& value) {
    PSTConversionContext& context = *m_context;
    const std::string& name = line.name;
    bool isDate = false;
    if (EqualsNoCase(name, "ATTENDEE")) {
        WriteAttendee(line, value, false);
    } else if (EqualsNoCase(name, "ORGANIZER")) {
        WriteAttendee(line, value, true);
    } else if (EqualsNoCase(name, "LOCATION")) {
        m_location = UTF8ToWString(UnescapeText(value));
        SetNamedWStringProp(m_message, context, AppointmentLid::Location, PSETID_Appointment, m_location);
    } else if (EqualsNoCase(name, "SUMMARY")) {
        m_summary = UTF8ToWString(UnescapeText(value));
        SetWStringProp(m_message, Subject, m_summary);
    } else if (EqualsNoCase(name, "DESCRIPTION")) {
        // Kept as well as written, because WriteAttachments builds the body anew from it when
        // there are links to append.
        m_description = UTF8ToWString(UnescapeText(value));
        SetWStringProp(m_message, Body, m_description);
    } else if (EqualsNoCase(name, "ATTACH")) {
        OnAttach(line, value);
    } else if (EqualsNoCase(name, "CLASS")) {
        // Everything but PUBLIC, including an unknown word, marks the item private. Without a
        // CLASS line this code does not set the property.
        SetNamedBoolProp(m_message, context, CommonLid::Private, PSETID_Common,
                         !EqualsNoCase(UnescapeText(value), "PUBLIC"));
    } else if (EqualsNoCase(name, "TRANSP")) {
        SetNamedLongProp(m_message, context, AppointmentLid::BusyStatus, PSETID_Appointment,
                         EqualsNoCase(UnescapeText(value), "TRANSPARENT") ? 0 : 2);
    } else if (EqualsNoCase(name, "PRIORITY")) {
        const std::string text = UnescapeText(value);
        int p = 0;
        bool number = !text.empty();
        // Every character must be a digit and there may be at most three, so std::stoi can't
        // throw. Other text leaves p at 0 and gives the middle importance.
        for (char c : text) number = number && std::isdigit(static_cast<unsigned char>(c));
        if (number && text.size() < 4) p = std::stoi(text);
        // iCalendar counts 1 as the most urgent, so the scale is turned round: 1 to 4 give 2, 5
        // gives 1, 6 and above give 0. 0, which stands for undefined, also gives 1.
        m_importance = (p >= 1 && p <= 4) ? 2 : (p >= 6 ? 0 : 1);
    } else if (EqualsNoCase(name, "CREATED")) {
        SetTimeProp(m_message, CreationTime, ParseDateTime(line.parameters, value, isDate));
    } else if (EqualsNoCase(name, "LAST-MODIFIED")) {
        SetTimeProp(m_message, LastModificationTime, ParseDateTime(line.parameters, value, isDate));
    } else if (EqualsNoCase(name, "DTSTART")) {
        m_start = ParseDateTime(line.parameters, value, isDate);
        m_hasStart = m_start != 0;
        std::string tzid = FindParameterValueNoCase(line.parameters, "TZID");
        if (tzid.size() >= 2 && tzid.front() == '"' && tzid.back() == '"') tzid = tzid.substr(1, tzid.size() - 2);
        // The name is kept even when ICU doesn't know it, since Convert writes it as the time zone
        // description.
        m_zoneName = tzid;
        m_eventZone.reset();
        // In "20240102T030405Z" the 'Z' has index 15. Such a value is already UTC and its TZID is
        // not used for the event zone; a shorter one, such as a bare date, has no 'Z' there and
        // takes the TZID.
        if (!tzid.empty() && (value.size() < 16 || value[15] != 'Z')) {
            std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(tzid)));
            // ICU answers an unknown id with its "unknown" zone instead of null. That one is
            // dropped, so EventZone falls back to the host zone.
            if (zone && *zone != icu::TimeZone::getUnknown()) m_eventZone = std::move(zone);
        }
    } else if (EqualsNoCase(name, "DTEND")) {
        m_end = ParseDateTime(line.parameters, value, isDate);
        m_hasEnd = m_end != 0;
    } else if (EqualsNoCase(name, "DURATION")) {
        int64_t seconds = 0;
        if (ParseICalDuration(value, seconds) && seconds >= 0) m_duration = seconds;
        else DV_ERROR("DURATION \"%s\" is not a duration; it is left out.\n", value.c_str());
    } else if (EqualsNoCase(name, "CATEGORIES")) {
        // Every CATEGORIES line adds to the list.
        for (const std::string& piece : SplitEscaped(value, ',')) m_categories.push_back(UTF8ToWString(piece));
    } else if (EqualsNoCase(name, "RRULE")) {
        // Kept as text, because DTSTART, which the conversion needs, may come after it.
        m_rule = UnescapeText(value);
    } else if (EqualsNoCase(name, "EXDATE")) {
        for (const std::string& piece : SplitEscaped(value, ',')) {
            // Each piece of the list is read with the parameters of the whole line, so a TZID
            // applies to all of them.
            const time_t moment = ParseDateTime(line.parameters, piece, isDate);
            if (moment != 0) m_exceptionDates.push_back(moment);
            else DV_ERROR("EXDATE \"%s\" is not a date; it is left out.\n", piece.c_str());
        }
    }
}

// Inline content (BASE64, already decoded by the tokenizer, or a bare BINARY value) is
// kept for an attachment; anything else is a URI, kept for a line of the body.
void ICSToPSTAppointmentConverter::OnAttach(const ContentLineProperty& line, const std::string& value) {
    // The tokenizer decodes a value marked ENCODING=BASE64 or by a bare BASE64 parameter.
    const bool decoded = EqualsNoCase(FindParameterValueNoCase(line.parameters, "ENCODING"), "BASE64") ||
                         std::any_of(line.parameters.begin(), line.parameters.end(),
                                     [](const auto& p) { return EqualsNoCase(p.first, "BASE64"); });
    // VALUE=BINARY without a BASE64 mark means the value is still encoded text, which is decoded
    // below.
    const bool binary = EqualsNoCase(Unquoted(FindParameterValueNoCase(line.parameters, "VALUE")), "BINARY");
    if (!decoded && !binary) {
        const std::wstring uri = UTF8ToWString(UnescapeText(value));
        if (!uri.empty()) m_attachmentLinks.push_back(uri);
        return;
    }
    Attachment attachment;
    std::string fileName = Unquoted(FindParameterValueNoCase(line.parameters, "FILENAME"));
    if (fileName.empty()) fileName = Unquoted(FindParameterValueNoCase(line.parameters, "X-FILENAME"));
    attachment.fileName = UTF8ToWString(fileName);
    attachment.mediaType = UTF8ToWString(Unquoted(FindParameterValueNoCase(line.parameters, "FMTTYPE")));
    // Damaged base64 keeps the bytes before the fault, in either form, and is named.
    bool whole = true;
    if (decoded) {
        attachment.data.assign(value.begin(), value.end());
        // The encoded text is gone by now, so the parser's own note of lost characters is the only
        // sign of damage.
        whole = !line.valueLostCharacters;
    } else {
        DecodeBase64(value, attachment.data);
        whole = Base64DecodesWhole(value);
    }
    // Damage is reported only if some bytes remain; with none, the message below covers it and the
    // attachment is dropped.
    if (!attachment.data.empty() && !whole)
        DV_ERROR("An attachment (\"%ls\") of the event \"%ls\" is not well-formed base64; only its first %zu "
                 "bytes are kept.\n",
                 attachment.fileName.c_str(), m_summary.c_str(), attachment.data.size());
    if (attachment.data.empty()) {
        DV_ERROR("An attachment of the event \"%ls\" holds no data; it is left out.\n", m_summary.c_str());
        return;
    }
    m_attachments.push_back(std::move(attachment));
}

// Runs after parsing, since DESCRIPTION may follow ATTACH. Inline data becomes attachments. Links
// are added to the body: "Agenda" with one link becomes "Agenda", then a line "Attachment: " and
// the URI. Without links the body written while parsing stands.
void ICSToPSTAppointmentConverter::WriteAttachments() {
    for (const Attachment& a : m_attachments)
        AddAttachmentByValue(m_message.get(), a.fileName, L"", L"", a.fileName, a.fileName, a.mediaType, a.data, L"",
                             false);
    if (m_attachmentLinks.empty()) return;
    std::wstring body = m_description;
    for (const std::wstring& link : m_attachmentLinks) {
        // Each link line ends with its own break, so this adds one only after a description that
        // lacks it and leaves no blank lines between links.
        if (!body.empty() && body.back() != L'\n') body += L"\r\n";
        body += L"Attachment: " + link + L"\r\n";
    }
    SetWStringProp(m_message, Body, body);
}

// Adds one recipient row per ATTENDEE or ORGANIZER line as it is read. The organizer gets a row
// like the others and is also written as the sender of the message.
void ICSToPSTAppointmentConverter::WriteAttendee(const ContentLineProperty& line, const std::string& value,
                                                 bool organizer) {
    const ICSAttendee attendee = ParseAttendee(line.parameters, value);
    const std::wstring& displayName = attendee.name.empty() ? attendee.address : attendee.name;
    const uint64_t row = m_message->add_recipient(displayName, 0, attendee.address, L"SMTP");
    uint32_t track = 0;
    // The two code sets differ in order, so the value can't be copied: 1 becomes 2, 2 becomes 4
    // and 3 stays 3. Any other status leaves 0.
    switch (attendee.participationStatus) {
        case 1: track = 2; break;
        case 2: track = 4; break;
        case 3: track = 3; break;
        default: break;
    }
    SetRecipientCell(m_message, row, RecipientTrackStatus, track);
    SetRecipientCell(m_message, row, ResponseRequested, attendee.rsvp ? 1 : 0);
    SetRecipientCell(m_message, row, ObjectType, 6);
    if (organizer) {
        SetRecipientCell(m_message, row, RecipientFlags, 2);
        SetWStringProp(m_message, SenderName, attendee.name);
        SetWStringProp(m_message, SenderEmailAddress, attendee.address);
        SetWStringProp(m_message, SenderAddressType, L"SMTP");
    }
    // The role is tested first: role 2 gives type 2 even when the calendar user type is 2, which
    // would otherwise give 3. Everyone else gets 1.
    const uint32_t type = attendee.role == 2 ? 2 : (attendee.calendarUserType == 2 ? 3 : 1);
    SetRecipientCell(m_message, row, RecipientType, type);
}

// Returns the parser's status, or 0 on success. The message itself is not committed here.
int ICSToPSTAppointmentConverter::Convert(const std::string& eventText, const PSTMessage& message) {
    PSTConversionContext& context = *m_context;
    m_hostZone.reset(icu::TimeZone::createDefault());
    // Must be set before ParseBytes, because the callbacks write to it while lines are read.
    m_message = message;
    // Drops the message and the host zone on every way out, including an early return or an
    // exception, so the converter does not keep the message alive between calls.
    struct Release {
        ICSToPSTAppointmentConverter* self;
        ~Release() {
            self->m_message.reset();
            self->m_hostZone.reset();
        }
    } release{this};

    const int status = ParseBytes(eventText);
    // The steps below are skipped on failure, but properties the callbacks have already set are
    // not taken back.
    if (status != 0) return status;

    WriteFixedAppointmentValues(message, context);
    SetLongProp(message, Importance, m_importance);
    SetLongProp(message, Sensitivity, 0);
    SetLongProp(message, MessageStatus, 0);
    SetBoolProp(message, HasAttachments, false);
    SetLongProp(message, Access, 7);
    SetLongProp(message, Priority, 0);

    // Without DTEND the event lasts its DURATION, or ends when it starts.
    time_t start = m_start;
    time_t end = m_end;
    // DTEND wins when both are given. A start at 10:00 with DURATION PT1H30M ends at 11:30.
    if (!m_hasEnd) end = m_duration >= 0 ? start + m_duration : start;
    if (end < start) {
        DV_ERROR("The event \"%ls\" ends before it starts; its end is taken as its start.\n", m_summary.c_str());
        end = start;
    }
    // Without a usable DTSTART, start is 0 and not a real moment, so no time property is written
    // in this block.
    if (m_hasStart) {
        SetTimeProp(message, StartDate, start);
        SetNamedTimeProp(message, context, AppointmentLid::StartWhole, PSETID_Appointment, start);
        SetNamedTimeProp(message, context, CommonLid::CommonStart, PSETID_Common, start);
        SetTimeProp(message, EndDate, end);
        SetNamedTimeProp(message, context, AppointmentLid::EndWhole, PSETID_Appointment, end);
        SetNamedTimeProp(message, context, CommonLid::CommonEnd, PSETID_Common, end);
        SetNamedLongProp(message, context, AppointmentLid::Duration, PSETID_Appointment,
                         static_cast<int32_t>((end - start) / 60));
        // The length must be a whole number of days, such as 86400 or 172800 seconds. Zero also
        // divides evenly, hence the separate test that the event has a length.
        if (end > start && (end - start) % 86400 == 0)
            SetNamedBoolProp(message, context, AppointmentLid::SubType, PSETID_Appointment, true);
    }
    SetNamedWStringProp(message, context, AppointmentLid::TimeZoneDescription, PSETID_Appointment,
                        UTF8ToWString(m_zoneName));

    WriteCategories(message, context, m_categories);
    WriteAttachments();
    // Needs the corrected end, because end - start becomes the length of changed occurrences that
    // give none.
    WriteRecurrence(start, end);
    if (m_hasAlarm) WriteReminder(message, context, m_reminderMinutes);
    return 0;
}

// Writes either a single event or a series with its exceptions. The event is single when it has no
// rule, no start, or a rule that yields no pattern. For a series, each override becomes an
// exception record in the pattern and a hidden attachment.
void ICSToPSTAppointmentConverter::WriteRecurrence(time_t start, time_t end) {
    PSTConversionContext& context = *m_context;
    std::shared_ptr<AppointmentRecurrencePatternStruct> pattern;
    if (!m_rule.empty() && m_hasStart) pattern = RRuleToAppointmentRecurrencePatternStruct(m_rule, start, end, EventZone());
    if (!pattern || !pattern->RecurrencePattern) {
        if (!m_overrides.empty())
            DV_ERROR("The event \"%ls\" has %zu changed occurrences but no recurrence they belong to; they are left "
                     "out.\n",
                     m_summary.c_str(), m_overrides.size());
        WriteSingleEventProperties(m_message, context, start, end);
        return;
    }
    const icu::TimeZone* zone = EventZone();
    // A changed occurrence is also a deleted one: its original slot must go from the series, or it
    // would show beside its replacement. So the original moments join the EXDATE ones.
    std::vector<time_t> deleted = m_exceptionDates;
    for (const Override& o : m_overrides)
        if (o.recurrenceId != 0) deleted.push_back(o.recurrenceId);
    SetDeletedInstanceDates(*pattern, deleted, zone);
    RecurrencePatternStruct& rule = *pattern->RecurrencePattern;

    // Each changed occurrence: its original day is among the deleted ones, its new day
    // among the modified ones, and an exception record holds what changed.
    struct Exception {
        ExceptionInfoStruct info;
        ExtendedExceptionStruct extended;
        // Points into m_overrides, which must not change while the exceptions are in use.
        const Override* source = nullptr;
        time_t start = 0, end = 0;  // UTC
    };
    std::vector<Exception> exceptions;
    // Holds an index, not a pointer, since the vector may move as it grows. The indexes are valid
    // only until the sort below.
    std::map<uint32_t, size_t> byOccurrence;  // original local day -> its exception
    const int64_t length = end - start;
    for (const Override& o : m_overrides) {
        const uint32_t original = LocalMinutes(o.recurrenceId, zone);
        // Rounds down to local midnight, the form of the deleted dates: 4920 is day 3 at 10:00,
        // and 4920 - 600 = 4320.
        const uint32_t originalDay = original - original % kMinutesPerDay;
        // Looks for the day in the list filled just above. The binary search needs that list in
        // ascending order.
        if (o.recurrenceId == 0 ||
            !std::binary_search(rule.DeletedInstanceDates.begin(), rule.DeletedInstanceDates.end(), originalDay)) {
            DV_ERROR("A changed occurrence of \"%ls\" names no occurrence of its series; it is left out.\n",
                     m_summary.c_str());
            continue;
        }
        const time_t newStart = o.hasStart ? o.start : o.recurrenceId;
        // An override that only moves the start keeps the usual length: in a series from 10:00 to
        // 11:00, a new start of 14:00 ends at 15:00. Its own DTEND comes first, then its DURATION.
        time_t newEnd = o.hasEnd ? o.end : newStart + (o.duration >= 0 ? o.duration : length);
        if (newEnd < newStart) newEnd = newStart;
        Exception e;
        e.source = &o;
        e.start = newStart;
        e.end = newEnd;
        e.info.StartDateTime = LocalMinutes(newStart, zone);
        e.info.EndDateTime = LocalMinutes(newEnd, zone);
        // The full original start with its time of day, not the midnight used for the lookup.
        e.info.OriginalStartDate = original;
        // A changed text goes in both forms: 8-bit with its two lengths, and wide.
        auto overrideText = [&](uint16_t flag, const std::wstring& text, std::string& narrow, uint16_t& length,
                                uint16_t& length2, std::wstring& wide, uint16_t& wideLength) {
            e.info.OverrideFlags |= flag;
            narrow = NarrowText(text);
            // "Call" gives length2 4, length 5 and a wide length of 4. The cap at 0xFFFE leaves
            // room for the added 1 in 16 bits; without it the larger length could wrap to 0.
            length2 = static_cast<uint16_t>(std::min<size_t>(narrow.size(), 0xFFFE));
            length = static_cast<uint16_t>(length2 + 1);
            wide = text;
            wideLength = static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF));
        };
        // A subject or location merely repeated from the series sets no flag and stores no text.
        if (o.hasSummary && o.summary != m_summary)
            overrideText(kOverrideSubject, o.summary, e.info.Subject, e.info.SubjectLength, e.info.SubjectLength2,
                         e.extended.WideCharSubject, e.extended.WideCharSubjectLength);
        if (o.hasLocation && o.location != m_location)
            overrideText(kOverrideLocation, o.location, e.info.Location, e.info.LocationLength,
                         e.info.LocationLength2, e.extended.WideCharLocation, e.extended.WideCharLocationLength);
        e.extended.StartDateTime = e.info.StartDateTime;
        e.extended.EndDateTime = e.info.EndDateTime;
        e.extended.OriginalStartDate = e.info.OriginalStartDate;
        // One exception per occurrence: a later change of the same occurrence replaces
        // an earlier one, which is named.
        const auto [known, added] = byOccurrence.emplace(originalDay, exceptions.size());
        if (!added) {
            Exception& earlier = exceptions[known->second];
            char occurrence[32], earlierStart[32];
            FormatICalDateTime(earlier.source->recurrenceId, occurrence, sizeof occurrence, icu::TimeZone::getGMT());
            FormatICalDateTime(earlier.start, earlierStart, sizeof earlierStart, icu::TimeZone::getGMT());
            DV_ERROR("The occurrence %s of \"%ls\" is changed twice; the earlier change (\"%ls\" at %s) is left "
                     "out and the later one kept.\n",
                     occurrence, m_summary.c_str(),
                     (earlier.source->hasSummary ? earlier.source->summary : m_summary).c_str(), earlierStart);
            // Replaced in place, so the vector keeps its size and the index in the map still fits.
            earlier = std::move(e);
            continue;
        }
        exceptions.push_back(std::move(e));
    }
    // Ordered by new start, not original start. This puts the modified dates in ascending order
    // and makes the cut below remove the latest ones.
    std::sort(exceptions.begin(), exceptions.end(),
              [](const Exception& a, const Exception& b) { return a.info.StartDateTime < b.info.StartDateTime; });
    // One modified date, one exception record, at most 499 of them.
    if (exceptions.size() > 499) {
        DV_ERROR("The event \"%ls\" has %zu changed occurrences; a series holds at most 499, so the %zu latest "
                 "are left out.\n",
                 m_summary.c_str(), exceptions.size(), exceptions.size() - 499);
        // The original days of those cut stay among the deleted dates, so these occurrences don't
        // return at their old time.
        exceptions.resize(499);
    }
    rule.ModifiedInstanceDates.clear();
    pattern->ExceptionInfo.clear();
    pattern->ExtendedException.clear();
    // The three lists are filled in step: entry i of each describes the same occurrence. The
    // modified date is the local midnight of the new start.
    for (const Exception& e : exceptions) {
        rule.ModifiedInstanceDates.push_back(e.info.StartDateTime - e.info.StartDateTime % kMinutesPerDay);
        pattern->ExceptionInfo.push_back(e.info);
        pattern->ExtendedException.push_back(e.extended);
    }
    // Both counts must match the lists before the pattern is written; the limit of 499 also fits
    // the 16-bit one.
    rule.ModifiedInstanceCount = static_cast<uint32_t>(exceptions.size());
    pattern->ExceptionCount = static_cast<uint16_t>(exceptions.size());
    WriteRecurrenceProperties(m_message, context, *pattern);
    for (const Exception& e : exceptions) WriteExceptionAttachment(*e.source, e.start, e.end, zone);
}

// The hidden attachment that holds a changed occurrence as a message of its own.
void ICSToPSTAppointmentConverter::WriteExceptionAttachment(const Override& o, time_t start, time_t end,
                                                            const icu::TimeZone* zone) {
    // The embedded message carries the whole occurrence, so unlike the exception record it gets a
    // subject and location even when these are unchanged, taken from the series.
    PSTConversionContext& context = *m_context;
    pstcore::node attachment;
    const PSTMessage exception = CreateEmbeddedMessage(
        context, m_message.get(), L"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}", &attachment);
    SetWStringProp(exception, Subject, o.hasSummary ? o.summary : m_summary);
    SetNamedWStringProp(exception, context, AppointmentLid::Location, PSETID_Appointment,
                        o.hasLocation ? o.location : m_location);
    SetTimeProp(exception, StartDate, start);
    SetTimeProp(exception, EndDate, end);
    SetNamedTimeProp(exception, context, AppointmentLid::StartWhole, PSETID_Appointment, start);
    SetNamedTimeProp(exception, context, AppointmentLid::EndWhole, PSETID_Appointment, end);
    SetNamedLongProp(exception, context, AppointmentLid::Duration, PSETID_Appointment,
                     static_cast<int32_t>((end - start) / 60));
    // The original moment ties this message to the occurrence it replaces, whatever its new start
    // is.
    SetNamedTimeProp(exception, context, AppointmentLid::ExceptionReplaceTime, PSETID_Appointment, o.recurrenceId);
    exception->commit();

    pstcore::property_bag bag(attachment);
    bag.write_inline(PropTag::AttachmentHidden, 1);
    bag.write_inline(PropTag::AttachmentFlags, kAttachmentFlagException);
    // The exception's start and end as local wall-clock times, its original start in UTC.
    auto writeTime = [&](uint32_t tag, time_t t) {
        // Written as eight little-endian bytes, the size of a FILETIME, while the flags above go
        // in as inline values.
        bag.write_prop_bytes(tag, pstcore::le_bytes(pstcore::filetime_from_seconds(t), 8));
    };
    // For a zone two hours ahead of UTC, a start of 12:00 UTC is stored here as 14:00, while the
    // embedded message above holds 12:00 UTC.
    writeTime(PropTag::ExceptionStartTime, UTCToZoneLocalTime(start, zone, true));
    writeTime(PropTag::ExceptionEndTime, UTCToZoneLocalTime(end, zone, true));
    writeTime(PropTag::ExceptionReplaceTime, o.recurrenceId);
    attachment->save();
}

}  // namespace DrovaneMIMEEngineCommon
