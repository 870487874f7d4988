#pragma once
// The export run: copies every item of a list of source folders into the output
// folders an output store provider maps for them, reporting progress, polling the
// cancel object and writing the detailed conversion log.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/IAssetFolder.h"
#include "engine/IAssetStore.h"
#include "engine/ILogger.h"
#include "engine/IOutputStoreProvider.h"
#include "engine/Progress.h"

namespace DrovaneMIMEEngineCommon {

struct ExportRunResult {
    // The code of the last event that set it.
    ExportStatus status = ExportStatus::Success;
    int64_t processed = 0;  // items written
    int64_t failed = 0;     // items not written because of an error or a refusal
    int64_t skipped = 0;    // items the output folder chose to skip
    int64_t damaged = 0;    // items written, but damaged or with parts left out (counted in processed)
};

// Offers of one item answered "again" before the item counts as failed.
inline constexpr int kMaxAddRetries = 3;

// The line that states the outcome of a run with this status in its summary.
std::wstring ExportOutcomeLine(ExportStatus status);

// Runs the export of `folders`, in order, and fills `result`.
// folderTotal: the total shown in the overall label ("Folders [ n / total ]");
// folderCounter: incremented for every folder the run starts. Both never null.
// presenter, logger and provider are required; cancel may be empty.
// iteratorFlags go to every CreateIterator; the negation of keepFolderStructure
// is the provider's useDefaultFolders.
// Exceptions raised while a folder's items are processed end the run with the
// status Errors and are written to the log; those raised while a folder's start
// lines are written reach the caller.
// The run ends its report with WriteExportSummary.
void RunExport(ExportRunResult& result, const int64_t* folderTotal, const IProgressPresenterPtr& presenter,
               const std::vector<IAssetFolderPtr>& folders, const ILoggerPtr& logger, const ICancelablePtr& cancel,
               const IOutputStoreProviderPtr& provider, uint32_t iteratorFlags, bool keepFolderStructure,
               int64_t* folderCounter);

// RunExport without the summary, for a caller that exports several sources into
// one report and ends it with one summary of the whole export.
void RunExportFolders(ExportRunResult& result, const int64_t* folderTotal, const IProgressPresenterPtr& presenter,
                      const std::vector<IAssetFolderPtr>& folders, const ILoggerPtr& logger,
                      const ICancelablePtr& cancel, const IOutputStoreProviderPtr& provider, uint32_t iteratorFlags,
                      bool keepFolderStructure, int64_t* folderCounter);

// For a source none of whose folders is exported (its tree holds none to choose):
// writes what RunExportFolders writes before a source's first folder, the line that
// names the source and what its opening found (damage, an archive cut short, items
// it could place in no folder), and fills `result` as that run would (errors when
// the opening found any, the items it could not place as failed). No summary.
void RunExportSourceWithoutFolders(ExportRunResult& result, const IProgressPresenterPtr& presenter,
                                   const IAssetStorePtr& source, const ILoggerPtr& logger);

// The summary that ends a report: a dash line, the outcome line of `result.status`
// and the totals (items processed, written damaged, failed).
void WriteExportSummary(const ExportRunResult& result, const ILoggerPtr& logger);

}  // namespace DrovaneMIMEEngineCommon
