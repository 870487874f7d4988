#include "olm/OLMArchiveStore.h"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <utility>

#include "common/AsciiCase.h"
#include "common/StringUtilities.h"
#include "common/DiagnosticStream.h"
#include "olm/OLMArchiveFolders.h"
#include "olm/XMLValueLimit.h"

namespace DrovaneMIMEEngineCommon {

namespace {

using DrovaneStringUtilities::EqualsNoCase;
using DrovaneStringUtilities::PathToWString;
using DrovaneStringUtilities::UTF8ToWString;

constexpr const char* kRootEntryName = "Top of the folder";
// Progress messages while listing are posted at most this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::wstring LastPathComponent(const std::string& path) {
    return PathToWString(std::filesystem::path(path).filename().string());
}

}  // namespace

// ---- Attachment table ---------------------------------------------------------------

uint32_t OLMAttachmentTable::Add(std::string name, uint64_t position) {
    m_entries.emplace_back(std::move(name), position);
    return static_cast<uint32_t>(m_entries.size() - 1);
}

void OLMAttachmentTable::Seal() {
    m_byName.resize(m_entries.size());
    for (uint32_t i = 0; i < m_byName.size(); ++i) m_byName[i] = i;
    std::stable_sort(m_byName.begin(), m_byName.end(),
                     [this](uint32_t a, uint32_t b) { return m_entries[a].first < m_entries[b].first; });
}

bool OLMAttachmentTable::Find(std::string_view name, uint64_t& position) const {
    auto it = std::upper_bound(m_byName.begin(), m_byName.end(), name,
                               [this](std::string_view n, uint32_t i) { return n < m_entries[i].first; });
    if (it == m_byName.begin() || m_entries[*(it - 1)].first != name) return false;
    position = m_entries[*(it - 1)].second;
    return true;
}

// ---- Entry tree ----------------------------------------------------------------------

std::wstring OLMArchiveEntry::GetWName() const { return UTF8ToWString(m_name); }

OLMArchiveEntry& OLMArchiveEntry::FolderChild(std::string_view name) {
    auto it = m_folders.find(name);
    if (it != m_folders.end()) return *it->second;
    auto node = std::make_shared<OLMArchiveEntry>(std::string(name), true, 0);
    std::string_view key = node->m_name;
    return *m_folders.emplace(key, std::move(node)).first->second;
}

OLMArchiveEntry& OLMArchiveEntry::AddFile(std::string_view name, uint64_t position,
                                          std::vector<uint32_t> attachments) {
    auto node = std::make_shared<OLMArchiveEntry>(std::string(name), false, position);
    node->m_attachments = std::move(attachments);
    if (!m_files.empty() && node->m_name < m_files.back()->m_name) m_filesSorted = false;
    m_files.push_back(std::move(node));
    return *m_files.back();
}

void OLMArchiveEntry::SortFiles() {
    if (!m_filesSorted) {
        std::stable_sort(m_files.begin(), m_files.end(), [](const Ptr& a, const Ptr& b) { return a->m_name < b->m_name; });
        m_filesSorted = true;
    }
    for (auto& [name, folder] : m_folders) folder->SortFiles();
}

void SplitArchivePath(std::string_view path, std::vector<ArchivePathComponent>& components, bool lastIsFolder) {
    components.clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) components.push_back({path.substr(start, slash - start), true});
        start = slash + 1;
    }
    if (!components.empty()) components.back().isFolder = lastIsFolder;
}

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

OpenStatus OLMArchiveStore::OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                      const ILoggerPtr& logger, bool createFolders, bool secondFlag,
                                      const StoreOpenHandle& handle1, const StoreOpenHandle& handle2) {
    try {
        return OpenStoreWithProtocol(presenter, cancel, logger, createFolders, secondFlag, handle1, handle2,
                                     [this]() {
                                         m_rootEntry = std::make_shared<OLMArchiveEntry>(kRootEntryName, true, 0);
                                         m_proxy = std::make_shared<OLMFileProxy>(GetPath());
                                         m_attachments = std::make_shared<OLMAttachmentTable>();
                                         return OpenStatus::Ok;
                                     });
    } catch (const std::exception& e) {
        DV_ERROR("OLMArchiveStore::OpenStore - %s could not be opened: %s\n", GetPath().c_str(), e.what());
    } catch (...) {
        DV_ERROR("OLMArchiveStore::OpenStore - %s could not be opened\n", GetPath().c_str());
    }
    SetRootFolder(nullptr);
    SetOpen(false);
    ForgetCancelObject();
    return OpenStatus::Failed;
}

OpenStatus OLMArchiveStore::BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                            const ILoggerPtr&) {
    std::lock_guard<std::recursive_mutex> rootLock(RootMutex());
    if (!m_proxy || !m_proxy->Open()) {
        DV_ERROR("OLMArchiveStore: cannot open %s: %s\n", GetPath().c_str(),
                 m_proxy ? m_proxy->GetOpenError().c_str() : "no archive");
        return OpenStatus::Failed;
    }
    m_openProblems.clear();
    const uint64_t listed = IndexArchive(presenter, cancel);
    for (const std::string& problem : m_proxy->GetListingProblems())
        m_openProblems.push_back(L"The archive is damaged: " + UTF8ToWString(problem) + L".");
    if (listed == 0 && m_proxy->GetMode() == OLMFileProxy::Mode::LocalHeaders &&
        !(cancel && cancel->IsCancelled())) {
        // Neither a central directory nor a single local header: not an archive.
        DV_ERROR("OLMArchiveStore: %s holds no archive entry\n", GetPath().c_str());
        return OpenStatus::Failed;
    }
    auto self = std::static_pointer_cast<OLMArchiveStore>(shared_from_this());
    auto root = std::make_shared<OLMAssetFolder>(m_rootEntry, self, nullptr, LastPathComponent(GetPath()), 0,
                                                 FolderType::StoreRoot);
    SetRootFolder(root);
    CreateTopFolders(cancel);
    return OpenStatus::Ok;
}

uint64_t OLMArchiveStore::IndexArchive(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel) {
    // Table indexes of the attachment entries listed since the last inserted entry,
    // in listing order (so already sorted).
    std::vector<uint32_t> pending;
    std::vector<ArchivePathComponent> components;
    std::chrono::steady_clock::time_point lastPost;
    bool posted = false;
    uint64_t listed = 0;

    m_proxy->Rewind();
    ZipEntryInfo info;
    while (m_proxy->NextEntry(info)) {
        if (cancel && cancel->IsCancelled()) break;
        ++listed;
        SplitArchivePath(info.name, components, info.size == 0);
        if (components.empty()) continue;  // "" or "/": no path to file it under

        if (info.size == 0 && components.back().component == kOLMAttachmentsFolderName) continue;
        if (components.size() >= 2 && components[components.size() - 2].component == kOLMAttachmentsFolderName) {
            pending.push_back(m_attachments->Add(std::move(info.name), info.position));
            continue;
        }

        OLMArchiveEntry* parent = m_rootEntry.get();
        for (const ArchivePathComponent& c : components) {
            if (c.isFolder) {
                parent = &parent->FolderChild(c.component);
            } else {
                parent = &parent->AddFile(c.component, info.position, std::exchange(pending, {}));
            }
        }

        if (presenter) {
            const auto now = std::chrono::steady_clock::now();
            if (!posted || now - lastPost >= kProgressInterval) {
                posted = true;
                lastPost = now;
                presenter->PostMessage(UTF8ToWString(ArchiveProgressText(info.name)));
            }
        }
        pending.clear();  // a folder entry ends the pairing too
    }
    m_attachments->Seal();
    m_rootEntry->SortFiles();
    return listed;
}

std::unique_ptr<OLMEmailMessage> OLMArchiveStore::MakeMessage(const OLMArchiveEntry& file, ByteVector bytes) const {
    OLMAttachmentPositions positions;
    if (m_attachments) {
        for (uint32_t index : file.Attachments())
            positions[m_attachments->NameAt(index)] = m_attachments->PositionAt(index);
    }
    auto message = std::make_unique<OLMEmailMessage>(std::move(bytes), positions);
    if (!m_attachments) return message;

    // Attachments listed after their message, or separated from it by another
    // entry, were not paired with it: find them by their stored name.
    for (auto it = message->AttachmentsBegin(); it != message->AttachmentsEnd(); ++it) {
        const std::string& url = it->GetURL();
        uint64_t position = 0;
        if (url.empty() || message->HasAttachmentEntry(url) || !m_attachments->Find(url, position)) continue;
        message->AddAttachmentEntry(url, position);
    }
    return message;
}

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
            FillFolder(node, folder, node->GetName() + "/");
            if (folder->GetChildFolderCount() != 0) root->AddChildFolder(folder);
        } else if (EqualsNoCase(name, "Accounts")) {
            for (const auto& [accountName, account] : node->Folders()) {
                auto folder = std::make_shared<OLMAssetFolder>(account, self, root, account->GetWName(), 0,
                                                               FolderType::Ordinary);
                FillFolder(account, folder, node->GetName() + "/" + account->GetName() + "/");
                if (folder->GetChildFolderCount() != 0) root->AddChildFolder(folder);
            }
        }
    }
}

void OLMArchiveStore::FillFolder(const OLMArchiveEntry::Ptr& entry, const std::shared_ptr<AssetFolderBase>& folder,
                                 const std::string& path) {
    AddSubFolders(folder, entry, path);
    AddMailFolders(folder, entry, path);
}

void OLMArchiveStore::AddSubFolders(const std::shared_ptr<AssetFolderBase>& folder, const OLMArchiveEntry::Ptr& entry,
                                    const std::string& path) {
    auto self = std::static_pointer_cast<OLMArchiveStore>(shared_from_this());
    for (const auto& [name, node] : entry->Folders()) {
        if (EqualsNoCase(name, kOLMMessagesFolderName)) continue;
        auto child = std::make_shared<OLMAssetFolder>(node, self, folder, node->GetWName(), 0, FolderType::Ordinary);
        AddSubFolders(child, node, path + node->GetName() + "/");
        if (child->GetChildFolderCount() != 0) folder->AddChildFolder(child);
    }
    for (const auto& file : entry->Files()) {
        if (EndsWith(file->GetName(), ".xml")) AddItemFolder(file, folder, path);
    }
}

void OLMArchiveStore::AddMailFolders(const std::shared_ptr<AssetFolderBase>& folder, const OLMArchiveEntry::Ptr& entry,
                                     const std::string& path) {
    auto self = std::static_pointer_cast<OLMArchiveStore>(shared_from_this());
    for (const auto& [name, messages] : entry->Folders()) {
        if (!EqualsNoCase(name, kOLMMessagesFolderName)) continue;
        for (const auto& [mailName, mail] : messages->Folders()) {
            auto child = std::make_shared<OLMEmailFolder>(mail, self, folder, mail->GetWName(), 0,
                                                          path + messages->GetName() + "/" + mail->GetName() + "/");
            folder->AddChildFolder(child);
            child->Refresh();
        }
    }
}

std::vector<std::wstring> OLMArchiveStore::GetOpenProblems() const {
    std::lock_guard<std::recursive_mutex> rootLock(RootMutex());
    return m_openProblems;
}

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
    const OLMFileProxy::EntryState state =
        ReadItemDocument(*m_proxy, file->GetPosition(), kMaxItemValueBytes, {}, bytes, damage, cuts);
    for (const XMLValueCut& cut : cuts)
        problem("holds a value too long to keep: in its item " + std::to_string(cut.item) + ", " + cut.Describe() + ".");
    if (state == OLMFileProxy::EntryState::Unreadable) {
        problem("cannot be read (" + damage + "); its items were not exported.");
        return;
    }
    if (bytes.empty()) {
        if (state == OLMFileProxy::EntryState::Damaged) problem("is damaged (" + damage + "); it holds nothing readable.");
        return;
    }
    auto document = std::make_shared<pugi::xml_document>();
    const pugi::xml_parse_result parsed =
        document->load_buffer(bytes.data(), bytes.size(), pugi::parse_full, pugi::encoding_utf8);
    bytes = ByteVector();
    if (!parsed) {
        // The items parsed before the damage are kept; the one the damage cut
        // (the last one begun) is left out.
        for (const char* list : {"appointments", "contacts"}) {
            pugi::xml_node items = document->child(list);
            pugi::xml_node last = items.last_child();
            while (last && last.type() != pugi::node_element) last = last.previous_sibling();
            if (last) items.remove_child(last);
        }
        if (!damage.empty()) damage += "; ";
        damage += std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset);
        problem("is damaged (" + damage + "); only the items before the damage were exported.");
    } else if (state == OLMFileProxy::EntryState::Damaged) {
        problem("is damaged (" + damage + "); its items may be incomplete.");
    }
    auto self = std::static_pointer_cast<OLMArchiveStore>(shared_from_this());
    if (document->child("appointments")) {
        parent->AddChildFolder(std::make_shared<OLMCalendarFolder>(document, self, parent, file));
    }
    if (document->child("contacts")) {
        parent->AddChildFolder(std::make_shared<OLMContactsFolder>(document, self, parent, file));
    }
}

}  // namespace DrovaneMIMEEngineCommon
