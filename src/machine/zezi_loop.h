// The emulation loop: one pass, several passes run ahead as one, and the
// loop itself, over any set of cycle functions.
#pragma once

#include <cstdint>

#include "machine/zezi_timing.h"
#include "modules/modules.h"
#include "z80/z80cpu.h"

// The instances that the loop clocks and signals.
struct loop_targets {
    module_data *cpu;
    module_data *crtc;
    module_data *interf;
    module_data *pio;
    uint32_t *reti_cell;
};

// Handler slots the loop calls.
constexpr uint64_t loop_cpu_reset_handler = 0;
constexpr uint64_t loop_pio_reti_handler = 13;

// The CRT controller's share of one pass: two character clocks, handed over
// in batches whose size follows the video fidelity.
template <class Kinds>
[[gnu::always_inline]] inline void sync_clock_crtc(const loop_targets &t, uint32_t &char_clocks, int sync) {
    char_clocks += 2;
    if (char_clocks > crtc_granularity.load(std::memory_order_relaxed)) {
        const uint8_t division = crtc_clock_division.load(std::memory_order_relaxed);
        const uint16_t units = static_cast<uint16_t>(char_clocks / division);
        char_clocks -= static_cast<uint32_t>(units) * division;
        Kinds::crtc_cycle(t.crtc, units, division, sync);
    }
}

// Passes, from an accumulator of `clocks`, until it passes the granularity
// (two character clocks a pass).
inline uint32_t sync_clock_passes_past(uint32_t clocks, uint32_t granularity) {
    return clocks > granularity ? 1 : (granularity - clocks) / 2 + 1;
}

// The CRT controller's share of `passes` passes with the sync flag clear, in
// one call: the steps of the calls pass by pass would make, one after another
// with nothing between them, are the same steps in one call.
template <class Kinds>
inline void sync_clock_crtc_passes(const loop_targets &t, uint32_t &char_clocks, uint32_t passes) {
    const uint32_t granularity = crtc_granularity.load(std::memory_order_relaxed);
    const uint8_t division = crtc_clock_division.load(std::memory_order_relaxed);
    uint32_t clocks = char_clocks;
    uint32_t units = 0;
    if (division == 1) {
        // Each batch empties the accumulator; from empty, one comes every `period` passes.
        const uint32_t first = sync_clock_passes_past(clocks, granularity);
        if (first > passes) {
            clocks += 2 * passes;
        } else {
            const uint32_t period = granularity / 2 + 1;
            const uint32_t since_last = (passes - first) % period;
            units = clocks + 2 * passes - 2 * since_last;
            clocks = 2 * since_last;
        }
        passes = 0;
    }
    while (passes != 0) {
        // Passes until the accumulator passes the granularity.
        const uint32_t until = sync_clock_passes_past(clocks, granularity);
        if (until > passes) {
            clocks += 2 * passes;
            break;
        }
        passes -= until;
        clocks += 2 * until;
        const uint32_t batch = clocks / division;
        clocks -= batch * division;
        units += batch;
    }
    char_clocks = clocks;
    if (units != 0) Kinds::crtc_cycle(t.crtc, static_cast<uint16_t>(units), division, 0);
}

// Passes the CRT controller can be handed, from the accumulator `char_clocks`,
// before the one in which it runs: until then a pass only adds to the count.
inline uint32_t sync_clock_crtc_idle_passes(uint32_t char_clocks) {
    const uint32_t granularity = crtc_granularity.load(std::memory_order_relaxed);
    const uint8_t division = crtc_clock_division.load(std::memory_order_relaxed);
    // The first pass past the granularity, and the first with a unit for it.
    const uint32_t past_granularity = sync_clock_passes_past(char_clocks, granularity);
    const uint32_t first_unit = char_clocks >= division ? 1 : (division - char_clocks + 1u) / 2;
    return (past_granularity > first_unit ? past_granularity : first_unit) - 1;
}

// Everything of a pass after the CPU's part and the throttle.
template <class Kinds>
[[gnu::always_inline]] inline void sync_clock_pass_rest(const loop_targets &t, uint32_t &char_clocks, int sync) {
    sync_clock_crtc<Kinds>(t, char_clocks, sync);
    Kinds::interf_cycle(t.interf, 4, 1, sync);
    if (zezi_reset_flag.load(std::memory_order_relaxed)) t.cpu->handlers[loop_cpu_reset_handler](t.cpu);
    if (*t.reti_cell != 0) {
        *t.reti_cell = 0;
        t.pio->handlers[loop_pio_reti_handler](t.pio);
    }
}

// The throttle of `passes` passes (4 clocks of budget each), checked once at
// their end: below -catchup_point the loop waits for real time.
inline void sync_clock_throttle(uint32_t passes) {
    if (do_throttle.load(std::memory_order_relaxed)) [[likely]] {
        loop_unsettled_clocks += 4 * static_cast<int64_t>(passes);
        if (loop_budget() < -static_cast<int64_t>(catchup_point.load(std::memory_order_relaxed)))
            wait_for_real_time();
    }
    is_wait.store(0, std::memory_order_relaxed);
}

// One pass of the emulation loop. `Kinds` supplies the three cycle functions
// as static members, so the production loop calls them directly.
template <class Kinds>
[[gnu::always_inline]] inline void sync_clock_pass(const loop_targets &t, uint32_t &char_clocks) {
    // A locked exchange costs more than the rest of the pass: take the flag
    // only when a tick has set it.
    int sync = 0;
    if (sync_point.load(std::memory_order_relaxed) != 0) sync = sync_point.exchange(0, std::memory_order_relaxed);
    // A tick reads the budget: give it the clocks run since the last one.
    if (sync != 0) settle_loop_clocks();
    Kinds::cpu_cycle(t.cpu, 4, 1, sync);
    sync_clock_throttle(1);
    sync_clock_pass_rest<Kinds>(t, char_clocks, sync);
}

// ---- Running ahead ----
//
// While the host interface has only clocks to count, the other parts cannot
// reach the CPU, and the CPU reaches them only through its callbacks. So the
// CPU is given the clocks of several passes in one call; before each of its
// callbacks the CRT controller and the host interface are brought to the
// start of the pass that callback falls in, and after it the CPU may go on
// only as far as the host interface stays quiet (a RETI, a reset or a
// stop ends the run with the pass). A port the host interface cannot see
// brings only the CRT controller up, and asks nothing after. Every part sees
// exactly what it sees pass by pass. Until the pass in which the CRT
// controller would next run, a quiet port finds it as it would pass by pass,
// so the CPU need not announce those.

template <class Kinds>
concept runs_ahead = requires(module_data *m, z80_run_ahead_fn hook) {
    Kinds::cpu_run_ahead(m, 4u, hook, nullptr);
    Kinds::interf_quiet_clocks();
    Kinds::interf_count_quiet_clocks(m, uint16_t{4});
};

constexpr uint32_t run_ahead_max_passes = 4096;  // the host interface's count is 16 bits

template <class Kinds>
struct sync_clock_run {
    const loop_targets &t;
    uint32_t &char_clocks;
    uint32_t passes;     // of this run
    uint32_t crtc_done;  // passes in which the CRT controller has had its share
    uint32_t host_done;  // ... and the host interface (which a quiet port cannot reach)

    void catch_up_crtc(uint32_t pass) {
        if (pass <= crtc_done) return;
        sync_clock_crtc_passes<Kinds>(t, char_clocks, pass - crtc_done);
        crtc_done = pass;
    }
    void catch_up(uint32_t pass) {
        catch_up_crtc(pass);
        if (pass <= host_done) return;
        Kinds::interf_count_quiet_clocks(t.interf, static_cast<uint16_t>(4 * (pass - host_done)));
        host_done = pass;
    }

    // The credit at or below which a step falls in the pass where the CRT
    // controller next runs.
    uint32_t quiet_floor() const {
        const uint64_t next_run = uint64_t{crtc_done} + sync_clock_crtc_idle_passes(char_clocks);
        return next_run >= passes ? 0 : 4 * static_cast<uint32_t>(passes - next_run);
    }

    static uint32_t hook(void *context, uint32_t credit_left, z80_run_ahead_event event) {
        auto &run = *static_cast<sync_clock_run *>(context);
        const uint32_t pass = run.passes - 1 - (credit_left - 1) / 4;
        if (event == z80_event_before_quiet) {
            run.catch_up_crtc(pass);
            return run.quiet_floor();
        }
        if (event == z80_event_before) {
            run.catch_up(pass);
            return run.quiet_floor();
        }
        uint32_t last = pass;
        if (zezi_power_flag.load(std::memory_order_relaxed) != 0 &&
            zezi_reset_flag.load(std::memory_order_relaxed) == 0 && *run.t.reti_cell == 0) {
            const uint64_t quiet = Kinds::interf_quiet_clocks() / 4;
            last = pass + quiet < run.passes - 1 ? pass + static_cast<uint32_t>(quiet) : run.passes - 1;
        }
        return 4 * (run.passes - 1 - last);
    }
};

// Passes that may run as one, at most `most`; 1 when the next must run alone.
template <class Kinds>
inline uint32_t sync_clock_run_length(uint64_t most) {
    if (sync_point.load(std::memory_order_relaxed) != 0 || zezi_reset_flag.load(std::memory_order_relaxed) != 0)
        return 1;
    uint32_t passes = most < run_ahead_max_passes ? static_cast<uint32_t>(most) : run_ahead_max_passes;
    if (passes < 2) return 1;
    const uint64_t quiet = Kinds::interf_quiet_clocks() / 4;
    if (quiet + 1 < passes) passes = static_cast<uint32_t>(quiet + 1);
    if (do_throttle.load(std::memory_order_relaxed)) {
        // The run ends with the pass that would begin a wait.
        const int64_t room = loop_budget() +
                             static_cast<int64_t>(catchup_point.load(std::memory_order_relaxed));
        if (room < 0) return 1;
        if (room / 4 + 1 < passes) passes = static_cast<uint32_t>(room / 4 + 1);
    }
    return passes;
}

// Runs `passes` passes as one or fewer; returns the passes run.
template <class Kinds>
inline uint32_t sync_clock_run_ahead(const loop_targets &t, uint32_t &char_clocks, uint32_t passes) {
    sync_clock_run<Kinds> run{t, char_clocks, passes, 0, 0};
    const uint32_t done = Kinds::cpu_run_ahead(t.cpu, 4 * passes, &sync_clock_run<Kinds>::hook, &run) / 4;
    sync_clock_throttle(done);
    run.catch_up(done - 1);
    sync_clock_pass_rest<Kinds>(t, char_clocks, 0);
    return done;
}

// Runs passes until the machine is switched off, or `max_passes` have run.
template <class Kinds>
void sync_clock_loop(const loop_targets &t, uint32_t &char_clocks, uint64_t max_passes = UINT64_MAX) {
    for (uint64_t pass = 0; pass < max_passes && zezi_power_flag.load(std::memory_order_relaxed);) {
        if constexpr (runs_ahead<Kinds>) {
            const uint32_t passes = sync_clock_run_length<Kinds>(max_passes - pass);
            if (passes > 1) {
                pass += sync_clock_run_ahead<Kinds>(t, char_clocks, passes);
                continue;
            }
        }
        sync_clock_pass<Kinds>(t, char_clocks);
        ++pass;
    }
}
