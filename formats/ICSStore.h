#pragma once
// The iCalendar store: calendar events, or tasks, kept as .ics files in a tree of
// directories, one folder per directory.
//
// A folder writes each item either into a file of its own (the item's file name, "_",
// the folder's item count + 1, ".ics"), wrapped in its own VCALENDAR, or in single-file
// mode into one file named after the folder that holds one VCALENDAR for every item of
// the folder. A single file is left closed by its END:VCALENDAR line after every writing
// pass; the next pass takes that line off before it adds items, so the file always
// holds one well-formed calendar. A calendar holds each time zone (VTIMEZONE) once:
// the zones an item brings that the calendar already has are left out.
//
// Opened over an existing tree, the store is a source: every directory that holds .ics
// files (or sub-directories that do) is a folder, and every .ics file an item.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "formats/FileTreeFolders.h"

namespace DrovaneMIMEEngineCommon {

class ICSAssetFolder;

class ICSAssetStore : public FileTreeAssetStore {
public:
    // An empty display name gives "EML Store". The general provider passes the calendar
    // (or tasks) root as both paths and ":memory:" as the database path.
    ICSAssetStore(const std::string& storePath, const std::string& defaultFolderPath, const std::wstring& displayName,
                  bool singleFile, const std::string& databasePath, bool isTasks);

    // Calendar folders only, also in a tasks store.
    bool SupportsFolderType(int folderType) const override { return folderType == FolderType::Calendar; }

    bool IsTasks() const { return m_isTasks; }

protected:
    std::shared_ptr<FileTreeAssetFolder> MakeFolder(const std::string& path,
                                                    const std::shared_ptr<AssetFolderBase>& parent,
                                                    bool isDefaultFolder) override;
    // Kind 4, and kind 5 in a tasks store.
    bool IsDefaultFolderKind(int kind) const override;

private:
    const bool m_isTasks;
};

class ICSAssetFolder : public FileTreeAssetFolder {
public:
    // Display name: the last component of path. Folder type 6 for tasks, else 1.
    ICSAssetFolder(const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                   const std::shared_ptr<AssetFolderBase>& parent, bool singleFile, bool isDefaultFolder,
                   bool isTasks);
    // A single file left open by a pass that never ended is closed here.
    ~ICSAssetFolder() override;

    // Single-file mode: opens the folder's calendar for a writing pass (a new file gets
    // the BEGIN, VERSION and PRODID lines; a closed one loses its final END line). False
    // when the file cannot be prepared.
    bool BeginWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                    const ILoggerPtr& logger) override;
    // Single-file mode: closes the calendar with END:VCALENDAR. 2 when that line could
    // not be written.
    int EndWrite(const std::shared_ptr<IAssetFolder>& sourceFolder, const IProgressPresenterPtr& presenter,
                 const ILoggerPtr& logger) override;
    // Writes one event (calendar folder) or task or event (tasks folder). {0, ""} when
    // written; {3, reason} for another kind of item or a file that cannot be written;
    // {3 or 7, reason} when the item's writer fails (then nothing is written).
    AddAssetResult AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr& presenter,
                            const ILoggerPtr& logger, const ICancelablePtr& cancel, const std::string& text) override;

    // Single file: the display name + ".ics"; otherwise the item's file name, "_", the
    // item count + 1 and ".ics".
    virtual std::wstring MapFileName(const std::shared_ptr<IAsset>& asset);
    // True for names with the extension .ics (any case).
    bool ShouldHandleThisFile(const std::string& path) override;

    bool IsTasks() const { return m_isTasks; }

protected:
    // ICSTaskAsset in a tasks folder, ICSCalendarEventAsset otherwise.
    std::shared_ptr<IAsset> MakeAsset(const std::filesystem::path& path) override;
    std::shared_ptr<FileTreeAssetFolder> MakeChildFolder(const std::string& path) override;
    int ItemFolderType() const override { return m_isTasks ? FolderType::Tasks : FolderType::Calendar; }
    // The calendar file of the last pass, or the one the next pass opens.
    std::string SingleFileWrittenPath() override;

private:
    // Prepares the single file for appending; false with an error line and the reason
    // in `error` when it cannot.
    bool OpenCalendarFile(std::string& error);
    std::string SingleFilePath();

    const bool m_isTasks;
    std::mutex m_writeMutex;
    bool m_calendarOpen = false;  // single file: a pass is writing, the END line is off
    std::string m_calendarPath;   // single file: the file of the current pass
    std::set<std::string> m_calendarZones;  // single file: TZIDs of the VTIMEZONEs it holds
};

}  // namespace DrovaneMIMEEngineCommon
