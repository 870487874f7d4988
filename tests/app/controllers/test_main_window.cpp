// The main window's road without a window: the agreement, choosing archives,
// Convert, the destination panel with its writability check, the routing between
// steps, the import guides and the quit sequence.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/ExportCommand.h"
#include "common/StringUtilities.h"
#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"

#include "app/controllers/AppDelegate.h"
#include "app/controllers/AppStartup.h"
#include "app/controllers/AppStateData.h"
#include "app/controllers/FolderNodeData.h"
#include "app/controllers/MainWindowController.h"
#include "app/platform/FileAccess.h"
#include "app/platform/MainQueue.h"
#include "app/platform/Resources.h"
#include "app/platform/Workspace.h"
#include "tests/app/controllers/WorkflowFakes.h"
#include "tests/app/controllers/controller_fakes.h"
#include "tests/support/OlmBuilder.h"

using namespace menvara;
using namespace menvara::controllers;
using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

// Refuses writing below one folder, whoever runs the test.
struct DenyingFileAccess : platform::IFileAccess {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // with "locked" denied, "locked/inner" is refused too.
    bool IsWritable(const std::string& path) const override { return path.rfind(denied, 0) != 0; }
    std::string denied;
};

// An export that runs until cancelled (or released) and then ends its step.
struct FakeExport : IExportStep, IWorkflowStep {
    // The fake is its own workflow step, so the pointer it reports on completion is the one the
    // controller gets from here.
    IWorkflowStep* Step() override { return this; }
    bool StartExport() override {
        return worker.Start([this] {
            started = true;
            while (!cancelled && !release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The worker blocks here until the main thread has run the completion. A test that
            // waits for the end must therefore drain the main queue, and finished turns true only
            // after the handler has returned.
            platform::MainQueue::PostAndWait([this] {
                if (handler) handler->WorkflowStepCompleted(this);
            });
            finished = true;
        });
    }
    void CancelExport() override { cancelled = true; }
    // A plain join on the main thread would deadlock, because the worker may itself be waiting for
    // the main queue in PostAndWait.
    void WaitForExport() override { worker.JoinWhileDraining(); }
    bool IsExporting() const override { return worker.IsRunning(); }
    platform::BackgroundWorker worker{"fake export"};
    WorkflowStepCompletionHandlerDelegate* handler = nullptr;
    // These are atomic because the worker and the test thread both touch them while the export
    // runs.
    std::atomic<bool> started{false}, cancelled{false}, release{false}, finished{false};
};

// Notes the windows it is shown on and does nothing else; a test reports its completion by hand.
struct FakeReport : IReportStep, IWorkflowStep {
    IWorkflowStep* Step() override { return this; }
    void BeginReport(platform::IUIHost* window) override { shownOn.push_back(window); }
    std::vector<platform::IUIHost*> shownOn;
};

// Wires the real controllers to a fake host, tree, export and report, with files and preferences
// in a temporary folder. Members that the controllers refer to are declared before them, so they
// are destroyed later.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainQueue::ResetForTesting();
        platform::MainQueue::BindToCurrentThread();
        // The process id keeps test processes that run side by side apart. Remains of an earlier
        // run with the same id are removed before the folders are made.
        m_dir = fs::temp_directory_path() / ("menvara-main-window-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "resources");
        fs::create_directories(m_dir / "out");
        for (const char* guide : {kAppleImportGuideFile, kOutlookImportGuideFile, kThunderbirdImportGuideFile})
            std::ofstream(m_dir / "resources" / guide) << "%PDF-1.4\n";
        platform::Resources::SetFolder(m_dir / "resources");
        m_defaults = std::make_unique<platform::UserDefaults>(m_dir / "config" / "Menvara.plist");
        // The agreement counts as not given until a test agrees, so the sheet comes up when the
        // window becomes main.
        m_defaults->RegisterDefaults({{kLicenseAgreedKey, false}});

        m_state.SetMainWindow(&m_host);
        m_state.AwakeFromNib();
        m_storeContent = std::make_unique<StoreContentViewController>(m_loading);
        m_storeContent->SetFolderViewController(&m_tree);
        m_license = std::make_unique<LicenseAgreementController>(*m_defaults);
        m_controller = std::make_unique<MainWindowController>(*m_defaults, *m_storeContent, m_openDatabase, *m_license);
        m_controller->SetMainWindow(&m_host);
        m_controller->SetProgressViewController(&m_export);
        m_controller->SetReportWindowController(&m_report);
        // Counts the requests to terminate, so that a test can quit without ending the test
        // process.
        m_controller->SetTerminateHandler([this] { ++m_terminated; });
        // The handler is set before any export can start, since the fake reports its end through
        // it.
        m_export.handler = m_controller.get();
        m_controller->AwakeFromNib();
    }
    void TearDown() override {
        // A fake export that is still running loops until this flag is set, so it has to be raised
        // before the controller goes away.
        m_export.release = true;
        // The main window controller was built with a reference to the store content, so it goes
        // first. What is left in the queue then runs before the queue is reset.
        m_controller.reset();
        m_storeContent.reset();
        platform::MainQueue::Drain();
        platform::MainQueue::ResetForTesting();
        // The file access and the resource folder are shared by the whole process and would leak
        // into later tests if they were not put back.
        platform::ReplaceFileAccess(nullptr);
        platform::Resources::SetFolder(platform::Resources::FolderBesideExecutable());
        fs::remove_all(m_dir);
    }

    void SelectSomething() {
        // One null folder is enough for Convert to see a selection of size one; the fake export
        // does not look into it.
        m_tree.selected = {std::shared_ptr<FolderNodeData>()};
    }

    fs::path m_dir;
    PanelAnsweringHost m_host;
    RecordingTree m_tree;
    AppStateData m_state;
    LoadingProgressController m_loading;
    OpenDatabaseWindowController m_openDatabase;
    FakeExport m_export;
    FakeReport m_report;
    WorkspaceScope m_workspace;
    std::unique_ptr<platform::UserDefaults> m_defaults;
    std::unique_ptr<StoreContentViewController> m_storeContent;
    std::unique_ptr<LicenseAgreementController> m_license;
    std::unique_ptr<MainWindowController> m_controller;
    int m_terminated = 0;
};

TEST_F(MainWindowTest, TitlesComeFromTheApplicationName) {
    EXPECT_EQ(m_controller->appName, "Menvara");
    EXPECT_EQ(m_controller->aboutTitle, "About Menvara");
    EXPECT_EQ(m_controller->hideTitle, "Hide Menvara");
    EXPECT_EQ(m_controller->quitTitle, "Quit Menvara");
    EXPECT_FALSE(m_controller->feedbackHidden);
}

TEST_F(MainWindowTest, TheAgreementShowsOnceUntilAgreedAndTheAgreementIsKept) {
    m_controller->WindowDidBecomeMain();
    m_controller->WindowDidBecomeMain();  // reactivated while the sheet is up
    EXPECT_EQ(m_host.events, std::vector<std::string>{"begin agreement"});
    m_license->Agree();
    EXPECT_EQ(m_host.events.back(), "end agreement");
    m_controller->WindowDidBecomeMain();
    EXPECT_EQ(m_host.Count("begin agreement"), 1);
    // Kept on disk for the next start.
    platform::UserDefaults next(m_defaults->FilePath());
    // The registered default is false, so a true answer can only come from the file that the first
    // object wrote.
    next.RegisterDefaults({{kLicenseAgreedKey, false}});
    EXPECT_TRUE(next.BoolForKey(kLicenseAgreedKey));
    EXPECT_EQ(m_terminated, 0);
}

TEST_F(MainWindowTest, DisagreeingQuits) {
    m_controller->WindowDidBecomeMain();
    m_license->Disagree();
    EXPECT_EQ(m_host.events.back(), "end agreement");
    EXPECT_EQ(m_terminated, 1);
    // Disagreeing stores no consent.
    EXPECT_FALSE(m_defaults->BoolForKey(kLicenseAgreedKey));
}

TEST_F(MainWindowTest, ChoosingArchivesStartsTheirLoad) {
    m_openDatabase.ClickLoadMailDatabase();
    ASSERT_EQ(m_host.panels.size(), 1u);
    const auto& panel = m_host.panels[0];
    EXPECT_EQ(panel.message, "Select OLM Files:");
    EXPECT_TRUE(panel.canChooseFiles);
    EXPECT_FALSE(panel.canChooseDirectories);
    EXPECT_TRUE(panel.allowsMultipleSelection);
    EXPECT_EQ(panel.allowedFileTypes, std::vector<std::string>{"olm"});
    // Cancelling leaves no source paths in the shared state and starts no load.
    m_host.AnswerPanel(platform::kResponseCancel);
    EXPECT_FALSE(m_state.StateData().Contains(kSourceStorePaths));
    EXPECT_FALSE(m_storeContent->IsLoadRunning());

    // This path does not exist, so the load starts, fails and has to name the path in its alert.
    const std::string missing = (m_dir / "missing.olm").string();
    m_openDatabase.ClickLoadMailDatabase();
    m_host.AnswerPanel(platform::kResponseOK, {missing});
    EXPECT_EQ(m_state.StateData().GetAs<std::vector<std::string>>(kSourceStorePaths),
              std::vector<std::string>{missing});
    // The load ends by way of the main queue, so the wait has to keep draining it; sleeping alone
    // would not let the load finish.
    ASSERT_TRUE(DrainUntil([&] { return !m_storeContent->IsLoadRunning(); }));
    EXPECT_EQ(m_host.Count("begin loading"), 1);
    ASSERT_EQ(m_host.alerts.size(), 1u);  // the missing archive failed to load
    EXPECT_NE(m_host.alerts[0].informativeText.find(missing), std::string::npos);
}

TEST_F(MainWindowTest, ConvertWithoutASelectionOnlyShowsAnAlertThatSaysWhatIsMissing) {
    // No archive open: the alert says to open one first.
    m_controller->ClickConvert();
    ASSERT_EQ(m_host.alerts.size(), 1u);
    EXPECT_EQ(m_host.alerts[0].message, "No archive is open.");
    EXPECT_EQ(m_host.alerts[0].informativeText,
              "Open one or more .olm archives with Open OLM Files... before converting.");
    EXPECT_EQ(m_host.alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(m_host.alerts[0].asSheet);

    // An archive open but no folder chosen: the alert asks for folders.
    {
        // The inner block closes the stream, so the whole archive is on disk before LoadStore
        // reads it.
        std::ofstream out(m_dir / "sample.olm", std::ios::binary);
        OlmBuilder builder(out);
        AddSampleContent(builder);
        builder.Finish();
    }
    m_storeContent->LoadStore({(m_dir / "sample.olm").string()});
    ASSERT_TRUE(DrainUntil([&] { return !m_storeContent->IsLoadRunning(); }));
    ASSERT_EQ(m_storeContent->OpenedStores().size(), 1u);
    m_controller->ClickConvert();
    ASSERT_EQ(m_host.alerts.size(), 2u);
    EXPECT_EQ(m_host.alerts[1].message, "Please select one or more folders for processing.");
    EXPECT_EQ(m_host.alerts[1].informativeText, "");
    EXPECT_EQ(m_host.alerts[1].buttons, std::vector<std::string>{"Ok"});
    EXPECT_TRUE(m_host.alerts[1].asSheet);

    EXPECT_TRUE(m_host.panels.empty());
    // Neither attempt may leave a trace: no panel was opened and none of the export's keys was
    // written.
    for (const char* key : {kSelectedItems, kMergeContacts, kMergeCalendar, kTargetFormatKey, kExportPath})
        EXPECT_FALSE(m_state.StateData().Contains(key)) << key;
}

TEST_F(MainWindowTest, ACancelledDestinationWritesTheChoicesButStartsNothing) {
    SelectSomething();
    // Contacts are left at their initial setting and the calendar is switched off, so the two
    // flags read below must differ and cannot be mixed up.
    m_storeContent->mergeCalendar.Set(false);
    m_controller->outputFormatIndex.Set(1);
    m_controller->ClickConvert();
    ASSERT_EQ(m_host.panels.size(), 1u);
    const auto& panel = m_host.panels[0];
    EXPECT_EQ(panel.message, "Select a folder to save converted data:");
    EXPECT_EQ(panel.prompt, "Save");
    EXPECT_FALSE(panel.canChooseFiles);
    EXPECT_TRUE(panel.canChooseDirectories);
    EXPECT_TRUE(panel.canCreateDirectories);
    EXPECT_FALSE(panel.showsHiddenFiles);
    ASSERT_TRUE(panel.shouldEnable);
    m_host.AnswerPanel(platform::kResponseCancel);

    auto& state = m_state.StateData();
    // The selection, the merge flags and the format are stored before the panel is answered, so
    // they survive a cancel. The export path is written only for an accepted folder.
    EXPECT_EQ(state.GetAs<SelectedItemList>(kSelectedItems)->size(), 1u);
    EXPECT_TRUE(state.BoolValue(kMergeContacts));
    EXPECT_FALSE(state.BoolValue(kMergeCalendar));
    EXPECT_EQ(state.IntegerValue(kTargetFormatKey), 13);
    EXPECT_FALSE(state.Contains(kExportPath));
    EXPECT_FALSE(m_export.started);
}

TEST_F(MainWindowTest, FormatIndexesBecomeTargetFormats) {
    // Indexes 0, 1 and 2 have targets of their own; 3, 5 and -1 all end at 7, so an index outside
    // the list still gives a usable format.
    const std::pair<int64_t, int64_t> table[] = {{0, 2}, {1, 13}, {2, 6}, {3, 7}, {5, 7}, {-1, 7}};
    for (auto [index, target] : table) {
        m_controller->outputFormatIndex.Set(index);
        // The key is removed first, so a value left by the previous round cannot satisfy the
        // check.
        m_state.StateData().Remove(kTargetFormatKey);
        SelectSomething();
        m_controller->ClickConvert();
        // Convert stores the format when it is clicked, so a cancelled panel is enough here and no
        // export has to run.
        m_host.AnswerPanel(platform::kResponseCancel);
        EXPECT_EQ(m_state.StateData().IntegerValue(kTargetFormatKey), target) << index;
    }
}

TEST_F(MainWindowTest, OnlyWritableFoldersAreAcceptedAsDestination) {
    auto access = std::make_shared<DenyingFileAccess>();
    access->denied = (m_dir / "locked").string();
    platform::ReplaceFileAccess(access);
    fs::create_directories(m_dir / "locked" / "inner");
    SelectSomething();
    m_controller->ClickConvert();
    // This is a copy, because the host's list of panels grows later and may move its elements.
    const auto shouldEnable = m_host.panels.back().shouldEnable;
    EXPECT_FALSE(shouldEnable((m_dir / "locked").string()));
    EXPECT_FALSE(shouldEnable((m_dir / "locked" / "inner").string()));
    EXPECT_TRUE(shouldEnable((m_dir / "out").string()));

    // A folder that is not writable is refused even when the panel answers it.
    m_host.AnswerPanel(platform::kResponseOK, {(m_dir / "locked").string()});
    EXPECT_FALSE(m_state.StateData().Contains(kExportPath));
    EXPECT_FALSE(m_export.started);

    m_controller->ClickConvert();
    m_host.AnswerPanel(platform::kResponseOK, {(m_dir / "out").string()});
    EXPECT_EQ(m_state.StateData().StringValue(kExportPath), (m_dir / "out").string());
    ASSERT_TRUE(DrainUntil([&] { return m_export.started.load(); }));
    // The export's end brings the report on the main window; the report's end changes nothing.
    m_export.release = true;
    // Both conditions are needed: the report is shown while the worker still waits in PostAndWait,
    // so the export can count as running for a moment after the report is up.
    ASSERT_TRUE(DrainUntil([&] { return !m_report.shownOn.empty() && !m_controller->IsExportRunning(); }));
    EXPECT_EQ(m_report.shownOn, std::vector<platform::IUIHost*>{&m_host});
    // The controller has to tell the steps apart: the report's completion must not bring up a
    // second report. Draining runs anything it might have posted.
    m_controller->WorkflowStepCompleted(&m_report);
    platform::MainQueue::Drain();
    EXPECT_EQ(m_report.shownOn.size(), 1u);
}

// A folder that may not be written is not chosen without a word: the alert names
// the folder and the reason, and the panel comes back for another choice.
TEST_F(MainWindowTest, ARefusedDestinationSaysWhyAndThePanelComesBack) {
    auto access = std::make_shared<DenyingFileAccess>();
    access->denied = (m_dir / "locked").string();
    platform::ReplaceFileAccess(access);
    fs::create_directories(m_dir / "locked");
    SelectSomething();
    m_controller->ClickConvert();
    ASSERT_EQ(m_host.panels.size(), 1u);
    m_host.AnswerPanel(platform::kResponseOK, {(m_dir / "locked").string()});
    ASSERT_EQ(m_host.alerts.size(), 1u);
    EXPECT_EQ(m_host.alerts[0].message, "The folder \"" + (m_dir / "locked").string() +
                                            "\" cannot be chosen: you are not allowed to write in it "
                                            "(permission denied).");
    EXPECT_EQ(m_host.alerts[0].informativeText, "Choose a folder that you may write in.");
    EXPECT_TRUE(m_host.alerts[0].asSheet);
    EXPECT_FALSE(m_state.StateData().Contains(kExportPath));
    EXPECT_FALSE(m_export.started);
    // Once the alert is read the destination panel is up again.
    ASSERT_EQ(m_host.panels.size(), 2u);
    EXPECT_EQ(m_host.panels[1].message, "Select a folder to save converted data:");
    m_host.AnswerPanel(platform::kResponseOK, {(m_dir / "out").string()});
    // The count stays at one, so the writable folder was taken without another alert.
    EXPECT_EQ(m_host.alerts.size(), 1u);
    EXPECT_EQ(m_state.StateData().StringValue(kExportPath), (m_dir / "out").string());
    ASSERT_TRUE(DrainUntil([&] { return m_export.started.load(); }));
    m_export.release = true;
    ASSERT_TRUE(DrainUntil([&] { return !m_controller->IsExportRunning(); }));
}

// The panel asks before it closes: each refusal names the folder and the reason
// that the system's answer means; the entries it greys out are the same.
TEST_F(MainWindowTest, ThePanelsRefusalGivesTheSystemsReason) {
    // IsWritable is derived from WriteError, so the greyed entries and the refusals cannot
    // disagree. A path that is not in the map gives 0, which means it can be written.
    struct AnsweringFileAccess : platform::IFileAccess {
        bool IsWritable(const std::string& path) const override { return WriteError(path) == 0; }
        int WriteError(const std::string& path) const override {
            auto it = errors.find(path);
            return it == errors.end() ? 0 : it->second;
        }
        std::map<std::string, int> errors;
    };
    auto access = std::make_shared<AnsweringFileAccess>();
    const std::pair<int, std::string> table[] = {
        {EROFS, "it is on a read-only file system"},
        {EACCES, "you are not allowed to write in it (permission denied)"},
        {EPERM, "the system does not permit writing in it (operation not permitted)"},
        {ENOENT, "it does not exist"},
        {ENOTDIR, "it is not a folder"},
    };
    // Each folder is named after its error number and need not exist, because the fake answers
    // from the map.
    for (const auto& [error, reason] : table) access->errors[(m_dir / std::to_string(error)).string()] = error;
    platform::ReplaceFileAccess(access);
    SelectSomething();
    m_controller->ClickConvert();
    // The options are copied so that both callbacks can be asked directly, apart from the host's
    // own list.
    const platform::OpenPanelOptions panel = m_host.panels.back();
    ASSERT_TRUE(panel.refusal && panel.shouldEnable);
    for (const auto& [error, reason] : table) {
        const std::string folder = (m_dir / std::to_string(error)).string();
        const auto alert = panel.refusal(folder);
        ASSERT_TRUE(alert) << folder;
        EXPECT_EQ(alert->message, "The folder \"" + folder + "\" cannot be chosen: " + reason + ".");
        EXPECT_FALSE(panel.shouldEnable(folder));
    }
    EXPECT_FALSE(panel.refusal((m_dir / "out").string()));
    EXPECT_TRUE(panel.shouldEnable((m_dir / "out").string()));

    // The system's own answers, where root is refused too: a file and a missing folder.
    platform::ReplaceFileAccess(nullptr);
    // The callbacks were made while the fake was in place and now give the system's answers, so
    // they have to look up the file access when they are called, not when the panel is built.
    std::ofstream(m_dir / "file") << "x";
    EXPECT_EQ(panel.refusal((m_dir / "file").string())->message,
              "The folder \"" + (m_dir / "file").string() + "\" cannot be chosen: it is not a folder.");
    EXPECT_EQ(panel.refusal((m_dir / "missing").string())->message,
              "The folder \"" + (m_dir / "missing").string() + "\" cannot be chosen: it does not exist.");
    EXPECT_FALSE(panel.refusal((m_dir / "out").string()));
    m_host.AnswerPanel(platform::kResponseCancel);
}

// A real read-only file system, which refuses root too: a tmpfs mounted read-only in
// a mount namespace of a child process. The panel's refusal and an export into it
// say so.
TEST(ReadOnlyDestinationTest, AReadOnlyFileSystemIsNamedByThePanelAndTheExport) {
    const fs::path dir = MakeTempDir("menvara-read-only");
    // The child sends its results as text through this pipe, because a failed expectation in the
    // child would not be counted in the parent.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        // Making the mounts private keeps the new one from spreading back to the parent's
        // namespace. These calls need privileges, so a failure ends the child with 77, which the
        // parent turns into a skip.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
            ::_exit(77);
        std::string answers;
        // The panel's refusal makes up the first line of the answer and the export's brief report
        // the rest, so one comparison covers both.
        auto refusal = MainWindowController::DestinationRefusal(dir.string());
        answers += refusal ? refusal->message : std::string("accepted");
        answers += '\n';
        app::ExportCommand command;
        app::ExportRequest request;
        request.destination = dir.string();
        const app::ExportResult result = command.Run(request, std::make_shared<RecordingPresenter>());
        answers += DrovaneStringUtilities::WStringToUTF8(result.briefReport);
        // A short write counts as a failure too, so the parent does not compare a truncated answer
        // without notice.
        const bool written = ::write(pipeFds[1], answers.data(), answers.size()) == static_cast<ssize_t>(answers.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string answers;
    char buffer[4096];
    // The read ends with 0 once no write end is open, which is why the parent has closed its own
    // copy first. Reading before waitpid also keeps the child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) answers.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The mount existed only in the child's namespace, so the parent still sees an ordinary folder
    // that it can remove.
    fs::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status));
    // The skip is decided before the check for 0, since a system that forbids the mount says
    // nothing about the code.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no read-only file system can be mounted here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The panel names the chosen folder itself. The export names the "Converted Data" folder it
    // tried to create and gives the folder above it as the cause.
    EXPECT_EQ(answers, "The folder \"" + dir.string() + "\" cannot be chosen: it is on a read-only file system.\n"
                       "The folder \"" + (dir / "Converted Data").string() + "\" could not be created: \"" +
                           dir.string() + "\" is on a read-only file system.");
}

TEST_F(MainWindowTest, ImportGuidesOpenTheirDocuments) {
    EXPECT_TRUE(m_controller->OpenAppleImportGuide());
    EXPECT_TRUE(m_controller->OpenTBImportGuide());
    EXPECT_TRUE(m_controller->OpenOutlookImportGuide());
    const std::string folder = platform::Resources::Folder().string() + "/";
    EXPECT_EQ(m_workspace.workspace->Calls(),
              (std::vector<std::string>{"file:" + folder + kAppleImportGuideFile,
                                        "file:" + folder + kThunderbirdImportGuideFile,
                                        "file:" + folder + kOutlookImportGuideFile}));
}

TEST_F(MainWindowTest, QuittingDuringAnExportCancelsItJoinsItAndEndsOnce) {
    SelectSomething();
    m_controller->ClickConvert();
    m_host.AnswerPanel(platform::kResponseOK, {(m_dir / "out").string()});
    ASSERT_TRUE(DrainUntil([&] { return m_export.started.load(); }));
    m_controller->WindowWillClose();
    // Nothing is drained between closing the window and these checks, so WindowWillClose itself
    // must cancel the export and return only after its worker has come to the end.
    EXPECT_TRUE(m_export.cancelled);
    EXPECT_TRUE(m_export.finished);
    // Quitting raises the cancel flag of the loading side as well, although no load is running
    // here.
    EXPECT_TRUE(m_loading.Cancel());
    EXPECT_TRUE(platform::MainQueue::IsShuttingDown());
    EXPECT_EQ(m_terminated, 1);
    // A second request to quit must not call the terminate handler again.
    m_controller->Quit();
    EXPECT_EQ(m_terminated, 1);
    // Draining gives a late completion its chance to run; even then the report must stay away.
    platform::MainQueue::Drain();
    EXPECT_TRUE(m_report.shownOn.empty());  // no report after quitting
}

}  // namespace
