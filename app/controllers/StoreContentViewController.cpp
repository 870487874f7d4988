/*
 * Opens archives on background workers and keeps the resulting stores in a list that belongs to
 * the main thread. LoadStore starts a worker that runs LoadFolder, which opens the paths one by
 * one and enters the main queue, waiting, whenever it needs the list, the tree or the loading
 * sheet. Because of those waits, a main thread that joins a worker has to keep running its queue.
 * Quitting sets a flag and the loading cancel first, then joins the workers, and Shutdown closes
 * the stores last. The rest answers the folder tree's questions, filters dropped files and keeps
 * the merge options in step with the output format.
 */
#include "app/controllers/StoreContentViewController.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "app/ExportCommand.h"
#include "app/platform/MainQueue.h"
#include "common/AppInfo.h"
#include "common/DiagnosticStream.h"
#include "common/StringUtilities.h"
#include "olm/OLMArchiveStore.h"

namespace menvara::controllers {

using DrovaneStringUtilities::PathToWString;
using DrovaneStringUtilities::WStringToUTF8;

using DrovaneMIMEEngineCommon::IAssetStore;
using DrovaneMIMEEngineCommon::IAssetStorePtr;
using DrovaneMIMEEngineCommon::OpenStatus;
namespace fs = std::filesystem;

namespace {

// Closes a store that did not join the list; a store that fails to close is
// reported and dropped all the same.
void CloseQuietly(const IAssetStorePtr& store) {
    // A factory that threw leaves the pointer null, and the load still passes it here.
    if (!store) return;
    try {
        store->CloseStore(nullptr, nullptr);
    } catch (const std::exception& e) {
        DV_ERROR("Closing %s failed: %s\n", store->GetPath().c_str(), e.what());
    } catch (...) {
        DV_ERROR("Closing %s failed.\n", store->GetPath().c_str());
    }
}

}  // namespace

StoreContentViewController::StoreContentViewController(LoadingProgressController& loading, StoreFactory factory)
    : m_loading(loading), m_factory(std::move(factory)) {
    if (!m_factory) {
        m_factory = [](const std::string& path, const std::wstring& displayName) -> IAssetStorePtr {
            return std::make_shared<DrovaneMIMEEngineCommon::OLMArchiveStore>(path, displayName, ":memory:");
        };
    }
}

StoreContentViewController::~StoreContentViewController() {
    // Set before joining, so that a load still waiting for the lock gives up as soon as it gets
    // it.
    m_quitting = true;
    m_loading.SetCancel(true);
    for (auto& worker : m_workers) {
        // A load may be blocked until the main queue runs its task. A plain join on the main
        // thread would then leave both threads waiting for each other.
        if (platform::MainQueue::IsMainThread()) worker->JoinWhileDraining();
        else worker->Join();
    }
}

bool StoreContentViewController::IsSameStore(int storeType, const std::string& path, const IAssetStore& store) {
    if (store.GetStoreType() != storeType) return false;
    // Purely textual: "/a/./x.olm" and "/a/b/../x.olm" both equal "/a/x.olm", but links are not
    // resolved and the disk is not consulted.
    return fs::path(store.GetPath()).lexically_normal() == fs::path(path).lexically_normal();
}

std::string StoreContentViewController::LoadFailureMessage(const std::string& path) {
    return "The archive \"" + fs::path(path).filename().string() + "\" could not be opened.";
}

std::string StoreContentViewController::LoadFailureText(const std::string& path, const std::string& reason) {
    const auto info = GlobalAppInfo();
    // The application info may be absent; the address then stays empty and the contact sentence is
    // left out.
    const std::string email = info ? info->GetSupportEmail() : std::string();
    std::string text = reason.empty() ? std::string("It could not be opened as an .olm archive.") : reason;
    text += "\n\nThe archive: " + path;
    if (!email.empty()) text += "\n\nIf this problem persists, please contact us at " + email + ".";
    return text;
}

bool StoreContentViewController::IsArchiveName(const std::string& fileName) {
    static const std::string kSuffix = ".olm";
    // The length test comes first because the subtraction is unsigned: for "olm" it would be 3 - 4
    // and wrap around. Only the ending counts, so full paths work as well as bare names.
    return fileName.size() >= kSuffix.size() &&
           fileName.compare(fileName.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// Joins and drops the workers that have ended, so the list does not grow with each load. Running
// workers stay, since their threads still use this object.
void StoreContentViewController::ReapFinishedWorkers() {
    std::erase_if(m_workers, [](const std::unique_ptr<platform::BackgroundWorker>& worker) {
        if (worker->IsRunning()) return false;
        worker->Join();
        return true;
    });
}

bool StoreContentViewController::IsLoadRunning() const {
    // Counts loads that are still waiting for the lock too, unlike the idle flag, which a load
    // clears only once it holds the lock.
    return std::any_of(m_workers.begin(), m_workers.end(), [](const auto& w) { return w->IsRunning(); });
}

void StoreContentViewController::LoadStore(std::vector<std::string> paths) {
    if (m_quitting) return;
    ReapFinishedWorkers();
    auto worker = std::make_unique<platform::BackgroundWorker>("store loading");
    // The worker owns its copy of the paths, because the caller returns before they are read. A
    // worker that could not start is discarded, and nothing is loaded.
    if (worker->Start([this, paths = std::move(paths)] { LoadFolder(paths); })) m_workers.push_back(std::move(worker));
}

void StoreContentViewController::LoadFolder(const std::vector<std::string>& paths) {
    using platform::MainQueue;
    // Held for the whole load, so a second batch waits here until the first has closed its sheet.
    // The quit flag is tested again below because quitting may have begun during that wait.
    std::lock_guard<std::mutex> lock(m_loadLock);
    if (m_quitting) return;
    m_idle = false;

    AppStateData* state = AppStateData::GetSingleton();
    platform::IUIHost* window = state ? state->MainWindow() : nullptr;
    // The lambda may use this function's locals by reference because the post waits for it. When
    // the post is refused, the loop below opens nothing.
    const bool shown = MainQueue::PostAndWait([&] {
        folderLoading.Set(true);
        hideIgnoreEmptyFolders.Set(false);
        m_loading.BeginProgress(window);
    });

    auto presenter = std::make_shared<LoadingProgressPresenterWrapper>(m_loading);
    auto cancel = std::make_shared<LoadingCancelable>(m_loading);
    // A quit that came before this load keeps its cancel.
    m_loading.SetCancel(m_quitting.load());

    // A cancelled store is dropped once the sheet has closed: taking apart the
    // entries of a large archive takes a while.
    IAssetStorePtr cancelled;
    for (const std::string& path : paths) {
        if (!shown || m_quitting) break;
        IAssetStorePtr store;
        OpenStatus result = OpenStatus::Failed;
        std::string reason;
        try {
            store = m_factory(path, PathToWString(fs::path(path).filename().string()));
            const int type = store->GetStoreType();
            bool duplicate = false;
            // Checked for each path just before it is opened, so a batch that names one archive
            // twice is caught too: the first pass adds the store, the second finds it. If the
            // first attempt failed, the archive is tried again.
            if (!MainQueue::PostAndWait([&] {
                    duplicate = std::any_of(m_stores.begin(), m_stores.end(),
                                            [&](const IAssetStorePtr& s) { return IsSameStore(type, path, *s); });
                }))
                break;
            // An archive that is already open is skipped without a message.
            if (duplicate) continue;
            if (state && state->HasStateData()) state->StateData().Set(kSourceFormatKey, int64_t{type});
            result = store->OpenStore(presenter, cancel, nullptr, false, false, nullptr, nullptr);
            if (result == OpenStatus::Failed) reason = WStringToUTF8(store->GetOpenFailure());
        } catch (const std::exception& e) {
            // The reason stays empty here, so the alert shows the general sentence while the
            // exception's text goes only to the diagnostic output.
            DV_ERROR("Opening %s failed: %s\n", path.c_str(), e.what());
            result = OpenStatus::Failed;
        } catch (...) {
            DV_ERROR("Opening %s failed with an unknown exception.\n", path.c_str());
            result = OpenStatus::Failed;
        }

        if (result == OpenStatus::Ok) {
            const bool added = MainQueue::PostAndWait([&] {
                // The store must be in the list first, because the next call shows whichever store
                // is last.
                m_stores.push_back(store);
                AddLastStoreToFolderView();
            });
            if (added) continue;
            // The program is quitting: the store never joined the list.
            CloseQuietly(store);
            break;
        }
        CloseQuietly(store);
        // Cancelling gives up the rest of the batch, while a failure only costs its own archive:
        // with a bad second path out of three, the third is still tried. Stores opened earlier in
        // the batch stay open in both cases.
        if (result == OpenStatus::Cancelled) {
            cancelled = std::move(store);
            break;
        }
        if (result == OpenStatus::Failed) ShowLoadFailure(path, reason);
    }

    // Whatever happened, the sheet closes and the loading state ends.
    MainQueue::PostAndWait([&] {
        m_loading.EndProgress();
        folderLoading.Set(false);
    });
    // Released before the idle flag is set, so drops are refused until this thread has let go of
    // the cancelled store.
    cancelled.reset();
    m_idle = true;
}

void StoreContentViewController::ShowLoadFailure(const std::string& path, const std::string& reason) {
    platform::Alert alert;
    alert.message = LoadFailureMessage(path);
    alert.informativeText = LoadFailureText(path, reason);
    alert.buttons = {"OK"};
    alert.asSheet = true;
    PostAlertOnMainWindow(std::move(alert));
}

void StoreContentViewController::AddLastStoreToFolderView() {
    if (m_stores.empty()) return;
    if (m_tree) m_tree->AddStoreToFolderView(m_stores.back());
    // Ends the loading state with the first store that opens, even if more paths follow; the
    // loading sheet itself stays until the batch is done.
    folderLoading.Set(false);
    if (m_tree) m_tree->SetShowHeaderRows(true);
}

SelectedItemList StoreContentViewController::GetSelectedItems() {
    return m_tree ? m_tree->GetSelectedItems() : SelectedItemList{};
}

SelectedItemList StoreContentViewController::GetStoreRowsWithoutFolders() {
    return m_tree ? m_tree->GetStoreRowsWithoutFolders() : SelectedItemList{};
}

// Saves the user's ticks before applying the new format's. Example: contacts unticked under EML
// are remembered; Apple Mail then shows both ticked and locked, and since locked options are not
// saved, going on to MBOX brings contacts back unticked.
void StoreContentViewController::OutputFormatChanged(int index) {
    // Only the user changes the options while they are changeable: what they show
    // then is the user's choice.
    if (mergeContactsEnabled.Get()) m_chosenMergeContacts = mergeContacts.Get();
    if (mergeCalendarEnabled.Get()) m_chosenMergeCalendar = mergeCalendar.Get();
    bool shown = true, enabled = false, contacts = false, calendar = false;
    switch (index) {
        case app::OutputFormatIndex::AppleMail:
            contacts = calendar = true;
            break;
        case app::OutputFormatIndex::Eml:
        case app::OutputFormatIndex::Mbox:
            enabled = true;
            contacts = m_chosenMergeContacts;
            calendar = m_chosenMergeCalendar;
            break;
        default:
            // An index not listed above hides the options and leaves both merges off.
            shown = false;
            break;
    }
    // Changeable last, so that the values set here are not taken for the user's.
    mergeContactsEnabled.Set(false);
    mergeCalendarEnabled.Set(false);
    mergeContacts.Set(contacts);
    mergeCalendar.Set(calendar);
    mergeOptionsShown.Set(shown);
    mergeContactsEnabled.Set(enabled);
    mergeCalendarEnabled.Set(enabled);
}

std::string StoreContentViewController::GetFolderIconNameForFolderType(int folderType, int) {
    // The store type has no influence on the icon; folder types without an icon of their own get
    // the plain folder.
    return FolderIconName(folderType);
}

std::string StoreContentViewController::FolderIconName(int folderType) {
    switch (folderType) {
    case 1: return "Calendar.png";
    case 2: return "Contact.png";
    case 7: return "AssetFolder.png";
    case 8: return "Store.png";
    case 9: return "OfficeLogo.png";
    default: return "Folder.png";
    }
}

std::string StoreContentViewController::GetTooltipForStore(const IAssetStorePtr& store) {
    return store ? WStringToUTF8(PathToWString(store->GetPath())) : std::string();
}

void StoreContentViewController::RemovedStoreFromView(const IAssetStorePtr& store) {
    if (!store) return;
    const int type = store->GetStoreType();
    const std::string path = store->GetPath();
    // Matched by type and path rather than by pointer, so another object for the same archive
    // finds the entry as well. A store that is not in the list is left alone and not closed.
    auto it = std::find_if(m_stores.begin(), m_stores.end(),
                           [&](const IAssetStorePtr& s) { return IsSameStore(type, path, *s); });
    if (it == m_stores.end()) return;
    // Closed before the erase, which may release the last reference to it.
    CloseQuietly(*it);
    m_stores.erase(it);
}

int StoreContentViewController::ValidateDropOperation(const DroppedFileNames& fileNames) const {
    // A drag without file names and one with an empty list both end as none. One archive is enough
    // otherwise: "a.txt" with "b.olm" gives the generic operation, and the text file is filtered
    // out on the drop.
    if (!m_idle || !fileNames) return kDragOperationNone;
    return std::any_of(fileNames->begin(), fileNames->end(), IsArchiveName) ? kDragOperationGeneric
                                                                            : kDragOperationNone;
}

bool StoreContentViewController::AcceptDroppedFiles(const DroppedFileNames& fileNames) {
    if (!fileNames) return false;
    std::vector<std::string> archives;
    std::copy_if(fileNames->begin(), fileNames->end(), std::back_inserter(archives), IsArchiveName);
    // Taken before the list is moved away. It tells whether archives were among the files, not
    // whether their load started or succeeded.
    const bool any = !archives.empty();
    LoadStore(std::move(archives));
    return any;
}

void StoreContentViewController::Shutdown() {
    m_quitting = true;
    m_loading.SetCancel(true);
    // The stores are closed only after every worker has ended, because a running load still
    // searches and extends the list. Emptying the worker list leaves the destructor nothing to
    // join.
    for (auto& worker : m_workers) worker->JoinWhileDraining();
    m_workers.clear();
    for (const IAssetStorePtr& store : m_stores) CloseQuietly(store);
    m_stores.clear();
}

}  // namespace menvara::controllers
