// The SY6545 CRT controller: registers, geometry pushes, the screen-cell and
// glyph cache, and the per-character scan engine in its 120 variants.
#pragma once

#include <cstdint>

#include "modules/modules.h"

// ---- Slot layout of the record ----

enum sy6545_var8_slot : uint64_t {
    sy6545_var8_bytes_per_char,
    sy6545_num_vars8
};

enum sy6545_str_slot : uint64_t {
    sy6545_str_charrom_file,
    sy6545_num_strs
};

enum sy6545_pin8_slot : uint64_t {
    sy6545_pin8_addr_wr_in,
    sy6545_pin8_data_wr_in,
    sy6545_pin8_addr_rd_out,
    sy6545_pin8_data_rd_out,
    sy6545_pin8_char_mem_line,
    sy6545_pin8_col_isfore,
    sy6545_pin8_col_fore,
    sy6545_pin8_col_back,
    sy6545_pin8_col_inv,
    sy6545_pin8_lpen_read_ch1_data,
    sy6545_pin8_lpen_read_ch2_data,
    sy6545_num_pins8
};

enum sy6545_pin16_slot : uint64_t {
    sy6545_pin16_geom_left_margin,
    sy6545_pin16_geom_screen_width,
    sy6545_pin16_geom_right_margin,
    sy6545_pin16_geom_top_margin,
    sy6545_pin16_geom_screen_height,
    sy6545_pin16_geom_bottom_margin,
    sy6545_pin16_char_mem_glyph,
    sy6545_pin16_vdu_mem_cell,
    sy6545_pin16_fore_colour_cell,
    sy6545_pin16_back_colour_cell,
    sy6545_pin16_char_mem_pixels,
    sy6545_pin16_vdu_mem_glyph,
    sy6545_pin16_fore_colour_value,
    sy6545_pin16_back_colour_value,
    sy6545_pin16_geom_pos_x,
    sy6545_pin16_geom_pos_y,
    sy6545_pin16_lpen_read_ch1_addr,
    sy6545_pin16_lpen_read_ch2_addr,
    sy6545_pin16_lpen_strobe_rfsh_ch1_addr,
    sy6545_pin16_lpen_strobe_rfsh_ch2_addr,
    sy6545_pin16_lpen_strobe_update_ch1_addr,
    sy6545_pin16_lpen_strobe_update_ch2_addr,
    sy6545_num_pins16
};

enum sy6545_pin32_slot : uint64_t {
    sy6545_pin32_cnt_lpen,
    sy6545_pin32_cnt_update,
    sy6545_pin32_lpen_callmask,
    sy6545_pin32_lpen_keys_set,  // 0: no key is down, sampling finds nothing (unwired: always sample)
    sy6545_num_pins32
};

enum sy6545_hnd_slot : uint64_t {
    sy6545_hnd_reset,
    sy6545_hnd_refresh,
    sy6545_hnd_addr_wr,
    sy6545_hnd_data_wr,
    sy6545_hnd_addr_rd,
    sy6545_hnd_data_rd,
    sy6545_hnd_write_char_mem,
    sy6545_hnd_write_vdu_mem,
    sy6545_hnd_write_fore_colour,
    sy6545_hnd_write_back_colour,
    sy6545_num_handlers
};

enum sy6545_cb_slot : uint64_t {
    sy6545_cb_scrn_set_left_margin,
    sy6545_cb_scrn_set_screen_width,
    sy6545_cb_scrn_set_right_margin,
    sy6545_cb_scrn_set_top_margin,
    sy6545_cb_scrn_set_screen_height,
    sy6545_cb_scrn_set_bottom_margin,
    sy6545_cb_scrn_8pixel_draw,
    sy6545_cb_lpen_read_ch1,
    sy6545_cb_lpen_read_ch2,
    sy6545_cb_lpen_strobe_rfsh_ch1,
    sy6545_cb_lpen_strobe_rfsh_ch2,
    sy6545_cb_lpen_strobe_update_ch1,
    sy6545_cb_lpen_strobe_update_ch2,
    sy6545_num_callbacks
};

// Results of sy6545_init.
enum sy6545_init_result : int {
    sy6545_init_ok = 0,
    sy6545_init_no_cell_table = 6,
    sy6545_init_no_glyph_table = 7,
    sy6545_init_no_charrom = 55
};

// ---- The screen cache ----

constexpr uint32_t sy6545_cell_count = 16384;  // one cell per 14-bit refresh address
constexpr uint32_t sy6545_glyph_count = 65536;
constexpr uint32_t sy6545_glyph_rows = 32;

struct sy6545_cell {
    uint16_t glyph;
    uint8_t fore;
    uint8_t fore_cursor;  // always equal to back: the cursor swaps the colours
    uint8_t back;
    uint8_t back_cursor;  // always equal to fore
    uint32_t dirty;       // bit k: scan line k must be drawn again
    sy6545_cell *prev;    // neighbours in the list of cells showing the same glyph
    sy6545_cell *next;
};

struct sy6545_glyph {
    uint8_t rows[sy6545_glyph_rows];  // bit 7 is the leftmost pixel, set bits are foreground
    sy6545_cell *cells;               // head of the list of cells that show this glyph
};

// ---- The controller state (the record's private_data) ----

// What the scan step carries from one character clock to the next; all 0 at power-on.
struct sy6545_scan_latches {
    uint16_t cursor_cmp_addr, ch2_addr, ch1_addr;
    uint8_t ra2, ra1;
    uint8_t pin_cursor, pin_vsync, pin_hsync, pin_de;
    uint8_t update_state;
    uint32_t line_bit;
    uint8_t in2, in1, before1;
    uint8_t strobe_pending;
    uint8_t upd1, upd2;
    // An interleaved update cycle ran in the last step: status bit 7 rises in
    // this one, with the light-pen strobe of its hit, so that a read that sees
    // the update done sees its light-pen result too.
    uint8_t ready_pending;
};

struct sy6545_state {
    uint8_t addr_reg;
    uint8_t r0, r1, r2, r3;
    uint8_t hsync_width;
    uint8_t vsync_width;
    uint8_t r4, r5, r6, r7;
    uint8_t r8;  // R8 AND 0xFC
    uint8_t rowcol;
    uint8_t r9;
    uint8_t cursor_mode;
    uint8_t r10, r11;
    uint16_t start_addr;
    uint8_t r12, r13;
    uint16_t cursor_addr;
    uint8_t r14, r15;
    uint16_t lpen_addr;
    uint8_t r16, r17;
    uint16_t update_addr;
    uint8_t r18, r19;

    sy6545_cell *cell_table;
    sy6545_glyph *glyph_table;

    uint16_t scan_col, scan_row, scan_line;
    uint8_t vsync_count;
    uint8_t blink;
    uint8_t vblank;        // 0 or 0x20
    uint8_t hblank;        // 0 or 1
    uint8_t lpen_full;     // 0 or 0x40
    uint8_t update_ready;  // 0 or 0x80; 0 while an update cycle is requested

    uint16_t left_margin, screen_width, right_margin;
    uint16_t top_margin, screen_height, bottom_margin;

    sy6545_scan_latches latches;
    uint16_t latched_addr;        // the light-pen hit that the next step strobes
    module_fn deferred_callback;  // the strobe that fires one step after a hit
    module_data *deferred_arg;
    uint8_t deferred_pin;         // pins16 slot that carries the latched address
    uint8_t redraw;               // bit 1: full redraw requested; 1: this frame drawn in full
};

inline sy6545_state *sy6545_state_of(module_data *record) {
    return static_cast<sy6545_state *>(record->private_data);
}

// The light-pen strobe of the last step's hit: it sets the status flag and is
// counted at its address.
inline void sy6545_fire_strobe(module_data *record, sy6545_state &s) {
    s.latches.strobe_pending = 0;
    *record->pins16[s.deferred_pin] = s.latched_addr;
    s.deferred_callback(s.deferred_arg);
    s.r16 = 0;
    s.lpen_addr = 0;
    s.r17 = 0;
    s.lpen_full = 0x40;
}

// What the last step left to the next lands before the CPU reaches a
// register: on the chip the strobe and the end of an update follow within a
// character clock, however seldom the emulation steps the scan.
inline void sy6545_land_last_step(module_data *record, sy6545_state &s) {
    if (s.latches.strobe_pending != 0) sy6545_fire_strobe(record, s);
    if (s.latches.ready_pending != 0) {
        s.latches.ready_pending = 0;
        s.update_ready = 0x80;
    }
}

// ---- Lifecycle ----

MODULE_DECLARE_LIFECYCLE(sy6545)

// ---- Handlers (slot order as in sy6545_hnd_slot) ----

void sy6545_reset(module_data *record);
void sy6545_refresh(module_data *record);
void sy6545_addr_wr(module_data *record);
void sy6545_data_wr(module_data *record);
void sy6545_addr_rd(module_data *record);
void sy6545_data_rd(module_data *record);
void sy6545_write_char_mem(module_data *record);
void sy6545_write_vdu_mem(module_data *record);
void sy6545_write_fore_colour(module_data *record);
void sy6545_write_back_colour(module_data *record);

// ---- Cache storage (used by init and remove) ----

// Allocates both tables into the state; returns an init result code.
int sy6545_cache_alloc(sy6545_state *state);
// Every cell shows glyph 0 in white on black with all lines dirty; all cells
// form glyph 0's list in index order.
void sy6545_cache_link(sy6545_state *state);
void sy6545_cache_free(sy6545_state *state);

// ---- Scan variants ----

// Variant numbers 0x00 to 0x77, one per combination of cursor mode, update
// mode, addressing, RA4 strobe and cursor skew that behaves differently.
#define SY6545_VARIANTS_OF_ROW(X, hi) \
    X(hi##0) X(hi##1) X(hi##2) X(hi##3) X(hi##4) X(hi##5) X(hi##6) X(hi##7) \
    X(hi##8) X(hi##9) X(hi##a) X(hi##b) X(hi##c) X(hi##d) X(hi##e) X(hi##f)
#define SY6545_VARIANTS(X)                                                                              \
    SY6545_VARIANTS_OF_ROW(X, 0) SY6545_VARIANTS_OF_ROW(X, 1) SY6545_VARIANTS_OF_ROW(X, 2)              \
    SY6545_VARIANTS_OF_ROW(X, 3) SY6545_VARIANTS_OF_ROW(X, 4) SY6545_VARIANTS_OF_ROW(X, 5)              \
    SY6545_VARIANTS_OF_ROW(X, 6) X(70) X(71) X(72) X(73) X(74) X(75) X(76) X(77)

constexpr unsigned sy6545_variant_count = 120;

using sy6545_variant_fn = void (*)(module_data *record, uint16_t count, uint8_t division);

#define SY6545_DECLARE_VARIANT(hex) void sy6545_do_cycles_##hex(module_data *record, uint16_t count, uint8_t division);
SY6545_VARIANTS(SY6545_DECLARE_VARIANT)
#undef SY6545_DECLARE_VARIANT

// The variant for each index `cursor_mode` OR `r8`.
extern const sy6545_variant_fn sy6545_dispatch_table[256];
