// The probing ROM (probe_keys_rom.asm) on the whole machine, for tests: its
// cells, and a fixture that starts it and reads what it keeps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "machine_fixture.h"

namespace probe_rom {

// Cells of probe_keys_rom.asm.
constexpr uint16_t typed_count = 0x0100;
constexpr uint16_t poll_count = 0x0102;
constexpr uint16_t held_key = 0x0104;
constexpr uint16_t ready = 0x0107;
constexpr uint16_t cursor = 0x0108;
constexpr uint16_t at_prompt = 0x010C;
constexpr uint16_t typed_buffer = 0x0200;
constexpr uint8_t rom_ready = 0xA5;
constexpr uint8_t no_key = 0xFF;

class fixture : public machine_fixture {
protected:
    // Powers on with the ROM as "bas522a.rom" and runs until it is set up.
    void start_rom(const std::string &settings = "prefer_fullscreen = 0\n") {
        machine_fixture::SetUp();
        copy_boot_roms();
        std::filesystem::copy_file(VANTROOP_PROBE_KEYS_ROM, dir_ / "bas522a.rom",
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(power_on(settings), 0);
        for (int i = 0; i < 100 && ram(ready) != rom_ready; ++i) run_clocks(100000);
        ASSERT_EQ(ram(ready), rom_ready);
    }

    static uint8_t ram(uint16_t address) { return peek(mem_user_ram_a, address); }
    static unsigned word(uint16_t address) {
        return unsigned{ram(address)} | unsigned{ram(static_cast<uint16_t>(address + 1))} << 8;
    }
    // The typed log: each character the ROM took, in order.
    static std::string typed() {
        std::string text;
        for (unsigned i = 0; i < word(typed_count); ++i)
            text += static_cast<char>(ram(static_cast<uint16_t>(typed_buffer + i)));
        return text;
    }
};

}  // namespace probe_rom
