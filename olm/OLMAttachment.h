#pragma once
// An attachment record of an archive mail message, read from the attributes of
// one child of "OPFMessageCopyAttachmentList".
#include <cstdint>
#include <string>

#include "olm/XMLPropertyContainer.h"

namespace OLMAttachmentKind {
constexpr int Ordinary = 1;         // a file
constexpr int Empty = 4;            // a stored size of 0
constexpr int EmbeddedMessage = 5;  // content type exactly "message/rfc822"
}  // namespace OLMAttachmentKind

// The element handle points into the message's document and is valid while the
// message lives (copies included). The record keeps the base class's
// GetTagName (it is read through its fields).
class OLMAttachment final : public IXMLPropertyContainer {
public:
    explicit OLMAttachment(pugi::xml_node element);
    OLMAttachment(const OLMAttachment&) = default;
    OLMAttachment& operator=(const OLMAttachment&) = default;

    // "OPFAttachmentContentFileSize" (the archive writes it as "9.6239E4"); 0 when absent.
    int64_t GetSize() const { return m_size; }
    // Whether the record states a size at all; a record without one is not empty.
    bool HasSize() const { return m_hasSize; }
    // "OPFAttachmentURL": full stored path of the attachment's archive entry.
    const std::string& GetURL() const { return m_url; }
    // "OPFAttachmentName": the file name.
    const std::string& GetName() const { return m_name; }
    // An OLMAttachmentKind code.
    int GetKind() const { return m_kind; }
    // "OPFAttachmentContentID".
    const std::string& GetContentID() const { return m_contentId; }
    // "OPFAttachmentContentType"; "application/octetstream" when absent.
    const std::string& GetContentType() const { return m_contentType; }
    // "OPFAttachmentContentExtension".
    const std::string& GetExtension() const { return m_extension; }
    // A second name; archive attachments never have one.
    const std::string& GetSecondName() const { return m_secondName; }
    // "OPFAttachmentContentLocation".
    const std::string& GetContentLocation() const { return m_contentLocation; }

private:
    int64_t m_size;
    bool m_hasSize;
    std::string m_url;
    std::string m_name;
    int m_kind;
    std::string m_contentId;
    std::string m_contentType;
    std::string m_extension;
    std::string m_secondName;
    std::string m_contentLocation;
};
