#pragma once
// The export behind the progress sheet. StartExport runs the export command on a
// background worker: it reads the workflow state (the chosen folders, the merge
// options, the destination), shows the progress sheet on the main window, runs
// the export, writes the outcome, the brief report and the paths into the state
// and always closes the sheet again, which hands over to the report.
//
// While the export runs, the presenter's posts reach the sheet's properties
// through one snapshot: each post stores the latest value under a lock and
// queues at most one refresh on the main queue, so however fast the export
// advances, the main queue never holds more than one refresh of this sheet.
// The Cancel button sets the view's atomic cancel flag, which the export polls.
#include <memory>
#include <string>

#include "app/ExportCommand.h"
#include "app/ExportProgressPresenter.h"
#include "app/controllers/AppStateData.h"
#include "app/platform/BackgroundWorker.h"
#include "app/platform/Observable.h"
#include "app/platform/UIHost.h"

namespace menvara::controllers {

class ProgressViewController : public app::IExportProgressView, public IWorkflowStep {
public:
    ProgressViewController();
    // Cancels a running export and waits for it (draining the main queue when
    // called on the main thread, so the export can close its sheet).
    ~ProgressViewController() override;
    ProgressViewController(const ProgressViewController&) = delete;
    ProgressViewController& operator=(const ProgressViewController&) = delete;

    // ---- Properties the sheet binds to (main thread) ----
    platform::Observable<std::string> progressMessage;
    platform::Observable<std::string> filePath;
    platform::Observable<std::string> currentProgressLabel;
    platform::Observable<double> currentProgressValue{0.0};  // 0 to 100
    platform::Observable<std::string> overallFoldersLabel;
    platform::Observable<std::string> overallItemsLabel;
    platform::Observable<double> overallProgressValue{0.0};  // 0 to 100
    // Set by the window: write each store into a store of its own.
    platform::Observable<bool> createSeparateStore{false};
    // Set after an export: chosen folders of different stores interleaved.
    platform::Observable<bool> mapStoreRootFolders{false};
    // The output format (app::OutputFormatIndex).
    platform::Observable<int> outputFormatIndex{app::OutputFormatIndex::AppleMail};

    void SetWorkflowStepHandler(WorkflowStepCompletionHandlerDelegate* handler) { m_handler = handler; }

    // ---- Posts of the presenter (any thread, never waiting) ----
    void PostProgressMessage(const std::wstring& text) override;
    void PostFilePath(const std::wstring& text) override;
    void PostCurrentProgressLabel(const std::wstring& text) override;
    // Percentages are shown between 0 and 100: an item count that was too low
    // leaves the bar full rather than past its end.
    void PostCurrentProgressValue(double percent) override;
    void PostOverallFoldersLabel(const std::wstring& text) override;
    void PostOverallItemsLabel(const std::wstring& text) override;
    void PostOverallProgressValue(double percent) override;
    // Applies the latest posted values now (main thread).
    void RefreshFromPosts();

    // ---- The sheet (main thread) ----
    // Shows the progress sheet on the window.
    void BeginProgress(platform::IUIHost* window);
    // Closes the sheet and tells the handler that the export step ended.
    void EndProgress();
    // The Cancel button: the export stops at its next poll.
    void ClickCancel() { cancelProgress.store(true); }

    // ---- The export ----
    struct ExportOptions {
        int outputFormatIndex = app::OutputFormatIndex::AppleMail;
        bool createSeparateStore = false;
    };
    // Main thread: starts the export on the background worker with the current
    // format choice. False when an export is running or no thread could start.
    bool StartExport();
    bool IsExporting() const { return m_worker.IsRunning(); }
    // Main thread: waits for a running export while running the main queue.
    void WaitForExport() { m_worker.JoinWhileDraining(); }
    // The export itself, on the calling (background) thread. Never throws: any
    // error ends in outcome 2 with its text, and the sheet is always closed.
    void DoExport(const ExportOptions& options);

    // Replaces how output stores are made (tests). Only between exports.
    void SetProviderFactory(app::ExportCommand::ProviderFactory factory);

private:
    struct Posted;
    // Stores a value into the snapshot and queues a refresh unless one is queued.
    template <class Store>
    void Post(Store store);
    void QueueRefresh();

    WorkflowStepCompletionHandlerDelegate* m_handler = nullptr;
    platform::IUIHost* m_sheetWindow = nullptr;
    // One command for the application run: it offers each import guide once.
    std::unique_ptr<app::ExportCommand> m_command;
    std::shared_ptr<Posted> m_posted;
    platform::BackgroundWorker m_worker{"export"};
};

}  // namespace menvara::controllers
