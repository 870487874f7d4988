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
    ByteVector bytes;
    pugi::xml_document document;
};

}  // namespace

OLMEmailMessage::OLMEmailMessage(const char* bytes, size_t length, const OLMAttachmentPositions& attachmentPositions)
    : OLMEmailMessage(ByteVector(bytes, bytes + length), attachmentPositions) {}

OLMEmailMessage::OLMEmailMessage(ByteVector bytes, const OLMAttachmentPositions& attachmentPositions)
    : attachmentPositions_(attachmentPositions), size_(bytes.size()) {
    auto holder = std::make_shared<DocumentInPlace>();
    holder->bytes = std::move(bytes);
    document_ = std::shared_ptr<pugi::xml_document>(holder, &holder->document);
    pugi::xml_parse_result result = document_->load_buffer_inplace(holder->bytes.data(), holder->bytes.size(),
                                                                   pugi::parse_full, pugi::encoding_utf8);
    if (!result) {
        // A broken document gives a message without properties, not a partial one.
        DV_ERROR("Unable to parse message document: %s at offset %lld\n", result.description(),
                 static_cast<long long>(result.offset));
        parseError_ = true;
        document_->reset();
    }
    element_ = document_->child("emails").child("email");
}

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

bool OLMEmailMessage::FlagElement(const char* name) const {
    pugi::xml_node child = element_.child(name);
    return child && ReadInteger(ElementText(child)) != 0;
}

bool OLMEmailMessage::ReadElement(const char* name, std::string& text) const {
    pugi::xml_node child = element_.child(name);
    if (!child) return false;
    if (deferredArchive_ && std::string_view(name) == GetTagName(MapiTag::Body)) {
        text.clear();
        if (!ReadDeferredText(*deferredArchive_, deferredBody_, [&](std::string_view piece) { text += piece; }))
            DV_ERROR("Unable to read the message body from the archive\n");
        return true;
    }
    text = ElementText(child);
    return true;
}

bool OLMEmailMessage::IsRead() const { return FlagElement("OPFMessageGetIsRead"); }
bool OLMEmailMessage::HasHTML() const { return FlagElement("OPFMessageGetHasHTML"); }
bool OLMEmailMessage::HasRichText() const { return FlagElement("OPFMessageGetHasRichText"); }
int OLMEmailMessage::GetHTMLCodePage() const { return kUTF8CodePage; }
int OLMEmailMessage::GetBodyCodePage() const { return kUTF8CodePage; }
bool OLMEmailMessage::HasPlainText() const { return true; }
uint64_t OLMEmailMessage::GetSize() const { return size_; }

bool OLMEmailMessage::GetHTMLBody(std::string& html) const {
    if (!HasHTML()) return false;
    return ReadElement(GetTagName(MapiTag::HtmlText), html);
}

bool OLMEmailMessage::GetSource(std::string& source) const { return ReadElement("OPFMessageCopySource", source); }

bool OLMEmailMessage::GetBody(std::string& text) const {
    if (HasHTML() || HasRichText()) {
        std::string html;
        if (ReadElement(GetTagName(MapiTag::HtmlText), html)) {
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

void OLMEmailMessage::SetDeferredBody(const OLMDeferredText& text, std::shared_ptr<OLMFileProxy> archive,
                                      uint64_t documentSize) {
    size_ = documentSize;
    deferredBody_ = text;
    deferredArchive_ = std::move(archive);
}

bool OLMEmailMessage::GetDeferredBody(OLMDeferredText& text) const {
    if (!deferredArchive_ || HasHTML() || HasRichText() || !element_.child(GetTagName(MapiTag::Body))) return false;
    text = deferredBody_;
    return true;
}

bool OLMEmailMessage::GetStoredBodyView(std::string_view& text) const {
    if (HasHTML() || HasRichText() || deferredArchive_) return false;
    pugi::xml_node body = element_.child(GetTagName(MapiTag::Body));
    if (!body) return false;
    pugi::xml_node only;
    for (pugi::xml_node child = body.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) continue;
        if (only) return false;  // several pieces: GetBody joins them
        only = child;
    }
    text = only ? std::string_view(only.value()) : std::string_view();
    return true;
}

std::shared_ptr<OLMRecipient> OLMEmailMessage::FindAddress(const char* listName, int kind) const {
    pugi::xml_node address = element_.child(listName).child("emailAddress");
    if (!address) return nullptr;
    return std::make_shared<OLMRecipient>(address, kind);
}

std::shared_ptr<OLMRecipient> OLMEmailMessage::GetFrom() const {
    if (!from_) from_ = FindAddress("OPFMessageCopyFromAddresses", OLMRecipientKind::From);
    return from_;
}

std::shared_ptr<OLMRecipient> OLMEmailMessage::GetSender() const {
    if (!sender_) sender_ = FindAddress("OPFMessageCopySenderAddress", OLMRecipientKind::Sender);
    return sender_;
}

void OLMEmailMessage::LoadRecipients() const {
    if (recipients_) return;
    recipients_ = std::make_shared<std::vector<OLMRecipient>>();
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
        ForEachChildElement(element_.child(list.list),
                            [&](pugi::xml_node address) { recipients_->emplace_back(address, list.kind); });
    }
}

void OLMEmailMessage::LoadAttachments() const {
    if (attachments_) return;
    attachments_ = std::make_shared<std::vector<OLMAttachment>>();
    ForEachChildElement(element_.child("OPFMessageCopyAttachmentList"),
                        [&](pugi::xml_node attachment) { attachments_->emplace_back(attachment); });
}

OLMEmailMessage::RecipientIterator OLMEmailMessage::RecipientsBegin() const {
    LoadRecipients();
    return recipients_->cbegin();
}

OLMEmailMessage::RecipientIterator OLMEmailMessage::RecipientsEnd() const {
    LoadRecipients();
    return recipients_->cend();
}

OLMEmailMessage::AttachmentIterator OLMEmailMessage::AttachmentsBegin() const {
    LoadAttachments();
    return attachments_->cbegin();
}

OLMEmailMessage::AttachmentIterator OLMEmailMessage::AttachmentsEnd() const {
    LoadAttachments();
    return attachments_->cend();
}

std::vector<std::string> OLMEmailMessage::GetCategories() const {
    return CategoryNames(element_.child("OPFMessageCopyCategoryList"));
}

uint64_t OLMEmailMessage::GetAttachmentEntryOffset(const std::string& url) const {
    auto it = attachmentPositions_.find(url);
    return it == attachmentPositions_.end() ? 0 : it->second;
}

bool OLMEmailMessage::HasAttachmentEntry(const std::string& url) const {
    return attachmentPositions_.find(url) != attachmentPositions_.end();
}
