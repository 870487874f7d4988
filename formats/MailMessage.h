#pragma once
// Message bytes held in memory together with the message GMime parsed from them, and
// the display fields that the mail assets read from a parsed message.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/ByteVector.h"
#include "engine/IAsset.h"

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
};
// The fields of a parsed message; with none, every field but the description's date
// text (that of time 0) is empty.
MailDisplayFields ReadMailDisplayFields(GMimeMessage* message);

// The part the EML and MBOX mail assets share: the message bytes with their parsed
// message, and the display fields read from it.
class ParsedEmailAssetBase : public EmailAssetBase {
public:
    explicit ParsedEmailAssetBase(ByteVector bytes);

    // The subject made safe for a file name; worked out on first use, since most
    // exports never ask for it.
    std::wstring GetFileName() const override;
    int64_t GetSize() const override { return static_cast<int64_t>(m_parsed.Bytes().size()); }
    // Through the installed PST converter (see PSTConversionHooks.h): fills the target
    // as a mail message and commits it; 0, or 2 when nothing was converted.
    int ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) override;

    // Seconds since 1970 from the Date or first Received header; 0 when unknown.
    int64_t GetDate() const { return m_date; }
    const std::wstring& GetSubject() const { return m_subject; }
    const ByteVector& Bytes() const { return m_parsed.Bytes(); }
    // Null when the bytes do not parse as a message.
    GMimeMessage* Message() const { return m_parsed.Message(); }

private:
    ParsedMailBytes m_parsed;
    int64_t m_date = 0;
    std::wstring m_subject;
    mutable std::once_flag m_fileNameOnce;
};

}  // namespace DrovaneMIMEEngineCommon
