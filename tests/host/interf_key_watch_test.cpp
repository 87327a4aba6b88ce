// The watch of what the machine's software does with the keys, on its own:
// the test plays the CRT controller's counts and the clock.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "host/interf_key_watch.h"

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
    // The machine's idle poll (a read of R16, no update cycle) at `at`, and looks every 200 clocks after it until `until`.
    void idle_poll(uint64_t at, uint64_t until) {
        look_at(at - 1);
        ++cnt_lpen;
        for (uint64_t t = at; t < until; t += 200) look_at(t);
    }
    // Idle polls `apart` clocks apart from `from`, `count` of them; the clock ends `apart` after the last.
    void idle_polls(uint64_t from, uint64_t apart, int count) {
        for (int i = 0; i < count; ++i) idle_poll(from + i * apart, from + (i + 1) * apart);
    }
    void press(int k) {
        down |= interf_key_mask{1} << k;
        watch.pressed(k, clock);
    }
    void found(int k) { feedrfsh[16 * k] = 1; }
};

TEST_F(KeyWatch, WaitsForAKeyAfterFourIdlePollsCloseTogether) {
    EXPECT_FALSE(watch.waits_for_key(0));
    EXPECT_FALSE(watch.polls_idly(0));
    idle_polls(10000, 1000, 3);
    EXPECT_FALSE(watch.waits_for_key(clock));
    EXPECT_TRUE(watch.polls_idly(clock));
    idle_poll(13000, 13400);
    EXPECT_FALSE(watch.waits_for_key(clock)) << "a read counts as a poll once 512 clocks pass with no update cycle";
    look_at(13512);
    EXPECT_TRUE(watch.waits_for_key(clock));
    // Until the polls stop for longer than 8000 clocks.
    EXPECT_TRUE(watch.waits_for_key(13000 + 8000));
    EXPECT_FALSE(watch.waits_for_key(13000 + 8001));
}

TEST_F(KeyWatch, PollsFurtherApartOrAnUpdateCycleBreakTheRun) {
    idle_polls(10000, 8000, 4);
    EXPECT_TRUE(watch.waits_for_key(clock - 8000 + 600));
    watch.reset();
    // Far apart, as the break checks of a busy program.
    idle_polls(10000, 8200, 10);
    EXPECT_FALSE(watch.waits_for_key(clock - 8200 + 600));
    EXPECT_TRUE(watch.polls_idly(clock));
    // An update cycle (a key probed or searched) starts the run again.
    idle_polls(200000, 1000, 3);
    ++cnt_update;
    look_at(clock + 1);
    idle_polls(clock + 1000, 1000, 3);
    EXPECT_FALSE(watch.waits_for_key(clock - 400));
    idle_polls(clock, 1000, 1);
    EXPECT_TRUE(watch.waits_for_key(clock - 400));
}

TEST_F(KeyWatch, AReadJustBeforeAnUpdateCycleIsNoIdlePoll) {
    // A scan that reads R16 before each key's update cycle: never an idle poll.
    for (uint64_t t = 1000; t < 2000000; t += 150) {
        ++cnt_lpen;
        look_at(t);
        ++cnt_update;
        look_at(t + 100);
    }
    EXPECT_FALSE(watch.polls_idly(clock));
    // The same with the update cycle 511 clocks after the read; then one 512 after.
    watch.reset();
    look_at(clock + 1);
    for (int i = 0; i < 8; ++i) {
        ++cnt_lpen;
        look_at(clock + 1);
        look_at(clock + 510);
        ++cnt_update;
        look_at(clock + 1);
    }
    EXPECT_FALSE(watch.polls_idly(clock));
    ++cnt_lpen;
    look_at(clock + 1);
    look_at(clock + 512);
    EXPECT_TRUE(watch.polls_idly(clock));
}

TEST_F(KeyWatch, PollsOverALongLookCountOnce) {
    // The first look after a long while with no look sees many reads, but not how far apart they were.
    look_at(0);
    cnt_lpen = 100;
    look_at(500000);
    look_at(500600);
    EXPECT_FALSE(watch.waits_for_key(clock));
    idle_polls(501000, 1000, 2);
    EXPECT_FALSE(watch.waits_for_key(clock - 400));
    idle_polls(clock, 1000, 1);
    EXPECT_TRUE(watch.waits_for_key(clock - 400));
}

TEST_F(KeyWatch, IdlePollsCountAsLateForTwoHundredMilliseconds) {
    idle_polls(1000, 1000, 1);
    const uint64_t poll_look = 1000;
    EXPECT_TRUE(watch.polls_idly(poll_look + 674999));
    EXPECT_FALSE(watch.polls_idly(poll_look + 675000));
}

TEST_F(KeyWatch, AKeyIsDecodedWhenFoundTwice) {
    press(2);
    found(2);
    look_at(100);
    EXPECT_FALSE(watch.decoded(2, clock));
    found(2);
    look_at(200);
    EXPECT_TRUE(watch.decoded(2, clock));
}

struct give_up_case {
    const char *what;
    bool found_once;
    uint32_t misses, refreshes;
    uint64_t held;
    bool given_up;
};
class KeyWatchGiveUp : public KeyWatch, public ::testing::WithParamInterface<give_up_case> {};

TEST_P(KeyWatchGiveUp, OnlyAKeyNeverFoundIsGivenUpBeforeTheHoldLimit) {
    const give_up_case &c = GetParam();
    look_at(1000);
    press(2);
    if (c.found_once) found(2);
    cnt_update = c.misses + (c.found_once ? 1 : 0);
    look_at(1100);
    for (uint32_t i = 0; i < c.refreshes; ++i) {
        feedback[2 * 16] = 1;
        look_at(clock + 10);
    }
    EXPECT_EQ(watch.decoded(2, 1000 + c.held), c.given_up);
}
const give_up_case give_up_cases[] = {
    {"255 update cycles that found nothing", false, 255, 0, 2000, false},
    {"256 update cycles that found nothing", false, 256, 0, 2000, true},
    {"24 refresh passes", false, 0, 24, 2000, false},
    {"25 refresh passes", false, 0, 25, 2000, true},
    {"found once, then misses and refreshes", true, 10000, 1000, 2000, false},
    {"found once, held one clock short of 10 s", true, 0, 0, 33749999, false},
    {"found once, held 10 s", true, 0, 0, 33750000, true},
    {"never found, held 10 s", false, 0, 0, 33750000, true},
};
INSTANTIATE_TEST_SUITE_P(Ways, KeyWatchGiveUp, ::testing::ValuesIn(give_up_cases),
                         [](const ::testing::TestParamInfo<give_up_case> &tested) {
                             std::string name;
                             for (const char *p = tested.param.what; *p != '\0'; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

TEST_F(KeyWatch, AKeyIsSeenUpAfterAScansWorthOfUpdateCyclesOrASecond) {
    EXPECT_TRUE(watch.release_seen(2, 0)) << "a key never let go";
    look_at(1000);
    press(2);
    watch.released(2, 2000);
    cnt_update = 99;
    look_at(2100);
    EXPECT_FALSE(watch.release_seen(2, 2100));
    cnt_update = 1;
    look_at(2200);
    EXPECT_TRUE(watch.release_seen(2, 2200));
    // With no update cycles: 1 s after the release.
    watch.released(2, 10000);
    EXPECT_FALSE(watch.release_seen(2, 10000 + 3374999));
    EXPECT_TRUE(watch.release_seen(2, 10000 + 3375000));
}

}  // namespace
