#pragma once
// Small helpers over GMime: one-time set-up, GObject ownership, the walk that sorts
// a parsed message's parts, decoded part content and text, the message time, and
// address lists.
#include <gmime/gmime.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/DVData.h"

// Initialises GMime once per process (later calls do nothing; safe from several
// threads) and makes its default parser options loose: address, RFC 2047 and
// parameter compliance loose, addresses without a domain allowed. Every MIME parse
// of the engine uses these defaults. The program calls it at start-up; tests and
// tools call it before their first parse.
void InitializeGMime();

// GObject references held by shared pointers.
struct GObjectUnref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
// Takes over the one reference the caller holds (a new object, a "new" answer).
template <typename T>
std::shared_ptr<T> AdoptGObject(T* object) {
    return object ? std::shared_ptr<T>(object, GObjectUnref{}) : std::shared_ptr<T>();
}
// Adds a reference of its own to a borrowed object.
template <typename T>
std::shared_ptr<T> ShareGObject(T* object) {
    if (object) g_object_ref(object);
    return AdoptGObject(object);
}

using GMimeObjectPtr = std::shared_ptr<GMimeObject>;
using GMimeMessagePtr = std::shared_ptr<GMimeMessage>;

// The parts of a message sorted by CollectMessageParts. Every member holds a
// reference of its own, released with the record.
struct MessageParts {
    // The first inline text/plain part (or text without subtype); an
    // application/pgp-encrypted part takes its place.
    GMimeObjectPtr textBody;
    // The first inline text/html, text/enriched, text/richtext or text/rtf part.
    GMimeObjectPtr htmlBody;
    // The other leaf parts that are not inline, in walk order.
    std::vector<GMimeObjectPtr> attachments;
    // The other leaf parts that are inline, in walk order.
    std::vector<GMimeObjectPtr> inlineParts;
    // The message/rfc822 parts, in walk order (their inner parts are not visited).
    std::vector<GMimeObjectPtr> embeddedMessages;
};

// Callback for g_mime_message_foreach with a MessageParts record as user data:
//   g_mime_message_foreach(message, CollectMessageParts, &parts);
// Multipart containers are skipped (their children are visited on their own). A
// part is inline when it has no disposition or the disposition "inline" (any case).
void CollectMessageParts(GMimeObject* parent, GMimeObject* part, gpointer parts);

// The decoded content of a leaf part as a GMime stream (a new reference), reset to
// its start; base64, quoted-printable and uuencoded content passes a decoding
// filter. Null when the part has no content.
GMimeStream* GetDecodedPartStream(GMimePart* part);

// The decoded content as UTF-8: a part whose "charset" parameter names another
// charset is converted (bytes pass unchanged when GMime knows no converter); a
// part without charset is not converted. With crlf, LF becomes CR LF (no line end
// is added at the end). Empty when the part has no content.
std::string GetPartText(GMimePart* part, bool crlf);

// Seconds since 1970 UTC: the message's Date, else the date of the first
// "Received" header, else 0.
int64_t MessageDateFromHeaders(GMimeMessage* message);

// (display name, address) pairs in list order, parsed with the default parser
// options. A group gives its name and its text form as the address. Text that is
// no address list gives an empty vector.
std::vector<std::pair<std::wstring, std::wstring>> ParseAddressList(const std::string& text);

// The text up to, not including, the first ";"; the whole text when there is none.
std::string TextBeforeSemicolon(const std::string& text);

// Parses a MIME message from the source with the default parser options, from the
// source's current position. Null when the source is empty or holds no message.
GMimeMessagePtr ParseMessageFromStream(const DVDataReadablePtr& source);
