// The scan engine: what a frame draws, the cursor, blanking, the frame's
// length, the light pen and the update cycles.
#include <algorithm>

#include "crtc_fixture.h"
#include "param_names.h"

using namespace crtc_test;

namespace {

// A line has R0 + 1 = 108 steps. A frame has 19 character rows of 16 lines and 9 extra lines, 313
// in all, which makes 33804 steps.
constexpr uint32_t reset_frame = 108 * 313;
constexpr uint32_t columns = 108;

// Runs to the start of scan line `line` of the frame.
void run_to_line(Crtc &c, unsigned line) { c.run(line * columns); }

TEST(Sy6545Scan, FullRedrawDrawsEveryCellInScanOrderThenCleanFramesDrawNothing) {
    Crtc c;
    EXPECT_EQ(c.frame_steps(), reset_frame);
    for (int frame = 0; frame < 2; ++frame) {  // the request frame and the one after it
        SCOPED_TRACE(frame);
        c.clear_logs();
        c.run(reset_frame);
        // A picture line gives 64 strokes of 8 pixels, and 16 rows of 16 lines make 256 such
        // lines. Strokes arrive in scan order, so stroke i belongs to column i % 64 of line i /
        // 64.
        ASSERT_EQ(c.strokes.size(), 64u * 256u);
        for (size_t i = 0; i < c.strokes.size(); ++i) {
            ASSERT_EQ(c.strokes[i].x, (i % 64) * 8) << i;
            ASSERT_EQ(c.strokes[i].y, i / 64) << i;
        }
    }
    c.clear_logs();
    // The request has run out after two frames, and drawing has cleared the dirty bits, so the
    // third frame has nothing left to draw.
    c.run(reset_frame);
    EXPECT_EQ(c.strokes.size(), 0u);
    sy6545_cycle(c.crtc, 0, 1, 0);  // a count of 0 runs nothing
    EXPECT_EQ(c.state().scan_col, 0);
    EXPECT_EQ(c.state().scan_line, 0);
}

TEST(Sy6545Scan, RefreshInMidFrameDrawsTheRestOfItAndTheNextFrame) {
    Crtc c;
    c.settle();
    const unsigned line = 156, column = 54;
    c.run(line * columns + column);
    sy6545_refresh(c.crtc);
    c.run(reset_frame - (line * columns + column));
    // The strokes left in this frame are 16384 - (156 * 64 + 54) = 6346. The part already scanned
    // is made up by the full frame that follows.
    ASSERT_EQ(c.strokes.size(), 64u * 256u - (line * 64 + column));
    EXPECT_EQ(c.strokes.front(), (Stroke{0xFF, 0, 0, 0, column * 8, line}));
    c.clear_logs();
    c.run(reset_frame);
    EXPECT_EQ(c.strokes.size(), 64u * 256u);
    c.clear_logs();
    c.run(reset_frame);
    EXPECT_EQ(c.strokes.size(), 0u);
}

TEST(Sy6545Scan, OnlyChangedLinesAreDrawnWithTheirPixelsAndColours) {
    TempRom rom(test_rom_bytes());
    Crtc c(rom.path());
    c.settle();
    c.write_vdu(65, 0x41);  // row 1, column 1
    c.write_fore(65, 0x12);
    c.write_back(65, 0x34);
    c.run(reset_frame);
    std::vector<Stroke> expected;
    // Character rows are 16 lines high here, so marks on glyph rows 16 to 31 produce no strokes.
    for (uint8_t k = 0; k < 16; ++k)
        expected.push_back({0x12, 0x34, 0, static_cast<uint8_t>(0x41 + k), 8, uint16_t(16 + k)});
    EXPECT_EQ(c.strokes, expected);
    c.clear_logs();
    c.run(reset_frame);
    EXPECT_EQ(c.strokes.size(), 0u);
}

// The strokes of one cell in row 0 without a character ROM, where the pixels are 0. Under the
// cursor the two colours are exchanged and inv is 1.
std::vector<Stroke> cursor_strokes(uint16_t x, uint8_t inv) {
    std::vector<Stroke> strokes;
    for (uint16_t k = 0; k < 16; ++k)
        strokes.push_back(inv ? Stroke{0, 0xFF, 1, 0, x, k} : Stroke{0xFF, 0, 0, 0, x, k});
    return strokes;
}

TEST(Sy6545Scan, SteadyCursorIsDrawnEveryFrameAndRubbedOutWhenItMoves) {
    Crtc c;
    c.write_reg(10, 0x00);  // steady, from line 0
    c.write_reg(11, 15);
    c.write_reg(15, 5);
    c.settle();
    // A line drawn with the cursor keeps its dirty bit, so it is drawn again in each frame
    // although nothing was written.
    for (int frame = 0; frame < 2; ++frame) {
        c.clear_logs();
        c.run(reset_frame);
        EXPECT_EQ(c.strokes, cursor_strokes(40, 1));
    }
    // The kept dirty bits of cell 5 now get it drawn once more without the cursor. Scan order
    // mixes the two cells line by line: x = 40 plain, then x = 48 inverted.
    c.write_reg(15, 6);
    c.clear_logs();
    c.run(reset_frame);
    std::vector<Stroke> expected;
    for (uint16_t k = 0; k < 16; ++k) {
        expected.push_back({0xFF, 0, 0, 0, 40, k});
        expected.push_back({0, 0xFF, 1, 0, 48, k});
    }
    EXPECT_EQ(c.strokes, expected);
    c.clear_logs();
    // Cell 5 was cleaned by its plain strokes, so the cursor's new cell is left alone.
    c.run(reset_frame);
    EXPECT_EQ(c.strokes, cursor_strokes(48, 1));
}

// The registers of one cursor setup and where the cursor must then appear.
struct CursorCase {
    const char *what;
    uint8_t r8, r10, r11;
    uint16_t cursor;
    std::vector<uint16_t> columns;  // where line r10 shows the cursor, row 0
    // The number of cursor lines, which the test multiplies by the number of columns to get the
    // total of strokes.
    unsigned lines;
};
// The skew is in bits 4 and 5 of R8. One character early, cursor address 5 shows at column 4, but
// address 1 would need column 0, where this skew is suppressed, and address 0 has no address
// before it. Bits 5 and 6 of R10 are the mode, so 0x20 selects mode 1.
const CursorCase cursor_cases[] = {
    {"lines 3 to 5", 0x00, 0x03, 0x05, 5, {5}, 3},
    {"end above start shows nothing", 0x00, 0x05, 0x03, 5, {}, 0},
    {"skew 11 is no skew", 0x30, 0x00, 0x00, 5, {5}, 1},
    {"skew 01 one character early", 0x10, 0x00, 0x00, 5, {4}, 1},
    {"skew 01 never at column 0", 0x10, 0x00, 0x00, 1, {}, 0},
    {"skew 01 never at address 0", 0x10, 0x00, 0x00, 0, {}, 0},
    {"skew 10 one character late", 0x20, 0x00, 0x00, 5, {6}, 1},
    {"cursor mode 1 shows none", 0x00, 0x20, 0x0F, 5, {}, 0},
};

class Sy6545Cursor : public ::testing::TestWithParam<CursorCase> {};

TEST_P(Sy6545Cursor, LinesAndSkew) {
    const CursorCase &k = GetParam();
    Crtc c;
    c.write_reg(8, k.r8);
    c.write_reg(10, k.r10);
    c.write_reg(11, k.r11);
    c.write_reg(15, static_cast<uint8_t>(k.cursor));
    c.settle();
    c.run(reset_frame);
    std::vector<uint16_t> seen_columns;
    for (const Stroke &s : c.strokes) {
        // The chip has settled and nothing was written since, so any stroke must come from the
        // cursor.
        EXPECT_EQ(s.inv, 1);
        if (s.y == (k.r10 & 0x1F)) seen_columns.push_back(s.x / 8);
    }
    EXPECT_EQ(seen_columns, k.columns);
    // The total also catches cursor strokes outside the line examined above.
    EXPECT_EQ(c.strokes.size(), k.columns.size() * k.lines);
}

INSTANTIATE_TEST_SUITE_P(Settings, Sy6545Cursor, ::testing::ValuesIn(cursor_cases), name_from_what());

TEST(Sy6545Scan, SkewTwoNeverShowsAtTheLastColumn) {
    Crtc c;
    // With R1 above R0 a line ends before horizontal blanking can begin, so column 107 is
    // displayed and the limit of the late skew can be seen.
    c.write_reg(1, 108);  // every column of the line displayed
    c.write_reg(8, 0x20);
    c.write_reg(10, 0x00);
    c.write_reg(11, 0x00);
    c.write_reg(15, 106);  // would show at column 107, the last
    c.settle();
    c.run(reset_frame);
    EXPECT_EQ(c.strokes.size(), 0u);
    // Address 105 shows one character late, at column 106. That is still below R0 = 107, so it is
    // allowed.
    c.write_reg(15, 105);
    c.run(reset_frame);
    ASSERT_EQ(c.strokes.size(), 1u);
    EXPECT_EQ(c.strokes[0].x, 106 * 8);
}

// Which frames of a run show the cursor.
std::vector<bool> cursor_frames(uint8_t r10, uint8_t division, unsigned frames) {
    Crtc c;
    c.write_reg(10, r10);
    c.write_reg(11, 0x0F);
    c.write_reg(15, 5);
    c.settle();
    std::vector<bool> shown;
    for (unsigned f = 0; f < frames; ++f) {
        c.clear_logs();
        c.run(reset_frame, division);
        // The test looks for inverted strokes rather than any strokes, because the frame in which
        // the cursor goes dark still redraws the cell plainly.
        shown.push_back(std::any_of(c.strokes.begin(), c.strokes.end(), [](const Stroke &s) { return s.inv != 0; }));
    }
    return shown;
}

TEST(Sy6545Scan, BlinkingCursorFollowsTheFrameCounter) {
    const std::vector<bool> mode2 = cursor_frames(0x40, 1, 64);
    const std::vector<bool> mode3 = cursor_frames(0x60, 1, 64);
    // The counter equals f at the start of frame f. Mode 2 shows the cursor while bit 4 is set, in
    // frames 16 to 31 and 48 to 63; mode 3 goes by bit 5, frames 32 to 63.
    for (unsigned f = 0; f < 64; ++f) {
        EXPECT_EQ(mode2[f], (f >= 16 && f < 32) || f >= 48) << f;
        EXPECT_EQ(mode3[f], f >= 32) << f;
    }
}

TEST(Sy6545Scan, BlinkingCursorStillBlinksAtCoarseDivisions) {
    // The division is added to a blink counter that restarts at 0 above 63, so the step is held to
    // 16. Uncapped, 64 would return to 0 at once and the cursor would stay dark; 32 would visit 0
    // and 32 and leave mode 2 dark.
    for (uint8_t division : {2, 16, 32, 64, 128}) {
        for (uint8_t r10 : {0x40, 0x60}) {
            SCOPED_TRACE(testing::Message() << "division " << int(division) << " R10 " << int(r10));
            // Enough frames for a full round of the counter and two more: 34 at division 2, and 6
            // from division 16 up.
            const std::vector<bool> shown = cursor_frames(r10, division, 64 / std::min<int>(division, 16) + 2);
            EXPECT_NE(std::count(shown.begin(), shown.end(), true), 0);
            EXPECT_NE(std::count(shown.begin(), shown.end(), false), 0);
        }
    }
}

TEST(Sy6545Scan, BlinkCounterAdvancesByTheDivision) {
    Crtc c;
    for (unsigned f = 1; f <= 22; ++f) {
        c.run(reset_frame, 3);
        // After 21 frames the counter is 63, its highest value. The next step would give 66, and
        // it restarts at 0 instead of keeping the remainder of 2.
        ASSERT_EQ(c.state().blink, f == 22 ? 0 : 3 * f) << f;
    }
    Crtc d;
    for (uint8_t expected : {16, 32, 48, 0}) {
        d.run(reset_frame, 16);
        EXPECT_EQ(d.state().blink, expected);
    }
}

TEST(Sy6545Scan, VerticalBlankingInTheStatusByte) {
    Crtc c;
    // Sixteen rows of 16 lines at 108 steps are 27648 steps. Vertical blanking must begin with the
    // last of them and end with the last step of the frame, so the bit is checked one step before
    // each change.
    const uint32_t displayed = 16 * 16 * columns;
    c.run(displayed - 1);
    EXPECT_EQ(c.status() & 0x20, 0);
    c.run(1);
    EXPECT_EQ(c.status() & 0x20, 0x20);
    c.run(reset_frame - displayed - 1);
    EXPECT_EQ(c.status() & 0x20, 0x20);
    c.run(1);
    EXPECT_EQ(c.status() & 0x20, 0);

    Crtc none;
    // Blanking begins when the row counter, after it has been increased, equals R6. It is at least
    // 1 then, so R6 = 0 is not matched and the bit must stay clear.
    none.write_reg(6, 0);
    for (uint32_t step = 0; step < reset_frame; ++step) {
        none.run(1);
        ASSERT_EQ(none.status() & 0x20, 0) << step;
    }
}

TEST(Sy6545Scan, NoHorizontalBlankingWithR1Zero) {
    Crtc c;
    // The column is compared with R1 after it has been increased, so a value of 0 is not met. The
    // whole line is displayed: 108 strokes on each of 256 lines.
    c.write_reg(1, 0);
    c.clear_logs();
    c.run(reset_frame);
    EXPECT_EQ(c.strokes.size(), 108u * 256u);
    EXPECT_EQ(c.strokes[107].x, 107 * 8);
    EXPECT_EQ(c.strokes[108].y, 1);
}

TEST(Sy6545Scan, LoweringR4BelowTheCurrentRowEndsTheFrame) {
    Crtc c;
    c.run((10 * 16 + 5) * columns + 20);
    c.write_reg(4, 3);
    unsigned steps = 0;
    // The bound of ten frames keeps the test from hanging if the row counter does not come back to
    // 0.
    while (c.state().scan_row != 0 && steps < 10 * reset_frame) {
        c.run(1);
        ++steps;
        // A glyph has 32 rows, so the line number must stay below 32 even while the row is out of
        // range.
        ASSERT_LT(c.state().scan_line, 32);
    }
    EXPECT_EQ(steps, columns - 20);  // the frame ends with the current scan line
    // The next frame must have the new length: four rows of 16 lines and 9 extra lines, 108 * 73 =
    // 7884 steps.
    const uint32_t new_frame = columns * (4 * 16 + 9);
    c.run(new_frame - 1);
    EXPECT_NE(c.state().scan_row, 0);
    c.run(1);
    EXPECT_EQ(c.state().scan_row, 0);
    EXPECT_EQ(c.state().scan_line, 0);
    EXPECT_EQ(c.state().scan_col, 0);
}

// A set of pressed addresses on one scan line and the strobes they must give. The first member of
// a strobe is the number of its callback slot.
struct PenCase {
    const char *what;
    std::vector<uint16_t> pen;
    std::vector<Strobe> strobes;
};

constexpr uint16_t row3 = 3 * 64;
// A rise from no key to key arms a strobe that fires one step later, after that step's own
// sampling. If the next step also hits, it replaces the latched address first, so presses at 10
// and 11 report 11. A run of hits has a single rise and gives one strobe. With a gap at 11 there
// are two rises, reported as 10 and 12.
const PenCase pen_cases[] = {
    {"one hit", {row3 + 10}, {{10, row3 + 10}}},
    {"two steps in a row", {row3 + 10, row3 + 11}, {{10, row3 + 11}}},
    {"four steps in a row", {row3 + 10, row3 + 11, row3 + 12, row3 + 13}, {{10, row3 + 11}}},
    {"two presses one step apart", {row3 + 10, row3 + 12}, {{10, row3 + 10}, {10, row3 + 12}}},
};

class Sy6545LightPenRun : public ::testing::TestWithParam<PenCase> {};

TEST_P(Sy6545LightPenRun, GivesOneStrobeEach) {
    const PenCase &pc = GetParam();
    Crtc c;
    c.callmask = 0xFFFFFF00;
    for (uint16_t addr : pc.pen) c.pen[addr] = 1;
    run_to_line(c, 3 * 16);
    c.run(10);
    c.run(1);  // the first hit
    EXPECT_TRUE(c.strobes.empty());
    c.run(1);  // the strobe comes one step later (or at the next register access)
    ASSERT_FALSE(c.strobes.empty());
    EXPECT_EQ(c.status() & 0x40, 0x40);
    c.run(columns - 12);
    EXPECT_EQ(c.strobes, pc.strobes);
    EXPECT_EQ(c.read_reg(16), 0);
    EXPECT_EQ(c.status() & 0x40, 0);
}

INSTANTIATE_TEST_SUITE_P(Presses, Sy6545LightPenRun, ::testing::ValuesIn(pen_cases), name_from_what());

TEST(Sy6545Scan, LightPenIsOnlySampledInTheStatesTheMaskSelects) {
    Crtc c;
    c.log_reads = true;
    c.callmask = 1u << 8;  // display enable alone: displayed steps outside sync, RA4 low
    c.run(reset_frame);
    // Two channels are sampled on each of the 64 * 256 displayed steps. Both carry the refresh
    // address, channel 1 first, so entry 3 is channel 2 at address 1.
    EXPECT_EQ(c.reads.size(), 2u * 64 * 256);
    EXPECT_EQ(c.reads[0], (LpenRead{sy6545_cb_lpen_read_ch1, 0}));
    EXPECT_EQ(c.reads[1], (LpenRead{sy6545_cb_lpen_read_ch2, 0}));
    EXPECT_EQ(c.reads[3], (LpenRead{sy6545_cb_lpen_read_ch2, 1}));
    Crtc d;
    d.log_reads = true;
    // State 12 is display enable (8) together with horizontal sync (4). At reset, sync starts at
    // column 81 and the display ends at 64, so the two do not meet.
    d.callmask = 1u << 12;  // horizontal sync in display cannot happen: blanking then
    d.run(reset_frame);
    EXPECT_TRUE(d.reads.empty());
}

// The count of set key-table entries lets the scan leave out its table reads
// while no key is down, and only then: strobes, registers and status stay
// those of a scan that reads every time.
TEST(Sy6545Scan, NoKeySetLeavesOutTheTableReadsButNothingElse) {
    Crtc reading, counting;
    uint32_t keys_set = 0;
    counting.crtc->pins32[sy6545_pin32_lpen_keys_set] = &keys_set;
    // Sets the update address to 0x0230 and reads R31, which clears update-ready and so asks for
    // an update there.
    auto request_update = [&] {
        for (Crtc *c : {&reading, &counting}) {
            c->write_reg(18, 0x02);
            c->write_reg(19, 0x30);
            c->read_reg(31);
        }
    };
    for (Crtc *c : {&reading, &counting}) {
        c->callmask = 0xFFFF0000;
        c->log_reads = true;
    }
    request_update();
    reading.run(reset_frame);
    counting.run(reset_frame);
    EXPECT_FALSE(reading.reads.empty());
    EXPECT_TRUE(counting.reads.empty());
    // A key goes down: the count follows the table, and both scans strobe alike.
    for (Crtc *c : {&reading, &counting}) c->pen[0x230] = 1;
    // The count must change together with the table. Left at 0, it would let the scan skip the key
    // just set.
    keys_set = 1;
    request_update();
    // 97 has no common factor with the 108 steps of a line, so the comparisons fall on different
    // columns as the loop goes on.
    for (uint32_t step = 0; step < 3 * reset_frame; step += 97) {
        reading.run(97);
        counting.run(97);
        ASSERT_EQ(counting.strobes, reading.strobes) << step;
        ASSERT_EQ(counting.status(), reading.status()) << step;
    }
    // Two empty strobe lists would also have compared equal.
    EXPECT_FALSE(counting.strobes.empty());
    for (uint8_t reg = 16; reg <= 19; ++reg) EXPECT_EQ(counting.read_reg(reg), reading.read_reg(reg)) << int(reg);
}

TEST(Sy6545Scan, InterleavedUpdateStrobesAtTheChosenAddress) {
    Crtc c;  // reset settings: interleaved updates with the RA4 strobe
    c.callmask = 0xFFFF0000;
    c.pen[0x230] = 1;
    c.log_reads = true;
    int found = -1;
    for (int key = 0; key < 64 && found < 0; ++key) {
        c.write_reg(18, static_cast<uint8_t>((key * 16) >> 8));
        c.write_reg(19, static_cast<uint8_t>(key * 16));
        c.clear_logs();
        EXPECT_EQ(c.read_reg(31), 0);
        EXPECT_EQ(c.status() & 0x80, 0);
        c.run(1);
        ASSERT_EQ(c.reads, (std::vector<LpenRead>{{sy6545_cb_lpen_read_ch1, uint16_t(key * 16)}}));
        EXPECT_EQ(c.state().update_addr, key * 16 + 1);
        EXPECT_TRUE(c.strobes.empty());
        // The update is done and its strobe lands before the status can be read:
        // a read that sees it done sees its light-pen result as well.
        const uint8_t status = c.status();
        EXPECT_EQ(status & 0x80, 0x80);
        if (status & 0x40) found = key;
    }
    EXPECT_EQ(found, 0x23);
    EXPECT_EQ(c.strobes, (std::vector<Strobe>{{sy6545_cb_lpen_strobe_update_ch1, 0x230}}));
    EXPECT_EQ(c.state().r18, 0x02);
    EXPECT_EQ(c.state().r19, 0x31);
}

TEST(Sy6545Scan, WithoutARegisterReadTheUpdateEndsInTheNextStep) {
    Crtc c;
    c.callmask = 0xFFFF0000;
    c.pen[0x230] = 1;
    c.write_reg(18, 0x02);
    c.write_reg(19, 0x30);
    c.read_reg(31);
    c.run(1);
    EXPECT_EQ(c.state().update_ready, 0);
    EXPECT_TRUE(c.strobes.empty());
    c.run(1);
    EXPECT_EQ(c.state().update_ready, 0x80);
    EXPECT_EQ(c.strobes, (std::vector<Strobe>{{sy6545_cb_lpen_strobe_update_ch1, 0x230}}));
}

// However seldom the scan steps (a step stands for many character clocks when
// the video runs coarse), a strobe of the screen refresh lands before the CPU
// next reaches the controller, so that the CPU's clearing of the flag clears it.
TEST(Sy6545Scan, ARefreshStrobeLeftByTheLastStepLandsBeforeTheNextRegisterAccess) {
    Crtc c;
    c.callmask = 1u << 8;  // displayed steps outside sync
    c.pen[5] = 1;
    c.run(6);  // the step at refresh address 5 samples the pen
    ASSERT_TRUE(c.strobes.empty());
    c.write_reg(18, 0);
    EXPECT_EQ(c.strobes, (std::vector<Strobe>{{sy6545_cb_lpen_strobe_rfsh_ch2, 5}}));
    EXPECT_EQ(c.status() & 0x40, 0x40);
    c.read_reg(16);
    EXPECT_EQ(c.status() & 0x40, 0);
    c.run(1);
    EXPECT_EQ(c.strobes.size(), 1u);
    EXPECT_EQ(c.status() & 0x40, 0);
}

TEST(Sy6545Scan, InterleavedUpdateWrapsAt14Bits) {
    Crtc c;
    c.write_reg(8, 0x88);
    c.write_reg(18, 0x3F);
    c.write_reg(19, 0xFF);
    c.write_reg(31, 0);
    c.run(2);
    EXPECT_EQ(c.status() & 0x80, 0x80);
    EXPECT_EQ(c.state().update_addr, 0);
    EXPECT_EQ(c.state().r18, 0);
    EXPECT_EQ(c.state().r19, 0);
}

TEST(Sy6545Scan, RetraceUpdateTakesThreeBlankingSteps) {
    Crtc c;
    c.write_reg(8, 0x08);
    c.write_reg(18, 0x01);
    c.write_reg(19, 0x00);
    c.callmask = 0xFFFFFFFF;
    c.read_reg(31);  // during display, at column 0
    c.run(64);       // the displayed columns: not served yet
    EXPECT_EQ(c.state().latches.update_state, 0);
    c.log_reads = true;
    // The first blanking step takes the request up and the second raises the state again. The
    // address must not move before the third.
    c.run(2);
    EXPECT_EQ(c.status() & 0x80, 0);
    EXPECT_EQ(c.state().update_addr, 0x100);
    c.run(1);
    EXPECT_EQ(c.status() & 0x80, 0x80);
    EXPECT_EQ(c.state().update_addr, 0x101);
    const LpenRead ch1{sy6545_cb_lpen_read_ch1, 0x100}, ch2{sy6545_cb_lpen_read_ch2, 0x100};
    // During blanking both channels carry the update address, which gives two reads on each of the
    // three steps.
    EXPECT_EQ(c.reads, (std::vector<LpenRead>{ch1, ch2, ch1, ch2, ch1, ch2}));
}

TEST(Sy6545Scan, RetraceUpdateBegunLateFinishesInDisplayWithRA4High) {
    Crtc c;
    c.write_reg(8, 0x48);  // retrace updates, RA4 strobe
    c.write_reg(18, 0x02);
    c.write_reg(19, 0x30);
    c.callmask = 0xFFFF0000;
    c.log_reads = true;
    c.run(columns - 1);  // to the last blanking step of line 0
    c.read_reg(31);
    c.run(1);  // taken up; RA4 still low
    EXPECT_TRUE(c.reads.empty());
    // Channel 2 is back on refresh with RA4 low, so the mask lets just the read of channel 1
    // through.
    c.run(1);  // column 0 of line 1 carries the update with RA4 high
    EXPECT_EQ(c.reads, (std::vector<LpenRead>{{sy6545_cb_lpen_read_ch1, 0x230}}));
    EXPECT_EQ(c.status() & 0x80, 0);
    // The last step of the update has RA4 low again. It completes the update without another read.
    c.run(1);
    EXPECT_EQ(c.status() & 0x80, 0x80);
    EXPECT_EQ(c.state().update_addr, 0x231);
    EXPECT_EQ(c.reads.size(), 1u);
}

TEST(Sy6545Scan, WithoutUpdateModeARequestWaits) {
    for (uint8_t r8 : {0x00, 0x80}) {
        Crtc c;
        c.write_reg(8, r8);
        c.read_reg(31);
        c.run(reset_frame);
        EXPECT_EQ(c.status() & 0x80, 0) << int(r8);
        c.write_reg(8, 0x88);
        c.run(2);  // the update's step, and the next, from which it reads as done
        EXPECT_EQ(c.status() & 0x80, 0x80) << int(r8);
    }
}

}  // namespace
