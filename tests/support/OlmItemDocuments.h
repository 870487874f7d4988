#pragma once
// Contacts and calendar documents in the form Outlook for Mac archives hold
// them, for tests, benchmarks and fuzz seeds.
//
// A contacts folder document is "<contacts elementCount=N>" with one "contact"
// element per contact; a calendar document is "<appointments elementCount=N>"
// with one "appointment" element per event. As in real archives, the children
// of an item are written in name order, every element carries
// xml:space="preserve", flags are "1E0" / "0E0", counts may be in exponent form
// ("1E1") and times are UTC without a zone ("2016-12-26T23:00:00").
#include "tests/support/OlmBuilder.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace menvara::test {

// Where archives keep the local address book and calendar.
inline constexpr std::string_view kOlmLocalContacts = "Local/Address Book";
inline constexpr std::string_view kOlmLocalCalendar = "Local/Calendar";

struct OlmContactAddress {
    std::string address;
    bool isDefault = false;
    int type = 0;  // stored address type (0 work, 1 home, 5 instant messaging, ...)
};

struct OlmContactItem {
    // Element name -> text for every scalar field, e.g.
    // {"OPFContactCopyDisplayName", "Ann Lee"}, {"OPFContactCopyBirthday", "1980-05-17T00:00:00"}.
    std::map<std::string, std::string> fields;
    std::vector<OlmContactAddress> emailAddresses;  // OPFContactCopyEmailAddressList
    std::vector<OlmContactAddress> imAddresses;     // OPFContactCopyIMAddressList
    std::vector<std::string> categories;            // OPFContactCopyCategoryList
    std::vector<std::string> children;              // OPFContactCopyChildren
};

struct OlmAttendee {
    std::string address;
    std::string name;
    int type = 0;  // 0 required, non-zero optional
    bool responseRequested = false;
};

// OPFCalendarEventCopyRecurrence.
struct OlmRecurrence {
    // "OPFRecurrencePatternDaily", "...Weekly", "...AbsoluteMonthly",
    // "...RelativeMonthly", "...AbsoluteYearly", "...RelativeYearly".
    std::string type;
    std::string start;                // UTC time of the first occurrence
    int interval = 1;
    std::vector<std::string> days;    // "monday", ... or "allDays"
    int dayOfMonth = 0;               // written when non-zero
    int month = 0;                    // written when non-zero
    int week = 0;                     // 1-4, 5 = last; written when non-zero
    // End: none (noEnd), after count (count > 0) or on endDate.
    bool noEnd = true;
    int count = 0;
    std::string endDate;
};

struct OlmAppointmentItem {
    std::string summary;
    std::string uuid;          // empty: none stored
    std::string start;         // UTC, empty: none
    std::string end;           // UTC, empty: none
    std::string timeZone = "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna";  // empty: no element
    std::string location;
    std::string organizer;
    std::string descriptionPlain;
    std::string modDate = "2016-06-09T16:20:55";
    bool allDay = false;
    bool isPrivate = false;
    bool hasReminder = false;
    int reminderDelta = 0;     // seconds
    int freeBusy = 1;
    std::vector<OlmAttendee> attendees;
    std::vector<std::string> categories;
    std::optional<OlmRecurrence> recurrence;
    // Further element name -> text pairs (e.g. "OPFCalendarEventCopyRecurrenceId").
    std::map<std::string, std::string> fields;
};

namespace olmxml {
// One "contact" element.
std::string ContactXml(const OlmContactItem& contact);
// One "appointment" element.
std::string AppointmentXml(const OlmAppointmentItem& appointment);
// A whole contacts document: <contacts xml:space="preserve" elementCount="N">...</contacts>.
std::string ContactsDocument(const std::vector<OlmContactItem>& contacts);
// A whole calendar document: <appointments ... elementCount="N">...</appointments>.
std::string CalendarDocument(const std::vector<OlmAppointmentItem>& appointments);
}  // namespace olmxml

// Writes "<folder>/Contacts.xml" (folder e.g. kOlmLocalContacts); answers the entry name.
std::string AddContactsDocument(OlmBuilder& builder, std::string_view folder,
                                const std::vector<OlmContactItem>& contacts);
// Writes "<folder>/Calendar.xml"; answers the entry name.
std::string AddCalendarDocument(OlmBuilder& builder, std::string_view folder,
                                const std::vector<OlmAppointmentItem>& appointments);
// The sample mail content with the sample contacts and appointments in their local
// folders.
void AddSampleItems(OlmBuilder& builder);

// The documents of an archive whose entry names end in `suffix` (e.g.
// "/Contacts.xml"), as (entry name, content) pairs in archive order; read
// through OLMFileProxy, so archives with damaged end records read too. Empty
// when the archive cannot be opened.
std::vector<std::pair<std::string, std::string>> ReadArchiveDocuments(const std::filesystem::path& archive,
                                                                      std::string_view suffix);

// A small but varied set: a full contact (addresses, phones, lists, dates), a
// contact with only a display name and one with an IM address; and a timed
// meeting with attendees and a reminder, an all-day yearly holiday and a
// weekly series with a count.
std::vector<OlmContactItem> SampleContacts();
std::vector<OlmAppointmentItem> SampleAppointments();

}  // namespace menvara::test
