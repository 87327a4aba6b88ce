// The Z80 CPU module: a cycle-counted Z80 core seen by the netlist through
// its pins, its 24 input handlers and its 11 callback slots.
#pragma once

#include <cstdint>

#include "modules/modules.h"

// Handler slots.
enum z80cpu_handler_slot : uint64_t {
    z80cpu_hnd_set_reset = 0,
    z80cpu_hnd_set_busrq,
    z80cpu_hnd_set_nmi,
    z80cpu_hnd_set_int,
    z80cpu_hnd_res_int,
    z80cpu_hnd_set_wait,
    z80cpu_hnd_set_mem_write_none,
    z80cpu_hnd_set_mem_write_direct,
    z80cpu_hnd_set_mem_write_indirect,
    z80cpu_hnd_set_mem_read_none,
    z80cpu_hnd_set_mem_read_direct,
    z80cpu_hnd_set_mem_read_indirect,
    z80cpu_hnd_set_mem_opread_none,
    z80cpu_hnd_set_mem_opread_direct,
    z80cpu_hnd_set_mem_opread_indirect,
    z80cpu_hnd_set_mem_write_none_naw,
    z80cpu_hnd_set_mem_write_direct_naw,
    z80cpu_hnd_set_mem_write_indirect_naw,
    z80cpu_hnd_set_mem_read_none_naw,
    z80cpu_hnd_set_mem_read_direct_naw,
    z80cpu_hnd_set_mem_read_indirect_naw,
    z80cpu_hnd_set_mem_opread_none_naw,
    z80cpu_hnd_set_mem_opread_direct_naw,
    z80cpu_hnd_set_mem_opread_indirect_naw,
    z80cpu_num_handlers
};

// Callback slots.
enum z80cpu_callback_slot : uint64_t {
    z80cpu_cb_sig_error = 0,
    z80cpu_cb_ack_reset,
    z80cpu_cb_ack_busrq,
    z80cpu_cb_ack_halt,
    z80cpu_cb_ack_nmi,
    z80cpu_cb_ack_int,
    z80cpu_cb_opfetch,
    z80cpu_cb_wr_mem,
    z80cpu_cb_rd_mem,
    z80cpu_cb_wr_io,
    z80cpu_cb_rd_io,
    z80cpu_num_callbacks
};

enum z80cpu_pin8_slot : uint64_t {
    z80cpu_pin8_wait = 0,
    z80cpu_pin8_rfsh,
    z80cpu_pin8_data,
    z80cpu_pin8_tab_num_start,
    z80cpu_pin8_tab_num_finish,
    z80cpu_pin8_tab_addr,  // the pointer itself is the host block of the first page
    z80cpu_num_pins8
};

enum z80cpu_pin16_slot : uint64_t {
    z80cpu_pin16_addr = 0,
    z80cpu_pin16_tab_wr_wait,
    z80cpu_pin16_tab_rd_wait,
    z80cpu_num_pins16
};

enum z80cpu_pin32_slot : uint64_t {
    z80cpu_pin32_reti_count = 0,
    z80cpu_num_pins32
};

// Lifecycle.
MODULE_DECLARE_LIFECYCLE(z80cpu)

// Running ahead: the emulation loop may give the CPU the clocks of several
// passes in one call when no other part has work in them. The hook is called
// before and after every callback the CPU fires, with the credit left at the
// start of the step in progress; after the callback it returns the credit
// the CPU must leave unused from then on. Before a callback it returns the
// credit left at or below which accesses to quiet ports must be announced
// again (above it they need not be, until the next announced callback; the
// run starts by announcing them all). Returns the credit used.
enum z80_run_ahead_event : uint8_t {
    z80_event_before,        // a callback any part may see
    z80_event_before_quiet,  // a callback to a port marked quiet (no call after it)
    z80_event_after,
};
using z80_run_ahead_fn = uint32_t (*)(void *context, uint32_t credit_left, z80_run_ahead_event event);
uint32_t z80cpu_run_ahead(module_data *record, uint32_t count, z80_run_ahead_fn hook, void *context);
// Marks a port (by its low byte) whose read or write reaches only a part that
// tells the host interface nothing of it and raises no reset or RETI: after
// such an access the hook is not asked again how far the CPU may go.
void z80cpu_mark_quiet_port(module_data *record, bool write, uint8_t port);

// Handlers (slot order above).
void z80cpu_set_reset(module_data *record);
void z80cpu_set_busrq(module_data *record);
void z80cpu_set_NMI(module_data *record);
void z80cpu_set_INT(module_data *record);
void z80cpu_res_INT(module_data *record);
void z80cpu_set_wait(module_data *record);
void z80cpu_set_mem_write_none(module_data *record);
void z80cpu_set_mem_write_direct(module_data *record);
void z80cpu_set_mem_write_indirect(module_data *record);
void z80cpu_set_mem_read_none(module_data *record);
void z80cpu_set_mem_read_direct(module_data *record);
void z80cpu_set_mem_read_indirect(module_data *record);
void z80cpu_set_mem_opread_none(module_data *record);
void z80cpu_set_mem_opread_direct(module_data *record);
void z80cpu_set_mem_opread_indirect(module_data *record);
void z80cpu_set_mem_write_none_naw(module_data *record);
void z80cpu_set_mem_write_direct_naw(module_data *record);
void z80cpu_set_mem_write_indirect_naw(module_data *record);
void z80cpu_set_mem_read_none_naw(module_data *record);
void z80cpu_set_mem_read_direct_naw(module_data *record);
void z80cpu_set_mem_read_indirect_naw(module_data *record);
void z80cpu_set_mem_opread_none_naw(module_data *record);
void z80cpu_set_mem_opread_direct_naw(module_data *record);
void z80cpu_set_mem_opread_indirect_naw(module_data *record);
