#include "formats/MBOXEntry.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "common/AsciiCase.h"
#include "common/DVContainerData.h"
#include "common/DVDate.h"
#include "common/TextHelpers.h"
#include "engine/MimeHelpers.h"

namespace DrovaneMIMEEngineCommon {

using DrovaneStringUtilities::EqualsNoCase;

namespace {

constexpr unsigned char kCR = '\r';
constexpr unsigned char kLF = '\n';

// Position of byte c in [from, end) of data, or end.
size_t FindByte(const unsigned char* data, size_t from, size_t end, unsigned char c) {
    if (from >= end) return end;
    const void* hit = std::memchr(data + from, c, end - from);
    return hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - data) : end;
}

}  // namespace

// ---- DVLineReader ---------------------------------------------------------------------

DVLineReader::DVLineReader(const std::shared_ptr<DVDataStreamIn>& source, size_t blockSize)
    : m_source(source ? source : throw std::invalid_argument("DVLineReader: no source stream")),
      m_block(std::max<size_t>(blockSize, 1)) {}

bool DVLineReader::Fill() {
    if (m_atEnd) return false;
    m_pos = 0;
    m_end = 0;
    m_lfValid = false;
    // A stream may answer short reads before its end; only 0 bytes mean the end.
    const int64_t got = m_source->Read(m_block.data(), m_block.size());
    if (got <= 0) {
        m_atEnd = true;
        return false;
    }
    m_end = static_cast<size_t>(got);
    return true;
}

template <class Sink>
bool DVLineReader::ReadLineInto(Sink&& sink) {
    for (;;) {
        if (m_pos >= m_end && !Fill()) {
            m_pendingCR = false;
            return false;
        }
        if (m_pendingCR) {
            // The previous line ended with CR; a following LF is part of that line end.
            m_pendingCR = false;
            if (m_block[m_pos] == kLF) {
                ++m_pos;
                ++m_consumed;
                continue;
            }
        }
        const unsigned char* data = m_block.data();
        // The LF search runs to the end of the block and is kept while it lies ahead,
        // so a block of CR-ended lines is not searched to its end once per line; the CR
        // search only covers the rest of the current line.
        if (!m_lfValid || m_nextLF < m_pos) {
            m_nextLF = FindByte(data, m_pos, m_end, kLF);
            m_lfValid = true;
        }
        const size_t cr = FindByte(data, m_pos, m_nextLF, kCR);
        const size_t stop = std::min(m_nextLF, cr);
        if (stop > m_pos) sink(data + m_pos, stop - m_pos);
        m_consumed += stop - m_pos;
        if (stop == m_end) {
            // No line end in the rest of the block: the line goes on in the next block.
            m_pos = m_end;
            continue;
        }
        m_pendingCR = data[stop] == kCR;
        m_pos = stop + 1;
        ++m_consumed;
        if (m_pendingCR && m_pos < m_end) {
            m_pendingCR = false;
            if (data[m_pos] == kLF) {
                ++m_pos;
                ++m_consumed;
            }
        }
        return true;
    }
}

bool DVLineReader::ReadLine(ByteVector& line) {
    return ReadLineInto([&line](const unsigned char* p, size_t n) { line.insert(line.end(), p, p + n); });
}

bool DVLineReader::ReadLine(const DVDataLock<DVDataStreamOut>& out) {
    return ReadLineInto([&out](const unsigned char* p, size_t n) { out->Write(p, n); });
}

// ---- Quoting -----------------------------------------------------------------------------

bool IsQuotedFromLine(const unsigned char* line, size_t length) {
    size_t i = 0;
    while (i < length && line[i] == '>') ++i;
    return i > 0 && length - i >= 5 && std::memcmp(line + i, "From ", 5) == 0;
}

bool NeedsMboxQuote(const unsigned char* line, size_t length) {
    size_t i = 0;
    while (i < length && line[i] == '>') ++i;
    return length - i >= 5 && std::memcmp(line + i, "From ", 5) == 0;
}

std::string MboxSeparatorLine(int64_t t) {
    if (t == 0) t = static_cast<int64_t>(CurrentTime());
    char date[256];
    FormatCTimeDate(static_cast<time_t>(t), date, sizeof date);
    return std::string("From - ") + date;
}

bool IsWritableSeparatorLine(std::string_view line) {
    constexpr size_t kLongestLine = 998;
    if (line.size() > kLongestLine || line.substr(0, 5) != "From ") return false;
    bool text = false;
    for (const char c : line.substr(5)) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
        text = text || (byte != ' ' && byte != '\t');
    }
    return text;
}

void AddSynthesizedReceivedHeader(GMimeMessage* message, std::ostream& out) {
    if (!message) return;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* name = header ? g_mime_header_get_name(header) : nullptr;
        if (!name) continue;
        if (EqualsNoCase(name, "Received-SPF")) {
            const int64_t date = MessageDateFromHeaders(message);
            if (date != 0)
                out << kSynthesizedReceivedPrefix << FormatRFC822Date(static_cast<time_t>(date)) << '\n';
            return;
        }
        if (EqualsNoCase(name, "Received")) return;
    }
}

void AddSynthesizedReceivedHeaderForText(const unsigned char* first, const unsigned char* last, std::ostream& out) {
    if (!first || first >= last) return;
    std::vector<uint8_t> headers;
    DrovaneStringUtilities::CopyHeaderLinesCRLF(first, last, headers);
    // Cheap test first: without a Received-SPF header there is nothing to decide.
    static constexpr std::string_view kSpf = "received-spf";
    bool mentioned = false;
    for (size_t i = 0; !mentioned && i + kSpf.size() <= headers.size(); ++i)
        mentioned = (headers[i] == 'R' || headers[i] == 'r') && (i == 0 || headers[i - 1] == '\n') &&
                    EqualsNoCase(std::string_view(reinterpret_cast<const char*>(headers.data() + i), kSpf.size()), kSpf);
    if (!mentioned) return;
    headers.insert(headers.end(), {'\r', '\n'});
    InitializeGMime();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(headers.data()), headers.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (message) {
        AddSynthesizedReceivedHeader(message, out);
        g_object_unref(message);
    }
}

namespace {

// Cuts bytes held in memory into lines with the line ends of DVLineReader.
class MemoryLines {
public:
    MemoryLines(const unsigned char* bytes, size_t length) : m_bytes(bytes), m_length(length) {}
    bool ReadLine(ByteVector& line) {
        if (m_pos >= m_length) return false;
        const size_t lf = FindByte(m_bytes, m_pos, m_length, kLF);
        const size_t stop = FindByte(m_bytes, m_pos, lf, kCR);
        line.insert(line.end(), m_bytes + m_pos, m_bytes + stop);
        if (stop == m_length) {
            m_pos = m_length;
            return false;
        }
        m_pos = stop + 1;
        if (m_bytes[stop] == kCR && m_pos < m_length && m_bytes[m_pos] == kLF) ++m_pos;
        return true;
    }

private:
    const unsigned char* m_bytes;
    size_t m_length;
    size_t m_pos = 0;
};

// The body of an mbox entry from any line source: every line ended by "\n" (a last
// line without line end stays without), each quoted when it needs it; the Received
// decision from the message, or from the header block when there is no message.
template <class Lines>
void WriteLinesToMbox(Lines& lines, size_t sizeHint, GMimeMessage* message, std::ostream& out) {
    ByteVector buffer;
    if (sizeHint > 0) buffer.reserve(sizeHint + sizeHint / 32 + 16);
    bool decided = message != nullptr;
    if (message) AddSynthesizedReceivedHeader(message, out);
    for (;;) {
        const size_t start = buffer.size();
        const bool ended = lines.ReadLine(buffer);
        const size_t length = buffer.size() - start;
        if (!decided && ended && length == 0) {
            // End of the header block: the synthesized line must precede the headers
            // already buffered.
            AddSynthesizedReceivedHeaderForText(buffer.data(), buffer.data() + start, out);
            decided = true;
        }
        // The last line is quoted too, so no "From " line can ever split the message.
        if (length > 0 && NeedsMboxQuote(buffer.data() + start, length)) {
            size_t at = start;
            while (buffer[at] == '>') ++at;
            buffer.insert(buffer.begin() + static_cast<std::ptrdiff_t>(at), '>');
        }
        if (!ended) break;
        buffer.push_back('\n');
    }
    if (!decided) AddSynthesizedReceivedHeaderForText(buffer.data(), buffer.data() + buffer.size(), out);
    if (!buffer.empty())
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
}

}  // namespace

void WriteMessageToMbox(const std::shared_ptr<DVDataStreamIn>& source, GMimeMessage* message, std::ostream& out) {
    if (!source) return;
    DVLineReader reader(source);
    const int64_t size = reader.SourceSize();
    WriteLinesToMbox(reader, size > 0 ? static_cast<size_t>(size) : 0, message, out);
}

void WriteMessageBytesToMbox(const unsigned char* bytes, size_t length, GMimeMessage* message, std::ostream& out) {
    MemoryLines lines(bytes, length);
    WriteLinesToMbox(lines, length, message, out);
}

bool CopyMboxMessageUnquoted(const unsigned char* bytes, size_t length, const std::shared_ptr<DVDataStreamOut>& out) {
    if (!out || length == 0) return true;
    DVDataLock<DVDataStreamOut> view(out);
    // Lines are gathered into one buffer so the stream sees few large writes.
    ByteVector buffer;
    buffer.reserve(length + length / 16 + 64);
    size_t pos = 0;
    while (pos < length) {
        size_t lf = FindByte(bytes, pos, length, kLF);
        const unsigned char* line = bytes + pos;
        size_t n = lf - pos;
        if (n > 0) {
            if (IsQuotedFromLine(line, n)) {
                ++line;
                --n;
            }
            buffer.insert(buffer.end(), line, line + n);
        }
        buffer.push_back(kCR);
        buffer.push_back(kLF);
        pos = lf + 1;
    }
    return view->Write(buffer.data(), buffer.size()) == static_cast<int64_t>(buffer.size());
}

}  // namespace DrovaneMIMEEngineCommon
