#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/interf_menu.h"
#include "host/interf_scrn.h"
#include "modules/beefile.h"
#include "bmp_reader.h"
#include "child_process.h"
#include "full_disk.h"
#include "interf_fixture.h"
#include "param_names.h"

namespace interf_test {
namespace {

using Screen = HeadlessInterf;

struct level_case {
    uint8_t bright, contrast, full, half;
};
// The expected levels fit full = 63 * bright / 255 and half = full * (255 - contrast) / 255, both
// rounded down. For 255 and 75 that gives 63 and 63 * 180 / 255 = 44; for 128 and 128 it gives 31
// and 15. Contrast 0 makes half equal to full, and contrast 255 makes it black.
const level_case level_cases[] = {
    {255, 75, 63, 44}, {0, 75, 0, 0}, {255, 255, 63, 0}, {255, 0, 63, 63}, {128, 128, 31, 15},
};

class ScreenPaletteLevels : public ::testing::TestWithParam<level_case> {};

TEST_P(ScreenPaletteLevels, FollowBrightnessAndContrast) {
    const level_case &c = GetParam();
    interf_scrn_bright = c.bright;
    interf_scrn_contrast = c.contrast;
    // The levels are worked out from the two settings first, because the palette is then built
    // from the levels.
    interf_scrn_levels_from_settings();
    interf_scrn_fix_palette();
    EXPECT_EQ(interf_scrn_colour_full, c.full);
    EXPECT_EQ(interf_scrn_colour_half, c.half);
    EXPECT_EQ(interf_scrn_colour_back, 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, ScreenPaletteLevels, ::testing::ValuesIn(level_cases),
                         [](const ::testing::TestParamInfo<level_case> &tested) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores, so the numbers are joined without separators, as in
                             // Bright255Contrast75.
                             return "Bright" + std::to_string(tested.param.bright) + "Contrast" +
                                    std::to_string(tested.param.contrast);
                         });

// A colour code has six bits: 0x20, 0x10 and 0x08 switch red, green and blue on, and 0x04, 0x02
// and 0x01 raise the same three from half to full. So 0x24 is full red (63, 0, 0), while 0x11 is
// green at half, because its low bit belongs to blue, which is off.
TEST(ScreenPalette, ColourCodesMenuEntriesAndTheRest) {
    interf_scrn_colour_back = 0;
    interf_scrn_colour_half = 44;
    interf_scrn_colour_full = 63;
    interf_scrn_fix_palette();
    auto rgb = [](int entry) {
        const RGB &c = interf_scrn_palette[entry];
        return std::vector<int>{c.r, c.g, c.b};
    };
    using V = std::vector<int>;
    EXPECT_EQ(rgb(128 + 0x00), (V{0, 0, 0}));
    EXPECT_EQ(rgb(128 + 0x3F), (V{63, 63, 63}));
    EXPECT_EQ(rgb(128 + 0x20), (V{44, 0, 0}));
    EXPECT_EQ(rgb(128 + 0x24), (V{63, 0, 0}));
    EXPECT_EQ(rgb(128 + 0x11), (V{0, 44, 0}));
    EXPECT_EQ(rgb(128 + 0x38), (V{44, 44, 44}));
    EXPECT_EQ(rgb(128 + 0x0A), (V{0, 0, 44}));  // green's bright bit without its on bit does nothing
    EXPECT_EQ(rgb(128 + 0x09), (V{0, 0, 63}));
    // The codes end at entry 128 + 63 = 191. The entries checked from here on lie past them and
    // hold colours of their own.
    EXPECT_EQ(rgb(193), (V{63, 63, 63}));
    EXPECT_EQ(rgb(194), (V{31, 31, 31}));
    EXPECT_EQ(rgb(195), (V{0, 0, 0}));
    EXPECT_EQ(rgb(209), (V{15, 15, 15}));
    EXPECT_EQ(rgb(210), (V{63, 31, 0}));
    EXPECT_EQ(rgb(211), (V{63, 63, 63}));
    // Neighbours of the used ranges are included (127, 192, 196, 208, 212), so a loop that runs
    // one entry too far shows up here.
    for (int entry : {0, 1, 127, 192, 196, 208, 212, 255}) EXPECT_EQ(rgb(entry), (V{0, 0, 0})) << entry;

    // Levels out of order are put in order: half between back and full.
    interf_scrn_colour_back = 70;
    interf_scrn_colour_half = 10;
    interf_scrn_colour_full = 63;
    interf_scrn_fix_palette();
    // Back is first cut from 70 to full, 63; half is then raised from 10 to the new back, so both
    // end at 63.
    EXPECT_EQ(interf_scrn_colour_back, 63);
    EXPECT_EQ(interf_scrn_colour_half, 63);
}

TEST(ScreenPalette, BrightnessZeroMakesEveryColourBlack) {
    interf_scrn_bright = 0;
    interf_scrn_contrast = 75;
    interf_scrn_levels_from_settings();
    interf_scrn_fix_palette();
    for (int code = 0; code < 64; ++code) {
        const RGB &c = interf_scrn_palette[128 + code];
        // The components are unsigned, so their sum is 0 only if each of them is 0.
        EXPECT_EQ(c.r + c.g + c.b, 0) << code;
    }
}

struct monitor_case {
    int type;
    uint8_t fore, back;
};
// Types 1 to 3 draw in one colour on black, and types 4 to 6 use the same three colours with
// foreground and background exchanged.
const monitor_case monitor_cases[] = {{1, 0x11, 0}, {2, 0x31, 0}, {3, 0x38, 0},
                                      {4, 0, 0x11}, {5, 0, 0x31}, {6, 0, 0x38}};

// The fixture is already a GoogleTest test class, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class ScreenMonitorType : public Screen, public ::testing::WithParamInterface<monitor_case> {};

TEST_P(ScreenMonitorType, ReplacesTheStrokeColours) {
    const monitor_case &t = GetParam();
    ASSERT_EQ(start(), 0);
    cells.push_geometry(record, reset_geometry);
    ASSERT_EQ(interf_scrn_set_monitor_type(t.type), 0);
    for (uint8_t inv : {0, 1}) {
        // 0xA0 is 1010 0000, so pixels 16 and 18 are set and 17 is clear. The stroke's own
        // colours, 0x07 and 0x02, must not show up. For type 1 with inv 0, pixel 16 becomes 128 +
        // 0x11 = 145.
        stroke(16, 3, 0xA0, 0x07, 0x02, inv);
        const uint8_t set = inv ? t.back : t.fore;
        const uint8_t clear = inv ? t.fore : t.back;
        EXPECT_EQ(cells.fore, set) << "inv " << int(inv);
        EXPECT_EQ(cells.back, clear) << "inv " << int(inv);
        EXPECT_EQ(getpixel(interf_scrn_bee_screen, 16, 3), 128 + set);
        EXPECT_EQ(getpixel(interf_scrn_bee_screen, 17, 3), 128 + clear);
        EXPECT_EQ(getpixel(interf_scrn_bee_screen, 18, 3), 128 + set);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ScreenMonitorType, ::testing::ValuesIn(monitor_cases),
                         [](const ::testing::TestParamInfo<monitor_case> &tested) {
                             return "Type" + std::to_string(tested.param.type);
                         });

TEST_F(Screen, ColourMonitorTypeAfterAMonochromeOneDrawsTheStrokesOwnColours) {
    ASSERT_EQ(start(), 0);
    cells.push_geometry(record, reset_geometry);
    ASSERT_EQ(interf_scrn_set_monitor_type(6), 0);
    // The colour type draws the stroke's own colours and leaves the cells alone.
    ASSERT_EQ(interf_scrn_set_monitor_type(0), 0);
    // inv is 1 here, yet the set pixel must keep 0x07 and the clear one 0x02: the exchange seen
    // with the monochrome types must not happen for type 0.
    stroke(0, 0, 0x80, 0x07, 0x02, 1);
    EXPECT_EQ(cells.fore, 0x07);
    EXPECT_EQ(getpixel(interf_scrn_bee_screen, 0, 0), 128 + 0x07);
    EXPECT_EQ(getpixel(interf_scrn_bee_screen, 1, 0), 128 + 0x02);
    // 6 is the highest type accepted; a refused one is reported by returning 1.
    EXPECT_EQ(interf_scrn_set_monitor_type(7), 1);
}

TEST_F(Screen, StrokePixelsAndTheBitmapEdges) {
    ASSERT_EQ(start(), 0);
    // Colour 1 lies outside the stroke entries, which start at 128, so an untouched pixel can be
    // told from one painted with background 0.
    clear_to_color(interf_scrn_bee_screen, 1);
    stroke(100, 40, 0x81, 0x3F, 0x00);
    // Covers columns 99 to 108: the eight pixels of 0x81, with only the first and last set, and
    // one untouched neighbour on either side.
    const int expected[10] = {1, 128 + 0x3F, 128, 128, 128, 128, 128, 128, 128 + 0x3F, 1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(getpixel(interf_scrn_bee_screen, 99 + i, 40), expected[i]) << i;

    stroke(2044, 7, 0xFF, 0x05, 0x00);
    for (int x = 2044; x < 2048; ++x) EXPECT_EQ(getpixel(interf_scrn_bee_screen, x, 7), 128 + 5) << x;
    EXPECT_EQ(getpixel(interf_scrn_bee_screen, 2043, 7), 1);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(getpixel(interf_scrn_bee_screen, x, 8), 1) << "next line " << x;

    stroke(0, 4095, 0xFF, 0x05, 0x00);
    EXPECT_EQ(getpixel(interf_scrn_bee_screen, 0, 4095), 128 + 5);
    // 4096 is the first line past the bitmap and 65535 the largest 16-bit value. With x at 65535,
    // a sum kept in 16 bits would wrap to column 0 at the second pixel, which the check of pixel
    // (0, 0) would catch.
    for (uint16_t y : {4096, 65535}) {
        stroke(0, y, 0xFF, 0x06, 0x06);
        stroke(65535, 0, 0xFF, 0x06, 0x06);
    }
    EXPECT_EQ(getpixel(interf_scrn_bee_screen, 0, 0), 1);
}

TEST_F(Screen, ResetGeometryIsCentredInMode0) {
    ASSERT_EQ(start(), 0);
    give_screen();
    cells.push_geometry(record, reset_geometry);
    // The offsets fit a frame of 160 + 512 + 136 = 808 columns and 23 + 256 + 32 = 311 lines
    // centred in 640 by 480: 1024 + (640 - 808) / 2 = 940 and 2048 + (480 - 311) / 2 = 2132,
    // rounded down.
    EXPECT_EQ(interf_scrn_left_correct, 940);
    EXPECT_EQ(interf_scrn_top_correct, 2132);
    EXPECT_EQ(interf_scrn_lsource, 0);
    EXPECT_EQ(interf_scrn_rsource, 512);
    EXPECT_EQ(interf_scrn_tsource, 0);
    EXPECT_EQ(interf_scrn_bsource, 256);

    stroke(0, 0, 0x80, 0x3F, 0x01);
    interf_cycle(record, 4, 1, 1);
    // The stroke at (0, 0) lands at 940 + 160 - 1024 = 76 and 2132 + 23 - 2048 = 107.
    EXPECT_EQ(getpixel(pc_screen, 76, 107), 128 + 0x3F);
    EXPECT_EQ(getpixel(pc_screen, 77, 107), 128 + 0x01);
    EXPECT_EQ(getpixel(pc_screen, 75, 107), 128);  // cleared by the geometry change
}

// The picture as the stroke algorithm paints it straight onto the PC screen.
void paint_reference(BITMAP *reference, uint16_t x, uint16_t y, uint8_t bits, uint8_t fore, uint8_t back) {
    const int h = interf_scrn_horiz_line_mult;
    const int v = interf_scrn_vert_line_mult;
    // 1024 and 2048 are the bias held in the correction values, taken off before scaling. The
    // result may be negative for a picture that starts left of or above the screen.
    const int x0 = (interf_scrn_left_correct + x + interf_scrn_l_left_offset - 1024) * h;
    const int y0 = (interf_scrn_top_correct + y + interf_scrn_l_top_offset - 2048) * v;
    for (int i = 0; i < 8; ++i) {
        if (x + i > 2047 || y > 4095) continue;
        // The shift brings pixel i to the top bit: 0xA0 shifted by 1 is 0x140, whose 0x80 bit is
        // clear, and by 2 it is 0x280, whose 0x80 bit is set.
        const int entry = (bits << i & 0x80) ? 128 + fore : 128 + back;
        // With fill on, an emulated pixel covers a block of h by v screen pixels; with it off,
        // only the top left one is painted and the gaps keep the background.
        for (int a = 0; a < (interf_scrn_multip_fill ? h : 1); ++a) {
            for (int b = 0; b < (interf_scrn_multip_fill ? v : 1); ++b) {
                const int px = x0 + i * h + a;
                const int py = y0 + b;
                if (px >= 0 && px < interf_scrn_physical_width && py >= 0 && py < interf_scrn_physical_height) {
                    putpixel(reference, px, py, entry);
                }
            }
        }
    }
}

TEST_F(Screen, BatchedStrokesShowTheSamePictureAsDirectDrawing) {
    ASSERT_EQ(start(), 0);
    const struct {
        int mode;
        uint16_t geometry[6];
    } cases[] = {
        {0, {160, 512, 136, 23, 256, 32}}, {3, {160, 512, 136, 23, 256, 32}}, {6, {160, 512, 136, 23, 256, 32}},
        {4, {160, 512, 136, 23, 256, 32}}, {1, {160, 512, 136, 23, 256, 32}}, {0, {160, 1000, 136, 20, 600, 40}},
        {9, {8, 1400, 8, 0, 1100, 0}},     {7, {0, 64, 0, 0, 16, 0}},
    };
    // The fixed seed repeats the same strokes in every run, so a difference can be reproduced.
    std::mt19937 random(7);
    for (const auto &c : cases) {
        ASSERT_EQ(interf_scrn_set_video_mode(c.mode), 0);
        if (pc_screen != nullptr) destroy_bitmap(pc_screen);
        give_screen();
        interf_scrn_clear_both();
        push_geometry(c.geometry[0], c.geometry[1], c.geometry[2], c.geometry[3], c.geometry[4], c.geometry[5]);
        BITMAP *reference = create_bitmap_ex(8, pc_screen->w, pc_screen->h);
        ASSERT_NE(reference, nullptr);
        // The reference starts from what the geometry change left on the screen, so from here on
        // only the strokes can make the two differ.
        blit(pc_screen, reference, 0, 0, 0, 0, pc_screen->w, pc_screen->h);
        for (int n = 0; n < 3000; ++n) {
            // The ranges go well beyond the 512 by 256 picture, so strokes also fall in the
            // margins and across the screen edges.
            const uint16_t x = static_cast<uint16_t>(random() % 1600);
            const uint16_t y = static_cast<uint16_t>(random() % 1200);
            const uint8_t bits = static_cast<uint8_t>(random());
            const uint8_t fore = static_cast<uint8_t>(random() % 64);
            const uint8_t back = static_cast<uint8_t>(random() % 64);
            stroke(x, y, bits, fore, back);
            paint_reference(reference, x, y, bits, fore, back);
            // Passes at n = 0, 700, 1400, 2100 and 2800 show batches of different sizes; the last
            // 199 strokes wait for the pass after the loop.
            if (n % 700 == 0) interf_cycle(record, 4, 1, 1);
        }
        interf_cycle(record, 4, 1, 1);
        int differences = 0;
        for (int py = 0; py < pc_screen->h; ++py) {
            for (int px = 0; px < pc_screen->w; ++px) {
                if (getpixel(pc_screen, px, py) != getpixel(reference, px, py)) ++differences;
            }
        }
        EXPECT_EQ(differences, 0) << "mode " << c.mode << " width " << c.geometry[1];
        destroy_bitmap(reference);
    }
}

TEST_F(Screen, DoubledAndStretchedModes) {
    ASSERT_EQ(start(), 0);
    for (int mode : {3, 6}) {
        ASSERT_EQ(interf_scrn_set_video_mode(mode), 0);
        if (pc_screen != nullptr) destroy_bitmap(pc_screen);
        give_screen();
        interf_scrn_clear_both();
        stroke(0, 0, 0xFF, 0x3F, 0x3F);
        cells.push_geometry(record, reset_geometry);  // the redraw shows the stroke
        const int px = (interf_scrn_left_correct + 160 - 1024) * 2;
        const int py = (interf_scrn_top_correct + 23 - 2048) * 2;
        const int picture = 128 + 0x3F;
        EXPECT_EQ(getpixel(pc_screen, px, py), picture) << mode;
        // Mode 3 repeats the pixel over its 2 by 2 block, while mode 6 paints one pixel of it and
        // leaves background 128 in the other three.
        const int gap = mode == 3 ? picture : 128;
        EXPECT_EQ(getpixel(pc_screen, px + 1, py), gap) << mode;
        EXPECT_EQ(getpixel(pc_screen, px, py + 1), gap) << mode;
        EXPECT_EQ(getpixel(pc_screen, px + 1, py + 1), gap) << mode;
        if (mode == 6) {
            // Odd columns and lines carry the background across the whole screen.
            for (int x : {1, 3, 1279}) EXPECT_EQ(getpixel(pc_screen, x, 500), 128) << x;
            for (int y : {1, 501, 1023}) EXPECT_EQ(getpixel(pc_screen, 600, y), 128) << y;
        }
    }
}

TEST_F(Screen, StepModeKeepsStrokesOffThePcScreen) {
    ASSERT_EQ(start(), 0);
    give_screen();
    cells.push_geometry(record, reset_geometry);
    interf_scrn_stepmode = 1;
    // 9 is a marker: a pixel that still holds it was written neither by the stroke, nor by the
    // geometry change, nor by the present call.
    clear_to_color(pc_screen, 9);
    stroke(0, 0, 0xFF, 0x3F, 0x3F);
    cells.push_geometry(record, reset_geometry);
    interf_scrn_present();
    EXPECT_EQ(getpixel(interf_scrn_bee_screen, 0, 0), 128 + 0x3F);
    for (int x : {0, 76, 80, 639}) EXPECT_EQ(getpixel(pc_screen, x, 107), 9) << x;
    EXPECT_EQ(interf_scrn_rsource, 512);  // the rectangle is still kept up to date
    // The flag is a global that outlives the test, so it is put back.
    interf_scrn_stepmode = 0;
}

// The end is one past the last unit, so it may equal the limit, and an empty span with first equal
// to last is accepted.
bool span_ok(int first, int last, int limit) { return 0 <= first && first <= last && last <= limit; }

TEST_F(Screen, RedrawRectangleStaysInsideTheBitmapForAnyGeometry) {
    ASSERT_EQ(start(), 0);
    give_screen();
    // The values sit around the bitmap sizes and the 16-bit sign and wrap limits. Three of them
    // can add up to 3 * 65535 = 196605, far more than 16 bits hold.
    const uint16_t values[] = {0, 1, 7, 160, 512, 1023, 1024, 2047, 2048, 4096, 32767, 32768, 65000, 65535};
    for (int mode : {0, 3, 9}) {
        ASSERT_EQ(interf_scrn_set_video_mode(mode), 0);
        if (pc_screen != nullptr) destroy_bitmap(pc_screen);
        give_screen();
        for (uint16_t margin : values) {
            for (uint16_t size : values) {
                for (uint16_t other : {uint16_t{0}, uint16_t{136}, uint16_t{65535}}) {
                    push_geometry(margin, size, other, margin, size, other);
                    EXPECT_TRUE(span_ok(interf_scrn_lsource, interf_scrn_rsource, 2048))
                        << mode << " " << margin << " " << size << " " << other;
                    EXPECT_TRUE(span_ok(interf_scrn_tsource, interf_scrn_bsource, 4096))
                        << mode << " " << margin << " " << size << " " << other;
                    // No more emulated columns may be shown than the screen has room for: 640 wide
                    // with a multiplier of 1 allows 640.
                    EXPECT_LE(interf_scrn_rsource - interf_scrn_lsource,
                              interf_scrn_physical_width / interf_scrn_horiz_line_mult);
                    EXPECT_LE(interf_scrn_bsource - interf_scrn_tsource,
                              interf_scrn_physical_height / interf_scrn_vert_line_mult);
                }
            }
        }
    }
}

TEST_F(Screen, RedrawRectangleCutsAPictureWiderThanTheScreen) {
    ASSERT_EQ(start(), 0);
    // 1000 pixels wide in 640: the frame is centred, so the picture starts left of the screen.
    push_geometry(160, 1000, 136, 23, 256, 32);
    // The frame is 1296 columns, so the correction is 1024 + (640 - 1296) / 2 = 696 and a is 856.
    // The first 168 columns are cut, and the rectangle runs from 168 to 808.
    const int a = interf_scrn_left_correct + 160;
    ASSERT_LT(a, 1024);
    EXPECT_EQ(interf_scrn_lsource, 1024 - a);
    EXPECT_EQ(interf_scrn_rsource - interf_scrn_lsource, 640);
    // A picture that starts on the screen and runs past its right edge stops at the last column that fits.
    push_geometry(100, 700, 0, 23, 256, 32);
    // Here the frame is 800 columns, the correction 944 and the start column 20, which leaves room
    // for 620 picture columns.
    const int start_unit = interf_scrn_left_correct + 100 - 1024;
    ASSERT_GE(start_unit, 0);
    EXPECT_EQ(interf_scrn_lsource, 0);
    EXPECT_EQ(interf_scrn_rsource, 640 - start_unit);
}

TEST_F(Screen, ModeTheDisplayRefusesFallsBackTo640By480) {
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(interf_scrn_set_video_mode(9), 0);
    // No display here: every mode is refused, so the fall-back ends in mode 0.
    EXPECT_EQ(interf_scrn_set_gfxmode(), 1);
    EXPECT_EQ(interf_scrn_video_mode, 0);
    // Size and multipliers must follow the fall-back too, since placing and clipping strokes
    // depends on them.
    EXPECT_EQ(interf_scrn_physical_width, 640);
    EXPECT_EQ(interf_scrn_physical_height, 480);
    EXPECT_EQ(interf_scrn_horiz_line_mult, 1);
    EXPECT_EQ(interf_scrn_vert_line_mult, 1);
    EXPECT_EQ(interf_scrn_set_video_mode(10), 1);
}

TEST_F(Screen, GoWithoutAnyModeSwitchesTheMachineOff) {
    ASSERT_EQ(start(), 0);
    interf_go(record);
    const std::vector<uint64_t> expected = {interf_cb_emu_speed_off, interf_cb_emu_stop};
    // The whole list is compared, so the order of the two events counts and an extra one fails the
    // test.
    EXPECT_EQ(fired, expected);
}

TEST_F(Screen, PrtscrSavesTheVisibleRectangleAtEmulatedResolution) {
    control_text += "bright = 255\n";
    ASSERT_EQ(start(), 0);
    interf_scrn_clear_both();
    // A 1000-pixel picture in 640 columns: the shot is the 640 visible columns, from lsource on.
    push_geometry(160, 1000, 136, 23, 256, 32);
    const int left = interf_scrn_lsource;
    stroke(static_cast<uint16_t>(left), 0, 0x80, 0x3F, 0x00);
    // With left at 168 the stroke starts at column 800, and 0x01 sets its last pixel, 807. That is
    // column 639 of the shot, in its last line.
    stroke(static_cast<uint16_t>(left + 632), 255, 0x01, 0x24, 0x00);
    stroke(static_cast<uint16_t>(left - 8), 0, 0xFF, 0x11, 0x11);  // left of the screen: not in the shot
    interf_key_lowlevel_react(KEY_PRTSCR);
    interf_cycle(record, 4, 1, 0);

    bmp_image image;
    ASSERT_TRUE(read_bmp("screen.bmp", image));
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 256);
    // The file holds palette numbers, not colours, so pixels compare directly with 128 plus the
    // code.
    EXPECT_EQ(image.pixels[0], 128 + 0x3F);
    EXPECT_EQ(image.pixels[1], 128);
    EXPECT_EQ(image.pixels[255 * 640 + 639], 128 + 0x24);
    EXPECT_EQ(image.pixels[255 * 640 + 638], 128);
    // A BMP palette entry takes four bytes in the order blue, green, red, reserved. The full level
    // 63 must be widened to 255.
    const uint8_t *white = &image.palette[4 * (128 + 0x3F)];
    EXPECT_EQ(white[0] + white[1] + white[2], 3 * 255);
    const uint8_t *red = &image.palette[4 * (128 + 0x24)];
    EXPECT_EQ(red[2], 255);
    EXPECT_EQ(red[0] + red[1], 0);
    EXPECT_FALSE(std::filesystem::exists("screen.bmp.part"));
}

TEST_F(Screen, ScreenshotOfAnEmptyRectangleOrToABadPathWritesNothing) {
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(interf_scrn_save_visible("screen.bmp"), 1);  // no geometry yet: nothing visible
    EXPECT_FALSE(std::filesystem::exists("screen.bmp"));
    // The same file name that failed above works once a geometry has made a rectangle visible.
    cells.push_geometry(record, reset_geometry);
    EXPECT_EQ(interf_scrn_save_visible("no-such-dir/screen.bmp"), 1);
    EXPECT_EQ(interf_scrn_save_visible("screen.bmp"), 0);
    EXPECT_TRUE(std::filesystem::exists("screen.bmp"));
}

// A screenshot that cannot be written says so: on standard error for PRTSCR,
// in an alert for the menu's items. Here the current folder is gone.
TEST_F(Screen, FailedScreenshotsAreReported) {
    ASSERT_EQ(start(), 0);
    give_screen();
    cells.push_geometry(record, reset_geometry);
    // The replacement dialog must convert to a plain function pointer, so it cannot capture; a
    // static is reachable without that. Being static, it also keeps entries between repeated runs,
    // hence the clear.
    static std::vector<std::string> alerts;
    alerts.clear();
    interf_menu_alert = [](const char *s1, const char *s2, const char *s3, const char *, const char *, int, int) {
        alerts.push_back(std::string(s1) + "|" + (s2 ? s2 : "") + "|" + (s3 ? s3 : ""));
        return 1;
    };
    interf_menu_file_select = [](const char *, char *path, const char *, int, int, int) {
        std::strcpy(path, "shot.bmp");
        return 1;
    };
    std::filesystem::create_directory("gone");
    ASSERT_EQ(::chdir("gone"), 0);
    // POSIX systems let a process remove its own current folder. Creating a file by relative name
    // then fails, even for root, whom a read-only folder would not stop.
    std::filesystem::remove(scratch.path() / "gone");

    ::testing::internal::CaptureStderr();
    interf_key_lowlevel_react(KEY_PRTSCR);
    interf_cycle(record, 4, 1, 0);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("screen.bmp could not be saved"), std::string::npos) << printed;

    interf_menu_prtscrn();
    interf_menu_scrnshot();
    // Done before the checks, so that the final look for screen.bmp searches the scratch folder
    // and not the removed one.
    ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
    interf_menu_use_gui_dialogs();
    // The count is asserted first, because indexing a shorter vector would be undefined.
    ASSERT_EQ(alerts.size(), 2u);
    // rfind with position 0 matches only at the start, so this checks the first two lines of the
    // alert and leaves the text of the third open.
    EXPECT_EQ(alerts[0].rfind("Unable to Open File.|screen.bmp|", 0), 0u) << alerts[0];
    EXPECT_EQ(alerts[1].rfind("Unable to Open File.|shot.bmp|", 0), 0u) << alerts[1];
    EXPECT_FALSE(std::filesystem::exists("screen.bmp"));
}

namespace fs = std::filesystem;

std::string text_of(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool is_bmp(const char *path) {
    bmp_image image;
    return read_bmp(path, image) && image.width == 512 && image.height == 256;
}

// The temporary names the screenshots of a test try, in order: those of bits 1, 2, 3 and on.
class known_temp_names {
public:
    known_temp_names() { restart(); }
    ~known_temp_names() { pc_temp_name_bits = saved_; }
    known_temp_names(const known_temp_names &) = delete;
    known_temp_names &operator=(const known_temp_names &) = delete;
    void restart() {
        next_ = 0;
        pc_temp_name_bits = [] { return ++next_; };
    }
    static uint64_t asked() { return next_; }  // the names tried so far

private:
    static inline uint64_t next_ = 0;
    uint64_t (*saved_)() = pc_temp_name_bits;
};

// Names in the folder that are temporary files left behind, but for the planted ones.
std::vector<std::string> temp_files_left(const std::vector<std::string> &planted = {}, const char *folder = ".") {
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".vt", 0) == 0 && std::find(planted.begin(), planted.end(), name) == planted.end())
            left.push_back(name);
    }
    return left;
}

// The temporary name is 13 characters whatever the bits: ".vt", the lowest six
// digits of the bits in base 36 (0-9 then a-z), lowest first, and ".tmp".
struct temp_name_case {
    uint64_t bits;
    const char *name;
};
const temp_name_case temp_name_cases[] = {
    {0, ".vt000000.tmp"},
    {1, ".vt100000.tmp"},
    {35, ".vtz00000.tmp"},
    {36, ".vt010000.tmp"},
    {10 + 36 * (11 + 36 * (12 + 36 * (13 + 36 * (14 + 36 * 15)))), ".vtabcdef.tmp"},
    {2176782335, ".vtzzzzzz.tmp"},  // 36 to the sixth, less one
    {2176782336, ".vt000000.tmp"},  // 36 to the sixth: a seventh digit is dropped
};

TEST(ScreenshotTempName, IsDotVtSixDigitsOfBase36AndDotTmp) {
    for (const temp_name_case &c : temp_name_cases) {
        char name[pc_temp_name_size];
        std::memset(name, '#', sizeof name);
        pc_temp_name(c.bits, name);
        EXPECT_EQ(std::string(name, strnlen(name, sizeof name)), c.name) << c.bits;
    }
}

// What lies in the way of a screenshot is never written through nor replaced:
// its temporary file is made afresh beside it, and the target must be a file.
TEST_F(Screen, ScreenshotsNeverWriteThroughOrOverWhatIsPlanted) {
    ASSERT_EQ(start(), 0);
    cells.push_geometry(record, reset_geometry);
    known_temp_names names;
    const std::string first = ".vt100000.tmp";  // the name of bits 1

    // A link planted where the temporary file goes first.
    std::ofstream("victim") << "precious";
    fs::create_symlink("victim", first);
    ASSERT_EQ(interf_scrn_save_visible("screen.bmp"), 0);
    EXPECT_EQ(names.asked(), 2u) << "the link was not in the first name's way";
    EXPECT_EQ(text_of("victim"), "precious");
    EXPECT_TRUE(fs::is_symlink(first));
    EXPECT_FALSE(fs::is_symlink("screen.bmp"));
    EXPECT_TRUE(is_bmp("screen.bmp"));
    EXPECT_EQ(temp_files_left({first}), std::vector<std::string>{});
    fs::remove(first);

    // A FIFO there, with a reader that would take what went into it.
    names.restart();
    ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
    const int reader = ::open(first.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 1 << 20);  // so that a screenshot written into it never blocks
    ASSERT_EQ(interf_scrn_save_visible("screen.bmp"), 0);
    EXPECT_EQ(names.asked(), 2u) << "the FIFO was not in the first name's way";
    char byte = 0;
    EXPECT_LT(::read(reader, &byte, 1), 1) << "the screenshot went into the FIFO";
    ::close(reader);
    EXPECT_EQ(fs::status(first).type(), fs::file_type::fifo);
    EXPECT_TRUE(is_bmp("screen.bmp"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("screen.bmp")));
    EXPECT_EQ(temp_files_left({first}), std::vector<std::string>{});

    // Targets that are no files are refused and stay as they were.
    ASSERT_EQ(::mkfifo("fifo.bmp", 0600), 0);
    fs::create_directory("folder");
    fs::create_symlink("folder", "folder.bmp");
    fs::create_symlink("/dev/null", "device.bmp");
    fs::create_symlink("nowhere", "dangling.bmp");
    struct refusal {
        const char *path;
        int error;
    };
    for (const refusal r : {refusal{"fifo.bmp", EINVAL}, refusal{"folder.bmp", EISDIR}, refusal{"device.bmp", EINVAL},
                            refusal{"dangling.bmp", EINVAL}}) {
        EXPECT_EQ(interf_scrn_save_visible(r.path), 1) << r.path;
        EXPECT_EQ(errno, r.error) << r.path;
    }
    EXPECT_EQ(fs::status("fifo.bmp").type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_symlink("folder.bmp"));
    EXPECT_TRUE(fs::is_symlink("device.bmp"));
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
    EXPECT_FALSE(fs::exists("nowhere"));
    EXPECT_TRUE(fs::is_empty("folder"));

    // A link to a file: the file it points at is replaced, the link stays.
    std::ofstream("old.bmp") << "old";
    fs::create_symlink("old.bmp", "linked.bmp");
    ASSERT_EQ(interf_scrn_save_visible("linked.bmp"), 0);
    EXPECT_TRUE(fs::is_symlink("linked.bmp"));
    EXPECT_TRUE(is_bmp("old.bmp"));
}

// A screenshot that the disk has no room for is told with the system's own reason.
TEST_F(Screen, ScreenshotWithoutRoomIsToldWhyAndLeavesNoFile) {
    ASSERT_EQ(start(), 0);
    cells.push_geometry(record, reset_geometry);
    std::string printed;
    {
        file_size_limit no_room(1000);
        ASSERT_TRUE(no_room.in_force());
        ::testing::internal::CaptureStderr();
        interf_key_lowlevel_react(KEY_PRTSCR);
        interf_cycle(record, 4, 1, 0);
        printed = ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(printed, "Vantroop: the screenshot screen.bmp could not be saved: File too large.\n");
    for (const auto &entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().rfind("screen.bmp", 0), std::string::npos) << entry.path();
}

int mode_of(const char *path) {
    struct stat info {};
    return ::stat(path, &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Any name the file system takes can be saved, in the current folder or
// another: the temporary file's name is short whatever the target's.
TEST_F(Screen, ScreenshotUnderTheLongestNamesIsSaved) {
    ASSERT_EQ(start(), 0);
    cells.push_geometry(record, reset_geometry);
    fs::create_directory("sub");
    for (const size_t length : {size_t{254}, size_t{255}}) {
        const std::string name = std::string(length - 4, 'n') + ".bmp";
        for (const std::string &path : {name, "sub/" + name}) {
            for (const char *time : {"made", "replaced"}) {
                errno = 0;
                EXPECT_EQ(interf_scrn_save_visible(path.c_str()), 0)
                    << length << " characters, " << time << ": " << std::strerror(errno);
                EXPECT_TRUE(is_bmp(path.c_str())) << length << " characters, " << time;
            }
        }
    }
    EXPECT_EQ(temp_files_left(), std::vector<std::string>{});
    EXPECT_EQ(temp_files_left({}, "sub"), std::vector<std::string>{});
}

// A screenshot that replaces a file gives it the file's mode back, however
// the user's umask stands; a new one gets the usual 0666 less the umask.
struct mode_case {
    const char *what;
    int before;  // the file's mode; -1 for no file yet
    bool through_link;
    mode_t umask;
    int after;
};
const mode_case mode_cases[] = {
    {"private file through a link", 0600, true, 022, 0600},
    {"group readable file", 0640, false, 022, 0640},
    {"file readable by all under a strict umask", 0644, false, 077, 0644},
    {"executable file", 0750, false, 022, 0750},
    // A picture is no program to run as its owner, nor a folder: set-id and sticky bits are dropped.
    {"set-id executable file", 06755, false, 022, 0755},
    {"sticky file", 01644, false, 022, 0644},
    {"new file", -1, false, 022, 0644},
    {"new file under a strict umask", -1, false, 077, 0600},
};

void PrintTo(const mode_case &c, std::ostream *os) { *os << c.what; }

class ScreenshotMode : public Screen, public ::testing::WithParamInterface<mode_case> {};

TEST_P(ScreenshotMode, IsTheReplacedFilesOrTheUmasks) {
    const mode_case &c = GetParam();
    ASSERT_EQ(start(), 0);
    cells.push_geometry(record, reset_geometry);
    if (c.before >= 0) {
        std::ofstream("shot.bmp") << "old";
        ASSERT_EQ(::chmod("shot.bmp", static_cast<mode_t>(c.before)), 0);
    }
    const char *path = "shot.bmp";
    if (c.through_link) {
        fs::create_symlink("shot.bmp", "link.bmp");
        path = "link.bmp";
    }
    const mode_t umask_before = ::umask(c.umask);
    const int saved = interf_scrn_save_visible(path);
    ::umask(umask_before);
    ASSERT_EQ(saved, 0) << std::strerror(errno);
    EXPECT_TRUE(is_bmp("shot.bmp"));
    EXPECT_EQ(mode_of("shot.bmp"), c.after) << std::oct << mode_of("shot.bmp");
    EXPECT_EQ(fs::is_symlink("link.bmp"), c.through_link);
}

INSTANTIATE_TEST_SUITE_P(Files, ScreenshotMode, ::testing::ValuesIn(mode_cases), name_from_what());

// A file the user may not write is not replaced behind the user's back: the
// screenshot is refused with the reason any program writing it is given.
// Root may write any file: it is replaced, and keeps its mode and owner.
TEST_F(Screen, ScreenshotOverAFileTheUserMayNotWriteIsRefusedWithTheReason) {
    ASSERT_EQ(start(), 0);
    cells.push_geometry(record, reset_geometry);
    // The tests' own user, or nobody when that is root: someone the kernel holds to the permission bits.
    const bool root = ::geteuid() == 0;
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_TRUE(!root || nobody != nullptr) << "no user nobody to run as";
    const uid_t user = root ? nobody->pw_uid : ::geteuid();
    const gid_t group = root ? nobody->pw_gid : ::getegid();
    // The folder is open to all: only the file's own bits stand in the way.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0777), 0);

    struct refusal {
        const char *what;
        int mode;
        bool users_own;
    };
    for (const refusal c : {refusal{"the user's own read-only file", 0444, true},
                            refusal{"another user's file", 0644, false}}) {
        if (!c.users_own && !root) continue;  // only root can make a file of another user's here
        SCOPED_TRACE(c.what);
        fs::remove("screen.bmp");
        std::ofstream("screen.bmp") << "old";
        ASSERT_EQ(::chmod("screen.bmp", static_cast<mode_t>(c.mode)), 0);
        if (c.users_own) {
            ASSERT_EQ(::chown("screen.bmp", user, group), 0);
        }
        const child_outcome outcome = run_in_child(
            [&] {
                interf_key_lowlevel_react(KEY_PRTSCR);
                interf_cycle(record, 4, 1, 0);
                return 0;
            },
            root ? nobody : nullptr);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.told, "Vantroop: the screenshot screen.bmp could not be saved: Permission denied.\n");
        EXPECT_EQ(text_of("screen.bmp"), "old");
        EXPECT_EQ(mode_of("screen.bmp"), c.mode);
        EXPECT_EQ(temp_files_left(), std::vector<std::string>{});
    }

    if (!root) return;
    fs::remove("screen.bmp");
    std::ofstream("screen.bmp") << "old";
    ASSERT_EQ(::chmod("screen.bmp", 0444), 0);
    ASSERT_EQ(::chown("screen.bmp", user, group), 0);
    ASSERT_EQ(interf_scrn_save_visible("screen.bmp"), 0) << std::strerror(errno);
    EXPECT_TRUE(is_bmp("screen.bmp"));
    EXPECT_EQ(mode_of("screen.bmp"), 0444);
    struct stat info {};
    ASSERT_EQ(::stat("screen.bmp", &info), 0);
    EXPECT_EQ(info.st_uid, user);
    EXPECT_EQ(info.st_gid, group);
}

// A replaced file keeps its owner and its group each on its own: one differs
// from the process's while the other is the same. Root may give a file to
// anyone; another user only to a group of its own, never to another owner.
struct owner_case {
    const char *what;
    bool other_owner, other_group;
};
const owner_case owner_cases[] = {
    {"group alone another", false, true},
    {"owner alone another", true, false},
};

void PrintTo(const owner_case &c, std::ostream *os) { *os << c.what; }

// A group other than the process's that it may give a file: nobody's for root,
// else one the user belongs to besides. Null, or why there is none.
const char *why_no_other_group(gid_t *group) {
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (nobody == nullptr || nobody->pw_gid == ::getegid()) return "no user nobody with a group of its own";
        *group = nobody->pw_gid;
        return nullptr;
    }
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    const auto other = std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != ::getegid(); });
    if (other == groups.end()) return "the user belongs to no group but its own, and only root may give a file another";
    *group = *other;
    return nullptr;
}

class ScreenshotOwner : public Screen, public ::testing::WithParamInterface<owner_case> {};

TEST_P(ScreenshotOwner, IsTheReplacedFilesEachOnItsOwn) {
    const owner_case &c = GetParam();
    uid_t owner = ::geteuid();
    gid_t group = ::getegid();
    if (c.other_owner) {
        if (owner != 0) GTEST_SKIP() << "only root may give a file to another user";
        const passwd *nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr) << "no user nobody to give the file to";
        owner = nobody->pw_uid;
    }
    if (const char *why = c.other_group ? why_no_other_group(&group) : nullptr) GTEST_SKIP() << why;
    ASSERT_EQ(start(), 0);
    cells.push_geometry(record, reset_geometry);
    std::ofstream("shot.bmp") << "old";
    ASSERT_EQ(::chown("shot.bmp", owner, group), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod("shot.bmp", 0644), 0);

    ASSERT_EQ(interf_scrn_save_visible("shot.bmp"), 0) << std::strerror(errno);
    EXPECT_TRUE(is_bmp("shot.bmp"));
    struct stat info {};
    ASSERT_EQ(::stat("shot.bmp", &info), 0);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(info.st_gid, group);
    EXPECT_EQ(mode_of("shot.bmp"), 0644);
}

INSTANTIATE_TEST_SUITE_P(Files, ScreenshotOwner, ::testing::ValuesIn(owner_cases), name_from_what());

}  // namespace
}  // namespace interf_test
