/*
 * Keeps one folder's place in a store's tree and carries out lookup, attach, rename, move and
 * delete on it. A parent owns its children in a map keyed by folder id, and that id is the escaped
 * full path, so a new name or parent changes the folder's own key and those of its whole sub-tree.
 * Such operations therefore change the link or name first, then recompute paths downwards, then
 * re-key the map. Code that needs a child's path or id works on a copy of the map with the state
 * lock released, and version counters show whether the map changed meanwhile.
 */
#include "engine/AssetFolderBase.h"

#include <filesystem>
#include <set>

#include "common/StringUtilities.h"
#include "common/DiagnosticStream.h"
#include "engine/Notifications.h"

namespace DrovaneMIMEEngineCommon {

namespace {

// The last real component of a UTF-8 path: "/x/y/Inbox.mbox" and "/x/y/Inbox.mbox/"
// both give "Inbox.mbox"; "/" gives "".
std::wstring NameFromPath(const std::string& path) {
    // filename() of a path ending in "/" is empty, so trailing slashes are cut first. The size
    // check leaves "/" whole and keeps back() off an empty string.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::string name = std::filesystem::path(trimmed).filename().string();
    if (name == "/") name.clear();
    return DrovaneStringUtilities::UTF8ToWString(name);
}

// Callers pass a newly allocated notification and keep no pointer to it.
void Post(IDVNotification* notification) {
    DVNotificationCenter::GetInstance().Notify(IDVNotificationPtr(notification));
}

}  // namespace

// The fallback name is taken from the parameter and not from m_path, because m_displayName is
// declared, and so initialised, before m_path. With a parent given, the full path is already valid
// here although the parent's map does not hold this folder yet.
AssetFolderBase::AssetFolderBase(const std::wstring& displayName, const std::string& path,
                                 const std::shared_ptr<IAssetStoreMutable>& store,
                                 const std::shared_ptr<AssetFolderBase>& parent, bool isDefaultFolder)
    : m_folderType(parent ? FolderType::Ordinary : FolderType::StoreRoot),
      m_displayName(displayName.empty() ? NameFromPath(path) : displayName),
      m_path(path),
      m_store(store),
      m_parent(parent),
      m_isDefaultFolder(isDefaultFolder) {
    // Only this class's part exists yet, so this runs the base version.
    AssetFolderBase::UpdateFullPath();
}

AssetFolderBase::~AssetFolderBase() = default;

uint64_t AssetFolderBase::GetSenderTypeId() const { return AssetFolderInterfaceId(); }

std::wstring AssetFolderBase::GetDisplayName(bool) const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_displayName;
}

std::wstring AssetFolderBase::GetFullPath() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_fullPath;
}

// The link upwards is weak while the map downwards is strong, so the two form no ownership cycle.
// Empty for a root, and also once the parent has been destroyed.
std::shared_ptr<AssetFolderBase> AssetFolderBase::ParentBase() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_parent.lock();
}

std::shared_ptr<IAssetFolder> AssetFolderBase::GetParentFolder() const { return ParentBase(); }

// The weak pointer is const, so reading it needs no lock. The result is empty once the store is
// gone.
std::shared_ptr<IAssetStore> AssetFolderBase::GetStore() const { return m_store.lock(); }

std::shared_ptr<IAssetStoreMutable> AssetFolderBase::GetStoreMutable() const { return m_store.lock(); }

// Changes the link alone. The full path and folder id stay stale until UpdateFullPath runs.
void AssetFolderBase::SetParent(const std::shared_ptr<AssetFolderBase>& parent) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_parent = parent;
}

void AssetFolderBase::SetDisplayName(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_displayName = name;
}

// The copied shared pointers keep the children alive and let callers use them after the lock is
// released, even if another thread removes one meanwhile. The order is that of the map keys.
std::vector<std::shared_ptr<AssetFolderBase>> AssetFolderBase::ChildrenSnapshot() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    std::vector<std::shared_ptr<AssetFolderBase>> out;
    out.reserve(m_children.size());
    for (const auto& [key, child] : m_children) out.push_back(child);
    return out;
}

bool AssetFolderBase::InsertChild(const std::string& key, const std::shared_ptr<AssetFolderBase>& child) {
    // Worked out before locking: GetFullPath takes the same non-recursive mutex and would deadlock
    // below.
    const bool keyedByName = key == NameKey(GetFullPath(), child->GetDisplayName(true));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Must be read before the version goes up. With both counters at 4, adding a child keyed by
    // its name moves both to 5; adding one keyed otherwise gives 5 and 4, and the next name lookup
    // that finds no match under its key has to scan.
    const bool allKeyedByName = m_namesKeyedAtVersion == m_childrenVersion;
    bool inserted = m_children.emplace(key, child).second;
    if (inserted) {
        ++m_childrenVersion;
        if (allKeyedByName && keyedByName) m_namesKeyedAtVersion = m_childrenVersion;
    }
    return inserted;
}

// Has to build the same text as UpdateFullPath followed by GetFolderId: "/" and "Inbox" give
// "/Inbox/" before escaping. If the two drift apart, name lookups lose their fast path. An empty
// name is the exception: it gives "//" here, while UpdateFullPath adds nothing for it.
std::string AssetFolderBase::NameKey(const std::wstring& fullPath, const std::wstring& name) {
    return DrovaneStringUtilities::URLEscape(DrovaneStringUtilities::WStringToUTF8(fullPath + name + L"/"));
}

// The base has nothing to load and just marks the children as loaded. Child lookups call this each
// time with the folder mutex held, so an override must cope with repeated calls.
int AssetFolderBase::RefreshSubFolders() {
    std::lock_guard<std::recursive_mutex> lock(m_folderMutex);
    m_subFoldersLoaded.store(true);
    return 0;
}

std::vector<std::shared_ptr<IAssetFolder>> AssetFolderBase::GetChildFolders() {
    std::lock_guard<std::recursive_mutex> lock(m_folderMutex);
    RefreshSubFolders();
    auto children = ChildrenSnapshot();
    return {children.begin(), children.end()};
}

std::vector<std::shared_ptr<IAssetFolderMutable>> AssetFolderBase::GetChildFoldersMutable() {
    std::lock_guard<std::recursive_mutex> lock(m_folderMutex);
    RefreshSubFolders();
    auto children = ChildrenSnapshot();
    return {children.begin(), children.end()};
}

// Does not trigger loading, so before the first load it counts just the children attached so far.
size_t AssetFolderBase::GetChildFolderCount() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_children.size();
}

std::shared_ptr<IAssetFolder> AssetFolderBase::GetChildFolder(const std::wstring& name) {
    return GetChildFolderMutable(name);
}

std::shared_ptr<IAssetFolder> AssetFolderBase::GetChildFolderById(const std::string& id) {
    return GetChildFolderByIdMutable(id);
}

// Both lookups run for every item an export maps, so they first try the child
// container's key (a child is keyed by its folder id, which follows from its name
// for every folder whose id is not fixed otherwise) and scan the children only
// when that key holds no match.
std::shared_ptr<IAssetFolderMutable> AssetFolderBase::GetChildFolderMutable(const std::wstring& name) {
    std::lock_guard<std::recursive_mutex> lock(m_folderMutex);
    RefreshSubFolders();
    const std::wstring fullPath = GetFullPath();
    std::shared_ptr<AssetFolderBase> keyed;
    bool allKeyedByName;
    uint64_t version;
    std::vector<std::pair<std::string, std::shared_ptr<AssetFolderBase>>> entries;
    {
        std::lock_guard<std::mutex> state(m_stateMutex);
        auto it = m_children.find(NameKey(fullPath, name));
        if (it != m_children.end()) keyed = it->second;
        allKeyedByName = m_namesKeyedAtVersion == m_childrenVersion;
        version = m_childrenVersion;
        // The copy is made only when a scan is already certain, which keeps the common lookup to
        // one map search.
        if (!keyed && !allKeyedByName) entries.assign(m_children.begin(), m_children.end());
    }
    // The name is checked as well because a child can sit under a key that its current name no
    // longer gives, for example after a collision in RekeyChildren.
    if (keyed && keyed->GetDisplayName(true) == name) return keyed;
    // When every child is stored under the key its name gives, a missing key means
    // a missing child.
    if (allKeyedByName) return nullptr;
    // The key hit turned out to have another name, so the copy skipped above is needed after all.
    // The version is read again with it, so that the check after the scan refers to exactly these
    // entries.
    if (keyed) {
        std::lock_guard<std::mutex> state(m_stateMutex);
        entries.assign(m_children.begin(), m_children.end());
        version = m_childrenVersion;
    }
    // Scan, and learn on the way whether the children are all keyed by name.
    std::shared_ptr<AssetFolderBase> found;
    bool keyedByName = true;
    // Does not stop at the match: the remaining keys must be checked too before the whole set can
    // be called keyed by name.
    for (const auto& [key, child] : entries) {
        const std::wstring childName = child->GetDisplayName(true);
        if (!found && childName == name) found = child;
        if (keyedByName && key != NameKey(fullPath, childName)) keyedByName = false;
    }
    if (keyedByName) {
        std::lock_guard<std::mutex> state(m_stateMutex);
        // Recorded only if the set is still the one scanned; otherwise a child added meanwhile
        // under another key would be missed by later lookups.
        if (version == m_childrenVersion) m_namesKeyedAtVersion = version;
    }
    return found;
}

std::shared_ptr<IAssetFolderMutable> AssetFolderBase::GetChildFolderByIdMutable(const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(m_folderMutex);
    RefreshSubFolders();
    // The id is compared even on a key hit, since a child whose id collided may be stored under an
    // old key. The scan below finds such children.
    if (auto child = ChildByKey(id); child && child->GetFolderId() == id) return child;
    for (const auto& child : ChildrenSnapshot())
        if (child->GetFolderId() == id) return child;
    return nullptr;
}

std::shared_ptr<AssetFolderBase> AssetFolderBase::ChildByKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    auto it = m_children.find(key);
    return it == m_children.end() ? nullptr : it->second;
}

// Computed from the current path on each call, so the answer changes after a rename or move. Code
// that needs the earlier id must fetch it first.
std::string AssetFolderBase::GetFolderId() const {
    return DrovaneStringUtilities::URLEscape(DrovaneStringUtilities::WStringToUTF8(GetFullPath()));
}

std::shared_ptr<IAssetIterator> AssetFolderBase::CreateIterator(uint32_t, const IProgressPresenterPtr&,
                                                                const ICancelablePtr&, const ILoggerPtr&) {
    return nullptr;
}

// Answers 2, the same value Delete, Rename and MoveTo give when they refuse, and leaves the output
// asset as it was.
int AssetFolderBase::RetrieveAsset(const std::string&, const IProgressPresenterPtr&, const ILoggerPtr&,
                                   std::shared_ptr<IAsset>&) {
    return 2;
}

// Without a live parent the path is "/" and the children are not visited. Otherwise a folder "Old"
// under "/Inbox/" becomes "/Inbox/Old/", and the recursion carries the change down the sub-tree.
void AssetFolderBase::UpdateFullPath() {
    auto parent = ParentBase();
    if (!parent) {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_fullPath = L"/";
        return;
    }
    // Read before this folder's own lock is taken, so two state locks are not held together.
    std::wstring fullPath = parent->GetFullPath();
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_displayName.empty()) fullPath += m_displayName + L"/";
        m_fullPath = std::move(fullPath);
    }
    auto children = ChildrenSnapshot();
    if (children.empty()) return;
    // Children come first because RekeyChildren asks them for their ids; in the reverse order it
    // would see the old ids and find nothing to change.
    for (const auto& child : children) child->UpdateFullPath();
    RekeyChildren();
}

// Works optimistically: copies the entries, computes the new ids without the lock, then swaps the
// new map in if the version is unchanged, or else starts again.
void AssetFolderBase::RekeyChildren() {
    for (;;) {
        std::vector<std::pair<std::string, std::shared_ptr<AssetFolderBase>>> entries;
        uint64_t version;
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            entries.assign(m_children.begin(), m_children.end());
            version = m_childrenVersion;
        }
        std::vector<std::string> ids;
        ids.reserve(entries.size());
        bool changed = false;
        for (const auto& [key, child] : entries) {
            ids.push_back(child->GetFolderId());
            changed = changed || ids.back() != key;
        }
        if (!changed) return;
        // Current ids where they are free; a child whose id collides with another's
        // keeps its old key, so no child is ever dropped from the set.
        std::map<std::string, std::shared_ptr<AssetFolderBase>> rekeyed;
        std::vector<size_t> collided;
        for (size_t i = 0; i < entries.size(); ++i)
            if (!rekeyed.emplace(ids[i], entries[i].second).second) collided.push_back(i);
        // Runs after all free ids are placed. If the children under old keys "A" and "B" both now
        // have id "C", the first gets "C" and the second keeps "B", or gets "B#1" when "B" is
        // taken by another child.
        for (size_t i : collided) {
            std::string key = entries[i].first;
            for (int n = 1; rekeyed.count(key) != 0; ++n) key = entries[i].first + "#" + std::to_string(n);
            rekeyed.emplace(key, entries[i].second);
        }
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (version != m_childrenVersion) continue;  // children changed meanwhile: start over
        m_children.swap(rekeyed);
        // m_namesKeyedAtVersion is left behind on purpose of correctness: the new keys have not
        // been checked against names, so a later name lookup has to scan and establish that again.
        ++m_childrenVersion;
        return;
    }
}

bool AssetFolderBase::IsSelfOrAncestorOf(const AssetFolderBase* folder) const {
    std::shared_ptr<AssetFolderBase> current;
    // The strong pointer in current keeps each folder alive while its parent is read, as the links
    // upwards are weak. A null folder gives false.
    for (const AssetFolderBase* f = folder; f != nullptr; f = current.get()) {
        if (f == this) return true;
        current = f->ParentBase();
    }
    return false;
}

bool AssetFolderBase::AddChildFolder(const std::shared_ptr<AssetFolderBase>& child) {
    if (!child) return false;
    // Child before parent, the order Rename uses; std::scoped_lock also avoids a
    // deadlock against a thread that takes them one after the other.
    std::scoped_lock lock(child->m_folderMutex, m_folderMutex);
    if (child->GetStore().get() != GetStore().get()) return false;
    auto self = shared_from_this();
    // The parent link alone does not prove attachment, because the constructor sets it without
    // touching the parent's map. A child that is linked but not stored goes on to be inserted
    // below.
    if (child->ParentBase().get() == this) {
        const std::string currentId = child->GetFolderId();
        std::lock_guard<std::mutex> state(m_stateMutex);
        auto it = m_children.find(currentId);
        if (it != m_children.end() && it->second == child) return true;  // already attached here
    }
    if (child->IsSelfOrAncestorOf(this)) {
        DV_ERROR("AddChildFolder: %s cannot become a child of its own sub-tree\n",
                 child->GetFolderId().c_str());
        return false;
    }

    // Kept for the rollback at the end. The child is not erased from a previous parent's map here;
    // MoveTo does that before it calls.
    auto previousParent = child->ParentBase();
    // Link, then path, then id: the key for the insertion depends on the new parent's path.
    child->SetParent(self);
    child->UpdateFullPath();
    const std::string id = child->GetFolderId();
    if (InsertChild(id, child)) return true;

    // Another child already has this id (two folders of the same name): keep both
    // by giving the newcomer the first free "<name> (n)".
    const std::wstring name = child->GetDisplayName(true);
    for (unsigned n = 1;; ++n) {
        child->SetDisplayName(name + L" (" + std::to_wstring(n) + L")");
        child->UpdateFullPath();
        const std::string candidate = child->GetFolderId();
        if (candidate == id) break;  // the id does not follow the name: renaming cannot help
        if (InsertChild(candidate, child)) {
            DV_LOG("AddChildFolder: a folder %s already exists, added the new one as %s\n", id.c_str(),
                   candidate.c_str());
            return true;
        }
    }
    // Name and parent are restored before the path, which is computed from both.
    child->SetDisplayName(name);
    child->SetParent(previousParent);
    child->UpdateFullPath();
    DV_ERROR("AddChildFolder: folder %s already has a child with id %s; the new folder was not added\n",
             GetFolderId().c_str(), id.c_str());
    return false;
}

// Matches on the children's current ids, not on map keys, since the two can differ. The removed
// child keeps its parent link.
bool AssetFolderBase::RemoveChildById(const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(m_folderMutex);
    std::vector<std::pair<std::string, std::shared_ptr<AssetFolderBase>>> entries;
    {
        std::lock_guard<std::mutex> state(m_stateMutex);
        entries.assign(m_children.begin(), m_children.end());
    }
    for (const auto& [key, child] : entries) {
        if (child->GetFolderId() != id) continue;
        std::lock_guard<std::mutex> state(m_stateMutex);
        auto it = m_children.find(key);
        // The set was unlocked since the copy, so the entry must still be the same child before it
        // is erased.
        if (it == m_children.end() || it->second != child) return false;
        const bool allKeyedByName = m_namesKeyedAtVersion == m_childrenVersion;
        m_children.erase(it);
        ++m_childrenVersion;
        // Removing a child cannot break the keyed-by-name property, so the mark moves along with
        // the version: 7 and 7 become 8 and 8.
        if (allKeyedByName) m_namesKeyedAtVersion = m_childrenVersion;
        return true;
    }
    return false;
}

std::shared_ptr<IAssetFolderMutable> AssetFolderBase::CreateAssetFolder(const std::wstring&, int,
                                                                        const std::string& id) {
    std::shared_ptr<IAssetFolderMutable> child;
    {
        std::lock_guard<std::recursive_mutex> lock(m_folderMutex);
        child = GetChildFolderByIdMutable(id);
    }
    Post(new AssetFolderCreateNotification(GetStore(), child));
    return child;
}

// Takes the folder out of the tree and touches no files; a root has no parent and is refused with
// 2. The caller must hold a shared pointer to this folder, as the removal drops the parent's
// reference and the notification code still uses the object.
int AssetFolderBase::Delete() {
    auto parent = ParentBase();
    if (!parent) return 2;
    const std::string id = GetFolderId();
    parent->RemoveChildById(id);
    Post(new AssetFolderDeleteNotification(GetStore(), id));
    return 0;
}

int AssetFolderBase::Rename(const std::wstring& newName) {
    std::lock_guard<std::recursive_mutex> lock(m_folderMutex);
    if (newName == GetDisplayName(true)) return 0;
    auto parent = ParentBase();
    auto store = GetStore();
    // A folder whose store is gone is matched by name, like most stores' folders.
    const bool usesIds = store && store->UsesFolderIds();
    std::shared_ptr<IAssetFolderMutable> sibling;
    // This locks the parent while this folder's mutex is held, the child-before-parent order. In a
    // store that uses folder ids, siblings may share a name, so the check is skipped.
    if (parent && !usesIds) sibling = parent->GetChildFolderMutable(newName);
    if (!parent || sibling) return 2;
    SetDisplayName(newName);
    UpdateFullPath();
    {
        // UpdateFullPath re-keyed just the maps below this folder; the parent's map still lists it
        // under its old id.
        std::lock_guard<std::recursive_mutex> parentLock(parent->m_folderMutex);
        parent->RekeyChildren();
    }
    Post(new AssetFolderAttributeUpdateNotification(store, shared_from_this(), GetFolderId()));
    return 0;
}

int AssetFolderBase::MoveTo(const std::shared_ptr<IAssetFolderMutable>& destination) {
    auto parent = ParentBase();
    if (parent && destination && static_cast<IAssetFolderMutable*>(parent.get()) == destination.get()) return 0;
    auto store = GetStore();
    const bool usesIds = store && store->UsesFolderIds();
    std::shared_ptr<IAssetFolderMutable> clash;
    // A name already taken at the destination refuses the move, whereas AddChildFolder would
    // number the newcomer.
    if (destination && !usesIds) clash = destination->GetChildFolderMutable(GetDisplayName(true));
    auto target = std::dynamic_pointer_cast<AssetFolderBase>(destination);
    // A folder cannot go below itself, and cannot leave its store: in both cases it
    // would drop out of every tree.
    const bool acceptable = parent && target && !clash && !IsSelfOrAncestorOf(target.get()) &&
                            target->GetStore().get() == store.get();
    if (acceptable) {
        // Holds the folder alive between leaving one parent's map and entering the other's.
        auto self = shared_from_this();
        parent->RemoveChildById(GetFolderId());
        if (target->AddChildFolder(self)) {
            Post(new AssetFolderMoveNotification(store, self));
            return 0;
        }
        parent->AddChildFolder(self);  // put it back where it was
    }
    DV_ERROR("Couldn't move folder %s[%s] under %s\n",
             DrovaneStringUtilities::WStringToUTF8(GetDisplayName(true)).c_str(), GetFolderId().c_str(),
             destination ? destination->GetFolderId().c_str() : "[Not Found]");
    return 2;
}

bool AssetFolderBase::BeginWrite(const std::shared_ptr<IAssetFolder>&, const IProgressPresenterPtr&,
                                 const ILoggerPtr&) {
    return true;
}

int AssetFolderBase::EndWrite(const std::shared_ptr<IAssetFolder>&, const IProgressPresenterPtr&, const ILoggerPtr&) {
    Post(new AssetStoreUpdateContentNotification(GetStore(), std::set<std::string>{GetFolderId()}));
    return 0;
}

AddAssetResult AssetFolderBase::AddAsset(const std::shared_ptr<IAsset>&, const IProgressPresenterPtr&,
                                         const ILoggerPtr&, const ICancelablePtr&, const std::string&) {
    return AddAssetResult{AddStatus::NotWritten, std::string()};
}

// Changes the argument in place and also returns it: with "Inbox" and "Inbox (1)" present, "Inbox"
// becomes "Inbox (2)". The name is not reserved, so it is known to be free only at the time of the
// lookup.
std::wstring AssetFolderBase::MakeUniqueChildName(std::wstring& name) {
    if (!GetChildFolderMutable(name)) return name;
    unsigned n = 1;
    while (GetChildFolderMutable(name + L" (" + std::to_wstring(n) + L")")) ++n;
    name += L" (" + std::to_wstring(n) + L")";
    return name;
}

// The value is stored before posting, so a receiver reads the new one. shared_from_this needs an
// owning shared pointer, so this cannot be called from a constructor.
void AssetFolderBase::SetAttributes(uint16_t attributes) {
    m_attributes.store(attributes);
    Post(new AssetFolderAttributeUpdateNotification(GetStore(), shared_from_this(), GetFolderId()));
}

}  // namespace DrovaneMIMEEngineCommon
