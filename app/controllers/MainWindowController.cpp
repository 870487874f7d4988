/*
 * Leads the user from the agreement through opening archives to the export and its report. The
 * steps pass their data through the shared state dictionary: each one writes its entries before
 * the next is started, so the order of the writes matters. Convert stores the selection, then the
 * destination panel stores the folder and starts the export on its worker. Finished steps come
 * back through WorkflowStepCompleted, which loads the archives or opens the report. Once Quit has
 * set its flag, the entry points that start or continue work return at once.
 */
#include "app/controllers/MainWindowController.h"

#include "app/controllers/AppDelegate.h"
#include "app/controllers/AppStartup.h"
#include "app/controllers/ExportFormat.h"
#include "app/controllers/ProgressViewController.h"
#include "app/controllers/ReportWindowController.h"
#include "app/platform/FileAccess.h"
#include "app/platform/MainQueue.h"
#include "common/Bundle.h"
#include "common/DVFileSystem.h"

namespace menvara::controllers {

namespace {

platform::IUIHost* StateMainWindow() {
    AppStateData* state = AppStateData::GetSingleton();
    return state ? state->MainWindow() : nullptr;
}

// Null until the state data is set up. The writers below then skip their entry but go on; an
// export started that way ends with an error in ProgressViewController::DoExport.
StateDictionary* State() {
    AppStateData* state = AppStateData::GetSingleton();
    return state && state->HasStateData() ? &state->StateData() : nullptr;
}

}  // namespace

// ---- Agreement ----------------------------------------------------------------------

void LicenseAgreementController::BeginLicenseAgreement(platform::IUIHost* window) {
    // Reactivating the window while the sheet is up opens no second sheet.
    if (m_window || !window) return;
    // The stored window doubles as the mark that the sheet is up. It is set before the sheet
    // opens, so a call that arrives while it opens is already stopped by the test above.
    m_window = window;
    m_window->BeginSheet(platform::SheetKind::LicenseAgreement);
}

void LicenseAgreementController::Agree() {
    // Recorded before the sheet closes: if closing it makes the main window active again,
    // WindowDidBecomeMain finds the agreement and asks no more.
    m_defaults.SetObject(kLicenseAgreedKey, true);
    if (m_window) m_window->EndSheet(platform::SheetKind::LicenseAgreement);
    m_window = nullptr;
}

void LicenseAgreementController::Disagree() {
    // Cleared first, so IsShown is already false while the sheet closes and the quit handler runs.
    // The local copy serves both the closing and the fallback to Terminate. The agreement key is
    // left untouched.
    platform::IUIHost* window = std::exchange(m_window, nullptr);
    if (window) window->EndSheet(platform::SheetKind::LicenseAgreement);
    if (m_quit) m_quit();
    else if (window) window->Terminate();
}

// ---- Choosing archives ---------------------------------------------------------------

platform::OpenPanelOptions OpenDatabaseWindowController::PanelOptions() {
    platform::OpenPanelOptions options;
    options.canChooseDirectories = false;
    options.canChooseFiles = true;
    options.allowsMultipleSelection = true;
    options.message = "Select OLM Files:";
    options.allowedFileTypes = {"olm"};
    return options;
}

void OpenDatabaseWindowController::ClickLoadMailDatabase() {
    platform::IUIHost* window = StateMainWindow();
    if (!window) return;
    // A cancelled panel leaves the stored paths as they were and does not end the step. The
    // callback holds this controller, which must outlive the panel.
    window->RunOpenPanel(PanelOptions(), [this](int response, std::vector<std::string> paths) {
        if (response == platform::kResponseOK) LocalFolderSelectionCompleted(paths);
    });
}

void OpenDatabaseWindowController::LocalFolderSelectionCompleted(const std::vector<std::string>& paths) {
    // Stored before the handler is told, because WorkflowStepCompleted reads the paths back from
    // the state.
    if (StateDictionary* state = State()) state->Set(kSourceStorePaths, paths);
    if (m_handler) m_handler->WorkflowStepCompleted(this);
}

// ---- Main window ----------------------------------------------------------------------

MainWindowController::MainWindowController(platform::UserDefaults& defaults, StoreContentViewController& storeContent,
                                           OpenDatabaseWindowController& openDatabase,
                                           LicenseAgreementController& license)
    : m_defaults(defaults), m_storeContent(storeContent), m_openDatabase(openDatabase), m_license(license) {
    // Both controllers now refer to this object, so it must still exist whenever one of them
    // reports a finished step or a refusal of the terms.
    m_openDatabase.SetWorkflowStepCompletionHandler(this);
    m_license.SetQuitHandler([this] { Quit(); });
}

MainWindowController::~MainWindowController() {
    // Covers destruction without a preceding Quit, which would already have waited. The export
    // step is used here, so it must outlive this controller.
    if (m_progress && m_progress->IsExporting()) {
        m_progress->CancelExport();
        m_progress->WaitForExport();
    }
}

// ---- Steps --------------------------------------------------------------------------

IWorkflowStep* ProgressStep::Step() { return &m_progress; }
bool ProgressStep::StartExport() { return m_progress.StartExport(); }
void ProgressStep::CancelExport() { m_progress.ClickCancel(); }
void ProgressStep::WaitForExport() { m_progress.WaitForExport(); }
bool ProgressStep::IsExporting() const { return m_progress.IsExporting(); }

IWorkflowStep* ReportStep::Step() { return &m_report; }
void ReportStep::BeginReport(platform::IUIHost* window) { m_report.BeginReport(window); }

void MainWindowController::AwakeFromNib() {
    const auto& info = MainBundleInfo();
    auto name = info.find("CFBundleName");
    // A bundle without a name gives an empty string, and the titles then end after their verb, as
    // in "About ".
    appName = name == info.end() ? std::string() : name->second;
    aboutTitle = "About " + appName;
    hideTitle = "Hide " + appName;
    quitTitle = "Quit " + appName;
    feedbackHidden = false;
}

void MainWindowController::WindowDidBecomeMain() {
    if (m_quitting) return;
    if (!m_defaults.BoolForKey(kLicenseAgreedKey)) m_license.BeginLicenseAgreement(StateMainWindow());
}

void MainWindowController::ClickConvert() {
    if (m_quitting) return;
    // A store with no folder to choose is exported as it is: what its opening
    // found (damage, lost items) is reported.
    if (m_storeContent.GetSelectedItems().empty() && m_storeContent.GetStoreRowsWithoutFolders().empty()) {
        if (!m_window) return;
        platform::Alert alert;
        alert.asSheet = true;
        if (m_storeContent.OpenedStores().empty()) {
            // Nothing to choose from yet.
            alert.message = "No archive is open.";
            alert.informativeText = "Open one or more .olm archives with Open OLM Files... before converting.";
            alert.buttons = {"OK"};
        } else {
            alert.message = "Please select one or more folders for processing.";
            alert.informativeText = "";
            alert.buttons = {"Ok"};
        }
        m_window->ShowAlert(alert);
        return;
    }
    StartExport();
}

void MainWindowController::StartExport() {
    // The choices are taken before the destination panel opens, so what is exported is what was
    // selected at this moment, whatever is clicked later.
    if (StateDictionary* state = State()) {
        state->Set(kSelectedItems, m_storeContent.GetSelectedItems());
        state->Set(kStoresWithoutFolders, m_storeContent.GetStoreRowsWithoutFolders());
        state->Set(kMergeContacts, m_storeContent.mergeContacts.Get());
        state->Set(kMergeCalendar, m_storeContent.mergeCalendar.Get());
        // Holds only until the export runs: ProgressViewController::DoExport sets the same key
        // again from its own format index.
        state->Set(kTargetFormatKey, TargetFormatKeyForMainWindowIndex(outputFormatIndex.Get()));
    }
    ChooseSavePath();
}

platform::OpenPanelOptions MainWindowController::DestinationPanelOptions() {
    platform::OpenPanelOptions options;
    options.canChooseFiles = false;
    options.canChooseDirectories = true;
    options.canCreateDirectories = true;
    options.showsHiddenFiles = false;
    options.message = "Select a folder to save converted data:";
    options.prompt = "Save";
    return options;
}

bool MainWindowController::PanelShouldEnableURL(const std::string& path) const {
    // Uses the same write test as DestinationRefusal, so the panel and the later check judge a
    // folder by one rule.
    return platform::FileAccess()->WriteError(path) == 0;
}

std::optional<platform::Alert> MainWindowController::DestinationRefusal(const std::string& path) {
    const int error = platform::FileAccess()->WriteError(path);
    if (error == 0) return std::nullopt;
    platform::Alert alert;
    alert.asSheet = true;
    alert.message = "The folder \"" + path + "\" cannot be chosen: " +
                    DVFileSystem::FolderWriteRefusalReason(error) + ".";
    alert.informativeText = "Choose a folder that you may write in.";
    alert.buttons = {"OK"};
    return alert;
}

void MainWindowController::ChooseSavePath() {
    if (!m_window || m_quitting) return;
    platform::OpenPanelOptions options = DestinationPanelOptions();
    // Folders the user cannot write can still be entered (the host lets the user
    // walk down through them) but not chosen; accepting one says why and leaves
    // the panel open.
    options.shouldEnable = [this](const std::string& path) { return PanelShouldEnableURL(path); };
    options.refusal = &MainWindowController::DestinationRefusal;
    m_window->RunOpenPanel(options, [this](int response, std::vector<std::string> paths) {
        SavePanelDidEnd(response, paths);
    });
}

void MainWindowController::SavePanelDidEnd(int response, const std::vector<std::string>& paths) {
    // Cancelling ends the road here: no destination is stored and no export starts.
    if (response != platform::kResponseOK || paths.empty() || m_quitting) return;
    // The panel refuses folders that are not writable; a folder that the panel
    // let through (or that changed since) is refused here: the alert says why and
    // the panel comes back for another choice.
    if (auto refusal = DestinationRefusal(paths.front())) {
        if (!m_window) return;
        // Closing the alert opens the panel again, so the two alternate until the user picks a
        // writable folder, cancels the panel or quits.
        m_window->ShowAlert(*refusal, [this](int) { ChooseSavePath(); });
        return;
    }
    // Must come before the start, because the export worker reads its destination from the state.
    if (StateDictionary* state = State()) state->Set(kExportPath, paths.front());
    if (m_progress) m_progress->StartExport();
}

void MainWindowController::WorkflowStepCompleted(IWorkflowStep* step) {
    if (m_quitting || !step) return;
    if (m_progress && step == m_progress->Step()) {
        IReportStep* report = m_report;
        platform::IUIHost* window = m_window;
        // Posted rather than called, because this runs inside EndProgress while the export worker
        // still waits for that block to finish. The flag is tested again since Quit may come
        // between the post and its turn.
        if (report) platform::MainQueue::Post([this, report, window] {
            if (!m_quitting) report->BeginReport(window);
        });
    } else if (step == &m_openDatabase) {
        StateDictionary* state = State();
        auto paths = state ? state->GetAs<std::vector<std::string>>(kSourceStorePaths) : std::nullopt;
        // Without a state or stored paths the store view is asked to load an empty list.
        m_storeContent.LoadStore(paths.value_or(std::vector<std::string>{}));
    }
    // The report closed, or any other step: the window stays ready.
}

bool MainWindowController::OpenAppleImportGuide() { return OpenResourceDocument(kAppleImportGuideFile); }
bool MainWindowController::OpenTBImportGuide() { return OpenResourceDocument(kThunderbirdImportGuideFile); }
bool MainWindowController::OpenOutlookImportGuide() { return OpenResourceDocument(kOutlookImportGuideFile); }

void MainWindowController::Quit() {
    if (m_quitting) return;
    // Set before anything below can run queued blocks. A report that was already posted, or a
    // second Quit reached while waiting, then finds the flag and does nothing.
    m_quitting = true;
    // Load and export are both told to stop before the first wait, so they wind down side by side
    // rather than one after the other.
    m_storeContent.LoadingController().SetCancel(true);
    if (m_progress) m_progress->CancelExport();
    // From here the export worker can no longer get a block waited for; DoExport takes a refused
    // progress sheet as a cancelled export.
    platform::MainQueue::BeginShutdown();
    if (m_progress) m_progress->WaitForExport();
    // The stores close only after the export has ended, since its worker reads folders that belong
    // to them.
    m_storeContent.Shutdown();
    if (m_terminate) m_terminate();
    else if (m_window) m_window->Terminate();
}

}  // namespace menvara::controllers
