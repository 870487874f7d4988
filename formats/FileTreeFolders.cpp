/*
 * Maps directories to asset folders and reads, appends and normalizes the item files in them.
 * BuildFolderTree makes and refreshes a root folder, then ScanFolderTree makes, refreshes and
 * attaches folders for the directories below it; the default folder is made separately, on demand.
 * A folder's Refresh and its iterator both list through ListItemFiles with the same
 * ShouldHandleThisFile test, so one filter decides what is an item. Folder content changes under
 * the folder mutex, the default folder under the root mutex and its path under the store mutex.
 */
#include "formats/FileTreeFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/DVFileSystem.h"
#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "common/DiagnosticStream.h"

namespace DrovaneMIMEEngineCommon::FileTreeFolders {

namespace fs = std::filesystem;

namespace {

// Looks at the last component only: "/a/.b/c.ics" is not hidden by this test, although a directory
// above it is.
bool IsHiddenName(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

// Entries of a directory that pass `keep`, sorted by name. Listing errors end the
// listing quietly: what was read so far is kept.
std::vector<fs::path> ListEntries(const std::string& directory, const std::function<bool(const fs::directory_entry&)>& keep) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(FsPath(directory), ec);
    const fs::directory_iterator end;
    while (!ec && it != end) {
        // The name test comes first, so `keep` and its file status query are not run for dot
        // names.
        if (!IsHiddenName(it->path()) && keep(*it)) entries.push_back(it->path());
        it.increment(ec);
    }
    // directory_iterator gives entries in no specified order; the sort makes folder order and
    // iterator positions repeatable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

const DVFileSystem::DVPathTraitsPtr& LocalTraits() {
    static const DVFileSystem::DVPathTraitsPtr traits = std::make_shared<DVFileSystem::DVPathTraitsFile>();
    return traits;
}

}  // namespace

std::wstring LastComponent(const std::string& path) {
    fs::path p(path);
    // A trailing separator leaves the filename empty: "/mail/Work/" becomes "/mail/Work" here,
    // which then gives "Work".
    if (p.filename().empty()) p = p.parent_path();
    return DrovaneStringUtilities::PathToWString(p.filename().string());
}

std::vector<fs::path> ListItemFiles(const std::string& directory, const FileTest& test) {
    return ListEntries(directory, [&](const fs::directory_entry& entry) {
        std::error_code ec;
        // A dangling link or an entry removed since the listing answers false or sets `ec`, so
        // `test` is not called for it.
        return entry.is_regular_file(ec) && !ec && test(entry.path());
    });
}

std::vector<fs::path> ListSubDirectories(const std::string& directory) {
    return ListEntries(directory, [](const fs::directory_entry& entry) {
        std::error_code ec;
        // is_directory follows symbolic links, so a linked directory is listed too. That is why
        // ScanFolderTree has to watch for links that lead back up.
        return entry.is_directory(ec) && !ec;
    });
}

namespace {

// The directory's own path with links resolved, or the path as given when it cannot be
// resolved.
fs::path ResolvedDirectory(const std::string& directory) {
    std::error_code ec;
    fs::path resolved = fs::canonical(FsPath(directory), ec);
    return ec ? FsPath(directory) : resolved;
}

// `ancestors`: the resolved directories of the walk from its start down to `directory`.
// A sub-directory that resolves to one of them (a link back up the tree) is left out, so
// the walk ends.
OpenStatus ScanFolderTree(const std::string& directory, const std::shared_ptr<AssetFolderBase>& parent,
                          const FolderMaker& make, const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                          std::vector<fs::path>& ancestors) {
    if (presenter) presenter->PostMessage(DrovaneStringUtilities::PathToWString(directory));
    for (const fs::path& entry : ListSubDirectories(directory)) {
        // Checked before each sub-directory, so a cancel takes effect between folders and not
        // inside a Refresh.
        if (cancel && cancel->IsCancelled()) return OpenStatus::Cancelled;
        const std::string path = entry.string();
        fs::path resolved = ResolvedDirectory(path);
        // With "/s/a/up" linking to "/s", `resolved` is "/s", already an ancestor, and the link is
        // skipped. Two sibling links to one directory elsewhere are both walked, because neither
        // is an ancestor of the other.
        if (std::find(ancestors.begin(), ancestors.end(), resolved) != ancestors.end()) continue;
        std::shared_ptr<AssetFolderBase> folder = make(path, parent);
        if (folder->Refresh() != 0) return OpenStatus::Failed;
        // The list holds only the current way down, so each push is paired with a pop. The pop
        // stands before the status check to keep the pair intact on an early return too.
        ancestors.push_back(std::move(resolved));
        const OpenStatus status = ScanFolderTree(path, folder, make, presenter, cancel, ancestors);
        ancestors.pop_back();
        if (status != OpenStatus::Ok) return status;
        // Attaching waits until the recursion is done, because only then are the child folders
        // known. For "a/b/x.ics", "a" has no items itself, but "b" was attached to it, so "a" is
        // kept. A chain of empty directories drops out from the bottom up.
        if (folder->GetItemCount() != 0 || folder->GetChildFolderCount() != 0) parent->AddChildFolder(folder);
    }
    return OpenStatus::Ok;
}

}  // namespace

// Starts the walk with the start directory as its first ancestor. `parent` itself is not refreshed
// here, so the caller does that first if the items directly in `directory` are to be counted.
OpenStatus ScanFolderTree(const std::string& directory, const std::shared_ptr<AssetFolderBase>& parent,
                          const FolderMaker& make, const IProgressPresenterPtr& presenter,
                          const ICancelablePtr& cancel) {
    std::vector<fs::path> ancestors{ResolvedDirectory(directory)};
    return ScanFolderTree(directory, parent, make, presenter, cancel, ancestors);
}

// ---- Iterator ----------------------------------------------------------------------------

FileItemIterator::FileItemIterator(std::shared_ptr<AssetFolderBase> folder, FileTest test, AssetMaker make)
    : m_folder(std::move(folder)), m_test(std::move(test)), m_make(std::move(make)) {}

int FileItemIterator::Begin() {
    // A second Begin keeps the listing and the position, so it does not rewind; another walk needs
    // a new iterator.
    if (m_begun) return 0;
    m_begun = true;
    m_files = ListItemFiles(m_folder->GetPath(), m_test);
    m_position = 0;
    return 0;
}

std::shared_ptr<IAssetQueryResult> FileItemIterator::Current() {
    // Before Begin and past the end the caller still gets a result object, not a null pointer.
    if (!HasCurrent()) return std::make_shared<NewAssetQueryResult>(nullptr, 0, std::string(), QueryStatus::Unreadable);
    const fs::path& path = m_files[m_position];
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) {
        return std::make_shared<NewAssetQueryResult>(nullptr, 0, std::string(), QueryStatus::Unreadable);
    }
    return std::make_shared<NewAssetQueryResult>(m_make(path), 1, std::string(), QueryStatus::Ok);
}

void FileItemIterator::Increment() {
    // The bound stops the position at the end of the listing. Before Begin the listing is empty,
    // so an early Increment leaves the position at 0 and skips nothing.
    if (m_position < m_files.size()) ++m_position;
}

int FileItemIterator::GetItemCount(int64_t& count) {
    // The number comes from the folder, not from the listing taken by Begin. It is available
    // before Begin and can differ from the walk when files changed since the folder was last
    // counted.
    count = m_folder->GetItemCount();
    return 0;
}

// ---- Files -------------------------------------------------------------------------------

bool ReadWholeFile(const fs::path& path, std::string& content, std::string& error) {
    // Cleared before any check, so each failure leaves the caller with empty content and not with
    // that of an earlier read.
    content.clear();
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        error = "the file does not exist";
        return false;
    }
    // On POSIX systems a directory can be opened for reading and fails only at the first read, so
    // the type is tested before opening.
    if (!fs::is_regular_file(status)) {
        error = "not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("the file cannot be opened for reading: ") + std::strerror(errno);
        return false;
    }
    const uintmax_t size = fs::file_size(path, ec);
    // The size only saves reallocations. If it is unknown or the file grows meanwhile, the loop
    // below still reads to the end.
    if (!ec) content.reserve(static_cast<size_t>(size));
    // The last read usually comes up short and sets the fail state, so gcount() decides whether
    // bytes arrived. A file of 70000 bytes comes as 65536 and then 4464.
    char buffer[64 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) content.append(buffer, static_cast<size_t>(in.gcount()));
    // Reaching the end sets eof and fail as well; only bad() tells a real read error, and then the
    // partial content is dropped.
    if (in.bad()) {
        content.clear();
        error = "the file could not be read";
        return false;
    }
    return true;
}

bool AppendToFile(const fs::path& path, std::string_view bytes, std::string& error) {
    std::error_code ec;
    // Asked before the stream is opened, because opening for append creates a missing file and
    // would hide the difference.
    const bool existed = fs::exists(path, ec);
    // The length to return to on failure: if 300 bytes of a 500-byte item reach a file of 1000, it
    // is cut back to 1000.
    const uintmax_t before = existed ? fs::file_size(path, ec) : 0;
    // Without a known length the file is not resized, since a wrong length could cut off earlier
    // items.
    const bool sized = !ec;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) {
        error = "Cannot open " + path.string() + " for writing - " + std::strerror(errno);
        return false;
    }
    // Cleared so that a value left by an earlier call is not reported as the cause; 0 afterwards
    // means no cause is added.
    errno = 0;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk may show up only here. The stream state has to be
    // tested after it.
    out.close();
    if (!out) {
        // Saved at once, because the string building and file calls below may change errno.
        const int cause = errno;
        error = "Writing " + path.string() + " failed";
        if (cause != 0) error += std::string(" - ") + std::strerror(cause);
        // The item that did not fit is taken off again: the file ends with the last
        // whole item (a full disk, a file-size limit).
        if (!existed) fs::remove(path, ec);
        else if (sized) fs::resize_file(path, before, ec);
        return false;
    }
    return true;
}

std::string NormalizeTextFile(std::string_view bytes, uint64_t& size) {
    std::string text;
    // substr clamps to the length, so input shorter than a mark, even empty input, falls through
    // to the last branch.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        text.assign(bytes.substr(3));
    } else if (bytes.substr(0, 2) == "\xFF\xFE") {
        // The mask drops an odd last byte: 7 bytes less the mark leave 5, of which 4 are converted
        // as two units.
        text = DrovaneStringUtilities::UTF16LEBytesToUTF8(bytes.data() + 2, (bytes.size() - 2) & ~size_t{1});
    } else if (bytes.substr(0, 2) == "\xFE\xFF") {
        // Big-endian units: swap each pair and read them as little-endian.
        std::string swapped(bytes.substr(2, (bytes.size() - 2) & ~size_t{1}));
        for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        text = DrovaneStringUtilities::UTF16LEBytesToUTF8(swapped.data(), swapped.size());
    } else {
        // Without a mark the bytes are taken as they stand; they are not checked for being UTF-8.
        text.assign(bytes);
    }
    // Taken before the line ends change: "a\nb" gives 3, while the returned text "a\r\nb\r\n" has
    // 6 bytes.
    size = text.size();

    // Every line (LF, CR or CR LF ends one) followed by CR LF.
    std::string normalized;
    normalized.reserve(text.size() + text.size() / 16 + 2);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            normalized.append(text, pos, std::string::npos).append("\r\n");
            break;
        }
        normalized.append(text, pos, end - pos).append("\r\n");
        pos = end + 1;
        // CR LF counts as one line end, but "a\r\rb" keeps its empty middle line. Text that ends
        // in a line end gets no extra line, as `pos` then equals the size.
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    return normalized;
}

std::string ChildFolderPath(const std::string& parentPath, const std::wstring& name) {
    return parentPath + "/" + DrovaneStringUtilities::WStringToUTF8(DrovaneStringUtilities::SanitizeFileName(name));
}

bool CreateLocalFolder(const std::string& path) {
    DVFileSystem::CreateFolder(DVFileSystem::DVPath(LocalTraits(), path));
    // The outcome is read from the disk and not from the call above, so a directory that was
    // already there counts as success.
    std::error_code ec;
    return fs::is_directory(FsPath(path), ec);
}

bool CreateLocalFolderTree(const std::string& path) {
    return DVFileSystem::CreateFolderTree(DVFileSystem::DVPath(LocalTraits(), path));
}

}  // namespace DrovaneMIMEEngineCommon::FileTreeFolders

namespace DrovaneMIMEEngineCommon {

namespace fs = std::filesystem;
using namespace FileTreeFolders;

// ---- Folder --------------------------------------------------------------------------------

FileTreeAssetFolder::FileTreeAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                                         const std::shared_ptr<AssetFolderBase>& parent, bool singleFile,
                                         bool isDefaultFolder)
    : AssetFolderBase(LastComponent(path), path, store, parent, isDefaultFolder), m_singleFile(singleFile) {}

int FileTreeAssetFolder::Refresh() {
    std::lock_guard<std::recursive_mutex> lock(FolderMutex());
    const auto files = ListItemFiles(GetPath(), [this](const fs::path& p) { return ShouldHandleThisFile(p.string()); });
    // Replaces the running count that CountWrittenItem keeps with what is on disk.
    SetItemCount(static_cast<int64_t>(files.size()));
    // A folder without items keeps the type it had.
    if (!files.empty()) SetFolderType(ItemFolderType());
    return 0;
}

std::shared_ptr<IAssetIterator> FileTreeAssetFolder::CreateIterator(uint32_t flags, const IProgressPresenterPtr&,
                                                                    const ICancelablePtr&, const ILoggerPtr&) {
    if (flags != 0) return nullptr;
    // Both lambdas hold `self`, so the folder lives as long as the iterator. The folder must
    // already be owned by a shared_ptr when this is called.
    auto self = std::static_pointer_cast<FileTreeAssetFolder>(shared_from_this());
    return std::make_shared<FileItemIterator>(
        self, [self](const fs::path& p) { return self->ShouldHandleThisFile(p.string()); },
        [self](const fs::path& p) { return self->MakeAsset(p); });
}

std::string FileTreeAssetFolder::GetWrittenPath() {
    if (!m_singleFile) return GetPath() + "/";
    return SingleFileWrittenPath();
}

std::shared_ptr<IAssetFolderMutable> FileTreeAssetFolder::CreateAssetFolder(const std::wstring& name, int folderType,
                                                                            const std::string&) {
    std::lock_guard<std::recursive_mutex> lock(FolderMutex());
    if (auto existing = GetChildFolderMutable(name)) return existing;
    const std::string path = ChildFolderPath(GetPath(), name);
    // The safe name can differ from the one asked for, and folders are named after their
    // directory. If "a/b" were made "a_b", this second lookup finds an existing "a_b" and avoids
    // two folders over one directory.
    if (auto existing = GetChildFolderMutable(LastComponent(path))) return existing;
    std::error_code ec;
    // The directory may exist without a folder, for instance an empty one that the scan left out;
    // it is then reused.
    if (!fs::exists(FsPath(path), ec) && !CreateLocalFolder(path))
        DV_ERROR("Cannot create the folder %s\n", path.c_str());
    auto child = MakeChildFolder(path);
    child->Refresh();
    if (!AddChildFolder(child)) return nullptr;
    // Runs last and with the child's own id, so nothing is announced for a child that could not be
    // attached.
    AssetFolderBase::CreateAssetFolder(name, folderType, child->GetFolderId());
    return child;
}

// ---- Store ---------------------------------------------------------------------------------

FileTreeAssetStore::FileTreeAssetStore(const std::string& storePath, const std::string& defaultFolderPath,
                                       const std::wstring& displayName, int storeType,
                                       const std::string& databasePath, bool singleFile)
    : AssetStoreBase(storePath, displayName, storeType, databasePath),
      m_singleFile(singleFile),
      m_defaultFolderPath(defaultFolderPath) {}

OpenStatus FileTreeAssetStore::OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                         const ILoggerPtr& logger, bool createFolders, bool secondFlag,
                                         const StoreOpenHandle& handle1, const StoreOpenHandle& handle2) {
    return OpenStoreWithProtocol(presenter, cancel, logger, createFolders, secondFlag, handle1, handle2, [&]() {
        // Without createFolders a missing directory is no error at this step.
        if (createFolders && !CreateLocalFolderTree(GetPath())) {
            DV_ERROR("Cannot create the store folder %s\n", GetPath().c_str());
            return OpenStatus::Failed;
        }
        return OpenStatus::Ok;
    });
}

int FileTreeAssetStore::SetStorageLocations(const std::vector<ILocationBasePtr>& locations) {
    std::lock_guard<std::recursive_mutex> lock(StoreMutex());
    // The base call goes first: it may refuse, and then the default path stays as it was. GetPath
    // below relies on it having taken the first location.
    const int answer = AssetStoreBase::SetStorageLocations(locations);
    if (answer != 0) return answer;
    // Reset on each successful call, so a second location from an earlier call does not linger. A
    // second entry of another type leaves the store path in place.
    m_defaultFolderPath = GetPath();
    if (locations.size() > 1) {
        if (auto* second = dynamic_cast<StorageLocation*>(locations[1].get())) m_defaultFolderPath = second->GetPath();
    }
    return 0;
}

std::string FileTreeAssetStore::GetDefaultFolderPath() const {
    std::lock_guard<std::recursive_mutex> lock(StoreMutex());
    return m_defaultFolderPath;
}

std::shared_ptr<IAssetFolderMutable> FileTreeAssetStore::GetDefaultFolderMutable(int kind, bool create) {
    // GetDefaultFolderPath takes the store mutex while this one is held. The order is root, then
    // store; taking them the other way round elsewhere could deadlock.
    std::lock_guard<std::recursive_mutex> lock(RootMutex());
    if (!IsDefaultFolderKind(kind) || m_defaultFolder) return m_defaultFolder;
    const std::string path = GetDefaultFolderPath();
    if (create) {
        if (!CreateLocalFolderTree(path)) DV_ERROR("Cannot create the folder %s\n", path.c_str());
    } else {
        std::error_code ec;
        if (!fs::exists(FsPath(path), ec)) return m_defaultFolder;
    }
    m_defaultFolder = MakeFolder(path, nullptr, true);
    m_defaultFolder->Refresh();
    // Attached even when it holds no items, unlike the folders of a scan. Without a root it is
    // still kept and returned, only not attached.
    if (auto root = std::dynamic_pointer_cast<AssetFolderBase>(GetRootFolderMutable())) root->AddChildFolder(m_defaultFolder);
    return m_defaultFolder;
}

OpenStatus FileTreeAssetStore::BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                               const ILoggerPtr&) {
    // The root is made outside the scan, so it stays even when it has neither items nor child
    // folders.
    auto root = MakeFolder(GetPath(), nullptr, RootIsDefaultFolder());
    if (root->Refresh() != 0) return OpenStatus::Failed;
    const FolderMaker make = [this](const std::string& path, const std::shared_ptr<AssetFolderBase>& parent) {
        return std::static_pointer_cast<AssetFolderBase>(MakeFolder(path, parent, false));
    };
    const OpenStatus status = ScanFolderTree(GetPath(), root, make, presenter, cancel);
    // A tree that was not read to its end is not kept.
    SetRootFolder(status == OpenStatus::Ok ? root : nullptr);
    return status;
}

}  // namespace DrovaneMIMEEngineCommon
