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
class OLMAttachment : public IXMLPropertyContainer {
public:
    explicit OLMAttachment(pugi::xml_node element);
    OLMAttachment(const OLMAttachment&) = default;
    OLMAttachment& operator=(const OLMAttachment&) = default;

    // "OPFAttachmentContentFileSize" (the archive writes it as "9.6239E4"); 0 when absent.
    int64_t GetSize() const { return size_; }
    // Whether the record states a size at all; a record without one is not empty.
    bool HasSize() const { return hasSize_; }
    // "OPFAttachmentURL": full stored path of the attachment's archive entry.
    const std::string& GetURL() const { return url_; }
    // "OPFAttachmentName": the file name.
    const std::string& GetName() const { return name_; }
    // An OLMAttachmentKind code.
    int GetKind() const { return kind_; }
    // "OPFAttachmentContentID".
    const std::string& GetContentID() const { return contentId_; }
    // "OPFAttachmentContentType"; "application/octetstream" when absent.
    const std::string& GetContentType() const { return contentType_; }
    // "OPFAttachmentContentExtension".
    const std::string& GetExtension() const { return extension_; }
    // A second name; archive attachments never have one.
    const std::string& GetSecondName() const { return secondName_; }
    // "OPFAttachmentContentLocation".
    const std::string& GetContentLocation() const { return contentLocation_; }

private:
    int64_t size_;
    bool hasSize_;
    std::string url_;
    std::string name_;
    int kind_;
    std::string contentId_;
    std::string contentType_;
    std::string extension_;
    std::string secondName_;
    std::string contentLocation_;
};
