#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

constexpr int default_cols = 80;
constexpr int default_rows = 25;

// PC text colours 0-7 are blue-green-red ordered; ANSI colours red-green-blue.
constexpr int ansi_of_pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What the program has changed on the terminal, for a stop that cannot wait
// for the code that changed it to put it back.
termios modes_before_wait{};
std::atomic<bool> modes_changed{false};
std::atomic<bool> cursor_hidden{false};

bool query_size(winsize &size) {
    // A terminal may report a size of zero, which counts as unknown and yields the defaults.
    return console_is_terminal() && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
           size.ws_row > 0;
}

}  // namespace

void console_open_missing_standard_streams() {
    // open gives the lowest free descriptor: the missing one, in order.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

bool console_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

int console_cols() {
    winsize size{};
    return query_size(size) ? size.ws_col : default_cols;
}

int console_rows() {
    winsize size{};
    return query_size(size) ? size.ws_row : default_rows;
}

void console_clear() {
    if (console_is_terminal()) std::fputs("\033[0m\033[2J\033[H", stdout);
}

void console_gotoxy(int col, int row) {
    if (!console_is_terminal()) return;
    std::printf("\033[%d;%dH", row < 1 ? 1 : row, col < 1 ? 1 : col);
}

void console_textcolor(int attribute) {
    if (!console_is_terminal()) return;
    int colour = attribute & 0x0F;
    // Attribute 0x8C is colour 12 with blink: bit 3 gives "1;", bit 7 gives "5;", and the low bits
    // 4 map to ANSI 1, so the code ends in 31. The leading 0 drops the previous attribute.
    std::printf("\033[0;%s%s%dm", (colour & 8) != 0 ? "1;" : "", (attribute & 0x80) != 0 ? "5;" : "",
                30 + ansi_of_pc_colour[colour & 7]);
}

void console_print(const char *text) { std::fputs(text, stdout); }

void console_set_cursor(bool visible) {
    if (!console_is_terminal()) return;
    std::fputs(visible ? "\033[?25h" : "\033[?25l", stdout);
    std::fflush(stdout);
    cursor_hidden.store(!visible, std::memory_order_relaxed);
}

void console_wait_key(bool (*give_up)()) {
    std::fflush(stdout);
    if (isatty(STDIN_FILENO) != 1) return;
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    modes_before_wait = saved;
    modes_changed.store(true, std::memory_order_release);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        modes_changed.store(false, std::memory_order_relaxed);
        return;
    }
    // A signal need not reach this thread, nor end a read that is restarted
    // after it: the wait looks up every tenth of a second instead.
    constexpr int look_up_ms = 100;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (!give_up()) {
        const int ready = poll(&input, 1, look_up_ms);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            unsigned char c = 0;
            ssize_t got = read(STDIN_FILENO, &c, 1);
            (void)got;  // a key, the end of input or an error: the wait is over
            break;
        }
    }
    if (modes_changed.exchange(false, std::memory_order_acquire)) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

void console_give_back_at_once() {
    if (modes_changed.exchange(false, std::memory_order_acquire))
        tcsetattr(STDIN_FILENO, TCSANOW, &modes_before_wait);
    if (cursor_hidden.exchange(false, std::memory_order_relaxed)) {
        static const char show[] = "\033[?25h";
        ssize_t written = write(STDOUT_FILENO, show, sizeof show - 1);
        (void)written;
    }
}
