#include "formats/ICSStore.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "common/DiagnosticStream.h"
#include "formats/FileTreeFolders.h"
#include "formats/ICSCalendarAssets.h"

namespace DrovaneMIMEEngineCommon {

namespace fs = std::filesystem;
using namespace FileTreeFolders;
using DrovaneStringUtilities::WStringToUTF8;

namespace {

constexpr std::string_view kCalendarBegin = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
constexpr std::string_view kCalendarEnd = "END:VCALENDAR\r\n";

using DrovaneStringUtilities::StartsWithNoCase;

bool IsLineSpace(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

// Reads up to `count` bytes at `offset`.
bool ReadRange(const fs::path& path, uintmax_t offset, size_t count, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(static_cast<std::streamoff>(offset));
    bytes.assign(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return !in.bad();
}

// Where the final END:VCALENDAR line of a calendar file begins, or npos when the file
// does not end with that line (trailing blank lines and spaces aside, however many).
uintmax_t FinalEndLineOffset(const fs::path& path, uintmax_t size) {
    constexpr uintmax_t kNone = static_cast<uintmax_t>(-1);
    constexpr size_t kChunk = 4096;
    // The end of the text without its trailing white space, read backwards in chunks.
    uintmax_t end = size;
    std::string chunk;
    while (end > 0) {
        const size_t n = static_cast<size_t>(std::min<uintmax_t>(kChunk, end));
        if (!ReadRange(path, end - n, n, chunk) || chunk.size() != n) return kNone;
        size_t kept = n;
        while (kept > 0 && IsLineSpace(chunk[kept - 1])) --kept;
        end -= n - kept;
        if (kept > 0) break;
    }
    constexpr std::string_view kEndLine = "END:VCALENDAR";
    if (end < kEndLine.size()) return kNone;
    // The END line and the byte before it, which must end the previous line.
    const uintmax_t lineStart = end - kEndLine.size();
    const size_t before = lineStart > 0 ? 1 : 0;
    std::string line;
    if (!ReadRange(path, lineStart - before, kEndLine.size() + before, line) || line.size() != kEndLine.size() + before)
        return kNone;
    if (!StartsWithNoCase(std::string_view(line).substr(before), kEndLine)) return kNone;
    if (before && line[0] != '\n' && line[0] != '\r') return kNone;
    return lineStart;
}

// Whether the file begins a calendar (a UTF-8 byte-order mark aside).
bool BeginsCalendar(const fs::path& path) {
    std::string head;
    if (!ReadRange(path, 0, 32, head)) return false;
    std::string_view text(head);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return StartsWithNoCase(text, "BEGIN:VCALENDAR") && text.size() > 15 && (text[15] == '\r' || text[15] == '\n');
}

}  // namespace

// ---- Store -------------------------------------------------------------------------------

ICSAssetStore::ICSAssetStore(const std::string& storePath, const std::string& defaultFolderPath,
                             const std::wstring& displayName, bool singleFile, const std::string& databasePath,
                             bool isTasks)
    : FileTreeAssetStore(storePath, defaultFolderPath, displayName.empty() ? L"EML Store" : displayName,
                         StoreType::ICalendar, databasePath, singleFile),
      m_isTasks(isTasks) {}

std::shared_ptr<FileTreeAssetFolder> ICSAssetStore::MakeFolder(const std::string& path,
                                                               const std::shared_ptr<AssetFolderBase>& parent,
                                                               bool isDefaultFolder) {
    auto self = std::dynamic_pointer_cast<IAssetStoreMutable>(shared_from_this());
    return std::make_shared<ICSAssetFolder>(path, self, parent, IsSingleFile(), isDefaultFolder, m_isTasks);
}

bool ICSAssetStore::IsDefaultFolderKind(int kind) const {
    return kind == AssetType::CalendarEvent || (kind == AssetType::Task && m_isTasks);
}

// ---- Folder ------------------------------------------------------------------------------

ICSAssetFolder::ICSAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                               const std::shared_ptr<AssetFolderBase>& parent, bool singleFile, bool isDefaultFolder,
                               bool isTasks)
    : FileTreeAssetFolder(path, store, parent, singleFile, isDefaultFolder), m_isTasks(isTasks) {
    SetFolderType(ItemFolderType());
}

ICSAssetFolder::~ICSAssetFolder() {
    if (!m_calendarOpen) return;
    try {
        std::string error;
        if (!AppendToFile(FsPath(m_calendarPath), kCalendarEnd, error)) DV_ERROR("Cannot end the calendar: %s\n", error.c_str());
    } catch (...) {
    }
}

bool ICSAssetFolder::ShouldHandleThisFile(const std::string& path) { return HasExtensionNoCase(path, ".ics"); }

std::shared_ptr<IAsset> ICSAssetFolder::MakeAsset(const fs::path& path) {
    if (GetFolderType() == FolderType::Tasks) return std::make_shared<ICSTaskAsset>(path);
    return std::make_shared<ICSCalendarEventAsset>(path);
}

std::shared_ptr<FileTreeAssetFolder> ICSAssetFolder::MakeChildFolder(const std::string& path) {
    return std::make_shared<ICSAssetFolder>(path, GetStoreMutable(), shared_from_this(), IsSingleFile(), false,
                                            m_isTasks);
}

std::wstring ICSAssetFolder::MapFileName(const std::shared_ptr<IAsset>& asset) {
    if (IsSingleFile()) return GetDisplayName(true) + L".ics";
    const std::wstring name = asset ? asset->GetFileName() : std::wstring();
    return name + L"_" + std::to_wstring(GetItemCount() + 1) + L".ics";
}

std::string ICSAssetFolder::SingleFilePath() { return GetPath() + "/" + WStringToUTF8(MapFileName(nullptr)); }

bool ICSAssetFolder::OpenCalendarFile() {
    fs::path path = FsPath(SingleFilePath());
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    const uintmax_t size = exists ? fs::file_size(path, ec) : 0;
    std::string error;
    if (exists && !ec && size > 0) {
        if (!BeginsCalendar(path)) {
            // Not a calendar of ours: the items go to a file of their own beside it.
            path = DrovaneStringUtilities::MakeUniquePath(path.parent_path(), GetDisplayName(true), L"ics");
            DV_LOG("%s is not a calendar file; writing to %s\n", SingleFilePath().c_str(), path.string().c_str());
        } else {
            const uintmax_t endLine = FinalEndLineOffset(path, size);
            if (endLine != static_cast<uintmax_t>(-1)) {
                // A closed calendar: reopen it by taking its END line off.
                fs::resize_file(path, endLine, ec);
                if (ec) {
                    DV_ERROR("Cannot reopen the calendar %s: %s\n", path.string().c_str(), ec.message().c_str());
                    return false;
                }
            }
            m_calendarPath = path.string();
            m_calendarOpen = true;
            return true;
        }
    } else if (exists && ec) {
        DV_ERROR("Cannot read the calendar %s: %s\n", path.string().c_str(), ec.message().c_str());
        return false;
    }
    if (!AppendToFile(path, kCalendarBegin, error)) {
        DV_ERROR("Cannot begin the calendar: %s\n", error.c_str());
        return false;
    }
    m_calendarPath = path.string();
    m_calendarOpen = true;
    return true;
}

bool ICSAssetFolder::BeginWrite(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) {
    if (!AssetFolderBase::BeginWrite(sourceFolder, presenter, logger)) return false;
    if (!IsSingleFile()) return true;
    std::lock_guard<std::mutex> lock(m_writeMutex);
    return m_calendarOpen || OpenCalendarFile();
}

int ICSAssetFolder::EndWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                             const ILoggerPtr& logger) {
    int answer = 0;
    if (IsSingleFile()) {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (m_calendarOpen) {
            std::string error;
            if (!AppendToFile(FsPath(m_calendarPath), kCalendarEnd, error)) {
                DV_ERROR("Cannot end the calendar: %s\n", error.c_str());
                answer = 2;
            }
            m_calendarOpen = false;
        }
    }
    const int baseAnswer = AssetFolderBase::EndWrite(sourceFolder, presenter, logger);
    return answer != 0 ? answer : baseAnswer;
}

AddAssetResult ICSAssetFolder::AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr&,
                                        const ILoggerPtr&, const ICancelablePtr&, const std::string&) {
    if (!asset) return {AddStatus::NotWritten, "No item to write."};
    auto task = std::dynamic_pointer_cast<ITaskAsset>(asset);
    auto event = std::dynamic_pointer_cast<ICalendarEventAsset>(asset);
    if (m_isTasks ? (!task && !event) : !event) {
        return {AddStatus::NotWritten, m_isTasks ? "Only tasks and events go into a tasks folder."
                                                 : "Only calendar events go into a calendar folder."};
    }

    // The item is converted in memory first, so a writer that fails leaves no partial
    // component in the file.
    std::ostringstream text;
    const int answer = (m_isTasks && task) ? task->WriteICS(text, 0, 0) : event->WriteICS(text, 0);
    const AddStatus status = AddStatusOfWriter(answer);
    if (status != AddStatus::Written) return {status, "The item could not be converted to iCalendar text."};

    std::string error;
    if (IsSingleFile()) {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (!m_calendarOpen && !OpenCalendarFile()) return {AddStatus::NotWritten, "Cannot open the calendar file."};
        if (!AppendToFile(FsPath(m_calendarPath), text.view(), error)) return {AddStatus::NotWritten, error};
    } else {
        const fs::path path = FsPath(GetPath() + "/" + WStringToUTF8(MapFileName(asset)));
        std::string content;
        content.reserve(kCalendarBegin.size() + text.view().size() + kCalendarEnd.size());
        content.append(kCalendarBegin).append(text.view()).append(kCalendarEnd);
        if (!AppendToFile(path, content, error)) return {AddStatus::NotWritten, error};
    }
    CountWrittenItem();
    return {AddStatus::Written, ""};
}

}  // namespace DrovaneMIMEEngineCommon
