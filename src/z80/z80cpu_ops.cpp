// Z80 instruction handlers of the unprefixed, DD, FD and ED tables, and
// those tables. Each family has one body (a template); the macros below
// give every member its own named handler.
#include <utility>

#include "z80/z80cpu_access.h"

namespace {

constexpr uint8_t FS = z80_flag_s, FZ = z80_flag_z, FY = z80_flag_y, FH = z80_flag_h, FX = z80_flag_x,
                  FP = z80_flag_p, FN = z80_flag_n, FC = z80_flag_c;
// sz53 supplies the sign, zero, Y and X bits of a result and leaves P to the arithmetic handlers,
// which put overflow there. sz53p has parity in P as well, for logic, rotates and input.
constexpr const auto &sz53 = z80_flags.sz53;
constexpr const auto &sz53p = z80_flags.sz53p;

enum pair_index : int { pBC, pDE, pHL, pSP, pAF };

// A reference is returned, so one body can both read and write the pair. While a DD or FD prefix
// is in force, pHL reaches IX or IY, which is how the plain handlers also serve ADD IX,BC or PUSH
// IY.
template <int P>
inline uint16_t &reg16(z80_core *c) {
    if constexpr (P == pBC) return c->bc.w;
    else if constexpr (P == pDE) return c->de.w;
    else if constexpr (P == pHL) return c->hl.w;
    else if constexpr (P == pSP) return c->sp.w;
    else return c->af.w;
}

// While DD or FD is in force, HL holds the index register; this is the
// effective address of (IX+d) or (IY+d) with d read now.
inline uint16_t index_address(z80_core *c, uint8_t d) {
    // The displacement is signed and the sum wraps at 64 KB: with HL = 0x1000, d = 0xFE means -2
    // and gives 0x0FFE.
    return static_cast<uint16_t>(c->hl.w + static_cast<int8_t>(d));
}

// The real HL while a prefix is in force: IX's place after DD, IY's after FD.
template <int Index>
inline z80_pair &real_hl(z80_core *c) {
    return Index == 0 ? c->ix : c->iy;
}

// The order is that of the condition field in opcode bits 3 to 5; JR uses the first four.
enum cond_index : int { ccNZ, ccZ, ccNC, ccC, ccPO, ccPE, ccP, ccM };

template <int Cc>
inline bool cond(const z80_core *c) {
    const uint8_t f = c->af.l;
    if constexpr (Cc == ccNZ) return !(f & FZ);
    else if constexpr (Cc == ccZ) return f & FZ;
    else if constexpr (Cc == ccNC) return !(f & FC);
    else if constexpr (Cc == ccC) return f & FC;
    else if constexpr (Cc == ccPO) return !(f & FP);
    else if constexpr (Cc == ccPE) return f & FP;
    else if constexpr (Cc == ccP) return !(f & FS);
    else return f & FS;
}

// ---------------------------------------------------------------------------
// Eight-bit arithmetic and logic.

enum alu_index : int { aluADD, aluADC, aluSUB, aluSBC, aluAND, aluXOR, aluOR, aluCP };

// Computes in more than 8 bits and reads the flags off the wide result: bit 8 is carry or borrow,
// bit 4 of a ^ v ^ r is the half carry, and the overflow test leaves bit 7, which >> 5 moves to P.
// Example: 0x7F + 0x01 gives 0x80 with S, H and P set, so F = 0x94.
template <int Op>
inline void alu(z80_core *c, uint8_t v) {
    const uint8_t a = c->af.h;
    if constexpr (Op == aluADD || Op == aluADC) {
        // The old carry has to be read here, before F is overwritten below.
        const unsigned r = a + v + (Op == aluADC ? (c->af.l & FC) : 0);
        const uint8_t res = static_cast<uint8_t>(r);
        c->af.l = static_cast<uint8_t>(sz53[res] | ((r >> 8) & FC) | ((a ^ v ^ r) & FH) |
                                       (((a ^ ~v) & (a ^ r) & 0x80) >> 5));
        c->af.h = res;
    } else if constexpr (Op == aluSUB || Op == aluSBC || Op == aluCP) {
        // A borrow wraps the unsigned result, which sets bit 8: 0x10 - 0x20 is 0xFFFFFFF0, so C
        // comes out as 1.
        const unsigned r = a - v - (Op == aluSBC ? (c->af.l & FC) : 0);
        const uint8_t res = static_cast<uint8_t>(r);
        const uint8_t rest = static_cast<uint8_t>(FN | ((r >> 8) & FC) | ((a ^ v ^ r) & FH) |
                                                  (((a ^ v) & (a ^ r) & 0x80) >> 5));
        if constexpr (Op == aluCP) {
            // CP takes Y and X from A, which it leaves unchanged.
            c->af.l = static_cast<uint8_t>((sz53[res] & (FS | FZ)) | (a & (FY | FX)) | rest);
        } else {
            c->af.l = static_cast<uint8_t>(sz53[res] | rest);
            c->af.h = res;
        }
    } else if constexpr (Op == aluAND) {
        // AND sets H, while XOR and OR clear it; all three clear N and C because the table value
        // replaces the whole of F.
        c->af.h = a & v;
        c->af.l = static_cast<uint8_t>(sz53p[c->af.h] | FH);
    } else if constexpr (Op == aluXOR) {
        c->af.h = a ^ v;
        c->af.l = sz53p[c->af.h];
    } else {
        c->af.h = a | v;
        c->af.l = sz53p[c->af.h];
    }
}

// Carry survives, unlike in ADD A,1. H is set when the low digit wraps to 0, and P only for 0x7F +
// 1, the one signed overflow.
inline uint8_t inc8(z80_core *c, uint8_t v) {
    const uint8_t r = static_cast<uint8_t>(v + 1);
    c->af.l = static_cast<uint8_t>((c->af.l & FC) | sz53[r] | ((r & 0x0F) == 0 ? FH : 0) | (r == 0x80 ? FP : 0));
    return r;
}

// The mirror of inc8: H marks a borrow out of the low digit, and 0x80 - 1 = 0x7F is the one
// overflow. With carry clear, that case gives F = 0x3E.
inline uint8_t dec8(z80_core *c, uint8_t v) {
    const uint8_t r = static_cast<uint8_t>(v - 1);
    c->af.l = static_cast<uint8_t>((c->af.l & FC) | FN | sz53[r] | ((r & 0x0F) == 0x0F ? FH : 0) |
                                   (r == 0x7F ? FP : 0));
    return r;
}

// ---------------------------------------------------------------------------
// DAA and NEG tables.

struct daa_tables {
    uint8_t result[2048];
    uint8_t flags[2048];
};

// Index: A + 256 x C + 512 x N + 1024 x H.
constexpr daa_tables make_daa_tables() {
    // Works out DAA once for each combination of A, C, N and H. Example: 0x15 + 0x27 leaves A =
    // 0x3C; its low digit is above 9, so 6 is added and the result is 0x42.
    daa_tables t{};
    for (unsigned idx = 0; idx < 2048; ++idx) {
        const unsigned a = idx & 0xFF;
        const bool cf = idx & 0x100, nf = idx & 0x200, hf = idx & 0x400;
        unsigned corr = 0;
        if (hf || (a & 0x0F) > 9) corr |= 0x06;
        // Tests the uncorrected A, so 0x9A takes both corrections: 0x9A + 0x66 wraps to 0x00 and
        // carry is set.
        if (cf || a > 0x99) corr |= 0x60;
        const uint8_t na = static_cast<uint8_t>(nf ? a - corr : a + corr);
        // A carry that was already set stays set, which keeps multi-byte decimal sums going.
        const bool nc = cf || a > 0x99;
        // After a subtraction, H remains only if taking 6 borrows again, that is when H was set
        // and the low digit is below 6.
        const bool nh = nf ? (hf && (a & 0x0F) < 6) : ((a & 0x0F) > 9);
        t.result[idx] = na;
        t.flags[idx] = static_cast<uint8_t>(sz53p[na] | (nh ? FH : 0) | (nf ? FN : 0) | (nc ? FC : 0));
    }
    return t;
}

constexpr daa_tables daa = make_daa_tables();

struct neg_tables {
    uint8_t result[256];
    uint8_t flags[256];
};

// The flags of 0 - A. Every A but 0 borrows and sets C; 0x80 is its own negative and the one
// overflow; H is set unless the low digit is 0.
constexpr neg_tables make_neg_tables() {
    neg_tables t{};
    for (unsigned a = 0; a < 256; ++a) {
        const uint8_t r = static_cast<uint8_t>(0 - a);
        t.result[a] = r;
        t.flags[a] = static_cast<uint8_t>(sz53[r] | ((a & 0x0F) ? FH : 0) | (a == 0x80 ? FP : 0) | FN |
                                          (a != 0 ? FC : 0));
    }
    return t;
}

constexpr neg_tables neg = make_neg_tables();

}  // namespace

// The DAA result and flag tables, eight blocks of 256 in a row (digits H, N,
// C; index A + 256 x C + 512 x N + 1024 x H), and the NEG tables.
const uint8_t *const daaa000 = daa.result;
const uint8_t *const daaf000 = daa.flags;
const uint8_t *const nega = neg.result;
const uint8_t *const negf = neg.flags;

// ---------------------------------------------------------------------------
// Name lists.

#define Z80_REGS(X, ...) \
    X(B, rB, __VA_ARGS__) X(C, rC, __VA_ARGS__) X(D, rD, __VA_ARGS__) X(E, rE, __VA_ARGS__) \
    X(H, rH, __VA_ARGS__) X(L, rL, __VA_ARGS__) X(A, rA, __VA_ARGS__)
// The same list again for use inside an expansion of Z80_REGS (the 7 x 7
// LD r,r'): the preprocessor never expands a macro within its own expansion.
#define Z80_REGS_INNER(X, ...) \
    X(B, rB, __VA_ARGS__) X(C, rC, __VA_ARGS__) X(D, rD, __VA_ARGS__) X(E, rE, __VA_ARGS__) \
    X(H, rH, __VA_ARGS__) X(L, rL, __VA_ARGS__) X(A, rA, __VA_ARGS__)
// The registers that the index prefixes leave alone.
#define Z80_REGS_NOHL(X, ...) \
    X(B, rB, __VA_ARGS__) X(C, rC, __VA_ARGS__) X(D, rD, __VA_ARGS__) X(E, rE, __VA_ARGS__) X(A, rA, __VA_ARGS__)
#define Z80_PAIRS(X) X(BC, pBC) X(DE, pDE) X(HL, pHL) X(SP, pSP)
// PUSH and POP use the fourth pair code for AF, where the other pair instructions have SP; hence
// two lists.
#define Z80_STACK_PAIRS(X) X(BC, pBC) X(DE, pDE) X(HL, pHL) X(AF, pAF)
#define Z80_ALU_OPS(X) \
    X(ADD, aluADD) X(ADC, aluADC) X(SUB, aluSUB) X(SBC, aluSBC) X(AND, aluAND) X(XOR, aluXOR) X(OR, aluOR) X(CP, aluCP)
#define Z80_CONDS(X) \
    X(NZ, ccNZ) X(Z, ccZ) X(NC, ccNC) X(C, ccC) X(PO, ccPO) X(PE, ccPE) X(P, ccP) X(M, ccM)
#define Z80_JR_CONDS(X) X(NZ, ccNZ) X(Z, ccZ) X(NC, ccNC) X(C, ccC)
#define Z80_RSTS(X) \
    X(00H, 0x00) X(08H, 0x08) X(10H, 0x10) X(18H, 0x18) X(20H, 0x20) X(28H, 0x28) X(30H, 0x30) X(38H, 0x38)

// ---------------------------------------------------------------------------
// Loads.

void Z_NOP(z80_core *c) { Z80_END(c); }
// Fills the ED opcodes that have no instruction; they cost their two fetches and change no
// register pair or flag.
void ZED_NOP(z80_core *c) { Z80_END(c); }

// The inner list passes its own register first, so that one is the source; the row's register
// follows as the destination. Swapping the parameters would silently reverse every load.
#define Z80_LD_R_R(s, si, d, di) \
    void Z_LD_##d##c##s(z80_core *c) { reg8<di>(c) = reg8<si>(c); Z80_END(c); }
#define Z80_LD_R_R_ROW(d, di, ...) Z80_REGS_INNER(Z80_LD_R_R, d, di)
Z80_REGS(Z80_LD_R_R_ROW)

#define Z80_LD_R_FORMS(r, ri, ...)                                                              \
    void Z_LD_##r##cn(z80_core *c) { reg8<ri>(c) = getop(c); Z80_END(c); }                      \
    void Z_LD_##r##cbHLb(z80_core *c) { reg8<ri>(c) = mem_rd_di(c, c->hl.w); Z80_END(c); }      \
    void Z_LD_bHLbc##r(z80_core *c) { mem_wr_di(c, c->hl.w, reg8<ri>(c)); Z80_END(c); }
Z80_REGS(Z80_LD_R_FORMS)

void Z_LD_bHLbcn(z80_core *c) {
    const uint8_t n = getop(c);
    mem_wr_di(c, c->hl.w, n);
    Z80_END(c);
}

void Z_LD_bBCbcA(z80_core *c) { mem_wr_di(c, c->bc.w, c->af.h); Z80_END(c); }
void Z_LD_bDEbcA(z80_core *c) { mem_wr_di(c, c->de.w, c->af.h); Z80_END(c); }
void Z_LD_AcbBCb(z80_core *c) { c->af.h = mem_rd_di(c, c->bc.w); Z80_END(c); }
void Z_LD_AcbDEb(z80_core *c) { c->af.h = mem_rd_di(c, c->de.w); Z80_END(c); }
void Z_LD_bnnbcA(z80_core *c) { mem_wr_di(c, getop16(c), c->af.h); Z80_END(c); }
void Z_LD_Acbnnb(z80_core *c) { c->af.h = mem_rd_di(c, getop16(c)); Z80_END(c); }

namespace {

// The low byte goes to nn and the high byte to nn + 1; the cast makes nn = 0xFFFF continue at
// 0x0000.
template <int P>
inline void ld_nn_rr(z80_core *c) {
    const uint16_t nn = getop16(c);
    const uint16_t v = reg16<P>(c);
    mem_wr_di(c, nn, static_cast<uint8_t>(v));
    mem_wr_di(c, static_cast<uint16_t>(nn + 1), static_cast<uint8_t>(v >> 8));
}

template <int P>
inline void ld_rr_nn(z80_core *c) {
    const uint16_t nn = getop16(c);
    const uint8_t lo = mem_rd_di(c, nn);
    const uint8_t hi = mem_rd_di(c, static_cast<uint16_t>(nn + 1));
    reg16<P>(c) = static_cast<uint16_t>(lo | hi << 8);
}

}  // namespace

#define Z80_PAIR_LOADS(rr, pi)                                                                 \
    void Z_LD_##rr##cnn(z80_core *c) { reg16<pi>(c) = getop16(c); Z80_END(c); }                \
    void ZED_LD_bnnbc##rr(z80_core *c) { ld_nn_rr<pi>(c); Z80_END(c); }                       \
    void ZED_LD_##rr##cbnnb(z80_core *c) { ld_rr_nn<pi>(c); Z80_END(c); }
Z80_PAIRS(Z80_PAIR_LOADS)

// Unprefixed 22 and 2A are the same routines as ED 63 and ED 6B.
constexpr z80_op Z_LD_bnnbcHL = ZED_LD_bnnbcHL;
constexpr z80_op Z_LD_HLcbnnb = ZED_LD_HLcbnnb;

void Z_LD_SPcHL(z80_core *c) {
    // Handlers add only the T-states in which no bus access happens; the access routines add their
    // own. LD SP,HL takes 6 T: 4 for the opcode fetch and these 2.
    c->z80_clk_bus += 2;
    c->sp.w = c->hl.w;
    Z80_END(c);
}

void ZED_LD_IcA(z80_core *c) {
    c->z80_clk_bus += 1;
    c->i = c->af.h;
    Z80_END(c);
}
void ZED_LD_RcA(z80_core *c) {
    c->z80_clk_bus += 1;
    // Goes through z80_set_r because bit 7 of R is kept apart from the counting bits; writing
    // r_count alone would lose it.
    z80_set_r(c, c->af.h);
    Z80_END(c);
}

namespace {
inline void ld_a_special(z80_core *c, uint8_t v) {
    c->z80_clk_bus += 1;
    c->af.h = v;
    c->af.l = static_cast<uint8_t>((c->af.l & FC) | sz53[v] | (c->iff2 ? FP : 0));
}
}  // namespace

void ZED_LD_AcI(z80_core *c) { ld_a_special(c, c->i); Z80_END(c); }
void ZED_LD_AcR(z80_core *c) { ld_a_special(c, z80_r(c)); Z80_END(c); }

// Indexed loads: HL holds IX or IY here.
namespace {
// LD r,(IX+d) takes 19 T: two fetches of 4, the displacement 3, these 5 and the data access 3.
// Splitting the 5 around the fetch sets the time at which a memory callback sees each access.
inline uint16_t index_operand_address(z80_core *c) {
    c->z80_clk_bus += 3;
    const uint16_t addr = index_address(c, getop(c));
    c->z80_clk_bus += 2;
    return addr;
}
inline uint8_t index_read(z80_core *c) {
    const uint16_t addr = index_operand_address(c);
    // The indexed loads and ALU reads keep their address in hidden_reg; the indexed stores call
    // index_operand_address directly and leave it unchanged.
    c->hidden_reg = addr;
    return mem_rd_di(c, addr);
}
}  // namespace

#define Z80_INDEX_LOADS(r, ri, ...)                                                                        \
    void ZxD_LD_##r##cbHLb(z80_core *c) { reg8<ri>(c) = index_read(c); Z80_END(c); }                       \
    void ZxD_LD_bHLbc##r(z80_core *c) { mem_wr_di(c, index_operand_address(c), reg8<ri>(c)); Z80_END(c); }
// H and L are left out because c->hl holds the index register here: LD H,(IX+d) has to load the
// real H, which the forms below reach through real_hl.
Z80_REGS_NOHL(Z80_INDEX_LOADS)

#define Z80_INDEX_REAL_HL_LOADS(tag, index)                                                                     \
    void tag##_LD_HcbHLb(z80_core *c) { real_hl<index>(c).h = index_read(c); Z80_END(c); }                   \
    void tag##_LD_LcbHLb(z80_core *c) { real_hl<index>(c).l = index_read(c); Z80_END(c); }                   \
    void tag##_LD_bHLbcH(z80_core *c) { mem_wr_di(c, index_operand_address(c), real_hl<index>(c).h); Z80_END(c); } \
    void tag##_LD_bHLbcL(z80_core *c) { mem_wr_di(c, index_operand_address(c), real_hl<index>(c).l); Z80_END(c); }
Z80_INDEX_REAL_HL_LOADS(ZDD, 0)
Z80_INDEX_REAL_HL_LOADS(ZFD, 1)

void ZxD_LD_bHLbcn(z80_core *c) {
    const uint16_t addr = index_address(c, getop(c));
    const uint8_t n = getop(c);
    // Only 2 T are added instead of the 5 of the other indexed forms, since fetching n takes 3 of
    // them: 4 + 4 + 3 + 3 + 2 + 3 = 19 T.
    c->z80_clk_bus += 2;
    mem_wr_di(c, addr, n);
    Z80_END(c);
}

// ---------------------------------------------------------------------------
// Exchanges and the stack.

void Z_EX_AFcAFp(z80_core *c) {
    std::swap(c->af.w, c->loc_FAx.w);
    Z80_END(c);
}

namespace {
// The caller says where the real HL is. After DD it lies in ix, so exchanging c->hl there would
// swap IX with the alternate HL.
inline void exx(z80_core *c, z80_pair &hl) {
    std::swap(c->bc.w, c->loc_BCx.w);
    std::swap(c->de.w, c->loc_DEx.w);
    std::swap(hl.w, c->loc_HLx.w);
}
}  // namespace

void Z_EX_DEcHL(z80_core *c) { std::swap(c->de.w, c->hl.w); Z80_END(c); }
// A prefix does not turn this into EX DE,IX: DE is exchanged with the real HL, and the index
// register stays as it was.
void ZDD_EX_DEcHL(z80_core *c) { std::swap(c->de.w, real_hl<0>(c).w); Z80_END(c); }
void ZFD_EX_DEcHL(z80_core *c) { std::swap(c->de.w, real_hl<1>(c).w); Z80_END(c); }
void Z_EXX(z80_core *c) { exx(c, c->hl); Z80_END(c); }
void ZDD_EXX(z80_core *c) { exx(c, real_hl<0>(c)); Z80_END(c); }
void ZFD_EXX(z80_core *c) { exx(c, real_hl<1>(c)); Z80_END(c); }

// The stack pointer does not move. HL is replaced last, because both of its old halves have to
// reach memory first; the total is 4 + 3 + 4 x 3 = 19 T.
void Z_EX_bSPbcHL(z80_core *c) {
    c->z80_clk_bus += 3;
    const uint8_t lo = mem_rd_di(c, c->sp.w);
    mem_wr_di(c, c->sp.w, c->hl.l);
    const uint16_t high_addr = static_cast<uint16_t>(c->sp.w + 1);
    const uint8_t hi = mem_rd_di(c, high_addr);
    mem_wr_di(c, high_addr, c->hl.h);
    c->hl.w = static_cast<uint16_t>(lo | hi << 8);
    Z80_END(c);
}

// PUSH takes 11 T, the extra one coming before its two writes; POP takes 10. POP AF replaces the
// whole of F with the byte from the stack.
#define Z80_STACK_OPS(qq, pi)                                                                   \
    void Z_PUSH_##qq(z80_core *c) { c->z80_clk_bus += 1; push16(c, reg16<pi>(c)); Z80_END(c); } \
    void Z_POP_##qq(z80_core *c) { reg16<pi>(c) = pop16(c); Z80_END(c); }
Z80_STACK_PAIRS(Z80_STACK_OPS)

// ---------------------------------------------------------------------------
// Block transfers, compares and I/O. Dir is +1 or -1.

namespace {

// Moves one byte and then either ends or sets itself up to run again. A single pass takes 16 T,
// and one that repeats takes 21.
template <int Dir, bool Repeat>
inline void block_ld(z80_core *c) {
    c->z80_clk_bus += 2;
    const uint8_t n = mem_rd_di(c, c->hl.w);
    mem_wr_di(c, c->de.w, n);
    // Decremented before it is tested, so BC = 0 at the start means 65536 bytes.
    c->bc.w--;
    c->de.w = static_cast<uint16_t>(c->de.w + Dir);
    c->hl.w = static_cast<uint16_t>(c->hl.w + Dir);
    const uint8_t t = static_cast<uint8_t>(n + c->af.h);
    // Y and X come from n + A rather than from a register: X is bit 3 of the sum, and Y is bit 1
    // shifted up by 4 (0x02 becomes 0x20). S, Z and C are kept, and P tells whether bytes are
    // left.
    c->af.l = static_cast<uint8_t>((c->af.l & (FS | FZ | FC)) | (c->bc.w ? FP : 0) | (t & FX) | ((t & 0x02) << 4));
    if (Repeat && c->bc.w != 0) {
        // Steps back onto the ED prefix, so each byte moved is a complete instruction with its own
        // fetches and its own return point.
        c->pc.w -= 2;
        c->z80_clk_bus += 5;
    }
}

template <int Dir, bool Repeat>
inline void block_cp(z80_core *c) {
    c->z80_clk_bus += 5;
    const uint8_t n = mem_rd_di(c, c->hl.w);
    const uint8_t a = c->af.h;
    const uint8_t diff = static_cast<uint8_t>(a - n);
    const uint8_t half = (a ^ n ^ diff) & FH;
    // Y and X come from the difference less the half borrow. A = 0x10 against 0x01 gives diff 0x0F
    // with H set, so t = 0x0E, which sets both.
    const uint8_t t = static_cast<uint8_t>(diff - (half ? 1 : 0));
    c->bc.w--;
    c->hl.w = static_cast<uint16_t>(c->hl.w + Dir);
    c->af.l = static_cast<uint8_t>((c->af.l & FC) | FN | (diff & FS) | (diff == 0 ? FZ : 0) | half | (t & FX) |
                                   ((t & 0x02) << 4) | (c->bc.w ? FP : 0));
    // Stops on a match as well as at the end of the count. Z tells a match, and P whether BC still
    // had bytes left, so both are valid after a match on the last byte.
    if (Repeat && c->bc.w != 0 && diff != 0) {
        c->pc.w -= 2;
        c->z80_clk_bus += 5;
    }
}

// B counts the bytes and is also the upper half of the port address, so the moment it is
// decremented is visible on the bus: input does it after the port read, output before the port
// write.
template <int Dir, bool Repeat, bool Input>
inline void block_io(z80_core *c) {
    c->z80_clk_bus += 1;
    uint8_t n;
    if constexpr (Input) {
        n = io_rd_BC(c);
        mem_wr_di(c, c->hl.w, n);
        c->bc.h--;
    } else {
        n = mem_rd_di(c, c->hl.w);
        c->bc.h--;
        io_wr_BC(c, n);
    }
    c->hl.w = static_cast<uint16_t>(c->hl.w + Dir);
    const uint8_t b = c->bc.h;
    const unsigned k = n + static_cast<uint8_t>(c->bc.l + Dir);
    const uint8_t parity_source = static_cast<uint8_t>((k & 7) ^ static_cast<uint8_t>(b - 1));
    // N is not a constant here: it copies bit 7 of the byte moved, 0x80 >> 6 being 0x02. S, Z, Y
    // and X describe the new B.
    c->af.l = static_cast<uint8_t>(sz53[b] | ((n & 0x80) >> 6) | (k > 255 ? (FH | FC) : 0) | (sz53p[parity_source] & FP));
    // B was decremented first, so starting with B = 0 transfers 256 bytes.
    if (Repeat && b != 0) {
        c->pc.w -= 2;
        c->z80_clk_bus += 5;
    }
}

}  // namespace

#define Z80_BLOCK(name, body, ...) \
    void name(z80_core *c) { body<__VA_ARGS__>(c); Z80_END(c); }
Z80_BLOCK(ZED_LDI, block_ld, 1, false)
Z80_BLOCK(ZED_LDD, block_ld, -1, false)
Z80_BLOCK(ZED_LDIR, block_ld, 1, true)
Z80_BLOCK(ZED_LDDR, block_ld, -1, true)
Z80_BLOCK(ZED_CPI, block_cp, 1, false)
Z80_BLOCK(ZED_CPD, block_cp, -1, false)
Z80_BLOCK(ZED_CPIR, block_cp, 1, true)
Z80_BLOCK(ZED_CPDR, block_cp, -1, true)
Z80_BLOCK(ZED_INI, block_io, 1, false, true)
Z80_BLOCK(ZED_IND, block_io, -1, false, true)
Z80_BLOCK(ZED_INIR, block_io, 1, true, true)
Z80_BLOCK(ZED_INDR, block_io, -1, true, true)
Z80_BLOCK(ZED_OUTI, block_io, 1, false, false)
Z80_BLOCK(ZED_OUTD, block_io, -1, false, false)
Z80_BLOCK(ZED_OUTIR, block_io, 1, true, false)
Z80_BLOCK(ZED_OUTDR, block_io, -1, true, false)

// ---------------------------------------------------------------------------
// Single I/O.

void Z_OUT_bAnbcA(z80_core *c) {
    const uint8_t n = getop(c);
    // A appears on the upper half of the address as well as on the data bus: A = 0x12 with n =
    // 0xFE addresses port 0x12FE.
    io_wr_di(c, static_cast<uint16_t>(c->af.h << 8 | n), c->af.h);
    Z80_END(c);
}
void Z_IN_AcbAnb(z80_core *c) {
    const uint8_t n = getop(c);
    // The address is formed from the old A before the read replaces it. No flags change, unlike in
    // the IN forms that go through in_c.
    c->af.h = io_rd_di(c, static_cast<uint16_t>(c->af.h << 8 | n));
    Z80_END(c);
}

namespace {
// Sets S, Z, parity, Y and X from the byte read, clears H and N and keeps C. ED 70 uses this for
// the flags alone and drops the value.
inline uint8_t in_c(z80_core *c) {
    const uint8_t v = io_rd_BC(c);
    c->af.l = static_cast<uint8_t>((c->af.l & FC) | sz53p[v]);
    return v;
}
}  // namespace

#define Z80_IO_C(r, ri, ...)                                                          \
    void ZED_IN_##r##cbBCb(z80_core *c) { reg8<ri>(c) = in_c(c); Z80_END(c); }        \
    void ZED_OUT_bBCb##r(z80_core *c) { io_wr_BC(c, reg8<ri>(c)); Z80_END(c); }
Z80_REGS(Z80_IO_C)

void ZED_IN_bBCb(z80_core *c) { in_c(c); Z80_END(c); }
// The register code that would mean (HL) names no register here, so ED 71 puts out 0.
void ZED_OUT_bBCb0(z80_core *c) { io_wr_BC(c, 0); Z80_END(c); }

// ---------------------------------------------------------------------------
// Jumps, calls, returns.

void jump_dummy(z80_core *c) {
    // The operand of a jump not taken is still fetched: that moves pc past it and costs the same 6
    // T, so JP cc takes 10 T either way.
    getop16(c);
    Z80_END(c);
}
void Z_JP_nn(z80_core *c) {
    c->pc.w = getop16(c);
    Z80_END(c);
}
void Z_JP_HL(z80_core *c) {
    c->pc.w = c->hl.w;
    Z80_END(c);
}

void jr_dummy(z80_core *c) {
    getop(c);
    Z80_END(c);
}
void Z_JR_e(z80_core *c) {
    c->z80_clk_bus += 5;
    const int8_t e = static_cast<int8_t>(getop(c));
    // The fetch above has already moved pc past the instruction, so e counts from the next one:
    // 0xFE at 0x0100 gives 0x0102 - 2 = 0x0100, a jump to itself. Folding the two lines into one
    // would leave the order of fetch and pc read open.
    c->pc.w = static_cast<uint16_t>(c->pc.w + e);
    Z80_END(c);
}
void Z_DJNZ_e(z80_core *c) {
    c->z80_clk_bus += 1;
    // Decrements first, so B = 0 loops 256 times, and leaves the flags alone. Either callee ends
    // the instruction itself, for 13 T when the jump is taken and 8 T when not.
    if (--c->bc.h != 0) return Z_JR_e(c);
    return jr_dummy(c);
}

void call_dummy(z80_core *c) {
    getop16(c);
    Z80_END(c);
}
void Z_CALL_nn(z80_core *c) {
    c->z80_clk_bus += 1;
    // The whole operand is fetched before the push, so that pc is then the address after the CALL,
    // the one to return to.
    const uint16_t nn = getop16(c);
    push16(c, c->pc.w);
    c->pc.w = nn;
    Z80_END(c);
}

void Z_RET(z80_core *c) {
    c->pc.w = pop16(c);
    Z80_END(c);
}

// Each form passes the whole instruction on to another handler, which also ends it, so nothing may
// run after that call. A CALL not taken costs 10 T against 17, and a RET not taken 5 T against 11.
#define Z80_COND_FLOW(cc, ci)                                                                      \
    void Z_JP_##cc##cnn(z80_core *c) { return cond<ci>(c) ? Z_JP_nn(c) : jump_dummy(c); }          \
    void Z_CALL_##cc##cnn(z80_core *c) { return cond<ci>(c) ? Z_CALL_nn(c) : call_dummy(c); }      \
    void Z_RET_##cc(z80_core *c) {                                                                 \
        c->z80_clk_bus += 1;                                                                       \
        if (cond<ci>(c)) return Z_RET(c); /* the return's work apart: nothing to save if not */    \
        Z80_END(c);                                                                                \
    }
Z80_CONDS(Z80_COND_FLOW)

#define Z80_COND_JR(cc, ci) \
    void Z_JR_##cc##ce(z80_core *c) { return cond<ci>(c) ? Z_JR_e(c) : jr_dummy(c); }
Z80_JR_CONDS(Z80_COND_JR)

#define Z80_RST(p, addr)                  \
    void Z_RST_##p(z80_core *c) {         \
        c->z80_clk_bus += 1;              \
        push16(c, c->pc.w);               \
        c->pc.w = addr;                   \
        Z80_END(c);                       \
    }
Z80_RSTS(Z80_RST)

void ZED_RETIN(z80_core *c) {
    // Leaves through ZED_RETIN_RETP by name, not through Z80_END, so these returns have an ending
    // of their own.
    c->pc.w = pop16(c);
    ZED_RETIN_RETP(c);
}
void ZED_RETIN_REAL(z80_core *c) {
    // Just ED 4D comes through here; the other return opcodes of the ED table enter at ZED_RETIN
    // and are not counted.
    z80_count_reti(c);
    ZED_RETIN(c);
}

// ---------------------------------------------------------------------------
// Arithmetic and logic.

#define Z80_ALU_REG(r, ri, op, oi) \
    void Z_##op##_Ac##r(z80_core *c) { alu<oi>(c, reg8<ri>(c)); Z80_END(c); }
// The register and immediate forms also serve the DD and FD tables unchanged. The memory form
// needs a second version there, because (IX+d) has a displacement to fetch.
#define Z80_ALU_FORMS(op, oi)                                                                   \
    Z80_REGS(Z80_ALU_REG, op, oi)                                                               \
    void Z_##op##_Acn(z80_core *c) { alu<oi>(c, getop(c)); Z80_END(c); }                        \
    void Z_##op##_AcbHLb(z80_core *c) { alu<oi>(c, mem_rd_di(c, c->hl.w)); Z80_END(c); }        \
    void ZxD_##op##_AcbHLb(z80_core *c) { alu<oi>(c, index_read(c)); Z80_END(c); }
Z80_ALU_OPS(Z80_ALU_FORMS)

#define Z80_INC_DEC_REG(r, ri, ...)                                                   \
    void Z_INC_##r(z80_core *c) { reg8<ri>(c) = inc8(c, reg8<ri>(c)); Z80_END(c); }  \
    void Z_DEC_##r(z80_core *c) { reg8<ri>(c) = dec8(c, reg8<ri>(c)); Z80_END(c); }
Z80_REGS(Z80_INC_DEC_REG)

namespace {
// Step is inc8 or dec8, which sets the flags and returns the byte to write back. The extra T
// brings INC (HL) to 4 + 1 + 3 + 3 = 11.
template <uint8_t (*Step)(z80_core *, uint8_t)>
inline void inc_dec_hl(z80_core *c) {
    c->z80_clk_bus += 1;
    const uint8_t v = mem_rd_di(c, c->hl.w);
    mem_wr_di(c, c->hl.w, Step(c, v));
}
// The same for (IX+d), 23 T in all: two fetches 8, displacement 3, 4 before the read, 3 for it, 2
// after it and 3 for the write.
template <uint8_t (*Step)(z80_core *, uint8_t)>
inline void inc_dec_index(z80_core *c) {
    const uint16_t addr = index_address(c, getop(c));
    c->hidden_reg = addr;
    c->z80_clk_bus += 4;
    const uint8_t v = mem_rd_di(c, addr);
    c->z80_clk_bus += 2;
    mem_wr_di(c, addr, Step(c, v));
}
}  // namespace

void Z_INC_bHLb(z80_core *c) { inc_dec_hl<inc8>(c); Z80_END(c); }
void Z_DEC_bHLb(z80_core *c) { inc_dec_hl<dec8>(c); Z80_END(c); }
void ZxD_INC_bHLb(z80_core *c) { inc_dec_index<inc8>(c); Z80_END(c); }
void ZxD_DEC_bHLb(z80_core *c) { inc_dec_index<dec8>(c); Z80_END(c); }

namespace {

// ADD HL leaves S, Z and P alone and takes Y and X from the high byte of the sum. H is the carry
// into bit 12: 0x0FFF + 1 gives an XOR of 0x1FFE, and bit 4 of 0x1F is set.
inline void add16(z80_core *c, uint16_t v) {
    c->z80_clk_bus += 7;
    const uint16_t hl = c->hl.w;
    const unsigned r = hl + v;
    c->af.l = static_cast<uint8_t>((c->af.l & (FS | FZ | FP)) | ((r >> 16) & FC) | (((hl ^ v ^ r) >> 8) & FH) |
                                   ((r >> 8) & (FY | FX)));
    c->hl.w = static_cast<uint16_t>(r);
}

// Unlike ADD HL, this sets all the flags, and Z covers all 16 bits. Example: SBC HL,HL with carry
// set gives 0xFFFF with S, H, N, C, Y and X set.
template <bool Sub>
inline void adc_sbc16(z80_core *c, uint16_t v) {
    c->z80_clk_bus += 7;
    const uint16_t hl = c->hl.w;
    const unsigned carry = c->af.l & FC;
    const unsigned r = Sub ? hl - v - carry : hl + v + carry;
    const uint16_t res = static_cast<uint16_t>(r);
    // Leaves the overflow in bit 15; the shift by 13 below moves it to P in bit 2.
    const unsigned overflow = Sub ? ((hl ^ v) & (hl ^ r) & 0x8000) : ((hl ^ ~v) & (hl ^ r) & 0x8000);
    c->af.l = static_cast<uint8_t>(((res >> 8) & (FS | FY | FX)) | (res == 0 ? FZ : 0) | (((hl ^ v ^ r) >> 8) & FH) |
                                   (overflow >> 13) | (Sub ? FN : 0) | ((r >> 16) & FC));
    c->hl.w = res;
}

}  // namespace

// The 16-bit INC and DEC take 6 T and touch no flag, so a loop that counts with them has to test
// the pair itself.
#define Z80_PAIR_ARITH(rr, pi)                                                                        \
    void Z_INC_##rr(z80_core *c) { c->z80_clk_bus += 2; reg16<pi>(c)++; Z80_END(c); }                 \
    void Z_DEC_##rr(z80_core *c) { c->z80_clk_bus += 2; reg16<pi>(c)--; Z80_END(c); }                 \
    void Z_ADD_HLc##rr(z80_core *c) { add16(c, reg16<pi>(c)); Z80_END(c); }                           \
    void ZED_ADC_HLc##rr(z80_core *c) { adc_sbc16<false>(c, reg16<pi>(c)); Z80_END(c); }              \
    void ZED_SBC_HLc##rr(z80_core *c) { adc_sbc16<true>(c, reg16<pi>(c)); Z80_END(c); }
Z80_PAIRS(Z80_PAIR_ARITH)

void ZED_NEG(z80_core *c) {
    const uint8_t a = c->af.h;
    c->af.h = nega[a];
    c->af.l = negf[a];
    Z80_END(c);
}

void Z_DAA(z80_core *c) {
    const uint8_t f = c->af.l;
    // Moves each flag to its place in the table index: C (0x01) to 0x100, N (0x02) to 0x200 and H
    // (0x10) to 0x400. A = 0x3C after an addition that set H reads entry 0x43C.
    const auto idx = static_cast<unsigned>(c->af.h | ((f & FC) << 8) | ((f & FN) << 8) | ((f & FH) << 6));
    // The eight blocks lie in order from daaa000 (and daaf000) on.
    c->af.h = daaa000[idx];
    c->af.l = daaf000[idx];
    Z80_END(c);
}

void Z_CPL(z80_core *c) {
    c->af.h ^= 0xFF;
    // A is complemented first, so Y and X come from the new value.
    c->af.l = static_cast<uint8_t>((c->af.l & (FS | FZ | FP | FC)) | FH | FN | (c->af.h & (FY | FX)));
    Z80_END(c);
}
void Z_SCF(z80_core *c) {
    c->af.l = static_cast<uint8_t>((c->af.l & (FS | FZ | FP)) | FC | (c->af.h & (FY | FX)));
    Z80_END(c);
}
void Z_CCF(z80_core *c) {
    const uint8_t f = c->af.l;
    // H receives the old carry and C its opposite, so exactly one of the two is set afterwards.
    c->af.l = static_cast<uint8_t>((f & (FS | FZ | FP)) | ((f & FC) ? FH : FC) | (c->af.h & (FY | FX)));
    Z80_END(c);
}

namespace {
// The four one-byte rotates of A keep S, Z and P. `carry` is put straight into bit 0 of F, so it
// must be 0 or 1.
inline void set_rotate_a(z80_core *c, uint8_t a, uint8_t carry) {
    c->af.h = a;
    c->af.l = static_cast<uint8_t>((c->af.l & (FS | FZ | FP)) | carry | (a & (FY | FX)));
}
}  // namespace

void Z_RLCA(z80_core *c) {
    const uint8_t a = c->af.h;
    // Bit 7 goes both to bit 0 and to carry: 0x81 becomes 0x03 with C set.
    set_rotate_a(c, static_cast<uint8_t>(a << 1 | a >> 7), a >> 7);
    Z80_END(c);
}
void Z_RRCA(z80_core *c) {
    const uint8_t a = c->af.h;
    set_rotate_a(c, static_cast<uint8_t>(a >> 1 | a << 7), a & 1);
    Z80_END(c);
}
void Z_RLA(z80_core *c) {
    const uint8_t a = c->af.h;
    set_rotate_a(c, static_cast<uint8_t>(a << 1 | (c->af.l & FC)), a >> 7);
    Z80_END(c);
}
void Z_RRA(z80_core *c) {
    const uint8_t a = c->af.h;
    // The old carry enters at bit 7 and is read before set_rotate_a replaces F: A = 0x02 with C
    // set becomes 0x81 with C clear.
    set_rotate_a(c, static_cast<uint8_t>(a >> 1 | (c->af.l & FC) << 7), a & 1);
    Z80_END(c);
}

namespace {
// Rotates three digits: the low one of A and the two at (HL). With A = 0x12 and memory 0x34, RLD
// leaves A = 0x13 and memory 0x42, while RRD leaves A = 0x14 and memory 0x23.
template <bool Left>
inline void rotate_digit(z80_core *c) {
    c->z80_clk_bus += 4;
    const uint8_t m = mem_rd_di(c, c->hl.w);
    const uint8_t a = c->af.h;
    uint8_t mem, na;
    if constexpr (Left) {
        mem = static_cast<uint8_t>(m << 4 | (a & 0x0F));
        na = static_cast<uint8_t>((a & 0xF0) | m >> 4);
    } else {
        mem = static_cast<uint8_t>((a & 0x0F) << 4 | m >> 4);
        na = static_cast<uint8_t>((a & 0xF0) | (m & 0x0F));
    }
    c->af.h = na;
    // The flags describe the whole of A, including the high digit that did not move; carry is
    // kept.
    c->af.l = static_cast<uint8_t>((c->af.l & FC) | sz53p[na]);
    mem_wr_di(c, c->hl.w, mem);
}
}  // namespace

void ZED_RLD(z80_core *c) { rotate_digit<true>(c); Z80_END(c); }
void ZED_RRD(z80_core *c) { rotate_digit<false>(c); Z80_END(c); }

// ---------------------------------------------------------------------------
// Interrupt control and HALT.

void ZED_IM_0(z80_core *c) { c->im = 0; Z80_END(c); }
void ZED_IM_1(z80_core *c) { c->im = 1; Z80_END(c); }
void ZED_IM_2(z80_core *c) { c->im = 2; Z80_END(c); }

namespace {
inline void halt(z80_core *c) {
    // One of the four bytes that are tested together, so from here on the core no longer counts as
    // having nothing special.
    c->halted = 1;
    z80_ack_halt(c);
}
// DI and EI block interrupts until the next instruction has ended: they
// leave through the second entry of their return point.
template <uint8_t Enable>
inline void set_interrupts(z80_core *c, z80_op keep_block_return) {
    c->iff1 = c->iff2 = Enable;
    c->interrupt_block = 1;
    // While this is set, z80_in_instruction reports an unfinished instruction, so it is cleared
    // before leaving.
    c->im0_ack_active = 0;
    keep_block_return(c);
}
}  // namespace

// DI and EI name their return point instead of taking it from what_ret, so each table needs its
// own pair, given the return point that its prefix selects.
#define Z80_INT_CONTROL(tag, ret)                                                    \
    void tag##_HALT(z80_core *c) { halt(c); Z80_END(c); }                            \
    void tag##_DI(z80_core *c) { set_interrupts<0>(c, ret##_keep_block); }           \
    void tag##_EI(z80_core *c) { set_interrupts<1>(c, ret##_keep_block); }
Z80_INT_CONTROL(Z, Z_RET_POINT)
Z80_INT_CONTROL(ZDD, ZDD_RET_POINT)
Z80_INT_CONTROL(ZFD, ZFD_RET_POINT)

// ---------------------------------------------------------------------------
// Prefixes: each is a step of its own.

namespace {
// Table and return point change together: an opcode run from one table but ended by another's
// return point would leave HL and the index register exchanged. The block keeps an interrupt from
// coming between prefix and opcode.
inline void select_table(z80_core *c, const z80_table &table, z80_op ret) {
    c->interrupt_block = 1;
    c->what_ops = table.data();
    c->what_ret = ret;
}
template <int Index>
inline void index_cb(z80_core *c) {
    select_table(c, Index == 0 ? CB_opt_DD : CB_opt_FD, Index == 0 ? ZDDCB_RET_POINT : ZFDCB_RET_POINT);
    // In DD CB d op the displacement stands before the opcode, so it is fetched here and kept for
    // the handler that will need it.
    c->CB_d_off = getop(c);
    // On a Z80 such an instruction raises R by two, not three, so one count is taken back. A
    // borrow from 0 to 0xFF does no harm, since z80_r masks the count to seven bits.
    --c->r_count;
}
}  // namespace

void Z_DD_PREF(z80_core *c) {
    select_table(c, main_opt_DD, ZDD_RET_POINT);
    // From here until the return point c->hl is IX and c->ix keeps the real HL. That lets most
    // main handlers work on IX unchanged.
    std::swap(c->hl.w, c->ix.w);
    dispatch_after_prefix(c);
}
void Z_FD_PREF(z80_core *c) {
    select_table(c, main_opt_FD, ZFD_RET_POINT);
    std::swap(c->hl.w, c->iy.w);
    dispatch_after_prefix(c);
}
namespace {
// CB and ED: within a run of steps the instruction's own step follows at once
// when the run would start it anyway (their tables hold no prefix, so this
// never nests); a plain core runs it straight from the table.
inline void cb_or_ed_prefix(z80_core *c, const z80_table &table, z80_op ret) {
    // True means the whole instruction has already run and ended, so choosing a table now would
    // leave the core stuck after a prefix that is over.
    if (z80_prefix_steps_on_plainly(c, table)) return;
    select_table(c, table, ret);
    dispatch_after_prefix(c);
    z80_prefix_steps_on(c);
}
}  // namespace

void Z_CB_PREF(z80_core *c) { cb_or_ed_prefix(c, CB_opt, ZCB_RET_POINT); }
void Z_ED_PREF(z80_core *c) { cb_or_ed_prefix(c, ED_opt, ZED_RET_POINT); }

namespace {
// The table and the exchange are already right after DD DD or FD FD; exchanging again would bring
// the real HL back while the index table stays in force.
inline void repeated_prefix(z80_core *c) {
    c->interrupt_block = 1;
    dispatch_after_prefix(c);
}
}  // namespace

void ZDD_DD_PREF(z80_core *c) { repeated_prefix(c); }
void ZFD_FD_PREF(z80_core *c) { repeated_prefix(c); }

// CB keeps the exchange, since its operand is (IX+d). ED instructions ignore the index prefix, so
// the real HL is put back first and the rest runs as a plain ED.
#define Z80_INDEX_PREFIXES(tag, index)                                                   \
    void tag##_CB_PREF(z80_core *c) { index_cb<index>(c); dispatch_after_prefix(c); }                 \
    void tag##_ED_PREF(z80_core *c) { std::swap(c->hl.w, real_hl<index>(c).w); Z_ED_PREF(c); }
Z80_INDEX_PREFIXES(ZDD, 0)
Z80_INDEX_PREFIXES(ZFD, 1)

void ZFD_DD_PREF(z80_core *c) {
    // The last prefix wins: FD's exchange is undone before DD makes its own. Without this, HL's
    // value would end up in ix and IX's in iy.
    std::swap(c->hl.w, c->iy.w);
    Z_DD_PREF(c);
}
void ZDD_FD_PREF(z80_core *c) {
    std::swap(c->hl.w, c->ix.w);
    Z_FD_PREF(c);
}

// ---------------------------------------------------------------------------
// Tables.

namespace {

// Covers six of a row's eight entries. The (HL) form and A are written out after it, because the
// (HL) place needs a handler of another name, and in the 70 row it is HALT.
#define Z80_LD_ROW_ENTRIES(d) Z_LD_##d##cB, Z_LD_##d##cC, Z_LD_##d##cD, Z_LD_##d##cE, Z_LD_##d##cH, Z_LD_##d##cL
#define Z80_ALU_ROW(op) \
    Z_##op##_AcB, Z_##op##_AcC, Z_##op##_AcD, Z_##op##_AcE, Z_##op##_AcH, Z_##op##_AcL, Z_##op##_AcbHLb, Z_##op##_AcA

// The position is the opcode, with eight entries for each half row. An entry left out would shift
// all later opcodes and leave a null handler at 0xFF.
constexpr z80_table main_table = {
    // 00
    Z_NOP, Z_LD_BCcnn, Z_LD_bBCbcA, Z_INC_BC, Z_INC_B, Z_DEC_B, Z_LD_Bcn, Z_RLCA,
    Z_EX_AFcAFp, Z_ADD_HLcBC, Z_LD_AcbBCb, Z_DEC_BC, Z_INC_C, Z_DEC_C, Z_LD_Ccn, Z_RRCA,
    // 10
    Z_DJNZ_e, Z_LD_DEcnn, Z_LD_bDEbcA, Z_INC_DE, Z_INC_D, Z_DEC_D, Z_LD_Dcn, Z_RLA,
    Z_JR_e, Z_ADD_HLcDE, Z_LD_AcbDEb, Z_DEC_DE, Z_INC_E, Z_DEC_E, Z_LD_Ecn, Z_RRA,
    // 20
    Z_JR_NZce, Z_LD_HLcnn, Z_LD_bnnbcHL, Z_INC_HL, Z_INC_H, Z_DEC_H, Z_LD_Hcn, Z_DAA,
    Z_JR_Zce, Z_ADD_HLcHL, Z_LD_HLcbnnb, Z_DEC_HL, Z_INC_L, Z_DEC_L, Z_LD_Lcn, Z_CPL,
    // 30
    Z_JR_NCce, Z_LD_SPcnn, Z_LD_bnnbcA, Z_INC_SP, Z_INC_bHLb, Z_DEC_bHLb, Z_LD_bHLbcn, Z_SCF,
    Z_JR_Cce, Z_ADD_HLcSP, Z_LD_Acbnnb, Z_DEC_SP, Z_INC_A, Z_DEC_A, Z_LD_Acn, Z_CCF,
    // 40
    Z80_LD_ROW_ENTRIES(B), Z_LD_BcbHLb, Z_LD_BcA, Z80_LD_ROW_ENTRIES(C), Z_LD_CcbHLb, Z_LD_CcA,
    Z80_LD_ROW_ENTRIES(D), Z_LD_DcbHLb, Z_LD_DcA, Z80_LD_ROW_ENTRIES(E), Z_LD_EcbHLb, Z_LD_EcA,
    Z80_LD_ROW_ENTRIES(H), Z_LD_HcbHLb, Z_LD_HcA, Z80_LD_ROW_ENTRIES(L), Z_LD_LcbHLb, Z_LD_LcA,
    // 70
    Z_LD_bHLbcB, Z_LD_bHLbcC, Z_LD_bHLbcD, Z_LD_bHLbcE, Z_LD_bHLbcH, Z_LD_bHLbcL, Z_HALT, Z_LD_bHLbcA,
    Z80_LD_ROW_ENTRIES(A), Z_LD_AcbHLb, Z_LD_AcA,
    // 80
    Z80_ALU_ROW(ADD), Z80_ALU_ROW(ADC), Z80_ALU_ROW(SUB), Z80_ALU_ROW(SBC),
    Z80_ALU_ROW(AND), Z80_ALU_ROW(XOR), Z80_ALU_ROW(OR), Z80_ALU_ROW(CP),
    // C0
    Z_RET_NZ, Z_POP_BC, Z_JP_NZcnn, Z_JP_nn, Z_CALL_NZcnn, Z_PUSH_BC, Z_ADD_Acn, Z_RST_00H,
    Z_RET_Z, Z_RET, Z_JP_Zcnn, Z_CB_PREF, Z_CALL_Zcnn, Z_CALL_nn, Z_ADC_Acn, Z_RST_08H,
    // D0
    Z_RET_NC, Z_POP_DE, Z_JP_NCcnn, Z_OUT_bAnbcA, Z_CALL_NCcnn, Z_PUSH_DE, Z_SUB_Acn, Z_RST_10H,
    Z_RET_C, Z_EXX, Z_JP_Ccnn, Z_IN_AcbAnb, Z_CALL_Ccnn, Z_DD_PREF, Z_SBC_Acn, Z_RST_18H,
    // E0
    Z_RET_PO, Z_POP_HL, Z_JP_POcnn, Z_EX_bSPbcHL, Z_CALL_POcnn, Z_PUSH_HL, Z_AND_Acn, Z_RST_20H,
    Z_RET_PE, Z_JP_HL, Z_JP_PEcnn, Z_EX_DEcHL, Z_CALL_PEcnn, Z_ED_PREF, Z_XOR_Acn, Z_RST_28H,
    // F0
    Z_RET_P, Z_POP_AF, Z_JP_Pcnn, Z_DI, Z_CALL_Pcnn, Z_PUSH_AF, Z_OR_Acn, Z_RST_30H,
    Z_RET_M, Z_LD_SPcHL, Z_JP_Mcnn, Z_EI, Z_CALL_Mcnn, Z_FD_PREF, Z_CP_Acn, Z_RST_38H,
};

// DD and FD: the main handlers, with the (IX+d) memory forms shared by both
// and the entries that need the real HL or undo their own exchange.
template <int Index>
constexpr z80_table make_index_table() {
    // Opcodes not replaced below run the main handler: either they do not use HL, or they are
    // meant to work on the index register now held in c->hl. The rest need a displacement, the
    // real HL, or an ending or exchange of their own.
    z80_table t = main_table;
    t[0x34] = ZxD_INC_bHLb;
    t[0x35] = ZxD_DEC_bHLb;
    t[0x36] = ZxD_LD_bHLbcn;
    t[0x46] = ZxD_LD_BcbHLb;
    t[0x4E] = ZxD_LD_CcbHLb;
    t[0x56] = ZxD_LD_DcbHLb;
    t[0x5E] = ZxD_LD_EcbHLb;
    t[0x7E] = ZxD_LD_AcbHLb;
    t[0x70] = ZxD_LD_bHLbcB;
    t[0x71] = ZxD_LD_bHLbcC;
    t[0x72] = ZxD_LD_bHLbcD;
    t[0x73] = ZxD_LD_bHLbcE;
    t[0x77] = ZxD_LD_bHLbcA;
    t[0x86] = ZxD_ADD_AcbHLb;
    t[0x8E] = ZxD_ADC_AcbHLb;
    t[0x96] = ZxD_SUB_AcbHLb;
    t[0x9E] = ZxD_SBC_AcbHLb;
    t[0xA6] = ZxD_AND_AcbHLb;
    t[0xAE] = ZxD_XOR_AcbHLb;
    t[0xB6] = ZxD_OR_AcbHLb;
    t[0xBE] = ZxD_CP_AcbHLb;
    const bool dd = Index == 0;
    // In an instruction with an (IX+d) operand, H and L mean the real registers, not the halves of
    // IX, so these four depend on the prefix.
    t[0x66] = dd ? ZDD_LD_HcbHLb : ZFD_LD_HcbHLb;
    t[0x6E] = dd ? ZDD_LD_LcbHLb : ZFD_LD_LcbHLb;
    t[0x74] = dd ? ZDD_LD_bHLbcH : ZFD_LD_bHLbcH;
    t[0x75] = dd ? ZDD_LD_bHLbcL : ZFD_LD_bHLbcL;
    t[0x76] = dd ? ZDD_HALT : ZFD_HALT;
    t[0xCB] = dd ? ZDD_CB_PREF : ZFD_CB_PREF;
    t[0xD9] = dd ? ZDD_EXX : ZFD_EXX;
    t[0xEB] = dd ? ZDD_EX_DEcHL : ZFD_EX_DEcHL;
    t[0xDD] = dd ? ZDD_DD_PREF : ZFD_DD_PREF;
    t[0xED] = dd ? ZDD_ED_PREF : ZFD_ED_PREF;
    t[0xF3] = dd ? ZDD_DI : ZFD_DI;
    t[0xFB] = dd ? ZDD_EI : ZFD_EI;
    t[0xFD] = dd ? ZDD_FD_PREF : ZFD_FD_PREF;
    return t;
}

constexpr z80_table make_ed_table() {
    z80_table t{};
    // Done first, so that whatever the lines below leave out is a harmless ED no-operation, not a
    // null pointer.
    for (auto &entry : t) entry = ZED_NOP;
    const z80_op block[4][4] = {{ZED_LDI, ZED_CPI, ZED_INI, ZED_OUTI},
                                {ZED_LDD, ZED_CPD, ZED_IND, ZED_OUTD},
                                {ZED_LDIR, ZED_CPIR, ZED_INIR, ZED_OUTIR},
                                {ZED_LDDR, ZED_CPDR, ZED_INDR, ZED_OUTDR}};
    // Rows are 8 opcodes apart and use their first four columns: CPI in row 0, column 1 lands at
    // 0xA1, and LDIR in row 2, column 0 at 0xB0.
    for (size_t row = 0; row < 4; ++row)
        for (size_t col = 0; col < 4; ++col) t[0xA0 + row * 8 + col] = block[row][col];
    const z80_op in[8] = {ZED_IN_BcbBCb, ZED_IN_CcbBCb, ZED_IN_DcbBCb, ZED_IN_EcbBCb,
                          ZED_IN_HcbBCb, ZED_IN_LcbBCb, ZED_IN_bBCb,   ZED_IN_AcbBCb};
    const z80_op out[8] = {ZED_OUT_bBCbB, ZED_OUT_bBCbC, ZED_OUT_bBCbD, ZED_OUT_bBCbE,
                           ZED_OUT_bBCbH, ZED_OUT_bBCbL, ZED_OUT_bBCb0, ZED_OUT_bBCbA};
    // Indexed by opcode bits 3 to 5: the pair changes every second entry, with SBC on the even and
    // ADC on the odd ones, so ED 42 is SBC HL,BC and ED 4A is ADC HL,BC.
    const z80_op arith[8] = {ZED_SBC_HLcBC, ZED_ADC_HLcBC, ZED_SBC_HLcDE, ZED_ADC_HLcDE,
                             ZED_SBC_HLcHL, ZED_ADC_HLcHL, ZED_SBC_HLcSP, ZED_ADC_HLcSP};
    const z80_op ldw[8] = {ZED_LD_bnnbcBC, ZED_LD_BCcbnnb, ZED_LD_bnnbcDE, ZED_LD_DEcbnnb,
                           ZED_LD_bnnbcHL, ZED_LD_HLcbnnb, ZED_LD_bnnbcSP, ZED_LD_SPcbnnb};
    // The mode repeats after four entries, and the codes with no mode of their own select IM 0.
    const z80_op im[8] = {ZED_IM_0, ZED_IM_0, ZED_IM_1, ZED_IM_2, ZED_IM_0, ZED_IM_0, ZED_IM_1, ZED_IM_2};
    const z80_op last[8] = {ZED_LD_IcA, ZED_LD_RcA, ZED_LD_AcI, ZED_LD_AcR, ZED_RRD, ZED_RLD, ZED_NOP, ZED_NOP};
    for (size_t y = 0; y < 8; ++y) {
        // y is opcode bits 3 to 5 and the added number bits 0 to 2: RRD, entry 4 of `last`, lands
        // at 0x40 + 32 + 7 = 0x67.
        const size_t base = 0x40 + y * 8;
        t[base + 0] = in[y];
        t[base + 1] = out[y];
        t[base + 2] = arith[y];
        t[base + 3] = ldw[y];
        t[base + 4] = ZED_NEG;
        // y = 1 is ED 4D, the RETI that gets counted; the other seven are RETN and its duplicates.
        t[base + 5] = y == 1 ? ZED_RETIN_REAL : ZED_RETIN;
        t[base + 6] = im[y];
        t[base + 7] = last[y];
    }
    return t;
}

}  // namespace

// z80_in_instruction compares what_ops with this table's address, so the core must point at this
// object and not at a copy. constinit has all four tables filled before any code runs.
constinit const z80_table main_opt = main_table;
constinit const z80_table main_opt_DD = make_index_table<0>();
constinit const z80_table main_opt_FD = make_index_table<1>();
constinit const z80_table ED_opt = make_ed_table();
