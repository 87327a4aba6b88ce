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
    // Whether the 8x16 cell at (column, row) of the emulated picture shows `glyph`:
    // every lit pixel of the glyph in one colour, every other pixel in another.
    static ::testing::AssertionResult cell_shows(int column, int row, const uint8_t *glyph) {
        BITMAP *picture = interf_scrn_bee_screen;
        int fore = -1, back = -1;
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
    for (uint32_t a = 0; a < 0x4000; ++a) ASSERT_EQ(peek(mem_user_ram_a, a), 0) << a;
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

}  // namespace
