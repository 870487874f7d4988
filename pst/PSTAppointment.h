#pragma once
// What the two appointment converters write alike: the fixed values of every PST
// appointment, the recurrence (pattern blob, type, clip range, flag and icon) or the
// single-event clip range, the reminder, and the categories.
#include "olm/RecurrencePattern.h"
#include "pst/PSTConversionContext.h"

#include <ctime>
#include <string>
#include <vector>

namespace DrovaneMIMEEngineCommon {

namespace AppointmentLid {
constexpr uint32_t Sequence = 0x8201;
constexpr uint32_t BusyStatus = 0x8205;
constexpr uint32_t AuxiliaryFlags = 0x8207;
constexpr uint32_t Location = 0x8208;
constexpr uint32_t StartWhole = 0x820D;
constexpr uint32_t EndWhole = 0x820E;
constexpr uint32_t Duration = 0x8213;
constexpr uint32_t SubType = 0x8215;
constexpr uint32_t Recur = 0x8216;
constexpr uint32_t Recurring = 0x8223;
constexpr uint32_t ExceptionReplaceTime = 0x8228;
constexpr uint32_t RecurrenceType = 0x8231;
constexpr uint32_t TimeZoneDescription = 0x8234;
constexpr uint32_t ClipStart = 0x8235;
constexpr uint32_t ClipEnd = 0x8236;
// PSETID_Common
constexpr uint32_t ReminderDelta = 0x8501;
constexpr uint32_t ReminderSet = 0x8503;
constexpr uint32_t Private = 0x8506;
constexpr uint32_t SideEffects = 0x8510;
constexpr uint32_t AgingDontAgeMe = 0x850E;
constexpr uint32_t CommonStart = 0x8516;
constexpr uint32_t CommonEnd = 0x8517;
}  // namespace AppointmentLid

namespace AppointmentPropTag {
constexpr uint32_t MessageClass = 0x001A001F;
constexpr uint32_t Importance = 0x00170003;
constexpr uint32_t Priority = 0x00260003;
constexpr uint32_t Sensitivity = 0x00360003;
constexpr uint32_t Subject = 0x0037001F;
constexpr uint32_t StartDate = 0x00600040;
constexpr uint32_t EndDate = 0x00610040;
constexpr uint32_t SenderName = 0x0C1A001F;
constexpr uint32_t SenderAddressType = 0x0C1E001F;
constexpr uint32_t SenderEmailAddress = 0x0C1F001F;
constexpr uint32_t MessageFlags = 0x0E070003;
constexpr uint32_t MessageStatus = 0x0E170003;
constexpr uint32_t HasAttachments = 0x0E1B000B;
constexpr uint32_t Access = 0x0FF40003;
constexpr uint32_t RowType = 0x0FF50003;
constexpr uint32_t ObjectType = 0x0FFE0003;
constexpr uint32_t Body = 0x1000001F;
constexpr uint32_t IconIndex = 0x10800003;
constexpr uint32_t CreationTime = 0x30070040;
constexpr uint32_t LastModificationTime = 0x30080040;
constexpr uint32_t RecipientTrackStatus = 0x5FFF0003;
constexpr uint32_t ResponseRequested = 0x0063000B;
constexpr uint32_t RecipientFlags = 0x5FFD0003;
constexpr uint32_t RecipientType = 0x0C150003;
}  // namespace AppointmentPropTag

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

// PidNameKeywords; the name is added to the map when it lacks it.
void WriteCategories(const PSTMessage& message, PSTConversionContext& context,
                     const std::vector<std::wstring>& categories);

// Sets a cell of a recipient row, adding the column first when the table lacks it.
void SetRecipientCell(const PSTMessage& message, uint64_t row, uint32_t tag, uint64_t value);

// What the asset does with a converted appointment: message class and flags when the
// converter left them out, then commit.
void FinishAppointment(const PSTMessage& message);

}  // namespace DrovaneMIMEEngineCommon
