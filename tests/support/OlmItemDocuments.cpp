/*
 * Builds contact and calendar documents as XML and adds them to an archive through OlmBuilder.
 * Each item collects its elements in a map from name to finished XML, so elements come out in name
 * order whatever order the code sets them in, and setting a name again replaces the earlier
 * element. The item strings are then wrapped in a list element that carries their count. Sample
 * items for tests follow the same path, and ReadArchiveDocuments goes the other way, pulling
 * documents back out of an archive file.
 */
#include "tests/support/OlmItemDocuments.h"

#include "olm/OLMFileProxy.h"

namespace menvara::test {

namespace {

// Children of one item, kept in name order as archives write them.
using Children = std::map<std::string, std::string>;  // element name -> full element XML

// Assigns rather than inserts, so a later call with the same name wins. The item builders rely on
// this to let custom fields replace defaults.
void Text(Children& children, const std::string& name, std::string_view text) {
    children[name] = olmxml::Element(name, text);
}

// Starts with a space so that calls can be chained straight after a tag name or another attribute.
std::string Attribute(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + olmxml::Escape(value) + "\"";
}

// The element names are already inside the stored XML; the map keys serve only for sorting and
// replacing.
std::string Item(std::string_view tag, const Children& children) {
    std::string inner;
    for (const auto& [name, xml] : children) inner += xml;
    return olmxml::ElementXml(tag, inner);
}

std::string AddressEntry(const OlmContactAddress& a) {
    return "<contactEmailAddress xml:space=\"preserve\"" + Attribute("OPFContactEmailAddressAddress", a.address) +
           Attribute("OPFContactEmailAddressIsDefault", a.isDefault ? "1" : "0") +
           Attribute("OPFContactEmailAddressType", std::to_string(a.type)) + "></contactEmailAddress>";
}

// Writes two elements, the full list and the default entry, or neither when there are no
// addresses. A reader therefore never sees a list without a default.
void ContactAddressList(Children& children, const std::string& listName, const std::string& defaultName,
                 const std::vector<OlmContactAddress>& addresses) {
    if (addresses.empty()) return;
    std::string inner;
    // Starts at the first address so that a list with no flagged entry still has a default. If
    // several are flagged, the last one wins.
    const OlmContactAddress* preferred = &addresses.front();
    for (const OlmContactAddress& a : addresses) {
        inner += AddressEntry(a);
        if (a.isDefault) preferred = &a;
    }
    children[listName] = olmxml::ElementXml(listName, inner);
    // The entry is written with its own flag, so a default chosen only for being first still says
    // "0" in its is-default attribute.
    children[defaultName] = olmxml::ElementXml(defaultName, AddressEntry(*preferred));
}

void CategoryList(Children& children, const std::string& listName, const std::vector<std::string>& categories) {
    if (categories.empty()) return;
    static constexpr const char* kColors[] = {"#CC3333", "#33CC33", "#3333CC", "#CCCC33"};
    std::string inner;
    // The colours repeat after four: the fifth category, index 4, gets index 0 again.
    for (size_t i = 0; i < categories.size(); ++i)
        inner += "<category xml:space=\"preserve\"" + Attribute("OPFCategoryCopyName", categories[i]) +
                 Attribute("OPFCategoryCopyBackgroundColor", kColors[i % std::size(kColors)]) + "></category>";
    children[listName] = olmxml::ElementXml(listName, inner);
}

// The count is taken from the items, so an empty vector gives a valid document with elementCount
// 0.
std::string Document(std::string_view tag, const std::vector<std::string>& items) {
    std::string xml = "<" + std::string(tag) + " xml:space=\"preserve\" elementCount=\"" + std::to_string(items.size()) +
                      "\">";
    for (const std::string& item : items) xml += item;
    return xml + "</" + std::string(tag) + ">";
}

// Builds the pattern (how often) first and nests it in the recurrence (from when until when). The
// inputs may contradict each other; the flags written here do not.
std::string RecurrenceXml(const OlmRecurrence& r) {
    Children pattern;
    Text(pattern, "OPFRecurrencePatternType", r.type);
    Text(pattern, "OPFRecurrencePatternInterval", std::to_string(r.interval));
    // Zero means not set for day, month and week, and the element is then left out, so a weekly
    // pattern need not mention a day of the month.
    if (r.dayOfMonth != 0) Text(pattern, "OPFRecurrencePatternDayOfMonth", std::to_string(r.dayOfMonth));
    if (r.month != 0) Text(pattern, "OPFRecurrencePatternMonth", std::to_string(r.month));
    if (r.week != 0) Text(pattern, "OPFRecurrencePatternWeek", std::to_string(r.week));
    if (!r.days.empty()) {
        Children days;
        // Each day name becomes an element of its own. The map sorts the names alphabetically, not
        // by weekday, and a day given twice appears once.
        for (const std::string& day : r.days) Text(days, day, "1");
        pattern["OPFRecurrencePatternDaysOfWeek"] = Item("OPFRecurrencePatternDaysOfWeek", days);
    }

    Children recurrence;
    recurrence["OPFRecurrencePattern"] = Item("OPFRecurrencePattern", pattern);
    Text(recurrence, "OPFRecurrenceCopyStartDate", r.start);
    // At most one kind of end holds, in this order: no end, then a count, then a date. With noEnd
    // false, count 10 and an end date set, numbered is true and dated false, so the date is
    // dropped. With neither count nor date, all three flags are "0".
    const bool numbered = !r.noEnd && r.count > 0;
    const bool dated = !r.noEnd && !numbered && !r.endDate.empty();
    Text(recurrence, "OPFRecurrenceIsNoEnd", r.noEnd ? "1" : "0");
    Text(recurrence, "OPFRecurrenceIsNumbered", numbered ? "1" : "0");
    // Archives keep a count in exponent form even when it is not used.
    Text(recurrence, "OPFRecurrenceGetOccurenceCount", olmxml::Number(numbered ? r.count : 10));
    Text(recurrence, "OPFRecurrenceHasEndDate", dated ? "1" : "0");
    // The element is written in every case, with a fixed date when none applies, so only
    // OPFRecurrenceHasEndDate tells whether the value counts. The occurrence count works the same
    // way: it reads "1E1" both for a real count of 10 and for an unused one.
    Text(recurrence, "OPFRecurrenceCopyEndDate", dated ? r.endDate : "2001-01-01T00:00:00");
    return Item("OPFCalendarEventCopyRecurrence", recurrence);
}

}  // namespace

namespace olmxml {

std::string ContactXml(const OlmContactItem& contact) {
    Children children;
    Text(children, "OPFContactCanDelete", "1");
    Text(children, "OPFContactCanEdit", "1");
    Text(children, "OPFContactCopyContactImage", "0");
    Text(children, "OPFContactGetFlagStatus", "0");
    Text(children, "OPFContactIsJapaneseContact", "0");
    Text(children, "OPFContactType", "0");
    // Runs after the fixed defaults and before the lists. A field named "OPFContactCanEdit"
    // therefore replaces the "1" set above, while a field named like one of the lists is itself
    // replaced if that list is not empty.
    for (const auto& [name, text] : contact.fields) Text(children, name, text);
    ContactAddressList(children, "OPFContactCopyEmailAddressList", "OPFContactCopyDefaultEmailAddress",
                contact.emailAddresses);
    ContactAddressList(children, "OPFContactCopyIMAddressList", "OPFContactCopyDefaultIMAddress", contact.imAddresses);
    CategoryList(children, "OPFContactCopyCategoryList", contact.categories);
    if (!contact.children.empty()) {
        std::string inner;
        // Each name is escaped on its own and the joined result goes through ElementXml, because
        // escaping it again would destroy the inner tags.
        for (const std::string& child : contact.children) inner += Element("string", child);
        children["OPFContactCopyChildren"] = ElementXml("OPFContactCopyChildren", inner);
    }
    return Item("contact", children);
}

// Some elements are written even when their text is empty, such as the description and the
// modification date; the group guarded by empty() is left out instead. A test for a missing
// element has to use one of the latter.
std::string AppointmentXml(const OlmAppointmentItem& a) {
    Children children;
    Text(children, "OPFCalendarEventAllowNewTimeProposal", "1");
    Text(children, "OPFCalendarEventCopyDescriptionPlain", a.descriptionPlain);
    Text(children, "OPFCalendarEventCopyFreeBusyStatus", std::to_string(a.freeBusy));
    Text(children, "OPFCalendarEventCopyModDate", a.modDate);
    // Number takes an unsigned value, so the delta must not be negative. 900 is written as "9E2".
    Text(children, "OPFCalendarEventCopyReminderDelta", olmxml::Number(static_cast<uint64_t>(a.reminderDelta)));
    Text(children, "OPFCalendarEventGetHasReminder", Bool(a.hasReminder));
    // Two spellings of a flag occur side by side: plain "1" or "0" here and for recurring, and the
    // exponent form from Bool for the reminder and private flags.
    Text(children, "OPFCalendarEventGetIsAllDayEvent", a.allDay ? "1" : "0");
    Text(children, "OPFCalendarEventGetIsPrivate", Bool(a.isPrivate));
    // Derived from the same member that decides below whether the recurrence element is written,
    // so the two agree.
    Text(children, "OPFCalendarEventIsRecurring", a.recurrence ? "1" : "0");
    Text(children, "OPFCalendarEventSetIsOwner", "1");
    if (!a.summary.empty()) Text(children, "OPFCalendarEventCopySummary", a.summary);
    if (!a.uuid.empty()) Text(children, "OPFCalendarEventCopyUUID", a.uuid);
    if (!a.start.empty()) Text(children, "OPFCalendarEventCopyStartTime", a.start);
    if (!a.end.empty()) Text(children, "OPFCalendarEventCopyEndTime", a.end);
    if (!a.timeZone.empty()) Text(children, "OPFCalendarEventCopyTimeZone", a.timeZone);
    if (!a.location.empty()) Text(children, "OPFCalendarEventCopyLocation", a.location);
    if (!a.organizer.empty()) Text(children, "OPFCalendarEventCopyOrganizer", a.organizer);
    if (!a.attendees.empty()) {
        std::string inner;
        // An attendee without a name gets no name attribute at all, rather than an empty one.
        for (const OlmAttendee& at : a.attendees)
            inner += "<appointmentAttendee xml:space=\"preserve\"" + Attribute("OPFCalendarAttendeeAddress", at.address) +
                     (at.name.empty() ? "" : Attribute("OPFCalendarAttendeeName", at.name)) +
                     Attribute("OPFCalendarAttendeeResponseRequested", at.responseRequested ? "1" : "0") +
                     Attribute("OPFCalendarAttendeeType", std::to_string(at.type)) + "></appointmentAttendee>";
        children["OPFCalendarEventCopyAttendeeList"] = ElementXml("OPFCalendarEventCopyAttendeeList", inner);
    }
    CategoryList(children, "OPFCalendarEventCopyCategoryList", a.categories);
    if (a.recurrence) children["OPFCalendarEventCopyRecurrence"] = RecurrenceXml(*a.recurrence);
    // Comes last, unlike in ContactXml, so a field here can replace anything set above, including
    // the lists and the recurrence.
    for (const auto& [name, text] : a.fields) Text(children, name, text);
    return Item("appointment", children);
}

std::string ContactsDocument(const std::vector<OlmContactItem>& contacts) {
    std::vector<std::string> items;
    for (const OlmContactItem& c : contacts) items.push_back(ContactXml(c));
    return Document("contacts", items);
}

std::string CalendarDocument(const std::vector<OlmAppointmentItem>& appointments) {
    std::vector<std::string> items;
    for (const OlmAppointmentItem& a : appointments) items.push_back(AppointmentXml(a));
    return Document("appointments", items);
}

}  // namespace olmxml

std::string AddContactsDocument(OlmBuilder& builder, std::string_view folder,
                                const std::vector<OlmContactItem>& contacts) {
    // The folder is given without a trailing slash, as one is added here. Only the document is
    // written; a folder entry is up to the caller. A second call for the same folder would use the
    // same entry name.
    std::string name = std::string(folder) + "/Contacts.xml";
    builder.AddDocument(name, olmxml::ContactsDocument(contacts));
    return name;
}

std::string AddCalendarDocument(OlmBuilder& builder, std::string_view folder,
                                const std::vector<OlmAppointmentItem>& appointments) {
    std::string name = std::string(folder) + "/Calendar.xml";
    builder.AddDocument(name, olmxml::CalendarDocument(appointments));
    return name;
}

// Leaves the archive open, so the caller can add more entries before calling Finish.
void AddSampleItems(OlmBuilder& builder) {
    AddSampleContent(builder);
    AddContactsDocument(builder, kOlmLocalContacts, SampleContacts());
    AddCalendarDocument(builder, kOlmLocalCalendar, SampleAppointments());
}

// Answers pairs of entry name and content in the order the proxy delivers them. An archive that
// does not open gives an empty result, and an entry that cannot be read is skipped, so a test that
// expects a document should check that it is there.
std::vector<std::pair<std::string, std::string>> ReadArchiveDocuments(const std::filesystem::path& archive,
                                                                      std::string_view suffix) {
    std::vector<std::pair<std::string, std::string>> documents;
    OLMFileProxy proxy(archive.string());
    if (!proxy.Open()) return documents;
    proxy.Rewind();
    ZipEntryInfo info;
    while (proxy.NextEntry(info)) {
        // The length test has to come first: for a name shorter than the suffix the subtraction
        // would wrap around to a huge position and compare would throw. With ".xml" and
        // "Categories.xml" the comparison starts at position 10. An empty suffix matches every
        // name.
        if (info.name.size() < suffix.size() ||
            info.name.compare(info.name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        ByteVector bytes;
        if (!proxy.ReadEntry(info.position, bytes)) continue;
        documents.emplace_back(info.name, std::string(bytes.begin(), bytes.end()));
    }
    return documents;
}

std::vector<OlmContactItem> SampleContacts() {
    OlmContactItem full;
    // Values hold semicolons, commas, ampersands and line breaks, which output formats tend to
    // treat specially. The ü is spelled as its two UTF-8 bytes; the escape \xBC ends where it
    // should because the next letter, l, is not a hexadecimal digit.
    full.fields = {
        {"OPFContactCopyDisplayName", "Ann Lee-M\xC3\xBCller"},
        {"OPFContactCopyFirstName", "Ann"},
        {"OPFContactCopyLastName", "Lee-M\xC3\xBCller"},
        {"OPFContactCopyMiddleName", "B."},
        {"OPFContactCopyNickName", "Annie"},
        {"OPFContactCopyBusinessCompany", "Acme; Inc."},
        {"OPFContactCopyBusinessDepartment", "R&D"},
        {"OPFContactCopyBusinessTitle", "Engineer"},
        {"OPFContactCopyBusinessStreetAddress", "1 Main St\nSuite 5"},
        {"OPFContactCopyBusinessCity", "Springfield"},
        {"OPFContactCopyBusinessZip", "12345"},
        {"OPFContactCopyBusinessCountry", "USA"},
        {"OPFContactCopyHomeCity", "Shelbyville"},
        {"OPFContactCopyHomePhone", "+1 555 0100"},
        {"OPFContactCopyCellPhone", "+1 555 0101"},
        {"OPFContactCopyBusinessFax", "+1 555 0102"},
        {"OPFContactCopyCustomPhone1", "+1 555 0103"},
        {"OPFContactCopyHomeWebPage", "https://example.org/ann"},
        {"OPFContactCopyBirthday", "1980-05-17T00:00:00"},
        {"OPFContactCopyAnniversary", "2005-09-03T00:00:00"},
        {"OPFContactCopySpousesName", "Bob"},
        {"OPFContactCopyInterests", "Sailing, chess"},
        {"OPFContactCopyNotesPlain", "Met at the fair.\nLikes tea."},
        {"OPFContactCopyModDate", "2017-10-17T09:55:44"},
    };
    // The first address is flagged and becomes the default. The chat address below is not flagged
    // and becomes the default only because it is first in its list.
    full.emailAddresses = {{"ann@example.com", true, 0}, {"ann.home@example.net", false, 1}};
    full.imAddresses = {{"ann.im", false, 5}};
    // The second category is one name that contains a comma, not two categories.
    full.categories = {"Friends", "Work, private"};
    full.children = {"Cy", "Di"};

    // Has a display name but no first or last name, and no addresses, so none of the list elements
    // appear in its XML.
    OlmContactItem nameOnly;
    nameOnly.fields = {{"OPFContactCopyDisplayName", "Stephan Waechter"},
                       {"OPFContactCopyModDate", "2017-10-17T09:55:44"}};

    OlmContactItem im;
    im.fields = {{"OPFContactCopyDisplayName", "Echo / Sound Test Service"},
                 {"OPFContactCopyFirstName", "Echo / Sound Test Service"},
                 {"OPFContactCopyNickName", "echo123"},
                 {"OPFContactCopyNotesPlain", "Hi, this is the sound test service.\n"}};
    im.imAddresses = {{"echo123", true, 3}};
    return {full, nameOnly, im};
}

std::vector<OlmAppointmentItem> SampleAppointments() {
    OlmAppointmentItem meeting;
    meeting.summary = "Design review; part 2";
    meeting.uuid = "5d3c2b1a-0000-4000-8000-00000000000a";
    meeting.start = "2019-03-05T14:00:00";
    meeting.end = "2019-03-05T15:30:00";
    meeting.location = "Room 4, Building B";
    meeting.organizer = "ann@example.com";
    meeting.descriptionPlain = "Agenda:\n1. Scope\n2. Dates";
    meeting.hasReminder = true;
    meeting.reminderDelta = 900;
    // The second attendee has no name, which exercises the left-out attribute, and differs from
    // the first in type and in the response flag.
    meeting.attendees = {{"bob@example.com", "Bob Smith", 0, true}, {"cy@example.com", "", 2, false}};
    meeting.categories = {"Work", "Review"};

    OlmAppointmentItem holiday;
    holiday.summary = "New Year's Day";
    holiday.uuid = "5d3c2b1a-0000-4000-8000-00000000000b";
    // Spans exactly 24 hours, but from 23:00 to 23:00: taken as UTC, that is midnight to midnight
    // on 1 January in a zone one hour ahead. The pattern below uses the local date, day 1 of month
    // 1, not the 31 December of the start time.
    holiday.start = "2011-12-31T23:00:00";
    holiday.end = "2012-01-01T23:00:00";
    holiday.allDay = true;
    holiday.freeBusy = 0;
    OlmRecurrence yearly;
    yearly.type = "OPFRecurrencePatternAbsoluteYearly";
    yearly.start = holiday.start;
    yearly.dayOfMonth = 1;
    yearly.month = 1;
    holiday.recurrence = yearly;

    OlmAppointmentItem weekly;
    weekly.summary = "Stand-up";
    weekly.start = "2019-03-04T08:00:00";
    weekly.end = "2019-03-04T08:15:00";
    OlmRecurrence everyOtherWeek;
    everyOtherWeek.type = "OPFRecurrencePatternWeekly";
    everyOtherWeek.start = weekly.start;
    everyOtherWeek.interval = 2;
    // The start, 4 March 2019, is a Monday, so it falls on one of the days in the pattern.
    everyOtherWeek.days = {"monday", "wednesday"};
    // Needed for the count to take effect: with noEnd true, RecurrenceXml ignores it. As set, the
    // series is marked as numbered with "1E1" occurrences and no end date.
    everyOtherWeek.noEnd = false;
    everyOtherWeek.count = 10;
    weekly.recurrence = everyOtherWeek;
    return {meeting, holiday, weekly};
}

}  // namespace menvara::test
