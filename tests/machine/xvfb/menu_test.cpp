// The control menu of the real program under a private X server: PRTSCR in the
// menu saves the menu's screen, and the exit item and ctrl-X switch the machine
// off so that the program ends with exit code 0, from a window or full screen.
#include <filesystem>
#include <fstream>
#include <string>

#include "close_button.h"
#include "kelvane_process.h"
#include "param_names.h"

namespace {

using namespace kelvane_test;

class MenuOfTheProgram : public program_fixture {
protected:
    // Starts the program with `settings` added to its control file; returns
    // its window once the ROM has booted and drawn.
    std::string start(const std::string &settings) {
        std::ofstream(folder / "kelvane.ini", std::ios::app) << settings;
        program_fixture::start();
        const std::string shown = window();
        if (!shown.empty()) {
            EXPECT_TRUE(wait_for_boot_screen(shown)) << "the boot ROM's screen did not show";
        }
        return shown;
    }
};

TEST_F(MenuOfTheProgram, PrtscrSavesTheMenuScreenAndTheExitItemEndsTheProgram) {
    const std::string window = start("prefer_fullscreen = 0\nscreen_mode = 0\n");
    ASSERT_FALSE(window.empty()) << "no window";
    interf_test::bmp_image image;
    const std::string menu = open_menu(window, image);
    ASSERT_FALSE(menu.empty()) << "the menu did not open";
    keys(menu, "alt+m x", 200);  // "&Main", "E&xit emulator"
    EXPECT_EQ(outcome(), 0);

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
    const std::string menu = open_menu(window, menu_shot);
    ASSERT_FALSE(menu.empty()) << "the menu did not open";
    keys(menu, GetParam().keys, 200);
    EXPECT_EQ(outcome(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, ExitFromTheMenu,
                         ::testing::Values(exit_case{"prefer_fullscreen = 0\nscreen_mode = 0\n", "ctrl+x"},
                                           exit_case{"prefer_fullscreen = 1\nscreen_mode = 0\n", "alt+m x"}));

// A stop from outside while the menu waits for the user in one of its dialogs:
// the dialogs are cancelled and the program goes through its shut-down.
enum class outside_stop { signal, close_button };
struct waiting_case {
    const char *what;
    const char *keys;  // open the dialog from the menu
    outside_stop stop;
    int code;
};
class StopWhileTheMenuWaits : public MenuOfTheProgram, public ::testing::WithParamInterface<waiting_case> {};

TEST_P(StopWhileTheMenuWaits, EndsTheProgramWithItsCode) {
    const waiting_case &c = GetParam();
    std::ofstream(folder / "data.xyz") << "abcde";
    const std::string window = start("prefer_fullscreen = 0\nscreen_mode = 0\n");
    ASSERT_FALSE(window.empty()) << "no window";
    interf_test::bmp_image menu_shot;
    const std::string menu = open_menu(window, menu_shot);
    if (c.keys[0] != '\0') keys(menu, c.keys);
    pause_ms(1000);
    switch (c.stop) {
        case outside_stop::signal: ::kill(child, SIGTERM); break;
        case outside_stop::close_button: ASSERT_TRUE(kelvane_test::press_close_button(menu)); break;
    }
    EXPECT_EQ(outcome(), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, StopWhileTheMenuWaits,
    ::testing::Values(
        waiting_case{"signal in a menu of the bar", "alt+t", outside_stop::signal, 128 + SIGTERM},
        waiting_case{"signal in the file selector", "alt+t t", outside_stop::signal, 128 + SIGTERM},
        waiting_case{"signal in an alert", "alt+d g", outside_stop::signal, 128 + SIGTERM},
        waiting_case{"signal in the tape header form", "alt+t t d a t a period x y z Return", outside_stop::signal,
                     128 + SIGTERM},
        waiting_case{"close button in the menu", "", outside_stop::close_button, 0},
        waiting_case{"close button in the file selector", "alt+t t", outside_stop::close_button, 0}),
    name_from_what());

}  // namespace
