/*
 * Raw xcb events are searched for the one client message that asks the given window to close, and
 * the callback is queued when another modal window is up. The constructor looks up the two atoms
 * to compare with and installs the filter only when there is an X11 connection. A test that fails
 * in nativeEventFilter returns false, which leaves the event to Qt.
 */
#include "app/qt/WindowCloseRequests.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace menvara::qt {

namespace {

// The 0 passed as the second argument has the server create the atom if it does not exist yet. The
// reply is allocated by xcb and has to be released with free(), which accepts null. A failed
// lookup gives 0, and for m_deleteWindow that turns the filter off.
uint32_t InternAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
                              nullptr);
    const uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

}  // namespace

WindowCloseRequests::WindowCloseRequests(QWidget* window, std::function<void()> closeRequested)
    : m_window(window), m_closeRequested(std::move(closeRequested)) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;  // another platform: nothing to mend
    m_protocols = InternAtom(x11->connection(), "WM_PROTOCOLS");
    m_deleteWindow = InternAtom(x11->connection(), "WM_DELETE_WINDOW");
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowCloseRequests::~WindowCloseRequests() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowCloseRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !m_window || m_deleteWindow == 0) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, as a window manager's requests are. The
    // mask removes it, so 0xA1 compares as 0x21, the client message type.
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // WM_PROTOCOLS messages carry other requests too; the first 32-bit word tells which one it is.
    if (client->format != 32 || client->type != m_protocols || client->data.data32[0] != m_deleteWindow) return false;
    QWindow* handle = m_window->windowHandle();
    if (!handle || client->window != static_cast<xcb_window_t>(handle->winId())) return false;
    // Qt itself turns the request into a close event unless a modal window blocks this one.
    if (!QGuiApplication::modalWindow() || QGuiApplication::modalWindow() == handle) return false;
    // Queued, so that the callback does not run in the middle of event delivery. With the window
    // as context, the call is dropped if the window is destroyed first, and the copied callback
    // does not depend on this filter still existing.
    QMetaObject::invokeMethod(
        m_window.data(), [run = m_closeRequested] { if (run) run(); }, Qt::QueuedConnection);
    return true;
}

}  // namespace menvara::qt
