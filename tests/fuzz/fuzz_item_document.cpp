// Fuzz target of the archive's item documents: the bytes as a mail document,
// converted to RFC 822 in its EML and its mbox form; and, when they parse as a
// contacts or calendar document, every item converted to vCard (all three
// flavours) or to iCalendar events (host zone and the item's own zone).
#include "olm/OLMAppointment.h"
#include "olm/OLMAppointmentToICSConverter.h"
#include "olm/OLMContact.h"
#include "olm/OLMContactToVCFConverter.h"
#include "olm/OLMEmailMessage.h"
#include "olm/OLMMessageToRFCConverter.h"
#include "tests/fuzz/FuzzSupport.h"

#include <pugixml.hpp>

#include <cstdint>
#include <string>

using namespace menvara::fuzz;

namespace {

void Mail(const uint8_t* data, size_t size) {
    OLMEmailMessage message(reinterpret_cast<const char*>(data), size, OLMAttachmentPositions{});
    for (const bool mbox : {false, true}) {
        OLMMessageToRFCConverter converter(mbox, mbox, 17);
        NullStream out;
        converter.Convert(out, &message, nullptr);
    }
    OLMMessageToRFCConverter prefixed(false, false, 3);
    NullStream out;
    prefixed.Convert(out, &message, std::string("Fwd: "), nullptr);
}

void Items(const uint8_t* data, size_t size) {
    pugi::xml_document document;
    if (!document.load_buffer(data, size, pugi::parse_full, pugi::encoding_utf8)) return;
    // The store takes the list's first element child, then the named siblings.
    if (pugi::xml_node list = document.child("contacts")) {
        for (pugi::xml_node node : list.children()) {
            if (node.type() != pugi::node_element) continue;
            OLMContact contact(node);
            for (const int32_t flavour : {VCardFlavour::General, VCardFlavour::Apple, VCardFlavour::Package}) {
                OLMContactToVCFConverter converter(flavour);
                NullStream out;
                converter.Convert(out, contact);
            }
        }
    }
    if (pugi::xml_node list = document.child("appointments")) {
        for (pugi::xml_node node : list.children()) {
            if (node.type() != pugi::node_element) continue;
            OLMAppointment appointment(node);
            for (const bool useDefaultZone : {true, false}) {
                OLMAppointmentToICSConverter converter(useDefaultZone);
                NullStream out;
                converter.Convert(out, appointment);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool pinned = (PinHost(), true);
    (void)pinned;
    Mail(data, size);
    Items(data, size);
    return 0;
}
