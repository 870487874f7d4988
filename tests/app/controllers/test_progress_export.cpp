// The export behind the progress sheet: two fixture archives shown in the folder
// tree, exported through the progress controller on its background worker. The
// workflow state it leaves, the sheet it always closes, cancel, failures and
// exceptions, and progress posts that never flood the main queue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/ExportProgressPresenter.h"
#include "app/controllers/AppStateData.h"
#include "app/controllers/FolderViewController.h"
#include "app/controllers/ProgressViewController.h"
#include "app/platform/MainQueue.h"
#include "app/platform/Resources.h"
#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "olm/OLMArchiveStore.h"
#include "tests/app/controllers/controller_fakes.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipLocalHeaders.h"
#include "tests/support/ZipWriter.h"

using namespace menvara;
using namespace menvara::controllers;
using namespace menvara::test;
using namespace DrovaneMIMEEngineCommon;
using platform::MainQueue;
namespace fs = std::filesystem;

namespace {

// Hands every item on to the real provider; asks for a cancel at the first item.
class CancellingProvider : public IOutputStoreProvider {
public:
    CancellingProvider(IOutputStoreProviderPtr inner, ProgressViewController& progress)
        : m_inner(std::move(inner)), m_progress(progress) {}
    std::shared_ptr<IAssetFolderMutable> GetOutputFolder(const std::shared_ptr<IAssetFolder>& source,
                                                         const std::shared_ptr<IAsset>& asset,
                                                         bool useDefaultFolders) override {
        m_progress.ClickCancel();
        return m_inner->GetOutputFolder(source, asset, useDefaultFolders);
    }
    std::vector<std::shared_ptr<IAssetStoreMutable>> GetOutputStores() override { return m_inner->GetOutputStores(); }
    int32_t CloseOutputStores(const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) override {
        return m_inner->CloseOutputStores(presenter, logger);
    }

private:
    IOutputStoreProviderPtr m_inner;
    ProgressViewController& m_progress;
};

class ProgressExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainQueue::BindToCurrentThread();
        MainQueue::Drain();
        dir = MakeTempDir("menvara-progress-export");
        platform::Resources::SetFolder(fs::path(MENVARA_SOURCE_DIR) / "app" / "resources");
        for (const char* name : {"first.olm", "second.olm"}) {
            {
                std::ofstream out(dir / name, std::ios::binary);
                OlmBuilder builder(out);
                AddSampleContent(builder);
                builder.Finish();
            }
            auto store = std::make_shared<OLMArchiveStore>((dir / name).string(), std::wstring(), ":memory:");
            ASSERT_EQ(store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr),
                      OpenStatus::Ok);
            stores.push_back(store);
            tree.AddStoreToFolderView(store);
        }
        state.SetMainWindow(&host);
        state.AwakeFromNib();
        progress.SetWorkflowStepHandler(&handler);
        fs::create_directory(dir / "out");
    }
    void TearDown() override {
        for (const auto& store : stores) store->CloseStore(nullptr, nullptr);
        platform::Resources::SetFolder(platform::Resources::FolderBesideExecutable());
        fs::remove_all(dir);
    }

    // Runs one export of the tree's chosen folders into the destination and waits for its end.
    void Export(const std::string& destination, int format = app::OutputFormatIndex::Eml) {
        state.StateData().Set(kSelectedItems, tree.GetSelectedItems());
        state.StateData().Set(kExportPath, destination);
        progress.outputFormatIndex.Set(format);
        ASSERT_TRUE(progress.StartExport());
        progress.WaitForExport();
    }
    int64_t Outcome() { return state.StateData().IntegerValue(kExportResult, -1); }
    std::string Text(const char* key) { return state.StateData().StringValue(key); }
    std::string StoreFolderName(size_t i) {
        return DrovaneStringUtilities::WStringToUTF8(
            DrovaneStringUtilities::SanitizeFileName(stores[i]->GetDisplayName()));
    }
    std::string Guide(const char* name) {
        return "file:" + platform::Resources::PathInFolder(name).string();
    }

    fs::path dir;
    std::vector<IAssetStorePtr> stores;
    FolderViewController tree;
    RecordingHost host;
    RecordingStepHandler handler;
    WorkspaceScope workspace;
    AppStateData state;
    ProgressViewController progress;
};

TEST_F(ProgressExportTest, AnExportWritesTheStateKeysAndClosesTheSheetEvenWhenItFails) {
    const fs::path out = dir / "out";
    Export(out.string());
    EXPECT_EQ(host.Sheets(), (std::vector<std::string>{"begin progress", "end progress"}));
    ASSERT_EQ(handler.completed, (std::vector<IWorkflowStep*>{&progress}));
    EXPECT_EQ(Outcome(), 0) << Text(kBriefReportPath);
    EXPECT_EQ(Text(kExportPath), (out / "Converted Data").string());
    EXPECT_EQ(Text(kLogReportPath), (out / "Converted Data" / "Detailed Conversion Report.txt").string());
    EXPECT_TRUE(fs::is_regular_file(Text(kLogReportPath)));
    EXPECT_NE(Text(kBriefReportPath).find("Operation completed successfully."), std::string::npos);
    EXPECT_EQ(state.StateData().IntegerValue(kTargetFormatKey), 13);  // EML: the Thunderbird guide
    EXPECT_TRUE(fs::is_directory(out / "Converted Data" / StoreFolderName(0)));
    EXPECT_TRUE(fs::is_directory(out / "Converted Data" / StoreFolderName(1)));
    // The last posts reached the sheet's properties before it closed.
    EXPECT_EQ(progress.filePath.Get(), (dir / "second.olm").string());
    EXPECT_EQ(progress.overallProgressValue.Get(), 100.0);
    EXPECT_NE(progress.overallItemsLabel.Get().find("Overall: Items [ "), std::string::npos);
    EXPECT_TRUE(progress.mapStoreRootFolders.Get());  // folders of two stores, one output
    EXPECT_EQ(workspace.workspace->Calls(), (std::vector<std::string>{Guide("Thunderbird Import Guide EML.pdf")}));

    // A second export goes into a new folder; the guide is offered once per run.
    Export(out.string());
    EXPECT_EQ(Outcome(), 0);
    EXPECT_EQ(Text(kExportPath), (out / "Converted Data (1)").string());
    EXPECT_EQ(workspace.workspace->Calls().size(), 1u);

    // A folder that cannot be made: outcome 2 with the error's text, and no paths
    // (neither of output that was never made nor of the export before).
    std::ofstream(dir / "blocker") << "a file, not a folder";
    Export((dir / "blocker").string());
    EXPECT_EQ(Outcome(), 2);
    EXPECT_EQ(Text(kBriefReportPath).rfind("The folder \"", 0), 0u) << Text(kBriefReportPath);
    EXPECT_EQ(Text(kExportPath), "");
    EXPECT_EQ(Text(kLogReportPath), "");
    // The text names the folder and the reason in the user's words, no names from the code.
    const std::pair<fs::path, std::string> unwritable[] = {
        {dir / "blocker", "a file is in the way where a folder should be"},
        {dir / "blocker" / "inside", "a file is in the way where a folder should be"},
    };
    for (const auto& [destination, reason] : unwritable) {
        Export(destination.string());
        EXPECT_EQ(Outcome(), 2);
        EXPECT_EQ(Text(kBriefReportPath),
                  "The folder \"" + destination.string() + "\" could not be created: " + reason + ".");
        for (const char* internal : {"filesystem error", "ClaimUniqueFolder", "create_directories", "[", "xception"})
            EXPECT_EQ(Text(kBriefReportPath).find(internal), std::string::npos) << Text(kBriefReportPath);
    }

    // An empty destination is refused; nothing is written into the working folder.
    const bool before = fs::exists(fs::current_path() / "Converted Data");
    Export("");
    EXPECT_EQ(Outcome(), 2);
    EXPECT_EQ(Text(kBriefReportPath), "Exception occurred during export - no destination folder was chosen");
    EXPECT_EQ(fs::exists(fs::current_path() / "Converted Data"), before);
    EXPECT_EQ(Text(kLogReportPath), "");

    // Every export showed and closed the sheet and ended its step.
    EXPECT_EQ(host.Sheets().size(), 12u);
    EXPECT_EQ(handler.completed.size(), 6u);
    EXPECT_EQ(workspace.workspace->Calls().size(), 1u);  // no guide after a failure
}

// /proc exists and is writable for root, but makes no folder: it answers "no such
// file or directory". The report names the folder and that the system refused.
TEST_F(ProgressExportTest, ADestinationThatMakesNoFolderSaysTheSystemRefused) {
    errno = 0;
    if (::mkdir("/proc/Converted Data", 0700) == 0 || errno != ENOENT) {
        ::rmdir("/proc/Converted Data");
        GTEST_SKIP() << "/proc does not answer a new folder with ENOENT here";
    }
    Export("/proc");
    EXPECT_EQ(Outcome(), 2);
    EXPECT_EQ(Text(kBriefReportPath), "The folder \"/proc/Converted Data\" could not be created: the system refused "
                                      "to make it in \"/proc\" (no such file or directory).");
    EXPECT_EQ(Text(kExportPath), "");
    EXPECT_EQ(Text(kLogReportPath), "");
    EXPECT_EQ(host.Sheets(), (std::vector<std::string>{"begin progress", "end progress"}));
    EXPECT_EQ(handler.completed.size(), 1u);
}

// A third archive, a copy of the first that stopped after its second message: the
// export converts all three, ends with outcome 2, and the brief report (the report
// sheet's text) says where that archive ends.
TEST_F(ProgressExportTest, AnArchiveThatEndsEarlyFailsTheExportAndTheBriefReportSaysWhereItEnds) {
    const std::string whole = ReadFileBytes(dir / "first.olm");
    size_t cut = 0;
    int messages = 0;
    for (const LocalHeaderRecord& r : WalkLocalHeaders(whole)) {
        if (r.name.find("/com.microsoft.__Attachments/") != std::string::npos ||
            r.name.find("/message_") == std::string::npos)
            continue;
        cut = r.dataOffset + r.compressedSize;
        if (++messages == 2) break;
    }
    ASSERT_EQ(messages, 2);
    ASSERT_LT(cut, whole.size());
    WriteFileBytes(dir / "cut.olm", whole.substr(0, cut));
    auto store = std::make_shared<OLMArchiveStore>((dir / "cut.olm").string(), std::wstring(), ":memory:");
    ASSERT_EQ(store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    stores.push_back(store);
    tree.AddStoreToFolderView(store);

    const fs::path out = dir / "out";
    Export(out.string());
    EXPECT_EQ(Outcome(), 2) << Text(kBriefReportPath);
    const std::string brief = Text(kBriefReportPath);
    const std::string line = "ERROR : The archive is incomplete: it ends at byte " + std::to_string(cut) +
                             " without its central directory, so items after that point may be missing.";
    size_t said = 0;
    for (size_t at = brief.find(line); at != std::string::npos; at = brief.find(line, at + 1)) ++said;
    EXPECT_EQ(said, 1u) << brief;
    // Said under the archive it belongs to.
    EXPECT_NE(brief.find("Processing Content From: " + (dir / "cut.olm").string() + "\r\n" + line), std::string::npos)
        << brief;
    EXPECT_NE(brief.find("Operation failed."), std::string::npos) << brief;
    EXPECT_EQ(brief.find("Operation completed"), std::string::npos) << brief;
    EXPECT_EQ(host.Sheets(), (std::vector<std::string>{"begin progress", "end progress"}));

    // Every archive was converted, the cut one as far as it goes: its two messages.
    const fs::path converted = out / "Converted Data";
    EXPECT_TRUE(fs::is_directory(converted / StoreFolderName(0)));
    EXPECT_TRUE(fs::is_directory(converted / StoreFolderName(1)));
    size_t eml = 0;
    for (const auto& entry : fs::recursive_directory_iterator(converted / StoreFolderName(2)))
        if (entry.is_regular_file() && entry.path().extension() == ".eml") ++eml;
    EXPECT_EQ(eml, 2u);
}

TEST_F(ProgressExportTest, ACancelDuringTheFirstArchiveLeavesTheSecondUnexported) {
    progress.SetProviderFactory([this](const std::string& folder, int code, const std::vector<int>& merge,
                                       const std::vector<int>& defaults) -> IOutputStoreProviderPtr {
        return std::make_shared<CancellingProvider>(
            app::ExportCommand::MakeDefaultProvider(folder, code, merge, defaults), progress);
    });
    Export((dir / "out").string(), app::OutputFormatIndex::Entourage);
    EXPECT_EQ(Outcome(), 1) << Text(kBriefReportPath);
    EXPECT_EQ(host.Sheets(), (std::vector<std::string>{"begin progress", "end progress"}));
    EXPECT_EQ(handler.completed.size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "out" / "Converted Data" / StoreFolderName(1)));
    EXPECT_EQ(state.StateData().IntegerValue(kTargetFormatKey), 2);  // Entourage: the Outlook guide
    // The guide chosen for this export still opens.
    EXPECT_EQ(workspace.workspace->Calls(), (std::vector<std::string>{Guide("Outlook Import Guide.pdf")}));
}

TEST_F(ProgressExportTest, ExceptionsEndInOutcomeTwoWithTheirTextAndAClosedSheet) {
    progress.SetProviderFactory([](const std::string&, int, const std::vector<int>&,
                                   const std::vector<int>&) -> IOutputStoreProviderPtr {
        throw std::runtime_error("disk on fire");
    });
    Export((dir / "out").string(), app::OutputFormatIndex::Mbox);
    EXPECT_EQ(Outcome(), 2);
    EXPECT_EQ(Text(kBriefReportPath), "Exception occurred during export - disk on fire");
    EXPECT_EQ(state.StateData().IntegerValue(kTargetFormatKey), 7);
    EXPECT_EQ(host.Sheets(), (std::vector<std::string>{"begin progress", "end progress"}));

    // The sheet itself cannot be shown: nothing is exported, the step still ends.
    host.failBegin = true;
    Export((dir / "elsewhere").string());
    EXPECT_EQ(Outcome(), 2);
    EXPECT_EQ(Text(kBriefReportPath), "Exception occurred during export - the sheet cannot be shown");
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_EQ(host.Sheets().size(), 4u);
    EXPECT_EQ(host.Sheets().back(), "end progress");
    EXPECT_EQ(handler.completed.size(), 2u);
}

TEST_F(ProgressExportTest, AMillionAdvancesQueueAtMostOneRefreshAndBarsStopAtTheEnd) {
    std::thread exporter([this] {
        app::ExportProgressPresenter presenter(progress);
        presenter.SetOverallTotal(10);
        presenter.SetItemTotal(10);  // counts that were too low
        presenter.SetCurrentLabel(L"Inbox");
        presenter.SetOverallLabel(L"Overall: Folders [ 1 / 1 ]");
        presenter.PostFilePath(L"/in/<b>archive</b>.olm");
        for (int i = 0; i < 1000000; ++i) presenter.Advance(1);
    });
    exporter.join();
    EXPECT_LT(MainQueue::Pending(), 10u);
    MainQueue::Drain();
    EXPECT_EQ(progress.currentProgressLabel.Get(), "Inbox [ 1000000 / 10 ]");
    EXPECT_EQ(progress.overallItemsLabel.Get(), "Overall: Items [ 1000000 / 10 ]");
    EXPECT_EQ(progress.overallFoldersLabel.Get(), "Overall: Folders [ 1 / 1 ]");
    EXPECT_EQ(progress.filePath.Get(), "/in/<b>archive</b>.olm");
    EXPECT_EQ(progress.currentProgressValue.Get(), 100.0);
    EXPECT_EQ(progress.overallProgressValue.Get(), 100.0);

    // Posts after a refresh queue the next one.
    progress.PostCurrentProgressValue(-5);
    EXPECT_EQ(MainQueue::Pending(), 1u);
    MainQueue::Drain();
    EXPECT_EQ(progress.currentProgressValue.Get(), 0.0);
}

}  // namespace
