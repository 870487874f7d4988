/*
 * Couples building an OLM store with opening it, so that a caller gets either an open store or a
 * bare status.
 */
#include "app/ArchiveOpening.h"

#include <memory>

#include "olm/OLMArchiveStore.h"

namespace menvara::app {

using namespace DrovaneMIMEEngineCommon;

OpenedArchive OpenArchiveStore(const std::string& path, const IProgressPresenterPtr& presenter,
                               const ICancelablePtr& cancel) {
    // An empty display name gives the archive's file name.
    auto store = std::make_shared<OLMArchiveStore>(path, std::wstring(), ":memory:");
    OpenedArchive opened;
    opened.status = store->OpenStore(presenter, cancel, nullptr, false, false, nullptr, nullptr);
    if (opened.status == OpenStatus::Ok) {
        opened.store = std::move(store);
    } else {
        // An opening that failed or was cancelled may have got partway, so the store is closed
        // before its last reference goes.
        store->CloseStore(nullptr, nullptr);
    }
    return opened;
}

}  // namespace menvara::app
