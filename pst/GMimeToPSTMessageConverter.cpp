/*
 * Turns a parsed GMime message into the properties, recipients and attachments of a PST message.
 * Convert chooses a path by the content type of the top part: multipart/signed and pkcs7-mime
 * messages keep their content as one attachment, while others have their parts collected and
 * written as bodies and attachments. The three paths share WriteHeaders, which also writes
 * addresses and recipients. An attached message goes through a new converter one level deeper
 * until the depth limit, where it is stored as a file instead. Embedded messages are committed
 * here; committing the top one is left to the caller.
 */
#include "pst/GMimeToPSTMessageConverter.h"

#include <cstring>

#include "common/AsciiCase.h"
#include "common/DiagnosticStream.h"
#include "common/DVDate.h"
#include "common/StringUtilities.h"
#include "common/TextHelpers.h"
#include "engine/BodyText.h"
#include "pst/PSTPropertyTags.h"
#include "pstcore/bytes.h"

namespace DrovaneMIMEEngineCommon {

using DrovaneStringUtilities::EqualsNoCase;
using DrovaneStringUtilities::NormalizeNameAndAddress;
using DrovaneStringUtilities::UTF8ToWString;

// Each set lists its tags in the same order: entry id, name, address type, address.
// WriteAddressEntry relies on it, and a tag out of place would store one value under another's
// property.
const AddressTags kSentRepresentingTags = {PropTag::SentRepresentingEntryId, PropTag::SentRepresentingName,
                                           PropTag::SentRepresentingAddressType, PropTag::SentRepresentingEmailAddress};
const AddressTags kSenderTags = {PropTag::SenderEntryId, PropTag::SenderName, PropTag::SenderAddressType,
                                 PropTag::SenderEmailAddress};
const AddressTags kReceivedByTags = {PropTag::ReceivedByEntryId, PropTag::ReceivedByName,
                                     PropTag::ReceivedByAddressType, PropTag::ReceivedByEmailAddress};

namespace {

// GMime answers null for a name, file name or id that is absent; here that becomes an empty
// string.
std::wstring Wide(const char* text) { return text ? UTF8ToWString(text) : std::wstring(); }

// The bytes of a GMime stream from its start.
std::vector<uint8_t> ReadAll(GMimeStream* stream) {
    // The stream stays the caller's to release, and a null one gives no bytes.
    std::vector<uint8_t> bytes;
    if (!stream) return bytes;
    g_mime_stream_reset(stream);
    char buffer[16384];
    for (;;) {
        const ssize_t n = g_mime_stream_read(stream, buffer, sizeof buffer);
        // A read error ends the loop just as the end of the stream does, and the bytes read until
        // then are returned.
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

std::vector<uint8_t> WriteObject(GMimeObject* object, GMimeFormatOptions* options) {
    GMimeStream* stream = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(object, options, stream);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    // The array belongs to the memory stream, so its bytes are copied out before the unref below
    // frees it.
    std::vector<uint8_t> bytes(array->data, array->data + array->len);
    g_object_unref(stream);
    return bytes;
}

// seconds is written only on success, so a null or unreadable date leaves the caller's value
// alone.
bool DecodeDate(const char* value, int64_t& seconds) {
    if (!value) return false;
    GDateTime* date = g_mime_utils_header_decode_date(value);
    if (!date) {
        DV_ERROR("MIME : Invalid date format : %s\n", value);
        return false;
    }
    // Unix time counts in UTC, so the header's zone is applied here: 10:00 +0200 is stored as
    // 08:00 UTC.
    seconds = g_date_time_to_unix(date);
    g_date_time_unref(date);
    return true;
}

void AppendMailboxes(InternetAddressList* list, std::vector<std::pair<std::wstring, std::wstring>>& out, int depth) {
    // A group can hold further groups. Lists at depth 0 to 8 are read; mailboxes nested deeper are
    // left out, which bounds the recursion whatever the header holds.
    if (!list || depth > 8) return;
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            // A group contributes its members in its place in the order; its own name is not kept.
            AppendMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out, depth + 1);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            out.emplace_back(Wide(internet_address_get_name(address)),
                             Wide(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
        }
    }
}

// The mailboxes of a header that GMime does not keep as a list (Delivered-To).
std::vector<std::pair<std::wstring, std::wstring>> MailboxesOfHeader(GMimeMessage* message, const char* name) {
    const char* value = g_mime_object_get_header(GMIME_OBJECT(message), name);
    if (!value) return {};
    InternetAddressList* list = internet_address_list_parse(nullptr, value);
    // The parsed list is owned here, unlike the lists that the message lends out, so it is
    // released once its names and addresses are copied.
    auto mailboxes = MailboxesOf(list);
    if (list) g_object_unref(list);
    return mailboxes;
}

// Gives an empty string for an object that is no GMimePart and for a part without a file name.
// ConvertEncrypted and AddMessagePart then put in a name of their own.
std::wstring AttachmentName(GMimeObject* part) {
    return GMIME_IS_PART(part) ? Wide(g_mime_part_get_filename(GMIME_PART(part))) : std::wstring();
}

}  // namespace

// The pairs are display name and address, in header order. They are copies, so they stay valid
// after the list is gone, and a null list gives none.
std::vector<std::pair<std::wstring, std::wstring>> MailboxesOf(InternetAddressList* list) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    AppendMailboxes(list, out, 0);
    return out;
}

PSTAddressEntry MakeAddressEntry(std::wstring name, std::wstring address) {
    NormalizeNameAndAddress(name, address, false);
    PSTAddressEntry entry;
    entry.displayName = std::move(name);
    entry.emailAddress = std::move(address);
    entry.addressType = L"SMTP";
    // Comes last, because it is given nothing but the entry and so needs the normalized name, the
    // address and the type in place.
    BuildOneOffEntryId(entry);
    return entry;
}

void WriteAddressEntry(const PSTMessage& target, const PSTAddressEntry& entry, const AddressTags& tags) {
    target->write_prop(tags.entryId, entry.entryId);
    target->write_prop(tags.name, entry.displayName);
    target->write_prop(tags.addressType, entry.addressType);
    target->write_prop(tags.address, entry.emailAddress);
}

// Stores the list in three forms: the names and the addresses as text joined by semicolons, and
// the entry ids as one binary block. An empty list writes none of them.
void WriteReplyRecipients(const PSTMessage& target, const std::vector<std::pair<std::wstring, std::wstring>>& list) {
    if (list.empty()) return;
    std::wstring names, addresses;
    std::vector<uint8_t> entries;
    for (const auto& [name, address] : list) {
        const PSTAddressEntry entry = MakeAddressEntry(name, address);
        if (!names.empty()) names += L';';
        names += entry.displayName;
        if (!addresses.empty()) addresses += L';';
        addresses += entry.emailAddress;
        // Each id is written as its length, its bytes, and zeros up to a multiple of four. The
        // length leaves the zeros out: an id of 45 bytes takes 4 + 45 + 3 = 52 bytes and is
        // announced as 45.
        pstcore::append32(entries, static_cast<uint32_t>(entry.entryId.size()));
        entries.insert(entries.end(), entry.entryId.begin(), entry.entryId.end());
        while (entries.size() % 4) entries.push_back(0);
    }
    std::vector<uint8_t> flat;
    // The block opens with the number of ids and the byte size of all that follows. That size is
    // known only after the loop, so the ids are gathered apart: two of 52 bytes each give 2, then
    // 104.
    pstcore::append32(flat, static_cast<uint32_t>(list.size()));
    pstcore::append32(flat, static_cast<uint32_t>(entries.size()));
    flat.insert(flat.end(), entries.begin(), entries.end());
    SetWStringProp(target, PropTag::ReplyRecipientNames, names);
    SetWStringProp(target, PropTag::ReplyRecipientAddresses, addresses);
    target->write_prop(PropTag::ReplyRecipientEntries, flat);
}

// Answers 2 when either message is missing, with nothing written, and 0 once a conversion has run.
int GMimeToPSTMessageConverter::Convert(GMimeMessage* message, const PSTMessage& target) {
    if (!message || !target) return 2;
    switch (ClassifyMessage(message)) {
        case 1:
            return ConvertSigned(message, target);
        case 2:
            return ConvertEncrypted(message, target);
        default: {
            MessageParts parts;
            // Parts are collected on this path only, since the other two store the top part as one
            // piece.
            g_mime_message_foreach(message, CollectMessageParts, &parts);
            return ConvertPlain(message, parts, target);
        }
    }
}

// Answers 1 for multipart/signed, 2 for a pkcs7-mime body, and 0 for everything else, a message
// without a MIME part included.
int GMimeToPSTMessageConverter::ClassifyMessage(GMimeMessage* message) {
    GMimeObject* top = g_mime_message_get_mime_part(message);
    GMimeContentType* type = top ? g_mime_object_get_content_type(top) : nullptr;
    if (!type) return 0;
    if (g_mime_content_type_is_type(type, "multipart", "signed")) return 1;
    if (g_mime_content_type_is_type(type, "application", "pkcs7-mime") ||
        g_mime_content_type_is_type(type, "application", "x-pkcs7-mime"))
        return 2;
    return 0;
}

int GMimeToPSTMessageConverter::ConvertSigned(GMimeMessage* message, const PSTMessage& target) {
    SetWStringProp(target, PropTag::MessageClass, L"IPM.Note.SMIME.MultipartSigned");
    WriteHeaders(message, target);
    GMimeObject* top = g_mime_message_get_mime_part(message);
    // A clone, so that the hidden headers and the newline format set below do not alter the
    // default options that the rest of the process uses.
    GMimeFormatOptions* options = g_mime_format_options_clone(g_mime_format_options_get_default());
    GMimeHeaderList* headers = g_mime_object_get_header_list(top);
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        const char* name = g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i));
        // Content-Type must stay, because its boundary parameter is what lets a reader split the
        // parts again.
        if (name && !EqualsNoCase(name, "content-type")) g_mime_format_options_add_hidden_header(options, name);
    }
    // S/MIME signatures are computed over text with CRLF line ends.
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    const std::vector<uint8_t> bytes = WriteObject(top, options);
    g_mime_format_options_free(options);
    // No body property is written on this path; the text stays inside the attachment, next to its
    // signature.
    AddAttachmentByValue(target.get(), L"SMIME.p7m", L"", L"", L"SMIME.p7m", L"SMIME.p7m", L"multipart/signed", bytes,
                         L"", false);
    return 0;
}

int GMimeToPSTMessageConverter::ConvertEncrypted(GMimeMessage* message, const PSTMessage& target) {
    SetWStringProp(target, PropTag::MessageClass, L"IPM.Note.SMIME");
    WriteHeaders(message, target);
    const uint16_t id = GetNamedStringPropId(m_context, PS_INTERNET_HEADERS, L"content-type", true);
    GMimeObject* top = g_mime_message_get_mime_part(message);
    const char* contentType = g_mime_object_get_header(top, "Content-Type");
    // Used twice: whole as the content-type property, and through TextBeforeSemicolon as the type
    // of the attachment. The fallback serves a part without the header.
    const std::string typeText = contentType ? contentType : "application/pkcs7-mime";
    SetWStringProp(target, pstcore::make_tag(id, pstcore::PT_UNICODE), UTF8ToWString(typeText));
    std::wstring name = L"smime.p7m";
    if (const std::wstring fileName = AttachmentName(top); !fileName.empty()) name = fileName;
    std::vector<uint8_t> bytes;
    if (GMIME_IS_PART(top)) {
        // The returned stream is a reference owned here and released after reading. If there is
        // none, the attachment is still added, with no bytes.
        GMimeStream* decoded = GetDecodedPartStream(GMIME_PART(top));
        bytes = ReadAll(decoded);
        if (decoded) g_object_unref(decoded);
    }
    AddAttachmentByValue(target.get(), name, L"", L"", name, name, UTF8ToWString(TextBeforeSemicolon(typeText)), bytes,
                         L"", false);
    return 0;
}

int GMimeToPSTMessageConverter::ConvertPlain(GMimeMessage* message, MessageParts& parts, const PSTMessage& target) {
    if (!message) return 2;
    WriteHeaders(message, target);
    // Can add an attachment itself, for an RTF body it cannot convert, and that one then comes
    // before those of WriteAttachments.
    WriteBodies(parts, target);
    WriteAttachments(parts, target);
    return 0;
}

// Works in a fixed order: single headers become properties, a missing Date is filled in, and only
// then is the header block stored as text, so that the text includes the Date. Addresses and
// recipients follow, read from the message and not gathered in the loop.
void GMimeToPSTMessageConverter::WriteHeaders(GMimeMessage* message, const PSTMessage& target) {
    const uint16_t contentTypeId = GetNamedStringPropId(m_context, PS_INTERNET_HEADERS, L"content-type", true);
    // The names are in lower case because they are compared with the lowered header name. The
    // content-type tag is made from the named property id looked up above, so it cannot be a
    // constant.
    const std::pair<const char*, uint32_t> table[] = {
        {"return-path", PropTag::InternetReturnPath},
        {"subject", PropTag::Subject},
        {"message-id", PropTag::InternetMessageId},
        {"in-reply-to", PropTag::InReplyToId},
        {"references", PropTag::InternetReferences},
        {"content-type", pstcore::make_tag(contentTypeId, pstcore::PT_UNICODE)},
    };

    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    bool hasDate = false;
    bool deliveryTaken = false;
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* rawName = g_mime_header_get_name(header);
        const char* rawValue = g_mime_header_get_value(header);
        if (!rawName) continue;
        // Header names are case-insensitive, and this lowers ASCII letters only, whatever the
        // locale.
        gchar* lowered = g_ascii_strdown(rawName, -1);
        const std::string name = lowered;
        g_free(lowered);
        // Encoded words (=?charset?Q?text?=) become UTF-8 here. The date branches use rawValue
        // instead, as a date needs no such decoding.
        char* decoded = rawValue ? g_mime_utils_header_decode_text(nullptr, rawValue) : nullptr;
        const std::string value = decoded ? decoded : "";
        g_free(decoded);

        bool known = false;
        for (const auto& [header_name, tag] : table) {
            if (name == header_name) {
                SetWStringProp(target, tag, UTF8ToWString(value));
                known = true;
            }
        }
        if (known) continue;
        int64_t t = 0;
        if (name == "date") {
            // An unreadable Date leaves hasDate false, so the delivery headers and the step after
            // the loop can still supply one.
            if (DecodeDate(rawValue, t)) {
                SetTimeProp(target, PropTag::ClientSubmitTime, t);
                SetTimeProp(target, PropTag::LastModificationTime, t);
                // Date serves as the delivery time only while no Received or Delivery-Date header
                // has given one, whichever of them comes first.
                if (!deliveryTaken) SetTimeProp(target, PropTag::MessageDeliveryTime, t);
                hasDate = true;
            }
        } else if (name == "delivery-date" || (name == "received" && !deliveryTaken)) {
            // The date of a Received header follows its last semicolon.
            const char* dateText = rawValue;
            if (name == "received" && rawValue) {
                const char* semicolon = std::strrchr(rawValue, ';');
                dateText = semicolon ? semicolon + 1 : rawValue;
            }
            if (DecodeDate(dateText, t)) {
                // With no Date so far, the submit time is provisional: a readable Date further
                // down writes it again.
                if (!hasDate) {
                    SetTimeProp(target, PropTag::ClientSubmitTime, t);
                    SetTimeProp(target, PropTag::LastModificationTime, t);
                }
                SetTimeProp(target, PropTag::MessageDeliveryTime, t);
                // Each server puts its Received header on top, so the first readable one is the
                // last hop, nearest to delivery, and this flag keeps older hops out. A
                // Delivery-Date is not held back by it and writes the time again.
                deliveryTaken = true;
            }
        } else if (name == "priority") {
            // MAPI counts 1 as urgent, 0 as normal and -1 as not urgent; any other text stays
            // normal.
            int32_t priority = 0;
            if (EqualsNoCase(value, "urgent")) priority = 1;
            if (EqualsNoCase(value, "non-urgent")) priority = -1;
            SetLongProp(target, PropTag::Priority, priority);
        } else if (name == "importance") {
            // Here normal is 1, between low (0) and high (2), unlike the priority above.
            int32_t importance = 1;
            if (EqualsNoCase(value, "high")) importance = 2;
            if (EqualsNoCase(value, "low")) importance = 0;
            SetLongProp(target, PropTag::Importance, importance);
        } else if (name == "x-mozilla-status") {
            // The value is hexadecimal text. Its lowest bit means read, as does the lowest bit of
            // MessageFlags, and the others are dropped: "0009" gives 9, and 9 & 1 is 1. Text that
            // is no number gives 0, unread.
            const unsigned long flags = std::strtoul(value.c_str(), nullptr, 16);
            SetLongProp(target, PropTag::MessageFlags, static_cast<int32_t>(flags & 1));
        }
    }

    if (!hasDate) {
        // Also reached when a Date header exists but could not be decoded. A result of 0 means no
        // date, and the headers are then left as they are.
        if (const int64_t date = MessageDateFromHeaders(message); date != 0) {
            const std::string text = FormatRFC822Date(static_cast<time_t>(date));
            // This changes the caller's message: the Date stays in it after the conversion.
            g_mime_header_list_set(headers, "Date", text.c_str(), "UTF-8");
        }
    }
    char* all = g_mime_header_list_to_string(headers, nullptr);
    if (all) {
        SetWStringProp(target, PropTag::TransportMessageHeaders, UTF8ToWString(all));
        g_free(all);
    }

    WriteFromAndSender(message, target);
    WriteReceivedBy(message, target);
    WriteReplyTo(message, target);
    WriteRecipients(message, target);
    SetNamedLongProp(target, m_context, CommonLid::SideEffects, PSETID_Common, 0x4000);
    SetNamedLongProp(target, m_context, CommonLid::CurrentVersion, PSETID_Common, 0x23AD3);
}

// Only the first mailbox of each header is used. Without a Sender, From fills both sets of tags;
// with a Sender alone, the sent-representing set is not written.
void GMimeToPSTMessageConverter::WriteFromAndSender(GMimeMessage* message, const PSTMessage& target) {
    const auto from = MailboxesOf(g_mime_message_get_from(message));
    const auto sender = MailboxesOf(g_mime_message_get_sender(message));
    if (!from.empty()) WriteAddressEntry(target, MakeAddressEntry(from[0].first, from[0].second), kSentRepresentingTags);
    if (!sender.empty()) {
        WriteAddressEntry(target, MakeAddressEntry(sender[0].first, sender[0].second), kSenderTags);
    } else if (!from.empty()) {
        WriteAddressEntry(target, MakeAddressEntry(from[0].first, from[0].second), kSenderTags);
    }
}

void GMimeToPSTMessageConverter::WriteReceivedBy(GMimeMessage* message, const PSTMessage& target) {
    // The first mailbox is taken as the receiver; without one, none of the received-by properties
    // is written.
    const auto to = MailboxesOfHeader(message, "Delivered-To");
    if (!to.empty()) WriteAddressEntry(target, MakeAddressEntry(to[0].first, to[0].second), kReceivedByTags);
}

void GMimeToPSTMessageConverter::WriteReplyTo(GMimeMessage* message, const PSTMessage& target) {
    WriteReplyRecipients(target, MailboxesOf(g_mime_message_get_reply_to(message)));
}

// 1, 2 and 3 are the MAPI recipient types To, Cc and Bcc. The display properties are set for empty
// lists too, as empty text.
void GMimeToPSTMessageConverter::WriteRecipients(GMimeMessage* message, const PSTMessage& target) {
    SetWStringProp(target, PropTag::DisplayTo, AddRecipientList(target, g_mime_message_get_to(message), 1));
    SetWStringProp(target, PropTag::DisplayCc, AddRecipientList(target, g_mime_message_get_cc(message), 2));
    SetWStringProp(target, PropTag::DisplayBcc, AddRecipientList(target, g_mime_message_get_bcc(message), 3));
}

std::wstring GMimeToPSTMessageConverter::AddRecipientList(const PSTMessage& target, InternetAddressList* list,
                                                          int32_t type) {
    std::wstring display;
    // The pair is copied and not referenced, so that it can be normalized in place; the recipient
    // and the display text then carry the same name.
    for (auto [name, address] : MailboxesOf(list)) {
        NormalizeNameAndAddress(name, address, false);
        target->add_recipient(name, type, address, L"SMTP");
        // A semicolon follows each name, the last one included: recipients A and B give "A;B;".
        display += name + L";";
    }
    return display;
}

// The text part is stored as the plain body, while htmlBody, which may hold HTML, RTF or enriched
// text, is first brought to HTML. The order matters: the plain body is derived from HTML only when
// the message has no text part, and by then html must be in its final form.
void GMimeToPSTMessageConverter::WriteBodies(MessageParts& parts, const PSTMessage& target) {
    if (parts.textBody && GMIME_IS_PART(parts.textBody.get()))
        SetWStringProp(target, PropTag::Body, UTF8ToWString(GetPartText(GMIME_PART(parts.textBody.get()), true)));

    std::string html;
    if (parts.htmlBody && GMIME_IS_PART(parts.htmlBody.get())) {
        GMimeObject* part = parts.htmlBody.get();
        const std::string text = GetPartText(GMIME_PART(part), false);
        GMimeContentType* type = g_mime_object_get_content_type(part);
        if (g_mime_content_type_is_type(type, "text", "html")) {
            html = text;
        } else if (g_mime_content_type_is_type(type, "text", "rtf")) {
            if (!RtfToHtml(text, html)) {
                // The RTF body is kept as it came when it cannot be turned into HTML.
                html.clear();
                // With html cleared, neither the Html property nor a derived plain body is
                // written, so the attachment is what carries this content.
                AddPartAttachment(target, part, L"");
            }
        } else {
            // Any type that is neither HTML nor RTF is treated as enriched text.
            EnrichedToHtml(text, html);
        }
        if (!parts.textBody && !html.empty()) {
            std::string plain;
            // If the conversion fails, Body is left unset and the HTML is still stored below.
            if (HtmlToText(html, plain)) SetWStringProp(target, PropTag::Body, UTF8ToWString(plain));
        }
    }
    // 65001 is the Windows code page number of UTF-8; it tells a reader how to decode the bytes of
    // the Html property.
    SetLongProp(target, PropTag::InternetCodepage, 65001);
    // Html is written as binary, so the text is copied to bytes, without a closing zero.
    if (!html.empty()) target->write_prop(PropTag::Html, std::vector<uint8_t>(html.begin(), html.end()));
    SetBoolProp(target, PropTag::RtfInSync, false);
}

void GMimeToPSTMessageConverter::WriteAttachments(MessageParts& parts, const PSTMessage& target) {
    for (const auto& part : parts.inlineParts) {
        // HTML can refer to an inline part by its Content-Location or its Content-ID.
        // AddPartAttachment reads the id itself, but the location has to be passed in, and
        // ordinary attachments pass none.
        const char* location = GMIME_IS_PART(part.get()) ? g_mime_part_get_content_location(GMIME_PART(part.get())) : nullptr;
        AddPartAttachment(target, part.get(), Wide(location));
    }
    for (const auto& part : parts.attachments) AddPartAttachment(target, part.get(), L"");
    for (const auto& part : parts.embeddedMessages) AddMessagePart(target, part.get());
}

void GMimeToPSTMessageConverter::AddPartAttachment(const PSTMessage& target, GMimeObject* part,
                                                   const std::wstring& contentLocation) {
    // A multipart or an attached message has no content of its own to decode, so it is passed
    // over.
    if (!GMIME_IS_PART(part)) return;
    const std::wstring contentId = Wide(g_mime_object_get_content_id(part));
    std::wstring fileName = AttachmentName(part);
    GMimeContentType* type = g_mime_object_get_content_type(part);
    char* mime = type ? g_mime_content_type_get_mime_type(type) : nullptr;
    const std::wstring mimeType = Wide(mime);
    // The type text was allocated for this call and is freed here, while the type object belongs
    // to the part. g_free accepts null.
    g_free(mime);
    GMimeStream* decoded = GetDecodedPartStream(GMIME_PART(part));
    const std::vector<uint8_t> bytes = ReadAll(decoded);
    if (decoded) g_object_unref(decoded);
    AddAttachmentByValue(target.get(), fileName, contentLocation, contentId, fileName, fileName, mimeType, bytes, L"",
                         false);
}

void GMimeToPSTMessageConverter::AddMessagePart(const PSTMessage& target, GMimeObject* messagePart) {
    if (!GMIME_IS_MESSAGE_PART(messagePart)) return;
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(messagePart));
    if (!inner) return;
    // The nesting comes from the message, so this check is what bounds the recursion. Were the
    // limit 3, a converter at depth 1 would still nest (2 < 3), and one at depth 2 would store a
    // file (3 >= 3).
    if (m_depth + 1 >= kMaxEmbeddedMessageDepth) {
        // Too deep to nest further: the message is kept as a file.
        DV_LOG("MIME : attached message nested deeper than %d levels kept as a file\n", kMaxEmbeddedMessageDepth);
        // Null options stand for GMime's defaults, so the inner message is written with its
        // headers.
        const std::vector<uint8_t> bytes = WriteObject(GMIME_OBJECT(inner), nullptr);
        std::wstring name = AttachmentName(messagePart);
        if (name.empty()) name = L"message.eml";
        AddAttachmentByValue(target.get(), name, L"", L"", name, name, L"message/rfc822", bytes, L".eml", false);
        return;
    }
    // IPM.Note is only the starting class: for a signed or encrypted inner message, Convert sets
    // MessageClass again.
    PSTMessage embedded = CreateEmbeddedMessage(m_context, target.get(), L"IPM.Note");
    // The depth belongs to the converter, so it grows with each level of nesting and not with each
    // message attached side by side.
    GMimeToPSTMessageConverter inside(m_context, m_depth + 1);
    inside.Convert(inner, embedded);
    // Convert does not commit its target, so this has to follow it, once the properties,
    // recipients and attachments are in place.
    embedded->commit();
}

}  // namespace DrovaneMIMEEngineCommon
