// Both sample archives exported by menvara-cli in every format and read back by
// independent readers (tests/app/check_export.py: Python's mailbox and email,
// vobject, icalendar, and the archive read by Python itself); the exit status
// and the detailed report must tell the same story.
#include "app/ExportCommand.h"
#include "common/StringUtilities.h"
#include "tests/support/ReportText.h"
#include "tests/support/CliRun.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

class ExportSamples : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-export-samples"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_P(ExportSamples, EveryItemReadsBackAndTheReportAgreesWithTheExitStatus) {
    MENVARA_SAMPLE_OR_SKIP(sample, "SampleOLM.olm");
    MENVARA_SAMPLE_OR_SKIP(corrupted, "Corrupted.olm");
    const std::string format = GetParam();
    // EML keeps one file per contact and event; MBOX merges them per folder.
    const std::string merge = format == "mbox" ? " --merge-contacts --merge-calendar" : "";
    const CliRun run = RunMenvaraCli("export --format " + format + merge + " --to '" + m_dir.string() + "' '" +
                                         sample.string() + "' '" + corrupted.string() + "'",
                                     m_dir);
    const int exitCode = run.exitCode;
    const std::string& out = run.out;
    const fs::path exported = m_dir / "Converted Data";
    const std::string report = ReadFileBytes(exported / "Detailed Conversion Report.txt");

    // Exit status, printed title and report summaries agree.
    ASSERT_GE(exitCode, 0);
    const auto outcome = static_cast<DrovaneMIMEEngineCommon::ExportStatus>(exitCode);
    EXPECT_EQ(out.rfind(DrovaneStringUtilities::WStringToUTF8(menvara::app::OutcomeTitle(outcome)) + "\n", 0), 0u)
        << out;
    EXPECT_EQ(Count(report, "Processing Content From: "), 2u);
    // One outcome line for the whole export.
    const size_t ok = Count(report, "Operation completed successfully.");
    const size_t withErrors = Count(report, "Operation completed with errors.") + Count(report, "Operation failed.");
    EXPECT_EQ(ok + withErrors, 1u) << report;
    if (exitCode == 0) {
        EXPECT_EQ(ok, 1u);
        EXPECT_EQ(report.find("ERROR"), std::string::npos);
    } else {
        EXPECT_TRUE(exitCode == 2 || exitCode == 3) << exitCode;
        EXPECT_EQ(withErrors, 1u);
    }
    EXPECT_EQ(exitCode, 0) << "the samples export without errors:\n" << out;

    // Every path the report says an output folder was saved as exists.
    size_t savedAs = 0;
    for (size_t at = report.find("Saved As: "); at != std::string::npos; at = report.find("Saved As: ", at + 1)) {
        const size_t start = at + 10;
        const std::string path = report.substr(start, report.find_first_of("\r\n", start) - start);
        EXPECT_TRUE(fs::exists(fs::path(path))) << path;
        ++savedAs;
    }
    EXPECT_GT(savedAs, 0u);

    for (const auto& archive : {sample, corrupted}) {
        SCOPED_TRACE(archive.filename().string());
        const fs::path store = exported / archive.filename();
        ASSERT_TRUE(fs::is_directory(store));
        const int check = RunShell(std::string(MENVARA_PYTHON) + " '" + MENVARA_SOURCE_DIR + "/tests/app/check_export.py' " +
                              format + " '" + store.string() + "' '" + archive.string() + "' >'" +
                              (m_dir / "check").string() + "' 2>&1");
        const std::string summary = ReadFileBytes(m_dir / "check");
        EXPECT_EQ(check, 0) << summary;
        if (archive == corrupted) {  // the holiday calendar
            EXPECT_NE(summary.find("largest calendar 108)"), std::string::npos) << summary;
        }
        std::cout << "[ " << format << " " << archive.filename().string() << " ] " << summary;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportSamples, ::testing::Values("eml", "mbox", "apple-mail"),
                         [](const auto& info) { return std::string(info.param == std::string("apple-mail") ? "apple_mail" : info.param); });

}  // namespace
