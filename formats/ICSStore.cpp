/*
 * Writes calendar events and tasks into folders of .ics files, either one calendar per folder or
 * one file per item. In the single-file form a calendar is opened, items are appended to it, and
 * its END line is added when writing ends; a closed calendar found on disk is reopened by cutting
 * that line off. The path, the open flag and the set of time zones already present describe this
 * open calendar and change together under the write mutex. Each item is first converted in memory
 * and loses the time-zone blocks its calendar already holds.
 */
#include "formats/ICSStore.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/Bundle.h"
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

// Closes merged calendars and single-item files alike. FinalEndLineOffset looks for this same line
// when a calendar is reopened.
constexpr std::string_view kCalendarEnd = "END:VCALENDAR\r\n";

using DrovaneStringUtilities::StartsWithNoCase;

// The lines that open every calendar this store writes.
const std::string& CalendarBegin() {
    static const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Menvara//Menvara " +
                                    GetBundleShortVersion() + "//EN\r\n";
    return text;
}

// The TZID of a VTIMEZONE block (its lines unfolded), or "" when it has none.
std::string TimeZoneId(std::string_view block) {
    // Holds the current logical line. It is tested only when the next line turns out not to be a
    // continuation, so a folded identifier is complete by then: TZID:Europe/ followed by a line of
    // one space and Berlin gives Europe/Berlin.
    std::string unfolded;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            // Only the one white-space character that marks the fold is removed; further spaces
            // belong to the value. A continuation with no line before it is dropped.
            if (!unfolded.empty()) unfolded.append(line.substr(1));
            continue;
        }
        if (StartsWithNoCase(unfolded, "TZID:")) return unfolded.substr(5);
        if (StartsWithNoCase(unfolded, "TZID;")) {
            // Parameters stand between the name and the first colon, so TZID;X-A=1:Foo gives Foo.
            const size_t colon = unfolded.find(':');
            return colon == std::string::npos ? std::string() : unfolded.substr(colon + 1);
        }
        unfolded.assign(line);
    }
    // The loop tests a line only on meeting the next one, so the last line of the block is tested
    // here.
    if (StartsWithNoCase(unfolded, "TZID:")) return unfolded.substr(5);
    return {};
}

// Calls onBlock(begin, end) for each VTIMEZONE block of an iCalendar text (from its
// BEGIN line to the line end after its END line) and onOther(begin, end) for the text
// between them.
template <typename Block, typename Other>
void ForEachTimeZoneBlock(std::string_view text, Block onBlock, Other onOther) {
    // End of the text already reported. The ranges are passed on in text order without gaps, so
    // joining them gives the input back byte for byte. With a block at 10 to 50 in 80 bytes the
    // calls are other 0 to 10, block 10 to 50, other 50 to 80.
    size_t copied = 0;
    size_t start = 0;
    size_t blockStart = std::string_view::npos;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The line end belongs to the line's range, so a dropped block leaves no blank line
        // behind.
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (blockStart == std::string_view::npos && EqualsNoCase(line, "BEGIN:VTIMEZONE")) {
            blockStart = start;
        } else if (blockStart != std::string_view::npos && EqualsNoCase(line, "END:VTIMEZONE")) {
            // The text before the block goes first to keep the order; the range is empty when two
            // blocks adjoin.
            onOther(copied, blockStart);
            onBlock(blockStart, end);
            copied = end;
            blockStart = std::string_view::npos;
        }
        start = end;
    }
    // Also covers a VTIMEZONE without its END line, which is therefore passed on as ordinary text.
    onOther(copied, text.size());
}

// The item's text without the VTIMEZONE blocks whose zone the calendar already holds;
// the zones it adds join `zones`.
std::string WithoutKnownZones(std::string_view text, std::set<std::string>& zones) {
    std::string kept;
    kept.reserve(text.size());
    ForEachTimeZoneBlock(
        text,
        [&](size_t begin, size_t end) {
            const std::string_view block = text.substr(begin, end - begin);
            const std::string id = TimeZoneId(block);
            // A block without an identifier cannot be compared and is kept. Otherwise insert tells
            // whether the zone is new: with Europe/Berlin known, an item bringing Europe/Berlin
            // and Asia/Tokyo keeps only the Tokyo block. A zone repeated within one item is
            // dropped the same way.
            if (id.empty() || zones.insert(id).second) kept.append(block);
        },
        [&](size_t begin, size_t end) { kept.append(text.substr(begin, end - begin)); });
    return kept;
}

// The TZIDs of the VTIMEZONE blocks of a calendar file, read line by line.
std::set<std::string> TimeZonesOfFile(const fs::path& path) {
    std::set<std::string> zones;
    std::ifstream in(path, std::ios::binary);
    std::string line, block;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!inside) {
            inside = EqualsNoCase(line, "BEGIN:VTIMEZONE");
            // Clears the previous block. The BEGIN line itself is not stored, as TimeZoneId has no
            // need of it.
            block.clear();
            continue;
        }
        // getline has removed the line end; it is put back because TimeZoneId splits the block at
        // LF.
        block += line + "\n";
        if (EqualsNoCase(line, "END:VTIMEZONE")) {
            if (std::string id = TimeZoneId(block); !id.empty()) zones.insert(std::move(id));
            inside = false;
        }
    }
    return zones;
}

bool IsLineSpace(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

// Reads up to `count` bytes at `offset`.
bool ReadRange(const fs::path& path, uintmax_t offset, size_t count, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(static_cast<std::streamoff>(offset));
    bytes.assign(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // Cut to what was really read. Reaching the end of the file is not a failure here, so a caller
    // that needs the full count must compare the size itself.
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
    // Stepping back in chunks keeps memory small however long the file is. In 10000 bytes ending
    // in 5000 blanks, the first pass moves end to 5904; the second reads 1808 to 5904, finds 904
    // blanks and stops at 5000.
    while (end > 0) {
        const size_t n = static_cast<size_t>(std::min<uintmax_t>(kChunk, end));
        if (!ReadRange(path, end - n, n, chunk) || chunk.size() != n) return kNone;
        size_t kept = n;
        while (kept > 0 && IsLineSpace(chunk[kept - 1])) --kept;
        end -= n - kept;
        if (kept > 0) break;
    }
    constexpr std::string_view kEndLine = "END:VCALENDAR";
    // Covers a file of nothing but white space, where end has reached 0, and keeps the subtraction
    // below from wrapping around.
    if (end < kEndLine.size()) return kNone;
    // The END line and the byte before it, which must end the previous line.
    const uintmax_t lineStart = end - kEndLine.size();
    // There is no byte before when the END line starts the file.
    const size_t before = lineStart > 0 ? 1 : 0;
    std::string line;
    if (!ReadRange(path, lineStart - before, kEndLine.size() + before, line) || line.size() != kEndLine.size() + before)
        return kNone;
    if (!StartsWithNoCase(std::string_view(line).substr(before), kEndLine)) return kNone;
    // Rejects a longer line that merely ends in the same words, such as X-END:VCALENDAR.
    if (before && line[0] != '\n' && line[0] != '\r') return kNone;
    return lineStart;
}

// Whether the file begins a calendar (a UTF-8 byte-order mark aside).
bool BeginsCalendar(const fs::path& path) {
    std::string head;
    // A byte-order mark, the 15 characters of the BEGIN line and one line-end byte make 19, so 32
    // bytes are enough. A shorter file simply gives fewer.
    if (!ReadRange(path, 0, 32, head)) return false;
    std::string_view text(head);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // The character after the 15 must end the line, so BEGIN:VCALENDARS is refused; the size test
    // comes first to keep the index in range.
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
    // shared_from_this needs a store already owned by a shared_ptr, so folders cannot be made
    // while the store is being constructed.
    auto self = std::dynamic_pointer_cast<IAssetStoreMutable>(shared_from_this());
    return std::make_shared<ICSAssetFolder>(path, self, parent, IsSingleFile(), isDefaultFolder, m_isTasks);
}

bool ICSAssetStore::IsDefaultFolderKind(int kind) const {
    // A tasks store answers yes for both kinds, in line with AddAsset, which lets events into a
    // tasks folder too.
    return kind == AssetType::CalendarEvent || (kind == AssetType::Task && m_isTasks);
}

// ---- Folder ------------------------------------------------------------------------------

ICSAssetFolder::ICSAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                               const std::shared_ptr<AssetFolderBase>& parent, bool singleFile, bool isDefaultFolder,
                               bool isTasks)
    : FileTreeAssetFolder(path, store, parent, singleFile, isDefaultFolder), m_isTasks(isTasks) {
    // MakeAsset goes by this type when it chooses between task and event assets for the files it
    // reads.
    SetFolderType(ItemFolderType());
}

ICSAssetFolder::~ICSAssetFolder() {
    // Set only when the folder goes away without EndWrite. The END line is then added here, so the
    // file still ends as a complete calendar.
    if (!m_calendarOpen) return;
    // An exception must not leave a destructor, so whatever the append throws ends here.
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
    // Children take over the single-file mode and the tasks setting but are never default folders.
    return std::make_shared<ICSAssetFolder>(path, GetStoreMutable(), shared_from_this(), IsSingleFile(), false,
                                            m_isTasks);
}

std::wstring ICSAssetFolder::MapFileName(const std::shared_ptr<IAsset>& asset) {
    // The asset is not looked at in this mode, which is why SingleFilePath may pass null.
    if (IsSingleFile()) return GetDisplayName(true) + L".ics";
    const std::wstring name = asset ? asset->GetFileName() : std::wstring();
    // The running number keeps items of the same name apart: with two items counted, one named
    // Report becomes Report_3.ics.
    return name + L"_" + std::to_wstring(GetItemCount() + 1) + L".ics";
}

std::string ICSAssetFolder::SingleFileWrittenPath() {
    // The mutex is not recursive, so this must not be called from code that already holds it.
    std::lock_guard<std::mutex> lock(m_writeMutex);
    return m_calendarPath.empty() ? SingleFilePath() : m_calendarPath;
}

std::string ICSAssetFolder::SingleFilePath() { return GetPath() + "/" + WStringToUTF8(MapFileName(nullptr)); }

// Callers hold m_writeMutex. A missing or empty file gets the opening lines, an existing calendar
// is continued, and any other content is left alone in favour of a new name. On failure the
// calendar stays closed and error says why.
bool ICSAssetFolder::OpenCalendarFile(std::string& error) {
    fs::path path = FsPath(SingleFilePath());
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    const uintmax_t size = exists ? fs::file_size(path, ec) : 0;
    if (exists && !ec && size > 0) {
        if (!BeginsCalendar(path)) {
            // Not a calendar of ours: the items go to a file of their own beside it.
            path = DrovaneStringUtilities::MakeUniquePath(path.parent_path(), GetDisplayName(true), L"ics");
            DV_LOG("%s is not a calendar file; writing to %s\n", SingleFilePath().c_str(), path.string().c_str());
        } else {
            const uintmax_t endLine = FinalEndLineOffset(path, size);
            // Without a final END line there is nothing to cut, and new items simply follow the
            // existing text.
            if (endLine != static_cast<uintmax_t>(-1)) {
                // A closed calendar: reopen it by taking its END line off.
                fs::resize_file(path, endLine, ec);
                if (ec) {
                    DV_ERROR("Cannot reopen the calendar %s: %s\n", path.string().c_str(), ec.message().c_str());
                    error = "Cannot reopen the calendar " + path.string() + " - " + ec.message();
                    return false;
                }
            }
            m_calendarPath = path.string();
            // Read back from the file so that items added now do not repeat zone definitions it
            // already contains.
            m_calendarZones = TimeZonesOfFile(path);
            m_calendarOpen = true;
            return true;
        }
    } else if (exists && ec) {
        DV_ERROR("Cannot read the calendar %s: %s\n", path.string().c_str(), ec.message().c_str());
        error = "Cannot read the calendar " + path.string() + " - " + ec.message();
        return false;
    }
    // Reached for a new file, an empty one and the separate file chosen beside a foreign one.
    if (!AppendToFile(path, CalendarBegin(), error)) {
        DV_ERROR("Cannot begin the calendar: %s\n", error.c_str());
        return false;
    }
    m_calendarPath = path.string();
    // Zones remembered from a calendar opened earlier are not in this file; keeping them would
    // leave its items without their definitions.
    m_calendarZones.clear();
    m_calendarOpen = true;
    return true;
}

bool ICSAssetFolder::BeginWrite(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) {
    if (!AssetFolderBase::BeginWrite(sourceFolder, presenter, logger)) return false;
    if (!IsSingleFile()) return true;
    std::lock_guard<std::mutex> lock(m_writeMutex);
    std::string error;
    // A calendar that is already open is carried on. Opening it here rather than at the first item
    // means a folder without items still yields a calendar file. The error text is not passed on,
    // as OpenCalendarFile has logged it.
    return m_calendarOpen || OpenCalendarFile(error);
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
            // Cleared even when the append failed, so neither a second EndWrite nor the destructor
            // adds another END line. The path is kept for SingleFileWrittenPath.
            m_calendarOpen = false;
        }
    }
    // The base class finishes in either case, after the lock is released; a failure to end the
    // calendar takes precedence over its answer.
    const int baseAnswer = AssetFolderBase::EndWrite(sourceFolder, presenter, logger);
    return answer != 0 ? answer : baseAnswer;
}

AddAssetResult ICSAssetFolder::AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr&,
                                        const ILoggerPtr&, const ICancelablePtr&, const std::string&) {
    if (!asset) return {AddStatus::NotWritten, "No item to write."};
    auto task = std::dynamic_pointer_cast<ITaskAsset>(asset);
    auto event = std::dynamic_pointer_cast<ICalendarEventAsset>(asset);
    // Past this test event is set in a calendar folder, and at least one of the two is set in a
    // tasks folder, so the call below has a valid target.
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
        // Opens the calendar when BeginWrite has not done so, or reopens it after EndWrite; the
        // next EndWrite or the destructor then closes it again.
        if (!m_calendarOpen && !OpenCalendarFile(error)) return {AddStatus::NotWritten, error};
        // Works on a copy that replaces the member only after the append succeeded. Otherwise a
        // failed write would mark zones as present, and later items would lose definitions the
        // file never received.
        std::set<std::string> zones = m_calendarZones;
        const std::string kept = WithoutKnownZones(text.view(), zones);
        if (!AppendToFile(FsPath(m_calendarPath), kept, error)) return {AddStatus::NotWritten, error};
        m_calendarZones = std::move(zones);
    } else {
        const fs::path path = FsPath(GetPath() + "/" + WStringToUTF8(MapFileName(asset)));
        // Starts empty because each file stands alone and must bring its own zones; only repeats
        // within the item are dropped.
        std::set<std::string> zones;
        const std::string kept = WithoutKnownZones(text.view(), zones);
        std::string content;
        content.reserve(CalendarBegin().size() + kept.size() + kCalendarEnd.size());
        // The whole calendar goes out in one append, so the file needs no open state and EndWrite
        // has nothing to add to it.
        content.append(CalendarBegin()).append(kept).append(kCalendarEnd);
        if (!AppendToFile(path, content, error)) return {AddStatus::NotWritten, error};
    }
    // Every failure above returns earlier, so only items whose text was appended are counted.
    CountWrittenItem();
    return {AddStatus::Written, ""};
}

}  // namespace DrovaneMIMEEngineCommon
