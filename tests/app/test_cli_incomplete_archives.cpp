// Archives that end early: an export or a copy that stopped between two entries
// leaves a file with no central directory and no end record. menvara-cli export
// converts every item that is there and says, on standard output and in the
// detailed report, where the archive ends, with the exit status of named damage;
// menvara-cli list lists what is there and says the same on standard error.
#include "tests/support/ReportText.h"
#include "tests/support/CliRun.h"
#include "tests/support/MailboxDigest.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipLocalHeaders.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 10;
// SampleOLM.olm: the local header of its middle entry (62 of 124 in central-directory order).
constexpr size_t kSampleMiddleEntry = 719804;

std::string Subject(int i) { return "Message " + std::to_string(i); }

// Ten messages in the Inbox, one entry each; `cut` becomes the offset where the
// sixth one's local header begins.
std::string TenMessages(size_t& cut) {
    std::ostringstream out;
    OlmBuilderOptions options;
    options.folderEntries = false;
    OlmBuilder b(out, options);
    for (int i = 0; i < kMessages; ++i) {
        if (i == 5) cut = b.Writer().BytesWritten();
        OlmMessage m;
        m.subject = Subject(i);
        m.from = {"Sender", "sender@example.com"};
        m.to = {{"Reader", "reader@example.com"}};
        m.body = "Body of message " + std::to_string(i) + "\n";
        b.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", m);
    }
    b.Finish();
    return out.str();
}

// Message documents whose every byte the file holds, counted from its local
// headers without the archive reader.
size_t WholeMessageEntries(const std::string& bytes) {
    size_t n = 0;
    for (const LocalHeaderRecord& r : WalkLocalHeaders(bytes)) {
        const bool message = r.name.find("/com.microsoft.__Messages/") != std::string::npos &&
                             r.name.find("/com.microsoft.__Attachments/") == std::string::npos &&
                             r.name.size() > 4 && r.name.compare(r.name.size() - 4, 4, ".xml") == 0;
        if (message && r.dataOffset + r.compressedSize <= bytes.size()) ++n;
    }
    return n;
}

class IncompleteArchive : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-incomplete"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(IncompleteArchive, ExportConvertsWhatIsThereAndSaysWhereTheArchiveEnds) {
    size_t cut = 0;
    const std::string tenMessages = TenMessages(cut);
    struct Case {
        std::string label;
        std::string bytes;
        bool incomplete;
        std::vector<std::string> subjects;  // expected in the mailboxes; empty: count only
        size_t messages;
    };
    std::vector<Case> cases = {
        {"intact", tenMessages, false, {}, kMessages},
        {"cut after the fifth message", tenMessages.substr(0, cut), true, {}, 5},
    };
    for (int i = 0; i < kMessages; ++i) cases[0].subjects.push_back(Subject(i));
    for (int i = 0; i < 5; ++i) cases[1].subjects.push_back(Subject(i));
    if (const fs::path sample = SamplePath("SampleOLM.olm"); !sample.empty()) {
        const std::string bytes = ReadFileBytes(sample).substr(0, kSampleMiddleEntry);
        // The cut falls where the next entry's local header would begin.
        const std::string tail = ReadFileBytes(sample).substr(kSampleMiddleEntry, 4);
        ASSERT_EQ(tail, std::string("PK\x03\x04", 4));
        const size_t messages = WholeMessageEntries(bytes);
        EXPECT_EQ(messages, 7u);  // of its 22
        cases.push_back({"SampleOLM.olm cut before its middle entry", bytes, true, {}, messages});
    } else if (SamplesRequired()) {
        ADD_FAILURE() << "sample SampleOLM.olm not found in " << MENVARA_SAMPLES_DIR << " (MENVARA_REQUIRE_SAMPLES=1)";
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path dir = m_dir / std::to_string(&c - cases.data());
        fs::create_directories(dir / "out");
        WriteFileBytes(dir / "archive.olm", c.bytes);
        const CliRun run = RunMenvaraCli(
            "export --format mbox --to '" + (dir / "out").string() + "' '" + (dir / "archive.olm").string() + "'",
            dir);
        const fs::path converted = dir / "out" / "Converted Data";
        const std::string report = ReadFileBytes(converted / "Detailed Conversion Report.txt");
        const std::string line = "ERROR : " + IncompleteSentence(c.bytes.size());
        if (c.incomplete) {
            EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
            EXPECT_EQ(run.out.rfind("Operation failed.\n", 0), 0u) << run.out;
            EXPECT_NE(run.out.find("\nOperation failed. Please look for ERROR in export log emitted above.\n"),
                      std::string::npos)
                << run.out;
            EXPECT_EQ(run.out.find("Operation completed"), std::string::npos) << run.out;
            EXPECT_EQ(Count(run.out, "\n" + line + "\n"), 1u) << run.out;
            EXPECT_EQ(Count(report, "\r\n" + line + "\r\n"), 1u) << report;
            // Nothing else is damaged: no count of damaged parts, no other ERROR line.
            EXPECT_EQ(run.out.find("damaged part(s)"), std::string::npos) << run.out;
            EXPECT_EQ(Count(report, "ERROR : "), 1u) << report;
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_NE(run.out.find("\nOperation completed successfully.\n"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
            EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
        }

        // Every message before the cut, as Python's mailbox reads them.
        std::vector<std::string> digest;
        for (const std::string& entry : MailboxDigest(converted, dir))
            if (entry.rfind("M\t", 0) == 0) digest.push_back(entry.substr(2));
        EXPECT_EQ(digest.size(), c.messages);
        if (!c.subjects.empty()) {
            std::vector<std::string> expected = c.subjects;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(digest, expected);
        }
    }
}

TEST_F(IncompleteArchive, ListPrintsTheTreeThereIsAndNamesTheArchiveOnStandardError) {
    size_t cut = 0;
    const std::string whole = TenMessages(cut);
    WriteFileBytes(m_dir / "cut.olm", whole.substr(0, cut));
    WriteFileBytes(m_dir / "whole.olm", whole);
    const std::string cutPath = (m_dir / "cut.olm").string();

    const CliRun run = RunMenvaraCli("list '" + cutPath + "' '" + (m_dir / "whole.olm").string() + "'", m_dir);
    // A listing that shows all there is ends as any other listing.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "cut.olm\n"
              "  On My Computer\n"
              "    Inbox  [5]\n"
              "whole.olm\n"
              "  On My Computer\n"
              "    Inbox  [10]\n");
    EXPECT_EQ(Count(run.err, "menvara-cli: " + cutPath + ": " + IncompleteSentence(cut) + "\n"), 1u) << run.err;
    EXPECT_EQ(Count(run.err, "The archive is incomplete"), 1u) << run.err;
    EXPECT_EQ(run.err.find("menvara-cli: " + (m_dir / "whole.olm").string()), std::string::npos) << run.err;
}

}  // namespace
