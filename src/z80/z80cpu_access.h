// Inline bus access of the Z80 core, shared by the instruction handlers.
// Direct pages are one table look-up and one host load or store; other
// pages go through their page routine.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "z80/z80cpu_core.h"

// Fire the module's callbacks (pins written first, data read back after).
void z80_sig_error(z80_core *c);
void z80_ack_reset(z80_core *c);
void z80_ack_busrq(z80_core *c);
void z80_ack_halt(z80_core *c);
void z80_ack_NMI(z80_core *c);
uint8_t z80_ack_INT(z80_core *c);
uint8_t z80_opfetch(z80_core *c, uint16_t addr);
void z80_wr_mem(z80_core *c, uint16_t addr, uint8_t value);
uint8_t z80_rd_mem(z80_core *c, uint16_t addr);
void z80_wr_io(z80_core *c, uint16_t port, uint8_t value);
uint8_t z80_rd_io(z80_core *c, uint16_t port);
void z80_count_reti(z80_core *c);

// Operand reads: the usual one and the one of an IM 0 acknowledge.
uint8_t mem_rd_PC_inc(z80_core *c);
uint8_t INT_rd_PC_inc(z80_core *c);

void loop_st(z80_core *c);

// A read through the pages: the direct block when there is one, else the
// page's routine after the access's own T-states (`base_cost`).
inline uint8_t paged_read(z80_core *c, const z80_page_fast &pages, const z80_memrd_fn *routines,
                          uint32_t base_cost, uint16_t a) {
    if (uint8_t *base = pages.base[a >> 8]; base != nullptr) [[likely]] {
        c->z80_clk_bus += pages.cost[a >> 8];
        return base[a & 0xFF];
    }
    c->z80_clk_bus += base_cost;
    return routines[a >> 8](c, a);
}

inline uint8_t mem_rd_di(z80_core *c, uint16_t a) { return paged_read(c, c->rd_fast, c->memrd_jump_tble, 3, a); }

// The opcode fetch of a step with its 4 T and the page's wait.
inline uint8_t opcode_fetch(z80_core *c, uint16_t a) { return paged_read(c, c->op_fast, c->oprd_jump_tble, 4, a); }

inline void mem_wr_di(z80_core *c, uint16_t a, uint8_t v) {
    if (uint8_t *base = c->wr_fast.base[a >> 8]; base != nullptr) [[likely]] {
        c->z80_clk_bus += c->wr_fast.cost[a >> 8];
        base[a & 0xFF] = v;
        return;
    }
    c->z80_clk_bus += 3;
    c->memwr_jump_tble[a >> 8](c, a, v);
}

inline uint8_t mem_rd_PC_inc_inline(z80_core *c) { return mem_rd_di(c, c->pc.w++); }

// getopbyte without an indirect call in the usual case: it is
// INT_rd_PC_inc exactly while an IM 0 acknowledge supplies the instruction.
inline uint8_t getop(z80_core *c) {
    if (!c->im0_ack_active) [[likely]]
        return mem_rd_PC_inc_inline(c);
    return c->getopbyte(c);
}

inline uint16_t getop16(z80_core *c) {
    uint8_t lo = getop(c);
    uint8_t hi = getop(c);
    return static_cast<uint16_t>(lo | (hi << 8));
}

inline uint8_t io_rd_di(z80_core *c, uint16_t port) {
    c->z80_clk_bus += 4;
    return z80_rd_io(c, port);
}
inline void io_wr_di(z80_core *c, uint16_t port, uint8_t v) {
    c->z80_clk_bus += 4;
    z80_wr_io(c, port, v);
}
inline uint8_t io_rd_BC(z80_core *c) { return io_rd_di(c, c->bc.w); }
inline void io_wr_BC(z80_core *c, uint8_t v) { io_wr_di(c, c->bc.w, v); }

inline void r_increment(z80_core *c) { ++c->r_count; }

inline void push16(z80_core *c, uint16_t v) {
    c->sp.w--;
    mem_wr_di(c, c->sp.w, static_cast<uint8_t>(v >> 8));
    c->sp.w--;
    mem_wr_di(c, c->sp.w, static_cast<uint8_t>(v));
}

inline uint16_t pop16(z80_core *c) {
    uint8_t lo = mem_rd_di(c, c->sp.w++);
    uint8_t hi = mem_rd_di(c, c->sp.w++);
    return static_cast<uint16_t>(lo | (hi << 8));
}

// S, Z, Y, X of a byte, and the same with parity.
struct z80_flag_tables {
    std::array<uint8_t, 256> sz53;
    std::array<uint8_t, 256> sz53p;
};

constexpr z80_flag_tables make_flag_tables() {
    z80_flag_tables t{};
    for (unsigned v = 0; v < 256; ++v) {
        uint8_t f = static_cast<uint8_t>(v & (z80_flag_s | z80_flag_y | z80_flag_x));
        if (v == 0) f |= z80_flag_z;
        t.sz53[v] = f;
        unsigned bits = 0;
        for (unsigned b = 0; b < 8; ++b) bits += (v >> b) & 1;
        t.sz53p[v] = static_cast<uint8_t>(f | ((bits & 1) ? 0 : z80_flag_p));
    }
    return t;
}

inline constexpr z80_flag_tables z80_flags = make_flag_tables();

// Register operands by number, in the Z80's own column order (6 is memory).
enum z80_reg8_index : int { rB, rC, rD, rE, rH, rL, rM, rA };

template <int R>
inline uint8_t &reg8(z80_core *c) {
    static_assert(R != rM && R >= 0 && R <= rA);
    if constexpr (R == rB) return c->bc.h;
    else if constexpr (R == rC) return c->bc.l;
    else if constexpr (R == rD) return c->de.h;
    else if constexpr (R == rE) return c->de.l;
    else if constexpr (R == rH) return c->hl.h;
    else if constexpr (R == rL) return c->hl.l;
    else return c->af.h;
}

// The plain return point, inline: an instruction without prefix ends here
// without an indirect call. With nothing pending and not halted the step
// dispatch can only choose the normal step.
inline void dispatch_after_instruction(z80_core *c) {
    if ((c->state_byte | c->halted) == 0) [[likely]]
        c->resume_point = z80_resume_norm;
    else
        loop_st(c);
}

// After a prefix the interrupt block holds: unless RESET (or an invalid
// state) is pending or the core is halted or in an IM 0 acknowledge, the
// dispatch can only choose the normal step.
inline void dispatch_after_prefix(z80_core *c) {
    if (((c->state_byte & 0xC4) | c->halted | c->im0_ack_active) == 0) [[likely]]
        c->resume_point = z80_resume_norm;
    else
        loop_st(c);
}

inline void end_at_plain_return_point(z80_core *c) {
    c->im0_ack_active = 0;
    c->interrupt_block = 0;
    c->getopbyte = mem_rd_PC_inc;
    dispatch_after_instruction(c);
}

// True when the core is not halted, not blocked, not in an IM 0
// acknowledge and has nothing pending: the four bytes from `halted` on.
inline bool z80_nothing_special(const z80_core *c) {
    uint32_t word;
    std::memcpy(&word, &c->halted, sizeof word);
    return word == 0;
}

// Every instruction handler ends by continuing at the current return point.
// Every prefix sets the interrupt block, so with nothing special the
// current return point is the plain one, there is nothing to clear, and
// the dispatch can only choose the normal step.
inline void z80_end(z80_core *c) {
    if (z80_nothing_special(c)) [[likely]] {
        c->resume_point = z80_resume_norm;
        return;
    }
    c->what_ret(c);
}
#define Z80_END(c) return z80_end(c)
