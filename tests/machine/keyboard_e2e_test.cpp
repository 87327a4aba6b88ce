// The keyboard on the whole machine: keystroke files and PC keys typed into
// the boot ROM, which scans the keys through the light pen and echoes them,
// and bursts of PC keys typed into a test ROM whose scan is slow.
#include <allegro.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/interf_key.h"
#include "host/interf_scrn.h"
#include "machine/rom/boot_rom.h"
#include "machine_fixture.h"

namespace {

constexpr uint64_t boot_clocks = 4000000;

class KeyboardE2e : public machine_fixture {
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
    // One PC key event as the keyboard driver makes it: its key state array first, then the callback.
    static void pc_event(int code, bool down) {
        key[code] = down ? -1 : 0;
        interf_key_lowlevel_react(down ? code : code | 0x80);
    }
    // The PC key events that type `text`, a shift key pressed around each shifted character.
    static std::vector<std::pair<int, bool>> events_of(const std::string &text) {
        struct pc_key {
            char c;
            int code;
            bool shifted;
        };
        static const pc_key keys[] = {{' ', KEY_SPACE, false}, {'\r', KEY_ENTER, false}, {'(', KEY_9, true},
                                      {')', KEY_0, true},      {'+', KEY_EQUALS, true},  {'2', KEY_2, false},
                                      {'3', KEY_3, false},     {'@', KEY_2, true},       {'"', KEY_QUOTE, true}};
        std::vector<std::pair<int, bool>> events;
        for (char c : text) {
            int code = -1;
            bool shifted = c >= 'A' && c <= 'Z';
            if (c >= 'a' && c <= 'z') code = KEY_A + (c - 'a');
            if (shifted) code = KEY_A + (c - 'A');
            for (const pc_key &k : keys)
                if (k.c == c) code = k.code, shifted = k.shifted;
            EXPECT_GE(code, 0) << c;
            if (shifted) events.emplace_back(KEY_RSHIFT, true);
            events.emplace_back(code, true);
            events.emplace_back(code, false);
            if (shifted) events.emplace_back(KEY_RSHIFT, false);
        }
        return events;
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

TEST_F(KeyboardE2e, KeystrokeFileIsTypedOntoTheScreen) {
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

TEST_F(KeyboardE2e, TappedPcKeysAreHeldUntilSeenOnceEach) {
    // The boot ROM scans all 64 keys in about 30000 clocks. A key that goes
    // up again after one pass is still seen, and seen once, however seldom
    // the keyboard looks at the keys.
    ASSERT_NO_FATAL_FAILURE(boot("prefer_fullscreen = 0\nkey_refresh_cycles = 1024\n"));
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

// A burst of keys typed at the PC side's fastest rate into a ROM whose
// keyboard scan is slow on purpose (a scan every 35 ms or so).
class KeyboardE2eSlowScan : public KeyboardE2e {
protected:
    // Cells of slow_scan_rom.asm.
    static constexpr uint16_t typed_count = 0x0100;
    static constexpr uint16_t scan_count = 0x0102;
    static constexpr uint16_t typed_buffer = 0x0200;

    void SetUp() override {
        KeyboardE2e::SetUp();
        std::filesystem::copy_file(VANTROOP_SLOW_SCAN_ROM, dir_ / "bas522a.rom",
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(power_on(), 0);
        for (int i = 0; i < 100 && scans() < 2; ++i) run_clocks(100000);
        ASSERT_GE(scans(), 2);
    }
    static unsigned word(uint16_t address) {
        return unsigned{ram(address)} | unsigned{ram(static_cast<uint16_t>(address + 1))} << 8;
    }
    static unsigned scans() { return word(scan_count); }
    static std::string typed() {
        std::string text;
        for (unsigned i = 0; i < word(typed_count); ++i)
            text += static_cast<char>(ram(static_cast<uint16_t>(typed_buffer + i)));
        return text;
    }
    // Runs until `length` characters are typed and then two scans more (or the clocks are spent).
    void run_until_typed(size_t length) {
        for (int chunk = 0; chunk < 2000 && word(typed_count) < length; ++chunk) run_clocks(100000);
        const unsigned done = scans();
        for (int chunk = 0; chunk < 100 && scans() < done + 2; ++chunk) run_clocks(100000);
        for (int chunk = 0; chunk < 1000 && (any_key_pressed() || interf_key_queued() != 0); ++chunk)
            run_clocks(100000);
    }
};

const std::string burst = "MISSISSIPPI AABB The Quick (2+3) \"@\" ok\r";

TEST_F(KeyboardE2e, ABurstOfKeysBetweenTwoPassesIsTypedIntoTheBootRom) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const std::string line = burst.substr(0, burst.size() - 1);
    for (const auto &[code, down] : events_of(line)) pc_event(code, down);
    for (int chunk = 0; chunk < 1000 && ram(bootrom_key_count) < line.size(); ++chunk) run_clocks(100000);
    run_clocks(1000000);
    EXPECT_EQ(screen_text(bootrom_input_start, line.size() + 1), line + " ");
    EXPECT_EQ(ram(bootrom_key_count), line.size());
    EXPECT_FALSE(any_key_pressed());
}

TEST_F(KeyboardE2eSlowScan, EveryKeyOfABurstArrivesOnceInOrder) {
    // The events all between two passes, a pass apart, and 1 ms apart at real speed.
    std::string expected;
    for (const uint64_t spacing : {0, 4, 3400}) {
        for (const auto &[code, down] : events_of(burst)) {
            pc_event(code, down);
            run_clocks(spacing);
        }
        expected += burst;
        run_until_typed(expected.size());
        EXPECT_EQ(typed(), expected) << spacing << " clocks apart";
    }
}

TEST_F(KeyboardE2eSlowScan, EveryKeyFromATypistThreadArrivesOnceInOrderAtUnlimitedSpeed) {
    // The events come from another thread, as the keyboard driver's do, as fast as it can
    // make them, while the machine runs unthrottled.
    std::atomic<bool> typing{true};
    std::thread typist([&] {
        for (const auto &[code, down] : events_of(burst + burst)) {
            pc_event(code, down);
            std::this_thread::yield();
        }
        typing = false;
    });
    while (typing) run_clocks(4000);
    typist.join();
    run_until_typed(2 * burst.size());
    EXPECT_EQ(typed(), burst + burst);
}

}  // namespace
