#pragma once
// Base of everything that posts notifications (stores and folders).
#include <cstdint>
#include <memory>

namespace DrovaneMIMEEngineCommon {

class IDVNotificationSender {
public:
    virtual ~IDVNotificationSender() = default;
    // The id shared by all senders of one interface: one for every store, one
    // for every folder (see AssetStoreInterfaceId / AssetFolderInterfaceId).
    virtual uint64_t GetSenderTypeId() const = 0;
};

using IDVNotificationSenderPtr = std::shared_ptr<IDVNotificationSender>;

// The sender-interface id of every store.
uint64_t AssetStoreInterfaceId();
// The sender-interface id of every folder.
uint64_t AssetFolderInterfaceId();

}  // namespace DrovaneMIMEEngineCommon
