#pragma once
// Store interfaces: the read side (IAssetStore) and the write side
// (IAssetStoreMutable). AssetStoreBase implements both.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/IAssetFolder.h"
#include "engine/IDVNotificationSender.h"
#include "engine/ILogger.h"
#include "engine/Progress.h"
#include "engine/Status.h"
#include "engine/StorageLocation.h"

namespace DrovaneMIMEEngineCommon {

// Opaque extra arguments of OpenStore, used by some concrete stores only.
using StoreOpenHandle = std::shared_ptr<void>;

class IAssetStore : public IDVNotificationSender {
public:
    virtual std::wstring GetDisplayName() const = 0;
    // The file or folder the store stands for (UTF-8).
    virtual std::string GetPath() const = 0;
    // StoreType code.
    virtual int GetStoreType() const = 0;
    // Ok also when the store was open already.
    virtual OpenStatus OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                 const ILoggerPtr& logger, bool createFolders, bool secondFlag,
                                 const StoreOpenHandle& handle1, const StoreOpenHandle& handle2) = 0;
    virtual bool IsOpen() const = 0;
    // Drops the folder tree; 0.
    virtual int CloseStore(const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) = 0;
    // The root folder (empty when the store has none); folderType is not used
    // by the base (the application passes FolderType::StoreRoot).
    virtual std::shared_ptr<IAssetFolder> GetRootFolder(int folderType) = 0;
    virtual std::shared_ptr<IAssetFolder> GetDefaultFolder(int kind) = 0;
    virtual bool SupportsFolderType(int folderType) const = 0;
    virtual std::shared_ptr<IAssetFolder> RetrieveFolder(const std::string& id) = 0;
    virtual std::shared_ptr<IAssetFolder> RetrieveFolderByPath(const std::vector<std::wstring>& names) = 0;
    // True when folders are matched by folder id instead of display name.
    virtual bool UsesFolderIds() const = 0;
    // 0 when the first location (a StorageLocation) became the store's path; 2 otherwise.
    virtual int SetStorageLocations(const std::vector<ILocationBasePtr>& locations) = 0;
    // What the last OpenStore found damaged or could not read (a region of an
    // archive, a document whose items were partly lost), one sentence each; an
    // export of the store names them and ends with errors. Empty by default.
    virtual std::vector<std::wstring> GetOpenProblems() const { return {}; }
    // When the last OpenStore found the source cut short (an archive whose writing
    // or copying stopped before its end): one sentence saying where it ends and
    // that items after that point may be missing. It is also among
    // GetOpenProblems; an export says it on screen and ends with errors. Empty
    // when the source is whole or the store cannot tell.
    virtual std::wstring GetOpenIncompleteness() const { return {}; }
    // Why the last OpenStore failed, one sentence in the user's words (the file
    // cannot be read, is not an archive of this kind, is damaged); empty when it
    // did not fail or the store gives no reason.
    virtual std::wstring GetOpenFailure() const { return {}; }
    // How many items the last OpenStore found but could offer in no folder (an
    // archive entry it could not place); an export of the store counts them as
    // not exported. Each is named among GetOpenProblems. 0 by default.
    virtual int64_t GetOpenLostItemCount() const { return 0; }
};

class IAssetStoreMutable : public IAssetStore {
public:
    virtual std::shared_ptr<IAssetFolderMutable> GetRootFolderMutable() = 0;
    // The folder that items of this kind go to by default; created when asked.
    virtual std::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int kind, bool create) = 0;
    // The folder of this store that corresponds to a folder of another store.
    virtual std::shared_ptr<IAssetFolderMutable> MapAssetFolder(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                                                bool create) = 0;
    // As MapAssetFolder, below baseFolder (the root when empty); baseFolder is
    // moved into the answer and left empty.
    virtual std::shared_ptr<IAssetFolderMutable> MapAssetFolderRelative(
        const std::shared_ptr<IAssetFolder>& sourceFolder, std::shared_ptr<IAssetFolderMutable>& baseFolder,
        bool create) = 0;
    virtual std::shared_ptr<IAssetFolderMutable> RetrieveFolderMutable(const std::string& id) = 0;
    virtual std::shared_ptr<IAssetFolderMutable> CreateAssetFolderUnder(const std::string& parentId,
                                                                        const std::wstring& name, int folderType,
                                                                        const std::string& id) = 0;
    virtual std::shared_ptr<IAssetFolderMutable> RetrieveFolderMutableByPath(
        const std::vector<std::wstring>& names) = 0;
};

using IAssetStorePtr = std::shared_ptr<IAssetStore>;
using IAssetStoreMutablePtr = std::shared_ptr<IAssetStoreMutable>;

}  // namespace DrovaneMIMEEngineCommon
