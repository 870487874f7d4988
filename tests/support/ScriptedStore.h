#pragma once
// Small scripted stores for tests of the store and folder bases and of the export:
//
// - ScriptedSourceStore / ScriptedSourceFolder: a source store whose folders yield
//   a scripted list of items, unreadable items and failures.
// - ScriptedOutputStore / ScriptedOutputFolder: an output store whose folders
//   record every asset written into them and can be told to fail.
//
// Both stores follow the usual open protocol; their folder trees are built by the
// test (before or after opening) with AddFolder / CreateAssetFolder.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/AssetFolderBase.h"
#include "engine/AssetStoreBase.h"
#include "engine/IOutputStoreProvider.h"
#include "engine/Notifications.h"

namespace menvara::test {

using namespace DrovaneMIMEEngineCommon;

// ---- Assets -------------------------------------------------------------------------

// One scripted item of a source folder.
struct ScriptedItem {
    QueryStatus status = QueryStatus::Ok;
    int kind = AssetType::Email;         // AssetType of the asset made for status 0
    std::wstring description = L"item";  // GetDescription / GetFileName of the asset
    std::string body = "body";           // what the asset's writers put out
    std::string text;                    // query-result text handed to AddAsset
    uint64_t count = 1;                  // progress step of the result
    int writeStatus = 0;                 // answer of the asset's own writer
    bool throwOnCurrent = false;         // Current() raises std::runtime_error at this item
    QueryDisposition disposition = QueryDisposition::Handle;  // disposition of the query result
    std::wstring damage;                 // reported with ReportItemDamage when the item is read
};

// An asset of any of the five kinds (mail, contact, event, task, note); its writers
// put out `body`.
std::shared_ptr<IAsset> MakeScriptedAsset(const ScriptedItem& item);

// Items "item 1" ... "item n" of the given kind.
std::vector<ScriptedItem> MakeItems(int n, int kind = AssetType::Email);

// ---- Source side ----------------------------------------------------------------------

class ScriptedSourceStore;

class ScriptedSourceFolder : public AssetFolderBase {
public:
    ScriptedSourceFolder(const std::wstring& name, const std::shared_ptr<IAssetStoreMutable>& store,
                         const std::shared_ptr<AssetFolderBase>& parent, int folderType);

    std::shared_ptr<IAssetIterator> CreateIterator(uint32_t flags, const IProgressPresenterPtr& presenter,
                                                   const ICancelablePtr& cancel, const ILoggerPtr& logger) override;
    // Counts the scripted items.
    int Refresh() override;
    int RefreshSubFolders() override;

    void SetItems(std::vector<ScriptedItem> items);
    const std::vector<ScriptedItem>& Items() const { return m_items; }
    void SetFolderTypeForTest(int folderType) { SetFolderType(folderType); }
    void SetItemCountForTest(int64_t count) { SetItemCount(count); }
    // The base id (from the full path), or fixedId when set.
    std::string GetFolderId() const override;

    std::string fixedId;         // an id that does not follow the folder's name or place
    // Failure switches.
    bool noIterator = false;     // CreateIterator answers empty
    int beginStatus = 0;         // Begin answers this
    int itemCountStatus = 0;     // the iterator's GetItemCount answers this
    int refreshSubFoldersCalls = 0;

private:
    std::vector<ScriptedItem> m_items;
};

using ScriptedSourceFolderPtr = std::shared_ptr<ScriptedSourceFolder>;

class ScriptedSourceStore : public AssetStoreBase {
public:
    static std::shared_ptr<ScriptedSourceStore> Create(const std::wstring& displayName = L"Source",
                                                       const std::string& path = "/source/archive.olm",
                                                       const std::string& databasePath = "");

    OpenStatus OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel, const ILoggerPtr& logger,
                         bool createFolders, bool secondFlag, const StoreOpenHandle& handle1,
                         const StoreOpenHandle& handle2) override;
    // Makes the root folder when there is none.
    OpenStatus BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                               const ILoggerPtr& logger) override;
    bool SupportsFolderType(int) const override { return true; }
    bool UsesFolderIds() const override { return usesFolderIds; }

    // Opens with no presenter, cancel object or logger; answers OpenStore's answer.
    OpenStatus Open();
    std::shared_ptr<ScriptedSourceFolder> Root();
    // A new folder below `parent` (the root when empty), attached with AddChildFolder.
    std::shared_ptr<ScriptedSourceFolder> AddFolder(const std::shared_ptr<AssetFolderBase>& parent,
                                                    const std::wstring& name, int folderType = FolderType::Mail,
                                                    std::vector<ScriptedItem> items = {});

    std::recursive_mutex& StoreMutexForTest() { return StoreMutex(); }

    std::vector<std::wstring> GetOpenProblems() const override { return openProblems; }
    std::wstring GetOpenIncompleteness() const override { return openIncompleteness; }
    int64_t GetOpenLostItemCount() const override { return openLostItems; }

    bool usesFolderIds = false;
    OpenStatus buildStatus = OpenStatus::Ok;  // BuildFolderTree answers this
    std::vector<std::wstring> openProblems;  // GetOpenProblems answers these
    std::wstring openIncompleteness;         // GetOpenIncompleteness answers this
    int64_t openLostItems = 0;               // GetOpenLostItemCount answers this

protected:
    using AssetStoreBase::AssetStoreBase;
};

using ScriptedSourceStorePtr = std::shared_ptr<ScriptedSourceStore>;

// A chain of `depth` mail folders below the store's root, each the only sub-folder
// of the one before. The links are weak and the answer owns every folder, so even a
// very deep chain is built and released without deep recursion (and without the
// full paths that nested folders would carry). Item counts start at 0.
std::vector<ScriptedSourceFolderPtr> AddFolderChain(const ScriptedSourceStorePtr& store, int depth);

// ---- Output side ------------------------------------------------------------------------

// What an output folder received through AddAsset.
struct RecordedAsset {
    int kind = 0;
    std::wstring description;
    std::string text;
    std::shared_ptr<IAsset> asset;
};

class ScriptedOutputFolder : public AssetFolderBase {
public:
    ScriptedOutputFolder(const std::wstring& name, const std::string& path,
                         const std::shared_ptr<IAssetStoreMutable>& store,
                         const std::shared_ptr<AssetFolderBase>& parent, int folderType);

    // Builds a ScriptedOutputFolder child, attaches it and answers it through the
    // base's notifying tail. Refuses (empty) when `refuseCreate` is set.
    std::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                           const std::string& id) override;
    bool BeginWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                    const ILoggerPtr& logger) override;
    int EndWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                 const ILoggerPtr& logger) override;
    // Records the asset and answers {0, ""}, or the scripted failure.
    AddAssetResult AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr& presenter,
                            const ILoggerPtr& logger, const ICancelablePtr& cancel, const std::string& text) override;

    std::vector<RecordedAsset> Written() const;
    std::vector<std::wstring> WrittenDescriptions() const;
    void SetFolderTypeForTest(int folderType) { SetFolderType(folderType); }

    // Failure switches.
    bool refuseCreate = false;                // CreateAssetFolder answers empty
    bool beginWriteAnswer = true;             // BeginWrite answers this
    std::optional<AddAssetResult> addResult;  // answer every AddAsset with this (nothing recorded)
    std::set<std::wstring> failDescriptions;  // AddAsset of these answers {7, "write failed"}
    bool throwOnAdd = false;                  // AddAsset raises std::runtime_error
    // Answers for the next AddAsset calls of an item, by description, used up one
    // per call (nothing is recorded for them); afterwards the item is written.
    std::map<std::wstring, std::vector<AddStatus>> answerSequence;
    int addCalls = 0;
    int beginWriteCalls = 0;
    int endWriteCalls = 0;

private:
    mutable std::mutex m_mutex;
    std::vector<RecordedAsset> m_written;
};

using ScriptedOutputFolderPtr = std::shared_ptr<ScriptedOutputFolder>;

class ScriptedOutputStore : public AssetStoreBase {
public:
    static std::shared_ptr<ScriptedOutputStore> Create(const std::wstring& displayName = L"Output",
                                                       const std::string& path = "/output",
                                                       int storeType = StoreType::Eml);

    OpenStatus OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel, const ILoggerPtr& logger,
                         bool createFolders, bool secondFlag, const StoreOpenHandle& handle1,
                         const StoreOpenHandle& handle2) override;
    OpenStatus BuildFolderTree(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel,
                               const ILoggerPtr& logger) override;
    bool SupportsFolderType(int) const override { return true; }
    bool UsesFolderIds() const override { return usesFolderIds; }
    // The root's child "Default <kind>", made when asked and allowed.
    std::shared_ptr<IAssetFolderMutable> GetDefaultFolderMutable(int kind, bool create) override;

    OpenStatus Open();
    std::shared_ptr<ScriptedOutputFolder> Root();
    // Every folder of the tree, depth first, the root first.
    std::vector<std::shared_ptr<ScriptedOutputFolder>> AllFolders();
    // All assets written anywhere in the store, in folder order.
    std::vector<RecordedAsset> AllWritten();

    bool usesFolderIds = false;
    bool noDefaultFolders = false;  // GetDefaultFolderMutable answers empty
    bool refuseCreateEverywhere = false;  // every folder made from now on refuses CreateAssetFolder

protected:
    using AssetStoreBase::AssetStoreBase;
};

using ScriptedOutputStorePtr = std::shared_ptr<ScriptedOutputStore>;

// Maps every item onto one scripted output store the way the general-format
// provider does: the mirrored source folder (MapAssetFolderRelative below the
// root), or the store's default folder of the item's kind.
class ScriptedProvider : public IOutputStoreProvider {
public:
    explicit ScriptedProvider(ScriptedOutputStorePtr store) : m_store(std::move(store)) {}

    std::shared_ptr<IAssetFolderMutable> GetOutputFolder(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                                         const std::shared_ptr<IAsset>& asset,
                                                         bool useDefaultFolders) override;
    std::vector<std::shared_ptr<IAssetStoreMutable>> GetOutputStores() override { return {m_store}; }
    int32_t CloseOutputStores(const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) override;

    std::set<std::wstring> unmapped;   // items (by description) that get no folder
    std::set<std::wstring> toDefault;  // items (by description) that go to the default folder
    int calls = 0;

private:
    ScriptedOutputStorePtr m_store;
};

// ---- Progress and cancel ----------------------------------------------------------------

// Records what the engine tells it; can be told to answer "cancelled".
class RecordingPresenter : public ICancelableProgressPresenter {
public:
    void Reserved1() override {}
    void Reserved2() override {}
    void SetItemTotal(int64_t total) override;
    void SetOverallTotal(int64_t total) override;
    void Advance(int64_t count) override;
    void SetCurrentLabel(const std::wstring& text) override;
    void SetOverallLabel(const std::wstring& text) override;
    void PostMessage(const std::wstring& text) override;
    void PostFilePath(const std::wstring& text) override;
    bool IsCancelled() override;
    void Cancel() override;

    // Cancel once IsCancelled has been asked this many times (0 = never by itself).
    int cancelAfterChecks = 0;

    std::mutex mutex;
    int64_t itemTotal = 0, overallTotal = 0, advanced = 0;
    int cancelChecks = 0;
    bool cancelled = false;
    std::vector<std::wstring> labels, overallLabels, messages, filePaths;
};

// ---- Notifications ------------------------------------------------------------------------

// Observes every store and folder notification while it lives. Notifications are
// delivered on the "main thread": call Drain() (which runs DrainMainThreadQueue)
// before looking at them.
class NotificationRecorder {
public:
    NotificationRecorder();
    ~NotificationRecorder();
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    // Delivers what is queued and answers everything received so far.
    std::vector<IDVNotificationPtr> Drain();
    // How many notifications of the class with this type id were received.
    size_t Count(uint64_t typeId);
    template <class T>
    std::vector<std::shared_ptr<T>> Of() {
        std::vector<std::shared_ptr<T>> out;
        for (const auto& n : Drain())
            if (auto t = std::dynamic_pointer_cast<T>(n)) out.push_back(t);
        return out;
    }
    void Clear();

private:
    struct Observer;
    std::shared_ptr<Observer> m_observer;
    std::vector<NotificationObserverEntryPtr> m_entries;
};

}  // namespace menvara::test
