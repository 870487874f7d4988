// The outcome of a menvara-cli export is told once: the title printed first, the
// one outcome line that ends the report (and the brief report printed after the
// title) and the exit status say the same thing, for one archive or several, and
// every line of the detailed report ends in CR LF.
#include "tests/support/ReportText.h"
#include "tests/support/CliRun.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

// `count` messages "Message i" in the Inbox.
void WriteArchive(const fs::path& path, int count) {
    std::ofstream out(path, std::ios::binary);
    OlmBuilder b(out);
    for (int i = 0; i < count; ++i) {
        OlmMessage m;
        m.subject = "Message " + std::to_string(i);
        m.from = {"Sender", "sender@example.com"};
        m.body = "Body " + std::to_string(i) + "\n";
        b.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", m);
    }
    b.Finish();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// 200 messages, the archive cut after two thirds of its bytes: the messages past
// the cut are lost, the one the cut goes through is damaged.
void WriteCutArchive(const fs::path& path) {
    WriteArchive(path, 200);
    fs::resize_file(path, fs::file_size(path) * 2 / 3);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', at)) {
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

struct Story {
    int exitCode;
    std::string title;        // the first line printed
    std::string outcomeLine;  // the report's one outcome line
};

const Story kDone{0, "Operation Completed Successfully.", "Operation completed successfully."};
const Story kFailed{2, "Operation failed.", "Operation failed. Please look for ERROR in export log emitted above."};

class CliOutcome : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("menvara-outcome");
        WriteArchive(m_dir / "whole.olm", 5);
        WriteArchive(m_dir / "other.olm", 3);
        WriteCutArchive(m_dir / "cut.olm");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Exports the archives (names inside the test's folder) into a new folder and
    // checks that standard output, the report and the exit status tell `story`.
    void ExpectStory(const std::vector<std::string>& archives, const Story& story) {
        const fs::path to = m_dir / ("out" + std::to_string(++m_runs));
        fs::create_directories(to);
        std::string args = "export --format mbox --to '" + to.string() + "'";
        for (const std::string& a : archives) args += " '" + (m_dir / a).string() + "'";
        const CliRun run = RunMenvaraCli(args, m_dir);
        std::string names;
        for (const std::string& a : archives) names += a + " ";
        SCOPED_TRACE(names);
        EXPECT_EQ(run.exitCode, story.exitCode) << run.out << run.err;

        const std::vector<std::string> out = SplitLines(run.out);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], story.title) << run.out;
        // Below the title the brief report states the outcome once, in the same words
        // as the report, and no other outcome.
        size_t outcomeLines = 0;
        for (size_t i = 1; i < out.size(); ++i) {
            if (out[i].rfind("Operation ", 0) != 0) continue;
            ++outcomeLines;
            EXPECT_EQ(out[i], story.outcomeLine) << run.out;
        }
        EXPECT_EQ(outcomeLines, 1u) << run.out;

        const std::string report = ReadFileBytes(to / "Converted Data" / "Detailed Conversion Report.txt");
        EXPECT_EQ(Count(report, "Processing Content From: "), archives.size()) << report;
        EXPECT_EQ(Count(report, "\r\nOperation "), 1u) << report;
        EXPECT_NE(report.find("\r\n" + story.outcomeLine + "\r\n"), std::string::npos) << report;
        // The outcome line belongs to the summary at the end: only totals follow it.
        const size_t summary = report.find("\r\n" + story.outcomeLine);
        EXPECT_EQ(report.find("Begin processing", summary), std::string::npos) << report;
        EXPECT_EQ(report.find("Processing Content From", summary), std::string::npos) << report;
        EXPECT_EQ(Count(report, "Total number of items processed:"), 1u) << report;
        EXPECT_EQ(report.find("ERROR") != std::string::npos, story.exitCode != 0) << report;

        // One line end throughout: CR LF, never a lone LF or CR.
        EXPECT_EQ(report.back(), '\n');
        for (size_t i = 0; i < report.size(); ++i) {
            const bool loneLf = report[i] == '\n' && (i == 0 || report[i - 1] != '\r');
            const bool loneCr = report[i] == '\r' && (i + 1 == report.size() || report[i + 1] != '\n');
            EXPECT_FALSE(loneLf || loneCr) << "a lone line end at byte " << i << ":\n" << report;
        }
    }

    fs::path m_dir;
    int m_runs = 0;
};

TEST_F(CliOutcome, OneArchiveTellsOneOutcome) {
    ExpectStory({"whole.olm"}, kDone);
    ExpectStory({"cut.olm"}, kFailed);
}

TEST_F(CliOutcome, SeveralArchivesTellTheOutcomeOfTheWholeExportOnce) {
    ExpectStory({"whole.olm", "other.olm"}, kDone);
    ExpectStory({"whole.olm", "cut.olm"}, kFailed);
    ExpectStory({"cut.olm", "whole.olm"}, kFailed);
    ExpectStory({"whole.olm", "cut.olm", "other.olm"}, kFailed);
}

// The totals of the one summary cover every archive: 5 + 3 messages.
TEST_F(CliOutcome, TheSummaryCountsEveryArchive) {
    const fs::path to = m_dir / "totals";
    fs::create_directories(to);
    const CliRun run = RunMenvaraCli("export --format eml --to '" + to.string() + "' '" +
                                         (m_dir / "whole.olm").string() + "' '" + (m_dir / "other.olm").string() + "'",
                                     m_dir);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string report = ReadFileBytes(to / "Converted Data" / "Detailed Conversion Report.txt");
    EXPECT_NE(report.find("\r\nTotal number of items processed:8\r\n"), std::string::npos) << report;
    EXPECT_NE(run.out.find("\nTotal number of items processed:8\n"), std::string::npos) << run.out;
}

}  // namespace
