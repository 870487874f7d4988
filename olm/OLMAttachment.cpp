#include "olm/OLMAttachment.h"

OLMAttachment::OLMAttachment(pugi::xml_node element)
    : IXMLPropertyContainer(element),
      size_(ReadInteger64(element.attribute("OPFAttachmentContentFileSize").value())),
      hasSize_(static_cast<bool>(element.attribute("OPFAttachmentContentFileSize"))),
      url_(element.attribute("OPFAttachmentURL").value()),
      name_(element.attribute("OPFAttachmentName").value()),
      kind_(OLMAttachmentKind::Ordinary),
      contentId_(element.attribute("OPFAttachmentContentID").value()),
      extension_(element.attribute("OPFAttachmentContentExtension").value()),
      contentLocation_(element.attribute("OPFAttachmentContentLocation").value()) {
    pugi::xml_attribute type = element.attribute("OPFAttachmentContentType");
    contentType_ = type ? type.value() : "application/octetstream";
    if (type && contentType_ == "message/rfc822") kind_ = OLMAttachmentKind::EmbeddedMessage;
    // A stored size of 0 marks an empty attachment, whatever its type. A record
    // without a size says nothing about its content.
    if (hasSize_ && size_ == 0) kind_ = OLMAttachmentKind::Empty;
}
