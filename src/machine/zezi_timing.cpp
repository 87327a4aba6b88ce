/*
 * Matches emulated clocks to real time through one shared budget, `actual_clocks`: timer ticks add
 * the clocks real time allows and the loop takes off those it has run. A negative budget means the
 * loop is ahead, and it sleeps in `wait_for_real_time` until a tick, a stop or switching
 * throttling off wakes it. A budget grown too large means it is behind, and the tick discards the
 * excess. The same tick trades video fidelity for speed through `crtc_granularity` and
 * `crtc_clock_division`, while a slower timer measures how long a tick really lasts.
 */
#include "machine/zezi_timing.h"

#include "platform/wait.h"

std::atomic<int32_t> zezi_power_flag{1};
std::atomic<int32_t> zezi_reset_flag{0};
std::atomic<int32_t> is_paused{0};
std::atomic<int32_t> do_throttle{0};

std::atomic<int64_t> actual_clocks{0};
// Zero when the loop has not been waiting; otherwise a tick count that starts at 1 and is compared
// with `lag_point`.
std::atomic<uint32_t> is_wait{0};
std::atomic<uint32_t> crtc_granularity{1};
std::atomic<uint8_t> crtc_clock_division{1};
uint32_t temp_crtc_granularity = 1;
uint8_t temp_crtc_clock_division = 1;
std::atomic<uint64_t> throttle_call_count{0};
std::atomic<int32_t> sync_point{0};
std::atomic<int32_t> overlook_timer_firstcall{1};
int64_t loop_unsettled_clocks = 0;

std::atomic<uint32_t> timer_period_x{1};
std::atomic<uint32_t> max_crtc_granularity{128};
std::atomic<uint8_t> max_crtc_clock_division{16};
// Nanoseconds per emulated clock: the tick divides its own length in nanoseconds by this.
std::atomic<uint32_t> clock_period{296};
std::atomic<uint32_t> max_clockovr{60000};
std::atomic<uint32_t> max_clockovr_pb{50000};
std::atomic<uint32_t> catchup_point{500};
std::atomic<uint32_t> lag_point{2};

// The control file's rows write here, not into the atomics, so a running tick sees new values only
// once they are applied.
timing_settings zezi_timing;

// The clock division doubles while below its maximum and is held in 8 bits,
// so the maximum stays at 128: the division never passes 255 nor becomes 0.
setdat zezi_setdat[] = {
    {"timer_period", &zezi_timing.timer_period, setdat_uint32, 1, 50},
    {"max_crtc_granularity", &zezi_timing.max_crtc_granularity, setdat_uint32, 1, 512},
    {"max_crtc_clock_div", &zezi_timing.max_crtc_clock_div, setdat_uint8, 1, 128},
    {"clock_period", &zezi_timing.clock_period, setdat_uint32, 10, 10000},
    {"max_clockovr", &zezi_timing.max_clockovr, setdat_uint32, 100, 200000},
    {"max_clockovr_pb", &zezi_timing.max_clockovr_pb, setdat_uint32, 100, 200000},
    {"catchup_point", &zezi_timing.catchup_point, setdat_uint32, 100, 200000},
    {"lag_point", &zezi_timing.lag_point, setdat_uint32, 2, 100},
    {},
};

namespace {
constexpr auto relaxed = std::memory_order_relaxed;

// Fewer ticks than this in a two-second window say nothing trustworthy about
// the tick period (the longest period, 50 ms, gives 40).
constexpr uint64_t min_recalibration_ticks = 20;
// Must match the interval at which `overlook_timer` is called: 2386362 timer ticks at 1193 to the
// millisecond are about 2000 ms.
constexpr uint64_t recalibration_window_ns = 2000000000;

// Changed by every tick, by switching speed emulation off and by a stop:
// the loop sleeps on it while it waits for real time.
platform_wake_word throttle_wake;
}  // namespace

void apply_timing_settings(const timing_settings &s) {
    timer_period_x.store(s.timer_period, relaxed);
    max_crtc_granularity.store(s.max_crtc_granularity, relaxed);
    max_crtc_clock_division.store(s.max_crtc_clock_div, relaxed);
    clock_period.store(s.clock_period, relaxed);
    max_clockovr.store(s.max_clockovr, relaxed);
    max_clockovr_pb.store(s.max_clockovr_pb, relaxed);
    catchup_point.store(s.catchup_point, relaxed);
    lag_point.store(s.lag_point, relaxed);
}

// Leaves `timer_period_x` at 1, still in milliseconds. Until it is scaled or measured, a tick adds
// 1 / 296 = 0 clocks.
void reset_timing_state() {
    zezi_power_flag.store(1, relaxed);
    zezi_reset_flag.store(0, relaxed);
    is_paused.store(0, relaxed);
    do_throttle.store(0, relaxed);
    actual_clocks.store(0, relaxed);
    is_wait.store(0, relaxed);
    crtc_granularity.store(1, relaxed);
    crtc_clock_division.store(1, relaxed);
    temp_crtc_granularity = 1;
    temp_crtc_clock_division = 1;
    throttle_call_count.store(0, relaxed);
    sync_point.store(0, relaxed);
    overlook_timer_firstcall.store(1, relaxed);
    loop_unsettled_clocks = 0;
    zezi_timing = timing_settings{};
    apply_timing_settings(zezi_timing);
}

[[gnu::noinline, gnu::cold]] void wait_for_real_time() {
    // The test below reads only the shared budget, so the clocks the loop still holds privately
    // have to come off it first.
    settle_loop_clocks();
    is_wait.store(1, relaxed);
    for (;;) {
        // Read before the test, so that a wake coming after it is not missed.
        const uint32_t seen = throttle_wake.current();
        if (actual_clocks.load(relaxed) >= 0 || !do_throttle.load(relaxed) || !zezi_power_flag.load(relaxed)) return;
        throttle_wake.wait(seen);
    }
}

namespace {

void throttle_tick() {
    // Set before the pause test, so ticks are signalled during a pause too, though the budget
    // stands still.
    sync_point.store(1, relaxed);
    if (is_paused.load(relaxed)) return;
    // Counted even with throttling off, which keeps the period measurement going at full speed.
    throttle_call_count.fetch_add(1, relaxed);
    if (!do_throttle.load(relaxed)) return;

    const uint32_t period = clock_period.load(relaxed);
    // Whole clocks only: 1000000 ns / 296 gives 3378, and the remainder is dropped.
    const int64_t tick_clocks = period == 0 ? 0 : timer_period_x.load(relaxed) / period;
    const int64_t budget = actual_clocks.fetch_add(tick_clocks, relaxed) + tick_clocks;

    // Behind: drop the excess and lower the video fidelity one step. The
    // cut-back value never exceeds the limit, or the budget would stay above
    // it and the loop would never wait again.
    const int64_t limit = max_clockovr.load(relaxed);
    if (budget > limit) {
        const int64_t cut_back = max_clockovr_pb.load(relaxed);
        actual_clocks.store(cut_back < limit ? cut_back : limit, relaxed);
        const uint32_t granularity = crtc_granularity.load(relaxed);
        const uint8_t division = crtc_clock_division.load(relaxed);
        if (granularity < max_crtc_granularity.load(relaxed)) {
            crtc_granularity.store(granularity + 1, relaxed);
        } else if (division < max_crtc_clock_division.load(relaxed)) {
            // The two values step like digits: with a maximum granularity of 128, granularity 128
            // at division 1 is followed by granularity 1 at division 2.
            crtc_granularity.store(1, relaxed);
            crtc_clock_division.store(static_cast<uint8_t>(division * 2), relaxed);
        }
    }

    // Ahead: after `lag_point` ticks of waiting, raise the video fidelity one step.
    const uint32_t waiting = is_wait.load(relaxed);
    if (waiting == 0) return;
    // With a `lag_point` of 2, the first tick raises the count from 1 to 2 and the second takes
    // the step.
    if (waiting < lag_point.load(relaxed)) {
        is_wait.store(waiting + 1, relaxed);
        return;
    }
    const uint32_t granularity = crtc_granularity.load(relaxed);
    const uint8_t division = crtc_clock_division.load(relaxed);
    if (granularity > 1) {
        crtc_granularity.store(granularity - 1, relaxed);
    } else if (division > 1) {
        // Exact reverse of the step down: granularity 1 at division 2 goes back to the maximum
        // granularity at division 1. At 1 and 1 nothing is left to raise.
        crtc_granularity.store(max_crtc_granularity.load(relaxed), relaxed);
        crtc_clock_division.store(static_cast<uint8_t>(division >> 1), relaxed);
    }
    // Back to 1, not 0, so a wait that goes on earns a further step after another `lag_point`
    // ticks.
    is_wait.store(1, relaxed);
}

}  // namespace

// The wake stays outside `throttle_tick` because that returns early in several places, and a
// sleeping loop must recheck its conditions after each tick.
void speed_throttle() {
    throttle_tick();
    throttle_wake.change_and_wake();
}

void speed_throttle_end() {}

void overlook_timer() {
    if (is_paused.load(relaxed)) {
        // A window containing a pause holds too few ticks for its length, so the next call must
        // not measure from it either.
        overlook_timer_firstcall.store(1, relaxed);
    } else if (overlook_timer_firstcall.load(relaxed)) {
        // The first window may have begun at any moment; this call only clears the count so that
        // the next one covers a full window.
        overlook_timer_firstcall.store(0, relaxed);
    } else {
        const uint64_t ticks = throttle_call_count.load(relaxed);
        if (ticks >= min_recalibration_ticks) {
            // 1600 ticks in two seconds give a period of 1250000 ns. The minimum tick count caps
            // the result at 100000000, well within 32 bits.
            timer_period_x.store(static_cast<uint32_t>(recalibration_window_ns / ticks), relaxed);
        }
    }
    throttle_call_count.store(0, relaxed);
}

void overlook_timer_end() {}

void stop_emulator(module_data *) {
    // The flag goes first: a loop woken before it changed could read the old value and sleep
    // again.
    zezi_power_flag.store(0, relaxed);
    throttle_wake.change_and_wake();
}

void timer_speed_emul_on(module_data *) {
    do_throttle.store(1, relaxed);
    // Both halves of the budget are cleared, so clocks run without throttling count neither as a
    // lead nor as a debt.
    actual_clocks.store(0, relaxed);
    loop_unsettled_clocks = 0;
    crtc_granularity.store(temp_crtc_granularity, relaxed);
    crtc_clock_division.store(temp_crtc_clock_division, relaxed);
}

void timer_speed_emul_off(module_data *) {
    do_throttle.store(0, relaxed);
    actual_clocks.store(0, relaxed);
    loop_unsettled_clocks = 0;
    throttle_wake.change_and_wake();
    // Saved before the maximums overwrite them; `timer_speed_emul_on` puts them back. While
    // throttling is off the tick returns before its fidelity steps, so the maximums stay in force.
    temp_crtc_granularity = crtc_granularity.load(relaxed);
    temp_crtc_clock_division = crtc_clock_division.load(relaxed);
    crtc_granularity.store(max_crtc_granularity.load(relaxed), relaxed);
    crtc_clock_division.store(max_crtc_clock_division.load(relaxed), relaxed);
}

void set_reset_flag(module_data *) { zezi_reset_flag.store(1, relaxed); }
void clear_reset_flag(module_data *) { zezi_reset_flag.store(0, relaxed); }
void pause_emulation(module_data *) { is_paused.store(1, relaxed); }
void restart_emulation(module_data *) { is_paused.store(0, relaxed); }

int zezi_read_timing_settings(const char *control_file) {
    setdat *const tables[] = {zezi_setdat, nullptr};
    const int result =
        load_config_file(control_file, tables, [] { return zezi_power_flag.load(std::memory_order_relaxed) == 0; });
    // On failure the running settings keep their earlier values.
    if (result != 0) return result;
    apply_timing_settings(zezi_timing);
    // Has to follow the apply, which stores milliseconds. The table's longest period, 50 ms,
    // becomes 50000000 and fits 32 bits.
    timer_period_x.store(timer_period_x.load(relaxed) * 1000000u, relaxed);  // ms to ns
    return 0;
}
