// The Z80 core record behind a z80cpu module: registers, interrupt and run
// state, pending requests, page tables and the resume point. Tests and tools
// that drive the core directly include this; the netlist needs only z80cpu.h.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "modules/modules.h"
#include "modules/port_table.h"
#include "z80/z80cpu.h"

static_assert(std::endian::native == std::endian::little, "register pairs assume a little-endian host");

struct z80_core;
using z80_op = void (*)(z80_core *);
using z80_memrd_fn = uint8_t (*)(z80_core *, uint16_t);
using z80_memwr_fn = void (*)(z80_core *, uint16_t, uint8_t);
using z80_getop_fn = uint8_t (*)(z80_core *);
using z80_table = std::array<z80_op, 256>;

union z80_pair {
    uint16_t w;
    struct {
        uint8_t l, h;
    };
};

// What the next step performs.
enum z80_resume : uint8_t {
    z80_resume_dispatch,  // the 0-T step after power-on: dispatch only
    z80_resume_norm,
    z80_resume_halt,
    z80_resume_intp,  // next opcode byte of an instruction supplied by an IM 0 acknowledge
    z80_resume_brq,
    z80_resume_nmi,
    z80_resume_int,
};

enum : uint8_t {
    z80_pending_reset = 0x40,
    z80_pending_busrq = 0x20,
    z80_pending_nmi = 0x10,
    z80_pending_int = 0x08,
};

enum : uint8_t {
    z80_flag_s = 0x80,
    z80_flag_z = 0x40,
    z80_flag_y = 0x20,
    z80_flag_h = 0x10,
    z80_flag_x = 0x08,
    z80_flag_p = 0x04,
    z80_flag_n = 0x02,
    z80_flag_c = 0x01,
};

// The pages' fast path for one access kind: per page a host block when the
// kind is direct (null otherwise), and the whole cost of a direct access:
// 3 T for a memory access or 4 T for an opcode fetch, plus the page's wait
// unless its routine is a _naw one.
struct z80_page_fast {
    uint8_t *base[256];
    uint32_t cost[256];
};

struct z80_core {
    // Hot state first.
    // T-states run so far in this run of steps, the step in progress included
    // (32 bits: never wraps); settled into clock_balance when the run ends.
    uint32_t z80_clk_bus;
    uint32_t step_clk_start;  // z80_clk_bus when the step in progress began
    uint32_t wait_word;       // pending WAIT T-states, added at the step's end
    z80_pair af, bc, de, hl, ix, iy, sp, pc;
    // These four lie together so that one 32-bit test says "nothing special".
    alignas(4) uint8_t halted;
    uint8_t interrupt_block, im0_ack_active, state_byte;
    uint8_t i;
    // R: the low seven bits count in r_count (which may carry into its bit
    // 7 unseen), bit 7 is kept in r_bit7. Read and write R with z80_r and z80_set_r.
    uint8_t r_count, r_bit7;
    uint8_t iff1, iff2, im;
    uint8_t op_mask, pc_inc;
    uint8_t CB_d_off;
    uint8_t resume_point;  // z80_resume: what the next step performs
    uint16_t hidden_reg;
    const z80_op *what_ops;
    z80_op what_ret;
    z80_getop_fn getopbyte;

    z80_pair loc_FAx, loc_BCx, loc_DEx, loc_HLx;

    z80_page_fast op_fast;
    z80_page_fast rd_fast;
    z80_page_fast wr_fast;

    // Bus latches, copied to the module's pins around each callback.
    uint8_t z80_rfsh_bus, z80_data_bus;
    uint16_t z80_addr_bus;

    // Page tables and page latches.
    uint8_t page_naw[3][256];  // by kind (write, read, opcode fetch): 1 for a _naw routine
    uint8_t *mem_addr_table[256];
    uint16_t mem_wtwr_table[256];
    uint16_t mem_wtrd_table[256];
    z80_memwr_fn memwr_jump_tble[256];
    z80_memrd_fn memrd_jump_tble[256];
    z80_memrd_fn oprd_jump_tble[256];
    uint8_t z80_tab_num_bus;
    uint8_t *z80_tab_addr_bus;
    uint16_t z80_tab_wr_wait_bus, z80_tab_rd_wait_bus;

    module_data *owner;
    // The owner's address, data and refresh pins, taken again each time the core is run.
    uint16_t *addr_pin;
    uint8_t *data_pin, *rfsh_pin;
    // By direction (read, write): when the port callback is a port table
    // selected by the address pin, the table's targets.
    table8mod_targets port_tables[2];
    uint32_t clock_balance;    // credit at the start of this run of steps, biased by z80_clock_bias
    uint64_t clocks_credited;  // T-states of credit given since power-on

    // Running ahead: the hook is null otherwise.
    z80_run_ahead_fn run_ahead_hook;
    void *run_ahead_context;
    uint32_t run_ahead_reserve;
    uint32_t run_ahead_quiet_floor;  // quiet ports are announced only at or below this credit
    uint8_t in_step_run;             // set while z80_run_credit or z80_run_ahead runs steps
    uint32_t quiet_ports[2][8];  // by direction (read, write): a bit per low port byte, set by wiring only
};

static_assert(offsetof(z80_core, interrupt_block) == offsetof(z80_core, halted) + 1 &&
              offsetof(z80_core, im0_ack_active) == offsetof(z80_core, halted) + 2 &&
              offsetof(z80_core, state_byte) == offsetof(z80_core, halted) + 3);

constexpr uint32_t z80_clock_bias = 0x0FFFFFFF;

// Power-on; one step; RESET values.
void z80_init(z80_core *core);
void z80_cycle(z80_core *core);
void clear_state(z80_core *core);
// Adds `count` T-states of credit and runs whole steps while credit is left.
void z80_run_credit(z80_core *core, uint16_t count);
// Like z80_run_credit with `count` clocks, but `hook` is told of every
// callback and may hold back credit; returns the clocks of credit used
// (the credit held back is taken back).
uint32_t z80_run_ahead(z80_core *core, uint32_t count, z80_run_ahead_fn hook, void *context);

// For the CB and ED prefixes, within a run of steps. With nothing special
// about the core and credit left after the prefix, the step of `table` that
// the run would start next runs at once as a plain instruction: it ends where
// its table's return point would have left the core. False when it cannot.
bool z80_prefix_steps_on_plainly(z80_core *core, const z80_table &table);
// After the prefix has chosen its table: the step the run would start next
// runs at once, when the run would start it.
void z80_prefix_steps_on(z80_core *core);

// Input requests.
void z80_set_reset(z80_core *core);
void z80_set_busrq(z80_core *core);
void z80_set_NMI(z80_core *core);
void z80_set_INT(z80_core *core);
void z80_res_INT(z80_core *core);
void z80_set_wait(z80_core *core, uint8_t count);

// Per-page setters: act on the page in z80_tab_num_bus with the latched base and waits.
void z80_set_mem_write_none(z80_core *core);
void z80_set_mem_write_direct(z80_core *core);
void z80_set_mem_write_indirect(z80_core *core);
void z80_set_mem_read_none(z80_core *core);
void z80_set_mem_read_direct(z80_core *core);
void z80_set_mem_read_indirect(z80_core *core);
void z80_set_mem_opread_none(z80_core *core);
void z80_set_mem_opread_direct(z80_core *core);
void z80_set_mem_opread_indirect(z80_core *core);
void z80_set_mem_write_none_naw(z80_core *core);
void z80_set_mem_write_direct_naw(z80_core *core);
void z80_set_mem_write_indirect_naw(z80_core *core);
void z80_set_mem_read_none_naw(z80_core *core);
void z80_set_mem_read_direct_naw(z80_core *core);
void z80_set_mem_read_indirect_naw(z80_core *core);
void z80_set_mem_opread_none_naw(z80_core *core);
void z80_set_mem_opread_direct_naw(z80_core *core);
void z80_set_mem_opread_indirect_naw(z80_core *core);

// The opcode tables.
extern const z80_table main_opt;
extern const z80_table main_opt_DD;
extern const z80_table main_opt_FD;
extern const z80_table ED_opt;
extern const z80_table CB_opt;
extern const z80_table CB_opt_DD;
extern const z80_table CB_opt_FD;

// Return points (an instruction ends at the one in what_ret).
void Z_RET_POINT(z80_core *core);
void ZDD_RET_POINT(z80_core *core);
void ZFD_RET_POINT(z80_core *core);
void ZCB_RET_POINT(z80_core *core);
void ZDDCB_RET_POINT(z80_core *core);
void ZFDCB_RET_POINT(z80_core *core);
void ZED_RET_POINT(z80_core *core);
void ZED_RETIN_RETP(z80_core *core);
// Second entries, used by DI and EI: the interrupt block stays set.
void Z_RET_POINT_keep_block(z80_core *core);
void ZDD_RET_POINT_keep_block(z80_core *core);
void ZFD_RET_POINT_keep_block(z80_core *core);

inline uint8_t z80_r(const z80_core *core) {
    return static_cast<uint8_t>((core->r_bit7 & 0x80) | (core->r_count & 0x7F));
}
inline void z80_set_r(z80_core *core, uint8_t value) {
    core->r_count = value;
    core->r_bit7 = value & 0x80;
}

// The core of a z80cpu module record (null before init).
inline z80_core *z80cpu_core(module_data *record) { return static_cast<z80_core *>(record->private_data); }

// Credit left at the start of the step in progress (negative: overshoot).
inline int64_t z80_step_credit(const z80_core *core) {
    return static_cast<int64_t>(core->clock_balance) - z80_clock_bias - core->step_clk_start;
}

// T-states elapsed since power-on, including the part of the step in progress.
inline uint64_t z80_clock_now(const z80_core *core) {
    return core->clocks_credited - (static_cast<uint64_t>(core->clock_balance) - z80_clock_bias) + core->z80_clk_bus;
}

// True while an instruction is between its steps (after a prefix, or while
// an IM 0 acknowledge supplies it).
inline bool z80_in_instruction(const z80_core *core) {
    return core->what_ops != main_opt.data() || core->im0_ack_active;
}
