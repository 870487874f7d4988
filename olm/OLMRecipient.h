#pragma once
// An address of an archive mail message (To, Cc, Bcc, Reply-To, Sender, From).
#include <string>

#include "olm/XMLPropertyContainer.h"

// Where a recipient record comes from.
namespace OLMRecipientKind {
constexpr int To = 1;       // children of "OPFMessageCopyToAddresses"
constexpr int Cc = 2;       // children of "OPFMessageCopyCCAddresses"
constexpr int Bcc = 3;      // children of "OPFMessageCopyBCCAddresses"
constexpr int Sender = 4;   // "emailAddress" of "OPFMessageCopySenderAddress"
constexpr int From = 5;     // "emailAddress" of "OPFMessageCopyFromAddresses"
constexpr int ReplyTo = 6;  // children of "OPFMessageCopyReplyToAddresses"
}  // namespace OLMRecipientKind

// Read from the attributes of one address element. The element handle points
// into the message's document and is valid while the message lives. The
// record keeps the base class's GetTagName (it is read through its fields).
class OLMRecipient final : public IXMLPropertyContainer {
public:
    OLMRecipient(pugi::xml_node element, int kind);

    int GetKind() const { return m_kind; }
    // "OPFContactEmailAddressAddress"; empty when absent.
    const std::string& GetAddress() const { return m_address; }
    // "OPFContactEmailAddressName"; empty when absent.
    const std::string& GetName() const { return m_name; }
    // "OPFContactEmailAddressType" as a number; 0 when absent.
    int GetAddressType() const { return m_addressType; }

private:
    int m_kind;
    std::string m_address;
    std::string m_name;
    int m_addressType;
};
