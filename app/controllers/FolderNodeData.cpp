/*
 * Turns an engine folder into what a tree row shows: its type, count, UTF-8 name and styled text.
 * All of it is read once in the constructor, so later changes of the folder are not followed. The
 * setters replace single fields, and a new count does not rebuild the display text.
 */
#include "app/controllers/FolderNodeData.h"

#include "app/controllers/ValueTransformers.h"
#include "common/StringUtilities.h"
#include "engine/AssetTypes.h"
#include "engine/IAssetStore.h"

namespace menvara::controllers {

using namespace DrovaneMIMEEngineCommon;

namespace {

// Stores whose folders report their size in bytes rather than an item count.
bool CountsBytes(int storeType) {
    return storeType == StoreType::AppleMailMbox || storeType == StoreType::EntourageArchive ||
           storeType == StoreType::Mbox;
}

}  // namespace

const platform::TextStyle& FolderNodeData::NameStyle() {
    static const platform::TextStyle style{platform::TextStyle::Font::System, 0, std::nullopt};
    return style;
}

const platform::TextStyle& FolderNodeData::CountStyle() {
    static const platform::TextStyle style{platform::TextStyle::Font::BoldSystem, 12,
                                           platform::Color{0.22, 0.48, 0.74, 1.0}};
    return style;
}

FolderNodeData::FolderNodeData(IAssetFolderPtr folder) : m_folder(std::move(folder)) {
    // Without a folder the defaults stay: count -1, type 0, no name or text, and still chosen.
    if (!m_folder) return;
    m_folderType = m_folder->GetFolderType();
    // Ordinary folders become mail folders here, so the mail filter of the tree covers them too.
    if (m_folderType == FolderType::Ordinary) m_folderType = FolderType::Mail;
    m_count = m_folder->GetItemCount();

    std::shared_ptr<IAssetStore> store = m_folder->GetStore();
    std::wstring name;
    if (m_folder->GetFolderType() == FolderType::StoreRoot && store)
        name = store->GetDisplayName();
    else
        name = m_folder->GetDisplayName(true);
    m_name = DrovaneStringUtilities::WStringToUTF8(name);

    m_text = platform::AttributedText(m_name, NameStyle());
    // A count of 0 or below adds nothing to the row text, while Description leaves out only
    // negative counts: an empty "Inbox" is shown as "Inbox" but described as "Inbox [0]".
    if (m_count > 0) {
        std::string count;
        if (store && CountsBytes(store->GetStoreType()))
            count = FileSizeToStringTransformer::GetSingleton()
                        .TransformedValue(static_cast<double>(m_count))
                        .value_or(std::string());
        else
            count = std::to_string(m_count);
        m_text.Append("  [" + count + "]", CountStyle());
    }
}

std::string FolderNodeData::Description() const {
    if (m_count < 0) return m_name;
    return m_name + " [" + std::to_string(m_count) + "]";
}

}  // namespace menvara::controllers
