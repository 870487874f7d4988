/*
 * Turns message bytes into GMime objects and reads bodies, attachments, dates and addresses back
 * out of them. ParseMessageFromStream builds the message, CollectMessageParts is the walk callback
 * that sorts its parts into a MessageParts record, and GetPartText turns a leaf part into text on
 * top of GetDecodedPartStream. GMime objects are reference counted, so the code keeps apart
 * borrowed objects, which it must not release, and new ones, which it must. ParseMessageFromStream
 * runs InitializeGMime itself; ParseAddressList does not, so a caller that starts there has to run
 * it first.
 */
#include "engine/MimeHelpers.h"

#include <cstring>
#include <mutex>

#include "common/AsciiCase.h"
#include "common/DVStringData.h"
#include "common/StringUtilities.h"
#include "engine/GMimeStreamDVData.h"

void InitializeGMime() {
    static std::once_flag once;
    // A second thread that arrives during the set-up waits here until it is finished, so it cannot
    // go on to parse with half-set options.
    std::call_once(once, [] {
        g_mime_init();
        // This is the library's shared default object, not a copy. The parse calls below pass
        // nullptr as options and so pick up these settings.
        GMimeParserOptions* options = g_mime_parser_options_get_default();
        g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_allow_addresses_without_domain(options, TRUE);
        // Make the stream type now, before threads can race for it.
        GMimeStreamDVDataGetType();
    });
}

namespace {

bool IsInline(GMimeObject* part) {
    const char* disposition = g_mime_object_get_disposition(part);
    return !disposition || DrovaneStringUtilities::EqualsNoCase(disposition, "inline");
}

bool IsType(GMimeContentType* type, const char* major, const char* minor) {
    return type && g_mime_content_type_is_type(type, major, minor);
}

}  // namespace

// A body slot takes the first match and returns; a later match falls through to the general
// sorting. Inline parts text/plain, text/html, text/plain thus end up as textBody, htmlBody and
// one entry in inlineParts.
void CollectMessageParts(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
    if (!part || !data) return;
    auto& parts = *static_cast<MessageParts*>(data);
    GMimeContentType* type = g_mime_object_get_content_type(part);
    // The declared type is tested as well as the object's class, so a part that calls itself
    // multipart but was not built as a container is not taken for an attachment.
    if (GMIME_IS_MULTIPART(part) || IsType(type, "multipart", "*")) return;

    if (IsInline(part)) {
        const char* subtype = type ? g_mime_content_type_get_media_subtype(type) : nullptr;
        const bool plain = IsType(type, "text", "plain") || (IsType(type, "text", "*") && (!subtype || !*subtype));
        if (plain) {
            if (!parts.textBody) {
                parts.textBody = ShareGObject(part);
                return;
            }
        } else if (IsType(type, "text", "html") || IsType(type, "text", "enriched") ||
                   IsType(type, "text", "richtext") || IsType(type, "text", "rtf")) {
            if (!parts.htmlBody) {
                parts.htmlBody = ShareGObject(part);
                return;
            }
        }
    }
    if (GMIME_IS_MESSAGE_PART(part)) {
        parts.embeddedMessages.push_back(ShareGObject(part));
    } else if (IsType(type, "application", "pgp-encrypted")) {
        // Replaces a text body found earlier, whatever the disposition. A text/plain part that
        // comes later finds the slot filled and goes to the lists instead.
        parts.textBody = ShareGObject(part);
    } else if (GMIME_IS_PART(part)) {
        (IsInline(part) ? parts.inlineParts : parts.attachments).push_back(ShareGObject(part));
    }
}

GMimeStream* GetDecodedPartStream(GMimePart* part) {
    if (!part) return nullptr;
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return nullptr;
    GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
    if (!stream) return nullptr;
    // The content stream belongs to the part and keeps its position between uses. Without the
    // reset a second read of the same part would start where the first one stopped.
    g_mime_stream_reset(stream);
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    switch (encoding) {
        case GMIME_CONTENT_ENCODING_BASE64:
        case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
        case GMIME_CONTENT_ENCODING_UUENCODE: {
            GMimeStream* filtered = g_mime_stream_filter_new(stream);
            // FALSE selects decoding; TRUE would encode.
            GMimeFilter* decoder = g_mime_filter_basic_new(encoding, FALSE);
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), decoder);
            g_object_unref(decoder);
            return filtered;
        }
        default:
            // The wrapper only lends its stream. The extra reference lets the caller release the
            // result in the same way as the filter stream of the other branch.
            g_object_ref(stream);
            return stream;
    }
}

// Stacks the steps as filters and runs them in one copy: transfer decoding, charset conversion,
// line ends. For base64 "6Qo=" in ISO-8859-1 with crlf, the bytes go from E9 0A to C3 A9 0A in
// UTF-8 and then to C3 A9 0D 0A.
std::string GetPartText(GMimePart* part, bool crlf) {
    std::string text;
    GMimeStream* stream = GetDecodedPartStream(part);
    if (!stream) return text;

    std::vector<GMimeFilter*> filters;
    const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    if (charset && !DrovaneStringUtilities::EqualsNoCase(charset, "UTF-8")) {
        GMimeFilter* converter = g_mime_filter_charset_new(charset, "UTF-8");
        // No converter for the charset: the bytes pass as they are.
        filters.push_back(converter ? converter : g_mime_filter_best_new(GMIME_FILTER_BEST_CHARSET));
    }
    // Has to follow the charset conversion: in a charset such as UTF-16 a single inserted CR byte
    // would shift the bytes after it.
    if (crlf) filters.push_back(g_mime_filter_unix2dos_new(FALSE));

    if (!filters.empty()) {
        // A decoded part already comes as a filter stream, and further filters go behind its
        // decoder. A plain stream is wrapped first; the wrapper holds its own reference, so the
        // one held here is released.
        if (!GMIME_IS_STREAM_FILTER(stream)) {
            GMimeStream* filtered = g_mime_stream_filter_new(stream);
            g_object_unref(stream);
            stream = filtered;
        }
        for (GMimeFilter* filter : filters) {
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(stream), filter);
            g_object_unref(filter);
        }
    }

    GMimeStream* sink = NewGMimeStreamDVData(std::make_shared<DVStringData>(text));
    g_mime_stream_write_to_stream(stream, sink);
    g_mime_stream_flush(sink);
    g_object_unref(sink);
    g_object_unref(stream);
    return text;
}

int64_t MessageDateFromHeaders(GMimeMessage* message) {
    if (!message) return 0;
    // This date is borrowed from the message and must not be released, unlike the ones decoded
    // below.
    if (GDateTime* date = g_mime_message_get_date(message)) return g_date_time_to_unix(date);

    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    // Mail servers add their Received header at the top, so the first one normally carries the
    // latest hop's time.
    GMimeHeader* received = headers ? g_mime_header_list_get_header(headers, "Received") : nullptr;
    const char* value = received ? g_mime_header_get_value(received) : nullptr;
    if (!value) return 0;

    char* decoded = g_mime_utils_header_decode_text(nullptr, value);
    if (!decoded) return 0;
    // The date of a Received header follows its last ";"; a value without one is
    // read whole.
    const char* semicolon = std::strrchr(decoded, ';');
    // For "from a by b; Thu, 1 Jan 1970 00:01:00 +0000" the text after the semicolon is decoded
    // and the answer is 60. When that text is no date, the whole value gets a second try.
    GDateTime* date = g_mime_utils_header_decode_date(semicolon ? semicolon + 1 : decoded);
    if (!date && semicolon) date = g_mime_utils_header_decode_date(decoded);
    // Must wait until both tries are done, because semicolon points into this buffer.
    g_free(decoded);
    if (!date) return 0;
    const int64_t seconds = g_date_time_to_unix(date);
    g_date_time_unref(date);
    return seconds;
}

std::vector<std::pair<std::wstring, std::wstring>> ParseAddressList(const std::string& text) {
    std::vector<std::pair<std::wstring, std::wstring>> result;
    InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
    if (!list) return result;
    const int count = internet_address_list_length(list);
    result.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int k = 0; k < count; ++k) {
        // The address and its name are lent by the list, so the list is released only after the
        // loop has copied them.
        InternetAddress* address = internet_address_list_get_address(list, k);
        if (!address) continue;
        const char* name = internet_address_get_name(address);
        std::string addr;
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            if (const char* a = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))) addr = a;
        } else if (char* group = internet_address_to_string(address, nullptr, FALSE)) {
            addr = group;
            g_free(group);
        }
        result.emplace_back(DrovaneStringUtilities::UTF8ToWString(name ? name : ""),
                            DrovaneStringUtilities::UTF8ToWString(addr));
    }
    g_object_unref(list);
    return result;
}

// Without a semicolon find answers npos, which substr reads as "to the end". "text/html;
// charset=x" gives "text/html", and text that starts with ";" gives an empty string.
std::string TextBeforeSemicolon(const std::string& text) { return text.substr(0, text.find(';')); }

GMimeMessagePtr ParseMessageFromStream(const DVDataReadablePtr& source) {
    if (!source) return nullptr;
    InitializeGMime();
    GMimeStream* stream = NewGMimeStreamDVData(source);
    if (!stream) return nullptr;
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    // Gives up only the references held here; the message keeps its own on whatever it still
    // needs. A failed parse yields a null message, which AdoptGObject turns into an empty pointer.
    g_object_unref(parser);
    g_object_unref(stream);
    return AdoptGObject(message);
}
