#include "olm/OLMMessageToRFCConverter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <set>
#include <stdexcept>

#include "common/AsciiCase.h"
#include "common/DVDate.h"
#include "common/StringUtilities.h"
#include "common/DiagnosticStream.h"
#include "engine/BodyText.h"
#include "engine/MailEncodings.h"
#include "olm/OLMEmailMessage.h"
#include "olm/OLMFileProxy.h"

namespace {

using DrovaneStringUtilities::StartsWithNoCase;

const std::string kMixedPrefix = "----=_NEXTPART_MIXED_";
const std::string kRelatedPrefix = "----=_NEXTPART_RELATED_";
const std::string kAlternatePrefix = "----=_NEXTPART_ALTERNATE_";
const char kPreamble[] = "This is a multi-part message in MIME 1.0 format";
const char kOctetStream[] = "application/octet-stream";
// Encoded body text goes to the output in blocks of this size.
constexpr size_t kBodyBlockSize = 64 * 1024;

// The open entry of the archive as a readable stream, for the stream encoders.
// An entry whose data cannot be read, or fails its checksum, ends the stream after
// the bytes that could be read (they are kept); Error tells it from a whole entry.
class ArchiveEntryReadable : public DVDataReadable {
public:
    explicit ArchiveEntryReadable(OLMFileProxy& archive) : m_archive(archive) {}

    void Lock() override {}
    void Unlock() override {}
    int64_t GetSize() override { return 0; }  // not known in advance

    int64_t Read(void* buffer, size_t length) override {
        if (m_error != 0) return 0;
        const int64_t n = m_archive.Read(static_cast<unsigned char*>(buffer), length);
        if (n < 0) {
            m_error = n;
            return 0;
        }
        m_position += n;
        return n;
    }
    // The negative Read answer that ended the stream, or 0.
    int64_t Error() const { return m_error; }

    int64_t Seek(int64_t offset, int whence) override {
        if (whence == 0 && offset >= 0 && m_archive.Seek(static_cast<uint64_t>(offset), 0)) m_position = offset;
        else if (whence == 1 && offset >= 0 && m_archive.Seek(static_cast<uint64_t>(offset), 1)) m_position += offset;
        return m_position;
    }

private:
    OLMFileProxy& m_archive;
    int64_t m_position = 0;
    int64_t m_error = 0;
};

// A quoted string with its quotes and backslashes escaped.
std::string QuotedString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// An address as a header writes it: the display name (quoted when it is plain
// ASCII, otherwise one encoded word, which must not stand inside quotes), then the
// address in angle brackets. Neither value can start a new header line.
std::string MailboxText(const std::string& name, const std::string& address, bool anglesWhenEmpty) {
    std::string text;
    if (!name.empty()) {
        std::string word = name;
        text += EncodeHeaderWord(word) ? QuotedString(word) : word;
        text += ' ';
    }
    std::string addr = address;
    EncodeHeaderWord(addr);
    if (!addr.empty() || anglesWhenEmpty) text += "<" + addr + ">";
    return text;
}

// The content type of an attachment part. Parts are written in base64, which a
// multipart type does not allow, and a stored type that is no type/subtype text
// must not reach the header.
std::string AttachmentContentType(const std::string& type) {
    if (type.empty() || StartsWithNoCase(type, "multipart/") || type.find('/') == std::string::npos) return kOctetStream;
    for (unsigned char c : type) {
        if ((c < 0x20 && c != '\t') || c >= 0x7f) return kOctetStream;
    }
    return type;
}

// "; filename=\"name\"" for a plain ASCII name; other names as an RFC 2231
// parameter ("filename*=utf-8''..."), since encoded words are not allowed in
// quoted strings.
std::string FilenameParameter(const std::string& name) {
    std::string word = name;
    if (EncodeHeaderWord(word)) return "; filename=" + QuotedString(word);
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = "; filename*=utf-8''";
    for (unsigned char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           std::strchr("!#$&+-.^_`|~", c) != nullptr;
        if (plain && c != 0) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 15];
        }
    }
    return text;
}

// "; name=\"name\"" for the Content-Type, which readers without RFC 2231 look
// at: other than plain ASCII names as one encoded word inside the quotes.
std::string NameParameter(const std::string& name) {
    if (name.empty()) return {};
    std::string word = name;
    EncodeHeaderWord(word);
    return "; name=" + QuotedString(word);
}

// Collects the content IDs an HTML text refers to by "cid:" URLs, from the text
// given in pieces. A URL runs from "cid:" (in any case) to the first quote, angle
// bracket, closing parenthesis or white space, or the end of the text, and may hold
// another "cid:"; its percent escapes are decoded. Only IDs of up to `longest`
// bytes are collected (the caller looks up no longer ones), so a URL that never
// ends costs no memory.
class ContentIdScanner {
public:
    explicit ContentIdScanner(size_t longest) : m_limit(3 * longest + 3) {}

    void Add(std::string_view text) {
        for (const char c : text) {
            if (!m_starts.empty()) {
                if (IsUrlEnd(c)) {
                    EndUrls();
                } else {
                    m_url += c;
                    if (m_url.size() - m_starts.front() > m_limit) Prune();
                }
            }
            // No proper prefix of "cid:" is also its suffix: a mismatch starts over
            // at this character.
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower == kScheme[m_matched]) {
                if (++m_matched == kScheme.size()) {
                    if (m_starts.empty()) m_url.clear();
                    m_starts.push_back(m_url.size());
                    m_matched = 0;
                }
            } else {
                m_matched = lower == kScheme[0] ? 1 : 0;
            }
        }
    }

    std::set<std::string> Finish() {
        EndUrls();
        return std::move(m_ids);
    }

private:
    static constexpr std::string_view kScheme = "cid:";

    static bool IsUrlEnd(char c) {
        return c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' || c == ' ' || c == '\t' || c == '\r' ||
               c == '\n';
    }

    // URLs longer than three times the longest ID decode to longer IDs: dropped.
    void Prune() {
        size_t drop = 0;
        while (drop < m_starts.size() && m_url.size() - m_starts[drop] > m_limit) ++drop;
        m_starts.erase(m_starts.begin(), m_starts.begin() + static_cast<std::ptrdiff_t>(drop));
        if (m_starts.empty()) {
            m_url.clear();
            return;
        }
        const size_t front = m_starts.front();
        m_url.erase(0, front);
        for (size_t& start : m_starts) start -= front;
    }

    void EndUrls() {
        for (const size_t start : m_starts) {
            const std::string_view url = std::string_view(m_url).substr(start);
            std::string id;
            for (size_t i = 0; i < url.size(); ++i) {
                if (url[i] == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
                    id += static_cast<char>(std::stoi(std::string(url.substr(i + 1, 2)), nullptr, 16));
                    i += 2;
                } else {
                    id += url[i];
                }
            }
            if (!id.empty()) m_ids.insert(std::move(id));
        }
        m_starts.clear();
        m_url.clear();
    }

    size_t m_limit;
    size_t m_matched = 0;
    std::string m_url;              // the text since the start of the first URL still open
    std::vector<size_t> m_starts;   // where each open URL starts in it
    std::set<std::string> m_ids;
};

// A stored content ID without the angle brackets some archives keep around it.
std::string BareContentId(const std::string& id) {
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') return id.substr(1, id.size() - 2);
    return id;
}

}  // namespace

OLMMessageToRFCConverter::OLMMessageToRFCConverter(bool writeFromLine, bool mboxMode, int32_t seed)
    : m_mboxMode(mboxMode), m_writeFromLine(writeFromLine), m_eol(mboxMode ? "\n" : "\r\n") {
    if (seed != 0) {
        m_runningNumber = static_cast<uint32_t>(seed);
        m_idText = NewUuidStringSeeded(static_cast<uint32_t>(seed));
    } else {
        m_runningNumber = static_cast<uint32_t>(std::time(nullptr));
        m_idText = NewUuidString();
    }
}

int OLMMessageToRFCConverter::Convert(std::ostream& out, const OLMEmailMessage* item, OLMFileProxy* archive) {
    return Convert(out, item, std::nullopt, archive);
}

int OLMMessageToRFCConverter::Convert(std::ostream& out, const OLMEmailMessage* item,
                                      const std::optional<std::string>& subjectPrefix, OLMFileProxy* archive) {
    if (!item) return 2;

    OLMDeferredText deferredSource;
    if (archive && item->GetDeferredSource(deferredSource)) {
        WriteSourcePieces(out, [&](const std::function<void(std::string_view)>& sink) {
            if (!ReadDeferredText(*archive, deferredSource, sink))
                throw std::runtime_error("the message source cannot be read from the archive");
        });
        return 0;
    }
    std::string source;
    if (item->GetSource(source)) {
        WriteSource(out, source);
        return 0;
    }

    ++m_runningNumber;
    m_messageNumber = static_cast<int32_t>(m_runningNumber);
    const std::string number = std::to_string(m_runningNumber);
    m_mixed = kMixedPrefix + number;
    m_related = kRelatedPrefix + number;
    m_alternate = kAlternatePrefix + number;
    m_relatedOpen = false;
    // An HTML flag without HTML text gives no HTML part: an empty alternative would
    // hide the plain body from readers that prefer HTML.
    // HTML text left in the archive is read from there as it is needed.
    m_html.clear();
    m_htmlDeferred = archive && item->HasHTML() && item->GetDeferredHTMLBody(m_deferredHtml);
    m_hasHtml = m_htmlDeferred || (item->HasHTML() && item->GetHTMLBody(m_html));
    ComputeStructure(*item, archive);

    if (m_mboxMode && m_writeFromLine) {
        time_t received = 0;
        if (!item->GetTime(MapiTag::MessageDeliveryTime, received) || received == 0) received = std::time(nullptr);
        char date[64];
        FormatCTimeDate(received, date, sizeof date);
        out << "From - " << date << m_eol;
    }

    std::string transportHeaders;
    item->GetString(MapiTag::TransportMessageHeaders, transportHeaders);
    if (subjectPrefix || transportHeaders.empty() || !CopyTransportHeaders(out, transportHeaders))
        WriteHeaders(out, *item, subjectPrefix);

    WriteMultipartHeader(out);
    WriteBodyParts(out, *item, archive);
    if (m_structure != kAlternative && (m_flags & kAlternative)) CloseBoundary(out, m_alternate, 2);
    WriteAttachments(out, *item, archive);

    switch (m_structure) {
        case kOtherAttachments: CloseBoundary(out, m_mixed, 3); break;
        case kInlineAttachments: CloseBoundary(out, m_related, 3); break;
        case kAlternative: CloseBoundary(out, m_alternate, 3); break;
        default: break;  // the text part ended the message with its line end
    }
    return 0;
}

void OLMMessageToRFCConverter::CloseBoundary(std::ostream& out, const std::string& boundary, int lineEnds) {
    out << m_eol << "--" << boundary << "--";
    for (int k = 0; k < lineEnds; ++k) out << m_eol;
}

void OLMMessageToRFCConverter::WriteSource(std::ostream& out, const std::string& source) {
    WriteSourcePieces(out, [&](const std::function<void(std::string_view)>& sink) { sink(source); });
}

void OLMMessageToRFCConverter::WriteSourcePieces(
    std::ostream& out, const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
    if (m_mboxMode) {
        bool candidate = true, quote = false, lineEnded = false;
        unsigned char previous = '\n';
        std::string pending;
        produce([&](std::string_view piece) {
            QuoteMboxFromLinesChunk(piece.data(), piece.size(), false, candidate, pending, quote, lineEnded, previous,
                                    out);
        });
        QuoteMboxFromLinesChunk(nullptr, 0, true, candidate, pending, quote, lineEnded, previous, out);
        return;
    }
    // LF becomes CR LF; a line that already ends in CR LF keeps it.
    char last = '\0';
    produce([&](std::string_view piece) {
        size_t start = 0;
        for (size_t lf = piece.find('\n'); lf != std::string_view::npos; lf = piece.find('\n', start)) {
            const bool hasCR = lf > 0 ? piece[lf - 1] == '\r' : last == '\r';
            out.write(piece.data() + start, static_cast<std::streamsize>(lf - start));
            out << (hasCR ? "\n" : "\r\n");
            start = lf + 1;
        }
        out.write(piece.data() + start, static_cast<std::streamsize>(piece.size() - start));
        if (!piece.empty()) last = piece.back();
    });
}

bool OLMMessageToRFCConverter::IsInline(const OLMAttachment& attachment) const {
    const std::string& id = attachment.GetContentID();
    return !id.empty() && m_referencedIds.count(BareContentId(id)) != 0;
}

void OLMMessageToRFCConverter::ComputeStructure(const OLMEmailMessage& item, OLMFileProxy* archive) {
    m_flags = 0;
    // An attachment is shown in the HTML body only when the body refers to its
    // content ID; archives give content IDs to ordinary files too.
    m_referencedIds.clear();
    size_t longest = 0;
    for (auto a = item.AttachmentsBegin(); a != item.AttachmentsEnd(); ++a)
        if (!a->GetContentID().empty()) longest = std::max(longest, BareContentId(a->GetContentID()).size());
    if (m_hasHtml && longest > 0) {
        ContentIdScanner scanner(longest);
        if (m_htmlDeferred) {
            if (!ReadDeferredText(*archive, m_deferredHtml, [&](std::string_view piece) { scanner.Add(piece); }))
                throw std::runtime_error("the HTML body cannot be read from the archive");
        } else {
            scanner.Add(m_html);
        }
        m_referencedIds = scanner.Finish();
    }
    for (auto a = item.AttachmentsBegin(); a != item.AttachmentsEnd(); ++a)
        m_flags |= IsInline(*a) ? kInlineAttachments : kOtherAttachments;
    const bool plain = item.HasPlainText();
    const bool html = m_hasHtml;
    if (plain && html) m_flags |= kAlternative;
    else if (plain) m_flags |= kPlainOnly;
    else if (html) m_flags |= kHtmlOnly;
}

bool OLMMessageToRFCConverter::CopyTransportHeaders(std::ostream& out, const std::string& headers) {
    std::string collected;
    bool skipping = false, fromSeen = false, dateSeen = false;
    size_t start = 0;
    while (start <= headers.size()) {
        size_t end = headers.find("\r\n", start);
        if (end == std::string::npos) end = headers.size();
        const std::string line = headers.substr(start, end - start);
        start = end + 2;
        if (line.empty()) continue;
        const bool continuation = line[0] == ' ' || line[0] == '\t';
        if (!continuation && line.find(':') == std::string::npos) {
            if (line[0] == '-') break;
            continue;
        }
        if (StartsWithNoCase(line, "From")) fromSeen = true;
        if (StartsWithNoCase(line, "Date")) dateSeen = true;
        if (StartsWithNoCase(line, "Content-")) {
            skipping = true;
        } else if (StartsWithNoCase(line, "MIME-Version")) {
            collected += line + m_eol;
        } else if (skipping && continuation) {
            // The rest of a dropped header.
        } else {
            // A bare CR or LF inside a stored line must not start a header of its own.
            std::string clean = line;
            for (char& c : clean)
                if (c == '\r' || c == '\n') c = ' ';
            collected += clean + m_eol;
            skipping = false;
        }
    }
    if (!fromSeen && !dateSeen) return false;
    out << collected;
    return true;
}

void OLMMessageToRFCConverter::WriteHeaders(std::ostream& out, const OLMEmailMessage& item,
                                            const std::optional<std::string>& subjectPrefix) {
    time_t sent = 0, modified = 0;
    if (!item.GetTime(MapiTag::ClientSubmitTime, sent)) sent = 0;
    if (!item.GetTime(MapiTag::LastModificationTime, modified)) modified = 0;
    const time_t date = sent != 0 ? sent : modified;

    if (date != 0) {
        char text[256];
        FormatCTimeDate(date, text, sizeof text);
        out << "Received: (Synthesized by Drovane MIME Converter Same as Date. Ignore in case of forensic analysis.); "
            << text << m_eol;
    }
    std::string value;
    if (item.GetString(MapiTag::InternetReturnPath, value) && (EncodeHeaderWord(value), !value.empty()))
        out << "Return-Path: <" << value << ">" << m_eol;
    if (auto from = item.GetFrom()) out << "From: " << MailboxText(from->GetName(), from->GetAddress(), false) << m_eol;
    if (auto sender = item.GetSender())
        out << "Sender: " << MailboxText(sender->GetName(), sender->GetAddress(), false) << m_eol;
    WriteRecipients(out, item);
    if (date != 0) out << "Date: " << FormatRFC822Date(date) << m_eol;

    std::string subject;
    const bool hasSubject = item.GetString(MapiTag::Subject, subject);
    if (subjectPrefix || hasSubject) {
        std::string text = subjectPrefix.value_or(std::string()) + subject;
        EncodeHeaderWord(text);
        out << "Subject: " << text << m_eol;
    }

    std::string id;
    item.GetString(MapiTag::InternetMessageId, id);
    EncodeHeaderWord(id);
    if (!id.empty()) {
        if (id.front() != '<') id.insert(id.begin(), '<');
        if (id.back() != '>') id += '>';
    } else {
        id = "<" + m_idText + "@" + std::to_string(m_messageNumber) + ">";
    }
    out << "Message-ID:" << id << m_eol;

    int number = 0;
    if (item.GetInt(MapiTag::Priority, number)) {
        if (number == -1) out << "Priority: nourgent" << m_eol << "X-Priority: 5 (Low)" << m_eol;
        else if (number == 1) out << "Priority: urgent" << m_eol << "X-Priority: 1 (High)" << m_eol;
        else out << "Priority: normal" << m_eol << "X-Priority: 3 (Normal)" << m_eol;
    }
    if (item.GetInt(MapiTag::Importance, number))
        out << "Importance: " << (number == 2 ? "High" : number == 4 ? "Low" : "Normal") << m_eol;
    if (item.GetString(MapiTag::InReplyToId, value) && (EncodeHeaderWord(value), !value.empty()))
        out << "In-Reply-To:" << value << m_eol;
    if (item.GetString(MapiTag::InternetReferences, value) && (EncodeHeaderWord(value), !value.empty()))
        out << "References: " << value << m_eol;
    out << "MIME-Version: 1.0 (Converted by Drovane MIME Engine Ver 2.0)" << m_eol;
}

void OLMMessageToRFCConverter::WriteRecipients(std::ostream& out, const OLMEmailMessage& item) {
    struct Line {
        int kind;
        const char* header;
        std::string text;
    } lines[] = {
        {OLMRecipientKind::To, "To: ", {}},
        {OLMRecipientKind::Cc, "Cc: ", {}},
        {OLMRecipientKind::Bcc, "Bcc: ", {}},
        {OLMRecipientKind::ReplyTo, "Reply-To: ", {}},
    };
    for (auto r = item.RecipientsBegin(); r != item.RecipientsEnd(); ++r) {
        for (Line& line : lines) {
            if (line.kind != r->GetKind()) continue;
            if (line.text.empty()) line.text = line.header;
            else line.text.append(",").append(m_eol).append(" ");
            line.text += MailboxText(r->GetName(), r->GetAddress(), true);
        }
    }
    for (const Line& line : lines)
        if (!line.text.empty()) out << line.text << m_eol;
}

void OLMMessageToRFCConverter::WriteMultipartHeader(std::ostream& out) {
    auto top = [&](int structure, const char* type, const char* indent, const std::string& boundary) {
        m_structure = structure;
        out << "Content-Type: " << type << ";" << m_eol << indent << "boundary=\"" << boundary << "\"" << m_eol << m_eol
            << kPreamble << m_eol << m_eol;
    };
    if (m_flags & kOtherAttachments) {
        top(kOtherAttachments, "multipart/mixed", "  ", m_mixed);
    } else if (m_flags & kInlineAttachments) {
        top(kInlineAttachments, "multipart/related", "    ", m_related);
    } else if (m_flags & kAlternative) {
        top(kAlternative, "multipart/alternative", "    ", m_alternate);
    } else {
        m_structure = (m_flags & kHtmlOnly) ? kHtmlOnly : kPlainOnly;
        out << (m_structure == kHtmlOnly ? "Content-Type: text/html;charset=\"utf-8\""
                                        : "Content-Type: text/plain;charset=\"utf-8\"")
            << m_eol << "Content-Transfer-Encoding: quoted-printable" << m_eol << m_eol;
        return;
    }

    if (m_structure == kOtherAttachments || m_structure == kInlineAttachments)
        out << "--" << (m_structure == kOtherAttachments ? m_mixed : m_related) << m_eol;
    if (m_structure == kOtherAttachments && (m_flags & kInlineAttachments)) {
        out << "Content-Type: multipart/related;" << m_eol << "   boundary=\"" << m_related << "\"" << m_eol << m_eol
            << "--" << m_related << m_eol;
        m_relatedOpen = true;
    }
    if (m_structure != kAlternative && (m_flags & kAlternative))
        out << "Content-Type: multipart/alternative;" << m_eol << "    boundary=\"" << m_alternate << "\"" << m_eol;
}

void OLMMessageToRFCConverter::WriteBodyText(std::ostream& out, std::string_view text) {
    WriteBodyTextPieces(out, [&](QuotedPrintableStreamEncoder& encoder) { encoder.Add(text); });
}

void OLMMessageToRFCConverter::WriteBodyTextPieces(std::ostream& out,
                                                   const std::function<void(QuotedPrintableStreamEncoder&)>& produce) {
    // Encoded in blocks that go out as they fill: a stream write per character costs
    // far more than the copy, and a long body is never held encoded whole.
    bool candidate = true, quote = false, lineEnded = false;
    unsigned char previous = '\n';
    std::string pending;
    QuotedPrintableStreamEncoder encoder(kBodyBlockSize, [&](std::string_view block) {
        if (m_mboxMode)
            QuoteMboxFromLinesChunk(block.data(), block.size(), false, candidate, pending, quote, lineEnded, previous,
                                    out);
        else
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    });
    produce(encoder);
    encoder.Finish();
    if (m_mboxMode) QuoteMboxFromLinesChunk(nullptr, 0, true, candidate, pending, quote, lineEnded, previous, out);
    // The line end before a boundary belongs to the boundary, and one that ends a
    // message's only part to its text: a text that ends a line (its line feed is
    // encoded) gets no second one. A message's only part still ends with a line end,
    // as a soft break that adds nothing to the text; in MBOX mode the mailbox writes
    // that last line end, as it does after a copied source.
    const bool onlyPart = m_structure == kPlainOnly || m_structure == kHtmlOnly;
    if (encoder.EndsLine() && onlyPart) out << "=";
    if (onlyPart ? !m_mboxMode : !encoder.EndsLine()) out << m_eol;
}

void OLMMessageToRFCConverter::WriteBodyParts(std::ostream& out, const OLMEmailMessage& item, OLMFileProxy* archive) {
    // The plain body is written even when its text is missing, so the structure
    // written above stays complete.
    if (item.HasPlainText()) {
        if (m_flags & kAlternative) out << m_eol << "--" << m_alternate << m_eol;
        if (m_structure != kPlainOnly)
            out << "Content-Type: text/plain;charset=\"utf-8\"" << m_eol << "Content-Transfer-Encoding: quoted-printable"
                << m_eol << m_eol;
        // The stored body is written from the document itself where it can be, or
        // from the archive entry when it was left there.
        std::string_view view;
        std::string text;
        OLMDeferredText deferred;
        if (archive && item.GetDeferredHTMLForBody(deferred)) {
            // The plain text of an HTML body left in the archive, converted as it passes.
            WriteBodyTextPieces(out, [&](QuotedPrintableStreamEncoder& encoder) {
                HtmlTextStream converter([&](std::string_view piece) { encoder.Add(piece); });
                if (!ReadDeferredText(*archive, deferred, [&](std::string_view piece) { converter.Add(piece); }))
                    throw std::runtime_error("the HTML body cannot be read from the archive");
                converter.Finish();
            });
        } else if (archive && item.GetDeferredBody(deferred)) {
            WriteBodyTextPieces(out, [&](QuotedPrintableStreamEncoder& encoder) {
                if (!ReadDeferredText(*archive, deferred, [&](std::string_view piece) { encoder.Add(piece); }))
                    throw std::runtime_error("the message body cannot be read from the archive");
            });
        } else {
            if (!item.GetStoredBodyView(view)) {
                item.GetBody(text);
                view = text;
            }
            WriteBodyText(out, view);
        }
    }
    if (m_hasHtml) {
        if (m_flags & kAlternative) out << m_eol << "--" << m_alternate << m_eol;
        if (m_structure != kHtmlOnly)
            out << "Content-Type: text/html;charset=\"utf-8\"" << m_eol << "Content-Transfer-Encoding: quoted-printable"
                << m_eol << m_eol;
        if (m_htmlDeferred) {
            WriteBodyTextPieces(out, [&](QuotedPrintableStreamEncoder& encoder) {
                if (!ReadDeferredText(*archive, m_deferredHtml, [&](std::string_view piece) { encoder.Add(piece); }))
                    throw std::runtime_error("the HTML body cannot be read from the archive");
            });
        } else {
            WriteBodyText(out, m_html);
        }
    }
}

void OLMMessageToRFCConverter::ReportAttachmentError(const char* what, const OLMAttachment& attachment,
                                                     const std::string& detail) {
    DV_ERROR("%s: %s\n", what, attachment.GetURL().c_str());
    std::wstring line = L"ERROR : ";
    line += DrovaneStringUtilities::UTF8ToWString(what);
    line += L": ";
    line += DrovaneStringUtilities::EscapeControlCharacters(DrovaneStringUtilities::UTF8ToWString(attachment.GetURL()));
    if (!attachment.GetName().empty()) {
        line += L" (\"" +
                DrovaneStringUtilities::EscapeControlCharacters(
                    DrovaneStringUtilities::UTF8ToWString(attachment.GetName())) +
                L"\")";
    }
    if (!detail.empty()) line += L" - " + DrovaneStringUtilities::UTF8ToWString(detail);
    DrovaneMIMEEngineCommon::ReportItemDamage(line, m_logger);
}

void OLMMessageToRFCConverter::CheckEntryRead(int64_t readError, const OLMAttachment& attachment, bool embedded) {
    if (readError == 0) return;
    ReportAttachmentError(embedded ? "Corrupt message attachment" : "Corrupt VALUE attachment", attachment,
                          OLMFileProxy::DescribeReadError(readError) + "; the bytes that could be read were kept");
}

void OLMMessageToRFCConverter::WriteAttachments(std::ostream& out, const OLMEmailMessage& item, OLMFileProxy* archive) {
    // Inline attachments first (each put in front of the earlier ones), then the others.
    std::deque<const OLMAttachment*> list;
    for (auto a = item.AttachmentsBegin(); a != item.AttachmentsEnd(); ++a) {
        if (IsInline(*a)) list.push_front(&*a);
        else list.push_back(&*a);
    }

    for (const OLMAttachment* attachment : list) {
        const std::string& url = attachment->GetURL();
        if (url.empty()) continue;
        // A missing or unopenable entry leaves the attachment out; the message is
        // written without it.
        if (!archive || !item.HasAttachmentEntry(url)) {
            ReportAttachmentError("Attachment entry not found", *attachment);
            continue;
        }
        if (!archive->OpenEntryAt(item.GetAttachmentEntryOffset(url))) {
            archive->CloseEntry();
            ReportAttachmentError("Attachment entry cannot be opened", *attachment);
            continue;
        }

        const bool isInline = IsInline(*attachment);
        if (!isInline && m_relatedOpen) {
            CloseBoundary(out, m_related, 2);
            m_relatedOpen = false;
        }
        out << m_eol << "--" << (isInline ? m_related : m_mixed) << m_eol;

        const std::string& type = attachment->GetContentType();
        const bool embedded = type == "message/rfc822";
        try {
            if (embedded) WriteMessagePart(out, *attachment, *archive);
            else if (StartsWithNoCase(type, "message/")) WriteOtherMessagePart(out, *attachment, *archive, isInline);
            else WriteAttachmentPart(out, *attachment, *archive, isInline);
        } catch (const std::exception&) {
            // Reported as an error line of the log and the diagnostic stream; standard
            // output belongs to the front end's own result.
            ReportAttachmentError(embedded ? "Corrupt message attachment" : "Corrupt VALUE attachment", *attachment);
        }
        archive->CloseEntry();
    }
    if (m_relatedOpen) {
        CloseBoundary(out, m_related, 2);
        m_relatedOpen = false;
    }
}

void OLMMessageToRFCConverter::WriteContentHeaders(std::ostream& out, const OLMAttachment& attachment, bool isInline) {
    std::string value = attachment.GetContentLocation();
    EncodeHeaderWord(value);
    if (!value.empty()) out << "Content-Location: " << value << m_eol;
    value = attachment.GetContentID();
    EncodeHeaderWord(value);
    if (!value.empty()) out << "Content-ID: <" << value << ">" << m_eol;
    WriteDisposition(out, attachment, isInline);
}

void OLMMessageToRFCConverter::WriteDisposition(std::ostream& out, const OLMAttachment& attachment, bool isInline) {
    out << "Content-Disposition: " << (isInline ? "inline" : "attachment");
    if (!attachment.GetName().empty()) out << FilenameParameter(attachment.GetName());
    out << m_eol << m_eol;
}

void OLMMessageToRFCConverter::WriteAttachmentPart(std::ostream& out, const OLMAttachment& attachment,
                                                   OLMFileProxy& archive, bool isInline) {
    out << "Content-Type: " << AttachmentContentType(attachment.GetContentType())
        << NameParameter(attachment.GetName()) << m_eol;
    out << "Content-Transfer-Encoding: base64" << m_eol;
    WriteContentHeaders(out, attachment, isInline);

    ArchiveEntryReadable entry(archive);
    EncodeBase64Stream(entry, out, m_eol);
    out << m_eol << m_eol;
    CheckEntryRead(entry.Error(), attachment, false);
}

void OLMMessageToRFCConverter::WriteMessagePart(std::ostream& out, const OLMAttachment& attachment,
                                                OLMFileProxy& archive) {
    out << "Content-Type: message/rfc822" << NameParameter(attachment.GetName()) << m_eol
        << "Content-Transfer-Encoding: 7bit" << m_eol;
    WriteDisposition(out, attachment, false);
    ArchiveEntryReadable entry(archive);
    WriteEntryBytes(out, entry);
    CheckEntryRead(entry.Error(), attachment, true);
}

void OLMMessageToRFCConverter::WriteEntryBytes(std::ostream& out, DVDataReadable& entry) {
    // The part's content is the entry's bytes, nothing added: the line end that
    // follows them belongs to the next boundary. In MBOX mode a final line end
    // that the quoting held back is written here.
    if (!m_mboxMode) CopyStreamToFile(entry, out);
    else if (QuoteMboxFromLines(entry, out)) out << m_eol;
}

void OLMMessageToRFCConverter::WriteOtherMessagePart(std::ostream& out, const OLMAttachment& attachment,
                                                     OLMFileProxy& archive, bool isInline) {
    // Readers parse message/* content (delivery reports and the like) as it stands,
    // so it is not base64-encoded.
    out << "Content-Type: " << AttachmentContentType(attachment.GetContentType())
        << NameParameter(attachment.GetName()) << m_eol << "Content-Transfer-Encoding: 8bit" << m_eol;
    WriteContentHeaders(out, attachment, isInline);
    ArchiveEntryReadable entry(archive);
    WriteEntryBytes(out, entry);
    CheckEntryRead(entry.Error(), attachment, false);
}
