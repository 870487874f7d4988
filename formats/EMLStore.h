#pragma once
// The EML store: mail as one message file per item, in a tree of directories that
// mirrors the source folders, and such a tree read back as a source.
//
// On disk: the store is the directory at the store path; each folder is a directory
// (a child's directory is the parent's + "/" + the child's sanitised name); each
// message is a file "<sanitised subject>_<n>.eml" holding the message's RFC 822 bytes.
// n is the folder's message-file count plus one; a name that is already taken is never
// written over: the next free number is used instead. A message is written under a
// hidden temporary name (".menvara-<pid>-<k>.eml.part") in its folder and takes its
// name only when whole.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/ByteVector.h"
#include "engine/AssetFolderBase.h"
#include "engine/AssetStoreBase.h"
#include "formats/MailMessage.h"


namespace DrovaneMIMEEngineCommon {

class EMLAssetStore : public AssetStoreBase {
public:
    // An empty display name gives "EML Store". The store must be owned by a shared
    // pointer before it is opened (its folders keep weak links to it).
    EMLAssetStore(const std::string& storePath, const std::wstring& displayName, bool keepEmptyFolders,
                  const std::string& databasePath);
    static std::shared_ptr<EMLAssetStore> Create(const std::string& storePath, const std::wstring& displayName,
                                                 bool keepEmptyFolders, const std::string& databasePath);

    // Once only: the base opening, the store directory created when createFolders is
    // set, the folder tree scanned from disk.
    OpenStatus OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel, const ILoggerPtr& logger,
                         bool createFolders, bool secondFlag, const StoreOpenHandle& handle1,
                         const StoreOpenHandle& handle2) override;
    bool SupportsFolderType(int folderType) const override { return folderType == FolderType::Mail; }
    // The root for mail, empty for every other kind.
    std::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int kind, bool create) override;
    OpenStatus BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                               const ILoggerPtr& logger) override;

    bool KeepEmptyFolders() const { return m_keepEmptyFolders; }


private:
    // Adds a folder for every directory below path to parent (recursively); Ok, or
    // Cancelled. A directory that cannot be walked ends its own walk only.
    OpenStatus ScanFolderTree(const std::filesystem::path& path, const std::shared_ptr<AssetFolderBase>& parent,
                              const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel);

    const bool m_keepEmptyFolders;
};

class EMLAssetFolder : public AssetFolderBase {
public:
    // The display name is the last component of path; the folder type is 4 (mail).
    EMLAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                   const std::shared_ptr<AssetFolderBase>& parent, bool isDefaultFolder);

    // Counts the message files of the directory (names ending in ".eml", not starting
    // with "._"); 0.
    int Refresh() override;
    std::shared_ptr<IAssetIterator> CreateIterator(uint32_t flags, const IProgressPresenterPtr& presenter,
                                                   const ICancelablePtr& cancel, const ILoggerPtr& logger) override;
    // The message at itemPath when it lies inside this folder's directory (a whole
    // path-component prefix) and exists: 0; else 2.
    int RetrieveAsset(const std::string& itemPath, const IProgressPresenterPtr& presenter, const ILoggerPtr& logger,
                      std::shared_ptr<IAsset>& asset) override;
    std::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                           const std::string& id) override;
    // Writes a mail asset as a new message file. {0, path} written; {3, reason} when the
    // file could not be created or written completely (nothing is left behind); {7,
    // reason} when the asset's writer answered 4; {3, reason} for other kinds. The
    // reason names what failed and the system's error, for the report.
    AddAssetResult AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr& presenter,
                            const ILoggerPtr& logger, const ICancelablePtr& cancel, const std::string& text) override;

    // "<file name>_<count + 1>.eml" (a never counted folder gives 0).
    virtual std::wstring MapFileName(const std::shared_ptr<IAsset>& asset);
    // True when the path's extension is ".eml", compared without regard to case.
    virtual bool ShouldHandleThisFile(const std::filesystem::path& path) const;

private:
    // The directory this folder writes into: its path, or the store directory for the
    // unnamed root that stands over a store directory holding messages of its own
    // (that root has no path, and "" + "/" + name would leave the store).
    std::string Directory() const;

    // The next number tried for a new file; never below count + 1, and past every
    // number this folder found taken, so a filled-up range is searched only once.
    uint64_t m_nextNumber = 0;
};

class EMLAssetFolderIterator : public IAssetIterator {
public:
    EMLAssetFolderIterator(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                           const ILoggerPtr& logger, const std::shared_ptr<EMLAssetFolder>& folder);

    int Begin() override;
    int Close() override { return 0; }
    std::shared_ptr<IAssetQueryResult> Current() override;
    void Increment() override;
    bool HasCurrent() override { return m_hasCurrent; }
    int GetItemCount(int64_t& count) override;

private:
    IProgressPresenterPtr m_presenter;
    ICancelablePtr m_cancel;
    ILoggerPtr m_logger;
    std::shared_ptr<EMLAssetFolder> m_folder;
    std::filesystem::directory_iterator m_listing;
    bool m_first = true;
    bool m_hasCurrent = false;
    bool m_begun = false;
};

class EMLEmailAsset : public ParsedEmailAssetBase {
public:
    // Reads the whole file; a file that cannot be read gives an asset with no bytes
    // and empty fields.
    explicit EMLEmailAsset(const std::filesystem::path& path);
    // An asset over message bytes held in memory.
    explicit EMLEmailAsset(ByteVector bytes) : ParsedEmailAssetBase(std::move(bytes)) {}

    // The mbox entry: separator line, the message with LF line ends and mboxrd
    // quoting (with the synthesized Received line when it applies), a blank line.
    // 0; 2 when the stream failed.
    int WriteMboxEntry(std::ostream& out) override;
    // The file's bytes unchanged: 0 when all were taken, else 2.
    int WriteTo(const DVDataStreamOutPtr& out) override;
};

}  // namespace DrovaneMIMEEngineCommon
