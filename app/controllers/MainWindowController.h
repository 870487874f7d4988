#pragma once
// The main window's road: the agreement sheet at first start, choosing archives,
// loading them (the store view), Convert, the destination panel, the export's
// progress sheet and the report sheet. Each step tells the main window
// controller when it ended (WorkflowStepCompleted) and the controller starts the
// next one. Main thread only, except where said.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/controllers/AppStateData.h"
#include "app/controllers/StoreContentViewController.h"
#include "app/platform/Observable.h"
#include "app/platform/UIHost.h"
#include "app/platform/UserDefaults.h"

namespace menvara::controllers {

class ProgressViewController;
class ReportWindowController;

// The export step as the main window drives it.
class IExportStep {
public:
    virtual ~IExportStep() = default;
    // The step that reports the export's end.
    virtual IWorkflowStep* Step() = 0;
    // Starts the export on a background thread, from the workflow state.
    virtual bool StartExport() = 0;
    // Asks a running export to stop.
    virtual void CancelExport() = 0;
    // Main thread: waits for a running export while running the main queue.
    virtual void WaitForExport() = 0;
    virtual bool IsExporting() const = 0;
};

// The report step.
class IReportStep {
public:
    virtual ~IReportStep() = default;
    virtual IWorkflowStep* Step() = 0;
    virtual void BeginReport(platform::IUIHost* window) = 0;
};

// The progress and report controllers as those steps.
class ProgressStep : public IExportStep {
public:
    explicit ProgressStep(ProgressViewController& progress) : m_progress(progress) {}
    IWorkflowStep* Step() override;
    bool StartExport() override;
    void CancelExport() override;
    void WaitForExport() override;
    bool IsExporting() const override;

private:
    ProgressViewController& m_progress;
};

class ReportStep : public IReportStep {
public:
    explicit ReportStep(ReportWindowController& report) : m_report(report) {}
    IWorkflowStep* Step() override;
    void BeginReport(platform::IUIHost* window) override;

private:
    ReportWindowController& m_report;
};

// The agreement sheet.
class LicenseAgreementController {
public:
    explicit LicenseAgreementController(platform::UserDefaults& defaults) : m_defaults(defaults) {}

    // What disagreeing does: quit the application.
    void SetQuitHandler(std::function<void()> quit) { m_quit = std::move(quit); }

    // Shows the sheet on the main window; nothing when it is already up.
    void BeginLicenseAgreement(platform::IUIHost* window);
    // Records the agreement and closes the sheet.
    void Agree();
    // Closes the sheet and quits.
    void Disagree();
    bool IsShown() const { return m_window != nullptr; }

private:
    platform::UserDefaults& m_defaults;
    platform::IUIHost* m_window = nullptr;
    std::function<void()> m_quit;
};

// Choosing archives.
class OpenDatabaseWindowController : public IWorkflowStep {
public:
    void SetWorkflowStepCompletionHandler(WorkflowStepCompletionHandlerDelegate* handler) { m_handler = handler; }

    // Shows the open panel for archives on the main window.
    void ClickLoadMailDatabase();
    // Stores the chosen archives and ends the step.
    void LocalFolderSelectionCompleted(const std::vector<std::string>& paths);

    static platform::OpenPanelOptions PanelOptions();

private:
    WorkflowStepCompletionHandlerDelegate* m_handler = nullptr;
};

class MainWindowController : public WorkflowStepCompletionHandlerDelegate {
public:
    MainWindowController(platform::UserDefaults& defaults, StoreContentViewController& storeContent,
                         OpenDatabaseWindowController& openDatabase, LicenseAgreementController& license);
    // Waits for a running export.
    ~MainWindowController() override;

    void SetMainWindow(platform::IUIHost* window) { m_window = window; }
    void SetProgressViewController(IExportStep* progress) { m_progress = progress; }
    void SetReportWindowController(IReportStep* report) { m_report = report; }
    // What the quit sequence ends with (the application's own quit); without it
    // the main window's host is asked to terminate.
    void SetTerminateHandler(std::function<void()> terminate) { m_terminate = std::move(terminate); }

    // Titles of the window and the menus, from the application's name.
    std::string appName, aboutTitle, hideTitle, quitTitle;
    // The main window's own output-format choice, used for "TargetFormatKey".
    platform::Observable<int64_t> outputFormatIndex{0};
    bool feedbackHidden = false;

    void AwakeFromNib();
    // Shows the agreement sheet while the terms are not agreed.
    void WindowDidBecomeMain();
    // Closing the main window quits.
    void WindowWillClose() { Quit(); }

    void ClickConvert();
    void StartExport();
    void ChooseSavePath();
    void SavePanelDidEnd(int response, const std::vector<std::string>& paths);
    // Whether the destination panel may choose the folder: the user can write it.
    bool PanelShouldEnableURL(const std::string& path) const;
    // Why the folder cannot be the destination, as the alert that says so (the
    // folder and the system's reason); nullopt when the user may write it.
    static std::optional<platform::Alert> DestinationRefusal(const std::string& path);
    static platform::OpenPanelOptions DestinationPanelOptions();

    void WorkflowStepCompleted(IWorkflowStep* step) override;

    bool OpenAppleImportGuide();
    bool OpenTBImportGuide();
    bool OpenOutlookImportGuide();

    // The quit sequence: cancels the load and the export, stops the main queue
    // from taking new waits, joins the workers while running the main queue,
    // closes the stores and ends the application. Harmless when repeated.
    void Quit();
    bool IsQuitting() const { return m_quitting; }
    bool IsExportRunning() const { return m_progress && m_progress->IsExporting(); }

private:
    platform::UserDefaults& m_defaults;
    StoreContentViewController& m_storeContent;
    OpenDatabaseWindowController& m_openDatabase;
    LicenseAgreementController& m_license;
    platform::IUIHost* m_window = nullptr;
    IExportStep* m_progress = nullptr;
    IReportStep* m_report = nullptr;
    std::function<void()> m_terminate;
    bool m_quitting = false;
};

}  // namespace menvara::controllers
