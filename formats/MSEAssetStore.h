#pragma once
// The Entourage archive package: a folder "<name>.rge" that Outlook for Mac imports
// as one archive.
//
//   P/Archive.xml             archive description (HFS type 'TEXT', creator 'OPIM')
//   P/Contents/Info.plist     bundle property list
//   P/Contents/PkgInfo        "rge OPIM"
//   P/Mail/                   one directory per mail folder; the directory D holds its
//                             mailbox D/<last component of D>.mbox (type 'MBOX',
//                             creator 'OPIM'); sub-folders are directories below it
//   P/Contacts/               one vCard file per contact, OUTLOOKEXPORTEDADR + 8 letters
//   P/Calendar/               one VCALENDAR file per event, OUTLOOKEXPORTEDCAL + 8 letters
//
// The three folder kinds are the MBOX, vCard and iCalendar folders with their own
// file names and type codes. Opening a package that exists rebuilds the tree from
// disk, so a later export into it continues it. Item files are never appended to: a
// name that is taken makes way for the next free one, so every item file holds one
// vCard or one VCALENDAR.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/AssetStoreBase.h"
#include "formats/ICSStore.h"
#include "formats/MBOXStore.h"
#include "formats/VCFStore.h"

namespace DrovaneMIMEEngineCommon {

// The package's description files as one zstd frame: Archive.xml (269 bytes),
// Contents/Info.plist (424 bytes) and Contents/PkgInfo (8 bytes), one after another.
std::span<const unsigned char> ArchivePackageTemplate();

// Where each description file lies in the expanded template.
struct ArchivePackageFile {
    std::string_view relativePath;
    size_t offset;
    size_t length;
};
inline constexpr ArchivePackageFile kArchivePackageFiles[] = {
    {"Archive.xml", 0, 269},
    {"Contents/Info.plist", 269, 424},
    {"Contents/PkgInfo", 693, 8},
};

// Expands the template and writes the three description files into the package
// folder (Contents is made when missing); each file is replaced whole. Archive.xml
// gets type 'TEXT' and creator 'OPIM'. True when every file was written; a file that
// could not be written gets an error line and the others are still written.
bool WriteArchivePackageFiles(const std::string& packagePath);

class MSEAssetStore : public AssetStoreBase {
public:
    // An empty display name gives "Entourage Archive". Must be owned by a shared
    // pointer before it is opened.
    MSEAssetStore(const std::string& packagePath, const std::wstring& displayName, const std::string& databasePath);

    // With createFolders: Mail, Contacts and Calendar (with the package folder) and the
    // description files first; then the tree from disk. Failed when a folder's
    // Refresh fails.
    OpenStatus OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel, const ILoggerPtr& logger,
                         bool createFolders, bool secondFlag, const StoreOpenHandle& handle1,
                         const StoreOpenHandle& handle2) override;
    // Calendar (1) and contacts (2) folders.
    bool SupportsFolderType(int folderType) const override;
    // Contacts (3) the Contacts folder, calendar events (4) the Calendar folder, every
    // other kind the Mail folder. With create, a missing one is made once (directory,
    // description files and folder, counted from what its directory holds) and
    // attached to the root; a closed store makes nothing.
    std::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int kind, bool create) override;
    // Calendar source folders (type 1) to the Calendar folder, contacts folders (type 2)
    // to the Contacts folder (made with create when missing), every other folder to
    // its mirror below Mail.
    std::shared_ptr<IAssetFolderMutable> MapAssetFolder(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                                        bool create) override;
    OpenStatus BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                               const ILoggerPtr& logger) override;

private:
    OpenStatus ScanMailFolders(const std::filesystem::path& directory, const std::shared_ptr<AssetFolderBase>& parent,
                               const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel);
    std::shared_ptr<IAssetStoreMutable> Self();

    std::shared_ptr<IAssetFolderMutable> m_mailFolder;
    std::shared_ptr<IAssetFolderMutable> m_contactsFolder;
    std::shared_ptr<IAssetFolderMutable> m_calendarFolder;
};

// A mail folder of a package: a directory holding its own mailbox file. The mailbox
// is opened by the first message and closed when the writing of the folder ends.
class MSEMailAssetFolder : public MBOXAssetFolder {
public:
    // An empty display name is the directory's last component (the package folder's
    // own name without ".rge"). Folder type 4, or 9 for a folder without parent whose
    // mailbox file does not exist.
    MSEMailAssetFolder(const std::string& directory, const std::wstring& displayName,
                       const std::shared_ptr<IAssetStoreMutable>& store, const std::shared_ptr<AssetFolderBase>& parent,
                       bool isDefaultFolder);

    // Only the folder base's bookkeeping; the mailbox opens with the first message.
    bool BeginWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                    const ILoggerPtr& logger) override;
    // Closes the mailbox and gives it type 'MBOX' and creator 'OPIM' when it exists.
    int EndWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                 const ILoggerPtr& logger) override;
    // A child over the directory `path` (no ".mbox" added).
    std::shared_ptr<MBOXAssetFolder> NewChildFolder(const std::string& path, const std::wstring& displayName,
                                                    const std::shared_ptr<IAssetStoreMutable>& store,
                                                    const std::shared_ptr<AssetFolderBase>& parent,
                                                    bool isDefaultFolder) override;
};

// The package's Contacts folder: package-flavour vCards, one file per contact.
class MSEVCFAssetFolder : public VCFAssetFolder {
public:
    MSEVCFAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                      const std::shared_ptr<AssetFolderBase>& parent);

    // OUTLOOKEXPORTEDADR followed by the item count as letters, or the first higher
    // count whose file does not exist yet.
    std::wstring MapFileName(const std::shared_ptr<IAsset>& asset) override;
    // Every file is a contact.
    bool ShouldHandleThisFile(const std::string& path) override;
};

// The package's Calendar folder: one VCALENDAR file per event.
class MSEICSAssetFolder : public ICSAssetFolder {
public:
    MSEICSAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                      const std::shared_ptr<AssetFolderBase>& parent);

    // OUTLOOKEXPORTEDCAL followed by the item count as letters, or the first higher
    // count whose file does not exist yet.
    std::wstring MapFileName(const std::shared_ptr<IAsset>& asset) override;
    // Every file is an event.
    bool ShouldHandleThisFile(const std::string& path) override;
};

}  // namespace DrovaneMIMEEngineCommon
