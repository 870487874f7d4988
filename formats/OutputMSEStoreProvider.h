#pragma once
// Output provider of the Entourage archive package: makes the package (one per
// provider, or one per source store) on the first item and answers for every item
// the package folder it goes into. Contacts always go to the package's Contacts
// folder and calendar events to its Calendar folder; everything else to the folder
// below Mail that mirrors its source folder.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/IOutputStoreProvider.h"

namespace DrovaneMIMEEngineCommon {

class MSEAssetStore;

class OutputMSEStoreProvider : public IOutputStoreProvider {
public:
    // Creates nothing yet. perStoreSubfolders: each source store gets a folder of its
    // own below Mail (in a shared package). packagePerStore: each source store gets a
    // package of its own. The application passes "Converted Entourage Archive" and
    // false, false.
    OutputMSEStoreProvider(const std::string& exportFolder, const std::wstring& packageName, bool perStoreSubfolders,
                           bool packagePerStore);

    // Empty when the package cannot be opened (a later item tries again, at a new
    // unique path).
    std::shared_ptr<IAssetFolderMutable> GetOutputFolder(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                                         const std::shared_ptr<IAsset>& asset,
                                                         bool useDefaultFolders) override;
    // The packages made so far, in the order made.
    std::vector<std::shared_ptr<IAssetStoreMutable>> GetOutputStores() override;
    // Closes every package; 0.
    int32_t CloseOutputStores(const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) override;

private:
    using StoreKey = std::shared_ptr<IAssetStore>;
    using ByStore = std::owner_less<StoreKey>;

    std::shared_ptr<MSEAssetStore> PackageFor(const StoreKey& sourceStore);

    std::string m_exportFolder;
    std::map<StoreKey, std::shared_ptr<MSEAssetStore>, ByStore> m_packageByStore;
    std::map<StoreKey, std::shared_ptr<IAssetFolderMutable>, ByStore> m_subfolderByStore;
    bool m_perStoreSubfolders;
    bool m_packagePerStore;
    std::vector<std::shared_ptr<IAssetStoreMutable>> m_outputStores;
    std::wstring m_packageName;
};

}  // namespace DrovaneMIMEEngineCommon
