#pragma once
// The progress presenter of an export and the view it reports to.
//
// ExportProgressPresenter turns what the export run tells it (item totals,
// advances, labels, item descriptions, the path of the store in hand) into the
// texts and percentages of a progress view, and answers the run's cancel polls
// from the view's cancel flag. The view is whatever shows the export: the
// desktop progress sheet, or the command line's progress line.
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/Progress.h"

namespace menvara::app {

// Receives the presenter's posts. Every post is made on the exporting thread;
// a view that shows them elsewhere passes them on without waiting.
class IExportProgressView {
public:
    virtual ~IExportProgressView() = default;
    // The description of the item being written.
    virtual void PostProgressMessage(const std::wstring& text) = 0;
    // The path of the source store being exported.
    virtual void PostFilePath(const std::wstring& text) = 0;
    // "label [ done / total ]" of the current folder.
    virtual void PostCurrentProgressLabel(const std::wstring& text) = 0;
    // Percentage done in the current folder.
    virtual void PostCurrentProgressValue(double percent) = 0;
    // The run's overall label, which counts folders.
    virtual void PostOverallFoldersLabel(const std::wstring& text) = 0;
    // "Overall: Items [ done / total ]".
    virtual void PostOverallItemsLabel(const std::wstring& text) = 0;
    // Percentage of all items done.
    virtual void PostOverallProgressValue(double percent) = 0;

    // Set by the user's cancel (a button, or Ctrl-C: the flag is lock-free, so a
    // signal handler may set it), read by the run at every item.
    std::atomic<bool> cancelProgress{false};
};

class ExportProgressPresenter : public DrovaneMIMEEngineCommon::ICancelableProgressPresenter {
public:
    // The view must outlive the presenter. Clears the view's cancel flag.
    // showTotals: labels show "done / total"; without it they show a step count
    // that grows by one per advance.
    explicit ExportProgressPresenter(IExportProgressView& view, bool showTotals = true);

    void Reserved1() override {}
    void Reserved2() override {}
    // Sets the folder's item total and restarts its counts; posts nothing.
    void SetItemTotal(int64_t total) override;
    // Sets the export's item total and restarts the overall counts; posts nothing.
    void SetOverallTotal(int64_t total) override;
    // Adds n to the folder's and the overall done counts and posts the folder
    // percentage and label, the overall label, the overall percentage and the
    // overall items label, in this order. A total of 0 (or less) shows 0 percent.
    void Advance(int64_t n) override;
    // Kept for the next advance.
    void SetCurrentLabel(const std::wstring& text) override;
    void SetOverallLabel(const std::wstring& text) override;
    // Passed to the view at once.
    void PostMessage(const std::wstring& text) override;
    void PostFilePath(const std::wstring& text) override;
    bool IsCancelled() override;
    void Cancel() override;

    // done x 100 / total, or 0 when total is 0 or less.
    static double Percentage(int64_t done, int64_t total);

private:
    int64_t m_itemTotal = 0;
    int64_t m_overallTotal = 0;
    int64_t m_itemsDone = 0;
    int64_t m_overallDone = 0;
    int64_t m_itemSteps = 0;
    int64_t m_overallSteps = 0;
    std::wstring m_currentLabel;
    std::wstring m_overallLabel;
    IExportProgressView& m_view;
    const bool m_showTotals;
};

}  // namespace menvara::app
