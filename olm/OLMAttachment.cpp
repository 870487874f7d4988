#include "olm/OLMAttachment.h"

OLMAttachment::OLMAttachment(pugi::xml_node element)
    : IXMLPropertyContainer(element),
      m_size(ReadInteger64(element.attribute("OPFAttachmentContentFileSize").value())),
      m_hasSize(static_cast<bool>(element.attribute("OPFAttachmentContentFileSize"))),
      m_url(element.attribute("OPFAttachmentURL").value()),
      m_name(element.attribute("OPFAttachmentName").value()),
      m_kind(OLMAttachmentKind::Ordinary),
      m_contentId(element.attribute("OPFAttachmentContentID").value()),
      m_extension(element.attribute("OPFAttachmentContentExtension").value()),
      m_contentLocation(element.attribute("OPFAttachmentContentLocation").value()) {
    pugi::xml_attribute type = element.attribute("OPFAttachmentContentType");
    m_contentType = type ? type.value() : "application/octetstream";
    if (type && m_contentType == "message/rfc822") m_kind = OLMAttachmentKind::EmbeddedMessage;
    // A stored size of 0 marks an empty attachment, whatever its type. A record
    // without a size says nothing about its content.
    if (m_hasSize && m_size == 0) m_kind = OLMAttachmentKind::Empty;
}
