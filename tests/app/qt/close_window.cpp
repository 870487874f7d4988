// Asks an X11 window to close.
//   menvara-test-close-window WINDOW-ID
//     sends the window a WM_DELETE_WINDOW client message itself, the way a window
//     manager's close button ends up doing;
//   menvara-test-close-window --through-window-manager WINDOW-ID
//     asks the running window manager to close the window (_NET_CLOSE_WINDOW, as
//     a task bar does); the window manager then sends WM_DELETE_WINDOW. Fails when
//     no window manager runs.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whether an EWMH window manager announces itself on the root window.
bool WindowManagerRuns(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data);
    const bool found = status == Success && type == XA_WINDOW && count == 1;
    if (data) XFree(data);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    const bool throughManager = argc == 3 && std::strcmp(argv[1], "--through-window-manager") == 0;
    if (argc != 2 && !throughManager) {
        std::fprintf(stderr, "usage: %s [--through-window-manager] WINDOW-ID\n", argv[0]);
        return 2;
    }
    const Window window = std::strtoul(argv[argc - 1], nullptr, 0);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.format = 32;
    Status sent = 0;
    if (throughManager) {
        if (!WindowManagerRuns(display)) {
            std::fprintf(stderr, "no window manager runs\n");
            XCloseDisplay(display);
            return 1;
        }
        event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;  // the request comes from a pager or task bar
        sent = XSendEvent(display, DefaultRootWindow(display), False,
                          SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(display, window, False, NoEventMask, &event);
    }
    XFlush(display);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
