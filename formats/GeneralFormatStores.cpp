/*
 * Picks the store class for one kind of item and builds it over `root`. Only mail and contacts
 * look at `exportFormat`; `merge` goes to every kind except mail.
 */
#include "formats/GeneralFormatStores.h"

#include <filesystem>

#include "common/StringUtilities.h"
#include "engine/AssetTypes.h"
#include "formats/EMLStore.h"
#include "formats/ICSStore.h"
#include "formats/MBOXStore.h"
#include "formats/NoteStore.h"
#include "formats/VCFStore.h"

namespace DrovaneMIMEEngineCommon {

std::shared_ptr<IAssetStoreMutable> MakeGeneralFormatStore(int kind, const std::string& root, int exportFormat,
                                                           bool merge) {
    const char* const database = ":memory:";
    switch (kind) {
        case AssetType::Email: {
            const std::wstring name =
                DrovaneStringUtilities::PathToWString(std::filesystem::path(root).filename().string());
            // Both mbox formats share one class, which is told the format; any other value gives
            // one EML file store.
            if (exportFormat == StoreType::AppleMailMbox || exportFormat == StoreType::Mbox)
                return MBOXAssetStore::Create(root, name, database, exportFormat);
            return EMLAssetStore::Create(root, name, true, database);
        }
        case AssetType::Contact:
            return std::make_shared<VCFAssetStore>(root, root, L"", exportFormat == StoreType::AppleMailMbox ? 1 : 0,
                                                   merge, database);
        case AssetType::CalendarEvent:
            // Events and tasks use the same class and differ only in the last argument.
            return std::make_shared<ICSAssetStore>(root, root, L"", merge, database, false);
        case AssetType::Task:
            return std::make_shared<ICSAssetStore>(root, root, L"", merge, database, true);
        case AssetType::Note:
            return std::make_shared<TextNoteAssetStore>(root, root, L"", merge, database);
        default:
            // An unknown kind gives a null pointer, so callers have to test the result before
            // using it.
            return nullptr;
    }
}

}  // namespace DrovaneMIMEEngineCommon
