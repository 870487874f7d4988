// Converts 10,000 contacts to vCard (each flavour) and 10,000 appointments to
// VEVENT text, from documents made by the fixture writer, and reports items per
// second and output MB/s. Not run by the tests.
//
//   bench_item_conversion
#include "bench/BenchSupport.h"
#include "olm/OLMAppointment.h"
#include "olm/OLMAppointmentToICSConverter.h"
#include "olm/OLMContact.h"
#include "olm/OLMContactToVCFConverter.h"
#include "tests/support/OlmItemDocuments.h"

#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace menvara::test;
using namespace menvara::bench;

namespace {

constexpr unsigned kItems = 10000;

void Report(const char* what, size_t items, size_t bytes, Clock::time_point start) {
    const double seconds = Seconds(start);
    std::printf("%-36s %8.3f s  %10.0f items/s  %8.1f MB/s\n", what, seconds, items / seconds, bytes / seconds / 1e6);
}

}  // namespace

int main() {
    const std::vector<OlmContactItem> contactKinds = SampleContacts();
    const std::vector<OlmAppointmentItem> appointmentKinds = SampleAppointments();
    std::vector<OlmContactItem> contacts;
    std::vector<OlmAppointmentItem> appointments;
    // The samples repeat in turn: with 3 kinds, item 7 is a copy of kind 1. Both sample lists must
    // be non-empty, or the remainder divides by zero.
    for (unsigned i = 0; i < kItems; ++i) {
        contacts.push_back(contactKinds[i % contactKinds.size()]);
        appointments.push_back(appointmentKinds[i % appointmentKinds.size()]);
        // Copies of one kind would otherwise all carry that kind's uuid.
        appointments.back().uuid.clear();
    }
    const std::string contactsXml = olmxml::ContactsDocument(contacts);
    const std::string calendarXml = olmxml::CalendarDocument(appointments);

    // Building and parsing the documents happens before any clock starts, so the reported times
    // leave both out.
    pugi::xml_document contactsDoc;
    pugi::xml_document calendarDoc;
    if (!contactsDoc.load_buffer(contactsXml.data(), contactsXml.size()) ||
        !calendarDoc.load_buffer(calendarXml.data(), calendarXml.size())) {
        std::fprintf(stderr, "fixture documents do not parse\n");
        return 1;
    }

    // Each flavour walks the same parsed document with a clock and totals of its own, so the lines
    // compare directly.
    for (int32_t flavour : {VCardFlavour::General, VCardFlavour::Apple, VCardFlavour::Package}) {
        const auto start = Clock::now();
        size_t bytes = 0;
        size_t items = 0;
        OLMContactToVCFConverter converter(flavour);
        // pugixml gives an empty range when the root element is absent, so a mismatch in element
        // names shows up as 0 items/s, not as an error.
        for (pugi::xml_node node : contactsDoc.child("contacts").children("contact")) {
            OLMContact contact(node);
            std::ostringstream out;
            converter.Convert(out, contact);
            // str() copies the text, and that copy is part of the measured time.
            bytes += out.str().size();
            ++items;
        }
        const std::string label = "contacts to vCard, flavour " + std::to_string(flavour);
        Report(label.c_str(), items, bytes, start);
    }

    const auto start = Clock::now();
    size_t bytes = 0;
    size_t items = 0;
    for (pugi::xml_node node : calendarDoc.child("appointments").children("appointment")) {
        OLMAppointment appointment(node);
        // Its construction is timed once per item, whereas the contacts share one converter per
        // flavour.
        OLMAppointmentToICSConverter converter(true);  // one per event, as the calendar asset does
        std::ostringstream out;
        converter.Convert(out, appointment);
        bytes += out.str().size();
        ++items;
    }
    Report("appointments to VEVENT", items, bytes, start);
    return 0;
}
