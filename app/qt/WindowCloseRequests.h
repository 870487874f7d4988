#pragma once
// Close requests for a window that a sheet blocks. Qt drops a window manager's
// close request (WM_DELETE_WINDOW) for a window that a modal dialog blocks, so the
// close button of the main window would do nothing while a sheet, an alert or a
// panel is up. This filter sees the request on X11 before Qt drops it and hands
// it on; unblocked windows get their ordinary close event.
#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace menvara::qt {

class WindowCloseRequests : public QAbstractNativeEventFilter {
public:
    // Installs itself on the application; `closeRequested` runs from the event
    // loop (queued), once per request.
    WindowCloseRequests(QWidget* window, std::function<void()> closeRequested);
    ~WindowCloseRequests() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_closeRequested;
    uint32_t m_protocols = 0;
    uint32_t m_deleteWindow = 0;
};

}  // namespace menvara::qt
