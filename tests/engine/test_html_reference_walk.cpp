// The words of both HTML conversions (HtmlToText, and HtmlTextStream on its
// own) against a plain walk of the tree gumbo builds of the whole document,
// with no guard in between: no word may be lost, split or joined, and the
// order may differ only where the tree builder moves content.
#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <map>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/BodyText.h"
#include "engine/HtmlToTextReport.h"
#include "tests/engine/HtmlTestDocuments.h"
#include "tests/engine/HtmlTestWords.h"
#include "tests/support/Samples.h"

namespace {

using htmltest::Words;

using htmltest::GumboWords;
using htmltest::SplitWords;

Words TreePathWords(const std::string& html, bool* streamed = nullptr) {
    std::string text;
    htmltext::HtmlToTextReport report;
    EXPECT_TRUE(htmltext::HtmlToTextReporting(html, text, report));
    if (streamed) *streamed = report.streamed;
    return SplitWords(text);
}

Words StreamWords(const std::string& html) {
    std::string text;
    HtmlTextStream stream([&text](std::string_view chunk) { text.append(chunk); });
    stream.Add(html);
    stream.Finish();
    return SplitWords(text);
}

enum class Agreement { Same, Reordered, Different };

Agreement Compare(const Words& reference, const Words& words) {
    if (words == reference) return Agreement::Same;
    Words a = reference, b = words;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b ? Agreement::Reordered : Agreement::Different;
}

// The first word of gumbo's tree that `words` lose or join to another, or a
// word of `words` made of none of gumbo's; empty when there is none. A word
// of gumbo's tree may stand in pieces, one after the other (past the depth
// gumbo is let build, the stream parts a little more text than the tree
// builder where it cannot tell what an end tag ends); the order of the words
// is not compared.
std::string JoinedOrLost(const Words& reference, const Words& words) {
    std::map<std::string, long> count;
    for (const std::string& w : reference) ++count[w];
    for (const std::string& w : words) --count[w];
    std::vector<std::string> whole, pieces;  // words of one side only
    for (const auto& [w, c] : count) {
        for (long k = 0; k < c; ++k) whole.push_back(w);
        for (long k = 0; k < -c; ++k) pieces.push_back(w);
    }
    if (whole.size() > 10000) return std::to_string(whole.size()) + " words of gumbo's tree differ";
    for (const std::string& w : whole) {
        for (size_t at = 0; at < w.size();) {
            // (the longest piece that begins there)
            size_t best = pieces.size();
            for (size_t k = 0; k < pieces.size(); ++k)
                if (w.compare(at, pieces[k].size(), pieces[k]) == 0 && (best == pieces.size() || pieces[k].size() > pieces[best].size()))
                    best = k;
            if (best == pieces.size()) return "\"" + w + "\" of gumbo's tree is lost or joined to another";
            at += pieces[best].size();
            pieces.erase(pieces.begin() + static_cast<long>(best));
        }
    }
    if (!pieces.empty()) return "\"" + pieces.front() + "\" joins words or is not gumbo's";
    return "";
}

// Where two word sequences part, for a failure message.
std::string FirstDifference(const Words& reference, const Words& words) {
    size_t k = 0;
    while (k < reference.size() && k < words.size() && reference[k] == words[k]) ++k;
    auto around = [k](const Words& w) {
        std::string s;
        for (size_t i = k >= 3 ? k - 3 : 0; i < std::min(w.size(), k + 4); ++i) s += (i == k ? "[" : "") + w[i] + (i == k ? "] " : " ");
        return s;
    };
    return "at word " + std::to_string(k) + " of " + std::to_string(reference.size()) + ": gumbo's tree \"" +
           around(reference) + "\", here \"" + around(words) + "\"";
}

// The document around the text of `word`, for a failure message.
std::string Around(const std::string& html, std::string word) {
    // (a generated word, not joined to the next)
    if (word.size() > 1 && word[0] == 'w') word = word.substr(0, word.find('w', 1));
    size_t at = html.find(word);
    while (at != std::string::npos && at + word.size() < html.size() &&
           std::isalnum(static_cast<unsigned char>(html[at + word.size()])))
        at = html.find(word, at + 1);
    if (at == std::string::npos) at = 0;
    const size_t from = at > 150 ? at - 150 : 0;
    return html.substr(from, 300);
}

struct Outcome {
    Agreement tree = Agreement::Same;
    Agreement stream = Agreement::Same;
    std::string treeDifference, streamDifference;
    std::string treeContext, streamContext;  // the document where they part
};

Outcome Check(const std::string& html) {
    const Words reference = GumboWords(html);
    const Words tree = TreePathWords(html);
    const Words stream = StreamWords(html);
    Outcome outcome;
    outcome.tree = Compare(reference, tree);
    outcome.stream = Compare(reference, stream);
    auto context = [&](const Words& words) {
        size_t k = 0;
        while (k < reference.size() && k < words.size() && reference[k] == words[k]) ++k;
        return k < reference.size() ? Around(html, reference[k]) : html.substr(0, 300);
    };
    if (outcome.tree != Agreement::Same) {
        outcome.treeDifference = FirstDifference(reference, tree);
        outcome.treeContext = context(tree);
    }
    if (outcome.stream != Agreement::Same) {
        outcome.streamDifference = FirstDifference(reference, stream);
        outcome.streamContext = context(stream);
    }
    return outcome;
}

// Each document must give gumbo's words in gumbo's order on both paths, but
// where the tree builder moves content (out of a table, past a misnested
// formatting element): the stream writes every text where it stands in the
// document, so there its words may come in another order, the same words.
// Those documents are named on the standard output. `streamDiffers` names
// the documents where the stream's own differences (see HtmlTextStream) show
// in its words, and `treeDiffers` those where HtmlToText's words differ from
// the tree's (the nesting guard's drops); one of them that no longer shows it
// fails, so that the lists stay exact.
void ExpectSameWords(const std::vector<htmltest::Document>& documents, const std::set<std::string>& streamDiffers = {},
                     const std::set<std::string>& treeDiffers = {}) {
    static const char* const kAgreement[] = {"same", "reordered", "different"};
    std::string moved;
    for (const htmltest::Document& document : documents) {
        const Outcome outcome = Check(document.html);
        if (treeDiffers.count(document.name))
            EXPECT_NE(outcome.tree, Agreement::Same) << document.name << ": HtmlToText now gives gumbo's words";
        else
            EXPECT_EQ(outcome.tree, Agreement::Same) << document.name << " (HtmlToText, " << kAgreement[int(outcome.tree)]
                                                     << ") " << outcome.treeDifference << "\n" << outcome.treeContext;
        if (streamDiffers.count(document.name)) {
            EXPECT_EQ(outcome.stream, Agreement::Different) << document.name << ": the stream now gives gumbo's words";
            continue;
        }
        if (outcome.stream == Agreement::Reordered) moved += " " + document.name;
        EXPECT_NE(outcome.stream, Agreement::Different) << document.name << " (stream) " << outcome.streamDifference
                                                        << "\n" << outcome.streamContext;
    }
    if (!moved.empty()) std::printf("content moved by the tree builder in:%s\n", moved.c_str());
}

}  // namespace

namespace {

// Generated mail: every word is told apart ("w1", "w2", ...), so a word lost,
// split or joined shows.
class MailWriter {
public:
    explicit MailWriter(uint32_t seed = 1) : m_state(seed * 2654435761u + 1) {}

    MailWriter& Words(size_t count) {
        for (size_t k = 0; k < count; ++k) m_html += "w" + std::to_string(++m_words) + (k + 1 < count ? " " : "");
        return *this;
    }
    MailWriter& Add(const std::string& html) {
        m_html += html;
        return *this;
    }
    MailWriter& Repeat(size_t count, const std::function<void(MailWriter&)>& part) {
        for (size_t k = 0; k < count; ++k) part(*this);
        return *this;
    }
    uint32_t Next(uint32_t below) {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state % below;
    }
    // A table whose text stands only in its cells (the tree builder moves
    // text that stands elsewhere in a table).
    MailWriter& Table(bool caption) {
        Add("<table border=1 cellpadding=0>");
        if (caption) Add("<caption>").Words(2).Add("</caption>");
        for (int row = 0; row < 2; ++row) {
            Add("<tr>");
            for (int cell = 0; cell < 3; ++cell) Add(cell % 2 ? "<td><p>" : "<td>").Words(1);
        }
        return Add("</table>");
    }
    std::string Html() const { return m_html; }

private:
    std::string m_html;
    size_t m_words = 0;
    uint32_t m_state;
};

// Sloppy mail of the kinds long threads are made of, and random tag soup of
// the elements mail uses, text only where the tree builder leaves it.
std::vector<htmltest::Document> GeneratedMail() {
    std::vector<htmltest::Document> documents;
    auto add = [&documents](const char* name, const MailWriter& writer) { documents.push_back({name, writer.Html()}); };
    add("ItalicsLeftOpenInClosedBlocks",
        MailWriter().Repeat(1500, [](MailWriter& m) { m.Add("<div>").Words(1).Add(" <i>").Words(1).Add("</div>"); })
            .Table(true).Add("<p>").Words(2));
    add("ItalicsLeftOpenInOpenBlocks",
        MailWriter().Repeat(1500, [](MailWriter& m) { m.Add("<div>").Words(1).Add(" <i>").Words(1); }).Table(true)
            .Words(2));
    add("FontsLeftOpenInParagraphs",
        MailWriter().Repeat(2000, [](MailWriter& m) {
            m.Add("<p class=MsoNormal>").Words(1).Add(" <font face=Arial color=\"#1F497D\">").Words(1);
        }).Table(false).Words(2));
    add("FontsLeftOpenInCells",
        MailWriter().Repeat(700, [](MailWriter& m) {
            m.Add("<table><tr><td>").Words(1).Add("<font size=2>").Words(1).Add("<td>").Words(1);
        }).Words(2));
    add("DeepQuotesWithTableAndCaption",
        MailWriter()
            .Repeat(418, [](MailWriter& m) { m.Add("<blockquote type=cite>").Words(1); })
            .Repeat(168, [](MailWriter& m) { m.Add("<div>").Words(1); })
            .Table(true).Words(2).Repeat(200, [](MailWriter& m) { m.Add("</div></blockquote>").Words(1); }));
    add("ForwardedThread",
        MailWriter().Repeat(300, [](MailWriter& m) {
            m.Add("<div><b>From:</b> ").Words(2).Add("<br><b>Sent:</b> ").Words(3).Add("</div>");
            m.Add("<blockquote style='margin:0 0 0 .8ex'><div><font face=Calibri>").Words(4).Add("<i>").Words(1);
            if (m.Next(3) == 0) m.Table(m.Next(2) == 0);
            m.Add("<p>").Words(2).Add("<span style='color:red'>").Words(1);
        }));
    // Tag soup of the elements mail uses: blocks and lists opened and
    // ended anywhere, formatting left open, and formatting ended only where
    // it was the last one opened (it may be re-created in later blocks).
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        MailWriter m(seed);
        static const char* const kOpen[] = {"<div>", "<p>", "<span>", "<blockquote>", "<ul><li>", "<li>", "<br>",
                                            "<o:p>", "<h3>", "<pre>"};
        static const char* const kClose[] = {"</div>", "</p>", "</span>", "</blockquote>", "</ul>", "</li>", "</o:p>",
                                             "</h3>", "</pre>", "</table>"};
        static const char* const kFormatting[] = {"i", "b", "font", "a", "u", "em"};
        std::vector<const char*> formatting;
        const size_t parts = 2000 + 300 * seed;
        for (size_t k = 0; k < parts; ++k) {
            switch (m.Next(8)) {
                case 0: case 1: m.Add(kOpen[m.Next(std::size(kOpen))]); break;
                case 2: m.Add(kClose[m.Next(std::size(kClose))]); break;
                case 3:
                    formatting.push_back(kFormatting[m.Next(std::size(kFormatting))]);
                    m.Add(std::string("<") + formatting.back() + (formatting.back()[0] == 'a' ? " href=x>" : ">"));
                    break;
                case 4:
                    if (!formatting.empty()) {
                        m.Add(std::string("</") + formatting.back() + ">");
                        formatting.pop_back();
                    }
                    break;
                case 5: if (m.Next(8) == 0) m.Table(m.Next(2) == 0); break;
                default: m.Add(m.Next(2) ? " " : "").Words(1 + m.Next(3)).Add(m.Next(2) ? " " : ""); break;
            }
        }
        documents.push_back({"SloppyMail" + std::to_string(seed), m.Html()});
    }
    return documents;
}

// Tag soup whose formatting elements end in any order, across any blocks.
std::vector<htmltest::Document> MisnestedSoup() {
    std::vector<htmltest::Document> documents;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        MailWriter m(seed);
        static const char* const kOpen[] = {"<div>", "<p>", "<span>", "<i>", "<b>", "<font color=red>", "<blockquote>",
                                            "<a href=x>", "<ul><li>", "<li>", "<u>", "<em>", "<br>", "<o:p>"};
        static const char* const kClose[] = {"</div>", "</p>", "</span>", "</i>", "</b>", "</font>",
                                             "</blockquote>", "</a>", "</ul>", "</li>", "</u>", "</em>", "</o:p>"};
        const size_t parts = 2000 + 300 * seed;
        for (size_t k = 0; k < parts; ++k) {
            switch (m.Next(6)) {
                case 0: case 1: m.Add(kOpen[m.Next(std::size(kOpen))]); break;
                case 2: m.Add(kClose[m.Next(std::size(kClose))]); break;
                case 3: if (m.Next(8) == 0) m.Table(m.Next(2) == 0); break;
                default: m.Add(m.Next(2) ? " " : "").Words(1 + m.Next(3)).Add(m.Next(2) ? " " : ""); break;
            }
        }
        documents.push_back({"MisnestedSoup" + std::to_string(seed), m.Html()});
    }
    return documents;
}

TEST(HtmlReferenceWalk, GeneratedMail) { ExpectSameWords(GeneratedMail()); }

TEST(HtmlReferenceWalk, MisnestedFormatting) {
    // The stream follows the adoption agency's rounds but not every copy it
    // makes of the formatting elements between (those it re-creates later):
    // in soup this misnested it parts or joins a few words the tree does not.
    ExpectSameWords(MisnestedSoup(), {"MisnestedSoup2"});
}

// Sloppy mail of the shapes long threads are made of, at sizes from 8 KB up
// to 64 KB (heavier sizes are held on the stream alone, below): a body
// gumbo builds the tree of gives the words of its own tree in their order;
// one streamed (nested deeper than gumbo is let build it) gives every word
// of it, none joined or lost, where the stream may write a table's
// misplaced text or a caption where it stands. The documents whose stream
// writes words in another order are named on the standard output.
struct SloppyShape {
    const char* name;
    std::string (*make)(uint32_t seed, size_t size);
    size_t heaviest = size_t{256} << 10;  // held on the stream alone, where it costs little under a sanitizer
};

void PrintTo(const SloppyShape& shape, std::ostream* os) { *os << shape.name; }

class SloppyMailOfEverySize : public ::testing::TestWithParam<SloppyShape> {};

TEST_P(SloppyMailOfEverySize, KeepsEveryWordApartOnBothPaths) {
    std::string moved;
    for (size_t size = size_t{8} << 10; size <= size_t{64} << 10; size *= 2) {
        for (uint32_t seed = 1; seed <= 2; ++seed) {
            const std::string html = GetParam().make(seed, size);
            const std::string name = std::string(GetParam().name) + "-" + std::to_string(size >> 10) + "k#" +
                                     std::to_string(seed);
            SCOPED_TRACE(name);
            bool streamed = false;
            const Words reference = GumboWords(html), tree = TreePathWords(html, &streamed), stream = StreamWords(html);
            if (streamed) EXPECT_NE(Compare(reference, tree), Agreement::Different) << FirstDifference(reference, tree);
            else EXPECT_EQ(Compare(reference, tree), Agreement::Same) << FirstDifference(reference, tree);
            const Agreement agreement = Compare(reference, stream);
            EXPECT_NE(agreement, Agreement::Different) << "(stream) " << FirstDifference(reference, stream);
            if (agreement == Agreement::Reordered) moved += " " + name;
        }
    }
    if (!moved.empty()) std::printf("the stream writes words in another order in:%s\n", moved.c_str());
}

// One heavier body of each shape at every size from 256 KB to the shape's
// heaviest, on the stream alone: every word of gumbo's own tree, none
// joined or lost.
TEST_P(SloppyMailOfEverySize, HeavierBodiesKeepEveryWordOnTheStream) {
    for (size_t size = size_t{256} << 10; size <= GetParam().heaviest; size *= 2) {
        const std::string html = GetParam().make(1, size);
        const std::string name = std::string(GetParam().name) + "-" + std::to_string(size >> 10) + "k#1";
        SCOPED_TRACE(name);
        const Words reference = GumboWords(html), stream = StreamWords(html);
        const Agreement agreement = Compare(reference, stream);
        EXPECT_NE(agreement, Agreement::Different) << "(stream) " << FirstDifference(reference, stream);
    }
}

// The heaviest body of the shape whose parse runs deepest, streamed: every
// word of gumbo's own tree is there, none joined or lost, though some stand
// in pieces.
TEST(HtmlReferenceWalk, HeaviestTableSoupKeepsEveryWordOnTheStream) {
    const std::string html = htmltest::FormattingSoupWithTables(2, (size_t{2} << 20) / 8);
    bool streamed = false;
    const Words reference = GumboWords(html), tree = TreePathWords(html, &streamed);
    EXPECT_TRUE(streamed);
    EXPECT_EQ(JoinedOrLost(reference, tree), "");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SloppyMailOfEverySize,
    ::testing::Values(
        // Forwarded threads 600 and 800 replies deep (at least 110 KB).
        SloppyShape{"DeepThread",
                    [](uint32_t seed, size_t size) { return htmltest::DeepThread(seed, 400 + 200 * seed, size); }},
        // Tables whose cells hold formatting left open, among paragraphs
        // whose formatting nests the parse past 256.
        SloppyShape{"CellsWithFormattingLeftOpen", &htmltest::CellsWithFormattingLeftOpen},
        SloppyShape{"LinksAndFontsLeftOpen", &htmltest::LinksAndFontsLeftOpen},
        SloppyShape{"ParagraphsLeavingFormattingOpen",
                    [](uint32_t seed, size_t size) { return htmltest::ParagraphsLeavingFormattingOpen(seed, size / 27); }},
        SloppyShape{"FormattingSoupWithTables",
                    [](uint32_t seed, size_t size) { return htmltest::FormattingSoupWithTables(seed, size / 8); },
                    size_t{512} << 10}),
    [](const ::testing::TestParamInfo<SloppyShape>& info) { return std::string(info.param.name); });

TEST(HtmlReferenceWalk, SampleArchiveBodies) {
    std::vector<htmltest::Document> documents;
    for (const char* name : {"SampleOLM.olm", "Corrupted.olm"}) {
        MENVARA_SAMPLE_OR_SKIP(path, name);
        size_t k = 0;
        for (std::string& body : htmltest::ArchiveBodies(path))
            documents.push_back({std::string(name) + "#" + std::to_string(++k), std::move(body)});
    }
    EXPECT_GE(documents.size(), 60u);
    ExpectSameWords(documents);
}

TEST(HtmlReferenceWalk, TreeConstructionCorpus) {
    const std::filesystem::path folder = htmltest::CorpusFolder();
    if (!std::filesystem::is_directory(folder)) {
        if (menvara::test::SamplesRequired()) GTEST_FAIL() << "corpus not found in " << folder;
        GTEST_SKIP() << "corpus not found in " << folder;
    }
    const std::vector<htmltest::Document> documents = htmltest::CorpusDocuments(folder);
    EXPECT_GT(documents.size(), 1000u);
    ExpectSameWords(documents, {
        // Framesets: the tree builder drops text in a frameset and keeps a
        // noframes after it; the stream keeps the one and drops the other.
        "foreign-fragment.dat#53", "plain-text-unsafe.dat#19", "plain-text-unsafe.dat#20", "tests2.dat#6",
        "tests2.dat#7", "tests2.dat#8", "tests6.dat#8", "tests18.dat#18", "tests18.dat#19", "tests18.dat#21",
        "tests18.dat#31", "tests18.dat#32", "tests19.dat#42", "webkit01.dat#29",
        // isindex, which the tree builder expands into a form with a prompt.
        "isindex.dat#1", "isindex.dat#2", "isindex.dat#4", "tests19.dat#8",
        // Text in a template read as a column group, which the tree builder drops.
        "template.dat#77",
        // Numeric references past U+10FFFF: gumbo writes a lone byte 0xC7,
        // both conversions U+FFFD.
        "entities01.dat#70", "entities01.dat#72", "entities01.dat#73", "entities01.dat#75"},
        {// HtmlToText loses the U+FFFD of a NUL in SVG content before a frameset.
         "plain-text-unsafe.dat#16", "plain-text-unsafe.dat#17",
         // (as above)
         "entities01.dat#70", "entities01.dat#72", "entities01.dat#73", "entities01.dat#75"});
}

}  // namespace
