/*
 * Turns the result an export left in the workflow state into what the report sheet shows, and
 * serves the sheet's buttons. BeginReport fills the observable properties before it opens the
 * sheet; the button actions read the state again instead of those properties. ClickOk closes the
 * sheet and passes control to the workflow step handler.
 */
#include "app/controllers/ReportWindowController.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/controllers/AppDelegate.h"
#include "app/controllers/ExportFormat.h"

namespace menvara::controllers {

ReportOutcome ReportOutcomeFor(int64_t outcome) {
    switch (outcome) {
        case 0: return {"Success.png", "Operation Completed Successfully."};
        case 1: return {"Cancel.png", "Operation aborted. Data was Partially exported."};
        case 3: return {"Error.png", "Operation Completed but few emails skipped."};
        case 2:
        default: return {"FatalError.png", "Operation failed."};
    }
}

StateDictionary* ReportWindowController::State() const {
    AppStateData* app = AppStateData::GetSingleton();
    // Points into the application's state without owning it; null when there is no singleton or no
    // state data, which callers check.
    return app && app->HasStateData() ? &app->StateData() : nullptr;
}

void ReportWindowController::BeginReport(platform::IUIHost* window) {
    StateDictionary* state = State();
    if (state) {
        report.Set(platform::AttributedText(state->StringValue(kBriefReportPath), platform::TextStyle{}));
        // The fallback of -1 matches no listed outcome, so a state without a result is shown as
        // failed.
        const ReportOutcome outcome = ReportOutcomeFor(state->IntegerValue(kExportResult, -1));
        const std::string exportPath = state->StringValue(kExportPath);
        const std::string logPath = state->StringValue(kLogReportPath);
        // No "saved at" line for output the export could not make.
        footer1.Set(exportPath.empty() ? std::string() : kFooter1 + exportPath);
        footer2.Set(logPath.empty() ? std::string() : kFooter2 + logPath);
        statusImageName.Set(outcome.imageName);
        reportTitle.Set(outcome.title);
        // With an error_code these checks do not throw: a path that cannot be examined just leaves
        // its button off.
        std::error_code ec;
        canLocateOutput.Set(!exportPath.empty() && std::filesystem::is_directory(exportPath, ec));
        canOpenLogReport.Set(!logPath.empty() && std::filesystem::is_regular_file(logPath, ec));
        canLaunchHelpGuide.Set(!ImportGuideForTargetFormatKey(state->IntegerValue(kTargetFormatKey)).empty());
    }
    // Reached without state too: the properties then keep their earlier values, but the sheet
    // still opens.
    m_window = window;
    if (window) window->BeginSheet(platform::SheetKind::Report);
}

std::optional<platform::Image> ReportWindowController::StatusImage() const {
    if (statusImageName.Get().empty()) return std::nullopt;
    return platform::Image::Named(statusImageName.Get());
}

bool ReportWindowController::LocateOutput() {
    StateDictionary* state = State();
    if (!state) return false;
    return OpenWithAlert(state->StringValue(kExportPath), true);
}

bool ReportWindowController::OpenLogReport() {
    StateDictionary* state = State();
    if (!state) return false;
    return OpenWithAlert(state->StringValue(kLogReportPath), false);
}

bool ReportWindowController::LaunchHelpGuide() {
    StateDictionary* state = State();
    if (!state) return false;
    const std::string guide = ImportGuideForTargetFormatKey(state->IntegerValue(kTargetFormatKey));
    return !guide.empty() && OpenResourceDocument(guide);
}

void ReportWindowController::ClickOk() {
    // The window is forgotten before its sheet ends, so a second click cannot end the sheet twice.
    // The handler is told on each click, even without a window.
    if (platform::IUIHost* window = std::exchange(m_window, nullptr)) window->EndSheet(platform::SheetKind::Report);
    if (m_handler) m_handler->WorkflowStepCompleted(this);
}

}  // namespace menvara::controllers
