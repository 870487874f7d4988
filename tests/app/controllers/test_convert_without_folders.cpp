// Convert on archives whose tree shows no folder to tick, through the main window's
// controllers without a window: the archives open into the real folder tree,
// Convert exports them all the same, and the report sheet's title, its text and
// the detailed report say what their opening found and that the export failed.
// Convert with folders to tick but none ticked still only asks for folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/controllers/AppStartup.h"
#include "app/controllers/AppStateData.h"
#include "app/controllers/FolderViewController.h"
#include "app/controllers/LoadingProgressController.h"
#include "app/controllers/MainWindowController.h"
#include "app/controllers/ProgressViewController.h"
#include "app/controllers/ReportWindowController.h"
#include "app/controllers/StoreContentViewController.h"
#include "app/platform/MainQueue.h"
#include "app/platform/Resources.h"
#include "app/platform/UserDefaults.h"
#include "tests/app/controllers/WorkflowFakes.h"
#include "tests/app/controllers/controller_fakes.h"
#include "tests/support/ReportText.h"
#include "tests/support/FolderlessArchives.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"

using namespace menvara;
using namespace menvara::controllers;
using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

// Joins the real controllers as the main window would, with only the host and the workspace
// replaced. The order of the members matters: they are built from top to bottom and destroyed in
// reverse, so whatever another member is constructed from, such as m_loading for m_storeContent or
// m_folders for m_tree, has to stand above it.
class ConvertWithoutFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The queue is shared by the whole process, so it is cleared of an earlier test's work
        // before this thread takes the role of the main thread.
        platform::MainQueue::ResetForTesting();
        platform::MainQueue::BindToCurrentThread();
        m_dir = MakeTempDir("menvara-convert-no-folders");
        fs::create_directories(m_dir / "out");
        platform::Resources::SetFolder(fs::path(MENVARA_SOURCE_DIR) / "app" / "resources");
        m_defaults = std::make_unique<platform::UserDefaults>(m_dir / "config" / "Menvara.plist");
        // Registered before the controllers are made, so the license already counts as agreed when
        // they look and no agreement has to be answered.
        m_defaults->RegisterDefaults({{kLicenseAgreedKey, true}});
        m_license = std::make_unique<LicenseAgreementController>(*m_defaults);
        m_controller = std::make_unique<MainWindowController>(*m_defaults, *m_storeContent, m_openDatabase, *m_license);
        m_state.SetMainWindow(&m_host);
        m_state.AwakeFromNib();
        m_folders.SetStoreViewDelegate(m_storeContent.get());
        m_storeContent->SetFolderViewController(&m_tree);
        m_controller->SetMainWindow(&m_host);
        m_controller->SetProgressViewController(&m_progressStep);
        m_controller->SetReportWindowController(&m_reportStep);
        m_progress.SetWorkflowStepHandler(m_controller.get());
        m_report.SetWorkflowStepHandler(m_controller.get());
        // Woken last, once its host, both steps and the completion handlers are in place.
        m_controller->AwakeFromNib();
    }
    void TearDown() override {
        // The export has to end first, since it may still use the controllers and write below
        // m_dir. The queue is drained while the other members still exist, and only then are the
        // queue and the resource folder, both shared by the process, put back.
        m_progress.WaitForExport();
        m_controller.reset();
        m_storeContent->Shutdown();
        platform::MainQueue::Drain();
        platform::MainQueue::ResetForTesting();
        platform::Resources::SetFolder(platform::Resources::FolderBesideExecutable());
        fs::remove_all(m_dir);
    }

    // A failed ASSERT in this helper leaves only the helper, not the test, so the tests check the
    // number of opened stores right after it.
    void Load(const std::vector<std::string>& paths) {
        m_storeContent->LoadStore(paths);
        ASSERT_TRUE(DrainUntil([&] { return !m_storeContent->IsLoadRunning(); }));
    }
    // Convert, the destination panel answered, and the export until the report shows.
    void Convert() {
        // Counted beforehand so that the panel must come from this click, and directly within it,
        // as the queue is not run in between.
        const size_t panels = m_host.panels.size();
        m_controller->ClickConvert();
        ASSERT_EQ(m_host.panels.size(), panels + 1) << "no destination panel";
        m_host.AnswerPanel(platform::kResponseOK, {(m_dir / "out").string()});
        // Not exporting is also true before an export starts, so the report sheet must have begun
        // as well. The count covers the whole test, so a second Convert in one test would be
        // satisfied by the first one's report.
        ASSERT_TRUE(DrainUntil([&] { return !m_progress.IsExporting() && m_host.Count("begin report") > 0; }));
    }
    std::string Text(const char* key) { return m_state.StateData().StringValue(key); }

    fs::path m_dir;
    PanelAnsweringHost m_host;
    WorkspaceScope m_workspace;
    AppStateData m_state;
    std::unique_ptr<platform::UserDefaults> m_defaults;
    LoadingProgressController m_loading;
    std::unique_ptr<StoreContentViewController> m_storeContent =
        std::make_unique<StoreContentViewController>(m_loading);
    FolderViewController m_folders;
    FolderViewTree m_tree{m_folders};
    OpenDatabaseWindowController m_openDatabase;
    std::unique_ptr<LicenseAgreementController> m_license;
    ProgressViewController m_progress;
    ReportWindowController m_report;
    ProgressStep m_progressStep{m_progress};
    ReportStep m_reportStep{m_report};
    std::unique_ptr<MainWindowController> m_controller;
};

TEST_F(ConvertWithoutFoldersTest, ConvertReportsWhatArchivesWithoutFoldersLostAndFails) {
    const FolderlessArchives archives = BuildFolderlessArchives();
    const fs::path zeroed = m_dir / "zeroed.olm";
    const fs::path cut = m_dir / "cut.olm";
    WriteFileBytes(zeroed, archives.zeroed);
    WriteFileBytes(cut, archives.cutAfterFolder);
    std::vector<std::string> paths = {zeroed.string(), cut.string()};
    // Stays empty when the sample is not there, which also turns off the checks on it further
    // down.
    fs::path sampleCut;
    if (const fs::path sample = SamplePath("SampleOLM.olm"); !sample.empty()) {
        sampleCut = m_dir / "sample-cut.olm";
        // The file ends after 1833 bytes, and the same number is expected in its error sentence
        // below.
        WriteFileBytes(sampleCut, ReadFileBytes(sample).substr(0, 1833));
        paths.push_back(sampleCut.string());
    } else if (SamplesRequired()) {
        ADD_FAILURE() << "sample SampleOLM.olm not found in " << MENVARA_SAMPLES_DIR << " (MENVARA_REQUIRE_SAMPLES=1)";
    }
    Load(paths);
    ASSERT_EQ(m_storeContent->OpenedStores().size(), paths.size());
    // Each shows its store row alone: nothing to tick.
    EXPECT_TRUE(m_storeContent->GetSelectedItems().empty());
    EXPECT_EQ(m_storeContent->GetStoreRowsWithoutFolders().size(), paths.size());

    Convert();
    EXPECT_TRUE(m_host.alerts.empty());
    // The default of -1 tells a result that was never stored from the expected 2.
    EXPECT_EQ(m_state.StateData().IntegerValue(kExportResult, -1), 2);
    EXPECT_EQ(m_report.reportTitle.Get(), "Operation failed.");
    EXPECT_EQ(m_report.statusImageName.Get(), "FatalError.png");
    const std::string brief = m_report.report.Get().PlainText();
    // The sheet's text and the detailed report are separate outputs: the first comes from the
    // controller, the second is read from the file whose path the export left in the state data.
    const std::string report = ReadFileBytes(Text(kLogReportPath));
    for (const std::string& path : paths) {
        // The line end is part of the search, so a longer path that starts the same does not
        // match. Exactly one match means that no source is skipped or listed twice.
        EXPECT_EQ(Count(brief, "Processing Content From: " + path + "\r\n"), 1u) << brief;
        EXPECT_EQ(Count(report, "Processing Content From: " + path + "\r\n"), 1u) << report;
    }
    EXPECT_EQ(Count(brief, "ERROR : " + IncompleteSentence(archives.contactsHeader) + "\r\n"), 1u) << brief;
    if (!sampleCut.empty()) {
        EXPECT_EQ(Count(brief, "ERROR : " + IncompleteSentence(1833) + "\r\n"), 1u) << brief;
        EXPECT_EQ(Count(report, "ERROR : " + IncompleteSentence(1833) + "\r\n"), 1u) << report;
    }
    // The text starts after the number, so the check holds for whatever count of damaged parts is
    // reported.
    EXPECT_NE(brief.find(" damaged part(s) of this source were found; they are named in the detailed report."),
              std::string::npos)
        << brief;
    EXPECT_NE(report.find("Local/Address Book/Contacts.xml"), std::string::npos) << report;
    EXPECT_NE(brief.find("\r\nTotal number of items failed:"), std::string::npos) << brief;
    EXPECT_NE(brief.find("Operation failed. Please look for ERROR in export log emitted above."), std::string::npos);
    EXPECT_EQ(brief.find("Operation completed"), std::string::npos) << brief;
    // Nothing was written beside the report.
    EXPECT_EQ(std::distance(fs::directory_iterator(Text(kExportPath)), fs::directory_iterator()), 1);
}

// An archive whose folders are all unticked is not exported; with no other
// archive Convert only asks for folders. With empty folders hidden, an archive
// whose only folder, its Inbox, holds nothing (the archive cut right after the
// Inbox's folder entry) has no folder to tick either: Convert reports what it
// lacks, and the unticked archive stays out of the export.
TEST_F(ConvertWithoutFoldersTest, UntickedArchivesStayOutAndHiddenEmptyFoldersLeaveNothingToTick) {
    const FolderlessArchives archives = BuildFolderlessArchives();
    const fs::path whole = m_dir / "whole.olm";
    WriteFileBytes(whole, archives.whole);
    Load({whole.string()});
    ASSERT_EQ(m_storeContent->OpenedStores().size(), 1u);
    // Leaves the archive with folders to tick but none ticked, which differs from having none: it
    // must lead to the alert and not to an export.
    m_folders.SetSelectedForTreeNode(nullptr, false, DrovaneMIMEEngineCommon::FolderType::Ordinary, true);
    m_controller->ClickConvert();
    ASSERT_EQ(m_host.alerts.size(), 1u);
    EXPECT_EQ(m_host.alerts[0].message, "Please select one or more folders for processing.");
    // The refusal comes before any destination is asked for.
    EXPECT_TRUE(m_host.panels.empty());

    // Categories.xml and the Inbox's folder entry, then the file ends.
    std::ostringstream out;
    OlmBuilder builder(out);
    builder.AddDocument("Categories.xml", OlmCategoriesXml());
    builder.AddFolderEntry(std::string(kOlmLocalMessages) + "/Inbox");
    // Taken right after the folder entry, before the builder is asked for anything more, so the
    // archive stops there.
    const std::string emptyInbox = out.str();
    const fs::path cut = m_dir / "empty-inbox.olm";
    WriteFileBytes(cut, emptyInbox);
    // Loading adds to the stores already open, so the unticked whole.olm is still there when
    // Convert runs.
    Load({cut.string()});
    ASSERT_EQ(m_storeContent->OpenedStores().size(), 2u);
    EXPECT_EQ(m_storeContent->GetStoreRowsWithoutFolders().size(), 0u);  // its Inbox shows, ticked
    // Hiding takes the Inbox's row away, so the rows without folders go from 0 to 1. whole.olm is
    // not among them, because its folders with items still show, though unticked.
    m_folders.ignoreEmptyFolders.Set(true);
    EXPECT_TRUE(m_storeContent->GetSelectedItems().empty());
    ASSERT_EQ(m_storeContent->GetStoreRowsWithoutFolders().size(), 1u);

    Convert();
    // Still the one alert from the first click; this Convert goes on to the panel without a new
    // one.
    EXPECT_EQ(m_host.alerts.size(), 1u);
    EXPECT_EQ(m_report.reportTitle.Get(), "Operation failed.");
    const std::string brief = m_report.report.Get().PlainText();
    EXPECT_EQ(Count(brief, "Processing Content From: " + cut.string() + "\r\n"), 1u) << brief;
    // The sentence names the length of the cut file, as the archive ends where its Inbox entry
    // does.
    EXPECT_EQ(Count(brief, "ERROR : " + IncompleteSentence(emptyInbox.size()) + "\r\n"), 1u) << brief;
    // The path of the unticked archive must not appear anywhere in the text, not even as a source
    // that was skipped.
    EXPECT_EQ(brief.find(whole.string()), std::string::npos) << brief;
    EXPECT_EQ(brief.find("Begin processing Folder"), std::string::npos) << brief;
}

}  // namespace
