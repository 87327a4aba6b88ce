// The whole machine, headless, with speed emulation on as SCROLL LOCK turns it
// on: how close it keeps to the Microbee's 3.375 MHz, and how much of one CPU
// core the process takes to do it. Argument: seconds to measure (default 10).
//
// Allegro's timer service needs a display, so the speed-throttle and
// recalibration callbacks are driven from a thread at their configured periods.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <time.h>

#include "headless_machine.h"
#include "../tests/machine/timer_thread.h"
#include "machine/zezi_timing.h"

namespace {

constexpr double microbee_hz = 3375000.0;
using clock_type = std::chrono::steady_clock;

double process_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 10.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: bench_realtime [seconds]\n");
        return 2;
    }
    headless_machine machine;
    if (!machine.power_on()) return 1;
    microbee_run_passes(2000000);  // past the start-up run, into the boot ROM's keyboard loop

    interf_signal_event(interf_speedtoggle_flag);
    microbee_run_passes(1);
    if (do_throttle.load() == 0) {
        std::fprintf(stderr, "speed emulation did not switch on\n");
        return 1;
    }
    timer_thread timers;
    // One second for the video fidelity to settle, then the measured run.
    constexpr uint64_t chunk = 1000;  // passes between looks at the clock
    for (auto end = clock_type::now() + std::chrono::seconds(1); clock_type::now() < end;)
        microbee_run_passes(chunk);

    const auto wall_start = clock_type::now();
    const double cpu_start = process_cpu_seconds();
    const auto wall_end = wall_start + std::chrono::duration<double>(seconds);
    uint64_t passes = 0;
    for (; clock_type::now() < wall_end; passes += chunk) microbee_run_passes(chunk);
    const double wall = std::chrono::duration<double>(clock_type::now() - wall_start).count();
    const double cpu = process_cpu_seconds() - cpu_start;

    const double hz = static_cast<double>(passes) * 4 / wall;
    std::printf("speed emulation on, %.1f s: %.4f MHz emulated, %+.3f%% against 3.375 MHz; "
                "CPU %.3f s in %.3f s wall = %.1f%% of one core (granularity %u, division %u)\n",
                wall, hz / 1e6, (hz / microbee_hz - 1) * 100, cpu, wall, cpu / wall * 100, crtc_granularity.load(),
                static_cast<unsigned>(crtc_clock_division.load()));
    return 0;
}
