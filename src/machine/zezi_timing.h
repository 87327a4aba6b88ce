// Real-time speed control: the control flags, the clock budget the loop runs
// against, the timing settings and the two timer callbacks.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/configer.h"
#include "modules/modules.h"

// Control flags. The timer callbacks run on Allegro's timer thread, so every
// variable they share with the loop is atomic; relaxed order is enough for
// these flags and counters.
extern std::atomic<int32_t> zezi_power_flag;
extern std::atomic<int32_t> zezi_reset_flag;
extern std::atomic<int32_t> is_paused;
extern std::atomic<int32_t> do_throttle;

// Loop and timer state.
extern std::atomic<int64_t> actual_clocks;
extern std::atomic<uint32_t> is_wait;
extern std::atomic<uint32_t> crtc_granularity;
extern std::atomic<uint8_t> crtc_clock_division;
extern uint32_t temp_crtc_granularity;
extern uint8_t temp_crtc_clock_division;
extern std::atomic<uint64_t> throttle_call_count;
extern std::atomic<int32_t> sync_point;
extern std::atomic<int32_t> overlook_timer_firstcall;

// Clocks the loop has run since it last took them off `actual_clocks`: a
// locked update of the shared budget in every pass would cost more than the
// rest of the throttle. Touched only on the loop's thread (the speed hooks
// run inside a pass).
extern int64_t loop_unsettled_clocks;
// The budget as the loop sees it.
inline int64_t loop_budget() { return actual_clocks.load(std::memory_order_relaxed) - loop_unsettled_clocks; }
// Takes the clocks run so far off the shared budget.
inline void settle_loop_clocks() {
    if (loop_unsettled_clocks == 0) return;
    actual_clocks.fetch_sub(loop_unsettled_clocks, std::memory_order_relaxed);
    loop_unsettled_clocks = 0;
}
// Sleeps until real time has caught up: the budget is no longer negative,
// speed emulation is switched off or the machine is stopped.
void wait_for_real_time();

// Timing settings, as the timer callbacks and the loop use them.
extern std::atomic<uint32_t> timer_period_x;  // ms in the control file, ns once running
extern std::atomic<uint32_t> max_crtc_granularity;
extern std::atomic<uint8_t> max_crtc_clock_division;
extern std::atomic<uint32_t> clock_period;
extern std::atomic<uint32_t> max_clockovr;
extern std::atomic<uint32_t> max_clockovr_pb;
extern std::atomic<uint32_t> catchup_point;
extern std::atomic<uint32_t> lag_point;

// The timing settings as the control file sets them; `apply_timing_settings`
// hands them to the variables above.
struct timing_settings {
    uint32_t timer_period = 1;
    uint32_t max_crtc_granularity = 128;
    uint8_t max_crtc_clock_div = 16;
    uint32_t clock_period = 296;
    uint32_t max_clockovr = 60000;
    uint32_t max_clockovr_pb = 50000;
    uint32_t catchup_point = 500;
    uint32_t lag_point = 2;
};
extern timing_settings zezi_timing;
extern setdat zezi_setdat[];
void apply_timing_settings(const timing_settings &settings);
// Puts every loop, timer and flag variable back to its start value.
void reset_timing_state();

// Reads the timing settings from the control file and converts the tick
// period to nanoseconds; returns the reader's result.
int zezi_read_timing_settings(const char *control_file);

// Timer callbacks and their end markers.
void speed_throttle();
void speed_throttle_end();
void overlook_timer();
void overlook_timer_end();

// Control hooks, stored in callback slots with a null argument.
void stop_emulator(module_data *);
void timer_speed_emul_on(module_data *);
void timer_speed_emul_off(module_data *);
void set_reset_flag(module_data *);
void clear_reset_flag(module_data *);
void pause_emulation(module_data *);
void restart_emulation(module_data *);

// Speed-throttle period in PC timer ticks (1193 to a millisecond), and the
// recalibration period.
constexpr long pc_ticks_per_ms = 1193;
constexpr long overlook_timer_ticks = 2386362;
