/*
 * Sets up one z80cpu module over 64 KB of host memory and runs CP/M programs on it. Creation wires
 * the CPU's pins to cells in the machine record and maps the pages; installing writes small Z80
 * stubs into memory; running hands out credit in slices. The stubs reach the host by OUT
 * instructions: the port callback takes the port from addr_cell and the arguments from the core's
 * registers. Install has to come before run, because it sets pc, sp and the callback and clears
 * the stopped flag that ends the run loop.
 */
#include "z80/z80cpu_flatmem.h"

#include <cstdlib>
#include <cstring>

#include "z80/z80cpu.h"
#include "z80/z80cpu_core.h"

namespace {

// The CP/M code talks to the host through two output ports.
constexpr uint8_t bdos_port = 0xFF;
constexpr uint8_t exit_port = 0xFE;

z80_flat_machine *machine_of(module_data *host) { return static_cast<z80_flat_machine *>(host->private_data); }

void emit(z80_flat_machine *m, char ch) {
    if (m->output != nullptr) m->output(m->output_context, ch);
}

// The function number is in C and the argument in E or DE. This runs in the middle of the stub's
// OUT, so the registers are still those of the calling program; a function without a case here
// changes nothing.
void bdos_call(z80_flat_machine *m) {
    z80_core *core = z80_flat_core(m);
    switch (core->bc.l) {
    case 2:
        emit(m, static_cast<char>(core->de.l));
        break;
    case 9: {
        // At most one pass over memory, so a string without its '$' ends.
        uint16_t at = core->de.w;
        // `at` has 16 bits and wraps from 0xFFFF to 0, so it cannot bound the loop; `n` does.
        for (unsigned n = 0; n < 65536 && m->memory[at] != '$'; ++n, ++at) emit(m, static_cast<char>(m->memory[at]));
        break;
    }
    default:
        break;
    }
}

void cpm_port_write(module_data *host) {
    z80_flat_machine *m = machine_of(host);
    // The low byte alone selects the port, since OUT (n),A puts A on the upper half of the
    // address.
    const uint8_t port = static_cast<uint8_t>(m->addr_cell);
    if (port == bdos_port) bdos_call(m);
    if (port == exit_port) {
        // End the module's run at the end of this step: drop the credit left
        // at its start.
        z80_core *core = z80_flat_core(m);
        m->stopped = 1;
        // With 10000 T of credit and a step that began at 4000, the credit here is 6000. Taking it
        // off the balance leaves nothing for a next step, and dropped_credit lets z80_flat_run
        // correct its count.
        const int64_t credit = z80_step_credit(core);
        m->dropped_credit += credit;
        core->clock_balance = static_cast<uint32_t>(core->clock_balance - credit);
    }
}

}  // namespace

z80_flat_machine *z80_flat_create() {
    auto *m = static_cast<z80_flat_machine *>(std::calloc(1, sizeof(z80_flat_machine)));
    if (m == nullptr) return nullptr;
    m->memory = static_cast<uint8_t *>(std::calloc(65536, 1));
    m->host = gen_module_data("flat_host", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    m->cpu = z80cpu_alloc("z80cpu_flat");
    // The record came from calloc, so members not yet set are null, which z80_flat_destroy
    // accepts.
    if (m->memory == nullptr || m->host == nullptr || m->cpu == nullptr || z80cpu_init(m->cpu) != 0) {
        z80_flat_destroy(m);
        return nullptr;
    }
    m->host->private_data = m;
    module_data *cpu = m->cpu;
    cpu->pins8[z80cpu_pin8_wait] = &m->wait_cell;
    cpu->pins8[z80cpu_pin8_rfsh] = &m->rfsh_cell;
    cpu->pins8[z80cpu_pin8_data] = &m->data_cell;
    cpu->pins8[z80cpu_pin8_tab_num_start] = &m->start_cell;
    cpu->pins8[z80cpu_pin8_tab_num_finish] = &m->finish_cell;
    cpu->pins8[z80cpu_pin8_tab_addr] = m->memory;
    cpu->pins16[z80cpu_pin16_addr] = &m->addr_cell;
    cpu->pins16[z80cpu_pin16_tab_wr_wait] = &m->wr_wait_cell;
    cpu->pins16[z80cpu_pin16_tab_rd_wait] = &m->rd_wait_cell;
    cpu->pins32[z80cpu_pin32_reti_count] = &m->reti_cell;
    z80cpu_go(cpu);
    // Both ends are inclusive, so this covers 256 pages, page n lying at memory + 256 x n.
    m->start_cell = 0x00;
    m->finish_cell = 0xFF;
    z80cpu_set_mem_write_direct_naw(cpu);
    z80cpu_set_mem_read_direct_naw(cpu);
    z80cpu_set_mem_opread_direct_naw(cpu);
    return m;
}

void z80_flat_destroy(z80_flat_machine *m) {
    if (m == nullptr) return;
    z80cpu_remove(m->cpu);
    if (m->host != nullptr) free_module_record(m->host);
    std::free(m->memory);
    std::free(m);
}

z80_core *z80_flat_core(z80_flat_machine *m) { return z80cpu_core(m->cpu); }

int z80_flat_install_cpm(z80_flat_machine *m, const uint8_t *program, size_t size, z80_flat_output_fn output,
                         void *output_context) {
    // Tested before the first write, so a refused program leaves the machine as it was.
    if (size > z80_flat_max_program) return 1;
    static const uint8_t warm_boot[] = {0xD3, exit_port, 0x76};  // OUT (exit),A; HALT
    static const uint8_t bdos_entry[] = {0xC3, z80_flat_bdos_address & 0xFF, z80_flat_bdos_address >> 8};
    static const uint8_t bdos_code[] = {0xD3, bdos_port, 0xC9};  // OUT (bdos),A; RET
    std::memcpy(m->memory, warm_boot, sizeof warm_boot);
    std::memcpy(m->memory + 0x0005, bdos_entry, sizeof bdos_entry);
    std::memcpy(m->memory + z80_flat_bdos_address, bdos_code, sizeof bdos_code);
    // With size 0 `program` may be null, which memcpy does not allow.
    if (size != 0) std::memcpy(m->memory + 0x0100, program, size);
    m->output = output;
    m->output_context = output_context;
    m->stopped = 0;
    m->cpu->callbacks[z80cpu_cb_wr_io] = cpm_port_write;
    m->cpu->callback_args[z80cpu_cb_wr_io] = m->host;
    // The program starts at 0x0100 with a stack under the BDOS code.
    z80_core *core = z80_flat_core(m);
    core->pc.w = 0x0100;
    core->sp.w = z80_flat_bdos_address;
    return 0;
}

uint64_t z80_flat_run(z80_flat_machine *m, uint64_t max_tstates) {
    z80_core *core = z80_flat_core(m);
    constexpr uint16_t slice = 10000;
    // The balance holds the credit left (above the bias) or the overshoot (below it).
    const int64_t start_left = static_cast<int64_t>(core->clock_balance) - static_cast<int64_t>(z80_clock_bias);
    m->dropped_credit = 0;
    uint64_t given = 0;
    while (!m->stopped && given < max_tstates) {
        // z80cpu_cycle takes a 16-bit count, hence the slices: 25000 T go out as 10000, 10000 and
        // 5000.
        const uint16_t count = max_tstates - given < slice ? static_cast<uint16_t>(max_tstates - given) : slice;
        z80cpu_cycle(m->cpu, count, 1, 0);
        given += count;
    }
    const int64_t end_left = static_cast<int64_t>(core->clock_balance) - static_cast<int64_t>(z80_clock_bias);
    // Example: 10000 T given from a zero balance, with the exit OUT (11 T) starting at 4000. It
    // drops 6000 and ends 11 below the bias, so the result is 10000 + 0 + 11 - 6000 = 4011.
    return static_cast<uint64_t>(static_cast<int64_t>(given) + start_left - end_left - m->dropped_credit);
}
