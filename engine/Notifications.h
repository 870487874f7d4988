#pragma once
// Change notifications of stores and folders, and the process-wide centre that
// delivers them to observers on the main thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/IAssetFolder.h"
#include "engine/IAssetStore.h"
#include "engine/IDVNotificationSender.h"

namespace DrovaneMIMEEngineCommon {

class IDVNotification {
public:
    explicit IDVNotification(IDVNotificationSenderPtr sender);
    virtual ~IDVNotification() = default;
    // The sender; the notification keeps it alive.
    IDVNotificationSenderPtr GetSender() const { return m_sender; }
    // The type id of the notification's class.
    virtual uint64_t GetNotificationType() const = 0;

private:
    IDVNotificationSenderPtr m_sender;
};

using IDVNotificationPtr = std::shared_ptr<IDVNotification>;

// A notification about a store; the sender is the store itself.
class DVStoreNotificationBase : public IDVNotification {
public:
    explicit DVStoreNotificationBase(const IAssetStorePtr& store);
    uint64_t GetNotificationType() const override;
    // The store concerned; empty once it is gone.
    std::weak_ptr<IAssetStore> GetStore() const { return m_store; }

    // The type id of this class.
    static uint64_t TypeId();

private:
    std::weak_ptr<IAssetStore> m_store;
};

class AssetStoreOpenNotification : public DVStoreNotificationBase {
public:
    explicit AssetStoreOpenNotification(const IAssetStorePtr& store);
    uint64_t GetNotificationType() const override;
    static uint64_t TypeId();
};

class AssetStoreCloseNotification : public DVStoreNotificationBase {
public:
    explicit AssetStoreCloseNotification(const IAssetStorePtr& store);
    uint64_t GetNotificationType() const override;
    static uint64_t TypeId();
};

class AssetFolderCreateNotification : public DVStoreNotificationBase {
public:
    AssetFolderCreateNotification(const IAssetStorePtr& store, const IAssetFolderPtr& folder);
    uint64_t GetNotificationType() const override;
    std::weak_ptr<IAssetFolder> GetFolder() const { return m_folder; }
    static uint64_t TypeId();

private:
    std::weak_ptr<IAssetFolder> m_folder;
};

class AssetStoreUpdateContentNotification : public DVStoreNotificationBase {
public:
    AssetStoreUpdateContentNotification(const IAssetStorePtr& store, const std::set<std::string>& folderIds);
    uint64_t GetNotificationType() const override;
    // Ids of the folders whose content changed.
    const std::set<std::string>& GetFolderIds() const { return m_folderIds; }
    static uint64_t TypeId();

private:
    std::set<std::string> m_folderIds;
};

class AssetFolderDeleteNotification : public DVStoreNotificationBase {
public:
    AssetFolderDeleteNotification(const IAssetStorePtr& store, const std::string& folderId);
    uint64_t GetNotificationType() const override;
    // Id of the folder that was removed.
    const std::string& GetFolderId() const { return m_folderId; }
    static uint64_t TypeId();

private:
    std::string m_folderId;
};

class AssetFolderAttributeUpdateNotification : public DVStoreNotificationBase {
public:
    AssetFolderAttributeUpdateNotification(const IAssetStorePtr& store, const IAssetFolderPtr& folder,
                                           const std::string& folderId);
    uint64_t GetNotificationType() const override;
    std::weak_ptr<IAssetFolder> GetFolder() const { return m_folder; }
    std::string GetFolderId() const { return m_folderId; }
    static uint64_t TypeId();

private:
    std::weak_ptr<IAssetFolder> m_folder;
    std::string m_folderId;
};

class AssetFolderMoveNotification : public DVStoreNotificationBase {
public:
    AssetFolderMoveNotification(const IAssetStorePtr& store, const IAssetFolderPtr& folder);
    uint64_t GetNotificationType() const override;
    std::weak_ptr<IAssetFolder> GetFolder() const { return m_folder; }
    static uint64_t TypeId();

private:
    std::weak_ptr<IAssetFolder> m_folder;
};

// Receives notifications on the main thread.
class IDVNotificationObserver {
public:
    virtual ~IDVNotificationObserver() = default;
    virtual void OnNotification(const IDVNotificationPtr& notification) = 0;
};

// One observer of one notification type. Delivery takes the entry's mutex, so
// another thread can switch the observer off by clearing `active` under it.
struct NotificationObserverEntry {
    bool active = true;
    std::shared_ptr<IDVNotificationObserver> observer;
    std::mutex mutex;
};

using NotificationObserverEntryPtr = std::shared_ptr<NotificationObserverEntry>;

class DVNotificationCenter {
public:
    // The process-wide centre, created on first use and never destroyed.
    static DVNotificationCenter& GetInstance();

    // Posts a notification: returns at once; delivery happens later on the main
    // thread (DispatchOnMainThread). Nothing is queued when the notification's
    // type has no observer entries. An empty pointer is ignored.
    void Notify(const IDVNotificationPtr& notification);

    // Adds an observer entry for a notification type (the engine itself adds none).
    void AddObserverEntry(uint64_t notificationType, NotificationObserverEntryPtr entry);

    // Whether an entry list (possibly empty) exists for the type, and its length.
    bool HasEntryList(uint64_t notificationType) const;
    size_t EntryCount(uint64_t notificationType) const;

    DVNotificationCenter(const DVNotificationCenter&) = delete;
    DVNotificationCenter& operator=(const DVNotificationCenter&) = delete;

private:
    DVNotificationCenter() = default;

    mutable std::recursive_mutex m_mutex;
    std::map<uint64_t, std::vector<NotificationObserverEntryPtr>> m_entries;
};

}  // namespace DrovaneMIMEEngineCommon
