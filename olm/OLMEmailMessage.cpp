/*
 * Parses one message document in place and answers questions about it from the resulting tree.
 * Most getters look up a child of the email element when asked; sender, recipients and attachments
 * are built on first use and kept, even by const methods, so one message must not be used from
 * several threads at once without a lock. Large texts may have stayed in the archive:
 * SetDeferredBodies then tells where they are. The GetDeferred methods hand out that place for
 * streaming, while the plain getters read the whole text into memory.
 */
#include "olm/OLMEmailMessage.h"

#include "engine/BodyText.h"
#include "common/DiagnosticStream.h"
#include "olm/OLMFileProxy.h"

namespace {
constexpr int kUTF8CodePage = 65001;
}

namespace {

// A parsed document and the bytes it was parsed in, which its strings point into.
struct DocumentInPlace {
    // Declared before the document so that it is destroyed after it. The vector must not grow or
    // change once parsed, since the tree points into its memory.
    ByteVector bytes;
    pugi::xml_document document;
};

}  // namespace

// Copies the bytes because parsing in place writes into its buffer; the caller's memory stays
// unchanged and may be freed afterwards.
OLMEmailMessage::OLMEmailMessage(const char* bytes, size_t length, const OLMAttachmentPositions& attachmentPositions)
    : OLMEmailMessage(ByteVector(bytes, bytes + length), attachmentPositions) {}

// The size is taken in the initializer list, before the body moves the bytes away.
OLMEmailMessage::OLMEmailMessage(ByteVector bytes, const OLMAttachmentPositions& attachmentPositions)
    : m_attachmentPositions(attachmentPositions), m_size(bytes.size()) {
    auto holder = std::make_shared<DocumentInPlace>();
    holder->bytes = std::move(bytes);
    // Points to the document but shares ownership of the whole holder, so the bytes live as long
    // as any copy of m_document.
    m_document = std::shared_ptr<pugi::xml_document>(holder, &holder->document);
    // parse_full also keeps comments, processing instructions and the doctype as nodes, so code
    // that walks children has to check node types.
    pugi::xml_parse_result result = m_document->load_buffer_inplace(holder->bytes.data(), holder->bytes.size(),
                                                                   pugi::parse_full, pugi::encoding_utf8);
    if (!result) {
        // A broken document gives a message without properties, not a partial one.
        DV_ERROR("Unable to parse message document: %s at offset %lld\n", result.description(),
                 static_cast<long long>(result.offset));
        m_parseError = true;
        // Leaves an empty tree, so the lookup below yields a null element and later lookups find
        // nothing.
        m_document->reset();
    }
    // A null node answers child() with another null node, so missing levels need no check. A
    // well-formed document without this path also gives a message without properties, but does not
    // set m_parseError.
    m_element = m_document->child("emails").child("email");
}

// Answers nullptr for a tag that has no element here. Both HTML tags lead to the same element.
const char* OLMEmailMessage::GetTagName(uint32_t tag) const {
    switch (tag) {
        case MapiTag::Importance: return "OPFMessageGetPriority";
        case MapiTag::Subject: return "OPFMessageCopySubject";
        case MapiTag::ClientSubmitTime: return "OPFMessageCopySentTime";
        case MapiTag::ConversationTopic: return "OPFMessageCopyThreadTopic";
        case MapiTag::MessageDeliveryTime: return "OPFMessageCopyReceivedTime";
        case MapiTag::Body: return "OPFMessageCopyBody";
        case MapiTag::HtmlText:
        case MapiTag::HtmlBinary: return "OPFMessageCopyHTMLBody";
        case MapiTag::InternetMessageId: return "OPFMessageCopyMessageID";
        case MapiTag::InternetReferences: return "OPFMessageCopyReferences";
        case MapiTag::InReplyToId: return "OPFMessageCopyInReplyTo";
        case MapiTag::LastModificationTime: return "OPFMessageCopyModDate";
        default: return nullptr;
    }
}

// A missing element counts as false, the same as a stored 0; any other number is true.
bool OLMEmailMessage::FlagElement(const char* name) const {
    pugi::xml_node child = m_element.child(name);
    return child && ReadInteger(ElementText(child)) != 0;
}

// False means that the element is missing; an empty element answers true with empty text. A
// deferred text is fetched from the archive, but its element must still be in the document to be
// found.
bool OLMEmailMessage::ReadElement(const char* name, std::string& text) const {
    pugi::xml_node child = m_element.child(name);
    if (!child) return false;
    if (m_deferredArchive) {
        for (size_t k = 0; k < kOLMBodyElementCount; ++k) {
            const auto element = static_cast<OLMBodyElement>(k);
            const OLMDeferredText* deferred = m_deferred.Find(element);
            if (!deferred || OLMBodyElementName(element) != name) continue;
            // Read whole on request; the converter streams it instead.
            text.clear();
            // Pieces are appended, which is why the text is cleared first. A failed read is logged
            // and still answers true, with the pieces received until then.
            if (!ReadDeferredText(*m_deferredArchive, *deferred, [&](std::string_view piece) { text += piece; }))
                DV_ERROR("Unable to read the message body from the archive\n");
            return true;
        }
    }
    text = ElementText(child);
    return true;
}

bool OLMEmailMessage::IsRead() const { return FlagElement("OPFMessageGetIsRead"); }
bool OLMEmailMessage::HasHTML() const { return FlagElement("OPFMessageGetHasHTML"); }
bool OLMEmailMessage::HasRichText() const { return FlagElement("OPFMessageGetHasRichText"); }
// The document is parsed as UTF-8, so both bodies come out in UTF-8 whatever charset the message
// was sent in.
int OLMEmailMessage::GetHTMLCodePage() const { return kUTF8CodePage; }
int OLMEmailMessage::GetBodyCodePage() const { return kUTF8CodePage; }
bool OLMEmailMessage::HasPlainText() const { return true; }
uint64_t OLMEmailMessage::GetSize() const { return m_size; }

// Goes by the HTML flag alone. A message flagged only as rich text answers false here, though
// GetBody does use its HTML element.
bool OLMEmailMessage::GetHTMLBody(std::string& html) const {
    if (!HasHTML()) return false;
    return ReadElement(GetTagName(MapiTag::HtmlText), html);
}

bool OLMEmailMessage::GetSource(std::string& source) const { return ReadElement("OPFMessageCopySource", source); }

// Prefers text converted from the HTML element when either flag is set, and falls back to the
// stored body when that element is missing or cannot be converted.
bool OLMEmailMessage::GetBody(std::string& text) const {
    if (HasHTML() || HasRichText()) {
        std::string html;
        if (ReadElement(GetTagName(MapiTag::HtmlText), html)) {
            // A separate string keeps a failed conversion from leaving half a result in the
            // caller's text.
            std::string converted;
            if (HtmlToText(html, converted, false)) {
                text = std::move(converted);
                return true;
            }
        }
        // No usable HTML: the stored body is still the message's text.
    }
    return ReadElement(GetTagName(MapiTag::Body), text);
}

// Replaces the size taken at construction by documentSize. The archive is kept only when there is
// something to read from it; a null m_deferredArchive is what tells the other methods that nothing
// is deferred.
void OLMEmailMessage::SetDeferredBodies(const OLMDeferredBodies& bodies, std::shared_ptr<OLMFileProxy> archive,
                                        uint64_t documentSize) {
    m_size = documentSize;
    m_deferred = bodies;
    m_deferredArchive = bodies.Any() ? std::move(archive) : nullptr;
}

const OLMDeferredText* OLMEmailMessage::DeferredText(OLMBodyElement element) const {
    return m_deferredArchive ? m_deferred.Find(element) : nullptr;
}

// On false the caller has to use GetBody; text is then left unchanged.
bool OLMEmailMessage::GetDeferredBody(OLMDeferredText& text) const {
    const OLMDeferredText* found = DeferredText(OLMBodyElement::Text);
    if (!found) return false;
    // GetBody answers the stored body unless it converts the HTML text.
    if ((HasHTML() || HasRichText()) && m_element.child(GetTagName(MapiTag::HtmlText))) return false;
    // Both element checks mirror ReadElement, which finds nothing without the element. With a flag
    // set but no HTML element, the stored body is still the one to stream.
    if (!m_element.child(GetTagName(MapiTag::Body))) return false;
    text = *found;
    return true;
}

bool OLMEmailMessage::GetDeferredHTMLBody(OLMDeferredText& text) const {
    const OLMDeferredText* found = DeferredText(OLMBodyElement::Html);
    if (found) text = *found;
    return found != nullptr;
}

// For callers that want the plain body of a message whose HTML stayed in the archive: they get the
// HTML to convert, under the same flags that make GetBody convert it.
bool OLMEmailMessage::GetDeferredHTMLForBody(OLMDeferredText& text) const {
    // Asked first: an ordinary message has nothing left in the archive.
    if (!DeferredText(OLMBodyElement::Html)) return false;
    return (HasHTML() || HasRichText()) && GetDeferredHTMLBody(text);
}

bool OLMEmailMessage::GetDeferredSource(OLMDeferredText& text) const {
    const OLMDeferredText* found = DeferredText(OLMBodyElement::Source);
    if (found) text = *found;
    return found != nullptr;
}

// Gives the stored body without copying it. The view points into the parsed document, so it must
// not outlive the message. False means that the caller should use GetBody.
bool OLMEmailMessage::GetStoredBodyView(std::string_view& text) const {
    if (HasHTML() || HasRichText() || m_deferred.Find(OLMBodyElement::Text)) return false;
    pugi::xml_node body = m_element.child(GetTagName(MapiTag::Body));
    if (!body) return false;
    pugi::xml_node only;
    for (pugi::xml_node child = body.first_child(); child; child = child.next_sibling()) {
        // Comments and other kept nodes are no text and are skipped. A body of plain text followed
        // by a CDATA section has two pieces, which one view cannot cover.
        if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) continue;
        if (only) return false;  // several pieces: GetBody joins them
        only = child;
    }
    // An empty body is a success with an empty view, not a failure.
    text = only ? std::string_view(only.value()) : std::string_view();
    return true;
}

// Takes the first address of the list and ignores further ones.
std::shared_ptr<OLMRecipient> OLMEmailMessage::FindAddress(const char* listName, int kind) const {
    pugi::xml_node address = m_element.child(listName).child("emailAddress");
    if (!address) return nullptr;
    return std::make_shared<OLMRecipient>(address, kind);
}

std::shared_ptr<OLMRecipient> OLMEmailMessage::GetFrom() const {
    // A missing address is not remembered: the pointer stays null and the next call looks again.
    if (!m_from) m_from = FindAddress("OPFMessageCopyFromAddresses", OLMRecipientKind::From);
    return m_from;
}

std::shared_ptr<OLMRecipient> OLMEmailMessage::GetSender() const {
    if (!m_sender) m_sender = FindAddress("OPFMessageCopySenderAddress", OLMRecipientKind::Sender);
    return m_sender;
}

// Fills one vector with To, Cc, Bcc and Reply-To in that order, each entry marked with its kind.
// It is filled once and then left alone, so iterators handed out earlier stay valid.
void OLMEmailMessage::LoadRecipients() const {
    if (m_recipients) return;
    m_recipients = std::make_shared<std::vector<OLMRecipient>>();
    static constexpr struct {
        const char* list;
        int kind;
    } kLists[] = {
        {"OPFMessageCopyToAddresses", OLMRecipientKind::To},
        {"OPFMessageCopyCCAddresses", OLMRecipientKind::Cc},
        {"OPFMessageCopyBCCAddresses", OLMRecipientKind::Bcc},
        {"OPFMessageCopyReplyToAddresses", OLMRecipientKind::ReplyTo},
    };
    for (const auto& list : kLists) {
        ForEachChildElement(m_element.child(list.list),
                            [&](pugi::xml_node address) { m_recipients->emplace_back(address, list.kind); });
    }
}

void OLMEmailMessage::LoadAttachments() const {
    if (m_attachments) return;
    m_attachments = std::make_shared<std::vector<OLMAttachment>>();
    ForEachChildElement(m_element.child("OPFMessageCopyAttachmentList"),
                        [&](pugi::xml_node attachment) { m_attachments->emplace_back(attachment); });
}

// Begin and End both load, so either may be called first, and both iterators belong to the same
// vector.
OLMEmailMessage::RecipientIterator OLMEmailMessage::RecipientsBegin() const {
    LoadRecipients();
    return m_recipients->cbegin();
}

OLMEmailMessage::RecipientIterator OLMEmailMessage::RecipientsEnd() const {
    LoadRecipients();
    return m_recipients->cend();
}

OLMEmailMessage::AttachmentIterator OLMEmailMessage::AttachmentsBegin() const {
    LoadAttachments();
    return m_attachments->cbegin();
}

OLMEmailMessage::AttachmentIterator OLMEmailMessage::AttachmentsEnd() const {
    LoadAttachments();
    return m_attachments->cend();
}

std::vector<std::string> OLMEmailMessage::GetCategories() const {
    return CategoryNames(m_element.child("OPFMessageCopyCategoryList"));
}

// Answers 0 for an unknown url. Ask HasAttachmentEntry to tell that from an entry stored with
// offset 0.
uint64_t OLMEmailMessage::GetAttachmentEntryOffset(const std::string& url) const {
    auto it = m_attachmentPositions.find(url);
    return it == m_attachmentPositions.end() ? 0 : it->second;
}

bool OLMEmailMessage::HasAttachmentEntry(const std::string& url) const {
    return m_attachmentPositions.find(url) != m_attachmentPositions.end();
}
