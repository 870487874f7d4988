#pragma once
// The part every store shares: path, display name, store type, the folder-state
// database, the root folder, the open/close life cycle with its notifications, and
// the operations that find folders by id or path and that map a folder of another
// store onto this one (the output side of an export).
//
// Locking: the store mutex (opening, closing, storage locations, database work)
// is taken before the root mutex (the root pointer and every walk or change of the
// folder tree through the store), and both before any folder mutex. Both are
// recursive. Plain accessors take no lock; GetTotalItemCount only tries the store
// mutex and otherwise answers its cached value.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/FolderStateDatabase.h"
#include "engine/IAssetStore.h"

namespace DrovaneMIMEEngineCommon {

class AssetStoreBase : public IAssetStoreMutable, public std::enable_shared_from_this<AssetStoreBase> {
public:
    // An empty databasePath means ":memory:". The database is opened here; a store
    // whose database did not open is still built (its OpenStore then fails).
    AssetStoreBase(const std::string& path, const std::wstring& displayName, int storeType,
                   const std::string& databasePath);
    ~AssetStoreBase() override;

    AssetStoreBase(const AssetStoreBase&) = delete;
    AssetStoreBase& operator=(const AssetStoreBase&) = delete;

    // IDVNotificationSender
    uint64_t GetSenderTypeId() const override;

    // IAssetStore
    std::wstring GetDisplayName() const override { return m_displayName; }
    std::string GetPath() const override;
    int GetStoreType() const override { return m_storeType; }
    // First step of every store's opening: makes the folder table, keeps the
    // cancel object, checks the schema version. Ok, or Failed when the database
    // needs an upgrade (or could not be opened). Never sets the open flag.
    OpenStatus OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                         const ILoggerPtr& logger, bool createFolders, bool secondFlag,
                         const StoreOpenHandle& handle1, const StoreOpenHandle& handle2) override;
    bool IsOpen() const override { return m_open.load(); }
    // Drops the folder tree, clears the open flag and posts a close notification;
    // 0 (also when the store was not open, then nothing happens).
    int CloseStore(const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) override;
    std::shared_ptr<IAssetFolder> GetRootFolder(int folderType) override;
    std::shared_ptr<IAssetFolder> GetDefaultFolder(int kind) override;
    std::shared_ptr<IAssetFolder> RetrieveFolder(const std::string& id) override;
    std::shared_ptr<IAssetFolder> RetrieveFolderByPath(const std::vector<std::wstring>& names) override;
    bool UsesFolderIds() const override { return false; }
    int SetStorageLocations(const std::vector<ILocationBasePtr>& locations) override;

    // IAssetStoreMutable
    std::shared_ptr<IAssetFolderMutable> GetRootFolderMutable() override;
    // Throws std::runtime_error; every output store replaces it.
    std::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int kind, bool create) override;
    std::shared_ptr<IAssetFolderMutable> MapAssetFolder(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                                        bool create) override;
    std::shared_ptr<IAssetFolderMutable> MapAssetFolderRelative(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                                                std::shared_ptr<IAssetFolderMutable>& baseFolder,
                                                                bool create) override;
    std::shared_ptr<IAssetFolderMutable> RetrieveFolderMutable(const std::string& id) override;
    std::shared_ptr<IAssetFolderMutable> CreateAssetFolderUnder(const std::string& parentId,
                                                                const std::wstring& name, int folderType,
                                                                const std::string& id) override;
    std::shared_ptr<IAssetFolderMutable> RetrieveFolderMutableByPath(const std::vector<std::wstring>& names) override;

    // AssetStoreBase
    // The IsCancelled of the cancel object of the OpenStore in progress; false without one.
    virtual bool IsCancelled();
    // Items of the given kind (1 = every kind) in the whole tree; 0 for a closed
    // store. Answers the previous total when an open, close or database operation
    // is running. Folders that have not counted their items add nothing.
    virtual int64_t GetTotalItemCount(int kind);
    // Opens the folder-state database when it is not open; 0 or 2.
    virtual int OpenDatabase();
    virtual sqlite3* GetDatabase() const { return m_database; }
    // The differences between the saved folder state and the current tree.
    virtual std::vector<FolderStateChange> GetFolderStateChanges();
    // Builds the folder tree and sets the root; the base answers Ok.
    virtual OpenStatus BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                       const ILoggerPtr& logger);
    virtual int StoreReservedA() { return 0; }
    // Replaces the saved folder rows by the current tree; 0, or 2 when the rows
    // could not be written.
    virtual int SaveFolderState();
    virtual void StoreReservedB() {}
    virtual void StoreReservedC() {}
    virtual int StoreReservedD() { return 0; }
    // Whether the stored schema version is below the current one.
    virtual bool IsUpgradeNeeded();
    // Writes the current schema version; 0, or 2 when it could not be written.
    virtual int WriteDBSchemaVersion();
    // Moves the rows of the older folder table into the current one, replacing
    // folder ids (and parent ids) by the map's new ids; 0, or 2 on failure.
    virtual int MigrateLegacyFolderState(const std::map<std::string, std::string>& oldToNewIds);
    virtual int StoreReservedE() { return 0; }
    // Throws std::runtime_error "Need to implement in derived class."
    virtual int StoreReservedF();

    void PostOpenNotification();
    // Replaces the root folder under the root mutex; empty drops the tree.
    void SetRootFolder(const std::shared_ptr<IAssetFolderMutable>& root);

protected:
    std::recursive_mutex& StoreMutex() const { return m_storeMutex; }
    std::recursive_mutex& RootMutex() const { return m_rootMutex; }
    void SetOpen(bool open) { m_open.store(open); }
    // Drops the cancel object kept by OpenStore.
    void ForgetCancelObject();

    // The open protocol of a concrete store: under the store mutex, answer Ok when
    // already open; the base OpenStore; `prepare` (store-specific preparation; may
    // be empty; an answer other than Ok is the answer); the store's path posted to
    // the presenter; BuildFolderTree; then Cancelled (and no tree) when cancelled,
    // else open flag set and open notification posted. The kept cancel object is forgotten
    // afterwards in every case.
    OpenStatus OpenStoreWithProtocol(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                     const ILoggerPtr& logger, bool createFolders, bool secondFlag,
                                     const StoreOpenHandle& handle1, const StoreOpenHandle& handle2,
                                     const std::function<OpenStatus()>& prepare);

    // Depth-first search of `folder`'s sub-tree for the folder whose id is `id`.
    // Call with the root mutex held.
    std::shared_ptr<IAssetFolderMutable> RetrieveFolderMutableLocal(const std::shared_ptr<IAssetFolderMutable>& folder,
                                                                    const std::string& id);
    int64_t CountFolderItems(const std::shared_ptr<IAssetFolder>& folder, int kind);

private:
    // The id a folder is saved under, and the id its parent is saved under.
    static std::string SavedIdOf(const std::shared_ptr<IAssetFolder>& folder, const std::string& rootId);
    struct CompareStatements;
    void CompareFolder(const std::shared_ptr<IAssetFolder>& folder, const std::string& rootId,
                       CompareStatements& statements, std::vector<FolderStateChange>& changes);
    bool SaveFolder(const std::shared_ptr<IAssetFolder>& folder, const std::string& rootId, sqlite3_stmt* insert);

    std::shared_ptr<IAssetFolderMutable> m_root;
    mutable std::recursive_mutex m_rootMutex;
    std::string m_path;
    const std::wstring m_displayName;
    const int m_storeType;
    std::atomic<bool> m_open{false};
    sqlite3* m_database = nullptr;
    const std::string m_databasePath;
    mutable std::recursive_mutex m_storeMutex;
    std::weak_ptr<ICancelable> m_cancel;
    std::atomic<int64_t> m_cachedTotal{0};
    // Short internal lock for the path and the cancel object, which are read
    // without the store mutex.
    mutable std::mutex m_stateMutex;
};

using AssetStoreBasePtr = std::shared_ptr<AssetStoreBase>;

}  // namespace DrovaneMIMEEngineCommon
