// The CB family: rotates and shifts, BIT, RES and SET on registers, (HL)
// and (IX+d)/(IY+d), with the tables CB_opt, CB_opt_DD and CB_opt_FD.
// One body per group; the macros give each operation, bit and column its
// own named handler.
#include "z80/z80cpu_access.h"

namespace {

constexpr uint8_t FS = z80_flag_s, FZ = z80_flag_z, FY = z80_flag_y, FH = z80_flag_h, FX = z80_flag_x,
                  FP = z80_flag_p, FC = z80_flag_c;

enum cb_group : int { grpROT, grpBIT, grpRES, grpSET };
enum rot_index : int { rotRLC, rotRRC, rotRL, rotRR, rotSLA, rotSRA, rotSLL, rotSRL };

template <int N>
inline uint8_t rotate(z80_core *c, uint8_t v) {
    const uint8_t old_carry = c->af.l & FC;
    uint8_t r, carry;
    if constexpr (N == rotRLC || N == rotRL || N == rotSLA || N == rotSLL) {
        carry = v >> 7;
        const uint8_t in = N == rotRLC ? carry : N == rotRL ? old_carry : N == rotSLL ? 1 : 0;
        r = static_cast<uint8_t>(v << 1 | in);
    } else {
        carry = v & 1;
        const uint8_t in = N == rotRRC ? carry : N == rotRR ? old_carry : N == rotSRA ? (v >> 7) : 0;
        r = static_cast<uint8_t>(v >> 1 | in << 7);
    }
    c->af.l = static_cast<uint8_t>(z80_flags.sz53p[r] | carry);
    return r;
}

// The result of a rotate, RES or SET (sets flags for the rotates).
template <int G, int N>
inline uint8_t cb_result(z80_core *c, uint8_t v) {
    if constexpr (G == grpROT) return rotate<N>(c, v);
    else if constexpr (G == grpRES) return static_cast<uint8_t>(v & ~(1u << N));
    else return static_cast<uint8_t>(v | (1u << N));
}

// BIT's flags; Y and X come from `yx_source`, which depends on the form.
template <int N>
inline void bit_flags(z80_core *c, uint8_t v, uint8_t yx_source) {
    const uint8_t m = static_cast<uint8_t>(v & (1u << N));
    c->af.l = static_cast<uint8_t>((c->af.l & FC) | FH | (m & FS) | (m ? 0 : (FZ | FP)) | (yx_source & (FY | FX)));
}

template <int G, int N, int Col>
inline void cb_plain(z80_core *c) {
    if constexpr (Col != rM) {
        uint8_t &reg = reg8<Col>(c);
        if constexpr (G == grpBIT) bit_flags<N>(c, reg, static_cast<uint8_t>(reg & (1u << N)));
        else reg = cb_result<G, N>(c, reg);
    } else {
        c->z80_clk_bus += 1;
        const uint8_t v = mem_rd_di(c, c->hl.w);
        if constexpr (G == grpBIT) bit_flags<N>(c, v, static_cast<uint8_t>(c->hidden_reg >> 8));
        else mem_wr_di(c, c->hl.w, cb_result<G, N>(c, v));
    }
}

// The column's register of an indexed form: the real B, C, D, E, H, L or A.
// HL holds the index register here; the real HL sits in IX's place after
// DD (Index 0) and in IY's after FD (Index 1).
template <int Col, int Index>
inline uint8_t &indexed_column(z80_core *c) {
    if constexpr (Col == rH) return Index == 0 ? c->ix.h : c->iy.h;
    else if constexpr (Col == rL) return Index == 0 ? c->ix.l : c->iy.l;
    else return reg8<Col>(c);
}

// BIT in an indexed table changes only the flags, whatever its column.
template <int G, int N, int Col, int Index>
inline void cb_indexed(z80_core *c) {
    const uint16_t addr = static_cast<uint16_t>(c->hl.w + static_cast<int8_t>(c->CB_d_off));
    c->hidden_reg = addr;
    if constexpr (G == grpBIT) {
        c->z80_clk_bus += 2;
        bit_flags<N>(c, mem_rd_di(c, addr), static_cast<uint8_t>(addr >> 8));
    } else {
        const uint8_t r = cb_result<G, N>(c, mem_rd_di(c, addr));
        c->z80_clk_bus += 2;
        if constexpr (Col != rM) indexed_column<Col, Index>(c) = r;
        mem_wr_di(c, addr, r);
    }
}

}  // namespace

#define Z80_CB_COLS(X, ...)                                                                                \
    X(B, rB, __VA_ARGS__) X(C, rC, __VA_ARGS__) X(D, rD, __VA_ARGS__) X(E, rE, __VA_ARGS__)               \
    X(H, rH, __VA_ARGS__) X(L, rL, __VA_ARGS__) X(bHLb, rM, __VA_ARGS__) X(A, rA, __VA_ARGS__)
#define Z80_CB_SHARED_COLS(X, ...)                                                                         \
    X(B, rB, __VA_ARGS__) X(C, rC, __VA_ARGS__) X(D, rD, __VA_ARGS__) X(E, rE, __VA_ARGS__)               \
    X(bHLb, rM, __VA_ARGS__) X(A, rA, __VA_ARGS__)
#define Z80_CB_OWN_COLS(X, ...) X(H, rH, __VA_ARGS__) X(L, rL, __VA_ARGS__)

#define Z80_CB_PLAIN(col, ci, mn, sfx, g, n) \
    void ZCB_##mn##_##col##sfx(z80_core *c) { cb_plain<g, n, ci>(c); Z80_END(c); }
#define Z80_CB_SHARED(col, ci, mn, sfx, g, n) \
    void ZxDCB_##mn##_##col##sfx(z80_core *c) { cb_indexed<g, n, ci, 0>(c); Z80_END(c); }
#define Z80_CB_OWN(col, ci, mn, sfx, g, n)                                                   \
    void ZDDCB_##mn##_##col##sfx(z80_core *c) { cb_indexed<g, n, ci, 0>(c); Z80_END(c); }    \
    void ZFDCB_##mn##_##col##sfx(z80_core *c) { cb_indexed<g, n, ci, 1>(c); Z80_END(c); }
#define Z80_CB_FAMILY(mn, sfx, g, n)              \
    Z80_CB_COLS(Z80_CB_PLAIN, mn, sfx, g, n)       \
    Z80_CB_SHARED_COLS(Z80_CB_SHARED, mn, sfx, g, n) \
    Z80_CB_OWN_COLS(Z80_CB_OWN, mn, sfx, g, n)

#define Z80_ROT_FAMILY(mn, n) Z80_CB_FAMILY(mn, , grpROT, n)
#define Z80_BIT_FAMILIES(mn, g)                                                                            \
    Z80_CB_FAMILY(mn, c0, g, 0) Z80_CB_FAMILY(mn, c1, g, 1) Z80_CB_FAMILY(mn, c2, g, 2)                   \
    Z80_CB_FAMILY(mn, c3, g, 3) Z80_CB_FAMILY(mn, c4, g, 4) Z80_CB_FAMILY(mn, c5, g, 5)                   \
    Z80_CB_FAMILY(mn, c6, g, 6) Z80_CB_FAMILY(mn, c7, g, 7)

Z80_ROT_FAMILY(RLC, rotRLC)
Z80_ROT_FAMILY(RRC, rotRRC)
Z80_ROT_FAMILY(RL, rotRL)
Z80_ROT_FAMILY(RR, rotRR)
Z80_ROT_FAMILY(SLA, rotSLA)
Z80_ROT_FAMILY(SRA, rotSRA)
Z80_ROT_FAMILY(SLL, rotSLL)
Z80_ROT_FAMILY(SRL, rotSRL)
Z80_BIT_FAMILIES(BIT, grpBIT)
Z80_BIT_FAMILIES(RES, grpRES)
Z80_BIT_FAMILIES(SET, grpSET)

// Table rows: one operation (or operation and bit) over the eight columns.
#define Z80_CB_ROW(mn, sfx)                                                                            \
    ZCB_##mn##_B##sfx, ZCB_##mn##_C##sfx, ZCB_##mn##_D##sfx, ZCB_##mn##_E##sfx, ZCB_##mn##_H##sfx,     \
        ZCB_##mn##_L##sfx, ZCB_##mn##_bHLb##sfx, ZCB_##mn##_A##sfx
#define Z80_CB_INDEX_ROW(tag, mn, sfx)                                                                   \
    ZxDCB_##mn##_B##sfx, ZxDCB_##mn##_C##sfx, ZxDCB_##mn##_D##sfx, ZxDCB_##mn##_E##sfx, tag##_##mn##_H##sfx, \
        tag##_##mn##_L##sfx, ZxDCB_##mn##_bHLb##sfx, ZxDCB_##mn##_A##sfx
#define Z80_CB_DD_ROW(mn, sfx) Z80_CB_INDEX_ROW(ZDDCB, mn, sfx)
#define Z80_CB_FD_ROW(mn, sfx) Z80_CB_INDEX_ROW(ZFDCB, mn, sfx)
#define Z80_CB_BIT_ROWS(ROW, mn) \
    ROW(mn, c0), ROW(mn, c1), ROW(mn, c2), ROW(mn, c3), ROW(mn, c4), ROW(mn, c5), ROW(mn, c6), ROW(mn, c7)
#define Z80_CB_TABLE(ROW)                                                                              \
    ROW(RLC, ), ROW(RRC, ), ROW(RL, ), ROW(RR, ), ROW(SLA, ), ROW(SRA, ), ROW(SLL, ), ROW(SRL, ),      \
        Z80_CB_BIT_ROWS(ROW, BIT), Z80_CB_BIT_ROWS(ROW, RES), Z80_CB_BIT_ROWS(ROW, SET)

constinit const z80_table CB_opt = {Z80_CB_TABLE(Z80_CB_ROW)};
constinit const z80_table CB_opt_DD = {Z80_CB_TABLE(Z80_CB_DD_ROW)};
constinit const z80_table CB_opt_FD = {Z80_CB_TABLE(Z80_CB_FD_ROW)};
