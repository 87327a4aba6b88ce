// A CRT controller wired to a probe that records what it hands out: geometry
// pushes, strokes, light-pen reads and strobes. The light pen sees whatever
// `pen` holds at the address presented.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/modules.h"
#include "video/sy6545.h"

namespace crtc_test {

// Crtc pairs a controller record with a probe record whose handler n is wired to the controller's
// callback slot n. The controller's pins point at members of the Crtc object, so a test sets those
// members, calls an entry point and reads the result from them. During a callback the probe copies
// the current pin values into a log, because the next callback may overwrite the same members. The
// log entries can be compared and printed, which lets a test match whole vectors. TempRom and
// test_rom_bytes supply a character ROM file with predictable contents.
struct Geometry {
    uint64_t slot;
    uint16_t value;
    bool operator==(const Geometry &) const = default;
};

// on_draw fills this by position, and the first four fields share a type, so reordering them would
// still compile but mix up the colours and flags.
struct Stroke {
    uint8_t fore, back, inv, isfore;
    uint16_t x, y;
    bool operator==(const Stroke &) const = default;
};

struct LpenRead {
    uint64_t slot;
    uint16_t addr;
    bool operator==(const LpenRead &) const = default;
};

struct Strobe {
    uint64_t slot;
    uint16_t addr;
    bool operator==(const Strobe &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Geometry &g) {
    return out << "{slot " << g.slot << ", " << g.value << "}";
}
inline std::ostream &operator<<(std::ostream &out, const Stroke &s) {
    // The int casts matter: a uint8_t would print as a character, not a number.
    return out << "{x " << s.x << " y " << s.y << " isfore " << int(s.isfore) << " fore " << int(s.fore) << " back "
               << int(s.back) << " inv " << int(s.inv) << "}";
}
inline std::ostream &operator<<(std::ostream &out, const LpenRead &r) {
    return out << "{slot " << r.slot << ", " << r.addr << "}";
}
inline std::ostream &operator<<(std::ostream &out, const Strobe &s) {
    return out << "{slot " << s.slot << ", " << s.addr << "}";
}

// A character ROM file in a folder of its own, removed with the object.
class TempRom {
public:
    explicit TempRom(const std::vector<uint8_t> &bytes) {
        // Has to be a writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/vt_video_XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ + "/charrom.rom";
        FILE *f = std::fopen(path_.c_str(), "wb");
        if (f != nullptr) {
            // An empty vector still leaves a file, of zero length.
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    ~TempRom() {
        // The file goes first, since rmdir removes only an empty directory.
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    const char *path() const { return path_.c_str(); }

private:
    std::string dir_, path_;
};

// The test ROM: glyph g row k holds g + k for glyphs 1 to 127, except glyph
// 0x20 (blank like glyph 0) and glyph 0x7F (all set); 16 bytes a glyph.
inline std::vector<uint8_t> test_rom_bytes() {
    // 2048 bytes are 128 glyphs of 16 rows.
    std::vector<uint8_t> bytes(2048, 0);
    // Glyph 0x41 row 3, for example, sits at 0x41 * 16 + 3 = 1043 and holds 0x44. The largest sum,
    // 126 + 15 = 141, fits in a byte, so the cast loses nothing.
    for (unsigned g = 1; g < 128; ++g)
        for (unsigned k = 0; k < 16; ++k)
            bytes[g * 16 + k] = static_cast<uint8_t>(g == 0x20 ? 0 : g == 0x7F ? 0xFF : g + k);
    return bytes;
}

// Owns both records. The pins and the probe's private_data hold addresses inside this object, so
// it must stay where it was built; that is why copying is deleted.
class Crtc {
public:
    explicit Crtc(const char *rom_path = "") {
        crtc = sy6545_alloc("crtc");
        probe = gen_module_data("probe", 0, 0, 0, 0, 0, 0, 0, 0, 0, sy6545_num_callbacks, 0);
        probe->private_data = this;
        // The handler positions are literal numbers that must follow the order of the controller's
        // callback slots, because the loop below wires equal indexes together.
        probe->handlers[0] = on_geometry<0>;
        probe->handlers[1] = on_geometry<1>;
        probe->handlers[2] = on_geometry<2>;
        probe->handlers[3] = on_geometry<3>;
        probe->handlers[4] = on_geometry<4>;
        probe->handlers[5] = on_geometry<5>;
        probe->handlers[6] = on_draw;
        probe->handlers[7] = on_read<sy6545_cb_lpen_read_ch1>;
        probe->handlers[8] = on_read<sy6545_cb_lpen_read_ch2>;
        probe->handlers[9] = on_strobe<sy6545_cb_lpen_strobe_rfsh_ch1>;
        probe->handlers[10] = on_strobe<sy6545_cb_lpen_strobe_rfsh_ch2>;
        probe->handlers[11] = on_strobe<sy6545_cb_lpen_strobe_update_ch1>;
        probe->handlers[12] = on_strobe<sy6545_cb_lpen_strobe_update_ch2>;
        // The record stores only a pointer to the path, so the text is kept in a member that lives
        // as long as the record.
        rom_path_ = rom_path;
        crtc->strs[sy6545_str_charrom_file] = rom_path_.c_str();
        init_result = sy6545_init(crtc);
        for (uint64_t slot = 0; slot < sy6545_num_callbacks; ++slot) wire_callback(crtc, slot, probe, slot);
        // The pin loops rely on the enumerators between their two ends being consecutive. The
        // CPU-side pins share one byte, which serves in turn as register number, value written and
        // value read.
        for (uint64_t pin = sy6545_pin8_addr_wr_in; pin <= sy6545_pin8_data_rd_out; ++pin) crtc->pins8[pin] = &cpu_data;
        crtc->pins8[sy6545_pin8_char_mem_line] = &char_line;
        crtc->pins8[sy6545_pin8_col_isfore] = &col_isfore;
        crtc->pins8[sy6545_pin8_col_fore] = &col_fore;
        crtc->pins8[sy6545_pin8_col_back] = &col_back;
        crtc->pins8[sy6545_pin8_col_inv] = &col_inv;
        crtc->pins8[sy6545_pin8_lpen_read_ch1_data] = &lpen_data;
        crtc->pins8[sy6545_pin8_lpen_read_ch2_data] = &lpen_data;
        // One cell is enough for the geometry pins because on_geometry saves the value during each
        // callback.
        for (uint64_t pin = sy6545_pin16_geom_left_margin; pin <= sy6545_pin16_geom_bottom_margin; ++pin)
            crtc->pins16[pin] = &geom;
        for (uint64_t pin = sy6545_pin16_char_mem_glyph; pin <= sy6545_pin16_back_colour_cell; ++pin)
            crtc->pins16[pin] = &video_addr;
        for (uint64_t pin = sy6545_pin16_char_mem_pixels; pin <= sy6545_pin16_back_colour_value; ++pin)
            crtc->pins16[pin] = &video_data;
        crtc->pins16[sy6545_pin16_geom_pos_x] = &pos_x;
        crtc->pins16[sy6545_pin16_geom_pos_y] = &pos_y;
        for (uint64_t pin = sy6545_pin16_lpen_read_ch1_addr; pin <= sy6545_pin16_lpen_strobe_update_ch2_addr; ++pin)
            crtc->pins16[pin] = &lpen_addr;
        crtc->pins32[sy6545_pin32_cnt_lpen] = &cnt_lpen;
        crtc->pins32[sy6545_pin32_cnt_update] = &cnt_update;
        crtc->pins32[sy6545_pin32_lpen_callmask] = &callmask;
        // Runs once the pins are wired, and not at all after a failed init. A test can check
        // init_result, which is -1 until init has returned.
        if (init_result == 0) sy6545_go(crtc);
    }
    ~Crtc() {
        // The controller goes first, while the probe its callbacks point at still exists.
        sy6545_remove(crtc);
        free_module_record(probe);
    }
    Crtc(const Crtc &) = delete;
    Crtc &operator=(const Crtc &) = delete;

    sy6545_state &state() { return *sy6545_state_of(crtc); }
    // The index is not checked here; valid cells run from 0 to sy6545_cell_count - 1.
    sy6545_cell &cell(unsigned index) { return state().cell_table[index]; }
    sy6545_glyph &glyph(unsigned index) { return state().glyph_table[index]; }

    // Two bus writes: the first selects the register, the second stores into it. The register
    // stays selected afterwards.
    void write_reg(uint8_t reg, uint8_t value) {
        cpu_data = reg;
        sy6545_addr_wr(crtc);
        cpu_data = value;
        sy6545_data_wr(crtc);
    }
    uint8_t read_reg(uint8_t reg) {
        cpu_data = reg;
        sy6545_addr_wr(crtc);
        // Replaces the register number with a marker, so a read that drives nothing returns 0xEE
        // and not the number just written.
        cpu_data = 0xEE;
        sy6545_data_rd(crtc);
        return cpu_data;
    }
    uint8_t status() {
        cpu_data = 0xEE;
        sy6545_addr_rd(crtc);
        return cpu_data;
    }

    void write_vdu(uint16_t cell_index, uint16_t glyph) { write(sy6545_write_vdu_mem, cell_index, glyph); }
    void write_fore(uint16_t cell_index, uint16_t colour) { write(sy6545_write_fore_colour, cell_index, colour); }
    void write_back(uint16_t cell_index, uint16_t colour) { write(sy6545_write_back_colour, cell_index, colour); }
    void write_char(uint16_t glyph_number, uint8_t row, uint16_t pixels) {
        // The row has a pin of its own, so it is set before write presents the glyph number and
        // pixels.
        char_line = row;
        write(sy6545_write_char_mem, glyph_number, pixels);
    }

    // sy6545_cycle takes a 16-bit count, so longer runs are split: 70000 steps become 65535 and
    // then 4465. Zero steps make no call.
    void run(uint32_t steps, uint8_t division = 1) {
        while (steps > 0) {
            const uint16_t batch = steps > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(steps);
            sy6545_cycle(crtc, batch, division, 0);
            steps -= batch;
        }
    }
    uint32_t frame_steps() {
        const sy6545_state &s = state();
        // Steps per line times lines per frame, where r4 + 1 rows of r9 + 1 lines are followed by
        // r5 extra lines. With r0 = 63, r4 = 24, r9 = 7 and r5 = 6 that is 64 * (25 * 8 + 6) =
        // 13184.
        return (s.r0 + 1u) * ((s.r4 + 1u) * (s.r9 + 1u) + s.r5);
    }
    // The frame length is taken once, from the register values at the time of the call.
    void run_frames(unsigned frames, uint8_t division = 1) { run(frames * frame_steps(), division); }

    // Every line of every cell drawn and clean, no redraw pending.
    void settle() {
        // With the dirty marks and the pending redraw gone, strokes logged later come from what
        // the test does next.
        for (unsigned i = 0; i < sy6545_cell_count; ++i) cell(i).dirty = 0;
        state().redraw = 0;
        clear_logs();
    }
    void clear_logs() {
        geometry.clear();
        strokes.clear();
        reads.clear();
        strobes.clear();
    }

    module_data *crtc = nullptr;
    module_data *probe = nullptr;
    int init_result = -1;

    uint8_t cpu_data = 0, char_line = 0, col_isfore = 0, col_fore = 0, col_back = 0, col_inv = 0, lpen_data = 0;
    uint16_t geom = 0, video_addr = 0, video_data = 0, pos_x = 0, pos_y = 0, lpen_addr = 0;
    uint32_t cnt_lpen = 0, cnt_update = 0, callmask = 0;

    // One byte for each 16-bit address, so on_read can index it without a range check.
    std::vector<uint8_t> pen = std::vector<uint8_t>(0x10000, 0);
    // Turns off only the logging; the light pen is still answered from pen.
    bool log_reads = false;
    std::vector<Geometry> geometry;
    std::vector<Stroke> strokes;
    std::vector<LpenRead> reads;
    std::vector<Strobe> strobes;

private:
    void write(module_fn writer, uint16_t address, uint16_t value) {
        video_addr = address;
        video_data = value;
        writer(crtc);
    }
    static Crtc &of(module_data *probe_record) { return *static_cast<Crtc *>(probe_record->private_data); }
    // A handler is told only its record, so the slot number is fixed at compile time and each slot
    // gets a function of its own.
    template <uint64_t Slot>
    static void on_geometry(module_data *p) {
        of(p).geometry.push_back({Slot, of(p).geom});
    }
    static void on_draw(module_data *p) {
        Crtc &c = of(p);
        c.strokes.push_back({c.col_fore, c.col_back, c.col_inv, c.col_isfore, c.pos_x, c.pos_y});
    }
    template <uint64_t Slot>
    static void on_read(module_data *p) {
        Crtc &c = of(p);
        if (c.log_reads) c.reads.push_back({Slot, c.lpen_addr});
        // The answer must be in place before the callback returns, as the controller's light-pen
        // data pins for both channels point at lpen_data.
        c.lpen_data = c.pen[c.lpen_addr];
    }
    template <uint64_t Slot>
    static void on_strobe(module_data *p) {
        of(p).strobes.push_back({Slot, of(p).lpen_addr});
    }

    std::string rom_path_;
};

}  // namespace crtc_test
