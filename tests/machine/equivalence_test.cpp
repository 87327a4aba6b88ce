// Whole-machine equivalence: the machine, run headless on the boot ROM through
// fixed scenarios, must do exactly what the recording in equivalence.rec says,
// clock for clock. Any change to the loop, the CPU, the CRT controller or the
// host interface that is meant to change nothing is checked against it.
//
// The machine is watched without changing how it runs: the taps wrap the
// callbacks the CPU fires through its generic path and the targets of the two
// port tables, so the CPU still reaches the ports its own way.
//
// What is compared, as one 64-bit hash per million CPU clocks of each
// scenario: every callback the CPU fires (memory accesses that leave the
// direct pages, interrupt and reset acknowledges) and every port target it
// reaches through the port tables (read or write, with the values) with its
// CPU clock; every stroke, geometry push and light-pen strobe of the CRT
// controller in order; every tape-output and speaker edge, printer byte and
// strobe, tape-input strobe and interrupt request of the PIO; and at the end
// of each million clocks the whole memory of the machine (so also every write
// to the direct pages), the CPU's registers, the controller's registers and
// scan position, and with speed emulation the fidelity and the clock budget.
// At the end, every file the run made. Next to the hashes each scenario keeps
// a summary to read: the CPU's registers, the screen's text and the files made
// with their sizes.
//
// The scenarios feed the machine at fixed CPU clocks: keys written into the
// light-pen table, PC key events through the keyboard callback, a tape played
// in; with speed emulation on, the throttle's ticks come at fixed clocks too
// (and, while the loop waits for one, at once from a thread of the test).
//
// Re-recording, after a change that is meant to change what the machine does
// (power-on RAM, the keyboard, the boot ROM), is one command:
//     VANTROOP_EQUIVALENCE_RECORD=1 build/tests/machine/test_machine --gtest_filter='Equivalence*'
// It rewrites tests/machine/equivalence.rec in the source tree and fails, so
// that a recording is never taken for a check: review the diff of the
// summaries, then run the test again without the variable.
//
// Finding a difference: with VANTROOP_EQUIVALENCE_TRACE=file the test writes
// every event of the first million clocks that differ to `file`;
// VANTROOP_EQUIVALENCE_TRACE=file:scenario:chunk writes that chunk whatever
// the result, so the same chunk from the recorded build can be written and
// the two files compared with diff.
#include <allegro.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/interf_para.h"
#include "host/interf_tape.h"
#include "machine/rom/boot_rom.h"
#include "machine/zezi_timing.h"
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
                         s.hblank, s.lpen_full, s.update_ready, s.latches.update_state, s.latches.strobe_pending,
                         s.latches.before1})
        hash.add(byte);
    for (uint16_t word : {s.scan_col, s.scan_row, s.scan_line, s.update_addr, s.lpen_addr})
        hash.add(word);
    hash.add(*bus_cnt_lpen->pins32[busmod_pin32_cell]);
    hash.add(*bus_cnt_update->pins32[busmod_pin32_cell]);
    return hash.value();
}

// Every file in the run folder but the ones the test put there (inputs lie in
// a folder of their own), by name.
std::vector<std::string> files_made() {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::current_path()))
        if (entry.is_regular_file() && entry.path().extension() != ".rom" && entry.path().filename() != "kelvane.ini")
            files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string file_content(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

uint64_t files_hash() {
    fnv_hash hash;
    for (const std::string &name : files_made()) {
        const std::string content = file_content(name);
        hash.add(name.data(), name.size());
        hash.add(content.data(), content.size());
    }
    return hash.value();
}

// What the loop's speed control holds: the fidelity it chose and its budget.
uint64_t loop_hash() {
    fnv_hash hash;
    hash.add(crtc_granularity.load());
    hash.add(crtc_clock_division.load());
    hash.add(loop_budget());
    return hash.value();
}

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

// ---- The summary a reviewer reads next to the hashes ----

// The screen's rows as text from the controller's start address: a control
// code shows as '.', a PCG character as '#'; blank rows are left out.
std::vector<std::pair<std::string, std::string>> screen_summary() {
    const sy6545_state &s = *sy6545_state_of(sy6545_base);
    const uint8_t *vdu = mem_vdu_ram->pins8[memmod_pin8_storage];
    const uint32_t mask = mem_vdu_ram->vars32[memmod_var32_size_mask];
    const unsigned start = (s.r12 & 0x3Fu) << 8 | s.r13;
    std::vector<std::pair<std::string, std::string>> rows;
    for (unsigned row = 0; row < s.r6; ++row) {
        std::string text;
        for (unsigned column = 0; column < s.r1; ++column) {
            const uint8_t c = vdu[(start + row * s.r1 + column) & mask];
            text += c >= 0x80 ? '#' : c < 0x20 || c == 0x7F ? '.' : static_cast<char>(c);
        }
        text.erase(text.find_last_not_of(' ') + 1);
        char key[16];
        std::snprintf(key, sizeof key, "screen:%02u", row);
        if (!text.empty()) rows.emplace_back(key, text);
    }
    return rows;
}

std::string registers_summary() {
    const z80_core &c = *z80cpu_core(z80cpu_base);
    char text[200];
    std::snprintf(text, sizeof text,
                  "AF=%04x BC=%04x DE=%04x HL=%04x IX=%04x IY=%04x SP=%04x PC=%04x I=%02x R=%02x IFF=%u%u IM=%u "
                  "halted=%u clock=%" PRIu64,
                  c.af.w, c.bc.w, c.de.w, c.hl.w, c.ix.w, c.iy.w, c.sp.w, c.pc.w, c.i, z80_r(&c), c.iff1, c.iff2,
                  c.im, c.halted, z80_clock_now(&c));
    return text;
}

// ---- Scenarios ----

enum class input {
    none,
    light_pen_keys,  // keys written straight into the light-pen table at fixed clocks
    pc_keys,         // PC key events through the keyboard callback, as the keyboard driver gives them
    tape,            // a data file played in, echoed by a program to the tape output
};

struct scenario {
    const char *name;
    uint32_t granularity;  // 0: as the machine starts
    uint8_t division;
    uint64_t chunks;
    input feed;
    bool speed_emulation;  // on, with throttle ticks at fixed emulated times
};

const scenario scenarios[] = {
    {"idle_startup_fidelity", 0, 0, 12, input::none, false},
    {"typing_startup_fidelity", 0, 0, 64, input::light_pen_keys, false},
    {"typing_finest_fidelity", 1, 1, 64, input::light_pen_keys, false},
    {"typing_granularity5_division4", 5, 4, 64, input::light_pen_keys, false},
    {"typing_speed_emulation", 0, 0, 64, input::light_pen_keys, true},
    {"pc_keys_startup_fidelity", 0, 0, 28, input::pc_keys, false},
    {"tape_in_startup_fidelity", 0, 0, 24, input::tape, false},
};

void PrintTo(const scenario &sc, std::ostream *out) { *out << sc.name; }

constexpr uint64_t boot_clocks = 4000000;  // past the start-up beep and the printed banner
constexpr uint64_t key_clocks = 400000;

// The fixture's key writer, for the scripts.
struct light_pen : machine_fixture {
    using machine_fixture::set_lpen_key;
};
constexpr unsigned key_return = 52;

// Something the test does to the machine between two passes, at a CPU clock.
struct timed_action {
    uint64_t clock;
    std::function<void()> act;
};

// Types "hi" and RETURN fifteen times (printing each line, beeping at each
// key, scrolling the screen), then "abc" and TAB, which saves the line to tape.
std::vector<timed_action> light_pen_typing() {
    std::vector<timed_action> script;
    uint64_t clock = boot_clocks;
    auto type = [&](unsigned bee_key) {
        script.push_back({clock, [bee_key] { light_pen::set_lpen_key(bee_key, 1); }});
        script.push_back({clock + key_clocks, [bee_key] { light_pen::set_lpen_key(bee_key, 0); }});
        clock += 2 * key_clocks;
    };
    for (int line = 0; line < 15; ++line)
        for (unsigned bee_key : {8u, 9u, key_return}) type(bee_key);
    for (unsigned bee_key : {1u, 2u, 3u, bootrom_key_tab}) type(bee_key);
    return script;
}

// One PC key event as the keyboard driver makes it: its key state first, then the callback.
void pc_key_event(int code, bool down) {
    key[code] = down ? -1 : 0;
    interf_key_lowlevel_react(down ? code : code | 0x80);
}

constexpr char pc_typed_text[] = "Hi, Bee!\r(2+3)\t";

// Types pc_typed_text with a SHIFT around each shifted character, an event
// every 150000 clocks: the line, RETURN, a line of shifted signs and TAB, which saves it to tape.
std::vector<timed_action> pc_key_typing() {
    struct pc_key {
        char c;
        int code;
        bool shifted;
    };
    static const pc_key keys[] = {
        {'H', KEY_H, true},      {'i', KEY_I, false}, {',', KEY_COMMA, false}, {' ', KEY_SPACE, false},
        {'B', KEY_B, true},      {'e', KEY_E, false}, {'!', KEY_1, true},      {'\r', KEY_ENTER, false},
        {'(', KEY_9, true},      {'2', KEY_2, false}, {'+', KEY_EQUALS, true}, {'3', KEY_3, false},
        {')', KEY_0, true},      {'\t', KEY_TAB, false},
    };
    std::vector<timed_action> script;
    uint64_t clock = boot_clocks;
    auto event = [&](int code, bool down) {
        script.push_back({clock, [code, down] { pc_key_event(code, down); }});
        clock += 150000;
    };
    for (const char *c = pc_typed_text; *c != '\0'; ++c) {
        const pc_key *k =
            std::find_if(std::begin(keys), std::end(keys), [c](const pc_key &each) { return each.c == *c; });
        if (k->shifted) event(KEY_LSHIFT, true);
        event(k->code, true);
        event(k->code, false);
        if (k->shifted) event(KEY_LSHIFT, false);
    }
    return script;
}

// The tape played in, and where its echo goes: a program in user RAM copies
// the cassette input (PIO port B bit 0) to the cassette output (bit 1), so
// the tape output saves what the tape input played.
const std::string tape_in_path = "tape_in/GAME";
constexpr uint16_t echo_start = 0x4000;
constexpr uint8_t echo_program[] = {
    0xF3,        //       di
    0xDB, 0x02,  // loop: in a,(02h)
    0xE6, 0x01,  //       and 01h
    0x87,        //       add a,a
    0xD3, 0x02,  //       out (02h),a
    0x18, 0xF7,  //       jr loop
};

std::string tape_in_data() {
    std::string data(48, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 37 + 11);
    return data;
}

void start_echo_program() {
    z80_core *core = z80cpu_core(z80cpu_base);
    while (z80_in_instruction(core)) microbee_run_passes(1);
    std::copy(std::begin(echo_program), std::end(echo_program),
              mem_user_ram_b->pins8[memmod_pin8_storage] + (echo_start - 0x4000));
    core->pc.w = echo_start;
}

std::vector<timed_action> tape_loading() {
    return {{boot_clocks, [] {
                 start_echo_program();
                 const char *failure =
                     interf_tape_in_load_data(tape_in_path.c_str(), interf_tape_in_automatic_header("GAME", 1));
                 EXPECT_EQ(failure, nullptr) << failure;
             }}};
}

// ---- Speed emulation with ticks at fixed emulated times ----

// Each tick gives the loop 400 clocks. Ticks every 300 clocks leave the
// machine behind real time: the budget passes its limit and the throttle
// cuts it back and lowers the fidelity. From 8 to 10 million clocks ticks come
// every 600 clocks: the machine runs ahead and waits for the next tick.
constexpr char speed_settings[] =
    "prefer_fullscreen = 0\ntimer_period = 1\nclock_period = 2500\ncatchup_point = 500\nmax_clockovr = 20000\n"
    "max_clockovr_pb = 15000\nmax_crtc_granularity = 8\nmax_crtc_clock_div = 4\nlag_point = 2\n";
constexpr uint64_t ahead_from = 8000000, ahead_until = 10000000;
uint64_t tick_interval(uint64_t clock) { return clock >= ahead_from && clock < ahead_until ? 600 : 300; }

// While the loop waits for real time it needs a tick from another thread, as
// the timer gives it: this one gives it at once. A wait begins at a fixed
// emulated time and only these ticks end it, so the run is the same however
// the threads are scheduled.
class wait_ticker {
public:
    wait_ticker() : thread_([this] { run(); }) {}
    ~wait_ticker() {
        done_ = true;
        thread_.join();
    }
    uint64_t ticks() const { return ticks_; }

private:
    void run() {
        while (!done_) {
            // The loop waits from setting is_wait until the budget is no longer
            // negative; it clears is_wait before it settles its clocks again,
            // so the budget is read first.
            if (actual_clocks.load() < 0 && is_wait.load() != 0) {
                speed_throttle();
                ++ticks_;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
    }
    std::atomic<bool> done_{false};
    std::atomic<uint64_t> ticks_{0};
    std::thread thread_;
};

// ---- The recording ----

std::string recording_path() {
    return (std::filesystem::path(VANTROOP_SOURCE_DIR) / "tests" / "machine" / "equivalence.rec").string();
}

// A line "scenario what value": `what` is a chunk number or "files" with a
// hash, or a summary entry ("registers", "screen:NN", "made:NAME") with its text.
using recording = std::map<std::string, std::string>;  // "scenario what" -> value
using scenario_lines = std::vector<std::pair<std::string, std::string>>;

recording read_recording() {
    recording lines;
    std::ifstream in(recording_path());
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find(' ');
        const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second != std::string::npos) lines[line.substr(0, second)] = line.substr(second + 1);
    }
    return lines;
}

bool belongs_to(const std::string &key, const scenario &sc) { return key.rfind(std::string(sc.name) + " ", 0) == 0; }

class Equivalence : public machine_fixture {
protected:
    void SetUp() override {
        machine_fixture::SetUp();
        copy_boot_roms();
    }
    void TearDown() override {
        for (int code = 0; code < KEY_MAX; ++code) key[code] = 0;
        machine_fixture::TearDown();
    }

    // Runs one scenario; returns its lines in the recording's form.
    scenario_lines run(const scenario &sc, const std::string &trace_chunk,
                       std::vector<std::vector<std::string>> &texts) {
        if (sc.feed == input::tape) {
            std::filesystem::create_directory("tape_in");
            write_file(tape_in_path, tape_in_data());
        }
        if (power_on(sc.speed_emulation ? speed_settings : "prefer_fullscreen = 0\n") != 0) {
            ADD_FAILURE() << "the machine did not start";
            return {};
        }
        if (sc.granularity != 0) {
            crtc_granularity = sc.granularity;
            crtc_clock_division = sc.division;
        }
        EXPECT_EQ(interf_para_menu_output_to_file("printer.txt"), 0);
        install_taps();
        std::vector<timed_action> script;
        if (sc.feed == input::light_pen_keys) script = light_pen_typing();
        if (sc.feed == input::pc_keys) script = pc_key_typing();
        if (sc.feed == input::tape) script = tape_loading();
        std::optional<wait_ticker> waits;
        uint64_t next_tick = UINT64_MAX;
        if (sc.speed_emulation) {
            interf_key_lowlevel_react(KEY_SCRLOCK);  // the speed emulation key
            waits.emplace();
            next_tick = tick_interval(0);
        }
        uint32_t coarsest = 0;  // the coarsest fidelity the throttle chose: granularity times division
        size_t next_action = 0;
        uint64_t passes = 0;
        scenario_lines lines;
        for (uint64_t chunk = 0; chunk < sc.chunks; ++chunk) {
            events = {};
            events.keep_text = !trace_chunk.empty();
            const uint64_t chunk_end = (chunk + 1) * chunk_passes;
            while (passes < chunk_end) {
                while (next_action < script.size() && script[next_action].clock / 4 <= passes)
                    script[next_action++].act();
                while (next_tick / 4 <= passes) {
                    speed_throttle();
                    next_tick += tick_interval(next_tick);
                }
                uint64_t until = std::min(chunk_end, next_tick / 4);
                if (next_action < script.size()) until = std::min(until, script[next_action].clock / 4);
                microbee_run_passes(until - passes);
                passes = until;
                coarsest = std::max(coarsest, crtc_granularity.load() * crtc_clock_division.load());
            }
            fnv_hash hash;
            hash.add(events.hash.value());
            hash.add(state_hash());
            if (sc.speed_emulation) hash.add(loop_hash());
            lines.emplace_back(std::to_string(chunk), hex(hash.value()));
            if (events.keep_text) texts.push_back(std::move(events.text));
        }
        // The ports went the CPU's own way, past the taps of the tables' targets.
        const z80_core &core = *z80cpu_core(z80cpu_base);
        EXPECT_NE(core.port_tables[0].fns, nullptr);
        EXPECT_NE(core.port_tables[1].fns, nullptr);
        EXPECT_EQ(peek(mem_user_ram_a, bootrom_boot_state), bootrom_boot_ready);
        EXPECT_EQ(peek(mem_user_ram_a, bootrom_prn_status), bootrom_prn_printed);
        if (sc.feed == input::light_pen_keys || sc.feed == input::pc_keys) {
            EXPECT_EQ(peek(mem_user_ram_a, bootrom_tape_saves), 1) << "the scenario did not reach the tape save";
        }
        if (sc.feed == input::pc_keys) {
            std::string shown;
            for (uint16_t cell = bootrom_input_start; cell < bootrom_input_start + 128; ++cell)
                shown += static_cast<char>(peek(mem_vdu_ram, cell));
            EXPECT_EQ(shown.substr(0, 8) + "|" + shown.substr(64, 5), "Hi, Bee!|(2+3)") << "the typed text";
        }
        if (sc.feed == input::tape) {
            EXPECT_EQ(interf_tape_in_type, 0) << "the tape is still playing";
            EXPECT_EQ(file_content("GAME.M"), tape_in_data()) << "the echo did not save what the tape played";
        }
        if (sc.speed_emulation) {
            EXPECT_GT(coarsest, 1u) << "the throttle never cut the fidelity";
            EXPECT_GT(waits->ticks(), 0u) << "the loop never waited for a tick";
        }
        lines.emplace_back("files", hex(files_hash()));
        lines.emplace_back("registers", registers_summary());
        for (auto &row : screen_summary()) lines.push_back(std::move(row));
        for (const std::string &name : files_made())
            lines.emplace_back("made:" + name, std::to_string(file_content(name).size()) + " bytes");
        for (auto &[what, value] : lines) what = std::string(sc.name) + " " + what;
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
    const scenario_lines lines = run(sc, trace_chunk, texts);
    ASSERT_FALSE(lines.empty());

    // Recording never passes: what it wrote is to be reviewed, then checked by a run without it.
    if (record != nullptr && *record != '\0') {
        recording all = read_recording();
        std::erase_if(all, [&](const auto &line) { return belongs_to(line.first, sc); });
        for (const auto &[what, value] : lines) all[what] = value;
        std::ofstream out(recording_path());
        for (const auto &[what, value] : all) out << what << ' ' << value << '\n';
        out.close();
        ADD_FAILURE() << "recorded " << sc.name << " into " << recording_path()
                      << ": nothing was checked. Review the diff of its summary lines, then run again without "
                         "VANTROOP_EQUIVALENCE_RECORD";
        return;
    }

    const recording expected = read_recording();
    std::string first_difference;  // the key of the first line that differs
    std::string how;               // and what differs in it
    for (const auto &[what, value] : lines) {
        const auto it = expected.find(what);
        if (it != expected.end() && it->second == value) continue;
        first_difference = what;
        how = it == expected.end() ? "is not in the recording"
                                   : "recorded \"" + it->second + "\", now \"" + value + "\"";
        break;
    }
    for (const auto &entry : expected) {
        const bool made =
            std::any_of(lines.begin(), lines.end(), [&](const auto &line) { return line.first == entry.first; });
        if (belongs_to(entry.first, sc) && !made && first_difference.empty()) {
            first_difference = entry.first;
            how = "is recorded, but the run made no such line";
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
    EXPECT_TRUE(first_difference.empty()) << "the machine differs from the recording first in " << first_difference
                                          << ": " << how
                                          << "; see the header of equivalence_test.cpp to trace or re-record";
}

INSTANTIATE_TEST_SUITE_P(Equivalence, EquivalenceScenario, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<scenario> &tested) { return std::string(tested.param.name); });

}  // namespace
