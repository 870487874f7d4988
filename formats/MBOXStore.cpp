/*
 * Reads and writes mail stores made of mbox files, each folder mapped to one file that holds its
 * messages one after another. Opening a store scans the disk into a folder tree that mirrors the
 * naming rule used for new folders: the children of X.mbox live in the directory X beside it. For
 * writing, BeginWrite or the first AddAsset opens the folder's file for appending, AddAsset
 * flushes and checks each entry, and a failed entry is cut off again back to the last size known
 * to be good. For reading, an iterator cuts the file at its separator lines and hands out one
 * message at a time, with line ends reduced to LF and the file's quoting left in place.
 */
#include "formats/MBOXStore.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/DVDataLock.h"
#include "common/DVFileData.h"
#include "common/DVFileSystem.h"
#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "common/DiagnosticStream.h"
#include "formats/MBOXEntry.h"
#include "formats/MailStorePaths.h"

namespace DrovaneMIMEEngineCommon {

namespace fs = std::filesystem;
using DrovaneStringUtilities::EqualsNoCase;
using DrovaneStringUtilities::IsMboxFile;
using DrovaneStringUtilities::PathToWString;
using DrovaneStringUtilities::SanitizeFileName;
using DrovaneStringUtilities::WStringToUTF8;

namespace {

// Write buffer of a folder's mbox stream.
constexpr size_t kStreamBufferSize = 256 * 1024;

// Uses the error-code form, so a missing or unreadable path answers false instead of throwing.
bool IsDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Takes off just the last extension: "/x/Work.2020.mbox" gives "Work.2020".
std::wstring StemName(const std::string& path) { return PathToWString(fs::path(path).filename().stem().string()); }

}  // namespace

// ---- Store ------------------------------------------------------------------------------

MBOXAssetStore::MBOXAssetStore(const std::string& storePath, const std::wstring& displayName,
                               const std::string& databasePath, int mode)
    : AssetStoreBase(storePath,
                     !displayName.empty() ? displayName
                     : mode == StoreType::AppleMailMbox ? std::wstring(L"Apple Mail Mailbox Archive")
                                                        : std::wstring(L"MBOX Store"),
                     mode, databasePath) {}

// The store has to be owned by a shared_ptr, because building the folder tree calls
// shared_from_this() to hand itself to the folders.
std::shared_ptr<MBOXAssetStore> MBOXAssetStore::Create(const std::string& storePath, const std::wstring& displayName,
                                                       const std::string& databasePath, int mode) {
    return std::make_shared<MBOXAssetStore>(storePath, displayName, databasePath, mode);
}

OpenStatus MBOXAssetStore::OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                     const ILoggerPtr& logger, bool createFolders, bool secondFlag,
                                     const StoreOpenHandle& handle1, const StoreOpenHandle& handle2) {
    // The callback creates the store's directory tree when createFolders is set and otherwise
    // leaves the disk alone, so opening a store for reading makes no directories here.
    return OpenStoreWithProtocol(presenter, cancel, logger, createFolders, secondFlag, handle1, handle2, [&]() {
        if (createFolders) DVFileSystem::CreateFolderTree(DVFileSystem::DVPath(LocalPathTraits(), GetPath()));
        return OpenStatus::Ok;
    });
}

// Mail goes to the root folder; any other kind gets null, which AddAsset takes as "no folder for
// this item".
std::shared_ptr<IAssetFolderMutable> MBOXAssetStore::GetDefaultFolderMutable(int kind, bool) {
    std::lock_guard<std::recursive_mutex> lock(RootMutex());
    return kind == AssetType::Email ? GetRootFolderMutable() : nullptr;
}

OpenStatus MBOXAssetStore::BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                           const ILoggerPtr&) {
    auto self = std::static_pointer_cast<MBOXAssetStore>(shared_from_this());
    fs::path storePath = GetPath();
    // "Mails/" names the directory Mails.
    if (!storePath.has_filename()) storePath = storePath.parent_path();
    const std::wstring name = PathToWString(storePath.filename().string());
    // A plain directory is a tree of mailboxes. A directory that itself ends in .mbox is a single
    // mailbox with its messages in an inner file, so it takes the path further down.
    if (IsDirectory(storePath) && !HasExtensionNoCase(storePath, ".mbox")) {
        // For the store /x/Mails the root folder stands over /x/Mails/Mails.mbox. That file need
        // not exist; the path matters because CreateAssetFolder puts children of the root into its
        // parent directory, here /x/Mails.
        const std::string rootFile = (storePath / (storePath.filename().stem().string() + ".mbox")).string();
        auto root = std::make_shared<MBOXAssetFolder>(rootFile, name, false, self, nullptr, false);
        if (root->Refresh() != 0) return OpenStatus::Failed;
        const OpenStatus answer = ScanFolderTree(storePath, root, presenter, cancel);
        // The root is set whatever the scan answered, with the folders found up to then.
        SetRootFolder(root);
        return answer;
    }
    // One mbox file, one mailbox directory, or nothing yet: a root over the directory
    // that holds it, with the one folder below.
    auto root =
        std::make_shared<MBOXAssetFolder>(storePath.parent_path().string(), name, false, self, nullptr, false);
    if (root->Refresh() != 0) return OpenStatus::Failed;
    // An existing directory means the inner "mbox" file is used; a plain file, or a path where
    // nothing exists yet, is taken as the mbox file itself.
    auto child = std::make_shared<MBOXAssetFolder>(storePath.string(), name, IsDirectory(storePath), self, root, false);
    if (child->Refresh() != 0) return OpenStatus::Failed;
    root->AddChildFolder(child);
    SetRootFolder(root);
    return OpenStatus::Ok;
}

// Adds the mailboxes found in one directory to parent, then descends into the sub-directories.
// Cancelled and Failed travel up through all levels, while a directory that cannot be read just
// adds nothing.
OpenStatus MBOXAssetStore::ScanFolderTree(const fs::path& path, const std::shared_ptr<AssetFolderBase>& parent,
                                          const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel) {
    if (!IsDirectory(path)) return OpenStatus::Ok;
    ScanBranchGuard guard(path);
    // A directory the guard does not admit counts as Ok, so the scan goes on with its siblings.
    if (!guard.Entered()) return OpenStatus::Ok;
    if (presenter) presenter->PostMessage(PathToWString(path.string()));
    auto self = std::static_pointer_cast<MBOXAssetStore>(shared_from_this());
    try {
        // Sub-directories are collected first and visited after the loop. The order of a directory
        // listing is not defined, so "Inbox" may come before "Inbox.mbox"; descending at once
        // would miss the folder over the file and create a second one for the same name.
        std::vector<fs::path> directories;
        std::error_code ec;
        // A listing error ends the loop without a throw, and what was found before it is kept and
        // still descended into.
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            if (cancel && cancel->IsCancelled()) return OpenStatus::Cancelled;
            const fs::path& entry = it->path();
            if (entry.filename().string().rfind('.', 0) == 0) continue;
            std::error_code typeError;
            const bool isDirectory = it->is_directory(typeError);
            // An entry with this extension never reaches the list of sub-directories, so the
            // inside of a mailbox directory is not searched for further folders.
            if (HasExtensionNoCase(entry, ".mbox")) {
                std::shared_ptr<MBOXAssetFolder> folder;
                // The directory form is recognised by its inner file: "A.mbox/mbox" must look like
                // an mbox file. An entry that passes neither test is skipped without an error.
                if (isDirectory && IsMboxFile(entry / "mbox"))
                    folder = std::make_shared<MBOXAssetFolder>(entry.string(), L"", true, self, parent, false);
                else if (IsMboxFile(entry))
                    folder = std::make_shared<MBOXAssetFolder>(entry.string(), L"", false, self, parent, false);
                if (folder) {
                    parent->AddChildFolder(folder);
                    if (folder->Refresh() != 0) return OpenStatus::Failed;
                }
            } else if (isDirectory) {
                directories.push_back(entry);
            }
        }
        for (const fs::path& directory : directories) {
            // The directory P holds the children of the folder over P.mbox; without that
            // file a folder over the missing file still leads to them.
            auto child = std::dynamic_pointer_cast<MBOXAssetFolder>(
                parent->GetChildFolder(PathToWString(directory.filename().string())));
            // The lookup works by display name: the folder over Inbox.mbox is called "Inbox", the
            // same as the directory that holds its children.
            if (!child) {
                // The extension is appended, not replaced, so that the stem gives back the full
                // directory name: "Work.2020" becomes "Work.2020.mbox" and is again shown as
                // "Work.2020".
                child = std::make_shared<MBOXAssetFolder>(directory.string() + ".mbox", L"",
                                                          GetStoreType() == StoreType::AppleMailMbox, self, parent,
                                                          false);
                parent->AddChildFolder(child);
            }
            const OpenStatus answer = ScanFolderTree(directory, child, presenter, cancel);
            if (answer != OpenStatus::Ok) return answer;
            if (cancel && cancel->IsCancelled()) return OpenStatus::Cancelled;
        }
    } catch (const std::exception& e) {
        // An exception ends the scan of this directory alone. Folders already added stay, and the
        // Ok below lets the callers carry on with the rest of the tree.
        DV_LOG("%s: folder scan ended early: %s\n", path.string().c_str(), e.what());
    }
    return OpenStatus::Ok;
}

// ---- Folder -----------------------------------------------------------------------------

MBOXAssetFolder::MBOXAssetFolder(const std::string& path, const std::wstring& displayName, bool bundleLayout,
                                 const std::shared_ptr<IAssetStoreMutable>& store,
                                 const std::shared_ptr<AssetFolderBase>& parent, bool isDefaultFolder)
    : AssetFolderBase(displayName.empty() ? StemName(path) : displayName, path, store, parent, isDefaultFolder),
      m_mboxFilePath(bundleLayout ? path + "/mbox" : path) {
    // A folder without a parent is the root. The type matters later: BeginWrite opens the file
    // early for Mail folders, and CreateAssetFolder picks the place of a new child by it.
    SetFolderType(parent ? FolderType::Mail : FolderType::StoreRoot);
}

// Closing explicitly flushes the stream while its buffer still exists, whatever the order in which
// the members are destroyed.
MBOXAssetFolder::~MBOXAssetFolder() { CloseMboxFile(); }

// The item count is the size of the file in bytes, not a number of messages: a 2048-byte mailbox
// has the count 2048. Counting messages would mean reading the whole file. The iterator gives each
// message's size in bytes too, so the two can be compared. A missing file or a directory leaves
// the count as it was.
int MBOXAssetFolder::Refresh() {
    std::lock_guard<std::recursive_mutex> lock(FolderMutex());
    std::error_code ec;
    const fs::file_status status = fs::status(m_mboxFilePath, ec);
    if (!ec && fs::exists(status) && !fs::is_directory(status)) {
        const auto size = fs::file_size(m_mboxFilePath, ec);
        if (!ec) SetItemCount(static_cast<int64_t>(size));
    }
    return 0;
}

std::shared_ptr<IAssetIterator> MBOXAssetFolder::CreateIterator(uint32_t flags, const IProgressPresenterPtr& presenter,
                                                                const ICancelablePtr& cancel,
                                                                const ILoggerPtr& logger) {
    // Any flag gives null, so callers that pass one must test the answer.
    if (flags != 0) return nullptr;
    auto self = std::static_pointer_cast<MBOXAssetFolder>(shared_from_this());
    return std::make_shared<MBOXAssetFolderIterator>(presenter, cancel, logger, self);
}

std::shared_ptr<IAssetFolderMutable> MBOXAssetFolder::CreateAssetFolder(const std::wstring& name, int folderType,
                                                                        const std::string&) {
    // The lookup uses the cleaned name, so two names that become equal after cleaning share one
    // folder and one file.
    const std::wstring safeName = SanitizeFileName(name);
    if (auto existing = GetChildFolderMutable(safeName)) return existing;
    const std::string utf8Name = WStringToUTF8(safeName);
    const fs::path path = GetPath();
    std::string basePath;
    // Chooses the directory so that a later scan finds the child under the same parent. Below the
    // root /x/Mails/Mails.mbox, "Work" becomes /x/Mails/Work.mbox; below /x/Mails/Inbox.mbox it
    // becomes /x/Mails/Inbox/Work.mbox. The test for "mbox" keeps children out of a mailbox
    // directory, whose path is a directory as well. NewChildFolder adds the extension.
    if (GetFolderType() == FolderType::StoreRoot)
        basePath = (path.parent_path() / utf8Name).string();
    else if (IsDirectory(path) && !EqualsNoCase(fs::path(m_mboxFilePath).filename().string(), "mbox"))
        basePath = (path / utf8Name).string();
    else
        basePath = (path.parent_path() / path.filename().stem() / utf8Name).string();

    auto self = std::static_pointer_cast<AssetFolderBase>(shared_from_this());
    auto child = NewChildFolder(basePath, L"", GetStoreMutable(), self, false);
    if (!child || !AddChildFolder(child)) return nullptr;
    AssetFolderBase::CreateAssetFolder(safeName, folderType, child->GetFolderId());
    // Just these two types replace the Mail type set by the constructor; a request for another
    // type still gives a Mail folder. With a replaced type BeginWrite leaves the file closed and
    // the first AddAsset opens it.
    if (folderType == FolderType::Ordinary || folderType == FolderType::OnMyComputer) child->SetFolderType(folderType);
    // The file exists from now on, also when no message follows; it is not kept open,
    // so an export into thousands of folders holds only the files being written.
    if (child->OpenMboxFile(nullptr)) child->CloseMboxFile();
    return child;
}

bool MBOXAssetFolder::BeginWrite(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                 const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) {
    const bool answer = AssetFolderBase::BeginWrite(sourceFolder, presenter, logger);
    // A failure to open does not change the answer. AddAsset tries again for each mail item and
    // then reports the reason with that item.
    if (answer && GetFolderType() == FolderType::Mail) OpenMboxFile(logger);
    return answer;
}

int MBOXAssetFolder::EndWrite(const std::shared_ptr<IAssetFolder>& sourceFolder,
                              const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) {
    // AddAsset flushes after each entry, so closing normally has nothing left to write. A failure
    // here is logged, and the answer stays that of the base class.
    if (m_isOpen && !CloseMboxFile()) {
        DV_ERROR("Unable to finish writing %s\n", m_mboxFilePath.c_str());
        if (logger) logger->Log(L"Error while writing file: " + PathToWString(m_mboxFilePath), true, true);
    }
    return AssetFolderBase::EndWrite(sourceFolder, presenter, logger);
}

// Expects the path without its extension. In an Apple Mail store the new folder becomes the
// directory "Work.mbox" with the file "mbox" inside, in other stores the file "Work.mbox".
std::shared_ptr<MBOXAssetFolder> MBOXAssetFolder::NewChildFolder(const std::string& path,
                                                                 const std::wstring& displayName,
                                                                 const std::shared_ptr<IAssetStoreMutable>& store,
                                                                 const std::shared_ptr<AssetFolderBase>& parent,
                                                                 bool isDefaultFolder) {
    const bool bundle = store && store->GetStoreType() == StoreType::AppleMailMbox;
    return std::make_shared<MBOXAssetFolder>(path + ".mbox", displayName, bundle, store, parent, isDefaultFolder);
}

// All messages of a folder share one file whose path is fixed at construction, so there is no name
// to derive from an item and callers must not ask for one.
std::wstring MBOXAssetFolder::MapFileName(const std::shared_ptr<IAsset>&) {
    throw std::runtime_error("MBOXAssetFolder::MapFileName : Not implemented.");
}

// Names the mailbox as a user sees it: for /x/A.mbox/mbox that is the directory /x/A.mbox, for a
// plain mbox file the file itself.
std::string MBOXAssetFolder::GetWrittenPath() {
    const fs::path file = m_mboxFilePath;
    if (file.filename() == "mbox" && file.has_parent_path() && HasExtensionNoCase(file.parent_path(), ".mbox"))
        return file.parent_path().string();
    return m_mboxFilePath;
}

bool MBOXAssetFolder::ShouldHandleThisFile(const fs::path& path) const { return HasExtensionNoCase(path, ".mbox"); }

// Does nothing when the file is already open, so BeginWrite and AddAsset can both call it. On
// failure the reason stays in m_openError for AddAsset to report.
bool MBOXAssetFolder::OpenMboxFile(const ILoggerPtr& logger) {
    if (m_isOpen) return true;
    const fs::path file = m_mboxFilePath;
    if (!file.parent_path().empty() && !IsDirectory(file.parent_path()))
        DVFileSystem::CreateFolderTree(DVFileSystem::DVPath(LocalPathTraits(), file.parent_path().string()));
    m_buffer = std::make_unique<ReusedBuffer>(kStreamBufferSize);
    m_stream.clear();
    // The buffer is handed over before the file is opened, since a standard library may ignore one
    // given later. It must outlive the open stream, which is why it is released after close()
    // everywhere.
    m_stream.rdbuf()->pubsetbuf(m_buffer->Data(), static_cast<std::streamsize>(m_buffer->Size()));
    // A stream does not tell why opening failed. Clearing errno first keeps the cause of some
    // earlier call out of the message.
    errno = 0;
    // Append mode keeps the messages already in the file. Binary mode stops line-end translation,
    // so that the stream position and the file size count the same bytes.
    m_stream.open(file, std::ios::out | std::ios::app | std::ios::binary);
    if (!m_stream.is_open()) {
        const int cause = errno;
        m_stream.clear();
        m_buffer.reset();
        m_openError = "Cannot open " + m_mboxFilePath + " for writing";
        if (cause != 0) m_openError += std::string(" - ") + std::strerror(cause);
        if (logger) logger->Log(L"Error while opening file: " + PathToWString(m_mboxFilePath), true, true);
        return false;
    }
    m_openError.clear();
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // What the file held before this pass is the first mark RollBack returns to.
    m_committed = ec ? 0 : static_cast<std::streamoff>(size);
    m_isOpen = true;
    return true;
}

bool MBOXAssetFolder::CloseMboxFile() {
    if (!m_isOpen) return true;
    m_isOpen = false;
    m_stream.flush();
    const bool flushed = !m_stream.fail();
    m_stream.close();
    // The state is sticky, so both checks come before clear(), which readies the stream for being
    // opened again.
    const bool closed = !m_stream.fail();
    m_stream.clear();
    m_buffer.reset();
    return flushed && closed;
}

void MBOXAssetFolder::RollBack() {
    // What could not be written is dropped with the stream's buffer; what reached the
    // file of the failed entry is cut off.
    m_stream.clear();
    // The file is closed before it is measured, because closing may still push buffered bytes into
    // it, and those have to be cut off too.
    m_stream.close();
    m_stream.clear();
    m_buffer.reset();
    m_isOpen = false;
    std::error_code ec;
    const auto size = fs::file_size(m_mboxFilePath, ec);
    // With 1000 bytes committed and a failed entry that brought the file to 1400, it is cut back
    // to 1000. A shorter file is left alone, since resizing it would fill it up with zero bytes.
    if (!ec && static_cast<std::streamoff>(size) > m_committed) {
        fs::resize_file(m_mboxFilePath, static_cast<uintmax_t>(m_committed), ec);
        if (ec) DV_ERROR("Unable to remove a partial entry from %s - %s\n", m_mboxFilePath.c_str(), ec.message().c_str());
    }
}

// Appends one message as a complete entry or leaves none of it behind. Every failure after the
// write closes the stream, so the next call opens the file afresh.
AddAssetResult MBOXAssetFolder::AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr& presenter,
                                         const ILoggerPtr& logger, const ICancelablePtr& cancel,
                                         const std::string& text) {
    if (!asset) return {AddStatus::NotWritten, "No item to write."};
    if (asset->GetAssetType() != AssetType::Email) {
        auto store = GetStoreMutable();
        auto target = store ? store->GetDefaultFolderMutable(asset->GetAssetType(), true) : nullptr;
        // Other kinds of item go to the folder the store names for them. The comparison with this
        // folder prevents an endless recursion when the store names this very folder.
        if (target && target.get() != static_cast<IAssetFolderMutable*>(this))
            return target->AddAsset(asset, presenter, logger, cancel, text);
        return {AddStatus::NotWritten, "Only mail goes into a mailbox."};
    }
    if (!OpenMboxFile(logger)) return {AddStatus::NotWritten, m_openError};
    auto email = std::dynamic_pointer_cast<IEmailAsset>(asset);
    if (!email) return {AddStatus::NotWritten, "Only mail goes into a mailbox."};

    const int answer = email->WriteMboxEntry(m_stream);
    // Each entry is pushed to the file before it counts as written, so a full disk is
    // seen at the item that met it.
    m_stream.flush();
    if (answer == 0 && m_stream.good()) {
        // The entry counts only when it is in the file the path names: a file removed
        // (or replaced) while it was written takes whatever is written to it along.
        std::error_code ec;
        const auto size = fs::file_size(m_mboxFilePath, ec);
        const std::streamoff end = m_stream.tellp();
        // After 120 bytes added to a file of 500, both the size under the path and the stream
        // position must be 620. A negative position means the stream cannot tell, and then the
        // size alone is accepted.
        if (!ec && (end < 0 || static_cast<std::streamoff>(size) == end)) {
            m_committed = static_cast<std::streamoff>(size);
            return {AddStatus::Written, ""};
        }
        // RollBack is not used here: the path now names no file or a different one, and that one
        // must not be cut. The next item creates or opens whatever the path then names.
        m_stream.close();
        m_stream.clear();
        m_buffer.reset();
        m_isOpen = false;
        DV_ERROR("%s was removed while it was written\n", m_mboxFilePath.c_str());
        if (logger)
            logger->Log(L"ERROR : " + PathToWString(m_mboxFilePath) +
                            L" was removed while it was written; the messages written to it are lost.",
                        true, true);
        return {AddStatus::NotWritten, m_mboxFilePath + " was removed while it was written."};
    }
    // Read before RollBack, which clears the stream's state; afterwards a full disk could not be
    // told from a message that failed to convert.
    const bool streamFailed = !m_stream.good();
    RollBack();
    if (streamFailed) {
        DV_ERROR("Unable to write to %s\n", m_mboxFilePath.c_str());
        if (logger) logger->Log(L"Error while writing file: " + PathToWString(m_mboxFilePath), true, true);
        return {AddStatus::NotWritten, "Unable to write to " + m_mboxFilePath + "."};
    }
    return {AddStatusOfWriter(answer), "The message could not be converted."};
}

// ---- Iterator ---------------------------------------------------------------------------

MBOXAssetFolderIterator::MBOXAssetFolderIterator(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                                 const ILoggerPtr& logger,
                                                 const std::shared_ptr<MBOXAssetFolder>& folder)
    : m_presenter(presenter), m_cancel(cancel), m_logger(logger), m_folder(folder) {}

MBOXAssetFolderIterator::~MBOXAssetFolderIterator() = default;

// A repeated call does nothing, so the first message is not skipped. The answer is 0 even for a
// file that cannot be read; the iterator then simply has no current message.
int MBOXAssetFolderIterator::Begin() {
    if (m_begun) return 0;
    m_begun = true;
    Increment();
    return 0;
}

// Reads ahead to the next separator, since nothing else marks the end of a message. That line is
// kept in m_nextSeparator for the following call. For the lines "From a", "Hi", "From b", "From
// c", "Yo" the first call gives "Hi" with separator "From a"; the second passes over the empty
// entry of "From b" and gives "Yo" with "From c".
void MBOXAssetFolderIterator::Increment() {
    m_hasCurrent = false;
    // One very large message does not keep its buffer for the rest of the file.
    if (m_message.capacity() > (size_t{4} << 20))
        ByteVector().swap(m_message);
    else
        m_message.clear();
    const std::string& file = m_folder->MboxFilePath();
    // A root folder may stand over a directory instead of a file, and it has no messages of its
    // own.
    if (IsDirectory(file)) return;
    if (!m_started) {
        try {
            m_reader = std::make_unique<DVLineReader>(std::make_shared<DVFileData>(file));
        } catch (const std::exception& e) {
            DV_ERROR("Unable to read %s - %s\n", file.c_str(), e.what());
            return;
        }
        // The file's first line is a separator, whatever it says.
        ByteVector first;
        // An empty file, or one whose only line has no line end, holds no message.
        if (!m_reader->ReadLine(first)) {
            m_reader.reset();
            return;
        }
        m_nextSeparator.assign(first.begin(), first.end());
        m_started = true;
    }
    // Two separators in a row cut an empty message: it is passed over rather than
    // taken for the end of the file.
    while (m_reader && m_message.empty()) {
        // The separator met at the end of the previous round belongs to the message read now.
        m_separator.swap(m_nextSeparator);
        for (;;) {
            const size_t before = m_message.size();
            const bool ended = m_reader->ReadLine(m_message);
            // The line was appended behind the message so far, so the test starts at its own first
            // byte. A quoted ">From " line does not match and stays part of the message.
            const bool separator = m_message.size() - before >= 5 &&
                                   std::memcmp(m_message.data() + before, "From ", 5) == 0;
            if (separator) {
                // Not part of the message; a separator as the file's last line (without
                // line end) starts no message either.
                m_nextSeparator.assign(m_message.begin() + static_cast<std::ptrdiff_t>(before), m_message.end());
                m_message.resize(before);
                if (!ended) m_reader.reset();
                break;
            }
            if (!ended) {
                m_reader.reset();
                break;
            }
            // CR and CR LF line ends also become a single LF, the form the asset's writers expect.
            // A last line without a line end gets none.
            m_message.push_back('\n');
        }
    }
    m_hasCurrent = !m_message.empty();
}

std::shared_ptr<IAssetQueryResult> MBOXAssetFolderIterator::Current() {
    if (m_message.empty())
        return std::make_shared<NewAssetQueryResult>(nullptr, 0, std::string(), QueryStatus::Unreadable);
    // The asset gets a copy of the bytes, so it stays valid when Increment clears or replaces the
    // buffer.
    auto asset = std::make_shared<MBOXEmailAsset>(m_message, m_separator);
    return std::make_shared<NewAssetQueryResult>(asset, m_message.size(), std::string(), QueryStatus::Ok);
}

int MBOXAssetFolderIterator::GetItemCount(int64_t& count) {
    count = m_folder->GetItemCount();
    return 0;
}

// ---- Asset ------------------------------------------------------------------------------

MBOXEmailAsset::MBOXEmailAsset(ByteVector bytes, std::string_view separator)
    : ParsedEmailAssetBase(std::move(bytes)),
      m_separator(IsWritableSeparatorLine(separator) ? std::string(separator) : MboxSeparatorLine(GetDate())) {}

// Writes the separator, an added Received line where one applies, the body and a line end, in that
// order: the added line has to stand in front of the message's own headers.
int MBOXEmailAsset::WriteMboxEntry(std::ostream& out) {
    out << m_separator << '\n';
    const ByteVector& bytes = Bytes();
    if (Message())
        AddSynthesizedReceivedHeader(Message(), out);
    else
        AddSynthesizedReceivedHeaderForText(bytes.data(), bytes.data() + bytes.size(), out);
    // Bytes cut from an mbox file keep that file's quoting and hold no bare "From "
    // line; bytes from anywhere else might, and such a line would split the entry.
    size_t pos = 0;
    const size_t n = bytes.size();
    const char* data = reinterpret_cast<const char*>(bytes.data());
    while (pos < n) {
        const void* lf = std::memchr(data + pos, '\n', n - pos);
        const size_t lineEnd = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) + 1 : n;
        // Just a bare "From " is quoted; ">From " already carries its quoting and would gain a
        // second ">" if it were treated alike.
        if (lineEnd - pos >= 5 && std::memcmp(data + pos, "From ", 5) == 0) out.put('>');
        // Whole runs of lines without a bare "From " line are written in one piece.
        size_t runEnd = lineEnd;
        // For "A\nFrom b\nC\n" the first run is "A\n" and stops at offset 2; then ">" is put out,
        // and "From b\nC\n" follows as one run up to offset 11.
        while (runEnd < n) {
            const void* next = std::memchr(data + runEnd, '\n', n - runEnd);
            const size_t end = next ? static_cast<size_t>(static_cast<const char*>(next) - data) + 1 : n;
            if (end - runEnd >= 5 && std::memcmp(data + runEnd, "From ", 5) == 0) break;
            runEnd = end;
        }
        out.write(data + pos, static_cast<std::streamsize>(runEnd - pos));
        pos = runEnd;
    }
    // Makes sure the next entry's separator starts on a line of its own, even when the message did
    // not end with a line end.
    out << '\n';
    // Reports a failure of any write above, because the stream keeps its error state.
    return out ? 0 : 2;
}

// Gives the message back in its mail form, with CR LF line ends and one level of quoting removed.
// A null stream and a short write both answer 2.
int MBOXEmailAsset::WriteTo(const DVDataStreamOutPtr& out) {
    if (!out) return 2;
    const ByteVector& bytes = Bytes();
    return CopyMboxMessageUnquoted(bytes.data(), bytes.size(), out) ? 0 : 2;
}

}  // namespace DrovaneMIMEEngineCommon
