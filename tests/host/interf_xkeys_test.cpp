// The pass that tells a key typed twice in one millisecond of the X server's
// clock from the server's key repeat, over events made up here (no display).
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <ostream>
#include <vector>

#include "host/interf_xkeys.h"

namespace {

// 'P' a key press, 'R' a release, 'M' a pointer motion.
struct event_plan {
    // Anything other than 'M' or 'P' is built as a release.
    char kind;
    // Ignored for a motion, which has no keycode.
    unsigned keycode;
    unsigned long time;
};

struct pairs_case {
    const char *what;
    std::vector<event_plan> events;
    // One time for each event, in order, motions and unmoved events included.
    std::vector<unsigned long> times_after;
    // The events come in two batches, the second from this one on.
    size_t second_batch = 0;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name, not its raw
// bytes, when a case fails.
void PrintTo(const pairs_case &c, std::ostream *out) { *out << c.what; }

// XEvent is a union, so only the member that fits the kind is filled; the rest stays zero.
XEvent make_event(const event_plan &plan) {
    XEvent event{};
    if (plan.kind == 'M') {
        event.xmotion.type = MotionNotify;
        event.xmotion.time = plan.time;
    } else {
        event.xkey.type = plan.kind == 'P' ? KeyPress : KeyRelease;
        event.xkey.keycode = plan.keycode;
        event.xkey.time = plan.time;
    }
    return event;
}

class SameTimePairs : public ::testing::TestWithParam<pairs_case> {};

TEST_P(SameTimePairs, OnlyAPressRightAfterItsKeysReleaseAtTheSameTimeMovesOn) {
    const pairs_case &c = GetParam();
    std::vector<XEvent> events;
    for (const event_plan &plan : c.events) events.push_back(make_event(plan));
    const int count = static_cast<int>(events.size());
    // Zero means no split: the first call gets all the events and the second a count of 0.
    const int split = c.second_batch == 0 ? count : static_cast<int>(c.second_batch);
    // Both calls share this object, the only link between the batches: a release that ends one can
    // pair with a press that opens the next.
    interf_xkeys_pairing pairing;
    const int moved = interf_xkeys_part_pairs(pairing, events.data(), split) +
                      interf_xkeys_part_pairs(pairing, events.data() + split, count - split);

    std::vector<unsigned long> times;
    int changed = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        // The pass may change times but must leave the type as it was built.
        EXPECT_EQ(events[i].type, make_event(c.events[i]).type) << "event " << i;
        times.push_back(c.events[i].kind == 'M' ? events[i].xmotion.time : events[i].xkey.time);
        if (times.back() != c.events[i].time) ++changed;
    }
    EXPECT_EQ(times, c.times_after);
    // The returned counts must add up to the presses really moved: 2 for "1100", where 5 becomes 6
    // and 20 becomes 21.
    EXPECT_EQ(moved, changed);
}

constexpr unsigned a = 38, b = 56, one = 10, zero = 19;

// A moved press goes one millisecond past its release. In the case typed three times, the press at
// 5 becomes 6 and the release at 6 keeps its time, so the press after it, also at 6, becomes 7.
const pairs_case pairs_cases[] = {
    {"a key typed twice, its release and next press in one millisecond",
     {{'P', a, 10}, {'R', a, 20}, {'P', a, 20}, {'R', a, 30}},
     {10, 20, 21, 30}},
    {"another key pressed in the release's millisecond", {{'R', a, 20}, {'P', b, 20}}, {20, 20}},
    {"the same key pressed a millisecond later", {{'R', a, 20}, {'P', a, 21}}, {20, 21}},
    {"another key's press between", {{'R', a, 20}, {'P', b, 20}, {'P', a, 20}}, {20, 20, 20}},
    {"another key's release between", {{'R', a, 20}, {'R', b, 20}, {'P', a, 20}}, {20, 20, 20}},
    {"a press before the release", {{'P', a, 20}, {'R', a, 20}}, {20, 20}},
    {"1100: two pairs",
     {{'P', one, 0}, {'R', one, 5}, {'P', one, 5}, {'R', one, 10}, {'P', zero, 15}, {'R', zero, 20}, {'P', zero, 20},
      {'R', zero, 25}},
     {0, 5, 6, 10, 15, 20, 21, 25}},
    {"a key typed three times, each release stamped with the press before it",
     {{'P', a, 0}, {'R', a, 5}, {'P', a, 5}, {'R', a, 6}, {'P', a, 6}, {'R', a, 9}},
     {0, 5, 6, 6, 7, 9}},
    {"a release that ends the batch, the press in the next", {{'P', a, 10}, {'R', a, 20}, {'P', a, 20}}, {10, 20, 21},
     2},
    {"a release that ends the events", {{'P', a, 10}, {'R', a, 20}}, {10, 20}},
    {"a pointer motion between: it passes untouched and is no key event",
     {{'R', a, 20}, {'M', 0, 20}, {'P', a, 20}},
     {20, 20, 21}},
};
INSTANTIATE_TEST_SUITE_P(Table, SameTimePairs, ::testing::ValuesIn(pairs_cases));

}  // namespace
