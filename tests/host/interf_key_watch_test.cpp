// The watch of what the machine's software does with the keys, on its own:
// the test plays the CRT controller's counts and the clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/interf_key_watch.h"
#include "param_names.h"

namespace {

class KeyWatch : public ::testing::Test {
protected:
    std::vector<uint8_t> pressed = std::vector<uint8_t>(1024);
    std::vector<uint8_t> feedback = std::vector<uint8_t>(1024);
    std::vector<uint8_t> feedrfsh = std::vector<uint8_t>(1024);
    uint32_t cnt_lpen = 0, cnt_update = 0;
    interf_key_tables tables{pressed.data(), feedback.data(), feedrfsh.data(), &cnt_lpen, &cnt_update};
    interf_key_watch watch;
    uint64_t clock = 0;
    interf_key_mask down = 0;

    // The clock moves to `at` and the keyboard looks.
    void look_at(uint64_t at) {
        clock = at;
        watch.look(tables, down, clock);
    }
    // Looks every 200 clocks from the clock to `until`.
    void looks_until(uint64_t until) {
        while (clock + 200 <= until) look_at(clock + 200);
    }
    // An idle poll (a read of R16, no update cycle) just before the look at `at`.
    void idle_poll(uint64_t at) {
        looks_until(at);
        ++cnt_lpen;
        look_at(at);
    }
    // Idle polls `apart` clocks apart from `from`, `count` of them, the looks going on to `apart` after the last.
    void idle_polls(uint64_t from, uint64_t apart, int count) {
        for (int i = 0; i < count; ++i) idle_poll(from + i * apart);
        looks_until(clock + apart);
    }
    // Idle polls with gaps that repeat `pattern`, for `clocks`.
    void idle_poll_pattern(const std::vector<uint64_t> &pattern, uint64_t clocks) {
        const uint64_t end = clock + clocks;
        for (size_t i = 0; clock < end; ++i) idle_poll(clock + pattern[i % pattern.size()]);
    }
    // An update cycle (a probe or a search) in the next look.
    void update_cycle() {
        ++cnt_update;
        look_at(clock + 100);
    }
    void press(int k) {
        down |= interf_key_mask{1} << k;
        watch.pressed(k, clock);
    }
    void release(int k) {
        down &= ~(interf_key_mask{1} << k);
        watch.released(k, clock);
    }
    void found(int k) {
        feedrfsh[16 * k] = 1;
        ++cnt_update;
        look_at(clock + 100);
    }
};

TEST_F(KeyWatch, WaitsForAKeyOnceEightIdlePollsCameCloseTogether) {
    EXPECT_FALSE(watch.waits_for_key(0));
    idle_polls(10000, 992, 7);
    EXPECT_FALSE(watch.waits_for_key(clock)) << "seven polls";
    idle_poll(10000 + 7 * 992);
    EXPECT_FALSE(watch.waits_for_key(clock)) << "a read counts as a poll once 512 clocks pass with no update cycle";
    look_at(clock + 511);
    EXPECT_FALSE(watch.waits_for_key(clock));
    look_at(clock + 1);
    EXPECT_TRUE(watch.waits_for_key(clock));
    // While it goes on polling; and no longer once the polls stop.
    const uint64_t first = clock + 480;
    idle_polls(first, 992, 20);
    EXPECT_TRUE(watch.waits_for_key(clock));
    const uint64_t last_counted = first + 19 * 992;
    EXPECT_TRUE(watch.waits_for_key(last_counted + 4200));
    EXPECT_FALSE(watch.waits_for_key(last_counted + 4201));
}

struct wait_case {
    const char *what;
    std::vector<uint64_t> gaps;  // between idle polls, repeating
    bool waits;
};
class KeyWatchWaits : public KeyWatch, public ::testing::WithParamInterface<wait_case> {};

// The machine's BASIC in each of its states, its idle polls as far apart as
// measured: only the editors wait.
TEST_P(KeyWatchWaits, TellsTheEditorsWaitFromARunningProgramsBreakChecks) {
    const wait_case &c = GetParam();
    look_at(5000);
    idle_poll_pattern(c.gaps, 2000000);
    bool waited = false, always = true;
    for (int i = 0; i < 200; ++i) {
        idle_poll_pattern(c.gaps, 20000);
        waited = waited || watch.waits_for_key(clock);
        always = always && watch.waits_for_key(clock);
    }
    EXPECT_EQ(waited, c.waits);
    EXPECT_EQ(always, c.waits);
}
const wait_case wait_cases[] = {
    {"line editor and INPUT", {992}, true},
    {"editor-assembler", {375}, true},
    {"polls 1400 apart", {1400}, true},
    {"polls 1401 apart", {1401}, false},
    {"polls 1400 apart and one 1401", {1400, 1400, 1400, 1400, 1400, 1400, 1401}, false},
    {"a poll close after each far one", {50, 1500}, false},
    {"FOR NEXT", {4240}, false},
    {"GOTO loop", {3194}, false},
    {"keyboard function loop", {3194, 2445, 2192, 6685}, false},
    {"printing the keyboard function", {2132, 1825, 3157}, false},
    {"printing loop", {5304, 3157, 14419}, false},
};
INSTANTIATE_TEST_SUITE_P(States, KeyWatchWaits, ::testing::ValuesIn(wait_cases), name_from_what());

TEST_F(KeyWatch, AnUpdateCycleStartsTheRunAgain) {
    idle_polls(10000, 992, 9);
    ASSERT_TRUE(watch.waits_for_key(clock));
    update_cycle();
    EXPECT_FALSE(watch.waits_for_key(clock));
    idle_polls(clock + 992, 992, 7);
    EXPECT_FALSE(watch.waits_for_key(clock));
    idle_polls(clock, 992, 1);
    EXPECT_TRUE(watch.waits_for_key(clock));
}

TEST_F(KeyWatch, AReadJustBeforeAnUpdateCycleIsNoIdlePoll) {
    // A probe reads R16 and asks for an update cycle 511 clocks later at most: never an idle poll.
    for (int i = 0; i < 20; ++i) {
        ++cnt_lpen;
        look_at(clock + 1);
        look_at(clock + 510);
        update_cycle();
    }
    EXPECT_FALSE(watch.waits_for_key(clock));
    // 512 clocks of quiet after each read: idle polls, 900 apart.
    for (int i = 0; i < 8; ++i) {
        ++cnt_lpen;
        look_at(clock + 1);
        look_at(clock + 512);
        look_at(clock + 387);
    }
    EXPECT_TRUE(watch.waits_for_key(clock));
}

TEST_F(KeyWatch, ReadsOverALongLookStartARunOfTheirOwn) {
    // The first look after a long while with no look sees many reads, but not
    // how far apart they were: they count as one look's polls.
    look_at(0);
    cnt_lpen = 100;
    look_at(500000);
    looks_until(501000);
    idle_polls(501000, 4240, 6);
    EXPECT_FALSE(watch.waits_for_key(clock)) << "a busy program's break checks after the long look";
    watch.reset();
    look_at(0);
    cnt_lpen = 100;
    look_at(500000);
    idle_polls(500992, 992, 6);
    EXPECT_FALSE(watch.waits_for_key(clock));
    idle_polls(clock, 992, 1);
    EXPECT_TRUE(watch.waits_for_key(clock));
}

TEST_F(KeyWatch, AKeyIsDecodedWhenFoundTwice) {
    press(2);
    found(2);
    EXPECT_FALSE(watch.decoded(2));
    found(2);
    EXPECT_TRUE(watch.decoded(2));
    EXPECT_FALSE(watch.given_up(2, clock + 100000000));
    // Found again after a new press: counted afresh.
    press(2);
    EXPECT_FALSE(watch.decoded(2));
}

struct give_up_case {
    const char *what;
    bool found_once;
    int refreshes;
    uint64_t held;
    bool given_up;
};
class KeyWatchGiveUp : public KeyWatch, public ::testing::WithParamInterface<give_up_case> {};

TEST_P(KeyWatchGiveUp, AKeyIsHeldForTheMachineUntilItsLimit) {
    const give_up_case &c = GetParam();
    // The watch has seen a key decoded before, and a search that probed many keys.
    press(5);
    found(5);
    found(5);
    release(5);
    cnt_update = 5000;
    look_at(clock + 100);
    const uint64_t at = clock;
    press(2);
    if (c.found_once) found(2);
    // The screen refresh passes it, other keys are probed and missed.
    for (int i = 0; i < 100; ++i) {
        feedback[2 * 16] = i < c.refreshes ? 1 : 0;
        cnt_update = 50;
        look_at(clock + 200);
    }
    EXPECT_FALSE(watch.decoded(2));
    EXPECT_EQ(watch.given_up(2, at + c.held), c.given_up);
}
const give_up_case give_up_cases[] = {
    {"never found, one clock short of 2 s", false, 100, 6749999, false},
    {"never found, 2 s", false, 100, 6750000, true},
    {"never found, 2 s, 24 refresh passes", false, 24, 6750000, false},
    {"never found, 2 s, 25 refresh passes", false, 25, 6750000, true},
    {"never found, one clock short of 10 s, no refresh pass", false, 0, 33749999, false},
    {"never found, 10 s", false, 0, 33750000, true},
    {"found once, 2 s", true, 100, 6750000, false},
    {"found once, one clock short of 10 s", true, 100, 33749999, false},
    {"found once, 10 s", true, 100, 33750000, true},
};
INSTANTIATE_TEST_SUITE_P(Ways, KeyWatchGiveUp, ::testing::ValuesIn(give_up_cases), name_from_what());

TEST_F(KeyWatch, AKeyIsSeenUpOnceTheKeyRoutineIdlesAfterMissingIt) {
    EXPECT_TRUE(watch.release_seen(2, 0)) << "a key never let go";
    idle_polls(1000, 992, 10);
    press(2);
    found(2);
    found(2);
    release(2);
    // The read after the key's decoding and the polls of a routine that
    // has not looked at the keys since: not yet.
    idle_polls(clock + 992, 992, 3);
    EXPECT_FALSE(watch.release_seen(2, clock));
    // It probes the key and misses; one idle poll after that, then two.
    update_cycle();
    idle_polls(clock + 992, 992, 1);
    EXPECT_FALSE(watch.release_seen(2, clock));
    idle_polls(clock, 992, 1);
    EXPECT_TRUE(watch.release_seen(2, clock));
}

TEST_F(KeyWatch, AKeyIsSeenUpAfterFourScansOfUpdateCyclesOrASecond) {
    look_at(1000);
    press(2);
    found(2);
    found(2);
    watch.released(2, 2000);
    cnt_update = 255;
    look_at(2100);
    EXPECT_FALSE(watch.release_seen(2, 2100));
    update_cycle();
    EXPECT_TRUE(watch.release_seen(2, clock));
    // With no update cycles: 1 s after the release.
    watch.released(2, 10000);
    EXPECT_FALSE(watch.release_seen(2, 10000 + 3374999));
    EXPECT_TRUE(watch.release_seen(2, 10000 + 3375000));
}

}  // namespace
