// Archives whose tree shows no folder at all: every item lost behind a whole
// folder entry, or the archive cut short right after one. Nothing of them can be
// chosen, yet menvara-cli export names each with what its opening found, on
// standard output and in the detailed report, and fails (exit 2). A source whose
// folders are exported says it once, before its first folder.
#include "tests/support/ReportText.h"
#include "tests/support/CliRun.h"
#include "tests/support/FolderlessArchives.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

// SampleOLM.olm: the end of its first folder entry ("Local/Address Book/"), where
// its contacts document's local header begins.
constexpr size_t kSampleAfterFirstFolder = 1833;

class ArchiveWithoutFolders : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-no-folders"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(ArchiveWithoutFolders, ExportNamesWhatWasLostAndFails) {
    const FolderlessArchives archives = BuildFolderlessArchives();

    struct Case {
        std::string label;
        std::string bytes;
        std::string screenError;               // the ERROR line on screen and in the report (a pattern)
        std::vector<std::string> reportNames;  // what the report's other ERROR lines name
        size_t folders;                        // folders exported
        bool failedItems;                      // items counted as failed
    };
    // The count of damaged parts is the reader's; each part is named in the report.
    const std::string damagedParts =
        "ERROR : [1-9][0-9]* damaged part\\(s\\) of this source were found; they are named in the detailed report\\.";
    std::vector<Case> cases = {
        // The directory names the lost entries: each is named, and its item counted as failed.
        {"every item zeroed, the directory whole",
         archives.zeroed,
         damagedParts,
         {"Local/Address Book/Contacts.xml", "Inbox/message_00000.xml", "Inbox/message_00001.xml",
          "Inbox/message_00002.xml"},
         0,
         true},
        {"cut right after a folder entry", archives.cutAfterFolder,
         "ERROR : " + IncompleteSentence(archives.contactsHeader), {}, 0, false},
        // The contacts and an empty Inbox are there: the source is said before them, once.
        {"cut right after a mail folder entry", archives.whole.substr(0, archives.afterInboxFolder),
         "ERROR : " + IncompleteSentence(archives.afterInboxFolder), {}, 4, false},
    };
    if (const fs::path sample = SamplePath("SampleOLM.olm"); !sample.empty()) {
        const std::string bytes = ReadFileBytes(sample);
        ASSERT_EQ(bytes.substr(kSampleAfterFirstFolder, 4), std::string("PK\x03\x04", 4));
        cases.push_back({"SampleOLM.olm cut after its first folder entry", bytes.substr(0, kSampleAfterFirstFolder),
                         "ERROR : " + IncompleteSentence(kSampleAfterFirstFolder), {}, 0, false});
    } else if (SamplesRequired()) {
        ADD_FAILURE() << "sample SampleOLM.olm not found in " << MENVARA_SAMPLES_DIR << " (MENVARA_REQUIRE_SAMPLES=1)";
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path dir = m_dir / std::to_string(&c - cases.data());
        fs::create_directories(dir / "out");
        const fs::path path = dir / "archive.olm";
        WriteFileBytes(path, c.bytes);
        const CliRun run =
            RunMenvaraCli("export --format mbox --to '" + (dir / "out").string() + "' '" + path.string() + "'", dir);
        const fs::path converted = dir / "out" / "Converted Data";
        const std::string report = ReadFileBytes(converted / "Detailed Conversion Report.txt");

        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_EQ(run.out.rfind("Operation failed.\n", 0), 0u) << run.out;
        EXPECT_EQ(Count(run.out, "\nOperation failed. Please look for ERROR in export log emitted above.\n"), 1u)
            << run.out;
        EXPECT_EQ(run.out.find("Operation completed"), std::string::npos) << run.out;
        // The source is named once, with what its opening found.
        EXPECT_EQ(Count(run.out, "\nProcessing Content From: " + path.string() + "\n"), 1u) << run.out;
        EXPECT_EQ(Count(report, "Processing Content From: " + path.string() + "\r\n"), 1u) << report;
        const std::regex error("(^|\\r?\\n)" + c.screenError + "\\r?\\n");
        const auto matches = [&](const std::string& text) {
            return std::distance(std::sregex_iterator(text.begin(), text.end(), error), std::sregex_iterator());
        };
        EXPECT_EQ(matches(run.out), 1) << run.out;
        EXPECT_EQ(matches(report), 1) << report;
        for (const std::string& name : c.reportNames) {
            EXPECT_TRUE(std::regex_search(report, std::regex("\\r\\nERROR : [^\\r]*" + name + "[^\\r]*\\r\\n")))
                << name << "\n" << report;
        }
        EXPECT_EQ(Count(run.out, "Begin processing Folder: "), c.folders) << run.out;
        EXPECT_EQ(run.out.find("\nTotal number of items failed:") != std::string::npos, c.failedItems) << run.out;
        // No output folder is made for a source of which nothing is written.
        EXPECT_EQ(fs::exists(converted / "archive.olm"), c.folders > 0);
    }
}

// Beside an intact archive, an archive without folders is named in its own part
// of the report, and the whole export fails; the intact one is exported whole.
TEST_F(ArchiveWithoutFolders, ExportedBesideAnIntactArchiveEachSourceIsNamedOnce) {
    const FolderlessArchives archives = BuildFolderlessArchives();
    const fs::path whole = m_dir / "whole.olm";
    const fs::path cut = m_dir / "cut.olm";
    WriteFileBytes(whole, archives.whole);
    WriteFileBytes(cut, archives.cutAfterFolder);
    fs::create_directories(m_dir / "out");
    const CliRun run = RunMenvaraCli("export --format mbox --to '" + (m_dir / "out").string() + "' '" +
                                         whole.string() + "' '" + cut.string() + "'",
                                     m_dir);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("Operation failed.\n", 0), 0u) << run.out;
    const size_t wholeAt = run.out.find("Processing Content From: " + whole.string() + "\n");
    const size_t cutAt = run.out.find("Processing Content From: " + cut.string() + "\n");
    ASSERT_NE(wholeAt, std::string::npos) << run.out;
    ASSERT_NE(cutAt, std::string::npos) << run.out;
    EXPECT_LT(wholeAt, cutAt) << run.out;
    EXPECT_EQ(Count(run.out, "Processing Content From: "), 2u) << run.out;
    // The cut archive's sentence follows its own name, after the intact one's folders.
    EXPECT_EQ(Count(run.out, "ERROR : " + IncompleteSentence(archives.contactsHeader) + "\n"), 1u) << run.out;
    EXPECT_GT(run.out.find("ERROR : " + IncompleteSentence(archives.contactsHeader)), cutAt) << run.out;
    EXPECT_NE(run.out.find("\nTotal number of items processed:6\n"), std::string::npos) << run.out;
    const fs::path converted = m_dir / "out" / "Converted Data";
    EXPECT_TRUE(fs::is_directory(converted / "whole.olm"));
    EXPECT_FALSE(fs::exists(converted / "cut.olm"));
}

}  // namespace
