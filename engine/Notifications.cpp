/*
 * Builds the store and folder notifications and hands them to the observers registered for their
 * type. The type id of a notification's class is the key into the centre's map: Notify copies the
 * entry list for that id under the centre's mutex, then queues a main-thread task that locks one
 * entry at a time and calls its observer. Matching is by exact class, so an entry registered for
 * DVStoreNotificationBase does not receive the derived notifications.
 */
#include "engine/Notifications.h"

#include <utility>

#include "common/MainThread.h"

namespace DrovaneMIMEEngineCommon {

IDVNotification::IDVNotification(IDVNotificationSenderPtr sender) : m_sender(std::move(sender)) {}

// The store is held twice: strongly as the sender and weakly as m_store. The strong reference
// means GetStore does not expire while the notification itself is alive.
DVStoreNotificationBase::DVStoreNotificationBase(const IAssetStorePtr& store)
    : IDVNotification(store), m_store(store) {}

// One id slot per notification class.
#define MENVARA_NOTIFICATION_TYPE(Class)                                   \
    namespace {                                                            \
    uint64_t g_typeSlot_##Class = 0;                                       \
    }                                                                      \
    uint64_t Class::TypeId() { return NextNotificationTypeId(&g_typeSlot_##Class); } \
    uint64_t Class::GetNotificationType() const { return TypeId(); }

// A new notification class needs its own line here and its own declarations. Without them it would
// inherit the base's GetNotificationType and be delivered under the base's id.
MENVARA_NOTIFICATION_TYPE(DVStoreNotificationBase)
MENVARA_NOTIFICATION_TYPE(AssetStoreOpenNotification)
MENVARA_NOTIFICATION_TYPE(AssetStoreCloseNotification)
MENVARA_NOTIFICATION_TYPE(AssetFolderCreateNotification)
MENVARA_NOTIFICATION_TYPE(AssetStoreUpdateContentNotification)
MENVARA_NOTIFICATION_TYPE(AssetFolderDeleteNotification)
MENVARA_NOTIFICATION_TYPE(AssetFolderAttributeUpdateNotification)
MENVARA_NOTIFICATION_TYPE(AssetFolderMoveNotification)

#undef MENVARA_NOTIFICATION_TYPE

namespace {
// Every notification type gets its id at program start.
[[maybe_unused]] const bool g_notificationIdsAssigned =
    (DVStoreNotificationBase::TypeId(), AssetStoreOpenNotification::TypeId(), AssetStoreCloseNotification::TypeId(),
     AssetFolderCreateNotification::TypeId(), AssetStoreUpdateContentNotification::TypeId(),
     AssetFolderDeleteNotification::TypeId(), AssetFolderAttributeUpdateNotification::TypeId(),
     AssetFolderMoveNotification::TypeId(), true);
}  // namespace

AssetStoreOpenNotification::AssetStoreOpenNotification(const IAssetStorePtr& store) : DVStoreNotificationBase(store) {}

AssetStoreCloseNotification::AssetStoreCloseNotification(const IAssetStorePtr& store)
    : DVStoreNotificationBase(store) {}

// The folder is held weakly, so a queued notification does not keep it alive. Observers have to
// lock the pointer and check the result.
AssetFolderCreateNotification::AssetFolderCreateNotification(const IAssetStorePtr& store,
                                                             const IAssetFolderPtr& folder)
    : DVStoreNotificationBase(store), m_folder(folder) {}

// The ids are copied, so later changes to the caller's set do not reach a notification that is
// still queued.
AssetStoreUpdateContentNotification::AssetStoreUpdateContentNotification(const IAssetStorePtr& store,
                                                                         const std::set<std::string>& folderIds)
    : DVStoreNotificationBase(store), m_folderIds(folderIds) {}

AssetFolderDeleteNotification::AssetFolderDeleteNotification(const IAssetStorePtr& store,
                                                             const std::string& folderId)
    : DVStoreNotificationBase(store), m_folderId(folderId) {}

// Carries the id beside the weak folder pointer, so observers can still tell which folder was
// meant once the object is gone.
AssetFolderAttributeUpdateNotification::AssetFolderAttributeUpdateNotification(const IAssetStorePtr& store,
                                                                               const IAssetFolderPtr& folder,
                                                                               const std::string& folderId)
    : DVStoreNotificationBase(store), m_folder(folder), m_folderId(folderId) {}

AssetFolderMoveNotification::AssetFolderMoveNotification(const IAssetStorePtr& store, const IAssetFolderPtr& folder)
    : DVStoreNotificationBase(store), m_folder(folder) {}

DVNotificationCenter& DVNotificationCenter::GetInstance() {
    static DVNotificationCenter* instance = new DVNotificationCenter;  // thread-safe first use; never destroyed
    return *instance;
}

void DVNotificationCenter::Notify(const IDVNotificationPtr& notification) {
    if (!notification) return;
    std::vector<NotificationObserverEntryPtr> entries;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Indexing creates an empty list for a type not seen before: after such a Notify,
        // HasEntryList answers true and EntryCount 0. The copy fixes the receivers now, so an
        // entry added before delivery misses this notification.
        entries = m_entries[notification->GetNotificationType()];
    }
    if (entries.empty()) return;
    DispatchOnMainThread([entries = std::move(entries), notification]() {
        for (const NotificationObserverEntryPtr& entry : entries) {
            if (!entry) continue;
            // Held during the callback, so a thread that clears `active` under this mutex waits
            // for a running delivery and can rely on no further one. The mutex is not recursive:
            // OnNotification must not lock its own entry.
            std::lock_guard<std::mutex> lock(entry->mutex);
            if (entry->active && entry->observer) entry->observer->OnNotification(notification);
        }
    });
}

void DVNotificationCenter::AddObserverEntry(uint64_t notificationType, NotificationObserverEntryPtr entry) {
    if (!entry) return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Duplicates are not filtered; an entry added twice for a type is called twice per
    // notification.
    m_entries[notificationType].push_back(std::move(entry));
}

bool DVNotificationCenter::HasEntryList(uint64_t notificationType) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_entries.count(notificationType) != 0;
}

size_t DVNotificationCenter::EntryCount(uint64_t notificationType) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Uses find, so that asking for a count does not create a list as indexing would.
    auto it = m_entries.find(notificationType);
    return it == m_entries.end() ? 0 : it->second.size();
}

}  // namespace DrovaneMIMEEngineCommon
