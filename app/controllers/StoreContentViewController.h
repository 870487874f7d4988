#pragma once
// The store view: opens the chosen or dropped archives in the background behind
// the loading sheet, owns the opened stores, shows each in the folder tree and
// answers the tree's questions about stores (icons, tooltips, removal, drops). It
// also keeps the export's merge options and hands the export the chosen folders.
//
// Threads: every open action (open panel, drop) runs on a background worker of
// its own; one lock keeps loads one after another. The opened-store list, the
// tree and the observable properties are touched on the main thread only: the
// loading thread reaches them through the main queue, waiting.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/controllers/AppStateData.h"
#include "app/controllers/FolderViewController.h"
#include "app/controllers/LoadingProgressController.h"
#include "app/platform/BackgroundWorker.h"
#include "app/platform/Observable.h"
#include "engine/IAssetStore.h"

namespace menvara::controllers {

// What the store view asks of the folder tree.
class IStoreTreeView {
public:
    virtual ~IStoreTreeView() = default;
    // Adds the store's row and its folders' rows.
    virtual void AddStoreToFolderView(const DrovaneMIMEEngineCommon::IAssetStorePtr& store) = 0;
    // From the first opened archive on, every store is shown as a header row.
    virtual void SetShowHeaderRows(bool show) = 0;
    // The folders chosen for export, in tree order.
    virtual SelectedItemList GetSelectedItems() = 0;
    // The rows of the stores that have no folder to choose, in tree order.
    virtual SelectedItemList GetStoreRowsWithoutFolders() = 0;
};

// The folder tree controller as the store view's tree.
class FolderViewTree : public IStoreTreeView {
public:
    explicit FolderViewTree(FolderViewController& tree) : m_tree(tree) {}
    void AddStoreToFolderView(const DrovaneMIMEEngineCommon::IAssetStorePtr& store) override {
        m_tree.AddStoreToFolderView(store);
    }
    void SetShowHeaderRows(bool show) override { m_tree.showHeaderRows.Set(show); }
    SelectedItemList GetSelectedItems() override { return m_tree.GetSelectedItems(nullptr); }
    SelectedItemList GetStoreRowsWithoutFolders() override { return m_tree.GetStoreRowsWithoutFolders(); }

private:
    FolderViewController& m_tree;
};

// Drag operations as the tree view answers them.
inline constexpr int kDragOperationNone = 0;
inline constexpr int kDragOperationCopy = 1;
inline constexpr int kDragOperationGeneric = 4;

// A file list of a drop; none when the drag carries no file names at all.
using DroppedFileNames = std::optional<std::vector<std::string>>;

class StoreContentViewController : public IStoreViewDelegate {
public:
    // Makes the (not yet opened) store of an archive: the path (UTF-8) and the
    // display name.
    using StoreFactory = std::function<DrovaneMIMEEngineCommon::IAssetStorePtr(const std::string& path,
                                                                               const std::wstring& displayName)>;

    // Without a factory, archives are opened as OLMArchiveStore with the
    // folder-state database ":memory:".
    explicit StoreContentViewController(LoadingProgressController& loading, StoreFactory factory = {});
    // Joins the workers (see Shutdown).
    ~StoreContentViewController() override;
    StoreContentViewController(const StoreContentViewController&) = delete;
    StoreContentViewController& operator=(const StoreContentViewController&) = delete;

    void SetFolderViewController(IStoreTreeView* tree) { m_tree = tree; }
    LoadingProgressController& LoadingController() { return m_loading; }

    // Main-thread properties for the window's controls.
    platform::Observable<bool> hideIgnoreEmptyFolders{false};
    platform::Observable<bool> folderLoading{false};
    platform::Observable<bool> mergeContacts{true};
    platform::Observable<bool> mergeCalendar{true};
    platform::Observable<bool> mergeContactsEnabled{false};
    platform::Observable<bool> mergeCalendarEnabled{false};
    // Whether the window shows the merge options: only formats that honour
    // them (or always merge) show them.
    platform::Observable<bool> mergeOptionsShown{true};

    // Starts a load of the archives (paths, UTF-8) on a new background worker and
    // returns at once. Main thread.
    void LoadStore(std::vector<std::string> paths);
    // The load itself; runs on the calling (background) thread.
    void LoadFolder(const std::vector<std::string>& paths);
    // Main thread: shows the last opened store in the tree.
    void AddLastStoreToFolderView();

    // The chosen folders (empty without a tree). Main thread.
    SelectedItemList GetSelectedItems();
    // The rows of the stores that have no folder to choose (empty without a tree):
    // an export takes them whole, so that what their opening found is reported.
    // Main thread.
    SelectedItemList GetStoreRowsWithoutFolders();
    // The output format chosen (app::OutputFormatIndex). The merge options then
    // show what that format will do, whatever was chosen before: Apple Mail
    // always merges (both ticked, not changeable), the Entourage package merges
    // nothing (both hidden and off), EML and MBOX files merge as the user chose
    // for them (both changeable; ticked until the user unticks them).
    void OutputFormatChanged(int index);

    // Questions of the tree view.
    std::string GetFolderIconNameForFolderType(int folderType, int storeType) override;
    std::string GetTooltipForStore(const DrovaneMIMEEngineCommon::IAssetStorePtr& store) override;
    // The tree removed the store's row: close the store and forget it.
    void RemovedStoreFromView(const DrovaneMIMEEngineCommon::IAssetStorePtr& store) override;
    bool ValidateDrop(const std::vector<std::string>& paths) override {
        return ValidateDropOperation(paths) != kDragOperationNone;
    }
    bool AcceptDrop(const std::vector<std::string>& paths) override { return AcceptDroppedFiles(paths); }
    void PerformHeaderRowClickForStore(const DrovaneMIMEEngineCommon::IAssetStorePtr&) override {}
    // The drag operation for the files of a drag: none while a load runs or
    // without an archive among them, else the generic one.
    int ValidateDropOperation(const DroppedFileNames& fileNames) const;
    // Loads the archives among the dropped files; whether there were any.
    bool AcceptDroppedFiles(const DroppedFileNames& fileNames);

    static std::string FolderIconName(int folderType);

    // The opened stores, in the order they opened. Main thread.
    const std::vector<DrovaneMIMEEngineCommon::IAssetStorePtr>& OpenedStores() const { return m_stores; }
    // True while no load runs.
    bool IsIdle() const { return m_idle.load(); }
    bool IsLoadRunning() const;

    // The quit sequence's part (main thread, after the main queue stopped taking
    // new waits): cancels the load in hand and every waiting one, joins the
    // workers while running the main queue, and closes the opened stores.
    void Shutdown();

    // Whether an opened store is the archive of that type at that path (paths
    // compared element by element).
    static bool IsSameStore(int storeType, const std::string& path, const DrovaneMIMEEngineCommon::IAssetStore& store);
    // The load-failure alert for an archive: its message names the archive, the
    // informative text says what went wrong (the store's reason, UTF-8; a
    // general sentence when it gave none) and where the archive is.
    static std::string LoadFailureMessage(const std::string& path);
    static std::string LoadFailureText(const std::string& path, const std::string& reason);
    // Whether a dropped file name is an archive (".olm", case-sensitive).
    static bool IsArchiveName(const std::string& fileName);

private:
    void ShowLoadFailure(const std::string& path, const std::string& reason);
    void ReapFinishedWorkers();

    LoadingProgressController& m_loading;
    StoreFactory m_factory;
    IStoreTreeView* m_tree = nullptr;
    std::vector<DrovaneMIMEEngineCommon::IAssetStorePtr> m_stores;
    std::vector<std::unique_ptr<platform::BackgroundWorker>> m_workers;
    std::mutex m_loadLock;
    std::atomic<bool> m_idle{true};
    std::atomic<bool> m_quitting{false};
    // The user's own merge choice, kept while a format that decides for itself is chosen.
    bool m_chosenMergeContacts = true;
    bool m_chosenMergeCalendar = true;
};

}  // namespace menvara::controllers
