/*
 * Opens an .olm archive, a ZIP file, and turns its entries into a tree of folders. An opening
 * starts with a new entry tree, proxy and attachment table; BuildFolderTree opens the proxy,
 * IndexArchive files the entries into the tree and the table, and CreateTopFolders makes folders
 * from the tree. Calendar and contacts documents are parsed during the opening, while messages
 * wait until an iterator calls MakeMessage, which joins a message with the positions of its
 * attachments. Problems and the number of lost items gather in members that the getters read under
 * the root mutex.
 */
#include "olm/OLMArchiveStore.h"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/AsciiCase.h"
#include "common/StringUtilities.h"
#include "common/DiagnosticStream.h"
#include "common/DVStreamMath.h"
#include "olm/OLMArchiveFolders.h"
#include "olm/XMLPropertyContainer.h"
#include "olm/XMLValueLimit.h"

namespace DrovaneMIMEEngineCommon {

namespace {

using DrovaneStringUtilities::EqualsNoCase;
using DrovaneStringUtilities::EscapeControlCharacters;
using DrovaneStringUtilities::WStringToUTF8;
using DrovaneStringUtilities::PathToWString;
using DrovaneStringUtilities::UTF8ToWString;

// Names the root node only; the paths built for folders start with the nodes below it.
constexpr const char* kRootEntryName = "Top of the folder";
// Progress messages while listing are posted at most this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Case counts: "A.XML" does not end with ".xml". The length is tested first because the
// subtraction would wrap round for a text shorter than the tail.
bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::wstring LastPathComponent(const std::string& path) {
    return PathToWString(std::filesystem::path(path).filename().string());
}

// The folder an entry lies in (a folder entry: the folder itself), its
// components joined by "/".
std::string FolderKey(const std::vector<ArchivePathComponent>& components) {
    // "Local/Inbox/a.xml" gives "Local/Inbox" when a.xml is a file, and the whole path when it is
    // a folder. A file at the top level gives an empty key.
    std::string key;
    for (const ArchivePathComponent& c : components) {
        if (!c.isFolder) break;
        if (!key.empty()) key += '/';
        key += c.component;
    }
    return key;
}

// An entry in a mail folder's attachment folder.
bool IsAttachmentPath(const std::vector<ArchivePathComponent>& components) {
    // Looks only at the component directly above the last one, so an entry deeper below the
    // attachments folder does not count. The size test keeps the unsigned index from wrapping.
    return components.size() >= 2 && components[components.size() - 2].component == kOLMAttachmentsFolderName;
}

// A name as diagnostics show it: control characters escaped.
std::string Shown(const std::string& name) { return WStringToUTF8(EscapeControlCharacters(UTF8ToWString(name))); }

// Tells the presenter how far the opening has come, at most every
// kProgressInterval: the step as the overall label, its size as the overall
// total (a new total starts the count again) and the work done as advances.
class OpeningProgress {
public:
    // The presenter is not owned and may be null, which turns Report into a no-op.
    explicit OpeningProgress(IProgressPresenter* presenter) : m_presenter(presenter) {}

    void Report(OLMFileProxy::Mode mode, uint64_t done, uint64_t total) {
        // A total of zero would divide by zero in the percentage.
        if (!m_presenter || total == 0) return;
        const auto now = std::chrono::steady_clock::now();
        // m_posted lets the first report through, as m_last holds no real time before it. Work
        // reported in a skipped call is not lost, since the next one that passes advances by the
        // whole difference.
        if (m_posted && now - m_last < kProgressInterval) return;
        m_posted = true;
        m_last = now;
        // The count restarts with the new total, so the work done so far in this step is advanced
        // in full below.
        if (total != m_total) {
            m_total = total;
            m_done = 0;
            m_presenter->SetOverallTotal(static_cast<int64_t>(total));
        }
        // The cap keeps the text at 100% or less: 512 of 2048 gives 25%, 3000 of 2048 gives 100%.
        const std::wstring percent = std::to_wstring(std::min<uint64_t>(done, total) * 100 / total) + L"%";
        switch (mode) {
            case OLMFileProxy::Mode::NotOpen:
                m_presenter->SetOverallLabel(L"Reading the archive's table of contents: " + percent);
                break;
            case OLMFileProxy::Mode::CentralDirectory:
                m_presenter->SetOverallLabel(L"Listing entries: " + std::to_wstring(done) + L" of " +
                                             std::to_wstring(total));
                break;
            case OLMFileProxy::Mode::LocalHeaders:
                m_presenter->SetOverallLabel(L"Reading the archive entry by entry: " + percent);
                break;
        }
        // With 10 posted, 20 skipped and 30 posted, the last call advances by 20. A smaller value
        // than before is ignored, as the unsigned difference would be huge.
        if (done > m_done) {
            m_presenter->Advance(static_cast<int64_t>(done - m_done));
            m_done = done;
        }
    }

private:
    IProgressPresenter* m_presenter;
    std::chrono::steady_clock::time_point m_last;
    bool m_posted = false;
    uint64_t m_total = 0;
    uint64_t m_done = 0;
};

}  // namespace

// ---- Attachment table ---------------------------------------------------------------

uint32_t OLMAttachmentTable::Add(std::string name, uint64_t position, OLMAttachmentName kind) {
    // Entries are only appended and never reordered, so the returned index stays valid and can be
    // kept in the tree's nodes.
    m_entries.push_back({std::move(name), position, kind});
    return static_cast<uint32_t>(m_entries.size() - 1);
}

// Must run after the last Add and before the first Find. It sorts a list of indexes and leaves the
// entries in place, because file nodes refer to them by index.
void OLMAttachmentTable::Seal() {
    m_byName.resize(m_entries.size());
    for (uint32_t i = 0; i < m_byName.size(); ++i) m_byName[i] = i;
    // Find takes the last of equal names: the preferred kind sorts last.
    std::stable_sort(m_byName.begin(), m_byName.end(), [this](uint32_t a, uint32_t b) {
        // Entries b, a, b of one kind, numbered 0, 1, 2, come out as 1, 0, 2. The stable sort
        // keeps the later of two equals behind the earlier one.
        const int order = m_entries[a].name.compare(m_entries[b].name);
        return order != 0 ? order < 0 : m_entries[a].kind < m_entries[b].kind;
    });
}

// Looks for the first name greater than the one sought; the index before it is the last equal
// name, if there is one. On failure the position and kind are left unchanged. Before Seal the
// index list is empty and nothing is found.
bool OLMAttachmentTable::Find(std::string_view name, uint64_t& position, OLMAttachmentName* kind) const {
    auto it = std::upper_bound(m_byName.begin(), m_byName.end(), name,
                               [this](std::string_view n, uint32_t i) { return n < m_entries[i].name; });
    if (it == m_byName.begin() || m_entries[*(it - 1)].name != name) return false;
    const Entry& entry = m_entries[*(it - 1)];
    position = entry.position;
    if (kind) *kind = entry.kind;
    return true;
}

// ---- Entry tree ----------------------------------------------------------------------

std::wstring OLMArchiveEntry::GetWName() const { return UTF8ToWString(m_name); }

// Finds or makes the folder node of that name, so several entries in one folder share a node.
// Folder nodes carry position 0, as they are not read.
OLMArchiveEntry& OLMArchiveEntry::FolderChild(std::string_view name) {
    auto it = m_folders.find(name);
    if (it != m_folders.end()) return *it->second;
    auto node = std::make_shared<OLMArchiveEntry>(std::string(name), true, 0);
    // The map's key is a view of the name stored in the node itself, so that name must not change
    // while the node is in the map. The view is taken before the pointer is moved, and moving the
    // pointer leaves the node where it is.
    std::string_view key = node->m_name;
    return *m_folders.emplace(key, std::move(node)).first->second;
}

// Two files with the same name give two nodes; none is replaced.
OLMArchiveEntry& OLMArchiveEntry::AddFile(std::string_view name, uint64_t position,
                                          std::vector<uint32_t> attachments) {
    auto node = std::make_shared<OLMArchiveEntry>(std::string(name), false, position);
    node->m_attachments = std::move(attachments);
    // Comparing with the last name is enough to notice disorder: after a and c, adding b clears
    // the flag. Files listed in order are then not sorted again.
    if (!m_files.empty() && node->m_name < m_files.back()->m_name) m_filesSorted = false;
    m_files.push_back(std::move(node));
    // The reference is to the node and not to the vector's slot, so it survives later additions.
    return *m_files.back();
}

// Files of equal name keep their listing order. The sub-folders are visited even when this node
// needed no sorting, as each has its own flag.
void OLMArchiveEntry::SortFiles() {
    if (!m_filesSorted) {
        std::stable_sort(m_files.begin(), m_files.end(), [](const Ptr& a, const Ptr& b) { return a->m_name < b->m_name; });
        m_filesSorted = true;
    }
    for (auto& [name, folder] : m_folders) folder->SortFiles();
}

// The components are views into the path, so the caller's string must outlive them. Empty pieces
// are dropped: "/Local//Inbox/" gives Local and Inbox.
void SplitArchivePath(std::string_view path, std::vector<ArchivePathComponent>& components, bool lastIsFolder) {
    components.clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) components.push_back({path.substr(start, slash - start), true});
        start = slash + 1;
    }
    // Everything before the last component is a folder by position; whether the last one is a
    // folder is for the caller to say. A path such as "/" has no components to mark.
    if (!components.empty()) components.back().isFolder = lastIsFolder;
}

// Tells whether the folder-building code will look where this entry lies. Written with M for the
// messages folder, Local/M/Inbox/a.xml has three components from M on and is accepted, while
// Local/M/a.xml has two and is refused. It must stay in step with AddSubFolders and
// AddMailFolders, or entries would be filed and then silently passed over.
bool ArchiveLayoutPlaces(const std::vector<ArchivePathComponent>& components) {
    if (components.empty()) return false;
    const size_t n = components.size();
    const bool isFolder = components.back().isFolder;
    const std::string_view top = components.front().component;
    size_t below = 0;  // the first component under "Local" or the account
    if (EqualsNoCase(top, "Local")) {
        below = 1;
    } else if (EqualsNoCase(top, "Accounts")) {
        // A file directly under "Accounts" belongs to no account.
        if (n >= 2 && !components[1].isFolder) return false;
        below = 2;
    } else {
        // Outside the two known tops, a single top-level folder or the file "Categories.xml" is
        // accepted, and nothing deeper.
        return n == 1 && (isFolder || top == "Categories.xml");
    }
    // Folders are accepted at any depth. The second test also guards the index used below, as a
    // path may end at the top itself.
    if (isFolder || below >= n) return true;
    if (n >= 2 && components[n - 2].component == kOLMAttachmentsFolderName) return true;
    // Mail folders are read only directly under the top folder, and only their files.
    if (EqualsNoCase(components[below].component, kOLMMessagesFolderName)) return n - below >= 3;
    // A messages folder further down is skipped by AddSubFolders, so files in it would not be
    // read. The last component is left out of the search because it is the file's own name.
    for (size_t i = below; i + 1 < n; ++i) {
        if (EqualsNoCase(components[i].component, kOLMMessagesFolderName)) return false;
    }
    // The same test, with the same case, decides in AddSubFolders which files are opened as item
    // documents.
    return EndsWith(components.back().component, ".xml");
}

// Shortens a name for display by removing each fixed part once, at its first occurrence:
// "Local/com.microsoft.__Messages/Inbox/m1.xml" becomes "Local/Inbox/m1".
std::string ArchiveProgressText(std::string_view entryName) {
    std::string text(entryName);
    auto replaceFirst = [&text](std::string_view what, std::string_view with) {
        const size_t at = text.find(what);
        if (at != std::string::npos) text.replace(at, what.size(), with);
    };
    replaceFirst("com.microsoft.__Messages/", "");
    replaceFirst("__message_attachment__", "Email-");
    replaceFirst(".xml", "");
    return text;
}

// ---- Store ---------------------------------------------------------------------------

OLMArchiveStore::OLMArchiveStore(const std::string& path, const std::wstring& displayName,
                                 const std::string& databasePath)
    : AssetStoreBase(path, displayName.empty() ? LastPathComponent(path) : displayName, StoreType::OlmArchive,
                     databasePath) {}

OLMArchiveStore::~OLMArchiveStore() {
    // The folder tree goes first: its folders refer to the entry tree.
    SetRootFolder(nullptr);
    m_proxy.reset();
    m_rootEntry.reset();
}

// Turns an exception during the opening into the status Failed with a reason set, so callers need
// not catch anything thrown inside the try block.
OpenStatus OLMArchiveStore::OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                      const ILoggerPtr& logger, bool createFolders, bool secondFlag,
                                      const StoreOpenHandle& handle1, const StoreOpenHandle& handle2) {
    {
        std::lock_guard<std::recursive_mutex> rootLock(RootMutex());
        // SetOpenFailure keeps the first reason it is given, so one left from an earlier opening
        // would otherwise hide the new one.
        m_openFailure.clear();
    }
    try {
        return OpenStoreWithProtocol(presenter, cancel, logger, createFolders, secondFlag, handle1, handle2,
                                     [this]() {
                                         // All three are made anew, so nodes and attachment
                                         // positions of an earlier opening cannot mix with those
                                         // of this one.
                                         m_rootEntry = std::make_shared<OLMArchiveEntry>(kRootEntryName, true, 0);
                                         m_proxy = std::make_shared<OLMFileProxy>(GetPath());
                                         m_attachments = std::make_shared<OLMAttachmentTable>();
                                         return OpenStatus::Ok;
                                     });
    } catch (const std::exception& e) {
        DV_ERROR("OLMArchiveStore::OpenStore - %s could not be opened: %s\n", GetPath().c_str(), e.what());
        // Takes effect only if no more exact reason was set before the exception.
        SetOpenFailure(L"The archive is damaged or could not be read to the end.");
    } catch (...) {
        DV_ERROR("OLMArchiveStore::OpenStore - %s could not be opened\n", GetPath().c_str());
        SetOpenFailure(L"The archive is damaged or could not be read to the end.");
    }
    // The exception may have interrupted the opening with a partly built tree, so the root, the
    // open flag and the cancel object are reset here.
    SetRootFolder(nullptr);
    SetOpen(false);
    ForgetCancelObject();
    return OpenStatus::Failed;
}

// Cancelled is returned only if opening the proxy was interrupted. A cancel during the listing
// ends it early and suppresses the two verdicts that the file is no archive, since they would rest
// on a partial list.
OpenStatus OLMArchiveStore::BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                            const ILoggerPtr&) {
    std::lock_guard<std::recursive_mutex> rootLock(RootMutex());
    // Reading the table of contents and listing the entries poll the cancel
    // object as they go and report how far they came.
    OpeningProgress progress(presenter.get());
    // The poll function refers to locals of this method, so it must be taken off the proxy on
    // every way out, exceptions included. Being declared after progress, this object is destroyed
    // before it.
    struct PollScope {
        OLMFileProxy* proxy;
        ~PollScope() {
            if (proxy) proxy->SetPoll({});
        }
    } pollScope{m_proxy.get()};
    if (m_proxy) {
        // Returning true asks the proxy to stop. The mode is read at each call because it decides
        // the wording of the progress text.
        m_proxy->SetPoll([&](uint64_t done, uint64_t total) {
            progress.Report(m_proxy->GetMode(), done, total);
            return cancel && cancel->IsCancelled();
        });
    }
    if (!m_proxy || !m_proxy->Open()) {
        // Asked first because an interrupted Open fails as well, and would otherwise be reported
        // as an unreadable file.
        if (cancel && cancel->IsCancelled()) return OpenStatus::Cancelled;
        const std::string error = m_proxy ? m_proxy->GetOpenError() : "no archive";
        DV_ERROR("OLMArchiveStore: cannot open %s: %s\n", GetPath().c_str(), error.c_str());
        SetOpenFailure(L"The file cannot be read (" + UTF8ToWString(error) + L").");
        return OpenStatus::Failed;
    }
    // These must be cleared before IndexArchive, which already adds to the problems and the lost
    // items.
    m_openProblems.clear();
    m_openIncompleteness.clear();
    m_lostItems = 0;
    const uint64_t listed = IndexArchive(presenter, cancel);
    // Damage met while listing does not stop the opening; the entries that could be listed are
    // still used.
    for (const std::string& problem : m_proxy->GetListingProblems()) {
        DV_ERROR("OLMArchiveStore: %s is damaged: %s\n", Shown(GetPath()).c_str(), Shown(problem).c_str());
        m_openProblems.push_back(L"The archive is damaged: " + UTF8ToWString(problem) + L".");
    }
    // No entries in a file that does have a central directory is let through: that is an empty
    // archive and opens with an empty root.
    if (listed == 0 && m_proxy->GetMode() == OLMFileProxy::Mode::LocalHeaders &&
        !(cancel && cancel->IsCancelled())) {
        // Neither a central directory nor a single local header: not an archive.
        DV_ERROR("OLMArchiveStore: %s holds no archive entry\n", GetPath().c_str());
        SetOpenFailure(L"It is not an .olm archive: no part of it reads as an archive entry.");
        return OpenStatus::Failed;
    }
    if (m_proxy->EndedEarly()) {
        // What the file holds is read; what its writer had not written yet cannot be told.
        const std::string end = std::to_string(m_proxy->GetFileSize());
        DV_ERROR("OLMArchiveStore: %s is incomplete: it ends at byte %s without its central directory\n",
                 Shown(GetPath()).c_str(), end.c_str());
        m_openIncompleteness = L"The archive is incomplete: it ends at byte " + UTF8ToWString(end) +
                               L" without its central directory, so items after that point may be missing.";
        // Found after the other problems but placed ahead of them, as it concerns the whole
        // archive.
        m_openProblems.insert(m_openProblems.begin(), m_openIncompleteness);
    }
    // Only folder nodes are looked at, without regard to case, just as CreateTopFolders does. A
    // ZIP holding nothing but docs/a.txt has no such node and is refused.
    const auto& tops = m_rootEntry->Folders();
    const bool outlookTop = std::any_of(tops.begin(), tops.end(), [](const auto& top) {
        return EqualsNoCase(top.first, "Local") || EqualsNoCase(top.first, "Accounts");
    });
    if (listed > 0 && !outlookTop && !(cancel && cancel->IsCancelled())) {
        // A ZIP of other things: none of its entries lies where an Outlook for Mac
        // archive keeps its items.
        DV_ERROR("OLMArchiveStore: %s holds no entry of an Outlook for Mac archive\n", GetPath().c_str());
        SetOpenFailure(L"It is not an .olm archive: none of its entries lies in the folders of an Outlook for Mac archive.");
        return OpenStatus::Failed;
    }
    auto self = std::static_pointer_cast<OLMArchiveStore>(shared_from_this());
    auto root = std::make_shared<OLMAssetFolder>(m_rootEntry, self, nullptr, LastPathComponent(GetPath()), 0,
                                                 FolderType::StoreRoot);
    // The root has to be set first, because CreateTopFolders fetches it from the store and does
    // nothing without one.
    SetRootFolder(root);
    CreateTopFolders(cancel);
    return OpenStatus::Ok;
}

// Walks the entries once and returns how many it met, including attachments and entries that found
// no place. Entries with two differing names are settled in a second step, as the choice depends
// on the folders of all the others.
uint64_t OLMArchiveStore::IndexArchive(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel) {
    // Table indexes of the attachment entries listed since the last filed entry,
    // in listing order (so already sorted).
    std::vector<uint32_t> pending;
    std::vector<ArchivePathComponent> components;
    std::chrono::steady_clock::time_point lastPost;
    bool posted = false;
    uint64_t listed = 0;
    // How many entries with one agreed name lie in each folder; entries whose two
    // names differ wait, with the attachments listed before them, until all are known.
    std::unordered_map<std::string, uint64_t> folderUse;
    struct Undecided {
        ZipEntryInfo info;
        std::vector<uint32_t> pending;
    };
    std::vector<Undecided> undecided;
    const bool centralFirst = m_proxy->GetMode() == OLMFileProxy::Mode::CentralDirectory;

    m_proxy->Rewind();
    ZipEntryInfo info;
    while (m_proxy->NextEntry(info)) {
        // Leaves the loop but not the method, so the table is still sealed and the files sorted
        // for what was listed.
        if (cancel && cancel->IsCancelled()) break;
        ++listed;
        if (info.namesDiffer) {
            // The waiting attachments go along with this entry and the list starts empty, so they
            // are not given to the next message by mistake.
            undecided.push_back({info, std::exchange(pending, {})});
            continue;
        }
        // A folder is an entry that holds nothing by every account; one whose
        // content is lost is a file, and reading it names the loss.
        const bool isFolder = info.size == 0 && !info.lostContent;
        SplitArchivePath(info.name, components, isFolder);
        // Counts folder entries as well as files: a folder entry and four files in Local/Inbox
        // give that key 5.
        if (!components.empty()) ++folderUse[FolderKey(components)];
        if (!FileEntry(info.name, info.position, isFolder, components, pending) || !presenter) continue;
        const auto now = std::chrono::steady_clock::now();
        if (!posted || now - lastPost >= kProgressInterval) {
            posted = true;
            lastPost = now;
            presenter->PostMessage(UTF8ToWString(ArchiveProgressText(info.name)));
        }
    }

    // Of two differing names, the one that the layout places and that more of
    // the other entries' folders confirm; the central directory's on a tie. An
    // attachment is read under the name its message refers to, which is known
    // only when the message is read: the entry is entered in the attachment
    // table under each copy that names an attachment.
    for (Undecided& entry : undecided) {
        // Which of the two names the proxy reports first depends on how it lists, by central
        // directory or by local headers.
        const std::string& central = centralFirst ? entry.info.name : entry.info.otherName;
        const std::string& local = centralFirst ? entry.info.otherName : entry.info.name;
        const bool isFolder = entry.info.size == 0 && !entry.info.lostContent;
        // Placement is compared before the count: (true, 0) beats (false, 9), and (true, 3) beats
        // (true, 1). It overwrites components, so the path has to be split again before later use.
        auto evidence = [&](const std::string& name) {
            SplitArchivePath(name, components, isFolder);
            const auto use = folderUse.find(FolderKey(components));
            return std::make_pair(ArchiveLayoutPlaces(components), use == folderUse.end() ? 0 : use->second);
        };
        // The strict comparison gives a tie to the central directory's name.
        const bool takeLocal = evidence(local) > evidence(central);
        const std::string& chosen = takeLocal ? local : central;
        const std::string& other = takeLocal ? central : local;
        SplitArchivePath(other, components, isFolder);
        const bool otherIsAttachment = IsAttachmentPath(components);
        // FileEntry needs the components of the chosen name, and the last split was of the other
        // one.
        SplitArchivePath(chosen, components, isFolder);
        std::string text = "the entry's central-directory record names it " + central + " and its local header " + local;
        if (!otherIsAttachment) {
            text += "; it was read as " + chosen;
        } else if (IsAttachmentPath(components)) {
            text += "; it is read as the attachment under whichever of the two names a message refers to";
        } else {
            text += "; it was read as " + chosen + ", and as an attachment where a message refers to " + other;
        }
        DV_ERROR("OLMArchiveStore: %s: %s\n", Shown(GetPath()).c_str(), Shown(text).c_str());
        m_openProblems.push_back(L"The archive is damaged: " + UTF8ToWString(text) + L".");
        // These files are added after all the agreed ones and reach their place in the order
        // through SortFiles.
        FileEntry(chosen, entry.info.position, isFolder, components, entry.pending, OLMAttachmentName::Chosen);
        // Both table entries point to the same position; the kind lets Find and MakeMessage favour
        // the chosen name.
        if (otherIsAttachment) m_attachments->Add(other, entry.info.position, OLMAttachmentName::Other);
    }
    // Items the central directory names whose local entry could not be read.
    for (const std::string& name : m_proxy->GetUnlistedNames()) {
        // No size is used here, so a trailing slash is what marks a folder.
        SplitArchivePath(name, components, !name.empty() && name.back() == '/');
        const size_t n = components.size();
        // Folders and attachments are not items of their own, and a name that already has a file
        // node was found by another entry; none of these adds to the loss.
        if (n == 0 || components.back().isFolder ||
            (n >= 2 && components[n - 2].component == kOLMAttachmentsFolderName) || HasFileNode(components)) {
            continue;
        }
        // Stays at the largest value instead of wrapping round.
        m_lostItems = dvstream::SaturatingAdd(m_lostItems, 1);
    }
    // Has to follow the last Add, including those for the undecided entries above.
    m_attachments->Seal();
    m_rootEntry->SortFiles();
    return listed;
}

// Follows the path without creating nodes, which FolderChild would do. The files are searched one
// by one, since they are not sorted yet when this is called. A path that ends in a folder gives
// false.
bool OLMArchiveStore::HasFileNode(const std::vector<ArchivePathComponent>& components) const {
    const OLMArchiveEntry* node = m_rootEntry.get();
    for (const ArchivePathComponent& c : components) {
        if (c.isFolder) {
            const auto child = node->Folders().find(c.component);
            if (child == node->Folders().end()) return false;
            node = child->second.get();
            continue;
        }
        return std::any_of(node->Files().begin(), node->Files().end(),
                           [&c](const OLMArchiveEntry::Ptr& file) { return file->GetName() == c.component; });
    }
    return false;
}

// Puts one entry into the tree or the attachment table and returns true only if the tree received
// it. Attachments listed before a message collect in pending and are handed to the next file that
// is filed, so the result depends on the order of calls.
bool OLMArchiveStore::FileEntry(const std::string& name, uint64_t position, bool isFolder,
                                const std::vector<ArchivePathComponent>& components, std::vector<uint32_t>& pending,
                                OLMAttachmentName kind) {
    if (components.empty()) return false;  // "" or "/": no path to file it under
    // The attachments folder's own entry is ignored and leaves pending as it is, so it may stand
    // between attachments and their message.
    if (isFolder && components.back().component == kOLMAttachmentsFolderName) return false;
    if (IsAttachmentPath(components)) {
        pending.push_back(m_attachments->Add(name, position, kind));
        return false;
    }
    if (!isFolder && !ArchiveLayoutPlaces(components)) {
        ReportLostEntry(name, "has no place in the archive's folders", DeclaredItemCount(position));
        // Attachments that preceded the refused document must not pass to the next message. They
        // stay in the table and can still be found by name.
        pending.clear();
        return false;
    }
    OLMArchiveEntry* parent = m_rootEntry.get();
    for (const ArchivePathComponent& c : components) {
        if (c.isFolder) {
            // Missing folders are made on the way, so Local/Inbox/a.xml gives nodes for Local and
            // Inbox even if the archive has no entries for them.
            parent = &parent->FolderChild(c.component);
        } else {
            parent = &parent->AddFile(c.component, position, std::exchange(pending, {}));
        }
    }
    pending.clear();  // a folder entry ends the pairing too
    return true;
}

// Records the loss in the log, in the list of problems and in the count. One item reads "it was
// not exported", 108 read "its 108 items were not exported".
void OLMArchiveStore::ReportLostEntry(const std::string& name, const std::string& why, int64_t items) {
    const std::string what =
        items > 1 ? "its " + std::to_string(items) + " items were not exported" : std::string("it was not exported");
    DV_ERROR("OLMArchiveStore: the entry %s %s; %s\n", Shown(name).c_str(), why.c_str(), what.c_str());
    m_openProblems.push_back(L"The entry " + UTF8ToWString(name) + L" " + UTF8ToWString(why) + L"; " +
                             UTF8ToWString(what) + L".");
    // The count is the document's own claim and may be any number.
    m_lostItems = dvstream::SaturatingAdd(m_lostItems, items);
}

// Estimates how many items an unplaced document holds from at most its first 1024 bytes, without
// parsing it. The answer is at least 1, which stands for the document itself when no count can be
// read.
int64_t OLMArchiveStore::DeclaredItemCount(uint64_t position) const {
    // The list element comes first: <appointments xml:space="preserve" elementCount="108">.
    char head[1024];
    size_t got = 0;
    if (m_proxy->OpenEntryAt(position)) {
        // A read may deliver less than was asked for, so it is repeated until the buffer is full
        // or the entry ends or fails.
        while (got < sizeof head) {
            const int64_t n = m_proxy->Read(reinterpret_cast<unsigned char*>(head) + got, sizeof head - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    m_proxy->CloseEntry();
    // The first start tag, after any declaration, comment or byte-order mark.
    std::string_view text(head, got);
    // Passes over "<?" and "<!" and cuts the text so that it begins with the first real tag. A "<"
    // as the last byte read is not taken, as what follows it is unknown.
    for (size_t open = text.find('<'); open != std::string_view::npos; open = text.find('<', open + 1)) {
        if (open + 1 < text.size() && text[open + 1] != '?' && text[open + 1] != '!') {
            text.remove_prefix(open);
            break;
        }
    }
    const std::string_view tag = text.substr(0, text.find('>'));
    constexpr std::string_view kCount = "elementCount=\"";
    const size_t at = tag.find(kCount);
    // Equal sizes mean no ">" was found, so the tag runs past the part that was read. Its number
    // may be cut short, 108 to 10 for example, and is not used.
    if (at == std::string_view::npos || tag.size() == text.size()) return 1;
    const size_t start = at + kCount.size();
    const int64_t count = IXMLPropertyContainer::ReadInteger64(tag.substr(start, tag.find('"', start) - start));
    // Zero and negative claims count as one.
    return count > 1 ? count : 1;
}

int64_t OLMArchiveStore::GetOpenLostItemCount() const {
    std::lock_guard<std::recursive_mutex> rootLock(RootMutex());
    return m_lostItems;
}

// Collects attachments in two ways: by the indexes paired with the file node during listing, then
// by looking up in the table the names the message itself refers to. The bytes are moved into the
// message.
std::unique_ptr<OLMEmailMessage> OLMArchiveStore::MakeMessage(const OLMArchiveEntry& file, ByteVector bytes) const {
    OLMAttachmentPositions positions;
    if (m_attachments) {
        for (uint32_t index : file.Attachments())
            positions[m_attachments->NameAt(index)] = m_attachments->PositionAt(index);
    }
    auto message = std::make_unique<OLMEmailMessage>(std::move(bytes), positions);
    if (!m_attachments) return message;

    // Attachments listed after their message, or separated from it by another
    // entry, were not paired with it, nor were entries whose two names differ:
    // find them by their stored name.
    struct Found {
        const std::string* url;
        uint64_t position;
        OLMAttachmentName kind;
    };
    std::vector<Found> found;
    std::unordered_set<uint64_t> chosen;
    // All matches are gathered before any is added, because the reference to the chosen name may
    // come after the one to the other name.
    for (auto it = message->AttachmentsBegin(); it != message->AttachmentsEnd(); ++it) {
        const std::string& url = it->GetURL();
        Found f{&url, 0, OLMAttachmentName::Agreed};
        // Left out are attachments without a name, those already paired, and names the table does
        // not hold.
        if (url.empty() || message->HasAttachmentEntry(url) || !m_attachments->Find(url, f.position, &f.kind)) continue;
        if (f.kind == OLMAttachmentName::Chosen) chosen.insert(f.position);
        found.push_back(f);
    }
    for (const Found& f : found) {
        // A message that refers to both names of one entry gets it once, under the favoured one.
        if (f.kind == OLMAttachmentName::Other && chosen.count(f.position) != 0) continue;
        message->AddAttachmentEntry(*f.url, f.position);
    }
    return message;
}

// Makes one folder from "Local" and one for each account, all directly under the root. A cancel
// between two top nodes keeps the folders made so far.
void OLMArchiveStore::CreateTopFolders(const ICancelablePtr& cancel) {
    std::lock_guard<std::recursive_mutex> storeLock(StoreMutex());
    std::lock_guard<std::recursive_mutex> rootLock(RootMutex());
    auto root = std::dynamic_pointer_cast<AssetFolderBase>(GetRootFolderMutable());
    if (!root) return;
    auto self = std::static_pointer_cast<OLMArchiveStore>(shared_from_this());

    for (const auto& [name, node] : m_rootEntry->Folders()) {
        if (cancel && cancel->IsCancelled()) return;
        if (EqualsNoCase(name, "Local")) {
            auto folder = std::make_shared<OLMAssetFolder>(node, self, root, L"On My Computer", 0,
                                                           FolderType::OnMyComputer);
            // Filled before it is attached, since only then is it known whether it has any
            // content; an empty one is dropped.
            FillFolder(node, folder, node->GetName() + "/");
            if (folder->GetChildFolderCount() != 0) root->AddChildFolder(folder);
        } else if (EqualsNoCase(name, "Accounts")) {
            for (const auto& [accountName, account] : node->Folders()) {
                auto folder = std::make_shared<OLMAssetFolder>(account, self, root, account->GetWName(), 0,
                                                               FolderType::Ordinary);
                // The path uses the stored spelling of each node, so entry names in messages match
                // the archive even if it writes "accounts".
                FillFolder(account, folder, node->GetName() + "/" + account->GetName() + "/");
                if (folder->GetChildFolderCount() != 0) root->AddChildFolder(folder);
            }
        }
    }
}

// The order here decides the order of the children: sub-folders and item documents come before
// mail folders.
void OLMArchiveStore::FillFolder(const OLMArchiveEntry::Ptr& entry, const std::shared_ptr<AssetFolderBase>& folder,
                                 const std::string& path) {
    AddSubFolders(folder, entry, path);
    AddMailFolders(folder, entry, path);
}

// Works from the bottom up: a sub-folder is attached only if something was attached to it, so a
// chain of empty folders disappears as a whole.
void OLMArchiveStore::AddSubFolders(const std::shared_ptr<AssetFolderBase>& folder, const OLMArchiveEntry::Ptr& entry,
                                    const std::string& path) {
    auto self = std::static_pointer_cast<OLMArchiveStore>(shared_from_this());
    for (const auto& [name, node] : entry->Folders()) {
        // Left to AddMailFolders, which is called for the top folders alone.
        if (EqualsNoCase(name, kOLMMessagesFolderName)) continue;
        auto child = std::make_shared<OLMAssetFolder>(node, self, folder, node->GetWName(), 0, FolderType::Ordinary);
        AddSubFolders(child, node, path + node->GetName() + "/");
        if (child->GetChildFolderCount() != 0) folder->AddChildFolder(child);
    }
    // The files were sorted by name in IndexArchive, so the item folders appear in that order.
    for (const auto& file : entry->Files()) {
        if (EndsWith(file->GetName(), ".xml")) AddItemFolder(file, folder, path);
    }
}

void OLMArchiveStore::AddMailFolders(const std::shared_ptr<AssetFolderBase>& folder, const OLMArchiveEntry::Ptr& entry,
                                     const std::string& path) {
    auto self = std::static_pointer_cast<OLMArchiveStore>(shared_from_this());
    for (const auto& [name, messages] : entry->Folders()) {
        // The loop does not stop at the first match, because names that differ only in case are
        // separate nodes and each may hold mail.
        if (!EqualsNoCase(name, kOLMMessagesFolderName)) continue;
        for (const auto& [mailName, mail] : messages->Folders()) {
            auto child = std::make_shared<OLMEmailFolder>(mail, self, folder, mail->GetWName(), 0,
                                                          path + messages->GetName() + "/" + mail->GetName() + "/");
            folder->AddChildFolder(child);
            // Makes the mail folders nested below this one. Unlike the other folders, a mail
            // folder is attached even when it is empty.
            child->Refresh();
        }
    }
}

std::wstring OLMArchiveStore::GetOpenFailure() const {
    std::lock_guard<std::recursive_mutex> rootLock(RootMutex());
    return m_openFailure;
}

// Also called while BuildFolderTree holds the root mutex, which is recursive.
void OLMArchiveStore::SetOpenFailure(std::wstring failure) {
    std::lock_guard<std::recursive_mutex> rootLock(RootMutex());
    // The first reason found stands.
    if (m_openFailure.empty()) m_openFailure = std::move(failure);
}

// Returns a copy made under the lock, so a later opening cannot change the list in the caller's
// hands.
std::vector<std::wstring> OLMArchiveStore::GetOpenProblems() const {
    std::lock_guard<std::recursive_mutex> rootLock(RootMutex());
    return m_openProblems;
}

std::wstring OLMArchiveStore::GetOpenIncompleteness() const {
    std::lock_guard<std::recursive_mutex> rootLock(RootMutex());
    return m_openIncompleteness;
}

// Reads and parses one document at once and attaches a folder for each list it holds. Damage is
// recorded as a problem, and whatever could be parsed is still offered; a document with neither
// list adds no folder.
void OLMArchiveStore::AddItemFolder(const OLMArchiveEntry::Ptr& file, const std::shared_ptr<AssetFolderBase>& parent,
                                    const std::string& path) {
    const std::string entryName = path + file->GetName();
    auto problem = [&](const std::string& text) {
        DV_ERROR("OLMArchiveStore: the item document %s %s\n", entryName.c_str(), text.c_str());
        m_openProblems.push_back(L"The item document " + UTF8ToWString(entryName) + L" " + UTF8ToWString(text));
    };
    ByteVector bytes;
    std::string damage;
    // A value too long to keep is cut as the document is read, and named.
    std::vector<XMLValueCut> cuts;
    // No body element names are passed here, unlike for a message.
    const OLMFileProxy::EntryState state =
        ReadItemDocument(*m_proxy, file->GetPosition(), kMaxItemValueBytes, {}, bytes, damage, cuts);
    for (const XMLValueCut& cut : cuts)
        problem("holds a value too long to keep: in its item " + std::to_string(cut.item) + ", " + cut.Describe() + ".");
    if (state == OLMFileProxy::EntryState::Unreadable) {
        problem("cannot be read (" + damage + "); its items were not exported.");
        return;
    }
    // An intact but empty document is passed over without a report.
    if (bytes.empty()) {
        if (state == OLMFileProxy::EntryState::Damaged) problem("is damaged (" + damage + "); it holds nothing readable.");
        return;
    }
    auto document = std::make_shared<pugi::xml_document>();
    const pugi::xml_parse_result parsed =
        document->load_buffer(bytes.data(), bytes.size(), pugi::parse_full, pugi::encoding_utf8);
    // The parsed document holds its own copy of the text, so this one is released before the
    // folders are made.
    bytes = ByteVector();
    if (!parsed) {
        // The items parsed before the damage are kept; the one the damage cut
        // (the last one begun) is left out.
        for (const char* list : {"appointments", "contacts"}) {
            // The parser keeps the nodes it finished before the error. With damage inside the
            // third appointment, that one is removed and two remain. A list that is absent gives
            // empty nodes and nothing is removed.
            pugi::xml_node items = document->child(list);
            pugi::xml_node last = items.last_child();
            while (last && last.type() != pugi::node_element) last = last.previous_sibling();
            if (last) items.remove_child(last);
        }
        if (!damage.empty()) damage += "; ";
        // The parser's message is added to the damage the archive reported, so the problem names
        // both.
        damage += std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset);
        problem("is damaged (" + damage + "); only the items before the damage were exported.");
    } else if (state == OLMFileProxy::EntryState::Damaged) {
        problem("is damaged (" + damage + "); its items may be incomplete.");
    }
    // Tested before the other lists, so a document of mail makes no folder here and is counted as
    // lost by its declared number, with one as the least.
    if (pugi::xml_node mail = document->child("emails")) {
        const int64_t count = IXMLPropertyContainer::ReadInteger64(mail.attribute("elementCount").value());
        ReportLostEntry(entryName, "holds mail but lies outside the archive's mail folders", count > 1 ? count : 1);
        return;
    }
    auto self = std::static_pointer_cast<OLMArchiveStore>(shared_from_this());
    // The two tests are independent: a document with both lists gives two folders that share it.
    if (document->child("appointments")) {
        parent->AddChildFolder(std::make_shared<OLMCalendarFolder>(document, self, parent, file));
    }
    if (document->child("contacts")) {
        parent->AddChildFolder(std::make_shared<OLMContactsFolder>(document, self, parent, file));
    }
}

}  // namespace DrovaneMIMEEngineCommon
