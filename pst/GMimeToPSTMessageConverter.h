#pragma once
// A message parsed by GMime to a PST message: header properties, addresses and
// recipients, then either the protected content of a signed or encrypted message as
// one attachment, or the bodies, attachments and attached messages of a plain one.
// The caller commits the message.
#include <gmime/gmime.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/MimeHelpers.h"
#include "pst/PSTConversionContext.h"

namespace DrovaneMIMEEngineCommon {

// Attached messages nested deeper than this are kept as .eml files.
constexpr int kMaxEmbeddedMessageDepth = 32;

// (display name, address) of every mailbox of the list in order; a group gives its
// members (groups inside groups too), never the group itself.
std::vector<std::pair<std::wstring, std::wstring>> MailboxesOf(InternetAddressList* list);

class GMimeToPSTMessageConverter {
public:
    explicit GMimeToPSTMessageConverter(PSTConversionContext& context, int depth = 0)
        : m_context(context), m_depth(depth) {}
    virtual ~GMimeToPSTMessageConverter() = default;

    // 2 without a message, else 0. Does not commit the target.
    virtual int Convert(GMimeMessage* message, const PSTMessage& target);
    // 1 multipart/signed, 2 application/(x-)pkcs7-mime, 0 otherwise.
    virtual int ClassifyMessage(GMimeMessage* message);
    virtual int ConvertSigned(GMimeMessage* message, const PSTMessage& target);
    virtual int ConvertEncrypted(GMimeMessage* message, const PSTMessage& target);
    virtual int ConvertPlain(GMimeMessage* message, MessageParts& parts, const PSTMessage& target);

    void WriteHeaders(GMimeMessage* message, const PSTMessage& target);
    void WriteFromAndSender(GMimeMessage* message, const PSTMessage& target);
    void WriteReceivedBy(GMimeMessage* message, const PSTMessage& target);
    void WriteReplyTo(GMimeMessage* message, const PSTMessage& target);
    void WriteRecipients(GMimeMessage* message, const PSTMessage& target);
    std::wstring AddRecipientList(const PSTMessage& target, InternetAddressList* list, int32_t type);
    void WriteBodies(MessageParts& parts, const PSTMessage& target);
    void WriteAttachments(MessageParts& parts, const PSTMessage& target);
    void AddPartAttachment(const PSTMessage& target, GMimeObject* part, const std::wstring& contentLocation);
    void AddMessagePart(const PSTMessage& target, GMimeObject* messagePart);

private:
    PSTConversionContext& m_context;
    int m_depth;
};

}  // namespace DrovaneMIMEEngineCommon

namespace DrovaneMIMEEngineCommon {

// The four properties of one address (entry id, name, address type, address) under
// the given tags; shared by the mail converters.
struct AddressTags {
    uint32_t entryId, name, addressType, address;
};
extern const AddressTags kSentRepresentingTags;
extern const AddressTags kSenderTags;
extern const AddressTags kReceivedByTags;

// A normalized SMTP address entry with its one-off entry id.
PSTAddressEntry MakeAddressEntry(std::wstring name, std::wstring address);
void WriteAddressEntry(const PSTMessage& target, const PSTAddressEntry& entry, const AddressTags& tags);
// PidTagReplyRecipientNames, the addresses text and PidTagReplyRecipientEntries for the
// (name, address) pairs; nothing for none.
void WriteReplyRecipients(const PSTMessage& target, const std::vector<std::pair<std::wstring, std::wstring>>& list);

}  // namespace DrovaneMIMEEngineCommon
