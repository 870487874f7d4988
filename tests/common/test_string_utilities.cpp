/*
 * Checks the conversions between byte encodings, UTF-16LE and wide strings, and the text escaping
 * helpers, using fixed byte sequences as expected values. Encoding records are looked up by code
 * page number and passed to the converters; a lookup that finds nothing gives a null record, which
 * the converters refuse once there is input. Malformed text is expected to be substituted, not to
 * raise an error. ICU's own decoder and the Python icalendar parser act as outside references for
 * UTF-8 decoding and for folded calendar text.
 */
#include "common/StringUtilities.h"

#include "tests/support/Samples.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace DrovaneStringUtilities;

namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Comparing hex strings makes a mismatch readable in the test output. The four-byte buffer has
// room for the two digits and the terminator that snprintf writes.
std::string Hex(const std::vector<uint8_t>& v) {
    std::string out;
    char buf[4];
    for (uint8_t b : v) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

// ICU's own UTF-8 decoder, used as an independent reference for ill-formed input.
std::u16string IcuFromUTF8(std::string_view s) {
    // UTF-16 never needs more units than the UTF-8 input has bytes, even when each bad byte turns
    // into its own U+FFFD. One extra unit leaves room for a terminator.
    std::u16string out(s.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length,
                         s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(static_cast<size_t>(length));
    return out;
}

}  // namespace

// ---- Table -----------------------------------------------------------------------------------------

TEST(EncodingTable, LookupsAnswerTheTableRows) {
    // The count is exact, so adding or removing a table row has to be matched here.
    EXPECT_EQ(EncodingTableSize(), 143u);

    // The record keeps the requested number 20127 while naming the Windows-1252 converter, so the
    // code page can't be derived from the converter name.
    auto ascii = GetTextEncoding(20127);
    ASSERT_TRUE(ascii);
    EXPECT_EQ(ascii->icuName, "CP1252");
    EXPECT_EQ(ascii->displayName, "Windows-1252");
    EXPECT_EQ(ascii->codePage, 20127);
    EXPECT_EQ(ascii->reserved, 0u);

    // Numbers without a row, including zero and negative ones, give a null pointer and no
    // exception, so callers must test the result.
    EXPECT_FALSE(GetTextEncoding(3));
    EXPECT_FALSE(GetTextEncoding(0));
    EXPECT_FALSE(GetTextEncoding(-1));

    ASSERT_TRUE(GetUTF8Encoding());
    EXPECT_EQ(GetUTF8Encoding()->codePage, 65001);
    EXPECT_EQ(GetUTF8Encoding()->displayName, "Unicode (UTF-8)");
    EXPECT_EQ(GetUTF16LEEncoding()->codePage, 1200);
    EXPECT_EQ(GetUTF16LEEncoding()->displayName, "Unicode");
    EXPECT_EQ(GetUTF32LEEncoding()->codePage, 12000);
    EXPECT_EQ(GetUTF32LEEncoding()->displayName, "Unicode (UTF-32)");

    // Two code pages may share one converter; each keeps its own record.
    EXPECT_EQ(GetTextEncoding(50932)->icuName, "euc-jp");
    EXPECT_EQ(GetTextEncoding(51932)->icuName, "euc-jp");
    EXPECT_EQ(GetTextEncoding(50932)->displayName, "Japanese (Auto Select)");
    EXPECT_EQ(GetTextEncoding(51932)->displayName, "Japanese (EUC)");
    EXPECT_EQ(GetTextEncoding(38598)->displayName, "Hebrew (ISO-Logical)");
    EXPECT_EQ(GetTextEncoding(1047)->displayName, "IBM Latin-1");
    EXPECT_EQ(GetTextEncoding(20924)->displayName, "IBM Latin-1");
    EXPECT_EQ(GetTextEncoding(864)->displayName, "Arabic (864)");
    EXPECT_EQ(GetTextEncoding(10000)->displayName, "Western European (Mac)");

    // The converters the system actually depends on are available.
    for (int cp : {65001, 1200, 12000, 1252, 932, 50220, 936, 949})
        EXPECT_TRUE(GetTextEncoding(cp)->supported) << cp;
}

TEST(EncodingTable, ConcurrentLookupsSeeTheSameRecords) {
    // The vector has its full size before the threads start and each thread writes its own
    // element, so no lock is needed. Comparing addresses shows that the threads got one shared
    // record and not equal copies.
    std::vector<const TextEncodingInfo*> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] { seen[t] = GetTextEncoding(1252).get(); });
    for (auto& th : threads) th.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

// ---- UTF-8 <-> wide ------------------------------------------------------------------------------

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
    // GoogleTest calls this when it prints a parameter, so a failure shows the case name instead
    // of possibly ill-formed bytes.
    friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
};

class Utf8Decode : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decode, MatchesExpectedAndIcuReference) {
    const Utf8Case& c = GetParam();
    // The input is decoded directly, through ICU and through the code-page route, and all must
    // agree on the number of replacement characters as well as on the valid text.
    EXPECT_EQ(UTF8ToWString(c.utf8), c.wide);
    // Same substitution practice as ICU: compare through UTF-16.
    const std::vector<uint8_t> ours16 = WStringToUTF16LEBytes(UTF8ToWString(c.utf8));
    const std::u16string icu = IcuFromUTF8(c.utf8);
    EXPECT_EQ(ours16.size(), icu.size() * 2);
    // The bytes are reinterpreted as native 16-bit units, which matches UTF-16LE on a
    // little-endian machine.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(ours16.data()), ours16.size() / 2), icu);
    // The code-page route gives the same answer.
    EXPECT_EQ(MultiBytesToWString(Bytes(c.utf8), GetUTF8Encoding()), c.wide);
}

// A valid but incomplete start of a sequence gives one U+FFFD, so E6 97 counts once. Bytes that
// can't continue what precedes them are replaced one by one: C0 can't start a sequence and gives
// two with AF, 80 may not follow E0, A0 may not follow ED, and 90 may not follow F4, which gives
// three, three and four. The emoji is a single wchar_t, so wide strings hold whole code points
// here. The literal is split before "e" because that letter would otherwise be read as part of the
// hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Decode,
    ::testing::Values(
        Utf8Case{"empty", "", L""}, Utf8Case{"ascii", "Inbox", L"Inbox"},
        Utf8Case{"two_byte", "Gr\xC3\xBC\xC3\x9F" "e", L"Gr\u00FC\u00DFe"},
        Utf8Case{"three_byte", "\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
        Utf8Case{"four_byte_is_one_char", "\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
        Utf8Case{"lone_continuation", "a\x80z", L"a\uFFFDz"},
        Utf8Case{"truncated_three_byte_at_end", "a\xE6\x97", L"a\uFFFD"},
        Utf8Case{"truncated_then_ascii", "\xE6\x97z", L"\uFFFDz"},
        Utf8Case{"overlong_slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
        Utf8Case{"overlong_three_byte", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"encoded_surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"above_10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"invalid_lead_F5", "\xF5x", L"\uFFFDx"},
        Utf8Case{"latin1_bytes", "caf\xE9 ok", L"caf\uFFFD ok"},
        Utf8Case{"embedded_nul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(WideToUtf8, EncodesAndReplacesNonScalarValues) {
    EXPECT_EQ(WStringToUTF8(L""), "");
    EXPECT_EQ(WStringToUTF8(L"Gr\u00FC\u00DFe \u65E5"), "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5");
    EXPECT_EQ(WStringToUTF8(std::wstring(1, wchar_t(0x1F600))), "\xF0\x9F\x98\x80");
    // A lone surrogate or a value beyond U+10FFFF is not text; it becomes U+FFFD.
    EXPECT_EQ(WStringToUTF8(std::wstring{wchar_t(0xD800), L'x', wchar_t(0x110000)}),
              "\xEF\xBF\xBDx\xEF\xBF\xBD");
    // Round trip over every plane boundary.
    std::wstring all;
    // These values sit on both sides of each change in UTF-8 length: 7F and 80 for one to two
    // bytes, 7FF and 800 for two to three, FFFF and 10000 for three to four. D7FF and E000 enclose
    // the surrogates, which can't survive a round trip.
    for (wchar_t c : {0x1, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF})
        all.push_back(c);
    EXPECT_EQ(UTF8ToWString(WStringToUTF8(all)), all);
    EXPECT_EQ(PathToWString(WStringToUTF8(all)), all);
}

// ---- UTF-16LE ------------------------------------------------------------------------------------

TEST(Utf16, SupplementaryCharacterIsASurrogatePair) {
    const std::wstring grin(1, wchar_t(0x1F600));
    const std::vector<uint8_t> bytes = WStringToUTF16LEBytes(grin);
    // 1F600 - 10000 is F600 in hex. Its upper ten bits, 3D, give the high surrogate D83D, and its
    // lower ten bits, 200, give the low surrogate DE00. With the low byte first, that is 3D D8 00
    // DE.
    EXPECT_EQ(Hex(bytes), "3DD800DE");
    EXPECT_EQ(UTF16LEBytesToWString(bytes.data(), bytes.size()), grin);
    EXPECT_EQ(UTF16LEBytesToUTF8(bytes.data(), bytes.size()), "\xF0\x9F\x98\x80");
    EXPECT_TRUE(WStringToUTF16LEBytes(L"").empty());
}

TEST(Utf16, OddByteCountsAndUnalignedInput) {
    // The fifth byte is half a unit. Decoding drops it, while converting from UTF-16LE to UTF-16LE
    // keeps all five bytes. A single byte therefore decodes to an empty string.
    const uint8_t five[] = {'A', 0, 'B', 0, 'C'};
    const std::u16string units = MultiBytesToUTF16LEBytes(five, 5, GetUTF16LEEncoding());
    EXPECT_EQ(units, u"AB");
    EXPECT_EQ(UTF16LEBytesToMultiBytes(five, 5, GetUTF16LEEncoding()).size(), 5u);
    EXPECT_EQ(UTF16LEBytesToWString(five, 5), L"AB");
    EXPECT_EQ(UTF16LEBytesToUTF8(five, 5), "AB");
    EXPECT_EQ(UTF16LEBytesToWString(five, 1), L"");

    // The same text starting at an odd address.
    const uint8_t shifted[] = {0xFF, 0xE4, 0x00, 0x3D, 0xD8, 0x00, 0xDE};
    EXPECT_EQ(UTF16LEBytesToWString(shifted + 1, 6), (std::wstring{L'\u00E4', wchar_t(0x1F600)}));
    // U+1F600 is not in windows-1252: it becomes the code page's substitution byte.
    const std::vector<uint8_t> cp1252 = UTF16LEBytesToMultiBytes(shifted + 1, 6, GetTextEncoding(1252));
    // The surrogate pair counts as one character and gives one substitution byte, not two. That
    // byte's value is left open, and just the converted first byte is checked.
    ASSERT_EQ(cp1252.size(), 2u);
    EXPECT_EQ(cp1252[0], 0xE4);
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacementCharacters) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::wstring wide;
    };
    // In the last case the first high surrogate is unpaired, but the second must not be swallowed
    // with it: D800 followed by DC00 is the valid pair for U+10000.
    const Case cases[] = {
        {{0x00, 0xD8}, L"\uFFFD"},                      // high at the end
        {{0x00, 0xDC, 'a', 0}, L"\uFFFDa"},             // low without high
        {{0x00, 0xD8, 'a', 0}, L"\uFFFDa"},             // high followed by a non-surrogate
        {{0x00, 0xD8, 0x00, 0xD8, 0x00, 0xDC}, std::wstring{L'\uFFFD', wchar_t(0x10000)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UTF16LEBytesToWString(c.bytes.data(), c.bytes.size()), c.wide) << Hex(c.bytes);
        EXPECT_EQ(UTF16LEBytesToUTF8(c.bytes.data(), c.bytes.size()), WStringToUTF8(c.wide)) << Hex(c.bytes);
        // Going through UTF-32LE shows that the replacement also happens on the way into another
        // encoding: the wide result holds U+FFFD, not the bare surrogate.
        EXPECT_EQ(MultiBytesToWString(UTF16LEBytesToMultiBytes(c.bytes.data(), c.bytes.size(), GetUTF32LEEncoding()),
                                      GetUTF32LEEncoding()),
                  c.wide);
    }
}

// ---- Code pages ------------------------------------------------------------------------------------

struct CodePageCase {
    const char* name;
    int codePage;
    std::wstring wide;
    std::string bytes;
    friend void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.name; }
};

class CodePageRoundTrip : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageRoundTrip, BothDirections) {
    const CodePageCase& c = GetParam();
    auto enc = GetTextEncoding(c.codePage);
    ASSERT_TRUE(enc);
    // The table can list converters that a particular ICU build lacks, so such a case is skipped
    // instead of failed.
    if (!enc->supported) GTEST_SKIP() << enc->icuName << " not in this ICU build";
    EXPECT_EQ(Hex(WStringToMultiBytes(c.wide, enc)), Hex(Bytes(c.bytes)));
    EXPECT_EQ(MultiBytesToWString(Bytes(c.bytes), enc), c.wide);
}

// The quotation marks at 93 and 94 lie outside ASCII, so they show that 20127 really converts as
// Windows-1252. The UTF-16 and UTF-32 cases pass a length because their bytes contain NULs, which
// would otherwise end the string early.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageRoundTrip,
    ::testing::Values(
        CodePageCase{"cp1252_euro_and_umlauts", 1252, L"\u20AC Gr\u00FC\u00DF\u00E9", "\x80 Gr\xFC\xDF\xE9"},
        CodePageCase{"cp20127_is_windows_1252", 20127, L"\u201Cq\u201D", "\x93q\x94"},
        CodePageCase{"shift_jis", 932, L"\u65E5\u672C\u8A9E", "\x93\xFA\x96\x7B\x8C\xEA"},
        CodePageCase{"utf8", 65001, L"\u00E4\u65E5", "\xC3\xA4\xE6\x97\xA5"},
        CodePageCase{"utf16le", 1200, L"A\u00E4", std::string("A\0\xE4\0", 4)},
        CodePageCase{"utf32le", 12000, L"A", std::string("A\0\0\0", 4)},
        CodePageCase{"utf16be_through_icu", 1201, L"A\u00E4", std::string("\0A\0\xE4", 4)},
        CodePageCase{"koi8r", 20866, L"\u041F\u0440\u0438", "\xF0\xD2\xC9"},
        CodePageCase{"latin1", 28591, L"caf\u00E9", "caf\xE9"}),
    [](const ::testing::TestParamInfo<CodePageCase>& info) { return std::string(info.param.name); });

TEST(CodePages, StatefulEncodingNeedsMoreThanFourBytesPerUnit) {
    // Each isolated kanji in ISO-2022-JP costs two escape sequences (3 bytes each) plus
    // its two bytes: 8 bytes for one UTF-16 unit.
    std::wstring text;
    // The "a" after each kanji forces a switch back to ASCII, so no two kanji share their escape
    // sequences. A pair costs 8 + 1 = 9 bytes, which makes 1800 for the 200 pairs, while four
    // bytes for each of the 400 units would give 1600.
    for (int i = 0; i < 200; ++i) text += L"\u65E5a";
    auto jis = GetTextEncoding(50220);
    ASSERT_TRUE(jis && jis->supported);
    const std::vector<uint8_t> bytes = WStringToMultiBytes(text, jis);
    EXPECT_GT(bytes.size(), text.size() * 2 * 2);  // more than the old 4-bytes-per-unit buffer
    EXPECT_EQ(MultiBytesToWString(bytes, jis), text);
}

TEST(CodePages, MalformedInputIsSubstitutedNotFatal) {
    // A Shift-JIS lead byte at the end of the text has no trail byte.
    const std::wstring w = MultiBytesToWString(Bytes("ab\x93"), GetTextEncoding(932));
    // At least one character must stand for the broken lead byte. Which one, and how many, is left
    // open.
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w.substr(0, 2), L"ab");
    // Characters outside the code page get its substitution byte.
    const std::vector<uint8_t> out = WStringToMultiBytes(L"a\u65E5b", GetTextEncoding(1252));
    // The middle byte is the converter's substitution byte and is not compared; the size of 3
    // shows that the kanji gave exactly one.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[2], 'b');
}

TEST(CodePages, EmptyInputAndMissingEncoding) {
    EXPECT_TRUE(MultiBytesToUTF16LEBytes("x", 0, GetTextEncoding(1252)).empty());
    EXPECT_TRUE(UTF16LEBytesToMultiBytes("x", 0, GetTextEncoding(1252)).empty());
    EXPECT_TRUE(MultiBytesToWString(std::vector<uint8_t>{}, GetTextEncoding(932)).empty());
    EXPECT_TRUE(WStringToMultiBytes(L"", GetTextEncoding(932)).empty());
    // A missing encoding raises an error when there is input to convert. The third case gets its
    // null record from a lookup of number 3, which has no row.
    EXPECT_THROW(MultiBytesToUTF16LEBytes("x", 1, nullptr), std::invalid_argument);
    EXPECT_THROW(UTF16LEBytesToMultiBytes("x\0", 2, nullptr), std::invalid_argument);
    EXPECT_THROW(MultiBytesToWString(Bytes("x"), GetTextEncoding(3)), std::invalid_argument);
}

TEST(CodePages, UnsupportedConverterRaisesTheDocumentedError) {
    TextEncodingInfoPtr unsupported;
    // The scan takes the first record whose converter is missing from this ICU build; the loop
    // condition ends it as soon as one is found.
    for (int64_t cp = 1; cp < 70000 && !unsupported; ++cp) {
        auto e = GetTextEncoding(cp);
        if (e && !e->supported) unsupported = e;
    }
    if (!unsupported) GTEST_SKIP() << "every converter of the table is available in this ICU build";
    try {
        MultiBytesToUTF16LEBytes("x", 1, unsupported);
        // This is reached only when the call above did not throw, and it ends the test as failed.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The whole message is compared, including the function name at its start, so the two
        // directions have to report themselves under different names.
        EXPECT_EQ(std::string(e.what()), "MultiBytesToUTF16LEBytes : ucnv_open failed with " + unsupported->icuName +
                                             ", invalid target converter.");
    }
    try {
        UTF16LEBytesToMultiBytes("x\0", 2, unsupported);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "UTF16LEBytesToMultiBytes : ucnv_open failed with " + unsupported->icuName +
                                             ", invalid target converter.");
    }
}

// ---- TEXT escaping and folding ---------------------------------------------------------------------

struct FoldCase {
    const char* name;
    std::string in;
    std::string out;
    friend void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }
};

class EscapeAndFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(EscapeAndFold, Produces) { EXPECT_EQ(EscapeAndFoldTextValue(GetParam().in), GetParam().out); }

// The fold counts input bytes, not output: 75 commas become 150 characters without a fold, and the
// 76th starts a new line. Dropped carriage returns count as well, so 75 of them put a fold in
// front of "ab". A fold is written only when more input follows, which is why exactly 75 letters
// stay on one line. In the last case byte 75 is the first half of a two-byte character, so the
// fold comes after its second half.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeAndFold,
    ::testing::Values(
        FoldCase{"empty", "", ""}, FoldCase{"escapes", "a,b;c\\d\ne", "a\\,b\\;c\\\\d\\ne"},
        FoldCase{"crlf_is_one_newline", "x\r\ny", "x\\ny"},
        FoldCase{"stops_at_nul", std::string("ab\0,cd", 6), "ab"},
        FoldCase{"eighty_letters", std::string(80, 'a'), std::string(75, 'a') + "\r\n " + std::string(5, 'a')},
        FoldCase{"seventy_five_letters_no_fold", std::string(75, 'a'), std::string(75, 'a')},
        FoldCase{"seventy_five_commas", std::string(75, ','), [] {
                     std::string s;
                     for (int i = 0; i < 75; ++i) s += "\\,";
                     return s;
                 }()},
        FoldCase{"seventy_six_commas", std::string(76, ','), [] {
                     std::string s;
                     for (int i = 0; i < 75; ++i) s += "\\,";
                     return s + "\r\n \\,";
                 }()},
        FoldCase{"fold_counts_dropped_cr", std::string(75, '\r') + "ab", "\r\n ab"},
        FoldCase{"two_folds", std::string(151, 'b'),
                 std::string(75, 'b') + "\r\n " + std::string(75, 'b') + "\r\n " + "b"},
        // The fold due inside a two-byte character waits for the next character.
        FoldCase{"utf8_not_split", std::string(74, 'a') + "\xC3\xA9" "bbb",
                 std::string(74, 'a') + "\xC3\xA9\r\n bbb"}),
    [](const ::testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

// Folding by output octets: escapes and UTF-8 sequences stay whole, and the
// first line counts what stands before the value.
TEST(EscapeTextValueFoldedByOctets, FoldsAt75Octets) {
    // The field "used" is the number of octets already on the first line: with 5 of them, 70
    // letters fit and the 71st goes to the next line. The space that starts a continuation line
    // takes one of the 75 octets, leaving 74 for text. An escape such as "\," takes two octets and
    // is moved as a whole, so after 74 letters it would end at 76 and goes to the next line.
    struct Case {
        std::string in;
        size_t used;
        std::string out;
    } cases[] = {
        {"", 10, ""},
        {"a,b;c\\d\r\ne", 0, "a\\,b\\;c\\\\d\\ne"},
        {std::string(75, 'a'), 0, std::string(75, 'a')},
        {std::string(76, 'a'), 0, std::string(75, 'a') + "\r\n a"},
        {std::string(70, 'a'), 5, std::string(70, 'a')},
        {std::string(71, 'a'), 5, std::string(70, 'a') + "\r\n a"},
        // 148 more octets: two continuation lines of 74.
        {std::string(75 + 148, 'b'), 0, std::string(75, 'b') + "\r\n " + std::string(74, 'b') + "\r\n " + std::string(74, 'b')},
        // The escape that would end at octet 76 moves to the next line.
        {std::string(74, 'a') + ",", 0, std::string(74, 'a') + "\r\n \\,"},
        // So does a three-byte character.
        {std::string(73, 'a') + "\xE6\x97\xA5", 0, std::string(73, 'a') + "\r\n \xE6\x97\xA5"},
        {std::string("ab\0cd", 5), 0, "ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeTextValueFoldedByOctets(c.in, c.used), c.out) << c.in.size();
}

TEST(EscapeAndFold, PythonIcalendarReadsTheValueBack) {
    // The module is imported once as a probe, since the shell's exit status is the only sign of
    // whether the parser is installed.
    if (std::system(MENVARA_PYTHON " -c 'import icalendar' 2>/dev/null") != 0)
        GTEST_SKIP() << "python icalendar not available";
    std::string value;
    // Each repetition mixes multi-byte characters with everything that needs escaping, and 40 of
    // them are long enough for folds to fall at many different places.
    for (int i = 0; i < 40; ++i) value += "Gr\xC3\xBC\xC3\x9F" "e, \xE6\x97\xA5\xE6\x9C\xAC; a\\b\r\n";
    const auto dir = menvara::test::MakeTempDir("menvara-fold");
    const auto ics = dir / "fold.ics";
    {
        // Binary mode keeps the CRLF line ends and the fold sequences exactly as written.
        std::ofstream f(ics, std::ios::binary);
        f << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:1\r\n"
          << "DTSTAMP:20190305T140322Z\r\nDESCRIPTION:" << EscapeAndFoldTextValue(value)
          << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    }
    const auto out = dir / "out.txt";
    // The script takes the calendar and the output file as its two arguments and writes the parsed
    // description as UTF-8 bytes, so the comparison does not depend on the console's encoding.
    const std::string cmd = std::string(MENVARA_PYTHON) + " -c 'import icalendar,sys; c=icalendar.Calendar.from_ical(open(sys.argv[1],\"rb\").read()); "
                            "e=c.walk(\"VEVENT\")[0]; open(sys.argv[2],\"wb\").write(str(e[\"DESCRIPTION\"]).encode(\"utf-8\"))' " +
                            ics.string() + " " + out.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out, std::ios::binary);
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Escaping turns a CRLF into a single escaped newline, which the parser returns as LF. The
    // carriage returns are therefore removed from the expected text.
    std::string expected;
    for (char c : value)
        if (c != '\r') expected += c;
    EXPECT_EQ(read, expected);
    std::filesystem::remove_all(dir);
}

// ---- Percent-encoding and paths ----------------------------------------------------------------------

TEST(URLEscape, EncodesEverythingButTheUnreservedSet) {
    // Encoding works on bytes, so a two-byte character becomes two escapes, with uppercase hex
    // digits. The slash is escaped too, which means a whole path comes out as one component. The
    // last case passes its length so that the NUL is included.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" ", "%20"},
        {"/Inbox/2019/", "%2FInbox%2F2019%2F"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"M\xC3\xBCll+Spam", "M%C3%BCll%2BSpam"},
        {std::string("\0\xFF", 2), "%00%FF"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(URLEscape(in), out) << in;
}

TEST(PathToWString, DecodesUtf8Paths) {
    EXPECT_EQ(PathToWString(""), L"");
    EXPECT_EQ(PathToWString("/tmp/Posteingang/M\xC3\xBCll.mbox"), L"/tmp/Posteingang/M\u00FCll.mbox");
    // A byte that is not valid UTF-8 turns into U+FFFD and raises no error, so different
    // undecodable names can give the same wide string.
    EXPECT_EQ(PathToWString("bad\xFFname"), L"bad\uFFFDname");
}

TEST(EscapeControlCharacters, EscapesControlsAndKeepsTheRest) {
    // Control characters become \x and two uppercase hex digits, including 7F and 85 above the
    // ASCII controls. A backslash already in the text is not escaped, as the last case shows, so
    // the result is meant for reading and can't be converted back without ambiguity.
    const struct {
        std::wstring in;
        std::wstring out;
    } cases[] = {
        {L"", L""},
        {L"Inbox", L"Inbox"},
        {std::wstring(L"a\0b", 3), L"a\\x00b"},
        {L"\x1B[31mred", L"\\x1B[31mred"},
        {L"line\r\nOperation completed successfully.", L"line\\x0D\\x0AOperation completed successfully."},
        {L"tab\there\x7F\x85", L"tab\\x09here\\x7F\\x85"},
        {L"Grüße \u65e5\u672c \\x41", L"Grüße \u65e5\u672c \\x41"},
    };
    for (const auto& c : cases) EXPECT_EQ(DrovaneStringUtilities::EscapeControlCharacters(c.in), c.out);
}
