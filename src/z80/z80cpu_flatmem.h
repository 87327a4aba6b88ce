// A bare Z80 machine: one z80cpu module with a flat 64 KB memory on direct
// pages, and a CP/M program environment on top of it (the program at 0x0100,
// BDOS functions 2 and 9 at 0x0005, a jump to 0 ends the run). Used by the
// cpm_run tool, the benchmark and tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/modules.h"

struct z80_core;

using z80_flat_output_fn = void (*)(void *context, char ch);

struct z80_flat_machine {
    module_data *cpu;
    module_data *host;  // the record the flat machine's own callbacks are called with
    uint8_t *memory;    // 65536 bytes
    // Cells the CPU's pins point at.
    uint8_t data_cell, rfsh_cell, wait_cell, start_cell, finish_cell;
    uint16_t addr_cell, wr_wait_cell, rd_wait_cell;
    uint32_t reti_cell;
    // CP/M environment.
    int stopped;
    int64_t dropped_credit;  // credit dropped when the program ended inside a run
    z80_flat_output_fn output;
    void *output_context;
};

// Creates and powers on the machine with all 256 pages direct for reads,
// writes and opcode fetches and zeroed memory; null when memory runs out.
z80_flat_machine *z80_flat_create();
void z80_flat_destroy(z80_flat_machine *machine);
z80_core *z80_flat_core(z80_flat_machine *machine);

// Puts the CP/M environment into memory and loads `program` at 0x0100;
// returns 0, or 1 when the program does not fit below the BDOS code.
int z80_flat_install_cpm(z80_flat_machine *machine, const uint8_t *program, size_t size,
                         z80_flat_output_fn output, void *output_context);

// Runs until the program jumps to 0 or `max_tstates` have passed; returns
// the T-states executed.
uint64_t z80_flat_run(z80_flat_machine *machine, uint64_t max_tstates);

// Where the BDOS code sits; the word at 0x0006 points at it, so programs
// take it as the top of their memory.
constexpr uint16_t z80_flat_bdos_address = 0xFF00;
constexpr size_t z80_flat_max_program = z80_flat_bdos_address - 0x0100;
