/*
 * Keeps running counts for the folder in hand and for the whole export, and turns them into texts
 * and percentages only inside Advance. Totals and labels set beforehand are merely stored, so they
 * reach the view with the next advance, while messages and file paths go straight through.
 * Cancelling is an atomic flag in the view; the counts and labels have no lock, so one thread must
 * drive them.
 */
#include "app/ExportProgressPresenter.h"

namespace menvara::app {

ExportProgressPresenter::ExportProgressPresenter(IExportProgressView& view, bool showTotals)
    : m_view(view), m_showTotals(showTotals) {
    m_view.cancelProgress.store(false);
}

void ExportProgressPresenter::SetItemTotal(int64_t total) {
    m_itemTotal = total;
    m_itemsDone = 0;
    m_itemSteps = 0;
}

void ExportProgressPresenter::SetOverallTotal(int64_t total) {
    m_overallTotal = total;
    m_overallDone = 0;
    m_overallSteps = 0;
}

// Not clamped: 3 of 12 gives 25, but 6 of 5 gives 120.
double ExportProgressPresenter::Percentage(int64_t done, int64_t total) {
    if (total <= 0) return 0.0;
    return static_cast<double>(done) * 100.0 / static_cast<double>(total);
}

void ExportProgressPresenter::Advance(int64_t n) {
    m_itemsDone += n;
    m_overallDone += n;
    // Steps count calls, not items: Advance(5) adds 5 to the done counts and 1 here. The
    // percentages use the done counts even when the labels show steps.
    ++m_itemSteps;
    ++m_overallSteps;

    std::wstring current = m_currentLabel + L" [ ";
    std::wstring overall = L"Overall: Items [ ";
    if (m_showTotals) {
        current += std::to_wstring(m_itemsDone) + L" / " + std::to_wstring(m_itemTotal);
        overall += std::to_wstring(m_overallDone) + L" / " + std::to_wstring(m_overallTotal);
    } else {
        current += std::to_wstring(m_itemSteps);
        overall += std::to_wstring(m_overallSteps);
    }
    current += L" ]";
    overall += L" ]";

    m_view.PostCurrentProgressValue(Percentage(m_itemsDone, m_itemTotal));
    m_view.PostCurrentProgressLabel(current);
    m_view.PostOverallFoldersLabel(m_overallLabel);
    m_view.PostOverallProgressValue(Percentage(m_overallDone, m_overallTotal));
    m_view.PostOverallItemsLabel(overall);
}

void ExportProgressPresenter::SetCurrentLabel(const std::wstring& text) { m_currentLabel = text; }

void ExportProgressPresenter::SetOverallLabel(const std::wstring& text) { m_overallLabel = text; }

void ExportProgressPresenter::PostMessage(const std::wstring& text) { m_view.PostProgressMessage(text); }

void ExportProgressPresenter::PostFilePath(const std::wstring& text) { m_view.PostFilePath(text); }

bool ExportProgressPresenter::IsCancelled() { return m_view.cancelProgress.load(); }

void ExportProgressPresenter::Cancel() { m_view.cancelProgress.store(true); }

}  // namespace menvara::app
