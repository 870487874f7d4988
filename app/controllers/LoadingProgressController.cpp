#include "app/controllers/LoadingProgressController.h"

#include "app/platform/MainQueue.h"
#include "common/StringUtilities.h"

namespace menvara::controllers {

using DrovaneStringUtilities::WStringToUTF8;

void LoadingProgressController::BeginProgress(platform::IUIHost* window) {
    m_window = window;
    if (m_window) m_window->BeginSheet(platform::SheetKind::Loading);
}

void LoadingProgressController::EndProgress() {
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

// Called with the mutex held.
void LoadingProgressController::SchedulePost() {
    if (m_postPending) return;
    m_postPending = true;
    platform::MainQueue::Post([alive = std::weak_ptr<LoadingProgressController*>(m_alive)] {
        if (auto controller = alive.lock()) (*controller)->ApplyPending();
    });
}

void LoadingProgressController::ApplyPending() {
    std::wstring message, path;
    bool messageChanged, pathChanged;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        message = m_pendingMessage;
        path = m_pendingPath;
        messageChanged = std::exchange(m_messageChanged, false);
        pathChanged = std::exchange(m_pathChanged, false);
        m_postPending = false;
    }
    if (pathChanged) filePath.Set(WStringToUTF8(path));
    if (messageChanged) progressMessage.Set(WStringToUTF8(message));
}

}  // namespace menvara::controllers
