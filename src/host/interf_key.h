// The keyboard of the host interface: the PC keys (the live key map) or a
// keystroke file press Microbee keys in the light-pen key table. Each change
// the PC or the file asks for waits in a queue until the machine has seen the
// one before: a key stays down until the machine's scan has seen it and then
// for one more scan, and a scan with the released keys up comes before the
// next change, so no keystroke is lost however fast the keys come.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/interf.h"

// Microbee key numbers that the map and the tests name (A to Z are 1 to 26, 0 to 9 are 32 to 41).
enum : int {
    interf_key_bee_tab = 50,
    interf_key_bee_linefeed = 51,
    interf_key_bee_return = 52,
    interf_key_bee_break = 54,
    interf_key_bee_space = 55,
    interf_key_bee_shift = 63,
};

// Key k sits at byte 16 * k of each light-pen table.
constexpr int interf_key_table_stride = 16;

// The key work table holds, for key k, its wanted state at 2 * k and its hold stage at 2 * k + 1.
inline uint8_t &interf_key_wanted(int k) { return interf_key_worktable[2 * k]; }
inline uint8_t &interf_key_hold_stage(int k) { return interf_key_worktable[2 * k + 1]; }
// Hold stages of a key that is down in the light-pen table.
enum : uint8_t {
    interf_key_stage_up = 0,
    interf_key_stage_unseen = 1,    // pressed, the machine's scan has not seen it yet
    interf_key_stage_seen = 2,      // seen once: held for one more scan
    interf_key_stage_may_go = 3,    // seen twice, or held for the hold limit: released when no longer asked for
};

// The longest a key is held, or a pause between two keystrokes lasts, for a
// machine that does not scan the keyboard: about 60 ms at 3.375 MHz, longer
// than the slowest keyboard scan of the machine's software. A larger
// key_count_start times key_refresh_cycles lengthens it.
constexpr uint32_t interf_key_hold_limit_floor = 202500;
// Room for PC key events between two passes, and for keystrokes waiting for the machine.
constexpr unsigned interf_key_event_capacity = 4096;
constexpr unsigned interf_key_queue_capacity = 4096;

// Records one PC key event (the keyboard driver's key code, + 128 when released)
// for the next pass and raises the key event flag. Called by the keyboard
// callback on the driver's thread: the one producer of a lock-free ring.
void interf_key_pc_event(int scancode);
// Changes of the pressed keys still waiting in the queue.
unsigned interf_key_queued();

// Settings (key_count_start, key_refresh_cycles).
extern uint8_t interf_key_clkcnt_max;
extern uint32_t interf_key_rfsh_cycles;

// State of the keyboard (start values set at alloc by interf_key_reset_state).
extern int interf_key_keydown;
// Entries of the light-pen key table that are set; the CRT controller skips
// its light-pen sampling while it is 0. Only the functions here write the
// table; a test that writes it itself calls interf_key_count_table after.
extern uint32_t interf_key_table_set;
void interf_key_count_table();
extern uint64_t interf_key_cyclecnt;
extern uint8_t interf_key_response_count;
extern uint8_t interf_key_response_count_rfsh;
extern uint32_t interf_key_release_updates_max;
extern uint32_t interf_key_lpenreset_min;
extern uint32_t interf_key_lpenreset_max;
extern FILE *interf_key_sourcefp;
extern int interf_key_keyfileupdn;

// The keystroke file's path: up to 300 characters, edited in place by the menu's file selector.
constexpr int interf_key_sourcefilename_chars = 300;
extern char interf_key_sourcefilename[interf_key_sourcefilename_chars + 1];
inline constexpr char interf_key_file_select_title[] = "Keystroke Source file";

// Unshift, shift and effdown latches of the eleven composed PC keys.
#define INTERF_KEY_COMPOSED_NAMES(X) X(0) X(2) X(6) X(7) X(8) X(9) X(tilde) X(quote) X(colon) X(equals) X(minus)
#define INTERF_KEY_DECLARE_LATCHES(n) \
    extern int interf_key_unshift_##n; \
    extern int interf_key_shift_##n;   \
    extern int interf_key_effdown_##n;
INTERF_KEY_COMPOSED_NAMES(INTERF_KEY_DECLARE_LATCHES)
#undef INTERF_KEY_DECLARE_LATCHES

// Keyboard menu actions. Neither updates the menu marks: the menu does that after calling them.
//
// "Normal": closes the keystroke file if one is open and releases every key.
void interf_key_use_pc_keyboard();
// "Redirect from file", after the user has chosen `path` (interf_key_sourcefilename
// itself may be passed): releases every key and starts typing the file. Returns 0
// when the file is open; otherwise non-zero (an errno value) with the keyboard left
// with the PC, and the menu shows interf_key_alert_open_failure().
// Only a regular file is taken: a directory cannot be read and a pipe or a device
// could block the emulation.
int interf_key_redirect_from_file(const char *path);
// The alert for a keystroke file that cannot be opened: its three lines and its button,
// for a menu that shows alerts its own way, and the GUI's alert with them.
inline constexpr const char *interf_key_open_failure_text[4] = {"Error:", "Unable to open file.", ".", "&OK"};
void interf_key_alert_open_failure();
// Whether a keystroke file is open (the mark of "Redirect from file").
bool interf_key_file_is_open();
// The control menu has closed: the PC keys down now, and `code` as well (the key
// that closed it, which may not be marked down yet), were the menu's. The machine
// sees each of them only after it has been released; 0 names no key.
void interf_key_keep_for_menu(int code);
