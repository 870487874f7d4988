// Streaming HTML to text: the same text as HtmlToText, whatever the chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/BodyText.h"
#include "engine/HtmlToTextReport.h"
#include "tests/engine/HtmlTestDocuments.h"
#include "tests/engine/HtmlTestWords.h"
#include "tests/support/Samples.h"

namespace {

using htmltest::Repeat;

// The document given in chunks of `size` bytes (all of it at once for 0).
std::string StreamText(const std::string& html, size_t size, size_t* largestChunk = nullptr) {
    std::string text;
    size_t largest = 0;
    HtmlTextStream stream([&](std::string_view chunk) {
        largest = std::max(largest, chunk.size());
        text.append(chunk);
    });
    if (size == 0) size = std::max<size_t>(html.size(), 1);
    for (size_t at = 0; at < html.size(); at += size) stream.Add(std::string_view(html).substr(at, size));
    stream.Finish();
    if (largestChunk) *largestChunk = largest;
    return text;
}

// The text of gumbo's tree (HtmlToText's, which must not have streamed it).
std::string GumboText(const std::string& html) {
    std::string text;
    htmltext::HtmlToTextReport report;
    EXPECT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    EXPECT_FALSE(report.streamed);
    return text;
}

// Whole, one byte at a time, and in chunks of a few prime sizes.
void ExpectSameTextInAnyChunks(const std::string& html, const std::string& expected) {
    for (size_t size : {0, 1, 2, 3, 7, 13, 61, 509}) EXPECT_EQ(StreamText(html, size), expected) << "chunks of " << size;
}

struct StreamCase {
    const char* name;
    std::string html;
};

class SameTextAsHtmlToText : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SameTextAsHtmlToText, InAnyChunks) {
    const std::string& html = GetParam().html;
    ExpectSameTextInAnyChunks(html, GumboText(html));
}

const char kWordDocument[] =
    "<html xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\">\r\n"
    "<head>\r\n<meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">\r\n"
    "<meta name=Generator content=\"Microsoft Word 15 (filtered medium)\">\r\n"
    "<style><!--\r\n/* Font Definitions */\r\np.MsoNormal {margin:0cm; font-size:11.0pt;}\r\n--></style>"
    "<!--[if gte mso 9]><xml>\r\n<o:shapedefaults v:ext=\"edit\" spidmax=\"1026\" />\r\n</xml><![endif]-->\r\n"
    "</head>\r\n<body lang=EN-GB link=\"#0563C1\" vlink=\"#954F72\">\r\n<div class=WordSection1>\r\n"
    "<p class=MsoNormal>Hi Anna,<o:p></o:p></p>\r\n<p class=MsoNormal><o:p>&nbsp;</o:p></p>\r\n"
    "<p class=MsoListParagraph style='text-indent:-18.0pt;mso-list:l0 level1 lfo1'><![if !supportLists]>"
    "<span style='font-family:Symbol'><span style='mso-list:Ignore'>\xC2\xB7<span style='font:7.0pt \"Times New "
    "Roman\"'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; </span></span></span><![endif]>First "
    "<b>point</b><o:p></o:p></p>\r\n<p class=MsoNormal>Regards,<br>\r\nBen<o:p></o:p></p>\r\n"
    "<table class=MsoNormalTable border=0 cellpadding=0>\r\n<tr>\r\n<td width=200 style='padding:0'>\r\n"
    "<p class=MsoNormal>Cell&nbsp;one<o:p></o:p></p>\r\n</td>\r\n<td>\r\n<p class=MsoNormal>two</p>\r\n</td>\r\n"
    "</tr>\r\n</table>\r\n</div>\r\n</body>\r\n</html>\r\n";

INSTANTIATE_TEST_SUITE_P(
    Documents, SameTextAsHtmlToText,
    ::testing::Values(
        StreamCase{"Empty", ""},
        StreamCase{"HeadOnly", "<html><head><title>x</title><meta charset=utf-8></head></html>"},
        StreamCase{"Paragraphs", "<p>one</p><p>two</p>\n<p>three"},
        StreamCase{"NestedLists", "<ul><li>a<ul><li>b<li>c</ul><li>d</ul><ol><li>e</li></ol>tail"},
        StreamCase{"DefinitionList", "<dl><dt>term<dd>meaning<dt>term2</dl>after"},
        StreamCase{"TableWithImpliedParts", "<table><tr><td>1<td>2<tr><th>a<th>b</table>after<table><td>x</table>"},
        StreamCase{"TableWithWhitespace", "<table>\n <tbody>\n  <tr>\n   <td> a </td>\n   <td>b</td>\n  </tr>\n"
                                          " </tbody>\n</table>\n"},
        StreamCase{"TableStructureOutsideTable", "a<td>b</td><tr>c</tr>d"},
        StreamCase{"Headings", "<h1>Title</h1>text<h2>sub</h2><h1>a<h2>b</h2><h3>x</h4>y"},
        StreamCase{"LineBreaks", "a<br>b<br/>c</br>d<hr>e"},
        StreamCase{"PreLeadingLineFeed", "<pre>\nline1\n  line2\n</pre>after<pre>\r\nx</pre><listing>\ny</listing>"},
        StreamCase{"PreKeepsSecondLineFeed", "<pre>\n\nx</pre>"},
        StreamCase{"HeadAndBodyScripts",
                   "<html><head><title>T &amp; t</title><style>p{}</style><script>x<y</script></head>"
                   "<body>a<script>if (a</b) {}</script>b<style>x</style>c<title>in &lt;body&gt;</title>d</body></html>"},
        StreamCase{"RawTextEndTags", "<style>a</STYLE >b<script>a</scriptx>still</script>c<xmp><b>&amp;</xmp>"
                                     "<iframe>a<b</iframe><noembed><i></noembed>"},
        StreamCase{"Plaintext", "a<plaintext><p>rest</plaintext>&amp;"},
        // Script text escaped with "<!--", and doubly with "<script" in it,
        // where "</script>" ends the doubly escaped part, not the script.
        StreamCase{"EscapedScript", "a<script><!--<script></script><script></script>--><!--</script>b"},
        StreamCase{"EscapedScriptEnded", "a<script><!--<script>-></script>--></script>b<script><!-- x --></script>c"},
        StreamCase{"EscapedScriptNamesAlike",
                   "FOO<script type=\"text/plain\">'<!-- <sCrIpt/'</script>BAR</script>QUX<script><!--<scripts></script>Y"},
        StreamCase{"EscapedScriptNeverEnded", "a<script><!--<script>" + Repeat("-<", 100) + "</script>b"},
        StreamCase{"CommentsBetweenInlineText", "a<!-- c -->b<!---->c<!-->d<!--->e<!--x--!>f<!--a-b--c->-->g"},
        StreamCase{"BogusComments", "a<!x>b<?y z>c</1>d<![CDATA[e]]>f</ >g</>h<!>i"},
        StreamCase{"Doctype", "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"x\">"
                              "<?xml version=\"1.0\"?><p>a</p>"},
        StreamCase{"NamedReferences", "&amp;&lt;&gt;&quot;&nbsp;&copy;&copy &notin; &notit; &AMP &ampx &amp;x; "
                                      "&unknown; &zwnj;&CounterClockwiseContourIntegral;&Aacute &aacutex &;"},
        StreamCase{"NumericReferences", "&#65;&#x42;&#X43 &#0; &#128; &#x9F; &#x81; &#xD800; &#x110000; "
                                        "&#99999999999; &#; &# &#x; &#xG &#65x &#x1F600;"},
        StreamCase{"AmpersandAtEnd", "a &"},
        StreamCase{"LineEnds", "a\r\nb\rc\r\n\r\n<p>d\r</p>\r<pre>\r\r\nx</pre>"},
        StreamCase{"WhitespaceBetweenBlocks", "<div>\n  <p>a</p>\n  <p>b</p>\n</div>\n  text  \n  <p> c </p>  "},
        StreamCase{"LeadingWhitespace", "<head></head>\n  hello<p>  x  </p>"},
        StreamCase{"UnclosedParagraphsAndItems", "<p>one<p>two<ul><li>a<li>b</ul>after<p>x<div>y</div>"},
        StreamCase{"EndParagraphWithoutParagraph", "a</p>b<span>c</p>d"},
        StreamCase{"UnknownAndUppercaseTags", "<X-Custom>a</x-custom>b<DIV CLASS=x>C</DIV><o:p>d</o:p>e"},
        StreamCase{"UnknownEndTagClosesUnknownElement", "<st1:city>a</st1:place>b<o:p>c</x:y>d"},
        StreamCase{"InlineAndBlockMix", "<span>a</span><div>b</div><span>c</span><p><span>d</span> <span>e</span>"},
        StreamCase{"UnterminatedComment", "<p>a</p>b<!-- never closed <p>c"},
        StreamCase{"CommentStartAtEnd", "<p>x</p><!--"},
        StreamCase{"LessThanInText", "a < b <3 <> <. 1 </ 2 x</>y z<"},
        StreamCase{"EndTagOpenAtEnd", "a</"},
        StreamCase{"TagCutOffAtEnd", "a<b class='x"},
        StreamCase{"Textarea", "<textarea>\n<b>not a tag</b> &amp;</textarea>after<textarea>\r\nx</textarea>"},
        StreamCase{"AttributesHoldingMarkup", "<img alt='a>b' src=\"c>d\">e<a href=x/>f</a><p title=\"<p>\">g"},
        StreamCase{"NulCharacters", std::string("a\0b<textarea>c\0d</textarea><xmp>\0</xmp>", 32)},
        StreamCase{"NulCharactersInSvgAndMathML", std::string("<svg>\0a<g>x</g>\0y</svg><math><mi>\0c</mi>\0d", 42)},
        StreamCase{"IllFormedUtf8", "caf\xC3\xA9 \xC3 x\xFF y \xE2\x82 z \xED\xA0\x80 w \xF0\x9F\x98\x80 \xF4\x90\x80\x80"
                                    " \xC0\xAF \xE0\x80\x80 end\xE2"},
        StreamCase{"ControlCharactersAndNoncharacters", "a\x01b\x0B c\x7F d\xC2\x85 e\xEF\xB7\x90 f\xEF\xBF\xBE "
                                                         "g\xF0\x9F\xBF\xBF h\x0C i\t&#1;&#x85;&#xFFFE;"},
        StreamCase{"TemplatesInHead", "<head><template><p>x</p><style>y</style><template>z</template></template>"
                                      "</head>after<template>in body</template>"},
        StreamCase{"AfterTheBody", "<body>x</body><!-- c -->\r\n</html>\r\n<!-- d -->"},
        StreamCase{"ContentAfterTheBody", "<body>x</body>y</html>z<p>w"},
        StreamCase{"BodyEndedInHead", "<head></head></body>  y"},
        StreamCase{"NestedForms", "<form>a<form>b</form>c</form>d<div><form>e</div>f</form>g"},
        StreamCase{"LongTagNames", "<" + std::string(100, 'a') + ">x</" + std::string(100, 'a') + ">y<" +
                                       std::string(100, 'b') + ">z"},
        StreamCase{"NestedLinks", "<a href=1>x<a href=2>y</a>z"},
        StreamCase{"FormattingReopenedAfterBlock", "<p><b>x</p>y<li><o:p><font>a</o:p> </font>b<i>1<i>2<i>3<i>4<p>z"},
        StreamCase{"FormattingEndedAcrossBlock", "<b>x<p>y</b>z</p><a>1<div>2<a>3</a>4</div>"},
        StreamCase{"FormattingInsideCells", "<b><table><tr><td>x</b>y<i>z</td><td>w</td></tr></table>v"},
        StreamCase{"NoscriptInHeadAndBody", "<head><noscript><meta x></html>  </noscript></head>a<noscript><div>b"
                                            "</noscript>c</div>d</noscript>e"},
        StreamCase{"NonBreakingSpaceRuns", "<p>&nbsp;</p><p>a&nbsp;&nbsp;&nbsp;b</p><p>&nbsp;<o:p></o:p></p>"},
        StreamCase{"DeepDivs", Repeat("<div>", 300) + "x" + Repeat("</div>", 300) + "y"},
        StreamCase{"DeepSpansThenBlock", Repeat("<span>", 400) + "x<p>y" + Repeat("</span>", 400) + "z"},
        StreamCase{"DeepListsWithStyle", Repeat("<ul><li>", 200) + "<style>x</style>deep" + Repeat("</ul>", 200)},
        StreamCase{"SelectContent", "<select><option>a<p>b</select>"},
        // A formatting element ended across blocks: the elements between that
        // leave the stack, the ones above the last block that end with it, and
        // the eight blocks the tree builder moves it past at most.
        StreamCase{"FormattingEndedAcrossBlocksLeavesInlineElements", "<a><div><span>y</a>z</span>w"},
        StreamCase{"FormattingEndedByNewLink", "<a><span><div><a>q</div>y</span>z"},
        StreamCase{"FormattingEndedPastFourElements",
                   "<font color=red><u><font color=red><i><span><b><ul><li></u></font> x</font>y z"},
        StreamCase{"FormattingEndedPastSevenBlocks", "<a>x" + Repeat("<div>", 7) + "y</a>z</a>q</a>r"},
        StreamCase{"FormattingEndedPastEightBlocks", "<a>x" + Repeat("<div>", 8) + "y</a>z</a>q</a>r"},
        StreamCase{"FormattingEndedPastManyBlocks", "<a>x" + Repeat("<div>", 17) + "y</a>z</a>q</a>r"},
        // gumbo ends the template in the head at the end tag below (the SVG
        // or MathML one is not its own): the rest is the body's text.
        StreamCase{"HeadTemplateEndedInsideSvg", "<template><svg><template><desc><b></template>" + Repeat("word ", 50)},
        StreamCase{"HeadTemplateEndedInsideMath", "<template><math><template><mi><b></template>" + Repeat("word ", 50)},
        StreamCase{"HeadTemplateWithSvgTemplateEnded",
                   "<head><template><svg><template></template></svg>hidden</template></head>shown"},
        StreamCase{"HeadTemplateWithCdata", "<template><svg><![CDATA[</template>]]></svg></template>after"},
        StreamCase{"OutlookWordDocument", kWordDocument}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Where the HTML tree builder moves or rebuilds content the stream keeps the
// text where it stands in the document; its own text is pinned here.
struct DifferenceCase {
    const char* name;
    const char* html;
    const char* text;
};

class DocumentedDifferences : public ::testing::TestWithParam<DifferenceCase> {};

TEST_P(DocumentedDifferences, KeepTextInDocumentOrder) {
    const DifferenceCase& c = GetParam();
    ExpectSameTextInAnyChunks(c.html, c.text);
    EXPECT_NE(GumboText(c.html), c.text) << "no longer a difference: move the case to the table above";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentedDifferences,
    ::testing::Values(
        DifferenceCase{"TextMisplacedInTable", "<table><tr><td>cell</td>misplaced</tr></table>",
                       "cell\nmisplaced\n"},
        DifferenceCase{"BlockMisplacedInTable", "a<table><tr><td>b</td><div>c</div></tr></table>", "a \nb\nc\n"},
        DifferenceCase{"Frameset", "<frameset><noframes>x</noframes></frameset>", ""}),
    [](const ::testing::TestParamInfo<DifferenceCase>& info) { return std::string(info.param.name); });

// Text in a table's modes (outside its cells, where the tree builder puts it
// before the table, in the element the text stands in) is gathered apart and
// put in at the next token of any other kind, also one the tree builder then
// ignores: the texts on either side of that token are two nodes, which the
// walk keeps apart, where the stream ran them into one word. In a cell, in a
// select and in SVG or MathML content text goes in as it comes, and joins
// the text after an ignored tag. Text also ends a column group first, before
// a formatting element is re-created for it (white space in a table's modes
// re-creates none). In SVG and MathML content, html, head, body and frameset
// start tags make elements of their own, and an html end tag ends one. A
// formatting element ended past eight blocks stays open above the eighth,
// its entry moved past those of the formatting elements kept on the way:
// ended again by a block, it is opened again before the text that follows,
// whose end tag then parts that text from the next. Formatting elements
// are alike (three at most kept open to be re-created) only where their
// attributes are: fonts of other faces keep their entries, and the end tag
// of the first ends it across a block, parting the text on either side.
// Words and their order are those of gumbo's own tree.
struct TableTextCase {
    const char* name;
    std::string html;
};

void PrintTo(const TableTextCase& c, std::ostream* os) { *os << c.name; }

class WordsOfGumbosTree : public ::testing::TestWithParam<TableTextCase> {};

TEST_P(WordsOfGumbosTree, InAnyChunks) {
    const std::string& html = GetParam().html;
    const htmltest::Words gumbo = htmltest::GumboWords(html);
    for (size_t size : {0, 1, 3, 7}) EXPECT_EQ(htmltest::SplitWords(StreamText(html, size)), gumbo) << "chunks of " << size;
}

INSTANTIATE_TEST_SUITE_P(
    TableText, WordsOfGumbosTree,
    ::testing::Values(
        TableTextCase{"FormattingEndedOutOfScope", "<!doctype html>a<i>b<table>c<b>d</i>e</b>f"},
        TableTextCase{"UnknownEndTagInBlockBeforeTable", "<table><div>x<div></div>x</span>x"},
        TableTextCase{"EndTagsOfTableParts", "<table><div>a</tr>b</td>c</caption>d</template>e</p>f"},
        TableTextCase{"StartTagsIgnored", "<table><div>a<html>b<head>c<body>d<frameset>e"},
        TableTextCase{"Doctype", "<table><div>a<!doctype html>b"},
        TableTextCase{"InTableBodyAndRow", "<table><tbody><div>a</b>b<tr><div>c</span>d"},
        TableTextCase{"AtIntegrationPoints", "<table><div><svg><desc>a</span>b</desc></svg><math><mi>c</span>d"},
        TableTextCase{"ColumnGroupEndedBeforeFormatting", "<table><b><col>a<p>b<table><u><col>c<div>d</u>e"},
        TableTextCase{"FormattingAfterColumnGroupBeforeSelect", "<table><b><col>a<select>b</center>c"},
        TableTextCase{"WhiteSpaceInColumnGroupBeforeText",
                      "<table><u>w<col> a<textarea>x</b>y</textarea>z<table><u>v<col> b<select>c</center>d"},
        TableTextCase{"HtmlNamesInSvgAndMathML", "<svg>a<html>b</html>c</svg>d<math>e<frameset>f</frameset>g<head>h"},
        TableTextCase{"JoinedInACell", "<table><tr><td>a</span>b</i>c<html>d"},
        TableTextCase{"JoinedInASelect", "<table><div><select>a</center>b<ul>c"},
        TableTextCase{"JoinedInSvgContent", "<table><div><svg>a</span>b"},
        TableTextCase{"FormattingMovedPastEightBlocks",
                      "<font><div><em><div><div><div><div><div><div><p></font> a </p> b</font>c"},
        TableTextCase{"FormattingMovedPastEightBlocksInPre",
                      "<font><pre><em><pre><blockquote><h3><blockquote><ul><pre><p></font> a <pre> b</font>c"},
        TableTextCase{"FontsOfOtherFacesAreNotAlike",
                      "<font face=f4><font face=f8><font face=f9><blockquote><font face=f18></font></font></font> a</font>b"},
        TableTextCase{"FontsOfOneFaceAreAlike",
                      "<font face=\"a b\"><FONT FACE=\"a b\"><font face=\"a b\" ><font face=\"a b\"><blockquote>"
                      "</font></font></font> a</font>b"},
        TableTextCase{"FontsOfOtherValuesAreNotAlike",
                      "<font face=\"a b\"><font face=\"a b\"><font face=\"a b\"><font face=\"a c\"><blockquote>"
                      "</font></font></font> a</font>b"},
        // The fourth u takes the first's entry: the first, the current node,
        // ends by the end tag, and the entry of the u the paragraph ended
        // stays to be re-created.
        TableTextCase{"CurrentNodeWithoutEntryEnds", "<u><u><u><u></u></u></u><p><u></p></u><li>a</u>b"},
        TableTextCase{"CurrentNodeWithoutEntryEndsInDivs", "<i><i><i><i></i></i></i><p><i></p></i><div>a</i>b"}),
    [](const ::testing::TestParamInfo<TableTextCase>& info) { return std::string(info.param.name); });

// Short tag soup of what mail holds, tables and their parts among it, with
// end tags of nothing open, further html and body tags, comments, SVG and
// MathML: the stream gives the words of gumbo's own tree, none joined or
// split (the tree builder moves text out of tables, so their order may
// differ).
TEST(HtmlTextStream, TableSoupKeepsTheWordsOfGumbosTree) {
    static const char* const kTags[] = {
        "<div>", "<p>", "<span>", "<i>", "<b>", "<font color=red>", "<blockquote>", "<a href=x>", "<ul><li>", "<li>",
        "<u>", "<br>", "<o:p>", "<table>", "<tr>", "<td>", "<th>", "<tbody>", "<caption>", "<colgroup>", "<col>",
        "</div>", "</p>", "</span>", "</i>", "</b>", "</font>", "</blockquote>", "</a>", "</ul>", "</li>", "</u>",
        "</o:p>", "</table>", "</tr>", "</td>", "</caption>", "<!-- c -->", "<h3>", "</h3>", "<pre>", "</pre>", "<hr>",
        "<img src=x>", "<form>", "</form>", "<center>", "</center>", "<input type=hidden>", "<html>", "<body>",
        "<svg>", "</svg>", "<desc>", "<math><mi>", "</math>", "<dl><dt>", "<dd>", "</dl>"};
    uint32_t state = 1;
    auto next = [&state](uint32_t below) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % below;
    };
    size_t differ = 0;
    std::string first;
    for (int document = 0; document < 3000; ++document) {
        std::string html = next(2) ? "<!doctype html>" : "";
        for (size_t k = 0, word = 0; k < 30; ++k) {
            if (next(2)) html += kTags[next(std::size(kTags))];
            else html += std::string(next(3) ? "" : " ") + "w" + std::to_string(++word) + (next(3) ? "" : " ");
        }
        htmltest::Words gumbo = htmltest::GumboWords(html), stream = htmltest::SplitWords(StreamText(html, 0));
        std::sort(gumbo.begin(), gumbo.end());
        std::sort(stream.begin(), stream.end());
        if (gumbo != stream && differ++ == 0) first = html;
    }
    EXPECT_EQ(differ, 0u) << "first: " << first;
}

// Past the nesting limit start tags are dropped: what stood on either side of
// one must not run together, and the cells of a table whose start tag was
// dropped still stand apart.
struct DropCase {
    const char* name;
    std::string html;
    std::vector<std::string> words;  // the words of the text, each of them there
};

class ApartPastTheNestingLimit : public ::testing::TestWithParam<DropCase> {};

TEST_P(ApartPastTheNestingLimit, WordsStayApart) {
    const std::string text = StreamText(GetParam().html, 0);
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (c == ' ' || c == '\n' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    const std::vector<std::string>& expected = GetParam().words;
    for (const std::string& word : expected)
        EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word << " missing";
    for (const std::string& word : words)
        EXPECT_NE(std::find(expected.begin(), expected.end(), word), expected.end()) << word << " (words joined)";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApartPastTheNestingLimit,
    ::testing::Values(
        // Formatting re-created in each block takes the model past its own limit.
        DropCase{"TableAfterItalicsLeftOpenInBlocks",
                 Repeat("<div>a <i>b", 1500) + "<table><tr><td>left<td>right</table>after",
                 {"a", "b", "left", "right", "after"}},
        DropCase{"EndTagsOfDroppedBlocks", Repeat("<div>a", 300) + Repeat("</div>b", 300), {"a", "b"}},
        DropCase{"TableDroppedAtDepth", Repeat("<div>", 300) + "x<table><tr><td>left<td>right</table>after",
                 {"x", "left", "right", "after"}},
        DropCase{"CellsDroppedAtDepth", Repeat("<div>", 254) + "<table><tr><td>left<td>mid<th>right</table>after",
                 {"left", "mid", "right", "after"}},
        DropCase{"InlineDroppedAtDepth", Repeat("<span>", 300) + "a<span>b<b>c<o:p>d</o:p>e", {"a", "b", "c", "d", "e"}},
        // The end tag is the dropped element's, not that of the one of its
        // name below the blocks (which the tree builder would move past
        // eight of them and leave open).
        DropCase{"FormattingDroppedAboveOneOfItsName", "<u>" + Repeat("<div>", 520) + "<u>a</u>b", {"a", "b"}},
        // So is the end tag of a list dropped while one kept below stands
        // out of scope, behind a table's cell.
        DropCase{"ListDroppedAboveOneBehindACell", "<ul><table><tr><td>" + Repeat("<div>", 520) + "<ul>a</ul>b",
                 {"a", "b"}},
        DropCase{"BlockDroppedAboveOneBehindACell",
                 "<blockquote><table><tr><td>" + Repeat("<div>", 520) + "<blockquote>a</blockquote>b", {"a", "b"}},
        // A heading's start tag ends a heading that is the current node: with
        // a list dropped above the one kept, it ends neither, and the list's
        // end tag is still to come.
        DropCase{"HeadingOverADroppedList", Repeat("<div>", 511) + "<h3>a<ul>b<h3>c</ul>d", {"a", "b", "c", "d"}},
        // A list item's start tag ends the list item it finds first above a
        // block: there, the dropped list stands in its way.
        DropCase{"ListItemOverADroppedList", Repeat("<div>", 510) + "<ul><li>a<ul>b<li>c</ul>d</ul>e",
                 {"a", "b", "c", "d", "e"}},
        // Nor the dropped list item below a dropped heading: both end tags
        // that follow end a list item.
        DropCase{"ListItemOverADroppedHeading", Repeat("<div>", 512) + "<ul><li>a<h3>b<li>c</li>d</li>e",
                 {"a", "b", "c", "d", "e"}}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

// What was dropped past the depth ends with the element it was dropped in,
// as the tree builder closes it: an end tag that comes after that ends
// nothing dropped, and the words on either side of it stay together as in
// gumbo's tree.
INSTANTIATE_TEST_SUITE_P(
    PastTheDepth, WordsOfGumbosTree,
    ::testing::Values(
        TableTextCase{"TableEndedWithTheCellAroundIt",
                      "<table><tr><td>" + Repeat("<div>", 520) +
                          "<table><tr><td>a</td></tr></table></td></tr></table>b</table>c"},
        TableTextCase{"ListEndedWithTheCellAroundIt",
                      "<table><tr><td>" + Repeat("<div>", 520) + "<ul><li>a</td></tr></table>b</ul>c</li>d"},
        TableTextCase{"QuoteEndedWithTheSectionAroundIt",
                      Repeat("<div>", 511) + "<section><blockquote>a</section>b</blockquote>c"},
        // The end tag of an ordinary element gives up at the block dropped
        // after it, and ends it once that block has ended.
        TableTextCase{"SpanEndStoppedByADroppedBlock", Repeat("<div>", 512) + "<span>a<div>b</span>c</div>d</span>e"}),
    [](const ::testing::TestParamInfo<TableTextCase>& info) { return std::string(info.param.name); });

TEST(HtmlTextStream, LongLeadingWhitespaceIsHeldOutsideMemory) {
    // More white space before a text than HeldText keeps in memory.
    const std::string html = "<p>a</p><span>" + std::string(3u << 20, ' ') + "b</span><span>" +
                             std::string(3u << 20, '\n') + "</span>c";
    const std::string expected = GumboText(html);
    EXPECT_EQ(StreamText(html, 65536), expected);
    EXPECT_EQ(StreamText(html, 4093), expected);
}

constexpr size_t kOutputBlockBytes = size_t{64} << 10;  // the most the sink is given at once

TEST(HtmlTextStream, LongDocumentInChunksGivesSameTextInBoundedChunks) {
    // About 3 MB of paragraphs, given in 64 KiB chunks: the text reaches the
    // sink as it is made, in chunks no larger than the output block.
    std::string html = "<html><head><style>p {}</style></head><body>";
    for (size_t i = 0; html.size() < (3u << 20); ++i)
        html += "<p class=MsoNormal>Line " + std::to_string(i) + " with <b>bold</b>&nbsp;and &amp; text<o:p></o:p></p>\r\n";
    html += "</body></html>";
    size_t largest = 0;
    const std::string text = StreamText(html, 65536, &largest);
    // gumbo's tree of it takes more than HtmlToText lets it have: the text is
    // compared with the tree's all the same.
    std::string tree;
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, tree, report, size_t{1} << 31));
    ASSERT_FALSE(report.streamed);
    EXPECT_EQ(text, tree);
    EXPECT_GT(text.size(), size_t{16} * kOutputBlockBytes);
    EXPECT_LE(largest, kOutputBlockBytes);
}

// The HTML bodies of the sample archives (Outlook and Word mail) give the same
// text.
TEST(HtmlTextStream, SampleArchiveBodiesGiveSameText) {
    size_t htmlBodies = 0;
    for (const char* name : {"SampleOLM.olm", "Corrupted.olm"}) {
        MENVARA_SAMPLE_OR_SKIP(path, name);
        for (const std::string& body : htmltest::ArchiveBodies(path)) {
            if (body.find("<html") != std::string::npos || body.find("<HTML") != std::string::npos) ++htmlBodies;
            const std::string expected = GumboText(body);
            for (size_t size : {0, 1, 7, 4096}) EXPECT_EQ(StreamText(body, size), expected) << name;
        }
    }
    EXPECT_GE(htmlBodies, 40u);
}

}  // namespace

namespace {

// The stream's work on a document, given whole.
uint64_t StreamWork(const std::string& html) {
    HtmlTextStream stream([](std::string_view) {});
    stream.Add(html);
    stream.Finish();
    return stream.Work();
}

// Every character of the input is read once, most are copied once, each tag
// visits a bounded number of entries of the stream's lists, and a character
// reference compares its name, at most 32 characters, once for each of its
// characters: the work stays within a fixed multiple of the document's length.
constexpr uint64_t kWorkPerByte = 48;
constexpr uint64_t kWorkConstant = 4096;

struct WorkCase {
    const char* name;
    std::string html;
};

class StreamWorkIsLinear : public ::testing::TestWithParam<WorkCase> {};

TEST_P(StreamWorkIsLinear, AtTwoSizes) {
    // The constructs repeated; the work is measured at two sizes, so a cost
    // that grows faster than the document shows at either.
    for (size_t repeat : {2000, 8000}) {
        const std::string html = Repeat(GetParam().html, repeat);
        const uint64_t work = StreamWork(html);
        EXPECT_LE(work, kWorkPerByte * html.size() + kWorkConstant) << repeat << " times, " << html.size() << " bytes";
        EXPECT_GE(work, html.size());  // (each byte is read)
    }
}

// Formatting elements of distinct attributes are never alike: ended by a
// block, every one of them waits to be re-created before each text. The
// stream keeps a bounded number of them.
TEST(HtmlTextStream, FormattingOfDistinctAttributesCostsABoundedStepPerText) {
    const std::pair<const char*, const char*> shapes[] = {{"<div><font face=f", ">x</div>"}, {"<b id=", "><p>x"}};
    for (const auto& [before, after] : shapes) {
        for (size_t count : {1000, 4000}) {
            std::string html;
            for (size_t k = 0; k < count; ++k) html += before + std::to_string(k) + after;
            const uint64_t work = StreamWork(html);
            EXPECT_LE(work, kWorkPerByte * html.size() + kWorkConstant) << before << "; " << html.size() << " bytes";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Constructs, StreamWorkIsLinear,
    ::testing::Values(
        WorkCase{"NestedSpans", "<span>"}, WorkCase{"NestedBold", "<b>"}, WorkCase{"NestedFonts", "<font color=red>"},
        WorkCase{"SvgGroups", "<svg><g>"}, WorkCase{"MathMalignmark", "<math><ms><malignmark>"},
        WorkCase{"OfficeParagraphs", "<o:p>"}, WorkCase{"UnknownNames", "<x-y>"}, WorkCase{"Framesets", "<frameset>"},
        WorkCase{"ItalicsLeftOpenInBlocks", "<div>a <i>b"}, WorkCase{"ItalicsInClosedBlocks", "<div>a <i>b</div>"},
        WorkCase{"FormattingAcrossCells", "<table><tr><td><b><i><u><s><em><strong>x"},
        WorkCase{"MisnestedFormatting", "<b><i><u><p>x</b>y</i>z</u>"},
        WorkCase{"FormattingEndedAcrossInlineElements", "<b>" + Repeat("<span>", 40) + "<div>x</b></div>"},
        WorkCase{"FormattingEndedPastEightBlocks", "<b>" + Repeat("<div>", 9) + "x</b>"},
        WorkCase{"EndTagsOfDroppedElements", "<div>a</span></b>"},
        WorkCase{"DroppedElementsEnded", "<div><span>x</span><ul><li>y<h3>z<li>w</li></ul></p>"},
        WorkCase{"DroppedElementsInCells", "<table><tr><td><div><span>x<ul><li>y"},
        WorkCase{"EscapedScript", "<script><!--<script>-<"}, WorkCase{"LongReference", "&CounterClockwiseContourIntegra"},
        WorkCase{"HeadTemplates", "<template><svg><template><desc><b></template>"},
        WorkCase{"WhitespaceRuns", " \n\t <span> \n </span>"}),
    [](const ::testing::TestParamInfo<WorkCase>& info) { return std::string(info.param.name); });

}  // namespace
