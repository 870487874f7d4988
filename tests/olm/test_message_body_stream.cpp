// A message document read without its body's text, and that text read back from
// the archive entry: the text must be the one the parser gives for the whole
// document, whatever references, line ends, CDATA sections and comments it holds.
#include "olm/OLMEmailMessage.h"
#include "olm/OLMFileProxy.h"
#include "olm/OLMMessageBodyStream.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

using namespace menvara::test;

namespace {

constexpr uint64_t kKeep = 64;

std::string Document(const std::string& bodyXml) {
    return "<?xml version=\"1.0\"?>\n<emails><email><OPFMessageCopySubject xml:space=\"preserve\">S &amp; T"
           "</OPFMessageCopySubject><!-- <OPFMessageCopyBody> --><OPFMessageCopyBody xml:space=\"preserve\">" +
           bodyXml + "</OPFMessageCopyBody ><OPFMessageGetIsRead>1E0</OPFMessageGetIsRead></email></emails>";
}

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t k = 0; k < times; ++k) out += piece;
    return out;
}

// The document as the only entry of an archive, opened.
struct OneEntryArchive {
    explicit OneEntryArchive(const std::string& document, const ZipEntryOptions& options = {},
                             const ZipFinishOptions& finish = {})
        : path(MakeTempDir("menvara-body") / "a.olm") {
        WriteFileBytes(path, BuildZip([&](ZipWriter& zip) { zip.AddFile("m.xml", document, options); }, finish));
        proxy = std::make_shared<OLMFileProxy>(path.string());
        EXPECT_TRUE(proxy->Open());
        ZipEntryInfo info;
        EXPECT_TRUE(proxy->NextEntry(info));
        position = info.position;
    }
    bool Read(ByteVector& bytes) {
        const bool read = ReadMessageDocumentWithoutBody(*proxy, position, kKeep, bytes, bodies);
        const OLMDeferredText* text = bodies.Find(OLMBodyElement::Text);
        hasDeferred = text != nullptr;
        if (text) deferred = *text;
        return read;
    }

    std::filesystem::path path;
    std::shared_ptr<OLMFileProxy> proxy;
    uint64_t position = 0;
    OLMDeferredBodies bodies;
    OLMDeferredText deferred;
    bool hasDeferred = false;
};

struct BodyCase {
    const char* name;
    // Makes the body's markup when the case runs: some are megabytes, which every
    // run of the test program would otherwise build.
    std::string (*xml)();
};

// Reads the document stored and deflated.
class BodyStream : public ::testing::TestWithParam<BodyCase> {
protected:
    void Check(const std::string& document, ZipMethod method, bool centralDirectory = true) {
        ZipEntryOptions options;
        options.method = method;
        ZipFinishOptions finish;
        finish.centralDirectory = centralDirectory;
        OneEntryArchive archive(document, options, finish);
        if (!centralDirectory) {
            ASSERT_EQ(archive.proxy->GetMode(), OLMFileProxy::Mode::LocalHeaders);
        }
        OLMFileProxy& proxy = *archive.proxy;
        std::string whole;
        ASSERT_TRUE(OLMEmailMessage(document.data(), document.size(), {}).GetBody(whole));

        ByteVector bytes;
        ASSERT_TRUE(archive.Read(bytes));
        ASSERT_TRUE(archive.hasDeferred);
        const OLMDeferredText deferred = archive.deferred;
        EXPECT_LT(bytes.size(), document.size());
        OLMEmailMessage reduced(std::move(bytes), {});
        ASSERT_FALSE(reduced.HasParseError());
        std::string subject;
        EXPECT_TRUE(reduced.GetString(MapiTag::Subject, subject));
        EXPECT_EQ(subject, "S & T");
        EXPECT_TRUE(reduced.IsRead());

        std::string streamed;
        size_t pieces = 0;
        ASSERT_TRUE(ReadDeferredText(proxy, deferred, [&](std::string_view piece) {
            streamed += piece;
            ++pieces;
        }));
        EXPECT_EQ(streamed.size(), whole.size());
        EXPECT_TRUE(streamed == whole) << "first difference at "
                                       << std::mismatch(streamed.begin(), streamed.end(), whole.begin(), whole.end())
                                                  .first -
                                              streamed.begin();
        if (whole.size() > 200000) {
            EXPECT_GT(pieces, 1u);  // handed out in pieces, not whole
        }

        // The message reads its body from the archive too.
        ByteVector again;
        ASSERT_TRUE(archive.Read(again));
        OLMEmailMessage message(std::move(again), {});
        message.SetDeferredBodies(archive.bodies, archive.proxy, document.size());
        std::string viaMessage;
        ASSERT_TRUE(message.GetBody(viaMessage));
        EXPECT_TRUE(viaMessage == whole);
        EXPECT_EQ(message.GetSize(), document.size());
        OLMDeferredText where;
        EXPECT_TRUE(message.GetDeferredBody(where));
    }
};

TEST_P(BodyStream, GivesTheTextOfTheWholeDocument) {
    const std::string document = Document(GetParam().xml());
    Check(document, ZipMethod::Stored);
    Check(document, ZipMethod::Deflated);
    Check(document, ZipMethod::Stored, false);  // read through the local headers
}

const std::string kMixed =
    "a &amp; b &lt;c&gt; &quot;d&apos; &#65;&#x42;&#x1f600;&#233;&#1114111;\r\n"
    "<![CDATA[ <b>&amp;\r\n]]]]>\r <!-- -- > --> \r\n";

INSTANTIATE_TEST_SUITE_P(
    Forms, BodyStream,
    ::testing::Values(
        BodyCase{"References", [] { return Repeat("x &amp; &lt;&gt;&quot;&apos; &#65;&#x42;&#X43;&#x1F600; &#233;", 4); }},
        BodyCase{"NotReferences",
                 [] { return Repeat("&foo; &am; &ampx; &#; &#x; &#12a; & && &#x&amp; &#-1; &lt", 3); }},
        BodyCase{"LineEnds", [] { return Repeat("one\r\ntwo\rthree\n\r\n\r\r\n", 8); }},
        BodyCase{"CData",
                 [] {
                     return "x<![CDATA[ <b>&amp;\r\n]]]]>y<![CDATA[]]><![CDATA[\r]]>\nz" + std::string(80, 'q');
                 }},
        BodyCase{"WhiteSpaceRunsBetweenMarkup",
                 [] {
                     return "  \r\n <![CDATA[c]]>  \r\n <!-- note --> text <!----> \t\n<![CDATA[" +
                            std::string(80, 'd') + "]]>\n ";
                 }},
        BodyCase{"ZeroReferenceEndsItsRun",
                 [] { return "ab&#0;cd &amp;<![CDATA[e]]>f&#x100000000;g" + std::string(80, 'h'); }},
        BodyCase{"Utf8AndWideReferences", [] { return Repeat("\xc3\xa9t\xc3\xa9 &#xFFFF;&#x10FFFF;&#xD800;", 6); }},
        // White space runs longer than what is held in memory: kept before text,
        // dropped before markup.
        BodyCase{"LongWhiteSpaceRuns",
                 [] { return Repeat(" \t\r\n", 400000) + "text" + Repeat("\n ", 700000) + "<!-- c -->x"; }},
        // Larger than a read block, so references, line ends and markup meet its edges.
        BodyCase{"AcrossBlocks", [] { return Repeat(kMixed, 30000); }}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(BodyStream, DocumentsItCannotFollowAreLeftToTheWholeRead) {
    const std::string big(200, 'x');
    const struct {
        std::string document;
        bool read;
        bool deferred;
    } cases[] = {
        {Document(big + "<b>inner</b>"), false, false},         // an element inside the body
        {Document(big + "<?pi x?>"), false, false},             // a processing instruction
        {Document(big + "</OPFMessageCopyBodyX>"), false, false},  // a mismatched end tag
        {Document(big + std::string(1, '\0')), false, false},   // a NUL byte
        {"<!DOCTYPE e [<!ENTITY a \"b\">]>" + Document(big), false, false},
        {Document("short"), true, false},                       // too short to leave out
        {"<emails><email><OPFMessageCopyBody/></email></emails>" + big, true, false},
        {Document(big).substr(0, 300), false, false},           // cut inside the body
    };
    for (const auto& c : cases) {
        OneEntryArchive archive(c.document);
        ByteVector bytes;
        EXPECT_EQ(archive.Read(bytes), c.read) << c.document;
        EXPECT_EQ(archive.hasDeferred, c.deferred) << c.document;
        if (c.read) EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.document);
        else EXPECT_TRUE(bytes.empty());
    }
}

// The plain body, the HTML body and the MIME source are each left out when long, in
// any order, and each reads back as the parser gives it; short ones, empty ones and a
// second element of a name stay in the document.
TEST(BodyStream, EveryLongBodyElementIsLeftInTheArchive) {
    const std::string longText = Repeat("x &amp; &lt;p&gt;\r\n<![CDATA[<b>]]>", 20);
    const std::string element[] = {"OPFMessageCopyBody", "OPFMessageCopyHTMLBody", "OPFMessageCopySource"};
    auto xml = [](const std::string& name, const std::string& content) {
        return "<" + name + " xml:space=\"preserve\">" + content + "</" + name + ">";
    };
    const struct {
        std::string inner;
        std::vector<OLMBodyElement> left;
    } cases[] = {
        {xml(element[0], longText) + xml(element[1], longText) + xml(element[2], longText),
         {OLMBodyElement::Text, OLMBodyElement::Html, OLMBodyElement::Source}},
        {xml(element[2], longText) + "<OPFMessageGetHasHTML>1E0</OPFMessageGetHasHTML>" + xml(element[1], longText) +
             xml(element[0], "short"),
         {OLMBodyElement::Html, OLMBodyElement::Source}},
        {"<" + element[0] + "/>" + xml(element[1], longText), {OLMBodyElement::Html}},
        {xml(element[1], "first") + xml(element[1], longText) + xml(element[0], longText), {OLMBodyElement::Text}},
        {xml(element[0], longText) + "<OPFMessageCopyAttachmentList/>", {OLMBodyElement::Text}},
    };
    auto textOf = [](pugi::xml_node node) {
        std::string text;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
        return text;
    };
    for (const auto& c : cases) {
        const std::string document = "<?xml version=\"1.0\"?>\n<emails><email><OPFMessageCopySubject>S</OPFMessageCopySubject>" +
                                     c.inner + "<OPFMessageGetIsRead>1E0</OPFMessageGetIsRead></email></emails>";
        SCOPED_TRACE(c.inner.substr(0, 120));
        pugi::xml_document whole;
        ASSERT_TRUE(whole.load_string(document.c_str(), pugi::parse_full));
        OneEntryArchive archive(document);
        ByteVector bytes;
        ASSERT_TRUE(archive.Read(bytes));
        OLMEmailMessage reduced(std::move(bytes), {});
        ASSERT_FALSE(reduced.HasParseError());
        EXPECT_TRUE(reduced.IsRead());
        for (size_t k = 0; k < kOLMBodyElementCount; ++k) {
            const auto which = static_cast<OLMBodyElement>(k);
            const bool left = std::find(c.left.begin(), c.left.end(), which) != c.left.end();
            const OLMDeferredText* deferred = archive.bodies.Find(which);
            ASSERT_EQ(deferred != nullptr, left) << element[k];
            const std::string expected = textOf(whole.child("emails").child("email").child(element[k].c_str()));
            if (left) {
                std::string streamed;
                ASSERT_TRUE(ReadDeferredText(*archive.proxy, *deferred, [&](std::string_view p) { streamed += p; }));
                EXPECT_EQ(streamed, expected) << element[k];
                EXPECT_EQ(textOf(reduced.Element().child(element[k].c_str())), "");
            } else {
                EXPECT_EQ(textOf(reduced.Element().child(element[k].c_str())), expected);
            }
        }
    }
}

TEST(BodyStream, ADamagedEntryIsLeftToTheWholeRead) {
    // The checksum is checked as the document passes: a mismatch sends the entry to
    // the whole read, which names the damage.
    const std::string document = Document(std::string(500, 'x'));
    ZipEntryOptions options;
    options.corruptCrc = true;
    OneEntryArchive archive(document, options);
    ByteVector bytes;
    EXPECT_FALSE(archive.Read(bytes));
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
