// The control menu on a real (virtual) X display, driven by xdotool: PAGE DOWN
// opens it over the picture, a monitor type chosen there takes effect, ENTER
// single-steps, and the brightness slider recolours the menu's picture at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/interf.h"
#include "host/interf_menu.h"
#include "host/interf_para.h"
#include "host/interf_scrn.h"
#include "host/interf_tape.h"
#include "interf_test_cells.h"
#include "wait_until.h"
#include "x_window_grab.h"

namespace interf_test {
namespace {

std::atomic<int> menu_entries{0};
std::atomic<int> menu_exits{0};
std::atomic<int> refreshes{0};
std::atomic<int> stops{0};
void on_pause(module_data *) { ++menu_entries; }
void on_restart(module_data *) { ++menu_exits; }
void on_refresh(module_data *) { ++refreshes; }
void on_stop(module_data *) { ++stops; }

std::string run(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class MenuOnDisplay : public ::testing::Test {
protected:
    module_data *record = nullptr;
    scratch_directory scratch;
    crtc_cells cells;
    std::string control_path;
    unsigned long window = 0;
    std::string window_text;

    void SetUp() override {
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
        ASSERT_TRUE(scratch.enter());
        control_path = (scratch.path() / "test.ini").string();
        std::ofstream(control_path) << "prefer_fullscreen = 0\nscreen_mode = 0\n";
        menu_entries = menu_exits = refreshes = stops = 0;
        record = interf_alloc("interf");
        ASSERT_NE(record, nullptr) << "no X display?";
        wire_hook(record, interf_cb_emu_pause, on_pause);
        wire_hook(record, interf_cb_emu_restart, on_restart);
        wire_hook(record, interf_cb_scrn_refresh, on_refresh);
        wire_hook(record, interf_cb_emu_stop, on_stop);
        record->strs[interf_str_control_file] = control_path.c_str();
        ASSERT_EQ(interf_init(record), 0);
        interf_go(record);
        ASSERT_EQ(stops.load(), 0) << "no graphics mode";
        cells.push_geometry(record, reset_geometry);
        // The picture's top-left cell: red then green (PC pixel 76, 107 on the emulator's screen).
        cells.stroke(record, 0, 0, 0xF0, 0x24, 0x12);
        interf_cycle(record, 4, 1, 1);
        window_text = run("xdotool search --name '^Vantroop$' | head -n 1");
        ASSERT_FALSE(window_text.empty()) << "no window titled Vantroop";
        window = std::stoul(window_text);
    }

    void TearDown() override {
        if (record != nullptr) {
            interf_stop(record);
            interf_remove(record);
        }
        scratch.leave();
    }

    std::vector<uint32_t> grab() {
        std::vector<uint32_t> rgb;
        if (!grab_window(window, 640, 480, rgb)) rgb.assign(640 * 480, 0);
        return rgb;
    }

    // The brightness slider's track, which only the menu draws (the picture ends above it).
    bool menu_shown() {
        const std::vector<uint32_t> rgb = grab();
        int lit = 0;
        for (int x = 60; x < 240; ++x) lit += rgb[410 * 640 + x] == 0xFFFFFF;
        return lit > 150;
    }

    void keys(const std::string &names) { run("xdotool key --delay 150 " + names); }
    // PAGE DOWN to the window, once it has the focus.
    void page_down() {
        run("timeout " + std::to_string(wait_limit_seconds) + " xdotool windowfocus --sync " + window_text +
            " key Next");
    }

    // Runs passes until `user` (on its own thread, playing the user) is done and
    // the menu has closed; `after_pass` looks at each pass. The limit is above
    // that of the user's own waits.
    void run_passes_while(const std::function<void()> &user, const std::function<void()> &after_pass = {},
                          uint16_t clocks_per_pass = 4) {
        std::atomic<bool> done{false};
        std::thread player([&] {
            user();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4 * wait_limit_seconds);
        while (!(done && menu_exits == menu_entries) && std::chrono::steady_clock::now() < deadline) {
            interf_cycle(record, clocks_per_pass, 1, 1);
            if (after_pass) after_pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        player.join();
    }
};

TEST_F(MenuOnDisplay, PageDownOpensTheMenuAndAMonitorTypeChosenThereTakesEffect) {
    ASSERT_FALSE(menu_shown());
    bool opened = false;
    uint32_t picture_corner = 0;
    run_passes_while([&] {
        page_down();
        opened = wait_until([&] { return menu_shown(); }, wait_limit_seconds, 50);
        picture_corner = grab()[112 * 640 + 64];  // the copy of the picture, centred: (640 - 512) / 2, (480 - 256) / 2
        // Display menu, "&Greenscreen mode", "&Yes" to the note about colour, then leave.
        keys("alt+d g");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        keys("y Escape");
    });
    EXPECT_TRUE(opened) << "PAGE DOWN did not open the menu";
    EXPECT_EQ(picture_corner, 0xFF0000u) << "the menu does not show the emulated picture";
    EXPECT_EQ(menu_entries.load(), 1);
    EXPECT_EQ(interf_scrn_monitor_type, 1);
    EXPECT_GE(refreshes.load(), 1) << "the CRT controller was not asked to draw again";

    // Back on the emulator's screen; strokes drawn from now on are green.
    EXPECT_TRUE(wait_until([&] { return !menu_shown(); }, wait_limit_seconds, 50));
    cells.stroke(record, 0, 0, 0xF0, 0x24, 0x12);
    interf_cycle(record, 4, 1, 1);
    uint32_t pixel = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            pixel = grab()[107 * 640 + 76];
            return pixel != 0xFF0000;
        },
        wait_limit_seconds, 50));
    EXPECT_EQ(pixel & 0xFF00FF, 0u) << std::hex << pixel;
    EXPECT_NE(pixel & 0x00FF00, 0u) << std::hex << pixel;
}

// The ESC that closes the menu is the menu's: held on while typing resumes
// (here a SHIFT), it never reaches the machine's ESC key; pressed again, it does.
TEST_F(MenuOnDisplay, TheEscThatClosesTheMenuStaysInTheMenu) {
    constexpr int bee_esc = 48, stride = 16;
    std::vector<uint8_t> pressed(64 * stride), feedback(64 * stride), feedrfsh(64 * stride);
    record->pins8[interf_pin8_lpen_table] = pressed.data();
    record->pins8[interf_pin8_lpen_feedback] = feedback.data();
    record->pins8[interf_pin8_lpen_feedrfsh] = feedrfsh.data();
    bool esc_reached_the_machine = false;
    bool closed = false;
    run_passes_while(
        [&] {
            page_down();
            wait_until([&] { return menu_shown(); }, wait_limit_seconds, 50);
            run("xdotool keydown Escape");
            closed = wait_until([&] { return menu_exits == 1; });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            keys("shift");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            run("xdotool keyup Escape");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        },
        [&] { esc_reached_the_machine |= pressed[bee_esc * stride] != 0; },
        // Nothing here scans the keys, so each change waits out the keyboard's hold limit:
        // passes of many clocks let every queued change reach the table while the keys are held.
        20000);
    EXPECT_TRUE(closed) << "ESC did not close the menu";
    EXPECT_FALSE(esc_reached_the_machine);

    bool pressed_later = false;
    run_passes_while(
        [&] {
            keys("Escape");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        },
        [&] { pressed_later |= pressed[bee_esc * stride] != 0; }, 20000);
    EXPECT_TRUE(pressed_later) << "a later ESC is the machine's";
}

TEST_F(MenuOnDisplay, EnterRunsOnePassAndReopensWithoutAModeChange) {
    bool each_reopened = true;
    run_passes_while([&] {
        page_down();
        if (!wait_until([&] { return menu_entries == 1 && menu_shown(); }, wait_limit_seconds, 50))
            each_reopened = false;
        for (int step = 2; step <= 4; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            keys("Return");
            if (!wait_until([&] { return menu_entries == step; })) each_reopened = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        keys("Escape");
    });
    EXPECT_TRUE(each_reopened);
    EXPECT_EQ(menu_entries.load(), 4);
    EXPECT_EQ(menu_exits.load(), 4);
    EXPECT_EQ(interf_scrn_stepmode, 0);
    EXPECT_EQ(SCREEN_W, 640);
    EXPECT_EQ(SCREEN_H, 480);
    // Setting a mode makes a new window: the emulator's own window is still the one.
    EXPECT_EQ(run("xdotool search --name '^Vantroop$' | tail -n 1"), window_text);
    EXPECT_TRUE(wait_until([&] { return !menu_shown() && grab()[107 * 640 + 76] == 0xFF0000; }, wait_limit_seconds, 50))
        << "the emulator's picture did not come back";
}

TEST_F(MenuOnDisplay, BrightnessSliderRecoloursTheMenuPictureAtOnce) {
    uint32_t before = 0, after = 0;
    run_passes_while([&] {
        page_down();
        wait_until([&] { return menu_shown(); }, wait_limit_seconds, 50);
        before = grab()[112 * 640 + 64];
        // Drag the knob to the slider's left end: brightness close to 0. The GUI polls the
        // mouse, so each step waits for it to be seen.
        const std::string move = "xdotool mousemove --window " + window_text;
        run(move + " 150 410 sleep 0.3 mousedown 1 sleep 0.3");
        run(move + " 51 410 sleep 0.3 mouseup 1");
        wait_until(
            [&] {
                after = grab()[112 * 640 + 64];
                return after != before;
            },
            wait_limit_seconds, 50);
        keys("Escape");
    });
    EXPECT_EQ(before, 0xFF0000u);
    EXPECT_LT(after >> 16, 0x40u) << std::hex << after;
    EXPECT_LT(interf_scrn_bright, 20);
    EXPECT_LT(interf_scrn_colour_full, 5) << "the new brightness does not stay in force";
}

TEST_F(MenuOnDisplay, TapeHeaderFormTakesWhatIsTypedIntoIt) {
    std::ofstream(scratch.path() / "data.xyz", std::ios::binary) << "abcde";
    run_passes_while([&] {
        page_down();
        wait_until([&] { return menu_shown(); }, wait_limit_seconds, 50);
        // "&Tape", "Load from Da&ta file"; the selector starts in the current folder.
        keys("alt+t t");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        run("xdotool type --delay 50 data.xyz");
        keys("Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // The form, its first field focused: on to the load address, type a new one, then to "OK".
        keys("Tab Tab End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace");
        run("xdotool type --delay 50 0x3000");
        keys("Tab Tab Tab Tab Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        keys("Escape");
    });
    ASSERT_EQ(interf_tape_in_type, 1) << "nothing was loaded";
    auto recorded_byte = [](uint32_t k) {
        int value = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t n = 11 * k + 1 + i;
            value |= static_cast<int>(interf_tape_in_buffer[n / 32] >> (n % 32) & 1) << i;
        }
        return value;
    };
    const uint32_t header = 65;
    EXPECT_EQ(recorded_byte(header + 0), 'd');  // the tape name: the file's name cut to six characters
    EXPECT_EQ(recorded_byte(header + 5), 'x');
    EXPECT_EQ(recorded_byte(header + 7), 5);    // size
    EXPECT_EQ(recorded_byte(header + 9), 0x00);
    EXPECT_EQ(recorded_byte(header + 10), 0x30);  // the typed load address
    EXPECT_EQ(recorded_byte(header + 12), 0x01);  // the offered execute address
    EXPECT_EQ(recorded_byte(header + 13), 1);     // fast load was preset
}

// The real selector takes a printer path of 273 characters, typed whole, and
// the file made has that whole name.
TEST_F(MenuOnDisplay, ALongPrinterPathTypedIntoTheSelectorNamesTheWholeFile) {
    const std::string folder = scratch.path().string() + "/";
    const std::string path = folder + std::string(273 - folder.size() - 4, 'p') + ".prn";
    ASSERT_EQ(path.size(), 273u);
    ASSERT_LE(path.size() - folder.size(), 255u) << "the name is too long for the file system";
    run_passes_while([&] {
        page_down();
        wait_until([&] { return menu_shown(); }, wait_limit_seconds, 50);
        // "&Parallel", "Output to &file": the selector offers the current folder, which is rubbed out.
        keys("alt+p f");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        std::string rub_out;
        for (size_t i = 0; i < folder.size() + 8; ++i) rub_out += " BackSpace";
        run("xdotool key --delay 20" + rub_out);
        run("xdotool type --delay 25 " + path);
        keys("Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        keys("Escape");
    });
    EXPECT_EQ(interf_para_mode, interf_para_mode_file);
    EXPECT_EQ(std::string(interf_para_filename_dest), path);
    EXPECT_TRUE(std::filesystem::exists(path)) << "no file of the whole name";
}

}  // namespace
}  // namespace interf_test
