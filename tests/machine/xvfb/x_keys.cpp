// Apart from the tests: the X library's macros clash with GoogleTest's names.
#include "x_keys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace kelvane_test {

// The time stamps are counted here, not read from a clock, and move on only after a flush. For
// "aab" with a gap of 10, the first press carries 100000, its release and the second press both
// 100010, that key's release 100020 and the press of b 100030.
bool send_keys_with_paired_stamps(const std::string &window, const std::string &text, int gap_ms) {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window target = static_cast<Window>(std::stoul(window));
    bool sent = true;
    Time time = 100000;
    auto send = [&](int type, KeyCode code) {
        XEvent event{};
        event.xkey.type = type;
        event.xkey.window = target;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.time = time;
        event.xkey.keycode = code;
        event.xkey.same_screen = True;
        // XSendEvent stands to the left of && so that it runs even after an earlier failure; one
        // failed key keeps the result false to the end.
        sent = XSendEvent(display, target, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event) != 0 &&
               sent;
    };
    auto flush_and_wait = [&] {
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
        time += static_cast<Time>(gap_ms);
    };
    const std::string line = text + '\n';
    for (size_t i = 0; i < line.size(); ++i) {
        const char name[2] = {line[i], '\0'};
        const KeySym symbol = line[i] == '\n' ? XK_Return : line[i] == ' ' ? XK_space : XStringToKeysym(name);
        const KeyCode code = XKeysymToKeycode(display, symbol);
        // A symbol with no key on the server's keyboard map makes the result false, but the rest
        // of the text is still typed.
        if (code == 0) sent = false;
        send(KeyPress, code);
        flush_and_wait();
        send(KeyRelease, code);
        // The same key next: its press follows in this write and this millisecond.
        if (i + 1 < line.size() && line[i + 1] == line[i]) continue;
        flush_and_wait();
    }
    // Waits until the server has processed the requests, before the connection closes.
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

}  // namespace kelvane_test
