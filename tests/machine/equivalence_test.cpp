// Whole-machine equivalence: the machine, run headless on the boot ROM through
// fixed scenarios, must do exactly what the recording in equivalence.rec says,
// clock for clock. Any change to the loop, the CPU, the CRT controller or the
// host interface that is meant to change nothing is checked against it.
//
// What is compared, as one 64-bit hash per million CPU clocks of each
// scenario: every callback the CPU fires (memory accesses that leave the
// direct pages, interrupt and reset acknowledges) and every port target it
// reaches through the port tables (read or write, with the values) with its
// CPU clock; every stroke, geometry push and light-pen
// strobe of the CRT controller in order; every tape-output and speaker edge,
// printer byte and strobe, and interrupt request of the PIO; and at the end of
// each million clocks the whole memory of the machine (so also every write to
// the direct pages), the CPU's registers and the controller's registers and
// scan position. At the end, every file the run made.
//
// Re-recording, after a change that is meant to change what the machine does
// (power-on RAM, the keyboard, the boot ROM), is one command:
//     VANTROOP_EQUIVALENCE_RECORD=1 build/tests/machine/test_machine --gtest_filter='Equivalence*'
// It rewrites tests/machine/equivalence.rec in the source tree.
//
// Finding a difference: with VANTROOP_EQUIVALENCE_TRACE=file the test writes
// every event of the first million clocks that differ to `file`;
// VANTROOP_EQUIVALENCE_TRACE=file:scenario:chunk writes that chunk whatever
// the result, so the same chunk from the recorded build can be written and
// the two files compared with diff.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/interf_para.h"
#include "machine/rom/boot_rom.h"
#include "machine_fixture.h"
#include "video/sy6545.h"
#include "z80/z80cpu.h"
#include "z80/z80cpu_core.h"
#include "z80/z80pio.h"

namespace {

constexpr uint64_t chunk_clocks = 1000000;
constexpr uint64_t chunk_passes = chunk_clocks / 4;

class fnv_hash {
public:
    void add(const void *data, size_t size) {
        const auto *bytes = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < size; ++i) value_ = (value_ ^ bytes[i]) * 0x100000001B3ULL;
    }
    template <class T>
    void add(const T &value) {
        add(&value, sizeof value);
    }
    uint64_t value() const { return value_; }

private:
    uint64_t value_ = 0xCBF29CE484222325ULL;
};

// ---- The taps: callback slots wrapped so that each firing is recorded ----

enum tap_id : int {
    tap_cpu_error, tap_cpu_ack_reset, tap_cpu_ack_busrq, tap_cpu_ack_halt, tap_cpu_ack_nmi, tap_cpu_ack_int,
    tap_cpu_opfetch, tap_cpu_wr_mem, tap_cpu_rd_mem, tap_cpu_wr_io, tap_cpu_rd_io,
    tap_crtc_geometry0, tap_crtc_geometry5 = tap_crtc_geometry0 + 5, tap_crtc_stroke,
    tap_crtc_strobe0, tap_crtc_strobe3 = tap_crtc_strobe0 + 3,
    tap_pio_a_out, tap_pio_b_out, tap_pio_int, tap_pio_int_release,
    tap_host_para_strobe, tap_host_tape_strobe,
    tap_count
};

const char *const tap_names[tap_count] = {
    "cpu_error", "cpu_ack_reset", "cpu_ack_busrq", "cpu_ack_halt", "cpu_ack_nmi", "cpu_ack_int",
    "cpu_opfetch", "cpu_wr_mem", "cpu_rd_mem", "cpu_wr_io", "cpu_rd_io",
    "crtc_left_margin", "crtc_screen_width", "crtc_right_margin", "crtc_top_margin", "crtc_screen_height",
    "crtc_bottom_margin", "crtc_stroke", "crtc_strobe_rfsh1", "crtc_strobe_rfsh2", "crtc_strobe_update1",
    "crtc_strobe_update2", "pio_a_out", "pio_b_out", "pio_int", "pio_int_release", "host_para_strobe",
    "host_tape_strobe",
};

struct tapped_slot {
    module_fn fn;
    module_data *arg;
};
tapped_slot tapped[tap_count];

// The events of the chunk in progress: hashed always, kept as text when traced.
struct event_log {
    fnv_hash hash;
    bool keep_text = false;
    std::vector<std::string> text;
};
event_log events;

uint8_t cell8(module_data *bus) { return *bus->pins8[busmod_pin8_cell]; }
uint16_t cell16(module_data *bus) { return *bus->pins16[busmod_pin16_cell]; }

void log_event(tap_id id, uint64_t clock, std::initializer_list<uint32_t> values) {
    events.hash.add(id);
    events.hash.add(clock);
    for (uint32_t v : values) events.hash.add(v);
    if (!events.keep_text) return;
    std::ostringstream line;
    line << tap_names[id] << " @" << clock;
    for (uint32_t v : values) line << ' ' << std::hex << v << std::dec;
    events.text.push_back(line.str());
}

uint64_t cpu_clock() { return z80_clock_now(z80cpu_core(z80cpu_base)); }

// What each tap records: values put out before the call, values read back after.
template <int Id>
void tap(module_data *) {
    constexpr tap_id id = static_cast<tap_id>(Id);
    const tapped_slot &slot = tapped[id];
    if constexpr (id == tap_cpu_ack_int || id == tap_cpu_opfetch || id == tap_cpu_rd_mem) {
        const uint16_t addr = cell16(bus_z80_addr);
        slot.fn(slot.arg);
        log_event(id, cpu_clock(), {addr, cell8(bus_z80_data)});
    } else if constexpr (id < tap_crtc_geometry0) {
        const uint16_t addr = cell16(bus_z80_addr);
        const uint8_t data = cell8(bus_z80_data);
        slot.fn(slot.arg);
        log_event(id, cpu_clock(), {addr, data});
    } else if constexpr (id <= tap_crtc_geometry5) {
        // The controller's events carry no CPU clock: the CPU may run ahead of
        // it. Their order among the other events is compared.
        log_event(id, 0, {cell16(bus_geom)});
        slot.fn(slot.arg);
    } else if constexpr (id == tap_crtc_stroke) {
        log_event(id, 0, {cell16(bus_geom_pos_x), cell16(bus_geom_pos_y), cell8(bus_col_fore), cell8(bus_col_back),
                          cell8(bus_col_inv), cell8(bus_col_isfore)});
        slot.fn(slot.arg);
    } else if constexpr (id <= tap_crtc_strobe3) {
        log_event(id, 0, {cell16(bus_sy6545_addr)});
        slot.fn(slot.arg);
    } else {
        slot.fn(slot.arg);
        log_event(id, cpu_clock(),
                  {cell8(bus_pio_a_data), cell8(bus_pio_a_rdy), cell8(bus_pio_a_strb), cell8(bus_pio_b_data),
                   cell8(bus_pio_b_rdy), cell8(bus_tape_out), cell8(bus_sound_bit), cell8(bus_tape_in)});
    }
}

template <int... Ids>
constexpr std::array<module_fn, sizeof...(Ids)> tap_table(std::integer_sequence<int, Ids...>) {
    return {tap<Ids>...};
}
constexpr auto taps = tap_table(std::make_integer_sequence<int, tap_count>{});

// The ports are watched at the targets of the two port tables, so that the
// CPU fires the tables' targets itself as it does in the program. Each target
// has a tap of its own: a port fired in the wrong table or at the wrong slot
// is seen as such. Index: 256 * direction (0 read, 1 write) + port.
tapped_slot port_tapped[2 * table8mod_num_targets];

template <int Index>
void port_tap(module_data *) {
    const tapped_slot &slot = port_tapped[Index];
    const uint16_t addr = cell16(bus_z80_addr);
    if constexpr (Index < table8mod_num_targets) {
        slot.fn(slot.arg);
        log_event(tap_cpu_rd_io, cpu_clock(), {addr, cell8(bus_z80_data)});
    } else {
        const uint8_t data = cell8(bus_z80_data);
        slot.fn(slot.arg);
        log_event(tap_cpu_wr_io, cpu_clock(), {addr, data});
    }
}

template <int... Indices>
constexpr std::array<module_fn, sizeof...(Indices)> port_tap_table(std::integer_sequence<int, Indices...>) {
    return {port_tap<Indices>...};
}
constexpr auto port_taps = port_tap_table(std::make_integer_sequence<int, 2 * table8mod_num_targets>{});

void install_tap(tap_id id, module_data *module, uint64_t slot) {
    tapped[id] = {module->callbacks[slot], module->callback_args[slot]};
    module->callbacks[slot] = taps[static_cast<size_t>(id)];
    module->callback_args[slot] = nullptr;
}

void install_taps() {
    auto install_taps_from = [](int first, int last, module_data *module, uint64_t first_slot) {
        for (int id = first; id <= last; ++id)
            install_tap(static_cast<tap_id>(id), module, first_slot + static_cast<uint64_t>(id - first));
    };
    install_taps_from(tap_cpu_error, tap_cpu_rd_mem, z80cpu_base, z80cpu_cb_sig_error);
    for (size_t index = 0; index < port_taps.size(); ++index) {
        module_data *table = index < table8mod_num_targets ? jtable_io_rd__base : jtable_io_wr__base;
        const uint64_t slot = table8mod_cb_target + index % table8mod_num_targets;
        port_tapped[index] = {table->callbacks[slot], table->callback_args[slot]};
        table->callbacks[slot] = port_taps[index];
        table->callback_args[slot] = nullptr;
    }
    install_taps_from(tap_crtc_geometry0, tap_crtc_stroke, sy6545_base, sy6545_cb_scrn_set_left_margin);
    install_taps_from(tap_crtc_strobe0, tap_crtc_strobe3, sy6545_base, sy6545_cb_lpen_strobe_rfsh_ch1);
    install_tap(tap_pio_a_out, z80pio_base, z80pio_cb_a_rdy_data_out);
    install_tap(tap_pio_b_out, z80pio_base, z80pio_cb_b_rdy_data_out);
    install_tap(tap_pio_int, z80pio_base, z80pio_cb_int_out);
    install_tap(tap_pio_int_release, z80pio_base, z80pio_cb_int_release_out);
    install_tap(tap_host_para_strobe, bee_interf, interf_cb_para_strobe);
    install_tap(tap_host_tape_strobe, bee_interf, interf_cb_tape_strobe);
}

// ---- The state at the end of a chunk ----

void hash_memory(fnv_hash &hash, module_data *memory) {
    hash.add(memory->pins8[memmod_pin8_storage], memory->vars32[memmod_var32_size_mask] + size_t{1});
}

uint64_t state_hash() {
    fnv_hash hash;
    for (module_data *memory : {mem_user_ram_a, mem_user_ram_b, mem_vdu_ram, mem_pcg_ram, mem_colour_ram,
                                mem_lpen_table, mem_lpen_feedback, mem_lpen_feedrfsh})
        hash_memory(hash, memory);
    const z80_core &c = *z80cpu_core(z80cpu_base);
    for (const z80_pair &pair : {c.af, c.bc, c.de, c.hl, c.ix, c.iy, c.sp, c.pc, c.loc_FAx, c.loc_BCx, c.loc_DEx,
                                 c.loc_HLx})
        hash.add(pair.w);
    for (uint8_t byte : {c.halted, c.interrupt_block, c.im0_ack_active, c.state_byte, c.i, z80_r(&c), c.iff1, c.iff2,
                         c.im, c.resume_point})
        hash.add(byte);
    hash.add(z80_clock_now(&c));
    const sy6545_state &s = *sy6545_state_of(sy6545_base);
    for (uint8_t byte : {s.addr_reg, s.r0, s.r1, s.r2, s.r3, s.r4, s.r5, s.r6, s.r7, s.r8, s.r9, s.r10, s.r11,
                         s.r12, s.r13, s.r14, s.r15, s.r16, s.r17, s.r18, s.r19, s.vsync_count, s.blink, s.vblank,
                         s.hblank, s.lpen_full, s.update_ready, s.latches.update_state, s.latches.strobe_pending, s.latches.before1})
        hash.add(byte);
    for (uint16_t word : {s.scan_col, s.scan_row, s.scan_line, s.update_addr, s.lpen_addr})
        hash.add(word);
    hash.add(*bus_cnt_lpen->pins32[busmod_pin32_cell]);
    hash.add(*bus_cnt_update->pins32[busmod_pin32_cell]);
    return hash.value();
}

// Every file in the run folder but the ones the test put there.
uint64_t files_hash() {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::current_path()))
        if (entry.is_regular_file() && entry.path().extension() != ".rom" && entry.path().filename() != "kelvane.ini")
            files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    fnv_hash hash;
    for (const auto &name : files) {
        std::ifstream in(name, std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        hash.add(name.string().data(), name.string().size());
        hash.add(content.data(), content.size());
    }
    return hash.value();
}

// ---- Scenarios ----

// A key of the light-pen table held down or let go at a CPU clock, written
// straight into the table so that the host's keyboard timing plays no part.
struct key_action {
    uint64_t clock;
    unsigned key;
    uint8_t down;
};

struct scenario {
    const char *name;
    uint32_t granularity;  // 0: as the machine starts
    uint8_t division;
    uint64_t chunks;
    bool typing;
};

constexpr unsigned key_return = 52;
constexpr uint64_t key_clocks = 400000;

// Types "hi" and RETURN fifteen times (printing each line, beeping at each
// key, scrolling the screen), then "abc" and TAB, which saves the line to tape.
std::vector<key_action> typing_script() {
    std::vector<key_action> script;
    uint64_t clock = 4000000;  // past the start-up beep and the printed banner
    auto type = [&](unsigned key) {
        script.push_back({clock, key, 1});
        script.push_back({clock + key_clocks, key, 0});
        clock += 2 * key_clocks;
    };
    for (int line = 0; line < 15; ++line)
        for (unsigned key : {8u, 9u, key_return}) type(key);
    for (unsigned key : {1u, 2u, 3u, bootrom_key_tab}) type(key);
    return script;
}

const scenario scenarios[] = {
    {"idle_startup_fidelity", 0, 0, 12, false},
    {"typing_startup_fidelity", 0, 0, 64, true},
    {"typing_finest_fidelity", 1, 1, 64, true},
    {"typing_granularity5_division4", 5, 4, 64, true},
};

void PrintTo(const scenario &sc, std::ostream *out) { *out << sc.name; }

std::string recording_path() {
    return (std::filesystem::path(VANTROOP_SOURCE_DIR) / "tests" / "machine" / "equivalence.rec").string();
}

// Recording lines: "scenario chunk hash", the chunk "files" for the files made.
std::map<std::string, std::string> read_recording() {
    std::map<std::string, std::string> lines;
    std::ifstream in(recording_path());
    for (std::string name, chunk, hash; in >> name >> chunk >> hash;) lines[name + " " + chunk] = hash;
    return lines;
}

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

class Equivalence : public machine_fixture {
protected:
    void SetUp() override {
        machine_fixture::SetUp();
        copy_boot_roms();
    }

    // Runs one scenario; returns its lines in the recording's form.
    std::vector<std::pair<std::string, std::string>> run(const scenario &sc, const std::string &trace_chunk,
                                                          std::vector<std::vector<std::string>> &texts) {
        if (power_on() != 0) {
            ADD_FAILURE() << "the machine did not start";
            return {};
        }
        if (sc.granularity != 0) {
            crtc_granularity = sc.granularity;
            crtc_clock_division = sc.division;
        }
        EXPECT_EQ(interf_para_menu_output_to_file("printer.txt"), 0);
        install_taps();
        const std::vector<key_action> script = sc.typing ? typing_script() : std::vector<key_action>{};
        size_t next_action = 0;
        uint64_t passes = 0;
        std::vector<std::pair<std::string, std::string>> lines;
        for (uint64_t chunk = 0; chunk < sc.chunks; ++chunk) {
            events = {};
            events.keep_text = !trace_chunk.empty();
            const uint64_t chunk_end = (chunk + 1) * chunk_passes;
            while (passes < chunk_end) {
                while (next_action < script.size() && script[next_action].clock / 4 <= passes) {
                    const key_action &a = script[next_action++];
                    set_lpen_key(a.key, a.down);
                }
                uint64_t until = chunk_end;
                if (next_action < script.size()) until = std::min(until, script[next_action].clock / 4);
                microbee_run_passes(until - passes);
                passes = until;
            }
            fnv_hash hash;
            hash.add(events.hash.value());
            hash.add(state_hash());
            lines.emplace_back(std::string(sc.name) + " " + std::to_string(chunk), hex(hash.value()));
            if (events.keep_text) texts.push_back(std::move(events.text));
        }
        EXPECT_EQ(peek(mem_user_ram_a, bootrom_boot_state), bootrom_boot_ready);
        EXPECT_EQ(peek(mem_user_ram_a, bootrom_prn_status), bootrom_prn_printed);
        if (sc.typing) {
            EXPECT_EQ(peek(mem_user_ram_a, bootrom_tape_saves), 1) << "the scenario did not reach the tape save";
        }
        lines.emplace_back(std::string(sc.name) + " files", hex(files_hash()));
        return lines;
    }
};

// One scenario a test, so that a difference names the scenario.
class EquivalenceScenario : public Equivalence, public ::testing::WithParamInterface<scenario> {};

TEST_P(EquivalenceScenario, MachineDoesWhatTheRecordingSays) {
    const scenario &sc = GetParam();
    const char *record = std::getenv("VANTROOP_EQUIVALENCE_RECORD");
    const char *trace = std::getenv("VANTROOP_EQUIVALENCE_TRACE");
    std::string trace_file = trace != nullptr ? trace : "";
    std::string trace_chunk;  // "" no trace; "first" the first difference; else "scenario chunk"
    if (!trace_file.empty()) {
        const size_t colon = trace_file.find(':');
        trace_chunk = "first";
        if (colon != std::string::npos) {
            trace_chunk = trace_file.substr(colon + 1);
            std::replace(trace_chunk.begin(), trace_chunk.end(), ':', ' ');
            trace_file.resize(colon);
        }
        if (trace_chunk != "first" && trace_chunk.rfind(std::string(sc.name) + " ", 0) != 0) trace_chunk.clear();
    }
    std::vector<std::vector<std::string>> texts;
    const auto lines = run(sc, trace_chunk, texts);
    ASSERT_FALSE(lines.empty());

    if (record != nullptr && *record != '\0') {
        std::map<std::string, std::string> all = read_recording();
        for (auto it = all.begin(); it != all.end();)
            it = it->first.rfind(std::string(sc.name) + " ", 0) == 0 ? all.erase(it) : std::next(it);
        for (const auto &[key, hash] : lines) all[key] = hash;
        std::ofstream out(recording_path());
        for (const auto &[key, hash] : all) out << key << ' ' << hash << '\n';
        std::printf("recorded %s into %s\n", sc.name, recording_path().c_str());
        return;
    }

    const std::map<std::string, std::string> expected = read_recording();
    std::string first_difference;
    size_t first_index = 0;
    for (size_t i = 0; i < lines.size() && first_difference.empty(); ++i) {
        const auto it = expected.find(lines[i].first);
        if (it == expected.end() || it->second != lines[i].second) {
            first_difference = lines[i].first;
            first_index = i;
        }
    }
    // The trace of the chunk asked for, or of the first that differs.
    std::string traced = trace_chunk == "first" ? first_difference : trace_chunk;
    if (!traced.empty() && !trace_file.empty()) {
        for (size_t i = 0; i < texts.size(); ++i) {
            if (lines[i].first != traced) continue;
            std::ofstream out(trace_file);
            for (const std::string &line : texts[i]) out << line << '\n';
            std::printf("trace of %s written to %s\n", traced.c_str(), trace_file.c_str());
        }
    }
    EXPECT_TRUE(first_difference.empty())
        << "the machine differs from the recording first in " << first_difference << " (of " << lines.size()
        << " entries, index " << first_index << "); see the header of equivalence_test.cpp to trace or re-record";
}

INSTANTIATE_TEST_SUITE_P(Equivalence, EquivalenceScenario, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<scenario> &tested) { return std::string(tested.param.name); });

}  // namespace
