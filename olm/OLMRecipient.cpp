/*
 * Copies an address element's attributes into fields that stay readable without the XML document.
 */
#include "olm/OLMRecipient.h"

// pugixml gives "" for a missing attribute, so these reads need no check.
OLMRecipient::OLMRecipient(pugi::xml_node element, int kind)
    : IXMLPropertyContainer(element),
      m_kind(kind),
      m_address(element.attribute("OPFContactEmailAddressAddress").value()),
      m_name(element.attribute("OPFContactEmailAddressName").value()),
      m_addressType(ReadInteger(element.attribute("OPFContactEmailAddressType").value())) {}
