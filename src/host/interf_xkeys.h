// Keys released and pressed again in the same millisecond of the X server's
// clock. The graphics library takes a KeyRelease followed in its queue by a
// KeyPress of the same key and the same time for the X server's key repeat:
// it drops the release, and the press finds the key still down, so a doubled
// letter typed fast would lose one. With the X
// server told to repeat held keys with presses alone, every such pair is a
// real one, and the press is moved one millisecond on as Xlib takes it off
// the wire: before any reader of the queue (the library's own) can see it.
#pragma once

// Xlib's event type, without Xlib's macros in every file that includes this.
union _XEvent;
typedef union _XEvent XEvent;

// The key event last seen, carried from one batch of events to the next.
struct interf_xkeys_pairing {
    int type = 0;  // 0 before any key event
    unsigned keycode = 0;
    unsigned long time = 0;
};

// Each KeyPress whose key event before it (in this batch or, through
// `pairing`, an earlier one) is a KeyRelease of the same keycode with the
// same time gets the time after it. Other events pass untouched and do not
// count as the one before. Gives the number of presses moved.
int interf_xkeys_part_pairs(interf_xkeys_pairing &pairing, XEvent *events, int count);

// With the program's X window open (after each graphics mode change): tells
// the X server to repeat held keys with presses alone and, when it can, moves
// same-time presses. Nothing without an X display.
void interf_xkeys_attach();
// Gives Xlib back its own key event conversion (before the display goes).
void interf_xkeys_detach();
