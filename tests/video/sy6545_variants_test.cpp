// The dispatcher and the 120 scan variants, checked against a plain step
// that tests every register option as it goes.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "crtc_fixture.h"
#include "param_names.h"

using namespace crtc_test;

namespace {

// Checks the scan in two ways. The first works out which variant each of the 256 dispatch indexes
// must pick. The second runs two records side by side, one through sy6545_cycle and one through
// reference_step, and compares their logs, status and final state. Both records get the same
// accesses through the controller's own functions, so that only the stepping differs. A change in
// what a step does must therefore be made in reference_step as well.
#define NAMED_VARIANT(hex) {0x##hex, &sy6545_do_cycles_##hex},
const std::map<unsigned, sy6545_variant_fn> named_variants = {SY6545_VARIANTS(NAMED_VARIANT)};
#undef NAMED_VARIANT

// The index is R8's bits 2 to 7 with the cursor mode in bits 0 and 1. Modes 0, 2 and 3 each have a
// block of 36, ordered by update, addressing, RA4 and skew. Mode 1 shows no cursor, so skew falls
// away and 12 remain. For 0xEE: mode 2, update 2, both flags and skew 2 give 0x30 + 24 + 6 + 3 + 2
// = 0x53.
unsigned expected_variant(unsigned index) {
    const unsigned cursor_mode = index & 3;
    const unsigned update = (index & 0x08) == 0 ? 0 : (index & 0x80) != 0 ? 2 : 1;
    const unsigned rowcol = (index & 0x04) != 0;
    const unsigned ra4 = (index & 0x40) != 0;
    const unsigned skew_of_bits[4] = {0, 1, 2, 0};
    const unsigned skew = skew_of_bits[(index >> 4) & 3];
    if (cursor_mode == 1) return 0x24 + 4 * update + 2 * rowcol + ra4;
    const unsigned base[4] = {0x00, 0, 0x30, 0x54};
    return base[cursor_mode] + 12 * update + 6 * rowcol + 3 * ra4 + skew;
}

TEST(Sy6545Variants, EveryIndexPicksItsVariant) {
    ASSERT_EQ(named_variants.size(), sy6545_variant_count);
    std::set<sy6545_variant_fn> used;
    for (unsigned index = 0; index < 256; ++index) {
        const unsigned v = expected_variant(index);
        ASSERT_LT(v, sy6545_variant_count) << index;
        EXPECT_EQ(sy6545_dispatch_table[index], named_variants.at(v)) << "index " << index;
        used.insert(sy6545_dispatch_table[index]);
    }
    EXPECT_EQ(used.size(), sy6545_variant_count);
    // Spot checks by name.
    EXPECT_EQ(sy6545_dispatch_table[0xC9], &sy6545_do_cycles_2d);  // the reset settings
    EXPECT_EQ(sy6545_dispatch_table[0x30], &sy6545_do_cycles_00);  // skew 11 is skew 00
    EXPECT_EQ(sy6545_dispatch_table[0x11], &sy6545_do_cycles_24);  // cursor mode 1 ignores skew
    EXPECT_EQ(sy6545_dispatch_table[0x80], &sy6545_do_cycles_00);  // bit 7 alone: no updates
    EXPECT_EQ(sy6545_dispatch_table[0xEE], &sy6545_do_cycles_53);
    EXPECT_EQ(sy6545_dispatch_table[0xEF], &sy6545_do_cycles_77);
    EXPECT_EQ(sy6545_dispatch_table[0x02], &sy6545_do_cycles_30);
    EXPECT_EQ(sy6545_dispatch_table[0x03], &sy6545_do_cycles_54);
}

// One step written out plainly, options read from the registers each time.
void reference_step(module_data *record, uint8_t division) {
    sy6545_state &s = *sy6545_state_of(record);
    const unsigned mode = s.cursor_mode;
    const unsigned update = (s.r8 & 0x08) == 0 ? 0 : (s.r8 & 0x80) != 0 ? 2 : 1;
    const bool rowcol = (s.r8 & 0x04) != 0;
    const bool ra4_strobe = (s.r8 & 0x40) != 0;
    const unsigned skew_bits = (s.r8 >> 4) & 3;
    auto fire = [&](uint64_t slot) { record->callbacks[slot](record->callback_args[slot]); };
    auto next_update_addr = [&] {
        s.update_addr = (s.update_addr + 1) % 0x4000;
        s.r19 = s.update_addr % 256;
        s.r18 = s.update_addr / 256;
    };
    auto finish_update = [&] {
        s.update_ready = 0x80;
        next_update_addr();
    };
    // An interleaved update reads as done from the step after its own.
    if (s.latches.ready_pending) {
        // This comes before the update branches, which test update_ready: after them, the same
        // request would be served a second time and the address would advance twice.
        s.latches.ready_pending = 0;
        s.update_ready = 0x80;
    }

    s.latches.pin_de = (s.vblank == 0 && s.hblank == 0) ? 8 : 0;
    s.latches.upd2 = 0;
    s.latches.upd1 = 0;
    if (s.latches.pin_de == 8) {
        s.latches.ra2 = s.scan_line % (ra4_strobe ? 16 : 32);
        s.latches.ra1 = s.latches.ra2;
        s.latches.pin_cursor = 0;
        const unsigned row_start = rowcol ? s.scan_row * 256 : s.r1 * s.scan_row;
        unsigned a = row_start + s.scan_col + s.start_addr;
        // The address wraps at 14 bits: start 0x3FE0 plus column 32 is 0x4000, so the fetch goes
        // on from cell 0.
        a = (a % 65536) % 0x4000;
        s.latches.cursor_cmp_addr = s.latches.ch2_addr = s.latches.ch1_addr = static_cast<uint16_t>(a);
        // A retrace update begun in blanking can run on into display. It then takes channel 1
        // alone, while channel 2 goes on fetching the picture. One taken up in the last blanking
        // step is in state 1 at column 0 and finishes at column 1.
        if (update == 1 && s.latches.update_state != 0) {
            s.latches.upd1 = 1;
            s.latches.ch1_addr = s.update_addr;
            if (s.latches.update_state == 1) {
                s.latches.update_state = 2;
                if (ra4_strobe) s.latches.ra1 |= 0x10;
            } else {
                s.latches.update_state = 0;
                finish_update();
            }
        }
        if (update == 2 && s.update_ready == 0) {
            s.latches.upd1 = 1;
            s.latches.ch1_addr = s.update_addr;
            next_update_addr();
            s.latches.ready_pending = 1;
            if (ra4_strobe) s.latches.ra1 |= 0x10;
        }
        s.latches.line_bit = 1u << (s.scan_line % 32);
        const bool tested = mode == 0 || (mode == 2 && (s.blink & 0x10)) || (mode == 3 && (s.blink & 0x20));
        // With skew 1 a cursor at 0 looks for address -1, and with skew 2 one at 0x3FFF looks for
        // 0x4000. As signed ints these equal no wrapped address, so neither cursor shows.
        const int cmp = s.latches.cursor_cmp_addr, cursor = s.cursor_addr;
        bool at_address = cmp == cursor;
        if (skew_bits == 1) at_address = cmp == cursor - 1 && s.scan_col != 0;
        if (skew_bits == 2) at_address = cmp == cursor + 1 && s.scan_col < s.r0;
        sy6545_cell &cell = s.cell_table[s.latches.ch2_addr];
        if (tested && at_address && s.r10 <= s.scan_line && s.scan_line <= s.r11) {
            s.latches.pin_cursor = 1;
            // Only a stroke without the cursor clears this bit again. When the cursor moves or
            // blinks off, the next pass over the line therefore still finds the bit set, draws the
            // cell plain and rubs the cursor out.
            cell.dirty |= s.latches.line_bit;
        }
        if ((cell.dirty & s.latches.line_bit) || s.redraw) {
            *record->pins8[sy6545_pin8_col_fore] = s.latches.pin_cursor ? cell.fore_cursor : cell.fore;
            *record->pins8[sy6545_pin8_col_back] = s.latches.pin_cursor ? cell.back_cursor : cell.back;
            *record->pins8[sy6545_pin8_col_inv] = s.latches.pin_cursor;
            *record->pins16[sy6545_pin16_geom_pos_x] = s.scan_col * 8;
            *record->pins16[sy6545_pin16_geom_pos_y] = (s.r9 + 1) * s.scan_row + s.scan_line;
            *record->pins8[sy6545_pin8_col_isfore] = s.glyph_table[cell.glyph].rows[s.scan_line];
            fire(sy6545_cb_scrn_8pixel_draw);
            if (!s.latches.pin_cursor) cell.dirty &= ~s.latches.line_bit;
        }
        s.latches.in2 = s.latches.in1 = 0;
    } else {
        s.latches.ra2 = s.latches.ra1 = s.latches.in2 = s.latches.in1 = 0;
        s.latches.ch2_addr = s.latches.ch1_addr = 0;
        if (update == 1) {
            // A clear update_ready starts an update and update_state carries it through three
            // steps: 0 to 1 takes it up, 1 to 2 raises RA4 if that strobe is on, 2 to 0 finishes
            // it. Both channels carry the address, as neither has a picture to fetch.
            if (s.update_ready == 0 || s.latches.update_state != 0) {
                s.latches.upd2 = s.latches.upd1 = 1;
                s.latches.ch2_addr = s.latches.ch1_addr = s.update_addr;
                if (s.latches.update_state == 0) {
                    s.latches.update_state = 1;
                } else if (s.latches.update_state == 1) {
                    s.latches.update_state = 2;
                    if (ra4_strobe) s.latches.ra2 = s.latches.ra1 = 0x10;
                } else {
                    s.latches.update_state = 0;
                    finish_update();
                }
            }
        }
        if (update == 2 && s.update_ready == 0) {
            s.latches.upd1 = 1;
            s.latches.ch1_addr = s.update_addr;
            next_update_addr();
            s.latches.ready_pending = 1;
            if (ra4_strobe) s.latches.ra1 = 0x10;
        }
    }
    for (int channel = 1; channel <= 2; ++channel) {
        const uint8_t ra = channel == 1 ? s.latches.ra1 : s.latches.ra2;
        const uint16_t addr = channel == 1 ? s.latches.ch1_addr : s.latches.ch2_addr;
        const uint8_t upd = channel == 1 ? s.latches.upd1 : s.latches.upd2;
        // The sum picks one bit of the mask: 16 for RA4, 8 display, 4 horizontal sync, 2 vertical
        // sync, 1 cursor. RA4 in display with nothing else gives 24, which 0xFFFF0000 selects.
        // pin_cursor keeps its last displayed value through blanking, so it may count only in
        // display.
        unsigned state_number = (ra & 0x10) | s.latches.pin_de | s.latches.pin_hsync | s.latches.pin_vsync;
        if (s.latches.pin_de) state_number |= s.latches.pin_cursor;
        uint8_t in = 0;
        if ((*record->pins32[sy6545_pin32_lpen_callmask] >> state_number) & 1) {
            *record->pins16[channel == 1 ? sy6545_pin16_lpen_read_ch1_addr : sy6545_pin16_lpen_read_ch2_addr] = addr;
            fire(channel == 1 ? sy6545_cb_lpen_read_ch1 : sy6545_cb_lpen_read_ch2);
            in = *record->pins8[channel == 1 ? sy6545_pin8_lpen_read_ch1_data : sy6545_pin8_lpen_read_ch2_data];
        }
        if (in) {
            s.latched_addr = addr;
            const uint64_t first = upd ? sy6545_cb_lpen_strobe_update_ch1 : sy6545_cb_lpen_strobe_rfsh_ch1;
            const uint64_t slot = first + channel - 1;
            s.deferred_callback = record->callbacks[slot];
            s.deferred_arg = record->callback_args[slot];
            // Adding 9 turns a strobe's callback slot into the pins16 slot for its address, so
            // both lists must keep the strobes in the same order.
            s.deferred_pin = static_cast<uint8_t>(slot + 9);
        }
        (channel == 1 ? s.latches.in1 : s.latches.in2) = in;
    }
    // A strobe raised by the step before fires after this step's samples, which may have replaced
    // latched_addr: hits at 0x45 and then 0x46 in successive steps give one strobe, with 0x46.
    if (s.latches.strobe_pending) {
        s.latches.strobe_pending = 0;
        *record->pins16[s.deferred_pin] = s.latched_addr;
        s.deferred_callback(s.deferred_arg);
        s.r16 = s.r17 = 0;
        s.lpen_addr = 0;
        s.lpen_full = 0x40;
    }
    // A strobe needs a rise along last step's channel 1, this step's channel 2, this step's
    // channel 1, so a key seen in several steps running strobes once. Tested after the block
    // above, or the strobe would fire in its own step.
    if (s.latches.before1 < s.latches.in2 || s.latches.in2 < s.latches.in1) s.latches.strobe_pending = 1;
    s.latches.before1 = s.latches.in1;

    s.scan_col++;
    if (s.scan_col == s.r1) s.hblank = 1;
    if (s.scan_col == s.r2)
        s.latches.pin_hsync = 4;
    else if (s.scan_col == s.r2 + s.hsync_width)
        s.latches.pin_hsync = 0;
    if (s.scan_col <= s.r0) return;
    s.latches.pin_hsync = 0;
    s.hblank = 0;
    s.scan_col = 0;
    // Counted at line ends. With width 2 the pin rises after the first line of row R7, stays up
    // for two lines and falls when the count reaches 3. With width 0 it rises and falls within
    // this step, so no sample sees it.
    if ((s.scan_row == s.r7 && s.scan_line == 0) || s.vsync_count) {
        s.vsync_count++;
        s.latches.pin_vsync = 2;
        if (s.vsync_count > s.vsync_width) {
            s.vsync_count = 0;
            s.latches.pin_vsync = 0;
        }
    }
    bool row_ends = true;  // a row past the frame's end always ends
    if (s.scan_row <= s.r4) row_ends = s.scan_line + 1 > s.r9;
    if (s.scan_row == s.r4 + 1) row_ends = s.scan_line + 1 > s.r5 - 1;
    if (!row_ends) {
        s.scan_line++;
        return;
    }
    s.scan_row++;
    s.scan_line = 0;
    if (s.scan_row == s.r6) s.vblank = 0x20;
    if (s.scan_row > s.r4 + 1 || (s.scan_row == s.r4 + 1 && s.r5 == 0)) {
        s.vblank = 0;
        s.scan_row = 0;
        if (s.redraw & 2)
            s.redraw = 1;
        else if (s.redraw == 1)
            s.redraw = 0;
        // Capped at 16 because mode 2 watches bit 4: steps of 32 would go 0, 32, 0 and never set
        // it, while steps of 16 still show both states.
        s.blink += std::min<uint8_t>(division, 16);
        if (s.blink > 63) s.blink = 0;
    }
}

// Reports the index and values of the first difference. When one log merely runs on longer, only
// the size check fails and no element past an end is read.
template <typename T>
void expect_same(const std::vector<T> &variant, const std::vector<T> &reference, const char *what) {
    EXPECT_EQ(variant.size(), reference.size()) << what;
    const auto diff = std::mismatch(variant.begin(), variant.end(), reference.begin(), reference.end());
    if (diff.first != variant.end() && diff.second != reference.end())
        ADD_FAILURE() << what << " differ at " << (diff.first - variant.begin()) << ": " << *diff.first << " vs "
                      << *diff.second;
}

// A field that the scan writes is compared only if it stands here or in COMPARED_LATCHES, so a new
// one has to be added.
#define COMPARED_FIELDS(X)                                                                                     \
    X(scan_col) X(scan_row) X(scan_line) X(vsync_count) X(blink) X(vblank) X(hblank) X(lpen_full)              \
    X(update_ready) X(update_addr) X(r18) X(r19) X(latched_addr) X(deferred_pin) X(redraw)
#define COMPARED_LATCHES(X)                                                                                    \
    X(update_state) X(cursor_cmp_addr) X(ch2_addr) X(ch1_addr) X(ra2) X(ra1) X(pin_cursor) X(pin_vsync)        \
    X(pin_hsync) X(pin_de) X(line_bit) X(in2) X(in1) X(before1) X(strobe_pending) X(upd1) X(upd2) X(ready_pending)

struct Setting {
    const char *what;
    uint8_t r8, r10, division;
    uint32_t mask;
};

// R8 and R10 choose the variant: 0x58 with 0x62 is index 0x5B, variant 0x64. Blinking cursors get
// a larger division so that they turn on within the run: mode 3 at 16 shows from the third frame,
// where a division of 1 would need 32 frames first.
const Setting settings[] = {
    {"reset settings, keyboard mask", 0xC8, 0x20, 1, 0xFFFF0000},
    {"retrace updates, steady cursor", 0x08, 0x00, 1, 0xFFFFFF00},
    {"row/column, late cursor, fast blink", 0x24, 0x42, 8, 0xFFFFFFFF},
    {"early cursor, RA4 strobe, retrace updates, slow blink", 0x58, 0x62, 16, 0xFFFF0000},
    {"every bit of R8, steady cursor", 0xFC, 0x01, 2, 0xFFFFFF00},
    {"bit 7 alone, row/column, early cursor", 0x94, 0x00, 1, 0xFFFFFFFF},
};

class Sy6545Variant : public ::testing::TestWithParam<Setting> {};

// Random batches of steps with register reads and writes and memory writes
// between them, against the plain step. With no key down the key table is
// empty and the variant is told so (the plain step samples it all the same).

void expect_matches_plain_step(const Setting &setting, bool keys_down) {
    TempRom rom(test_rom_bytes());
    Crtc variant(rom.path()), reference(rom.path());
    uint32_t keys_set = 0;
    if (!keys_down) variant.crtc->pins32[sy6545_pin32_lpen_keys_set] = &keys_set;
    for (Crtc *c : {&variant, &reference}) {
        c->write_reg(8, setting.r8);
        c->write_reg(10, setting.r10);
        c->write_reg(11, 0x0C);
        c->write_reg(15, 0x45);
        c->write_reg(18, 0x02);
        // Updates start at 0x22E, two short of a key, so the third one served samples 0x230 and
        // the fourth 0x231.
        c->write_reg(19, 0x2E);
        c->callmask = setting.mask;
        c->log_reads = true;
        if (keys_down) {
            for (uint16_t addr : {0x45, 0x46, 0x230, 0x231, 0x10F}) c->pen[addr] = 1;
        } else {  // the first row runs past the end of the refresh addresses
            c->write_reg(12, 0x3F);
            c->write_reg(13, 0xE0);
        }
        for (uint16_t cell = 0; cell < 64; ++cell) c->write_vdu(cell, 0x30 + cell);
        c->write_back(0x45, 0x22);
    }
    std::vector<uint32_t> variant_status, reference_status;
    std::mt19937 random(7);
    const uint32_t total = (keys_down ? 4 : 12) * variant.frame_steps() + 777;
    for (uint32_t done = 0; done < total;) {
        const unsigned action = random() % 12;
        // Some batches of a few steps, so that what changes within a few steps is seen.
        const uint32_t most = action < 2 ? 8 : 3000;
        const uint16_t batch = static_cast<uint16_t>(std::min<uint32_t>(1 + random() % most, total - done));
        // Drawn outside the loop so that both records get the same access. Glyphs below 0x90 take
        // in 0x80 to 0x8F, the characters that action 7 rewrites.
        const uint16_t cell = random() % 1024, glyph = random() % 0x90;
        for (Crtc *c : {&variant, &reference}) {
            if (action < 4) c->read_reg(31);
            if (action == 4) c->write_vdu(cell, glyph);
            if (action == 5) c->write_reg(15, static_cast<uint8_t>(glyph));
            if (action == 6 && keys_down) sy6545_refresh(c->crtc);  // else most frames are drawn in full
            if (action == 7) c->write_char(0x80 + cell % 16, cell % 16, glyph);
            if (action == 8) c->read_reg(16);
        }
        sy6545_cycle(variant.crtc, batch, setting.division, 0);
        for (uint16_t i = 0; i < batch; ++i) reference_step(reference.crtc, setting.division);
        done += batch;
        // What the CPU may read between batches.
        for (auto [c, log] : {std::pair{&variant, &variant_status}, std::pair{&reference, &reference_status}})
            log->push_back(static_cast<uint32_t>(c->status() | c->state().latches.update_state << 8 |
                                                 c->state().latches.pin_hsync << 16 |
                                                 c->state().latches.pin_vsync << 20 | c->state().scan_col << 24));
    }
    // Each word holds the status in bits 0 to 7, update_state from bit 8, horizontal sync from 16,
    // vertical sync from 20 and the column from 24. The index of a difference is the batch after
    // which it first showed, counted from 0.
    expect_same(variant_status, reference_status, "status between batches");
    EXPECT_FALSE(variant.strokes.empty());
    EXPECT_EQ(variant.strobes.empty(), !keys_down);
    expect_same(variant.strokes, reference.strokes, "strokes");
    // With no key down the variant leaves out its table reads, so the read logs differ by design
    // and only the strobes must agree.
    if (keys_down) expect_same(variant.reads, reference.reads, "light-pen reads");
    expect_same(variant.strobes, reference.strobes, "strobes");
    const sy6545_state &v = variant.state(), &r = reference.state();
#define EXPECT_FIELD(field) EXPECT_EQ(v.field, r.field) << #field;
    COMPARED_FIELDS(EXPECT_FIELD)
#undef EXPECT_FIELD
#define EXPECT_LATCH(field) EXPECT_EQ(v.latches.field, r.latches.field) << #field;
    COMPARED_LATCHES(EXPECT_LATCH)
#undef EXPECT_LATCH
    for (unsigned i = 0; i < sy6545_cell_count; ++i) ASSERT_EQ(variant.cell(i).dirty, reference.cell(i).dirty) << i;
}

TEST_P(Sy6545Variant, MatchesThePlainStep) { expect_matches_plain_step(GetParam(), true); }
TEST_P(Sy6545Variant, MatchesThePlainStepWithNoKeyDown) { expect_matches_plain_step(GetParam(), false); }

INSTANTIATE_TEST_SUITE_P(Settings, Sy6545Variant, ::testing::ValuesIn(settings), name_from_what());

}  // namespace
