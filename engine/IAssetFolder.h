#pragma once
// Folder interfaces: the read side (IAssetFolder) and the write side
// (IAssetFolderMutable). AssetFolderBase implements both.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/AssetTypes.h"
#include "engine/IAsset.h"
#include "engine/IDVNotificationSender.h"
#include "engine/ILogger.h"
#include "engine/Progress.h"

namespace DrovaneMIMEEngineCommon {

class IAssetStore;
class IAssetStoreMutable;
class IAssetFolderMutable;

class IAssetFolder : public IDVNotificationSender {
public:
    // FolderType code.
    virtual int GetFolderType() const = 0;
    // Items of this folder; -1 while not counted.
    virtual int64_t GetItemCount() const = 0;
    virtual int FolderReservedA() = 0;
    virtual int FolderReservedB() = 0;
    // The display name; the flag (callers pass true) is not used by the base.
    virtual std::wstring GetDisplayName(bool flag) const = 0;
    // "/" for the root, else the parent's full path + display name + "/".
    virtual std::wstring GetFullPath() const = 0;
    // File-system path the folder stands for (UTF-8), possibly empty.
    virtual std::string GetPath() const = 0;
    // Empty for the root or when the parent is gone.
    virtual std::shared_ptr<IAssetFolder> GetParentFolder() const = 0;
    // Empty when the store is gone.
    virtual std::shared_ptr<IAssetStore> GetStore() const = 0;
    // Counts the items; 0 on success.
    virtual int Refresh() = 0;
    // Loads the child folders (lazily loading folders); 0 on success.
    virtual int RefreshSubFolders() = 0;
    // Refreshes the children, then answers them in the folder's own order.
    virtual std::vector<std::shared_ptr<IAssetFolder>> GetChildFolders() = 0;
    // Number of children, without refreshing.
    virtual size_t GetChildFolderCount() const = 0;
    virtual std::shared_ptr<IAssetFolder> GetChildFolder(const std::wstring& name) = 0;
    virtual std::shared_ptr<IAssetFolder> GetChildFolderById(const std::string& id) = 0;
    // The URL-escaped UTF-8 full path.
    virtual std::string GetFolderId() const = 0;
    // Attribute word; bit 0x2000 keeps the folder and its sub-tree out of the saved folder state.
    virtual uint16_t GetAttributes() const = 0;
    // An iterator over the folder's items, or empty when the folder has none to
    // offer for these flags (the application passes 0).
    virtual std::shared_ptr<IAssetIterator> CreateIterator(uint32_t flags, const IProgressPresenterPtr& presenter,
                                                           const ICancelablePtr& cancel,
                                                           const ILoggerPtr& logger) = 0;
    // The asset stored at itemPath; 0 found, 2 not found.
    virtual int RetrieveAsset(const std::string& itemPath, const IProgressPresenterPtr& presenter,
                              const ILoggerPtr& logger, std::shared_ptr<IAsset>& asset) = 0;
    virtual int FolderReservedC() = 0;
};

namespace FolderAttribute {
inline constexpr uint16_t ExcludeFromSavedState = 0x2000;
}

class IAssetFolderMutable : public IAssetFolder {
public:
    virtual std::shared_ptr<IAssetStoreMutable> GetStoreMutable() const = 0;
    // Creates (or finds) the child with this id; empty when none could be made.
    virtual std::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                                   const std::string& id) = 0;
    // Detaches the folder from its parent; 0, or 2 for a folder without parent.
    virtual int Delete() = 0;
    // 0 renamed (or unchanged), 2 refused.
    virtual int Rename(const std::wstring& newName) = 0;
    // 0 moved (or already there), 2 refused.
    virtual int MoveTo(const std::shared_ptr<IAssetFolderMutable>& destination) = 0;
    // Called before the first item of a source folder is added; true to go on.
    virtual bool BeginWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                            const ILoggerPtr& logger) = 0;
    // Called after the last item of a source folder was added.
    virtual int EndWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                         const ILoggerPtr& logger) = 0;
    // Writes one item into this folder.
    virtual AddAssetResult AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr& presenter,
                                    const ILoggerPtr& logger, const ICancelablePtr& cancel,
                                    const std::string& text) = 0;
    virtual std::vector<std::shared_ptr<IAssetFolderMutable>> GetChildFoldersMutable() = 0;
    // First child whose display name equals name exactly, else empty.
    virtual std::shared_ptr<IAssetFolderMutable> GetChildFolderMutable(const std::wstring& name) = 0;
    // First child whose folder id equals id byte for byte, else empty.
    virtual std::shared_ptr<IAssetFolderMutable> GetChildFolderByIdMutable(const std::string& id) = 0;
    // A name no child bears: name itself, or name + " (n)"; the argument is
    // updated to the answer.
    virtual std::wstring MakeUniqueChildName(std::wstring& name) = 0;
    virtual void SetAttributes(uint16_t attributes) = 0;
    virtual std::string FolderReservedText() = 0;
    // Where the items added to this folder are in the file system (UTF-8): the mailbox,
    // the one file of a folder written as a single file, or the folder's directory with
    // a trailing "/". Empty when the folder cannot say; the report then names the store's
    // path followed by the folder's full path.
    virtual std::string GetWrittenPath() { return {}; }
};

using IAssetFolderPtr = std::shared_ptr<IAssetFolder>;
using IAssetFolderMutablePtr = std::shared_ptr<IAssetFolderMutable>;

}  // namespace DrovaneMIMEEngineCommon
