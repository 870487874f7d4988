// gumbo's arena: the work and depth it measures from inside the parse, what
// its own measuring costs, and the bodies it lets gumbo finish.
#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gumbo.h>

#include "engine/BodyText.h"
#include "engine/HtmlParserArena.h"
#include "engine/HtmlToTextReport.h"
#include "tests/engine/HtmlTestDocuments.h"
#include "tests/engine/HtmlTestWords.h"
#include "tests/support/Samples.h"

namespace {

using htmltest::Repeat;
using htmltest::Numbered;

using htmltext::ParserArena;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}


// ---------------------------------------------------------------------------
// Sloppy mail: formatting left open in every block of a long thread nests
// gumbo's tree one deeper in each, as the tree builder re-creates it. The
// guard's model re-creates it too: up to the depth the guard lets gumbo build
// (kMaxTreeDepth) the tree builder finishes the tree as it stands, and the
// text is gumbo's; a deeper body is streamed before gumbo sees it. Either
// way cells, blocks and captions stay in their places.
// ---------------------------------------------------------------------------

struct SloppyBody {
    const char* name;
    std::string (*make)(size_t paragraphs);
};

void PrintTo(const SloppyBody& body, std::ostream* os) { *os << body.name; }

class SloppyThreads : public ::testing::TestWithParam<SloppyBody> {};

const char kTables[] = "<table><tr><td>left<td>right</table><table><caption>CAP</caption><tr><td>c1<td>c2</table>";

TEST_P(SloppyThreads, StayWithTheTreeBuilderUpToItsDepth) {
    for (const size_t paragraphs : {size_t{400}, size_t{1500}}) {
        SCOPED_TRACE(std::to_string(paragraphs) + " paragraphs");
        const std::string html = GetParam().make(paragraphs) + kTables;
        std::string text;
        htmltext::HtmlToTextReport report;
        ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
        if (paragraphs < htmltext::kMaxTreeDepth) {
            EXPECT_FALSE(report.streamed);
            EXPECT_FALSE(report.parserStopped) << "work " << report.parserWork << ", depth " << report.parserDepth;
            EXPECT_GE(report.parserDepth, paragraphs);
            EXPECT_LE(report.parserDepth, htmltext::kMaxTreeDepth + 8);
        } else {
            EXPECT_TRUE(report.streamed);
            EXPECT_EQ(report.parserBytes, 0u) << "gumbo was given the body";
        }
        htmltest::ExpectMarkersAlone(text, paragraphs);
        // Each cell on a line of its own, the caption before its table's cells.
        const std::vector<std::string> lines = Lines(text);
        const std::vector<std::string> last(lines.end() - std::min<size_t>(lines.size(), 6), lines.end());
        EXPECT_EQ(last, (std::vector<std::string>{"left", "right", "CAP", "c1", "c2", ""}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SloppyThreads,
    ::testing::Values(
        SloppyBody{"ItalicsLeftOpenInParagraphs",
                   [](size_t n) { return Numbered(n, [](const std::string& i) { return "<p><i>w" + i + "</p>v "; }); }},
        SloppyBody{"FontsLeftOpenInParagraphs",
                   [](size_t n) {
                       return Numbered(n, [](const std::string& i) { return "<p><font face=Arial>w" + i + "</p>x "; });
                   }},
        SloppyBody{"QuotedReplyAboveTheItalics",
                   [](size_t n) {
                       return "<div>On Monday you wrote:</div><blockquote>" +
                              Numbered(n, [](const std::string& i) { return "<p><i>w" + i + "</p>v "; });
                   }}),
    [](const ::testing::TestParamInfo<SloppyBody>& info) { return std::string(info.param.name); });

// A tree of depth d costs at least d * d / 2: the work budget bounds the
// depth too, and a body past it is stopped and streamed with every word.
TEST(ParserArena, DepthIsBoundedByTheWorkBudget) {
    const std::string html = Numbered(400, [](const std::string& i) { return "<p><i>w" + i + "</p>v "; });
    for (const uint64_t budget : {uint64_t{20000}, uint64_t{200000}}) {
        std::string text;
        htmltext::HtmlToTextReport report;
        ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report, 0, budget));
        EXPECT_TRUE(report.parserStoppedByWork);
        EXPECT_TRUE(report.streamed);
        EXPECT_LE(report.parserDepth * report.parserDepth, 2 * budget);
        htmltest::ExpectMarkersAlone(text, 400);
    }
}

// The end tags of a deep tree make no node, but each has the tree builder
// search its stack: each tag is charged the depth, so a run of them deep in a
// tree costs the work budget what it costs gumbo.
// (gumbo is given the document as it stands, without the guard, which would
// keep the tree shallow)
TEST(ParserArena, EndTagsDeepInATreeAreChargedTheirDepth) {
    const auto work = [](const std::string& html) {
        htmltext::ParserArena arena(size_t{1} << 30, uint64_t{1} << 40);
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = 0;
        options.allocator = &htmltext::ParserArena::Allocate;
        options.deallocator = &htmltext::ParserArena::Release;
        options.userdata = &arena;
        EXPECT_NE(arena.Parse(options, html), nullptr);
        arena.PlaceRemaining();
        EXPECT_GT(arena.Depth(), 1000u);
        return arena.Work();
    };
    const std::string deep = Numbered(1200, [](const std::string& i) { return "<p><i>w" + i + "</p>v "; });
    EXPECT_GE(work(deep + Repeat("</x>", 1000)) - work(deep), 1000 * uint64_t{1000});
}

// ---------------------------------------------------------------------------
// The arena's own measuring is a few steps for each allocation, whatever the
// depth: the depth of a node is its parent's plus one. Only where the
// adoption agency may have moved nodes deeper are depths measured again, and
// each step of that is counted as gumbo's work, which the budget bounds.
// ---------------------------------------------------------------------------

struct MeasuredBody {
    const char* name;
    std::string (*make)();
    bool copies = false;  // the adoption agency copies elements
};

void PrintTo(const MeasuredBody& body, std::ostream* os) { *os << body.name; }

class ArenaBookkeeping : public ::testing::TestWithParam<MeasuredBody> {};

TEST_P(ArenaBookkeeping, StaysWithinAFewStepsPerByteAndUnitOfWork) {
    const std::string html = GetParam().make();
    std::string text;
    htmltext::HtmlToTextReport report;
    ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    ASSERT_FALSE(report.streamed);
    EXPECT_LE(report.parserBookkeeping, 4 * report.parserWork + 4096);
    EXPECT_LE(report.walkSteps, 8 * (html.size() + report.parserWork) + 4096);
}

const MeasuredBody kMeasuredBodies[] = {
    MeasuredBody{"DeepItalics",
                 [] { return Numbered(480, [](const std::string& i) { return "<p><i>w" + i + "</p>v "; }); }},
    MeasuredBody{"DeepItalicsWithManyTags",
                 [] {
                     return Numbered(480, [](const std::string& i) { return "<p><i>w" + i + "</p>v "; }) +
                            Repeat("<span>a</span><br>", 20000);
                 }},
    MeasuredBody{"OutlookParagraphs",
                 [] {
                     return Numbered(3000, [](const std::string& i) {
                         return "<p class=MsoNormal><span style='font-size:11.0pt'>w" + i +
                                " <b>bold</b></span><o:p></o:p></p><table><tr><td>cell</td></tr></table>";
                     });
                 }},
    MeasuredBody{"MisnestedFormattingDeepInDivs",
                 [] { return Repeat("<div>", 200) + Repeat("<b><i><u><div>x</b>y</div>", 120); }, true},
    MeasuredBody{"FormattingFosteredOutOfTables",
                 [] { return Repeat("<div>", 100) + Repeat("<table><b><tr><td>x</b>y</td></tr></table>", 3000); },
                 true}};

INSTANTIATE_TEST_SUITE_P(
    Shapes, ArenaBookkeeping, ::testing::ValuesIn(kMeasuredBodies),
    [](const ::testing::TestParamInfo<MeasuredBody>& info) { return std::string(info.param.name); });

// Without copies of the adoption agency, the steps do not depend on the
// depth at all: a few per byte.
TEST(ParserArena, BookkeepingWithoutCopiesIsAFewStepsPerByte) {
    for (const MeasuredBody& body : kMeasuredBodies) {
        if (body.copies) continue;
        SCOPED_TRACE(body.name);
        const std::string html = body.make();
        std::string text;
        htmltext::HtmlToTextReport report;
        ASSERT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
        EXPECT_LE(report.parserBookkeeping, 4 * html.size() + 4096) << "depth " << report.parserDepth;
    }
}

// ---------------------------------------------------------------------------
// The arena driven as gumbo drives it: nodes are made, then linked.
// ---------------------------------------------------------------------------

class ArenaDriver {
public:
    ArenaDriver() : m_arena(size_t{1} << 30, uint64_t{1} << 40) {
        m_document = Node(nullptr);
        m_document->type = GUMBO_NODE_DOCUMENT;
        for (int i = 0; i < 100; ++i) Other();  // the document is a root once that old
    }
    GumboNode* Node(GumboNode* parent, GumboNodeType type = GUMBO_NODE_ELEMENT) {
        auto* node = static_cast<GumboNode*>(ParserArena::Allocate(&m_arena, sizeof(GumboNode)));
        node->type = type;
        node->parent = parent;
        node->parse_flags = GUMBO_INSERTION_NORMAL;
        return node;
    }
    void Other() { ParserArena::Allocate(&m_arena, 24); }
    std::vector<GumboNode*> Chain(GumboNode* top, size_t length) {
        std::vector<GumboNode*> chain;
        for (size_t i = 0; i < length; ++i) chain.push_back(top = Node(top));
        return chain;
    }
    ParserArena& Arena() { return m_arena; }
    GumboNode* Document() { return m_document; }

private:
    ParserArena m_arena;
    GumboNode* m_document;
};

TEST(ParserArena, ANodePlacedBelowOnesMovedDeeperIsMeasuredAtItsDepth) {
    // Ten deep, and three deep beside it; the adoption agency makes a copy
    // below the ten and moves the three into it: what is placed below them
    // now sits at fifteen, whatever their depths said before.
    ArenaDriver driver;
    const std::vector<GumboNode*> ten = driver.Chain(driver.Document(), 10);
    const std::vector<GumboNode*> three = driver.Chain(driver.Document(), 3);
    driver.Other();
    GumboNode* copy = driver.Node(nullptr);
    copy->parse_flags = GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;
    three[0]->parent = copy;
    copy->parent = ten.back();
    driver.Node(three.back());
    const uint64_t before = driver.Arena().Work();
    driver.Arena().PlaceRemaining();
    EXPECT_EQ(driver.Arena().Depth(), 15u);
    EXPECT_GE(driver.Arena().Work() - before, 15u) << "the depth measured again is work";
}

TEST(ParserArena, AllocationsOfANodesSizeThatAreNoNodesAreNotFollowed) {
    // A string of a node's length holds anything where a parent would be:
    // the arena follows only the nodes it gave out, whatever a string holds.
    ArenaDriver driver;
    const std::vector<GumboNode*> chain = driver.Chain(driver.Document(), 5);
    for (const char fill : {'\0', 'A', '\xff'}) {
        auto* text = static_cast<char*>(ParserArena::Allocate(&driver.Arena(), sizeof(GumboNode)));
        std::memset(text, fill, sizeof(GumboNode));
        driver.Other();
    }
    auto* pointsInside = static_cast<char*>(ParserArena::Allocate(&driver.Arena(), sizeof(GumboNode)));
    std::memset(pointsInside, 0, sizeof(GumboNode));
    const char* inside = reinterpret_cast<const char*>(chain[2]) + 8;  // within a node, not at one
    std::memcpy(pointsInside + offsetof(GumboNode, parent), &inside, sizeof inside);
    // Two that name each other as parents.
    GumboNode* one = driver.Node(nullptr);
    GumboNode* other = driver.Node(one);
    one->parent = other;
    driver.Node(chain.back());
    driver.Arena().PlaceRemaining();
    EXPECT_GE(driver.Arena().Depth(), 6u);
    EXPECT_LE(driver.Arena().Bookkeeping(), 4 * driver.Arena().Work() + 1024);
}

// ---------------------------------------------------------------------------
// Over the public HTML5 tree-construction documents (misnested formatting,
// the adoption agency, foster parenting, templates, frameset): each element
// is measured no shallower than it sits in the tree when it is placed, as a
// plain count up all its parents at the same moment tells. (Nodes the
// adoption agency moves deeper later may end deeper than measured: what is
// placed below them after is measured where they are then.)
// ---------------------------------------------------------------------------

// The arena's allocations, watched: at each node made, the nodes made before
// are placed by a count up all their parents, through any node gumbo made.
struct PlainCount {
    ParserArena* arena = nullptr;
    std::unordered_set<const void*> nodes;
    std::deque<std::pair<const GumboNode*, uint64_t>> waiting;  // and the allocation that made it
    uint64_t allocations = 0;
    size_t deepest = 0;

    void Place(bool parsed) {
        while (!waiting.empty()) {
            const auto [node, when] = waiting.front();
            if (!node->parent && allocations - when < 64 && !parsed) return;
            waiting.pop_front();
            int type;  // (an allocation of a node's size may be a string: its bytes are any number)
            std::memcpy(&type, &node->type, sizeof type);
            if (node->parent && (type == GUMBO_NODE_TEXT || type == GUMBO_NODE_WHITESPACE || type == GUMBO_NODE_CDATA ||
                                 type == GUMBO_NODE_COMMENT))
                continue;
            if (node->parent && !nodes.count(node->parent)) continue;
            size_t depth = 0;
            for (const GumboNode* up = node->parent; up && nodes.count(up); up = up->parent) ++depth;
            deepest = std::max(deepest, depth);
        }
    }

    static void* Allocate(void* userdata, size_t size) {
        auto* self = static_cast<PlainCount*>(userdata);
        void* taken = ParserArena::Allocate(self->arena, size);
        ++self->allocations;
        if (size == sizeof(GumboNode)) {
            self->Place(false);
            self->nodes.insert(taken);
            self->waiting.emplace_back(static_cast<const GumboNode*>(taken), self->allocations);
        }
        return taken;
    }
};

TEST(HtmlCorpus, TheArenaMeasuresEachElementAtItsDepthWhenPlaced) {
    const std::filesystem::path corpora = htmltest::CorpusFolder();
    if (!std::filesystem::is_directory(corpora)) {
        if (menvara::test::SamplesRequired()) GTEST_FAIL() << "corpus not found in " << corpora;
        GTEST_SKIP() << "corpus not found in " << corpora;
    }
    const std::vector<htmltest::Document> documents = htmltest::CorpusDocuments(corpora);
    for (const htmltest::Document& document : documents) {
        ParserArena arena(size_t{1} << 30, uint64_t{1} << 40);
        PlainCount plain;
        plain.arena = &arena;
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = 0;
        options.allocator = &PlainCount::Allocate;
        options.deallocator = &ParserArena::Release;
        options.userdata = &plain;
        const GumboOutput* output = arena.Parse(options, document.html);
        ASSERT_NE(output, nullptr);
        arena.PlaceRemaining();
        plain.Place(true);
        EXPECT_GE(arena.Depth(), plain.deepest) << document.name << ": " << document.html.substr(0, 200);
        EXPECT_LE(arena.Bookkeeping(), 4 * arena.Work() + 1024);
    }
    EXPECT_GT(documents.size(), 1000u);
}

}  // namespace
