// The control menu of the real program under a private X server: PRTSCR in the
// menu saves the menu's screen, and the exit item and ctrl-X switch the machine
// off so that the program ends with exit code 0, from a window or full screen.
#include <filesystem>
#include <fstream>
#include <string>

#include "../../host/bmp_reader.h"
#include "close_button.h"
#include "kelvane_process.h"
#include "param_names.h"

namespace {

using namespace kelvane_test;

class MenuOfTheProgram : public program_fixture {
protected:
    // Starts the program with `settings` added to its control file; returns its window.
    std::string start(const std::string &settings) {
        std::ofstream(folder / "kelvane.ini", std::ios::app) << settings;
        program_fixture::start();
        const std::string shown = window();
        pause_ms(1500);  // let the ROM boot and draw
        return shown;
    }

    // Keys to the program. A full-screen window cannot take the focus under a
    // server without a window manager: keys then go to the window under the pointer.
    void keys(const std::string &win, const std::string &names) {
        const std::string key = "key --delay 200 " + names;
        run("xdotool mousemove 320 240 sleep 0.1 windowfocus --sync " + win + " " + key +
            " 2>/dev/null || xdotool " + key);
    }

    // Opens the menu and gives back its window. PRTSCR tells when it is open: in
    // the menu it saves the 640 by 480 menu screen, before it the 512 by 256 picture.
    std::string open_menu(const std::string &win, interf_test::bmp_image &menu_shot) {
        keys(win, "Next");
        const std::filesystem::path shot = folder / "screen.bmp";
        for (int attempt = 0; attempt < 20; ++attempt) {
            pause_ms(300);
            const std::string menu = window();
            std::filesystem::remove(shot);
            keys(menu, "Print");
            for (int i = 0; i < 20 && !std::filesystem::exists(shot); ++i) pause_ms(50);
            if (!interf_test::read_bmp(shot.c_str(), menu_shot)) continue;
            if (menu_shot.width == 640) return menu;
            keys(menu, "Next");  // the picture alone: PAGE DOWN was not seen
        }
        ADD_FAILURE() << "the menu did not open";
        return win;
    }
};

TEST_F(MenuOfTheProgram, PrtscrSavesTheMenuScreenAndTheExitItemEndsTheProgram) {
    const std::string window = start("prefer_fullscreen = 0\nscreen_mode = 0\n");
    ASSERT_FALSE(window.empty()) << "no window";
    interf_test::bmp_image image;
    keys(open_menu(window, image), "alt+m x");  // "&Main", "E&xit emulator"
    EXPECT_EQ(outcome(10), 0);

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
    EXPECT_EQ(outcome(10), 0);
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
    EXPECT_EQ(outcome(30), c.code);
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
