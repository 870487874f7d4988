#include "engine/AssetModel.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace DrovaneMIMEEngineCommon {

namespace {

// Guards both counters and every slot they fill. Ids are normally assigned by
// static initialisers before any thread starts, but an accessor reached first
// from a worker thread must not race another one.
std::mutex g_registryMutex;
uint64_t g_notificationTypeCounter = 0;
uint64_t g_interfaceCounter = 0;

uint64_t AssignId(uint64_t* slot, uint64_t& counter) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (*slot == 0) *slot = ++counter;
    return *slot;
}

uint64_t g_storeInterfaceSlot = 0;
uint64_t g_folderInterfaceSlot = 0;

}  // namespace

uint64_t NextNotificationTypeId(uint64_t* slot) { return AssignId(slot, g_notificationTypeCounter); }

uint64_t NextInterfaceId(uint64_t* slot) { return AssignId(slot, g_interfaceCounter); }

uint64_t AssetStoreInterfaceId() { return NextInterfaceId(&g_storeInterfaceSlot); }

uint64_t AssetFolderInterfaceId() { return NextInterfaceId(&g_folderInterfaceSlot); }

namespace {
// The two sender-interface ids are fixed at program start.
[[maybe_unused]] const bool g_interfaceIdsAssigned = (AssetFolderInterfaceId(), AssetStoreInterfaceId(), true);
}  // namespace

int EmailAssetBase::ConvertToXML(std::ostream&) {
    throw std::runtime_error("EmailAssetBase::ConvertToXML : Not Implemented.");
}

int ContactAssetBase::ConvertToXML(std::ostream&) {
    throw std::runtime_error("ContactAssetBase::ConvertToXML : Not Implemented.");
}

int CalendarAssetBase::ConvertToXML(std::ostream&) {
    throw std::runtime_error("CalendarAssetBase::ConvertToXML : Not Implemented.");
}

int TaskAssetBase::ConvertToXML(std::ostream&) { throw std::runtime_error("Implement in derived class."); }

NewAssetQueryResult::NewAssetQueryResult(std::shared_ptr<IAsset> asset, uint64_t count, std::string text,
                                         QueryStatus status)
    : m_status(status), m_asset(std::move(asset)), m_count(count), m_text(std::move(text)) {}

}  // namespace DrovaneMIMEEngineCommon
