#pragma once
// Decides where an export writes each item (general formats or an Entourage
// archive package).
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/IAsset.h"
#include "engine/IAssetFolder.h"
#include "engine/IAssetStore.h"
#include "engine/ILogger.h"
#include "engine/Progress.h"

namespace DrovaneMIMEEngineCommon {

class IOutputStoreProvider {
public:
    virtual ~IOutputStoreProvider() = default;
    // The output folder for an item of sourceFolder; empty when it cannot be placed.
    virtual std::shared_ptr<IAssetFolderMutable> GetOutputFolder(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                                                 const std::shared_ptr<IAsset>& asset,
                                                                 bool useDefaultFolders) = 0;
    // The output stores created so far.
    virtual std::vector<std::shared_ptr<IAssetStoreMutable>> GetOutputStores() = 0;
    // Closes every output store the provider opened; 0.
    virtual int32_t CloseOutputStores(const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) = 0;
};

using IOutputStoreProviderPtr = std::shared_ptr<IOutputStoreProvider>;

}  // namespace DrovaneMIMEEngineCommon
