// The look-up table and the copies of cell parts between widths.
#include "modules/genmod_common.h"

using genmod::cell;
using genmod::cell_t;

// ---------------------------------------------------------------------------
// Look-up table: entry `index` (always the 8-bit index pin) into `dest`.

namespace {

template <int W>
inline void look_up(module_data *record) {
    // An 8-bit index cannot pass the 256 entries made by alloc, so no range check is needed. The
    // entry is zero-extended in wider cells.
    cell<W>(record, 0) = record->vars8[cell<8>(record, lut8mod_pin8_index)];
}

}  // namespace

void lut8mod_doit8(module_data *record) { look_up<8>(record); }
void lut8mod_doit16(module_data *record) { look_up<16>(record); }
void lut8mod_doit32(module_data *record) { look_up<32>(record); }

// The 8-bit side has two pins, destination and index; the wider sides need just a destination.
module_data *lut8mod_alloc(const char *name) { return gen_module_data(name, 0, 256, 0, 0, 0, 0, 2, 1, 1, 3, 0); }

int lut8mod_init(module_data *record) {
    static const module_fn table[] = {lut8mod_doit8, lut8mod_doit16, lut8mod_doit32};
    return genmod::init_handlers(record, table);
}

GENMOD_DEFINE_PLAIN_LIFECYCLE(lut8mod)

// ---------------------------------------------------------------------------
// Copies: a part of a source (a cell, or the kind's constant) into a part of
// the destination cell. Merge keeps the destination's other bits.

namespace {

// Sources for copy_part. A cell source is pin slot 1 of the source width, as slot 0 is the
// destination.
struct from_cell {
    template <int W> static cell_t<W> read(module_data *r) { return cell<W>(r, 1); }
};
// The constant is the first variable of the source width, so each width has its own constant.
struct from_constant {
    template <int W> static cell_t<W> read(module_data *r) { return genmod::vars<W>(r)[0]; }
};

// Takes Bits bits from SShift upward in the source and puts them at DShift in the destination.
// With DW 16, DShift 8, SW 32, SShift 16 and Bits 8, source 0x12345678 yields 0x34; a destination
// of 0xABCD becomes 0x34CD with Merge and 0x3400 without.
template <typename Source, bool Merge, int DW, int DShift, int SW, int SShift, int Bits>
inline void copy_part(module_data *record) {
    using D = cell_t<DW>;
    // 32 has its own case because shifting a 32-bit value by 32 is undefined.
    constexpr uint32_t part = Bits == 32 ? 0xFFFFFFFFu : (uint32_t{1} << Bits) - 1;
    constexpr D keep = static_cast<D>(~(part << DShift));
    cell_t<DW> &dest = cell<DW>(record, 0);
    // A lambda, so the source is read at the call and not here; the branches below depend on when
    // that happens if both pins share a cell.
    auto source_part = [record] { return (uint32_t{Source::template read<SW>(record)} >> SShift) & part; };
    // Nothing of the old destination survives, either by choice or because the part fills the
    // whole cell, so no mask is needed.
    if constexpr (!Merge || Bits == DW) {
        dest = static_cast<D>(source_part() << DShift);
    } else if constexpr (Bits == 8) {
        // A byte into a wider cell: clear it first, then read the source, so
        // a source that is a byte of the destination itself reads as 0.
        dest = static_cast<D>(dest & keep);
        // With both pins on one 16-bit cell holding 0x1234, copying the low byte onto itself
        // leaves 0x1200, while copying the high byte into the low one gives 0x1212.
        dest = static_cast<D>(dest | (source_part() << DShift));
    } else {
        // Here the source is read before the destination changes, so a part copied onto itself
        // leaves the cell as it was, unlike the byte case.
        const uint32_t bits = source_part();
        dest = static_cast<D>((dest & keep) | (bits << DShift));
    }
}

}  // namespace

// dcode and scode only form the handler's name; the numbers after them select the copy, so the two
// must agree in each entry of the parts list.
#define GENMOD_DEFINE_COPY(kind, source, mode, merge, dcode, scode, dw, dsh, sw, ssh, bits) \
    void kind##_##mode##_##dcode##_##scode(module_data *record) {                          \
        copy_part<source, merge, dw, dsh, sw, ssh, bits>(record);                          \
    }
// In the names, nd marks the merging form and d the one that zeroes the destination's other bits.
#define GENMOD_DEFINE_COPY_ND_ASSIGN(...) GENMOD_DEFINE_COPY(assignmod, from_cell, nd, true, __VA_ARGS__)
#define GENMOD_DEFINE_COPY_D_ASSIGN(...) GENMOD_DEFINE_COPY(assignmod, from_cell, d, false, __VA_ARGS__)
#define GENMOD_DEFINE_COPY_ND_CONST(...) GENMOD_DEFINE_COPY(assignconstmod, from_constant, nd, true, __VA_ARGS__)
#define GENMOD_DEFINE_COPY_D_CONST(...) GENMOD_DEFINE_COPY(assignconstmod, from_constant, d, false, __VA_ARGS__)
GENMOD_COPY_PARTS(GENMOD_DEFINE_COPY_ND_ASSIGN)
GENMOD_COPY_PARTS(GENMOD_DEFINE_COPY_D_ASSIGN)
GENMOD_COPY_PARTS(GENMOD_DEFINE_COPY_ND_CONST)
GENMOD_COPY_PARTS(GENMOD_DEFINE_COPY_D_CONST)

#define GENMOD_LIST_COPY(kind, mode, dcode, scode, ...) kind##_##mode##_##dcode##_##scode,
#define GENMOD_LIST_COPY_ND_ASSIGN(...) GENMOD_LIST_COPY(assignmod, nd, __VA_ARGS__)
#define GENMOD_LIST_COPY_D_ASSIGN(...) GENMOD_LIST_COPY(assignmod, d, __VA_ARGS__)
#define GENMOD_LIST_COPY_ND_CONST(...) GENMOD_LIST_COPY(assignconstmod, nd, __VA_ARGS__)
#define GENMOD_LIST_COPY_D_CONST(...) GENMOD_LIST_COPY(assignconstmod, d, __VA_ARGS__)

static const module_fn assignmod_handler_table[] = {
    GENMOD_COPY_PARTS(GENMOD_LIST_COPY_ND_ASSIGN) GENMOD_COPY_PARTS(GENMOD_LIST_COPY_D_ASSIGN)};
// As in the table above, all nd handlers come first and the d handlers repeat the same part order,
// so a part's d slot is its nd slot plus the number of parts.
static const module_fn assignconstmod_handler_table[] = {
    GENMOD_COPY_PARTS(GENMOD_LIST_COPY_ND_CONST) GENMOD_COPY_PARTS(GENMOD_LIST_COPY_D_CONST)};
static_assert(assignmod_num_handlers == 2 * genmod_copy_variants && assignmod_hnd_d_08xx_08xx == 19);

// Two pins per width, destination and source, and no variables.
module_data *assignmod_alloc(const char *name) {
    return gen_module_data(name, 0, 0, 0, 0, 0, 0, 2, 2, 2, assignmod_num_handlers, 0);
}
// The constant replaces the source pin: one variable and one pin per width.
module_data *assignconstmod_alloc(const char *name) {
    return gen_module_data(name, 0, 1, 1, 1, 0, 0, 1, 1, 1, assignconstmod_num_handlers, 0);
}
int assignmod_init(module_data *record) {
    return genmod::init_handlers(record, assignmod_handler_table);
}
int assignconstmod_init(module_data *record) {
    return genmod::init_handlers(record, assignconstmod_handler_table);
}

GENMOD_DEFINE_PLAIN_LIFECYCLE(assignmod)
GENMOD_DEFINE_PLAIN_LIFECYCLE(assignconstmod)
