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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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
    // `ignore_sigint` starts it as a shell's background job is started.
    void start(bool ignore_sigint = false) {
        child = ::fork();
        if (child != 0) return;
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("stderr.txt", "w", stderr);
        if (ignore_sigint) ::signal(SIGINT, SIG_IGN);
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

    // Reads the terminal for up to `seconds` until `text` has come; whether it came.
    bool terminal_shows(const std::string &text, int seconds) {
        std::string shown;
        for (int i = 0; i < seconds * 100; ++i) {
            pollfd ready{terminal, POLLIN, 0};
            if (::poll(&ready, 1, 10) > 0) {
                char buffer[512];
                const ssize_t got = ::read(terminal, buffer, sizeof buffer);
                if (got <= 0) return false;
                shown.append(buffer, static_cast<size_t>(got));
                if (shown.find(text) != std::string::npos) return true;
            }
        }
        return false;
    }

    // The program's window, once it is there; empty when it does not come.
    static std::string window() { return run("timeout 20 xdotool search --sync --name '^Vantroop$' | tail -n 1"); }

    static void keys(const std::string &window, const std::string &names, int delay_ms = 100) {
        run("xdotool windowfocus --sync " + window + " key --delay " + std::to_string(delay_ms) + " " + names +
            " 2>/dev/null");
    }

    // Waits up to `seconds` for the program to end.
    int outcome(int seconds) {
        for (int i = 0; i < seconds * 100; ++i) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : killed_by + WTERMSIG(status);
            }
            pause_ms(10);
        }
        return not_ended;
    }

    std::string error_text() const { return file_text(folder / "stderr.txt"); }
};

}  // namespace kelvane_test
