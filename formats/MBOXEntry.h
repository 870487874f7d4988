#pragma once
// Moving single messages in and out of mbox files:
//
// - DVLineReader cuts a byte stream into lines (LF, CR and CR LF end a line);
// - WriteMessageToMbox copies one RFC 822 message into an mbox entry body with LF line
//   ends and mboxrd quoting ("From " lines behind any run of ">" get one more ">");
// - AddSynthesizedReceivedHeader(ForText) writes the Received line that stands in for a
//   message whose first Received-type header is a Received-SPF header;
// - CopyMboxMessageUnquoted copies a message cut out of an mbox file back out with CR LF
//   line ends and one ">" taken off every quoted From line.
//
// An mbox entry is: "From - " + date ("EEE MMM dd HH:mm:ss yyyy") + "\n", the optional
// synthesized Received line, the message lines each ended by "\n", and a blank line.
//
// The routines report nothing about the output stream: a failed write leaves the
// stream's error state set, which the caller checks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/ByteVector.h"
#include "common/DVData.h"
#include "common/DVDataLock.h"

struct _GMimeMessage;
typedef struct _GMimeMessage GMimeMessage;

namespace DrovaneMIMEEngineCommon {

// The text in front of the date of a synthesized Received line (102 bytes).
inline constexpr std::string_view kSynthesizedReceivedPrefix =
    "Received: (Synthesized by Drovane MIME Converter Same as Date. Ignore in case of forensic analysis.); ";

// Reads a byte stream line by line. The stream is locked for the reader's whole life
// and read in large blocks, so the reader consumes bytes beyond the line it hands out:
// nothing else may read the stream while the reader lives.
class DVLineReader {
public:
    // Raises std::invalid_argument for an empty source.
    explicit DVLineReader(const std::shared_ptr<DVDataStreamIn>& source, size_t blockSize = kDefaultBlockSize);

    DVLineReader(const DVLineReader&) = delete;
    DVLineReader& operator=(const DVLineReader&) = delete;

    // Appends the next line, without its line end, to line. True when a line end was
    // met; false at the end of the input, after appending the bytes of a last line
    // that has no line end (possibly none). A CR that ends one block and an LF that
    // starts the next form one line end.
    bool ReadLine(ByteVector& line);
    // The same, writing the line to a locked output view.
    bool ReadLine(const DVDataLock<DVDataStreamOut>& out);

    // GetSize of the source (its own size, not what is left to read).
    int64_t SourceSize() { return m_source->GetSize(); }
    // Bytes handed out or skipped as line ends so far.
    uint64_t Consumed() const { return m_consumed; }

    static constexpr size_t kDefaultBlockSize = 256 * 1024;

private:
    template <class Sink>
    bool ReadLineInto(Sink&& sink);
    bool Fill();

    DVDataLock<DVDataStreamIn> m_source;
    std::vector<unsigned char> m_block;
    size_t m_pos = 0;
    size_t m_end = 0;
    // Cached position of the next LF at or after m_pos inside the block (m_end when
    // there is none).
    size_t m_nextLF = 0;
    bool m_lfValid = false;
    // The last line ended with CR: an LF that follows at once belongs to it.
    bool m_pendingCR = false;
    bool m_atEnd = false;
    uint64_t m_consumed = 0;
};

// True when the line is one or more ">" followed by at least five bytes that begin
// with "From ".
bool IsQuotedFromLine(const unsigned char* line, size_t length);

// True when the line, after any run of ">" (also none), begins with "From ".
bool NeedsMboxQuote(const unsigned char* line, size_t length);

// Writes the synthesized Received line for a message whose first header named
// "Received-SPF" or "Received" (compared without regard to case) is "Received-SPF"
// and whose date is known; writes nothing otherwise.
void AddSynthesizedReceivedHeader(GMimeMessage* message, std::ostream& out);
// The same decision over the header block of message text (LF or CR LF line ends).
void AddSynthesizedReceivedHeaderForText(const unsigned char* first, const unsigned char* last, std::ostream& out);

// Writes the message part of an mbox entry: the synthesized Received line when it
// applies (decided from `message` when given, else from the source's header block),
// then every line of the source ended by "\n" with mboxrd quoting. A last line without
// a line end is quoted as well and written without "\n". The body is built in memory
// and written in one piece.
void WriteMessageToMbox(const std::shared_ptr<DVDataStreamIn>& source, GMimeMessage* message, std::ostream& out);
// The same for message bytes held in memory.
void WriteMessageBytesToMbox(const unsigned char* bytes, size_t length, GMimeMessage* message, std::ostream& out);

// Writes the bytes (LF line ends, as cut from an mbox file) with "\r\n" after every
// line (also after a last line without LF) and one ">" removed from each quoted From
// line. Empty input writes nothing. Answers false when the stream took fewer bytes
// than it was given.
bool CopyMboxMessageUnquoted(const unsigned char* bytes, size_t length, const std::shared_ptr<DVDataStreamOut>& out);

// "From - " + the date of t in the separator-line form; the current time (CurrentTime)
// when t is 0.
std::string MboxSeparatorLine(int64_t t);

// True when a separator line read from an mbox file (without its line end) can be
// written back as one: "From " followed by more than blanks, no control byte but tab,
// at most 998 bytes (the longest line a mail reader need take).
bool IsWritableSeparatorLine(std::string_view line);

}  // namespace DrovaneMIMEEngineCommon
