#pragma once
// The text-note store: notes kept as UTF-8 text files in a tree of directories, one
// folder per directory. Each note goes either into a new file of its own (the note's
// file name, "_", the folder's item count + 1, ".txt", made unique with " (n)"), which
// starts with the UTF-8 byte-order mark, or in single-file mode into one file named
// after the folder, where every note follows a "Note:" header. Opened over an existing
// tree, every .txt file is a TextNoteAsset.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/IAsset.h"
#include "formats/FileTreeFolders.h"

namespace DrovaneMIMEEngineCommon {

// One .txt file read as a note: its text as UTF-8 with CR LF line ends (see
// NormalizeTextFile). The file is opened read-only.
class TextNoteAsset : public INoteAsset {
public:
    explicit TextNoteAsset(const std::filesystem::path& path);

    // The file name without its extension.
    std::wstring GetDescription() const override { return m_fileName; }
    std::wstring GetFileName() const override { return m_fileName; }
    int64_t GetSize() const override { return static_cast<int64_t>(m_fileSize); }
    int ConvertToXML(std::ostream&) override { return 2; }
    // Copies the kept text; false when the file could not be read or the stream failed.
    bool WriteNote(std::ostream& out) override;

    const std::string& GetText() const { return m_text; }
    const std::string& GetLoadError() const { return m_loadError; }

private:
    std::filesystem::path m_path;
    std::wstring m_fileName;
    std::string m_text;
    uint64_t m_fileSize = 0;
    std::string m_loadError;
};

class TextNoteAssetStore : public FileTreeAssetStore {
public:
    // An empty display name gives "Notes Store".
    TextNoteAssetStore(const std::string& storePath, const std::string& defaultFolderPath,
                       const std::wstring& displayName, bool singleFile, const std::string& databasePath);

    bool SupportsFolderType(int folderType) const override { return folderType == FolderType::Notes; }

protected:
    std::shared_ptr<FileTreeAssetFolder> MakeFolder(const std::string& path,
                                                    const std::shared_ptr<AssetFolderBase>& parent,
                                                    bool isDefaultFolder) override;
    bool IsDefaultFolderKind(int kind) const override { return kind == AssetType::Note; }
    bool RootIsDefaultFolder() const override { return true; }
};

class TextNoteAssetFolder : public FileTreeAssetFolder {
public:
    TextNoteAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                        const std::shared_ptr<AssetFolderBase>& parent, bool singleFile, bool isDefaultFolder);

    // Single-file mode: a missing file is created holding the UTF-8 byte-order mark.
    // False when it cannot be created.
    bool BeginWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                    const ILoggerPtr& logger) override;
    // Writes one note. {0, ""} when written; {3, reason} for an item that is not a note,
    // a note whose writer fails (nothing is written then) or a file that cannot be
    // written.
    AddAssetResult AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr& presenter,
                            const ILoggerPtr& logger, const ICancelablePtr& cancel, const std::string& text) override;

    // Single file: the display name; otherwise the note's file name, "_" and the item
    // count + 1. No extension.
    virtual std::wstring MapFileName(const std::shared_ptr<IAsset>& asset);
    // True for names with the extension .txt (any case).
    bool ShouldHandleThisFile(const std::string& path) override;

protected:
    std::shared_ptr<IAsset> MakeAsset(const std::filesystem::path& path) override;
    std::shared_ptr<FileTreeAssetFolder> MakeChildFolder(const std::string& path) override;
    int ItemFolderType() const override { return FolderType::Notes; }
    std::string SingleFileWrittenPath() override { return SingleFilePath().string(); }

private:
    std::filesystem::path SingleFilePath();
};

}  // namespace DrovaneMIMEEngineCommon
