/*
 * Contacts pass through here in two directions. For reading, a folder accepts .vcf names and
 * MakeAsset builds an asset that loads its whole file at once; a failure is kept as text and
 * reported when the asset is written or converted. For writing, AddAsset has the contact produce
 * its card in memory and appends it to the file MapFileName chooses. The store hands its flavour
 * and single-file setting to the folders it makes, and these pass them on to their children.
 */
#include "formats/VCFStore.h"

#include <ostream>
#include <sstream>

#include "common/StringUtilities.h"
#include "common/DiagnosticStream.h"
#include "engine/PSTConversionHooks.h"

namespace DrovaneMIMEEngineCommon {

namespace fs = std::filesystem;
using namespace FileTreeFolders;
using DrovaneStringUtilities::WStringToUTF8;

// ---- Contact asset -----------------------------------------------------------------------

std::string NormalizeVCardText(std::string_view bytes, uint64_t& size) {
    // size is left as it is even when the text is cleared below, so an asset without a card can
    // still report a length above 0.
    std::string text = NormalizeTextFile(bytes, size);
    // Fewer than three bytes hold no card, and nor does white space alone.
    if (size < 3 || text.find_first_not_of(" \t\r\n\v\f") == std::string::npos) text.clear();
    return text;
}

VCFContactAsset::VCFContactAsset(const fs::path& path) : m_path(path) {
    // stem takes off only the last extension: "a.b.vcf" gives "a.b".
    m_fileName = DrovaneStringUtilities::PathToWString(path.stem().string());
    std::string bytes;
    if (!ReadWholeFile(path, bytes, m_loadError)) return;
    m_vcardText = NormalizeVCardText(bytes, m_textSize);
    // WriteVCard and ConvertToPST test m_loadError, not the text, so an empty card needs a reason
    // here to be refused.
    if (m_vcardText.empty()) m_loadError = "the file holds no vCard text";
}

int VCFContactAsset::WriteVCard(std::ostream& out, int) {
    if (!m_loadError.empty()) {
        DV_ERROR("Cannot convert vCard file %s: %s\n", m_path.string().c_str(), m_loadError.c_str());
        return 2;
    }
    out.write(m_vcardText.data(), static_cast<std::streamsize>(m_vcardText.size()));
    // The test covers the stream's whole state, so a stream that had already failed before this
    // call gives 2 as well.
    return out ? 0 : 2;
}

int VCFContactAsset::ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) {
    // Checked before the converter is called, so the target is not touched for a file that gave no
    // card.
    if (!m_loadError.empty()) {
        DV_ERROR("Cannot convert vCard file %s: %s\n", m_path.string().c_str(), m_loadError.c_str());
        return 2;
    }
    return ConvertAssetToPST(context, *this, target);
}

// ---- Store ---------------------------------------------------------------------------------

VCFAssetStore::VCFAssetStore(const std::string& storePath, const std::string& defaultFolderPath,
                             const std::wstring& displayName, int vcardFlavour, bool singleFile,
                             const std::string& databasePath)
    : FileTreeAssetStore(storePath, defaultFolderPath, displayName.empty() ? L"VCF Store" : displayName,
                         StoreType::VCard, databasePath, singleFile),
      m_vcardFlavour(vcardFlavour) {}

std::shared_ptr<FileTreeAssetFolder> VCFAssetStore::MakeFolder(const std::string& path,
                                                               const std::shared_ptr<AssetFolderBase>& parent,
                                                               bool isDefaultFolder) {
    // shared_from_this needs a store already owned by a shared_ptr, so this cannot run from the
    // constructor. The cast is needed to get the mutable interface that the folder's constructor
    // takes.
    auto self = std::dynamic_pointer_cast<IAssetStoreMutable>(shared_from_this());
    return std::make_shared<VCFAssetFolder>(path, self, parent, m_vcardFlavour, IsSingleFile(), isDefaultFolder);
}

// ---- Folder --------------------------------------------------------------------------------

VCFAssetFolder::VCFAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                               const std::shared_ptr<AssetFolderBase>& parent, int vcardFlavour, bool singleFile,
                               bool isDefaultFolder)
    : FileTreeAssetFolder(path, store, parent, singleFile, isDefaultFolder), m_vcardFlavour(vcardFlavour) {
    // A new folder starts as Ordinary; AddAsset turns it into a Contacts folder once a contact has
    // been written.
    SetFolderType(FolderType::Ordinary);
}

bool VCFAssetFolder::ShouldHandleThisFile(const std::string& path) { return HasExtensionNoCase(path, ".vcf"); }

std::shared_ptr<IAsset> VCFAssetFolder::MakeAsset(const fs::path& path) {
    return std::make_shared<VCFContactAsset>(path);
}

std::shared_ptr<FileTreeAssetFolder> VCFAssetFolder::MakeChildFolder(const std::string& path) {
    // The child takes this folder as its parent through shared_from_this, so this folder must
    // itself be held by a shared_ptr. The last argument marks the child as not being a default
    // folder.
    return std::make_shared<VCFAssetFolder>(path, GetStoreMutable(), shared_from_this(), m_vcardFlavour,
                                            IsSingleFile(), false);
}

std::wstring VCFAssetFolder::MapFileName(const std::shared_ptr<IAsset>& asset) {
    // In this mode the asset is not looked at, which lets SingleFileWrittenPath pass null.
    if (IsSingleFile()) return GetDisplayName(true) + L".vcf";
    std::wstring name = asset ? asset->GetFileName() : std::wstring();
    if (name.empty()) name = L"_";  // ".vcf" alone would be a hidden file
    return name + L".vcf";
}

// Goes through the virtual MapFileName, so an override that changes the name is followed here too,
// and must accept a null asset.
std::string VCFAssetFolder::SingleFileWrittenPath() { return GetPath() + "/" + WStringToUTF8(MapFileName(nullptr)); }

AddAssetResult VCFAssetFolder::AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr&,
                                        const ILoggerPtr&, const ICancelablePtr&, const std::string&) {
    auto contact = std::dynamic_pointer_cast<IContactAsset>(asset);
    if (!contact) return {AddStatus::NotWritten, "Only contacts go into a contacts folder."};

    // Converted in memory first, so a writer that fails leaves no partial card behind.
    std::ostringstream text;
    const int answer = contact->WriteVCard(text, m_vcardFlavour);
    if (answer != 0) {
        // The writer's own answer decides the status, unlike the other failures here, which give
        // NotWritten.
        return {AddStatusOfWriter(answer), "The contact could not be converted to vCard text."};
    }
    std::string error;
    // In folder "/out/Team", a contact with the file name "Ann" goes to "/out/Team/Ann.vcf"; in
    // single-file mode, with the display name "Team", it goes to "/out/Team/Team.vcf".
    const fs::path path = FsPath(GetPath() + "/" + WStringToUTF8(MapFileName(asset)));
    if (!AppendToFile(path, text.view(), error)) return {AddStatus::NotWritten, error};
    // Reached only after the append succeeded, so a failed contact neither raises the item count
    // nor changes the folder's type.
    CountWrittenItem();
    SetFolderType(FolderType::Contacts);
    return {AddStatus::Written, ""};
}

}  // namespace DrovaneMIMEEngineCommon
