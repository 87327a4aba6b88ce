#include <allegro.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "host/interf_scrn.h"
#include "machine/rom/boot_rom.h"
#include "machine_fixture.h"
#include "video/sy6545.h"
#include "z80/z80cpu_core.h"

namespace {

// About 1.2 s of the machine: past the NOP run, the set-up, the start-up beep
// and the printer's time-out.
constexpr uint64_t boot_clocks = 4000000;

class MicrobeeBoot : public machine_fixture {
protected:
    void SetUp() override {
        machine_fixture::SetUp();
        copy_boot_roms();
        ASSERT_EQ(power_on(), 0);
    }
    static uint8_t ram(uint16_t address) { return peek(address < 0x4000 ? mem_user_ram_a : mem_user_ram_b, address & 0x3FFF); }
    static uint16_t pc() { return static_cast<z80_core *>(z80cpu_base->private_data)->pc.w; }
    static std::vector<uint8_t> char_rom() {
        std::ifstream file(boot_rom_dir() / "charrom.rom", std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }
    // A read of the CPU's memory map, as the CPU itself would make it.
    static uint8_t cpu_read(uint16_t address) {
        auto *core = static_cast<z80_core *>(z80cpu_base->private_data);
        return core->memrd_jump_tble[address >> 8](core, address);
    }
    static void port_write(uint8_t port, uint8_t value) {
        *bus_z80_addr->pins16[busmod_pin16_cell] = port;
        *bus_z80_data->pins8[busmod_pin8_cell] = value;
        jtable_io_wr__base->handlers[table8mod_hnd_branch16](jtable_io_wr__base);
    }
    static void set_key(unsigned key, uint8_t down) { set_lpen_key(key, down); }
    static int picture_pixel(int x, int y) { return interf_scrn_bee_screen->line[y][x]; }
    // Palette entries of a colour byte: the foreground through the colour table,
    // the background from its top three bits (intensity 0).
    static int fore_entry(uint8_t colour) {
        static constexpr uint8_t low_patterns[4] = {0, 6, 7, 5};
        return 128 + (((colour & 7) << 3) | low_patterns[(colour >> 3) & 3]);
    }
    static int back_entry(uint8_t colour) { return 128 + ((colour & 0xE0) >> 2); }

    // Whether the 8x16 cell at (column, row) of the emulated picture shows `glyph`:
    // every lit pixel of the glyph in one colour, every other pixel in another.
    // With `fore` and `back` at -1 they are found; otherwise they must match.
    static ::testing::AssertionResult cell_shows(int column, int row, const uint8_t *glyph, int fore = -1,
                                                 int back = -1) {
        BITMAP *picture = interf_scrn_bee_screen;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) {
                const int pixel = picture->line[row * 16 + y][column * 8 + x];
                int &want = (glyph[y] & (0x80 >> x)) ? fore : back;
                if (want < 0) want = pixel;
                if (pixel != want)
                    return ::testing::AssertionFailure() << "cell " << column << "," << row << " pixel " << x << ","
                                                         << y << " is " << pixel;
            }
        }
        if (fore >= 0 && fore == back) return ::testing::AssertionFailure() << "foreground equals background";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(MicrobeeBoot, NopRunReachesTheRomWithRamUntouched) {
    run_clocks(32768 * 4 - 400);
    EXPECT_LT(pc(), 0x8000);
    const uint8_t fill = mem_user_ram_a->vars8[memmod_var8_reset_byte];
    for (uint32_t a = 0; a < 0x4000; ++a) ASSERT_EQ(peek(mem_user_ram_a, a), fill) << a;
    run_clocks(800);
    EXPECT_GE(pc(), 0x8000);
    run_clocks(boot_clocks);
    EXPECT_EQ(ram(bootrom_boot_state), bootrom_boot_ready);
    EXPECT_EQ(ram(bootrom_boot_count), 1);
    EXPECT_EQ(ram(bootrom_rom_tags), 3);  // both other ROM images were seen in the map
}

TEST_F(MicrobeeBoot, BannerAppearsInScreenRamAndPicture) {
    run_clocks(boot_clocks);
    const size_t length = std::strlen(bootrom_banner);
    for (size_t i = 0; i < length; ++i) EXPECT_EQ(peek(mem_vdu_ram, 1 + i), bootrom_banner[i]) << i;
    const std::vector<uint8_t> rom = char_rom();
    ASSERT_EQ(rom.size(), 2048u);
    for (size_t i = 0; i < length; ++i)
        EXPECT_TRUE(cell_shows(1 + static_cast<int>(i), 0, &rom[static_cast<uint8_t>(bootrom_banner[i]) * 16]));
}

TEST_F(MicrobeeBoot, PcgGlyphsAndColoursReachThePicture) {
    run_clocks(boot_clocks);
    // Row 1 shows the two PCG characters, drawn from the bytes in PCG RAM.
    int shown = 0;
    for (int cell = 64; cell < 128; ++cell) {
        const uint8_t glyph = peek(mem_vdu_ram, cell);
        if (glyph < 0x80) continue;
        uint8_t rows[16];
        for (int r = 0; r < 16; ++r) rows[r] = peek(mem_pcg_ram, (glyph - 0x80) * 16 + r);
        EXPECT_TRUE(cell_shows(cell - 64, 1, rows)) << "cell " << cell;
        ++shown;
    }
    EXPECT_EQ(shown, 2);
    // The banner's colours: the colour byte gives the foreground through the
    // colour table and the background from its top three bits.
    const std::vector<uint8_t> rom = char_rom();
    const uint8_t colour = peek(mem_colour_ram, 1);
    EXPECT_NE(colour, peek(mem_colour_ram, 64 * 5));  // the banner is not in the plain colours
    EXPECT_TRUE(cell_shows(1, 0, &rom[static_cast<uint8_t>(bootrom_banner[0]) * 16], fore_entry(colour),
                           back_entry(colour)));
}

// The cold start clears the screen with a colour flag, port value and colour
// byte that nothing has written yet, then copies the character ROM inverted to
// 0xF800 and tests for the colour board there.
TEST_F(MicrobeeBoot, ColdStartFindsTheColourBoardFromPowerOnRam) {
    run_clocks(boot_clocks);
    const std::vector<uint8_t> rom = char_rom();
    ASSERT_EQ(rom.size(), 2048u);
    // Characters 0x80 and 0x81 (bytes 0-31) are replaced from ROM B afterwards.
    for (uint32_t a = 32; a < 0x800; ++a) ASSERT_EQ(peek(mem_pcg_ram, a), static_cast<uint8_t>(~rom[a])) << a;
    EXPECT_EQ(*bus_colctrl->pins8[busmod_pin8_cell], 0);  // PCG RAM at 0xF800 again
    EXPECT_NE(ram(bootrom_colour_flag), 0);
    EXPECT_EQ(ram(bootrom_colour_port), 0);
    EXPECT_EQ(ram(bootrom_colour_byte), bootrom_col_text);
    for (uint32_t cell = 0; cell < 64; ++cell) ASSERT_EQ(peek(mem_colour_ram, cell), bootrom_col_banner) << cell;
    for (uint32_t cell = 192; cell < 1024; ++cell) ASSERT_EQ(peek(mem_colour_ram, cell), bootrom_col_text) << cell;
    for (size_t i = 0; bootrom_banner[i] != 0; ++i)
        EXPECT_TRUE(cell_shows(1 + static_cast<int>(i), 0, &rom[static_cast<uint8_t>(bootrom_banner[i]) * 16],
                               fore_entry(bootrom_col_banner), back_entry(bootrom_col_banner)))
            << i;
    EXPECT_EQ(picture_pixel(8 * 10, 16 * 8 + 5), back_entry(bootrom_col_text));
}

// RAM that comes up all zero reads as "no colour board": the clear-screen
// leaves colour RAM switched in, and the inverted font lands there.
TEST_F(MicrobeeBoot, AllZeroRamAtPowerOnMissesTheColourBoard) {
    for (module_data *memory : {mem_user_ram_a, mem_user_ram_b, mem_vdu_ram, mem_pcg_ram, mem_colour_ram}) {
        memory->vars8[memmod_var8_reset_byte] = 0;
        memory->handlers[memmod_hnd_reset](memory);
    }
    run_clocks(boot_clocks);
    EXPECT_EQ(ram(bootrom_colour_flag), 0);
    EXPECT_NE(*bus_colctrl->pins8[busmod_pin8_cell], 0);
    const std::vector<uint8_t> rom = char_rom();
    ASSERT_EQ(rom.size(), 2048u);
    // Bytes 0-31 took ROM B's PCG rows, 0x7FF the colour test's 0.
    for (uint32_t a = 32; a < 0x7FF; ++a) ASSERT_EQ(peek(mem_colour_ram, a), static_cast<uint8_t>(~rom[a])) << a;
    for (uint32_t a = 0; a < 0x800; ++a) ASSERT_EQ(peek(mem_pcg_ram, a), 0) << a;
}

TEST_F(MicrobeeBoot, Port0BSwitchesTheCharacterRomInAndOut) {
    run_clocks(boot_clocks);
    const uint8_t screen_byte = peek(mem_vdu_ram, 0x10);
    port_write(0x0B, 1);
    EXPECT_EQ(cpu_read(0xF010), peek(mem_rom5, 0x10));
    EXPECT_EQ(*bus_lpen_callmask->pins32[busmod_pin32_cell], 0xFFFF0000u);
    port_write(0x1B, 3);  // bit 0 unchanged: nothing happens
    EXPECT_EQ(cpu_read(0xF010), peek(mem_rom5, 0x10));
    port_write(0x0B, 0);
    EXPECT_EQ(cpu_read(0xF010), screen_byte);
    EXPECT_EQ(*bus_lpen_callmask->pins32[busmod_pin32_cell], 0xFFFFFF00u);
}

TEST_F(MicrobeeBoot, KeyInTheLightPenTableIsSeenAndEchoed) {
    run_clocks(boot_clocks);
    ASSERT_EQ(ram(bootrom_key_count), 0);
    const uint16_t cursor = ram(bootrom_cursor) | ram(bootrom_cursor + 1) << 8;
    set_key(1, 1);  // "a"
    run_clocks(400000);
    set_key(1, 0);
    run_clocks(400000);
    EXPECT_EQ(ram(bootrom_key_count), 1);
    EXPECT_EQ(ram(bootrom_last_key), 1);
    EXPECT_EQ(ram(bootrom_last_char), 'a');
    EXPECT_EQ(peek(mem_vdu_ram, cursor), 'a');
    EXPECT_EQ(ram(bootrom_lpen_timeouts), 0);
}

TEST_F(MicrobeeBoot, ResetKeepsRamAndRestartsTheRom) {
    run_clocks(boot_clocks);
    mem_user_ram_b->pins8[memmod_pin8_storage][0x1234] = 0x5A;
    port_write(0x0B, 1);
    set_reset_flag(nullptr);
    run_clocks(64);  // long enough for a step: an instruction may leave the CPU many clocks ahead
    clear_reset_flag(nullptr);
    // The latch is cleared at once, but the character ROM stays readable
    // until the start-up run installs the map again.
    EXPECT_EQ(*bus_romread->pins8[busmod_pin8_cell], 0);
    EXPECT_EQ(cpu_read(0xF001), peek(mem_rom5, 1));
    run_clocks(32768 * 4 + 400);
    EXPECT_GE(pc(), 0x8000);
    EXPECT_EQ(cpu_read(0xF001), peek(mem_vdu_ram, 1));
    run_clocks(boot_clocks);
    EXPECT_EQ(ram(bootrom_boot_count), 2);
    EXPECT_EQ(ram(bootrom_boot_state), bootrom_boot_ready);
    EXPECT_EQ(ram(0x5234), 0x5A);
}

}  // namespace
