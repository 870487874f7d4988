/*
 * Carries the state and behaviour that concrete stores share: a SQLite handle, a root folder
 * pointer, the open and close sequence, and the lookup, mapping and counting of folders in the
 * tree. Opening runs the schema check, the derived store's preparation and the tree build in that
 * order, and raises the open flag only after they succeed. Where locks nest, the store mutex comes
 * first, then the root mutex or the short state mutex. A shared_ptr must own the store before it
 * is opened or closed, because the notifications carry shared_from_this().
 */
#include "engine/AssetStoreBase.h"

#include <stdexcept>

#include "common/StringUtilities.h"
#include "common/DiagnosticStream.h"
#include "engine/Notifications.h"

namespace DrovaneMIMEEngineCommon {

AssetStoreBase::AssetStoreBase(const std::string& path, const std::wstring& displayName, int storeType,
                               const std::string& databasePath)
    : m_path(path),
      m_displayName(displayName),
      m_storeType(storeType),
      m_databasePath(databasePath.empty() ? std::string(":memory:") : databasePath) {
    // The class name is spelled out because a virtual call made during construction cannot reach a
    // derived override anyway. The member initialiser has already set m_database to null at this
    // point.
    AssetStoreBase::OpenDatabase();
}

AssetStoreBase::~AssetStoreBase() {
    // With statements still unfinalised, sqlite3_close_v2 defers the real close until they are
    // gone, where sqlite3_close would refuse with SQLITE_BUSY.
    if (m_database != nullptr) sqlite3_close_v2(m_database);
}

uint64_t AssetStoreBase::GetSenderTypeId() const { return AssetStoreInterfaceId(); }

std::string AssetStoreBase::GetPath() const {
    // SetStorageLocations can replace the path on another thread, so the copy is made under the
    // lock.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_path;
}

OpenStatus AssetStoreBase::OpenStore(const IProgressPresenterPtr&, const ICancelablePtr& cancel, const ILoggerPtr&,
                                     bool, bool, const StoreOpenHandle&, const StoreOpenHandle&) {
    std::lock_guard<std::recursive_mutex> lock(m_storeMutex);
    ExecFolderStateSQL(m_database, FolderStateSQL::kCreateFolderStateV1);
    {
        std::lock_guard<std::mutex> state(m_stateMutex);
        // The member is a weak_ptr, so the store does not prolong the life of the cancel object.
        // Once its owners release it, IsCancelled answers false.
        m_cancel = cancel;
    }
    if (IsUpgradeNeeded()) {
        DV_DIAG(kDiagUpgrade, "AssetStoreBase::OpenStore - Failed to open store, store needs upgrade.\n");
        return OpenStatus::Failed;
    }
    return OpenStatus::Ok;
}

OpenStatus AssetStoreBase::OpenStoreWithProtocol(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                                 const ILoggerPtr& logger, bool createFolders, bool secondFlag,
                                                 const StoreOpenHandle& handle1, const StoreOpenHandle& handle2,
                                                 const std::function<OpenStatus()>& prepare) {
    OpenStatus answer = OpenStatus::Ok;
    {
        std::lock_guard<std::recursive_mutex> lock(m_storeMutex);
        // Tested under the store mutex: a second thread that waited for a running open finds the
        // flag set here and neither rebuilds the tree nor posts a second notification.
        if (IsOpen()) return OpenStatus::Ok;
        // The qualified name bypasses virtual dispatch. A derived OpenStore that delegates to this
        // method would otherwise be called again from here and recurse.
        answer = AssetStoreBase::OpenStore(presenter, cancel, logger, createFolders, secondFlag, handle1, handle2);
        if (answer == OpenStatus::Ok && prepare) answer = prepare();
        if (answer == OpenStatus::Ok) {
            if (presenter) presenter->PostFilePath(DrovaneStringUtilities::PathToWString(GetPath()));
            answer = BuildFolderTree(presenter, cancel, logger);
        }
        if (answer == OpenStatus::Ok) {
            // Catches a cancel that came during the build even if BuildFolderTree still answered
            // Ok; the fresh tree is dropped so that a cancelled store has no root.
            if (cancel && cancel->IsCancelled()) {
                SetOpen(false);
                SetRootFolder(nullptr);
                answer = OpenStatus::Cancelled;
            } else {
                // The flag goes up before the notification, so a receiver that asks IsOpen gets
                // true.
                SetOpen(true);
                PostOpenNotification();
            }
        }
    }
    ForgetCancelObject();
    return answer;
}

void AssetStoreBase::ForgetCancelObject() {
    std::lock_guard<std::mutex> state(m_stateMutex);
    m_cancel.reset();
}

bool AssetStoreBase::IsCancelled() {
    std::shared_ptr<ICancelable> cancel;
    {
        std::lock_guard<std::mutex> state(m_stateMutex);
        // Promoting to a shared_ptr keeps the object alive for the call below, which runs after
        // the state mutex is released so that foreign code never executes under it.
        cancel = m_cancel.lock();
    }
    return cancel ? cancel->IsCancelled() : false;
}

int AssetStoreBase::CloseStore(const IProgressPresenterPtr&, const ILoggerPtr&) {
    std::lock_guard<std::recursive_mutex> lock(m_storeMutex);
    if (!IsOpen()) return 0;
    // Root and flag are cleared before the notification, so a receiver that queries the store
    // finds it closed and without a tree.
    SetRootFolder(nullptr);
    SetOpen(false);
    DVNotificationCenter::GetInstance().Notify(
        std::make_shared<AssetStoreCloseNotification>(shared_from_this()));
    return 0;
}

void AssetStoreBase::PostOpenNotification() {
    // shared_from_this() throws std::bad_weak_ptr when no shared_ptr owns the store, so this must
    // not be called from a constructor.
    DVNotificationCenter::GetInstance().Notify(std::make_shared<AssetStoreOpenNotification>(shared_from_this()));
}

void AssetStoreBase::SetRootFolder(const std::shared_ptr<IAssetFolderMutable>& root) {
    std::shared_ptr<IAssetFolderMutable> old;
    {
        std::lock_guard<std::recursive_mutex> lock(m_rootMutex);
        old = std::move(m_root);
        m_root = root;
    }
    // The old tree (if this was its last owner) is released here, outside the lock.
}

std::shared_ptr<IAssetFolder> AssetStoreBase::GetRootFolder(int) { return GetRootFolderMutable(); }

std::shared_ptr<IAssetFolderMutable> AssetStoreBase::GetRootFolderMutable() {
    std::lock_guard<std::recursive_mutex> lock(m_rootMutex);
    // The caller shares ownership, so a tree obtained here outlives a later CloseStore.
    return m_root;
}

std::shared_ptr<IAssetFolder> AssetStoreBase::GetDefaultFolder(int kind) { return GetDefaultFolderMutable(kind, false); }

std::shared_ptr<IAssetFolderMutable> AssetStoreBase::GetDefaultFolderMutable(int, bool) {
    throw std::runtime_error("IAssetFolderMutable::GetDefaultFolderMutable : Not implemented.");
}

std::shared_ptr<IAssetFolder> AssetStoreBase::RetrieveFolder(const std::string& id) {
    return RetrieveFolderMutable(id);
}

std::shared_ptr<IAssetFolder> AssetStoreBase::RetrieveFolderByPath(const std::vector<std::wstring>& names) {
    std::vector<std::wstring> copy = names;
    return RetrieveFolderMutableByPath(copy);
}

int AssetStoreBase::SetStorageLocations(const std::vector<ILocationBasePtr>& locations) {
    std::lock_guard<std::recursive_mutex> lock(m_storeMutex);
    // Answers 2 for an open store, an empty list or a first entry that is not a StorageLocation,
    // and leaves the path unchanged. Entries after the first are ignored.
    if (IsOpen() || locations.empty()) return 2;
    auto* location = dynamic_cast<StorageLocation*>(locations.front().get());
    if (location == nullptr) return 2;
    std::lock_guard<std::mutex> state(m_stateMutex);
    m_path = location->GetPath();
    return 0;
}

std::shared_ptr<IAssetFolderMutable> AssetStoreBase::RetrieveFolderMutable(const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(m_rootMutex);
    return RetrieveFolderMutableLocal(m_root, id);
}

std::shared_ptr<IAssetFolderMutable> AssetStoreBase::RetrieveFolderMutableLocal(
    const std::shared_ptr<IAssetFolderMutable>& folder, const std::string& id) {
    if (!folder) {
        DV_ERROR("RetrieveFolderMutableLocal got a null folder to look\n");
        return nullptr;
    }
    // A folder is tested before its children, so if two folders had the same id, the first one met
    // in child order would win.
    if (folder->GetFolderId() == id) return folder;
    for (const auto& child : folder->GetChildFoldersMutable()) {
        if (auto found = RetrieveFolderMutableLocal(child, id)) return found;
    }
    return nullptr;
}

std::shared_ptr<IAssetFolderMutable> AssetStoreBase::CreateAssetFolderUnder(const std::string& parentId,
                                                                            const std::wstring& name,
                                                                            int folderType, const std::string& id) {
    auto parent = RetrieveFolderMutable(parentId);
    return parent ? parent->CreateAssetFolder(name, folderType, id) : nullptr;
}

// Names are followed downwards from the root: {"A", "B"} gives root, then A, then B. An empty list
// answers the root itself, and a missing name ends the walk with null.
std::shared_ptr<IAssetFolderMutable> AssetStoreBase::RetrieveFolderMutableByPath(
    const std::vector<std::wstring>& names) {
    std::lock_guard<std::recursive_mutex> lock(m_rootMutex);
    std::shared_ptr<IAssetFolderMutable> folder = m_root;
    for (const auto& name : names) {
        if (!folder) break;
        folder = folder->GetChildFolderMutable(name);
    }
    return folder;
}

std::shared_ptr<IAssetFolderMutable> AssetStoreBase::MapAssetFolder(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                                                    bool create) {
    std::shared_ptr<IAssetFolderMutable> base;
    // The empty base makes the relative version start at this store's own root.
    return MapAssetFolderRelative(sourceFolder, base, create);
}

std::shared_ptr<IAssetFolderMutable> AssetStoreBase::MapAssetFolderRelative(
    const std::shared_ptr<IAssetFolder>& sourceFolder, std::shared_ptr<IAssetFolderMutable>& baseFolder,
    bool create) {
    if (!sourceFolder) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_rootMutex);
    if (!baseFolder) baseFolder = GetRootFolderMutable();
    if (!baseFolder) return nullptr;

    // The source folder and its ancestors below the source store's root, bottom up.
    auto sourceStore = sourceFolder->GetStore();
    std::shared_ptr<IAssetFolder> sourceRoot =
        sourceStore ? sourceStore->GetRootFolder(sourceFolder->GetFolderType()) : nullptr;
    std::vector<std::shared_ptr<IAssetFolder>> chain;
    // For a source at root/Mail/2024 the chain becomes {2024, Mail}, without the root, and is
    // replayed in reverse below. Mapping the source root itself gives an empty chain and so
    // answers the base folder. If the root is never met, the folders gathered so far are still
    // mapped.
    for (auto folder = sourceFolder; folder.get() != sourceRoot.get();) {
        chain.push_back(folder);
        auto parent = folder->GetParentFolder();
        if (!parent) {
            DV_ERROR("Failed to traverse to root in MapAssetFolderRelative\n");
            break;
        }
        folder = std::move(parent);
    }

    const bool byId = UsesFolderIds();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const auto& folder = *it;
        const int folderType = folder->GetFolderType();
        std::wstring name;
        if (folderType == FolderType::StoreRoot) {
            auto store = folder->GetStore();
            name = store ? store->GetDisplayName() : folder->GetDisplayName(true);
        } else {
            name = folder->GetDisplayName(true);
        }
        const std::string folderId = folder->GetFolderId();
        // Stores that use folder ids match by id alone, so a renamed folder is still found; the
        // others match by display name.
        auto found = byId ? baseFolder->GetChildFolderByIdMutable(folderId) : baseFolder->GetChildFolderMutable(name);
        if (!found && create) {
            found = baseFolder->CreateAssetFolder(name, folderType, folderId);
            // The retry keeps the name but passes the type and id of the folder being mapped. This
            // differs from the first try only for its ancestors.
            if (!found)
                found = baseFolder->CreateAssetFolder(name, sourceFolder->GetFolderType(),
                                                      sourceFolder->GetFolderId());
            if (!found) {
                DV_ERROR("CreateAssetFolder failed - creating the folder in defaultfolder instead\n");
                // The kind is derived from the folder type, for example 4 (mail) gives 2 (email).
                // When this succeeds, the remaining links of the chain are placed below the folder
                // created here, not below the original base.
                if (auto fallback = GetDefaultFolderMutable(FolderKindTable(folderType), true))
                    found = fallback->CreateAssetFolder(name, folderType, folderId);
                else
                    DV_ERROR("CreateAssetFolder failed - unable to get default folder\n");
            }
        }
        baseFolder = std::move(found);
        // Without `create`, the first missing link ends the walk and the answer is null.
        if (!baseFolder) break;
    }
    auto result = std::move(baseFolder);
    // The caller's base is consumed: the result comes back only as the return value, so a caller
    // that needs the base again must keep its own copy.
    baseFolder.reset();
    return result;
}

int64_t AssetStoreBase::GetTotalItemCount(int kind) {
    // Trying instead of waiting keeps a caller from blocking behind a long open. The mutex is
    // recursive, so a thread that already holds it gets through and counts afresh.
    std::unique_lock<std::recursive_mutex> storeLock(m_storeMutex, std::try_to_lock);
    if (!storeLock.owns_lock()) return m_cachedTotal.load();
    std::lock_guard<std::recursive_mutex> rootLock(m_rootMutex);
    if (!IsOpen())
        m_cachedTotal.store(0);
    else if (m_root)
        m_cachedTotal.store(CountFolderItems(m_root, kind));
    return m_cachedTotal.load();
}

int64_t AssetStoreBase::CountFolderItems(const std::shared_ptr<IAssetFolder>& folder, int kind) {
    if (!folder) return 0;
    int64_t total = 0;
    // A folder whose kind does not match adds nothing itself, but its children are still visited.
    // With kind 2, an ordinary folder (type 7, kind 1) holding 5 items above a mail folder holding
    // 10 gives 10; with kind 1 the total is 15.
    if (kind == AssetType::Any || FolderKindTable(folder->GetFolderType()) == kind) {
        // A folder that has not counted its items (-1) adds nothing.
        const int64_t own = folder->GetItemCount();
        if (own > 0) total += own;
    }
    for (const auto& child : folder->GetChildFolders()) total += CountFolderItems(child, kind);
    return total;
}

OpenStatus AssetStoreBase::BuildFolderTree(const IProgressPresenterPtr&, const ICancelablePtr&, const ILoggerPtr&) {
    return OpenStatus::Ok;
}

int AssetStoreBase::StoreReservedF() { throw std::runtime_error("Need to implement in derived class."); }

}  // namespace DrovaneMIMEEngineCommon
