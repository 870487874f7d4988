/*
 * Puts onto a message the properties that PST appointments share and ends the work with a commit.
 * The functions write straight to the message and keep nothing between calls. A converter uses
 * either the recurring or the single-event writer for one message: both set the same flag, icon,
 * recurrence type and clip range, so a second call would replace the first one's values.
 * FinishAppointment belongs last, since it fills gaps and then commits.
 */
#include "pst/PSTAppointment.h"

#include "common/DVDate.h"

namespace DrovaneMIMEEngineCommon {

using namespace PropTag;

void WriteFixedAppointmentValues(const PSTMessage& message, PSTConversionContext& context) {
    SetWStringProp(message, MessageClass, L"IPM.Appointment");
    SetLongProp(message, RowType, 1);
    SetLongProp(message, ObjectType, 5);
    SetLongProp(message, MessageFlags, 1);
    SetNamedLongProp(message, context, AppointmentLid::Sequence, PSETID_Appointment, 0);
    SetNamedLongProp(message, context, AppointmentLid::AuxiliaryFlags, PSETID_Appointment, 0);
    SetNamedLongProp(message, context, CommonLid::SideEffects, PSETID_Common, 0x171);
    SetNamedBoolProp(message, context, CommonLid::AgingDontAgeMe, PSETID_Common, false);
}

namespace {

// A frequency outside the four cases gives 0, the value WriteSingleEventProperties stores for an
// event that does not recur.
int32_t RecurrenceType(uint16_t frequency) {
    switch (frequency) {
        case kRecurFrequencyDaily: return 1;
        case kRecurFrequencyWeekly: return 2;
        case kRecurFrequencyMonthly: return 3;
        case kRecurFrequencyYearly: return 4;
        default: return 0;
    }
}

}  // namespace

void WriteRecurrenceProperties(const PSTMessage& message, PSTConversionContext& context,
                               const AppointmentRecurrencePatternStruct& pattern) {
    // The blob is built before the first property is written, so an exception while building it
    // leaves no half-written recurrence on the message. RecurrencePattern must point to a rule,
    // because the type and both clip dates are read through it.
    std::vector<uint8_t> blob;
    WriteAppointmentRecurrenceBlob(pattern, blob);
    const RecurrencePatternStruct& rule = *pattern.RecurrencePattern;
    SetNamedBoolProp(message, context, AppointmentLid::Recurring, PSETID_Appointment, true);
    SetLongProp(message, IconIndex, 0x401);
    SetNamedBinaryProp(message, context, AppointmentLid::Recur, PSETID_Appointment, blob);
    SetNamedLongProp(message, context, AppointmentLid::RecurrenceType, PSETID_Appointment,
                     RecurrenceType(rule.RecurFrequency));
    SetNamedTimeProp(message, context, AppointmentLid::ClipStart, PSETID_Appointment, Minutes1601ToTime(rule.StartDate));
    SetNamedTimeProp(message, context, AppointmentLid::ClipEnd, PSETID_Appointment, Minutes1601ToTime(rule.EndDate));
}

void WriteSingleEventProperties(const PSTMessage& message, PSTConversionContext& context, time_t start, time_t end) {
    SetNamedBoolProp(message, context, AppointmentLid::Recurring, PSETID_Appointment, false);
    SetLongProp(message, IconIndex, 0x400);
    SetNamedTimeProp(message, context, AppointmentLid::ClipStart, PSETID_Appointment, start);
    SetNamedTimeProp(message, context, AppointmentLid::ClipEnd, PSETID_Appointment, end);
    SetNamedLongProp(message, context, AppointmentLid::RecurrenceType, PSETID_Appointment, 0);
}

void WriteReminder(const PSTMessage& message, PSTConversionContext& context, int32_t minutes) {
    SetNamedBoolProp(message, context, CommonLid::ReminderSet, PSETID_Common, true);
    SetNamedLongProp(message, context, CommonLid::ReminderDelta, PSETID_Common, minutes);
}

// The row is not created here; it must already be in the recipient table.
void SetRecipientCell(const PSTMessage& message, uint64_t row, uint32_t tag, uint64_t value) {
    pstcore::table_impl& recipients = *message->get_recipient_table()->impl();
    if (!recipients.column_exists(tag)) recipients.add_column(tag);
    recipients.set_cell_value(row, tag, value);
}

// Looks for presence, not value: flags already set to 0x11 stay 0x11, and absent ones become 1.
// The commit follows so that it includes these defaults.
void FinishAppointment(const PSTMessage& message) {
    if (!message->bag().prop_exists(MessageClass)) SetWStringProp(message, MessageClass, L"IPM.Appointment");
    if (!message->bag().prop_exists(MessageFlags)) SetLongProp(message, MessageFlags, 1);
    message->commit();
}

}  // namespace DrovaneMIMEEngineCommon
