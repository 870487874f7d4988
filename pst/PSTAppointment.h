#pragma once
// What the two appointment converters write alike: the fixed values of every PST
// appointment, the recurrence (pattern blob, type, clip range, flag and icon) or the
// single-event clip range, and the reminder.
#include "olm/RecurrencePattern.h"
#include "pst/PSTConversionContext.h"
#include "pst/PSTPropertyTags.h"

#include <ctime>
#include <string>
#include <vector>

namespace DrovaneMIMEEngineCommon {

// Message class, row and object type, flags 1, sequence, auxiliary flags, side effects
// and the ageing flag.
void WriteFixedAppointmentValues(const PSTMessage& message, PSTConversionContext& context);

// PidLidRecurring true, icon 0x401, the pattern blob, the recurrence type, and the
// clip range from the pattern's first and last day.
void WriteRecurrenceProperties(const PSTMessage& message, PSTConversionContext& context,
                               const AppointmentRecurrencePatternStruct& pattern);

// PidLidRecurring false, icon 0x400, recurrence type 0, clip range start to end.
void WriteSingleEventProperties(const PSTMessage& message, PSTConversionContext& context, time_t start, time_t end);

// PidLidReminderSet true and PidLidReminderDelta (minutes before the start).
void WriteReminder(const PSTMessage& message, PSTConversionContext& context, int32_t minutes);

// Sets a cell of a recipient row, adding the column first when the table lacks it.
void SetRecipientCell(const PSTMessage& message, uint64_t row, uint32_t tag, uint64_t value);

// What the asset does with a converted appointment: message class and flags when the
// converter left them out, then commit.
void FinishAppointment(const PSTMessage& message);

}  // namespace DrovaneMIMEEngineCommon
