#pragma once
// Archive mail to RFC 822/MIME text.
//
// A message that carries its raw MIME source is written from that source; any
// other message is put together from its properties, addresses, bodies and
// attachments, the attachment bytes read from the archive. EML output uses CR LF
// line ends; MBOX output uses LF and mboxrd quoting of the bodies and sources.
//
// Shape of a synthesised message (the boundaries end in the message number):
//   multipart/mixed
//     multipart/related            (only with inline attachments)
//       multipart/alternative      (plain and HTML bodies)
//       inline attachments         (those the HTML body refers to by "cid:")
//     other attachments
// Levels that would hold a single part are left out; without attachments the
// alternative (or a single text part) is the whole message.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ILogger.h"
#include "olm/OLMMessageBodyStream.h"

class OLMEmailMessage;
class OLMAttachment;
class OLMFileProxy;
class QuotedPrintableStreamEncoder;
class DVDataReadable;

class OLMMessageToRFCConverter {
public:
    // writeFromLine: in MBOX mode, start each synthesised message with its own
    // "From - " line. A non-zero seed makes the output depend only on the seed and
    // the item (boundaries, synthesised ids); seed 0 takes the current time and a
    // random id text.
    OLMMessageToRFCConverter(bool writeFromLine, bool mboxMode, int32_t seed);

    // Problems with single attachments (a missing or unreadable entry) are also
    // written to this conversion log, when one is given.
    void SetLogger(DrovaneMIMEEngineCommon::ILoggerPtr logger) { m_logger = std::move(logger); }

    // Writes the item onto out. The archive holds the attachment entries (none: every
    // attachment counts as missing). Answers 2 when the item is null, otherwise 0;
    // a failed write shows in out's state.
    virtual int Convert(std::ostream& out, const OLMEmailMessage* item, OLMFileProxy* archive);
    // The same with a text put before the subject.
    virtual int Convert(std::ostream& out, const OLMEmailMessage* item, const std::optional<std::string>& subjectPrefix,
                        OLMFileProxy* archive);

    // The structure flags and code of the message last written (for tests).
    int StructureFlags() const { return m_flags; }
    int CurrentStructure() const { return m_structure; }
    int32_t MessageNumber() const { return m_messageNumber; }

    // Structure flags and codes.
    static constexpr int kPlainOnly = 1;
    static constexpr int kHtmlOnly = 2;
    static constexpr int kInlineAttachments = 4;
    static constexpr int kOtherAttachments = 8;
    static constexpr int kAlternative = 16;

private:
    void ComputeStructure(const OLMEmailMessage& item, OLMFileProxy* archive);
    bool CopyTransportHeaders(std::ostream& out, const std::string& headers);
    void WriteHeaders(std::ostream& out, const OLMEmailMessage& item, const std::optional<std::string>& subjectPrefix);
    void WriteRecipients(std::ostream& out, const OLMEmailMessage& item);
    void WriteMultipartHeader(std::ostream& out);
    void WriteBodyParts(std::ostream& out, const OLMEmailMessage& item, OLMFileProxy* archive);
    void WriteAttachments(std::ostream& out, const OLMEmailMessage& item, OLMFileProxy* archive);
    void WriteAttachmentPart(std::ostream& out, const OLMAttachment& attachment, OLMFileProxy& archive, bool isInline);
    void WriteMessagePart(std::ostream& out, const OLMAttachment& attachment, OLMFileProxy& archive);
    void WriteOtherMessagePart(std::ostream& out, const OLMAttachment& attachment, OLMFileProxy& archive,
                               bool isInline);
    // The content of a message/* part: the entry's bytes as they are.
    void WriteEntryBytes(std::ostream& out, DVDataReadable& entry);
    void WriteContentHeaders(std::ostream& out, const OLMAttachment& attachment, bool isInline);
    void WriteDisposition(std::ostream& out, const OLMAttachment& attachment, bool isInline);
    // Whether the attachment goes into the related part: the HTML body refers to
    // its content ID.
    bool IsInline(const OLMAttachment& attachment) const;
    void WriteBodyText(std::ostream& out, std::string_view text);
    // The same for a text handed to the encoder in pieces by `produce`.
    void WriteBodyTextPieces(std::ostream& out, const std::function<void(QuotedPrintableStreamEncoder&)>& produce);
    void WriteSource(std::ostream& out, const std::string& source);
    // The same for a source handed to the given sink in pieces by `produce`.
    void WriteSourcePieces(std::ostream& out,
                           const std::function<void(const std::function<void(std::string_view)>&)>& produce);
    void CloseBoundary(std::ostream& out, const std::string& boundary, int lineEnds);
    // Names a missing or damaged attachment in the log and counts the message as damaged.
    void ReportAttachmentError(const char* what, const OLMAttachment& attachment, const std::string& detail = {});
    // Reports the entry just streamed when its reading ended in an error (a
    // negative IBytesStream::Read answer; 0 when it did not).
    void CheckEntryRead(int64_t readError, const OLMAttachment& attachment, bool embedded);

    bool m_mboxMode;
    bool m_writeFromLine;
    uint32_t m_runningNumber;
    const char* m_eol;
    int m_structure = 0;
    int m_flags = 0;
    int32_t m_messageNumber = 0;
    std::string m_idText;
    std::string m_mixed, m_related, m_alternate;
    bool m_relatedOpen = false;  // the related level nested in mixed is open
    bool m_hasHtml = false;      // the message being written has HTML text
    std::string m_html;          // its HTML text, unless it was left in the archive
    bool m_htmlDeferred = false;  // the HTML text is read from the archive
    OLMDeferredText m_deferredHtml;
    std::set<std::string> m_referencedIds;  // content IDs its HTML text refers to
    DrovaneMIMEEngineCommon::ILoggerPtr m_logger;
};
