#pragma once
// The main window's road: the agreement sheet at first start, choosing archives,
// loading them (the store view), Convert, the destination panel, the export's
// progress sheet and the report sheet. Each step tells the main window
// controller when it ended (WorkflowStepCompleted) and the controller starts the
// next one. Main thread only, except where said.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/controllers/AppStateData.h"
#include "app/controllers/StoreContentViewController.h"
#include "app/platform/BackgroundWorker.h"
#include "app/platform/Observable.h"
#include "app/platform/UIHost.h"
#include "app/platform/UserDefaults.h"

namespace menvara::controllers {

// The export step: the progress controller.
class IExportStep : public IWorkflowStep {
public:
    // Runs the export on the calling background thread, from the workflow state;
    // ends by closing its sheet and telling its handler.
    virtual void DoExport(platform::IUIHost* window) = 0;
    // Asks the running export to stop (any thread).
    virtual void CancelExport() = 0;
};

// The report step: the report sheet.
class IReportStep : public IWorkflowStep {
public:
    virtual void BeginReport(platform::IUIHost* window) = 0;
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

    static platform::OpenPanelSpec PanelSpec();

private:
    WorkflowStepCompletionHandlerDelegate* m_handler = nullptr;
};

class MainWindowController : public WorkflowStepCompletionHandlerDelegate {
public:
    MainWindowController(platform::UserDefaults& defaults, StoreContentViewController& storeContent,
                         OpenDatabaseWindowController& openDatabase, LicenseAgreementController& license);
    // Joins the export worker.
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
    static platform::OpenPanelSpec DestinationPanelSpec();

    void WorkflowStepCompleted(IWorkflowStep* step) override;

    bool OpenAppleImportGuide();
    bool OpenTBImportGuide();
    bool OpenOutlookImportGuide();

    // "TargetFormatKey" of a format index: 2, 13, 6, else 7.
    static int64_t TargetFormatForIndex(int64_t index);

    // The quit sequence: cancels the load and the export, stops the main queue
    // from taking new waits, joins the workers while running the main queue,
    // closes the stores and ends the application. Harmless when repeated.
    void Quit();
    bool IsQuitting() const { return m_quitting; }
    bool IsExportRunning() const { return m_exportWorker.IsRunning(); }

private:
    platform::UserDefaults& m_defaults;
    StoreContentViewController& m_storeContent;
    OpenDatabaseWindowController& m_openDatabase;
    LicenseAgreementController& m_license;
    platform::IUIHost* m_window = nullptr;
    IExportStep* m_progress = nullptr;
    IReportStep* m_report = nullptr;
    std::function<void()> m_terminate;
    platform::BackgroundWorker m_exportWorker{"export"};
    bool m_quitting = false;
};

}  // namespace menvara::controllers
