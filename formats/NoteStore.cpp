/*
 * Reads a tree of .txt files as notes and writes notes back as text, either one file per note or
 * all of a folder's notes in a single file. The store makes folders, and a folder makes its
 * sub-folders and an asset for a file, handing the single-file choice down. A note loads its text
 * when constructed and keeps a read error until WriteNote is asked for the text. On export,
 * BeginWrite prepares the single file, then AddAsset converts, appends and counts each note.
 */
#include "formats/NoteStore.h"

#include <ostream>
#include <sstream>
#include <system_error>

#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "common/DiagnosticStream.h"

namespace DrovaneMIMEEngineCommon {

namespace fs = std::filesystem;
using namespace FileTreeFolders;
using DrovaneStringUtilities::WStringToUTF8;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNoteHeader = "Note:\r\n==============================================\r\n";
// When the text has no final line break, this ends its last line and leaves three empty lines
// before the next note's header.
constexpr std::string_view kNoteTrailer = "\r\n\r\n\r\n\r\n";

}  // namespace

// ---- Note asset ----------------------------------------------------------------------------

TextNoteAsset::TextNoteAsset(const fs::path& path) : m_path(path) {
    m_fileName = DrovaneStringUtilities::PathToWString(path.stem().string());
    std::string bytes;
    if (!ReadWholeFile(path, bytes, m_loadError)) return;
    // The size is that of the raw bytes on disk; the local size passed to NormalizeTextFile is not
    // used afterwards.
    m_fileSize = bytes.size();
    uint64_t size = 0;
    m_text = NormalizeTextFile(bytes, size);
}

bool TextNoteAsset::WriteNote(std::ostream& out) {
    if (!m_loadError.empty()) {
        DV_ERROR("Cannot read note file %s: %s\n", m_path.string().c_str(), m_loadError.c_str());
        return false;
    }
    out.write(m_text.data(), static_cast<std::streamsize>(m_text.size()));
    return static_cast<bool>(out);
}

// ---- Store ---------------------------------------------------------------------------------

TextNoteAssetStore::TextNoteAssetStore(const std::string& storePath, const std::string& defaultFolderPath,
                                       const std::wstring& displayName, bool singleFile,
                                       const std::string& databasePath)
    : FileTreeAssetStore(storePath, defaultFolderPath, displayName.empty() ? L"Notes Store" : displayName,
                         StoreType::TextNote, databasePath, singleFile) {}

// shared_from_this needs the store to be owned by a shared pointer already, so no folder can be
// made from the constructor.
std::shared_ptr<FileTreeAssetFolder> TextNoteAssetStore::MakeFolder(const std::string& path,
                                                                    const std::shared_ptr<AssetFolderBase>& parent,
                                                                    bool isDefaultFolder) {
    auto self = std::dynamic_pointer_cast<IAssetStoreMutable>(shared_from_this());
    return std::make_shared<TextNoteAssetFolder>(path, self, parent, IsSingleFile(), isDefaultFolder);
}

// ---- Folder --------------------------------------------------------------------------------

TextNoteAssetFolder::TextNoteAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                                         const std::shared_ptr<AssetFolderBase>& parent, bool singleFile,
                                         bool isDefaultFolder)
    : FileTreeAssetFolder(path, store, parent, singleFile, isDefaultFolder) {
    // AddAsset changes this to Notes once a note has been written.
    SetFolderType(FolderType::Ordinary);
}

bool TextNoteAssetFolder::ShouldHandleThisFile(const std::string& path) { return HasExtensionNoCase(path, ".txt"); }

std::shared_ptr<IAsset> TextNoteAssetFolder::MakeAsset(const fs::path& path) {
    return std::make_shared<TextNoteAsset>(path);
}

std::shared_ptr<FileTreeAssetFolder> TextNoteAssetFolder::MakeChildFolder(const std::string& path) {
    return std::make_shared<TextNoteAssetFolder>(path, GetStoreMutable(), shared_from_this(), IsSingleFile(), false);
}

std::wstring TextNoteAssetFolder::MapFileName(const std::shared_ptr<IAsset>& asset) {
    if (IsSingleFile()) return GetDisplayName(true);
    const std::wstring name = asset ? asset->GetFileName() : std::wstring();
    return name + L"_" + std::to_wstring(GetItemCount() + 1);
}

fs::path TextNoteAssetFolder::SingleFilePath() {
    return FsPath(GetPath() + "/" + WStringToUTF8(MapFileName(nullptr)) + ".txt");
}

// An existing file is left as it is, so a later export continues it; a new one starts with the
// byte order mark even if no note follows.
bool TextNoteAssetFolder::BeginWrite(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                     const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) {
    if (!AssetFolderBase::BeginWrite(sourceFolder, presenter, logger)) return false;
    if (!IsSingleFile()) return true;
    const fs::path path = SingleFilePath();
    std::error_code ec;
    if (fs::exists(path, ec)) return true;
    std::string error;
    if (!AppendToFile(path, kByteOrderMark, error)) {
        DV_ERROR("Cannot create the notes file: %s\n", error.c_str());
        return false;
    }
    return true;
}

AddAssetResult TextNoteAssetFolder::AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr&,
                                             const ILoggerPtr&, const ICancelablePtr&, const std::string&) {
    auto note = std::dynamic_pointer_cast<INoteAsset>(asset);
    if (!note) return {AddStatus::NotWritten, "Only notes go into a notes folder."};

    // Converted in memory first, so a writer that fails leaves nothing behind.
    std::ostringstream text;
    if (!note->WriteNote(text)) return {AddStatus::NotWritten, "The note could not be converted to text."};

    std::string content;
    fs::path path;
    std::error_code ec;
    if (IsSingleFile()) {
        path = SingleFilePath();
        // After BeginWrite the file normally exists with its mark; adding one only when the file
        // is absent keeps marks out of the middle of the text.
        if (!fs::exists(path, ec)) content.append(kByteOrderMark);
        content.append(kNoteHeader).append(text.view()).append(kNoteTrailer);
    } else {
        try {
            path = DrovaneStringUtilities::MakeUniquePath(FsPath(GetPath()), MapFileName(asset), L"txt");
        } catch (const fs::filesystem_error& e) {
            return {AddStatus::NotWritten, e.what()};
        }
        content.append(kByteOrderMark).append(text.view());
    }
    std::string error;
    if (!AppendToFile(path, content, error)) return {AddStatus::NotWritten, error};
    // Counted only after a successful append, so a failed note does not use up a number in
    // MapFileName.
    CountWrittenItem();
    SetFolderType(FolderType::Notes);
    return {AddStatus::Written, ""};
}

}  // namespace DrovaneMIMEEngineCommon
