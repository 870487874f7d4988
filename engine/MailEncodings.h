#pragma once
// Encodings shared by every writer of mail, vCard and iCalendar text: UUID strings,
// base64, RFC 2047 encoded words, quoted-printable, mboxrd "From " quoting and plain
// stream copies. Text is narrow (bytes, normally UTF-8).
//
// The stream functions read a byte stream from its start and write onto a std::ostream.
// They raise nothing of their own: a failed write sets the output stream's error state,
// which the caller checks.
#include "common/Base64.h"
#include "common/DVData.h"
#include "common/ReusedBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// A new random (version 4) UUID as 36 lower-case characters in the 8-4-4-4-12 layout.
// Drawn from one process-wide generator seeded from the system's entropy source; safe to
// call from several threads.
std::string NewUuidString();

// A version 4 UUID string that depends only on the seed: an MT19937 engine seeded with the
// seed (0 counts as the engine's default seed 5489) gives its first UUID.
std::string NewUuidStringSeeded(uint32_t seed);

// Prepares a header value: a value that holds a byte of 0x80 or above, a CR, an LF or a
// NUL is replaced by one RFC 2047 encoded word "=?utf-8?B?...?=" over all its bytes and
// the answer is false; any other value (the empty one included) is left unchanged (true).
bool EncodeHeaderWord(std::string& value);

// Quoted-printable for body text: line feeds are carried as "=0D=0A", carriage returns
// are dropped, and lines are broken only by soft breaks "=\r\n", never longer than 76
// characters. A space or tab at the very end is escaped, and so is the first character
// of an encoded line that would start with "From " after any number of ">", so that the
// text needs no mbox "From " quoting.
void EncodeQuotedPrintable(std::string_view text, std::ostream& stream);
// The same encoding appended to out.
void EncodeQuotedPrintableString(std::string_view text, std::string& out);
// The same encoding handed to emit in pieces of at least blockSize bytes and at most
// one encoded line more (the last piece shorter), so that a long text never has to be
// held encoded whole.
void EncodeQuotedPrintableBlocks(std::string_view text, size_t blockSize,
                                 const std::function<void(std::string_view)>& emit);
// The same encoding for a text that arrives in pieces: the output is the one the
// whole text would give, handed to emit as EncodeQuotedPrintableBlocks does.
class QuotedPrintableStreamEncoder {
public:
    QuotedPrintableStreamEncoder(size_t blockSize, std::function<void(std::string_view)> emit);
    void Add(std::string_view text);
    // Encodes what is left, as the end of the text.
    void Finish();
    // Whether the text added so far ends a line: its last character other than a
    // carriage return is a line feed (encoded as "=0D=0A", so the encoding itself
    // does not end in a line end).
    bool EndsLine() const { return m_endsLine; }

private:
    void Encode(bool final);
    void Emit();
    size_t m_blockSize;
    std::function<void(std::string_view)> m_emit;
    std::string m_pending;  // text not encoded yet: its encoding depends on what follows
    ReusedBuffer m_block;   // the encoded text not handed on yet: m_used bytes
    size_t m_used = 0;
    int m_column = 0;
    bool m_endsLine = false;
};

// Writes the source (from position 0) as base64 lines of 76 characters (57 input bytes),
// each full line followed by the separator; a shorter last line gets no separator.
void EncodeBase64Stream(DVDataReadable& source, std::ostream& stream, std::string_view separator);

// mboxrd quoting with line-end normalisation of the whole source (from position 0): every
// line made of zero or more ">" and then "From " gets one more ">" in front; CR LF, a lone
// CR and a lone LF each become one LF; a lone CR or LF at the very end is not written.
// Answers whether such a line end was held back, so that a caller that keeps the data
// whole can write it.
bool QuoteMboxFromLines(DVDataReadable& source, std::ostream& stream);

// One block of the mboxrd quoting; the quoting state belongs to the caller and is updated
// in place. A fresh state is: candidate true, pending empty, quote false, lineEnded false,
// previous '\n'. Text held in memory is quoted by one call with last set.
void QuoteMboxFromLinesChunk(const void* data, size_t length, bool last, bool& candidate,
                             std::string& pending, bool& quote, bool& lineEnded,
                             unsigned char& previous, std::ostream& stream);

// Copies the source's bytes (from position 0) unchanged onto the stream.
void CopyStreamToFile(DVDataReadable& source, std::ostream& stream);
