/*
 * Checks how store notifications are typed, what they keep alive, and how the notification center
 * carries them to observers. Stub stores and folders supply identities, and ProbeNotification
 * gives the delivery tests a type of their own. A test registers an entry for a type and calls
 * Notify; the center queues a main-thread task, and the observer hears of it once
 * DrainMainThreadQueue runs. The center is a process-wide singleton whose observer lists outlive a
 * test, so the fixture drains the queue before and after, and the delivery tests switch their
 * entries off when done.
 */
#include "engine/Notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "common/MainThread.h"

using namespace DrovaneMIMEEngineCommon;

namespace {

// A store that does nothing; only its identity and lifetime matter here.
class StubStore : public IAssetStoreMutable {
public:
    uint64_t GetSenderTypeId() const override { return AssetStoreInterfaceId(); }
    std::wstring GetDisplayName() const override { return L"stub"; }
    std::string GetPath() const override { return "/stub"; }
    int GetStoreType() const override { return StoreType::Eml; }
    OpenStatus OpenStore(const IProgressPresenterPtr&, const ICancelablePtr&, const ILoggerPtr&, bool, bool,
                         const StoreOpenHandle&, const StoreOpenHandle&) override {
        return OpenStatus::Ok;
    }
    bool IsOpen() const override { return false; }
    int CloseStore(const IProgressPresenterPtr&, const ILoggerPtr&) override { return 0; }
    IAssetFolderPtr GetRootFolder(int) override { return nullptr; }
    IAssetFolderPtr GetDefaultFolder(int) override { return nullptr; }
    bool SupportsFolderType(int) const override { return true; }
    IAssetFolderPtr RetrieveFolder(const std::string&) override { return nullptr; }
    IAssetFolderPtr RetrieveFolderByPath(const std::vector<std::wstring>&) override { return nullptr; }
    bool UsesFolderIds() const override { return false; }
    int SetStorageLocations(const std::vector<ILocationBasePtr>&) override { return 2; }
    IAssetFolderMutablePtr GetRootFolderMutable() override { return nullptr; }
    IAssetFolderMutablePtr GetDefaultFolderMutable(int, bool) override { return nullptr; }
    IAssetFolderMutablePtr MapAssetFolder(const IAssetFolderPtr&, bool) override { return nullptr; }
    IAssetFolderMutablePtr MapAssetFolderRelative(const IAssetFolderPtr&, IAssetFolderMutablePtr&, bool) override {
        return nullptr;
    }
    IAssetFolderMutablePtr RetrieveFolderMutable(const std::string&) override { return nullptr; }
    IAssetFolderMutablePtr CreateAssetFolderUnder(const std::string&, const std::wstring&, int,
                                                  const std::string&) override {
        return nullptr;
    }
    IAssetFolderMutablePtr RetrieveFolderMutableByPath(const std::vector<std::wstring>&) override { return nullptr; }
};

// Serves as the folder argument of folder notifications. Its answers are fixed, with no parent and
// no store, so a notification's link to it can be tested apart from any tree.
class StubFolder : public IAssetFolder {
public:
    uint64_t GetSenderTypeId() const override { return AssetFolderInterfaceId(); }
    int GetFolderType() const override { return FolderType::Mail; }
    int64_t GetItemCount() const override { return -1; }
    int FolderReservedA() override { return 0; }
    int FolderReservedB() override { return 0; }
    std::wstring GetDisplayName(bool) const override { return L"Inbox"; }
    std::wstring GetFullPath() const override { return L"/Inbox/"; }
    std::string GetPath() const override { return {}; }
    IAssetFolderPtr GetParentFolder() const override { return nullptr; }
    IAssetStorePtr GetStore() const override { return nullptr; }
    int Refresh() override { return 0; }
    int RefreshSubFolders() override { return 0; }
    std::vector<IAssetFolderPtr> GetChildFolders() override { return {}; }
    size_t GetChildFolderCount() const override { return 0; }
    IAssetFolderPtr GetChildFolder(const std::wstring&) override { return nullptr; }
    IAssetFolderPtr GetChildFolderById(const std::string&) override { return nullptr; }
    std::string GetFolderId() const override { return "%2FInbox%2F"; }
    uint16_t GetAttributes() const override { return 0; }
    IAssetIteratorPtr CreateIterator(uint32_t, const IProgressPresenterPtr&, const ICancelablePtr&,
                                     const ILoggerPtr&) override {
        return nullptr;
    }
    int RetrieveAsset(const std::string&, const IProgressPresenterPtr&, const ILoggerPtr&, IAssetPtr&) override {
        return 2;
    }
    int FolderReservedC() override { return 2; }
};

// A notification type of its own, so observers added here never see what
// other tests post.
class ProbeNotification : public DVStoreNotificationBase {
public:
    using DVStoreNotificationBase::DVStoreNotificationBase;
    // The id belongs to the slot, not to the object: repeated calls with the same slot must give
    // the same value, or an observer registered under one call would miss a Notify that asks
    // again. The slot is static, so all probes share one type across the tests here.
    uint64_t GetNotificationType() const override { return NextNotificationTypeId(&s_slot); }
    static inline uint64_t s_slot = 0;
};

class RecordingObserver : public IDVNotificationObserver {
public:
    // Keeps the notification and the delivering thread at the same index in two vectors. There is
    // no lock, so a test may read them only when no other thread can be delivering.
    void OnNotification(const IDVNotificationPtr& n) override {
        received.push_back(n);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<IDVNotificationPtr> received;
    std::vector<std::thread::id> threads;
};

class NotificationsTest : public ::testing::Test {
protected:
    // Tasks left by an earlier test would be counted by PendingMainThreadTasks and could reach
    // this test's observers, so each test starts from an empty queue.
    void SetUp() override { DrainMainThreadQueue(); }
    void TearDown() override { DrainMainThreadQueue(); }

    // A fresh probe type with one recording observer entry.
    std::pair<std::shared_ptr<RecordingObserver>, NotificationObserverEntryPtr> Observe(uint64_t type) {
        auto observer = std::make_shared<RecordingObserver>();
        auto entry = std::make_shared<NotificationObserverEntry>();
        entry->observer = observer;
        DVNotificationCenter::GetInstance().AddObserverEntry(type, entry);
        return {observer, entry};
    }
};

TEST_F(NotificationsTest, EachClassHasItsOwnTypeId) {
    auto store = std::make_shared<StubStore>();
    auto folder = std::make_shared<StubFolder>();
    // Pairs an instance of each class with the id its static TypeId gives. A class that forgot to
    // override GetNotificationType would report its base's id and fail the comparison in the loop.
    const std::vector<std::pair<IDVNotificationPtr, uint64_t>> cases = {
        {std::make_shared<DVStoreNotificationBase>(store), DVStoreNotificationBase::TypeId()},
        {std::make_shared<AssetStoreOpenNotification>(store), AssetStoreOpenNotification::TypeId()},
        {std::make_shared<AssetStoreCloseNotification>(store), AssetStoreCloseNotification::TypeId()},
        {std::make_shared<AssetFolderCreateNotification>(store, folder), AssetFolderCreateNotification::TypeId()},
        {std::make_shared<AssetStoreUpdateContentNotification>(store, std::set<std::string>{"a"}),
         AssetStoreUpdateContentNotification::TypeId()},
        {std::make_shared<AssetFolderDeleteNotification>(store, "id"), AssetFolderDeleteNotification::TypeId()},
        {std::make_shared<AssetFolderAttributeUpdateNotification>(store, folder, "id"),
         AssetFolderAttributeUpdateNotification::TypeId()},
        {std::make_shared<AssetFolderMoveNotification>(store, folder), AssetFolderMoveNotification::TypeId()},
    };
    std::set<uint64_t> ids;
    for (const auto& [notification, id] : cases) {
        EXPECT_NE(id, 0u);
        EXPECT_EQ(notification->GetNotificationType(), id);
        // The set drops duplicates, so two classes sharing an id would leave it smaller than the
        // eight cases.
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), cases.size());
    // A second instance must report the id of the first, because observers are looked up by type
    // and not by object.
    EXPECT_EQ(std::make_shared<AssetStoreOpenNotification>(store)->GetNotificationType(),
              AssetStoreOpenNotification::TypeId());
}

TEST_F(NotificationsTest, CarriesTheStoreAsSenderAndKeepsItAlive) {
    auto store = std::make_shared<StubStore>();
    std::weak_ptr<StubStore> watch = store;
    auto folder = std::make_shared<StubFolder>();
    auto n = std::make_shared<AssetFolderAttributeUpdateNotification>(store, folder, "%2FInbox%2F");
    // After these resets the notification is the last possible owner of both objects, so what is
    // still alive shows which links are strong.
    store.reset();
    folder.reset();
    ASSERT_FALSE(watch.expired()) << "the sender keeps the store alive";
    // The sender is a strong pointer and GetStore a weak one, yet both lead to the same store.
    EXPECT_EQ(n->GetSender(), n->GetStore().lock());
    EXPECT_EQ(n->GetSender()->GetSenderTypeId(), AssetStoreInterfaceId());
    EXPECT_TRUE(n->GetFolder().expired()) << "the folder link is weak";
    // The id was stored as text, so it can still be read after the folder itself is gone.
    EXPECT_EQ(n->GetFolderId(), "%2FInbox%2F");
    // Dropping the notification releases the store, which proves that nothing else, such as the
    // center, had kept a reference.
    n.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(NotificationsTest, WithoutAStoreSenderAndStoreAreEmpty) {
    AssetFolderDeleteNotification n(nullptr, "gone");
    EXPECT_FALSE(n.GetSender());
    EXPECT_FALSE(n.GetStore().lock());
    EXPECT_EQ(n.GetFolderId(), "gone");
}

TEST_F(NotificationsTest, ContentUpdateCopiesTheFolderIds) {
    std::set<std::string> ids = {"%2FA%2F", "%2FB%2F"};
    AssetStoreUpdateContentNotification n(std::make_shared<StubStore>(), ids);
    // Emptying the caller's set after construction would also empty the notification's ids if it
    // held a reference instead of a copy.
    ids.clear();
    EXPECT_EQ(n.GetFolderIds(), (std::set<std::string>{"%2FA%2F", "%2FB%2F"}));
}

TEST_F(NotificationsTest, NotifyWithoutObserversQueuesNothingAndLeavesAnEmptyList) {
    auto& center = DVNotificationCenter::GetInstance();
    uint64_t slot = 0;
    // An id drawn from a new zero slot cannot have been observed by any other test, so the center
    // has no list for it yet.
    const uint64_t unseenType = NextNotificationTypeId(&slot);
    class Fresh : public DVStoreNotificationBase {
    public:
        Fresh(const IAssetStorePtr& s, uint64_t t) : DVStoreNotificationBase(s), type(t) {}
        uint64_t GetNotificationType() const override { return type; }
        uint64_t type;
    };
    auto store = std::make_shared<StubStore>();
    // Has to be asked before Notify, which creates the list as a side effect. The pair of
    // HasEntryList checks shows the change from absent to present, still with zero entries.
    EXPECT_FALSE(center.HasEntryList(unseenType));
    center.Notify(std::make_shared<Fresh>(store, unseenType));
    // Entries stay in their lists once added (there is no removal), so the
    // built-in type only shows the rule while no other test of this process
    // has observed it.
    if (center.EntryCount(AssetStoreOpenNotification::TypeId()) == 0)
        center.Notify(std::make_shared<AssetStoreOpenNotification>(store));
    EXPECT_EQ(PendingMainThreadTasks(), 0u);
    EXPECT_TRUE(center.HasEntryList(unseenType));
    EXPECT_EQ(center.EntryCount(unseenType), 0u);
    // The temporaries passed to Notify are gone by now. A queued task or a stored notification
    // would still own the store and raise the count above one.
    EXPECT_EQ(store.use_count(), 1) << "nothing holds the notification after Notify";
    center.Notify(nullptr);  // ignored
}

TEST_F(NotificationsTest, DeliversOnTheMainThreadOnlyWhenItDrains) {
    auto store = std::make_shared<StubStore>();
    auto probe = std::make_shared<ProbeNotification>(store);
    auto [observer, entry] = Observe(probe->GetNotificationType());

    // Posts from a second thread to show that delivery does not happen where Notify is called. The
    // join comes before the observer is read, so the two threads never touch its vectors at once.
    std::thread poster([&] { DVNotificationCenter::GetInstance().Notify(probe); });
    poster.join();
    EXPECT_TRUE(observer->received.empty()) << "Notify returns before delivery";
    EXPECT_EQ(PendingMainThreadTasks(), 1u);

    EXPECT_EQ(DrainMainThreadQueue(), 1u);
    ASSERT_EQ(observer->received.size(), 1u);
    // The observer gets the very object that was posted, not a copy.
    EXPECT_EQ(observer->received[0], probe);
    // This thread drained the queue, so it is the one that must have run the observer.
    EXPECT_EQ(observer->threads[0], std::this_thread::get_id());
    // The entry stays in the probe type's list, and an active one would still be called when a
    // later test posts a probe.
    entry->active = false;
}

TEST_F(NotificationsTest, InactiveEntriesAreSkippedAndTheListIsCopiedAtPosting) {
    auto store = std::make_shared<StubStore>();
    auto probe = std::make_shared<ProbeNotification>(store);
    const uint64_t type = probe->GetNotificationType();
    auto [off, offEntry] = Observe(type);
    {
        std::lock_guard<std::mutex> lock(offEntry->mutex);
        // Switched off before posting, so the entry is in the list when Notify runs and must be
        // passed over because of its flag.
        offEntry->active = false;
    }
    auto [on, onEntry] = Observe(type);

    DVNotificationCenter::GetInstance().Notify(probe);
    // Joins the list while the task is still waiting. A task that read the list at delivery would
    // reach this observer too; with the copy taken at posting, of the three observers just the
    // middle one receives the probe.
    auto [late, lateEntry] = Observe(type);  // added after posting
    DrainMainThreadQueue();

    EXPECT_TRUE(off->received.empty());
    EXPECT_EQ(on->received.size(), 1u);
    EXPECT_TRUE(late->received.empty());
    onEntry->active = false;
    lateEntry->active = false;
}

TEST_F(NotificationsTest, CenterIsOneInstanceAcrossThreads) {
    // Sized in advance so each thread writes its own element and no lock is needed. The index is
    // captured by value because the loop variable moves on while the threads run.
    std::vector<DVNotificationCenter*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &DVNotificationCenter::GetInstance(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, &DVNotificationCenter::GetInstance());
}

}  // namespace
