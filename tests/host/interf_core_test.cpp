/*
 * Tests the host core through its record and the globals that the parts share, mostly on the
 * HeadlessInterf fixture. A test puts settings in `control_text`, calls start(), which has init
 * read them, then runs passes with interf_cycle and compares `fired`, the callbacks in the order
 * they came. Settings are checked from tables of keys and values: the default, a value kept
 * through start-up, and a value clamped to its range. Since flags and settings are globals and not
 * members of the record, tests set them to known values first and some put them back at the end.
 */
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "host/interf.h"
#include "host/interf_key.h"
#include "host/interf_snd.h"
#include "host/interf_steps.h"
#include "host/interf_tape.h"
#include "child_process.h"
#include "interf_fixture.h"
#include "modules/configer.h"
#include "param_names.h"
#include "platform/signals.h"

namespace interf_test {
namespace {

using Core = HeadlessInterf;

// Runs without start(), so it sees the record just as alloc leaves it. The order of the handlers
// is part of the contract: a handler is reached by its slot number, so swapping two of them would
// connect the wrong functions without a compile error.
TEST_F(Core, RecordLayoutAndHandlerSlots) {
    EXPECT_EQ(record->num_strs, 1u);
    // One sum stands for four checks: counts that cannot be negative add up to 0 only when all
    // four are 0.
    EXPECT_EQ(record->num_vars8 + record->num_vars16 + record->num_vars32 + record->num_mods, 0u);
    EXPECT_EQ(record->num_pins8, 16u);
    EXPECT_EQ(record->num_pins16, 8u);
    EXPECT_EQ(record->num_pins32, 2u);
    EXPECT_EQ(record->num_handlers, 10u);
    EXPECT_EQ(record->num_callbacks, 10u);
    EXPECT_EQ(record->is_clocked, 1);
    EXPECT_EQ(record->private_data, nullptr);
    EXPECT_EQ(interf_indir, record);
    const module_fn expected[10] = {interf_scrn_set_left_margin,  interf_scrn_set_screen_width,
                                    interf_scrn_set_right_margin, interf_scrn_set_top_margin,
                                    interf_scrn_set_screen_height, interf_scrn_set_bottom_margin,
                                    interf_scrn_8pixel_draw,      interf_para_data_written,
                                    interf_speaker_state_change,  interf_tape_state_change};
    for (int slot = 0; slot < 10; ++slot) EXPECT_EQ(record->handlers[slot], expected[slot]) << slot;
    // ASSERT and not EXPECT, because the loop below reads through the pointer.
    ASSERT_NE(interf_key_worktable, nullptr);
    for (int i = 0; i < interf_key_worktable_size; ++i) EXPECT_EQ(interf_key_worktable[i], 0) << i;
}

// The globals are first given values that differ from a fresh instance's, so that a refused alloc
// which had reset anything on its way out would show up in the comparisons.
TEST_F(Core, SecondAllocIsRefusedAndLeavesTheLiveInstanceAlone) {
    ASSERT_EQ(start(), 0);
    interf_speed_emu_on = 1;
    interf_prtscr_flag = 1;
    interf_scrn_bright = 17;
    BITMAP *bitmap = interf_scrn_bee_screen;
    uint8_t *worktable = interf_key_worktable;

    EXPECT_EQ(interf_alloc("again"), nullptr);

    EXPECT_EQ(interf_indir, record);
    EXPECT_EQ(interf_is_alloced, 1);
    EXPECT_EQ(interf_speed_emu_on, 1);
    EXPECT_EQ(interf_prtscr_flag.load(), 1);
    EXPECT_EQ(interf_scrn_bright, 17);
    EXPECT_EQ(interf_scrn_bee_screen, bitmap);
    EXPECT_EQ(interf_key_worktable, worktable);
    // No pass runs here to consume the request, so the test withdraws it itself.
    interf_prtscr_flag = 0;
}

TEST_F(Core, RemoveThenAllocGivesAFreshInstance) {
    ASSERT_EQ(start(), 0);
    interf_remove(nullptr);  // leaves the live instance alone
    EXPECT_EQ(interf_indir, record);
    EXPECT_NE(interf_scrn_bee_screen, nullptr);
    EXPECT_NE(interf_key_worktable, nullptr);
    // Raised and left unconsumed, to show that the next alloc clears a request which belonged to
    // the old instance.
    interf_snd_toggle_flag = 1;
    interf_stop(record);
    interf_remove(record);
    record = interf_alloc("second");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(interf_snd_toggle_flag.load(), 0);
    EXPECT_EQ(interf_scrn_bee_screen, nullptr);
    EXPECT_EQ(interf_scrn_left_correct, 1024);
    EXPECT_EQ(interf_scrn_top_correct, 2048);
    // The recorders were wired to the record that has just been removed, so the new one needs its
    // own. The integer sequence hands over the slots 0 to interf_num_callbacks - 1 at compile
    // time.
    wire_recorders(record, std::make_integer_sequence<uint64_t, interf_num_callbacks>{});
}

// The clocks that quiet passes left pending belong to the instance that ran
// them: a new one neither counts them nor promises a quiet run before its
// first pass has looked at the parts.
TEST_F(Core, PendingQuietClocksEndWithTheInstance) {
    ASSERT_EQ(start(), 0);
    interf_cycle(record, 4, 1, 0);
    // The promise must be larger than the 8 clocks counted next, since quiet clocks may be counted
    // only within a run that was promised.
    ASSERT_GT(interf_quiet_clocks(), 8u);
    interf_count_quiet_clocks(8);
    interf_stop(record);
    interf_remove(record);
    record = interf_alloc("second");
    ASSERT_NE(record, nullptr);
    wire_recorders(record, std::make_integer_sequence<uint64_t, interf_num_callbacks>{});
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(interf_quiet_clocks(), 0u);
    // The flush is what would hand leftover clocks to the parts. A keyboard count of 0 after it
    // shows that the 8 clocks of the old instance are gone, and not merely still waiting.
    interf_flush_pending_clocks();
    EXPECT_EQ(interf_key_cyclecnt, 0u);
}

// With no part due (the keyboard idle, the tape output at rest, no sound),
// quiet passes may run for a long time, but never so long that the pending
// count could wrap.
TEST_F(Core, QuietRunsEndLongBeforeThePendingCountWraps) {
    ASSERT_EQ(start(), 0);
    // Repeated passes give the tape output time to settle. The ASSERT below makes sure it did,
    // because a part that is still due would shorten the quiet run and make the bounds
    // meaningless.
    for (int pass = 0; pass < 1000; ++pass) interf_cycle(record, 4, 1, 0);
    ASSERT_TRUE(interf_tape_out_at_rest);
    // The run must lie above 2^29 (536,870,912) and at or below 2^30 (1,073,741,824). The upper
    // bound is a quarter of what a 32-bit count can hold, which leaves ample room for clocks
    // already pending.
    EXPECT_GT(interf_quiet_clocks(), uint64_t{1} << 29);
    EXPECT_LE(interf_quiet_clocks(), uint64_t{1} << 30);
}

// `start` is the expected default in one table, and in the other the value written to the control
// file and expected back. It is a long long because some settings, such as 3758096383, do not fit
// an int.
struct setting_case {
    const char *key;
    long long start;
};

// Every key of the table with its default.
constexpr setting_case defaults[] = {
    {"screen_mode", 0},
    {"prefer_fullscreen", 1},
    {"mono_type", 0},
    {"bright", 255},
    {"contrast", 75},
    {"do_sound", 1},
    {"snd_clock_period_snd", 298},
    {"snd_min_freq", 200},
    {"snd_freq_count_error_numer", 1},
    {"snd_freq_count_error_denom", 2},
    {"snd_max_clock_cnnt", 3758096383LL},
    {"snd_max_clock_cnnt_reset", 234881023},
    {"key_count_start", 15},
    {"key_refresh_cycles", 200},
    {"tape_autosave", 1},
    {"pc_lpt_num", 1},
    {"pc_lpt_port", 0},
    {"simulate_lpt_pulse", 1},
    {"pc_lpt_pulse_len", 2},
    {"Parallel_response_time_out", 5},
    {"Parallel_response_time_in", 500000},
    {"Parallel_strobe_time", 15},
    {"Parallel_read_granularity", 50},
};

// Every entry of the parts' tables, in the order init reads them.
std::vector<const setdat *> all_settings() {
    std::vector<const setdat *> entries;
    // Two kinds of end mark are at work: the list of tables ends with a null pointer, and each
    // table ends with an entry whose `var` is null. The result points into the tables themselves,
    // so value_of reads the live variables.
    for (setdat *const *table = interf_setdat; *table != nullptr; ++table) {
        for (const setdat *entry = *table; entry->var != nullptr; ++entry) entries.push_back(entry);
    }
    return entries;
}

// Gives null for a key that no table has, so callers assert on the result before they use it. The
// comparison is exact, upper and lower case included.
const setdat *entry_of(const char *key) {
    for (const setdat *entry : all_settings()) {
        if (std::strcmp(entry->name, key) == 0) return entry;
    }
    return nullptr;
}

// Reads the variable at the width its type tag names. Reading a one-byte setting through an int
// pointer would take in the bytes beside it. Widening to long long keeps a uint32_t of 4294967295
// positive, so it compares correctly with the tables. Types without a case of their own are read
// as int.
long long value_of(const setdat &entry) {
    switch (entry.type) {
    case setdat_uint8: return *static_cast<uint8_t *>(entry.var);
    case setdat_uint32: return *static_cast<uint32_t *>(entry.var);
    case setdat_uint64: return static_cast<long long>(*static_cast<uint64_t *>(entry.var));
    default: return *static_cast<int *>(entry.var);
    }
}

// A control file with none of the host's keys.
const char *const control_without_host_keys = "timer_period = 5\n% bright = 3\n";

// The sizes are asserted first, because the loop indexes `defaults` by the position in the parts'
// tables. A new setting therefore needs a row in `defaults` at the matching place, and then one in
// `held_values`.
TEST_F(Core, SettingsAreReadInTheOrderOfTheTable) {
    const std::vector<const setdat *> entries = all_settings();
    ASSERT_EQ(entries.size(), std::size(defaults));
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_STREQ(entries[i]->name, defaults[i].key) << i;
}

// Empty on purpose: GoogleTest ties parameter values to a suite by its class, so each value table
// gets a class of its own.
class CoreSetting : public Core, public ::testing::WithParamInterface<setting_case> {};

// The control file has an unrelated key and a commented-out `bright = 3`. For `bright` the case
// thus also shows that a line starting with % is skipped: the value stays 255.
TEST_P(CoreSetting, ControlFileWithoutHostKeysKeepsTheDefault) {
    const setting_case &c = GetParam();
    control_text = control_without_host_keys;
    ASSERT_EQ(start(), 0);
    const setdat *entry = entry_of(c.key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(value_of(*entry), c.start);
}

INSTANTIATE_TEST_SUITE_P(Defaults, CoreSetting, ::testing::ValuesIn(defaults), name_from<&setting_case::key>());

// Start-up resets the parts after init has read the control file: every
// setting must still hold its value afterwards.
const setting_case held_values[] = {
    {"screen_mode", 1}, {"prefer_fullscreen", 0}, {"mono_type", 2}, {"bright", 200}, {"contrast", 90},
    {"do_sound", 0}, {"snd_clock_period_snd", 300}, {"snd_min_freq", 150}, {"snd_freq_count_error_numer", 2},
    {"snd_freq_count_error_denom", 3}, {"snd_max_clock_cnnt", 1000000}, {"snd_max_clock_cnnt_reset", 500000},
    {"key_count_start", 10}, {"key_refresh_cycles", 100}, {"tape_autosave", 0}, {"pc_lpt_num", 2},
    {"pc_lpt_port", 0x278}, {"simulate_lpt_pulse", 0}, {"pc_lpt_pulse_len", 3},
    {"Parallel_response_time_out", 7}, {"Parallel_response_time_in", 1000}, {"Parallel_strobe_time", 20},
    {"Parallel_read_granularity", 60},
};
// Compares the number of rows, not the keys. Each value above differs from its default, so a
// setting that start-up put back to the default would fail its case; keep that so when adding a
// row.
static_assert(std::size(held_values) == std::size(defaults), "a value for every setting");

// start_up returns void because GoogleTest allows ASSERT_EQ only in functions that do.
class CoreSettingHeld : public Core, public ::testing::WithParamInterface<setting_case> {
protected:
    // Init from a control file of `lines`, then go as the machine starts.
    void start_up(const std::string &lines) {
        // Must be set before start(), which has init read the text.
        control_text = lines;
        ASSERT_EQ(start(), 0);
        interf_use_headless_pc_side(interf_headless_machine);
        interf_go(record);
    }
};

TEST_P(CoreSettingHeld, AfterStartUp) {
    const setting_case &c = GetParam();
    // Values are written in decimal whatever their form in the table: the row with 0x278 becomes
    // the line `pc_lpt_port = 632`.
    start_up(std::string(c.key) + " = " + std::to_string(c.start) + "\n");
    const setdat *entry = entry_of(c.key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(value_of(*entry), c.start);
}

INSTANTIATE_TEST_SUITE_P(Values, CoreSettingHeld, ::testing::ValuesIn(held_values), name_from<&setting_case::key>());

// The tape's autosave choice comes back to the control file's at the end of each recording.
TEST_F(CoreSettingHeld, TapeAutosaveChoiceLastsOneRecording) {
    // The file says 0 where the default is 1, so the final check can tell a return to the control
    // file's choice from a return to the default.
    start_up("tape_autosave = 0\n");
    EXPECT_EQ(interf_tape_autosave_mode, 0);
    interf_tape_set_autosave(1);
    interf_tape_out_reset_state_after_file();
    EXPECT_EQ(interf_tape_autosave_mode, 0);
}

// `line` is the whole control file, while `key` names the setting to look up afterwards.
struct clamp_case {
    const char *line;
    const char *key;
    long long expected;
};
// Out-of-range values must go to the nearest limit and not lose their high bits: 300 gives 255,
// not 44; 70000 gives 65535, not 4464; 99999999999 gives 4294967295, not 1215752191. Other rows
// show a lower limit of 1, where 0 is raised, and values on a limit that pass unchanged, such as
// `contrast = 0`.
const clamp_case clamp_cases[] = {
    {"key_count_start = 300", "key_count_start", 255},
    {"screen_mode = 12", "screen_mode", 9},
    {"mono_type = -1", "mono_type", 0},
    {"prefer_fullscreen = 0", "prefer_fullscreen", 0},
    {"snd_max_clock_cnnt = 99999999999", "snd_max_clock_cnnt", 4294967295LL},
    {"snd_min_freq = 0", "snd_min_freq", 1},
    {"Parallel_read_granularity = 0", "Parallel_read_granularity", 1},
    {"Parallel_response_time_in = 4294967295", "Parallel_response_time_in", 4294967295LL},
    {"pc_lpt_port = 70000", "pc_lpt_port", 65535},
    {"contrast = 0", "contrast", 0},
};

class CoreClamp : public Core, public ::testing::WithParamInterface<clamp_case> {};

TEST_P(CoreClamp, ControlFileValueIsClampedToItsRange) {
    const clamp_case &c = GetParam();
    control_text = std::string(c.line) + "\n";
    ASSERT_EQ(start(), 0);
    const setdat *entry = entry_of(c.key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(value_of(*entry), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, CoreClamp, ::testing::ValuesIn(clamp_cases), name_from<&clamp_case::line>());

// Mode 12 is clamped to 9 before the screen is set up from it; the width shows that the clamped
// number was the one used.
TEST_F(Core, InitSetsTheScreenFromTheClampedMode) {
    control_text = "screen_mode = 12\n";
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(interf_scrn_physical_width, 1280);
}

// Calls interf_init directly, after pointing the record at a file that does not exist. The failure
// must come before the screen bitmap is made, so there is nothing to release.
TEST_F(Core, InitReportsAMissingControlFile) {
    record->strs[interf_str_control_file] = "no-such-file.ini";
    EXPECT_EQ(interf_init(record), config_cannot_open);
    EXPECT_EQ(interf_scrn_bee_screen, nullptr);
}

// A stop signal while init reads a control file far larger than any (a
// sparse one, which would take minutes to read through) ends the reading at
// once: init hands start-up back with the rest of the file unread, for the
// program to end.
TEST_F(Core, StopSignalWhileInitReadsAHugeControlFileEndsTheReading) {
    const std::string path = (scratch.path() / "huge.ini").string();
    // The stream is a temporary that closes at the end of this statement, so both settings are in
    // the file before it is resized. They stand at its head and are read long before the stop
    // comes.
    std::ofstream(path) << "prefer_fullscreen = 0\nbright = 99\n";
    std::error_code error;
    std::filesystem::resize_file(path, uint64_t{64} << 30, error);
    ASSERT_FALSE(error) << "no sparse file of 64 GiB here: " << error.message();
    record->strs[interf_str_control_file] = path.c_str();
    using clock = std::chrono::steady_clock;
    // The signal handler and the SIGTERM stay within the child, and the test process goes on
    // undisturbed.
    const child_outcome outcome = run_in_child([&] {
        static std::atomic<int32_t> power{1};
        // Static, so that the thread's lambda can reach `sent` without a capture and `power`
        // outlives this scope for the signal code that holds its address.
        static clock::time_point sent;
        signals_install(&power);
        std::thread stopper([] {
            // The delay gives init time to get into the long stretch of the file before the signal
            // is sent.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sent = clock::now();
            ::kill(::getpid(), SIGTERM);
        });
        const int result = interf_init(record);
        const auto ended = clock::now();
        // Joined before `sent` is read: the join orders the thread's write before the subtraction.
        // `ended` is taken earlier, so waiting for the thread does not count as reading time.
        stopper.join();
        const long long after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - sent).count();
        // stderr is the pipe back to the parent, which parses these three numbers from `told`.
        std::fprintf(stderr, "%d %d %lld\n", result, interf_scrn_bright, after_ms);
        return 0;
    });
    ASSERT_EQ(outcome.code, 0) << outcome.told;
    int result = -1, bright = -1;
    long long after_ms = -1;
    ASSERT_EQ(std::sscanf(outcome.told.c_str(), "%d %d %lld", &result, &bright, &after_ms), 3) << outcome.told;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(bright, 99);  // what was read before the stop holds
    // A negative time means init returned before the signal was sent, in which case the test would
    // have proved nothing about stopping.
    EXPECT_GE(after_ms, 0) << "init ended before the stop";
    EXPECT_LT(after_ms, 5000) << "the stop took " << after_ms << " ms to end the reading";
}

TEST_F(Core, GoStartsWithSpeedEmulationOff) {
    ASSERT_EQ(start(), 0);
    interf_go(record);
    // Guards front(), which must not be called on an empty vector. The test looks at the first
    // callback alone and leaves open what else go fires.
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(fired.front(), interf_cb_emu_speed_off);
    EXPECT_EQ(interf_speed_emu_on, 0);
}

// A scancode with 0x80 added is the release of that key. `key_map` says whether the key belongs to
// the emulated keyboard, so that interf_key_lowcall_flag is expected to rise.
struct key_case {
    const char *what;
    int scancode;
    std::atomic<int> *flag;  // null: only the key-map flag, or nothing
    bool key_map;
};
const key_case key_cases[] = {
    {"Page Up", KEY_PGUP, &interf_sig_rsetdwn_flag, false},
    {"Page Up released", KEY_PGUP | 0x80, &interf_sig_rsetup_flag, false},
    {"Page Down", KEY_PGDN, &interf_interact_flag, false},
    {"Page Down released", KEY_PGDN | 0x80, nullptr, false},
    {"PrtScr", KEY_PRTSCR, &interf_prtscr_flag, false},
    {"Pause", KEY_PAUSE, &interf_scrn_rfsh_flag, false},
    {"Scroll Lock", KEY_SCRLOCK, &interf_speedtoggle_flag, false},
    {"Num Lock", KEY_NUMLOCK, &interf_snd_toggle_flag, false},
    {"Num Lock released", KEY_NUMLOCK | 0x80, nullptr, false},
    {"A", KEY_A, nullptr, true},
    {"A released", KEY_A | 0x80, nullptr, true},
    {"backslash", KEY_BACKSLASH, nullptr, true},
    {"second backslash", KEY_BACKSLASH2, nullptr, false},
    {"comma", KEY_COMMA, nullptr, true},
    {"End", KEY_END, nullptr, true},
    {"Left", KEY_LEFT, nullptr, true},
    {"pad Del", KEY_DEL_PAD, nullptr, true},
    {"pad Enter", KEY_ENTER_PAD, nullptr, false},
    {"left Shift", KEY_LSHIFT, nullptr, true},
    {"right Control released", KEY_RCONTROL | 0x80, nullptr, true},
    {"AltGr", KEY_ALTGR, nullptr, true},
    {"left Windows", KEY_LWIN, nullptr, false},
    {"Caps Lock", KEY_CAPSLOCK, nullptr, true},
    {"pad equals", KEY_EQUALS_PAD, nullptr, false},
};

class CoreKeyCallback : public Core, public ::testing::WithParamInterface<key_case> {};

// Clears all eight flags, sends one scancode and checks each flag, so a key that raises a second
// flag by mistake fails too. The same scancode is then sent in menu mode, where it must raise
// none.
TEST_P(CoreKeyCallback, SetsOnlyItsFlags) {
    const key_case &c = GetParam();
    std::atomic<int> *all[] = {&interf_sig_rsetdwn_flag, &interf_sig_rsetup_flag, &interf_interact_flag,
                               &interf_prtscr_flag,      &interf_scrn_rfsh_flag,  &interf_speedtoggle_flag,
                               &interf_snd_toggle_flag,  &interf_key_lowcall_flag};
    for (std::atomic<int> *flag : all) *flag = 0;
    interf_key_lowlevel_react(c.scancode);
    for (std::atomic<int> *flag : all) {
        // Flags are matched by address. For "A" `c.flag` is null and matches none of them, so the
        // key-map flag alone is expected; for "pad Enter" all eight must stay 0.
        const bool wanted = flag == c.flag || (flag == &interf_key_lowcall_flag && c.key_map);
        EXPECT_EQ(flag->load(), wanted ? 1 : 0);
    }
    interf_is_in_menu_mode = 1;
    for (std::atomic<int> *flag : all) *flag = 0;
    interf_key_lowlevel_react(c.scancode);
    for (std::atomic<int> *flag : all) EXPECT_EQ(flag->load(), 0) << "in menu";
    // The mode is a global, so it is put back before another test sends keys.
    interf_is_in_menu_mode = 0;
}

INSTANTIATE_TEST_SUITE_P(Scancodes, CoreKeyCallback, ::testing::ValuesIn(key_cases), name_from_what());

TEST_F(Core, PassActsOnEachEventOnceInItsOrder) {
    ASSERT_EQ(start(), 0);
    cells.push_geometry(record, reset_geometry);
    // Drops the callbacks that start-up and the geometry caused, so that the list compared below
    // holds those of the pass alone.
    fired.clear();
    // Gives the toggle a known starting point: one NUM LOCK must turn 1 into 0.
    interf_snd_sndon = 1;
    // PAGE UP pressed and released, PAUSE, SCROLL LOCK, NUM LOCK, PAGE DOWN and PRTSCR, some of them twice.
    for (int scancode : std::initializer_list<int>{KEY_PGUP, KEY_PGUP | 0x80, KEY_PAUSE, KEY_SCRLOCK, KEY_NUMLOCK, KEY_PGDN, KEY_PRTSCR,
                         KEY_PRTSCR, KEY_PAUSE}) {
        interf_key_lowlevel_react(scancode);
    }
    interf_cycle(record, 4, 1, 0);
    // The tap of PAGE UP holds the reset through this pass: its release comes in the next.
    const std::vector<uint64_t> expected = {interf_cb_reset_down, interf_cb_scrn_refresh, interf_cb_emu_speed_on,
                                            interf_cb_emu_pause, interf_cb_emu_restart};
    // PAUSE was pressed twice but gives one refresh, because events are flags and not counts. NUM
    // LOCK and PRTSCR fire no callback; they show in the sound state and in the saved file.
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(interf_snd_sndon, 0);
    EXPECT_EQ(interf_speed_emu_on, 1);
    EXPECT_EQ(interf_is_in_menu_mode.load(), 0);
    EXPECT_TRUE(std::filesystem::exists("screen.bmp"));
    // The release of the reset is still owed to the next pass, so no quiet run may be promised
    // yet.
    EXPECT_EQ(interf_quiet_clocks(), 0u);

    fired.clear();
    // Removed so that a screenshot taken again by a later pass would be noticed.
    std::filesystem::remove("screen.bmp");
    interf_cycle(record, 4, 1, 0);
    EXPECT_EQ(fired, std::vector<uint64_t>{interf_cb_reset_up});
    fired.clear();
    interf_cycle(record, 4, 1, 0);
    EXPECT_TRUE(fired.empty());
    EXPECT_FALSE(std::filesystem::exists("screen.bmp"));
    EXPECT_EQ(interf_snd_sndon, 0);

    // The second press of both toggles brings back the states they had before the first.
    interf_key_lowlevel_react(KEY_SCRLOCK);
    interf_key_lowlevel_react(KEY_NUMLOCK);
    interf_cycle(record, 4, 1, 0);
    EXPECT_EQ(fired, std::vector<uint64_t>{interf_cb_emu_speed_off});
    EXPECT_EQ(interf_speed_emu_on, 0);
    EXPECT_EQ(interf_snd_sndon, 1);
}

// No key is pressed here: the flag alone opens the menu, and the pass does not clear it. Three
// passes give two pairs of pause and restart, since the third runs after the flag is put back to
// 0.
TEST_F(Core, StepModeEntersTheMenuInEveryPass) {
    ASSERT_EQ(start(), 0);
    interf_scrn_stepmode = 1;
    interf_cycle(record, 4, 1, 0);
    interf_cycle(record, 4, 1, 0);
    interf_scrn_stepmode = 0;
    interf_cycle(record, 4, 1, 0);
    const std::vector<uint64_t> expected = {interf_cb_emu_pause, interf_cb_emu_restart, interf_cb_emu_pause,
                                            interf_cb_emu_restart};
    EXPECT_EQ(fired, expected);
}

// Needs no instance, hence TEST without the fixture. The rows listed in `fixed` are compared in
// full, rows 1 and 2 at the end, and rows 4 and 5 for length and attribute alone.
TEST(CoreBanner, TextOfTheBlock) {
    interf_banner_line lines[interf_banner_rows];
    interf_banner_lines(lines);
    const struct {
        int row;
        const char *text;
    } fixed[] = {
        {7, "Key mapping: PAGE UP is the reset key."},
        {8, "             RIGHT ALT is the linefeed key."},
        {9, "             RIGHT CTRL is the break key."},
        {11, "Control keys: PAGE DOWN      - emulation control menu."},
        {12, "              NUM LOCK       - toggle sound on/off."},
        {13, "              SCROLL LOCK    - toggle speed emulation on/off."},
        {14, "              SHIFT+PRTSCR   - Save screenshot in screen.bmp."},
        {16, "LED meanings: NUM LOCK    - lit if sound emulation is on."},
        {17, "              SCROLL LOCK - lit if speed emulation is on."},
        {18, "              CAPS LOCK   - lit if colour emulation is on."},
        {19, "              (note: may not work on all machines)"},
        {21, "WARNING: DISABLE ANY SCREENSAVERS AND GO TO FULLSCREEN MODE"},
        {22, "         (ALT+ENTER IF NEEDED) BEFORE CONTINUING."},
        {24, "         Press any key to begin."},
        {3, ""}, {6, ""}, {10, ""}, {15, ""}, {20, ""}, {23, ""},
    };
    for (int r = 0; r < interf_banner_rows; ++r) {
        // Rows count from 1 and the array from 0: lines[20] is row 21, the first of the two
        // warning rows with their own attribute.
        EXPECT_EQ(lines[r].row, r + 1);
        EXPECT_EQ(std::strlen(lines[r].text), 64u) << "row " << r + 1;
        EXPECT_EQ(lines[r].attribute, r + 1 == 21 || r + 1 == 22 ? 0x8C : 7) << "row " << r + 1;
    }
    for (const auto &f : fixed) {
        std::string padded = f.text;
        // The block's rows are filled with spaces to 64 characters, so the expected text is padded
        // alike; an empty string stands for a row of 64 spaces.
        padded.resize(64, ' ');
        EXPECT_EQ(lines[f.row - 1].text, padded) << "row " << f.row;
    }
    // rfind with position 0 tests for a prefix: it gives 0 when the row begins with this text and
    // npos otherwise. The rest of the row is left open.
    EXPECT_EQ(std::string(lines[0].text).rfind("Vantroop COLOUR  - a Microbee 32k Emulator", 0), 0u);
    EXPECT_EQ(std::string(lines[1].text), std::string(64, '='));
}

TEST_F(Core, GetinfIsATenByteBlockStartingWithTen) {
    char *info = interf_getinf(record);
    ASSERT_NE(info, nullptr);
    uint16_t first_word;
    // Copied out byte by byte, because a char pointer promises no alignment for a 16-bit read.
    std::memcpy(&first_word, info, sizeof first_word);
    EXPECT_EQ(first_word, 10);
    // The block belongs to the caller, who releases it with free.
    std::free(info);
}

}  // namespace
}  // namespace interf_test
