// The CRT controller module: lifecycle, the register file, the geometry values
// handed to the host interface, and the character ROM load.
#include "video/sy6545.h"

#include <cstdio>
#include <cstdlib>

#include "modules/beefile.h"

namespace {

// The order is a contract: push_geometry uses the number as an index into geometry_field and adds
// it to the first geometry pin and the first callback slot, so all three sequences must run alike.
enum geometry_value : uint64_t { left_margin, screen_width, right_margin, top_margin, screen_height, bottom_margin };

uint16_t sy6545_state::*const geometry_field[6] = {
    &sy6545_state::left_margin, &sy6545_state::screen_width,  &sy6545_state::right_margin,
    &sy6545_state::top_margin,  &sy6545_state::screen_height, &sy6545_state::bottom_margin,
};

// Horizontal values are pixels (eight to a character), vertical ones scan
// lines; a negative result arrives as its 16-bit two's complement.
uint16_t compute_geometry(const sy6545_state &s, uint64_t which) {
    // R9 holds the number of the last scan line in a row, so the reset value 0x0F gives 16 lines.
    const unsigned lines_per_row = s.r9 + 1u;
    unsigned value = 0;
    switch (which) {
    // With the reset values this is (107 - 81 - 7) * 8 + 8 = 160 pixels. The byte fields are
    // promoted to int, so the difference may go below zero before it is stored.
    case left_margin: value = (s.r0 - s.r2 - s.hsync_width) * 8 + 8; break;
    case screen_width: value = s.r1 * 8u; break;
    case right_margin: value = (s.r2 - s.r1) * 8; break;
    // After reset: 9 + (18 - 18 + 1) * 16 - 2 = 23 lines. The unsigned arithmetic wraps, and the
    // cast keeps the right low 16 bits: with R4 = 10 instead, the sum is -105 and arrives as
    // 0xFF97.
    case top_margin: value = s.r5 + (s.r4 - s.r7 + 1) * lines_per_row - s.vsync_width; break;
    case screen_height: value = s.r6 * lines_per_row; break;
    case bottom_margin: value = (s.r7 - s.r6) * lines_per_row; break;
    }
    return static_cast<uint16_t>(value);
}

// Recomputes one value from the registers as they stand, so the caller must have stored the new
// register first. `which` indexes the tables unchecked and must be one of the six enumerators.
void push_geometry(module_data *record, uint64_t which) {
    sy6545_state &s = *sy6545_state_of(record);
    const uint16_t value = compute_geometry(s, which);
    s.*geometry_field[which] = value;
    *record->pins16[sy6545_pin16_geom_left_margin + which] = value;
    // Fired last, so that a handler finds the new value both in the state and on the pin.
    fire_callback(record, sy6545_cb_scrn_set_left_margin + which);
}

// Sets one bit and leaves the other bits of `redraw` alone; repeated requests merge into one.
void request_redraw(sy6545_state &s) { s.redraw |= 2; }

// Stores `value` and tells whether it differed from what was there.
bool store_if_changed(uint8_t &field, uint8_t value) {
    if (field == value) return false;
    field = value;
    return true;
}

// A register whose change moves the picture: pushes the listed values and
// asks for a full redraw, or does nothing when the value stays.
template <typename... Values>
void set_shaping_register(module_data *record, uint8_t &field, uint8_t value, Values... pushes) {
    // The field is stored before the pushes, because compute_geometry reads it from the state.
    // Callers mask the value first, so a write that differs only in ignored bits counts as no
    // change.
    if (!store_if_changed(field, value)) return;
    (push_geometry(record, pushes), ...);
    request_redraw(*sy6545_state_of(record));
}

uint16_t pair(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high * 256u + low); }

// R14/R15 and R18/R19 are the halves of an address that is kept whole too.
void set_address_half(uint8_t &half, uint8_t value, uint16_t &address, const uint8_t &high, const uint8_t &low) {
    // `half` is the same byte as `high` or `low`, so it must be stored before the pair is formed:
    // with R14 at 0x12, writing 0x34 to R15 gives 0x1234.
    half = value;
    address = pair(high, low);
}

void move_start(sy6545_state &s) {
    s.start_addr = pair(s.r12, s.r13);
    request_redraw(s);
}

// Reading R16 or R17 empties the light-pen latch and is counted for the keyboard.
uint8_t read_lpen_register(module_data *record, uint8_t value) {
    // Only the full flag is dropped; the latched address in R16 and R17 stays readable.
    sy6545_state_of(record)->lpen_full = 0;
    *record->pins32[sy6545_pin32_cnt_lpen] += 1;
    return value;
}

// Copies the callback and its argument as they are now. A handler connected to the slot later is
// not seen here until sy6545_reset takes the copy again.
void set_deferred_strobe(module_data *record, sy6545_state &s) {
    s.deferred_callback = record->callbacks[sy6545_cb_lpen_strobe_rfsh_ch1];
    s.deferred_arg = record->callback_args[sy6545_cb_lpen_strobe_rfsh_ch1];
    s.deferred_pin = sy6545_pin16_lpen_strobe_rfsh_ch1_addr;
}

// Glyph g row k takes the next file byte for k below bytes_per_char; every
// other row, and every row past the end of the file, stays 0.
int load_charrom(module_data *record, sy6545_state &s) {
    const char *path = record->strs[sy6545_str_charrom_file];
    // No file name is not an error: the module then starts without loading any glyphs.
    if (path == nullptr || path[0] == '\0') return sy6545_init_ok;
    FILE *file = pc_fopen(path, "rb");
    if (file == nullptr) return sy6545_init_no_charrom;
    // The limit keeps `k` inside a glyph's row array, whatever the byte setting holds.
    const unsigned rows_in_file = record->vars8[sy6545_var8_bytes_per_char] < sy6545_glyph_rows
                                      ? record->vars8[sy6545_var8_bytes_per_char]
                                      : sy6545_glyph_rows;
    bool at_end = rows_in_file == 0;
    for (uint32_t g = 0; g < sy6545_glyph_count && !at_end; ++g) {
        for (unsigned k = 0; k < rows_in_file; ++k) {
            const int c = pc_fgetc(file);
            // A short file is accepted. The break leaves only the inner loop, so the flag is
            // needed to end the outer one. With 16 bytes per character, file byte 35 lands in
            // glyph 2, row 3.
            if (c == EOF) {
                at_end = true;
                break;
            }
            s.glyph_table[g].rows[k] = static_cast<uint8_t>(c);
        }
    }
    pc_fclose(file);
    return sy6545_init_ok;
}

}  // namespace

// Returns a record that the caller gives up through sy6545_remove, or null when either allocation
// fails, with nothing left behind.
module_data *sy6545_alloc(const char *name) {
    module_data *record = gen_module_data(name, 1, sy6545_num_vars8, 0, 0, sy6545_num_strs, 0, sy6545_num_pins8,
                                          sy6545_num_pins16, sy6545_num_pins32, sy6545_num_handlers,
                                          sy6545_num_callbacks);
    if (record == nullptr) return nullptr;
    // Zeroed memory matters: the registers have no other defined value before the first reset.
    record->private_data = std::calloc(1, sizeof(sy6545_state));
    if (record->private_data == nullptr) {
        free_module_record(record);
        return nullptr;
    }
    // A default that may be changed before sy6545_init, which reads it when it loads the character
    // ROM.
    record->vars8[sy6545_var8_bytes_per_char] = 16;
    // Until reset a strobe goes to the still empty slot 9 rather than to null.
    set_deferred_strobe(record, *sy6545_state_of(record));
    return record;
}

// Returns the first failure's code. When the ROM file cannot be opened the handlers and caches are
// already set up, and sy6545_remove is still needed to release them.
int sy6545_init(module_data *record) {
    static constexpr module_fn handlers[sy6545_num_handlers] = {
        sy6545_reset,          sy6545_refresh,       sy6545_addr_wr,           sy6545_data_wr,
        sy6545_addr_rd,        sy6545_data_rd,       sy6545_write_char_mem,    sy6545_write_vdu_mem,
        sy6545_write_fore_colour, sy6545_write_back_colour,
    };
    // The table is copied by position, so its order must match the handler numbers.
    for (uint64_t i = 0; i < sy6545_num_handlers; ++i) record->handlers[i] = handlers[i];
    sy6545_state &s = *sy6545_state_of(record);
    const int allocated = sy6545_cache_alloc(&s);
    if (allocated != sy6545_init_ok) return allocated;
    sy6545_cache_link(&s);
    return load_charrom(record, s);
}

void sy6545_go(module_data *record) {
    sy6545_reset(record);
    sy6545_state &s = *sy6545_state_of(record);
    // A reset clears only `ready_pending` among the latches; a start clears them all.
    s.latches = {};
}

void sy6545_stop(module_data *) {}

void sy6545_remove(module_data *record) {
    if (record == nullptr) return;
    auto *s = sy6545_state_of(record);
    if (s != nullptr) {
        // The caches are reached through the state, so they go before it does.
        sy6545_cache_free(s);
        std::free(s);
        record->private_data = nullptr;
    }
    free_module_record(record);
}

// Writes the fields directly rather than through set_shaping_register, so no margin is computed
// from a half-loaded register set. The result is 64 columns by 16 rows.
void sy6545_reset(module_data *record) {
    sy6545_state &s = *sy6545_state_of(record);
    s.addr_reg = 0;
    s.r0 = 0x6B;
    s.r1 = 0x40;
    s.r2 = 0x51;
    s.r3 = 0x27;
    s.hsync_width = 7;
    s.vsync_width = 2;
    s.r4 = 0x12;
    s.r5 = 9;
    s.r6 = 0x10;
    s.r7 = 0x12;
    s.r8 = 0xC8;
    s.rowcol = 0;
    s.r9 = 0x0F;
    s.cursor_mode = 1;
    s.r10 = 0x0F;
    s.r11 = 0x0F;
    s.start_addr = 0;
    s.r12 = s.r13 = 0;
    s.cursor_addr = 0;
    s.r14 = s.r15 = 0;
    s.lpen_addr = 0;
    s.r16 = s.r17 = 0;
    s.update_addr = 0;
    s.r18 = s.r19 = 0;
    s.scan_col = s.scan_row = s.scan_line = 0;
    s.vsync_count = 0;
    s.blink = 0;
    s.vblank = 0;
    s.hblank = 0;
    s.lpen_full = 0;
    // This is the flag's own bit in the status byte, so a status read straight after reset shows
    // the update as ready.
    s.update_ready = 0x80;
    s.latches.ready_pending = 0;
    // Pushed even when nothing changed, so the host gets all six after every reset: 160, 512, 136,
    // 23, 256 and 32.
    for (uint64_t which = left_margin; which <= bottom_margin; ++which) push_geometry(record, which);
    s.latched_addr = 0;
    set_deferred_strobe(record, s);
    request_redraw(s);
}

void sy6545_refresh(module_data *record) { request_redraw(*sy6545_state_of(record)); }

void sy6545_addr_wr(module_data *record) {
    sy6545_state &s = *sy6545_state_of(record);
    // All four port handlers make this call before they touch a register or a status flag; keep it
    // first.
    sy6545_land_last_step(record, s);
    // Five bits select the register, so 0x3F selects R31.
    s.addr_reg = *record->pins8[sy6545_pin8_addr_wr_in] & 0x1F;
}

// The flags are kept at their places in the status byte, so OR is enough to join them. The read
// clears none of them.
void sy6545_addr_rd(module_data *record) {
    sy6545_state &s = *sy6545_state_of(record);
    sy6545_land_last_step(record, s);
    *record->pins8[sy6545_pin8_addr_rd_out] = s.update_ready | s.lpen_full | s.vblank;
}

void sy6545_data_wr(module_data *record) {
    sy6545_state &s = *sy6545_state_of(record);
    sy6545_land_last_step(record, s);
    const uint8_t v = *record->pins8[sy6545_pin8_data_wr_in];
    // Each case pushes exactly the values whose formula in compute_geometry uses that register. A
    // new term there needs its push here.
    switch (s.addr_reg) {
    case 0: set_shaping_register(record, s.r0, v, left_margin); break;
    case 1: set_shaping_register(record, s.r1, v, screen_width, right_margin); break;
    case 2: set_shaping_register(record, s.r2, v, left_margin, right_margin); break;
    // R3 packs two widths. Each nibble is compared on its own, so a change in the low one alone
    // moves only the left margin.
    case 3: {
        s.r3 = v;
        set_shaping_register(record, s.hsync_width, v & 0x0F, left_margin);
        const uint8_t high = v >> 4;
        set_shaping_register(record, s.vsync_width, high == 0 ? 15 : high - 1, top_margin);
        break;
    }
    case 4: set_shaping_register(record, s.r4, v & 0x7F, top_margin); break;
    case 5: set_shaping_register(record, s.r5, v & 0x1F, top_margin); break;
    case 6: set_shaping_register(record, s.r6, v & 0x7F, screen_height, bottom_margin); break;
    case 7: set_shaping_register(record, s.r7, v & 0x7F, top_margin, bottom_margin); break;
    case 8:
        s.r8 = v & 0xFC;
        // Only a change of bit 2 asks for a redraw; the other bits are just stored.
        if (store_if_changed(s.rowcol, v & 0x04)) request_redraw(s);
        break;
    case 9: set_shaping_register(record, s.r9, v & 0x1F, top_margin, screen_height, bottom_margin); break;
    case 10:
        s.r10 = v & 0x1F;
        // The mode is kept apart from the start line in `r10`; sy6545_getinf joins them again.
        s.cursor_mode = (v >> 5) & 3;
        break;
    case 11: s.r11 = v & 0x1F; break;
    case 12:
        // The two halves take effect one at a time: going from 0x0000 to 0x1234 by R12, then R13,
        // passes through 0x1200. The mask limits the address to 14 bits.
        if (store_if_changed(s.r12, v & 0x3F)) move_start(s);
        break;
    case 13:
        if (store_if_changed(s.r13, v)) move_start(s);
        break;
    case 14: set_address_half(s.r14, v & 0x3F, s.cursor_addr, s.r14, s.r15); break;
    case 15: set_address_half(s.r15, v, s.cursor_addr, s.r14, s.r15); break;
    case 18: set_address_half(s.r18, v & 0x3F, s.update_addr, s.r18, s.r19); break;
    case 19: set_address_half(s.r19, v, s.update_addr, s.r18, s.r19); break;
    case 31:
        // Software asks for an update cycle by a read or a write of R31; the
        // keyboard counts both to know how far the machine has probed its keys.
        s.update_ready = 0;
        *record->pins32[sy6545_pin32_cnt_update] += 1;
        break;
    default: break;  // R16, R17 and the numbers without a register ignore writes
    }
}

void sy6545_data_rd(module_data *record) {
    sy6545_state &s = *sy6545_state_of(record);
    sy6545_land_last_step(record, s);
    // Stays 0 for R31 and for registers that cannot be read back, such as R0 to R13, so the output
    // pin never keeps an old byte.
    uint8_t result = 0;
    switch (s.addr_reg) {
    case 14: result = s.r14; break;
    case 15: result = s.r15; break;
    case 16: result = read_lpen_register(record, s.r16); break;
    case 17: result = read_lpen_register(record, s.r17); break;
    case 31:
        s.update_ready = 0;
        *record->pins32[sy6545_pin32_cnt_update] += 1;
        break;
    default: break;
    }
    *record->pins8[sy6545_pin8_data_rd_out] = result;
}

// Returns text from malloc that the caller must free, or null when formatting or allocation fails.
char *sy6545_getinf(module_data *record) {
    const sy6545_state &s = *sy6545_state_of(record);
    const char *format =
        "SY6545 %s\n"
        "R0=%02X R1=%02X R2=%02X R3=%02X R4=%02X R5=%02X R6=%02X R7=%02X R8=%02X R9=%02X\n"
        "R10=%02X R11=%02X R12=%02X R13=%02X R14=%02X R15=%02X R16=%02X R17=%02X R18=%02X R19=%02X\n"
        "address register=%u cursor mode=%u hsync width=%u vsync width=%u\n"
        "status=%02X (update ready=%u light pen full=%u vertical blanking=%u)\n"
        "start=%04X cursor=%04X light pen=%04X update=%04X\n"
        "scan column=%u row=%u line=%u\n";
    const char *name = record->name != nullptr ? record->name : "";
    // One lambda serves both passes, so the measured length and the written text come from the
    // same arguments.
    auto print = [&](char *buffer, size_t size) {
        return std::snprintf(buffer, size, format, name, s.r0, s.r1, s.r2, s.r3, s.r4, s.r5, s.r6, s.r7,
                             s.r8 | s.rowcol, s.r9, s.r10 | (s.cursor_mode << 5), s.r11, s.r12, s.r13, s.r14, s.r15,
                             s.r16, s.r17, s.r18, s.r19, s.addr_reg, s.cursor_mode, s.hsync_width, s.vsync_width,
                             s.update_ready | s.lpen_full | s.vblank, s.update_ready != 0, s.lpen_full != 0,
                             s.vblank != 0, s.start_addr, s.cursor_addr, s.lpen_addr, s.update_addr, s.scan_col,
                             s.scan_row, s.scan_line);
    };
    // With no buffer snprintf only counts, leaving out the terminator; hence the extra byte below.
    const int length = print(nullptr, 0);
    if (length < 0) return nullptr;
    auto *text = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (text != nullptr) print(text, static_cast<size_t>(length) + 1);
    return text;
}
