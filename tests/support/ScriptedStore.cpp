/*
 * Plays both ends of a conversion in memory, with the outcomes fixed beforehand by data.
 * ScriptedItems placed in a source folder come out of its iterator as query results with small
 * assets; the provider picks an output folder for an asset, and that folder's AddAsset records it
 * or gives a scripted answer. Output folders copy the store's refusal flag when they are made, so
 * it has to be set before the store is opened. The presenter and the notification recorder collect
 * calls under a mutex, and the recorder runs the main thread queue before it is read.
 */
#include "tests/support/ScriptedStore.h"

#include <ostream>
#include <stdexcept>

#include "common/MainThread.h"
#include "common/StringUtilities.h"

namespace menvara::test {

// ---- Assets -------------------------------------------------------------------------

namespace {

// An email whose text is the item's body. The message id is built from the body too, so \"body 1\"
// gives \"<body 1@scripted>\" and two items with equal bodies share one id.
class ScriptedEmail : public EmailAssetBase {
public:
    explicit ScriptedEmail(const ScriptedItem& item) : m_item(item) {
        m_description = item.description;
        m_fileName = item.description;
        m_messageId = "<" + item.body + "@scripted>";
    }
    int64_t GetSize() const override { return static_cast<int64_t>(m_item.body.size()); }
    // The text is written before writeStatus is answered, so a scripted failure still leaves its
    // bytes in the stream.
    int WriteMboxEntry(std::ostream& out) override {
        out << "From scripted\n" << m_item.body << "\n";
        return m_item.writeStatus;
    }
    // A null stream or a short write answers 2 whatever the script says; writeStatus counts only
    // once the whole body has gone out.
    int WriteTo(const DVDataStreamOutPtr& out) override {
        if (!out) return 2;
        out->Lock();
        int64_t n = out->Write(m_item.body.data(), m_item.body.size());
        out->Unlock();
        return n == static_cast<int64_t>(m_item.body.size()) ? m_item.writeStatus : 2;
    }
    // Conversion to PST is not scripted: it answers 2 even when writeStatus is 0, as do the PST
    // and XML conversions of the other assets here.
    int ConvertToPST(PSTConversionContext&, const PSTMessagePtr&) override { return 2; }

private:
    ScriptedItem m_item;
};

// A contact whose id is the item's body, so items with equal bodies look like the same contact to
// code that compares ids.
class ScriptedContact : public ContactAssetBase {
public:
    explicit ScriptedContact(const ScriptedItem& item) : m_item(item) {
        m_description = item.description;
        m_fileName = item.description;
        m_id = item.body;
    }
    int64_t GetSize() const override { return static_cast<int64_t>(m_item.body.size()); }
    int ConvertToXML(std::ostream&) override { return 2; }
    // Writes just enough of a card to find the body again in the output. The unnamed int has no
    // effect on the text.
    int WriteVCard(std::ostream& out, int) override {
        out << "BEGIN:VCARD\r\nFN:" << m_item.body << "\r\nEND:VCARD\r\n";
        return m_item.writeStatus;
    }
    int ConvertToPST(PSTConversionContext&, const PSTMessagePtr&) override { return 2; }

private:
    ScriptedItem m_item;
};

// An event whose id is the item's body, as for the contact.
class ScriptedEvent : public CalendarAssetBase {
public:
    explicit ScriptedEvent(const ScriptedItem& item) : m_item(item) {
        m_description = item.description;
        m_fileName = item.description;
        m_id = item.body;
    }
    int64_t GetSize() const override { return static_cast<int64_t>(m_item.body.size()); }
    int ConvertToXML(std::ostream&) override { return 2; }
    // Writes a bare VEVENT; the enclosing VCALENDAR is not part of the output.
    int WriteICS(std::ostream& out, int) override {
        out << "BEGIN:VEVENT\r\nSUMMARY:" << m_item.body << "\r\nEND:VEVENT\r\n";
        return m_item.writeStatus;
    }
    int ConvertToPST(PSTConversionContext&, const PSTMessagePtr&) override { return 2; }

private:
    ScriptedItem m_item;
};

// Unlike the contact and the event, a task sets no id from its body.
class ScriptedTask : public TaskAssetBase {
public:
    explicit ScriptedTask(const ScriptedItem& item) : m_item(item) {
        m_description = item.description;
        m_fileName = item.description;
    }
    int64_t GetSize() const override { return static_cast<int64_t>(m_item.body.size()); }
    int ConvertToXML(std::ostream&) override { return 2; }
    int WriteICS(std::ostream& out, int, int) override {
        out << "BEGIN:VTODO\r\nSUMMARY:" << m_item.body << "\r\nEND:VTODO\r\n";
        return m_item.writeStatus;
    }
    int ConvertToPST(PSTConversionContext&, const PSTMessagePtr&) override { return 2; }

private:
    ScriptedItem m_item;
};

// Implements the note interface directly, without an asset base class, and so answers the
// description and file name from the item itself.
class ScriptedNote : public INoteAsset {
public:
    explicit ScriptedNote(const ScriptedItem& item) : m_item(item) {}
    std::wstring GetDescription() const override { return m_item.description; }
    std::wstring GetFileName() const override { return m_item.description; }
    int64_t GetSize() const override { return static_cast<int64_t>(m_item.body.size()); }
    int ConvertToXML(std::ostream&) override { return 2; }
    // Writes the body; a non-zero writeStatus makes it answer false.
    bool WriteNote(std::ostream& out) override {
        out << m_item.body;
        return m_item.writeStatus == 0;
    }

private:
    ScriptedItem m_item;
};

// Carries the item's count, text and status to the base class and adds the scripted disposition,
// so a test can pair a status with a disposition freely.
class ScriptedQueryResult : public NewAssetQueryResult {
public:
    ScriptedQueryResult(std::shared_ptr<IAsset> asset, const ScriptedItem& item)
        : NewAssetQueryResult(std::move(asset), item.count, item.text, item.status),
          m_disposition(item.disposition) {}
    QueryDisposition GetDisposition() const override { return m_disposition; }

private:
    QueryDisposition m_disposition;
};

// Walks a copy of the folder's scripted items.
class ScriptedIterator : public IAssetIterator {
public:
    ScriptedIterator(std::vector<ScriptedItem> items, int64_t folderCount, int beginStatus, int countStatus)
        : m_items(std::move(items)), m_folderCount(folderCount), m_beginStatus(beginStatus),
          m_countStatus(countStatus) {}

    // Only the first call answers beginStatus; later calls answer 0. After a failed start
    // HasCurrent still stays false, because it checks beginStatus as well.
    int Begin() override {
        if (m_begun) return 0;
        m_begun = true;
        if (m_beginStatus != 0) return m_beginStatus;
        m_position = 0;
        return 0;
    }
    int Close() override { return 0; }
    // Does not move the position: after a scripted exception the same item throws again until
    // Increment is called. Without a current item the answer is an Unreadable result with no
    // asset.
    std::shared_ptr<IAssetQueryResult> Current() override {
        if (!HasCurrent())
            return std::make_shared<NewAssetQueryResult>(nullptr, 0, std::string(), QueryStatus::Unreadable);
        const ScriptedItem& item = m_items[m_position];
        // Comes before the damage report, so an item scripted to throw reports no damage. The
        // number in the text counts from 0: the third item gives \"scripted failure reading 2\".
        if (item.throwOnCurrent) throw std::runtime_error("scripted failure reading " + std::to_string(m_position));
        if (!item.damage.empty()) ReportItemDamage(item.damage, CurrentConversionLog());
        // An item with a status other than Ok has no asset, but its count, text and disposition
        // still reach the caller.
        auto asset = item.status == QueryStatus::Ok ? MakeScriptedAsset(item) : nullptr;
        return std::make_shared<ScriptedQueryResult>(asset, item);
    }
    // Stops at the end, so extra calls leave HasCurrent false and never move past the list.
    void Increment() override {
        if (m_position < m_items.size()) ++m_position;
    }
    bool HasCurrent() override { return m_begun && m_beginStatus == 0 && m_position < m_items.size(); }
    int GetItemCount(int64_t& count) override {
        // The count is set even when the status reports a failure. It is the folder's count from
        // when the iterator was made, not the length of the list walked here.
        count = m_folderCount;
        return m_countStatus;
    }

private:
    std::vector<ScriptedItem> m_items;
    int64_t m_folderCount;
    int m_beginStatus;
    int m_countStatus;
    bool m_begun = false;
    size_t m_position = 0;
};

}  // namespace

// Builds the asset class that matches the item's kind. An unknown kind throws, and for an item in
// a folder that happens when the iterator reaches it, not when the item is added.
std::shared_ptr<IAsset> MakeScriptedAsset(const ScriptedItem& item) {
    switch (item.kind) {
        case AssetType::Email: return std::make_shared<ScriptedEmail>(item);
        case AssetType::Contact: return std::make_shared<ScriptedContact>(item);
        case AssetType::CalendarEvent: return std::make_shared<ScriptedEvent>(item);
        case AssetType::Task: return std::make_shared<ScriptedTask>(item);
        case AssetType::Note: return std::make_shared<ScriptedNote>(item);
        default: throw std::invalid_argument("no scripted asset of kind " + std::to_string(item.kind));
    }
}

// Numbers from 1: MakeItems(2, kind) gives \"item 1\" with \"body 1\" and \"item 2\" with \"body
// 2\". With n of 0 or less the list is empty.
std::vector<ScriptedItem> MakeItems(int n, int kind) {
    std::vector<ScriptedItem> items;
    for (int i = 1; i <= n; ++i) {
        ScriptedItem item;
        item.kind = kind;
        item.description = L"item " + std::to_wstring(i);
        item.body = "body " + std::to_string(i);
        items.push_back(item);
    }
    return items;
}

// ---- Source side ----------------------------------------------------------------------

ScriptedSourceFolder::ScriptedSourceFolder(const std::wstring& name, const std::shared_ptr<IAssetStoreMutable>& store,
                                           const std::shared_ptr<AssetFolderBase>& parent, int folderType)
    : AssetFolderBase(name, std::string(), store, parent, false) {
    // The folderType argument counts only with a parent; a folder made without one keeps the type
    // its base class gave it.
    if (parent) SetFolderType(folderType);
}

std::shared_ptr<IAssetIterator> ScriptedSourceFolder::CreateIterator(uint32_t, const IProgressPresenterPtr&,
                                                                     const ICancelablePtr&, const ILoggerPtr&) {
    // Lets a test see how a caller copes with a folder that gives no iterator at all, as opposed
    // to one whose Begin fails.
    if (noIterator) return nullptr;
    return std::make_shared<ScriptedIterator>(m_items, GetItemCount(), beginStatus, itemCountStatus);
}

// A non-empty fixedId replaces the computed id, which lets a test choose the id, even the same one
// for two folders.
std::string ScriptedSourceFolder::GetFolderId() const {
    return fixedId.empty() ? AssetFolderBase::GetFolderId() : fixedId;
}

// Takes the count from the scripted list, so a count set by other means is overwritten here.
int ScriptedSourceFolder::Refresh() {
    SetItemCount(static_cast<int64_t>(m_items.size()));
    return 0;
}

int ScriptedSourceFolder::RefreshSubFolders() {
    // Held across the base call too, so the counter and the refresh it counts belong together. The
    // mutex is recursive, so the same thread may lock it again further down.
    std::lock_guard<std::recursive_mutex> lock(FolderMutex());
    ++refreshSubFoldersCalls;
    return AssetFolderBase::RefreshSubFolders();
}

void ScriptedSourceFolder::SetItems(std::vector<ScriptedItem> items) {
    m_items = std::move(items);
    // Brings the stored item count in line with the new list, since CreateIterator hands that
    // count on.
    Refresh();
}

std::shared_ptr<ScriptedSourceStore> ScriptedSourceStore::Create(const std::wstring& displayName,
                                                                 const std::string& path,
                                                                 const std::string& databasePath) {
    std::shared_ptr<ScriptedSourceStore> store(
        new ScriptedSourceStore(path, displayName, StoreType::OlmArchive, databasePath));
    // The root is made only now because it takes a shared_ptr to the store, which must therefore
    // already be owned by one.
    store->SetRootFolder(std::make_shared<ScriptedSourceFolder>(L"", store, nullptr, FolderType::StoreRoot));
    return store;
}

OpenStatus ScriptedSourceStore::OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                          const ILoggerPtr& logger, bool createFolders, bool secondFlag,
                                          const StoreOpenHandle& handle1, const StoreOpenHandle& handle2) {
    return OpenStoreWithProtocol(presenter, cancel, logger, createFolders, secondFlag, handle1, handle2, nullptr);
}

OpenStatus ScriptedSourceStore::BuildFolderTree(const IProgressPresenterPtr&, const ICancelablePtr&,
                                                const ILoggerPtr&) {
    // A scripted failure is answered before the tree is touched. Otherwise an existing root stays,
    // with the folders a test has added to it; a new one is made only when there is none.
    if (buildStatus != OpenStatus::Ok) return buildStatus;
    if (!GetRootFolderMutable())
        SetRootFolder(std::make_shared<ScriptedSourceFolder>(L"", shared_from_this(), nullptr, FolderType::StoreRoot));
    return OpenStatus::Ok;
}

// Opens without presenter, cancel object, logger or handles, and with createFolders false, where
// the output store's Open passes true.
OpenStatus ScriptedSourceStore::Open() { return OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr); }

std::shared_ptr<ScriptedSourceFolder> ScriptedSourceStore::Root() {
    return std::dynamic_pointer_cast<ScriptedSourceFolder>(GetRootFolderMutable());
}

// A null parent means the root. The items are set before the folder is attached, so it enters the
// tree with its count in place. The answer is null when the parent does not take the child.
std::shared_ptr<ScriptedSourceFolder> ScriptedSourceStore::AddFolder(const std::shared_ptr<AssetFolderBase>& parent,
                                                                     const std::wstring& name, int folderType,
                                                                     std::vector<ScriptedItem> items) {
    std::shared_ptr<AssetFolderBase> under = parent ? parent : std::shared_ptr<AssetFolderBase>(Root());
    auto folder = std::make_shared<ScriptedSourceFolder>(name, shared_from_this(), under, folderType);
    folder->SetItems(std::move(items));
    if (!under->AddChildFolder(folder)) return nullptr;
    return folder;
}

namespace {

// A folder whose only child is next. The link is weak, so links do not own each other: with owning
// pointers, releasing the first link of a long chain would release the rest in nested destructor
// calls, one level for each folder.
class ChainFolder : public ScriptedSourceFolder {
public:
    using ScriptedSourceFolder::ScriptedSourceFolder;
    std::vector<std::shared_ptr<IAssetFolder>> GetChildFolders() override {
        if (auto n = next.lock()) return {n};
        return {};
    }
    // Answers by the same rule as GetChildFolders: a link that is gone counts as no child.
    size_t GetChildFolderCount() const override { return next.expired() ? 0 : 1; }
    std::weak_ptr<IAssetFolder> next;
};

}  // namespace

// Builds a tree of the given depth with one folder on each level. The caller must keep the
// returned vector while the chain is in use, since it is what owns the lower links; once they are
// released, next expires and the chain ends there.
std::vector<ScriptedSourceFolderPtr> AddFolderChain(const ScriptedSourceStorePtr& store, int depth) {
    std::vector<ScriptedSourceFolderPtr> chain;
    std::shared_ptr<ChainFolder> last;
    for (int i = 0; i < depth; ++i) {
        // Made without a parent, so no folder carries the path of all above it.
        auto link = std::make_shared<ChainFolder>(L"level " + std::to_wstring(i + 1), store, nullptr, FolderType::Mail);
        // Needed because the constructor ignores folderType when there is no parent.
        link->SetFolderTypeForTest(FolderType::Mail);
        link->SetItemCountForTest(0);
        // Only level 1 is attached to the root. With a depth of 3, level 2 is reached through next
        // of level 1, and level 3 through next of level 2.
        if (last) last->next = link;
        else store->Root()->AddChildFolder(link);
        last = link;
        chain.push_back(link);
    }
    return chain;
}

// ---- Output side ------------------------------------------------------------------------

ScriptedOutputFolder::ScriptedOutputFolder(const std::wstring& name, const std::string& path,
                                           const std::shared_ptr<IAssetStoreMutable>& store,
                                           const std::shared_ptr<AssetFolderBase>& parent, int folderType)
    : AssetFolderBase(name, path, store, parent, false) {
    // As on the source side, the type is set only for a folder with a parent.
    if (parent) SetFolderType(folderType);
}

std::shared_ptr<IAssetFolderMutable> ScriptedOutputFolder::CreateAssetFolder(const std::wstring& name, int folderType,
                                                                             const std::string& id) {
    (void)id;  // the child's id follows from its name and place
    if (refuseCreate) return nullptr;
    auto store = std::dynamic_pointer_cast<ScriptedOutputStore>(GetStoreMutable());
    auto child = std::make_shared<ScriptedOutputFolder>(name, GetPath() + "/" + DrovaneStringUtilities::WStringToUTF8(name),
                                                        GetStoreMutable(), shared_from_this(), folderType);
    // The refusal is copied into the child when it is made, so changing the store's flag later
    // leaves existing folders as they are.
    if (store && store->refuseCreateEverywhere) child->refuseCreate = true;
    // A child that could not be attached is dropped and the caller gets null, the same answer as
    // for a scripted refusal.
    if (!AddChildFolder(child)) return nullptr;
    // The child may have been given another name (and so another id) when one of
    // the same name existed: look it up by the id it really has.
    return AssetFolderBase::CreateAssetFolder(name, folderType, child->GetFolderId());
}

bool ScriptedOutputFolder::BeginWrite(const std::shared_ptr<IAssetFolder>&, const IProgressPresenterPtr&,
                                      const ILoggerPtr&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted before the answer is given, so a refused start shows up in beginWriteCalls as well.
    ++beginWriteCalls;
    return beginWriteAnswer;
}

int ScriptedOutputFolder::EndWrite(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                   const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) {
    {
        // The lock ends before the base class runs. A std::mutex cannot be taken twice by one
        // thread, so base code that came back to a locking method of this folder would otherwise
        // hang.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++endWriteCalls;
    }
    return AssetFolderBase::EndWrite(sourceFolder, presenter, logger);
}

// The checks run from the broadest script to the narrowest: an exception, one fixed result for all
// calls, a missing asset, a description that fails, then a list of answers for a description. Only
// an asset that passes them all is recorded, so a Written status from addResult or a list leaves
// no entry in m_written. addCalls counts every call, including those that throw.
AddAssetResult ScriptedOutputFolder::AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr&,
                                              const ILoggerPtr&, const ICancelablePtr&, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++addCalls;
    if (throwOnAdd) throw std::runtime_error("scripted failure writing");
    if (addResult) return *addResult;
    if (!asset) return AddAssetResult{AddStatus::NotWritten, "no asset"};
    if (failDescriptions.count(asset->GetDescription()) != 0)
        return AddAssetResult{AddStatus::WriterFailed, "write failed"};
    // Each answer is used once, from the front. With two failures listed for \"item 1\", the first
    // two attempts get them and the third is recorded as written, which shows whether a caller
    // retries.
    auto scripted = answerSequence.find(asset->GetDescription());
    if (scripted != answerSequence.end() && !scripted->second.empty()) {
        const AddStatus answer = scripted->second.front();
        scripted->second.erase(scripted->second.begin());
        return AddAssetResult{answer, "scripted answer"};
    }
    // The record shares ownership of the asset, so a test can still look into it after the run has
    // let go of it.
    m_written.push_back(RecordedAsset{asset->GetAssetType(), asset->GetDescription(), text, asset});
    return AddAssetResult{AddStatus::Written, std::string()};
}

// Answers a copy made under the lock, so the caller can walk it while other threads go on adding.
std::vector<RecordedAsset> ScriptedOutputFolder::Written() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

std::vector<std::wstring> ScriptedOutputFolder::WrittenDescriptions() const {
    std::vector<std::wstring> out;
    // Goes through Written, which takes the lock; locking here as well would block on the same
    // mutex.
    for (const auto& w : Written()) out.push_back(w.description);
    return out;
}

// Sets no root, in contrast to the source store's Create; BuildFolderTree makes it.
std::shared_ptr<ScriptedOutputStore> ScriptedOutputStore::Create(const std::wstring& displayName,
                                                                 const std::string& path, int storeType) {
    return std::shared_ptr<ScriptedOutputStore>(new ScriptedOutputStore(path, displayName, storeType, ""));
}

OpenStatus ScriptedOutputStore::OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                                          const ILoggerPtr& logger, bool createFolders, bool secondFlag,
                                          const StoreOpenHandle& handle1, const StoreOpenHandle& handle2) {
    return OpenStoreWithProtocol(presenter, cancel, logger, createFolders, secondFlag, handle1, handle2, nullptr);
}

OpenStatus ScriptedOutputStore::BuildFolderTree(const IProgressPresenterPtr&, const ICancelablePtr&,
                                                const ILoggerPtr&) {
    if (!GetRootFolderMutable()) {
        auto root = std::make_shared<ScriptedOutputFolder>(GetDisplayName(), GetPath(), shared_from_this(), nullptr,
                                                           FolderType::StoreRoot);
        // The root takes the refusal flag at this point, and folders made below it take it in
        // CreateAssetFolder.
        root->refuseCreate = refuseCreateEverywhere;
        SetRootFolder(root);
    }
    return OpenStatus::Ok;
}

// Finds or makes the folder for one kind directly under the root, named by its number: kind 3
// gives \"Default 3\". The root mutex is held from lookup to creation, so two threads asking for
// the same kind get one folder. The answer is null when default folders are switched off, there is
// no root, or the folder is missing and create is false.
std::shared_ptr<IAssetFolderMutable> ScriptedOutputStore::GetDefaultFolderMutable(int kind, bool create) {
    std::lock_guard<std::recursive_mutex> lock(RootMutex());
    auto root = Root();
    if (noDefaultFolders || !root) return nullptr;
    const std::wstring name = L"Default " + std::to_wstring(kind);
    if (auto existing = root->GetChildFolderMutable(name)) return existing;
    if (!create) return nullptr;
    auto folder = std::make_shared<ScriptedOutputFolder>(name, GetPath() + "/default", shared_from_this(), root,
                                                         FolderType::Ordinary);
    if (!root->AddChildFolder(folder)) return nullptr;
    return folder;
}

OpenStatus ScriptedOutputStore::Open() { return OpenStore(nullptr, nullptr, nullptr, true, false, nullptr, nullptr); }

std::shared_ptr<ScriptedOutputFolder> ScriptedOutputStore::Root() {
    return std::dynamic_pointer_cast<ScriptedOutputFolder>(GetRootFolderMutable());
}

// Walks depth first, a parent before its children. A folder of another class is left out of the
// list, but its children are still visited.
std::vector<std::shared_ptr<ScriptedOutputFolder>> ScriptedOutputStore::AllFolders() {
    std::vector<std::shared_ptr<ScriptedOutputFolder>> out;
    std::function<void(const std::shared_ptr<IAssetFolderMutable>&)> walk =
        [&](const std::shared_ptr<IAssetFolderMutable>& folder) {
            if (auto scripted = std::dynamic_pointer_cast<ScriptedOutputFolder>(folder)) out.push_back(scripted);
            for (const auto& child : folder->GetChildFoldersMutable()) walk(child);
        };
    if (auto root = GetRootFolderMutable()) walk(root);
    return out;
}

// The order follows the folders, not the time of writing. Entries are moved out of the copy that
// Written returns, so the folders keep their own records.
std::vector<RecordedAsset> ScriptedOutputStore::AllWritten() {
    std::vector<RecordedAsset> out;
    for (const auto& folder : AllFolders())
        for (auto& w : folder->Written()) out.push_back(std::move(w));
    return out;
}

// An asset listed in unmapped gets no folder, even if toDefault lists it too. Default folders are
// chosen by asset type; otherwise the source folder is mapped to a place below the output root.
// calls also counts requests that end in null.
std::shared_ptr<IAssetFolderMutable> ScriptedProvider::GetOutputFolder(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                                                       const std::shared_ptr<IAsset>& asset,
                                                                       bool useDefaultFolders) {
    ++calls;
    if (!asset || unmapped.count(asset->GetDescription()) != 0) return nullptr;
    if (useDefaultFolders || toDefault.count(asset->GetDescription()) != 0)
        return m_store->GetDefaultFolderMutable(asset->GetAssetType(), true);
    std::shared_ptr<IAssetFolderMutable> base = m_store->GetRootFolderMutable();
    return m_store->MapAssetFolderRelative(sourceFolder, base, true);
}

// Answers 0 whatever closing the store gave.
int32_t ScriptedProvider::CloseOutputStores(const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) {
    m_store->CloseStore(presenter, logger);
    return 0;
}

// ---- Progress and cancel ----------------------------------------------------------------

void RecordingPresenter::SetItemTotal(int64_t total) {
    // The methods of this class share one mutex, so reports from several threads do not race with
    // each other. A total replaces the one before it.
    std::lock_guard<std::mutex> lock(mutex);
    itemTotal = total;
}
void RecordingPresenter::SetOverallTotal(int64_t total) {
    std::lock_guard<std::mutex> lock(mutex);
    overallTotal = total;
}
void RecordingPresenter::Advance(int64_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    // Adds up the steps, so two calls with 2 and 3 leave 5.
    advanced += count;
}
void RecordingPresenter::SetCurrentLabel(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(mutex);
    // Labels, messages and paths are appended, which keeps the whole sequence for a test and not
    // just the last text.
    labels.push_back(text);
}
void RecordingPresenter::SetOverallLabel(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(mutex);
    overallLabels.push_back(text);
}
void RecordingPresenter::PostMessage(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(text);
}
void RecordingPresenter::PostFilePath(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(mutex);
    filePaths.push_back(text);
}
// Can cancel by itself after a set number of checks: with cancelAfterChecks at 3 the first two
// calls answer false, the third and later ones true. A value of 0 turns this off, and Cancel then
// decides alone.
bool RecordingPresenter::IsCancelled() {
    std::lock_guard<std::mutex> lock(mutex);
    ++cancelChecks;
    if (cancelAfterChecks > 0 && cancelChecks >= cancelAfterChecks) cancelled = true;
    return cancelled;
}
void RecordingPresenter::Cancel() {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
}

// ---- Notifications ------------------------------------------------------------------------

struct NotificationRecorder::Observer : IDVNotificationObserver {
    void OnNotification(const IDVNotificationPtr& notification) override {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(notification);
    }
    std::mutex mutex;
    std::vector<IDVNotificationPtr> received;
};

// Registers one observer under several types, with a separate entry for each, and keeps the
// entries so that the destructor can switch them off. Types outside the list are not recorded, so
// Count gives 0 for them.
NotificationRecorder::NotificationRecorder() : m_observer(std::make_shared<Observer>()) {
    DrainMainThreadQueue();  // nothing from before this recorder
    for (uint64_t type : {AssetStoreOpenNotification::TypeId(), AssetStoreCloseNotification::TypeId(),
                          AssetFolderCreateNotification::TypeId(), AssetStoreUpdateContentNotification::TypeId(),
                          AssetFolderDeleteNotification::TypeId(), AssetFolderAttributeUpdateNotification::TypeId(),
                          AssetFolderMoveNotification::TypeId()}) {
        auto entry = std::make_shared<NotificationObserverEntry>();
        entry->observer = m_observer;
        DVNotificationCenter::GetInstance().AddObserverEntry(type, entry);
        m_entries.push_back(entry);
    }
}

// Each entry is switched off and loses its observer under its own mutex. Only then is the queue
// run, so that deliveries still waiting are used up here and do not linger into the next test.
NotificationRecorder::~NotificationRecorder() {
    for (const auto& entry : m_entries) {
        std::lock_guard<std::mutex> lock(entry->mutex);
        entry->active = false;
        entry->observer.reset();
    }
    DrainMainThreadQueue();
}

// Runs the queue first, then locks: OnNotification takes the same mutex, so holding it while
// deliveries run would block. The list is copied and not emptied, so a second call gives the same
// notifications again; Clear empties it.
std::vector<IDVNotificationPtr> NotificationRecorder::Drain() {
    DrainMainThreadQueue();
    std::lock_guard<std::mutex> lock(m_observer->mutex);
    return m_observer->received;
}

// Counts everything since construction or the last Clear, including what the queue still held at
// the time of the call.
size_t NotificationRecorder::Count(uint64_t typeId) {
    size_t n = 0;
    for (const auto& notification : Drain()) n += notification->GetNotificationType() == typeId ? 1 : 0;
    return n;
}

void NotificationRecorder::Clear() {
    // Without this, notifications posted before Clear could arrive after it and be counted with
    // the next step of a test.
    DrainMainThreadQueue();
    std::lock_guard<std::mutex> lock(m_observer->mutex);
    m_observer->received.clear();
}

}  // namespace menvara::test
