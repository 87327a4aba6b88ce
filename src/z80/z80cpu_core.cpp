// Z80 core: RESET values, the step, the step dispatch, the interrupt
// responses, the return points, the memory pages and the bus callbacks.
#include <array>
#include <utility>

#include "modules/port_table.h"
#include "z80/z80cpu.h"
#include "z80/z80cpu_access.h"

// ---------------------------------------------------------------------------
// Bus callbacks: pins written in the order the netlist expects, data pin
// preset to 0 before every read so that an undriven read gives 0.

namespace {

inline void put_addr(z80_core *c, uint16_t a) {
    c->z80_addr_bus = a;
    *c->addr_pin = a;
}
inline void put_data(z80_core *c, uint8_t v) {
    c->z80_data_bus = v;
    *c->data_pin = v;
}
inline void put_rfsh(z80_core *c) {
    c->z80_rfsh_bus = z80_r(c);
    *c->rfsh_pin = c->z80_rfsh_bus;
}
inline uint8_t take_data(z80_core *c) { return c->z80_data_bus = *c->data_pin; }

// Every callback is an event that another part may see or answer: while the
// CPU runs ahead, the hook brings the other parts up to the step's pass first
// and says afterwards how much further the CPU may go.
inline uint32_t credit_left(const z80_core *c) { return static_cast<uint32_t>(z80_step_credit(c)); }
inline void event_begin(z80_core *c, z80_run_ahead_event event = z80_event_before) {
    if (c->run_ahead_hook != nullptr) [[unlikely]]
        c->run_ahead_quiet_floor = c->run_ahead_hook(c->run_ahead_context, credit_left(c), event);
}
inline void event_end(z80_core *c) {
    if (c->run_ahead_hook != nullptr) [[unlikely]] {
        const uint32_t reserve = c->run_ahead_hook(c->run_ahead_context, credit_left(c), z80_event_after);
        if (reserve > c->run_ahead_reserve) c->run_ahead_reserve = reserve;
    }
}
inline void fire_event(z80_core *c, uint64_t slot) {
    event_begin(c);
    fire_callback(c->owner, slot);
    event_end(c);
}

// A read-type callback: address out, data preset to 0, the byte read back.
template <uint64_t Slot>
inline uint8_t read_callback(z80_core *c, uint16_t addr) {
    put_addr(c, addr);
    put_data(c, 0);
    fire_event(c, Slot);
    return take_data(c);
}

// A write-type callback: data, then address, out.
template <uint64_t Slot>
inline void write_callback(z80_core *c, uint16_t addr, uint8_t value) {
    put_data(c, value);
    put_addr(c, addr);
    fire_event(c, Slot);
}

}  // namespace

void z80_sig_error(z80_core *c) { fire_event(c, z80cpu_cb_sig_error); }
void z80_ack_reset(z80_core *c) { fire_event(c, z80cpu_cb_ack_reset); }
void z80_ack_busrq(z80_core *c) { fire_event(c, z80cpu_cb_ack_busrq); }
void z80_ack_halt(z80_core *c) { fire_event(c, z80cpu_cb_ack_halt); }

void z80_ack_NMI(z80_core *c) {
    put_rfsh(c);
    put_addr(c, c->pc.w);
    fire_event(c, z80cpu_cb_ack_nmi);
}

uint8_t z80_ack_INT(z80_core *c) { return read_callback<z80cpu_cb_ack_int>(c, c->pc.w); }

uint8_t z80_opfetch(z80_core *c, uint16_t addr) {
    put_rfsh(c);
    return read_callback<z80cpu_cb_opfetch>(c, addr);
}

uint8_t z80_rd_mem(z80_core *c, uint16_t addr) { return read_callback<z80cpu_cb_rd_mem>(c, addr); }
namespace {

// A port access: when its callback is a port table selected by the CPU's own
// address pin (as the run found it), the CPU fires the table's target itself.
// The targets are taken by value, which keeps this path inline in the
// instruction handlers.
template <uint64_t Slot>
inline void fire_port_target(z80_core *c, uint16_t port) {
    constexpr int direction = Slot == z80cpu_cb_wr_io ? 1 : 0;
    if (const table8mod_targets table = c->port_tables[direction]; table.fns != nullptr) [[likely]]
        table8mod_fire_target(table, port);
    else
        fire_callback(c->owner, Slot);
}

// Running ahead is the usual case, and most ports it meets are quiet: after
// one the host interface is as quiet as before, and while the credit is above
// the hook's floor it need not be announced.
template <uint64_t Slot>
inline void fire_port(z80_core *c, uint16_t port) {
    if (c->run_ahead_hook == nullptr) {
        fire_port_target<Slot>(c, port);
        return;
    }
    const uint32_t *marks = c->quiet_ports[Slot == z80cpu_cb_wr_io ? 1 : 0];
    if (((marks[(port & 0xFFu) >> 5] >> (port & 31u)) & 1u) != 0) [[likely]] {
        if (credit_left(c) <= c->run_ahead_quiet_floor) [[unlikely]]
            event_begin(c, z80_event_before_quiet);
        fire_port_target<Slot>(c, port);
        return;
    }
    event_begin(c);
    fire_port_target<Slot>(c, port);
    event_end(c);
}

}  // namespace

uint8_t z80_rd_io(z80_core *c, uint16_t port) {
    put_addr(c, port);
    put_data(c, 0);
    fire_port<z80cpu_cb_rd_io>(c, port);
    return take_data(c);
}
void z80_wr_mem(z80_core *c, uint16_t addr, uint8_t value) { write_callback<z80cpu_cb_wr_mem>(c, addr, value); }
void z80_wr_io(z80_core *c, uint16_t port, uint8_t value) {
    put_data(c, value);
    put_addr(c, port);
    fire_port<z80cpu_cb_wr_io>(c, port);
}

void z80_count_reti(z80_core *c) {
    event_begin(c);
    ++*c->owner->pins32[z80cpu_pin32_reti_count];
    event_end(c);
}

// ---------------------------------------------------------------------------
// Page routines: one per kind, mode and form. The fast path of the access
// helpers serves direct pages without calling these.

namespace {

enum page_kind { kind_write, kind_read, kind_opread };
enum page_mode { mode_none, mode_direct, mode_indirect };

template <bool Naw>
inline void add_read_wait(z80_core *c, uint16_t a) {
    if constexpr (!Naw) c->z80_clk_bus += c->mem_wtrd_table[a >> 8];
}
template <bool Naw>
inline void add_write_wait(z80_core *c, uint16_t a) {
    if constexpr (!Naw) c->z80_clk_bus += c->mem_wtwr_table[a >> 8];
}

template <bool Naw>
void memwr_none(z80_core *c, uint16_t a, uint8_t) {
    add_write_wait<Naw>(c, a);
}
template <bool Naw>
void memwr_mem(z80_core *c, uint16_t a, uint8_t v) {
    add_write_wait<Naw>(c, a);
    c->wr_fast.base[a >> 8][a & 0xFF] = v;
}
template <bool Naw>
void memwr_call(z80_core *c, uint16_t a, uint8_t v) {
    add_write_wait<Naw>(c, a);
    z80_wr_mem(c, a, v);
}

// Memory reads and opcode fetches differ only in their fast table and callback.
template <bool Naw>
uint8_t read_none(z80_core *c, uint16_t a) {
    add_read_wait<Naw>(c, a);
    return 0;
}
template <z80_page_fast z80_core::*Pages, bool Naw>
uint8_t read_mem(z80_core *c, uint16_t a) {
    add_read_wait<Naw>(c, a);
    return (c->*Pages).base[a >> 8][a & 0xFF];
}
template <uint8_t (*Callback)(z80_core *, uint16_t), bool Naw>
uint8_t read_call(z80_core *c, uint16_t a) {
    add_read_wait<Naw>(c, a);
    return Callback(c, a);
}

}  // namespace

#define Z80_WRITE_ROUTINE(name, ...) \
    void name(z80_core *c, uint16_t a, uint8_t v) { __VA_ARGS__(c, a, v); }
#define Z80_READ_ROUTINE(name, ...) \
    uint8_t name(z80_core *c, uint16_t a) { return __VA_ARGS__(c, a); }

Z80_WRITE_ROUTINE(mrmemwr_none, memwr_none<false>)
Z80_WRITE_ROUTINE(mrmemwr_none_naw, memwr_none<true>)
Z80_WRITE_ROUTINE(mrmemwr_mem, memwr_mem<false>)
Z80_WRITE_ROUTINE(mrmemwr_mem_naw, memwr_mem<true>)
Z80_WRITE_ROUTINE(mrmemwr_call, memwr_call<false>)
Z80_WRITE_ROUTINE(mrmemwr_call_naw, memwr_call<true>)
Z80_READ_ROUTINE(mrmemrd_none, read_none<false>)
Z80_READ_ROUTINE(mrmemrd_none_naw, read_none<true>)
Z80_READ_ROUTINE(mrmemrd_mem, read_mem<&z80_core::rd_fast, false>)
Z80_READ_ROUTINE(mrmemrd_mem_naw, read_mem<&z80_core::rd_fast, true>)
Z80_READ_ROUTINE(mrmemrd_call, read_call<z80_rd_mem, false>)
Z80_READ_ROUTINE(mrmemrd_call_naw, read_call<z80_rd_mem, true>)
Z80_READ_ROUTINE(opfetch_none, read_none<false>)
Z80_READ_ROUTINE(opfetch_none_naw, read_none<true>)
Z80_READ_ROUTINE(opfetch_mem, read_mem<&z80_core::op_fast, false>)
Z80_READ_ROUTINE(opfetch_mem_naw, read_mem<&z80_core::op_fast, true>)
Z80_READ_ROUTINE(opfetch_call, read_call<z80_opfetch, false>)
Z80_READ_ROUTINE(opfetch_call_naw, read_call<z80_opfetch, true>)

namespace {

constexpr z80_memwr_fn write_routines[3][2] = {{mrmemwr_none, mrmemwr_none_naw},
                                                {mrmemwr_mem, mrmemwr_mem_naw},
                                                {mrmemwr_call, mrmemwr_call_naw}};
constexpr z80_memrd_fn read_routines[3][2] = {{mrmemrd_none, mrmemrd_none_naw},
                                               {mrmemrd_mem, mrmemrd_mem_naw},
                                               {mrmemrd_call, mrmemrd_call_naw}};
constexpr z80_memrd_fn opread_routines[3][2] = {{opfetch_none, opfetch_none_naw},
                                                 {opfetch_mem, opfetch_mem_naw},
                                                 {opfetch_call, opfetch_call_naw}};

// The cost of each kind's direct access, from the page's shared wait table.
void refresh_page_waits(z80_core *c, unsigned p) {
    c->wr_fast.cost[p] = 3u + (c->page_naw[kind_write][p] ? 0u : c->mem_wtwr_table[p]);
    c->rd_fast.cost[p] = 3u + (c->page_naw[kind_read][p] ? 0u : c->mem_wtrd_table[p]);
    c->op_fast.cost[p] = 4u + (c->page_naw[kind_opread][p] ? 0u : c->mem_wtrd_table[p]);
}

// One per-page setter. A direct kind keeps the host block its own setter
// brought: a later setter of another kind with another block moves the
// page's recorded base but never the block a direct access reaches, so no
// direct access can land outside the block it was given. A direct setter
// without a host block makes the page a none page of that kind.
template <page_kind Kind, page_mode Mode, bool Naw>
void set_page(z80_core *c) {
    const unsigned p = c->z80_tab_num_bus;
    uint8_t *base = c->z80_tab_addr_bus;
    c->mem_wtwr_table[p] = c->z80_tab_wr_wait_bus;
    c->mem_wtrd_table[p] = c->z80_tab_rd_wait_bus;
    c->mem_addr_table[p] = base;
    page_mode mode = Mode;
    if (mode == mode_direct && base == nullptr) mode = mode_none;
    z80_page_fast &fast = Kind == kind_write ? c->wr_fast : Kind == kind_read ? c->rd_fast : c->op_fast;
    fast.base[p] = mode == mode_direct ? base : nullptr;
    if constexpr (Kind == kind_write) c->memwr_jump_tble[p] = write_routines[mode][Naw];
    if constexpr (Kind == kind_read) c->memrd_jump_tble[p] = read_routines[mode][Naw];
    if constexpr (Kind == kind_opread) c->oprd_jump_tble[p] = opread_routines[mode][Naw];
    c->page_naw[Kind][p] = Naw;
    refresh_page_waits(c, p);
}

}  // namespace

#define Z80_PAGE_SETTER(name, kind, mode, naw) \
    void name(z80_core *c) { set_page<kind, mode, naw>(c); }

Z80_PAGE_SETTER(z80_set_mem_write_none, kind_write, mode_none, false)
Z80_PAGE_SETTER(z80_set_mem_write_direct, kind_write, mode_direct, false)
Z80_PAGE_SETTER(z80_set_mem_write_indirect, kind_write, mode_indirect, false)
Z80_PAGE_SETTER(z80_set_mem_read_none, kind_read, mode_none, false)
Z80_PAGE_SETTER(z80_set_mem_read_direct, kind_read, mode_direct, false)
Z80_PAGE_SETTER(z80_set_mem_read_indirect, kind_read, mode_indirect, false)
Z80_PAGE_SETTER(z80_set_mem_opread_none, kind_opread, mode_none, false)
Z80_PAGE_SETTER(z80_set_mem_opread_direct, kind_opread, mode_direct, false)
Z80_PAGE_SETTER(z80_set_mem_opread_indirect, kind_opread, mode_indirect, false)
Z80_PAGE_SETTER(z80_set_mem_write_none_naw, kind_write, mode_none, true)
Z80_PAGE_SETTER(z80_set_mem_write_direct_naw, kind_write, mode_direct, true)
Z80_PAGE_SETTER(z80_set_mem_write_indirect_naw, kind_write, mode_indirect, true)
Z80_PAGE_SETTER(z80_set_mem_read_none_naw, kind_read, mode_none, true)
Z80_PAGE_SETTER(z80_set_mem_read_direct_naw, kind_read, mode_direct, true)
Z80_PAGE_SETTER(z80_set_mem_read_indirect_naw, kind_read, mode_indirect, true)
Z80_PAGE_SETTER(z80_set_mem_opread_none_naw, kind_opread, mode_none, true)
Z80_PAGE_SETTER(z80_set_mem_opread_direct_naw, kind_opread, mode_direct, true)
Z80_PAGE_SETTER(z80_set_mem_opread_indirect_naw, kind_opread, mode_indirect, true)

// ---------------------------------------------------------------------------
// Operand reads.

uint8_t mem_rd_PC_inc(z80_core *c) { return mem_rd_PC_inc_inline(c); }

// During an IM 0 acknowledge the device supplies every byte: rd_mem at PC
// whatever the page, 3 T, no page wait, PC not advanced.
uint8_t INT_rd_PC_inc(z80_core *c) {
    c->z80_clk_bus += 3;
    return z80_rd_mem(c, c->pc.w);
}

// ---------------------------------------------------------------------------
// State.

void clear_state(z80_core *c) {
    c->af.w = 0xFFFF;
    c->bc.w = c->de.w = c->hl.w = c->sp.w = c->ix.w = c->iy.w = 0xFFFF;
    c->loc_FAx.w = c->loc_BCx.w = c->loc_DEx.w = c->loc_HLx.w = 0xFFFF;
    c->pc.w = 0;
    c->i = 0;
    z80_set_r(c, 0);
    c->iff1 = c->iff2 = 0;
    c->im = 0;
    c->halted = c->interrupt_block = c->im0_ack_active = 0;
    c->state_byte = 0;
    c->wait_word = 0;
    c->z80_clk_bus = 0;
    c->z80_rfsh_bus = c->z80_data_bus = 0;
    c->z80_addr_bus = 0;
    c->op_mask = 0xFF;
    c->pc_inc = 1;
    c->what_ops = main_opt.data();
    c->what_ret = Z_RET_POINT;
    c->getopbyte = mem_rd_PC_inc;
}

void z80_init(z80_core *c) {
    for (unsigned p = 0; p < 256; ++p) {
        c->mem_addr_table[p] = nullptr;
        c->mem_wtwr_table[p] = c->mem_wtrd_table[p] = 0;
        c->memwr_jump_tble[p] = mrmemwr_call;
        c->memrd_jump_tble[p] = mrmemrd_call;
        c->oprd_jump_tble[p] = opfetch_call;
        c->wr_fast.base[p] = c->rd_fast.base[p] = c->op_fast.base[p] = nullptr;
        c->wr_fast.cost[p] = c->rd_fast.cost[p] = 3;
        c->op_fast.cost[p] = 4;
        c->page_naw[kind_write][p] = c->page_naw[kind_read][p] = c->page_naw[kind_opread][p] = 0;
    }
    c->z80_tab_num_bus = 0;
    c->z80_tab_addr_bus = nullptr;
    c->z80_tab_wr_wait_bus = c->z80_tab_rd_wait_bus = 0;
    c->hidden_reg = 0;
    c->CB_d_off = 0;
    clear_state(c);
    c->resume_point = z80_resume_dispatch;
}

void z80_set_reset(z80_core *c) { c->state_byte |= z80_pending_reset; }
void z80_set_busrq(z80_core *c) { c->state_byte |= z80_pending_busrq; }
void z80_set_NMI(z80_core *c) { c->state_byte |= z80_pending_nmi; }
void z80_set_INT(z80_core *c) { c->state_byte |= z80_pending_int; }
void z80_res_INT(z80_core *c) { c->state_byte &= static_cast<uint8_t>(~z80_pending_int); }

// Pending waits saturate far below the clock bias, so a step's count never wraps.
void z80_set_wait(z80_core *c, uint8_t count) {
    constexpr uint32_t cap = 0x00FFFFFF;
    c->wait_word = c->wait_word + count > cap ? cap : c->wait_word + count;
}

// ---------------------------------------------------------------------------
// Step dispatch.

namespace {

enum dispatch_kind : uint8_t {
    loop_error,
    loop_res,
    loop_intp,
    loop_brq,
    loop_nmi,
    loop_int,
    loop_halt,
    loop_norm,
};

// Index: im0_ack_active << 9 | halted << 8 | state_byte & 0xFC | interrupt_block << 1 | IFF1.
constexpr std::array<uint8_t, 1024> make_state_jmp() {
    std::array<uint8_t, 1024> t{};
    for (unsigned idx = 0; idx < 1024; ++idx) {
        const bool im0 = idx & 0x200, halted = idx & 0x100, block = idx & 2, iff1 = idx & 1;
        const unsigned state = idx & 0xFC;
        dispatch_kind k;
        if ((state & 0x84) || (halted && im0))
            k = loop_error;
        else if (state & z80_pending_reset)
            k = loop_res;
        else if (im0)
            k = loop_intp;
        else if (block)
            k = halted ? loop_halt : loop_norm;
        else if (state & z80_pending_busrq)
            k = loop_brq;
        else if (state & z80_pending_nmi)
            k = loop_nmi;
        else if ((state & z80_pending_int) && iff1)
            k = loop_int;
        else
            k = halted ? loop_halt : loop_norm;
        t[idx] = k;
    }
    return t;
}

constexpr std::array<uint8_t, 1024> state_jmp = make_state_jmp();

}  // namespace

void loop_st(z80_core *c) {
    for (;;) {
        const auto idx = static_cast<unsigned>((c->im0_ack_active << 9) | (c->halted << 8) |
                                               (c->state_byte & 0xFC) | (c->interrupt_block << 1) | c->iff1);
        switch (state_jmp[idx]) {
        case loop_norm:
            c->op_mask = 0xFF;
            c->pc_inc = 1;
            c->resume_point = z80_resume_norm;
            return;
        case loop_halt:
            c->op_mask = 0;
            c->pc_inc = 0;
            c->resume_point = z80_resume_halt;
            return;
        case loop_intp:
            c->resume_point = z80_resume_intp;
            return;
        case loop_brq:
            c->resume_point = z80_resume_brq;
            return;
        case loop_nmi:
            c->resume_point = z80_resume_nmi;
            return;
        case loop_int:
            c->resume_point = z80_resume_int;
            return;
        case loop_res:
            c->state_byte &= static_cast<uint8_t>(~z80_pending_reset);
            z80_ack_reset(c);
            clear_state(c);
            continue;
        default:
            z80_sig_error(c);
            clear_state(c);
            continue;
        }
    }
}

// ---------------------------------------------------------------------------
// Return points.

namespace {

inline void end_instruction(z80_core *c) {
    c->im0_ack_active = 0;
    c->interrupt_block = 0;
    c->getopbyte = mem_rd_PC_inc;
}

inline void back_to_main(z80_core *c) {
    c->what_ops = main_opt.data();
    c->what_ret = Z_RET_POINT;
}

// After DD or FD the index register sits in HL's place; put both back.
template <int Index>
inline void exchange_back(z80_core *c) {
    std::swap(c->hl.w, Index == 0 ? c->ix.w : c->iy.w);
    back_to_main(c);
}

}  // namespace

void Z_RET_POINT(z80_core *c) { end_at_plain_return_point(c); }
void Z_RET_POINT_keep_block(z80_core *c) {
    c->getopbyte = mem_rd_PC_inc;
    loop_st(c);
}

#define Z80_INDEX_RET_POINTS(name, index)        \
    void name(z80_core *c) {                     \
        exchange_back<index>(c);                 \
        end_instruction(c);                      \
        dispatch_after_instruction(c);           \
    }                                            \
    void name##_keep_block(z80_core *c) {        \
        exchange_back<index>(c);                 \
        c->getopbyte = mem_rd_PC_inc;            \
        loop_st(c);                              \
    }

Z80_INDEX_RET_POINTS(ZDD_RET_POINT, 0)
Z80_INDEX_RET_POINTS(ZFD_RET_POINT, 1)

void ZDDCB_RET_POINT(z80_core *c) { ZDD_RET_POINT(c); }
void ZFDCB_RET_POINT(z80_core *c) { ZFD_RET_POINT(c); }

void ZED_RET_POINT(z80_core *c) {
    back_to_main(c);
    end_instruction(c);
    dispatch_after_instruction(c);
}
void ZCB_RET_POINT(z80_core *c) { ZED_RET_POINT(c); }

void ZED_RETIN_RETP(z80_core *c) {
    c->iff1 = c->iff2;
    ZED_RET_POINT(c);
}

// ---------------------------------------------------------------------------
// Steps.

namespace {

template <uint8_t Mask, uint8_t Inc>
inline void opload(z80_core *c, const z80_op *ops) {
    r_increment(c);
    const uint8_t op = opcode_fetch(c, c->pc.w) & Mask;
    c->pc.w += Inc;
    ops[op](c);
}
template <uint8_t Mask, uint8_t Inc>
inline void opload(z80_core *c) {
    opload<Mask, Inc>(c, c->what_ops);
}

void nmi_response(z80_core *c) {
    c->state_byte &= static_cast<uint8_t>(~z80_pending_nmi);
    c->iff1 = 0;
    c->halted = 0;
    c->z80_clk_bus += 5;
    z80_ack_NMI(c);
    push16(c, c->pc.w);
    c->pc.w = 0x0066;
    loop_st(c);
}

void int_response(z80_core *c) {
    c->iff1 = c->iff2 = 0;
    c->halted = 0;
    if (c->im == 0) {
        c->im0_ack_active = 1;
        c->getopbyte = INT_rd_PC_inc;
        r_increment(c);
        c->z80_clk_bus += 5;
        const uint8_t op = z80_ack_INT(c);
        c->what_ops[op](c);
        return;
    }
    c->z80_clk_bus += 5;
    const uint8_t vector = z80_ack_INT(c);
    push16(c, c->pc.w);
    if (c->im == 1) {
        c->pc.w = 0x0038;
    } else {
        const uint16_t table = static_cast<uint16_t>(c->i << 8 | vector);
        const uint8_t lo = mem_rd_di(c, table);
        const uint8_t hi = mem_rd_di(c, static_cast<uint16_t>(table + 1));
        c->pc.w = static_cast<uint16_t>(lo | hi << 8);
    }
    loop_st(c);
}

[[gnu::always_inline]] inline void step(z80_core *c) {
    if (c->resume_point == z80_resume_norm) [[likely]] {
        opload<0xFF, 1>(c);
        if (c->wait_word != 0) [[unlikely]] {
            c->z80_clk_bus += c->wait_word;
            c->wait_word = 0;
        }
        return;
    }
    switch (c->resume_point) {
    case z80_resume_norm:
        opload<0xFF, 1>(c);
        break;
    case z80_resume_halt:
        opload<0, 0>(c);
        break;
    case z80_resume_intp: {
        r_increment(c);
        c->z80_clk_bus += 5;
        const uint8_t op = z80_ack_INT(c);
        c->what_ops[op](c);
        break;
    }
    case z80_resume_brq:
        c->state_byte &= static_cast<uint8_t>(~z80_pending_busrq);
        c->z80_clk_bus += 1;
        z80_ack_busrq(c);
        loop_st(c);
        break;
    case z80_resume_nmi:
        nmi_response(c);
        break;
    case z80_resume_int:
        int_response(c);
        break;
    default:
        loop_st(c);
        break;
    }
    c->z80_clk_bus += c->wait_word;
    c->wait_word = 0;
}

}  // namespace

namespace {
// The pins and port callbacks may be wired after the core is made, or wired
// again between runs.
void take_pins(z80_core *c) {
    module_data *owner = c->owner;
    c->addr_pin = owner->pins16[z80cpu_pin16_addr];
    c->data_pin = owner->pins8[z80cpu_pin8_data];
    c->rfsh_pin = owner->pins8[z80cpu_pin8_rfsh];
    for (const uint64_t slot : {z80cpu_cb_rd_io, z80cpu_cb_wr_io}) {
        c->port_tables[slot == z80cpu_cb_wr_io ? 1 : 0] =
            table8mod_direct_targets(owner->callbacks[slot], owner->callback_args[slot], c->addr_pin);
    }
}
}  // namespace

void z80_cycle(z80_core *c) {
    take_pins(c);
    c->step_clk_start = c->z80_clk_bus;
    step(c);
}

// A run of steps goes on while the credit after the steps run exceeds what
// the run must leave unused. Between two steps it only ends the first one and
// checks its credit: a prefix does that itself and goes on, saving a trip
// through the run.
namespace {
inline bool run_goes_on(const z80_core *c) {
    return c->clock_balance - c->z80_clk_bus > z80_clock_bias + c->run_ahead_reserve;
}
inline void end_step(z80_core *c) {
    c->z80_clk_bus += c->wait_word;
    c->wait_word = 0;
}
// Ends the prefix's step where the run would (nothing comes between) and
// starts the next one when the run would go on.
inline bool next_step_follows(z80_core *c) {
    if (c->in_step_run == 0) return false;
    end_step(c);
    if (!run_goes_on(c)) return false;
    c->step_clk_start = c->z80_clk_bus;
    return true;
}

// Runs steps on `count` more clocks of credit and settles them.
inline void run_steps(z80_core *c, uint32_t count) {
    c->clock_balance += count;
    c->clocks_credited += count;
    take_pins(c);
    c->in_step_run = 1;
    while (run_goes_on(c)) {
        c->step_clk_start = c->z80_clk_bus;
        step(c);
    }
    c->clock_balance -= c->z80_clk_bus;
    c->z80_clk_bus = 0;
    c->step_clk_start = 0;
    c->in_step_run = 0;
}
}  // namespace

bool z80_prefix_steps_on_plainly(z80_core *c, const z80_table &table) {
    // Nothing special: the dispatch after the prefix could only choose the
    // normal step, and at the instruction's end its return point would find
    // the main table, no block and nothing to clear.
    if (!z80_nothing_special(c) || c->what_ret != Z_RET_POINT || !next_step_follows(c)) return false;
    c->resume_point = z80_resume_norm;
    opload<0xFF, 1>(c, table.data());
    return true;
}

void z80_prefix_steps_on(z80_core *c) {
    if (c->resume_point == z80_resume_norm && next_step_follows(c)) opload<0xFF, 1>(c, c->what_ops);
}

void z80_run_credit(z80_core *c, uint16_t count) { run_steps(c, count); }

uint32_t z80_run_ahead(z80_core *c, uint32_t count, z80_run_ahead_fn hook, void *context) {
    c->run_ahead_hook = hook;
    c->run_ahead_context = context;
    c->run_ahead_reserve = 0;
    c->run_ahead_quiet_floor = UINT32_MAX;
    run_steps(c, count);
    const uint32_t unused = c->run_ahead_reserve;
    c->clock_balance -= unused;
    c->clocks_credited -= unused;
    c->run_ahead_hook = nullptr;
    c->run_ahead_reserve = 0;
    return count - unused;
}
