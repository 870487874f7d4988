#pragma once
// A mail message of an .olm archive: one XML document ("emails" / "email")
// with its addresses and attachment records.
#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ByteVector.h"
#include "olm/OLMAttachment.h"
#include "olm/OLMMessageBodyStream.h"
#include "olm/OLMRecipient.h"
#include "olm/XMLPropertyContainer.h"

// Full stored path of an attachment entry -> position of that entry in the archive.
using OLMAttachmentPositions = std::map<std::string, uint64_t>;

// The message owns its parsed document; the element handle and every record
// handed out point into it. The From and Sender records and the recipient and
// attachment lists are built on first use and then kept. A message is used by
// one thread at a time.
class OLMEmailMessage final : public IXMLPropertyContainer {
public:
    using RecipientIterator = std::vector<OLMRecipient>::const_iterator;
    using AttachmentIterator = std::vector<OLMAttachment>::const_iterator;

    // Parses `length` bytes of UTF-8 XML. A document that does not parse, or
    // has no "emails"/"email" element, gives a message without properties:
    // every getter answers false and the lists are empty (HasParseError tells
    // the first case apart).
    OLMEmailMessage(const char* bytes, size_t length, const OLMAttachmentPositions& attachmentPositions);
    // The same over bytes the message takes over: the document is parsed where they
    // lie, so a large message is held once, not twice.
    OLMEmailMessage(ByteVector bytes, const OLMAttachmentPositions& attachmentPositions);
    OLMEmailMessage(const OLMEmailMessage&) = delete;
    OLMEmailMessage& operator=(const OLMEmailMessage&) = delete;

    // The mail tag table: 12 tags, 11 element names; nullptr for every other tag.
    const char* GetTagName(uint32_t tag) const override;

    // "OPFMessageGetIsRead" present and non-zero.
    virtual bool IsRead() const;
    // "OPFMessageGetHasHTML" present and non-zero.
    virtual bool HasHTML() const;
    // Always 65001 (UTF-8).
    virtual int GetHTMLCodePage() const;
    // False (output untouched) without HasHTML or without the HTML element;
    // otherwise the HTML text.
    virtual bool GetHTMLBody(std::string& html) const;
    // The raw MIME source ("OPFMessageCopySource") when the archive kept it.
    virtual bool GetSource(std::string& source) const;
    // Always true: a plain body can always be given.
    virtual bool HasPlainText() const;
    // Always 65001 (UTF-8).
    virtual int GetBodyCodePage() const;
    // The plain-text body. Without HTML and rich text: the stored body. With
    // either: the HTML body converted to text; when there is no HTML element
    // (or it cannot be converted), the stored body. False when neither exists.
    virtual bool GetBody(std::string& text) const;
    // The stored body as it lies in the document, without a copy, when GetBody would
    // answer exactly it (no HTML or rich text, one text node); false otherwise.
    bool GetStoredBodyView(std::string_view& text) const;
    // "OPFMessageGetHasRichText" present and non-zero.
    virtual bool HasRichText() const;
    // Byte length of the message document.
    virtual uint64_t GetSize() const;

    // The From address (kind 5), or none; searched again until found, then kept.
    std::shared_ptr<OLMRecipient> GetFrom() const;
    // The Sender address (kind 4), or none; the same rules.
    std::shared_ptr<OLMRecipient> GetSender() const;

    // To, then Cc, then Bcc, then Reply-To, each in document order.
    RecipientIterator RecipientsBegin() const;
    RecipientIterator RecipientsEnd() const;

    // Attachment records in document order.
    AttachmentIterator AttachmentsBegin() const;
    AttachmentIterator AttachmentsEnd() const;

    // Names of the "category" entries of "OPFMessageCopyCategoryList"; empty names skipped.
    std::vector<std::string> GetCategories() const;

    // Archive position of the attachment entry stored under `url`; 0 when unknown.
    uint64_t GetAttachmentEntryOffset(const std::string& url) const;
    // Whether the archive has an entry stored under `url` (a position of 0 can be
    // a real entry).
    bool HasAttachmentEntry(const std::string& url) const;
    // Records the archive position of the entry stored under `url` (an entry the
    // constructor's positions did not name).
    void AddAttachmentEntry(const std::string& url, uint64_t position) { m_attachmentPositions[url] = position; }

    // Body contents were left in the archive (the document was parsed without them):
    // the getters read them from there through `archive`. GetSize answers documentSize.
    void SetDeferredBodies(const OLMDeferredBodies& bodies, std::shared_ptr<OLMFileProxy> archive,
                           uint64_t documentSize);
    // Where the stored body lies in the archive, when it was left there and GetBody
    // would answer exactly it (no HTML or rich text, or no HTML element).
    bool GetDeferredBody(OLMDeferredText& text) const;
    // Where the HTML text lies in the archive, when it was left there (the HTML
    // flag is the caller's to check).
    bool GetDeferredHTMLBody(OLMDeferredText& text) const;
    // Where the HTML text lies when it was left there and GetBody would answer it
    // converted to plain text (HTML or rich text flagged).
    bool GetDeferredHTMLForBody(OLMDeferredText& text) const;
    // Where the MIME source lies, when it was left in the archive.
    bool GetDeferredSource(OLMDeferredText& text) const;

    // True when the document's bytes were not well-formed XML.
    bool HasParseError() const { return m_parseError; }

private:
    bool FlagElement(const char* name) const;
    // The element's text when it was left in the archive; nullptr otherwise.
    const OLMDeferredText* DeferredText(OLMBodyElement element) const;
    bool ReadElement(const char* name, std::string& text) const;
    std::shared_ptr<OLMRecipient> FindAddress(const char* listName, int kind) const;
    void LoadRecipients() const;
    void LoadAttachments() const;

    std::shared_ptr<pugi::xml_document> m_document;
    mutable std::shared_ptr<OLMRecipient> m_from;
    mutable std::shared_ptr<OLMRecipient> m_sender;
    mutable std::shared_ptr<std::vector<OLMRecipient>> m_recipients;
    mutable std::shared_ptr<std::vector<OLMAttachment>> m_attachments;
    OLMAttachmentPositions m_attachmentPositions;
    OLMDeferredBodies m_deferred;
    std::shared_ptr<OLMFileProxy> m_deferredArchive;  // set when a body was left in the archive
    uint64_t m_size;
    bool m_parseError = false;
};
