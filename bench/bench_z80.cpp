// Emulated speed of the Z80 CPU module on a fixed CPU-bound CP/M program,
// through cpm_run's flat machine, beside Debian's libz80ex running the same
// program in the same memory layout. The counter "emulated_MHz" is the
// figure to compare.
#include <benchmark/benchmark.h>

#include <z80ex/z80ex.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "z80/z80cpu_flatmem.h"

namespace {

std::vector<uint8_t> load_program() {
    std::vector<uint8_t> bytes;
    // A file that can't be opened gives an empty vector, which both benchmarks test for before
    // they start timing.
    std::FILE *f = std::fopen(BENCH_Z80_PROGRAM, "rb");
    if (f == nullptr) return bytes;
    // An int, so that EOF stays distinct from a data byte of 0xFF.
    int ch;
    while ((ch = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(ch));
    std::fclose(f);
    return bytes;
}

const std::vector<uint8_t> &program() {
    // Read once, on the first call. Each benchmark makes that call in its empty() test, so the
    // file access stays out of the timed loop.
    static const std::vector<uint8_t> bytes = load_program();
    return bytes;
}

void collect(void *context, char ch) { static_cast<std::string *>(context)->push_back(ch); }

void BM_vantroop_z80cpu(benchmark::State &state) {
    if (program().empty()) {
        state.SkipWithError("benchmark program not found");
        return;
    }
    uint64_t tstates = 0;
    std::string output;
    for (auto _ : state) {
        // Creating, loading and destroying the machine are inside the timed loop, as the matching
        // steps are for libz80ex below.
        z80_flat_machine *m = z80_flat_create();
        output.clear();
        z80_flat_install_cpm(m, program().data(), program().size(), collect, &output);
        tstates += z80_flat_run(m, UINT64_MAX);
        z80_flat_destroy(m);
    }
    // The T-states of all iterations are summed because kIsRate divides by the measured seconds:
    // 400 million T-states in 2 s show as 200.
    state.counters["emulated_MHz"] = benchmark::Counter(static_cast<double>(tstates) / 1e6, benchmark::Counter::kIsRate);
    // The label is the first line of the last run's output; without a carriage return, find gives
    // npos and the whole output is taken.
    state.SetLabel(output.substr(0, output.find('\r')));
}

// libz80ex on the same layout: the program at 0x0100, BDOS at 0xFF00
// answering through port 0xFF, the warm boot at 0 writing port 0xFE.
struct z80ex_machine {
    // Covers the full 16-bit address range, so the callbacks index it without a bounds check.
    uint8_t memory[65536];
    bool stopped;
    std::string *output;
};

Z80EX_BYTE z80ex_mread(Z80EX_CONTEXT *, Z80EX_WORD addr, int, void *m) {
    return static_cast<z80ex_machine *>(m)->memory[addr];
}
void z80ex_mwrite(Z80EX_CONTEXT *, Z80EX_WORD addr, Z80EX_BYTE value, void *m) {
    static_cast<z80ex_machine *>(m)->memory[addr] = value;
}
Z80EX_BYTE z80ex_pread(Z80EX_CONTEXT *, Z80EX_WORD, void *) { return 0; }
// Only the low byte selects the port, since a Z80 OUT (n),A puts A on the upper address lines.
// Port 0xFE ends the run; port 0xFF serves the BDOS call numbered in C: 2 prints the character in
// E, 9 the text at DE up to '$'. Other calls print nothing.
void z80ex_pwrite(Z80EX_CONTEXT *cpu, Z80EX_WORD port, Z80EX_BYTE, void *data) {
    auto *m = static_cast<z80ex_machine *>(data);
    if ((port & 0xFF) == 0xFE) m->stopped = true;
    if ((port & 0xFF) != 0xFF) return;
    const Z80EX_WORD bc = z80ex_get_reg(cpu, regBC), de = z80ex_get_reg(cpu, regDE);
    if ((bc & 0xFF) == 2) m->output->push_back(static_cast<char>(de & 0xFF));
    if ((bc & 0xFF) == 9)
        for (uint16_t at = de; m->memory[at] != '$'; ++at) m->output->push_back(static_cast<char>(m->memory[at]));
}
// Asked for only when an interrupt is accepted, and nothing here raises one.
Z80EX_BYTE z80ex_intread(Z80EX_CONTEXT *, void *) { return 0xFF; }

void BM_libz80ex(benchmark::State &state) {
    if (program().empty()) {
        state.SkipWithError("benchmark program not found");
        return;
    }
    // Static keeps the 64 KB off the stack, but it also survives between iterations, so each one
    // rebuilds the memory and clears the stop flag.
    static z80ex_machine m;
    uint64_t tstates = 0;
    std::string output;
    for (auto _ : state) {
        std::memset(m.memory, 0, sizeof m.memory);
        static const uint8_t warm_boot[] = {0xD3, 0xFE, 0x76};
        static const uint8_t bdos_entry[] = {0xC3, 0x00, 0xFF};
        static const uint8_t bdos_code[] = {0xD3, 0xFF, 0xC9};
        std::memcpy(m.memory, warm_boot, sizeof warm_boot);
        // CP/M programs call the BDOS at address 5, and this entry leads them to the code at
        // 0xFF00.
        std::memcpy(m.memory + 5, bdos_entry, sizeof bdos_entry);
        std::memcpy(m.memory + 0xFF00, bdos_code, sizeof bdos_code);
        // The program has to fit in the 0xFE00 bytes between 0x0100 and the BDOS code.
        std::memcpy(m.memory + 0x0100, program().data(), program().size());
        m.stopped = false;
        output.clear();
        m.output = &output;
        Z80EX_CONTEXT *cpu =
            z80ex_create(z80ex_mread, &m, z80ex_mwrite, &m, z80ex_pread, &m, z80ex_pwrite, &m, z80ex_intread, &m);
        // A Z80 starts at address 0 after reset, which here holds the warm boot that ends the run.
        z80ex_set_reg(cpu, regPC, 0x0100);
        // The stack grows down from here: the first push fills 0xFEFF and 0xFEFE, leaving the BDOS
        // code intact.
        z80ex_set_reg(cpu, regSP, 0xFF00);
        while (!m.stopped) tstates += static_cast<uint64_t>(z80ex_step(cpu));
        z80ex_destroy(cpu);
    }
    state.counters["emulated_MHz"] = benchmark::Counter(static_cast<double>(tstates) / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(output.substr(0, output.find('\r')));
}

BENCHMARK(BM_vantroop_z80cpu)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_libz80ex)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
