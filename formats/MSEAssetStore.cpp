/*
 * Reads and writes an archive that is a package directory: mail lies in nested directories with an
 * mbox file inside each mail folder's own directory, while contacts and calendar items are single
 * files in one folder per kind. Opening with folder creation makes the directories and expands the
 * embedded template into the description files. Building the tree walks the disk, fills three
 * cached default folders and publishes the root last. Later, source folders are mapped onto those
 * defaults, which are made on demand once a root exists. The three slots are shared state and are
 * read and set under the root mutex.
 */
#include "formats/MSEAssetStore.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "common/Bundle.h"
#include "common/DVContainerData.h"
#include "common/DVDataFilter.h"
#include "common/DVDataLock.h"
#include "common/DVFileData.h"
#include "common/DVFileSystem.h"
#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "engine/AssetTypes.h"
#include "common/DiagnosticStream.h"
#include "formats/MailStorePaths.h"

namespace DrovaneMIMEEngineCommon {

namespace fs = std::filesystem;
using DrovaneStringUtilities::EncodeNumberAsLetterSuffix;
using DrovaneStringUtilities::PathToWString;
using DrovaneStringUtilities::WStringToUTF8;

namespace {

// zstd frame (no content size in its header) of the three description files.
constexpr unsigned char kArchivePackageTemplate[] = {
  0x28, 0xb5, 0x2f, 0xfd, 0x04, 0x00, 0xdd, 0x08, 0x00, 0xf2, 0x4e, 0x30,
  0x16, 0x30, 0x7b, 0x47, 0x62, 0xa3, 0xec, 0x25, 0x8f, 0x0d, 0x85, 0x71,
  0x9d, 0x6c, 0x59, 0xb1, 0x6c, 0xe6, 0x4c, 0x38, 0x78, 0x9e, 0x61, 0x57,
  0xa5, 0x65, 0x79, 0x73, 0x7f, 0x55, 0x5a, 0xe6, 0xdb, 0x1f, 0x76, 0x6e,
  0x72, 0x79, 0x73, 0xbf, 0x79, 0x78, 0x8a, 0xa1, 0x66, 0x14, 0x48, 0xec,
  0x43, 0x49, 0x25, 0x7b, 0x55, 0xf2, 0x3e, 0xf1, 0xbd, 0xfd, 0xbe, 0xd3,
  0x55, 0x45, 0xb7, 0xbb, 0xa5, 0x8d, 0x8e, 0xbd, 0x85, 0xa8, 0x48, 0x2f,
  0x81, 0x5e, 0x8e, 0xc6, 0x6f, 0xbe, 0x7f, 0x37, 0x3f, 0xbd, 0xa0, 0xe8,
  0xd3, 0xf0, 0x6e, 0xfa, 0xcf, 0xea, 0x65, 0xaf, 0x71, 0xd7, 0xc4, 0xfb,
  0x5c, 0x80, 0xa0, 0xf9, 0xa2, 0x39, 0x2e, 0x41, 0x33, 0x8c, 0x7f, 0x2c,
  0x08, 0x2b, 0xfe, 0x7e, 0xaf, 0xaa, 0xd7, 0x34, 0x9b, 0xaa, 0x62, 0x11,
  0x16, 0xef, 0xfb, 0x6a, 0xad, 0xac, 0xff, 0x97, 0x43, 0x1e, 0xb0, 0x49,
  0xeb, 0xdc, 0x71, 0x95, 0xa5, 0x65, 0xa9, 0x93, 0xb4, 0xde, 0xe8, 0xba,
  0x3e, 0x5a, 0x13, 0x43, 0x8e, 0x2a, 0x0b, 0xf2, 0xb4, 0xfc, 0x59, 0x13,
  0x5d, 0xf3, 0xa4, 0x81, 0x5d, 0x94, 0x49, 0xc2, 0x12, 0x34, 0xce, 0x90,
  0x10, 0x54, 0xe7, 0x0d, 0x0c, 0xef, 0xe6, 0xa8, 0x8a, 0x7d, 0xe7, 0xc1,
  0x28, 0x8e, 0x81, 0xe9, 0xaa, 0xc9, 0xfa, 0xed, 0x66, 0x34, 0x85, 0x9d,
  0x25, 0x23, 0x20, 0x20, 0x42, 0x66, 0xd2, 0xea, 0xab, 0x24, 0x01, 0x08,
  0x82, 0x9d, 0xb9, 0x16, 0x24, 0x9f, 0xd2, 0x66, 0x00, 0x9c, 0xe3, 0x04,
  0x3f, 0x06, 0xd3, 0x01, 0xc0, 0x06, 0xa0, 0xc3, 0x28, 0x52, 0x26, 0x2e,
  0x04, 0x60, 0x4a, 0x42, 0x80, 0x38, 0xa0, 0x5b, 0x10, 0x10, 0x10, 0x03,
  0x3d, 0x06, 0xd3, 0x00, 0xb7, 0x1d, 0x86, 0x78, 0xab, 0x84, 0xd1, 0x38,
  0x45, 0x12, 0xee, 0x93, 0x54, 0x00, 0xf4, 0x80, 0x48, 0x05, 0x98, 0xc4,
  0x13, 0x42, 0x06, 0xa6, 0x03, 0x0c, 0x1a, 0x26, 0x33, 0xf2, 0x24, 0x08,
  0xd3, 0x01, 0xfc, 0x28, 0xa7, 0xf9, 0xfc, 0x04
};

// The expanded template: the three files end at this offset.
constexpr size_t kExpandedTemplateSize = 701;

// An error while looking, such as an unreadable parent directory, gives false rather than an
// exception, so callers treat such a path like one that is absent.
bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool CreateLocalFolderTree(const fs::path& path) {
    return DVFileSystem::CreateFolderTree(DVFileSystem::DVPath(LocalPathTraits(), path.string()));
}

// Replaces the file's content by the bytes; false with an error line when it could
// not be written whole.
bool WriteWholeFile(const fs::path& path, const unsigned char* bytes, size_t length) {
    try {
        std::error_code ec;
        // The old content is cut off first, whatever way DVFileData opens a file: 300 new bytes
        // over a 900-byte file must not leave 600 old ones behind. A path with no regular file
        // skips this step.
        if (fs::is_regular_file(path, ec)) {
            fs::resize_file(path, 0, ec);
            if (ec) {
                DV_ERROR("Cannot empty %s - %s\n", path.string().c_str(), ec.message().c_str());
                return false;
            }
        }
        auto file = std::make_shared<DVFileData>(path.string());
        // The lock lives in its own block so that it is released before the file is closed.
        int64_t written = 0;
        {
            DVDataLock<DVFileData> lock(file);
            file->Seek(0, 0);
            written = file->Write(bytes, length);
        }
        const bool closed = file->Close();
        // Both tests are needed: a short write shows in the count, while a failure that only
        // appears on closing shows in the result of Close. Either one falls through to the error
        // line below.
        if (written == static_cast<int64_t>(length) && closed) return true;
    } catch (const std::exception& e) {
        DV_ERROR("Cannot write %s - %s\n", path.string().c_str(), e.what());
        return false;
    }
    DV_ERROR("Cannot write %s\n", path.string().c_str());
    return false;
}

// The folder base of a folder interface the package made itself.
std::shared_ptr<AssetFolderBase> AsBase(const std::shared_ptr<IAssetFolderMutable>& folder) {
    // A null folder, or one of a class outside AssetFolderBase, gives null.
    // GetDefaultFolderMutable relies on that to notice that there is no root yet.
    return std::dynamic_pointer_cast<AssetFolderBase>(folder);
}

// The first name made from `base` and `count` up that no entry of `directory` has.
std::wstring NextFreeItemName(const std::string& directory, std::wstring_view base, int64_t count) {
    // The count is only where the search starts, and a negative one starts at 0. With a count of 3
    // and the names for 3 and 4 taken, the name for 5 is returned. Nothing is created or reserved
    // here, so the same name comes back for the same count until an entry with that name exists.
    int64_t number = std::max<int64_t>(count, 0);
    for (;;) {
        std::wstring name = EncodeNumberAsLetterSuffix(base, number);
        std::error_code ec;
        // The status of the entry itself is asked for, without following links, so a link whose
        // target is gone still counts as a taken name.
        const fs::file_status status = fs::symlink_status(fs::path(directory) / WStringToUTF8(name), ec);
        // Free, or not to be told: the write reports what is wrong with it.
        if (status.type() == fs::file_type::not_found || (ec && status.type() == fs::file_type::none)) return name;
        ++number;
    }
}

}  // namespace

// The span shows the compressed bytes, not the expanded files. It refers to static storage, so it
// stays valid for the whole run and the caller frees nothing.
std::span<const unsigned char> ArchivePackageTemplate() { return kArchivePackageTemplate; }

// Expands the whole template in memory, checks its size, and only then touches the description
// files, each of which is a slice of the expanded bytes given by offset and length. A template
// that fails to expand therefore leaves existing description files as they were. A directory that
// cannot be created is only logged here; the writes into it then decide the result.
bool WriteArchivePackageFiles(const std::string& packagePath) {
    const fs::path package = packagePath;
    if (!CreateLocalFolderTree(package / "Contents"))
        DV_ERROR("Cannot create the folder %s\n", (package / "Contents").string().c_str());

    // One byte more than expected, so that a template that expands too far is noticed: 702 bytes
    // or more fill the buffer and fail the size check, where a buffer of exactly 701 would look
    // right.
    std::vector<unsigned char> expanded(kExpandedTemplateSize + 1, 0);
    size_t expandedSize = 0;
    try {
        using Template = std::array<unsigned char, sizeof kArchivePackageTemplate>;
        // The filter's source wants a container held by shared pointer, so the constant array is
        // copied into one.
        auto bytes = std::make_shared<Template>();
        std::copy(std::begin(kArchivePackageTemplate), std::end(kArchivePackageTemplate), bytes->begin());
        auto filter =
            std::make_shared<ZStdDecompressionFilter>(std::make_shared<DVContainerData<Template>>(bytes), -1);
        DVDataLock<ZStdDecompressionFilter> lock(filter);
        // A read may deliver less than was asked for. If the first gives 500 bytes and the second
        // 201, the third asks for the one spare byte, gets nothing and ends the loop at 701. A
        // negative answer ends it too, and the size check then judges what arrived.
        while (expandedSize < expanded.size()) {
            const int64_t n = filter->Read(expanded.data() + expandedSize, expanded.size() - expandedSize);
            if (n <= 0) break;
            expandedSize += static_cast<size_t>(n);
        }
    } catch (const std::exception& e) {
        DV_ERROR("Cannot expand the package template - %s\n", e.what());
        return false;
    }
    if (expandedSize != kExpandedTemplateSize) {
        DV_ERROR("The package template expanded to %zu bytes\n", expandedSize);
        return false;
    }

    bool ok = true;
    // The write stands before "&& ok", so the remaining files are still attempted after one has
    // failed, while a single failure is enough to make the result false.
    for (const ArchivePackageFile& file : kArchivePackageFiles)
        ok = WriteWholeFile(package / file.relativePath, expanded.data() + file.offset, file.length) && ok;
    SetFileTypeAndCreator((package / "Archive.xml").string(), kHFSTypeText, kHFSCreatorOPIM);
    return ok;
}

// ---- Store ------------------------------------------------------------------------------

MSEAssetStore::MSEAssetStore(const std::string& packagePath, const std::wstring& displayName,
                             const std::string& databasePath)
    : AssetStoreBase(packagePath, displayName.empty() ? std::wstring(L"Entourage Archive") : displayName,
                     StoreType::EntourageArchive, databasePath) {}

// Needs a shared pointer that already owns the store; without one shared_from_this throws. It can
// therefore not be used from the constructor.
std::shared_ptr<IAssetStoreMutable> MSEAssetStore::Self() {
    return std::static_pointer_cast<MSEAssetStore>(shared_from_this());
}

OpenStatus MSEAssetStore::OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                    const ILoggerPtr& logger, bool createFolders, bool secondFlag,
                                    const StoreOpenHandle& handle1, const StoreOpenHandle& handle2) {
    // The lambda captures the arguments by reference, so it may only run while this call is still
    // active.
    return OpenStoreWithProtocol(presenter, cancel, logger, createFolders, secondFlag, handle1, handle2, [&]() {
        if (createFolders) {
            // What cannot be made here shows later, when items are written.
            const fs::path package = GetPath();
            for (const char* name : {"Mail", "Contacts", "Calendar"}) {
                if (!CreateLocalFolderTree(package / name))
                    DV_ERROR("Cannot create the folder %s\n", (package / name).string().c_str());
            }
            WriteArchivePackageFiles(package.string());
        }
        return OpenStatus::Ok;
    });
}

bool MSEAssetStore::SupportsFolderType(int folderType) const {
    return folderType == FolderType::Calendar || folderType == FolderType::Contacts;
}

// Builds the new tree beside whatever is in place. A cancelled or failed scan returns before the
// default folders and the root are set, so a half-built tree is dropped and never becomes visible
// through the store.
OpenStatus MSEAssetStore::BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                          const ILoggerPtr&) {
    const fs::path package = GetPath();
    auto self = Self();
    auto root = std::make_shared<MSEMailAssetFolder>(package.string(), L"", self, nullptr, false);
    // The mail folder joins the tree even when its directory does not exist, so mail has a default
    // folder to be mapped under. Contacts and calendar join only when their directories are there;
    // otherwise GetDefaultFolderMutable can add them later.
    auto mail = std::make_shared<MSEMailAssetFolder>((package / "Mail").string(), L"", self, root, true);
    root->AddChildFolder(mail);
    if (Exists(package / "Mail")) {
        const OpenStatus answer = ScanMailFolders(package / "Mail", mail, presenter, cancel);
        if (answer != OpenStatus::Ok) return answer;
    }
    if (Exists(package / "Contacts")) {
        auto contacts = std::make_shared<MSEVCFAssetFolder>((package / "Contacts").string(), self, root);
        if (contacts->Refresh() != 0) return OpenStatus::Failed;
        root->AddChildFolder(contacts);
    }
    if (Exists(package / "Calendar")) {
        auto calendar = std::make_shared<MSEICSAssetFolder>((package / "Calendar").string(), self, root);
        calendar->Refresh();
        root->AddChildFolder(calendar);
    }
    {
        // All three slots change under one lock, so a reader holding the root mutex never sees a
        // mix of old and new folders. The mail lookup works because MailFolderName gives a folder
        // with a parent its directory name, here "Mail".
        std::lock_guard<std::recursive_mutex> lock(RootMutex());
        m_mailFolder = root->GetChildFolderMutable(L"Mail");
        m_contactsFolder = root->GetChildFolderMutable(L"Contacts");
        m_calendarFolder = root->GetChildFolderMutable(L"Calendar");
    }
    SetRootFolder(root);
    return OpenStatus::Ok;
}

// Adds one folder for each directory below the given one, depth first, and stops at the first
// answer other than Ok. The given directory itself is not added; the caller has already made its
// folder and passes it as the parent.
OpenStatus MSEAssetStore::ScanMailFolders(const fs::path& directory, const std::shared_ptr<AssetFolderBase>& parent,
                                          const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel) {
    ScanBranchGuard guard(directory);
    if (!guard.Entered()) return OpenStatus::Ok;  // a link back into the branch being walked
    if (presenter) presenter->PostMessage(PathToWString(directory.string()));
    // The subdirectories are gathered before descending, so the directory listing is closed again
    // before the recursion and deep trees do not keep one open per level. An entry whose type
    // cannot be read is passed over, and a directory that cannot be listed counts as having no
    // subfolders.
    std::vector<fs::path> directories;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) directories.push_back(it->path());
    }
    // Directory iteration has no defined order; sorting gives the same folder order on each run.
    std::sort(directories.begin(), directories.end());
    for (const fs::path& entry : directories) {
        if (cancel && cancel->IsCancelled()) return OpenStatus::Cancelled;
        auto folder = std::make_shared<MSEMailAssetFolder>(entry.string(), L"", Self(), parent, false);
        parent->AddChildFolder(folder);
        if (folder->Refresh() != 0) return OpenStatus::Failed;
        const OpenStatus answer = ScanMailFolders(entry, folder, presenter, cancel);
        if (answer != OpenStatus::Ok) return answer;
    }
    return OpenStatus::Ok;
}

// With create false this only reads the slot, which may be null. With create true an empty slot is
// filled: directory first, then the folder object, then its place under the root. The mutex is
// held throughout, so two callers cannot both make the folder. Kinds other than contact and
// calendar event share the mail slot.
std::shared_ptr<IAssetFolderMutable> MSEAssetStore::GetDefaultFolderMutable(int kind, bool create) {
    std::lock_guard<std::recursive_mutex> lock(RootMutex());
    // A reference to the member, not a copy, so the assignment near the end stores the new folder
    // for later calls.
    std::shared_ptr<IAssetFolderMutable>& slot = kind == AssetType::Contact         ? m_contactsFolder
                                                 : kind == AssetType::CalendarEvent ? m_calendarFolder
                                                                                    : m_mailFolder;
    if (slot || !create) return slot;
    auto root = AsBase(GetRootFolderMutable());
    if (!root) return slot;  // not open: nothing to attach a folder to

    const fs::path package = GetPath();
    const char* name = kind == AssetType::Contact ? "Contacts" : kind == AssetType::CalendarEvent ? "Calendar" : "Mail";
    const fs::path path = package / name;
    if (!CreateLocalFolderTree(path)) DV_ERROR("Cannot create the folder %s\n", path.string().c_str());
    CreateArchivePackageSkeleton(package.string());

    std::shared_ptr<AssetFolderBase> folder;
    if (kind == AssetType::Contact)
        folder = std::make_shared<MSEVCFAssetFolder>(path.string(), Self(), root);
    else if (kind == AssetType::CalendarEvent)
        folder = std::make_shared<MSEICSAssetFolder>(path.string(), Self(), root);
    else
        folder = std::make_shared<MSEMailAssetFolder>(path.string(), L"", Self(), root, true);
    // Counted at once, so the first item file name continues after what is there.
    folder->Refresh();
    root->AddChildFolder(folder);
    slot = root->GetChildFolderMutable(PathToWString(name));
    return slot;
}

// Source folders of calendar or contacts type all land in the one default folder of their kind, so
// their nesting is not carried over. Other types keep their relative place, mapped below the mail
// folder.
std::shared_ptr<IAssetFolderMutable> MSEAssetStore::MapAssetFolder(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                                                   bool create) {
    if (!sourceFolder) return nullptr;
    switch (sourceFolder->GetFolderType()) {
        case FolderType::Calendar:
            return GetDefaultFolderMutable(AssetType::CalendarEvent, create);
        case FolderType::Contacts:
            return GetDefaultFolderMutable(AssetType::Contact, create);
        default: {
            std::shared_ptr<IAssetFolderMutable> base;
            {
                // The lock covers only the copy of the pointer; the mapping runs without it and
                // works on that copy even if the slot changes meanwhile.
                std::lock_guard<std::recursive_mutex> lock(RootMutex());
                base = m_mailFolder;
            }
            return MapAssetFolderRelative(sourceFolder, base, create);
        }
    }
}

// ---- Mail folder ------------------------------------------------------------------------

namespace {

// Without a parent "/a/Home.rge" shows as "Home". With a parent a directory "v1.2" stays "v1.2",
// where taking the stem would cut it to "v1".
std::wstring MailFolderName(const std::string& directory, bool hasParent) {
    fs::path path(directory);
    // A path with a trailing slash has an empty last component; its parent path is the same
    // directory without the slash.
    if (path.filename().empty()) path = path.parent_path();
    // The package folder shows without its ".rge"; a mail folder's name is its whole
    // directory name, dots and all.
    return PathToWString((hasParent ? path.filename() : path.stem()).string());
}

// The mailbox lies inside the folder's directory and repeats its full name: ".../Mail/Inbox" gives
// ".../Mail/Inbox/Inbox.mbox", and a package "Home.rge" gives "Home.rge/Home.rge.mbox".
std::string MailboxPathOf(const std::string& directory) {
    fs::path path(directory);
    if (path.filename().empty()) path = path.parent_path();
    return (path / (path.filename().string() + ".mbox")).string();
}

}  // namespace

MSEMailAssetFolder::MSEMailAssetFolder(const std::string& directory, const std::wstring& displayName,
                                       const std::shared_ptr<IAssetStoreMutable>& store,
                                       const std::shared_ptr<AssetFolderBase>& parent, bool isDefaultFolder)
    : MBOXAssetFolder(directory, displayName.empty() ? MailFolderName(directory, parent != nullptr) : displayName,
                      false, store, parent, isDefaultFolder) {
    // The base class has placed the mbox file by its own layout, so the path is replaced here
    // before anything can be written.
    SetMboxFilePath(MailboxPathOf(directory));
    // Must come after the path is set, since it looks at the final mailbox. A directory without a
    // mailbox keeps the folder type the base constructor chose.
    if (Exists(MboxFilePath())) SetFolderType(FolderType::Mail);
}

// Goes straight to AssetFolderBase, so the MBOXAssetFolder version does not run for these folders.
// EndWrite does go through MBOXAssetFolder, because the mailbox has to be closed there.
bool MSEMailAssetFolder::BeginWrite(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                    const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) {
    return AssetFolderBase::BeginWrite(sourceFolder, presenter, logger);
}

int MSEMailAssetFolder::EndWrite(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                 const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) {
    // The mailbox is closed here, so an export into many folders holds one file at a time.
    const int answer = MBOXAssetFolder::EndWrite(sourceFolder, presenter, logger);
    // Done after the close, and only when a mailbox exists, since a folder that received no mail
    // may have none.
    if (Exists(MboxFilePath())) SetMboxTypeAndCreator(MboxFilePath());
    return answer;
}

// Keeps children made through the MBOX base class in this layout: the path is taken as the child's
// directory, and the constructor puts the mailbox inside it instead of beside it.
std::shared_ptr<MBOXAssetFolder> MSEMailAssetFolder::NewChildFolder(const std::string& path,
                                                                    const std::wstring& displayName,
                                                                    const std::shared_ptr<IAssetStoreMutable>& store,
                                                                    const std::shared_ptr<AssetFolderBase>& parent,
                                                                    bool isDefaultFolder) {
    return std::make_shared<MSEMailAssetFolder>(path, displayName, store, parent, isDefaultFolder);
}

// ---- Contacts and calendar folders ------------------------------------------------------

MSEVCFAssetFolder::MSEVCFAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                                     const std::shared_ptr<AssetFolderBase>& parent)
    : VCFAssetFolder(path, store, parent, 2, false, true) {}

// Starts at the item count, so a folder that has been refreshed does not try the names from 0 up
// again. The asset plays no part in the name.
std::wstring MSEVCFAssetFolder::MapFileName(const std::shared_ptr<IAsset>&) {
    return NextFreeItemName(GetPath(), L"OUTLOOKEXPORTEDADR00000000", GetItemCount());
}

// Accepts every file: the base name used by MapFileName has no extension to recognise contacts by,
// so the directory alone decides.
bool MSEVCFAssetFolder::ShouldHandleThisFile(const std::string&) { return true; }

MSEICSAssetFolder::MSEICSAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                                     const std::shared_ptr<AssetFolderBase>& parent)
    : ICSAssetFolder(path, store, parent, false, true, false) {}

// Numbered like contacts, but with a base name and an item count of its own.
std::wstring MSEICSAssetFolder::MapFileName(const std::shared_ptr<IAsset>&) {
    return NextFreeItemName(GetPath(), L"OUTLOOKEXPORTEDCAL00000000", GetItemCount());
}

bool MSEICSAssetFolder::ShouldHandleThisFile(const std::string&) { return true; }

}  // namespace DrovaneMIMEEngineCommon
