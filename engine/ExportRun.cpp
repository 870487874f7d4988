#include "engine/ExportRun.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "common/AppInfo.h"
#include "common/DVStreamMath.h"
#include "common/StringUtilities.h"
#include "engine/IAssetStore.h"

namespace DrovaneMIMEEngineCommon {

namespace {

using DrovaneStringUtilities::EscapeControlCharacters;
using DrovaneStringUtilities::PathToWString;
using DrovaneStringUtilities::UTF8ToWString;

const std::wstring kDashLine(70, L'-');
const std::wstring kEqualsLine(70, L'=');

// Everything one run shares between its folders.
struct RunContext {
    ExportRunResult& result;
    const IProgressPresenterPtr& presenter;
    const ILoggerPtr& logger;
    const ICancelablePtr& cancel;
    const IOutputStoreProviderPtr& provider;
    uint32_t iteratorFlags;
    bool useDefaultFolders;

    void ToFile(const std::wstring& text) const { logger->Log(text, false, true); }
    void ToBoth(const std::wstring& text) const { logger->Log(text, true, true); }
};

std::wstring StorePathOf(const IAssetFolderPtr& folder) {
    auto store = folder->GetStore();
    return store ? EscapeControlCharacters(PathToWString(store->GetPath())) : std::wstring();
}

// Names shown in the report and on the terminal keep their control characters escaped.
std::wstring FullPathShown(const IAssetFolderPtr& folder) { return EscapeControlCharacters(folder->GetFullPath()); }
std::wstring NameShown(const IAssetFolderPtr& folder) { return EscapeControlCharacters(folder->GetDisplayName(true)); }

// Closes the writing into one output folder; `itemsWritten` items went into it since it
// became the target. Only a folder that holds what was written is named as where
// the items were saved: one that took nothing (it may not even exist) is not.
void EndTarget(const RunContext& run, const IAssetFolderMutablePtr& target, const IAssetFolderPtr& source,
               int64_t itemsWritten) {
    target->EndWrite(source, run.presenter, run.logger);
    if (itemsWritten <= 0) return;
    run.ToFile(kDashLine);
    const std::string written = target->GetWrittenPath();
    run.ToFile(L"Saved As: " + (written.empty() ? StorePathOf(target) + target->GetFullPath() : PathToWString(written)));
    run.ToBoth(L"");
}

void CountFailure(const RunContext& run, const std::wstring& line) {
    run.result.failed = dvstream::SaturatingAdd(run.result.failed, 1);
    run.result.status = ExportStatus::Errors;
    run.ToFile(line);
}

const wchar_t kUnreadableLine[] =
    L"ERROR : Failed to retrieve item from data source. Please check if backup location is accessible or network "
    L"issue in case backup is stored at cloud.";
// The line of an item the output folder did not write, with the reason the folder gave.
std::wstring ConversionErrorLine(const std::string& reason) {
    std::wstring line = L"ERROR : Error occurred while converting this item.";
    if (!reason.empty()) line += L" " + EscapeControlCharacters(UTF8ToWString(reason));
    return line + L"\r\n";
}

// The add answer as the run treats it: a number without a name of its own is an
// item not written.
AddStatus Named(AddStatus status) {
    switch (status) {
        case AddStatus::Written:
        case AddStatus::Declined:
        case AddStatus::Skipped:
        case AddStatus::NotWritten:
        case AddStatus::Retry:
        case AddStatus::WriterFailed: return status;
    }
    return AddStatus::NotWritten;
}

// Exports the items of one source folder. Answers false when the run must stop
// after this folder.
bool ExportFolder(const RunContext& run, const IAssetFolderPtr& folder) {
    ExportRunResult& result = run.result;
    IAssetIteratorPtr iterator = folder->CreateIterator(run.iteratorFlags, run.presenter, run.cancel, run.logger);
    if (!iterator) return true;  // nothing to offer for these flags
    if (iterator->Begin() != 0) {
        result.status = ExportStatus::Errors;
        run.ToBoth(L"ERROR : The folder " + FullPathShown(folder) +
                   L" could not be read; it and the folders after it were not exported.");
        return false;
    }
    int64_t count = 0;
    if (iterator->GetItemCount(count) != 0) {
        run.ToFile(L"ERROR : Failed to retrieve Unit count for this folder.");
        // None of the folder's items is exported: they count as failed (all the
        // folder is known to hold, at least one).
        const int64_t known = folder->GetItemCount();
        result.failed = dvstream::SaturatingAdd(result.failed, known > 0 ? known : 1);
        result.status = ExportStatus::Errors;
        return true;
    }
    run.presenter->SetItemTotal(count < 0 ? 0 : count);
    run.presenter->SetCurrentLabel(L"Folder: " + NameShown(folder));

    int64_t folderProcessed = 0;
    int64_t folderFailed = 0;
    bool cancelled = false;
    bool stopAfterFolder = false;
    int retries = 0;
    IAssetFolderMutablePtr target;
    int64_t writtenToTarget = 0;
    while (iterator->IsValid()) {
        // Damage reported while the item is read or written makes it a damaged item.
        const uint64_t damageBefore = ItemDamageCount();
        const IAssetQueryResultPtr query = iterator->Current();
        const IAssetPtr asset = query ? query->GetAsset() : nullptr;
        if (run.cancel && run.cancel->IsCancelled()) {
            result.status = ExportStatus::Cancelled;
            cancelled = true;
            break;
        }
        const QueryStatus queryStatus = query ? query->GetStatus() : QueryStatus::Unreadable;
        const QueryDisposition disposition = query ? query->GetDisposition() : QueryDisposition::Handle;
        // A result without an asset cannot be exported whatever its status says.
        if (queryStatus == QueryStatus::Unreadable || queryStatus == QueryStatus::UnreadableStop ||
            (!asset && disposition != QueryDisposition::Skip)) {
            const std::string why = query ? query->GetText() : std::string();
            CountFailure(run, why.empty() ? std::wstring(kUnreadableLine)
                                          : L"ERROR : " + EscapeControlCharacters(UTF8ToWString(why)) +
                                                L" (folder " + FullPathShown(folder) + L"); it was not exported.");
            iterator->Increment();
            retries = 0;
            if (queryStatus == QueryStatus::UnreadableStop) {
                stopAfterFolder = true;
                break;
            }
            continue;
        }
        if (disposition == QueryDisposition::Skip) {
            iterator->Increment();
            retries = 0;
            continue;
        }

        const std::wstring description = asset->GetDescription();
        run.presenter->PostMessage(description);
        run.ToFile(description);
        run.ToFile(L"");

        IAssetFolderMutablePtr output = run.provider->GetOutputFolder(folder, asset, run.useDefaultFolders);
        if (!output) {
            // The item is not written anywhere: a failure, not a silent success.
            CountFailure(run, L"Failed to map this folder for current asset.");
            iterator->Increment();
            retries = 0;
            continue;
        }
        if (output != target) {
            if (target) EndTarget(run, target, folder, writtenToTarget);
            output->BeginWrite(folder, run.presenter, run.logger);
            target = output;
            writtenToTarget = 0;
        }

        const AddAssetResult answer = target->AddAsset(asset, run.presenter, run.logger, run.cancel, query->GetText());
        switch (Named(answer.status)) {
            case AddStatus::Written:
                result.processed += 1;
                folderProcessed += 1;
                writtenToTarget += 1;
                if (ItemDamageCount() != damageBefore) {
                    result.damaged += 1;
                    result.status = ExportStatus::Errors;
                }
                break;
            case AddStatus::Declined:
                result.failed = dvstream::SaturatingAdd(result.failed, 1);
                folderFailed += 1;
                result.status = ExportStatus::Declined;
                break;
            case AddStatus::Skipped:
                result.skipped += 1;
                break;
            case AddStatus::Retry:
                // Offer the same item again, a bounded number of times.
                if (++retries <= kMaxAddRetries) continue;
                CountFailure(run, ConversionErrorLine(answer.text));
                break;
            case AddStatus::NotWritten:
            case AddStatus::WriterFailed:
                CountFailure(run, ConversionErrorLine(answer.text));
                break;
        }
        retries = 0;
        run.presenter->Advance(static_cast<int64_t>(query->GetCount()));
        iterator->Increment();
    }

    if (target) EndTarget(run, target, folder, writtenToTarget);
    run.ToFile(kDashLine);
    run.ToFile(L"End processing Folder: " + NameShown(folder));
    run.ToBoth(L"Processed Item Count: " + std::to_wstring(folderProcessed));
    if (folderFailed > 0) run.ToBoth(L"Failed/Skipped Item Count: " + std::to_wstring(folderFailed));
    run.ToBoth(L"");
    return !cancelled && !stopAfterFolder;
}

// The lines that open a source's part of the report: its path, then what its
// opening found (damage, an archive cut short, items it could place in no folder),
// which count in the run's outcome.
void BeginSource(const RunContext& run, const IAssetStorePtr& store) {
    ExportRunResult& result = run.result;
    const std::wstring path = store ? EscapeControlCharacters(PathToWString(store->GetPath())) : std::wstring();
    run.ToBoth(L"Processing Content From: " + path);
    run.presenter->PostFilePath(path);
    // Damage found while the store was opened is part of this export's outcome.
    std::vector<std::wstring> problems = store ? store->GetOpenProblems() : std::vector<std::wstring>();
    // A source cut short is said on screen as well: what it lacks cannot be named part by part.
    const std::wstring incomplete = store ? store->GetOpenIncompleteness() : std::wstring();
    if (!incomplete.empty()) {
        const auto same = std::find(problems.begin(), problems.end(), incomplete);
        if (same != problems.end()) problems.erase(same);
        run.ToBoth(L"ERROR : " + EscapeControlCharacters(incomplete));
        result.status = ExportStatus::Errors;
    }
    for (const std::wstring& problem : problems) run.ToFile(L"ERROR : " + EscapeControlCharacters(problem));
    if (!problems.empty()) {
        run.ToBoth(L"ERROR : " + std::to_wstring(problems.size()) +
                   L" damaged part(s) of this source were found; they are named in the detailed report.");
        result.status = ExportStatus::Errors;
    }
    // Items the source holds but offers in no folder are items not exported.
    const int64_t lost = store ? store->GetOpenLostItemCount() : 0;
    if (lost > 0) {
        // A count a source declares may be any number: the total stays at the limit.
        result.failed = dvstream::SaturatingAdd(result.failed, lost);
        result.status = ExportStatus::Errors;
    }
}

}  // namespace

std::wstring ExportOutcomeLine(ExportStatus status) {
    switch (status) {
        // The same outcome as the title shown above the report: errors fail the
        // operation, items an output folder declined leave it complete.
        case ExportStatus::Errors:
            return L"Operation failed. Please look for ERROR in export log emitted above.\n";
        case ExportStatus::Declined:
            return L"Operation completed with errors. Please look for ERROR in export log emitted above.\n";
        case ExportStatus::Cancelled: return L"Operation canceled by user.\n";
        case ExportStatus::Success: break;
    }
    return L"Operation completed successfully.\n";
}

void RunExportFolders(ExportRunResult& result, const int64_t* folderTotal, const IProgressPresenterPtr& presenter,
                      const std::vector<IAssetFolderPtr>& folders, const ILoggerPtr& logger,
                      const ICancelablePtr& cancel, const IOutputStoreProviderPtr& provider, uint32_t iteratorFlags,
                      bool keepFolderStructure, int64_t* folderCounter) {
    result = ExportRunResult{};
    if (!folderTotal || !folderCounter || !presenter || !logger || !provider)
        throw std::invalid_argument("RunExport: the counters, presenter, logger and provider are required");
    const RunContext run{result, presenter, logger, cancel, provider, iteratorFlags, !keepFolderStructure};
    // Item writers report what they leave out of an item to this run's log.
    const ConversionLogScope logScope(logger);

    IAssetStorePtr previousStore;
    for (const IAssetFolderPtr& folder : folders) {
        if (!folder) continue;
        IAssetStorePtr store = folder->GetStore();
        if (store.get() != previousStore.get()) {
            previousStore = store;
            BeginSource(run, store);
        }
        run.ToBoth(kEqualsLine);
        run.ToBoth(L"Begin processing Folder: " + FullPathShown(folder));
        run.ToFile(kEqualsLine);
        ++*folderCounter;
        presenter->SetOverallLabel(L"Overall: Folders [ " + std::to_wstring(*folderCounter) + L" / " +
                                   std::to_wstring(*folderTotal) + L" ]");

        bool goOn = false;
        try {
            goOn = ExportFolder(run, folder);
        } catch (const std::exception& e) {
            result.status = ExportStatus::Errors;
            run.ToBoth(L"Exception occurred during conversion - " + UTF8ToWString(e.what()));
        } catch (...) {
            result.status = ExportStatus::Errors;
            run.ToBoth(L"Unknown error occurred during conversion.");
        }
        if (!goOn) break;
    }
}

void RunExportSourceWithoutFolders(ExportRunResult& result, const IProgressPresenterPtr& presenter,
                                   const IAssetStorePtr& source, const ILoggerPtr& logger) {
    result = ExportRunResult{};
    if (!presenter || !logger || !source)
        throw std::invalid_argument("RunExportSourceWithoutFolders: the presenter, source and logger are required");
    const IOutputStoreProviderPtr noProvider;
    const ICancelablePtr noCancel;
    const RunContext run{result, presenter, logger, noCancel, noProvider, 0, false};
    BeginSource(run, source);
}

void WriteExportSummary(const ExportRunResult& result, const ILoggerPtr& logger) {
    if (!logger) throw std::invalid_argument("WriteExportSummary: the logger is required");
    logger->Log(kDashLine, true, true);
    logger->Log(ExportOutcomeLine(result.status), true, true);
    if (result.processed > 0)
        logger->Log(L"Total number of items processed:" + std::to_wstring(result.processed), true, true);
    if (result.damaged > 0)
        logger->Log(L"Total number of items written incomplete or damaged:" + std::to_wstring(result.damaged), true,
                    true);
    if (result.failed > 0) {
        const IAppInfoPtr info = GlobalAppInfo();
        const std::string support = info ? info->GetSupportEmail() : std::string();
        logger->Log(UTF8ToWString("Total number of items failed:" + std::to_string(result.failed) +
                                  " (Please contact our Support Team for assistance at " + support + ")"),
                    true, true);
    }
}

void RunExport(ExportRunResult& result, const int64_t* folderTotal, const IProgressPresenterPtr& presenter,
               const std::vector<IAssetFolderPtr>& folders, const ILoggerPtr& logger, const ICancelablePtr& cancel,
               const IOutputStoreProviderPtr& provider, uint32_t iteratorFlags, bool keepFolderStructure,
               int64_t* folderCounter) {
    RunExportFolders(result, folderTotal, presenter, folders, logger, cancel, provider, iteratorFlags,
                     keepFolderStructure, folderCounter);
    WriteExportSummary(result, logger);
}

}  // namespace DrovaneMIMEEngineCommon
