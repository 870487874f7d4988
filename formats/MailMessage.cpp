/*
 * Parses raw message bytes with GMime and turns the result into the plain fields the mail assets
 * show. ParsedMailBytes does the parsing, ReadMailDisplayFields reads date, sender, subject and
 * message id from the parsed message, and ParsedEmailAssetBase runs both in its constructor and
 * keeps the fields. The file name waits until it is asked for. Bytes that do not parse give a null
 * message, which these steps accept.
 */
#include "formats/MailMessage.h"

#include <gmime/gmime.h>

#include "common/DVDate.h"
#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "engine/MimeHelpers.h"
#include "engine/PSTConversionHooks.h"

namespace DrovaneMIMEEngineCommon {

ParsedMailBytes::ParsedMailBytes(ByteVector bytes) : m_bytes(std::move(bytes)), m_view(new GByteArray{}) {
    InitializeGMime();
    // GMime reads straight from our bytes: the memory stream gets a byte-array view it
    // does not own, and the message (which may keep sub-streams of it) is released
    // before the bytes.
    m_view->data = m_bytes.data();
    m_view->len = static_cast<guint>(m_bytes.size());
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(m_view.get());
    // An owning stream would free the array and its data through GLib, though one comes from new
    // and the other belongs to the vector.
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    m_message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
}

ParsedMailBytes::~ParsedMailBytes() {
    if (m_message) g_object_unref(m_message);
}

MailDisplayFields ReadMailDisplayFields(GMimeMessage* message) {
    using namespace DrovaneStringUtilities;
    MailDisplayFields fields;
    if (message) {
        fields.date = MessageDateFromHeaders(message);
        InternetAddressList* list = g_mime_message_get_from(message);
        // Sender stands in when From is missing or has no address; with neither, the from text
        // stays empty.
        if (!list || internet_address_list_length(list) == 0) {
            InternetAddressList* sender = g_mime_message_get_sender(message);
            if (sender && internet_address_list_length(sender) > 0) list = sender;
        }
        if (list) {
            // The text is a fresh allocation to be released with g_free, while the lists, subject
            // and id still belong to the message.
            if (char* text = internet_address_list_to_string(list, nullptr, FALSE)) {
                fields.from = UTF8ToWString(text);
                g_free(text);
            }
        }
        if (const char* subject = g_mime_message_get_subject(message)) fields.subject = UTF8ToWString(subject);
        if (const char* id = g_mime_message_get_message_id(message)) fields.messageId = id;
    }
    fields.description = L"From : " + fields.from + L"\r\nDate : " +
                         UTF8ToWString(FormatRFC822Date(static_cast<time_t>(fields.date))) + L"\r\nSubject : " +
                         fields.subject;
    return fields;
}

ParsedEmailAssetBase::ParsedEmailAssetBase(ByteVector bytes) : m_parsed(std::move(bytes)) {
    MailDisplayFields fields = ReadMailDisplayFields(m_parsed.Message());
    m_date = fields.date;
    m_subject = std::move(fields.subject);
    m_description = std::move(fields.description);
    m_messageId = std::move(fields.messageId);
}

std::wstring ParsedEmailAssetBase::GetFileName() const {
    // The const_cast is needed because m_fileName, unlike the flag, is not mutable.
    std::call_once(m_fileNameOnce, [this] {
        if (m_parsed.Message()) const_cast<std::wstring&>(m_fileName) = DrovaneStringUtilities::SanitizeFileName(m_subject);
    });
    return m_fileName;
}

int ParsedEmailAssetBase::ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) {
    return ConvertAssetToPST(context, *this, target);
}

}  // namespace DrovaneMIMEEngineCommon
