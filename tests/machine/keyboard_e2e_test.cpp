// The keyboard on the whole machine: keystroke files and PC keys typed into
// the boot ROM, which scans the keys through the light pen and echoes them.
#include <allegro.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/interf_key.h"
#include "host/interf_scrn.h"
#include "machine/rom/boot_rom.h"
#include "machine_fixture.h"

namespace {

constexpr uint64_t boot_clocks = 4000000;

class KeyboardOnMachine : public machine_fixture {
protected:
    void SetUp() override {
        machine_fixture::SetUp();
        copy_boot_roms();
    }
    void boot(const std::string &settings = "prefer_fullscreen = 0\n") {
        ASSERT_EQ(power_on(settings), 0);
        run_clocks(boot_clocks);
        ASSERT_EQ(ram(bootrom_boot_state), bootrom_boot_ready);
    }
    void TearDown() override {
        for (int code = 0; code < KEY_MAX; ++code) key[code] = 0;
        machine_fixture::TearDown();
    }

    static uint8_t ram(uint16_t address) { return peek(mem_user_ram_a, address); }
    static std::string screen_text(uint16_t cell, size_t length) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += static_cast<char>(peek(mem_vdu_ram, cell + i));
        return text;
    }
    static bool any_key_pressed() {
        for (int k = 0; k < interf_key_count; ++k)
            if (peek(mem_lpen_table, k * interf_key_table_stride) != 0) return true;
        return false;
    }
    // The PC keys down are exactly `codes`, as the keyboard driver and its callback report them.
    static void pc_keys(std::initializer_list<int> codes) {
        for (int code = 0; code < KEY_MAX; ++code) key[code] = 0;
        for (int code : codes) key[code] = -1;
        interf_signal_event(interf_key_lowcall_flag);
    }

    // Whether picture cell (column, row) shows `c` of the character ROM in two colours.
    static ::testing::AssertionResult picture_shows(int column, int row, char c) {
        std::ifstream file(boot_rom_dir() / "charrom.rom", std::ios::binary);
        const std::string rom{std::istreambuf_iterator<char>(file), {}};
        const uint8_t *glyph = reinterpret_cast<const uint8_t *>(rom.data()) + 16 * static_cast<uint8_t>(c);
        int lit = -1, unlit = -1;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) {
                const int pixel = interf_scrn_bee_screen->line[row * 16 + y][column * 8 + x];
                int &want = (glyph[y] & (0x80 >> x)) != 0 ? lit : unlit;
                if (want < 0) want = pixel;
                if (pixel != want) return ::testing::AssertionFailure() << "'" << c << "' pixel " << x << "," << y;
            }
        }
        if (lit == unlit) return ::testing::AssertionFailure() << "'" << c << "' shows in one colour";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(KeyboardOnMachine, KeystrokeFileIsTypedOntoTheScreen) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const std::string first = "Hi, Bee! (2+3=5?)";
    write_file("typed.txt", first + "\r\nok\n[@~]");
    ASSERT_EQ(interf_key_redirect_from_file("typed.txt"), 0);
    // The file keeps the keyboard until its end; give it ample time.
    for (int chunk = 0; chunk < 400 && interf_key_file_is_open(); ++chunk) run_clocks(250000);
    ASSERT_FALSE(interf_key_file_is_open());
    run_clocks(400000);

    EXPECT_EQ(screen_text(bootrom_input_start, first.size()), first);
    EXPECT_EQ(screen_text(bootrom_input_start + 64, 6), "ok    ");
    EXPECT_EQ(screen_text(bootrom_input_start + 128, 4), "[@~]");
    EXPECT_EQ(ram(bootrom_key_count), first.size() + 1 + 2 + 1 + 4);
    EXPECT_EQ(ram(bootrom_line_len), 4);
    EXPECT_EQ(ram(bootrom_last_char), ']');
    EXPECT_EQ(ram(bootrom_lpen_timeouts), 0);
    EXPECT_FALSE(any_key_pressed());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(picture_shows(static_cast<int>(i), 3, first[i]));
}

TEST_F(KeyboardOnMachine, TappedPcKeysAreHeldUntilSeenOnceEach) {
    // The boot ROM scans all 64 keys in about 53000 clocks. Held for up to
    // 255 refreshes of 1024 clocks, a key that goes up again after one pass
    // is still seen, and seen once.
    ASSERT_NO_FATAL_FAILURE(boot("prefer_fullscreen = 0\nkey_count_start = 255\nkey_refresh_cycles = 1024\n"));
    struct tap {
        std::initializer_list<int> codes;
        char shown;
    };
    const tap taps[] = {{{KEY_A}, 'a'}, {{KEY_LSHIFT, KEY_9}, '('}, {{KEY_LSHIFT, KEY_2}, '@'}, {{KEY_QUOTE}, '\''}};
    int count = 0;
    for (const tap &t : taps) {
        pc_keys(t.codes);
        run_clocks(4);
        pc_keys({});
        run_clocks(400000);
        ++count;
        EXPECT_EQ(ram(bootrom_key_count), count) << t.shown;
        EXPECT_EQ(ram(bootrom_last_char), t.shown);
        EXPECT_FALSE(any_key_pressed()) << t.shown;
    }
    EXPECT_EQ(screen_text(bootrom_input_start, 4), "a(@'");
}

}  // namespace
