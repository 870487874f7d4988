// The nesting guard that scans an HTML body before gumbo parses it: its own
// cost, and the words of the bodies it gives gumbo.
#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/BodyText.h"
#include "engine/HtmlElements.h"
#include "engine/HtmlToTextReport.h"
#include "tests/engine/HtmlTestDocuments.h"
#include "tests/engine/HtmlTestWords.h"

namespace {

using htmltest::Repeat;

// Runs that cost the guard itself the square of their length once: start
// tags nested past the depth it keeps (each dropped tag added to the run of
// dropped tags read again with the next one), and script text escaped with
// "<!--" and never ended (a search to the end of the document at each '<').
// Each pass counts the characters it reads, copies and compares; the counts
// stay within a fixed multiple of the body, at a size where the square of it
// is far beyond that.
struct RunCase {
    const char* name;
    const char* prefix;
    const char* piece;
    bool textShows = true;  // the text after the run (not in a frameset or a script)
};

void PrintTo(const RunCase& run, std::ostream* os) { *os << run.name; }

class LinearPasses : public ::testing::TestWithParam<RunCase> {};

TEST_P(LinearPasses, CountWithinAFixedMultipleOfTheBody) {
    const std::string html = GetParam().prefix + Repeat(GetParam().piece, 40000 / std::string(GetParam().piece).size()) +
                             " THE-END";
    std::string text;
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    EXPECT_LE(report.guardWork, htmltext::kMaxGuardWorkPerByte * html.size() + htmltext::kGuardWorkAllowance);
    EXPECT_LE(report.formattingWork, htmltext::FormattingWorkBound(html.size()));
    if (GetParam().textShows) {
        EXPECT_NE(text.find("THE-END"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LinearPasses,
    ::testing::Values(RunCase{"NestedSpans", "", "<span>"}, RunCase{"NestedBold", "", "<b>"},
                      RunCase{"SvgGroups", "<svg>", "<g>"}, RunCase{"Framesets", "", "<frameset>", false},
                      RunCase{"PresentationalFonts", "", "<font color=red>"}, RunCase{"OfficeParagraphs", "", "<o:p>"},
                      RunCase{"UnknownNames", "", "<x-y>"}, RunCase{"MathMLAlignMarks", "", "<math><ms><malignmark>"},
                      RunCase{"FormattingPairsOverAList",
                              "<b id=1><b id=2><b id=3><b id=4><b id=5><b id=6><b id=7><b id=8><b id=9><b id=10>",
                              "<i></i>"},
                      RunCase{"EscapedScriptNeverEnded", "<script><!--", "-<", false},
                      RunCase{"DoublyEscapedScriptNeverEnded", "<script><!--<script>", "-<", false},
                      RunCase{"EscapedScriptOfLessThanSigns", "<script><!--", "<", false},
                      RunCase{"EscapedScriptOfEndTagOpens", "<script><!--", "</", false}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

std::string StreamedText(const std::string& html) {
    std::string text;
    HtmlTextStream stream([&text](std::string_view piece) { text.append(piece); });
    stream.Add(html);
    stream.Finish();
    return text;
}

// The words of gumbo's own tree of `html` (parsed without the guard), from
// HtmlToText, which keeps the document with gumbo, and from the stream.
void ExpectGumbosWordsOnBothPaths(const std::string& html) {
    std::string text;
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    EXPECT_FALSE(report.streamed);
    const htmltest::Words gumbo = htmltest::GumboWords(html);
    EXPECT_EQ(htmltest::SplitWords(text), gumbo);
    EXPECT_EQ(htmltest::SplitWords(StreamedText(html)), gumbo) << "(the stream)";
}

// Bodies whose tree nests deeper than kMaxOpenElements, as sloppy mail does:
// formatting left open in paragraphs and blocks, tables and lists among it.
// gumbo builds their tree as it stands, so the text has the words of gumbo's
// own tree, each apart and in its order; the stream (were they streamed)
// keeps every word apart and loses none.
struct DeepSloppyBody {
    const char* name;
    std::function<std::string()> html;
};

void PrintTo(const DeepSloppyBody& body, std::ostream* os) { *os << body.name; }

class DeepSloppyBodies : public ::testing::TestWithParam<DeepSloppyBody> {};

TEST_P(DeepSloppyBodies, KeepTheWordsAndOrderOfGumbosOwnTree) {
    const std::string html = GetParam().html();
    std::string text;
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    EXPECT_FALSE(report.streamed);
    EXPECT_GT(report.parserDepth, htmltext::kMaxOpenElements);
    const htmltest::Words gumbo = htmltest::GumboWords(html), words = htmltest::SplitWords(text);
    size_t k = 0;
    while (k < gumbo.size() && k < words.size() && gumbo[k] == words[k]) ++k;
    EXPECT_EQ(k, std::max(gumbo.size(), words.size()))
        << "gumbo's tree: " << (k < gumbo.size() ? gumbo[k] : "(end)") << ", here: " << (k < words.size() ? words[k] : "(end)");
    htmltest::Words streamed = htmltest::SplitWords(StreamedText(html)), sorted = gumbo;
    std::sort(streamed.begin(), streamed.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(streamed, sorted) << "(the stream)";
}

INSTANTIATE_TEST_SUITE_P(
    Mail, DeepSloppyBodies,
    ::testing::Values(
        // A list item's end in a table, below italics left open: the cell's
        // words ran into the words before them ("w2w3").
        DeepSloppyBody{"ListItemEndedInATableBelowItalics",
                       [] { return Repeat("<i>", 253) + "<ul><li><table></li> w1 w2<td>w3</table> w4"; }},
        // Tag soup of tables, lists and formatting: words of cells joined.
        DeepSloppyBody{"FormattingSoupWithTables", [] { return htmltest::FormattingSoupWithTables(219, 7380); }},
        // Paragraphs leaving <b>, <i> and fonts open among blockquotes, ended
        // by "</i></font></b>": the words of the last paragraphs came in
        // another order than in gumbo's own tree of the body.
        DeepSloppyBody{"ParagraphsLeavingFormattingOpen",
                       [] { return htmltest::ParagraphsLeavingFormattingOpen(35, 339); }}),
    [](const ::testing::TestParamInfo<DeepSloppyBody>& info) { return std::string(info.param.name); });

// A thread whose formatting, re-created in every paragraph, nests it past the
// depth the stream's model keeps: a table that comes there is kept only with
// room for its rows and cells, or dropped with them, and its cells stay apart.
TEST(StreamedThreads, KeepTheCellsOfATableAtTheModelsDepthApart) {
    for (size_t paragraphs : {1000, 1019, 1020, 1021, 1022, 1023, 1024, 1100}) {
        SCOPED_TRACE(std::to_string(paragraphs) + " paragraphs");
        const std::string html =
            htmltest::Numbered(paragraphs, [](const std::string& i) { return "<p><i>w" + i + "</p>v "; }) +
            "<table><tr><td>left<td>right</table><table><caption>CAP</caption><tr><td>c1<td>c2</table>";
        htmltest::Words streamed = htmltest::SplitWords(StreamedText(html)), gumbo = htmltest::GumboWords(html);
        std::sort(streamed.begin(), streamed.end());
        std::sort(gumbo.begin(), gumbo.end());
        EXPECT_EQ(streamed, gumbo);
    }
}

// Tables deep in a quoted thread, at and around kMaxOpenElements (where the
// guard once dropped start tags). Every word stays a word of
// its own, in the order of gumbo's tree of the document without the guard.
struct DeepTable {
    const char* name;
    const char* around;  // the element nested around the table
    const char* table;
};

void PrintTo(const DeepTable& table, std::ostream* os) { *os << table.name; }

class DeepTables : public ::testing::TestWithParam<DeepTable> {};

TEST_P(DeepTables, KeepTheWordsAndOrderOfGumbosOwnTree) {
    for (size_t depth : {248, 250, 251, 252, 253, 254, 255, 256, 257, 260, 300, 418}) {
        const std::string html = "w0 " + Repeat(GetParam().around, depth) + GetParam().table + " w9";
        SCOPED_TRACE("nested " + std::to_string(depth));
        ExpectGumbosWordsOnBothPaths(html);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Threads, DeepTables,
    ::testing::Values(
        DeepTable{"CaptionBeforeCells", "<blockquote>", "<table><caption>CAP</caption><tr><td>c1<td>c2</table>"},
        DeepTable{"CellsInDivs", "<div>", "<table><tr><td>c1<td>c2<td>c3</table>"},
        DeepTable{"HeaderCellsAndSections", "<blockquote>",
                  "<table><thead><tr><th>h1<th>h2<tbody><tr><td>c1</td><td>c2</td></tr></tbody></table>"},
        DeepTable{"TableInACell", "<div>",
                  "<table><tr><td>o1 <div><div><div><table><tr><td>c1<td>c2</table> o2</td><td>o3</td></tr></table>"},
        DeepTable{"ColumnsAndCaption", "<blockquote>",
                  "<table><colgroup><col><col></colgroup><caption>CAP</caption><tr><td>c1<td>c2</table>"},
        DeepTable{"EndTagsWithBareAttributes", "<div>", "<table><tr><td>c1</td a b><td>c2</tr c d></table e f>"}),
    [](const ::testing::TestParamInfo<DeepTable>& info) { return std::string(info.param.name); });

// Inline elements nested past kMaxOpenElements (where the guard once dropped
// them): the texts on either side of their start and end tags stay separate
// words, as they are in gumbo's tree of the document without the guard.
struct DroppedInline {
    const char* name;
    std::string html;
};

void PrintTo(const DroppedInline& body, std::ostream* os) { *os << body.name; }

class DroppedInlines : public ::testing::TestWithParam<DroppedInline> {};

TEST_P(DroppedInlines, KeepTheWordsOfGumbosOwnTree) {
    ExpectGumbosWordsOnBothPaths(GetParam().html);
}

INSTANTIATE_TEST_SUITE_P(
    Nesting, DroppedInlines,
    ::testing::Values(DroppedInline{"NestedSpansEachWithAWord", Repeat("<span>a", 300)},
                      DroppedInline{"InlinesEndedInDeepBlocks", Repeat("<div>", 300) + "w<i>x</i>y<u>z</u>w<em>v</em>u"},
                      DroppedInline{"InlinesEndedInDeepSpans", Repeat("<span>", 300) + "w<i>x</i>y<u>z</u>w"},
                      DroppedInline{"BlocksEndedInDeepSpans", Repeat("<span>", 300) + "w<div>x</div>y<p>z</p>w"},
                      DroppedInline{"DroppedAroundMarkupLikeText", Repeat("<div><span>", 130) + "w0 <<u>span>&<u>amp; w1"}),
    [](const ::testing::TestParamInfo<DroppedInline>& info) { return std::string(info.param.name); });

// gumbo's tokenizer compares each attribute name of a tag with the distinct
// names before it; a comparison reads the earlier name to its end, and as far
// as the two agree where they are as long. The guard foresees that work from
// the names alone; it is held here against what gumbo then did: the names
// gumbo kept (read from its tree) and the comparisons it made to keep them,
// each costed so. A name that is a number of letters after a shared text.
std::string NumberedName(size_t i) {
    std::string id;
    for (int k = 0; k < 3; ++k, i /= 26) id.push_back(static_cast<char>('a' + i % 26));
    return id;
}

struct AttributeNames {
    const char* name;
    std::function<std::string(size_t i)> attribute;  // the i-th name as written
    bool lengthsAlike = true;  // the names are about as long: the charge stays close to the cost
};

void PrintTo(const AttributeNames& names, std::ostream* os) { *os << names.name; }

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The names of the attributes of the first element named `tag` in gumbo's
// own tree of `html`.
std::vector<std::string> GumbosAttributes(const std::string& html, GumboTag tag) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    std::vector<std::string> names;
    std::vector<const GumboNode*> stack{output->root};
    while (!stack.empty() && names.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT) continue;
        if (node->v.element.tag == tag) {
            for (unsigned k = 0; k < node->v.element.attributes.length; ++k)
                names.push_back(static_cast<const GumboAttribute*>(node->v.element.attributes.data[k])->name);
            break;
        }
        for (unsigned k = 0; k < node->v.element.children.length; ++k)
            stack.push_back(static_cast<const GumboNode*>(node->v.element.children.data[k]));
    }
    gumbo_destroy_output(&options, output);
    return names;
}

class AttributeNameCharge : public ::testing::TestWithParam<AttributeNames> {};

TEST_P(AttributeNameCharge, ForeseesWhatGumboDid) {
    constexpr size_t kCount = 200;
    std::vector<std::string> written;
    std::string html = "<p";
    for (size_t i = 0; i < kCount; ++i) {
        written.push_back(GetParam().attribute(i));
        html += " " + written.back() + "=1";
    }
    html += ">w0</p>w1";
    // gumbo's comparisons, replayed over the names it kept.
    std::vector<std::string> kept;
    uint64_t cost = 0;
    for (const std::string& name : written) {
        const std::string lower = Lower(name);
        bool found = false;
        for (const std::string& earlier : kept) {
            size_t agree = 0;
            if (earlier.size() == lower.size())
                while (agree < lower.size() && earlier[agree] == lower[agree]) ++agree;
            cost += earlier.size() + agree + 1;
            if ((found = earlier == lower)) break;
        }
        if (!found) kept.push_back(lower);
    }
    ASSERT_EQ(GumbosAttributes(html, GUMBO_TAG_P), kept);

    std::string text;
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    EXPECT_GE(report.foreseenSteps, cost);
    if (GetParam().lengthsAlike) EXPECT_LE(report.foreseenSteps, 3 * cost + 4096);
    EXPECT_EQ(htmltest::SplitWords(text), (htmltest::Words{"w0", "w1"}));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, AttributeNameCharge,
    ::testing::Values(
        AttributeNames{"SharedPrefix", [](size_t i) { return std::string(29, 'x') + NumberedName(i); }},
        AttributeNames{"DifferingAtTheStart", [](size_t i) { return NumberedName(i) + std::string(29, 'x'); }},
        AttributeNames{"LengthsGrowing", [](size_t i) { return std::string(i, 'x') + NumberedName(i); }},
        AttributeNames{"LongAfterShort",
                       [](size_t i) { return NumberedName(i) + std::string(i < 100 ? 1 : 120, 'x'); }, false},
        AttributeNames{"RepeatedInAnyCase", [](size_t i) {
                           const std::string name = std::string(29, 'x') + NumberedName(i / 2);
                           return i % 2 ? "X" + name.substr(1) : name;
                       }, false}),
    [](const ::testing::TestParamInfo<AttributeNames>& info) { return std::string(info.param.name); });

// Tags whose attribute names take gumbo far more than their size, where
// each comparison was charged as one step: one paragraph with 240 * L names
// of length L sharing their text but the last letters, and body tags each
// with new names of that kind, which gumbo looks for among the body's. The
// charge passes the step budget: the body is streamed, its words kept.
struct ManyNames {
    const char* name;
    std::function<std::string()> html;
};

void PrintTo(const ManyNames& body, std::ostream* os) { *os << body.name; }

class LongAttributeNames : public ::testing::TestWithParam<ManyNames> {};

TEST_P(LongAttributeNames, AreStreamed) {
    const std::string html = GetParam().html();
    std::string text;
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    EXPECT_TRUE(report.streamed) << "foreseen " << report.foreseenSteps << " steps for " << html.size() << " bytes";
    EXPECT_EQ(htmltest::SplitWords(text), (htmltest::Words{"w0", "w1", "w2"}));
    EXPECT_LE(report.guardWork, htmltext::kMaxGuardWorkPerByte * html.size() + htmltext::kGuardWorkAllowance);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, LongAttributeNames,
    ::testing::Values(
        ManyNames{"OneParagraph", [] {
                      constexpr size_t kLength = 16;
                      std::string html = "w0<p";
                      for (size_t i = 0; i < 240 * kLength; ++i) html += " " + std::string(kLength - 3, 'x') + NumberedName(i);
                      return html + ">w1</p>w2";
                  }},
        ManyNames{"BodyTagsMerged", [] {
                      std::string html = "<p>w0</p>";
                      for (size_t k = 0, i = 0; k < 60; ++k) {
                          html += "<body";
                          for (size_t m = 0; m < 60; ++m, ++i) html += " " + std::string(29, 'x') + NumberedName(i);
                          html += ">";
                      }
                      return html + "w1<p>w2";
                  }}),
    [](const ::testing::TestParamInfo<ManyNames>& info) { return std::string(info.param.name); });

}  // namespace
