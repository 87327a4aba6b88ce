#include "platform/signals.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/console.h"

namespace {

// Each ends the program as its exit item does; SIGQUIT, SIGUSR1 and SIGUSR2
// too, whose default actions would leave the terminal and the files as they are.
constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

std::atomic<std::atomic<int32_t> *> stop_flag{nullptr};
std::atomic<int> first_stop_signal{0};
std::atomic<int64_t> first_stop_ns{0};

// A stop signal that comes this long after the first finds the shut-down
// stuck: it ends the process at once. One sooner lets the shut-down finish.
constexpr int64_t stuck_after_ns = 3'000'000'000;

int64_t monotonic_ns() {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The process ends without its shut-down: the terminal is given back first.
[[noreturn]] void end_at_once(int code) {
    console_give_back_at_once();
    ::_exit(code);
}

// Takes note of a stop signal; the first one's number.
int note_stop_signal(int number) {
    int first = 0;
    if (first_stop_signal.compare_exchange_strong(first, number, std::memory_order_relaxed)) {
        first = number;
        first_stop_ns.store(monotonic_ns(), std::memory_order_relaxed);
    }
    return first;
}

// Runs on whichever thread the signal hits: only lock-free atomics,
// clock_gettime, the terminal's give-back and _exit. The first stop signal
// decides the exit code.
void on_stop_signal(int number) {
    std::atomic<int32_t> *flag = stop_flag.load(std::memory_order_relaxed);
    const int first = note_stop_signal(number);
    if (flag == nullptr) end_at_once(128 + first);
    if (flag->exchange(0, std::memory_order_relaxed) != 0) return;
    if (monotonic_ns() - first_stop_ns.load(std::memory_order_relaxed) >= stuck_after_ns) end_at_once(128 + first);
}

void (*display_save_files)() = nullptr;
int display_exit_code = 1;
std::atomic<int> display_failed{0};

void say_display_lost() {
    static const char line[] = "Vantroop: the connection to the display was lost; the program ends.\n";
    ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
    (void)written;
}

// The machine may go on drawing until its pass ends: every later error is quiet.
int on_display_error(void *, void *) {
    if (display_failed.exchange(1, std::memory_order_relaxed) != 0) return 0;
    say_display_lost();
    std::atomic<int32_t> *flag = stop_flag.load(std::memory_order_relaxed);
    if (flag != nullptr) flag->store(0, std::memory_order_relaxed);
    return 0;
}

// Xlib ends the process when this returns, after messages of its own, and
// another thread may hold the display's lock: so nothing here may wait for
// the loop's shut-down. What must not be lost is saved, then the process ends.
int on_display_lost(void *) {
    if (display_failed.exchange(1, std::memory_order_relaxed) == 0) say_display_lost();
    if (display_save_files != nullptr) display_save_files();
    end_at_once(display_exit_code);
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : stop_signals) sigaddset(&set, number);
    return set;
}

sigset_t mask_before_hold;

// While the stop signals are held, this thread takes them in their stead.
// It looks up now and then to see whether the hold is over.
pthread_t hold_watcher;
bool hold_watched = false;
std::atomic<bool> holding{false};
constexpr long hold_look_up_ns = 20'000'000;

// Nothing of the machine runs yet while the signals are held, so a stop
// need not wait for the start to finish (it may take minutes): the process
// ends at once, with the first stop signal's code.
void *watch_the_hold(void *) {
    const sigset_t set = stop_signal_set();
    const timespec look_up{0, hold_look_up_ns};
    while (holding.load(std::memory_order_relaxed)) {
        const int number = ::sigtimedwait(&set, nullptr, &look_up);
        // A signal that came just before the hold was only noted: it counts too.
        if (number > 0) note_stop_signal(number);
        const int first = first_stop_signal.load(std::memory_order_relaxed);
        if (first != 0) end_at_once(128 + first);
    }
    return nullptr;
}

// Found in the process rather than linked: the windowing library brings the X
// library in, and a build or run without X has none to watch.
template <typename Handler>
void set_x_handler(const char *setter_name, Handler handler) {
    using setter_fn = Handler (*)(Handler);
    void *symbol = ::dlsym(RTLD_DEFAULT, setter_name);
    if (symbol == nullptr) return;
    setter_fn setter;
    std::memcpy(&setter, &symbol, sizeof setter);
    setter(handler);
}

}  // namespace

void signals_install(std::atomic<int32_t> *power_flag) {
    stop_flag.store(power_flag, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_mask = stop_signal_set();  // one at a time: the first decides the exit code
    action.sa_flags = SA_RESTART;
    for (int number : stop_signals) ::sigaction(number, &action, nullptr);
    // A reader that has gone turns a write into an error, which each writer
    // takes as it takes any other, rather than ending the process.
    ::signal(SIGPIPE, SIG_IGN);
}

void signals_hold() {
    const sigset_t set = stop_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);
    holding.store(true, std::memory_order_relaxed);
    // Started with the signals blocked, as it must be to wait for them.
    hold_watched = ::pthread_create(&hold_watcher, nullptr, watch_the_hold, nullptr) == 0;
}

void signals_take_back() {
    std::atomic<int32_t> *flag = stop_flag.load(std::memory_order_relaxed);
    if (flag != nullptr) signals_install(flag);
    // Ours are in force again before the watcher goes: a signal from now on
    // is taken by one or the other, never by the library's handlers.
    holding.store(false, std::memory_order_relaxed);
    if (hold_watched) ::pthread_join(hold_watcher, nullptr);
    hold_watched = false;
    ::pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

int signals_exit_code() {
    const int number = first_stop_signal.load(std::memory_order_relaxed);
    if (number != 0) return 128 + number;
    return display_failed.load(std::memory_order_relaxed) != 0 ? display_exit_code : 0;
}

void signals_watch_display(void (*save_files)(), int exit_code) {
    display_save_files = save_files;
    display_exit_code = exit_code;
    set_x_handler("XSetErrorHandler", on_display_error);
    set_x_handler("XSetIOErrorHandler", on_display_lost);
}
