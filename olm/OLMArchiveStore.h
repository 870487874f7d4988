#pragma once
// An .olm archive opened as an asset store.
//
// Opening lists every entry of the archive once and files it into a tree of
// OLMArchiveEntry nodes; the store's folder tree (the archive root, "On My
// Computer", accounts, mail folders, one calendar or contacts folder per item
// document) is built from that tree. Message documents are not read while
// opening: a mail folder counts its file nodes, and each message is read when an
// iterator reaches it. Calendar and contacts documents are parsed once, here,
// and kept by their folders.
//
// Memory: each entry name is held once. Tree nodes hold one path component
// each (UTF-8); attachment entries go into one archive-wide table, and the file
// nodes refer to the attachments paired with them by index into that table.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/AssetStoreBase.h"
#include "olm/OLMEmailMessage.h"
#include "olm/OLMFileProxy.h"

namespace DrovaneMIMEEngineCommon {

class AssetFolderBase;
class OLMAssetFolder;

// Name of the sibling folder that holds a mail folder's attachment files.
inline constexpr std::string_view kOLMAttachmentsFolderName = "com.microsoft.__Attachments";
// Name of the folder below "Local" or an account that holds the mail folders.
inline constexpr std::string_view kOLMMessagesFolderName = "com.microsoft.__Messages";

// Which of an attachment entry's names a name of the attachment table is. An
// entry whose two copies of its name differ is entered under each copy that
// names an attachment: a message that refers to either finds it.
// Find prefers the later kinds.
enum class OLMAttachmentName : uint8_t {
    Other,   // the copies differ, and the archive's layout and folders favour the other one
    Chosen,  // the copies differ, and this is the one they favour
    Agreed,  // the entry's copies agree
};

// Every attachment entry of an archive: full stored name -> entry position.
// Filled while the archive is listed, then sealed for lookups.
class OLMAttachmentTable {
public:
    // Adds an entry under one of its names; answers its index.
    uint32_t Add(std::string name, uint64_t position, OLMAttachmentName kind = OLMAttachmentName::Agreed);
    // Sorts the lookup index; call once after the last Add.
    void Seal();
    // The position of the entry stored under `name`: an entry whose copies
    // agree on the name before one whose copies differ, one whose favoured copy
    // it is before one whose other copy it is; among equals, the one listed
    // last. False when there is none.
    bool Find(std::string_view name, uint64_t& position, OLMAttachmentName* kind = nullptr) const;

    const std::string& NameAt(uint32_t index) const { return m_entries[index].name; }
    uint64_t PositionAt(uint32_t index) const { return m_entries[index].position; }
    size_t Size() const { return m_entries.size(); }

private:
    struct Entry {
        std::string name;
        uint64_t position;
        OLMAttachmentName kind;
    };
    std::vector<Entry> m_entries;
    // Indexes ordered by name, then by kind, then in listing order.
    std::vector<uint32_t> m_byName;
};

// One node of the entry tree: a folder, or a file entry with the attachment
// entries paired with it.
class OLMArchiveEntry {
public:
    using Ptr = std::shared_ptr<OLMArchiveEntry>;

    OLMArchiveEntry(std::string name, bool isFolder, uint64_t position)
        : m_name(std::move(name)), m_position(position), m_isFolder(isFolder) {}
    OLMArchiveEntry(const OLMArchiveEntry&) = delete;
    OLMArchiveEntry& operator=(const OLMArchiveEntry&) = delete;

    // One path component, UTF-8 (the root's name is "Top of the folder").
    const std::string& GetName() const { return m_name; }
    std::wstring GetWName() const;
    // Entry position for a file node; 0 for folder nodes.
    uint64_t GetPosition() const { return m_position; }
    bool IsFolder() const { return m_isFolder; }

    // Child folders ordered by name (byte order of UTF-8 is character-code order).
    const std::map<std::string_view, Ptr, std::less<>>& Folders() const { return m_folders; }
    // Child files ordered by name; equal names keep their listing order.
    const std::vector<Ptr>& Files() const { return m_files; }
    // Indexes into the archive's attachment table of the attachment entries
    // paired with this file node.
    const std::vector<uint32_t>& Attachments() const { return m_attachments; }

    // The child folder named `name`, created when absent.
    OLMArchiveEntry& FolderChild(std::string_view name);
    // A new child file node (after any file of the same name).
    OLMArchiveEntry& AddFile(std::string_view name, uint64_t position, std::vector<uint32_t> attachments);
    // Orders the files of this node and of every node below it by name
    // (stable); the listing appends files in archive order.
    void SortFiles();

private:
    std::string m_name;
    uint64_t m_position;
    bool m_isFolder;
    bool m_filesSorted = true;
    std::map<std::string_view, Ptr, std::less<>> m_folders;  // keys view the child's own name
    std::vector<Ptr> m_files;
    std::vector<uint32_t> m_attachments;
};

// One piece of an entry path.
struct ArchivePathComponent {
    std::string_view component;
    bool isFolder;
};

// Splits an entry name at "/". Empty components (a leading "/", "//", a trailing
// "/") are skipped. Every component is a folder except the last, which is one
// when lastIsFolder is set.
void SplitArchivePath(std::string_view path, std::vector<ArchivePathComponent>& components, bool lastIsFolder);

// True when the layout of an .olm archive gives the entry split into
// `components` a place the reader looks at: below "Local" or an account folder of
// "Accounts", a mail folder's file (somewhere below a "com.microsoft.__Messages"
// folder directly under them), an attachment file, or an ".xml" document in one
// of the other folders; at the top only "Categories.xml". Folder entries are
// placed whenever their top folder is.
bool ArchiveLayoutPlaces(const std::vector<ArchivePathComponent>& components);

// The progress text of an entry: the first "com.microsoft.__Messages/" removed,
// the first "__message_attachment__" replaced by "Email-", the first ".xml"
// removed.
std::string ArchiveProgressText(std::string_view entryName);

class OLMArchiveStore : public AssetStoreBase {
public:
    // An empty display name is taken from the last component of the path.
    OLMArchiveStore(const std::string& path, const std::wstring& displayName, const std::string& databasePath);
    ~OLMArchiveStore() override;

    // Ok also when already open. Never throws.
    OpenStatus OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel, const ILoggerPtr& logger,
                         bool createFolders, bool secondFlag, const StoreOpenHandle& handle1,
                         const StoreOpenHandle& handle2) override;
    // Every folder type is accepted.
    bool SupportsFolderType(int) const override { return true; }
    // Failed when the archive cannot be opened or holds nothing that reads as an
    // archive entry; otherwise lists it, installs the root folder and creates
    // the top folders; Ok.
    OpenStatus BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                               const ILoggerPtr& logger) override;

    // Regions of the archive that could not be read and item documents that are
    // damaged, as found by the last OpenStore.
    std::vector<std::wstring> GetOpenProblems() const override;
    // "The archive is incomplete: ..." when the last OpenStore met the end of the
    // file before any central directory (the archive's writing or copying
    // stopped); it is also the first of the open problems.
    std::wstring GetOpenIncompleteness() const override;
    // Why the last OpenStore failed: the file cannot be read, is no .olm archive,
    // or the archive is damaged past reading.
    std::wstring GetOpenFailure() const override;
    // Entries the last OpenStore could not place in the folder tree: entries
    // outside the archive's layout, mail documents outside its mail folders, and
    // item entries the central directory names whose local entry is unreadable.
    int64_t GetOpenLostItemCount() const override;

    // The open archive shared by folders, iterators and assets; empty until OpenStore.
    std::shared_ptr<OLMFileProxy> GetProxy() const { return m_proxy; }
    // The entry tree; empty until OpenStore.
    OLMArchiveEntry::Ptr GetRootEntry() const { return m_rootEntry; }
    // Every attachment entry of the archive; empty until OpenStore.
    std::shared_ptr<const OLMAttachmentTable> GetAttachmentTable() const { return m_attachments; }

    // The attachment positions a message document in `file` needs: the
    // attachment entries paired with the file node, plus (looked up in the
    // archive-wide table) those named by the message's attachment records that
    // the pairing missed. An entry whose two names differ is found under either;
    // a message that refers to both gets it once, under the favoured one. The
    // message is built from `bytes`.
    std::unique_ptr<OLMEmailMessage> MakeMessage(const OLMArchiveEntry& file, ByteVector bytes) const;

private:
    // Lists the entries into the entry tree; answers the number of entries listed.
    // An entry whose two copies of its name differ waits until every other entry
    // is listed and is filed under the copy that the archive's other entries
    // explain; an attachment entry, also under its other copy when that names an
    // attachment. The difference is an open problem.
    uint64_t IndexArchive(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel);
    // Files one listed entry into the entry tree or the attachment table (as a
    // name of the given kind); an entry that the layout does not place is named
    // and counted as lost. `pending` holds the attachment entries listed since
    // the last filed entry. True when the entry went into the entry tree.
    bool FileEntry(const std::string& name, uint64_t position, bool isFolder,
                   const std::vector<ArchivePathComponent>& components, std::vector<uint32_t>& pending,
                   OLMAttachmentName kind = OLMAttachmentName::Agreed);
    // True when the entry tree holds a file node at the path.
    bool HasFileNode(const std::vector<ArchivePathComponent>& components) const;
    // Names an entry the open found but could not offer, and counts its items.
    void ReportLostEntry(const std::string& name, const std::string& why, int64_t items);
    // How many items the document at position declares (its list element's
    // elementCount, read from the document's first bytes); at least 1.
    int64_t DeclaredItemCount(uint64_t position) const;
    void CreateTopFolders(const ICancelablePtr& cancel);
    void SetOpenFailure(std::wstring failure);
    // `path` is the archive path of the entry node ("Local/Address Book/"),
    // for the messages that name entries.
    void FillFolder(const OLMArchiveEntry::Ptr& entry, const std::shared_ptr<AssetFolderBase>& folder,
                    const std::string& path);
    void AddSubFolders(const std::shared_ptr<AssetFolderBase>& folder, const OLMArchiveEntry::Ptr& entry,
                       const std::string& path);
    void AddMailFolders(const std::shared_ptr<AssetFolderBase>& folder, const OLMArchiveEntry::Ptr& entry,
                        const std::string& path);
    void AddItemFolder(const OLMArchiveEntry::Ptr& file, const std::shared_ptr<AssetFolderBase>& parent,
                       const std::string& path);

    OLMArchiveEntry::Ptr m_rootEntry;
    std::shared_ptr<OLMFileProxy> m_proxy;
    std::shared_ptr<OLMAttachmentTable> m_attachments;
    std::vector<std::wstring> m_openProblems;  // guarded by the root mutex
    std::wstring m_openIncompleteness;         // guarded by the root mutex
    std::wstring m_openFailure;                // guarded by the root mutex
    int64_t m_lostItems = 0;                    // guarded by the root mutex
};

using OLMArchiveStorePtr = std::shared_ptr<OLMArchiveStore>;

}  // namespace DrovaneMIMEEngineCommon
