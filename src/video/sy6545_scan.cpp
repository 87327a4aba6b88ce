// The scan engine: one step per character clock, built once per variant from
// one template so that the register options cost nothing inside the step.
#include <initializer_list>

#include "video/sy6545.h"

namespace {

struct variant_options {
    unsigned cursor_mode;  // 0 steady, 1 none, 2 blink on bit 4 of the counter, 3 on bit 5
    unsigned update_mode;  // 0 none, 1 during retrace, 2 interleaved
    unsigned rowcol;       // 1: row/column refresh addresses
    unsigned ra4_strobe;   // 1: RA4 is raised only by update cycles
    unsigned skew;         // 0 none, 1 cursor one character early, 2 one late
};

constexpr unsigned variant_number(const variant_options &o) {
    if (o.cursor_mode == 1) return 0x24 + 4 * o.update_mode + 2 * o.rowcol + o.ra4_strobe;
    const unsigned base = o.cursor_mode == 0 ? 0x00 : o.cursor_mode == 2 ? 0x30 : 0x54;
    return base + 12 * o.update_mode + 6 * o.rowcol + 3 * o.ra4_strobe + o.skew;
}

constexpr variant_options decode_variant(unsigned v) {
    if (v >= 0x24 && v < 0x30) {
        const unsigned n = v - 0x24;
        return {1, n / 4, (n / 2) % 2, n % 2, 0};
    }
    const unsigned mode = v < 0x24 ? 0 : v < 0x54 ? 2 : 3;
    const unsigned n = v - (mode == 0 ? 0x00 : mode == 2 ? 0x30 : 0x54);
    return {mode, n / 12, (n / 6) % 2, (n / 3) % 2, n % 3};
}

// The index is `cursor_mode` OR `r8`: cursor mode in bits 1-0, R8 bits 7-2 above.
constexpr variant_options options_of_index(unsigned index) {
    const unsigned skew_bits = (index >> 4) & 3;
    return {index & 3, (index & 0x08) == 0 ? 0u : (index & 0x80) == 0 ? 1u : 2u, (index >> 2) & 1,
            (index >> 6) & 1, skew_bits == 3 ? 0 : skew_bits};
}

constexpr bool decodes_back(unsigned v) { return variant_number(decode_variant(v)) == v; }
static_assert(decodes_back(0x00) && decodes_back(0x23) && decodes_back(0x24) && decodes_back(0x2F) &&
              decodes_back(0x30) && decodes_back(0x53) && decodes_back(0x54) && decodes_back(0x77));
static_assert(variant_number(options_of_index(0xC9)) == 0x2D, "the reset settings run variant 2d");

void advance_update_addr(sy6545_state &s) {
    s.update_addr = (s.update_addr + 1) & 0x3FFF;
    s.r19 = static_cast<uint8_t>(s.update_addr & 0xFF);
    s.r18 = static_cast<uint8_t>((s.update_addr >> 8) & 0x3F);
}

void complete_update(sy6545_state &s) {
    s.update_ready = 0x80;
    advance_update_addr(s);
}

// Puts the update address on channel 1 and moves a retrace-mode update on by
// one of its three steps; true in the second step, in which RA4 rises.
inline bool retrace_update_step(sy6545_state &s) {
    s.latches.upd1 = 1;
    s.latches.ch1_addr = s.update_addr;
    switch (s.latches.update_state) {
    case 0: s.latches.update_state = 1; return false;
    case 1: s.latches.update_state = 2; return true;
    default:
        s.latches.update_state = 0;
        complete_update(s);
        return false;
    }
}

// An interleaved update presents the address in one step; it reads as done
// from the next, in which the strobe of a hit lands.
inline void interleaved_update_step(sy6545_state &s) {
    s.latches.upd1 = 1;
    s.latches.ch1_addr = s.update_addr;
    advance_update_addr(s);
    s.latches.ready_pending = 1;
}

// Strobe slots 9 to 12 carry their address on pins16 18 to 21.
constexpr uint8_t strobe_pin_of(uint64_t slot) {
    return static_cast<uint8_t>(slot - sy6545_cb_lpen_strobe_rfsh_ch1 + sy6545_pin16_lpen_strobe_rfsh_ch1_addr);
}

struct lpen_channel {
    uint64_t addr_pin, read_callback, data_pin, refresh_strobe, update_strobe;
};
constexpr lpen_channel channel1 = {sy6545_pin16_lpen_read_ch1_addr, sy6545_cb_lpen_read_ch1,
                                   sy6545_pin8_lpen_read_ch1_data, sy6545_cb_lpen_strobe_rfsh_ch1,
                                   sy6545_cb_lpen_strobe_update_ch1};
constexpr lpen_channel channel2 = {sy6545_pin16_lpen_read_ch2_addr, sy6545_cb_lpen_read_ch2,
                                   sy6545_pin8_lpen_read_ch2_data, sy6545_cb_lpen_strobe_rfsh_ch2,
                                   sy6545_cb_lpen_strobe_update_ch2};

// Samples one channel when the call mask selects its state number; a hit
// latches the address and the strobe slot for the next step.
template <const lpen_channel &C>
inline uint8_t sample_lpen(module_data *record, sy6545_state &s, unsigned state_number, uint16_t addr, uint8_t upd) {
    if (((*record->pins32[sy6545_pin32_lpen_callmask] >> state_number) & 1u) == 0) return 0;
    *record->pins16[C.addr_pin] = addr;
    fire_callback(record, C.read_callback);
    const uint8_t in = *record->pins8[C.data_pin];
    if (in != 0) {
        const uint64_t slot = upd != 0 ? C.update_strobe : C.refresh_strobe;
        s.latched_addr = addr;
        s.deferred_callback = record->callbacks[slot];
        s.deferred_arg = record->callback_args[slot];
        s.deferred_pin = strobe_pin_of(slot);
    }
    return in;
}

// The cursor at refresh address `addr` in column `col` of the current scan line.
template <variant_options O>
inline bool cursor_shown_at(const sy6545_state &s, uint16_t addr, unsigned col) {
    if constexpr (O.cursor_mode == 1) return false;
    if constexpr (O.cursor_mode == 2)
        if ((s.blink & 0x10) == 0) return false;
    if constexpr (O.cursor_mode == 3)
        if ((s.blink & 0x20) == 0) return false;
    bool at_address;
    if constexpr (O.skew == 0)
        at_address = addr == s.cursor_addr;
    else if constexpr (O.skew == 1)
        at_address = addr == s.cursor_addr - 1 && col != 0;
    else
        at_address = addr == s.cursor_addr + 1 && col < s.r0;
    return at_address && s.r10 <= s.scan_line && s.scan_line <= s.r11;
}

template <variant_options O>
inline bool cursor_shown_here(const sy6545_state &s) {
    return cursor_shown_at<O>(s, s.latches.cursor_cmp_addr, s.scan_col);
}

template <variant_options O>
inline unsigned row_base_of(const sy6545_state &s) {
    return O.rowcol ? s.scan_row * 256u : s.r1 * static_cast<unsigned>(s.scan_row);
}

template <variant_options O>
[[gnu::always_inline]] inline void display_step(module_data *record, sy6545_state &s) {
    s.latches.ra2 = s.scan_line & (O.ra4_strobe ? 0x0F : 0x1F);
    s.latches.ra1 = s.latches.ra2;
    s.latches.pin_cursor = 0;
    const uint16_t a = (row_base_of<O>(s) + s.scan_col + s.start_addr) & 0x3FFF;  // the 14-bit refresh address
    s.latches.cursor_cmp_addr = a;
    s.latches.ch2_addr = a;
    s.latches.ch1_addr = a;
    if constexpr (O.update_mode == 1) {
        if (s.latches.update_state != 0 && retrace_update_step(s) && O.ra4_strobe) s.latches.ra1 |= 0x10;
    } else if constexpr (O.update_mode == 2) {
        if (s.update_ready == 0) {
            interleaved_update_step(s);
            if constexpr (O.ra4_strobe) s.latches.ra1 |= 0x10;
        }
    }
    s.latches.line_bit = 1u << (s.scan_line & 31);
    sy6545_cell &cell = s.cell_table[s.latches.ch2_addr];
    if (cursor_shown_here<O>(s)) {
        s.latches.pin_cursor = 1;
        cell.dirty |= s.latches.line_bit;
    }
    if ((cell.dirty & s.latches.line_bit) != 0 || s.redraw != 0) {
        const bool cursor = s.latches.pin_cursor != 0;
        *record->pins8[sy6545_pin8_col_fore] = cursor ? cell.fore_cursor : cell.fore;
        *record->pins8[sy6545_pin8_col_back] = cursor ? cell.back_cursor : cell.back;
        *record->pins8[sy6545_pin8_col_inv] = s.latches.pin_cursor;
        *record->pins16[sy6545_pin16_geom_pos_x] = static_cast<uint16_t>(s.scan_col * 8);
        *record->pins16[sy6545_pin16_geom_pos_y] = static_cast<uint16_t>((s.r9 + 1) * s.scan_row + s.scan_line);
        // The scan line never passes 31; the mask keeps that true for the glyph rows.
        *record->pins8[sy6545_pin8_col_isfore] = s.glyph_table[cell.glyph].rows[s.scan_line & 31];
        fire_callback(record, sy6545_cb_scrn_8pixel_draw);
        if (!cursor) cell.dirty &= ~s.latches.line_bit;
    }
    s.latches.in2 = 0;
    s.latches.in1 = 0;
}

template <variant_options O>
inline void blanking_step(sy6545_state &s) {
    s.latches.ra2 = s.latches.ra1 = 0;
    s.latches.in2 = s.latches.in1 = 0;
    s.latches.ch2_addr = s.latches.ch1_addr = 0;
    if constexpr (O.update_mode == 1) {
        if (s.update_ready == 0 || s.latches.update_state != 0) {
            s.latches.upd2 = 1;
            s.latches.ch2_addr = s.update_addr;
            if (retrace_update_step(s) && O.ra4_strobe) s.latches.ra2 = s.latches.ra1 = 0x10;
        }
    } else if constexpr (O.update_mode == 2) {
        if (s.update_ready == 0) {
            interleaved_update_step(s);
            if constexpr (O.ra4_strobe) s.latches.ra1 = 0x10;
        }
    }
}

// A drawn frame stands for `division` frames. The blink advance is held to 16
// so that bits 4 and 5 keep changing, and the cursor keeps blinking, when a
// drawn frame stands for 32 frames or more.
constexpr uint8_t max_blink_advance = 16;

inline void end_of_frame(sy6545_state &s, uint8_t division) {
    s.vblank = 0;
    s.scan_row = 0;
    if ((s.redraw & 2) != 0)
        s.redraw = 1;
    else if (s.redraw == 1)
        s.redraw = 0;
    s.blink = static_cast<uint8_t>(s.blink + (division < max_blink_advance ? division : max_blink_advance));
    if (s.blink > 63) s.blink = 0;
}

inline bool row_ends(const sy6545_state &s) {
    const unsigned last_row = s.r4 + 1u;  // the adjust row
    if (s.scan_row < last_row) return s.scan_line + 1u > s.r9;
    if (s.scan_row == last_row) return static_cast<int>(s.scan_line) + 1 > static_cast<int>(s.r5) - 1;
    return true;  // R4 was lowered below this row: end it, and the frame with it
}

inline void end_of_line(sy6545_state &s, uint8_t division) {
    s.latches.pin_hsync = 0;
    s.hblank = 0;
    s.scan_col = 0;
    if ((s.scan_row == s.r7 && s.scan_line == 0) || s.vsync_count != 0) {
        ++s.vsync_count;
        s.latches.pin_vsync = 2;
        if (s.vsync_count > s.vsync_width) {
            s.vsync_count = 0;
            s.latches.pin_vsync = 0;
        }
    }
    if (!row_ends(s)) {
        ++s.scan_line;
        return;
    }
    ++s.scan_row;
    s.scan_line = 0;
    if (s.scan_row == s.r6) s.vblank = 0x20;
    const unsigned last_row = s.r4 + 1u;
    if (s.scan_row > last_row || (s.scan_row == last_row && s.r5 == 0)) end_of_frame(s, division);
}

template <variant_options O, bool Sample>
inline void scan_step(module_data *record, sy6545_state &s, uint8_t division) {
    if (s.latches.ready_pending != 0) {
        s.latches.ready_pending = 0;
        s.update_ready = 0x80;
    }
    s.latches.pin_de = (s.vblank | s.hblank) == 0 ? 8 : 0;
    s.latches.upd2 = s.latches.upd1 = 0;
    const bool display = s.latches.pin_de != 0;
    if (display)
        display_step<O>(record, s);
    else
        blanking_step<O>(s);

    [[maybe_unused]] const unsigned shared_bits = s.latches.pin_de | s.latches.pin_hsync | s.latches.pin_vsync | (display ? s.latches.pin_cursor : 0);
    if constexpr (Sample) {
        s.latches.in1 = sample_lpen<channel1>(record, s, (s.latches.ra1 & 0x10) | shared_bits, s.latches.ch1_addr, s.latches.upd1);
        s.latches.in2 = sample_lpen<channel2>(record, s, (s.latches.ra2 & 0x10) | shared_bits, s.latches.ch2_addr, s.latches.upd2);
    } else {
        s.latches.in1 = s.latches.in2 = 0;  // what sampling an empty key table gives
    }

    if (s.latches.strobe_pending != 0) sy6545_fire_strobe(record, s);
    if (s.latches.before1 < s.latches.in2 || s.latches.in2 < s.latches.in1) s.latches.strobe_pending = 1;
    s.latches.before1 = s.latches.in1;

    ++s.scan_col;
    if (s.scan_col == s.r1) s.hblank = 1;
    if (s.scan_col == s.r2)
        s.latches.pin_hsync = 4;
    else if (s.scan_col == s.r2 + s.hsync_width)
        s.latches.pin_hsync = 0;
    if (s.scan_col > s.r0) end_of_line(s, division);
}

// With no key down the key table is empty: sampling it can find nothing, so
// the two reads per character clock are left out.
inline bool keys_may_be_down(const module_data *record) {
    const uint32_t *keys_set = record->pins32[sy6545_pin32_lpen_keys_set];
    return keys_set == global_32dummyptr || *keys_set != 0;
}

// Steps from the scan position before the one that reaches an edge of the
// line (the end of the displayed part, either edge of the sync pulse, the end
// of the line), at most `count`.
inline unsigned steps_before_edge(const sy6545_state &s, unsigned count) {
    const unsigned col = s.scan_col;
    if (col >= s.r0) return 0;
    unsigned limit = count < s.r0 - col ? count : s.r0 - col;
    for (const unsigned edge : {unsigned{s.r1}, unsigned{s.r2}, s.r2 + unsigned{s.hsync_width}})
        if (edge > col && edge - col - 1 < limit) limit = edge - col - 1;
    return limit;
}

// Steps with no key down in which only the scan position moves: no strobe
// waits, no update cycle is due and the line reaches no edge; in the displayed
// part the cell is drawn already and the cursor is elsewhere. Each leaves the
// latches as the last one left them, so they are set once. Returns the steps
// run, at most `count`.
template <variant_options O>
inline uint16_t plain_steps(sy6545_state &s, uint16_t count) {
    sy6545_scan_latches &l = s.latches;
    const bool blank = (s.vblank | s.hblank) != 0;
    if (l.strobe_pending != 0 || l.ready_pending != 0 || (!blank && s.redraw != 0)) return 0;
    if constexpr (O.update_mode == 1)
        if (l.update_state != 0 || (blank && s.update_ready == 0)) return 0;
    if constexpr (O.update_mode == 2)
        if (s.update_ready == 0) return 0;
    const unsigned limit = steps_before_edge(s, count);
    if (limit == 0) return 0;
    if (blank) {
        l.upd2 = l.upd1 = 0;
        l.in2 = l.in1 = l.before1 = 0;
        l.pin_de = 0;
        l.ra2 = l.ra1 = 0;
        l.ch2_addr = l.ch1_addr = 0;
        s.scan_col = static_cast<uint16_t>(s.scan_col + limit);
        return static_cast<uint16_t>(limit);
    }
    const unsigned row_base = row_base_of<O>(s) + s.start_addr;
    const uint32_t line_bit = 1u << (s.scan_line & 31);
    const unsigned first = s.scan_col, last = first + limit;
    unsigned col = first;
    uint16_t addr = l.cursor_cmp_addr;
    for (; col != last; ++col) {
        const auto a = static_cast<uint16_t>((row_base + col) & 0x3FFF);
        if ((s.cell_table[a].dirty & line_bit) != 0 || cursor_shown_at<O>(s, a, col)) break;
        addr = a;
    }
    if (col == first) return 0;
    l.upd2 = l.upd1 = 0;
    l.in2 = l.in1 = l.before1 = 0;
    l.pin_de = 8;
    l.ra2 = l.ra1 = s.scan_line & (O.ra4_strobe ? 0x0F : 0x1F);
    l.pin_cursor = 0;
    l.cursor_cmp_addr = l.ch2_addr = l.ch1_addr = addr;
    l.line_bit = line_bit;
    s.scan_col = static_cast<uint16_t>(col);
    return static_cast<uint16_t>(col - first);
}

template <variant_options O>
void run_variant(module_data *record, uint16_t count, uint8_t division) {
    sy6545_state &s = *sy6545_state_of(record);
    if (keys_may_be_down(record)) {
        for (; count != 0; --count) scan_step<O, true>(record, s, division);
        return;
    }
    while (count != 0) {
        count = static_cast<uint16_t>(count - plain_steps<O>(s, count));
        if (count == 0) return;
        scan_step<O, false>(record, s, division);
        --count;
    }
}

}  // namespace

#define SY6545_DEFINE_VARIANT(hex)                                                          \
    void sy6545_do_cycles_##hex(module_data *record, uint16_t count, uint8_t division) {    \
        static_assert(0x##hex < sy6545_variant_count);                                      \
        run_variant<decode_variant(0x##hex)>(record, count, division);                      \
    }
SY6545_VARIANTS(SY6545_DEFINE_VARIANT)
#undef SY6545_DEFINE_VARIANT

namespace {

#define SY6545_VARIANT_ENTRY(hex) sy6545_do_cycles_##hex,
constexpr sy6545_variant_fn variants_in_order[] = {SY6545_VARIANTS(SY6545_VARIANT_ENTRY)};
#undef SY6545_VARIANT_ENTRY
static_assert(sizeof variants_in_order / sizeof variants_in_order[0] == sy6545_variant_count);

constexpr sy6545_variant_fn variant_for_index(unsigned index) {
    return variants_in_order[variant_number(options_of_index(index))];
}

}  // namespace

#define SY6545_INDEX_ENTRY(hex) variant_for_index(0x##hex),
const sy6545_variant_fn sy6545_dispatch_table[256] = {
    SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, 0) SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, 1)
    SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, 2) SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, 3)
    SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, 4) SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, 5)
    SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, 6) SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, 7)
    SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, 8) SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, 9)
    SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, a) SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, b)
    SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, c) SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, d)
    SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, e) SY6545_VARIANTS_OF_ROW(SY6545_INDEX_ENTRY, f)};
#undef SY6545_INDEX_ENTRY

void sy6545_cycle(module_data *record, uint16_t count, uint8_t division, int) {
    const sy6545_state &s = *sy6545_state_of(record);
    sy6545_dispatch_table[(s.cursor_mode | s.r8) & 0xFF](record, count, division);
}
