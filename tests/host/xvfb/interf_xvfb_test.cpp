// The host interface on a real (virtual) X display: the window, the strokes
// as the X server shows them, and PRTSCR sent as a key press.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bmp_reader.h"
#include "host/interf.h"
#include "host/interf_scrn.h"
#include "interf_test_cells.h"
#include "wait_until.h"
#include "x_window_grab.h"

namespace interf_test {
namespace {

// At file scope because the hook is a plain function that gets no pointer to the fixture; SetUp
// empties it for each test.
std::vector<uint64_t> fired;
void record_stop(module_data *) { fired.push_back(interf_cb_emu_stop); }

// Output of a shell command, or empty.
std::string run(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    // The exit status is dropped and the trailing newline kept, so callers judge by the text alone
    // and trim it themselves.
    pclose(pipe);
    return out;
}

class OnDisplay : public ::testing::Test {
protected:
    module_data *record = nullptr;
    scratch_directory scratch;
    crtc_cells cells;
    std::string control_path;

    void SetUp() override {
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
        ASSERT_TRUE(scratch.enter());
        control_path = (scratch.path() / "test.ini").string();
        std::ofstream(control_path) << "prefer_fullscreen = 0\nscreen_mode = 0\n";
        fired.clear();
        record = interf_alloc("interf");
        ASSERT_NE(record, nullptr) << "no X display?";
        wire_hook(record, interf_cb_emu_stop, record_stop);
        record->strs[interf_str_control_file] = control_path.c_str();
        ASSERT_EQ(interf_init(record), 0);
        interf_go(record);
        ASSERT_TRUE(fired.empty()) << "go switched the machine off: no graphics mode";
        cells.push_geometry(record, reset_geometry);
    }

    void TearDown() override {
        // A fatal failure in SetUp skips the test body but not TearDown, so record can still be
        // null here.
        if (record != nullptr) {
            interf_stop(record);
            interf_remove(record);
        }
        scratch.leave();
    }

    // Strokes over the displayed area; the last one, red then green, at the picture's top-left corner.
    void draw_pattern() {
        for (uint16_t y = 0; y < 256; y += 3) {
            for (uint16_t x = 0; x < 512; x += 8) {
                // The cast keeps the low eight bits of x ^ y: at x = 256, y = 3 the value 0x103
                // becomes 0x03. The colour codes stay within 0 to 63.
                cells.stroke(record, x, y, static_cast<uint8_t>(x ^ y), static_cast<uint8_t>((x / 8 + y) % 64),
                             static_cast<uint8_t>(y % 64));
            }
        }
        // Has to come last, since the loop also draws the cell at (0, 0). The high four bits of
        // 0xF0 take code 0x24 and the low four take 0x12, so the colour changes at pixel 4.
        cells.stroke(record, 0, 0, 0xF0, 0x24, 0x12);
    }

    std::string window_id() { return run("xdotool search --name '^Vantroop$' | head -n 1"); }
};

TEST_F(OnDisplay, WindowOpensInAn8BitModeAndShowsTheStrokes) {
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(bitmap_color_depth(screen), 8);
    EXPECT_EQ(SCREEN_W, 640);
    EXPECT_EQ(SCREEN_H, 480);
    std::string id = window_id();
    ASSERT_FALSE(id.empty()) << "no window titled Vantroop";
    id.erase(id.find_last_not_of("\n") + 1);

    draw_pattern();
    interf_cycle(record, 4, 1, 1);
    // Red (0x24, full) then green (0x12, full) at PC pixel (76, 107) onwards.
    EXPECT_EQ(getpixel(screen, 76, 107), 128 + 0x24);
    EXPECT_EQ(getpixel(screen, 80, 107), 128 + 0x12);

    // What the X server shows: the driver copies the picture to the window on its own thread.
    const unsigned long window = std::stoul(id);
    std::vector<uint32_t> shown;
    const bool arrived = wait_until(
        [&] {
            return grab_window(window, 640, 480, shown) && shown[107 * 640 + 76] == 0xFF0000 &&
                   shown[107 * 640 + 80] == 0x00FF00;
        },
        wait_limit_seconds, 50);
    ASSERT_TRUE(arrived) << "the strokes did not reach the X window";
    EXPECT_EQ(shown[107 * 640 + 75], 0u);  // left of the picture: colour code 0 is black
}

TEST_F(OnDisplay, PrtscrKeyWritesTheVisiblePictureToScreenBmp) {
    draw_pattern();
    interf_cycle(record, 4, 1, 1);
    std::string id = window_id();
    ASSERT_FALSE(id.empty());
    id.erase(id.find_last_not_of("\n") + 1);
    std::thread presser([id] {
        run("timeout " + std::to_string(wait_limit_seconds) + " xdotool windowfocus --sync " + id + " key Print");
    });
    // Passes until the key has come and the picture is saved.
    const bool saved = wait_until([&] {
        interf_cycle(record, 4, 1, 1);
        return std::filesystem::exists("screen.bmp");
    });
    presser.join();
    ASSERT_TRUE(saved) << "PRTSCR did not reach the interface";

    bmp_image image;
    ASSERT_TRUE(read_bmp("screen.bmp", image));
    ASSERT_EQ(image.width, 512);
    ASSERT_EQ(image.height, 256);
    int differences = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 512; ++x) {
            if (image.pixels[size_t(y) * 512 + x] != getpixel(interf_scrn_bee_screen, x, y)) ++differences;
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(image.pixels[0], 128 + 0x24);
    EXPECT_EQ(image.pixels[4], 128 + 0x12);
}

}  // namespace
}  // namespace interf_test
