// The report sheet after an export, read from the workflow state: the outcome
// table, the footers, the buttons and what they open, and the one format choice
// that decides both the export format and the import guide the report offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "app/ExportCommand.h"
#include "app/controllers/AppDelegate.h"
#include "app/controllers/ExportFormat.h"
#include "app/controllers/ReportWindowController.h"
#include "app/platform/MainQueue.h"
#include "app/platform/Resources.h"
#include "app/platform/Workspace.h"
#include "tests/app/controllers/controller_fakes.h"
#include "tests/support/Samples.h"

using namespace menvara;
using namespace menvara::controllers;
using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

// Stands in for a finished export: Leave writes the state keys that an export leaves behind,
// BeginReport turns them into the sheet's properties, and the tests read those properties and what
// the host, handler and workspace recorded. A change to the state takes effect on the sheet's
// properties at the next BeginReport, so each check follows one.
class ReportWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = MakeTempDir("menvara-report");
        // The folder and log are really made on disk, because whether they can be located and
        // opened depends on their being there.
        fs::create_directories(dir / "Converted Data (1)");
        std::ofstream(dir / "Converted Data (1)" / "Detailed Conversion Report.txt") << "report\n";
        state.SetMainWindow(&host);
        state.AwakeFromNib();
        report.SetWorkflowStepHandler(&handler);
    }
    // Only the temporary folder is undone here. The resource folder is shared by the whole
    // process, so tests that change it set it back in their own last lines.
    void TearDown() override { fs::remove_all(dir); }

    // Sets all five keys on each call, so no value of an earlier report survives. With madeFolder
    // false the two paths are filled in but point below "missing", which is never created; that
    // differs from an export that hands out empty paths.
    void Leave(int64_t outcome, const std::string& brief, int64_t targetFormatKey, bool madeFolder = true) {
        const fs::path out = madeFolder ? dir / "Converted Data (1)" : dir / "missing" / "Converted Data";
        state.StateData().Set(kExportResult, outcome);
        state.StateData().Set(kBriefReportPath, brief);
        state.StateData().Set(kExportPath, out.string());
        state.StateData().Set(kLogReportPath, (out / "Detailed Conversion Report.txt").string());
        state.StateData().Set(kTargetFormatKey, targetFormatKey);
    }

    fs::path dir;
    // The host and handler are declared before the state and the report, which are given their
    // addresses, so they are destroyed after them.
    RecordingHost host;
    RecordingStepHandler handler;
    WorkspaceScope workspace;
    AppStateData state;
    ReportWindowController report;
};

TEST_F(ReportWindowTest, TheOutcomeTableGivesImageTitleAndButtons) {
    struct Case {
        int64_t outcome;
        bool madeFolder;
        const char* image;
        const char* title;
    };
    const Case cases[] = {
        {0, true, "Success.png", "Operation Completed Successfully."},
        {1, true, "Cancel.png", "Operation aborted. Data was Partially exported."},
        {2, false, "FatalError.png", "Operation failed."},
        {3, true, "Error.png", "Operation Completed but few emails skipped."},
        // Unknown outcomes never keep the previous report's success: they show as failures.
        {7, true, "FatalError.png", "Operation failed."},
        {-1, false, "FatalError.png", "Operation failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        // Start from a success, so that nothing stale can pass for the answer.
        Leave(0, "ok", 13);
        report.BeginReport(&host);
        // The target format key stays 13 in each row, so the guide button must be enabled whatever
        // the outcome, failures included.
        Leave(c.outcome, "Brief <b>text</b> of " + std::to_string(c.outcome), 13, c.madeFolder);
        report.BeginReport(&host);
        EXPECT_EQ(report.statusImageName.Get(), c.image);
        EXPECT_EQ(report.reportTitle.Get(), c.title);
        // The brief contains characters that look like markup; they must come back unchanged as
        // text and not be taken as formatting.
        EXPECT_EQ(report.report.Get().PlainText(), "Brief <b>text</b> of " + std::to_string(c.outcome));
        // Both flags follow what exists on disk, not the outcome: the row with outcome 7 is shown
        // as a failure, yet its folder and log are there and both buttons work.
        EXPECT_EQ(report.canLocateOutput.Get(), c.madeFolder);
        EXPECT_EQ(report.canOpenLogReport.Get(), c.madeFolder);
        EXPECT_TRUE(report.canLaunchHelpGuide.Get());
    }
    // The resource images of the table exist.
    platform::Resources::SetFolder(fs::path(MENVARA_SOURCE_DIR) / "app" / "resources");
    // Four outcomes are enough, since the unknown ones in the table share FatalError.png with
    // outcome 2.
    for (int64_t outcome : {0, 1, 2, 3})
        EXPECT_TRUE(platform::Resources::PathForResource(ReportOutcomeFor(outcome).imageName, "").has_value());
    platform::Resources::SetFolder(platform::Resources::FolderBesideExecutable());
}

TEST_F(ReportWindowTest, FootersNameTheUniqueOutputFolderAndButtonsOpenThroughTheWorkspace) {
    platform::Resources::SetFolder(fs::path(MENVARA_SOURCE_DIR) / "app" / "resources");
    // A failure whose output folder exists: the footers and buttons must still lead to what was
    // written before it failed.
    Leave(2, "Unknown exception occurred during export.", 2);
    report.BeginReport(&host);
    const fs::path out = dir / "Converted Data (1)";
    EXPECT_EQ(report.footer1.Get(), "Converted Data is saved at following path:\n" + out.string());
    EXPECT_EQ(report.footer2.Get(),
              "A detailed Log Report is saved at following path:\n" + (out / "Detailed Conversion Report.txt").string());
    EXPECT_EQ(report.report.Get().PlainText(), "Unknown exception occurred during export.");
    // The sheet is still open at this point; its end is recorded only after ClickOk.
    EXPECT_EQ(host.Sheets(), (std::vector<std::string>{"begin report"}));

    EXPECT_TRUE(report.LocateOutput());
    EXPECT_TRUE(report.OpenLogReport());
    EXPECT_TRUE(report.LaunchHelpGuide());  // key 2: the Outlook guide
    // The key changes without another BeginReport, and the next click opens the other guide, so
    // LaunchHelpGuide reads the state at the click and not a value kept from when the sheet
    // opened.
    state.StateData().Set(kTargetFormatKey, int64_t{13});
    EXPECT_TRUE(report.LaunchHelpGuide());
    // These formats have no guide: the call returns false and must leave no trace in the
    // workspace, which the exact list of four calls below confirms.
    for (int64_t key : {6, 7}) {
        state.StateData().Set(kTargetFormatKey, key);
        EXPECT_FALSE(report.LaunchHelpGuide());
    }
    auto resource = [](const char* name) { return platform::Resources::PathInFolder(name).string(); };
    EXPECT_EQ(workspace.workspace->Calls(),
              (std::vector<std::string>{"folder:" + out.string(),
                                        "file:" + (out / "Detailed Conversion Report.txt").string(),
                                        "file:" + resource("Outlook Import Guide.pdf"),
                                        "file:" + resource("Thunderbird Import Guide EML.pdf")}));
    // The enabled flag, unlike the click, is worked out in BeginReport, so the sheet is begun
    // again to see key 7 turn it off.
    Leave(0, "", 7);
    report.BeginReport(&host);
    EXPECT_FALSE(report.canLaunchHelpGuide.Get());
    // An export whose folder could not be made hands out no paths: no "saved at" lines.
    Leave(2, "Exception occurred during export - cannot create", 7);
    // Must come after Leave, which has just filled in both paths, and before BeginReport, which
    // builds the footers from them.
    state.StateData().Set(kExportPath, std::string());
    state.StateData().Set(kLogReportPath, std::string());
    report.BeginReport(&host);
    EXPECT_EQ(report.footer1.Get(), "");
    EXPECT_EQ(report.footer2.Get(), "");

    report.ClickOk();
    EXPECT_EQ(host.Sheets().back(), "end report");
    EXPECT_EQ(handler.completed, (std::vector<IWorkflowStep*>{&report}));
    platform::Resources::SetFolder(platform::Resources::FolderBesideExecutable());
}

TEST_F(ReportWindowTest, WhatCannotBeOpenedIsNamedInAnAlertWithWhereItIs) {
    // Alerts arrive through the main queue, so this thread has to be the one that drains it.
    platform::MainQueue::BindToCurrentThread();
    platform::Resources::SetFolder(fs::path(MENVARA_SOURCE_DIR) / "app" / "resources");
    // The desktop's own opener: missing, one that cannot start, one that starts and fails.
    platform::ReplaceWorkspace(nullptr);
    const char* oldPath = std::getenv("PATH");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string savedPath = oldPath ? oldPath : "";
    fs::create_directories(dir / "bin");
    // The order matters: "bin" is empty in the first round, and each later round overwrites the
    // script. CannotStart names an interpreter that does not exist, so the script cannot be run;
    // Fails runs and exits with 4.
    enum class Opener { Missing, CannotStart, Fails };
    for (const Opener opener : {Opener::Missing, Opener::CannotStart, Opener::Fails}) {
        SCOPED_TRACE(static_cast<int>(opener));
        if (opener != Opener::Missing) {
            std::ofstream(dir / "bin" / "xdg-open")
                << (opener == Opener::CannotStart ? "#!/nonexistent/interpreter\n" : "#!/bin/sh\nexit 4\n");
            fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
        }
        ::setenv("PATH", (dir / "bin").c_str(), 1);
        // The host lives through all three rounds, and each must produce exactly four alerts of
        // its own.
        host.alerts.clear();
        host.alertTexts.clear();
        Leave(0, "ok", 2);
        report.BeginReport(&host);
        const fs::path out = dir / "Converted Data (1)";
        // A started opener is a start; its failure is told when it ends.
        const bool started = opener == Opener::Fails;
        EXPECT_EQ(report.LocateOutput(), started);
        EXPECT_EQ(report.OpenLogReport(), started);
        EXPECT_EQ(report.LaunchHelpGuide(), started);
        EXPECT_EQ(AppDelegate().OpenUserGuide(), started);
        // Waits up to 500 times 10 ms, about five seconds, for openers that fail after the call
        // has returned. Draining on each pass lets their posted alerts run here, and the loop ends
        // as soon as the fourth is in.
        for (int i = 0; i < 500 && host.alerts.size() < 4; ++i) {
            platform::MainQueue::Drain();
            if (host.alerts.size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::setenv("PATH", savedPath.c_str(), 1);

        // Alerts and where each thing is, in any order (failed openers end in any order).
        std::vector<std::pair<std::string, std::string>> expected = {
            {"The folder \"Converted Data (1)\" could not be opened.", "The folder: " + out.string()},
            {"The file \"Detailed Conversion Report.txt\" could not be opened.",
             "The file: " + (out / "Detailed Conversion Report.txt").string()},
            {"The file \"Outlook Import Guide.pdf\" could not be opened.",
             "The file: " + platform::Resources::PathInFolder("Outlook Import Guide.pdf").string()},
            {"The file \"Help - Menvara.pdf\" could not be opened.",
             "The file: " + platform::Resources::PathInFolder("Help - Menvara.pdf").string()},
        };
        // Asserted, not just expected, because the loop below reads both lists with the same
        // index.
        ASSERT_EQ(host.alerts.size(), expected.size());
        ASSERT_EQ(host.alertTexts.size(), expected.size());
        std::vector<std::pair<std::string, std::string>> shown;
        for (size_t i = 0; i < host.alerts.size(); ++i) {
            EXPECT_NE(host.alertTexts[i].find("xdg-open"), std::string::npos) << host.alertTexts[i];
            // The place is the last part of the text, after a blank line. Adding 2 skips the two
            // line breaks, so the piece starts with "The folder: " or "The file: "; without that
            // part the piece is empty and the comparison fails.
            const size_t where = host.alertTexts[i].find("\n\nThe ");
            shown.emplace_back(host.alerts[i], where == std::string::npos ? "" : host.alertTexts[i].substr(where + 2));
        }
        std::sort(expected.begin(), expected.end());
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, expected);
    }
    // A file that is gone says so.
    fs::remove(dir / "Converted Data (1)" / "Detailed Conversion Report.txt");
    host.alertTexts.clear();
    // The state still holds the log's path from the last round, but the file is gone, so the call
    // returns false and one drain, without waiting, is enough to bring the alert.
    EXPECT_FALSE(report.OpenLogReport());
    platform::MainQueue::Drain();
    ASSERT_EQ(host.alertTexts.size(), 1u);
    // A search limited to position 0 tests that the text begins with this sentence; more may
    // follow it.
    EXPECT_EQ(host.alertTexts[0].rfind("The file is no longer there.", 0), 0u) << host.alertTexts[0];
    platform::Resources::SetFolder(platform::Resources::FolderBesideExecutable());
}

// Follows the chain from format to state key to guide, for example Eml to 13 to the Thunderbird
// guide, so the report cannot offer a guide for another format than the one written.
TEST(ExportFormatTest, OneFormatChoiceGivesTheGuideOfTheFormatWritten) {
    // The main window's own index, as the state key.
    const std::pair<int64_t, int64_t> keys[] = {{0, 2}, {1, 13}, {2, 6}, {3, 7}, {5, 7}, {-1, 7}};
    for (auto [index, key] : keys) EXPECT_EQ(TargetFormatKeyForMainWindowIndex(index), key) << index;

    using app::OutputFormatIndex::AppleMail, app::OutputFormatIndex::Entourage, app::OutputFormatIndex::Eml,
        app::OutputFormatIndex::Mbox;
    EXPECT_EQ(ImportGuideForTargetFormatKey(TargetFormatKeyForOutputFormat(Entourage)), "Outlook Import Guide.pdf");
    EXPECT_EQ(ImportGuideForTargetFormatKey(TargetFormatKeyForOutputFormat(Eml)), "Thunderbird Import Guide EML.pdf");
    // An empty name means there is no guide, which is why LaunchHelpGuide refuses keys 6 and 7.
    EXPECT_EQ(ImportGuideForTargetFormatKey(TargetFormatKeyForOutputFormat(AppleMail)), "");
    EXPECT_EQ(ImportGuideForTargetFormatKey(TargetFormatKeyForOutputFormat(Mbox)), "");
    EXPECT_EQ(TargetFormatKeyForOutputFormat(AppleMail), 6);
    EXPECT_EQ(TargetFormatKeyForOutputFormat(Mbox), 7);
    // Format 9 gets the same key as Mbox, so it too ends without a guide.
    EXPECT_EQ(TargetFormatKeyForOutputFormat(9), 7);
}

}  // namespace
