#pragma once
// What the iCalendar, vCard and text-note stores share: each keeps its items as files
// in a tree of directories, one folder per directory.
//
// - counting the item files of a directory (hidden names and entries that are not
//   regular files are left out, so the count and the iteration agree);
// - scanning a directory tree into folders (a directory becomes a folder when it
//   holds an item file or a sub-directory that does);
// - an iterator over the item files of one folder, in name order;
// - whole-file reads and appending writes that report every failure;
// - folder creation through DVFileSystem with safe names.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/AssetFolderBase.h"
#include "engine/AssetStoreBase.h"
#include "engine/IAsset.h"
#include "engine/Progress.h"
#include "formats/MailStorePaths.h"

namespace DrovaneMIMEEngineCommon::FileTreeFolders {

using FileTest = std::function<bool(const std::filesystem::path&)>;

// The item files of a directory, sorted by name: regular files (symbolic links
// followed) whose names do not begin with "." and that `test` accepts. A directory
// that is missing or cannot be listed gives what was listed up to the error.
std::vector<std::filesystem::path> ListItemFiles(const std::string& directory, const FileTest& test);

// The sub-directories of a directory, sorted by name; hidden ones are left out.
std::vector<std::filesystem::path> ListSubDirectories(const std::string& directory);

// Makes the folder for a directory below `parent`; the folder is not yet attached.
using FolderMaker =
    std::function<std::shared_ptr<AssetFolderBase>(const std::string& path, const std::shared_ptr<AssetFolderBase>& parent)>;

// Walks the sub-directories of `directory` depth first, makes a folder for each with
// `make`, refreshes it and attaches it to `parent` when it holds items or has child
// folders. Posts each directory to the presenter. Cancelled when cancelled, Failed
// when a folder's Refresh fails, else Ok. A sub-directory that is a link back to a
// directory of the walk (the start or one on the way down) is left out.
OpenStatus ScanFolderTree(const std::string& directory, const std::shared_ptr<AssetFolderBase>& parent,
                          const FolderMaker& make, const IProgressPresenterPtr& presenter,
                          const ICancelablePtr& cancel);

// Makes the asset of one item file.
using AssetMaker = std::function<std::shared_ptr<IAsset>(const std::filesystem::path& path)>;

// Walks the item files of a folder's directory. The listing is taken by the first
// Begin; an entry that vanished since gives a result without an asset and the
// status Unreadable.
class FileItemIterator : public IAssetIterator {
public:
    FileItemIterator(std::shared_ptr<AssetFolderBase> folder, FileTest test, AssetMaker make);

    int Begin() override;
    int Close() override { return 0; }
    std::shared_ptr<IAssetQueryResult> Current() override;
    void Increment() override;
    bool HasCurrent() override { return m_begun && m_position < m_files.size(); }
    int GetItemCount(int64_t& count) override;

private:
    std::shared_ptr<AssetFolderBase> m_folder;
    FileTest m_test;
    AssetMaker m_make;
    std::vector<std::filesystem::path> m_files;
    size_t m_position = 0;
    bool m_begun = false;
};

// The whole content of a regular file, opened read-only. False with the reason in
// `error` when it is missing, not a regular file or cannot be read.
bool ReadWholeFile(const std::filesystem::path& path, std::string& content, std::string& error);

// Appends the bytes to the file (created when missing) and closes it. False with the
// reason in `error` when the file cannot be opened, written or closed; the file is
// then put back to what it held before (a file it created is removed).
bool AppendToFile(const std::filesystem::path& path, std::string_view bytes, std::string& error);

// The text of a text file as UTF-8 with CR LF line ends: a UTF-8 byte-order mark is
// dropped, UTF-16 text (little- or big-endian, told by its byte-order mark) converted,
// and every line (ended by LF, CR or CR LF, or by the end of the text) is followed by
// CR LF. `size` receives the byte length after the byte-order-mark step.
std::string NormalizeTextFile(std::string_view fileBytes, uint64_t& size);

// The directory of a new child folder: parent / the name made safe for a file name.
std::string ChildFolderPath(const std::string& parentPath, const std::wstring& name);

// Creates one directory, or a directory with its missing parents, on the local file
// system; true when the directory exists afterwards.
bool CreateLocalFolder(const std::string& path);
bool CreateLocalFolderTree(const std::string& path);

// The display name of a folder: the last component of its path.
std::wstring LastComponent(const std::string& path);

// A UTF-8 path text as a file-system path.
inline std::filesystem::path FsPath(const std::string& utf8) { return std::filesystem::path(utf8); }

}  // namespace DrovaneMIMEEngineCommon::FileTreeFolders

namespace DrovaneMIMEEngineCommon {

// A folder over one directory whose item files it counts and iterates.
class FileTreeAssetFolder : public AssetFolderBase {
public:
    FileTreeAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                        const std::shared_ptr<AssetFolderBase>& parent, bool singleFile, bool isDefaultFolder);

    // Counts the item files (ShouldHandleThisFile) of the directory; the folder takes its
    // own type when there is one. Answers 0, also when the directory cannot be listed.
    int Refresh() override;
    // Non-zero flags: empty. Otherwise an iterator over the item files in name order.
    std::shared_ptr<IAssetIterator> CreateIterator(uint32_t flags, const IProgressPresenterPtr& presenter,
                                                   const ICancelablePtr& cancel, const ILoggerPtr& logger) override;
    // The child of that name when there is one; otherwise a new child over this
    // directory / the name made safe for a file name (the directory is made when
    // missing), attached and announced.
    std::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                           const std::string& id) override;

    // Whether a file of the directory is an item of this folder.
    virtual bool ShouldHandleThisFile(const std::string& path) = 0;

    bool IsSingleFile() const { return m_singleFile; }
    // The single file when the folder is written as one (SingleFileWrittenPath), the
    // directory with a trailing "/" otherwise.
    std::string GetWrittenPath() override;

protected:
    // The file a single-file folder writes; empty when the folder cannot say.
    virtual std::string SingleFileWrittenPath() { return {}; }
    // The asset over one item file.
    virtual std::shared_ptr<IAsset> MakeAsset(const std::filesystem::path& path) = 0;
    // A new child folder over `path` (not attached).
    virtual std::shared_ptr<FileTreeAssetFolder> MakeChildFolder(const std::string& path) = 0;
    // The folder type a folder holding items takes.
    virtual int ItemFolderType() const = 0;
    // One more item was written.
    void CountWrittenItem() { SetItemCount(GetItemCount() + 1); }

private:
    const bool m_singleFile;
};

// A store over a directory tree: the tree is scanned when the store opens, the default
// folder is made on first demand. Subclasses make the folders and name the kinds their
// default folder takes.
class FileTreeAssetStore : public AssetStoreBase {
public:
    FileTreeAssetStore(const std::string& storePath, const std::string& defaultFolderPath,
                       const std::wstring& displayName, int storeType, const std::string& databasePath,
                       bool singleFile);

    // Builds the folder tree from disk, creating the store directory first when
    // createFolders is set. Failed when the directory cannot be created.
    // A store that did not open keeps no tree.
    OpenStatus OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel, const ILoggerPtr& logger,
                         bool createFolders, bool secondFlag, const StoreOpenHandle& handle1,
                         const StoreOpenHandle& handle2) override;
    // The first location becomes the store path and the default folder's path, a second
    // one the default folder's path. 2 when the store is open or the first location is
    // not a StorageLocation.
    int SetStorageLocations(const std::vector<ILocationBasePtr>& locations) override;
    // For the kinds of IsDefaultFolderKind: makes the default folder on first demand
    // (with its directory when `create` is set; without it only over an existing
    // directory) and attaches it below the root. Every kind answers the default folder,
    // empty until made.
    std::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int kind, bool create) override;
    OpenStatus BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                               const ILoggerPtr& logger) override;

    bool IsSingleFile() const { return m_singleFile; }
    std::string GetDefaultFolderPath() const;

protected:
    virtual std::shared_ptr<FileTreeAssetFolder> MakeFolder(const std::string& path,
                                                            const std::shared_ptr<AssetFolderBase>& parent,
                                                            bool isDefaultFolder) = 0;
    virtual bool IsDefaultFolderKind(int kind) const = 0;
    // Whether the root folder counts as a default folder.
    virtual bool RootIsDefaultFolder() const { return false; }

private:
    const bool m_singleFile;
    std::shared_ptr<FileTreeAssetFolder> m_defaultFolder;
    std::string m_defaultFolderPath;
};

}  // namespace DrovaneMIMEEngineCommon
