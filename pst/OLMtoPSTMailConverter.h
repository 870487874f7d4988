#pragma once
// One archive mail item to one PST message. An item that kept its raw MIME source is
// converted from that source; otherwise, or when the source does not parse as a
// message, from the item's fields, recipients, bodies and attachments. Either way the
// message gets the item's categories and a message class ("IPM.Note" unless a signed or
// encrypted source names its own), and is committed.
#include <memory>

#include "engine/MimeHelpers.h"
#include "olm/OLMEmailMessage.h"
#include "olm/OLMFileProxy.h"
#include "pst/PSTConversionContext.h"

namespace DrovaneMIMEEngineCommon {

// Parses message bytes with GMime's default options; null when they hold no message
// (no header at all).
GMimeMessagePtr ParseMimeBytes(const char* bytes, size_t length);

class OLMtoPSTMailConverter {
public:
    OLMtoPSTMailConverter(PSTConversionContext& context, OLMFileProxy* archive) : m_context(context), m_archive(archive) {}
    virtual ~OLMtoPSTMailConverter() = default;

    // 2 without an item; 0 otherwise, the message committed.
    virtual int Convert(const OLMEmailMessage* item, const PSTMessage& target);

private:
    void WriteMessageProperties(const OLMEmailMessage& item, const PSTMessage& target);
    void WriteCategories(const OLMEmailMessage& item, const PSTMessage& target);
    void WriteRecipients(const OLMEmailMessage& item, const PSTMessage& target);
    void WriteBodies(const OLMEmailMessage& item, const PSTMessage& target);
    void WriteAttachments(const OLMEmailMessage& item, const PSTMessage& target);
    void AddFileAttachment(const OLMAttachment& attachment, uint64_t position, const PSTMessage& target);
    void AddMessageAttachment(uint64_t position, const PSTMessage& target);

    PSTConversionContext& m_context;
    OLMFileProxy* m_archive;
};

}  // namespace DrovaneMIMEEngineCommon
