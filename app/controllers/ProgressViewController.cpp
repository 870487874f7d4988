/*
 * Runs an export on a worker thread and shows its progress on the main thread. Progress calls
 * leave their latest values in a record guarded by a mutex and queue a refresh, which moves them
 * into the observable properties. The worker builds its request from the workflow state, has the
 * sheet shown, runs the command, writes the outcome back to the state and then has the sheet
 * closed. Closing it tells the completion handler, so the state must be filled before StartExport
 * and holds the outcome by the time the next step begins.
 */
#include "app/controllers/ProgressViewController.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "app/controllers/AppDelegate.h"
#include "app/controllers/ExportFormat.h"
#include "app/controllers/FolderNodeData.h"
#include "app/platform/MainQueue.h"
#include "common/DiagnosticStream.h"
#include "common/StringUtilities.h"
#include "engine/ExportRun.h"

namespace menvara::controllers {

using namespace DrovaneMIMEEngineCommon;

// The latest posted values, waiting for the main thread.
struct ProgressViewController::Posted {
    // Guards all the fields below, which the worker fills while the main thread empties them.
    std::mutex mutex;
    ProgressViewController* owner = nullptr;  // cleared when the controller goes
    bool refreshQueued = false;
    // An empty optional means nothing new since the last refresh, and the matching property then
    // keeps its value.
    std::optional<std::wstring> message, filePath, currentLabel, foldersLabel, itemsLabel;
    std::optional<double> currentValue, overallValue;
};

namespace {

double ShownPercentage(double percent) {
    // NaN needs its own test, because std::clamp compares and would hand it back unchanged.
    // Otherwise 120 is shown as 100 and -5 as 0.
    if (std::isnan(percent)) return 0.0;
    return std::clamp(percent, 0.0, 100.0);
}

template <class T>
void ApplyTaken(std::optional<std::wstring>& taken, platform::Observable<T>& property) {
    // The conversion to UTF-8 happens here, so texts that were replaced before a refresh are never
    // converted.
    if (taken) property.Set(DrovaneStringUtilities::WStringToUTF8(*taken));
}

}  // namespace

ProgressViewController::ProgressViewController()
    : m_command(std::make_unique<app::ExportCommand>()), m_posted(std::make_shared<Posted>()) {
    m_posted->owner = this;
}

ProgressViewController::~ProgressViewController() {
    // The flag goes first so that the export can stop early. On the main thread the join must keep
    // running the queue: the worker may be waiting for a block that only this thread can run, and
    // a plain join would then never return.
    cancelProgress.store(true);
    if (platform::MainQueue::IsMainThread()) m_worker.JoinWhileDraining();
    else m_worker.Join();
    // Refresh blocks may still be queued after the join. They find either no owner or no record
    // and do nothing.
    std::lock_guard<std::mutex> lock(m_posted->mutex);
    m_posted->owner = nullptr;
}

void ProgressViewController::SetProviderFactory(app::ExportCommand::ProviderFactory factory) {
    // Destroys the previous command, so it must not be called while an export is running on it.
    m_command = std::make_unique<app::ExportCommand>(std::move(factory));
}

// ---- Posts --------------------------------------------------------------------------

template <class Store>
void ProgressViewController::Post(Store store) {
    bool queue = false;
    {
        std::lock_guard<std::mutex> lock(m_posted->mutex);
        store(*m_posted);
        // Only the post that finds the flag down queues a block. If 500 values arrive before the
        // main thread gets its turn, the first queues the refresh, the others just overwrite, and
        // the last value is shown.
        queue = !std::exchange(m_posted->refreshQueued, true);
    }
    // Done after the mutex is released, so the main queue is never entered with it held.
    if (queue) QueueRefresh();
}

void ProgressViewController::QueueRefresh() {
    // A weak reference, so that a waiting block does not keep the record alive after the
    // controller has gone.
    std::weak_ptr<Posted> weak = m_posted;
    platform::MainQueue::Post([weak] {
        std::shared_ptr<Posted> posted = weak.lock();
        if (!posted) return;
        ProgressViewController* owner = nullptr;
        {
            std::lock_guard<std::mutex> lock(posted->mutex);
            owner = posted->owner;
        }
        // Called outside the lock above, because the refresh locks the same mutex itself.
        if (owner) owner->RefreshFromPosts();
    });
}

void ProgressViewController::RefreshFromPosts() {
    // The values are moved out under the lock and applied after it. Whatever a property change
    // sets off may therefore post again without locking the mutex twice, and the worker is not
    // held up meanwhile.
    Posted taken;
    {
        std::lock_guard<std::mutex> lock(m_posted->mutex);
        Posted& p = *m_posted;
        // Posts from now on queue a refresh of their own.
        p.refreshQueued = false;
        taken.message = std::exchange(p.message, std::nullopt);
        taken.filePath = std::exchange(p.filePath, std::nullopt);
        taken.currentLabel = std::exchange(p.currentLabel, std::nullopt);
        taken.foldersLabel = std::exchange(p.foldersLabel, std::nullopt);
        taken.itemsLabel = std::exchange(p.itemsLabel, std::nullopt);
        taken.currentValue = std::exchange(p.currentValue, std::nullopt);
        taken.overallValue = std::exchange(p.overallValue, std::nullopt);
    }
    ApplyTaken(taken.message, progressMessage);
    ApplyTaken(taken.filePath, filePath);
    if (taken.currentValue) currentProgressValue.Set(*taken.currentValue);
    ApplyTaken(taken.currentLabel, currentProgressLabel);
    ApplyTaken(taken.foldersLabel, overallFoldersLabel);
    if (taken.overallValue) overallProgressValue.Set(*taken.overallValue);
    ApplyTaken(taken.itemsLabel, overallItemsLabel);
}

void ProgressViewController::PostProgressMessage(const std::wstring& text) {
    Post([&](Posted& p) { p.message = text; });
}

void ProgressViewController::PostFilePath(const std::wstring& text) {
    Post([&](Posted& p) { p.filePath = text; });
}

void ProgressViewController::PostCurrentProgressLabel(const std::wstring& text) {
    Post([&](Posted& p) { p.currentLabel = text; });
}

void ProgressViewController::PostCurrentProgressValue(double percent) {
    Post([&](Posted& p) { p.currentValue = ShownPercentage(percent); });
}

void ProgressViewController::PostOverallFoldersLabel(const std::wstring& text) {
    Post([&](Posted& p) { p.foldersLabel = text; });
}

void ProgressViewController::PostOverallItemsLabel(const std::wstring& text) {
    Post([&](Posted& p) { p.itemsLabel = text; });
}

void ProgressViewController::PostOverallProgressValue(double percent) {
    Post([&](Posted& p) { p.overallValue = ShownPercentage(percent); });
}

// ---- The sheet ----------------------------------------------------------------------

void ProgressViewController::BeginProgress(platform::IUIHost* window) {
    m_sheetWindow = window;
    if (window) window->BeginSheet(platform::SheetKind::Progress);
}

void ProgressViewController::EndProgress() {
    // Shows the last posted values before the sheet closes. A refresh still in the queue then
    // finds nothing left to apply.
    RefreshFromPosts();
    // Taking the window out means that a repeated call closes no second sheet. It is null when no
    // sheet was begun, and the handler is told all the same.
    platform::IUIHost* window = std::exchange(m_sheetWindow, nullptr);
    try {
        if (window) window->EndSheet(platform::SheetKind::Progress);
    } catch (const std::exception& e) {
        // A failure to close is only logged, so that the handler below still hears of the end and
        // the report can follow.
        DV_ERROR("the progress sheet could not be closed: %s\n", e.what());
    } catch (...) {
        DV_ERROR("the progress sheet could not be closed.\n");
    }
    if (m_handler) m_handler->WorkflowStepCompleted(this);
}

// ---- The export ---------------------------------------------------------------------

bool ProgressViewController::StartExport() {
    if (m_worker.IsRunning()) return false;
    // Read on the calling thread before the worker starts, so changing a control during the export
    // does not affect this run.
    const ExportOptions options{outputFormatIndex.Get(), createSeparateStore.Get()};
    return m_worker.Start([this, options] { DoExport(options); });
}

void ProgressViewController::DoExport(const ExportOptions& options) {
    app::ExportResult result;
    AppStateData* appState = AppStateData::GetSingleton();
    StateDictionary* state = appState && appState->HasStateData() ? &appState->StateData() : nullptr;
    bool mapRoots = false;
    try {
        // Thrown inside the try so that it ends like any other failure. Past this point appState
        // is known to be set too, since state was taken from it.
        if (!state) throw std::logic_error("the workflow state is not set up");

        app::ExportRequest request;
        request.outputFormatIndex = options.outputFormatIndex;
        request.createSeparateStore = options.createSeparateStore;
        request.mergeContacts = state->BoolValue(kMergeContacts);
        request.mergeCalendar = state->BoolValue(kMergeCalendar);
        request.destination = state->StringValue(kExportPath);
        // The stores in the order of the tree, which is the order they were opened in.
        for (const auto& item : state->GetAs<SelectedItemList>(kSelectedItems).value_or(SelectedItemList())) {
            IAssetFolderPtr folder = item ? item->GetFolder() : nullptr;
            if (!folder) continue;
            request.folders.push_back(folder);
            IAssetStorePtr store = folder->GetStore();
            // Each store is listed once, in the order in which it is first met: folders from
            // stores A, A and B give the stores A and B.
            if (store && std::find(request.stores.begin(), request.stores.end(), store) == request.stores.end())
                request.stores.push_back(store);
        }
        // Stores with no folder to choose follow, named with what their opening found.
        for (const auto& row : state->GetAs<SelectedItemList>(kStoresWithoutFolders).value_or(SelectedItemList())) {
            IAssetFolderPtr root = row ? row->GetFolder() : nullptr;
            if (IAssetStorePtr store = root ? root->GetStore() : nullptr) request.storesWithoutFolders.push_back(store);
        }
        // The report finds the guide of the format written through this key.
        state->Set(kTargetFormatKey, TargetFormatKeyForOutputFormat(options.outputFormatIndex));

        // Made before the sheet shows, so that no cancel is lost: it clears the flag.
        auto presenter = std::make_shared<app::ExportProgressPresenter>(*this);
        platform::IUIHost* window = appState->MainWindow();
        // The worker waits until the sheet is up before it runs the command. A false result means
        // that the block was not run.
        const bool shown = platform::MainQueue::PostAndWait([this, window] { BeginProgress(window); });
        if (!shown) {
            // The application is quitting.
            result.outcome = ExportStatus::Cancelled;
        } else {
            result = m_command->Run(request, presenter);
            // Set only after a run that returned. After a refused sheet or an exception it stays
            // false, and the final block clears what an earlier export left in the property.
            mapRoots = result.mapStoreRootFolders;
            if (!result.guide.empty()) {
                // The data is written whether or not the guide opens.
                try {
                    // Opened unasked: a guide that does not open is offered again by the report.
                    OpenResourceDocument(result.guide, false);
                } catch (const std::exception& e) {
                    DV_ERROR("the import guide could not be opened: %s\n", e.what());
                }
            }
        }
    } catch (const std::exception& e) {
        // Replaces whatever outcome the result held, so a failure at any point above is recorded
        // as an error, with its text as the brief report.
        result.outcome = ExportStatus::Errors;
        result.briefReport =
            L"Exception occurred during export - " + DrovaneStringUtilities::UTF8ToWString(e.what());
    } catch (...) {
        result.outcome = ExportStatus::Errors;
        result.briefReport = L"Unknown exception occurred during export.";
    }

    // Comes before the sheet closes, because EndProgress tells the handler and the steps after it
    // read these entries. The chosen destination in kExportPath is replaced by the path of the
    // result.
    try {
        if (state) {
            // This export's paths, also when it ended before making its folder.
            state->Set(kExportPath, result.exportPath);
            state->Set(kLogReportPath, result.reportPath);
            state->Set(kExportResult, static_cast<int64_t>(result.outcome));
            state->Set(kBriefReportPath, DrovaneStringUtilities::WStringToUTF8(result.briefReport));
        }
    } catch (const std::exception& e) {
        DV_ERROR("the outcome of the export could not be recorded: %s\n", e.what());
    }

    // Kept apart from the recording above, so that the sheet is still closed when the outcome
    // could not be stored. Cancelled and failed exports pass through here as well.
    try {
        platform::MainQueue::PostAndWait([this, mapRoots] {
            mapStoreRootFolders.Set(mapRoots);
            EndProgress();
        });
    } catch (const std::exception& e) {
        DV_ERROR("the end of the export could not be shown: %s\n", e.what());
    } catch (...) {
        DV_ERROR("the end of the export could not be shown.\n");
    }
}

}  // namespace menvara::controllers
