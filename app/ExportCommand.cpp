#include "app/ExportCommand.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "common/DVFileSystem.h"
#include "common/DVStreamMath.h"
#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "engine/AssetTypes.h"
#include "engine/DrovaneLogger.h"
#include "engine/ExportRun.h"
#include "engine/OutputGeneralFormatStoreProvider.h"
#include "formats/GeneralFormatStores.h"
#include "formats/OutputMSEStoreProvider.h"

namespace menvara::app {

using namespace DrovaneMIMEEngineCommon;
namespace fs = std::filesystem;

namespace {

// Higher is more severe: a cancel, then a failure, then items not written.
int Severity(ExportStatus status) {
    switch (status) {
        case ExportStatus::Success: return 0;
        case ExportStatus::Declined: return 1;
        case ExportStatus::Errors: return 2;
        case ExportStatus::Cancelled: return 3;
    }
    return 2;  // a number without a name counts as a failure
}

ExportStatus MoreSevere(ExportStatus outcome, ExportStatus status) {
    if (Severity(status) <= Severity(outcome)) return outcome;
    return Severity(status) == Severity(ExportStatus::Errors) ? ExportStatus::Errors : status;
}

// The whole export's totals with its outcome, for the report's one summary.
ExportRunResult SummaryOf(const ExportResult& result, ExportStatus outcome) {
    ExportRunResult summary;
    summary.status = outcome;
    summary.processed = result.processed;
    summary.failed = result.failed;
    summary.skipped = result.skipped;
    summary.damaged = result.damaged;
    return summary;
}

// A folder the export needed could not be made. Its text is the whole message for
// the user: which folder and why, in the user's words.
class FolderCreationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes a folder by the given step (withParents: the step makes missing parents
// too); an error says which folder could not be made and why, following the error
// the system returned.
template <class Make>
auto MakeFolder(const fs::path& folder, bool withParents, Make make) {
    try {
        return make();
    } catch (const fs::filesystem_error& e) {
        throw FolderCreationError("The folder \"" + folder.string() + "\" could not be created: " +
                                  DVFileSystem::FolderCreationFailureReason(e.code().value(), folder, withParents) +
                                  ".");
    }
}

struct StoreGroup {
    IAssetStorePtr store;
    std::vector<IAssetFolderPtr> folders;
    bool withoutFolders = false;  // exported although no folder of it is chosen
};

}  // namespace

std::wstring OutcomeTitle(ExportStatus outcome) {
    switch (outcome) {
        case ExportStatus::Success: return L"Operation Completed Successfully.";
        case ExportStatus::Cancelled: return L"Operation aborted. Data was Partially exported.";
        case ExportStatus::Errors: return L"Operation failed.";
        case ExportStatus::Declined: return L"Operation Completed but few emails skipped.";
    }
    return L"";
}

ExportCommand::ExportCommand(ProviderFactory factory)
    : m_factory(factory ? std::move(factory) : ProviderFactory(&ExportCommand::MakeDefaultProvider)) {}

IOutputStoreProviderPtr ExportCommand::MakeDefaultProvider(const std::string& storeFolder, int formatCode,
                                                           const std::vector<int>& mergeKinds,
                                                           const std::vector<int>& defaultFolderKinds) {
    if (formatCode == StoreType::EntourageArchive)
        return std::make_shared<OutputMSEStoreProvider>(storeFolder, L"Converted Entourage Archive", false, false);
    return std::make_shared<OutputGeneralFormatStoreProvider>(storeFolder, formatCode, mergeKinds,
                                                              defaultFolderKinds, 0, &MakeGeneralFormatStore);
}

ExportResult ExportCommand::Run(const ExportRequest& request, const ICancelableProgressPresenterPtr& presenter) {
    ExportResult result;
    std::shared_ptr<DrovaneLogger> log;
    bool endedByError = false;
    try {
        if (!presenter) throw std::invalid_argument("no progress presenter was given");
        // An empty destination would put the output into the working folder.
        if (request.destination.empty()) throw std::invalid_argument("no destination folder was chosen");
        // The output folder: a new "Converted Data" inside the destination, claimed
        // by creating it.
        const fs::path destination(request.destination);
        MakeFolder(destination, true, [&] { return fs::create_directories(destination); });
        const fs::path exportPath = MakeFolder(destination / "Converted Data", false, [&] {
            return DrovaneStringUtilities::ClaimUniqueFolder(destination, L"Converted Data");
        });
        result.exportPath = exportPath.string();
        result.reportPath = (exportPath / "Detailed Conversion Report.txt").string();

        // Group the chosen folders by their store, stores in the order they were opened.
        std::vector<StoreGroup> groups;
        for (const auto& store : request.stores) {
            const bool known = std::any_of(groups.begin(), groups.end(),
                                           [&](const StoreGroup& g) { return g.store.get() == store.get(); });
            if (store && !known) groups.push_back({store, {}});
        }
        std::vector<IAssetFolderPtr> orphans;  // folders whose store is gone
        const IAssetStore* previousStore = nullptr;
        for (const auto& folder : request.folders) {
            if (!folder) continue;
            IAssetStorePtr store = folder->GetStore();
            if (!store) {
                orphans.push_back(folder);
                continue;
            }
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const StoreGroup& g) { return g.store.get() == store.get(); });
            if (group == groups.end()) group = groups.insert(groups.end(), StoreGroup{store, {}});
            group->folders.push_back(folder);
            ++result.folderTotal;
            const int64_t count = folder->GetItemCount();
            if (count >= 0) result.itemTotal += count;
            if (!request.createSeparateStore && previousStore != nullptr && previousStore != store.get())
                result.mapStoreRootFolders = true;
            previousStore = store.get();
        }
        // A store whose tree holds no folder to choose is exported all the same:
        // what its opening found (damage, lost items) is part of the outcome.
        for (const auto& store : request.storesWithoutFolders) {
            if (!store) continue;
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const StoreGroup& g) { return g.store.get() == store.get(); });
            if (group == groups.end()) group = groups.insert(groups.end(), StoreGroup{store, {}});
            group->withoutFolders = true;
        }
        std::erase_if(groups, [](const StoreGroup& g) { return g.folders.empty() && !g.withoutFolders; });

        log = std::make_shared<DrovaneLogger>(result.reportPath, 0, 0);
        ExportStatus outcome = ExportStatus::Success;
        for (const std::string& source : request.unopenedSources) {
            log->Log(L"ERROR : " + DrovaneStringUtilities::EscapeControlCharacters(
                                       DrovaneStringUtilities::PathToWString(source)) +
                         L" could not be opened; nothing of it was exported.",
                     true, true);
            outcome = MoreSevere(outcome, ExportStatus::Errors);
        }
        for (const auto& folder : orphans) {
            log->Log(L"ERROR : The store of folder " +
                         DrovaneStringUtilities::EscapeControlCharacters(folder->GetFullPath()) +
                         L" is no longer open; its items were not exported.",
                     true, true);
            outcome = MoreSevere(outcome, ExportStatus::Errors);
        }

        presenter->SetOverallTotal(result.itemTotal);

        // The format's provider code, kind lists and import guide are the same for every store.
        int formatCode = StoreType::Eml;
        std::vector<int> mergeKinds;
        std::vector<int> defaultFolderKinds;
        if (request.mergeContacts) mergeKinds.push_back(AssetType::Contact);
        if (request.mergeCalendar) mergeKinds.push_back(AssetType::CalendarEvent);
        std::string formatGuide;
        switch (request.outputFormatIndex) {
            case OutputFormatIndex::AppleMail:
                formatCode = StoreType::AppleMailMbox;
                mergeKinds.insert(mergeKinds.end(), {AssetType::Contact, AssetType::CalendarEvent, AssetType::Task});
                defaultFolderKinds = {AssetType::Contact, AssetType::CalendarEvent};
                formatGuide = "Apple Import Guide.pdf";
                break;
            case OutputFormatIndex::Entourage:
                formatCode = StoreType::EntourageArchive;
                formatGuide = "Outlook Import Guide.pdf";
                break;
            case OutputFormatIndex::Eml:
                formatGuide = "Thunderbird Import Guide EML.pdf";
                break;
            case OutputFormatIndex::Mbox:
                formatCode = StoreType::Mbox;
                break;
            default:
                break;
        }

        std::string guide;
        int64_t folderCounter = 0;
        // Adds a run's totals and status to the whole export's.
        auto addRun = [&](const ExportRunResult& run) {
            // Counts an archive declares can be as large as a count can say.
            result.processed = dvstream::SaturatingAdd(result.processed, run.processed);
            result.failed = dvstream::SaturatingAdd(result.failed, run.failed);
            result.skipped = dvstream::SaturatingAdd(result.skipped, run.skipped);
            result.damaged = dvstream::SaturatingAdd(result.damaged, run.damaged);
            outcome = MoreSevere(outcome, run.status);
        };
        for (const StoreGroup& group : groups) {
            if (group.folders.empty()) {
                // Nothing of it is written, so no output folder is made for it: the
                // report names it with what its opening found.
                ExportRunResult run;
                RunExportSourceWithoutFolders(run, presenter, group.store, log);
                addRun(run);
                continue;
            }
            const std::wstring storeFolderName = DrovaneStringUtilities::SanitizeFileName(group.store->GetDisplayName());
            const fs::path storeFolder =
                MakeFolder(exportPath / DrovaneStringUtilities::WStringToUTF8(storeFolderName), false, [&] {
                    return DrovaneStringUtilities::ClaimUniqueFolder(exportPath, storeFolderName);
                });
            presenter->PostFilePath(DrovaneStringUtilities::PathToWString(group.store->GetPath()));

            IOutputStoreProviderPtr provider =
                m_factory(storeFolder.string(), formatCode, mergeKinds, defaultFolderKinds);
            if (!provider) throw std::runtime_error("no output could be prepared for " + group.store->GetPath());
            if (!formatGuide.empty() && m_guidesOffered.insert(formatGuide).second) guide = formatGuide;

            // The runs leave out their summaries: the report ends with one, the
            // whole export's.
            ExportRunResult run;
            try {
                RunExportFolders(run, &result.folderTotal, presenter, group.folders, log, presenter, provider, 0, true,
                          &folderCounter);
            } catch (...) {
                // Whatever the run wrote so far is closed before the error ends the export.
                try {
                    provider->CloseOutputStores(presenter, log);
                } catch (...) {
                }
                throw;
            }
            provider->CloseOutputStores(presenter, log);

            addRun(run);
            // Only a cancel stops the export; after a failure the next store goes on.
            if (run.status == ExportStatus::Cancelled) break;
        }

        // Output that vanished while it was written is lost, whatever the runs said.
        std::error_code ec;
        if (!fs::is_directory(exportPath, ec)) {
            log->Log(L"ERROR : The output folder " +
                         DrovaneStringUtilities::EscapeControlCharacters(
                             DrovaneStringUtilities::PathToWString(result.exportPath)) +
                         L" is gone; what was written to it is lost.",
                     true, true);
            outcome = MoreSevere(outcome, ExportStatus::Errors);
            result.exportPath.clear();
        }
        // A report that lost lines cannot vouch for the export.
        if (!log->IsComplete()) outcome = MoreSevere(outcome, ExportStatus::Errors);
        // One outcome for the whole export: the title shown above the report, the
        // report's one outcome line and the exit status all come from it.
        WriteExportSummary(SummaryOf(result, outcome), log);
        if (!log->IsComplete()) {
            result.reportComplete = false;
            outcome = MoreSevere(outcome, ExportStatus::Errors);
        }

        if (!guide.empty() && outcome != ExportStatus::Errors) result.guide = guide;
        result.outcome = outcome;
        result.briefReport = log->GetBriefReport();
    } catch (const FolderCreationError& e) {
        // Not a fault of the program: the message says all.
        result.outcome = ExportStatus::Errors;
        result.briefReport = DrovaneStringUtilities::EscapeControlCharacters(
            DrovaneStringUtilities::UTF8ToWString(e.what()));
        endedByError = true;
    } catch (const std::exception& e) {
        result.outcome = ExportStatus::Errors;
        result.briefReport = L"Exception occurred during export - " +
                             DrovaneStringUtilities::EscapeControlCharacters(
                                 DrovaneStringUtilities::UTF8ToWString(e.what()));
        endedByError = true;
    } catch (...) {
        result.outcome = ExportStatus::Errors;
        result.briefReport = L"Unknown exception occurred during export.";
        endedByError = true;
    }
    // The detailed report says why the export ended, like the brief text does.
    if (endedByError && log) {
        try {
            log->Log(result.briefReport, false, true);
            WriteExportSummary(SummaryOf(result, ExportStatus::Errors), log);
            if (!log->IsComplete()) result.reportComplete = false;
        } catch (...) {
        }
    }
    // Paths of output that was never made are not handed out.
    std::error_code ec;
    if (!result.exportPath.empty() && !fs::is_directory(result.exportPath, ec)) {
        result.exportPath.clear();
        result.reportPath.clear();
    }
    if (!log && endedByError) result.reportPath.clear();
    if (!result.reportPath.empty() && !fs::is_regular_file(result.reportPath, ec)) {
        result.reportPath.clear();
        result.reportComplete = false;
    }
    return result;
}

}  // namespace menvara::app
