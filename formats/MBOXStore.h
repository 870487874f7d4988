#pragma once
// The MBOX store: mail in mbox files, one file per folder, and a tree of mbox files
// read back as a source. One class serves two layouts:
//
// - plain (store type 6): a folder is the file "<name>.mbox"; the children of the
//   folder over P.mbox live in the directory P beside it;
// - Apple Mail mailbox archive (store type 1): every folder below the root is a
//   directory "<name>.mbox" holding a file named "mbox"; children again in the
//   directory P beside P.mbox.
//
// The root's own messages go to "<store dir>/<stem of store dir>.mbox" in both layouts.
// Every mbox file is appended to; a write that fails is rolled back to the end of the
// last whole entry, so a failed item never leaves a partial entry behind.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ByteVector.h"
#include "common/ReusedBuffer.h"
#include "engine/AssetFolderBase.h"
#include "engine/AssetStoreBase.h"
#include "formats/MailMessage.h"

namespace DrovaneMIMEEngineCommon {

class DVLineReader;

class MBOXAssetStore : public AssetStoreBase {
public:
    // mode 1: Apple Mail layout; 6 (or any other value): plain layout. An empty
    // display name gives "Apple Mail Mailbox Archive" (mode 1) or "MBOX Store". The
    // store must be owned by a shared pointer before it is opened.
    MBOXAssetStore(const std::string& storePath, const std::wstring& displayName, const std::string& databasePath,
                   int mode);
    static std::shared_ptr<MBOXAssetStore> Create(const std::string& storePath, const std::wstring& displayName,
                                                  const std::string& databasePath, int mode);

    OpenStatus OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel, const ILoggerPtr& logger,
                         bool createFolders, bool secondFlag, const StoreOpenHandle& handle1,
                         const StoreOpenHandle& handle2) override;
    bool SupportsFolderType(int) const override { return false; }
    // The root for mail, empty for every other kind.
    std::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int kind, bool create) override;
    OpenStatus BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                               const ILoggerPtr& logger) override;

private:
    OpenStatus ScanFolderTree(const std::filesystem::path& path, const std::shared_ptr<AssetFolderBase>& parent,
                              const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel);
};

class MBOXAssetFolder : public AssetFolderBase {
public:
    // bundleLayout: the mbox file is path + "/mbox" rather than path itself. An empty
    // display name is the stem of the path's last component ("Foo.mbox" gives "Foo").
    // Folder type 4 with a parent, 9 without.
    MBOXAssetFolder(const std::string& path, const std::wstring& displayName, bool bundleLayout,
                    const std::shared_ptr<IAssetStoreMutable>& store, const std::shared_ptr<AssetFolderBase>& parent,
                    bool isDefaultFolder);
    ~MBOXAssetFolder() override;

    // The item count becomes the mbox file's size in bytes (unchanged when there is no
    // file); 0.
    int Refresh() override;
    std::shared_ptr<IAssetIterator> CreateIterator(uint32_t flags, const IProgressPresenterPtr& presenter,
                                                   const ICancelablePtr& cancel, const ILoggerPtr& logger) override;
    // Finds or makes the child folder; its mbox file (and missing directories) are
    // created at once, and closed again until something is written to it.
    std::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                           const std::string& id) override;
    bool BeginWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                    const ILoggerPtr& logger) override;
    // Closes the mbox file; a close that fails is logged.
    int EndWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                 const ILoggerPtr& logger) override;
    // Appends a mail asset's mbox entry: {0, ""} when the whole entry reached the file;
    // {3, reason} when the file could not be opened or written (the partial entry is
    // taken back out of the file), {7, reason} when the asset's writer answered 4. Other
    // kinds go to the store's default folder for them, if that is another folder, else
    // {3, reason}. The reason names what failed, for the report.
    AddAssetResult AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr& presenter,
                            const ILoggerPtr& logger, const ICancelablePtr& cancel, const std::string& text) override;

    // The folder for a child at path + ".mbox", in the store's layout.
    virtual std::shared_ptr<MBOXAssetFolder> NewChildFolder(const std::string& path, const std::wstring& displayName,
                                                            const std::shared_ptr<IAssetStoreMutable>& store,
                                                            const std::shared_ptr<AssetFolderBase>& parent,
                                                            bool isDefaultFolder);
    // Raises std::runtime_error "MBOXAssetFolder::MapFileName : Not implemented."
    virtual std::wstring MapFileName(const std::shared_ptr<IAsset>& asset);
    // True when the path's extension is ".mbox", compared without regard to case.
    virtual bool ShouldHandleThisFile(const std::filesystem::path& path) const;

    // Opens the mbox file for appending (creating it and missing directories); true
    // when open. A failure is logged as "Error while opening file: <path>".
    bool OpenMboxFile(const ILoggerPtr& logger);
    const std::string& MboxFilePath() const { return m_mboxFilePath; }
    bool IsMboxFileOpen() const { return m_isOpen; }
    // The mailbox: the mbox file, or in the bundle layout the ".mbox" directory that
    // holds it.
    std::string GetWrittenPath() override;

protected:
    // For folders whose mbox file lies elsewhere than the layout puts it; call from the
    // constructor only, before anything is written.
    void SetMboxFilePath(const std::string& path) { m_mboxFilePath = path; }

private:
    // Closes the file; false when buffered bytes could not be written.
    bool CloseMboxFile();
    // Takes a failed entry back out: the file is closed and cut to the end of the last
    // whole entry.
    void RollBack();

    std::string m_mboxFilePath;
    // The stream's buffer, held only while the file is open: an export into
    // thousands of folders keeps one, not one per folder. Declared before the
    // stream, so that it outlives it.
    std::unique_ptr<ReusedBuffer> m_buffer;
    std::ofstream m_stream;
    bool m_isOpen = false;
    // Why the mbox file could not be opened the last time that failed.
    std::string m_openError;
    // File size after the last whole entry.
    std::streamoff m_committed = 0;
};

class MBOXAssetFolderIterator : public IAssetIterator {
public:
    MBOXAssetFolderIterator(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                            const ILoggerPtr& logger, const std::shared_ptr<MBOXAssetFolder>& folder);
    ~MBOXAssetFolderIterator() override;

    int Begin() override;
    int Close() override { return 0; }
    std::shared_ptr<IAssetQueryResult> Current() override;
    void Increment() override;
    bool HasCurrent() override { return m_hasCurrent; }
    // The folder's item count: the mbox file's size in bytes.
    int GetItemCount(int64_t& count) override;

private:
    IProgressPresenterPtr m_presenter;
    ICancelablePtr m_cancel;
    ILoggerPtr m_logger;
    std::shared_ptr<MBOXAssetFolder> m_folder;
    std::unique_ptr<DVLineReader> m_reader;
    bool m_started = false;
    ByteVector m_message;
    // The separator line the current message was read with, and the one read last,
    // which starts the next message (both without line end).
    std::string m_separator;
    std::string m_nextSeparator;
    bool m_hasCurrent = false;
    bool m_begun = false;
};

// One message cut out of an mbox file: its bytes (LF line ends, the file's quoting
// kept), the message parsed from them and its separator line.
class MBOXEmailAsset : public ParsedEmailAssetBase {
public:
    // separator: the line the message was read with, without its line end. It is kept
    // when it can be written back as a separator line (IsWritableSeparatorLine), so a
    // copy into another mbox file has the original's; otherwise the line is made from
    // the message's date.
    explicit MBOXEmailAsset(ByteVector bytes, std::string_view separator = {});

    // Separator line, the synthesized Received line when it applies, the bytes as held
    // (a bare "From " line, which held bytes cannot normally have, is quoted), "\n".
    // 0; 2 when the stream failed.
    int WriteMboxEntry(std::ostream& out) override;
    // The message with CR LF line ends and the quoting taken off; 0, or 2 when the
    // stream took less than everything.
    int WriteTo(const DVDataStreamOutPtr& out) override;

    const std::string& Separator() const { return m_separator; }

private:
    std::string m_separator;
};

}  // namespace DrovaneMIMEEngineCommon
