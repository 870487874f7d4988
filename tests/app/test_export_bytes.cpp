// The exact bytes of exported mail: the samples and a generated archive exported by
// menvara-cli to MBOX and EML, every mail file's digest compared with the table in
// tests/app/export_digests.txt. Boundaries and ids depend only on each message's date,
// so the output is fixed; any change to how mail is written shows here file by file.
//
// After a deliberate change of the written mail, rewrite the table with
// MENVARA_UPDATE_DIGESTS=1 and review the diff.
#include "tests/support/CliRun.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

const fs::path kTable = fs::path(MENVARA_SOURCE_DIR) / "tests/app/export_digests.txt";

// 64-bit FNV-1a of a file's bytes, as 16 hex digits.
std::string FileDigest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    uint64_t hash = 14695981039346656037ull;
    char block[65536];
    while (in) {
        in.read(block, sizeof block);
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            hash ^= static_cast<unsigned char>(block[i]);
            hash *= 1099511628211ull;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool IsMailFile(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".eml" || ext == ".mbox" || path.filename() == "mbox";
}

// "<size> <digest>" of every mail file below root, by relative path.
std::map<std::string, std::string> MailDigests(const fs::path& root, const std::string& prefix) {
    std::map<std::string, std::string> digests;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || !IsMailFile(entry.path())) continue;
        digests[prefix + fs::relative(entry.path(), root).generic_string()] =
            std::to_string(entry.file_size()) + " " + FileDigest(entry.path());
    }
    return digests;
}

std::string Random(size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(bytes, '\0');
    for (auto& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
}

// Mail that takes every path of the writer: attachments around the encoder's block
// sizes, inline parts, embedded messages and message sources with "From " lines,
// bodies with long lines, trailing blanks and non-ASCII text.
void WriteGeneratedArchive(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    OlmBuilder builder(out);
    AddSampleContent(builder);
    const std::string folder = std::string(kOlmLocalMessages) + "/Generated";
    const std::string embedded =
        "From: a@example.com\r\nSubject: inner\r\n\r\nFrom here on\r\n>From there\r\nend\r\n";
    unsigned n = 0;
    auto message = [&](std::string subject) {
        OlmMessage m;
        m.subject = std::move(subject);
        m.messageId = "gen-" + std::to_string(++n) + "@example.com";
        m.from = {"Ann Example", "ann@example.com"};
        m.to = {{"Ben", "ben@example.com"}, {"Cl\xC3\xA9o", "cleo@example.com"}};
        m.sentTime = "2020-02-0" + std::to_string(1 + n % 9) + "T10:00:0" + std::to_string(n % 10);
        m.body = "Hello\nFrom the start of a line\n>From quoted\n" + std::string(200, 'x') + " \ntrailing tab\t";
        return m;
    };
    for (size_t size : {size_t{0}, size_t{1}, size_t{56}, size_t{57}, size_t{58}, size_t{5700}, size_t{5701},
                        size_t{65536}, size_t{300000}}) {
        OlmMessage m = message("Attachment of " + std::to_string(size) + " bytes");
        m.attachments = {{"data-" + std::to_string(size) + ".bin", "application/octet-stream", "",
                          Random(size, static_cast<unsigned>(size))}};
        builder.AddMessage(folder, m);
    }
    {
        OlmMessage m = message("Inline and other parts \xE2\x82\xAC");
        m.htmlBody = "<html><body><p>Picture</p><img src=\"cid:pic1\"></body></html>";
        m.attachments = {{"pic.png", "image/png", "pic1", Random(40000, 7)},
                         {"note.txt", "text/plain", "", "plain text\nFrom a line\n"},
                         {"inner.eml", "message/rfc822", "", embedded},
                         {"report.txt", "message/delivery-status", "", "Reporting-MTA: dns; x\r\nFrom x\r\n"},
                         {"gone.bin", "application/octet-stream", "", "", false, true}};
        builder.AddMessage(folder, m);
    }
    {
        OlmMessage m = message("Large body");
        m.body.clear();
        std::mt19937 random(11);
        for (int line = 0; line < 3000; ++line) {
            m.body += line % 7 == 0 ? "From line " : "text ";
            m.body += std::string(random() % 150, static_cast<char>('a' + line % 26));
            m.body += line % 5 == 0 ? "\r\n" : "\n";
        }
        builder.AddMessage(folder, m);
    }
    {
        OlmMessage m = message("With source");
        m.source = "From: src@example.com\r\nTo: x@example.com\r\nSubject: source\r\n\r\nFrom the source\r\n"
                   ">From quoted\r\nlast line";
        builder.AddMessage(folder, m);
    }
    builder.Finish();
}

class ExportBytes : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-export-bytes"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(ExportBytes, MailFilesKeepTheirExactBytes) {
    MENVARA_SAMPLE_OR_SKIP(sample, "SampleOLM.olm");
    MENVARA_SAMPLE_OR_SKIP(corrupted, "Corrupted.olm");
    const fs::path generated = m_dir / "Generated.olm";
    WriteGeneratedArchive(generated);

    // Exported as they are, and again with every body of every message left in the
    // archive and streamed from there (the real HTML bodies of the samples then go
    // through the streaming HTML-to-text conversion): the bytes must not change.
    std::map<std::string, std::string> actual, streamed;
    for (const bool stream : {false, true}) {
        if (stream) setenv("MENVARA_LARGE_DOCUMENT_BYTES", "1", 1);
        for (const std::string format : {"mbox", "eml"}) {
            const fs::path to = m_dir / (format + (stream ? "-streamed" : ""));
            const CliRun run = RunMenvaraCli("export --format " + format + " --to '" + to.string() + "' '" +
                                                 sample.string() + "' '" + corrupted.string() + "' '" +
                                                 generated.string() + "'",
                                             m_dir);
            // The outcome is the export tests' business; these bytes are what was written.
            ASSERT_GE(run.exitCode, 0) << run.out << run.err;
            for (const auto& [file, digest] : MailDigests(to / "Converted Data", format + "/"))
                (stream ? streamed : actual)[file] = digest;
        }
        if (stream) unsetenv("MENVARA_LARGE_DOCUMENT_BYTES");
    }
    ASSERT_GT(actual.size(), 20u);
    EXPECT_EQ(streamed, actual);

    if (const char* update = std::getenv("MENVARA_UPDATE_DIGESTS"); update && std::string(update) == "1") {
        std::ofstream table(kTable, std::ios::trunc);
        for (const auto& [file, digest] : actual) table << digest << " " << file << "\n";
        GTEST_SKIP() << "rewrote " << kTable;
    }

    std::map<std::string, std::string> expected;
    std::ifstream table(kTable);
    ASSERT_TRUE(table) << kTable;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string size, digest;
        fields >> size >> digest;
        fields.get();
        std::string file;
        std::getline(fields, file);
        expected[file] = size + " " + digest;
    }
    for (const auto& [file, digest] : expected) {
        const auto found = actual.find(file);
        if (found == actual.end()) ADD_FAILURE() << "not written: " << file;
        else EXPECT_EQ(found->second, digest) << file;
    }
    for (const auto& [file, digest] : actual)
        if (!expected.count(file)) ADD_FAILURE() << "written but not in the table: " << file;
}

// Messages whose attachments are larger than every buffer on the way meet a file-size
// limit part way: MBOX cuts the entry that met it back out, EML leaves no file (nor
// a temporary one) for it; every message that stays is whole.
TEST_F(ExportBytes, StreamedMessagesThatMeetAFileSizeLimitLeaveNothingPartial) {
    constexpr size_t kAttachment = 700 * 1024;
    const fs::path archive = m_dir / "large.olm";
    {
        std::ofstream out(archive, std::ios::binary);
        OlmBuilder builder(out);
        for (int i = 0; i < 6; ++i) {
            OlmMessage m;
            m.subject = "Large " + std::to_string(i);
            m.from = {"Ann", "ann@example.com"};
            m.body = "Body\n";
            m.attachments = {{"large.bin", "application/octet-stream", "", Random(kAttachment, 100 + i)}};
            builder.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", m);
        }
        builder.Finish();
    }
    // Whole messages and their attachment sizes, as Python reads them: one line
    // "<file or mbox> <attachment bytes>" per message; stray files are listed too.
    const std::string check = R"PY(
import email, email.policy, mailbox, os, sys
for folder, _, files in os.walk(sys.argv[1]):
    for name in sorted(files):
        path = os.path.join(folder, name)
        if name.endswith('.mbox'):
            messages = [m.as_bytes() for m in mailbox.mbox(path, create=False)]
        elif name.endswith('.eml'):
            messages = [open(path, 'rb').read()]
        else:
            if not name.endswith('.txt'):
                print('STRAY', name)
            continue
        for raw in messages:
            msg = email.message_from_bytes(raw, policy=email.policy.default)
            sizes = [len(p.get_payload(decode=True)) for p in msg.walk() if p.get_filename()]
            print(name[-4:], *sizes)
)PY";
    std::ofstream(m_dir / "check.py") << check;
    const std::string cli =
        std::string(std::getenv("MENVARA_BIN_DIR") ? std::getenv("MENVARA_BIN_DIR") : "bin") + "/menvara-cli";
    for (const std::string format : {"mbox", "eml"}) {
        SCOPED_TRACE(format);
        const fs::path to = m_dir / format;
        fs::create_directories(to);
        // Each message takes about 970 KB: one or two fit in the mailbox (the shell
        // counts ulimit -f in blocks of 512 or 1024 bytes), none in an EML file.
        const std::string limit = format == "mbox" ? "2048" : "800";
        const int code = RunShell("ulimit -f " + limit + "; '" + cli + "' export --format " + format + " --to '" +
                                  to.string() + "' '" + archive.string() + "' > '" + (m_dir / "out").string() + "' 2>&1");
        EXPECT_EQ(code, 2) << ReadFileBytes(m_dir / "out");
        const int read = RunShell(std::string(MENVARA_PYTHON) + " '" + (m_dir / "check.py").string() + "' '" +
                                  to.string() + "' > '" + (m_dir / "found").string() + "' 2>&1");
        const std::string found = ReadFileBytes(m_dir / "found");
        ASSERT_EQ(read, 0) << found;
        EXPECT_EQ(found.find("STRAY"), std::string::npos) << found;
        const std::string whole = (format == "mbox" ? "mbox" : ".eml") + std::string(" ") + std::to_string(kAttachment);
        size_t messages = 0;
        for (size_t at = 0; at < found.size();) {
            const size_t end = found.find('\n', at);
            EXPECT_EQ(found.substr(at, end - at), whole);
            ++messages;
            at = end + 1;
        }
        if (format == "mbox") {
            EXPECT_GE(messages, 1u) << found << ReadFileBytes(m_dir / "out");
            EXPECT_LE(messages, 2u) << found;
        } else {
            EXPECT_EQ(messages, 0u) << found << ReadFileBytes(m_dir / "out");
        }
    }
}

}  // namespace

// A large message document is read without its body, which is then streamed from the
// archive entry: the exported bytes are those of the document read whole.
TEST_F(ExportBytes, BodiesLeftInTheArchiveGiveTheSameBytes) {
    const fs::path archive = m_dir / "bodies.olm";
    const std::string folder = std::string(kOlmLocalMessages) + "/Inbox";
    std::string body;
    std::mt19937 random(5);
    for (int line = 0; body.size() < (size_t{3} << 20); ++line) {
        body += line % 11 == 0 ? "From here " : line % 13 == 0 ? ">From there " : "a & b <c> \"d\" \xC3\xA9 ";
        body += std::string(random() % 120, static_cast<char>('a' + line % 26));
        body += line % 3 == 0 ? " \r\n" : line % 17 == 0 ? "\t\n" : "\n";
    }
    {
        std::ofstream out(archive, std::ios::binary);
        OlmBuilder builder(out);
        OlmMessage m;
        m.subject = "Plain";
        m.from = {"Ann", "ann@example.com"};
        m.body = body;
        m.attachments = {{"large.bin", "application/octet-stream", "", Random(700 * 1024, 3)}};
        builder.AddMessage(folder, m);
        m.subject = "Html";
        m.htmlBody = "<html><body><p>short</p></body></html>";
        m.attachments.clear();
        builder.AddMessage(folder, m);
        // References, CDATA sections and comments as other writers of the format use them.
        m.subject = "Markup";
        m.htmlBody.clear();
        m.body = "@BODY@";
        std::string xml = OlmBuilder::MessageXml(m, {});
        std::string markup;
        for (int k = 0; markup.size() < (size_t{2} << 20); ++k)
            markup += "t&#233;&#x20AC;&amp;&lt;&#0;gone\r\n<![CDATA[<raw> & ]]]]>\r<!-- c -->  \n" +
                      std::string(static_cast<size_t>(k % 90), 'z') + "&unknown; &#12x;\r\n";
        xml.replace(xml.find("@BODY@"), 6, markup);
        builder.AddDocument(folder + "/message_00099.xml", xml);
        // A large HTML body beside a large plain body: both are left in the archive, the
        // HTML is scanned for the content IDs it refers to, converted to the plain
        // alternative and written as the HTML part, each as it passes.
        m = OlmMessage();
        m.subject = "Large HTML";
        m.from = {"Ann", "ann@example.com"};
        m.body = body.substr(0, size_t{2} << 20);
        m.htmlBody = "<html><head><style>p { color: red }</style><title>T</title></head><body>\r\n";
        for (int k = 0; m.htmlBody.size() < (size_t{3} << 20); ++k) {
            m.htmlBody += "<p class=\"x\">Paragraph " + std::to_string(k) + " caf&eacute; &amp; &lt;tag&gt; &#8364;&nbsp;" +
                          std::string(static_cast<size_t>(k % 70), 'w') + "</p>\n";
            if (k % 50 == 0) m.htmlBody += "<ul><li>one</li><li>two <b>bold</b> <i>it</i></li></ul><br>\r\n";
            if (k % 80 == 0) m.htmlBody += "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>\n";
            if (k % 97 == 0) m.htmlBody += "<!-- comment --><div><span>in</span><span>line</span></div>\n";
            if (k == 1000) m.htmlBody += "<img src=\"cid:big%2Dpic\" alt=\"\">From here\n";
            // A URL far longer than any content ID, holding the reference that counts.
            if (k == 2000) m.htmlBody += "<img src=\"cid:" + std::string(5000, 'u') + "cid:other\">\n";
        }
        m.htmlBody += "</body></html>";
        m.attachments = {{"pic.png", "image/png", "big-pic", Random(30000, 8)},
                         {"other.png", "image/png", "other", Random(20000, 9)},
                         {"file.bin", "application/octet-stream", "", Random(10000, 10)}};
        builder.AddMessage(folder, m);
        // A large MIME source, written as it stands.
        m = OlmMessage();
        m.subject = "Large source";
        m.source = "From: src@example.com\r\nTo: x@example.com\r\nSubject: large source\r\n\r\n";
        for (int k = 0; m.source.size() < (size_t{2} << 20); ++k)
            m.source += k % 9 == 0 ? "From the source\n" : k % 4 == 0 ? ">From quoted\r\n" : "line " + std::to_string(k) + "\r\n";
        builder.AddMessage(folder, m);
        builder.Finish();
    }
    const std::string cli =
        std::string(std::getenv("MENVARA_BIN_DIR") ? std::getenv("MENVARA_BIN_DIR") : "bin") + "/menvara-cli";
    for (const std::string format : {"mbox", "eml"}) {
        SCOPED_TRACE(format);
        std::map<std::string, std::string> digests[2];
        for (int streamed = 0; streamed < 2; ++streamed) {
            const fs::path to = m_dir / (format + std::to_string(streamed));
            fs::create_directories(to);
            const std::string setting = streamed ? "MENVARA_LARGE_DOCUMENT_BYTES=1048576 " : "";
            const int code = RunShell(setting + "'" + cli + "' export --format " + format + " --to '" + to.string() +
                                      "' '" + archive.string() + "' > '" + (m_dir / "out").string() + "' 2>&1");
            EXPECT_EQ(code, 0) << ReadFileBytes(m_dir / "out");
            digests[streamed] = MailDigests(to, "");
        }
        EXPECT_FALSE(digests[0].empty());
        if (format == "eml") {
            EXPECT_EQ(digests[0].size(), 5u);
        }
        EXPECT_EQ(digests[0], digests[1]);
    }
    // Both referenced pictures are inline, the file is not.
    std::string eml;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir / "eml1"))
        if (entry.path().filename().string().find("Large HTML") != std::string::npos) eml = ReadFileBytes(entry.path());
    ASSERT_FALSE(eml.empty());
    EXPECT_NE(eml.find("Content-ID: <big-pic>\r\nContent-Disposition: inline"), std::string::npos);
    EXPECT_NE(eml.find("Content-ID: <other>\r\nContent-Disposition: inline"), std::string::npos);
    EXPECT_NE(eml.find("Content-Disposition: attachment; filename=\"file.bin\""), std::string::npos);
}
