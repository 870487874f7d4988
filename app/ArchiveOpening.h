#pragma once
// Opening an .olm archive as a source store, the same way for every front end.
#include <string>

#include "engine/IAssetStore.h"
#include "engine/Progress.h"
#include "engine/Status.h"

namespace menvara::app {

struct OpenedArchive {
    DrovaneMIMEEngineCommon::OpenStatus status = DrovaneMIMEEngineCommon::OpenStatus::Failed;
    // The open store; empty unless the status is Ok.
    DrovaneMIMEEngineCommon::IAssetStorePtr store;
};

// Builds the store of the archive at `path` (UTF-8), named after its file and
// keeping its folder state in memory, and opens it, reporting to `presenter` and
// polling `cancel` (either may be empty). A store that did not open is closed and
// dropped.
OpenedArchive OpenArchiveStore(const std::string& path, const DrovaneMIMEEngineCommon::IProgressPresenterPtr& presenter,
                               const DrovaneMIMEEngineCommon::ICancelablePtr& cancel);

}  // namespace menvara::app
