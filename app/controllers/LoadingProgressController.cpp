/*
 * Carries progress from the loading thread to the observables that the loading sheet shows. The
 * Update methods store the newest values under the mutex, mark them as changed and ask for a post.
 * At most one task waits on the main queue; when it runs, it copies the stored values under the
 * lock and publishes the changed ones after releasing it. Cancelling goes the other way, through
 * an atomic flag that needs no lock.
 */
#include "app/controllers/LoadingProgressController.h"

#include <algorithm>

#include "app/platform/MainQueue.h"
#include "common/StringUtilities.h"

namespace menvara::controllers {

using DrovaneStringUtilities::WStringToUTF8;

void LoadingProgressController::BeginProgress(platform::IUIHost* window) {
    {
        // A new load starts without the last one's progress.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pendingTotal = m_pendingDone = 0;
        // A task queued by an earlier load may still run after this; with these flags cleared it
        // can't overwrite the values reset below.
        m_statusChanged = m_shareChanged = false;
    }
    progressStatus.Set("");
    progressPercent.Set(-1);
    cancelling.Set(false);
    m_window = window;
    if (m_window) m_window->BeginSheet(platform::SheetKind::Loading);
}

void LoadingProgressController::EndProgress() {
    // A second call does nothing, because the window is forgotten after the first.
    if (m_window) m_window->EndSheet(platform::SheetKind::Loading);
    m_window = nullptr;
}

void LoadingProgressController::UpdateProgressMessage(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingMessage = text;
    m_messageChanged = true;
    SchedulePost();
}

void LoadingProgressController::UpdateFilePath(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingPath = text;
    m_pathChanged = true;
    SchedulePost();
}

void LoadingProgressController::UpdateProgressStatus(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingStatus = text;
    m_statusChanged = true;
    SchedulePost();
}

void LoadingProgressController::UpdateProgressTotal(int64_t total) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingTotal = total;
    m_pendingDone = 0;
    m_shareChanged = true;
    SchedulePost();
}

void LoadingProgressController::UpdateProgressAdvance(int64_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts add up instead of replacing each other, so advances merged into one post aren't lost.
    m_pendingDone += count;
    m_shareChanged = true;
    SchedulePost();
}

void LoadingProgressController::ClickCancel() {
    m_cancel = true;
    // On another thread only the flag is raised, since the observable belongs to the main thread.
    if (platform::MainQueue::IsMainThread()) cancelling.Set(true);
}

// Called with the mutex held.
void LoadingProgressController::SchedulePost() {
    // The task already queued will pick up the value just stored.
    if (m_postPending) return;
    m_postPending = true;
    platform::MainQueue::Post([alive = std::weak_ptr<LoadingProgressController*>(m_alive)] {
        if (auto controller = alive.lock()) (*controller)->ApplyPending();
    });
}

void LoadingProgressController::ApplyPending() {
    std::wstring message, path, status;
    bool messageChanged, pathChanged, statusChanged, shareChanged;
    double percent = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        message = m_pendingMessage;
        path = m_pendingPath;
        status = m_pendingStatus;
        messageChanged = std::exchange(m_messageChanged, false);
        pathChanged = std::exchange(m_pathChanged, false);
        statusChanged = std::exchange(m_statusChanged, false);
        shareChanged = std::exchange(m_shareChanged, false);
        // With a total of 200, 50 done gives 25 and 250 done is clamped to 100; a total of 0
        // leaves -1.
        if (m_pendingTotal > 0)
            percent = 100.0 * static_cast<double>(std::clamp<int64_t>(m_pendingDone, 0, m_pendingTotal)) /
                      static_cast<double>(m_pendingTotal);
        // Cleared under the same lock as the copy, so an update arriving later queues a new task.
        m_postPending = false;
    }
    if (pathChanged) filePath.Set(WStringToUTF8(path));
    if (messageChanged) progressMessage.Set(WStringToUTF8(message));
    if (statusChanged) progressStatus.Set(WStringToUTF8(status));
    if (shareChanged) progressPercent.Set(percent);
}

}  // namespace menvara::controllers
