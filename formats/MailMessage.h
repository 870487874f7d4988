#pragma once
// Message bytes held in memory together with the message GMime parsed from them, and
// the display fields that the mail assets read from a parsed message.
#include <cstdint>
#include <memory>
#include <string>

#include "common/ByteVector.h"

struct _GMimeMessage;
typedef struct _GMimeMessage GMimeMessage;
struct _GByteArray;

namespace DrovaneMIMEEngineCommon {

// Owns the bytes and the parsed message; the message may refer to the bytes (GMime's
// memory stream is given a view it does not own), so both live and die together.
class ParsedMailBytes {
public:
    // Parses with GMime's default options; Message() is null when nothing parses.
    explicit ParsedMailBytes(ByteVector bytes);
    ~ParsedMailBytes();
    ParsedMailBytes(const ParsedMailBytes&) = delete;
    ParsedMailBytes& operator=(const ParsedMailBytes&) = delete;

    const ByteVector& Bytes() const { return m_bytes; }
    GMimeMessage* Message() const { return m_message; }

private:
    ByteVector m_bytes;
    std::unique_ptr<_GByteArray> m_view;
    GMimeMessage* m_message = nullptr;
};

// What the mail assets show of a message.
struct MailDisplayFields {
    int64_t date = 0;  // seconds since 1970, 0 when unknown
    std::wstring from;
    std::wstring subject;
    std::string messageId;
    std::wstring description;  // "From : <from>\r\nDate : <RFC 822 date>\r\nSubject : <subject>"
    std::wstring fileName;     // the sanitised subject
};
// The fields of a parsed message; with none, every field but the description's date
// text (that of time 0) is empty.
MailDisplayFields ReadMailDisplayFields(GMimeMessage* message);

}  // namespace DrovaneMIMEEngineCommon
