// The bus: three cells of its own and the handlers that preset, reset,
// count, shift, rotate and set bits of them.
#include <bit>
#include <cstdlib>

#include "modules/genmod_common.h"

using genmod::cell;
using genmod::cell_t;

// These numbers fix the table layout: presets fill slots 0 to 255, reset is 256, counts, shifts
// and rotates take 257 to 274, then come 8, 16 and 32 set-bit slots, ending at 330.
static_assert(busmod_hnd_reset == 256 && busmod_hnd_8set0 == 275 && busmod_hnd_16set0 == 283 &&
              busmod_hnd_32set00 == 299 && busmod_num_handlers == 331);

namespace {

template <int W>
inline void preset(module_data *record, cell_t<W> value) {
    cell<W>(record, 0) = value;
}

// ORs one bit in and keeps the others, so setting a bit twice changes nothing: bit 3 on 0x41 gives
// 0x49. The bit must be below W, as higher ones are lost in the cut.
template <int W>
inline void set_bit(module_data *record, int bit) {
    cell<W>(record, 0) = static_cast<cell_t<W>>(cell<W>(record, 0) | (uint32_t{1} << bit));
}

// One cell's start-up mode.
template <int W>
void reset_cell(module_data *record, uint8_t mode, cell_t<W> value) {
    // A mode other than these two leaves the cell as it was.
    if (mode == busmod_mode_random) cell<W>(record, 0) = static_cast<cell_t<W>>(std::rand());
    else if (mode == busmod_mode_value) cell<W>(record, 0) = value;
}

// Steps wrap at the width: at 8 bits 0xFF goes up to 0 and 0 goes down to 0xFF.
template <int W> inline cell_t<W> op_inc(cell_t<W> v) { return static_cast<cell_t<W>>(v + 1u); }
template <int W> inline cell_t<W> op_dec(cell_t<W> v) { return static_cast<cell_t<W>>(v - 1u); }
template <int W> inline cell_t<W> op_sr(cell_t<W> v) { return static_cast<cell_t<W>>(v >> 1); }
// The top bit falls off and 0 enters below: 0x81 becomes 0x02 at 8 bits, where op_rl carries the
// bit round and gives 0x03.
template <int W> inline cell_t<W> op_sl(cell_t<W> v) { return static_cast<cell_t<W>>(uint32_t{v} << 1); }
template <int W> inline cell_t<W> op_rr(cell_t<W> v) { return std::rotr(v, 1); }
template <int W> inline cell_t<W> op_rl(cell_t<W> v) { return std::rotl(v, 1); }

}  // namespace

#define BUSMOD_DEFINE_PRESET(hi, lo) \
    void busmod_preset##hi##lo(module_data *record) { preset<8>(record, 0x##hi##lo); }
#define BUSMOD_DEFINE_COUNT(op, w) \
    void busmod_##op##w(module_data *record) { cell<w>(record, 0) = op_##op<w>(cell<w>(record, 0)); }
// The bit token is pasted after 0x and so read as hexadecimal: 10 means bit 16.
#define BUSMOD_DEFINE_SET(w, bit) \
    void busmod_##w##set##bit(module_data *record) { set_bit<w>(record, 0x##bit); }
BUSMOD_PRESETS(BUSMOD_DEFINE_PRESET)
BUSMOD_COUNT_OPS(BUSMOD_DEFINE_COUNT, 8)
BUSMOD_COUNT_OPS(BUSMOD_DEFINE_COUNT, 16)
BUSMOD_COUNT_OPS(BUSMOD_DEFINE_COUNT, 32)
BUSMOD_SET8(BUSMOD_DEFINE_SET)
BUSMOD_SET16(BUSMOD_DEFINE_SET)
BUSMOD_SET32(BUSMOD_DEFINE_SET)

void busmod_reset(module_data *record) {
    // The modes for all three widths sit in vars8; just the values live in the variables of their
    // own width.
    reset_cell<8>(record, record->vars8[busmod_var8_reset_mode8], record->vars8[busmod_var8_reset_value8]);
    reset_cell<16>(record, record->vars8[busmod_var8_reset_mode16], record->vars16[busmod_var16_reset_value16]);
    reset_cell<32>(record, record->vars8[busmod_var8_reset_mode32], record->vars32[busmod_var32_reset_value32]);
}

#define BUSMOD_LIST_PRESET(hi, lo) busmod_preset##hi##lo,
#define BUSMOD_LIST_COUNT(op, w) busmod_##op##w,
#define BUSMOD_LIST_SET(w, bit) busmod_##w##set##bit,
// The position in this list is the handler number, so its order must follow the busmod_hnd_
// constants. The assert below checks the length, not the order.
static const module_fn busmod_handler_table[] = {
    BUSMOD_PRESETS(BUSMOD_LIST_PRESET)
    busmod_reset,
    BUSMOD_COUNT_OPS(BUSMOD_LIST_COUNT, 8)
    BUSMOD_COUNT_OPS(BUSMOD_LIST_COUNT, 16)
    BUSMOD_COUNT_OPS(BUSMOD_LIST_COUNT, 32)
    BUSMOD_SET8(BUSMOD_LIST_SET)
    BUSMOD_SET16(BUSMOD_LIST_SET)
    BUSMOD_SET32(BUSMOD_LIST_SET)
};
static_assert(sizeof(busmod_handler_table) / sizeof(busmod_handler_table[0]) == busmod_num_handlers);

// The four 8-bit variables are three modes and one value. The modes are preset here, so a reset
// loads the stored values unless a mode is changed later.
module_data *busmod_alloc(const char *name) {
    module_data *record = gen_module_data(name, 0, 4, 1, 1, 0, 0, 1, 1, 1, busmod_num_handlers, 0);
    if (record == nullptr) return nullptr;
    record->vars8[busmod_var8_reset_mode8] = busmod_mode_value;
    record->vars8[busmod_var8_reset_mode16] = busmod_mode_value;
    record->vars8[busmod_var8_reset_mode32] = busmod_mode_value;
    return record;
}

namespace {

// Allocates the bus's cell of width W and points pin slot 0 at it.
template <int W>
bool own_cell(module_data *record) {
    // Zeroed, so the cell reads 0 until a handler or reset writes it. The record's pin is the
    // owner until release_cell.
    auto *fresh = static_cast<cell_t<W> *>(std::calloc(1, sizeof(cell_t<W>)));
    if (fresh == nullptr) return false;
    genmod::pins<W>(record)[0] = fresh;
    return true;
}

// A bus pin that still points at a dummy cell was never allocated by init.
template <int W>
void release_cell(module_data *record, cell_t<W> *dummy) {
    // Without a pin array or a slot in it there is no cell to free.
    if (genmod::pins<W>(record) == nullptr || genmod::num_pins<W>(record) == 0) return;
    cell_t<W> *owned = genmod::pins<W>(record)[0];
    if (owned != dummy) std::free(owned);
    // Pointing back at the dummy keeps the pin valid after the free and makes a second release do
    // nothing.
    genmod::pins<W>(record)[0] = dummy;
}

}  // namespace

int busmod_init(module_data *record) {
    if (record == nullptr) return 1;
    // Stops at the first failed allocation. Cells already made are held by their pins, so
    // busmod_remove can still free them. Run this once per record, since own_cell replaces a pin
    // without freeing its target.
    if (!own_cell<8>(record) || !own_cell<16>(record) || !own_cell<32>(record)) return 1;
    return genmod::init_handlers(record, busmod_handler_table);
}

// Start-up values reach the cells here, not in init.
void busmod_go(module_data *record) { busmod_reset(record); }
void busmod_stop(module_data *) {}
void busmod_cycle(module_data *, uint16_t, uint8_t, int) {}

void busmod_remove(module_data *record) {
    if (record == nullptr) return;
    // The cells go before the record, because they are found through its pins.
    release_cell<8>(record, global_8dummyptr);
    release_cell<16>(record, global_16dummyptr);
    release_cell<32>(record, global_32dummyptr);
    free_module_record(record);
}

char *busmod_getinf(module_data *) { return genmod::empty_text(); }
