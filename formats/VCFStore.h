#pragma once
// The vCard store: contacts kept as .vcf files in a tree of directories, one folder per
// directory. Each contact is appended either to a file named after it (two contacts of
// one name share that file) or, in single-file mode, to one file named after the
// folder. Opened over an existing tree, every directory holding .vcf files (or
// sub-directories that do) is a folder and every .vcf file a VCFContactAsset.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/IAsset.h"
#include "formats/FileTreeFolders.h"

namespace DrovaneMIMEEngineCommon {

// One .vcf file read as a contact. The text is kept as UTF-8 with CR LF line ends: a
// UTF-8 byte-order mark is dropped, UTF-16 text (little- or big-endian, told by its
// byte-order mark) is converted. The file is opened read-only.
class VCFContactAsset : public ContactAssetBase {
public:
    explicit VCFContactAsset(const std::filesystem::path& path);

    // Copies the kept text; the flavour is not used. 0, or 2 when the file gave no text
    // or the stream failed.
    int WriteVCard(std::ostream& out, int flavour) override;
    // Through the installed PST converter (see PSTConversionHooks.h): fills the target
    // as a contact from the first card and a message of the context's source from each
    // further card, each committed; 0, or 2 when a card was not converted.
    int ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) override;
    int ConvertToXML(std::ostream&) override { return 2; }
    // The byte length of the text after the byte-order mark was taken off.
    int64_t GetSize() const override { return static_cast<int64_t>(m_textSize); }

    const std::string& GetText() const { return m_vcardText; }
    // Why the asset has nothing to write; empty when it has.
    const std::string& GetLoadError() const { return m_loadError; }

private:
    std::filesystem::path m_path;
    std::string m_vcardText;
    uint64_t m_textSize = 0;
    std::string m_loadError;
};

// The text of a vCard file as UTF-8 with CR LF line ends (see VCFContactAsset); empty
// when the file holds fewer than three bytes or white space alone. `size` receives the
// byte length after the byte-order mark was taken off.
std::string NormalizeVCardText(std::string_view fileBytes, uint64_t& size);

class VCFAssetStore : public FileTreeAssetStore {
public:
    // An empty display name gives "VCF Store". vcardFlavour goes to every contact's
    // writer: 0 general, 1 Apple Mail mailbox export, 2 Entourage archive package.
    VCFAssetStore(const std::string& storePath, const std::string& defaultFolderPath, const std::wstring& displayName,
                  int vcardFlavour, bool singleFile, const std::string& databasePath);

    bool SupportsFolderType(int folderType) const override { return folderType == FolderType::Contacts; }
    int GetVCardFlavour() const { return m_vcardFlavour; }

protected:
    std::shared_ptr<FileTreeAssetFolder> MakeFolder(const std::string& path,
                                                    const std::shared_ptr<AssetFolderBase>& parent,
                                                    bool isDefaultFolder) override;
    bool IsDefaultFolderKind(int kind) const override { return kind == AssetType::Contact; }
    bool RootIsDefaultFolder() const override { return true; }

private:
    const int m_vcardFlavour;
};

class VCFAssetFolder : public FileTreeAssetFolder {
public:
    VCFAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                   const std::shared_ptr<AssetFolderBase>& parent, int vcardFlavour, bool singleFile,
                   bool isDefaultFolder);

    // Appends one contact. {0, ""} when written; {3, reason} for an item that is not a
    // contact or a file that cannot be written; {3 or 7, reason} when the contact's
    // writer fails (then nothing is written).
    AddAssetResult AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr& presenter,
                            const ILoggerPtr& logger, const ICancelablePtr& cancel, const std::string& text) override;

    // Single file: the display name + ".vcf"; otherwise the contact's file name + ".vcf"
    // ("_" stands for an empty name).
    virtual std::wstring MapFileName(const std::shared_ptr<IAsset>& asset);
    // True for names with the extension .vcf (any case).
    bool ShouldHandleThisFile(const std::string& path) override;

protected:
    std::shared_ptr<IAsset> MakeAsset(const std::filesystem::path& path) override;
    std::shared_ptr<FileTreeAssetFolder> MakeChildFolder(const std::string& path) override;
    int ItemFolderType() const override { return FolderType::Contacts; }
    std::string SingleFileWrittenPath() override;

private:
    const int m_vcardFlavour;
};

}  // namespace DrovaneMIMEEngineCommon
