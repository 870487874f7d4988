/*
 * Drives ContentLineParser with short texts and sample files and checks the property names,
 * parameters and decoded values it reports through its callbacks. Parse does the driving: it hands
 * a Collector to the parser as user data, feeds the text in one or more pieces and frees the
 * parser. The Collector opens a Line on a property call, appends value bytes to the newest Line
 * and closes it on the null end call, so the checks depend on that order of calls. The
 * table-driven suites compare one Line with an expected value, while some sample tests compare the
 * whole result with what a Python script reads from the same file.
 */
#include "formats/ContentLineParser.h"

#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// One content line as the callbacks reported it. It owns copies of the strings, so it can be
// examined after Parse has freed the parser.
struct Line {
    std::string name;
    // Pairs in a vector keep the order of arrival and repeated names, which a map would lose. An
    // empty optional records a null value pointer, as for PREF in "EMAIL;PREF:x", and differs from
    // an empty string.
    std::vector<std::pair<std::string, std::optional<std::string>>> parameters;
    std::string value;
    int valuePieces = 0;  // non-empty value calls
    bool ended = false;   // the (null, 0) call came
};

// Receives the parser's callbacks. The functions are static because the parser takes plain
// function pointers; the object itself comes back as the user data pointer.
struct Collector {
    std::vector<Line> lines;
    int strayValueCalls = 0;  // value calls without a property before them

    // Starts a new Line, which makes it the target of the value calls that follow.
    static void OnProperty(void* self, const char* name, const ContentLineParameter* parameters) {
        auto* c = static_cast<Collector*>(self);
        Line line;
        line.name = name;
        // The parameter array carries no count: an entry with a null name ends it, so a line
        // without parameters is an array of that one entry.
        for (const ContentLineParameter* p = parameters; p->name != nullptr; ++p) {
            line.parameters.emplace_back(p->name, p->value ? std::optional<std::string>(p->value) : std::nullopt);
        }
        c->lines.push_back(std::move(line));
    }
    static void OnValue(void* self, const char* bytes, int32_t length) {
        auto* c = static_cast<Collector*>(self);
        // Bytes or a second end call after a line has ended are counted as stray too, instead of
        // being added to a finished value.
        if (c->lines.empty() || c->lines.back().ended) {
            ++c->strayValueCalls;
            return;
        }
        Line& line = c->lines.back();
        if (bytes == nullptr) {
            EXPECT_EQ(length, 0);
            line.ended = true;
        } else {
            // Bytes come with a positive length. An empty value is reported by the end call alone
            // and leaves valuePieces at 0.
            EXPECT_GT(length, 0);
            line.value.append(bytes, static_cast<size_t>(length));
            ++line.valuePieces;
        }
    }
};

// Outcome of one Parse: accepted is the answer of the last Feed call, and collected keeps the
// lines reported up to then, even when the text was refused.
struct ParseResult {
    int accepted = 0;
    Collector collected;
};

// Feeds the text in pieces of the given size (0: all at once), the last with the final flag.
ParseResult Parse(const std::string& text, size_t pieceSize = 0) {
    ParseResult result;
    ContentLineParser* parser = ContentLineParser::Create();
    EXPECT_NE(parser, nullptr);
    // The parser works with the address of this local, so it must be freed before the result is
    // returned and possibly moved.
    ContentLineParser::SetUserData(parser, &result.collected);
    ContentLineParser::SetPropertyCallback(parser, &Collector::OnProperty);
    ContentLineParser::SetValueCallback(parser, &Collector::OnValue);
    // One more than the text, so the first pass takes everything and carries the final flag.
    if (pieceSize == 0) pieceSize = text.size() + 1;
    size_t offset = 0;
    result.accepted = 1;
    // The body runs at least once, so an empty text still reaches the parser as a final piece of
    // length 0. A refusal stops the loop and nothing more is fed.
    do {
        const size_t n = std::min(pieceSize, text.size() - offset);
        // Twelve bytes in pieces of 5 are fed as 5, 5 and 2; offset + n reaches 12 on the third
        // pass, which alone gets the final flag.
        const bool last = offset + n == text.size();
        result.accepted = ContentLineParser::Feed(parser, text.data() + offset, static_cast<int32_t>(n), last ? 1 : 0);
        offset += n;
    } while (result.accepted && offset < text.size());
    ContentLineParser::Free(parser);
    return result;
}

// The one property of a text, checked to be complete.
Line ParseOne(const std::string& text) {
    ParseResult r = Parse(text);
    EXPECT_EQ(r.accepted, 1) << text;
    EXPECT_EQ(r.collected.lines.size(), 1u) << text;
    // The checks above let the function go on after a failure, since the ASSERT macros need a void
    // function. This return keeps lines[0] from being read in an empty vector.
    if (r.collected.lines.empty()) return {};
    EXPECT_TRUE(r.collected.lines[0].ended) << text;
    // At most one rather than exactly one, because an empty value has no piece at all.
    EXPECT_LE(r.collected.lines[0].valuePieces, 1) << "a value arrives in one piece";
    return r.collected.lines[0];
}

// Binary mode leaves CR LF as it is in the file, which matters for the folding rules. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two lower-case digits per byte, the form that Python's hex() prints.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: 0xC3 in a signed char is negative and would index before the
    // digits, whereas here it gives 12 and 3, so "c3".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Returns what the script wrote to standard output; error output is not captured. A script that
// fails gives a text starting with "python failed: ", which cannot match hex output.
std::string RunPython(const std::string& script, const std::filesystem::path& input) {
    const std::filesystem::path scriptPath = menvara::test::MakeTempDir("clp-python") / "check.py";
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before the interpreter opens it.
    std::ofstream(scriptPath) << script;
    const std::string command = std::string(MENVARA_PYTHON) + " " + scriptPath.string() + " " + input.string();
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        if (pclose(pipe) != 0) return "python failed: " + output;
    }
    return output;
}

// ---------------------------------------------------------------------------
// Unfolding

struct UnfoldCase {
    const char* label;
    std::string text;
    // Property whose value is checked. It must be named because the vCard and vCalendar texts also
    // report BEGIN, VERSION and END.
    std::string property;
    std::string value;
};

// Googletest finds this overload through the namespace of the type and prints the label instead of
// the raw bytes of the struct.
void PrintTo(const UnfoldCase& c, std::ostream* os) { *os << c.label; }

class Unfolding : public testing::TestWithParam<UnfoldCase> {};

// Looks the property up by name; if a text had it twice, the last one would be checked. The
// pointer refers into r and is valid as long as r is.
TEST_P(Unfolding, FoldIsUndoneAsTheFormatSays) {
    const UnfoldCase& c = GetParam();
    ParseResult r = Parse(c.text);
    ASSERT_EQ(r.accepted, 1);
    const Line* found = nullptr;
    for (const Line& line : r.collected.lines) {
        if (line.name == c.property) found = &line;
    }
    ASSERT_NE(found, nullptr) << c.property;
    EXPECT_EQ(found->value, c.value);
    EXPECT_TRUE(found->ended);
}

// By default a fold loses its line break and one space or tab: "Hello", break, two spaces, "World"
// gives "Hello World". After VERSION:2.1 in a vCard or VERSION:1.0 in a vCalendar just the break
// goes, so one space is enough for the same result. A later VERSION:3.0 restores the default.
// Joining works on bytes, so a character cut between C3 and BC becomes whole again. The labels
// become test names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    ContentLineParser, Unfolding,
    testing::Values(
        UnfoldCase{"ICalendarDropsOneSpace", "SUMMARY:Hello\r\n World\r\n", "SUMMARY", "HelloWorld"},
        UnfoldCase{"ICalendarDropsOneTab", "SUMMARY:Hel\n\tlo\n", "SUMMARY", "Hello"},
        UnfoldCase{"ICalendarKeepsFurtherSpaces", "SUMMARY:Hello\r\n  World", "SUMMARY", "Hello World"},
        UnfoldCase{"ICalendarFoldInsideMultiByteCharacter", "SUMMARY:Gr\xC3\r\n \xBC\xC3\x9F", "SUMMARY",
                   "Gr\xC3\xBC\xC3\x9F"},
        UnfoldCase{"VCard30DropsOneSpace", "BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:Hello\r\n World\r\nEND:VCARD\r\n",
                   "NOTE", "HelloWorld"},
        UnfoldCase{"VCard21KeepsTheSpace", "BEGIN:VCARD\r\nVERSION:2.1\r\nNOTE:Hello\r\n World\r\nEND:VCARD\r\n",
                   "NOTE", "Hello World"},
        UnfoldCase{"VCard21KeepsTheTab", "BEGIN:VCARD\nVERSION:2.1\nNOTE:Hello\n\tWorld\nEND:VCARD\n", "NOTE",
                   "Hello\tWorld"},
        UnfoldCase{"VCalendar10KeepsTheSpace", "BEGIN:VCALENDAR\nVERSION:1.0\nSUMMARY:a\n b\nEND:VCALENDAR\n",
                   "SUMMARY", "a b"},
        UnfoldCase{"LaterVersionLineSwitchesBack",
                   "BEGIN:VCARD\nVERSION:2.1\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nNOTE:a\n b\nEND:VCARD\n", "NOTE",
                   "ab"},
        UnfoldCase{"FoldInsideTheName", "DESCR\r\n IPTION:x", "DESCRIPTION", "x"},
        UnfoldCase{"FoldInsideAParameter", "X;CN=Jo\r\n hn:v", "X", "v"},
        UnfoldCase{"LeadingSpaceOfValueSkipped", "X:  Hi", "X", "Hi"},
        UnfoldCase{"InnerSpacesKept", "X:a  b\t c", "X", "a  b\t c"},
        UnfoldCase{"CarriageReturnsDropped", "X:a\rb\r\n", "X", "ab"}),
    [](const testing::TestParamInfo<UnfoldCase>& info) { return std::string(info.param.label); });

// Folding as an iCalendar writer does it (75 octets, CR LF and a space) is undone exactly.
TEST(ContentLineParser, RereadingFoldedOutputGivesBackTheText) {
    std::string original;
    // Every seventh word is followed by two spaces and each word group ends in a two-byte é, so
    // the cuts below meet awkward places. With the name the line has 368 bytes.
    for (int i = 0; i < 40; ++i) original += "word" + std::to_string(i) + (i % 7 == 0 ? "  " : " ") + "\xC3\xA9";
    const std::string line = "DESCRIPTION:" + original;
    std::string folded;
    // Steps of 74 bytes leave room for the added space, making 75 per folded line. The 368 bytes
    // give five pieces: the first cut falls before the two spaces after "word7", the second
    // between the two bytes of an é.
    for (size_t i = 0; i < line.size(); i += 74) {
        if (i > 0) folded += "\r\n ";
        folded += line.substr(i, 74);
    }
    folded += "\r\n";
    // Size 0 feeds all at once. Size 1 separates CR, LF and the fold's space into different Feed
    // calls, so the parser has to remember a fold it has half seen.
    for (size_t piece : {size_t{0}, size_t{1}, size_t{5}}) {
        ParseResult r = Parse(folded, piece);
        ASSERT_EQ(r.accepted, 1);
        ASSERT_EQ(r.collected.lines.size(), 1u);
        EXPECT_EQ(r.collected.lines[0].value, original) << "piece size " << piece;
    }
}

// ---------------------------------------------------------------------------
// Property names and parameters

TEST(ContentLineParser, SplitsNameParametersAndValue) {
    Line l = ParseOne("TEL;TYPE=WORK,VOICE:123");
    EXPECT_EQ(l.name, "TEL");
    ASSERT_EQ(l.parameters.size(), 1u);
    EXPECT_EQ(l.parameters[0].first, "TYPE");
    // The comma list stays one string; splitting it is left to the user of the parser.
    EXPECT_EQ(l.parameters[0].second, std::optional<std::string>("WORK,VOICE"));
    EXPECT_EQ(l.value, "123");

    l = ParseOne("EMAIL;PREF;INTERNET:user@domain.com");
    ASSERT_EQ(l.parameters.size(), 2u);
    EXPECT_EQ(l.parameters[0].first, "PREF");
    EXPECT_FALSE(l.parameters[0].second.has_value()) << "a parameter without = has no value";
    EXPECT_EQ(l.parameters[1].first, "INTERNET");

    // A space inside the property name is dropped rather than ending the name.
    l = ParseOne("DT START:x");
    EXPECT_EQ(l.name, "DTSTART");
}

struct ParameterCase {
    const char* label;
    std::string text;
    // Plain strings, since each parameter in these cases has a value; a bare parameter is covered
    // by the test before.
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string value;
};

void PrintTo(const ParameterCase& c, std::ostream* os) { *os << c.label; }

class Parameters : public testing::TestWithParam<ParameterCase> {};

TEST_P(Parameters, ValuesAreDeliveredFaithfully) {
    const ParameterCase& c = GetParam();
    Line l = ParseOne(c.text);
    // Stops the test on a different count, so the loop does not index past the parameters
    // received.
    ASSERT_EQ(l.parameters.size(), c.parameters.size());
    for (size_t i = 0; i < c.parameters.size(); ++i) {
        EXPECT_EQ(l.parameters[i].first, c.parameters[i].first);
        ASSERT_TRUE(l.parameters[i].second.has_value());
        EXPECT_EQ(*l.parameters[i].second, c.parameters[i].second) << "parameter " << i;
    }
    EXPECT_EQ(l.value, c.value);
}

// Quotes stay in the delivered value. Inside them colon and semicolon are plain text and spaces
// are kept, but a quote in the middle of a word, as in 5" disk, opens nothing. A backslash is
// removed and the character after it taken as it is, so a\;b gives "a;b" and a\xb gives "axb".
// Outside quotes the colon is the exception: P=a\:v ends the parameter as "a" and leaves "v" as
// the value.
INSTANTIATE_TEST_SUITE_P(
    ContentLineParser, Parameters,
    testing::Values(
        ParameterCase{"InnerSpacesKept", "ATTENDEE;CN=John Smith:mailto:j@x.org", {{"CN", "John Smith"}},
                      "mailto:j@x.org"},
        ParameterCase{"OuterSpacesDropped", "X;CN=  John Smith  ;R=1:v", {{"CN", "John Smith"}, {"R", "1"}}, "v"},
        ParameterCase{"QuotedValueHoldsColonAndSemicolon",
                      "ATTENDEE;CN=\"Doe; John: Jr.\";ROLE=CHAIR:mailto:d@x.org",
                      {{"CN", "\"Doe; John: Jr.\""}, {"ROLE", "CHAIR"}},
                      "mailto:d@x.org"},
        ParameterCase{"QuotedListItems", "X;MEMBER=\"mailto:a@x\",\"mailto:b@x\":v",
                      {{"MEMBER", "\"mailto:a@x\",\"mailto:b@x\""}}, "v"},
        ParameterCase{"QuotedTrailingSpaceKept", "X;CN=\"a \":v", {{"CN", "\"a \""}}, "v"},
        ParameterCase{"QuoteInsideWordIsPlain", "X;P=5\" disk:v", {{"P", "5\" disk"}}, "v"},
        ParameterCase{"EscapedSemicolon", "X;P=a\\;b;Q=c:v", {{"P", "a;b"}, {"Q", "c"}}, "v"},
        ParameterCase{"EscapedBackslash", "X;P=c\\\\d:v", {{"P", "c\\d"}}, "v"},
        ParameterCase{"EscapeCoversOneCharacterOnly", "X;P=a\\xb;Q=y:v", {{"P", "axb"}, {"Q", "y"}}, "v"},
        ParameterCase{"BackslashDoesNotProtectColon", "X;P=a\\:v", {{"P", "a"}}, "v"},
        ParameterCase{"ColonInQuotesAfterBackslash", "X;P=\"a\\:b\":v", {{"P", "\"a:b\""}}, "v"}),
    [](const testing::TestParamInfo<ParameterCase>& info) { return std::string(info.param.label); });

// A parameter value of spaces counts as empty once it is trimmed.
TEST(ContentLineParser, EmptyParameterNameOrValueRejectsTheText) {
    for (const char* text : {"X;:v\nY:w", "X;P=:v\nY:w", "X;P=;Q=1:v\nY:w", "X;P= ;Q=1:v"}) {
        ParseResult r = Parse(text);
        EXPECT_EQ(r.accepted, 0) << text;
        // The refusal comes before the property is reported, and the valid line Y after it is not
        // read either.
        EXPECT_TRUE(r.collected.lines.empty()) << text;
    }
}

TEST(ContentLineParser, LinesWithoutColonAreDroppedWithoutSwallowingTheNext) {
    // Four ways to miss the colon: no separator at all, a line end inside a parameter value, one
    // inside a parameter name, and a colon hidden by an open quote. In the last case the quote
    // must not reach over the line end, or SUMMARY would be lost.
    ParseResult r = Parse("JUNK\nX;P=1\nY;P\nZ;P=\"open:\nSUMMARY:hello\n");
    ASSERT_EQ(r.accepted, 1);
    ASSERT_EQ(r.collected.lines.size(), 1u);
    EXPECT_EQ(r.collected.lines[0].name, "SUMMARY");
    // Parameters gathered for the dropped lines must not turn up on the next good one.
    EXPECT_TRUE(r.collected.lines[0].parameters.empty());
    EXPECT_EQ(r.collected.lines[0].value, "hello");
    EXPECT_EQ(r.collected.strayValueCalls, 0);
}

// ---------------------------------------------------------------------------
// Value decoding

struct DecodeCase {
    const char* label;
    std::string text;
    std::string value;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }

class ValueDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(ValueDecoding, ValueArrivesDecoded) {
    const DecodeCase& c = GetParam();
    Line l = ParseOne(c.text);
    EXPECT_EQ(l.value, c.value);
}

// The encoding is chosen by ENCODING= or by its bare name, and the last one given counts, so 8BIT
// after BASE64 leaves "QUJD" undecoded. A quoted-printable soft break removes the = and the line
// break but keeps a following space; a broken escape such as =G1 passes unchanged. In base64,
// QUJDQUI is read as QUJD and QUI, giving "ABC" and "AB", while the single Q left in QUJDQ holds
// six bits, too few for a byte, and is dropped.
INSTANTIATE_TEST_SUITE_P(
    ContentLineParser, ValueDecoding,
    testing::Values(
        DecodeCase{"QuotedPrintableEscape", "X;ENCODING=QUOTED-PRINTABLE:a=3Db", "a=b"},
        DecodeCase{"QuotedPrintableLowerCaseHex", "X;encoding=quoted-printable:=c3=a9", "\xC3\xA9"},
        DecodeCase{"QuotedPrintableSoftBreak", "X;QUOTED-PRINTABLE:abc=\r\ndef\r\n", "abcdef"},
        DecodeCase{"QuotedPrintableSoftBreakAtEnd", "X;QUOTED-PRINTABLE:abc=\r\n", "abc"},
        DecodeCase{"QuotedPrintableSoftBreakThenSpace", "X;QUOTED-PRINTABLE:abc=\r\n def", "abc def"},
        DecodeCase{"QuotedPrintableSoftBreakAtStart", "X;QUOTED-PRINTABLE:=\r\n  two spaces", "  two spaces"},
        DecodeCase{"QuotedPrintableLineBreaks", "NOTE;ENCODING=QUOTED-PRINTABLE:one=0D=0Atwo", "one\r\ntwo"},
        DecodeCase{"QuotedPrintableNotAnEscape", "X;QUOTED-PRINTABLE:a=G1b", "a=G1b"},
        DecodeCase{"QuotedPrintableCutEscapeAtEnd", "X;QUOTED-PRINTABLE:a=4", "a=4"},
        DecodeCase{"Base64Bare", "X;BASE64:QUJD", "ABC"},
        DecodeCase{"Base64Encoding", "X;ENCODING=BASE64:QUJD", "ABC"},
        DecodeCase{"Base64Padded", "X;ENCODING=BASE64:QUI=", "AB"},
        DecodeCase{"Base64ShortLastGroupPadded", "X;ENCODING=BASE64:QUJDQUI", "ABCAB"},
        DecodeCase{"Base64SingleLeftoverDropped", "X;ENCODING=BASE64:QUJDQ", "ABC"},
        DecodeCase{"Base64WhiteSpaceSkipped", "X;ENCODING=BASE64:QU JD\r\n QUJD", "ABCABC"},
        DecodeCase{"EncodingBIsNotDecoded", "PHOTO;ENCODING=b:QUJD", "QUJD"},
        DecodeCase{"UnknownEncodingLeavesValue", "X;ENCODING=7BIT:a=3Db", "a=3Db"},
        DecodeCase{"LaterEncodingWins", "X;BASE64;ENCODING=8BIT:QUJD", "QUJD"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.label); });

TEST(ContentLineParser, InvalidBase64RejectsTheText) {
    // Here the bad character stands in a full group of four, which refuses the whole text. A short
    // last group that does not decode is merely dropped and marked as a loss, as the next test
    // shows.
    for (const char* text : {"X;BASE64:Q*JD\nY:1", "X;BASE64:=UJD", "X;BASE64:QU*D\nY:1"}) {
        EXPECT_EQ(Parse(text).accepted, 0) << text;
    }
}

TEST(ContentLineParser, TheEndOfABase64ValueTellsWhetherCharactersWereLost) {
    // What each value's end call reads from ValueLostCharacters, line by line.
    struct Ends {
        // The callback gets just the user data, yet the query for lost characters needs the
        // parser, so the collector carries its pointer. It must be set before Feed.
        ContentLineParser* parser = nullptr;
        std::vector<std::pair<std::string, int>> values;
        std::string value;
        // Needed as a callback but empty, because the values are told apart by their order.
        static void OnProperty(void*, const char*, const ContentLineParameter*) {}
        static void OnValue(void* self, const char* bytes, int32_t length) {
            auto* e = static_cast<Ends*>(self);
            if (bytes != nullptr) {
                e->value.append(bytes, static_cast<size_t>(length));
                return;
            }
            // The mark has to be read during the end call, while it still speaks of this value.
            e->values.emplace_back(e->value, ContentLineParser::ValueLostCharacters(e->parser));
            // Empties the buffer so that the next value does not begin with the bytes of this one.
            e->value.clear();
        }
    };
    // Texts with the decoded value and loss mark expected for each line. In QQ=xQUJD the first
    // group gives "A" and the second "ABC"; the x after the padding is the loss. Values that are
    // not decoded as base64 keep the mark at 0, whatever characters they hold.
    const struct {
        std::string text;
        std::vector<std::pair<std::string, int>> values;
    } cases[] = {
        {"X;BASE64:QUJD\nY;BASE64:QUJDQUI\nZ;BASE64:QUI=", {{"ABC", 0}, {"ABCAB", 0}, {"AB", 0}}},
        // A last digit alone, a last group that does not decode, a character after padding.
        {"X;BASE64:QUJDQ\nY;BASE64:QUJD!!!\nZ;BASE64:QQ=xQUJD", {{"ABC", 1}, {"ABC", 1}, {"AABC", 1}}},
        // The mark belongs to its own value only.
        {"X;BASE64:QUJD\r\n Q\nY;BASE64:QUJD\nZ:Q", {{"ABC", 1}, {"ABC", 0}, {"Q", 0}}},
        {"X;QUOTED-PRINTABLE:a=G1b\nY;ENCODING=b:QUJD!", {{"a=G1b", 0}, {"QUJD!", 0}}},
    };
    for (const auto& c : cases) {
        Ends ends;
        ends.parser = ContentLineParser::Create();
        ASSERT_NE(ends.parser, nullptr);
        ContentLineParser::SetUserData(ends.parser, &ends);
        ContentLineParser::SetPropertyCallback(ends.parser, &Ends::OnProperty);
        ContentLineParser::SetValueCallback(ends.parser, &Ends::OnValue);
        EXPECT_EQ(ContentLineParser::Feed(ends.parser, c.text.data(), static_cast<int32_t>(c.text.size()), 1), 1)
            << c.text;
        // Once Feed has returned the mark reads 0, even where the last value of the text had lost
        // characters.
        EXPECT_EQ(ContentLineParser::ValueLostCharacters(ends.parser), 0) << c.text;
        ContentLineParser::Free(ends.parser);
        EXPECT_EQ(ends.values, c.values) << c.text;
    }
}

// The soft break joins the empty line to the value, and the break of that empty line then ends it.
// Line B must therefore arrive as its own property and not as part of A.
TEST(ContentLineParser, QuotedPrintableSoftBreakBeforeEmptyLineEndsTheValue) {
    ParseResult r = Parse("A;QUOTED-PRINTABLE:abc=\n\nB:next\n");
    ASSERT_EQ(r.accepted, 1);
    ASSERT_EQ(r.collected.lines.size(), 2u);
    EXPECT_EQ(r.collected.lines[0].value, "abc");
    EXPECT_TRUE(r.collected.lines[0].ended);
    EXPECT_EQ(r.collected.lines[1].value, "next");
}

// ---------------------------------------------------------------------------
// Line ends and callbacks

TEST(ContentLineParser, LastLineWithoutBreakEmptyValuesAndMissingCallbacks) {
    ParseResult r = Parse("A:1\r\nB:\r\nC:last");
    ASSERT_EQ(r.accepted, 1);
    ASSERT_EQ(r.collected.lines.size(), 3u);
    EXPECT_EQ(r.collected.lines[1].value, "");
    // No call with a pointer and length 0 is made for an empty value.
    EXPECT_EQ(r.collected.lines[1].valuePieces, 0);
    EXPECT_TRUE(r.collected.lines[1].ended) << "an empty value still gets its end call";
    EXPECT_EQ(r.collected.lines[2].value, "last");
    EXPECT_TRUE(r.collected.lines[2].ended);

    // Without callbacks the text is still walked and accepted.
    ContentLineParser* parser = ContentLineParser::Create();
    ASSERT_NE(parser, nullptr);
    // A base64 value and a parameter, so that both decoding and parameter handling run with no one
    // to report to.
    const std::string text = "A;ENCODING=BASE64:QUJD\nB;P=x:y\n";
    EXPECT_EQ(ContentLineParser::Feed(parser, text.data(), static_cast<int32_t>(text.size()), 1), 1);
    ContentLineParser::Free(parser);
}

TEST(ContentLineParser, LongLinesBetweenShortOnes) {
    // Lines longer than the kept buffer release it; the short lines after them reuse a
    // fresh one. Names and parameters grow the buffer as well as values do.
    std::string text;
    std::vector<std::string> values;
    for (size_t size : {size_t{10}, size_t{1024}, size_t{1025}, size_t{5}, size_t{100000}, size_t{3}}) {
        std::string value(size, 'v');
        // A mark in the middle, "vvmvv" for size 5, makes a shifted or partly stale value differ
        // where a run of equal letters would not.
        value[size / 2] = 'm';
        values.push_back(value);
        text += "X-LONG;P=" + std::string(size, 'p') + ":" + value + "\r\n";
    }
    ParseResult r = Parse(text);
    ASSERT_EQ(r.accepted, 1);
    ASSERT_EQ(r.collected.lines.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(r.collected.lines[i].value, values[i]);
        ASSERT_EQ(r.collected.lines[i].parameters.size(), 1u);
        // For the parameter the length alone is compared, which is enough to notice a cut.
        EXPECT_EQ(r.collected.lines[i].parameters[0].second->size(), values[i].size());
    }

    // Many parameters on one line.
    std::string many = "X";
    // Looking at the last one, P299=299, shows that the earlier entries did not push later ones
    // out or renumber them.
    for (int i = 0; i < 300; ++i) many += ";P" + std::to_string(i) + "=" + std::to_string(i);
    Line l = ParseOne(many + ":v");
    ASSERT_EQ(l.parameters.size(), 300u);
    EXPECT_EQ(l.parameters[299].first, "P299");
    EXPECT_EQ(*l.parameters[299].second, "299");
}

// ---------------------------------------------------------------------------
// Real files

TEST(ContentLineParser, PiecewiseFeedingGivesTheSameLines) {
    MENVARA_SAMPLE_OR_SKIP(path, "Contact.vcf");
    const std::string text = ReadFile(path);
    ParseResult whole = Parse(text);
    ASSERT_EQ(whole.accepted, 1);
    // Size 1 puts a Feed boundary between any two bytes, so every line break, fold and base64
    // group in the file is split at some point. The larger sizes place the boundaries elsewhere.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}}) {
        ParseResult r = Parse(text, piece);
        ASSERT_EQ(r.accepted, 1);
        ASSERT_EQ(r.collected.lines.size(), whole.collected.lines.size()) << piece;
        for (size_t i = 0; i < r.collected.lines.size(); ++i) {
            EXPECT_EQ(r.collected.lines[i].name, whole.collected.lines[i].name);
            EXPECT_EQ(r.collected.lines[i].value, whole.collected.lines[i].value);
        }
    }
}

TEST(ContentLineParser, VCard21ContactSample) {
    MENVARA_SAMPLE_OR_SKIP(path, "Contact.vcf");
    ParseResult r = Parse(ReadFile(path));
    ASSERT_EQ(r.accepted, 1);
    std::vector<std::string> names;
    for (const Line& line : r.collected.lines) {
        names.push_back(line.name);
        EXPECT_TRUE(line.ended) << line.name;
    }
    const std::vector<std::string> expected = {"BEGIN", "VERSION", "N",   "FN",  "X-MS-OL-DEFAULT-POSTAL-ADDRESS",
                                               "EMAIL", "X-MS-CARDPICTURE", "X-MS-OL-DESIGN", "REV", "END"};
    EXPECT_EQ(names, expected);
    const Line& n = r.collected.lines[2];
    ASSERT_EQ(n.parameters.size(), 1u);
    EXPECT_EQ(n.parameters[0].first, "LANGUAGE");
    EXPECT_EQ(*n.parameters[0].second, "en-us");
    EXPECT_EQ(n.value, "LastName;FirstName");
    EXPECT_EQ(r.collected.lines[3].value, "FirstName LastName");

    // The folded base64 picture (ended by an empty line) decodes to a whole JPEG image.
    const std::string& picture = r.collected.lines[6].value;
    // Guards the substr calls below, which need at least a few bytes to work on.
    ASSERT_GT(picture.size(), 1000u);
    EXPECT_EQ(Hex(picture.substr(0, 3)), "ffd8ff");
    // FF D9 is the JPEG end marker; finding it last shows that nothing was cut off or added after
    // the image.
    EXPECT_EQ(Hex(picture.substr(picture.size() - 2)), "ffd9");
    // The same bytes as an independent decoder gives.
    const std::string script = R"(
import sys, base64, re
text = open(sys.argv[1], 'rb').read().decode('utf-8')
m = re.search(r'X-MS-CARDPICTURE[^:]*:(.*?)\n\n', text.replace('\r', ''), re.S)
sys.stdout.write(base64.b64decode(re.sub(r'\s', '', m.group(1))).hex())
)";
    // The script takes the text from the property's colon to the first empty line, removes white
    // space, decodes it and prints hex, so both sides are compared in the same form.
    EXPECT_EQ(Hex(picture), RunPython(script, path));

    // Searching backwards from position 0 can match at the start alone, which makes this a test
    // for the prefix.
    EXPECT_EQ(r.collected.lines[7].value.rfind("<card xmlns=", 0), 0u);
    EXPECT_EQ(r.collected.lines[8].value, "20170213T134323Z");
}

// Every content line of the calendars, against Python's icalendar tokenizer; base64
// values are compared decoded.
class CalendarSample : public testing::TestWithParam<const char*> {};

TEST_P(CalendarSample, MatchesAnIndependentTokenizer) {
    MENVARA_SAMPLE_OR_SKIP(path, GetParam());
    ParseResult r = Parse(ReadFile(path));
    ASSERT_EQ(r.accepted, 1);
    std::string ours;
    for (const Line& line : r.collected.lines) {
        EXPECT_TRUE(line.ended);
        ours += line.name;
        // A parameter without = is written as "name=", the same as one with an empty value.
        for (const auto& [name, value] : line.parameters) ours += ";" + name + "=" + value.value_or("");
        // Hex keeps line breaks and non-ASCII bytes in a value from disturbing the
        // one-line-per-property form that is compared.
        ours += ":" + Hex(line.value) + "\n";
    }
    // Prints the same form as the loop above. Base64 values are decoded here because the parser
    // delivers them decoded; other values are encoded back to UTF-8 bytes. Empty lines are
    // skipped, as they report no property.
    const std::string script = R"(
import sys, base64
from icalendar.parser import Contentlines
text = open(sys.argv[1], 'rb').read().decode('utf-8')
out = []
for line in Contentlines.from_ical(text):
    if not line:
        continue
    name, params, value = line.parts()
    data = value.encode('utf-8')
    if params.get('ENCODING', '').upper() == 'BASE64':
        data = base64.b64decode(value)
    out.append(name + ''.join(';%s=%s' % (k, v) for k, v in params.items()) + ':' + data.hex() + '\n')
sys.stdout.write(''.join(out))
)";
    const std::string theirs = RunPython(script, path);
    // Two empty outputs would be equal, so a script that printed nothing has to fail here.
    ASSERT_FALSE(theirs.empty());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both whole calendars. The
    // four-iterator mismatch copes with texts of different length and gives the offset where they
    // part.
    EXPECT_TRUE(ours == theirs) << "first difference at byte "
                                << std::distance(ours.begin(), std::mismatch(ours.begin(), ours.end(), theirs.begin(),
                                                                             theirs.end()).first);
}

INSTANTIATE_TEST_SUITE_P(ContentLineParser, CalendarSample, testing::Values("app.ics", "US-Holidays.ics"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Test names may hold letters, digits and underscores, so
                             // "US-Holidays.ics" becomes "US_Holidays_ics".
                             std::string name = info.param;
                             for (char& ch : name) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char can have.
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST(ContentLineParser, AttendeeLineOfCalendarSample) {
    MENVARA_SAMPLE_OR_SKIP(path, "app.ics");
    ParseResult r = Parse(ReadFile(path));
    ASSERT_EQ(r.accepted, 1);
    const Line* attendee = nullptr;
    for (const Line& line : r.collected.lines) {
        // With several attendees the last one would be kept.
        if (line.name == "ATTENDEE") attendee = &line;
    }
    ASSERT_NE(attendee, nullptr);
    ASSERT_EQ(attendee->parameters.size(), 4u);
    EXPECT_EQ(attendee->parameters[0].first, "ROLE");
    EXPECT_EQ(*attendee->parameters[0].second, "REQ-PARTICIPANT");
    EXPECT_EQ(attendee->parameters[3].first, "CN");
    EXPECT_EQ(*attendee->parameters[3].second, "attendee@gmail.com");
    // The first colon outside quotes ends the parameters; the one after "mailto" belongs to the
    // value and stays.
    EXPECT_EQ(attendee->value, "mailto:attendee@gmail.com");
}

}  // namespace
