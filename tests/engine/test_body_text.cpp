// Body-text conversions: HTML to text, text/enriched to HTML, RTF.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gumbo.h>

#include "engine/BodyText.h"
#include "engine/HtmlToTextReport.h"
#include "tests/engine/HtmlTestDocuments.h"
#include "tests/engine/HtmlTestWords.h"
#include "tests/support/Samples.h"

namespace {

using htmltest::Repeat;
using htmltest::Numbered;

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
// Bodies whose tree would cost gumbo far more than their size: formatting
// elements left open with attributes of their own (each new paragraph
// re-creates every one of them, with all its attributes) and tags with many
// attributes (gumbo compares each name with every earlier one). Their text
// comes from the streaming conversion, which does neither; gumbo never sees
// them, so it neither allocates nor has to be stopped at its memory limit.
// ---------------------------------------------------------------------------

// The words "w0", "w1", ... "w<count-1>", each once and in order.
void ExpectWordsInOrder(const std::string& text, size_t count) {
    size_t from = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::string word = "w" + std::to_string(i);
        size_t at = text.find(word, from);
        while (at != std::string::npos && at + word.size() < text.size() && text[at + word.size()] >= '0' &&
               text[at + word.size()] <= '9')
            at = text.find(word, at + 1);
        ASSERT_NE(at, std::string::npos) << word << " is missing or out of order";
        from = at + word.size();
    }
}

struct CostlyBody {
    const char* name;
    std::function<std::string()> html;
    size_t words;
};

void PrintTo(const CostlyBody& body, std::ostream* os) { *os << body.name; }

class CostlyBodies : public ::testing::TestWithParam<CostlyBody> {};

TEST_P(CostlyBodies, AreStreamedWithEveryWordInOrder) {
    const std::string html = GetParam().html();
    std::string text;
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    EXPECT_TRUE(report.streamed);
    EXPECT_FALSE(report.parserStopped) << "gumbo was given the body and ran into its memory limit";
    EXPECT_EQ(report.parserBytes, 0u);
    ExpectWordsInOrder(text, GetParam().words);
}

std::string ManyAttributes(size_t count) {
    return Numbered(count, [](const std::string& i) { return " a" + i; });
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CostlyBodies,
    ::testing::Values(
        CostlyBody{"FormattingLeftOpenAcrossParagraphs",
                   [] { return Numbered(2000, [](const std::string& i) { return "<b id=" + i + "><p>w" + i; }); },
                   2000},
        CostlyBody{"FormattingClosedByTheParagraphEnd",
                   [] { return Numbered(2000, [](const std::string& i) { return "<p><i class=c" + i + ">w" + i + "</p>"; }); },
                   2000},
        CostlyBody{"FontsLeftOpenInsideACell",
                   [] {
                       return "<table><tr><td>" +
                              Numbered(2000, [](const std::string& i) { return "<font color=#" + i + "><p>w" + i; }) +
                              "</td></tr></table>";
                   },
                   2000},
        CostlyBody{"FormattingLeftOpenBetweenTableRows",
                   [] { return "<table>" + Numbered(2000, [](const std::string& i) { return "<b id=" + i + "><tr>w" + i; }); },
                   2000},
        CostlyBody{"FormattingLeftOpenAcrossListItems",
                   [] { return "<ul>" + Numbered(2000, [](const std::string& i) { return "<u title=" + i + "><li>w" + i; }); },
                   2000},
        CostlyBody{"OneFormattingElementWithManyAttributesReCreated",
                   [] {
                       return "<p><b" + ManyAttributes(2000) + ">x</p>" +
                              Numbered(300, [](const std::string& i) { return "<p>w" + i; });
                   },
                   300},
        CostlyBody{"StartTagWithManyAttributes", [] { return "<p" + ManyAttributes(20000) + ">w0 w1</p>"; }, 2},
        CostlyBody{"EndTagWithManyAttributes", [] { return "<p>w0</p" + ManyAttributes(20000) + ">w1"; }, 2},
        CostlyBody{"HtmlTagsEachWithANewAttribute",
                   [] { return "<p>w0" + Numbered(20000, [](const std::string& i) { return "<html a" + i + ">"; }) + "w1"; },
                   2},
        CostlyBody{"BodyTagsEachWithANewAttribute",
                   [] { return "<p>w0" + Numbered(20000, [](const std::string& i) { return "<body a" + i + ">"; }) + "w1"; },
                   2}),
    [](const ::testing::TestParamInfo<CostlyBody>& info) { return std::string(info.param.name); });

// Mail as it is written, tidy or sloppy, costs gumbo about its size: it stays
// with gumbo and converts as before.
class OrdinaryBodies : public ::testing::TestWithParam<CostlyBody> {};

TEST_P(OrdinaryBodies, StayWithTheTreeBuilder) {
    const std::string html = GetParam().html();
    std::string text;
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    EXPECT_FALSE(report.streamed) << "foreseen steps " << report.foreseenSteps << " of "
                                  << htmltext::TreeStepBudget(html.size());
    EXPECT_FALSE(report.parserStopped);
    EXPECT_GT(report.parserBytes, 0u);
    ExpectWordsInOrder(text, GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, OrdinaryBodies,
    ::testing::Values(
        CostlyBody{"OutlookParagraphsAndTables",
                   [] {
                       return Numbered(2000, [](const std::string& i) {
                           return "<p class=MsoNormal><span style='font-size:11.0pt'>w" + i +
                                  " <b>bold</b>&nbsp;&amp;</span><o:p></o:p></p>\r\n<table><tr><td>cell</td></tr></table>";
                       });
                   },
                   2000},
        CostlyBody{"ManyLinks",
                   [] { return Numbered(3000, [](const std::string& i) { return "<a href=\"http://x/" + i + "\">w" + i + "</a> "; }); },
                   3000},
        CostlyBody{"AlikeFontsLeftOpen",
                   [] { return Numbered(3000, [](const std::string& i) { return "<font face=Arial size=2><p>w" + i; }); },
                   3000},
        CostlyBody{"BoldClosedByEachParagraphEnd",
                   [] { return Numbered(3000, [](const std::string& i) { return "<p><b>w" + i + "</p>"; }); }, 3000},
        CostlyBody{"FontsLeftOpenInEachCell",
                   [] {
                       return "<table><tr>" +
                              Numbered(3000, [](const std::string& i) { return "<td><font color=#" + i + ">w" + i; }) +
                              "</table>";
                   },
                   3000},
        CostlyBody{"BoldMisnestedAcrossParagraphs",
                   [] { return Numbered(1000, [](const std::string& i) { return "<b><p>w" + i + "</b>x</p>"; }); }, 1000},
        CostlyBody{"NestedTablesWithFonts",
                   [] {
                       return Numbered(40, [](const std::string& i) { return "<table><tr><td><font face=f" + i + ">w" + i; });
                   },
                   40},
        CostlyBody{"TagsWithAFewAttributes",
                   [] {
                       return Numbered(3000, [](const std::string& i) {
                           return "<td width=10 valign=top style='x' class=c id=d" + i + " nowrap>w" + i + "</td>";
                       });
                   },
                   3000},
        CostlyBody{"HtmlAndBodyTagsRepeated",
                   [] {
                       return Numbered(3000, [](const std::string& i) {
                           return "<html lang=en><body link=blue vlink=purple><p>w" + i;
                       });
                   },
                   3000},
        // gumbo drops a name met again after one comparison with each distinct name.
        CostlyBody{"OneAttributeNameRepeated", [] { return "<div" + Repeat(" a=1", 20000) + ">w0</div>w1"; }, 2}),
    [](const ::testing::TestParamInfo<CostlyBody>& info) { return std::string(info.param.name); });

TEST(HtmlToText, ParserStoppedAtItsMemoryLimitGivesTheStreamedText) {
    // A limit far below what the tree of this body takes: gumbo is stopped
    // where it asks for more, all it took is freed, and the text is the same.
    const std::string html = Numbered(1000, [](const std::string& i) { return "<p>w" + i + " <b>x</b></p>"; });
    std::string whole;
    ASSERT_TRUE(HtmlToText(html, whole));
    std::string text = "before ";
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report, 4096));
    EXPECT_TRUE(report.parserStopped);
    EXPECT_TRUE(report.streamed);
    EXPECT_LE(report.parserBytes, 4096u);
    EXPECT_EQ(text, "before " + whole);
}

// ---------------------------------------------------------------------------
// Constructs that gumbo's tree builder reads otherwise than a plain reading of
// the tags would: a select ignores most tags (raw-text ones included), SVG and
// MathML keep as elements names that are void or raw text in HTML (a font
// stays SVG without a color, face or size), table parts outside a table are
// ignored, and a form's end tag takes only the form off the stack. The guard
// reads them as gumbo does, so that what it foresees holds behind them.
// ---------------------------------------------------------------------------


std::string StreamedText(const std::string& html) {
    std::string text;
    HtmlTextStream stream([&](std::string_view piece) { text.append(piece); });
    stream.Add(html);
    stream.Finish();
    return text;
}

// Behind them, what would cost gumbo the square of the body: gumbo never
// sees it, or builds its tree within the depth the guard lets it.
class CostlyBehindMisreadConstructs : public ::testing::TestWithParam<CostlyBody> {};

TEST_P(CostlyBehindMisreadConstructs, AreStreamedOrFlattened) {
    const std::string html = GetParam().html();
    std::string text;
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    if (report.streamed) {
        EXPECT_EQ(report.parserBytes, 0u) << "gumbo was given the body";
    } else {
        EXPECT_FALSE(report.parserStopped);
        EXPECT_LE(report.parserDepth, htmltext::kMaxOpenElements + 8);
    }
    htmltest::ExpectMarkersAlone(text, GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CostlyBehindMisreadConstructs,
    ::testing::Values(
        CostlyBody{"AttributesAfterStyleIgnoredInSelect",
                   [] { return "<p>w0</p><select><style></select><p" + ManyAttributes(20000) + ">w1</p>"; }, 2},
        CostlyBody{"AttributesAfterStyleInSvgFont",
                   [] { return "<p>w0</p><svg><font><style><p" + ManyAttributes(20000) + ">w1</p>"; }, 2},
        CostlyBody{"FormattingReCreatedOverCaptionOutsideTable",
                   [] { return Numbered(2000, [](const std::string& i) { return "<p><b id=" + i + "><caption></p>w" + i + " "; }); },
                   2000},
        CostlyBody{"FormattingReCreatedOverCellOutsideTable",
                   [] { return Numbered(2000, [](const std::string& i) { return "<p><i id=" + i + "><td></p>w" + i + " "; }); },
                   2000},
        CostlyBody{"FormattingReCreatedOverHeaderCellOutsideTable",
                   [] { return Numbered(2000, [](const std::string& i) { return "<p><u id=" + i + "><th></p>w" + i + " "; }); },
                   2000}),
    [](const ::testing::TestParamInfo<CostlyBody>& info) { return std::string(info.param.name); });

// Behind them, nesting as deep as the body is long: the guard's model sees
// the stack grow past the depth it lets gumbo build, and the body is streamed
// before gumbo sees it.
class DeepBehindMisreadConstructs : public ::testing::TestWithParam<CostlyBody> {};

TEST_P(DeepBehindMisreadConstructs, AreStreamedBeforeGumboSeesThem) {
    const std::string html = GetParam().html();
    std::string text;
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    EXPECT_TRUE(report.streamed);
    EXPECT_EQ(report.parserBytes, 0u) << "gumbo was given the body";
    htmltest::ExpectMarkersAlone(text, GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DeepBehindMisreadConstructs,
    ::testing::Values(
        CostlyBody{"DivsAfterStyleIgnoredInSelect",
                   [] { return "<p>w0</p><select><style></select>" + Repeat("<div>", 3000) + "w1"; }, 2},
        CostlyBody{"DivsAfterStyleInSvgFont",
                   [] { return "<p>w0</p><svg><font><style>" + Repeat("<div>", 3000) + "w1"; }, 2},
        CostlyBody{"CellsOutsideTable", [] { return "<p>w0</p>" + Repeat("<td><div>", 3000) + "w1"; }, 2},
        CostlyBody{"FormsAroundDivs", [] { return "<p>w0</p>" + Repeat("<form><div></form>", 3000) + "w1"; }, 2},
        CostlyBody{"VoidNamesInSvg", [] { return "<p>w0</p><svg>" + Repeat("<image>", 3000) + "</svg>w1"; }, 2},
        CostlyBody{"VoidNamesInMathML", [] { return "<p>w0</p><math>" + Repeat("<input>", 3000) + "</math>w1"; }, 2},
        CostlyBody{"HtmlTagsInSvg", [] { return "<p>w0</p><svg>" + Repeat("<html>", 3000) + "</svg>w1"; }, 2}),
    [](const ::testing::TestParamInfo<CostlyBody>& info) { return std::string(info.param.name); });

// Their text: every word, in both conversions, as a word of its own.
class TextOfMisreadConstructs : public ::testing::TestWithParam<CostlyBody> {};

TEST_P(TextOfMisreadConstructs, KeepsEveryWordInBothConversions) {
    const std::string html = GetParam().html();
    std::string text;
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    EXPECT_FALSE(report.streamed);
    {
        SCOPED_TRACE("HtmlToText");
        htmltest::ExpectMarkersAlone(text, GetParam().words);
    }
    {
        SCOPED_TRACE("HtmlTextStream");
        htmltest::ExpectMarkersAlone(StreamedText(html), GetParam().words);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TextOfMisreadConstructs,
    ::testing::Values(
        CostlyBody{"StyleIgnoredInSelect", [] { return std::string("<select><option>w0<style></select>w1 w2</style> w3"); }, 4},
        CostlyBody{"StyleInSvgFont", [] { return std::string("<p>w0</p><svg><font><style></svg>w1</style> w2"); }, 3},
        CostlyBody{"PresentationalFontLeavesSvg",
                   [] { return std::string("<p>w0</p><svg><font size=2><style>x</style>w1</svg> w2"); }, 3},
        CostlyBody{"CdataInSvgText",
                   [] { return std::string("<p>w0</p><svg><text><![CDATA[w1 <b> w2]]></text></svg>w3"); }, 4},
        CostlyBody{"CdataAtAnIntegrationPoint",
                   [] { return std::string("<svg><foreignObject><![CDATA[w0]]> w1</foreignObject></svg>"); }, 2},
        CostlyBody{"DroppedBlocksKeepTheirLineBreaks",
                   [] { return Repeat("<div>", 300) + Numbered(40, [](const std::string& i) { return "<p>w" + i; }); }, 40},
        CostlyBody{"DroppedBlocksInSvgKeepTheirLineBreaks",
                   [] { return "<svg>" + Repeat("<g>", 300) + Numbered(40, [](const std::string& i) { return "<td>w" + i; }); },
                   40}),
    [](const ::testing::TestParamInfo<CostlyBody>& info) { return std::string(info.param.name); });

TEST(HtmlToText, ADroppedStartTagLeavesTheTextAroundItAsText) {
    // Past kMaxOpenElements, where the guard once dropped "<u>": the '<' before it
    // and the text after it stay text, apart as the element kept them in
    // gumbo's own tree, and as the stream reads them.
    const std::string html = Repeat("<div><span>", 130) + "w0 <<u>span>&<u>amp; w1";
    std::string text;
    ASSERT_TRUE(HtmlToText(html, text));
    EXPECT_NE(text.find("w0 < span>& amp; w1"), std::string::npos) << text.substr(text.size() > 80 ? text.size() - 80 : 0);
    EXPECT_EQ(text, StreamedText(html));
}

TEST(HtmlToText, ReferencesPastTheLastCodePointAreReplacementCharacters) {
    // gumbo reads their values into an int: past the last code point it
    // writes a lone byte (no UTF-8), a NUL that cuts off the rest of the
    // text, a control character, or it swallows the next character.
    for (const char* reference :
         {"&#x110000;", "&#1114112;", "&#xFFFFFFFF;", "&#x80000000;", "&#2147483649", "&#x7FFFFFFF0;", "&#4294967295;",
          "&#2147483648;", "&#99999999999;", "&#x0000000000110000;"}) {
        for (const char* element : {"p", "textarea", "svg"}) {
            SCOPED_TRACE(std::string(reference) + " in " + element);
            const std::string html = std::string("<") + element + ">a" + reference + "b \xC3\xA9 &#x10FFFF;</" + element + ">c";
            std::string text;
            ASSERT_TRUE(HtmlToText(html, text));
            EXPECT_NE(text.find("a\xEF\xBF\xBD" "b \xC3\xA9 \xF4\x8F\xBF\xBF"), std::string::npos) << text;
            EXPECT_NE(text.find('c'), std::string::npos) << text;
            EXPECT_EQ(text, StreamedText(html));
        }
    }
}

TEST(HtmlToText, TextareaInAMathMLTokenIsTextNotMarkup) {
    // A MathML token element takes HTML: the textarea's content is text, with
    // no tags in it for the guard to count, let alone to drop.
    const std::string runs = Numbered(300, [](const std::string& i) { return "<div>w" + i + " "; });
    const std::string html = "<math><mi><textarea>" + runs + "</textarea></mi></math>";
    std::string text;
    ASSERT_TRUE(HtmlToText(html, text));
    EXPECT_NE(text.find(runs), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(StreamedText(html).find(runs), std::string::npos);
}

// gumbo fails an assertion, and aborts the process, where text follows a
// CDATA section at once at an integration point while a table's mode
// holds; on the code before the guard's mend the test program ended here.
TEST(HtmlToText, TextRightAfterCDataAtAnIntegrationPointInATable) {
    for (const char* point : {"<svg><foreignObject>", "<svg><desc>", "<svg><title>", "<math><mi>",
                              "<math><annotation-xml encoding=text/html>"}) {
        for (const char* table : {"<table>", "<table><tbody>", "<table><tr>", "<table><colgroup>"}) {
            for (const char* after : {"w1", " w1", "&amp;w1"}) {
                const std::string html = std::string(table) + point + "<![CDATA[w0]]>" + after + " w2";
                SCOPED_TRACE(html);
                std::string text;
                htmltext::HtmlToTextReport report;
                ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
                EXPECT_FALSE(report.streamed);
                for (const char* word : {"w0", "w1", "w2"}) EXPECT_NE(text.find(word), std::string::npos) << text;
            }
        }
    }
}

// The adoption agency puts each copy it makes of the elements between into
// the next, made after it: the parse measures the depth of what is placed
// below them all the same.
TEST(HtmlToText, ParseMeasuresNodesBelowTheAdoptionAgencysCopies) {
    for (const char* between : {"<i>", "<i><u>", "<i><u><s>"}) {
        const std::string html = std::string("<b>") + between + "<div>x</b></div>" + Repeat("<span>", 200) + "y";
        SCOPED_TRACE(html.substr(0, 30));
        std::string text;
        htmltext::HtmlToTextReport report;
        ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
        EXPECT_FALSE(report.streamed);
        EXPECT_GE(report.parserDepth, 200u);
    }
}

TEST(HtmlToText, ParserStoppedPastItsWorkBudgetGivesTheStreamedText) {
    const std::string html = Numbered(1000, [](const std::string& i) { return "<p>w" + i + " <b>x</b></p>"; });
    std::string whole;
    ASSERT_TRUE(HtmlToText(html, whole));
    std::string text = "before ";
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report, 0, 5000));
    EXPECT_TRUE(report.parserStoppedByWork);
    EXPECT_TRUE(report.streamed);
    EXPECT_LE(report.parserWork, 5000u + 5000u);
    EXPECT_EQ(text, "before " + whole);
}

// gumbo runs to the end of a document it is given, and (`words`) its text has
// the words of gumbo's own tree of the document, parsed without the guard: the
// guard's model follows the tree builder where it changes the document.
// `checked`, if given, tells whether gumbo built the tree (the document was
// not streamed).
void ExpectGumbosOwnWords(const std::string& html, bool* checked = nullptr, bool words = true) {
    std::string text;
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    ASSERT_FALSE(report.parserStopped) << "work " << report.parserWork << ", depth " << report.parserDepth;
    if (checked) *checked = !report.streamed;
    if (report.streamed || !words) return;
    EXPECT_EQ(htmltest::SplitWords(text), htmltest::GumboWords(html));
}

// The documents of the public HTML5 tree-construction tests hold the corners
// of the tree builder (misnested formatting, tables, select, SVG and MathML,
// raw text).
// (Their words are compared with gumbo's own tree in the reference walk.)
TEST(HtmlCorpus, GumboRunsToTheEndOfEachDocument) {
    const std::filesystem::path corpora = htmltest::CorpusFolder();
    if (!std::filesystem::is_directory(corpora)) {
        if (menvara::test::SamplesRequired()) GTEST_FAIL() << "corpus not found in " << corpora;
        GTEST_SKIP() << "corpus not found in " << corpora;
    }
    const std::vector<htmltest::Document> documents = htmltest::CorpusDocuments(corpora);
    for (const htmltest::Document& document : documents) {
        SCOPED_TRACE(document.name + ": " + document.html.substr(0, 200));
        ExpectGumbosOwnWords(document.html, nullptr, false);
    }
    EXPECT_GT(documents.size(), 1000u);
}

// Each tag name gumbo knows (and an unknown one), plain and with each
// attribute that changes how a tag is taken, in each of the contexts where
// the tree builder reads tags in its own ways (formatting closed with its
// paragraph, tables, select, templates, framesets, SVG and MathML with their
// integration points, the adoption agency, lists, headings, ruby, the head):
// gumbo runs to the end, with the words of its own tree.
TEST(HtmlCorpus, GumboRunsToTheEndForEachTagInEachContext) {
    std::vector<std::string> names;
    for (int tag = 0; tag < GUMBO_TAG_UNKNOWN; ++tag) names.emplace_back(gumbo_normalized_tagname(static_cast<GumboTag>(tag)));
    names.insert(names.end(), {"zz", "image", "isindex", "menuitem"});
    // %s: the tag; %n: its name.
    const std::vector<std::string> contexts = {
        "<p><a></p>%s x", "<p><a></p>%s</%n>x", "<table><a><tr>%s x", "<a><table><td>%s x</td></table>y",
        "<select>%s x</select><p><i></p>y", "<svg>%s x<b></b>", "<math><mi>%s x", "<b>%s</b>x", "<p><b></p>%s x</%n>y",
        "%s<p><i>x</%n>y</p>z", "<i>%s<p>x</%n>y", "<table>%s<i>x</table>y", "<table><caption>%s<i>x</caption>y",
        "<template>%s<i>x</template>y", "<template><tr>%s<i>x", "<b><div>%s</b>x", "<ul><li><a>%s<li>x",
        "<dl><dt><a>%s<dd>x", "<p><a><button>%s</button>x", "<form><a>%s</form>x", "<table><tr><td><a>%s</td><td>x",
        "<object><a>%s</object>x", "<frameset>%s x", "x%s<frameset>y", "<svg><desc><a>%s</desc>x",
        "<select><option><a>%s<option>x", "<table><colgroup>%s x", "<a><table><tbody><a>%s x", "<nobr>%s<nobr>x",
        "<a>%s<a>x", "<h1><a>%s<h2>x", "<pre><a>%s</pre>x", "<ruby><rb><a>%s<rt>x",
        "<math><annotation-xml encoding=text/html>%s<i>x", "<svg><title>%s<li>x", "<svg><foreignObject><p><a></p>%s x"};
    const std::vector<std::string> attributes = {"", " color=1", " type=hidden", " encoding=text/html"};
    size_t checked = 0;
    for (const std::string& context : contexts) {
        for (const std::string& name : names) {
            for (const std::string& attribute : attributes) {
                std::string html;
                for (size_t k = 0; k < context.size(); ++k) {
                    if (context[k] == '%' && context[k + 1] == 's') html += "<" + name + attribute + ">";
                    else if (context[k] == '%' && context[k + 1] == 'n') html += name;
                    else html += context[k];
                    if (context[k] == '%') ++k;
                }
                SCOPED_TRACE(html);
                bool treeChecked = false;
                ExpectGumbosOwnWords(html, &treeChecked);
                if (HasFailure()) return;  // one document is enough to show
                checked += treeChecked ? 1 : 0;
            }
        }
    }
    EXPECT_GT(checked, 20000u);
}

// Documents whose tree the guard's model once followed otherwise than the
// tree builder.
class TreeBuilderCorners : public ::testing::TestWithParam<CostlyBody> {};

TEST_P(TreeBuilderCorners, RunToTheEndWithGumbosOwnWords) { ExpectGumbosOwnWords(GetParam().html()); }

INSTANTIATE_TEST_SUITE_P(
    Documents, TreeBuilderCorners,
    ::testing::Values(
        // A '<' or "</" that begins no tag is text, and text re-creates formatting.
        CostlyBody{"LessThanSignAsText",
                   [] { return std::string("<a><table><td><a><table></table><a></tr><a></table><<a></b>C<a>Y"); }, 0},
        CostlyBody{"EndTagOpenAtTheEnd", [] { return std::string("<p><b>x</p></"); }, 0},
        // An unknown end tag closes any unknown element; a new nobr re-creates
        // formatting before it ends the one in scope.
        CostlyBody{"NobrAfterAnUnknownEndTag", [] { return std::string("<x><nobr></y><nobr>z"); }, 0},
        // A template whose first tag is not a table part ignores table parts.
        CostlyBody{"CellsInATemplateOfOtherContent",
                   [] { return "<template><x>" + Repeat("<td><div>", 300) + "y"; }, 0},
        // A frameset after text is ignored: what it seems to hold is the body's.
        // White space in a table goes in as it is; other text re-creates
        // formatting wherever it is put.
        CostlyBody{"WhiteSpaceInATable", [] { return std::string("<table><r><i></r>\n<pre>e</pre>Z"); }, 0},
        CostlyBody{"WhiteSpaceInATableBeforeIt", [] { return std::string("<table><i><pre><i></pre>\n<pre>></pre>>"); }, 0},
        // A main element does not stop a new list item from closing the last.
        CostlyBody{"ListItemsAroundMain", [] { return std::string("<li><a><main><li>w"); }, 0},
        // An object popped by a new table keeps its marker: the formatting
        // after it is re-created all the same.
        CostlyBody{"MarkerOfAnObjectATablePopped", [] { return std::string("<table><object><b><table>>"); }, 0},
        // A script's end tag in a doubly escaped section ends nothing.
        CostlyBody{"ScriptEndTagEscapedDoubly",
                   [] { return std::string("<script><!--<script </script><!--</script><i>"); }, 0},
        // NUL characters are no text: nothing is re-created for them.
        CostlyBody{"NulCharactersBetweenParagraphs", [] { return std::string("<p><i></p>\0<p>i<p>o", 19); }, 0},
        // A select opened in a cell takes a table's tags, even in a template.
        CostlyBody{"SelectInACellOfATemplate", [] { return std::string("<template><td><select><tr><p><i><p>2"); }, 0},
        // A template's end tag ends it whatever its content made of it.
        CostlyBody{"TemplateOfAColumnEnded", [] { return std::string("<template><col></template><o><a></r>a"); }, 0},
        // A form in a template is not ended by a form's end tag.
        CostlyBody{"FormsInATemplate", [] { return "<template>" + Repeat("<form><e></form>", 20); }, 0},
        CostlyBody{"FormEndedInATemplate", [] { return std::string("<template><li><u><form></form><li>X"); }, 0},
        CostlyBody{"FramesetAfterText", [] { return std::string("2<e><frameset><font></r>["); }, 0},
        CostlyBody{"FramesetInATemplate", [] { return std::string("<template><frameset><o><a><m><r><m><p>"); }, 0},
        CostlyBody{"FramesetAfterABodyTag", [] { return std::string("<body><e><frameset><table><td><d><p>"); }, 0},
        // A template whose first tag is a table's part is read as a table:
        // a row closes what stands above the template.
        CostlyBody{"TemplateReadAsATable", [] { return std::string("<template><thead></thead><i><tr>>"); }, 0},
        // Misnested formatting the adoption agency moves: the depth counts as
        // the tree stands when a node is placed.
        CostlyBody{"FormattingMovedByTheAdoptionAgency",
                   [] {
                       return Numbered(100, [](const std::string& i) {
                           return "<b id=" + i + "><p>x</b>y</p><i><div>z</i><a href=" + i +
                                  "><table><td>t</a></td></table>";
                       });
                   },
                   0},
        // A new link after eight blocks: the adoption agency stops after its
        // last round with a copy of the old link still open, and that copy
        // is what the new link takes off the stack.
        CostlyBody{"LinkLeftByTheAdoptionAgencysLastRound",
                   [] { return "<a>" + Repeat("<div>", 8) + "<m><a></a><a></f>l"; }, 0},
        // gumbo matches an SVG or MathML element and an end tag by the end
        // tag's whole text: one with anything after its name closes none,
        // and a vertical tab ends the element's name but not the end tag's.
        CostlyBody{"SvgEndTagsWithMoreThanTheirName",
                   [] { return "<svg>" + Repeat("<g><m></g ><g><m></g a>", 200) + "x"; }, 0},
        CostlyBody{"VerticalTabInAMathMLName", [] { return "<math>" + Repeat("<g\v><m></g\v>", 400) + "x"; }, 0},
        // gumbo leaves an SVG title out of the special elements: a list item
        // or an unknown end tag in one closes what stands around it. An
        // annotation-xml is special: an unknown end tag stops there (a list
        // item breaks out of it).
        CostlyBody{"ListItemInAnSvgTitle", [] { return std::string("<li><i><svg><title><li>w"); }, 0},
        CostlyBody{"ListItemInAnAnnotationXml", [] { return std::string("<li><i><math><annotation-xml><li>w"); }, 0},
        CostlyBody{"UnknownEndTagInAnSvgTitle", [] { return std::string("<ai><b><svg><title></r>i"); }, 0},
        CostlyBody{"UnknownEndTagInAnAnnotationXml",
                   [] { return std::string("<s!><math><annotation-xml></d><em></d><"); }, 0},
        // An isindex is ignored while a form is open: it closes no paragraph.
        CostlyBody{"IsindexInAForm", [] { return std::string("<form><p><isindex><i><p>c"); }, 0},
        // A formatting end tag whose element the list no longer holds (a
        // fourth alike pushed it out) just pops it.
        CostlyBody{"FormattingEndTagForAnElementNoLongerListed",
                   [] { return std::string("<p><b 3><b><b><b><b></b></b></b></b><p> "); }, 0},
        // The adoption agency copies the first three listed elements between
        // and takes the rest off the list, and those not listed off the stack.
        CostlyBody{"AdoptionAgencyBeyondItsThirdElement",
                   [] { return std::string("<i><nobr><A><N><l><p></i><V><nobr></V>>"); }, 0},
        // "</>" is dropped, but gumbo keeps it as part of the next tag's text,
        // and so of the name an SVG element or end tag is matched by.
        CostlyBody{"SvgTagsRightAfterAnEmptyEndTag",
                   [] { return "<svg>" + Repeat("<g></></g>", 200) + Repeat("</><g></g>", 200) + "x"; }, 0},
        // An end tag of formatting in SVG or MathML content is taken by the
        // adoption agency, which leaves the foreign element too: a title after
        // it is raw text, and "<![CDATA[" a comment.
        CostlyBody{"TitleAfterFormattingEndedInMathML",
                   [] { return std::string("<p><font><font><p><math></font><title><object></title></p>/"); }, 0},
        CostlyBody{"CDataAfterFormattingEndedAroundABlock",
                   [] { return std::string("<em><aside><math></em><![CDATA[><f\na>"); }, 0},
        // gumbo ends an object, applet or marquee by its end tag in table
        // scope: past another of them, whose formatting is re-created after.
        CostlyBody{"ObjectEndedAcrossAnApplet", [] { return std::string("<object><a><applet></object>Y"); }, 0},
        // A select in a template's row, once a template in it ended, is read
        // as a plain select (the template is nearer than any table): a row
        // is ignored in it.
        CostlyBody{"SelectInATemplateRowAfterATemplate",
                   [] { return std::string("<template><tr><p><select><template></template><tr><select><b><p>d"); }, 0},
        // A main re-creates no formatting before it, as a div does not.
        CostlyBody{"HeadingInAMainAfterALink", [] { return std::string("<p><a><main><h1>T</h1>>"); }, 0},
        // Only an input of type hidden stays in a table: any other is placed
        // before it, and the formatting a row closed is re-created first.
        CostlyBody{"InputOfNoHiddenTypeInATableRow", [] { return std::string("<table><a><tr><input></tr><tr>"); }, 0},
        // An isindex becomes a form of a few elements, closed at once, that
        // re-creates no formatting and rules out a frameset.
        CostlyBody{"IsindexClosedAtOnce", [] { return std::string("<p><a></p><isindex><p>x</isindex>>y</p>>z<i>w"); }, 0},
        CostlyBody{"FramesetAfterAnIsindex", [] { return std::string("<b><i><isindex><frameset>x</b>y</isindex>>z"); }, 0},
        // When a template ends, gumbo works out the mode from the elements
        // open by their names alone: a MathML element named html has it make
        // a second body. Such a document is streamed.
        CostlyBody{"TemplateEndedInAMathMLElementNamedHtml",
                   [] { return std::string("<math><html><mi><template><desc>x"); }, 0},
        // Before the body, a noscript goes into the head, and an SVG element
        // after it begins the body: the noscript's end tag ends nothing there.
        CostlyBody{"NoscriptBeforeTheBody",
                   [] { return std::string("<noscript id=1><svg></noscript><style><b encoding=text/html>"); }, 0},
        // A breakout tag leaves SVG and MathML content before anything else:
        // a nobr then finds the nobr before it in scope.
        CostlyBody{"NobrBreakingOutOfMathML", [] { return std::string("<nobr><a><math><annotation-xml><nobr>"); }, 0},
        // A ruby base ends what is implied to end, a paragraph too.
        CostlyBody{"RubyBaseAfterAParagraph", [] { return std::string("<ruby><e><b><p><rb></m>i"); }, 0},
        // A column group ends before a nobr is taken by the body's rules.
        CostlyBody{"NobrInAColumnGroup", [] { return std::string("<table><b><col><nobr></table>x"); }, 0},
        // In a template, an isindex is taken even while a form is open.
        CostlyBody{"IsindexInATemplateInAForm", [] { return std::string("<form><template><p><font><isindex>x"); }, 0},
        // After a frameset only noframes is taken.
        CostlyBody{"AfterAFrameset", [] { return std::string("<frameset></frameset><noembed><noframes color=1>"); }, 0},
        // A template rules out a frameset, even once it ended.
        CostlyBody{"FramesetAfterATemplate", [] { return std::string("<template></template><yy><em></dialog><frameset>x"); }, 0},
        // Before the body, NUL characters begin it (a paragraph's end tag
        // then makes one), and a reference to white space does not (a
        // noscript after it goes into the head).
        CostlyBody{"NulCharactersBeforeTheBody", [] { return std::string("\t\0</P>X", 8); }, 0},
        CostlyBody{"SpaceReferenceBeforeANoscript",
                   [] { return std::string("&#32;<noscript><svg></noscript><style><b encoding=text/html>"); }, 0},
        // A slash that ends an unquoted value is part of it: the element is
        // not like those without it.
        CostlyBody{"SlashEndingAnUnquotedValue",
                   [] { return std::string("<p><font id=b><font id=b/><font id=b><font id=b><p>>"); }, 0},
        // Formatting closed by a table is not re-created in a cell (a marker
        // stands between): its end tag there then ends nothing, and MathML
        // content in the cell stays open.
        CostlyBody{"FormattingEndTagInACellAboveMathML",
                   [] { return std::string("<table><em><th><math></em><col></tr>></tbody><p>><div>>"); }, 0},
        // A nobr the adoption agency let go of stays open, and a later nobr
        // then finds the one behind the table in scope by its name.
        CostlyBody{"NobrBehindATableFoundByName",
                   [] { return std::string("<nobr><table><a><nobr><b><r><i><div><a><nobr>"); }, 0},
        // Before the body, a formatting end tag is ignored.
        CostlyBody{"FormattingEndTagBeforeTheBody",
                   [] { return std::string("<template><i class=c><marquee></template></i>x"); }, 0},
        // A start tag dropped for depth between a '<' and text.
        CostlyBody{"TagDroppedAfterALessThanSign", [] { return Repeat("<div><span>", 130) + "<<u>span>x"; }, 0},
        // Text ends a column group, and the table's cells then close what
        // stands above the table.
        CostlyBody{"TextEndsAColumnGroup", [] { return std::string("<table><code><col>><col><"); }, 0},
        // A repeated attribute without a value: gumbo, which is not asked to
        // record parse errors, would run the next name on from it.
        CostlyBody{"RepeatedAttributesWithoutValues", [] { return "<p" + Repeat(" a", 20000) + " b>x</p c c d>"; }, 0},
        // Many attributes within the budget, behind SVG content.
        CostlyBody{"ManyAttributesBehindSvgFont", [] { return "<svg><font><style><p" + ManyAttributes(1500) + ">"; }, 0}),
    [](const ::testing::TestParamInfo<CostlyBody>& info) { return std::string(info.param.name); });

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
