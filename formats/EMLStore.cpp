#include "formats/EMLStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "common/DVContainerData.h"
#include "common/DVDataLock.h"
#include "common/DVFileSystem.h"
#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "common/DiagnosticStream.h"
#include "formats/MBOXEntry.h"
#include "formats/MailStorePaths.h"

namespace DrovaneMIMEEngineCommon {

namespace fs = std::filesystem;
using DrovaneStringUtilities::PathToWString;
using DrovaneStringUtilities::SanitizeFileName;
using DrovaneStringUtilities::WStringToUTF8;

namespace {

// AppleDouble companions ("._name") hold resource forks, not messages.
bool IsAppleDoubleName(const fs::path& path) { return path.filename().string().rfind("._", 0) == 0; }

// Creates the file only when nothing exists at path (never opens an existing one) and
// answers its descriptor, open for writing; -1 with errno set when it is taken
// (EEXIST) or cannot be created.
int CreateNewFile(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// A new message file written through its descriptor, which it closes.
class NewFileStream : public DVDataStreamOut {
public:
    explicit NewFileStream(int fd) : m_fd(fd) {}
    ~NewFileStream() override { Close(); }
    NewFileStream(const NewFileStream&) = delete;
    NewFileStream& operator=(const NewFileStream&) = delete;

    void Lock() override { m_mutex.lock(); }
    void Unlock() override { m_mutex.unlock(); }
    int64_t Write(const void* buffer, size_t length) override {
        const char* bytes = static_cast<const char*>(buffer);
        size_t done = 0;
        while (done < length && m_fd >= 0 && !m_failed) {
            const ssize_t n = ::write(m_fd, bytes + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A full disk or a file-size limit: the message cannot be whole.
                m_error = n < 0 ? errno : ENOSPC;
                DV_ERROR("Unable to write a message file - %s\n", std::strerror(m_error));
                m_failed = true;
                break;
            }
            done += static_cast<size_t>(n);
        }
        return static_cast<int64_t>(done);
    }
    bool Flush() override { return !m_failed; }
    // True when every byte was written and the file closed cleanly.
    bool Close() {
        if (m_fd >= 0 && ::close(m_fd) != 0) {
            m_failed = true;
            if (m_error == 0) m_error = errno;
        }
        m_fd = -1;
        return !m_failed;
    }
    // The system's error of the write or close that failed; 0 when none did.
    int Error() const { return m_error; }

private:
    int m_fd;
    bool m_failed = false;
    int m_error = 0;
    std::mutex m_mutex;
};

// Gives the file at from the name to, unless something exists there already.
// 0 done; EEXIST when to is taken; another errno when it failed.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the exclusive rename: a link fails on a taken name too.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

// ---- Store ------------------------------------------------------------------------------

EMLAssetStore::EMLAssetStore(const std::string& storePath, const std::wstring& displayName, bool keepEmptyFolders,
                             const std::string& databasePath)
    : AssetStoreBase(storePath, displayName.empty() ? std::wstring(L"EML Store") : displayName, StoreType::Eml,
                     databasePath),
      m_keepEmptyFolders(keepEmptyFolders) {}

std::shared_ptr<EMLAssetStore> EMLAssetStore::Create(const std::string& storePath, const std::wstring& displayName,
                                                     bool keepEmptyFolders, const std::string& databasePath) {
    return std::make_shared<EMLAssetStore>(storePath, displayName, keepEmptyFolders, databasePath);
}

OpenStatus EMLAssetStore::OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                    const ILoggerPtr& logger, bool createFolders, bool secondFlag,
                                    const StoreOpenHandle& handle1, const StoreOpenHandle& handle2) {
    return OpenStoreWithProtocol(presenter, cancel, logger, createFolders, secondFlag, handle1, handle2, [&]() {
        // A failure shows later, as failed writes.
        if (createFolders) DVFileSystem::CreateFolderTree(DVFileSystem::DVPath(LocalPathTraits(), GetPath()));
        return OpenStatus::Ok;
    });
}

std::shared_ptr<IAssetFolderMutable> EMLAssetStore::GetDefaultFolderMutable(int kind, bool) {
    std::lock_guard<std::recursive_mutex> lock(RootMutex());
    return kind == AssetType::Email ? GetRootFolderMutable() : nullptr;
}

OpenStatus EMLAssetStore::BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                          const ILoggerPtr&) {
    auto self = std::static_pointer_cast<EMLAssetStore>(shared_from_this());
    auto top = std::make_shared<EMLAssetFolder>(GetPath(), self, nullptr, true);
    if (top->Refresh() != 0) return OpenStatus::Failed;
    std::shared_ptr<EMLAssetFolder> root = top;
    if (top->GetItemCount() > 0) {
        // Messages directly in the store directory: it shows as a named folder below
        // an unnamed root.
        root = std::make_shared<EMLAssetFolder>(std::string(), self, nullptr, true);
        root->AddChildFolder(top);
    }
    SetRootFolder(root);
    return ScanFolderTree(GetPath(), root, presenter, cancel);
}

OpenStatus EMLAssetStore::ScanFolderTree(const fs::path& path, const std::shared_ptr<AssetFolderBase>& parent,
                                         const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel) {
    ScanBranchGuard guard(path);
    if (!guard.Entered()) return OpenStatus::Ok;
    if (presenter) presenter->PostMessage(PathToWString(path.string()));
    auto self = std::static_pointer_cast<EMLAssetStore>(shared_from_this());
    try {
        for (fs::directory_iterator it(path), end; it != end; ++it) {
            if (cancel && cancel->IsCancelled()) return OpenStatus::Cancelled;
            std::error_code typeError;
            if (!it->is_directory(typeError)) continue;
            auto folder = std::make_shared<EMLAssetFolder>(it->path().string(), self, parent, false);
            if (folder->Refresh() != 0) return OpenStatus::Failed;
            const OpenStatus answer = ScanFolderTree(it->path(), folder, presenter, cancel);
            if (answer != OpenStatus::Ok) return answer;
            if (m_keepEmptyFolders || folder->GetItemCount() != 0 || folder->GetChildFolderCount() > 0)
                parent->AddChildFolder(folder);
        }
    } catch (const std::exception& e) {
        DV_LOG("%s: folder scan ended early: %s\n", path.string().c_str(), e.what());
    }
    return OpenStatus::Ok;
}

// ---- Folder -----------------------------------------------------------------------------

EMLAssetFolder::EMLAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                               const std::shared_ptr<AssetFolderBase>& parent, bool isDefaultFolder)
    : AssetFolderBase(path.empty() ? std::wstring() : PathToWString(LastPathComponent(path)), path, store,
                      parent, isDefaultFolder) {
    SetFolderType(FolderType::Mail);
}

int EMLAssetFolder::Refresh() {
    std::lock_guard<std::recursive_mutex> lock(FolderMutex());
    int64_t count = 0;
    SetItemCount(0);
    std::error_code ec;
    for (fs::directory_iterator it(GetPath(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (!IsAppleDoubleName(p) && HasExtensionNoCase(p, ".eml")) SetItemCount(++count);
    }
    return 0;
}

std::shared_ptr<IAssetIterator> EMLAssetFolder::CreateIterator(uint32_t flags, const IProgressPresenterPtr& presenter,
                                                               const ICancelablePtr& cancel,
                                                               const ILoggerPtr& logger) {
    if (flags != 0) return nullptr;
    auto self = std::static_pointer_cast<EMLAssetFolder>(shared_from_this());
    return std::make_shared<EMLAssetFolderIterator>(presenter, cancel, logger, self);
}

int EMLAssetFolder::RetrieveAsset(const std::string& itemPath, const IProgressPresenterPtr&, const ILoggerPtr&,
                                  std::shared_ptr<IAsset>& asset) {
    const std::string& folderPath = GetPath();
    if (folderPath.empty()) return 2;
    // Compared as whole path components, after "." and ".." are resolved, so neither
    // "Inbox2/x.eml" nor "Inbox/../y.eml" counts as inside "Inbox".
    const fs::path folder = fs::path(folderPath).lexically_normal();
    const fs::path item = fs::path(itemPath).lexically_normal();
    auto f = folder.begin(), i = item.begin();
    for (; f != folder.end() && i != item.end(); ++f, ++i) {
        if (f->empty() && std::next(f) == folder.end()) {
            f = folder.end();  // trailing separator of the folder path
            break;
        }
        if (*f != *i) return 2;
    }
    if (f != folder.end() || i == item.end()) return 2;
    std::error_code ec;
    if (!fs::exists(item, ec)) return 2;
    asset = std::make_shared<EMLEmailAsset>(item);
    return 0;
}

std::shared_ptr<IAssetFolderMutable> EMLAssetFolder::CreateAssetFolder(const std::wstring& name, int folderType,
                                                                       const std::string&) {
    const std::wstring safeName = SanitizeFileName(name);
    if (auto existing = GetChildFolderMutable(safeName)) return existing;
    const std::string directory = Directory();
    if (directory.empty()) return nullptr;
    const std::string childPath = directory + "/" + WStringToUTF8(safeName);
    std::error_code ec;
    if (!fs::exists(childPath, ec))
        DVFileSystem::CreateFolder(DVFileSystem::DVPath(LocalPathTraits(), childPath));
    auto child = std::make_shared<EMLAssetFolder>(childPath, GetStoreMutable(), shared_from_this(), false);
    child->Refresh();
    if (!AddChildFolder(child)) return nullptr;
    AssetFolderBase::CreateAssetFolder(safeName, folderType, child->GetFolderId());
    return child;
}

std::string EMLAssetFolder::Directory() const {
    const std::string& path = GetPath();
    if (!path.empty()) return path;
    const auto store = GetStore();
    return store ? store->GetPath() : std::string();
}

std::wstring EMLAssetFolder::MapFileName(const std::shared_ptr<IAsset>& asset) {
    const int64_t count = GetItemCount();
    return asset->GetFileName() + L"_" + std::to_wstring(count < 0 ? 0 : count + 1) + L".eml";
}

bool EMLAssetFolder::ShouldHandleThisFile(const fs::path& path) const { return HasExtensionNoCase(path, ".eml"); }

AddAssetResult EMLAssetFolder::AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr&,
                                        const ILoggerPtr&, const ICancelablePtr&, const std::string&) {
    auto email = std::dynamic_pointer_cast<IEmailAsset>(asset);
    if (!email) return {AddStatus::NotWritten, "Only mail goes into a mail folder."};

    // The numbered name of the pattern; when a file of that name exists already (an
    // earlier export, files removed since), the next free number. The message is
    // written under a hidden temporary name in the same directory and given its name
    // only when whole, without replacing anything: a file of the pattern is always a
    // complete message, and nothing that exists is ever written over.
    const int64_t count = GetItemCount();
    uint64_t number = std::max<uint64_t>(count < 0 ? 0 : static_cast<uint64_t>(count) + 1, m_nextNumber);
    // The name stays inside this folder whatever the asset calls itself.
    std::string base = WStringToUTF8(asset->GetFileName());
    std::replace(base.begin(), base.end(), '/', '_');
    std::replace(base.begin(), base.end(), '\0', '_');
    const std::string directory = Directory();
    if (directory.empty()) return {AddStatus::NotWritten, "The folder has no place to write its messages."};
    auto finalPath = [&] { return directory + "/" + base + "_" + std::to_string(number) + ".eml"; };

    // Named after the process, so that exports running at once into one folder never
    // share a temporary file.
    static const std::string kTemporaryPrefix = "/.menvara-" + std::to_string(::getpid()) + "-";
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0;; ++attempt) {
        temporary = directory + kTemporaryPrefix + std::to_string(attempt) + ".eml.part";
        fd = CreateNewFile(temporary);
        if (fd >= 0) break;
        const int error = errno;
        if (error != EEXIST || attempt > 1000) {
            DV_ERROR("Unable to create file %s - %s\n", temporary.c_str(), std::strerror(error));
            return {AddStatus::NotWritten, "Unable to create the message file " + finalPath() + " - " +
                                               std::strerror(error)};
        }
    }

    int answer = 2;
    bool complete = false;
    int writeError = 0;
    {
        auto file = std::make_shared<NewFileStream>(fd);
        answer = email->WriteTo(file);
        complete = file->Close();
        writeError = file->Error();
    }
    AddStatus status = AddStatusOfWriter(answer);
    if (status == AddStatus::Written && !complete) status = AddStatus::NotWritten;
    std::string path = finalPath();
    std::string reason;
    if (writeError != 0)
        reason = "Unable to write the message file " + path + " - " + std::strerror(writeError);
    else if (answer != 0)
        reason = "The message could not be converted.";
    else if (!complete)
        reason = "Unable to write the message file " + path + ".";
    if (status == AddStatus::Written) {
        for (;; ++number) {
            path = finalPath();
            const int error = RenameNoReplace(temporary, path);
            if (error == 0) break;
            if (error != EEXIST) {
                DV_ERROR("Unable to create file %s - %s\n", path.c_str(), std::strerror(error));
                status = AddStatus::NotWritten;
                reason = "Unable to create the message file " + path + " - " + std::strerror(error);
                break;
            }
        }
    }
    if (status != AddStatus::Written) {
        // A file that did not get the whole message is not left behind as if it had.
        std::error_code ec;
        fs::remove(temporary, ec);
        return {status, reason};
    }
    m_nextNumber = number + 1;
    SetItemCount(std::max<int64_t>(count, 0) + 1);
    return {AddStatus::Written, path};
}

// ---- Iterator ---------------------------------------------------------------------------

EMLAssetFolderIterator::EMLAssetFolderIterator(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                               const ILoggerPtr& logger,
                                               const std::shared_ptr<EMLAssetFolder>& folder)
    : m_presenter(presenter), m_cancel(cancel), m_logger(logger), m_folder(folder) {}

int EMLAssetFolderIterator::Begin() {
    if (m_begun) return 0;
    m_begun = true;
    const fs::path path = m_folder->GetPath();
    std::error_code ec;
    if (!path.empty() && fs::is_directory(path, ec)) {
        // A directory that cannot be listed yields no items; the run goes on.
        m_listing = fs::directory_iterator(path, ec);
        if (ec) DV_ERROR("Unable to list %s - %s\n", path.string().c_str(), ec.message().c_str());
    }
    Increment();
    return 0;
}

void EMLAssetFolderIterator::Increment() {
    m_hasCurrent = false;
    if (!m_begun) return;
    std::error_code listError;
    if (m_first)
        m_first = false;
    else if (m_listing != fs::directory_iterator())
        m_listing.increment(listError);
    // A listing that fails part way ends the folder's items there.
    for (; !listError && m_listing != fs::directory_iterator(); m_listing.increment(listError)) {
        const fs::path& p = m_listing->path();
        // Only message files: a dangling link, a directory named like a message or an
        // AppleDouble companion is passed over, and the walk goes on.
        std::error_code ec;
        if (!fs::is_regular_file(p, ec)) continue;
        if (IsAppleDoubleName(p) || !m_folder->ShouldHandleThisFile(p)) continue;
        m_hasCurrent = true;
        return;
    }
    if (listError) {
        DV_ERROR("Unable to list %s - %s\n", m_folder->GetPath().c_str(), listError.message().c_str());
        m_listing = fs::directory_iterator();
    }
}

std::shared_ptr<IAssetQueryResult> EMLAssetFolderIterator::Current() {
    std::error_code ec;
    if (!m_hasCurrent || !fs::exists(m_listing->path(), ec))
        return std::make_shared<NewAssetQueryResult>(nullptr, 0, std::string(), QueryStatus::Unreadable);
    return std::make_shared<NewAssetQueryResult>(std::make_shared<EMLEmailAsset>(m_listing->path()), 1,
                                                 std::string(), QueryStatus::Ok);
}

int EMLAssetFolderIterator::GetItemCount(int64_t& count) {
    count = m_folder->GetItemCount();
    return 0;
}

// ---- Asset ------------------------------------------------------------------------------

namespace {

ByteVector ReadWholeFile(const fs::path& path) {
    ByteVector bytes;
    std::ifstream in(path, std::ios::binary);
    if (!in) return bytes;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec) bytes.reserve(static_cast<size_t>(size));
    char block[65536];
    while (in) {
        in.read(block, sizeof block);
        bytes.insert(bytes.end(), block, block + in.gcount());
    }
    return bytes;
}

}  // namespace

EMLEmailAsset::EMLEmailAsset(const fs::path& path) : EMLEmailAsset(ReadWholeFile(path)) {}

int EMLEmailAsset::WriteMboxEntry(std::ostream& out) {
    out << MboxSeparatorLine(GetDate()) << '\n';
    const ByteVector& bytes = Bytes();
    WriteMessageBytesToMbox(bytes.data(), bytes.size(), Message(), out);
    out << "\n\n";
    return out ? 0 : 2;
}

int EMLEmailAsset::WriteTo(const DVDataStreamOutPtr& out) {
    const ByteVector& bytes = Bytes();
    if (!out) return 2;
    const int64_t written = WriteLocked(out, bytes.data(), bytes.size());
    return written == static_cast<int64_t>(bytes.size()) ? 0 : 2;
}

}  // namespace DrovaneMIMEEngineCommon
