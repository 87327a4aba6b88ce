// Sound decisions at sync points, seen through the speaker layer's recorder.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/interf_snd.h"
#include "interf_fixture.h"
#include "param_names.h"
#include "platform/speaker.h"

namespace {

using interf_test::HeadlessInterf;

// A sync point every 1 ms of emulated time at 296 ns a clock.
constexpr uint64_t sync_clocks = 3378;
// Leading silence that makes the first edge of a train measure a long period.
constexpr uint64_t lead_in = 30000;

class Sound : public HeadlessInterf {
protected:
    uint8_t bit = 0;
    uint64_t clock = 0;

    void start_sound(const std::string &settings = "") {
        control_text += settings;
        ASSERT_EQ(start(), 0);
        record->pins8[interf_pin8_sound_bit] = &bit;
        speaker_start_recording();
    }
    void TearDown() override {
        speaker_stop_recording();
        HeadlessInterf::TearDown();
    }

    // Passes of at most 4 clocks; the pass that reaches a sync boundary carries the sync flag.
    void advance(uint64_t clocks) {
        while (clocks > 0) {
            const uint64_t to_sync = sync_clocks - clock % sync_clocks;
            uint64_t step = clocks < 4 ? clocks : 4;
            if (step > to_sync) step = to_sync;
            interf_cycle(record, static_cast<uint16_t>(step), 1, step == to_sync ? 1 : 0);
            clock += step;
            clocks -= step;
        }
    }
    void level(uint8_t value) {
        bit = value;
        record->handlers[interf_hnd_speaker_state_change](record);
    }
    // Square-wave periods; each ends with the rising edge that measures it (the bit starts high).
    void periods(std::initializer_list<uint64_t> lengths) {
        for (uint64_t length : lengths) {
            advance(length / 2);
            level(0);
            advance(length - length / 2);
            level(0x40);
        }
    }
    void steady(uint64_t length, int count) {
        for (int i = 0; i < count; ++i) periods({length});
    }
    // A silence long enough to measure as a click, ended by a rising edge.
    void lead_in_edge() {
        level(0);
        advance(lead_in);
        level(0x40);
    }
    // The clock of the first sync point after `t`.
    static uint64_t sync_after(uint64_t t) { return (t / sync_clocks + 1) * sync_clocks; }

    static std::vector<uint32_t> settings() {
        std::vector<uint32_t> hz;
        for (size_t i = 0; i < speaker_recorded_count(); ++i) hz.push_back(speaker_recorded()[i].hz);
        return hz;
    }
    static uint64_t clock_of(size_t index) { return speaker_recorded()[index].clock; }
};

struct train_case {
    uint64_t period;
    uint32_t hz;
};
const train_case train_cases[] = {{3356, 999}, {3380, 992}, {6000, 559}, {1000, 3355}};

class SoundTrain : public Sound, public ::testing::WithParamInterface<train_case> {};

// A steady train of known period after a silence: the first edge clicks, the
// second sets the tone at the next sync point, and two periods after the last
// edge the speaker is silenced.
TEST_P(SoundTrain, PlaysItsFrequencyThenStops) {
    const train_case &c = GetParam();
    start_sound("snd_clock_period_snd = 298\n");
    lead_in_edge();
    const uint64_t click_edge = clock;
    steady(c.period, 40);
    const uint64_t last_edge = clock;
    advance(4 * c.period + 3 * sync_clocks);
    ASSERT_EQ(settings(), (std::vector<uint32_t>{1, c.hz, 0}));
    EXPECT_EQ(clock_of(0), sync_after(click_edge));
    EXPECT_EQ(clock_of(1), sync_after(click_edge + c.period));
    // The tone ends at the first sync point more than two periods after the
    // last edge; the speaker is silenced at the one after that.
    EXPECT_EQ(clock_of(2), sync_after(last_edge + 2 * c.period) + sync_clocks);
}

INSTANTIATE_TEST_SUITE_P(Periods, SoundTrain, ::testing::ValuesIn(train_cases),
                         [](const ::testing::TestParamInfo<train_case> &tested) {
                             return "Period" + std::to_string(tested.param.period);
                         });

// Tolerance 1/2 on a played period of 4000 clocks (838 Hz at 298 ns).
TEST_F(Sound, TolerancePeriodsAroundThePlayedOne) {
    start_sound("snd_clock_period_snd = 298\n");
    lead_in_edge();
    steady(4000, 2);
    ASSERT_EQ(settings(), (std::vector<uint32_t>{1, 838}));

    // The same period, and a shorter one down to half of it: nothing changes.
    periods({4000});
    steady(2001, 3);
    EXPECT_EQ(settings(), (std::vector<uint32_t>{1, 838}));
    EXPECT_EQ(interf_snd_clkcycle_cnt_b, 2001u);

    // Shorter than half the played one (2001 / 2 = 1000): the new tone at the next sync point.
    periods({999});
    const uint64_t short_edge = clock;
    steady(999, 4);
    ASSERT_EQ(settings(), (std::vector<uint32_t>{1, 838, 3359}));
    EXPECT_EQ(clock_of(2), sync_after(short_edge));

    // A lower pitch (1020 clocks, 3289 Hz): taken one sync point later, while
    // the played period stays the old one.
    periods({1020});
    const uint64_t lower_edge = clock;
    EXPECT_EQ(interf_snd_clkcycle_cnt_b, 999u);
    EXPECT_EQ(interf_snd_freq, 3289u);
    steady(1020, 8);
    ASSERT_EQ(settings(), (std::vector<uint32_t>{1, 838, 3359, 3289}));
    EXPECT_EQ(clock_of(3), sync_after(lower_edge) + sync_clocks);
}

struct tolerance_case {
    const char *what;
    uint64_t count, played;
    uint32_t numer, denom;
    bool within;
};
const tolerance_case tolerance_cases[] = {
    {"same period at 1/2", 4000, 4000, 1, 2, true},
    {"half the period at 1/2", 2000, 4000, 1, 2, true},
    {"below half at 1/2", 1999, 4000, 1, 2, false},
    {"one and a half at 1/2", 6000, 4000, 1, 2, true},
    {"above one and a half at 1/2", 6001, 4000, 1, 2, false},
    {"nothing played", 5, 0, 1, 2, false},
    // A tolerance of one and more has no lower bound (no wrap of denom - numer).
    {"one clock at 3/2", 1, 4000, 3, 2, true},
    {"two and a half at 3/2", 10000, 4000, 3, 2, true},
    {"above two and a half at 3/2", 10001, 4000, 3, 2, false},
    {"one clock at 255/255", 1, 4000, 255, 255, true},
    {"one clock at 255/1", 1, 4000, 255, 1, true},
    {"256 times at 255/1", 1024000, 4000, 255, 1, true},
};

class SoundTolerance : public ::testing::TestWithParam<tolerance_case> {};

TEST_P(SoundTolerance, BoundsOfThePlayedPeriod) {
    const tolerance_case &c = GetParam();
    EXPECT_EQ(interf_snd_within_tolerance(c.count, c.played, c.numer, c.denom), c.within)
        << c.count << " against " << c.played << " at " << c.numer << "/" << c.denom;
}

INSTANTIATE_TEST_SUITE_P(Bounds, SoundTolerance, ::testing::ValuesIn(tolerance_cases), name_from_what());

// A tolerance above 1 keeps a steady tone steady instead of re-programming it after every edge.
TEST_F(Sound, WideToleranceKeepsASteadyTone) {
    start_sound("snd_freq_count_error_numer = 3\nsnd_freq_count_error_denom = 2\n");
    lead_in_edge();
    steady(3356, 30);
    EXPECT_EQ(settings(), (std::vector<uint32_t>{1, 999}));
}

// Below the lowest tone every edge gives a click, and the click is never silenced.
TEST_F(Sound, SlowWaveClicksAfterEachEdge) {
    start_sound("snd_min_freq = 200\n");
    lead_in_edge();
    steady(20000, 6);  // about 167 Hz
    advance(100000);
    EXPECT_EQ(settings(), std::vector<uint32_t>(7, 1));
    for (size_t i = 1; i < speaker_recorded_count(); ++i) EXPECT_NEAR(double(clock_of(i) - clock_of(i - 1)), 20000, sync_clocks);
}

TEST_F(Sound, NoEdgesOrSoundOffIsSilent) {
    start_sound();
    advance(200 * sync_clocks);
    level(0);  // a falling level alone is no edge
    advance(20 * sync_clocks);
    EXPECT_TRUE(settings().empty());

    interf_snd_turn_snd_off();
    speaker_start_recording();
    lead_in_edge();
    steady(3356, 10);
    advance(lead_in);
    EXPECT_TRUE(settings().empty());
}

TEST_F(Sound, SwitchedOffByTheControlFile) {
    start_sound("do_sound = 0\n");
    lead_in_edge();
    steady(3356, 10);
    EXPECT_TRUE(settings().empty());
    EXPECT_EQ(interf_snd_clkcycle_cnt_a, 0u);
}

// NUM LOCK silences at once and makes edges count for nothing; pressed again,
// sound comes back with a click and then the tone.
TEST_F(Sound, NumLockSwitchesSound) {
    start_sound();
    lead_in_edge();
    steady(3356, 5);
    ASSERT_EQ(settings().size(), 2u);
    interf_signal_event(interf_snd_toggle_flag);
    const uint64_t pressed = clock;
    advance(4);
    ASSERT_EQ(settings().size(), 3u);
    EXPECT_EQ(settings()[2], 0u);
    EXPECT_EQ(clock_of(2), pressed + 4);
    EXPECT_EQ(interf_snd_sndon, 0);
    steady(3356, 10);
    EXPECT_EQ(settings().size(), 3u);

    // Back on: the tone cut off by the switch ends by itself (one more silence),
    // then the next edges click and play again.
    interf_signal_event(interf_snd_toggle_flag);
    lead_in_edge();
    steady(3356, 3);
    EXPECT_EQ(settings(), (std::vector<uint32_t>{1, 999, 0, 0, 1, 999}));
}

TEST_F(Sound, ClockCountFallsBackAtItsCeiling) {
    start_sound("snd_max_clock_cnnt = 10000\nsnd_max_clock_cnnt_reset = 5000\n");
    advance(10000);
    EXPECT_EQ(interf_snd_clkcycle_cnt_a, 10000u);
    advance(4);
    EXPECT_EQ(interf_snd_clkcycle_cnt_a, 5000u);
    advance(1000000);
    EXPECT_GE(interf_snd_clkcycle_cnt_a, 5000u);
    EXPECT_LE(interf_snd_clkcycle_cnt_a, 10000u);
}

TEST_F(Sound, HeadlessSpeakerNeverOpensAStream) {
    start_sound();
    speaker_stop_recording();
    advance(10 * sync_clocks);
    interf_snd_sound(1000);
    advance(10 * sync_clocks);
    EXPECT_FALSE(speaker_is_playing());
}

struct wave_case {
    uint32_t hz;
    int edges;  // level changes in one second
};
const wave_case wave_cases[] = {{1000, 2000}, {440, 880}, {1, 2}, {0, 0}, {30000, 0}};

class SpeakerWave : public ::testing::TestWithParam<wave_case> {};

TEST_P(SpeakerWave, SquareWaveOfTheSetFrequency) {
    const wave_case &c = GetParam();
    constexpr uint32_t rate = 44100;
    std::vector<uint8_t> samples(rate);
    uint32_t phase = 0x40000000u;  // away from a level change at either end
    // In two calls, so that the phase must carry across.
    speaker_fill_wave(samples.data(), rate / 3, c.hz, rate, phase);
    speaker_fill_wave(samples.data() + rate / 3, rate - rate / 3, c.hz, rate, phase);
    int changes = 0;
    int high = 0;
    for (size_t i = 1; i < samples.size(); ++i) changes += samples[i] != samples[i - 1];
    for (uint8_t s : samples) high += s > 128;
    EXPECT_NEAR(changes, c.edges, 1);
    if (c.edges > 0) {
        EXPECT_NEAR(high, rate / 2, rate / 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Frequencies, SpeakerWave, ::testing::ValuesIn(wave_cases),
                         [](const ::testing::TestParamInfo<wave_case> &tested) {
                             return std::to_string(tested.param.hz) + "Hz";
                         });

}  // namespace
