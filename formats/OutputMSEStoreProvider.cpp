/*
 * Destinations are made on demand: GetOutputFolder gets a package from PackageFor, then picks a
 * default folder, a mirrored folder, or a mirrored folder below a base folder kept for the source
 * store. Both maps compare stores by shared ownership, not by name. Opened packages also go into
 * m_outputStores, which fixes the order in which they are listed and closed.
 */
#include "formats/OutputMSEStoreProvider.h"

#include <filesystem>

#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "engine/AssetTypes.h"
#include "common/DiagnosticStream.h"
#include "formats/MSEAssetStore.h"

namespace DrovaneMIMEEngineCommon {

namespace fs = std::filesystem;

OutputMSEStoreProvider::OutputMSEStoreProvider(const std::string& exportFolder, const std::wstring& packageName,
                                               bool perStoreSubfolders, bool packagePerStore)
    : m_exportFolder(exportFolder),
      m_perStoreSubfolders(perStoreSubfolders),
      m_packagePerStore(packagePerStore),
      m_packageName(packageName) {}

std::shared_ptr<MSEAssetStore> OutputMSEStoreProvider::PackageFor(const StoreKey& sourceStore) {
    if (!m_packageByStore.empty()) {
        // With a shared package the map holds one entry, under whichever store came first, so
        // later stores are answered from it without a look at their own key.
        if (!m_packagePerStore) return m_packageByStore.begin()->second;
        if (auto found = m_packageByStore.find(sourceStore); found != m_packageByStore.end()) return found->second;
    }
    const fs::path path = DrovaneStringUtilities::MakeUniquePath(fs::path(m_exportFolder), m_packageName, L"rge");
    auto package = std::make_shared<MSEAssetStore>(
        path.string(), DrovaneStringUtilities::PathToWString(path.filename().string()), ":memory:");
    const OpenStatus answer = package->OpenStore(nullptr, nullptr, nullptr, true, false, nullptr, nullptr);
    // A package that failed to open enters neither the map nor the list, so CloseOutputStores does
    // not meet it and the next item starts again from a fresh path.
    if (answer != OpenStatus::Ok) {
        DV_ERROR("Cannot open the package %s (%d)\n", path.string().c_str(), StatusCode(answer));
        return nullptr;
    }
    m_packageByStore[sourceStore] = package;
    m_outputStores.push_back(package);
    return package;
}

std::shared_ptr<IAssetFolderMutable> OutputMSEStoreProvider::GetOutputFolder(
    const std::shared_ptr<IAssetFolder>& sourceFolder, const std::shared_ptr<IAsset>& asset, bool useDefaultFolders) {
    if (!sourceFolder || !asset) return nullptr;
    const StoreKey sourceStore = sourceFolder->GetStore();
    auto package = PackageFor(sourceStore);
    if (!package) return nullptr;

    const int kind = asset->GetAssetType();
    if (kind == AssetType::Contact || kind == AssetType::CalendarEvent || useDefaultFolders)
        return package->GetDefaultFolderMutable(kind, true);
    // A package that belongs to one source store needs no folder to keep stores apart, so
    // packagePerStore overrides perStoreSubfolders here.
    if (!m_perStoreSubfolders || m_packagePerStore) return package->MapAssetFolder(sourceFolder, true);

    // Several source stores in one package, each below a folder of its own inside Mail
    // (the package's root would place it outside the package).
    std::shared_ptr<IAssetFolderMutable>& base = m_subfolderByStore[sourceStore];
    // base refers to the map entry itself, so the assignment below is what remembers the folder.
    // If Mail or the new folder cannot be had, the entry stays null and the next item of that
    // store tries again.
    if (!base) {
        auto mail = package->GetDefaultFolderMutable(AssetType::Email, true);
        if (!mail) return nullptr;
        std::wstring name = sourceStore ? sourceStore->GetDisplayName() : std::wstring(L"Store");
        name = mail->MakeUniqueChildName(name);
        base = mail->CreateAssetFolder(name, FolderType::Ordinary, sourceFolder->GetFolderId());
        if (!base) return nullptr;
    }
    std::shared_ptr<IAssetFolderMutable> baseFolder = base;
    return package->MapAssetFolderRelative(sourceFolder, baseFolder, true);
}

std::vector<std::shared_ptr<IAssetStoreMutable>> OutputMSEStoreProvider::GetOutputStores() { return m_outputStores; }

int32_t OutputMSEStoreProvider::CloseOutputStores(const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) {
    for (const auto& store : m_outputStores) store->CloseStore(presenter, logger);
    return 0;
}

}  // namespace DrovaneMIMEEngineCommon
