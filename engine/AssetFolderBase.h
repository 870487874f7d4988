#pragma once
// The part every folder of every store shares: its place in the store's tree
// (store, parent, children), its names (display name, full path, file-system path,
// folder id), folder type, item count and attribute word, and the tree operations
// (child lookup, attaching, creating, deleting, renaming, moving, unique child
// names). The reading and writing operations answer empty defaults here; concrete
// folders replace them.
//
// Locking: every folder has a recursive folder mutex that guards its child set and
// serialises lazy loading of children (RefreshSubFolders runs inside it). A store's
// root mutex is always taken before folder mutexes. Between two folders, a child's
// mutex is taken before its parent's (Rename, AddChildFolder). Plain accessors
// (names, paths, type, counts, attributes) take no folder mutex; they read under a
// short internal lock that is never held while calling out.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/IAssetFolder.h"
#include "engine/IAssetStore.h"

namespace DrovaneMIMEEngineCommon {

class AssetFolderBase : public IAssetFolderMutable, public std::enable_shared_from_this<AssetFolderBase> {
public:
    // An empty display name is taken from the last component of `path` (UTF-8).
    // Folder type 7 when `parent` is given, else 9. The folder is not attached to
    // the parent: the concrete folder calls the parent's AddChildFolder.
    AssetFolderBase(const std::wstring& displayName, const std::string& path,
                    const std::shared_ptr<IAssetStoreMutable>& store, const std::shared_ptr<AssetFolderBase>& parent,
                    bool isDefaultFolder);
    ~AssetFolderBase() override;

    AssetFolderBase(const AssetFolderBase&) = delete;
    AssetFolderBase& operator=(const AssetFolderBase&) = delete;

    // IDVNotificationSender
    uint64_t GetSenderTypeId() const override;

    // IAssetFolder
    int GetFolderType() const override { return m_folderType.load(); }
    int64_t GetItemCount() const override { return m_itemCount.load(); }
    int FolderReservedA() override { return 0; }
    int FolderReservedB() override { return 0; }
    std::wstring GetDisplayName(bool flag) const override;
    std::wstring GetFullPath() const override;
    std::string GetPath() const override { return m_path; }
    std::shared_ptr<IAssetFolder> GetParentFolder() const override;
    std::shared_ptr<IAssetStore> GetStore() const override;
    int Refresh() override { return 0; }
    int RefreshSubFolders() override;
    std::vector<std::shared_ptr<IAssetFolder>> GetChildFolders() override;
    size_t GetChildFolderCount() const override;
    std::shared_ptr<IAssetFolder> GetChildFolder(const std::wstring& name) override;
    std::shared_ptr<IAssetFolder> GetChildFolderById(const std::string& id) override;
    // URLEscape of the UTF-8 full path: "/Inbox/" gives "%2FInbox%2F".
    std::string GetFolderId() const override;
    uint16_t GetAttributes() const override { return m_attributes.load(); }
    std::shared_ptr<IAssetIterator> CreateIterator(uint32_t flags, const IProgressPresenterPtr& presenter,
                                                   const ICancelablePtr& cancel, const ILoggerPtr& logger) override;
    int RetrieveAsset(const std::string& itemPath, const IProgressPresenterPtr& presenter, const ILoggerPtr& logger,
                      std::shared_ptr<IAsset>& asset) override;
    int FolderReservedC() override { return 2; }

    // IAssetFolderMutable
    std::shared_ptr<IAssetStoreMutable> GetStoreMutable() const override;
    // The notifying tail of folder creation: finds the child with `id` (attached by
    // the concrete folder before it calls this), posts a folder-create notification
    // and answers the child, or empty when there is none.
    std::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                           const std::string& id) override;
    int Delete() override;
    int Rename(const std::wstring& newName) override;
    int MoveTo(const std::shared_ptr<IAssetFolderMutable>& destination) override;
    bool BeginWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                    const ILoggerPtr& logger) override;
    // Posts a content-update notification naming this folder; answers 0.
    int EndWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                 const ILoggerPtr& logger) override;
    // The base writes nothing: {3, ""}.
    AddAssetResult AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr& presenter,
                            const ILoggerPtr& logger, const ICancelablePtr& cancel, const std::string& text) override;
    std::vector<std::shared_ptr<IAssetFolderMutable>> GetChildFoldersMutable() override;
    std::shared_ptr<IAssetFolderMutable> GetChildFolderMutable(const std::wstring& name) override;
    std::shared_ptr<IAssetFolderMutable> GetChildFolderByIdMutable(const std::string& id) override;
    std::wstring MakeUniqueChildName(std::wstring& name) override;
    void SetAttributes(uint16_t attributes) override;
    std::string FolderReservedText() override { return std::string(); }

    // AssetFolderBase
    // Recomputes the full path from the parent's and, when there is a parent, the
    // full paths of the whole sub-tree.
    virtual void UpdateFullPath();
    virtual std::vector<std::string> FolderReservedList() { return {}; }

    // Attaches `child` below this folder. Answers false (and changes nothing) for an
    // empty child, a child of another store, or one that would make the tree a
    // cycle. A child whose folder id is already taken by another child is given the
    // first free name "<name> (n)" so that both stay in the tree; when its id does
    // not depend on its name, it is refused with an error line and false.
    bool AddChildFolder(const std::shared_ptr<AssetFolderBase>& child);
    // Erases the first child (in child order) whose folder id equals `id`; answers
    // whether one was erased. Does not load children first.
    bool RemoveChildById(const std::string& id);

    bool IsDefaultFolder() const { return m_isDefaultFolder; }
    bool AreSubFoldersLoaded() const { return m_subFoldersLoaded.load(); }

protected:
    void SetFolderType(int folderType) { m_folderType.store(folderType); }
    void SetItemCount(int64_t count) { m_itemCount.store(count); }
    void SetSubFoldersLoaded(bool loaded) { m_subFoldersLoaded.store(loaded); }
    // The folder mutex, for subclasses that load or change children themselves.
    std::recursive_mutex& FolderMutex() const { return m_folderMutex; }

private:
    std::vector<std::shared_ptr<AssetFolderBase>> ChildrenSnapshot() const;
    // The child stored under `key` in the child container, or empty.
    std::shared_ptr<AssetFolderBase> ChildByKey(const std::string& key) const;
    std::shared_ptr<AssetFolderBase> ParentBase() const;
    void SetParent(const std::shared_ptr<AssetFolderBase>& parent);
    void SetDisplayName(const std::wstring& name);
    // Re-sorts the children by their current folder ids after ids changed (a rename
    // or a new full path). Takes only the internal lock.
    void RekeyChildren();
    bool IsSelfOrAncestorOf(const AssetFolderBase* folder) const;
    // Inserts under `key`; false when the key is taken.
    bool InsertChild(const std::string& key, const std::shared_ptr<AssetFolderBase>& child);
    // The key a child named `name` gets below a folder whose full path is `fullPath`.
    static std::string NameKey(const std::wstring& fullPath, const std::wstring& name);

    // Children keyed by folder id (byte order); guarded by m_stateMutex for the
    // container itself and by the folder mutex for the operations on it.
    std::map<std::string, std::shared_ptr<AssetFolderBase>> m_children;
    uint64_t m_childrenVersion = 0;
    // The m_childrenVersion at which every child was known to be keyed by NameKey of
    // its display name (so a name lookup whose key is missing needs no scan);
    // guarded like m_children.
    uint64_t m_namesKeyedAtVersion = 0;
    std::atomic<int> m_folderType;
    std::wstring m_displayName;
    std::wstring m_fullPath;
    const std::string m_path;
    const std::weak_ptr<IAssetStoreMutable> m_store;
    std::weak_ptr<AssetFolderBase> m_parent;
    std::atomic<bool> m_subFoldersLoaded{false};
    const bool m_isDefaultFolder;
    std::atomic<int64_t> m_itemCount{-1};
    std::atomic<uint16_t> m_attributes{0};
    mutable std::recursive_mutex m_folderMutex;
    // Short internal lock for names, parent link and the child container; never
    // held while another lock is taken or a virtual operation runs.
    mutable std::mutex m_stateMutex;
};

using AssetFolderBasePtr = std::shared_ptr<AssetFolderBase>;

}  // namespace DrovaneMIMEEngineCommon
