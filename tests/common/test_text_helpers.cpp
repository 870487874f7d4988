/*
 * Checks the text helpers with GoogleTest: reading lines, copying header blocks, finding
 * addresses, looking up parameters, comparing without case, and undoing escapes. The line reader
 * gets its input from two small in-memory streams, one that can seek and one that cannot, and from
 * a standard string stream. Much of the rest is table-driven: a loop feeds each row to the helper
 * and compares the result with the expected value in that row. Where a helper appends, the output
 * is filled beforehand, so overwriting it would fail the test.
 */
#include "common/TextHelpers.h"
#include "common/AsciiCase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

using namespace DrovaneStringUtilities;

namespace {

// An in-memory readable stream; maxRead caps each Read so that line ends fall on the
// edges of the reader's blocks.
class MemoryStream : public DVDataReadable {
public:
    explicit MemoryStream(std::string bytes, size_t maxRead = SIZE_MAX) : m_bytes(std::move(bytes)), m_maxRead(maxRead) {}
    void Lock() override {}
    void Unlock() override {}
    int64_t GetSize() override { return static_cast<int64_t>(m_bytes.size()); }
    int64_t Read(void* buffer, size_t length) override {
        // The smallest of the three limits wins, so a read near the end is cut short and one at
        // the end returns 0. With 4 bytes left and a length of 8, it copies 4.
        const size_t n = std::min({length, m_maxRead, m_bytes.size() - m_pos});
        std::memcpy(buffer, m_bytes.data() + m_pos, n);
        m_pos += n;
        return static_cast<int64_t>(n);
    }
    // Takes whence 0 as the start, 1 as the current position and anything else as the end. Seeking
    // exactly to the end is allowed. A target outside the data returns -1 and leaves the position
    // as it was.
    int64_t Seek(int64_t offset, int whence) override {
        const int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(m_pos) : GetSize();
        const int64_t target = base + offset;
        if (target < 0 || target > GetSize()) return -1;
        m_pos = static_cast<size_t>(target);
        return target;
    }
    size_t Position() const { return m_pos; }

private:
    std::string m_bytes;
    size_t m_maxRead;
    // Never exceeds m_bytes.size(), because Read and Seek both stop there; otherwise the unsigned
    // subtraction in Read would wrap round.
    size_t m_pos = 0;
};

// Derives from DVDataStreamIn and offers no Seek, which is what the refusal test needs.
class ForwardOnlyStream : public DVDataStreamIn {
public:
    void Lock() override {}
    void Unlock() override {}
    int64_t GetSize() override { return 0; }
    int64_t Read(void*, size_t) override { return 0; }
};

// Copies by length, so zero bytes survive and binary lines can be compared too.
std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

// ---- ReadTextLine -------------------------------------------------------------------------------------

struct LineCase {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class ReadLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadLines, ByteStreamWithEveryBlockSplit) {
    const LineCase& c = GetParam();
    // A cap of 1 puts a block edge between CR and LF, so a reader that forgets a CR at the end of
    // a block would report an extra empty line.
    for (size_t maxRead : {size_t(1), size_t(2), size_t(3), size_t(7), SIZE_MAX}) {
        MemoryStream stream(c.input, maxRead);
        std::vector<std::string> got;
        // Stale content shows that the reader replaces the line. For the empty input the loop body
        // never runs, so the failing call itself must clear "old".
        std::vector<uint8_t> line{'o', 'l', 'd'};
        while (ReadTextLine(stream, line)) got.push_back(Str(line));
        EXPECT_TRUE(line.empty());
        EXPECT_EQ(got, c.lines) << "maxRead " << maxRead;
        // Whatever the reader fetched ahead, the stream must finish exactly at the end of the
        // input.
        EXPECT_EQ(stream.Position(), c.input.size());
        EXPECT_FALSE(ReadTextLine(stream, line));
    }
}

TEST_P(ReadLines, StandardStream) {
    const LineCase& c = GetParam();
    std::istringstream stream(c.input);
    std::vector<std::string> got;
    std::vector<uint8_t> line;
    while (ReadTextLine(stream, line)) got.push_back(Str(line));
    EXPECT_EQ(got, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLines,
    ::testing::Values(LineCase{"mixed_ends", "a\r\nb\rc", {"a", "b", "c"}}, LineCase{"empty", "", {}},
                      LineCase{"single_lf", "\n", {""}}, LineCase{"blank_line_between", "a\n\nb\n", {"a", "", "b"}},
                      LineCase{"cr_then_crlf", "\r\r\n", {"", ""}}, LineCase{"trailing_cr", "x\r", {"x"}},
                      LineCase{"lf_cr_is_two_ends", "x\n\ry", {"x", "", "y"}},
                      LineCase{"binary_bytes_kept", std::string("\0\xFF\t \n", 5), {std::string("\0\xFF\t ", 4)}},
                      LineCase{"long_line", std::string(1500, 'L') + "\r\n" + std::string(600, 'M'),
                               {std::string(1500, 'L'), std::string(600, 'M')}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(ReadTextLine, LeavesTheRestOfTheStreamInPlace) {
    MemoryStream stream("BEGIN:VCALENDAR\r\nrest");
    std::vector<uint8_t> line;
    ASSERT_TRUE(ReadTextLine(stream, line));
    EXPECT_EQ(Str(line), "BEGIN:VCALENDAR");
    char rest[8] = {};
    // The uncapped stream can hand over the whole text in one block, so the reader has to put the
    // position back to just after the CRLF. The zeroed buffer keeps the 4 bytes terminated for the
    // string comparison.
    EXPECT_EQ(stream.Read(rest, sizeof rest), 4);
    EXPECT_STREQ(rest, "rest");
}

TEST(ReadTextLine, StreamThatCannotSeekIsRefused) {
    ForwardOnlyStream stream;
    std::vector<uint8_t> line;
    // The stream reports size 0 and has no data, yet the result must be an exception, not the
    // false that an empty seekable stream gives.
    EXPECT_THROW(ReadTextLine(stream, line), std::invalid_argument);
}

// ---- Header blocks --------------------------------------------------------------------------------------

TEST(HeaderLines, CopiesUpToTheFirstEmptyLineWithCRLF) {
    // The empty line itself is not copied, and a last line without an end still gains CRLF. In the
    // last row "\r\r\n" counts as one line end, unlike in ReadTextLine, where it makes two; the
    // copy therefore goes on to "B: 2" and stops at the lone "\r\n".
    const std::pair<std::string, std::string> cases[] = {
        {"From: a@b.c\nSubject: Hi\n\nbody\nmore\n", "From: a@b.c\r\nSubject: Hi\r\n"},
        {"From: a@b.c\r\nSubject: Hi\r\n\r\nbody\r\n", "From: a@b.c\r\nSubject: Hi\r\n"},
        {"Subject: folded\n\tcontinued\n\n", "Subject: folded\r\n\tcontinued\r\n"},
        {"Subject: no body", "Subject: no body\r\n"},
        {"Subject: x\n", "Subject: x\r\n"},
        {"\nbody only", ""},
        {"", ""},
        {"A: 1\r\r\nB: 2\n\r\nbody", "A: 1\r\nB: 2\r\n"},
    };
    for (const auto& [in, expected] : cases) {
        std::string text = "prefix|";
        AppendHeaderLinesCRLF(in, text);
        EXPECT_EQ(text, "prefix|" + expected) << in;

        std::vector<uint8_t> bytes{'p'};
        const auto* b = reinterpret_cast<const uint8_t*>(in.data());
        CopyHeaderLinesCRLF(b, b + in.size(), bytes);
        EXPECT_EQ(Str(bytes), "p" + expected) << in;
    }
}

// ---- Addresses ----------------------------------------------------------------------------------------------

TEST(ExtractEmailAddresses, FindsEveryAddressInOrder) {
    const std::pair<std::wstring, std::vector<std::wstring>> cases[] = {
        {L"Jane Doe <jane.doe@example.com>, bob+tag@mail.example.org",
         {L"jane.doe@example.com", L"bob+tag@mail.example.org"}},
        {L"no address here", {}},
        {L"", {}},
        {L"user@localhost", {}},  // at least one dot in the domain
        {L"M\u00FCller <m.mueller@firma-x.de>", {L"m.mueller@firma-x.de"}},
        {L"a@b.c;d@e.f", {L"a@b.c", L"d@e.f"}},
        {L"trailing-hyphen@bad-.com ok@good.com", {L"ok@good.com"}},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<std::wstring> found{L"kept"};
        // The result is true even when the text holds no address, so callers must look at the
        // vector to learn whether something was found.
        EXPECT_TRUE(ExtractEmailAddresses(text, found));
        std::vector<std::wstring> want{L"kept"};
        want.insert(want.end(), expected.begin(), expected.end());
        EXPECT_EQ(found, want);
    }
}

TEST(NormalizeNameAndAddress, BothResultsAreNeverEmpty) {
    struct Case {
        std::wstring name, address;
        bool search;
        std::wstring outName, outAddress;
    };
    // Both values are trimmed, and an empty one is filled from the other, or with "-" if both are
    // blank. With search on, an empty address takes the address found inside the name, falling
    // back to the whole name, as for "Jane".
    const Case cases[] = {
        {L"  ", L"", true, L"-", L"-"},
        {L"", L"", false, L"-", L"-"},
        {L"Jane Doe <jane@example.com>", L"", true, L"Jane Doe <jane@example.com>", L"jane@example.com"},
        {L"Jane Doe <jane@example.com>", L"", false, L"Jane Doe <jane@example.com>", L"Jane Doe <jane@example.com>"},
        {L"", L"a@b.org", false, L"a@b.org", L"a@b.org"},
        {L" Jane ", L"\tj@x.org ", true, L"Jane", L"j@x.org"},
        {L"Jane", L"", true, L"Jane", L"Jane"},
    };
    for (const Case& c : cases) {
        // The helper rewrites both arguments in place, so it gets copies of the constant row.
        std::wstring name = c.name, address = c.address;
        NormalizeNameAndAddress(name, address, c.search);
        EXPECT_EQ(name, c.outName);
        EXPECT_EQ(address, c.outAddress);
    }
}

// ---- Parameters and TEXT values ----------------------------------------------------------------------------------

TEST(FindParameterValueNoCase, FirstFullMatchIgnoringCase) {
    const ContentLineParameters params = {{"TYPE", "work"}, {"type", "home"}, {"", "anon"}, {"CHARSET", ""}};
    EXPECT_EQ(FindParameterValueNoCase(params, "type"), "work");
    EXPECT_EQ(FindParameterValueNoCase(params, "Type"), "work");
    // Neither a prefix of a name nor a longer word may match.
    EXPECT_EQ(FindParameterValueNoCase(params, "TYP"), "");
    EXPECT_EQ(FindParameterValueNoCase(params, "TYPES"), "");
    EXPECT_EQ(FindParameterValueNoCase(params, ""), "anon");
    // A parameter with an empty value gives the same result as a missing one, so the two cannot be
    // told apart here.
    EXPECT_EQ(FindParameterValueNoCase(params, "charset"), "");
    EXPECT_EQ(FindParameterValueNoCase({}, "type"), "");
}

// Only ASCII letters fold, whatever the locale: other bytes, such as those of UTF-8
// letters, and the characters next to the letters must match as they are.
TEST(AsciiCase, FoldsAsciiLettersOnly) {
    // In the UTF-8 row 0x89 and 0xA9 differ by 0x20, as do '@' and '`'. Folding by that bit alone,
    // without checking for a letter, would wrongly make them equal.
    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"Received-SPF", "received-spf", true},
        {"MBOX", "mbox", true},
        {"", "", true},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", false},  // UTF-8 letters keep their case
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9", true},
        {"@[", "`{", false},  // neighbours of the letters in the table
        {"Inbox", "Inbox ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(EqualsNoCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    EXPECT_TRUE(StartsWithNoCase("multipart/MIXED", "Multipart/"));
    EXPECT_TRUE(StartsWithNoCase("From", "from"));
    EXPECT_FALSE(StartsWithNoCase("Fro", "from"));
    // Also requires the comparison to work in constant expressions; if it did not, the build would
    // fail.
    static_assert(EqualsNoCase("Local", "LOCAL"));
}

TEST(UnescapeText, UndoesTextEscapes) {
    // Escapes are consumed in pairs from the left: in the row with two backslashes between n's,
    // the pair becomes one backslash and the following n stays a letter. A lone backslash at the
    // end is dropped.
    const std::pair<std::string, std::string> cases[] = {
        {"a\\nb", "a\nb"}, {"a\\Nb", "a\nb"},     {"\\\\", "\\"},   {"\\,", ","},
        {"\\;x", ";x"},    {"end\\", "end"},      {"n\\\\n", "n\\n"}, {"", ""},
        {"plain n", "plain n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(UnescapeText(in), out) << in;
}

TEST(SplitEscaped, SplitsAtUnescapedDelimitersOnly) {
    struct Case {
        std::string text;
        char delimiter;
        std::vector<std::string> pieces;
    };
    // The number of pieces is one more than the number of unescaped delimiters, so empty text
    // gives one empty piece and ";;" gives three.
    const Case cases[] = {
        {"a;b\\;c;", ';', {"a", "b;c", ""}},
        {"", ';', {""}},
        {";;", ';', {"", "", ""}},
        {"a\\\\;b", ';', {"a\\", "b"}},           // an escaped backslash does not escape the delimiter
        {"Doe;Jane;;Dr.;Jr.", ';', {"Doe", "Jane", "", "Dr.", "Jr."}},
        {"x\\,y,z\\nw", ',', {"x,y", "z\nw"}},     // the last piece is unescaped too
        {"MO,TU", ',', {"MO", "TU"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitEscaped(c.text, c.delimiter), c.pieces) << c.text;
}
