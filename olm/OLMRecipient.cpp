#include "olm/OLMRecipient.h"

OLMRecipient::OLMRecipient(pugi::xml_node element, int kind)
    : IXMLPropertyContainer(element),
      kind_(kind),
      address_(element.attribute("OPFContactEmailAddressAddress").value()),
      name_(element.attribute("OPFContactEmailAddressName").value()),
      addressType_(ReadInteger(element.attribute("OPFContactEmailAddressType").value())) {}
