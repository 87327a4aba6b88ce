// Apart from the tests: the X library's macros clash with GoogleTest's names.
#include "close_button.h"

#include <X11/Xlib.h>

namespace kelvane_test {

bool press_close_button(const std::string &window) {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(std::stoul(window));
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // With format 32 Xlib takes the data as longs, so both values go into data.l.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
    // XSendEvent may only have queued the event; closing the display flushes the queue, so the
    // event still goes out before the connection ends.
    XCloseDisplay(display);
    return sent;
}

}  // namespace kelvane_test
