// Item documents read with every value kept within a size limit: the cutter over
// small documents fed in blocks of every size, and archives whose messages,
// contacts and events hold a value past the limit.
#include "olm/XMLValueLimit.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/StringUtilities.h"
#include "engine/ILogger.h"
#include "olm/OLMAppointment.h"
#include "olm/OLMArchiveStore.h"
#include "olm/OLMAssets.h"
#include "olm/OLMContact.h"
#include "olm/OLMEmailMessage.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"
#include "olm/OLMMessageBodyStream.h"

using namespace DrovaneMIMEEngineCommon;
using namespace menvara::test;

namespace {

// The document after the cutter, fed in blocks of `block` bytes (0: whole).
std::string Limit(const std::string& xml, uint64_t limit, size_t block, std::vector<XMLValueCut>& cuts,
                  const std::vector<std::string>& whole = {}, uint64_t itemBudget = kMaxItemKeptBytes) {
    // The limiter carries its state from one block to the next, so each call builds a fresh one;
    // reusing it would mix the item count and budget of two documents.
    XMLValueLimiter limiter(limit, whole, itemBudget);
    std::string out;
    uint64_t expected = 0;  // runs come in document order, none overlapping
    // Only a contiguous piece of the input counts as a run, and its offset is a position in the
    // whole document rather than in the block just fed. A limiter that reported block positions
    // would pass with block 0 and fail with smaller blocks.
    const XMLValueLimiter::Emit emit = [&](const char* data, size_t length, uint64_t offset) {
        EXPECT_GE(offset, expected);
        EXPECT_EQ(std::string(data, length), xml.substr(offset, length)) << "a run is the document's own bytes";
        expected = offset + length;
        out.append(data, length);
    };
    // An empty document gives a step of 0, but then the loop below does not run at all, so it
    // cannot spin.
    const size_t step = block == 0 ? xml.size() : block;
    // The last block is whatever is left: a document of 250 bytes in blocks of 101 is fed as 101,
    // 101 and 48.
    for (size_t at = 0; at < xml.size(); at += step) {
        const size_t n = std::min(step, xml.size() - at);
        limiter.Feed(xml.data() + at, n, emit);
    }
    // Finish takes the callback too, because bytes held back at the end of a block may still have
    // to be handed out. The cuts are read only after it, when the last value has been settled.
    limiter.Finish(emit);
    cuts = limiter.Cuts();
    return out;
}

// Checks that each lead byte is followed by the number of continuation bytes it announces, which
// is what a cut in the middle of a character would break.
bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4
        // is 14, so three; 0xF0 >> 3 is 30, so four. A continuation byte such as 0xA9 fits none of
        // these and gives 0.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Besides a bad lead byte this catches a character chopped at the end of the text: E2 82
        // alone announces three bytes where only two are left.
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::string Repeat(const std::string& piece, size_t count) {
    std::string text;
    for (size_t k = 0; k < count; ++k) text += piece;
    return text;
}

// ---------------------------------------------------------------------------
// The cutter
// ---------------------------------------------------------------------------

constexpr uint64_t kLimit = 100;

struct ValueCase {
    const char* name;
    std::string xml;
    // A function rather than a path, since some values are attributes and others sit in a later
    // item, which a path to the first match cannot reach.
    std::function<std::string(const pugi::xml_document&)> value;  // the value read back
    std::string whole;     // the value as stored, decoded
    // Selects what the test demands: a value within the limit must leave the document byte for
    // byte as it was, one past it must give exactly one cut.
    bool cut;              // whether it is past the limit
    // The attribute stays empty when the value is the text of the element; for an attribute both
    // names are set.
    std::string element, attribute;
    // Items are counted from 1 in document order, and an empty item counts as well.
    uint64_t item;
};

std::string Text(const pugi::xml_document& d, const char* path) {
    return IXMLPropertyContainer::ElementText(d.first_element_by_path(path));
}

std::vector<ValueCase> ValueCases() {
    std::vector<ValueCase> cases;
    // The raw form goes into the document and the decoded form is what the parser should give
    // back; they differ where the value holds references or CDATA markup. A second element follows
    // the subject, so the end tag and the markup after a cut must survive for the document to
    // parse.
    auto text = [&](const char* name, const std::string& raw, const std::string& decoded, bool cut) {
        cases.push_back({name, "<emails><email><OPFMessageCopySubject xml:space=\"preserve\">" + raw +
                                   "</OPFMessageCopySubject><OPFMessageGetIsRead>1</OPFMessageGetIsRead></email></emails>",
                         [](const pugi::xml_document& d) { return Text(d, "emails/email/OPFMessageCopySubject"); },
                         decoded, cut, "OPFMessageCopySubject", "", 1});
    };
    text("short text", "Hello", "Hello", false);
    // The limit is inclusive: 100 bytes pass untouched, and the 101 of the next case are cut.
    text("text of exactly the limit", std::string(kLimit, 'a'), std::string(kLimit, 'a'), false);
    text("text one byte over", std::string(kLimit + 1, 'a'), std::string(kLimit + 1, 'a'), true);
    text("long text", std::string(5000, 'b'), std::string(5000, 'b'), true);
    // Characters of two bytes put a character boundary exactly on the limit: 50 of them fill the
    // 100 bytes.
    text("two-byte characters", Repeat("\xC3\xA9", 300), Repeat("\xC3\xA9", 300), true);
    // Each repetition is 3 + 4 = 7 bytes. Fourteen of them end at byte 98 and the next character
    // would end at 101, so a cut at byte 100 exactly would split it.
    text("three and four-byte characters", Repeat("\xE2\x82\xAC\xF0\x9F\x98\x80", 100),
         Repeat("\xE2\x82\xAC\xF0\x9F\x98\x80", 100), true);
    // Each repetition is 18 bytes as written and 6 decoded. A reference cut short, such as &#x20,
    // would be read back as those very characters and no longer match the start of the value.
    text("references", Repeat("x&amp;&#x20AC;&lt;", 100), Repeat("x&\xE2\x82\xAC<", 100), true);
    // The closing markup of the section lies far beyond the limit and must still come out, or the
    // rest of the document would be swallowed by the section.
    text("CDATA", "<![CDATA[" + std::string(3000, 'c') + "]]>", std::string(3000, 'c'), true);
    for (size_t n : {kLimit - 2, kLimit - 1, kLimit, kLimit + 1, kLimit + 2}) {
        // The end markup of a CDATA section falling on every side of the limit (its
        // two "]" count toward the value).
        text("CDATA ending at the limit", "<![CDATA[" + std::string(n - 1, 'c') + "]]]>", std::string(n - 1, 'c') + "]",
             n + 2 > kLimit);
    }
    // None of the three pieces passes 100 bytes alone, but together they make 180. The count
    // therefore has to run on across the comment and into the CDATA section instead of starting
    // again at each piece of markup.
    text("text split by markup", std::string(60, 'd') + "<!-- note -->" + std::string(60, 'e') + "<![CDATA[" +
                                     std::string(60, 'f') + "]]>",
         std::string(60, 'd') + std::string(60, 'e') + std::string(60, 'f'), true);

    // The long attribute stands between two short ones, so the cutter has to find its closing
    // quote and go on with the rest of the same tag.
    cases.push_back({"attribute",
                     "<emails><email><OPFMessageCopyToAddresses><emailAddress OPFContactEmailAddressAddress=\"a@x\" "
                     "OPFContactEmailAddressName=\"" + std::string(400, 'n') + "\" OPFContactEmailAddressType=\"0\"/>"
                     "</OPFMessageCopyToAddresses></email></emails>",
                     [](const pugi::xml_document& d) {
                         return std::string(d.first_element_by_path("emails/email/OPFMessageCopyToAddresses/emailAddress")
                                                .attribute("OPFContactEmailAddressName")
                                                .value());
                     },
                     std::string(400, 'n'), true, "emailAddress", "OPFContactEmailAddressName", 1});
    // Here the quote that ends the value is the single one, while the double quotes inside are
    // written as references. The value is 960 bytes as written and 240 decoded, and it lies in the
    // second contact, after an empty one.
    cases.push_back({"single-quoted attribute with references",
                     "<contacts><contact/><contact><x OPFName='" + Repeat("&quot;&#233;", 80) + "'/></contact></contacts>",
                     [](const pugi::xml_document& d) {
                         return std::string(d.child("contacts").last_child().child("x").attribute("OPFName").value());
                     },
                     Repeat("\"\xC3\xA9", 80), true, "x", "OPFName", 2});
    // The item number must come out as 3: the contact with a child, the self-closed contact and
    // the one with the long note each count once.
    cases.push_back({"third contact's note",
                     "<contacts><contact><n>a</n></contact><contact/><contact><OPFContactCopyNotesPlain>" +
                         std::string(1000, 'z') + "</OPFContactCopyNotesPlain></contact></contacts>",
                     [](const pugi::xml_document& d) {
                         return IXMLPropertyContainer::ElementText(
                             d.child("contacts").last_child().child("OPFContactCopyNotesPlain"));
                     },
                     std::string(1000, 'z'), true, "OPFContactCopyNotesPlain", "", 3});
    return cases;
}

TEST(XMLValueLimiter, ValuesPastTheLimitKeepTheirStartEndingOnAWholeCharacter) {
    for (const ValueCase& c : ValueCases()) {
        // Blocks of 1 put a block boundary inside every tag, reference and multi-byte character;
        // 3, 7 and 64 shift the boundaries around, and 101 is one byte more than the limit.
        for (size_t block : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{64}, size_t{101}}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            std::vector<XMLValueCut> cuts;
            const std::string out = Limit(c.xml, kLimit, block, cuts);
            pugi::xml_document document;
            // Parsing the result proves that the markup around the cut is still balanced.
            // parse_full also keeps comments and declarations as nodes, so nothing is passed over
            // silently.
            ASSERT_TRUE(document.load_string(out.c_str(), pugi::parse_full)) << out;
            const std::string value = c.value(document);
            if (!c.cut) {
                EXPECT_EQ(out, c.xml);
                EXPECT_TRUE(cuts.empty());
                continue;
            }
            // One value is past the limit in each of these documents, so a second entry would mean
            // that a value was reported twice, for example once for each block it spans.
            ASSERT_EQ(cuts.size(), 1u);
            EXPECT_EQ(cuts[0].element, c.element);
            EXPECT_EQ(cuts[0].attribute, c.attribute);
            EXPECT_EQ(cuts[0].item, c.item);
            EXPECT_LE(cuts[0].kept, kLimit);
            // The allowance of 16 bytes covers the longest unit in the cases that must not be
            // split: a character takes up to 4 bytes and a reference such as &#x20AC; takes 8.
            EXPECT_GE(cuts[0].kept, kLimit - 16) << "cut back only to the last whole character";
            EXPECT_GT(cuts[0].size, kLimit);
            EXPECT_LE(value.size(), kLimit);
            // Needed beside the next check, because an empty value is the start of any string and
            // would pass it.
            EXPECT_FALSE(value.empty());
            // compare over the first value.size() bytes of the whole value returns 0 only if what
            // was kept is its exact beginning.
            EXPECT_EQ(c.whole.compare(0, value.size(), value), 0) << "the start of the value: " << value;
            EXPECT_TRUE(ValidUtf8(value)) << value;
        }
    }
}

TEST(XMLValueLimiter, BodiesCommentsAndTheRestOfTheDocument) {
    const std::string body(5000, 'B');
    const std::string xml = "<?xml version=\"1.0\"?><!-- " + std::string(500, '-') + "x --><emails><email>"
                            "<OPFMessageCopyBody>" + body + "</OPFMessageCopyBody>"
                            "<OPFMessageCopyHTMLBody><![CDATA[" + body + "]]></OPFMessageCopyHTMLBody>"
                            "<OPFMessageCopySubject>" + std::string(300, 's') + "</OPFMessageCopySubject>"
                            "<OPFMessageCopyMessageID>id@x</OPFMessageCopyMessageID></email>"
                            "<email><OPFMessageCopyBody>" + body + "</OPFMessageCopyBody></email></emails>";
    // The small blocks make the end tags of the bodies arrive in pieces, so the end of a value
    // that is kept whole has to be recognised across blocks too.
    for (size_t block : {size_t{0}, size_t{1}, size_t{5}, size_t{333}}) {
        SCOPED_TRACE(block);
        std::vector<XMLValueCut> cuts;
        // The names given here are exempt from the limit. Each body is 5000 bytes against a limit
        // of 100, so a name that was not honoured would show at once.
        const std::string out = Limit(xml, kLimit, block, cuts, {"OPFMessageCopyBody", "OPFMessageCopyHTMLBody"});
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(out.c_str(), pugi::parse_full)) << out;
        pugi::xml_node email = document.child("emails").child("email");
        // The bodies two levels down are kept whole; a long comment is cut without a word.
        EXPECT_EQ(Text(document, "emails/email/OPFMessageCopyBody"), body);
        EXPECT_EQ(Text(document, "emails/email/OPFMessageCopyHTMLBody"), body);
        // Exactly 100 rather than a range, since the subject is plain ASCII without references and
        // can be cut at any byte.
        EXPECT_EQ(Text(document, "emails/email/OPFMessageCopySubject").size(), kLimit);
        EXPECT_EQ(Text(document, "emails/email/OPFMessageCopyMessageID"), "id@x");
        // The second item has to get the exemption as well, so it must not be used up or lost
        // after the first body.
        EXPECT_EQ(IXMLPropertyContainer::ElementText(email.next_sibling("email").child("OPFMessageCopyBody")), body);
        // The first child is the XML declaration, and its next sibling is the comment.
        EXPECT_LT(std::string(document.first_child().next_sibling().value()).size(), kLimit + 1);
        // The subject is the only cut listed: the comment lost bytes too, but it is not an item's
        // value.
        ASSERT_EQ(cuts.size(), 1u);
        EXPECT_EQ(cuts[0].Describe(), "the text of OPFMessageCopySubject is 300 bytes long; only its first 100 bytes "
                                      "were kept");
    }
    // A document no longer than the limit cannot hold a value past it: held whole, it
    // is not looked at.
    ByteVector bytes(xml.begin(), xml.end());
    EXPECT_TRUE(LimitXMLValues(bytes, 0, xml.size(), {}).empty());
    EXPECT_EQ(bytes.size(), xml.size());
    // Past it, the document is cut where it lies, after what comes before it.
    ByteVector prefixed(3 + xml.size(), 'p');
    // The three leading bytes stand for data that precedes the document in the same buffer. They
    // are passed over by the offset given below and must not be read as part of the XML.
    std::copy(xml.begin(), xml.end(), prefixed.begin() + 3);
    const auto cuts = LimitXMLValues(prefixed, 3, kLimit, {"OPFMessageCopyBody", "OPFMessageCopyHTMLBody"});
    ASSERT_EQ(cuts.size(), 1u);
    std::vector<XMLValueCut> streamed;
    // Both ways of cutting have to agree: what remains in the buffer after its first three bytes
    // equals what the streaming limiter emits for the same document.
    EXPECT_EQ(std::string(prefixed.begin() + 3, prefixed.end()),
              Limit(xml, kLimit, 0, streamed, {"OPFMessageCopyBody", "OPFMessageCopyHTMLBody"}));
}

// Items of many values, each within the limit, that together pass an item's budget.
struct BudgetCase {
    const char* name;
    std::string xml;
    // A budget of 0 in a row means that the value passed its own limit; a nonzero one means that
    // the item's budget made the cut, and it is then the budget itself.
    std::vector<XMLValueCut> cuts;  // item, element, attribute, size, kept, budget
};

std::vector<BudgetCase> BudgetCases() {
    constexpr uint64_t kBudget = 250;
    std::vector<BudgetCase> cases;
    std::string recipients;
    // Each name is made of its own letter, so a kept piece can be matched to the value it came
    // from. The fifth name, like the subject, finds the budget already spent.
    for (char c : std::string("abcde"))
        recipients += "<emailAddress OPFContactEmailAddressName=\"" + std::string(80, c) + "\"/>";
    // Three names fill 240 bytes of the budget; the fourth keeps the 10 left, the
    // subject after it nothing. The body, kept whole, is not counted.
    cases.push_back({"a message of many recipients",
                     "<emails><email><OPFMessageCopyBody>" + std::string(3000, 'B') +
                         "</OPFMessageCopyBody><OPFMessageCopyToAddresses>" + recipients +
                         "</OPFMessageCopyToAddresses><OPFMessageCopySubject>" + std::string(50, 's') +
                         "</OPFMessageCopySubject></email></emails>",
                     {{1, "emailAddress", "OPFContactEmailAddressName", 80, 10, kBudget},
                      {1, "emailAddress", "OPFContactEmailAddressName", 80, 0, kBudget},
                      {1, "OPFMessageCopySubject", "", 50, 0, kBudget}}});
    // Each contact has a budget of its own: the first two stay within theirs
    // (240 bytes each, 480 together); the third passes it.
    auto contact = [](char c, size_t note) {
        // The name always takes 150 bytes of the budget, so the note decides the outcome: 90 more
        // make 240 and fit, while 150 more leave room for only 100 of them.
        return "<contact><OPFContactCopyDisplayName>" + std::string(150, c) +
               "</OPFContactCopyDisplayName><OPFContactCopyNotesPlain>" + std::string(note, c) +
               "</OPFContactCopyNotesPlain></contact>";
    };
    cases.push_back({"contacts each within their own budget",
                     "<contacts>" + contact('x', 90) + contact('y', 90) + contact('z', 150) + "</contacts>",
                     {{3, "OPFContactCopyNotesPlain", "", 150, 100, kBudget}}});
    // Text around a child element: both the text before and after it, and the
    // child's own, draw on the same budget; a value past the limit is named as such.
    cases.push_back({"text around an element, and a value past the limit",
                     "<contacts><contact><n>" + std::string(100, 'p') + "<m>" + std::string(100, 'q') + "</m>" +
                         std::string(100, 'r') + "</n></contact><contact><n>" + std::string(210, 's') +
                         "</n></contact></contacts>",
                     {{1, "n", "", 200, 150, kBudget}, {2, "n", "", 210, 200, 0}}});
    return cases;
}

TEST(XMLValueLimiter, AnItemsValuesTogetherStayWithinItsBudget) {
    // The value limit lies below the budget so that either can be the one to cut. In the last case
    // the first contact spends 100 on the text before the child and 100 on the child, leaving 50:
    // its own text of 200 bytes keeps 100 + 50 = 150. The second contact's 210 bytes fit the
    // budget but pass the value limit, so 200 are kept and the budget is reported as 0.
    constexpr uint64_t kValueLimit = 200, kBudget = 250;
    for (const BudgetCase& c : BudgetCases()) {
        pugi::xml_document original;
        ASSERT_TRUE(original.load_string(c.xml.c_str(), pugi::parse_full)) << c.name;
        for (size_t block : {size_t{0}, size_t{1}, size_t{7}, size_t{100}}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            std::vector<XMLValueCut> cuts;
            // The body element names are passed as exempt, as the expected cuts rely on it:
            // counted, the body of 3000 bytes would use up the whole budget before the first
            // recipient.
            const std::string out = Limit(c.xml, kValueLimit, block, cuts, OLMBodyElementNames(), kBudget);
            // An assertion rather than an expectation, because the loop below indexes both lists
            // by the same k.
            ASSERT_EQ(cuts.size(), c.cuts.size());
            for (size_t k = 0; k < cuts.size(); ++k) {
                EXPECT_EQ(cuts[k].item, c.cuts[k].item) << k;
                EXPECT_EQ(cuts[k].element, c.cuts[k].element) << k;
                EXPECT_EQ(cuts[k].attribute, c.cuts[k].attribute) << k;
                EXPECT_EQ(cuts[k].size, c.cuts[k].size) << k;
                EXPECT_EQ(cuts[k].kept, c.cuts[k].kept) << k;
                EXPECT_EQ(cuts[k].itemBudget, c.cuts[k].itemBudget) << k;
            }
            pugi::xml_document document;
            ASSERT_TRUE(document.load_string(out.c_str(), pugi::parse_full)) << out;
            // Every value kept is the start of the original one; the bodies are whole.
            std::vector<std::string> before, after;
            // Gathers the text nodes and attribute values of a whole document. An xpath_node holds
            // either an attribute or a node, so the attribute is tested first to know which value
            // to read.
            auto collect = [](const pugi::xml_node& root, std::vector<std::string>& values) {
                for (const pugi::xpath_node& n : root.select_nodes("//text()|//@*"))
                    values.push_back(n.attribute() ? n.attribute().value() : n.node().value());
            };
            collect(original, before);
            collect(document, after);
            // One index runs through the original values and does not go back, so the kept values
            // must appear in the same order as the originals. Originals of which nothing is left
            // are skipped.
            size_t k = 0;
            for (const std::string& value : after) {
                while (k < before.size() && before[k].compare(0, value.size(), value) != 0) ++k;
                ASSERT_LT(k, before.size()) << "kept, but not the start of a value: " << value;
                // Moves past the matched original so that two kept values cannot both be explained
                // by the same one. The ten d's of the fourth recipient, for instance, use up the
                // value of eighty d's.
                ++k;
            }
            // Only the message case has this path; in the contact cases both sides look up an
            // element that is not there.
            EXPECT_EQ(Text(document, "emails/email/OPFMessageCopyBody"), Text(original, "emails/email/OPFMessageCopyBody"));
        }
        // A document that holds no value past the limit, read whole, is still cut
        // where its items pass their budget.
        ByteVector bytes(c.xml.begin(), c.xml.end());
        // With the document's own size as the value limit no single value can pass it, so any cut
        // made now comes from the budget.
        std::vector<XMLValueCut> streamed;
        const std::string expected = Limit(c.xml, c.xml.size(), 0, streamed, OLMBodyElementNames(), kBudget);
        // Only the expected rows with a budget remain. In the last case that is one of the two:
        // 210 bytes now pass as a value and also fit the budget of 250.
        EXPECT_EQ(LimitXMLValues(bytes, 0, c.xml.size(), OLMBodyElementNames(), kBudget).size(),
                  static_cast<size_t>(std::count_if(c.cuts.begin(), c.cuts.end(),
                                                    [](const XMLValueCut& cut) { return cut.itemBudget != 0; })));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    }
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into separate macro arguments.
    EXPECT_EQ((XMLValueCut{1, "OPFMessageCopySubject", "", 50, 0, 250}).Describe(),
              "the text of OPFMessageCopySubject is 50 bytes long; only its first 0 bytes were kept: the item's values "
              "together passed 250 bytes");
}

// A message document as the one entry of an archive, read with bodies longer than
// 64 bytes left in the archive and values cut at `limit`.
struct MessageRead {
    MessageRead(const std::string& xml, uint64_t limit, const ZipEntryOptions& options = {},
                uint64_t itemBudget = kMaxItemKeptBytes)
        : dir(MakeTempDir("menvara-value-read")) {
        // The archive has to be written completely before the proxy is created on it, so the proxy
        // is made in the body and not in the initialiser list.
        const std::filesystem::path path = dir / "a.olm";
        WriteFileBytes(path, BuildZip([&](ZipWriter& zip) { zip.AddFile("m.xml", xml, options); }));
        proxy = std::make_unique<OLMFileProxy>(path.string());
        ZipEntryInfo info;
        // The order matters: the entry's position is known only once the archive is open and its
        // first entry has been read. If a step fails, the later ones are skipped and ok is false,
        // which the tests assert before using the other members.
        ok = proxy->Open() && proxy->NextEntry(info) &&
             ReadMessageDocumentWithoutBody(*proxy, info.position, 64, bytes, bodies, &cuts, limit, itemBudget);
    }
    ~MessageRead() {
        // Lets go of the archive before its directory is deleted; on Windows a file that is still
        // open usually cannot be removed.
        proxy.reset();
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    // Kept for the life of the object, because the bodies left in the archive are later read
    // through it.
    std::unique_ptr<OLMFileProxy> proxy;
    ByteVector bytes;
    OLMDeferredBodies bodies;
    std::vector<XMLValueCut> cuts;
    bool ok = false;
};

// A large message document read with its body left in the archive keeps its
// other values within the message's budget.
TEST(XMLValueLimiter, AMessageReadWithoutItsBodyKeepsItsBudget) {
    const BudgetCase c = BudgetCases().front();
    MessageRead read(c.xml, 200, {}, 250);
    ASSERT_TRUE(read.ok);
    // The body of 3000 bytes is longer than the 64 at which one is left in the archive, so it must
    // be found among the deferred ones.
    ASSERT_NE(read.bodies.Find(OLMBodyElement::Text), nullptr);
    ASSERT_EQ(read.cuts.size(), c.cuts.size());
    // Comparing the descriptions covers element, sizes and budget in one go, and shows that this
    // way of reading cuts exactly as the plain limiter does.
    for (size_t k = 0; k < c.cuts.size(); ++k) EXPECT_EQ(read.cuts[k].Describe(), c.cuts[k].Describe());
    const std::string kept(read.bytes.begin(), read.bytes.end());
    // At most 250 bytes of values remain besides the markup. The bound would be broken at once if
    // the body's 3000 bytes were still in the document.
    EXPECT_LT(kept.size(), 1000u) << kept;
}

// Markup is never cut: an item with more of it than one item may hold makes its
// document unreadable, whatever the other items hold; values do not count.
TEST(XMLValueLimiter, AnItemOfTooMuchMarkupIsNotRead) {
    constexpr uint64_t kMarkup = 400;
    // Each empty element is 4 bytes and the tags around them come to 26. So 80 elements make 346
    // bytes, within the limit of 400, and 120 make 506, past it. The note is passed separately to
    // show that its length does not matter.
    auto contact = [](size_t elements, size_t note) {
        return "<contact>" + Repeat("<a/>", elements) + "<n>" + std::string(note, 'v') + "</n></contact>";
    };
    // The first document holds 1038 bytes of tags in its three contacts, which is fine as the
    // count is kept for each item. In the last one an attribute name of 500 letters passes the
    // limit inside the root tag, where no item has begun.
    const struct {
        const char* name;
        std::string xml;
        bool tooLarge;
    } cases[] = {
        {"each item within the limit, more together",
         "<contacts>" + contact(80, 5000) + contact(80, 0) + contact(80, 0) + "</contacts>", false},
        {"the second item past it", "<contacts>" + contact(10, 0) + contact(120, 0) + contact(1, 0) + "</contacts>",
         true},
        {"a tag past it before any item", "<contacts " + Repeat("a", 500) + "=\"1\">" + contact(1, 0) + "</contacts>",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t block : {size_t{0}, size_t{1}, size_t{64}}) {
            XMLValueLimiter limiter(kLimit, {}, 250, kMarkup);
            // The output is thrown away, since only the flag is of interest here.
            const XMLValueLimiter::Emit emit = [](const char*, size_t, uint64_t) {};
            for (size_t at = 0; at < c.xml.size(); at += block ? block : c.xml.size())
                limiter.Feed(c.xml.data() + at, std::min(block ? block : c.xml.size(), c.xml.size() - at), emit);
            limiter.Finish(emit);
            // Read after Finish, and expected to be the same for each block size, so the count
            // must not depend on how a tag is split between blocks.
            EXPECT_EQ(limiter.MarkupTooLarge(), c.tooLarge) << block;
        }
        // Read from an archive: unreadable, and said why.
        const std::filesystem::path dir = MakeTempDir("menvara-markup-read");
        WriteFileBytes(dir / "a.olm", BuildZip([&](ZipWriter& zip) { zip.AddFile("Contacts.xml", c.xml); }));
        {
            // The inner block ends the proxy's life before the directory is removed below.
            OLMFileProxy proxy((dir / "a.olm").string());
            ZipEntryInfo info;
            ASSERT_TRUE(proxy.Open() && proxy.NextEntry(info));
            ByteVector bytes;
            std::string problem;
            std::vector<XMLValueCut> cuts;
            const auto state = ReadItemDocument(proxy, info.position, kLimit, {}, bytes, problem, cuts, 250, kMarkup);
            if (c.tooLarge) {
                EXPECT_EQ(state, OLMFileProxy::EntryState::Unreadable);
                // Nothing of an unreadable document is handed on, not even the part read before
                // the limit was passed.
                EXPECT_TRUE(bytes.empty());
                EXPECT_EQ(problem, "an item in it has more than 400 bytes of markup (tags and attribute names), more "
                                   "than one item may hold");
            } else {
                EXPECT_EQ(state, OLMFileProxy::EntryState::Intact);
                // The single cut is the 5000-byte note of the first contact; the other two notes
                // are empty.
                EXPECT_EQ(cuts.size(), 1u);
                pugi::xml_document document;
                EXPECT_TRUE(document.load_buffer(bytes.data(), bytes.size()));
            }
        }
        std::filesystem::remove_all(dir);
    }
}

// A large message document is read with its long bodies left in the archive and
// its other values cut: the bodies are still found where they lie in the entry.
TEST(XMLValueLimiter, BodiesLeftInTheArchiveAreFoundPastCutValues) {
    // The body mixes what a reader of raw bytes can trip over: a reference, a CDATA section
    // holding what looks like a tag, a two-byte character and CRLF line ends.
    const std::string body = Repeat("line &amp; <![CDATA[<b>]]> \xC3\xA9\r\n", 200);
    const std::string xml = "<emails><email><OPFMessageCopySubject>" + std::string(5000, 'S') +
                            "</OPFMessageCopySubject><OPFMessageCopyToAddresses><emailAddress OPFContactEmailAddressName=\"" +
                            std::string(3000, 'n') + "\"/></OPFMessageCopyToAddresses><OPFMessageCopyBody>" + body +
                            "</OPFMessageCopyBody><OPFMessageCopyThreadTopic><![CDATA[" + std::string(4000, 't') +
                            "]]></OPFMessageCopyThreadTopic><OPFMessageCopyHTMLBody>" + body +
                            "</OPFMessageCopyHTMLBody></email></emails>";
    pugi::xml_document original;
    ASSERT_TRUE(original.load_string(xml.c_str(), pugi::parse_full));
    // The parser's own reading of the uncut document is the measure, so the deferred text must
    // have references decoded, CDATA unwrapped and line ends normalised in the same way.
    const std::string expected = Text(original, "emails/email/OPFMessageCopyBody");
    // Both methods are tried because the place of a body is a position in the entry's data, and in
    // a deflated entry that is not a position in the archive file.
    for (const ZipMethod method : {ZipMethod::Stored, ZipMethod::Deflated}) {
        ZipEntryOptions options;
        options.method = method;
        MessageRead read(xml, kLimit, options);
        ASSERT_TRUE(read.ok);
        OLMFileProxy& proxy = *read.proxy;
        const ByteVector& bytes = read.bytes;
        const OLMDeferredBodies& bodies = read.bodies;
        const std::vector<XMLValueCut>& cuts = read.cuts;
        // The cuts come in document order. The third lies between the two bodies, so the cutter
        // has to take up its work again after the first body was left out.
        ASSERT_EQ(cuts.size(), 3u);
        EXPECT_EQ(cuts[0].element, "OPFMessageCopySubject");
        EXPECT_EQ(cuts[1].attribute, "OPFContactEmailAddressName");
        EXPECT_EQ(cuts[2].element, "OPFMessageCopyThreadTopic");
        const std::string kept(bytes.begin(), bytes.end());
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(kept.c_str(), pugi::parse_full)) << kept;
        // The cut values are compared in full to show that nothing of a neighbouring value or of a
        // deferred body ran into them.
        EXPECT_EQ(Text(document, "emails/email/OPFMessageCopySubject"), std::string(kLimit, 'S'));
        EXPECT_EQ(Text(document, "emails/email/OPFMessageCopyThreadTopic"), std::string(kLimit, 't'));
        for (const OLMBodyElement element : {OLMBodyElement::Text, OLMBodyElement::Html}) {
            // The subject and the recipient's name lose about 7800 bytes ahead of the first body.
            // A position counted in the shortened document would therefore point well before the
            // body's real place in the entry.
            const OLMDeferredText* deferred = bodies.Find(element);
            ASSERT_NE(deferred, nullptr);
            std::string text;
            // The text arrives in pieces and has to be joined before it is compared, as a piece
            // may end anywhere in it.
            ASSERT_TRUE(ReadDeferredText(proxy, *deferred, [&](std::string_view piece) { text += piece; }));
            EXPECT_EQ(text, expected);
        }
    }
}

// A tag whose long attributes were cut is still followed to the body behind it,
// however long the tag was before.
TEST(XMLValueLimiter, ATagOfLongAttributesBeforeTheBodyIsFollowed) {
    // 600 << 10 is 614400 bytes, so each of the two attributes of 4 MiB below is cut, yet the tag
    // that remains is still more than a megabyte long.
    constexpr uint64_t kValueLimit = 600 << 10;
    const std::string body(3000, 'b');
    const std::string xml = "<emails><email><OPFMessageCopyToAddresses><emailAddress OPFContactEmailAddressName=\"" +
                            std::string(4 << 20, 'n') + "\" OPFContactEmailAddressAddress=\"" +
                            std::string(4 << 20, 'a') + "\"/></OPFMessageCopyToAddresses><OPFMessageCopyBody>" + body +
                            "</OPFMessageCopyBody></email></emails>";
    MessageRead read(xml, kValueLimit);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.cuts.size(), 2u);
    // Two values of at most 614400 bytes, with 1000 bytes allowed for the markup. The body's 3000
    // bytes would not fit in that allowance, so they cannot be in the document.
    EXPECT_LT(read.bytes.size(), 2 * kValueLimit + 1000);
    const OLMDeferredText* deferred = read.bodies.Find(OLMBodyElement::Text);
    ASSERT_NE(deferred, nullptr);
    std::string text;
    ASSERT_TRUE(ReadDeferredText(*read.proxy, *deferred, [&](std::string_view piece) { text += piece; }));
    EXPECT_EQ(text, body);
}

// ---------------------------------------------------------------------------
// Archives with values past the limit
// ---------------------------------------------------------------------------

struct Lines : ILogger {
    // Keeps only the lines meant for the log file, as UTF-8, so the test can count them and search
    // them with narrow strings.
    void Log(const std::wstring& text, bool, bool toFile) override {
        if (toFile) lines.push_back(DrovaneStringUtilities::WStringToUTF8(text));
    }
    DVDataReadablePtr GetCompressedLog() override { return nullptr; }
    std::string GetPath() const override { return {}; }
    std::wstring GetTail(size_t) override { return {}; }
    std::vector<std::string> lines;
};

const std::string kInbox = std::string(kOlmLocalMessages) + "/Inbox";

// The first item of the folder at `path`, or none.
template <typename Asset>
std::shared_ptr<Asset> FirstAsset(OLMArchiveStore& store, const std::vector<std::wstring>& path) {
    // A missing folder, a failed or empty iterator and an item of another type all end in a null
    // pointer, so callers need a single assertion.
    auto folder = store.RetrieveFolderByPath(path);
    auto it = folder ? folder->CreateIterator(0, nullptr, nullptr, nullptr) : nullptr;
    if (!it || it->Begin() != 0 || !it->IsValid()) return nullptr;
    return std::dynamic_pointer_cast<Asset>(it->Current()->GetAsset());
}
constexpr size_t kHuge = kMaxItemValueBytes + (size_t{1} << 20);  // 9 MiB

TEST(ItemValueLimit, ArchiveItemsKeepAtMostTheLimitOfEachValueAndTheReportNamesTheCut) {
    const auto dir = MakeTempDir("menvara-value-limit");
    const std::filesystem::path path = dir / "huge.olm";
    {
        // The stream lives only in this block: its closing writes out what is still buffered, and
        // the store opened afterwards sees the finished archive.
        std::ofstream out(path, std::ios::binary);
        OlmBuilder b(out);
        OlmMessage small;  // read whole
        small.subject = std::string(kHuge, 'S');
        small.messageId = "small@example.com";
        small.from = {"Ann", "ann@example.com"};
        small.body = "Body\n";
        b.AddMessage(kInbox, small);
        OlmMessage large = small;  // larger than 16 MiB: read in blocks
        large.messageId = "large@example.com";
        // The long name is paired with a short address, which has to come through unharmed.
        large.to = {{std::string(kHuge, 'N'), "bob@example.com"}};
        large.body = std::string(kHuge, 'b');
        b.AddMessage(kInbox, large);
        OlmContactItem contact;
        contact.fields = {{"OPFContactCopyDisplayName", "Ann Lee"}, {"OPFContactCopyNotesPlain", std::string(kHuge, 'c')}};
        AddContactsDocument(b, "Local/Address Book", {contact});
        OlmAppointmentItem event;
        event.summary = "Meeting";
        event.start = "2016-06-09T08:00:00";
        event.end = "2016-06-09T09:00:00";
        event.descriptionPlain = std::string(kHuge, 'e');
        AddCalendarDocument(b, "Local/Calendar", {event});
        b.Finish();
    }
    auto store = std::make_shared<OLMArchiveStore>(path.string(), L"", ":memory:");
    // Stays in force until GetCapturedStderr further down. The captured text is not checked, only
    // kept out of the test's output.
    testing::internal::CaptureStderr();
    ASSERT_EQ(store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);

    // Contacts and events: the document is cut as it is read, and named among the
    // damage found when the archive was opened.
    std::vector<std::string> problems;
    for (const std::wstring& p : store->GetOpenProblems()) problems.push_back(DrovaneStringUtilities::WStringToUTF8(p));
    // One problem for the contacts and one for the calendar. The messages have values past the
    // limit too, but theirs are reported only when they are read.
    ASSERT_EQ(problems.size(), 2u);
    const std::string cutText = " bytes long; only its first ";
    for (const auto& [document, element] : {std::pair{"Local/Address Book/Contacts.xml", "OPFContactCopyNotesPlain"},
                                            std::pair{"Local/Calendar/Calendar.xml", "OPFCalendarEventCopyDescriptionPlain"}}) {
        // A named copy, because a lambda cannot capture a structured binding in C++17.
        const std::string name = document;
        // Looked up by document name, so the order in which the problems are listed does not
        // matter.
        const auto found = std::find_if(problems.begin(), problems.end(),
                                        [&name](const std::string& p) { return p.find(name) != std::string::npos; });
        ASSERT_NE(found, problems.end()) << document;
        // The size named is that of the original value. The search text stops before the number of
        // bytes kept, so this check does not depend on it.
        EXPECT_NE(found->find(std::string("in its item 1, the text of ") + element + " is " + std::to_string(kHuge) +
                              cutText),
                  std::string::npos)
            << *found;
    }
    auto contact = FirstAsset<OLMContactAsset>(*store, {L"On My Computer", L"Address Book", L"Contacts"});
    ASSERT_TRUE(contact);
    const std::string note = contact->GetItem()->GetNotesPlain();
    EXPECT_LE(note.size(), kMaxItemValueBytes);
    EXPECT_GE(note.size(), kMaxItemValueBytes - 16);
    // Only the letter c may occur, so no markup or part of a neighbouring value has slipped into
    // the note.
    EXPECT_EQ(note.find_first_not_of('c'), std::string::npos);
    std::wstring name;
    // A short value in the same contact as the cut one must still be complete.
    EXPECT_TRUE(contact->GetItem()->GetWString(0x3001001F, name));
    EXPECT_EQ(name, L"Ann Lee");

    auto event = FirstAsset<OLMCalendarAsset>(*store, {L"On My Computer", L"Calendar", L"Calendar"});
    ASSERT_TRUE(event);
    std::string description;
    event->GetItem()->GetDescriptionPlain(description);
    EXPECT_LE(description.size(), kMaxItemValueBytes);
    EXPECT_GE(description.size(), kMaxItemValueBytes - 16);

    // Messages: cut when read, whether the document is read whole or in blocks, and
    // each cut reported as damage of that message; the body is not cut.
    auto inbox = store->RetrieveFolderByPath({L"On My Computer", L"Inbox"});
    ASSERT_TRUE(inbox);
    auto log = std::make_shared<Lines>();
    std::vector<std::shared_ptr<OLMEmailMessage>> messages;
    {
        // The scope spans the whole walk over the folder, since the cuts are reported while the
        // messages are read and not when the store is opened.
        const ConversionLogScope scope(log);
        auto it = inbox->CreateIterator(0, nullptr, nullptr, nullptr);
        ASSERT_EQ(it->Begin(), 0);
        while (it->IsValid()) {
            auto asset = std::dynamic_pointer_cast<OLMEmailAsset>(it->Current()->GetAsset());
            ASSERT_TRUE(asset);
            // The messages are kept beyond the iterator and the log scope, because their values
            // are checked only after both are gone.
            messages.push_back(asset->GetItem());
            // The description that names the item in the report shows the start of the subject.
            const std::wstring description = asset->GetDescription();
            EXPECT_NE(description.find(L"Subject : " + std::wstring(4096, L'S') + L"..."), std::wstring::npos);
            // The description holds only the first 4096 characters of the subject, so it stays
            // small although the subject itself runs to megabytes.
            EXPECT_LT(description.size(), 10000u);
            it->Increment();
        }
    }
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& message : messages) {
        std::string subject;
        ASSERT_TRUE(message->GetString(MapiTag::Subject, subject));
        EXPECT_LE(subject.size(), kMaxItemValueBytes);
        EXPECT_GE(subject.size(), kMaxItemValueBytes - 16);
        EXPECT_EQ(subject.find_first_not_of('S'), std::string::npos);
    }
    // Index 1 is the message added second, the one with the long recipient name and the long body.
    auto to = messages[1]->RecipientsBegin();
    ASSERT_NE(to, messages[1]->RecipientsEnd());
    EXPECT_LE(to->GetName().size(), kMaxItemValueBytes);
    EXPECT_EQ(to->GetAddress(), "bob@example.com");
    // A string_view owns nothing, so the message must outlive it; the vector of messages sees to
    // that.
    std::string_view body;
    EXPECT_TRUE(messages[1]->GetStoredBodyView(body));
    EXPECT_EQ(body.size(), kHuge) << "the body is kept whole";

    // The builder writes the subject as the thread topic too.
    ASSERT_EQ(log->lines.size(), 5u);
    const std::string size = " is " + std::to_string(kHuge) + cutText;
    EXPECT_NE(log->lines[0].find("message_00000.xml: the text of OPFMessageCopySubject" + size), std::string::npos)
        << log->lines[0];
    EXPECT_NE(log->lines[1].find("message_00000.xml: the text of OPFMessageCopyThreadTopic" + size), std::string::npos)
        << log->lines[1];
    EXPECT_NE(log->lines[2].find("message_00001.xml: the text of OPFMessageCopySubject" + size), std::string::npos)
        << log->lines[2];
    EXPECT_NE(log->lines[4].find("message_00001.xml: the attribute OPFContactEmailAddressName of emailAddress" + size),
              std::string::npos)
        << log->lines[4];
    // rfind with position 0 can match only at the start of the line, so this tests for a prefix.
    for (const std::string& line : log->lines) EXPECT_EQ(line.rfind("ERROR : ", 0), 0u) << line;
    // The store is closed before its directory is deleted, so that the archive is no longer in
    // use.
    store->CloseStore(nullptr, nullptr);
    std::filesystem::remove_all(dir);
}

}  // namespace
