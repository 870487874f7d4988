#include "engine/MailEncodings.h"

#include "common/ReusedBuffer.h"

#include <boost/random/mersenne_twister.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>
#include <memory>
#include <cstring>
#include <functional>
#include <mutex>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr size_t kBase64BlockSize = 57 * 3072;  // 3072 lines of 57 input bytes (171 KB)
constexpr size_t kBase64LineInput = 57;
constexpr size_t kMboxBlockSize = 64 * 1024;
constexpr size_t kMboxPendingReserve = 512;
constexpr size_t kCopyBlockSize = 128 * 1024;
// The most the quoted-printable encoder hands on in one piece (a run of plain
// characters that fills a line), with room to spare.
constexpr size_t kQuotedPrintablePieceRoom = 128;

using UuidGenerator = boost::uuids::basic_random_generator<boost::mt19937>;

std::string FormatUuid(const boost::uuids::uuid& id) {
    static constexpr char kLowerHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < id.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kLowerHex[id.data[i] >> 4]);
        text.push_back(kLowerHex[id.data[i] & 0x0F]);
    }
    return text;
}

// Fills the buffer from the source as far as the data goes, so that only the last block
// of the data is ever short (a stream may answer fewer bytes than asked mid-way).
size_t ReadBlock(DVDataReadable& source, unsigned char* buffer, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        int64_t n = source.Read(buffer + filled, size - filled);
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    return filled;
}

// Reserves room for extra more bytes without defeating geometric growth when a caller
// appends to the same container many times.
template <typename Container>
void ReserveMore(Container& c, size_t extra) {
    const size_t needed = c.size() + extra;
    if (needed > c.capacity()) c.reserve(std::max(needed, c.capacity() * 2));
}

// A byte that quoted-printable writes as it stands (a space or tab only when it is
// not the last byte).
inline bool IsPlainQuotedPrintable(unsigned char c, bool isLast) {
    return (c >= 33 && c <= 60) || (c >= 62 && c <= 126) || ((c == ' ' || c == '\t') && !isLast);
}

// Encodes text[0, n) with the line position `column` carried in and out. Unless
// `final`, the text goes on after n: a character whose encoding depends on what
// follows it (the last one, the start of a possible "From " line) is left for the
// next call, and the count of characters encoded is answered.
template <typename Sink>
size_t EncodeQuotedPrintablePiece(std::string_view text, bool final, int& column, Sink& sink) {
    auto softBreak = [&] {
        sink("=\r\n", 3);
        column = 0;
    };
    auto literal = [&](char c) {
        if (column >= 75) softBreak();
        sink(&c, 1);
        column += 1;
    };
    auto escaped = [&](const char* escape, int width, bool isLast) {
        // A line holds at most 75 characters before the "=" of its soft break.
        if (column + width > 75) softBreak();
        sink(escape, static_cast<size_t>(width));
        column += width;
        if (!isLast && column >= 72) softBreak();
    };

    // An encoded line that reads as a mailbox separator ("From " after any number
    // of ">") would be quoted by an mboxrd writer, and readers of the other mbox
    // conventions would show the quote: its first character is encoded instead.
    // Answers 1 for such a line, 0 for none, -1 when the text seen cannot tell yet.
    auto startsFromLine = [&](size_t i) {
        while (i < text.size() && text[i] == '>') ++i;
        const std::string_view rest = text.substr(i, 5);
        if (rest == "From ") return 1;
        if (!final && rest.size() < 5 && std::string_view("From ").substr(0, rest.size()) == rest) return -1;
        return 0;
    };

    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool isLast = i + 1 == n;
        if (isLast && !final) return i;
        if ((c == ' ' || c == '\t') && !isLast) {
            literal(static_cast<char>(c));
        } else if ((c >= 33 && c <= 60) || (c >= 62 && c <= 126)) {
            if (column >= 75) softBreak();
            if (column == 0 && (c == '>' || c == 'F')) {
                const int from = startsFromLine(i);
                if (from < 0) return i;
                if (from > 0) {
                    const char escape[3] = {'=', kHexDigits[c >> 4], kHexDigits[c & 0x0F]};
                    escaped(escape, 3, isLast);
                    continue;
                }
            }
            // The run of plain characters that fits on the line goes out in one piece.
            const size_t limit = std::min(final ? n : n - 1, i + static_cast<size_t>(75 - column));
            size_t end = i + 1;
            while (end < limit && IsPlainQuotedPrintable(static_cast<unsigned char>(text[end]), end + 1 == n)) ++end;
            sink(text.data() + i, end - i);
            column += static_cast<int>(end - i);
            i = end - 1;
        } else if (c == '\r') {
            // Carriage returns are dropped; each line feed carries the pair.
        } else if (c == '\n') {
            escaped("=0D=0A", 6, isLast);
        } else {
            const char escape[3] = {'=', kHexDigits[c >> 4], kHexDigits[c & 0x0F]};
            escaped(escape, 3, isLast);
        }
    }
    return n;
}

template <typename Sink>
void EncodeQuotedPrintableTo(std::string_view text, Sink& sink) {
    int column = 0;
    EncodeQuotedPrintablePiece(text, true, column, sink);
}

}  // namespace

std::string NewUuidString() {
    static std::mutex mutex;
    static UuidGenerator* generator = new UuidGenerator();  // lives until process exit
    std::lock_guard<std::mutex> lock(mutex);
    return FormatUuid((*generator)());
}

std::string NewUuidStringSeeded(uint32_t seed) {
    boost::mt19937 engine;  // default seed 5489
    if (seed != 0) engine.seed(seed);
    boost::uuids::basic_random_generator<boost::mt19937> generator(&engine);
    return FormatUuid(generator());
}

bool EncodeHeaderWord(std::string& value) {
    if (value.empty()) return true;
    bool needsEncoding = false;
    // The whole value counts: bytes after a NUL would otherwise reach the header raw.
    for (unsigned char c : value) {
        if (c >= 0x80 || c == '\r' || c == '\n' || c == 0) {
            needsEncoding = true;
            break;
        }
    }
    if (!needsEncoding) return true;
    value = "=?utf-8?B?" + EncodeBase64(value.data(), value.size()) + "?=";
    return false;
}

void EncodeQuotedPrintable(std::string_view text, std::ostream& stream) {
    auto sink = [&stream](const char* p, size_t n) { stream.write(p, static_cast<std::streamsize>(n)); };
    EncodeQuotedPrintableTo(text, sink);
}

void EncodeQuotedPrintableBlocks(std::string_view text, size_t blockSize,
                                 const std::function<void(std::string_view)>& emit) {
    std::string block;
    block.reserve(blockSize + 80);
    auto sink = [&](const char* p, size_t n) {
        block.append(p, n);
        if (block.size() >= blockSize) {
            emit(block);
            block.clear();
        }
    };
    EncodeQuotedPrintableTo(text, sink);
    if (!block.empty()) emit(block);
}

QuotedPrintableStreamEncoder::QuotedPrintableStreamEncoder(size_t blockSize,
                                                           std::function<void(std::string_view)> emit)
    : m_blockSize(blockSize), m_emit(std::move(emit)), m_block(blockSize + kQuotedPrintablePieceRoom) {}

void QuotedPrintableStreamEncoder::Emit() {
    m_emit(std::string_view(m_block.Data(), m_used));
    m_used = 0;
}

void QuotedPrintableStreamEncoder::Encode(bool final) {
    // The encoder hands on pieces of at most one encoded line, so a block short
    // of m_blockSize always has room for the next one.
    auto sink = [this](const char* p, size_t n) {
        if (n > m_block.Size() - m_used) Emit();
        std::memcpy(m_block.Data() + m_used, p, n);
        m_used += n;
        if (m_used >= m_blockSize) Emit();
    };
    const size_t done = EncodeQuotedPrintablePiece(m_pending, final, m_column, sink);
    m_pending.erase(0, done);
}

void QuotedPrintableStreamEncoder::Add(std::string_view text) {
    const size_t last = text.find_last_not_of('\r');
    if (last != std::string_view::npos) m_endsLine = text[last] == '\n';
    m_pending.append(text);
    if (m_pending.size() >= m_blockSize) Encode(false);
}

void QuotedPrintableStreamEncoder::Finish() {
    Encode(true);
    m_pending.clear();
    if (m_used > 0) Emit();
}

void EncodeQuotedPrintableString(std::string_view text, std::string& out) {
    ReserveMore(out, text.size() * 2);
    auto sink = [&out](const char* p, size_t n) { out.append(p, n); };
    EncodeQuotedPrintableTo(text, sink);
}

void EncodeBase64Stream(DVDataReadable& source, std::ostream& stream, std::string_view separator) {
    source.Seek(0, 0);
    // Whole lines are encoded into one text block and written in one piece; the
    // blocks are fixed, so an entry of any size passes through the same memory,
    // and one attachment after another passes through the same blocks.
    const size_t lineText = Base64EncodedSize(kBase64LineInput) + separator.size();
    const ReusedBuffer block(kBase64BlockSize);
    const ReusedBuffer text(kBase64BlockSize / kBase64LineInput * lineText + lineText);
    for (;;) {
        const size_t n = ReadBlock(source, block.Bytes(), kBase64BlockSize);
        if (n == 0) break;
        char* out = text.Data();
        for (size_t offset = 0; offset < n; offset += kBase64LineInput) {
            const size_t piece = std::min(kBase64LineInput, n - offset);
            out += EncodeBase64To(block.Bytes() + offset, piece, out);
            if (piece == kBase64LineInput) {
                std::memcpy(out, separator.data(), separator.size());
                out += separator.size();
            }
        }
        stream.write(text.Data(), out - text.Data());
        if (n < kBase64BlockSize) break;
    }
}

void QuoteMboxFromLinesChunk(const void* data, size_t length, bool last, bool& candidate,
                             std::string& pending, bool& quote, bool& lineEnded,
                             unsigned char& previous, std::ostream& stream) {
    auto writePending = [&] {
        if (quote) {
            stream.put('>');
            quote = false;
        }
        stream.write(pending.data(), static_cast<std::streamsize>(pending.size()));
        pending.clear();
    };

    if (pending.capacity() < kMboxPendingReserve) pending.reserve(kMboxPendingReserve);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = bytes[i];
        if (lineEnded) {
            writePending();
            stream.put('\n');
            candidate = true;
            lineEnded = false;
        }
        switch (c) {
            case '\n':
                if (previous != '\r') lineEnded = true;
                break;
            case '\r':
                lineEnded = true;
                break;
            case '>':
            case 'F':
                if (!(previous == '\n' || previous == '\r' || previous == '>')) candidate = false;
                break;
            case 'r':
                if (previous != 'F') candidate = false;
                break;
            case 'o':
                if (previous != 'r') candidate = false;
                break;
            case 'm':
                if (previous != 'o') candidate = false;
                break;
            case ' ':
                if (candidate && previous == 'm') quote = true;
                candidate = false;
                break;
            default:
                candidate = false;
                break;
        }
        if (c == '\r' || c == '\n') {
            previous = c;
            continue;
        }
        if (candidate) {
            pending.push_back(static_cast<char>(c));
            previous = c;
            continue;
        }
        // The line cannot be a From line any more: it goes out as it stands up to
        // its line end.
        size_t end = i + 1;
        while (end < length && bytes[end] != '\n' && bytes[end] != '\r') ++end;
        writePending();
        stream.write(reinterpret_cast<const char*>(bytes + i), static_cast<std::streamsize>(end - i));
        previous = bytes[end - 1];
        i = end - 1;
    }
    if ((!candidate || last) && !pending.empty()) writePending();
}

bool QuoteMboxFromLines(DVDataReadable& source, std::ostream& stream) {
    source.Seek(0, 0);
    bool candidate = true;
    bool quote = false;
    bool lineEnded = false;
    unsigned char previous = '\n';
    std::string pending;
    const ReusedBuffer block(kMboxBlockSize);
    for (;;) {
        const size_t n = ReadBlock(source, block.Bytes(), kMboxBlockSize);
        if (n == 0) break;
        QuoteMboxFromLinesChunk(block.Data(), n, false, candidate, pending, quote, lineEnded, previous, stream);
        if (n < kMboxBlockSize) break;
    }
    // The end of the data: whatever line is still held is written.
    QuoteMboxFromLinesChunk(nullptr, 0, true, candidate, pending, quote, lineEnded, previous, stream);
    return lineEnded;
}

void CopyStreamToFile(DVDataReadable& source, std::ostream& stream) {
    source.Seek(0, 0);
    const ReusedBuffer block(kCopyBlockSize);
    for (;;) {
        const int64_t n = source.Read(block.Data(), kCopyBlockSize);
        if (n <= 0) break;
        stream.write(block.Data(), static_cast<std::streamsize>(n));
    }
}
