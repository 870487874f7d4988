/*
 * Converts one archive mail by one of two routes. If the item holds its raw MIME source and that
 * parses, GMimeToPSTMessageConverter fills the message and just the archive's categories are
 * added; otherwise properties, recipients, bodies and attachments are written from the item's
 * fields. Both routes meet again for the default message class and the commit. ParseMimeBytes also
 * serves attached messages, whose bytes, like those of file attachments, are read from the archive
 * at the entry's offset.
 */
#include "pst/OLMtoPSTMailConverter.h"

#include "common/DiagnosticStream.h"
#include "common/StringUtilities.h"
#include "common/TextHelpers.h"
#include "pst/GMimeToPSTMessageConverter.h"
#include "pst/PSTPropertyTags.h"

namespace DrovaneMIMEEngineCommon {

using DrovaneStringUtilities::NormalizeNameAndAddress;
using DrovaneStringUtilities::UTF8ToWString;

// The result owns the message and is empty when there is none. The references to parser and stream
// are dropped here, since the message holds its own to whatever it still needs.
GMimeMessagePtr ParseMimeBytes(const char* bytes, size_t length) {
    InitializeGMime();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes, length);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, g_mime_parser_options_get_default());
    g_object_unref(parser);
    g_object_unref(stream);
    GMimeMessagePtr owned = AdoptGObject(message);
    // GMime can build a message object from text that has no headers at all. Such a result counts
    // as no message, which lets Convert fall back to the item's fields.
    if (owned && g_mime_header_list_get_count(g_mime_object_get_header_list(GMIME_OBJECT(message))) == 0) owned.reset();
    return owned;
}

int OLMtoPSTMailConverter::Convert(const OLMEmailMessage* item, const PSTMessage& target) {
    if (!item || !target) return 2;
    std::string source;
    bool fromSource = false;
    // A missing or empty source leads to the fields without a log entry; the error below is for a
    // source that exists but does not parse.
    if (item->GetSource(source) && !source.empty()) {
        if (GMimeMessagePtr parsed = ParseMimeBytes(source.data(), source.size())) {
            // The read state first: the attachments add their bit to these flags.
            SetLongProp(target, PropTag::MessageFlags, item->IsRead() ? 1 : 0);
            GMimeToPSTMessageConverter converter(m_context);
            converter.Convert(parsed.get(), target);
            fromSource = true;
        } else {
            DV_ERROR("MIME : the raw source of a mail item is no message; the item's fields are converted\n");
        }
    }
    if (!fromSource) {
        // Must run before WriteAttachments: it sets MessageFlags as a whole and would wipe out the
        // bit that attachments add.
        WriteMessageProperties(*item, target);
        WriteBodies(*item, target);
        WriteAttachments(*item, target);
    } else {
        // The source has no place for the archive's own categories.
        WriteCategories(*item, target);
    }
    // A signed or encrypted source has set its own class; every other mail is a note.
    if (!target->bag().prop_exists(PropTag::MessageClass)) SetWStringProp(target, PropTag::MessageClass, L"IPM.Note");
    // Last on both routes, after any embedded messages have been committed by
    // AddMessageAttachment.
    target->commit();
    return 0;
}

void OLMtoPSTMailConverter::WriteMessageProperties(const OLMEmailMessage& item, const PSTMessage& target) {
    for (const uint32_t tag : {PropTag::InternetReturnPath, PropTag::Subject, PropTag::InternetMessageId,
                               PropTag::InReplyToId, PropTag::InternetReferences, PropTag::ConversationTopic})
        CopyWStringProp(item, target, tag);
    time_t sent = 0;
    const bool hasSent = item.GetTime(PropTag::ClientSubmitTime, sent);
    // A sent time also serves as the modification time; the item's own modification time is used
    // just when there is no sent time.
    if (hasSent) {
        SetTimeProp(target, PropTag::ClientSubmitTime, sent);
        SetTimeProp(target, PropTag::LastModificationTime, sent);
    } else {
        CopyTimeProp(item, target, PropTag::LastModificationTime);
    }
    // The delivery time is the item's own received time; the sent time stands in only
    // where the archive kept none.
    time_t received = 0;
    if (item.GetTime(PropTag::MessageDeliveryTime, received))
        SetTimeProp(target, PropTag::MessageDeliveryTime, received);
    else if (hasSent)
        SetTimeProp(target, PropTag::MessageDeliveryTime, sent);
    int priority = 0;
    // The archive's 4 becomes 0, 2 stays 2 and any other value, such as 3, becomes 1. Without a
    // value the property is not written.
    if (item.GetInt(PropTag::Importance, priority))
        SetLongProp(target, PropTag::Importance, priority == 4 ? 0 : priority == 2 ? 2 : 1);
    SetLongProp(target, PropTag::MessageFlags, item.IsRead() ? 1 : 0);

    const auto from = item.GetFrom();
    const auto sender = item.GetSender();
    // If one of the two is missing, the other fills both sets of tags; if both are, neither set is
    // written.
    if (from || sender) {
        const auto& first = from ? from : sender;
        const auto& second = sender ? sender : from;
        WriteAddressEntry(target, MakeAddressEntry(UTF8ToWString(first->GetName()), UTF8ToWString(first->GetAddress())),
                          kSentRepresentingTags);
        WriteAddressEntry(target, MakeAddressEntry(UTF8ToWString(second->GetName()), UTF8ToWString(second->GetAddress())),
                          kSenderTags);
    }

    WriteCategories(item, target);
    WriteRecipients(item, target);
}

void OLMtoPSTMailConverter::WriteCategories(const OLMEmailMessage& item, const PSTMessage& target) {
    const std::vector<std::string> categories = item.GetCategories();
    if (categories.empty()) return;
    std::vector<std::wstring> list;
    for (const std::string& category : categories) list.push_back(UTF8ToWString(category));
    // The qualified name is needed because the member function of the same name hides the free
    // one.
    DrovaneMIMEEngineCommon::WriteCategories(target, m_context, list);
}

void OLMtoPSTMailConverter::WriteRecipients(const OLMEmailMessage& item, const PSTMessage& target) {
    // Indexed by recipient kind 1 to 3, so element 0 stays unused, as does the 0 in tags.
    std::wstring display[4];
    std::vector<std::pair<std::wstring, std::wstring>> replyTo;
    for (auto it = item.RecipientsBegin(); it != item.RecipientsEnd(); ++it) {
        std::wstring name = UTF8ToWString(it->GetName());
        std::wstring address = UTF8ToWString(it->GetAddress());
        const int kind = it->GetKind();
        // Reply addresses are no recipients: they are gathered as they stand and written together
        // at the end.
        if (kind == 6) {
            replyTo.emplace_back(name, address);
            continue;
        }
        if (kind < 1 || kind > 3) continue;
        // Done before both uses, so the recipient row and the display list show the same name.
        NormalizeNameAndAddress(name, address, false);
        target->add_recipient(name, kind, address, L"SMTP");
        display[kind] += name + L";";
    }
    const uint32_t tags[4] = {0, PropTag::DisplayTo, PropTag::DisplayCc, PropTag::DisplayBcc};
    for (int kind = 1; kind <= 3; ++kind) {
        if (display[kind].empty()) continue;
        // Removes the separator after the last name: "Ann;Bob;" becomes "Ann;Bob". The check for
        // an empty list above keeps pop_back valid.
        display[kind].pop_back();
        SetWStringProp(target, tags[kind], display[kind]);
    }
    WriteReplyRecipients(target, replyTo);
}

void OLMtoPSTMailConverter::WriteBodies(const OLMEmailMessage& item, const PSTMessage& target) {
    std::string text;
    if (item.HasPlainText() && item.GetBody(text)) SetWStringProp(target, PropTag::Body, UTF8ToWString(text));
    std::string html;
    if (item.HasHTML() && item.GetHTMLBody(html)) {
        // Stored as raw bytes, so the code page below has to tell readers how to decode them;
        // 65001 is UTF-8.
        if (!html.empty()) target->write_prop(PropTag::Html, std::vector<uint8_t>(html.begin(), html.end()));
        SetLongProp(target, PropTag::InternetCodepage, 65001);
        SetBoolProp(target, PropTag::RtfInSync, false);
    }
}

// Attachments without a URL, or whose URL has no entry in the archive, are passed over. Of the
// rest, kind 1 is stored as a file and kind 5 as an embedded message; other kinds are not written.
void OLMtoPSTMailConverter::WriteAttachments(const OLMEmailMessage& item, const PSTMessage& target) {
    for (auto it = item.AttachmentsBegin(); it != item.AttachmentsEnd(); ++it) {
        if (it->GetURL().empty() || !item.HasAttachmentEntry(it->GetURL())) continue;
        const uint64_t position = item.GetAttachmentEntryOffset(it->GetURL());
        if (it->GetKind() == 1) AddFileAttachment(*it, position, target);
        else if (it->GetKind() == 5) AddMessageAttachment(position, target);
    }
}

void OLMtoPSTMailConverter::AddFileAttachment(const OLMAttachment& attachment, uint64_t position,
                                              const PSTMessage& target) {
    ByteVector bytes;
    // A null archive, a failed read and an empty entry are treated alike: this attachment is
    // logged and dropped, and the loop in WriteAttachments goes on with the next.
    if (!m_archive || !m_archive->ReadEntry(position, bytes) || bytes.empty()) {
        DV_ERROR("Attachment %s is empty or could not be read from the archive; it is left out\n", attachment.GetName().c_str());
        return;
    }
    const std::wstring name = UTF8ToWString(attachment.GetName());
    AddAttachmentByValue(target.get(), name, UTF8ToWString(attachment.GetContentLocation()),
                         UTF8ToWString(attachment.GetContentID()), name, UTF8ToWString(attachment.GetSecondName()),
                         UTF8ToWString(attachment.GetContentType()), std::vector<uint8_t>(bytes.begin(), bytes.end()),
                         L"", false);
}

void OLMtoPSTMailConverter::AddMessageAttachment(uint64_t position, const PSTMessage& target) {
    ByteVector bytes;
    // Checked before the embedded message is created, so an unreadable entry leaves no empty
    // attachment behind.
    if (!m_archive || !m_archive->ReadEntry(position, bytes) || bytes.empty()) return;
    PSTMessage embedded = CreateEmbeddedMessage(m_context, target.get(), L"IPM.Note");
    if (GMimeMessagePtr parsed = ParseMimeBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        GMimeToPSTMessageConverter converter(m_context, 1);
        converter.Convert(parsed.get(), embedded);
    }
    embedded->commit();
}

}  // namespace DrovaneMIMEEngineCommon
