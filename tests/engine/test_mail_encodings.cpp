/*
 * Checks the mail encoders and decoders against three references: hand-written tables, results
 * recomputed in the test, and Python's standard library run as a child process. Input is either
 * fixed text or bytes from seeded engines, so a failing case repeats, except for the UUIDs drawn
 * at random. In-memory sources and a stream buffer that rejects output stand in for files, which
 * lets the tests force short reads and failed writes. Functions that have both a string and a
 * stream form, or a whole and a chunked form, are run both ways and must agree.
 */
#include "engine/MailEncodings.h"

#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A readable byte stream over a string; Read answers at most maxRead bytes per call.
class StringSource : public DVDataReadable {
public:
    // With the default of SIZE_MAX a read is limited by the request and the remaining data alone.
    // A limit of 0 would look like the end of the data at once.
    explicit StringSource(std::string data, size_t maxRead = SIZE_MAX) : m_data(std::move(data)), m_maxRead(maxRead) {}
    // Locking does nothing because each source here is a local object used by one thread.
    void Lock() override {}
    void Unlock() override {}
    int64_t GetSize() override { return static_cast<int64_t>(m_data.size()); }
    int64_t Read(void* buffer, size_t length) override {
        // The subtraction cannot wrap, since Read and Seek both keep m_position within the data.
        // With 10 bytes and maxRead 4, large requests answer 4, 4, 2 and then 0, which marks the
        // end.
        const size_t n = std::min({length, m_maxRead, m_data.size() - m_position});
        std::memcpy(buffer, m_data.data() + m_position, n);
        m_position += n;
        return static_cast<int64_t>(n);
    }
    int64_t Seek(int64_t offset, int whence) override {
        // Follows the C convention: 0 counts from the start, 1 from the current position, and
        // other values from the end.
        int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(m_position) : GetSize();
        // Out-of-range targets are clamped instead of reported as errors, so Seek(-5, 0) lands on
        // 0. This keeps the invariant that Read relies on.
        m_position = static_cast<size_t>(std::clamp<int64_t>(base + offset, 0, GetSize()));
        return static_cast<int64_t>(m_position);
    }

private:
    std::string m_data;
    size_t m_maxRead;
    size_t m_position = 0;
};

// A stream buffer that refuses every byte.
class RefusingBuffer : public std::streambuf {
protected:
    // The buffer has no put area, so a single character ends up here and a block in xsputn.
    // End-of-file here, or a count of 0 there, makes std::ostream set badbit.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// The C++ standard fixes the output of mt19937, so a given seed yields the same bytes on each run
// and platform. The bytes cover the full range, including NUL, CR and LF.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 engine(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(engine() & 0xFF);
    return s;
}

std::filesystem::path WriteTemp(const std::string& bytes, const std::string& name) {
    const std::filesystem::path path = menvara::test::MakeTempDir("mail-encodings") / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before another process opens it. Binary mode keeps CR and LF bytes as they are.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Runs a Python script over an input file and answers its standard output.
std::string RunPython(const std::string& script, const std::string& input) {
    const std::filesystem::path scriptPath = WriteTemp(script, "check.py");
    const std::filesystem::path inputPath = WriteTemp(input, "input.bin");
    // The script finds the input path in sys.argv[1].
    const std::string command = std::string(MENVARA_PYTHON) + " " + scriptPath.string() + " " + inputPath.string();
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // Failures come back as text rather than as an exception, so the caller's comparison fails
    // and, where it prints the values, shows the reason.
    if (pipe == nullptr) return "popen failed";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // The pipe is read to its end first, so the child cannot block on a full pipe while pclose
    // waits for it. An uncaught Python exception, including a failed assert, gives a non-zero exit
    // status and lands here.
    if (pclose(pipe) != 0) return "python failed: " + output;
    return output;
}

std::string Lines(const std::string& text) {  // for readable failure messages
    std::string out;
    // A line feed is shown as a visible \n followed by a real line break, so the message keeps the
    // line layout of the text.
    for (char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n\n") : std::string(1, c);
    return out;
}

// ---------------------------------------------------------------------------
// UUIDs

bool LooksLikeVersion4(const std::string& id) {
    // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the
    // variant bits 10. regex_match needs the whole string to fit, so extra characters fail, as do
    // upper-case digits.
    static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(id, pattern);
}

TEST(MailEncodings, RandomUuidsAreVersion4AndDistinct) {
    // Drawn from several threads at once, as the loading and export threads do.
    std::vector<std::vector<std::string>> drawn(4);
    std::vector<std::thread> threads;
    // Each thread appends to its own vector, so the results need no lock and NewUuidString is the
    // one thing the threads share. The outer vector is not resized while they run, so the captured
    // references stay valid.
    for (auto& ids : drawn)
        threads.emplace_back([&ids] {
            for (int i = 0; i < 500; ++i) ids.push_back(NewUuidString());
        });
    // All threads must have finished before their vectors are read below.
    for (auto& thread : threads) thread.join();
    std::set<std::string> seen;
    for (const auto& ids : drawn)
        for (const auto& id : ids) {
            ASSERT_TRUE(LooksLikeVersion4(id)) << id;
            seen.insert(id);
        }
    // Four threads times 500 draws make 2000; a repeated id would leave the set smaller.
    EXPECT_EQ(seen.size(), 2000u);
}

// The seeded UUID is the first four outputs of an MT19937 engine, little-endian, with the
// version and variant bits set.
TEST(MailEncodings, SeededUuidIsFixedByTheSeed) {
    for (uint32_t seed : {0u, 1u, 5489u, 0x7FFFFFFFu, 0xFFFFFFFFu, 1487001845u}) {
        // Seed 0 is expected to act as 5489, the default seed of mt19937.
        std::mt19937 engine(seed == 0 ? 5489u : seed);
        unsigned char bytes[16];
        for (int word = 0; word < 4; ++word) {
            const uint32_t v = static_cast<uint32_t>(engine());
            // Lowest byte first: the word 0x11223344 is stored as 44 33 22 11.
            for (int b = 0; b < 4; ++b) bytes[word * 4 + b] = static_cast<unsigned char>(v >> (8 * b));
        }
        // The high half of byte 6 becomes 4 and the low half stays random: 0xA7 turns into 0x47.
        bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
        // The top two bits of byte 8 become 10: 0xFF turns into 0xBF, and 0x05 into 0x85.
        bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
        // 32 hex digits, 4 hyphens and the terminating NUL.
        char expected[37];
        std::snprintf(expected, sizeof expected,
                      "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
                      bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                      bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
        const std::string id = NewUuidStringSeeded(seed);
        EXPECT_EQ(id, expected) << "seed " << seed;
        EXPECT_TRUE(LooksLikeVersion4(id)) << id;
        // A second call must give the same id, so no generator state may carry over between calls.
        EXPECT_EQ(NewUuidStringSeeded(seed), id);
    }
    EXPECT_EQ(NewUuidStringSeeded(0), NewUuidStringSeeded(5489));
    EXPECT_NE(NewUuidStringSeeded(1), NewUuidStringSeeded(2));
}

// ---------------------------------------------------------------------------
// Base64

TEST(MailEncodings, Base64FollowsRfc4648) {
    // The lengths cover all three remainders modulo 3, and so two, one and no padding characters.
    // The last entry reaches "/" in the alphabet; its explicit length keeps the trailing zero
    // byte, which a plain literal would lose.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00", 3), "//4A"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(EncodeBase64(plain.data(), plain.size()), encoded);
        std::vector<unsigned char> out;
        // The vector starts empty, so the returned total equals the number of bytes decoded by
        // this call.
        EXPECT_EQ(DecodeBase64(encoded, out), plain.size());
        EXPECT_EQ(std::string(out.begin(), out.end()), plain);
    }
    // Every length and byte value round-trips, and Python reads what we write.
    for (size_t n = 0; n < 200; ++n) {
        const std::string data = RandomBytes(n, static_cast<unsigned>(n));
        std::vector<unsigned char> out;
        DecodeBase64(EncodeBase64(data.data(), data.size()), out);
        ASSERT_EQ(std::string(out.begin(), out.end()), data) << n;
    }
    // 100001 leaves a remainder of 2 when divided by 3, so the text ends in one "=". Python's
    // b64encode inserts no line breaks, so the encoder must return one unbroken line too.
    const std::string big = RandomBytes(100001, 7);
    const std::string encoded = EncodeBase64(big.data(), big.size());
    EXPECT_EQ(RunPython("import sys,base64\nsys.stdout.write(base64.b64encode(open(sys.argv[1],'rb').read()).decode())",
                        big),
              encoded);
}

TEST(MailEncodings, DecodeBase64StopsWhereTheDataStops) {
    struct Case {
        const char* text;
        const char* bytes;
    };
    // Each Base64 character carries 6 bits. One leftover character cannot fill a byte, while two
    // carry 12 bits and give one, so "Zm9vYm" yields the extra "b" even without padding.
    const Case cases[] = {
        {"Zm9v YmFy", "foobar"},       // white space is skipped
        {"Zm9v\r\n\tYmFy\n", "foobar"},
        {"Zm9v*YmFy", "foo"},          // stops at a character outside the alphabet
        {"Zm8=Zm9v", "fo"},            // stops at the first "="
        {"Zm9vY", "foo"},              // a single leftover character gives nothing
        {"Zm9vYm", "foob"},
    };
    for (const Case& c : cases) {
        // The vector starts with a marker to show that decoding appends and leaves existing
        // content alone. For "Zm9vYm" the answer is therefore 5, not 4.
        std::vector<unsigned char> out = {'>'};
        const size_t size = DecodeBase64(c.text, out);
        EXPECT_EQ(std::string(out.begin(), out.end()), std::string(">") + c.bytes) << c.text;
        EXPECT_EQ(size, out.size()) << "answers the size of the whole vector";
    }
}

// ---------------------------------------------------------------------------
// Header words

TEST(MailEncodings, HeaderWordsEncodeOnlyWhatNeedsIt) {
    // The value is a std::string so that it can hold NUL bytes; unchanged is also the result
    // expected from EncodeHeaderWord.
    struct Case {
        std::string value;
        bool unchanged;
    };
    // The literal is split before "e" because a hex escape takes in as many hex digits as follow
    // it. The explicit lengths carry the text past the embedded NUL.
    const Case cases[] = {
        {"", true},
        {"Plain ASCII subject: (1) <a@b.c>", true},
        {"Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", false},
        {"line one\r\nBcc: victim@example.com", false},  // no header injection
        {"lf\nonly", false},
        {std::string("abc\0\r\nBcc: x@y", 13), false},    // bytes after a NUL count too
        {std::string("abc\0\xC3\xA9", 6), false},
        {std::string(300, 'a') + "\xC3\xA9", false},
    };
    std::string expectedDecoded;
    std::string allEncoded;
    for (const Case& c : cases) {
        // EncodeHeaderWord rewrites its argument in place, so the original is kept for comparison.
        std::string value = c.value;
        EXPECT_EQ(EncodeHeaderWord(value), c.unchanged) << Lines(c.value);
        if (c.unchanged) {
            EXPECT_EQ(value, c.value);
            continue;
        }
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(value.rfind("=?utf-8?B?", 0), 0u);
        // This holds for the value of over 300 bytes as well: the result is not folded over
        // several lines.
        EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(value.find('\0'), std::string::npos);
        allEncoded += value + "\n";
        // The originals are compared as Base64, because their own CR, LF and NUL bytes would upset
        // a comparison made line by line.
        expectedDecoded += EncodeBase64(c.value.data(), c.value.size()) + "\n";
    }
    // Python's RFC 2047 decoder gives back every original byte.
    const std::string script = R"(
import sys, base64
from email.header import decode_header
for line in open(sys.argv[1], 'rb').read().decode('ascii').splitlines():
    (data, charset), = decode_header(line)
    assert charset == 'utf-8', charset
    print(base64.b64encode(data).decode())
)";
    // The script unpacks exactly one decoded part per line, so a value split into several parts
    // would make Python fail.
    EXPECT_EQ(RunPython(script, allEncoded), expectedDecoded);
}

// ---------------------------------------------------------------------------
// Quoted-printable

std::string Qp(const std::string& text) {
    // The existing content shows that the string form appends rather than replaces.
    std::string viaString = "prefix";
    EncodeQuotedPrintableString(text, viaString);
    std::ostringstream viaStream;
    EncodeQuotedPrintable(text, viaStream);
    EXPECT_EQ(viaString, "prefix" + viaStream.str()) << "both forms give the same text";
    return viaStream.str();
}

TEST(MailEncodings, QuotedPrintableCases) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    // CR LF and a lone LF both become =0D=0A, so the real line breaks in the output are the soft
    // ones after "=". A full line is 75 characters plus that "=". A trailing blank is escaped,
    // while one inside a line stays. "From " after an encoded line feed stays plain because it
    // does not start an output line, but after a soft break it does and gets its escape.
    const Case cases[] = {
        {"", ""},
        {"a b", "a b"},
        {"ab ", "ab=20"},
        {"ab\t", "ab=09"},
        {"a=b", "a=3Db"},
        {"x\r\ny", "x=0D=0Ay"},
        {"x\ny\n", "x=0D=0Ay=0D=0A"},
        {"caf\xC3\xA9", "caf=C3=A9"},
        {std::string("\x00\x7F~!", 4), "=00=7F~!"},
        {std::string(80, 'a'), std::string(75, 'a') + "=\r\n" + std::string(5, 'a')},
        // An encoded line that would read as a mailbox separator starts with an escape,
        // so no mbox writer quotes it; the separator test looks at line starts only.
        {"From me", "=46rom me"},
        {">From me", "=3EFrom me"},
        {">>>From me", "=3E>>From me"},
        {"From", "From"},
        {"Fromage", "Fromage"},
        {"x\nFrom me", "x=0D=0AFrom me"},
        {std::string(75, 'a') + "From me", std::string(75, 'a') + "=\r\n=46rom me"},
        {std::string(75, 'a') + ">From me", std::string(75, 'a') + "=\r\n=3EFrom me"},
        {std::string(75, 'a') + ">Fro", std::string(75, 'a') + "=\r\n>Fro"},
    };
    for (const Case& c : cases) EXPECT_EQ(Qp(c.text), c.encoded) << Lines(c.text);
}

TEST(MailEncodings, QuotedPrintableLinesStayWithin76Characters) {
    // Escapes near the end of a line, runs of line feeds, trailing blanks and 8-bit text.
    std::string text;
    for (int i = 0; i < 400; ++i) {
        // The run lengths go from 0 to 78 and the endings repeat every 3 rounds. As 79 and 3 share
        // no factor, 237 rounds already pair each length with each ending, which moves the escapes
        // over all columns near the limit.
        text += std::string(static_cast<size_t>(i % 79), 'x');
        text += (i % 3 == 0) ? "=\n" : (i % 3 == 1) ? "\xC3\xA9\xC3\xA9 \t" : "\r\n\n";
    }
    // Random bytes add control characters and lone CRs; the blank added after them checks the
    // escape at the very end of the text.
    text += RandomBytes(3000, 3);
    text += " ";
    const std::string encoded = Qp(text);
    std::istringstream lines(encoded);
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // getline splits at LF and leaves the CR of a soft break, which does not count towards the
        // 76 characters.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_LE(line.size(), 76u) << line;
        if (!line.empty()) {
            EXPECT_NE(line.back(), ' ') << "no trailing blank before a line end";
        }
    }
    // Guards against the loop passing because it saw hardly any lines.
    EXPECT_GT(count, 100u);

    // Handed out in blocks of any size, the pieces make the same text.
    for (size_t blockSize : {size_t{1}, size_t{100}, size_t{65536}}) {
        std::string joined;
        size_t pieces = 0;
        EncodeQuotedPrintableBlocks(text, blockSize, [&](std::string_view piece) {
            EXPECT_LE(piece.size(), blockSize + 76);  // at most one line more
            joined += piece;
            ++pieces;
        });
        // The texts are compared inside EXPECT_TRUE so that a failure does not print both of them
        // in full.
        EXPECT_TRUE(joined == encoded) << blockSize;
        EXPECT_GE(pieces, encoded.size() / (blockSize + 76)) << blockSize;
    }
    // Arriving in pieces of any size, cut anywhere (inside "From " and ">" runs, before
    // a last blank), the text encodes the same.
    const std::string tricky = text + "\n>>>>From x\nFrom y\nFro\n" + std::string(74, 'k') + "From z \t";
    const std::string trickyEncoded = Qp(tricky);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{75}, size_t{4096}}) {
        std::string joined;
        QuotedPrintableStreamEncoder encoder(100, [&](std::string_view block) { joined += block; });
        // substr shortens the last piece to what is left. The views point into tricky, which
        // outlives the encoder.
        for (size_t at = 0; at < tricky.size(); at += piece) encoder.Add(std::string_view(tricky).substr(at, piece));
        // Finish has to follow the last Add: only then is it certain that the final tab ends the
        // text and needs an escape.
        encoder.Finish();
        EXPECT_TRUE(joined == trickyEncoded) << piece;
    }

    // Python's decoder reads back the text with each line feed as CR LF and no lone CRs.
    std::string expected;
    // Builds the expected text by dropping each CR and putting one before each LF, so "\r\n\n"
    // becomes "\r\n\r\n" and "a\rb" becomes "ab".
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') expected += '\r';
        expected += c;
    }
    const std::string decodedHex =
        RunPython("import sys,quopri\nsys.stdout.write(quopri.decodestring(open(sys.argv[1],'rb').read()).hex())",
                  encoded);
    std::string expectedHex;
    // The unsigned type keeps bytes above 0x7F from turning negative when passed to snprintf,
    // where 0xE9 would otherwise print as ffffffe9 and be cut to "ff".
    for (unsigned char c : expected) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        expectedHex += hex;
    }
    EXPECT_TRUE(decodedHex == expectedHex) << decodedHex.substr(0, 200);
}

// ---------------------------------------------------------------------------
// Base64 stream

TEST(MailEncodings, Base64StreamWritesFullLinesWithSeparators) {
    // 57 bytes fill one line of 76 characters, so the sizes sit just below, on and above one line,
    // and on and above 100 lines.
    for (size_t n : {size_t{0}, size_t{1}, size_t{56}, size_t{57}, size_t{58}, size_t{114}, size_t{5700},
                     size_t{5701}, size_t{12345}}) {
        const std::string data = RandomBytes(n, static_cast<unsigned>(n) + 11);
        StringSource source(data);
        std::string scratch(7, '\0');
        // Moves the source off its start, so the result is right only if EncodeBase64Stream
        // rewinds it.
        source.Read(scratch.data(), scratch.size());  // the stream starts from position 0 anyway
        std::ostringstream out;
        EncodeBase64Stream(source, out, "\r\n");
        const std::string text = out.str();

        std::string expected;
        for (size_t offset = 0; offset < n; offset += 57) {
            const size_t piece = std::min<size_t>(57, n - offset);
            expected += EncodeBase64(data.data() + offset, piece);
            // The separator follows full lines only. 58 bytes give 76 characters, a separator and
            // 4 more characters with nothing after them, while 114 bytes end in a separator.
            if (piece == 57) expected += "\r\n";
        }
        EXPECT_EQ(text, expected) << n;

        // A source that answers in short reads gives the same text, without inner padding.
        StringSource trickle(data, 1000);
        std::ostringstream trickled;
        // 1000 is not a multiple of 57 or of 3, so encoding each read by itself would put padding
        // and short lines in the middle of the text.
        EncodeBase64Stream(trickle, trickled, "\r\n");
        EXPECT_EQ(trickled.str(), text) << n;
    }
    const std::string data = RandomBytes(20000, 5);
    StringSource source(data, 333);
    std::ostringstream out;
    EncodeBase64Stream(source, out, "\n");
    // Python's b64decode skips the line feeds by default. Both sides are compared as hex, so the
    // random bytes travel through the pipe as plain text.
    EXPECT_EQ(RunPython("import sys,base64\nsys.stdout.write(base64.b64decode(open(sys.argv[1],'rb').read()).hex())",
                        out.str()),
              RunPython("import sys\nsys.stdout.write(open(sys.argv[1],'rb').read().hex())", data));
}

// ---------------------------------------------------------------------------
// mboxrd quoting

std::string QuoteWhole(const std::string& text) {
    // The caller owns the state that QuoteMboxFromLinesChunk takes by name. These values describe
    // the start of a text, which counts as the start of a line: "From " in the very first bytes
    // must be quoted.
    bool candidate = true;
    bool quote = false;
    bool lineEnded = false;
    unsigned char previous = '\n';
    std::string pending;
    std::ostringstream out;
    // The whole text goes in as one chunk, so no block boundary can affect the result; QuoteSource
    // covers the route through a stream.
    QuoteMboxFromLinesChunk(text.data(), text.size(), true, candidate, pending, quote, lineEnded, previous, out);
    return out.str();
}

std::string QuoteSource(const std::string& text, size_t maxRead = SIZE_MAX) {
    StringSource source(text, maxRead);
    std::ostringstream out;
    QuoteMboxFromLines(source, out);
    return out.str();
}

TEST(MailEncodings, MboxrdQuotingCases) {
    struct Case {
        const char* text;
        const char* quoted;
    };
    // A line of any number of ">" followed by "From " gains one more ">", which lets a reader undo
    // it by removing one. "From" without the blank, or with something else before it, stays as it
    // is. CR LF and a lone CR become LF, and one line end at the end of the text is dropped.
    const Case cases[] = {
        {"From me", ">From me"},
        {"a\nFrom me\nb", "a\n>From me\nb"},
        {">From me", ">>From me"},
        {">>>From x\n", ">>>>From x"},
        {"Fromage\nFrom\n", "Fromage\nFrom"},
        {" From me", " From me"},
        {"x>From me", "x>From me"},
        {"FFrom me", "FFrom me"},
        {"one\r\ntwo\n", "one\ntwo"},
        {"a\rb\r\rc", "a\nb\n\nc"},
        {"a\n\n\nb", "a\n\n\nb"},
        {"\nFrom x", "\n>From x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuoteWhole(c.text), c.quoted) << Lines(c.text);
        EXPECT_EQ(QuoteSource(c.text), c.quoted) << Lines(c.text);
    }
    // NUL bytes inside a line are kept.
    const std::string withNul("a\0b\nFrom \0", 10);
    // The lengths count the NUL bytes: 10 go in, and the added ">" makes 11.
    EXPECT_EQ(QuoteWhole(withNul), std::string("a\0b\n>From \0", 11));
}

TEST(MailEncodings, MboxrdQuotingAcrossBlocksMatchesAReference) {
    // A line made of ">" and "From " cut by a block boundary after its "r".
    for (size_t block : {size_t{5700}, size_t{65536}}) {
        std::string head(block - 4, 'x');
        // These 4 characters fill the block exactly, so its last byte is the "r". The line can be
        // judged only once "om " arrives, yet the new ">" must come before the part already seen.
        head += "\n>Fr";
        const std::string text = head + "om the block edge\nend";
        const std::string expected = std::string(block - 4, 'x') + "\n>>From the block edge\nend";
        EXPECT_EQ(QuoteSource(text), expected) << block;
        EXPECT_EQ(QuoteWhole(text), expected) << block;
    }

    // Long mixed text with From lines everywhere, against Python's reading of mboxrd.
    std::mt19937 engine(42);
    std::string big;
    const char* pieces[] = {"From ", ">From ", ">>From ", "From", "Fro", " From ", "text ", "F", ">", "\r\n", "\n", "\r"};
    while (big.size() < 60000) big += pieces[engine() % (sizeof pieces / sizeof pieces[0])];
    // Line ends are unified first because "^" in Python's multiline mode matches only after LF, so
    // a "From " following a lone CR would be missed. At most one final LF is removed, so "a\n\n"
    // keeps one.
    const std::string script = R"(
import sys, re
t = open(sys.argv[1], 'rb').read()
t = re.sub(rb'\r\n|\r|\n', b'\n', t)
t = re.sub(rb'(?m)^(>*From )', rb'>\1', t)
if t.endswith(b'\n'):
    t = t[:-1]
sys.stdout.buffer.write(t)
)";
    const std::string reference = RunPython(script, big);
    EXPECT_TRUE(QuoteWhole(big) == reference);
    // Reads of one byte separate the CR and LF of each pair and cut every "From " at each
    // position; SIZE_MAX leaves the block size to the function.
    for (size_t maxRead : {size_t{1}, size_t{100}, size_t{5700}, SIZE_MAX}) {
        EXPECT_TRUE(QuoteSource(big, maxRead) == reference) << maxRead;
    }
}

// ---------------------------------------------------------------------------
// Plain copy and failing outputs

TEST(MailEncodings, CopyStreamToFileCopiesEveryByteFromTheStart) {
    for (size_t n : {size_t{0}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{70000}}) {
        const std::string data = RandomBytes(n, 99);
        StringSource source(data, 300);
        // Leaves the source at its end, where a copy that did not rewind would write nothing.
        source.Seek(0, 2);
        std::ostringstream out;
        CopyStreamToFile(source, out);
        EXPECT_TRUE(out.str() == data) << n;
    }
}

TEST(MailEncodings, FailedWritesShowInTheStreamState) {
    // The data must not be empty, since without a write there would be no failure to see.
    const std::string data = RandomBytes(9000, 1);
    RefusingBuffer refusing;
    std::ostream out(&refusing);

    StringSource a(data);
    EncodeBase64Stream(a, out, "\r\n");
    EXPECT_TRUE(out.bad());
    // badbit stays set until cleared. Without this, the next check would pass on the failure left
    // by the previous call.
    out.clear();

    StringSource b(data);
    QuoteMboxFromLines(b, out);
    EXPECT_TRUE(out.bad());
    out.clear();

    StringSource c(data);
    CopyStreamToFile(c, out);
    EXPECT_TRUE(out.bad());
    out.clear();

    EncodeQuotedPrintable(data, out);
    EXPECT_TRUE(out.bad());
}

}  // namespace
