// The boot ROM's beeps through PIO port B bit 6 reach the PC speaker as tones.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/rom/boot_rom.h"
#include "machine/zezi_timing.h"
#include "machine_fixture.h"
#include "platform/speaker.h"

namespace {

// About 1 ms of emulated time at 296 ns a clock, in passes of 4 clocks: the
// test gives the sync flag as the loop's 1 ms tick would.
constexpr uint64_t passes_per_tick = 844;

class SoundE2e : public machine_fixture {
protected:
    void SetUp() override {
        machine_fixture::SetUp();
        copy_boot_roms();
    }
    void start(const std::string &settings = "prefer_fullscreen = 0\n") {
        ASSERT_EQ(power_on(settings), 0);
        speaker_start_recording();
    }
    void TearDown() override {
        speaker_stop_recording();
        machine_fixture::TearDown();
    }
    static void run_ticks(uint64_t ticks) {
        for (uint64_t i = 0; i < ticks; ++i) {
            sync_point.store(1, std::memory_order_relaxed);
            microbee_run_passes(passes_per_tick);
        }
    }
    static uint8_t ram(uint16_t address) { return peek(mem_user_ram_a, address); }
    static void set_key(unsigned key, uint8_t down) { set_lpen_key(key, down); }

    // The settings recorded from index `from` on.
    static std::vector<speaker_setting> recorded(size_t from = 0) {
        return {speaker_recorded() + from, speaker_recorded() + speaker_recorded_count()};
    }

    // One beep: the tone, then silence. The first edge after a silence measures
    // a long period: a click, when a sync point comes before the second edge
    // (always, for periods longer than the tick). The loop's 4-clock passes make
    // every few periods measure 4 clocks longer, a whole Hz lower, which sets the
    // tone again one sync point later.
    static void expect_beep(std::vector<speaker_setting> beep, bool click_first, uint32_t min_hz, uint32_t max_hz,
                            uint64_t min_clocks, uint64_t max_clocks) {
        ASSERT_FALSE(beep.empty());
        if (click_first) {
            EXPECT_EQ(beep.front().hz, 1u);
        }
        if (beep.front().hz == 1) beep.erase(beep.begin());
        ASSERT_GE(beep.size(), 2u);
        for (size_t i = 0; i + 1 < beep.size(); ++i) {
            EXPECT_GE(beep[i].hz, min_hz) << i;
            EXPECT_LE(beep[i].hz, max_hz) << i;
        }
        EXPECT_EQ(beep.back().hz, 0u);
        const uint64_t length = beep.back().clock - beep.front().clock;
        EXPECT_GE(length, min_clocks);
        EXPECT_LE(length, max_clocks);
    }
};

TEST_F(SoundE2e, StartUpBeepAndKeyBeep) {
    start();
    run_ticks(1200);
    ASSERT_EQ(ram(bootrom_boot_state), bootrom_boot_ready);
    ASSERT_EQ(ram(bootrom_beep_count), 1);
    EXPECT_EQ(speaker_recorded_dropped(), 0u);
    // About 1 kHz for 0.1 s (100 periods of some 3385 clocks).
    expect_beep(recorded(), true, 950, 1050, 320000, 360000);

    const size_t before = speaker_recorded_count();
    set_key(1, 1);  // "a"
    run_ticks(150);
    set_key(1, 0);
    run_ticks(150);
    ASSERT_EQ(ram(bootrom_key_count), 1);
    ASSERT_EQ(ram(bootrom_beep_count), 2);
    // About 2 kHz for 15 ms (30 periods of some 1695 clocks).
    expect_beep(recorded(before), false, 1900, 2100, 45000, 60000);
}

TEST_F(SoundE2e, NoBeepWithSoundOff) {
    start("prefer_fullscreen = 0\ndo_sound = 0\n");
    run_ticks(1200);
    ASSERT_EQ(ram(bootrom_beep_count), 1);
    EXPECT_EQ(speaker_recorded_count(), 0u);
}

}  // namespace
