// Emulated speed of the whole machine, unthrottled and headless, as a multiple
// of the Microbee's 3.375 MHz: at the video fidelity the machine starts with
// (speed emulation off: the coarsest) and at the finest, on the boot ROM idle
// at its keyboard loop and on a busy BASIC-like loop.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "headless_machine.h"
#include "machine/zezi_timing.h"
#include "modules/genmod.h"
#include "z80/z80cpu_core.h"

namespace {

constexpr double microbee_hz = 3375000.0;
const char *only_cases = "";  // the cases whose name holds this text

double run_seconds(uint64_t passes) {
    const auto start = std::chrono::steady_clock::now();
    microbee_run_passes(passes);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `passes` passes `runs` times and prints the median speed with the
// spread, as multiples of the Microbee's 3.375 MHz.
void report(const char *what, uint64_t passes, int runs) {
    if (std::strstr(what, only_cases) == nullptr) return;
    run_seconds(passes / 10);  // warm up
    std::vector<double> speeds;
    for (int i = 0; i < runs; ++i) speeds.push_back(static_cast<double>(passes) * 4 / run_seconds(passes) / microbee_hz);
    std::sort(speeds.begin(), speeds.end());
    std::printf("%-32s %7.1fx real speed  (median of %d, %.1f to %.1f; granularity %u, division %u)\n", what,
                speeds[speeds.size() / 2], runs, speeds.front(), speeds.back(), crtc_granularity.load(),
                static_cast<unsigned>(crtc_clock_division.load()));
}

// A busy BASIC-like loop in user RAM: a table walked and updated, a 16-bit
// counter in memory, a character shown on the screen and a port read each
// round, with interrupts off.
constexpr uint16_t busy_loop_start = 0x4000;
constexpr uint8_t busy_loop[] = {
    0x21, 0x00, 0x41,        // loop:  ld hl,4100h
    0x06, 0xC8,              //        ld b,200
    0x7E,                    // inner: ld a,(hl)
    0x80,                    //        add a,b
    0x77,                    //        ld (hl),a
    0x23,                    //        inc hl
    0xED, 0x5B, 0x00, 0x42,  //        ld de,(4200h)
    0x13,                    //        inc de
    0xED, 0x53, 0x00, 0x42,  //        ld (4200h),de
    0x10, 0xF1,              //        djnz inner
    0x3A, 0x00, 0x42,        //        ld a,(4200h)
    0xE6, 0x3F,              //        and 3Fh
    0xF6, 0x40,              //        or 40h
    0x32, 0x00, 0xF2,        //        ld (0F200h),a
    0xDB, 0x02,              //        in a,(02h)
    0xC3, 0x00, 0x40,        //        jp loop
};

void start_busy_loop() {
    z80_core *core = z80cpu_core(z80cpu_base);
    while (z80_in_instruction(core)) microbee_run_passes(1);
    uint8_t *ram = mem_user_ram_b->pins8[memmod_pin8_storage];
    std::copy(std::begin(busy_loop), std::end(busy_loop), ram + (busy_loop_start - 0x4000));
    core->iff1 = core->iff2 = 0;
    core->pc.w = busy_loop_start;
}

void set_fidelity(uint32_t granularity, uint8_t division) {
    crtc_granularity = granularity;
    crtc_clock_division = division;
}

}  // namespace

int main(int argc, char **argv) {
    // A text such as "finest" or "idle, default" runs only the cases whose
    // name holds it, for profiling; then a number of passes and of runs.
    if (argc > 1) only_cases = argv[1];
    headless_machine machine;
    if (!machine.power_on()) return 1;
    microbee_run_passes(2000000);  // past the start-up run, into the boot ROM's keyboard loop
    const uint32_t start_granularity = crtc_granularity.load();
    const uint8_t start_division = crtc_clock_division.load();

    // 80 million clocks, about 24 s of Microbee time, unless the second argument says otherwise.
    const uint64_t passes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    std::printf("unthrottled, headless; the speed emulation off, as the machine starts:\n");
    report("boot ROM idle, default fidelity", passes, runs);
    set_fidelity(1, 1);
    report("boot ROM idle, finest fidelity", passes, runs);
    start_busy_loop();
    set_fidelity(start_granularity, start_division);
    report("busy loop, default fidelity", passes, runs);
    set_fidelity(1, 1);
    report("busy loop, finest fidelity", passes, runs);
    return 0;
}
