#pragma once
// The loading sheet of the store view: it shows the archive being opened and the
// entry being indexed, and offers a cancel button. The engine reaches it through
// LoadingProgressPresenterWrapper (texts) and LoadingCancelable (the cancel flag),
// both called on the loading thread.
//
// The texts cross to the main thread without waiting: the loading thread keeps
// the latest text and posts one update at a time, so a flood of entries costs
// the main queue one task, never one task per entry.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "app/platform/Observable.h"
#include "app/platform/UIHost.h"
#include "engine/Progress.h"

namespace menvara::controllers {

class LoadingProgressController {
public:
    // Main thread: the texts the sheet shows (UTF-8).
    platform::Observable<std::string> progressMessage;
    platform::Observable<std::string> filePath;
    // Main thread: the step of the opening and how far it has come (the overall
    // label), the share done in percent (-1 while not known) and whether the
    // user cancelled and the load is ending.
    platform::Observable<std::string> progressStatus;
    platform::Observable<double> progressPercent{-1};
    platform::Observable<bool> cancelling{false};

    // Shows the loading sheet on the window. Main thread.
    void BeginProgress(platform::IUIHost* window);
    // Closes the sheet. Main thread.
    void EndProgress();
    bool IsShown() const { return m_window != nullptr; }

    // Any thread: sets the text on the main thread without waiting.
    void UpdateProgressMessage(const std::wstring& text);
    void UpdateFilePath(const std::wstring& text);
    void UpdateProgressStatus(const std::wstring& text);
    // A new total starts the count again; Advance adds to it.
    void UpdateProgressTotal(int64_t total);
    void UpdateProgressAdvance(int64_t count);

    // The cancel button (main thread): the load stops and the sheet says so.
    void ClickCancel();
    bool Cancel() const { return m_cancel.load(); }
    void SetCancel(bool cancel) { m_cancel = cancel; }

private:
    void SchedulePost();
    void ApplyPending();

    platform::IUIHost* m_window = nullptr;
    std::atomic<bool> m_cancel{false};
    std::mutex m_mutex;
    std::wstring m_pendingMessage;
    std::wstring m_pendingPath;
    std::wstring m_pendingStatus;
    int64_t m_pendingTotal = 0;
    int64_t m_pendingDone = 0;
    bool m_messageChanged = false;
    bool m_pathChanged = false;
    bool m_statusChanged = false;
    bool m_shareChanged = false;
    bool m_postPending = false;
    // A queued update runs only while this lives (the controller may go first).
    std::shared_ptr<LoadingProgressController*> m_alive = std::make_shared<LoadingProgressController*>(this);
};

// The presenter that the archive store reports to while it opens.
class LoadingProgressPresenterWrapper : public DrovaneMIMEEngineCommon::IProgressPresenter {
public:
    explicit LoadingProgressPresenterWrapper(LoadingProgressController& controller) : m_controller(controller) {}
    void Reserved1() override {}
    void Reserved2() override {}
    void SetItemTotal(int64_t) override {}
    void SetOverallTotal(int64_t total) override { m_controller.UpdateProgressTotal(total); }
    void Advance(int64_t count) override { m_controller.UpdateProgressAdvance(count); }
    void SetCurrentLabel(const std::wstring& text) override { m_controller.UpdateProgressMessage(text); }
    void SetOverallLabel(const std::wstring& text) override { m_controller.UpdateProgressStatus(text); }
    void PostMessage(const std::wstring& text) override { m_controller.UpdateProgressMessage(text); }
    void PostFilePath(const std::wstring& text) override { m_controller.UpdateFilePath(text); }

private:
    LoadingProgressController& m_controller;
};

class LoadingCancelable : public DrovaneMIMEEngineCommon::ICancelable {
public:
    explicit LoadingCancelable(LoadingProgressController& controller) : m_controller(controller) {}
    bool IsCancelled() override { return m_controller.Cancel(); }
    void Cancel() override { m_controller.SetCancel(true); }

private:
    LoadingProgressController& m_controller;
};

}  // namespace menvara::controllers
