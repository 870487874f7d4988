#pragma once
// The export command: exports the folders chosen in the opened stores into a new
// "Converted Data" folder inside a destination, one sub-folder per store, with the
// detailed conversion report beside them.
//
// The command knows no user interface. The desktop application's progress sheet
// and the command line both call it with a presenter and show its outcome.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/IAssetFolder.h"
#include "engine/IAssetStore.h"
#include "engine/ExportRun.h"
#include "engine/IOutputStoreProvider.h"
#include "engine/Progress.h"

namespace menvara::app {

// The output format, in the order the application offers them.
namespace OutputFormatIndex {
inline constexpr int AppleMail = 0;  // Apple Mail mailboxes; contacts and calendars always merged
inline constexpr int Entourage = 1;  // Entourage archive package
inline constexpr int Eml = 2;        // EML files
inline constexpr int Mbox = 3;       // plain MBOX files
}  // namespace OutputFormatIndex

// The outcome of an export takes the status codes of the export run (ExportStatus).

// Title of an outcome as the report shows it; empty for a number without a name.
std::wstring OutcomeTitle(DrovaneMIMEEngineCommon::ExportStatus outcome);

struct ExportRequest {
    // The opened stores in the order they were opened; stores are exported in
    // this order. Folders of a store missing here follow, in the order met.
    std::vector<DrovaneMIMEEngineCommon::IAssetStorePtr> stores;
    // The folders chosen for export, in tree order.
    std::vector<DrovaneMIMEEngineCommon::IAssetFolderPtr> folders;
    // Stores to export that have no folder to choose (an archive whose folders were
    // all lost, or one cut short before its first folder). Each is named in the
    // report with what its opening found (damage, lost items, an archive cut
    // short), which counts in the outcome; no output is made for it. In the order
    // of `stores` where it is there, else after them.
    std::vector<DrovaneMIMEEngineCommon::IAssetStorePtr> storesWithoutFolders;
    int outputFormatIndex = OutputFormatIndex::Eml;
    bool mergeContacts = false;
    bool mergeCalendar = false;
    // The chosen destination (UTF-8); "Converted Data" is made inside it.
    std::string destination;
    // Whether the application writes each store into a store of its own.
    bool createSeparateStore = false;
    // Sources (UTF-8 paths) the user chose that could not be opened; the report
    // names them and the outcome is errors.
    std::vector<std::string> unopenedSources;
};

struct ExportResult {
    DrovaneMIMEEngineCommon::ExportStatus outcome = DrovaneMIMEEngineCommon::ExportStatus::Success;
    // The log's brief report, or the text of the error that ended the export.
    std::wstring briefReport;
    // The "Converted Data" folder made for this export (UTF-8); empty when it could
    // not be made.
    std::string exportPath;
    // The detailed conversion report inside it (UTF-8); empty when there is none.
    std::string reportPath;
    // False when lines of the detailed report were lost or its file is gone.
    bool reportComplete = true;
    // The import guide to offer after this export (a file name), or empty.
    std::string guide;
    // True when the chosen folders of different stores interleave while stores are
    // not written separately.
    bool mapStoreRootFolders = false;
    // Sums over the export runs.
    int64_t processed = 0;
    int64_t failed = 0;
    int64_t skipped = 0;
    int64_t damaged = 0;
    int64_t folderTotal = 0;
    int64_t itemTotal = 0;
};

class ExportCommand {
public:
    // Builds the output store provider of one store: its output folder (UTF-8), the
    // format code (a StoreType code: 1, 2, 6 or 7), the kinds to merge and the kinds
    // that go to default folders.
    using ProviderFactory = std::function<DrovaneMIMEEngineCommon::IOutputStoreProviderPtr(
        const std::string& storeFolder, int formatCode, const std::vector<int>& mergeKinds,
        const std::vector<int>& defaultFolderKinds)>;

    // Without a factory MakeDefaultProvider is used.
    explicit ExportCommand(ProviderFactory factory = {});

    // Runs the export on the calling thread. Progress and cancel go through the
    // presenter. Never throws: an error that ends the export gives the outcome
    // Errors with the error's text as the brief report.
    ExportResult Run(const ExportRequest& request,
                     const DrovaneMIMEEngineCommon::ICancelableProgressPresenterPtr& presenter);

    // The provider that the command builds without a factory: the Entourage archive
    // package provider for format code 2, the general-format provider otherwise.
    static DrovaneMIMEEngineCommon::IOutputStoreProviderPtr MakeDefaultProvider(
        const std::string& storeFolder, int formatCode, const std::vector<int>& mergeKinds,
        const std::vector<int>& defaultFolderKinds);

private:
    ProviderFactory m_factory;
    // Import guides already offered by this command object (one per application run).
    std::set<std::string> m_guidesOffered;
};

}  // namespace menvara::app
