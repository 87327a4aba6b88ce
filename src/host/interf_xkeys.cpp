#include "host/interf_xkeys.h"

#include <allegro.h>
#include <xalleg.h>  // after allegro.h, which it needs
#include <X11/XKBlib.h>
#include <X11/Xlibint.h>  // XESetWireToEvent and the wire's xEvent

int interf_xkeys_part_pairs(interf_xkeys_pairing &pairing, XEvent *events, int count) {
    int moved = 0;
    for (int i = 0; i < count; ++i) {
        XKeyEvent &event = events[i].xkey;
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        if (event.type == KeyPress && pairing.type == KeyRelease && event.keycode == pairing.keycode &&
            event.time == pairing.time) {
            ++event.time;
            ++moved;
        }
        pairing = {event.type, event.keycode, event.time};
    }
    return moved;
}

namespace {

#ifndef ALLEGRO_MULTITHREADED
#error "the X input of a library without threads is not locked this way"
#endif

// The library's XLOCK and XUNLOCK, without their ++ and -- of a volatile
// (deprecated in C++20).
class x_lock {
public:
    x_lock() {
        if (_xwin.mutex != nullptr) _unix_lock_mutex(_xwin.mutex);
        _xwin.lock_count = _xwin.lock_count + 1;
    }
    ~x_lock() {
        _xwin.lock_count = _xwin.lock_count - 1;
        if (_xwin.mutex != nullptr) _unix_unlock_mutex(_xwin.mutex);
    }
    x_lock(const x_lock &) = delete;
    x_lock &operator=(const x_lock &) = delete;
};

using wire_to_event = Bool (*)(Display *, XEvent *, xEvent *);

// The display whose key conversion is ours, and Xlib's own conversion of
// each key event type. Xlib calls the conversion with the display locked.
Display *hooked_display = nullptr;
wire_to_event xlib_press = nullptr;
wire_to_event xlib_release = nullptr;
interf_xkeys_pairing pairing;

Bool key_from_wire(Display *display, XEvent *event, xEvent *wire) {
    const bool press = (wire->u.u.type & 0x7F) == KeyPress;
    const Bool kept = (press ? xlib_press : xlib_release)(display, event, wire);
    if (kept) interf_xkeys_part_pairs(pairing, event, 1);
    return kept;
}

}  // namespace

void interf_xkeys_attach() {
    Display *display = _xwin.display;
    if (display == nullptr) return;
    const x_lock lock;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    // Without presses-only repeat a same-time pair may be the server's repeat after all.
    if (supported && hooked_display != display) {
        // Held locked, no event is converted before both of Xlib's own are kept.
        XLockDisplay(display);
        pairing = {};
        xlib_press = XESetWireToEvent(display, KeyPress, key_from_wire);
        xlib_release = XESetWireToEvent(display, KeyRelease, key_from_wire);
        XUnlockDisplay(display);
        hooked_display = display;
    }
}

void interf_xkeys_detach() {
    Display *display = _xwin.display;
    if (display == nullptr || display != hooked_display) {
        hooked_display = nullptr;
        return;
    }
    const x_lock lock;
    XLockDisplay(display);
    XESetWireToEvent(display, KeyPress, xlib_press);
    XESetWireToEvent(display, KeyRelease, xlib_release);
    XUnlockDisplay(display);
    hooked_display = nullptr;
}
