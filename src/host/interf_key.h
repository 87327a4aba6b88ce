// The keyboard of the host interface: the PC keys (the live key map) or a
// keystroke file press Microbee keys in the light-pen key table. Each change
// the PC or the file asks for waits in a queue until the machine has done
// with the one before: a key goes up only once the machine's software has
// decoded it, SHIFT and CTRL stay as they were at its press until then, and a
// key goes down again only once the machine has seen it up. So each key is
// typed once, with its own SHIFT and CTRL, however fast the keys come.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host/interf.h"
#include "host/interf_key_watch.h"

// Microbee key numbers that the map and the tests name (A to Z are 1 to 26, 0 to 9 are 32 to 41).
enum : int {
    interf_key_bee_del = 31,
    interf_key_bee_tab = 50,
    interf_key_bee_linefeed = 51,
    interf_key_bee_return = 52,
    interf_key_bee_break = 54,
    interf_key_bee_space = 55,
    interf_key_bee_ctrl = 57,
    interf_key_bee_shift = 63,
};


// The key work table holds, for key k, its wanted state at 2 * k (the byte at 2 * k + 1 is not used).
inline uint8_t &interf_key_wanted(int k) { return interf_key_worktable[2 * k]; }

// The key after RETURN waits for the machine to wait for a key again, up to
// 50 ms when typed on the PC (longer than storing a line or a short command
// takes) and 10 s when it comes from a keystroke file. At 3.375 MHz.
constexpr uint32_t interf_key_live_wait_limit = 168750;
constexpr uint32_t interf_key_file_wait_limit = 33750000;
// With speed emulation off, a decoded key still held on the PC is let go once
// the machine has held it this much longer than real time (100 ms at the
// nominal 296 ns a clock).
constexpr uint64_t interf_key_nominal_clock_ns = 296;
constexpr uint64_t interf_key_overhold_clocks = 337500;
// Bytes of a keystroke file without a key passed over in one pass, at most.
constexpr int interf_key_file_bytes_per_pass = 256;
// Room for PC key events between two passes (a power of two), and for changes
// waiting for the machine: a paste of megabytes.
constexpr unsigned interf_key_event_capacity = 65536;
constexpr size_t interf_key_queue_limit = size_t{1} << 22;

// Records one PC key event (the keyboard driver's key code, + 128 when released)
// for the next pass and raises the key event flag. Called by the keyboard
// callback on the driver's thread: the one producer of a lock-free ring.
void interf_key_pc_event(int scancode);
// Changes of the pressed keys still waiting in the queue, and the memory it holds.
size_t interf_key_queued();
size_t interf_key_queue_bytes();
// The PC's clock, for the cut of keys held longer than the PC held them; a
// test may put its own in its place.
extern std::chrono::steady_clock::time_point (*interf_key_real_clock)();

// Settings (key_count_start, key_refresh_cycles: the period of the looks at
// the keys). key_count_start is still read, but a key no longer counts down
// from it: a key waits to be decoded, up to the hold limit.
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
// with the PC, and the menu shows interf_key_open_failure_text(error).
// Only a regular file is taken: a directory cannot be read and a pipe or a device
// could block the emulation.
int interf_key_redirect_from_file(const char *path);
// The alert for a keystroke file that cannot be opened, `error` being what
// interf_key_redirect_from_file returned: "Error:", "Unable to open file.",
// the reason (what the path is when it is no file, or the system's reason)
// and its button, for the menu to show.
std::array<const char *, 4> interf_key_open_failure_text(int error);
// Whether a keystroke file is open (the mark of "Redirect from file").
bool interf_key_file_is_open();
// The control menu has closed: the PC keys down now, and `code` as well (the key
// that closed it, which may not be marked down yet), were the menu's. The machine
// sees each of them only after it has been released; 0 names no key.
void interf_key_keep_for_menu(int code);
