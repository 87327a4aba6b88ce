// Ending the program from outside: the stop signals, and a display that is lost.
#pragma once

#include <atomic>
#include <cstdint>

// The stop signals, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1 and SIGUSR2
// (even one the parent set to be ignored), only clear `power_flag`, so the
// loop ends and the program shuts down as from its exit item; the first of
// them decides the exit code, 128 plus its number. One that finds the flag
// already clear lets the shut-down under way finish, unless it comes seconds
// after the first: then the shut-down is stuck and the process ends at once,
// with the first one's code, the terminal given back. Installed again after
// the windowing library's own set-up, so that these are the handlers in
// force. SIGPIPE is ignored: a write to a pipe with no reader fails instead.
void signals_install(std::atomic<int32_t> *power_flag);
// Around the windowing library's start, which puts in handlers of its own
// (they may end the process from any thread at any moment): `signals_hold`
// blocks the stop signals, so threads started meanwhile never take them and
// the library's handlers never run, and starts a thread that takes them in
// their stead and ends the process at once, the terminal given back (nothing
// of the machine runs yet, and the start may take minutes); a stop signal
// that came just before counts too. `signals_take_back` installs ours again,
// for the same flag, ends that thread and unblocks the signals.
void signals_hold();
void signals_take_back();
// The exit code a stop from outside asks for: 128 plus the first stop
// signal, the display's exit code when the display went away, or 0.
int signals_exit_code();

// Watches the connection to the X display. An error of the display (its
// window destroyed, say) prints one line on stderr and clears the power flag,
// so the program shuts down and ends with `exit_code`. A connection that is
// lost cannot be returned to: then one line is printed, `save_files` (which
// must not touch the display) is called and the process ends at once with
// `exit_code`. Does nothing without an X display library in the process.
void signals_watch_display(void (*save_files)(), int exit_code);
