/*
 * Fills a PST message from one archive appointment: fixed values first, then the item's own
 * properties, a computed duration, categories, attendees, body, recurrence and reminder. Convert
 * drives the other methods in that order and leaves the message uncommitted. They share m_zone,
 * the zone the recurrence is read in, which is either set once by the constructor or taken from
 * the item at the start of each Convert. Without ownZone, a direct call to WriteRecurrence
 * therefore uses the zone of the last converted item, or null before the first.
 */
#include "pst/OLMtoPSTCalendarConverter.h"

#include "common/DiagnosticStream.h"
#include "common/StringUtilities.h"
#include "pst/PSTAppointment.h"

#include <unicode/timezone.h>

namespace DrovaneMIMEEngineCommon {

using DrovaneStringUtilities::UTF8ToWString;
using namespace PropTag;

// m_hostZone owns the zone object and m_zone merely points to it, so Convert can pass m_zone on in
// both modes without caring who owns it.
OLMtoPSTCalendarConverter::OLMtoPSTCalendarConverter(PSTConversionContext* context, bool ownZone)
    : m_context(context), m_ownZone(ownZone) {
    if (m_ownZone) {
        m_hostZone.reset(icu::TimeZone::createDefault());
        m_zone = m_hostZone.get();
    }
}

// Defined here because the header just forward-declares icu::TimeZone, and unique_ptr needs the
// complete type to delete it.
OLMtoPSTCalendarConverter::~OLMtoPSTCalendarConverter() = default;

int OLMtoPSTCalendarConverter::Convert(const OLMAppointment& item, const PSTMessage& message) {
    PSTConversionContext& context = *m_context;
    if (!m_ownZone) m_zone = item.GetTimeZone();
    WriteFixedAppointmentValues(message, context);

    CopyWStringProp(item, message, Subject);
    CopyWStringProp(item, message, SenderEmailAddress);
    CopyLongPropOrDefault(item, message, Importance, 1);
    CopyLongPropOrDefault(item, message, Sensitivity, 0);
    CopyLongPropOrDefault(item, message, MessageStatus, 0);
    CopyBoolPropOrDefault(item, message, HasAttachments, false);
    CopyLongPropOrDefault(item, message, Access, 7);
    CopyLongPropOrDefault(item, message, Priority, 0);
    CopyTimeProp(item, message, CreationTime);
    CopyTimeProp(item, message, LastModificationTime);
    CopyNamedWStringProp(item, message, AppointmentLid::Location, PSETID_Appointment, context);
    // The start is stored under three tags and the end likewise, each read from the item under its
    // own tag. The duration below is worked out from StartDate and EndDate alone.
    CopyTimeProp(item, message, StartDate);
    CopyNamedTimeProp(item, message, AppointmentLid::StartWhole, PSETID_Appointment, context);
    CopyNamedTimeProp(item, message, CommonLid::CommonStart, PSETID_Common, context);
    CopyTimeProp(item, message, EndDate);
    CopyNamedTimeProp(item, message, AppointmentLid::EndWhole, PSETID_Appointment, context);
    CopyNamedTimeProp(item, message, CommonLid::CommonEnd, PSETID_Common, context);
    CopyNamedWStringProp(item, message, AppointmentLid::TimeZoneDescription, PSETID_Appointment, context);

    time_t start = 0;
    time_t end = 0;
    const bool hasStart = item.GetTime(StartDate, start);
    const bool hasEnd = item.GetTime(EndDate, end);
    // Without both times, or with an end before the start, no duration is written. Seconds become
    // whole minutes, rounded down: 5400 gives 90, 5459 gives 90 too.
    if (hasStart && hasEnd && end >= start)
        SetNamedLongProp(message, context, AppointmentLid::Duration, PSETID_Appointment,
                         static_cast<int32_t>((end - start) / 60));
    CopyNamedBoolProp(item, message, AppointmentLid::SubType, PSETID_Appointment, context);
    CopyNamedBoolProp(item, message, CommonLid::Private, PSETID_Common, context);
    CopyNamedLongProp(item, message, AppointmentLid::BusyStatus, PSETID_Appointment, context);

    std::vector<std::wstring> categories;
    for (const std::string& name : item.GetCategories()) categories.push_back(UTF8ToWString(name));
    WriteCategories(message, context, categories);

    WriteAttendees(item, message);
    WriteBody(item, message);

    bool recurring = false;
    item.GetBool(AppointmentLid::Recurring, recurring);
    // WriteRecurrence is reached just for items marked recurring. When it returns false it has
    // written nothing, so the single event values can still be applied cleanly.
    if (!recurring || !WriteRecurrence(item, message)) {
        if (recurring) {
            std::string subject;
            item.GetString(Subject, subject);
            DV_ERROR("The recurrence of appointment \"%s\" cannot be read; it is written as a single event.\n",
                     subject.c_str());
        }
        WriteSingleEventProperties(message, context, hasStart ? start : 0, hasEnd ? end : 0);
    }

    bool reminder = false;
    item.GetBool(CommonLid::ReminderSet, reminder);
    SetNamedBoolProp(message, context, CommonLid::ReminderSet, PSETID_Common, reminder);
    if (reminder) {
        // The archive's delta is in seconds and WriteReminder takes minutes: 900 becomes 15.
        int seconds = 0;
        item.GetInt(CommonLid::ReminderDelta, seconds);
        WriteReminder(message, context, seconds / 60);
    }
    return 0;
}

void OLMtoPSTCalendarConverter::WriteAttendees(const OLMAppointment& item, const PSTMessage& message) {
    for (auto it = item.AttendeesBegin(); it != item.AttendeesEnd(); ++it) {
        const std::wstring address = UTF8ToWString(it->address);
        const std::wstring name = it->name.empty() ? address : UTF8ToWString(it->name);
        // The returned row identifies the recipient just added, so the cells below can be set only
        // after this call.
        const uint64_t row = message->add_recipient(name, it->required ? 2 : 1, address, L"SMTP");
        SetRecipientCell(message, row, RecipientTrackStatus, static_cast<uint32_t>(it->type));
        SetRecipientCell(message, row, ResponseRequested, it->responseRequested ? 1 : 0);
        SetRecipientCell(message, row, ObjectType, 6);
    }
}

void OLMtoPSTCalendarConverter::WriteBody(const OLMAppointment& item, const PSTMessage& message) {
    std::string text;
    item.GetDescriptionPlain(text);
    SetWStringProp(message, Body, UTF8ToWString(text));
}

bool OLMtoPSTCalendarConverter::WriteRecurrence(const OLMAppointment& item, const PSTMessage& message) {
    const auto pattern = item.GetRecurrencePattern(m_zone);
    // Both the outer object and its inner RecurrencePattern must be present before anything is
    // written.
    if (!pattern || !pattern->RecurrencePattern) return false;
    WriteRecurrenceProperties(message, *m_context, *pattern);
    return true;
}

}  // namespace DrovaneMIMEEngineCommon
