#pragma once
// The report sheet that follows every export: an image and a title for the
// outcome, the brief report, the output folder and the detailed report's path,
// and buttons that show the output folder, open the detailed report, open the
// import guide of the format written and close the sheet. Everything is read
// from the workflow state that the export left. Main thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "app/controllers/AppStateData.h"
#include "app/platform/AttributedText.h"
#include "app/platform/Image.h"
#include "app/platform/Observable.h"
#include "app/platform/UIHost.h"

namespace menvara::controllers {

// The image (a resource name) and title of an outcome: 0 success, 1 cancelled,
// 2 failed, 3 done with items skipped. An outcome outside the table is shown as
// a failure: nothing vouches for the data.
struct ReportOutcome {
    std::string imageName;
    std::string title;
};
ReportOutcome ReportOutcomeFor(int64_t outcome);

class ReportWindowController : public IWorkflowStep {
public:
    // ---- Properties the sheet binds to; all text is plain text ----
    platform::Observable<std::string> reportTitle;
    platform::Observable<std::string> statusImageName;
    platform::Observable<platform::AttributedText> report;
    platform::Observable<std::string> footer1;
    platform::Observable<std::string> footer2;
    // Whether the buttons have something to open: the output folder and the
    // detailed report exist, the format written has an import guide.
    platform::Observable<bool> canLocateOutput{false};
    platform::Observable<bool> canOpenLogReport{false};
    platform::Observable<bool> canLaunchHelpGuide{false};

    void SetWorkflowStepHandler(WorkflowStepCompletionHandlerDelegate* handler) { m_handler = handler; }

    // Fills the sheet from the workflow state and shows it on the window.
    void BeginReport(platform::IUIHost* window);
    // The status image (decoded from the resources); none when missing.
    std::optional<platform::Image> StatusImage() const;

    // Actions; each answers whether the workspace took the request.
    bool LocateOutput();
    bool OpenLogReport();
    bool LaunchHelpGuide();
    // Closes the sheet and ends the step.
    void ClickOk();

    static constexpr const char* kFooter1 = "Converted Data is saved at following path:\n";
    static constexpr const char* kFooter2 = "A detailed Log Report is saved at following path:\n";

private:
    StateDictionary* State() const;

    WorkflowStepCompletionHandlerDelegate* m_handler = nullptr;
    platform::IUIHost* m_window = nullptr;
};

}  // namespace menvara::controllers
