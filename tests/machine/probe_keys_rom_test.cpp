// The probing ROM's own timing (probe_keys_rom.asm) on the whole machine: with
// no key down, the clocks between its idle polls in each of its states are
// those the Microbee's BASIC was measured to make; BREAK and CTRL+C break its
// loops; a FOR line makes the passes it names.
//
// Keys are held in the light-pen table directly, each until the ROM has
// logged its character, so the host keyboard has nothing to do and leaves
// the light-pen counters alone. RETURN goes up the moment it is decoded and
// the key routine is made to forget it, so that every break check after it
// is an idle poll, the first one too. The machine is run a pass at a time;
// an idle poll is a pass with a light-pen read and no update cycle, at the
// CPU's clock after it (the R16 read takes longer than a pass, so it ends
// the pass it falls in).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "probe_keys_rom.h"
#include "param_names.h"
#include "z80/z80cpu_core.h"

namespace {

using namespace probe_rom;

// Microbee keys.
constexpr unsigned key_c = 3, key_return = 52, key_break = 54, key_ctrl = 57, key_shift = 63;

struct bee_char {
    unsigned key;
    bool shift;
};

// The few characters the lines here need.
bee_char bee_key_of(char c) {
    if (c >= 'a' && c <= 'z') return {static_cast<unsigned>(c - 'a' + 1), false};
    if (c >= 'A' && c <= 'Z') return {static_cast<unsigned>(c - 'A' + 1), true};
    if (c >= '0' && c <= '9') return {static_cast<unsigned>(c - '0' + 32), false};
    switch (c) {
    case ' ': return {55, false};
    case ':': return {42, false};
    case '=': return {45, true};
    case '\r': return {key_return, false};
    default: ADD_FAILURE() << "no key for " << c; return {55, false};
    }
}

struct idle_poll {
    uint64_t clock;
    uint8_t at_prompt;
};

class ProbeKeysRom : public probe_rom::fixture {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_rom()); }

    static uint64_t cpu_clock() { return z80_clock_now(z80cpu_core(z80cpu_base)); }
    static uint32_t &lpen_reads() { return *bus_cnt_lpen->pins32[busmod_pin32_cell]; }
    static uint32_t &update_cycles() { return *bus_cnt_update->pins32[busmod_pin32_cell]; }

    // One pass; an idle poll in it is added to `polls`, an update cycle counted.
    void step(std::vector<idle_poll> *polls) {
        run_clocks(4);
        const bool read = lpen_reads() != 0, update = update_cycles() != 0;
        lpen_reads() = update_cycles() = 0;
        if (update) ++updates_;
        if (read && !update) {
            last_read_ = cpu_clock();
            if (polls != nullptr) polls->push_back({last_read_, ram(at_prompt)});
        }
    }

    // Holds Microbee key `key` (with SHIFT, or with `with` too) until the ROM
    // has logged a character, then lets go. Returns the clock of the last idle
    // poll before the log grew: for RETURN, the R16 read that ended its decode.
    uint64_t press(unsigned key, bool shift = false, unsigned with = 0) {
        const unsigned before = word(typed_count);
        if (shift) set_lpen_key(key_shift, 1);
        if (with != 0) set_lpen_key(with, 1);
        set_lpen_key(key, 1);
        for (int pass = 0; pass < 1000000 && word(typed_count) == before; ++pass) step(nullptr);
        EXPECT_NE(word(typed_count), before) << "the ROM took no key " << key;
        set_lpen_key(key, 0);
        if (with != 0) set_lpen_key(with, 0);
        if (shift) set_lpen_key(key_shift, 0);
        return last_read_;
    }
    uint64_t press(char c) {
        const bee_char k = bee_key_of(c);
        return press(k.key, k.shift);
    }

    // Types `line` and RETURN; returns the clock of RETURN's decode, and counts
    // update cycles afresh from it.
    uint64_t type_line(const std::string &line) {
        for (char c : line) {
            press(c);
            // Until the ROM has seen the key go up, so that a key twice in a row counts twice.
            for (int pass = 0; pass < 1000000 && ram(held_key) != no_key; ++pass) step(nullptr);
        }
        const uint64_t decoded = press('\r');
        mem_user_ram_a->pins8[memmod_pin8_storage][held_key] = no_key;
        updates_ = 0;
        return decoded;
    }

    // Idle polls until there are `count`, or `clocks` have passed.
    std::vector<idle_poll> polls(size_t count, uint64_t clocks) {
        std::vector<idle_poll> found;
        for (uint64_t end = cpu_clock() + clocks; found.size() < count && cpu_clock() < end;) step(&found);
        return found;
    }

    unsigned updates_ = 0;  // passes with an update cycle in them
    uint64_t last_read_ = 0;
};

// A state's expected gaps between idle polls, in order from RETURN's decode
// (from the first poll for the prompt); 0 where the time is not the BASIC's
// (a program's start, a command's end).
struct timing_case {
    const char *what;
    const char *line;  // typed with RETURN; none: the prompt
    std::vector<int64_t> gaps;
    int running_polls;  // idle polls while the line runs, when it ends
};
void PrintTo(const timing_case &c, std::ostream *out) { *out << c.what; }

std::vector<int64_t> operator+(std::vector<int64_t> a, const std::vector<int64_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<int64_t> times(int n, const std::vector<int64_t> &cycle) {
    std::vector<int64_t> all;
    for (int i = 0; i < n; ++i) all = all + cycle;
    return all;
}
// Sixteen passes of the printing loop: the 16th PRINT scrolls.
std::vector<int64_t> printing_passes() {
    std::vector<int64_t> all;
    for (int pass = 1; pass <= 16; ++pass) all = all + std::vector<int64_t>{pass == 16 ? 58600 : 14419, 3157, 5304};
    return all;
}

const std::vector<int64_t> prompt_polls = times(4, {992});
const timing_case timing_cases[] = {
    {"prompt", nullptr, times(20, {992}), -1},
    {"numbered line", "10 REM", std::vector<int64_t>{38500} + prompt_polls, 0},
    {"direct command", "PRINT 5", times(3, {10400}) + std::vector<int64_t>{0} + prompt_polls, 3},
    {"error message", "E", times(6, {10400}) + std::vector<int64_t>{0} + prompt_polls, 6},
    {"FOR NEXT", "FOR I=1 TO 30:NEXT I", std::vector<int64_t>{12181} + times(29, {4240}) + std::vector<int64_t>{0} +
                                              prompt_polls, 30},
    {"FOR NEXT without a number", "F", std::vector<int64_t>{12181, 0} + prompt_polls, 1},
    {"keyboard function loop", "KEY", std::vector<int64_t>{0} + times(3, {2445, 2192, 6685, 3194}), -1},
    {"with LOG", "M", std::vector<int64_t>{0} + times(2, {2445, 2192, 6685, 168947, 3194}), -1},
    {"with a heavy statement", "H", std::vector<int64_t>{0} + times(2, {2445, 2192, 6685, 1870000, 3194}), -1},
    {"printing loop", "GOTO", std::vector<int64_t>{0} + times(2, printing_passes()), -1},
    {"printing loop of 20 passes", "GO 20", std::vector<int64_t>{0} + printing_passes() + times(3, {14419, 3157, 5304}) +
                                               std::vector<int64_t>{14419, 3157, 0} + prompt_polls, 60},
    {"LIST", "LIST", times(30, {114000}) + std::vector<int64_t>{0} + prompt_polls, 30},
    {"long command", "W", times(600, {16875}) + std::vector<int64_t>{0} + prompt_polls, 600},
    {"second editor", "Z", std::vector<int64_t>{0} + times(20, {375}), -1},
};

class ProbeKeysRomTiming : public ProbeKeysRom, public ::testing::WithParamInterface<timing_case> {};

TEST_P(ProbeKeysRomTiming, IdlePollsComeAsTheBasicMakesThem) {
    const timing_case &c = GetParam();
    std::vector<idle_poll> found;
    if (c.line != nullptr) {
        const uint64_t decoded = type_line(c.line);
        found.push_back({decoded, 1});
    } else {
        polls(2, 100000);  // the editor settled
        updates_ = 0;
    }
    ASSERT_EQ(interf_key_table_set, 0u) << "a key is down";
    ASSERT_EQ(interf_key_queued(), 0u);
    const std::vector<idle_poll> more = polls(c.gaps.size() + 1 - found.size(), 20000000);
    found.insert(found.end(), more.begin(), more.end());
    ASSERT_EQ(found.size(), c.gaps.size() + 1);
    EXPECT_EQ(updates_, 0u) << "update cycles with no key down";

    std::vector<std::pair<int64_t, int>> shown;  // gaps, a run of equal ones as one
    int running = 0;
    for (size_t i = 0; i < c.gaps.size(); ++i) {
        const int64_t gap = static_cast<int64_t>(found[i + 1].clock - found[i].clock);
        if (!shown.empty() && shown.back().first == gap)
            ++shown.back().second;
        else
            shown.push_back({gap, 1});
        if (found[i + 1].at_prompt == 0) ++running;
        // The CPU is counted to the clock, and its clock is read at the end of each read.
        if (c.gaps[i] != 0) {
            EXPECT_NEAR(gap, c.gaps[i], 2) << "gap " << i;
        }
    }
    std::printf("%s:", c.what);
    for (const auto &[gap, run] : shown) std::printf(run == 1 ? " %lld" : " %lld x%d", static_cast<long long>(gap), run);
    std::printf("\n");
    if (c.running_polls >= 0) {
        EXPECT_EQ(running, c.running_polls);
        EXPECT_EQ(found.back().at_prompt, 1);
    }
}
INSTANTIATE_TEST_SUITE_P(States, ProbeKeysRomTiming, ::testing::ValuesIn(timing_cases),
                         name_from<&timing_case::what>());

// The second editor keeps its lines and polls as its own until a line that begins with X.
TEST_F(ProbeKeysRom, TheSecondEditorReturnsToThePromptAfterAnXLine) {
    for (const char *line : {"Z", "ab"}) {
        type_line(line);
        polls(2, 100000);
        EXPECT_EQ(ram(at_prompt), 2) << line;
    }
    type_line("X");
    polls(2, 100000);
    EXPECT_EQ(ram(at_prompt), 1);
    EXPECT_EQ(typed(), "Z\rab\rX\r");
}

struct break_case {
    const char *what;
    const char *line;
    unsigned key;   // the Microbee key pressed to break
    unsigned with;  // held with it
    char code;      // what the ROM logs for it
};
void PrintTo(const break_case &c, std::ostream *out) { *out << c.what; }

class ProbeKeysRomBreak : public ProbeKeysRom, public ::testing::WithParamInterface<break_case> {};

// A break some passes into a program or a long FOR line: it goes back to the
// prompt at the next break check (or keyboard function) and logs the key.
TEST_P(ProbeKeysRomBreak, ABreakGoesBackToThePrompt) {
    const break_case &c = GetParam();
    type_line(c.line);
    const std::vector<idle_poll> running = polls(20, 2000000);
    ASSERT_EQ(running.size(), 20u);
    EXPECT_EQ(running.back().at_prompt, 0);
    press(c.key, false, c.with);
    polls(2, 200000);
    EXPECT_EQ(ram(at_prompt), 1);
    EXPECT_EQ(typed(), std::string(c.line) + "\r" + c.code);
}

const break_case break_cases[] = {
    {"BREAK in the keyboard function loop", "KEY", key_break, 0, '\x81'},
    {"CTRL C in the keyboard function loop", "KEY", key_c, key_ctrl, '\x03'},
    {"BREAK in FOR NEXT", "FOR I=1 TO 3000:NEXT I", key_break, 0, '\x81'},
    {"CTRL C in FOR NEXT", "FOR I=1 TO 3000:NEXT I", key_c, key_ctrl, '\x03'},
};
INSTANTIATE_TEST_SUITE_P(Keys, ProbeKeysRomBreak, ::testing::ValuesIn(break_cases), name_from<&break_case::what>());

}  // namespace
