// The real program as a child process in a run folder of its own, under the
// private X server that CTest starts for these tests.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../../host/bmp_reader.h"
#include "machine/rom/boot_rom.h"
#include "wait_until.h"

namespace kelvane_test {

inline std::string run(const std::string &command) {
    FILE *pipe = ::popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

inline void pause_ms(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

inline std::string file_text(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What became of the child: its exit code, killed_by + the signal, or not_ended.
constexpr int killed_by = 1000;
constexpr int not_ended = -1;

class program_fixture : public ::testing::Test {
protected:
    std::filesystem::path folder;
    pid_t child = -1;

    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("vantroop_proc_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        ASSERT_EQ(std::system(("cmake -DRUN_DIR='" + folder.string() + "' -DROM_DIR='" VANTROOP_BUILD_DIR
                               "/roms' -DINI_FILE='" VANTROOP_SOURCE_DIR
                               "/src/machine/kelvane.ini' -P '" VANTROOP_SOURCE_DIR
                               "/src/machine/run_folder.cmake' >/dev/null")
                                  .c_str()),
                  0);
    }

    void TearDown() override {
        kill_child();
        if (terminal >= 0) ::close(terminal);
        std::filesystem::remove_all(folder);
    }

    // Ends a child that is still there, so that the next start begins afresh.
    void kill_child() {
        if (child <= 0) return;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        child = -1;
    }

    // Starts the program in the folder, its stderr into "stderr.txt" there;
    // `background_job` starts it as a shell starts one, SIGINT and SIGQUIT ignored.
    // `in_child`, when given, runs in the child just before the program, to
    // change what it starts with.
    void start(bool background_job = false, const std::function<void()> &in_child = {}) {
        ended_with = not_ended;
        child = ::fork();
        if (child != 0) return;
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("stderr.txt", "w", stderr);
        if (background_job) {
            ::signal(SIGINT, SIG_IGN);
            ::signal(SIGQUIT, SIG_IGN);
        }
        if (in_child) in_child();
        // Under the sanitizers the X libraries' own leaks would turn the exit code into 1.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
        ::execl(VANTROOP_BUILD_DIR "/src/machine/kelvane", "kelvane", static_cast<char *>(nullptr));
        ::_exit(127);
    }

    // Starts the program as from a shell in a terminal: a pseudo-terminal of
    // its own is its standard input and output (and its controlling
    // terminal); what it writes there is read back from `terminal`.
    int terminal = -1;
    void start_on_terminal() {
        ended_with = not_ended;
        terminal_text.clear();
        terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(::grantpt(terminal), 0);
        ASSERT_EQ(::unlockpt(terminal), 0);
        const std::string side = ::ptsname(terminal);
        child = ::fork();
        if (child != 0) return;
        ::setsid();
        const int tty = ::open(side.c_str(), O_RDWR);
        if (tty < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
        ::dup2(tty, STDIN_FILENO);
        ::dup2(tty, STDOUT_FILENO);
        std::freopen("stderr.txt", "w", stderr);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
        ::execl(VANTROOP_BUILD_DIR "/src/machine/kelvane", "kelvane", static_cast<char *>(nullptr));
        ::_exit(127);
    }

    // Everything the program has written to its terminal so far.
    std::string terminal_text;

    // Reads the terminal for up to `seconds` until `text` has come (empty:
    // until the program's side is closed); whether it came.
    bool terminal_shows(const std::string &text, int seconds) {
        for (int i = 0; i < seconds * 100; ++i) {
            pollfd ready{terminal, POLLIN, 0};
            if (::poll(&ready, 1, 10) > 0) {
                char buffer[512];
                const ssize_t got = ::read(terminal, buffer, sizeof buffer);
                if (got <= 0) return text.empty();
                terminal_text.append(buffer, static_cast<size_t>(got));
                if (!text.empty() && terminal_text.find(text) != std::string::npos) return true;
            }
        }
        return false;
    }

    // The program's window, once it is there; empty when it does not come.
    static std::string window() {
        return run("timeout " + std::to_string(wait_limit_seconds) +
                   " xdotool search --sync --name '^Vantroop$' | tail -n 1");
    }

    // Keys to the program. A full-screen window cannot take the focus under a
    // server without a window manager: keys then go to the window under the pointer.
    static void keys(const std::string &window, const std::string &names, int delay_ms = 100) {
        const std::string key = "key --delay " + std::to_string(delay_ms) + " " + names;
        run("timeout " + std::to_string(wait_limit_seconds) +
            " xdotool mousemove 320 240 sleep 0.1 windowfocus --sync " + window + " " + key +
            " 2>/dev/null || xdotool " + key + " 2>/dev/null");
    }

    // The program's outcome if it has ended, or not_ended; does not wait.
    int ended_with = not_ended;
    int end_so_far() {
        int status = 0;
        if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            ended_with = WIFEXITED(status) ? WEXITSTATUS(status) : killed_by + WTERMSIG(status);
        }
        return ended_with;
    }

    // Waits for the program to end: its outcome, or not_ended.
    int outcome(int seconds = wait_limit_seconds) {
        wait_until([&] { return end_so_far() != not_ended; }, seconds);
        return end_so_far();
    }

    // The program's window once it is there, or empty as soon as the program ends.
    std::string window_while_running() {
        std::string found;
        wait_until(
            [&] {
                found = run("xdotool search --name '^Vantroop$' 2>/dev/null | tail -n 1");
                return !found.empty() || end_so_far() != not_ended;
            },
            wait_limit_seconds, 100);
        return found;
    }

    // PRTSCR to the program, and the screen.bmp it saves (written whole, then
    // renamed into place). A caller that tries again may wait less for each.
    bool screenshot(const std::string &window, interf_test::bmp_image &image, int seconds = wait_limit_seconds) {
        const std::filesystem::path shot = folder / "screen.bmp";
        std::filesystem::remove(shot);
        keys(window, "Print");
        return wait_until([&] { return std::filesystem::exists(shot); }, seconds) &&
               interf_test::read_bmp(shot.c_str(), image);
    }

    // Whether a screenshot of the picture shows the boot ROM's banner at cell 1
    // of row 0: each glyph's lit pixels in one colour, the rest in another.
    ::testing::AssertionResult shows_banner(const interf_test::bmp_image &image) const {
        if (image.width != 512 || image.height != 256)
            return ::testing::AssertionFailure() << "a picture of " << image.width << " by " << image.height;
        std::ifstream rom_file(folder / "charrom.rom", std::ios::binary);
        const std::vector<uint8_t> rom{std::istreambuf_iterator<char>(rom_file), {}};
        if (rom.size() != 2048) return ::testing::AssertionFailure() << "no character ROM";
        for (size_t i = 0; i < std::strlen(bootrom_banner); ++i) {
            const uint8_t *glyph = &rom[static_cast<uint8_t>(bootrom_banner[i]) * 16];
            int fore = -1, back = -1;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 8; ++x) {
                    const int pixel = image.pixels[y * image.width + (1 + static_cast<int>(i)) * 8 + x];
                    int &want = (glyph[y] & (0x80 >> x)) ? fore : back;
                    if (want < 0) want = pixel;
                    if (pixel != want)
                        return ::testing::AssertionFailure() << "character " << i << " pixel " << x << "," << y;
                }
            }
            if (fore == back) return ::testing::AssertionFailure() << "character " << i << " in one colour";
        }
        return ::testing::AssertionSuccess();
    }

    // Waits until the program's picture shows the boot ROM's banner: the
    // program is up, its loop runs and the ROM has booted. `image` is the last
    // screenshot.
    bool wait_for_boot_screen(const std::string &window, interf_test::bmp_image &image) {
        return wait_until([&] { return screenshot(window, image, 10) && shows_banner(image); }, wait_limit_seconds,
                          200);
    }
    bool wait_for_boot_screen(const std::string &window) {
        interf_test::bmp_image image;
        return wait_for_boot_screen(window, image);
    }

    // Opens the control menu and gives back its window (empty if it did not
    // open). PRTSCR tells when it is open: in the menu it saves the 640 by 480
    // menu screen, before it the 512 by 256 picture.
    std::string open_menu(const std::string &window, interf_test::bmp_image &menu_shot) {
        keys(window, "Next");
        std::string menu;
        const bool opened = wait_until(
            [&] {
                menu = program_fixture::window();
                if (!screenshot(menu, menu_shot, 10)) return false;
                if (menu_shot.width == 640) return true;
                keys(menu, "Next");  // the picture alone: PAGE DOWN was not seen
                return false;
            },
            wait_limit_seconds, 300);
        return opened ? menu : std::string();
    }

    std::string error_text() const { return file_text(folder / "stderr.txt"); }
};

}  // namespace kelvane_test
