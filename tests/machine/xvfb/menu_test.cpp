// The control menu of the real program under a private X server: PRTSCR in the
// menu saves the menu's screen, and the exit item and ctrl-X switch the machine
// off so that the program ends with exit code 0, from a window or full screen.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../../host/bmp_reader.h"

namespace {

std::string run(const std::string &command) {
    FILE *pipe = ::popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

// The newest window titled Vantroop (a mode change makes a new one).
std::string vantroop_window() {
    return run("timeout 20 xdotool search --sync --name '^Vantroop$' | tail -n 1");
}

void pause_ms(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

class MenuOfTheProgram : public ::testing::Test {
protected:
    std::filesystem::path folder;
    pid_t child = -1;

    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("vantroop_menu_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        ASSERT_EQ(std::system(("cmake -DRUN_DIR='" + folder.string() + "' -DROM_DIR='" VANTROOP_BUILD_DIR
                               "/roms' -DINI_FILE='" VANTROOP_SOURCE_DIR
                               "/src/machine/kelvane.ini' -P '" VANTROOP_SOURCE_DIR
                               "/src/machine/run_folder.cmake' >/dev/null")
                                  .c_str()),
                  0);
    }

    void TearDown() override {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        std::filesystem::remove_all(folder);
    }

    // Starts the program with `settings` added to its control file; returns its window.
    std::string start(const std::string &settings) {
        std::ofstream(folder / "kelvane.ini", std::ios::app) << settings;
        child = ::fork();
        if (child == 0) {
            if (::chdir(folder.c_str()) != 0) ::_exit(127);
            std::freopen("/dev/null", "r", stdin);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            // Under the sanitizers the X libraries' own leaks would turn the exit code into 1; leaks
            // of the program itself are looked for by the headless machine tests.
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
            ::execl(VANTROOP_BUILD_DIR "/src/machine/kelvane", "kelvane", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        const std::string window = vantroop_window();
        pause_ms(1500);  // let the ROM boot and draw
        return window;
    }

    // Keys to the program. A full-screen window cannot take the focus under a
    // server without a window manager: keys then go to the window under the pointer.
    void keys(const std::string &window, const std::string &names) {
        const std::string key = "key --delay 200 " + names;
        run("xdotool mousemove 320 240 sleep 0.1 windowfocus --sync " + window + " " + key +
            " 2>/dev/null || xdotool " + key);
    }

    // Opens the menu and gives back its window. PRTSCR tells when it is open: in
    // the menu it saves the 640 by 480 menu screen, before it the 512 by 256 picture.
    std::string open_menu(const std::string &window, interf_test::bmp_image &menu_shot) {
        keys(window, "Next");
        const std::filesystem::path shot = folder / "screen.bmp";
        for (int attempt = 0; attempt < 20; ++attempt) {
            pause_ms(300);
            const std::string menu = vantroop_window();
            std::filesystem::remove(shot);
            keys(menu, "Print");
            for (int i = 0; i < 20 && !std::filesystem::exists(shot); ++i) pause_ms(50);
            if (!interf_test::read_bmp(shot.c_str(), menu_shot)) continue;
            if (menu_shot.width == 640) return menu;
            keys(menu, "Next");  // the picture alone: PAGE DOWN was not seen
        }
        ADD_FAILURE() << "the menu did not open";
        return window;
    }

    // The program's exit status, or -1 when it has not ended within `seconds`.
    int exit_status(int seconds) {
        for (int i = 0; i < seconds * 10; ++i) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            pause_ms(100);
        }
        return -1;
    }
};

TEST_F(MenuOfTheProgram, PrtscrSavesTheMenuScreenAndTheExitItemEndsTheProgram) {
    const std::string window = start("prefer_fullscreen = 0\nscreen_mode = 0\n");
    ASSERT_FALSE(window.empty()) << "no window";
    interf_test::bmp_image image;
    keys(open_menu(window, image), "alt+m x");  // "&Main", "E&xit emulator"
    EXPECT_EQ(exit_status(10), 0);

    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 480);
    // The menu bar's frame along the top line and the brightness slider's track, in the menu's colour 193.
    auto pixel = [&](int x, int y) { return image.pixels[static_cast<size_t>(y) * 640 + x]; };
    EXPECT_EQ(pixel(0, 0), 193);
    EXPECT_EQ(pixel(100, 410), 193);
    EXPECT_EQ(pixel(20, 300), 195);  // left of the picture: the menu's background
}

// Ways out of the menu that switch the machine off, from a window and from full screen.
struct exit_case {
    const char *settings;
    const char *keys;
};
class ExitFromTheMenu : public MenuOfTheProgram, public ::testing::WithParamInterface<exit_case> {};

TEST_P(ExitFromTheMenu, EndsTheProgramWithCodeZero) {
    const std::string window = start(GetParam().settings);
    ASSERT_FALSE(window.empty()) << "no window";
    interf_test::bmp_image menu_shot;
    keys(open_menu(window, menu_shot), GetParam().keys);
    EXPECT_EQ(exit_status(10), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, ExitFromTheMenu,
                         ::testing::Values(exit_case{"prefer_fullscreen = 0\nscreen_mode = 0\n", "ctrl+x"},
                                           exit_case{"prefer_fullscreen = 1\nscreen_mode = 0\n", "alt+m x"}));

}  // namespace
