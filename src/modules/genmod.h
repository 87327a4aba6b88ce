// Generic module kinds: buses, memories and the bus switch, step lists,
// branches and port tables, copies and look-up tables, arithmetic and logic.
// Every kind has the seven lifecycle functions and its slot enums, so that a
// netlist can wire pins, handlers and callbacks by name.
#pragma once

#include <cstdint>

#include "modules/modules.h"

// ---------------------------------------------------------------------------
// Name generators shared by the kinds' long families of handlers.

#define GENMOD_HEX16(M, hi)                                                                         \
    M(hi, 0) M(hi, 1) M(hi, 2) M(hi, 3) M(hi, 4) M(hi, 5) M(hi, 6) M(hi, 7) M(hi, 8) M(hi, 9) M(hi, a) \
        M(hi, b) M(hi, c) M(hi, d) M(hi, e) M(hi, f)
#define GENMOD_HEX256(M)                                                                            \
    GENMOD_HEX16(M, 0) GENMOD_HEX16(M, 1) GENMOD_HEX16(M, 2) GENMOD_HEX16(M, 3) GENMOD_HEX16(M, 4) \
    GENMOD_HEX16(M, 5) GENMOD_HEX16(M, 6) GENMOD_HEX16(M, 7) GENMOD_HEX16(M, 8) GENMOD_HEX16(M, 9) \
    GENMOD_HEX16(M, a) GENMOD_HEX16(M, b) GENMOD_HEX16(M, c) GENMOD_HEX16(M, d) GENMOD_HEX16(M, e) \
    GENMOD_HEX16(M, f)
// Single hexadecimal digits, as (width, digit) pairs.
#define GENMOD_DIGITS8(M, w) M(w, 0) M(w, 1) M(w, 2) M(w, 3) M(w, 4) M(w, 5) M(w, 6) M(w, 7)
#define GENMOD_DIGITS16(M, w) \
    GENMOD_DIGITS8(M, w) M(w, 8) M(w, 9) M(w, a) M(w, b) M(w, c) M(w, d) M(w, e) M(w, f)

#define GENMOD_DECLARE_LIFECYCLE(kind) MODULE_DECLARE_LIFECYCLE(kind)

// Per-width handlers kind_8, kind_16, kind_32 in slots 0, 1, 2.
#define GENMOD_DECLARE_WIDTHS(kind)   \
    void kind##_8(module_data *record); \
    void kind##_16(module_data *record); \
    void kind##_32(module_data *record); \
    enum { kind##_hnd_8 = 0, kind##_hnd_16 = 1, kind##_hnd_32 = 2 };

// Pins `dest` and `src` at every width.
// Handlers kind_branch8, kind_branch16, kind_branch32 in slots 0, 1, 2.
#define GENMOD_DECLARE_BRANCH_WIDTHS(kind)     \
    void kind##_branch8(module_data *record);  \
    void kind##_branch16(module_data *record); \
    void kind##_branch32(module_data *record); \
    enum { kind##_hnd_branch8 = 0, kind##_hnd_branch16 = 1, kind##_hnd_branch32 = 2 };

#define GENMOD_PINS_DEST_SRC(kind)                                         \
    enum {                                                                 \
        kind##_pin8_dest = 0, kind##_pin8_src = 1, kind##_pin16_dest = 0,  \
        kind##_pin16_src = 1, kind##_pin32_dest = 0, kind##_pin32_src = 1, \
    };
#define GENMOD_VARS_CONSTANT(kind) \
    enum { kind##_var8_constant = 0, kind##_var16_constant = 0, kind##_var32_constant = 0 };

// ===========================================================================
// Bus: three independent cells of 8, 16 and 32 bits and 331 handlers on them.

GENMOD_DECLARE_LIFECYCLE(busmod)

enum {
    busmod_var8_reset_mode8 = 0,
    busmod_var8_reset_mode16 = 1,
    busmod_var8_reset_mode32 = 2,
    busmod_var8_reset_value8 = 3,
    busmod_var16_reset_value16 = 0,
    busmod_var32_reset_value32 = 0,
    busmod_pin8_cell = 0,
    busmod_pin16_cell = 0,
    busmod_pin32_cell = 0,
};

// Start-up modes of a cell.
enum : uint8_t { busmod_mode_random = 1, busmod_mode_value = 2 };

#define BUSMOD_COUNT_OPS(M, w) M(inc, w) M(dec, w) M(sr, w) M(sl, w) M(rr, w) M(rl, w)
#define BUSMOD_PRESETS(M) GENMOD_HEX256(M)
#define BUSMOD_SET8(M) GENMOD_DIGITS8(M, 8)
#define BUSMOD_SET16(M) GENMOD_DIGITS16(M, 16)
#define BUSMOD_SET32_HI(M, hi) M(32, hi##0) M(32, hi##1) M(32, hi##2) M(32, hi##3) M(32, hi##4) \
    M(32, hi##5) M(32, hi##6) M(32, hi##7) M(32, hi##8) M(32, hi##9) M(32, hi##a) M(32, hi##b)  \
    M(32, hi##c) M(32, hi##d) M(32, hi##e) M(32, hi##f)
#define BUSMOD_SET32(M) BUSMOD_SET32_HI(M, 0) BUSMOD_SET32_HI(M, 1)

#define BUSMOD_DECLARE_PRESET(hi, lo) void busmod_preset##hi##lo(module_data *record);
#define BUSMOD_DECLARE_COUNT(op, w) void busmod_##op##w(module_data *record);
#define BUSMOD_DECLARE_SET(w, bit) void busmod_##w##set##bit(module_data *record);
BUSMOD_PRESETS(BUSMOD_DECLARE_PRESET)
void busmod_reset(module_data *record);
BUSMOD_COUNT_OPS(BUSMOD_DECLARE_COUNT, 8)
BUSMOD_COUNT_OPS(BUSMOD_DECLARE_COUNT, 16)
BUSMOD_COUNT_OPS(BUSMOD_DECLARE_COUNT, 32)
BUSMOD_SET8(BUSMOD_DECLARE_SET)
BUSMOD_SET16(BUSMOD_DECLARE_SET)
BUSMOD_SET32(BUSMOD_DECLARE_SET)

#define BUSMOD_ENUM_PRESET(hi, lo) busmod_hnd_preset##hi##lo,
#define BUSMOD_ENUM_COUNT(op, w) busmod_hnd_##op##w,
#define BUSMOD_ENUM_SET(w, bit) busmod_hnd_##w##set##bit,
enum {
    BUSMOD_PRESETS(BUSMOD_ENUM_PRESET)
    busmod_hnd_reset,
    BUSMOD_COUNT_OPS(BUSMOD_ENUM_COUNT, 8)
    BUSMOD_COUNT_OPS(BUSMOD_ENUM_COUNT, 16)
    BUSMOD_COUNT_OPS(BUSMOD_ENUM_COUNT, 32)
    BUSMOD_SET8(BUSMOD_ENUM_SET)
    BUSMOD_SET16(BUSMOD_ENUM_SET)
    BUSMOD_SET32(BUSMOD_ENUM_SET)
    busmod_num_handlers
};

// ===========================================================================
// Memory: a power-of-two block of bytes, loaded from a ROM image or filled.

GENMOD_DECLARE_LIFECYCLE(memmod)

// The memory's private record. The first three fields are the address masks
// (size_mask AND addr_mask at each width); the others record what init
// allocated, so that fill and remove never go by variables changed later.
struct memmod_masks {
    uint8_t mask8;
    uint16_t mask16;
    uint32_t mask32;
    uint8_t *storage;  // owned; null until init allocates it
    uint64_t size;     // bytes of memory behind storage (size_mask + 1 at init)
};

enum {
    memmod_var8_reset_mode = 0,
    memmod_var8_reset_byte = 1,
    memmod_var32_size_mask = 0,
    memmod_var32_addr_mask = 1,
    memmod_str_rom_file = 0,
    memmod_pin8_data = 0,
    memmod_pin8_addr8 = 1,
    memmod_pin8_storage = 2,
    memmod_pin8_storage_bytes = 2,  // byte k of the memory is pin 2 + k
    memmod_pin16_addr16 = 0,
    memmod_pin32_addr32 = 0,
};

// Fill modes.
enum : uint8_t { memmod_mode_random = 1, memmod_mode_byte = 2 };

// Spare bytes behind the memory that no handler addresses.
constexpr uint64_t memmod_spare_bytes = 15;

#define MEMMOD_HANDLERS(M)                                                                               \
    M(reset) M(and_write8) M(and_write16) M(and_write32) M(and_read8) M(and_read16) M(and_read32)         \
        M(and_inc8) M(and_inc16) M(and_inc32) M(and_dec8) M(and_dec16) M(and_dec32)
#define MEMMOD_DECLARE(op) void memmod_##op(module_data *record);
#define MEMMOD_ENUM(op) memmod_hnd_##op,
MEMMOD_HANDLERS(MEMMOD_DECLARE)
enum { MEMMOD_HANDLERS(MEMMOD_ENUM) memmod_num_handlers };

// ===========================================================================
// Bus switch: re-points one pin of a target module at one of N cells.

GENMOD_DECLARE_LIFECYCLE(setbusmod)

enum {
    setbusmod_var32_target8_choices = 0,
    setbusmod_var32_target16_choices = 1,
    setbusmod_var32_target32_choices = 2,
    setbusmod_var32_target8_pin = 3,
    setbusmod_var32_target16_pin = 4,
    setbusmod_var32_target32_pin = 5,
    setbusmod_mod_target8 = 0,
    setbusmod_mod_target16 = 1,
    setbusmod_mod_target32 = 2,
    setbusmod_pin8_target8_select = 0,
    setbusmod_pin8_target16_select = 1,
    setbusmod_pin8_target32_select = 2,
    setbusmod_pin8_choice = 3,  // choice k is pin 3 + k
    setbusmod_pin16_target8_select = 0,
    setbusmod_pin16_target16_select = 1,
    setbusmod_pin16_target32_select = 2,
    setbusmod_pin16_choice = 3,
    setbusmod_pin32_target8_select = 0,
    setbusmod_pin32_target16_select = 1,
    setbusmod_pin32_target32_select = 2,
    setbusmod_pin32_choice = 3,
};

// (selector width, target width) in slot order 3s + t.
#define SETBUSMOD_HANDLERS(M) M(8, 8) M(8, 16) M(8, 32) M(16, 8) M(16, 16) M(16, 32) M(32, 8) M(32, 16) M(32, 32)
#define SETBUSMOD_DECLARE(s, t) void setbusmod_##s##setbus##t(module_data *record);
#define SETBUSMOD_ENUM(s, t) setbusmod_hnd_##s##setbus##t,
SETBUSMOD_HANDLERS(SETBUSMOD_DECLARE)
enum { SETBUSMOD_HANDLERS(SETBUSMOD_ENUM) setbusmod_num_handlers };

// ===========================================================================
// Control flow: nothing, step lists, repeated step lists, port tables, branches.

GENMOD_DECLARE_LIFECYCLE(nullmod)
void nullmod_nothing(module_data *record);
enum { nullmod_hnd_nothing = 0 };

GENMOD_DECLARE_LIFECYCLE(domod)
void domod_branch(module_data *record);
enum {
    domod_var32_num_steps = 0,
    domod_hnd_branch = 0,
    domod_cb_step = 0,  // step i is callback slot i
};

GENMOD_DECLARE_LIFECYCLE(dowhilemod)
GENMOD_DECLARE_BRANCH_WIDTHS(dowhilemod)
enum {
    dowhilemod_var32_num_steps = 0,
    dowhilemod_pin8_cond = 0,
    dowhilemod_pin16_cond = 0,
    dowhilemod_pin32_cond = 0,
    dowhilemod_cb_step = 0,
};

GENMOD_DECLARE_LIFECYCLE(table8mod)
GENMOD_DECLARE_BRANCH_WIDTHS(table8mod)
enum {
    table8mod_pin8_selector = 0,
    table8mod_pin16_selector = 0,
    table8mod_pin32_selector = 0,
    table8mod_cb_target = 0,  // selector value n fires slot n
    table8mod_num_targets = 256,
};

// Branch kinds: (kind, operand form, test). Forms: src (one cell), pair (two
// cells), const (a cell and a constant).
#define GENMOD_BRANCH_KINDS(X)                                                                  \
    X(istruemod, src, nonzero) X(equalsmod, pair, equal) X(greatermod, pair, greater)           \
        X(lessmod, pair, less) X(equalsconstmod, const, equal) X(greaterconstmod, const, greater) \
            X(lessconstmod, const, less)

#define GENMOD_BRANCH_PINS_src(kind) \
    enum { kind##_pin8_src = 0, kind##_pin16_src = 0, kind##_pin32_src = 0 };
#define GENMOD_BRANCH_PINS_pair(kind)                                                                    \
    enum {                                                                                               \
        kind##_pin8_src_a = 0, kind##_pin8_src_b = 1, kind##_pin16_src_a = 0, kind##_pin16_src_b = 1, \
        kind##_pin32_src_a = 0, kind##_pin32_src_b = 1,                                                \
    };
#define GENMOD_BRANCH_PINS_const(kind) GENMOD_BRANCH_PINS_src(kind) GENMOD_VARS_CONSTANT(kind)
#define GENMOD_DECLARE_BRANCH(kind, form, test)                                                      \
    GENMOD_DECLARE_LIFECYCLE(kind)                                                                   \
    GENMOD_DECLARE_BRANCH_WIDTHS(kind)                                                               \
    GENMOD_BRANCH_PINS_##form(kind) enum {                                                           \
        kind##_cb_if_true8 = 0, kind##_cb_if_false8 = 1, kind##_cb_if_true16 = 2, kind##_cb_if_false16 = 3, \
        kind##_cb_if_true32 = 4, kind##_cb_if_false32 = 5,                                            \
    };
GENMOD_BRANCH_KINDS(GENMOD_DECLARE_BRANCH)

// ===========================================================================
// Look-up table and copies.

GENMOD_DECLARE_LIFECYCLE(lut8mod)
void lut8mod_doit8(module_data *record);
void lut8mod_doit16(module_data *record);
void lut8mod_doit32(module_data *record);
enum {
    lut8mod_var8_lut = 0,  // entry n is vars8 slot n
    lut8mod_pin8_dest = 0,
    lut8mod_pin8_index = 1,
    lut8mod_pin16_dest = 0,
    lut8mod_pin32_dest = 0,
    lut8mod_hnd_doit8 = 0,
    lut8mod_hnd_doit16 = 1,
    lut8mod_hnd_doit32 = 2,
};

// The copy variants in slot order: (destination code, source code,
// destination width, destination shift, source width, source shift, bits).
#define GENMOD_COPY_PARTS(X)             \
    X(08xx, 08xx, 8, 0, 8, 0, 8)         \
    X(08xx, 16l_, 8, 0, 16, 0, 8)        \
    X(08xx, 16h_, 8, 0, 16, 8, 8)        \
    X(08xx, 32ll, 8, 0, 32, 0, 8)        \
    X(08xx, 32lh, 8, 0, 32, 8, 8)        \
    X(08xx, 32hl, 8, 0, 32, 16, 8)       \
    X(08xx, 32hh, 8, 0, 32, 24, 8)       \
    X(16l_, 08xx, 16, 0, 8, 0, 8)        \
    X(16h_, 08xx, 16, 8, 8, 0, 8)        \
    X(16xx, 16xx, 16, 0, 16, 0, 16)      \
    X(16xx, 32l_, 16, 0, 32, 0, 16)      \
    X(16xx, 32h_, 16, 0, 32, 16, 16)     \
    X(32ll, 08xx, 32, 0, 8, 0, 8)        \
    X(32lh, 08xx, 32, 8, 8, 0, 8)        \
    X(32hl, 08xx, 32, 16, 8, 0, 8)       \
    X(32hh, 08xx, 32, 24, 8, 0, 8)       \
    X(32l_, 16xx, 32, 0, 16, 0, 16)      \
    X(32h_, 16xx, 32, 16, 16, 0, 16)     \
    X(32xx, 32xx, 32, 0, 32, 0, 32)
constexpr int genmod_copy_variants = 19;

#define GENMOD_DECLARE_COPY(kind, mode, dcode, scode, ...) void kind##_##mode##_##dcode##_##scode(module_data *record);
#define GENMOD_ENUM_COPY(kind, mode, dcode, scode, ...) kind##_hnd_##mode##_##dcode##_##scode,
#define GENMOD_DECLARE_COPY_ND_ASSIGN(...) GENMOD_DECLARE_COPY(assignmod, nd, __VA_ARGS__)
#define GENMOD_DECLARE_COPY_D_ASSIGN(...) GENMOD_DECLARE_COPY(assignmod, d, __VA_ARGS__)
#define GENMOD_DECLARE_COPY_ND_CONST(...) GENMOD_DECLARE_COPY(assignconstmod, nd, __VA_ARGS__)
#define GENMOD_DECLARE_COPY_D_CONST(...) GENMOD_DECLARE_COPY(assignconstmod, d, __VA_ARGS__)
#define GENMOD_ENUM_COPY_ND_ASSIGN(...) GENMOD_ENUM_COPY(assignmod, nd, __VA_ARGS__)
#define GENMOD_ENUM_COPY_D_ASSIGN(...) GENMOD_ENUM_COPY(assignmod, d, __VA_ARGS__)
#define GENMOD_ENUM_COPY_ND_CONST(...) GENMOD_ENUM_COPY(assignconstmod, nd, __VA_ARGS__)
#define GENMOD_ENUM_COPY_D_CONST(...) GENMOD_ENUM_COPY(assignconstmod, d, __VA_ARGS__)

GENMOD_DECLARE_LIFECYCLE(assignmod)
GENMOD_COPY_PARTS(GENMOD_DECLARE_COPY_ND_ASSIGN)
GENMOD_COPY_PARTS(GENMOD_DECLARE_COPY_D_ASSIGN)
GENMOD_PINS_DEST_SRC(assignmod)
enum {
    GENMOD_COPY_PARTS(GENMOD_ENUM_COPY_ND_ASSIGN) GENMOD_COPY_PARTS(GENMOD_ENUM_COPY_D_ASSIGN)
    assignmod_num_handlers
};

GENMOD_DECLARE_LIFECYCLE(assignconstmod)
GENMOD_COPY_PARTS(GENMOD_DECLARE_COPY_ND_CONST)
GENMOD_COPY_PARTS(GENMOD_DECLARE_COPY_D_CONST)
GENMOD_VARS_CONSTANT(assignconstmod)
enum { assignconstmod_pin8_dest = 0, assignconstmod_pin16_dest = 0, assignconstmod_pin32_dest = 0 };
enum {
    GENMOD_COPY_PARTS(GENMOD_ENUM_COPY_ND_CONST) GENMOD_COPY_PARTS(GENMOD_ENUM_COPY_D_CONST)
    assignconstmod_num_handlers
};

// ===========================================================================
// Arithmetic, logic, shift and rotate: (kind, operation) per family.

#define GENMOD_UNARY_KINDS(X) X(notmod, not_) X(twosmod, twos)
// (kind, operation, further handlers after the three widths)
#define GENMOD_PAIR_KINDS(X)                                                                           \
    X(addmod, add, ) X(submod, sub, ) X(mulmod, mul, ) X(divmod, div, ) X(modmod, rem, ) X(andmod, and_, ) \
        X(ormod, or_, ormod_mix) X(xormod, xor_, )
// a: the cell comes first (cell op constant); b: the constant comes first.
#define GENMOD_CONST_KINDS(X)                                                                              \
    X(addconstmod, add, a) X(subconstamod, sub, a) X(subconstbmod, sub, b) X(mulconstmod, mul, a)         \
        X(divconstamod, div, a) X(divconstbmod, div, b) X(modconstamod, rem, a) X(modconstbmod, rem, b) \
            X(andconstmod, and_, a) X(orconstmod, or_, a) X(xorconstmod, xor_, a)
#define GENMOD_SHIFT_KINDS(X) X(rrmod, rr) X(rlmod, rl) X(srmod, sr) X(slmod, sl)
#define GENMOD_SHIFT_CONSTA_KINDS(X) X(rrconstamod, rr) X(rlconstamod, rl) X(srconstamod, sr) X(slconstamod, sl)
#define GENMOD_SHIFT_CONSTB_KINDS(X) X(rrconstbmod, rr) X(rlconstbmod, rl) X(srconstbmod, sr) X(slconstbmod, sl)

#define GENMOD_DECLARE_UNARY(kind, op) GENMOD_DECLARE_LIFECYCLE(kind) GENMOD_DECLARE_WIDTHS(kind) GENMOD_PINS_DEST_SRC(kind)
#define GENMOD_DECLARE_PAIR(kind, op, more)                                                                   \
    GENMOD_DECLARE_LIFECYCLE(kind) GENMOD_DECLARE_WIDTHS(kind) enum {                                    \
        kind##_pin8_dest = 0, kind##_pin8_src_a = 1, kind##_pin8_src_b = 2, kind##_pin16_dest = 0,      \
        kind##_pin16_src_a = 1, kind##_pin16_src_b = 2, kind##_pin32_dest = 0, kind##_pin32_src_a = 1, \
        kind##_pin32_src_b = 2,                                                                         \
    };
#define GENMOD_DECLARE_CONST(kind, op, order) \
    GENMOD_DECLARE_LIFECYCLE(kind) GENMOD_DECLARE_WIDTHS(kind) GENMOD_PINS_DEST_SRC(kind) GENMOD_VARS_CONSTANT(kind)
#define GENMOD_DECLARE_SHIFT(kind, op)                                                                          \
    GENMOD_DECLARE_LIFECYCLE(kind) GENMOD_DECLARE_WIDTHS(kind) GENMOD_PINS_DEST_SRC(kind) enum {               \
        kind##_pin8_count8 = 2, kind##_pin8_count16 = 3, kind##_pin8_count32 = 4,                              \
    };
#define GENMOD_DECLARE_SHIFT_CONSTA(kind, op)                                                     \
    GENMOD_DECLARE_LIFECYCLE(kind) GENMOD_DECLARE_WIDTHS(kind) GENMOD_PINS_DEST_SRC(kind) enum { \
        kind##_var8_count8 = 0, kind##_var8_count16 = 1, kind##_var8_count32 = 2,               \
    };
#define GENMOD_DECLARE_SHIFT_CONSTB(kind, op)                                                               \
    GENMOD_DECLARE_LIFECYCLE(kind) GENMOD_DECLARE_WIDTHS(kind) GENMOD_VARS_CONSTANT(kind) enum {           \
        kind##_pin8_dest = 0, kind##_pin8_count8 = 1, kind##_pin8_count16 = 2, kind##_pin8_count32 = 3, \
        kind##_pin16_dest = 0, kind##_pin32_dest = 0,                                                     \
    };

GENMOD_UNARY_KINDS(GENMOD_DECLARE_UNARY)
GENMOD_PAIR_KINDS(GENMOD_DECLARE_PAIR)
GENMOD_CONST_KINDS(GENMOD_DECLARE_CONST)
GENMOD_SHIFT_KINDS(GENMOD_DECLARE_SHIFT)
GENMOD_SHIFT_CONSTA_KINDS(GENMOD_DECLARE_SHIFT_CONSTA)
GENMOD_SHIFT_CONSTB_KINDS(GENMOD_DECLARE_SHIFT_CONSTB)

// The 16-bit `dest` := the 16-bit `src_a` OR the 8-bit `src_b`.
void ormod_mix(module_data *record);
enum { ormod_hnd_mix = 3 };
