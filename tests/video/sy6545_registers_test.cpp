// Registers, geometry pushes, status byte and the character ROM load.
#include <cstdlib>
#include <cstring>

#include "crtc_fixture.h"
#include "param_names.h"

using namespace crtc_test;

namespace {

// Drives a controller through its registers and checks what comes out: the geometry values pushed,
// the redraw request, the status byte and the glyph table. The fixture logs pushes and counts
// callbacks, and a log has to be emptied before an action that is judged by it alone. The expected
// pushes all start from the reset settings, which give the six values here: 64 characters of 8
// pixels make 512, and 16 rows of 16 lines make 256. The ROM tests load files filled with a
// computed byte pattern.
const std::vector<Geometry> reset_geometry = {{0, 160}, {1, 512}, {2, 136}, {3, 23}, {4, 256}, {5, 32}};

TEST(Sy6545Registers, ResetPushesAllSixGeometryValuesInOrder) {
    Crtc c;
    ASSERT_EQ(c.init_result, 0);
    EXPECT_EQ(c.geometry, reset_geometry);  // from go
    // R1 is moved off its reset value first, so that the reset has a width and a right margin to
    // restore and four values that it must push although they are unchanged.
    c.write_reg(1, 0x50);
    c.clear_logs();
    sy6545_reset(c.crtc);
    EXPECT_EQ(c.geometry, reset_geometry);  // pushed again even where unchanged
    EXPECT_EQ(c.state().screen_width, 512);
    EXPECT_NE(c.state().redraw & 2, 0);
    EXPECT_EQ(c.status(), 0x80);
}

struct WriteCase {
    const char *what;
    uint8_t reg, value;
    std::vector<Geometry> pushes;
    bool redraw;
};

// Pushes follow from R0=107, R1=64, R2=81, R4=18, R5=9, R6=16, R7=18, R9=15 and sync widths 7 and
// 2. Value 0 is (R0+1-R2-7)*8 = 160; with R2=112 it is -88, held in 16 bits as 65448. Value 2 is
// (R2-R1)*8. Value 3 is 19*16+9 = 313 lines less R7*16 and the vertical width, 23. Value 5 is
// (R7-R6)*16. The vertical width is R3's upper half less one in four bits: 0x0F gives 15, 0x1F
// gives 0.
const WriteCase write_cases[] = {
    {"R0 unchanged", 0, 0x6B, {}, false},
    {"R0", 0, 0x6F, {{0, 192}}, true},
    {"R1 width then right margin", 1, 0x50, {{1, 640}, {2, 8}}, true},
    {"R2 past the total wraps the left margin", 2, 0x70, {{0, 65448}, {2, 384}}, true},
    {"R3 0x27: only the vertical sync width changes", 3, 0x27, {{3, 24}}, true},
    {"R3 0x0F: vertical width 15", 3, 0x0F, {{0, 96}, {3, 10}}, true},
    {"R3 0x1F: vertical width 0", 3, 0x1F, {{0, 96}, {3, 25}}, true},
    {"R3 0x37: same widths as reset", 3, 0x37, {}, false},
    {"R4", 4, 0x13, {{3, 39}}, true},
    {"R5 0x29 stores the same 9", 5, 0x29, {}, false},
    {"R6 masked to the same value", 6, 0x90, {}, false},
    {"R6", 6, 0x0C, {{4, 192}, {5, 96}}, true},
    {"R7", 7, 0x11, {{3, 39}, {5, 16}}, true},
    {"R8 addressing mode", 8, 0x04, {}, true},
    {"R8 other bits", 8, 0x38, {}, false},
    {"R9", 9, 0x07, {{3, 15}, {4, 128}, {5, 16}}, true},
    {"R10", 10, 0x45, {}, false},
    {"R12", 12, 0x01, {}, true},
    {"R12 masked to the same 0", 12, 0x40, {}, false},
    {"R13", 13, 0x20, {}, true},
    {"R14", 14, 0x12, {}, false},
    {"R20", 20, 0x55, {}, false},
};

class Sy6545RegisterWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Sy6545RegisterWrite, PushesOnlyTheValuesItChanges) {
    const WriteCase &wc = GetParam();
    Crtc c;
    // The reset has already pushed six values and asked for a redraw. Both must be gone before the
    // write, or they would count as its effects.
    c.settle();
    c.write_reg(wc.reg, wc.value);
    EXPECT_EQ(c.geometry, wc.pushes);
    EXPECT_EQ((c.state().redraw & 2) != 0, wc.redraw);
    EXPECT_EQ(c.status(), 0x80);
}

INSTANTIATE_TEST_SUITE_P(Registers, Sy6545RegisterWrite, ::testing::ValuesIn(write_cases), name_from_what());

// Writing 0xFF shows which bits are kept: R8 drops its low two, R10 splits into a 5-bit line and a
// 2-bit cursor mode, and the upper half of an address keeps six, so 0xFF with 0x34 gives 0x3F34.
TEST(Sy6545Registers, StoredValuesAndAddresses) {
    Crtc c;
    c.write_reg(3, 0x0F);
    EXPECT_EQ(c.state().vsync_width, 15);
    EXPECT_EQ(c.state().hsync_width, 15);
    c.write_reg(10, 0xFF);
    EXPECT_EQ(c.state().r10, 0x1F);
    EXPECT_EQ(c.state().cursor_mode, 3);
    c.write_reg(8, 0xFF);
    EXPECT_EQ(c.state().r8, 0xFC);
    EXPECT_EQ(c.state().rowcol, 0x04);
    c.write_reg(12, 0xFF);
    c.write_reg(13, 0x34);
    EXPECT_EQ(c.state().start_addr, 0x3F34);
    c.write_reg(14, 0xC1);
    c.write_reg(15, 0x02);
    EXPECT_EQ(c.state().cursor_addr, 0x0102);
    EXPECT_EQ(c.read_reg(14), 0x01);
    EXPECT_EQ(c.read_reg(15), 0x02);
    c.write_reg(18, 0xFF);
    c.write_reg(19, 0xAB);
    EXPECT_EQ(c.state().update_addr, 0x3FAB);
    EXPECT_EQ(c.read_reg(12), 0);  // write-only registers read 0
    EXPECT_EQ(c.read_reg(18), 0);
    c.write_reg(0x3F, 0x6B);  // the address register keeps five bits: R31
    EXPECT_EQ(c.state().addr_reg, 31);
    EXPECT_EQ(c.state().r0, 0x6B);
}

TEST(Sy6545Registers, StatusByteAndLightPenRegisters) {
    Crtc c;
    EXPECT_EQ(c.status(), 0x80);
    c.write_reg(31, 0);
    EXPECT_EQ(c.status(), 0x00);
    EXPECT_EQ(c.cnt_update, 1u);  // a write asks for an update cycle as a read does

    Crtc d;
    EXPECT_EQ(d.read_reg(31), 0);
    EXPECT_EQ(d.status(), 0x00);
    EXPECT_EQ(d.cnt_update, 1u);

    // The flags are set by hand, as no scan runs here. Reading R16 or R17 clears 0x40 and makes
    // the light-pen callback; reading R12 does neither.
    d.state().lpen_full = 0x40;
    d.state().update_ready = 0x80;
    EXPECT_EQ(d.status(), 0xC0);
    EXPECT_EQ(d.read_reg(16), 0);
    EXPECT_EQ(d.status(), 0x80);
    EXPECT_EQ(d.cnt_lpen, 1u);
    d.state().lpen_full = 0x40;
    EXPECT_EQ(d.read_reg(17), 0);
    EXPECT_EQ(d.status(), 0x80);
    EXPECT_EQ(d.cnt_lpen, 2u);
    EXPECT_EQ(d.read_reg(12), 0);
    EXPECT_EQ(d.cnt_lpen, 2u);
}

TEST(Sy6545Registers, CharacterRomFillsGlyphRows) {
    std::vector<uint8_t> bytes(2048);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    TempRom rom(bytes);
    Crtc c(rom.path());
    ASSERT_EQ(c.init_result, 0);
    EXPECT_EQ(c.glyph(0).rows[0], bytes[0]);
    EXPECT_EQ(c.glyph(1).rows[0], bytes[16]);
    EXPECT_EQ(c.glyph(127).rows[15], bytes[2047]);
    EXPECT_EQ(c.glyph(127).rows[16], 0);
    const uint8_t zeros[32] = {};
    EXPECT_EQ(std::memcmp(c.glyph(128).rows, zeros, 32), 0);
    EXPECT_EQ(std::memcmp(c.glyph(65535).rows, zeros, 32), 0);
}

TEST(Sy6545Registers, CharacterRomLayoutFollowsBytesPerChar) {
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    TempRom rom(bytes);
    struct Case {
        uint8_t bytes_per_char;
        unsigned glyph, row;
        uint8_t expected;
    };
    // Each byte holds its offset plus one. With 8 bytes per character, glyph 12 row 3 is offset
    // 99, the last byte, and row 4 stays 0. A size of 40 acts as 32, the rows a glyph has, so
    // glyph 1 starts at offset 32. A size of 0 loads nothing.
    const Case cases[] = {
        {8, 0, 7, 8},  {8, 0, 8, 0},   {8, 1, 0, 9},  {8, 12, 3, 100}, {8, 12, 4, 0},
        {40, 0, 31, 32}, {40, 1, 0, 33}, {40, 3, 3, 100}, {40, 3, 4, 0}, {0, 0, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "bytes " << int(k.bytes_per_char) << " glyph " << k.glyph << " row "
                                        << k.row);
        module_data *crtc = sy6545_alloc("crtc");
        ASSERT_NE(crtc, nullptr);
        EXPECT_EQ(crtc->vars8[sy6545_var8_bytes_per_char], 16);
        // Size and file name must be set between alloc, which fills in 16, and init, which loads
        // the ROM.
        crtc->vars8[sy6545_var8_bytes_per_char] = k.bytes_per_char;
        crtc->strs[sy6545_str_charrom_file] = rom.path();
        ASSERT_EQ(sy6545_init(crtc), 0);
        EXPECT_EQ(sy6545_state_of(crtc)->glyph_table[k.glyph].rows[k.row], k.expected);
        sy6545_remove(crtc);
    }
}

TEST(Sy6545Registers, InitResultsAndLifecycle) {
    Crtc missing("/nonexistent/charrom.rom");
    EXPECT_EQ(missing.init_result, 55);
    TempRom empty_file({});
    Crtc empty(empty_file.path());
    EXPECT_EQ(empty.init_result, 0);  // a short file is no failure
    Crtc none;
    EXPECT_EQ(none.init_result, 0);
    EXPECT_EQ(none.glyph(0).rows[0], 0);
    EXPECT_EQ(none.crtc->is_clocked, 1);
    EXPECT_EQ(none.crtc->handlers[sy6545_hnd_write_back_colour], &sy6545_write_back_colour);
    EXPECT_EQ(none.crtc->handlers[sy6545_hnd_reset], &sy6545_reset);
    sy6545_remove(nullptr);

    none.write_reg(0, 0x5A);
    char *text = sy6545_getinf(none.crtc);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::strstr(text, "R0=5A"), nullptr);
    std::free(text);
}

}  // namespace
