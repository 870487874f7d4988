/*
 * Picks the output folder for an exported item and sets up the store behind it on demand.
 * GetOutputFolder turns the item's kind into one of five slots, has EnsureStore make and open that
 * slot's store, and then answers either the store's default folder or one mapped from the source
 * folder. The slots hold the state shared by these calls: root path, store, failure mark and base
 * folders. They have no lock, so calls on one provider must not overlap. CloseOutputStores comes
 * last, after the final item.
 */
#include "engine/OutputGeneralFormatStoreProvider.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "engine/AssetTypes.h"
#include "common/DiagnosticStream.h"

namespace DrovaneMIMEEngineCommon {

namespace {

// Slot index of a kind: mail, contacts, calendar events, notes, tasks; -1 for others.
int SlotIndex(int kind) {
    // These indexes must match the order in which the constructor fills the roots; a change on one
    // side alone would send a kind to another kind's tree.
    switch (kind) {
        case AssetType::Email: return 0;
        case AssetType::Contact: return 1;
        case AssetType::CalendarEvent: return 2;
        case AssetType::Note: return 3;
        case AssetType::Task: return 4;
        default: return -1;
    }
}

// Folder type of a source store's own sub-folder below a kind's root.
int PerStoreFolderType(int kind) {
    // The default branch stands for tasks: GetOutputFolder has already turned away kinds without a
    // slot.
    switch (kind) {
        case AssetType::Email: return FolderType::Ordinary;
        case AssetType::Contact: return FolderType::Contacts;
        case AssetType::CalendarEvent: return FolderType::Calendar;
        case AssetType::Note: return FolderType::Notes;
        default: return FolderType::Tasks;
    }
}

std::string RootPath(const std::string& exportFolder, const wchar_t* name) {
    return DrovaneStringUtilities::MakeUniquePath(exportFolder, name, L"").string();
}

}  // namespace

OutputGeneralFormatStoreProvider::OutputGeneralFormatStoreProvider(std::string exportFolder, int exportFormat,
                                                                   std::vector<int> mergeKinds,
                                                                   std::vector<int> defaultFolderKinds,
                                                                   uint32_t perStoreFolders,
                                                                   OutputStoreFactory factory,
                                                                   StoreOpenHandle openHandle1,
                                                                   StoreOpenHandle openHandle2)
    : m_exportFolder(std::move(exportFolder)),
      m_factory(std::move(factory)),
      m_openHandle1(std::move(openHandle1)),
      m_openHandle2(std::move(openHandle2)),
      m_mergeKinds(std::move(mergeKinds)),
      m_defaultFolderKinds(std::move(defaultFolderKinds)),
      m_exportFormat(exportFormat),
      m_perStoreFolders(perStoreFolders) {
    // Judged against the disk now, in this order.
    m_slots[0].root = RootPath(m_exportFolder, L"Mails");
    // Reads the member because the parameter exportFolder has been moved from by this point.
    m_slots[1].root = RootPath(m_exportFolder, L"Contacts");
    m_slots[2].root = RootPath(m_exportFolder, L"Calendar");
    m_slots[3].root = RootPath(m_exportFolder, L"Notes");
    m_slots[4].root = RootPath(m_exportFolder, L"Tasks");
}

OutputGeneralFormatStoreProvider::~OutputGeneralFormatStoreProvider() = default;

OutputGeneralFormatStoreProvider::KindSlot* OutputGeneralFormatStoreProvider::SlotOf(int kind) {
    const int index = SlotIndex(kind);
    return index < 0 ? nullptr : &m_slots[index];
}

const OutputGeneralFormatStoreProvider::KindSlot* OutputGeneralFormatStoreProvider::SlotOf(int kind) const {
    const int index = SlotIndex(kind);
    return index < 0 ? nullptr : &m_slots[index];
}

// Answers from the slot alone, so the root is known before a store is made and also after opening
// it has failed.
std::string OutputGeneralFormatStoreProvider::GetOutputRoot(int kind) const {
    const KindSlot* slot = SlotOf(kind);
    return slot ? slot->root : std::string();
}

bool OutputGeneralFormatStoreProvider::IsMergeKind(int kind) const {
    return std::find(m_mergeKinds.begin(), m_mergeKinds.end(), kind) != m_mergeKinds.end();
}

bool OutputGeneralFormatStoreProvider::IsDefaultFolderKind(int kind) const {
    return std::find(m_defaultFolderKinds.begin(), m_defaultFolderKinds.end(), kind) != m_defaultFolderKinds.end();
}

bool OutputGeneralFormatStoreProvider::EnsureStore(int kind, KindSlot& slot) {
    // Must be tested before the store pointer. A store that was made but did not open stays in the
    // slot, and the next item would otherwise be told it is usable.
    if (slot.openFailed) return false;
    if (slot.store) return true;
    // A standard exception from making or opening the store ends as a failure mark, so
    // GetOutputFolder answers null for the kind instead of passing the exception on to the export
    // run.
    try {
        slot.store = CreateOutputStore(kind);
        if (!slot.store) {
            DV_ERROR("No output store could be made for items of kind %d in %s\n", kind, slot.root.c_str());
            slot.openFailed = true;
            return false;
        }
        const OpenStatus answer =
            slot.store->OpenStore(nullptr, nullptr, nullptr, true, false, m_openHandle1, m_openHandle2);
        if (answer != OpenStatus::Ok) {
            DV_ERROR("The output store %s did not open (%d); its items are not written\n", slot.root.c_str(),
                     StatusCode(answer));
            slot.openFailed = true;
            return false;
        }
    } catch (const std::exception& e) {
        DV_ERROR("The output store %s could not be set up: %s\n", slot.root.c_str(), e.what());
        slot.openFailed = true;
        return false;
    }
    return true;
}

std::shared_ptr<IAssetFolderMutable> OutputGeneralFormatStoreProvider::GetOutputFolder(
    const std::shared_ptr<IAssetFolder>& sourceFolder, const std::shared_ptr<IAsset>& asset, bool useDefaultFolders) {
    if (!asset) return nullptr;
    const int kind = asset->GetAssetType();
    KindSlot* slot = SlotOf(kind);
    if (!slot || !EnsureStore(kind, *slot)) return nullptr;

    // The base folder of the source store, made once per source store and kind.
    std::shared_ptr<IAssetStore> sourceStore = sourceFolder ? sourceFolder->GetStore() : nullptr;
    // Items without a source store share one base folder under the empty key. The map holds its
    // keys strongly, so a source store stays alive as long as its entry and its identity cannot
    // pass to a new object.
    auto found = slot->baseFolders.find(sourceStore);
    if (found == slot->baseFolders.end()) {
        std::shared_ptr<IAssetFolderMutable> base = slot->store->GetRootFolderMutable();
        if (m_perStoreFolders != 0 && base) {
            std::wstring name = sourceStore ? sourceStore->GetDisplayName() : std::wstring();
            // Two source stores may have the same display name; making the name unique among the
            // root's children keeps their folders apart.
            base->MakeUniqueChildName(name);
            base = base->CreateAssetFolder(name, PerStoreFolderType(kind),
                                           sourceFolder ? sourceFolder->GetFolderId() : std::string());
        }
        // An empty base is recorded too, so a failed folder creation is not tried again for this
        // source store and kind.
        found = slot->baseFolders.emplace(sourceStore, std::move(base)).first;
    }

    // Listing mail among the default-folder kinds has no effect here; only useDefaultFolders sends
    // mail to the default folder. With that flag false and both mail and notes listed, a note goes
    // to the default folder and a mail is mapped. The base folder above is made in either case.
    const bool toDefault = useDefaultFolders || (kind != AssetType::Email && IsDefaultFolderKind(kind));
    if (toDefault) return slot->store->GetDefaultFolderMutable(kind, true);
    // Passing a copy keeps the cached base intact for the next item from the same source store.
    std::shared_ptr<IAssetFolderMutable> base = found->second;  // consumed by the mapping
    return slot->store->MapAssetFolderRelative(sourceFolder, base, true);
}

std::vector<std::shared_ptr<IAssetStoreMutable>> OutputGeneralFormatStoreProvider::GetOutputStores() {
    std::vector<std::shared_ptr<IAssetStoreMutable>> stores;
    // Includes a store that was made but failed to open, since it is still in its slot.
    for (const KindSlot& slot : m_slots)
        if (slot.store) stores.push_back(slot.store);
    return stores;
}

int32_t OutputGeneralFormatStoreProvider::CloseOutputStores(const IProgressPresenterPtr& presenter,
                                                           const ILoggerPtr& logger) {
    // The stores stay in their slots after closing. An item that arrived later would be given a
    // folder of a closed store, so no GetOutputFolder call may follow.
    for (const KindSlot& slot : m_slots)
        if (slot.store) slot.store->CloseStore(presenter, logger);
    return 0;
}

std::shared_ptr<IAssetStoreMutable> OutputGeneralFormatStoreProvider::CreateOutputStore(int kind) {
    const KindSlot* slot = SlotOf(kind);
    // Calling an empty std::function would throw. The null answer instead makes EnsureStore log
    // the kind and mark it as failed.
    if (!slot || !m_factory) return nullptr;
    return m_factory(kind, slot->root, m_exportFormat, IsMergeKind(kind));
}

}  // namespace DrovaneMIMEEngineCommon
