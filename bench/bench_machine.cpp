// Emulated speed of the whole machine, unthrottled and headless, as a multiple
// of the Microbee's 3.375 MHz: at the video fidelity the machine starts with
// (speed emulation off: the coarsest) and at the finest.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "headless_machine.h"

namespace {

constexpr double microbee_hz = 3375000.0;

double run_seconds(uint64_t passes) {
    const auto start = std::chrono::steady_clock::now();
    microbee_run_passes(passes);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char *what, uint64_t passes) {
    run_seconds(passes / 10);  // warm up
    const double seconds = run_seconds(passes);
    const double hz = static_cast<double>(passes) * 4 / seconds;
    std::printf("%-44s %8.1f MHz  %6.1fx real speed  (granularity %u, division %u)\n", what, hz / 1e6,
                hz / microbee_hz, crtc_granularity.load(), static_cast<unsigned>(crtc_clock_division.load()));
}

}  // namespace

int main(int argc, char **argv) {
    // "default" or "finest" runs only that half, for profiling; then a number of passes.
    const std::string only = argc > 1 ? argv[1] : "";
    headless_machine machine;
    if (!machine.power_on()) return 1;
    microbee_run_passes(2000000);  // past the start-up run, into the boot ROM's keyboard loop

    // 80 million clocks, about 24 s of Microbee time, unless the second argument says otherwise.
    const uint64_t passes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000000;
    if (only != "finest") report("default fidelity (speed emulation off)", passes);
    crtc_granularity = 1;
    crtc_clock_division = 1;
    if (only != "default") report("finest fidelity", passes);

    return 0;
}
