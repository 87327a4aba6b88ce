// The program stopped from outside: stop signals, the window's close button,
// a tape recording cut short, and ROM images that are no ordinary files.
#include <sys/stat.h>
#include <termios.h>

#include <fstream>
#include <random>
#include <string>

#include "close_button.h"
#include "kelvane_process.h"

namespace {

using namespace kelvane_test;

using ProgramStoppedFromOutside = program_fixture;

TEST_F(ProgramStoppedFromOutside, StopSignalEndsThroughShutDownWithItsCode) {
    struct stop_case {
        int signal;
        bool background_job;
    };
    // A shell's background job starts with SIGINT and SIGQUIT ignored. Past
    // the graphics library's own handler, SIGQUIT too ends the program this
    // way: an exit code, no core.
    for (const stop_case c : {stop_case{SIGTERM, false}, stop_case{SIGHUP, false}, stop_case{SIGINT, true},
                              stop_case{SIGQUIT, false}, stop_case{SIGQUIT, true}, stop_case{SIGUSR1, false},
                              stop_case{SIGUSR2, false}}) {
        start(c.background_job);
        const std::string win = window();
        ASSERT_FALSE(win.empty()) << "no window";
        keys(win, "a b c", 20);
        ::kill(child, c.signal);
        EXPECT_EQ(outcome(), 128 + c.signal) << "signal " << c.signal;
        kill_child();
        EXPECT_EQ(error_text().find("Shutting down"), std::string::npos) << error_text();
    }
}

// How many bytes the process has read so far, from files and pipes alike.
uint64_t bytes_read(pid_t process) {
    std::ifstream io("/proc/" + std::to_string(process) + "/io");
    std::string name;
    uint64_t count = 0;
    while (io >> name >> count)
        if (name == "rchar:") return count;
    return 0;
}

// Whether the process has `path` open.
bool has_open(pid_t process, const std::filesystem::path &path) {
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::canonical(path, error);
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(fd.path(), unreadable) == wanted) return true;
    }
    return false;
}

// A control file far larger than any (a sparse one, which would take minutes
// to read through): a stop signal while it is read ends the program at once
// with the signal's code, even one that the program's parent set to be ignored.
TEST_F(ProgramStoppedFromOutside, StopSignalWhileTheControlFileIsReadEndsTheProgramWithItsCode) {
    const std::filesystem::path control = folder / "kelvane.ini";
    std::error_code error;
    std::filesystem::resize_file(control, uint64_t{64} << 30, error);
    ASSERT_FALSE(error) << "no sparse file of 64 GiB here: " << error.message();
    for (const int signal : {SIGTERM, SIGINT}) {
        start(signal == SIGINT);
        ASSERT_TRUE(wait_until([&] { return has_open(child, control); })) << "the control file was not opened";
        ::kill(child, signal);
        EXPECT_EQ(outcome(5), 128 + signal) << "signal " << signal;
        kill_child();
    }
}

// Started from a terminal, the program waits at its banner for a key; a stop
// signal ends that wait and the program. A second one, as when the terminal
// closes after a ctrl-C, does not cut the shut-down short: the first decides.
TEST_F(ProgramStoppedFromOutside, StopSignalAtTheBannerEndsTheProgramWithTheFirstSignalsCode) {
    start_on_terminal();
    ASSERT_TRUE(terminal_shows("Press any key to begin.", 30)) << "no banner";
    pause_ms(300);
    ::kill(child, SIGINT);
    pause_ms(200);
    ::kill(child, SIGHUP);
    EXPECT_EQ(outcome(), 128 + SIGINT);
}

// A stop at the banner gives the terminal back as it was: echo, whole lines,
// and the cursor shown again after it was hidden. So does one by a signal
// whose default action would end the process at once, and one that cannot
// wait for the shut-down: the display's connection cut by its server.
TEST_F(ProgramStoppedFromOutside, StopAtTheBannerGivesTheTerminalBack) {
    constexpr int connection_cut = 0;
    struct stop_case {
        int signal;  // or connection_cut
        int code;
    };
    for (const stop_case c : {stop_case{SIGUSR1, 128 + SIGUSR1}, stop_case{SIGQUIT, 128 + SIGQUIT},
                              stop_case{connection_cut, 10}}) {
        start_on_terminal();
        termios before{};
        ASSERT_EQ(::tcgetattr(terminal, &before), 0);
        ASSERT_TRUE(terminal_shows("Press any key to begin.", 30)) << "no banner";
        pause_ms(300);
        if (c.signal == connection_cut) {
            // The window is there, not yet shown, from the library's start.
            const std::string win = window();
            ASSERT_FALSE(win.empty()) << "no window";
            run("xdotool windowkill " + win);
        } else {
            ::kill(child, c.signal);
        }
        EXPECT_EQ(outcome(), c.code) << "signal " << c.signal;
        kill_child();
        EXPECT_TRUE(terminal_shows("", 10)) << "the terminal was not closed";
        // The master side reads the modes the program left on its side.
        termios after{};
        ASSERT_EQ(::tcgetattr(terminal, &after), 0);
        EXPECT_EQ(after.c_lflag & (ECHO | ICANON), before.c_lflag & (ECHO | ICANON)) << "signal " << c.signal;
        const size_t hidden = terminal_text.rfind("\033[?25l");
        ASSERT_NE(hidden, std::string::npos) << "the cursor was never hidden";
        EXPECT_NE(terminal_text.find("\033[?25h", hidden), std::string::npos) << "signal " << c.signal;
        ::close(terminal);
        terminal = -1;
    }
}

// With standard output or error closed at the start, no library takes the
// descriptor for its own (the X connection, say): the program comes up, and
// a stop signal ends it.
TEST_F(ProgramStoppedFromOutside, ClosedStandardOutputOrErrorLeavesTheProgramWhole) {
    for (const int closed : {STDOUT_FILENO, STDERR_FILENO}) {
        start(false, [closed] { ::close(closed); });
        const std::string win = window_while_running();
        EXPECT_FALSE(win.empty()) << "no window with descriptor " << closed << " closed; outcome " << end_so_far();
        ::kill(child, SIGTERM);
        EXPECT_EQ(outcome(), 128 + SIGTERM) << "descriptor " << closed;
        kill_child();
    }
}

// Output into a pipe whose reader has gone ends nothing: the banner and the
// sound's messages are dropped, and the program runs on until stopped.
TEST_F(ProgramStoppedFromOutside, OutputIntoAPipeWithNoReaderEndsNothing) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    start(false, [&] {
        ::dup2(ends[1], STDOUT_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
    });
    ::close(ends[1]);
    // The banner is written before the window comes.
    const std::string win = window_while_running();
    ASSERT_FALSE(win.empty()) << "no window; outcome " << end_so_far();
    ASSERT_TRUE(wait_for_boot_screen(win)) << "the boot ROM's screen did not show";
    EXPECT_EQ(end_so_far(), not_ended);
    ::kill(child, SIGTERM);
    EXPECT_EQ(outcome(), 128 + SIGTERM);
}

// The graphics library reads its own settings file from the home folder as
// it starts. One of random bytes keeps it busy for minutes; a stop signal
// then ends the program at once, with the signal's code.
TEST_F(ProgramStoppedFromOutside, StopSignalWhileTheGraphicsLibraryReadsItsSettingsEndsTheProgram) {
    const std::filesystem::path home = folder / "home", settings = home / "allegro.cfg";
    std::filesystem::create_directory(home);
    constexpr size_t settings_size = 200 * 1024;
    {
        std::mt19937 random(20261227);
        std::string bytes(settings_size, '\0');
        for (char &byte : bytes) byte = static_cast<char>(random() & 0xFF);
        std::ofstream(settings, std::ios::binary) << bytes;
    }
    start(false, [&] { ::setenv("HOME", home.c_str(), 1); });
    // Until the whole file has been read in, after the control file: from
    // then on the library is busy with it.
    const uint64_t read_by_then = settings_size + std::filesystem::file_size(folder / "kelvane.ini");
    ASSERT_TRUE(wait_until([&] { return bytes_read(child) >= read_by_then || end_so_far() != not_ended; }));
    ASSERT_EQ(end_so_far(), not_ended);
    ::kill(child, SIGTERM);
    EXPECT_EQ(outcome(), 128 + SIGTERM);
    kill_child();
    EXPECT_EQ(error_text().find("Shutting down"), std::string::npos) << error_text();
}

TEST_F(ProgramStoppedFromOutside, StopSignalWhileTheMenuIsOpenEndsThroughShutDown) {
    start();
    const std::string win = window();
    ASSERT_FALSE(win.empty()) << "no window";
    ASSERT_TRUE(wait_for_boot_screen(win)) << "the boot ROM's screen did not show";
    interf_test::bmp_image menu_shot;
    ASSERT_FALSE(open_menu(win, menu_shot).empty()) << "the menu did not open";
    ::kill(child, SIGTERM);
    EXPECT_EQ(outcome(), 128 + SIGTERM);
}

TEST_F(ProgramStoppedFromOutside, CloseButtonEndsTheProgramLikeTheExitItem) {
    start();
    const std::string win = window();
    ASSERT_FALSE(win.empty()) << "no window";
    ASSERT_TRUE(wait_for_boot_screen(win)) << "the boot ROM's screen did not show";
    ASSERT_TRUE(press_close_button(win));
    EXPECT_EQ(outcome(), 0);
}

// Whether the ROM draws or the machine halts at once and never draws again,
// the window's loss is noticed and told in one line.
TEST_F(ProgramStoppedFromOutside, DestroyedWindowEndsTheProgramWithOneLine) {
    for (const bool halted : {false, true}) {
        if (halted) std::ofstream(folder / "bas522a.rom", std::ios::binary) << std::string(8192, '\x76');  // HALT
        start();
        const std::string win = window();
        ASSERT_FALSE(win.empty()) << "no window";
        if (!halted) {
            ASSERT_TRUE(wait_for_boot_screen(win)) << "the boot ROM's screen did not show";
        }
        run("xdotool windowclose " + win);
        EXPECT_EQ(outcome(), 10) << (halted ? "halted" : "drawing");
        kill_child();
        const std::string told = error_text(), line = "Vantroop: the connection to the display was lost; the program ends.\n";
        const size_t at = told.find(line);
        EXPECT_NE(at, std::string::npos) << told;
        EXPECT_EQ(told.find(line, at + 1), std::string::npos) << told;
        EXPECT_EQ(told.find("X Error"), std::string::npos) << told;
    }
}

// The boot ROM records a typed line on TAB; the recording is autosaved as
// LINE.M, a byte every 37 ms with speed emulation on. Killed half way, the
// file keeps every byte recorded so far.
TEST_F(ProgramStoppedFromOutside, RecordingReachesItsFileByteByByte) {
    const std::string line = "helloworld";
    start();
    const std::string win = window();
    ASSERT_FALSE(win.empty()) << "no window";
    ASSERT_TRUE(wait_for_boot_screen(win)) << "the boot ROM's screen did not show";
    std::string names = "Scroll_Lock";
    for (char c : line) names += std::string(" ") + c;
    keys(win, names + " Tab");
    // Until some bytes are in the file, or all of them.
    const std::filesystem::path data = folder / "LINE.M";
    uintmax_t seen = 0;
    wait_until(
        [&] {
            std::error_code error;
            const uintmax_t size = std::filesystem::file_size(data, error);
            if (!error) seen = size;
            return seen > 0;
        },
        wait_limit_seconds, 2);
    ::kill(child, SIGKILL);
    EXPECT_EQ(outcome(), killed_by + SIGKILL);
    ASSERT_GT(seen, 0u) << "no byte reached the file while recording";
    ASSERT_LT(seen, line.size()) << "the bytes reached the file only at its end";
    const std::string kept = file_text(data);
    EXPECT_GE(kept.size(), seen);
    EXPECT_EQ(kept, line.substr(0, kept.size()));
}

TEST_F(ProgramStoppedFromOutside, RomImageThatIsAFifoIsRefused) {
    for (const char *name : {"bas522a.rom", "bas522b.rom", "edasm.rom", "charrom.rom"}) {
        const std::filesystem::path rom = folder / name, kept = folder / "kept.rom";
        std::filesystem::rename(rom, kept);
        ASSERT_EQ(::mkfifo(rom.c_str(), 0600), 0);
        start();
        EXPECT_EQ(outcome(), 11) << name;
        kill_child();
        // The memory's own line, then the start-up's line naming the instance.
        const std::string told = error_text(), rom_line = std::string("Cannot open ROM image file ") + name + ": it is a FIFO, not a file.\n";
        EXPECT_EQ(told.substr(0, rom_line.size()), rom_line);
        EXPECT_NE(told.find("failed with code 1.\n"), std::string::npos) << told;
        std::filesystem::remove(rom);
        std::filesystem::rename(kept, rom);
    }
}

TEST_F(ProgramStoppedFromOutside, RomImageOfAnotherSizeIsUsedAndTold) {
    const std::filesystem::path rom = folder / "edasm.rom";
    struct size_case {
        uintmax_t size;
        const char *told;
    };
    for (const size_case c : {size_case{0, "0 bytes long; the ROM uses 8192 bytes, the rest reads 0xFF"},
                              size_case{1, "1 bytes long; the ROM uses 8192 bytes, the rest reads 0xFF"},
                              size_case{4096, "4096 bytes long; the ROM uses 8192 bytes, the rest reads 0xFF"},
                              size_case{50000000, "50000000 bytes long; the ROM uses 8192 bytes of it"}}) {
        std::filesystem::resize_file(rom, c.size);
        start();
        const std::string expected = std::string("ROM image file edasm.rom is ") + c.told + ".\n";
        EXPECT_TRUE(wait_until([&] { return error_text().find(expected) != std::string::npos; })) << error_text();
        ::kill(child, SIGTERM);
        EXPECT_EQ(outcome(), 128 + SIGTERM) << c.size;
        kill_child();
    }
}

}  // namespace
