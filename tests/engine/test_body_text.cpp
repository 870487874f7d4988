// Body-text conversions: HTML to text, text/enriched to HTML, RTF.
#include <gtest/gtest.h>

#include <string>

#include "engine/BodyText.h"

namespace {

std::string Repeat(const std::string& piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

size_t CountOf(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++count;
    return count;
}

// ---------------------------------------------------------------------------
// HtmlToText
// ---------------------------------------------------------------------------

struct HtmlCase {
    const char* name;
    const char* html;
    const char* text;
};

class HtmlToTextCases : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlToTextCases, GivesExpectedText) {
    const HtmlCase& c = GetParam();
    std::string text;
    ASSERT_TRUE(HtmlToText(c.html, text));
    EXPECT_EQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, HtmlToTextCases,
    ::testing::Values(
        HtmlCase{"EmptyDocument", "", ""},
        HtmlCase{"HeadTitleAndScriptDropped",
                 "<html><head><title>Title</title><style>p{}</style></head>"
                 "<body>Hello<script>var x = 1;</script></body></html>",
                 "Hello \n"},
        HtmlCase{"TwoParagraphsOnTwoLines", "<p>one</p><p>two</p>", "one\ntwo\n"},
        HtmlCase{"SpansSeparatedBySpace", "<p><span>a</span><span>b</span></p>", "a b\n"},
        HtmlCase{"WhitespaceBetweenSpansGivesOneSpace", "<p><span>a</span> <span>b</span></p>", "a b\n"},
        HtmlCase{"LineBreakElement", "a<br>b", "a \nb\n"},
        HtmlCase{"DataCellsOnSeparateLines", "<table><tr><td>1</td><td>2</td></tr></table>", "1\n2\n"},
        HtmlCase{"HeaderCellsSeparatedBySpaces", "<table><tr><th>1</th><th>2</th></tr></table>", "1 2\n"},
        HtmlCase{"RowsAddNoBreakOfTheirOwn",
                 "<table><tr><th>a</th><th>b</th></tr><tr><th>c</th></tr></table>", "a b c\n"},
        HtmlCase{"EntitiesDecoded", "<p>Fish &amp; chips&nbsp;&#8211; now</p>", "Fish & chips\xC2\xA0\xE2\x80\x93 now\n"},
        HtmlCase{"CommentsAndCdataIgnored", "<p>a<!-- hidden -->b</p>", "a b\n"},
        HtmlCase{"NestedBlocksGiveOneBreak", "<div><div><p>x</p></div></div><div>y</div>", "x\ny\n"},
        HtmlCase{"ListItems", "<ul><li>one</li><li>two</li></ul>", "one\ntwo\n"},
        HtmlCase{"Utf8TextKept", "<p>\xC3\xA9t\xC3\xA9</p>", "\xC3\xA9t\xC3\xA9\n"}),
    [](const ::testing::TestParamInfo<HtmlCase>& info) { return std::string(info.param.name); });

TEST(HtmlToText, AppendsToExistingText) {
    std::string text = "before\n";
    ASSERT_TRUE(HtmlToText("<p>after</p>", text));
    EXPECT_EQ(text, "before\nafter\n");
}

TEST(HtmlToText, ReservedFlagHasNoEffect) {
    std::string a, b;
    ASSERT_TRUE(HtmlToText("<p>x</p><p>y</p>", a, false));
    ASSERT_TRUE(HtmlToText("<p>x</p><p>y</p>", b, true));
    EXPECT_EQ(a, b);
}

TEST(HtmlToText, MalformedMarkupStillGivesItsText) {
    std::string text;
    ASSERT_TRUE(HtmlToText("<p>unclosed <b>bold <i>both</p></b> tail <", text));
    EXPECT_NE(text.find("unclosed"), std::string::npos);
    EXPECT_NE(text.find("both"), std::string::npos);
    EXPECT_NE(text.find("tail"), std::string::npos);
}

// Hostile nesting: each document nests tens of thousands of elements in a
// different way. gumbo alone takes time quadratic in that depth; with the
// nesting cap each conversion finishes promptly, does not exhaust the stack,
// and keeps the text that follows.
struct NestingCase {
    const char* name;
    const char* piece;
};

class HostileNesting : public ::testing::TestWithParam<NestingCase> {};

TEST_P(HostileNesting, FinishesAndKeepsText) {
    const std::string html = Repeat(GetParam().piece, 30000) + "THE-END";
    std::string text;
    ASSERT_TRUE(HtmlToText(html, text));
    EXPECT_NE(text.find("THE-END"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HostileNesting,
    ::testing::Values(NestingCase{"Divs", "<div>"}, NestingCase{"Spans", "<span>"},
                      NestingCase{"SelfClosingDivs", "<div/>"}, NestingCase{"Fonts", "<font color=red>"},
                      NestingCase{"MisnestedFormatting", "<b><div></b>"}, NestingCase{"Lists", "<li><ul>"},
                      NestingCase{"Tables", "<table><td>"}, NestingCase{"MismatchedEnds", "<div></span>"},
                      NestingCase{"BlockedEndTags", "<div><table></div>"},
                      NestingCase{"SvgBreakout", "<svg><p><div/>"},
                      NestingCase{"ForeignObject", "<svg><foreignObject><article/>"},
                      NestingCase{"QuotedAttributes", "<div title='>'><span a=\"<b>\">"},
                      NestingCase{"CommentsBetween", "<div><!-- <p> -->"}),
    [](const ::testing::TestParamInfo<NestingCase>& info) { return std::string(info.param.name); });

TEST(HtmlToText, DeepButWellFormedNestingKeepsEveryText) {
    const size_t depth = 5000;
    const std::string html = Repeat("<div>w", depth) + Repeat("</div>", depth);
    std::string text;
    ASSERT_TRUE(HtmlToText(html, text));
    EXPECT_EQ(CountOf(text, "w"), depth);
}

TEST(HtmlToText, SloppyButShallowMarkupIsNotFlattened) {
    // Unclosed spans inside closed divs: the tree builder closes the spans, so
    // this document never nests deeply, and every div keeps its own line.
    const size_t count = 2000;
    const std::string html = Repeat("<div><span>t</div>", count);
    std::string text;
    ASSERT_TRUE(HtmlToText(html, text));
    EXPECT_EQ(CountOf(text, "t"), count);
    EXPECT_EQ(CountOf(text, "\n"), count);
}

TEST(HtmlToText, ScriptContentDoesNotCountAsMarkup) {
    // Tags inside a script are text; they neither nest nor appear in the output.
    const std::string html = "<script>" + Repeat("<div>", 5000) + "</script>" + Repeat("<p>x</p>", 300);
    std::string text;
    ASSERT_TRUE(HtmlToText(html, text));
    EXPECT_EQ(CountOf(text, "x\n"), 300u);
    EXPECT_EQ(text.find("div"), std::string::npos);
}

// ---------------------------------------------------------------------------
// EnrichedToHtml
// ---------------------------------------------------------------------------

struct EnrichedCase {
    const char* name;
    std::string enriched;
    std::string html;
};

class EnrichedToHtmlCases : public ::testing::TestWithParam<EnrichedCase> {};

TEST_P(EnrichedToHtmlCases, GivesExpectedHtml) {
    const EnrichedCase& c = GetParam();
    std::string html;
    ASSERT_TRUE(EnrichedToHtml(c.enriched, html));
    EXPECT_EQ(html, c.html);
}

INSTANTIATE_TEST_SUITE_P(
    Scanner, EnrichedToHtmlCases,
    ::testing::Values(
        EnrichedCase{"Bold", "a <bold>word</bold> b", "a <b>word</b> b"},
        EnrichedCase{"CommandsAnyCaseAndPadded", "<  Italic >x</ITALIC><Fixed>y</fixed>", "<i>x</i><tt>y</tt>"},
        EnrichedCase{"Excerpt", "<excerpt>quoted</excerpt>", "<blockquote>quoted</blockquote>"},
        EnrichedCase{"DoubleLessThan", "a <<b", "a &lt;b"},
        EnrichedCase{"Ampersand", "fish & chips", "fish &amp; chips"},
        EnrichedCase{"GreaterThan", "x > y", "x &gt; y"},
        EnrichedCase{"OneLineFeed", "a\nb", "a\r\nb"},
        EnrichedCase{"ThreeLineFeeds", "a\n\n\nb", "a<br><br>\r\nb"},
        EnrichedCase{"CrLfLineEnds", "a\r\n\r\nb", "a<br>\r\nb"},
        EnrichedCase{"TrailingLineFeedsGiveOnlyBreaks", "a\n\n", "a<br>"},
        EnrichedCase{"NofillKeepsEachLineFeed", "<nofill>a\nb\n\nc</nofill>\nd",
                     "<pre>a\r\nb\r\n\r\nc</pre>\r\nd"},
        EnrichedCase{"UnknownCommand", "<color>red</color>", "<?color>red<?/color>"},
        EnrichedCase{"ParamHidesItsContent", "<color><param>red</param>x</color>",
                     "<?color><?param &gt;red>x<?/color>"},
        EnrichedCase{"CommandInsideParamIsText", "<param><bold>\n</param>", "<?param &gt;&lt;bold&gt;\r\n>"},
        EnrichedCase{"LoneLessThanAtEndDropped", "abc<", "abc"},
        EnrichedCase{"UnterminatedCommandEndsConversion", "abc<bold", "abc<b>"},
        EnrichedCase{"StrayNofillCloseDoesNotCancelLaterOpen", "</nofill><nofill>a\n\nb</nofill>",
                     "</pre><pre>a\r\n\r\nb</pre>"},
        EnrichedCase{"Utf8PassesThrough", std::string("caf\xC3\xA9\n"), std::string("caf\xC3\xA9")},
        EnrichedCase{"EmptyInput", "", ""}),
    [](const ::testing::TestParamInfo<EnrichedCase>& info) { return std::string(info.param.name); });

TEST(EnrichedToHtml, AppendsToExistingHtml) {
    std::string html = "<p>";
    ASSERT_TRUE(EnrichedToHtml("<bold>x</bold>", html));
    EXPECT_EQ(html, "<p><b>x</b>");
}

// ---------------------------------------------------------------------------
// RtfToHtml
// ---------------------------------------------------------------------------

TEST(RtfToHtml, UnavailableLeavesOutputUntouched) {
    std::string html = "unchanged";
    EXPECT_FALSE(RtfToHtml("{\\rtf1\\ansi hello}", html));
    EXPECT_EQ(html, "unchanged");
}

}  // namespace
