// The keyboard on the whole machine against a ROM that reads keys as the
// Microbee's own BASIC does (probe_keys_rom.asm): a key is looked for only
// after the screen refresh has strobed, SHIFT and CTRL are probed once at the
// instant the key is decoded, a remembered key is released after 80 missed
// probes, and a held key repeats after 100 changes of vertical blanking.
// PC key events come from a typist thread through the keyboard callback, as
// the keyboard driver delivers them, with speed emulation off and on (then the
// throttle's timer ticks on a thread of its own, as in the program).
#include <allegro.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/interf_key.h"
#include "machine/zezi_timing.h"
#include "probe_keys_rom.h"
#include "timer_thread.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

using namespace probe_rom;

constexpr uint64_t clocks_per_ms = 3375;

// One PC key event, `at` after the typing starts.
struct pc_event {
    microseconds at;
    int code;
    bool down;
};

// The PC key (US layout) and the modifier that goes with it (SHIFT, CTRL or
// none: 0), for a character.
struct pc_char {
    int code;
    int modifier;
};

std::optional<pc_char> pc_key_of(char c) {
    if (c >= 'a' && c <= 'z') return pc_char{KEY_A + (c - 'a'), 0};
    if (c >= 'A' && c <= 'Z') return pc_char{KEY_A + (c - 'A'), KEY_LSHIFT};
    if (c >= 1 && c <= 26 && c != '\r') return pc_char{KEY_A + (c - 1), KEY_LCONTROL};
    if (c >= '1' && c <= '9') return pc_char{KEY_1 + (c - '1'), 0};
    struct entry {
        char c;
        int code;
        bool shifted;
    };
    static const entry table[] = {
        {'0', KEY_0, false},         {' ', KEY_SPACE, false},       {'\r', KEY_ENTER, false},
        {'!', KEY_1, true},          {'@', KEY_2, true},            {'#', KEY_3, true},
        {'$', KEY_4, true},          {'%', KEY_5, true},            {'^', KEY_6, true},
        {'&', KEY_7, true},          {'*', KEY_8, true},            {'(', KEY_9, true},
        {')', KEY_0, true},          {'-', KEY_MINUS, false},       {'=', KEY_EQUALS, false},
        {'+', KEY_EQUALS, true},     {'[', KEY_OPENBRACE, false},   {'{', KEY_OPENBRACE, true},
        {']', KEY_CLOSEBRACE, false}, {'}', KEY_CLOSEBRACE, true},  {'\\', KEY_BACKSLASH, false},
        {'|', KEY_BACKSLASH, true},  {';', KEY_COLON, false},       {':', KEY_COLON, true},
        {'\'', KEY_QUOTE, false},    {'"', KEY_QUOTE, true},        {',', KEY_COMMA, false},
        {'<', KEY_COMMA, true},      {'.', KEY_STOP, false},        {'>', KEY_STOP, true},
        {'/', KEY_SLASH, false},     {'?', KEY_SLASH, true},        {'`', KEY_TILDE, false},
        {'~', KEY_TILDE, true},      {'_', KEY_MINUS, true},
    };
    for (const entry &e : table)
        if (e.c == c) return pc_char{e.code, e.shifted ? KEY_LSHIFT : 0};
    return std::nullopt;
}

// How a character's keys go down and up: SHIFT or CTRL (when the character
// needs it) goes down at 0 and the key `key_down` later; the key goes up after
// `hold` and the modifier `shift_up` after the key went down, or just after
// the key went up when that is 0. The next character starts `next` after this one.
struct typing_style {
    const char *name;
    microseconds key_down, hold, shift_up, next;
};

std::vector<pc_event> events_of(const std::string &text, const typing_style &style) {
    std::vector<pc_event> events;
    microseconds t{0};
    for (char c : text) {
        const std::optional<pc_char> key = pc_key_of(c);
        EXPECT_TRUE(key.has_value()) << "no PC key for " << static_cast<int>(c);
        if (!key) continue;
        const microseconds down = key->modifier != 0 ? t + style.key_down : t;
        if (key->modifier != 0) events.push_back({t, key->modifier, true});
        events.push_back({down, key->code, true});
        events.push_back({down + style.hold, key->code, false});
        if (key->modifier != 0)
            events.push_back({style.shift_up.count() != 0 ? down + style.shift_up : down + style.hold + microseconds{100},
                              key->modifier, false});
        t += style.next;
    }
    std::stable_sort(events.begin(), events.end(), [](const pc_event &a, const pc_event &b) { return a.at < b.at; });
    return events;
}

// The styles the measurements used, and the typists' own.
const typing_style paste{"paste", microseconds{200}, microseconds{200}, microseconds{0}, microseconds{1000}};
const typing_style paste_30ms_apart{"paste_30ms_apart", microseconds{200}, microseconds{200}, microseconds{0},
                                    milliseconds{31}};
const typing_style tapped_30ms{"tapped_30ms_30ms_apart", milliseconds{10}, milliseconds{30}, microseconds{0},
                               milliseconds{60}};
const typing_style held_80ms{"held_80ms_40ms_apart", milliseconds{20}, milliseconds{80}, microseconds{0},
                             milliseconds{120}};
const typing_style held_200ms{"held_200ms_60ms_apart", milliseconds{20}, milliseconds{200}, microseconds{0},
                              milliseconds{260}};
// SHIFT let go 10 ms after its key went down, the key 30 ms later.
const typing_style rolled_shift{"rolled_shift", milliseconds{5}, milliseconds{40}, milliseconds{10},
                                milliseconds{60}};
// Each key goes down while the one before is still held (so its text has
// neither capitals nor a key twice in a row).
const typing_style rollover{"rollover", milliseconds{5}, milliseconds{90}, milliseconds{0}, milliseconds{50}};

// A line with doubled letters, spaces and digits, capitals, and symbols the
// Microbee has on other keys than the PC; and lines that each end a command.
const std::string line = "5 REM Mississippi  \"A+B\" (1)=2; 1100 zz OK @^&*'~`{|}<>?:\r";
const std::string short_line = "Aa  zz \"(1)=2\" ss@\x07g\r";  // \x07: CTRL+G
const std::string commands = [] {
    std::string lines;
    for (int n = 1; n <= 20; ++n) lines += "PRINT " + std::to_string(n * 11) + "\r";  // 11, 22, ... 220
    return lines;
}();
const std::string rolled_text = "the quick brown fox jumps over 1234 lazy dogs\r";

std::string shown(const std::string &text) {
    std::string out;
    for (char c : text) out += c == '\r' ? std::string("<CR>") : c >= 1 && c <= 26 ? "^" + std::string(1, c + 64) : std::string(1, c);
    return out;
}

class KeyboardProbeRom : public probe_rom::fixture {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_rom()); }
    void TearDown() override {
        timers_.reset();
        for (int code = 0; code < KEY_MAX; ++code) key[code] = 0;
        machine_fixture::TearDown();
    }

    static bool any_key_pressed() {
        for (int k = 0; k < interf_key_count; ++k)
            if (peek(mem_lpen_table, k * interf_key_table_stride) != 0) return true;
        return false;
    }

    // Speed emulation on as SCROLL LOCK turns it on, with the throttle's timer ticking.
    void at_real_speed() {
        interf_signal_event(interf_speedtoggle_flag);
        run_clocks(4);
        ASSERT_NE(do_throttle.load(), 0);
        timers_ = std::make_unique<timer_thread>();
    }

    // One PC key event as the keyboard driver makes it: its key state array first, then the callback.
    static void deliver(const pc_event &e) {
        key[e.code] = e.down ? -1 : 0;
        interf_key_lowlevel_react(e.down ? e.code : e.code | 0x80);
    }

    // Runs the machine while a typist thread delivers `events` on time, then
    // until `length` characters are typed, the keyboard is at rest and the ROM
    // has polled on for a while, so that a late extra character shows too.
    void type(const std::vector<pc_event> &events, size_t length) {
        std::atomic<bool> typing{true};
        std::thread typist([&] {
            const auto start = std::chrono::steady_clock::now();
            for (const pc_event &e : events) {
                std::this_thread::sleep_until(start + e.at);
                deliver(e);
            }
            typing = false;
        });
        while (typing) run_clocks(4000);
        typist.join();
        run_until_settled(length);
    }
    void run_until_settled(size_t length) {
        // Generous limits in emulated time: 30 s at real speed.
        for (uint64_t ms = 0; ms < 30000 && word(typed_count) < length; ++ms) run_clocks(clocks_per_ms);
        for (uint64_t ms = 0; ms < 30000 && (any_key_pressed() || interf_key_queued() != 0 || interf_key_file_is_open());
             ++ms)
            run_clocks(clocks_per_ms);
        const unsigned polls = word(poll_count);
        for (uint64_t ms = 0; ms < 300 || word(poll_count) == polls; ++ms) {
            run_clocks(clocks_per_ms);
            if (ms > 30000) break;
        }
    }

private:
    std::unique_ptr<timer_thread> timers_;
};

struct typing_case {
    const char *speed;
    const typing_style *style;
    const std::string *text;
};
void PrintTo(const typing_case &c, std::ostream *out) { *out << c.speed << " " << c.style->name; }

class KeyboardProbeRomTyping : public KeyboardProbeRom, public ::testing::WithParamInterface<typing_case> {};

TEST_P(KeyboardProbeRomTyping, EveryCharacterArrivesOnceInOrderWithItsShift) {
    const typing_case &c = GetParam();
    if (std::string(c.speed) == "real_speed") {
        ASSERT_NO_FATAL_FAILURE(at_real_speed());
    }
    type(events_of(*c.text, *c.style), c.text->size());
    EXPECT_EQ(shown(typed()), shown(*c.text));
    EXPECT_FALSE(any_key_pressed());
}

const typing_case typing_cases[] = {
    {"unlimited", &paste, &line},
    {"unlimited", &paste_30ms_apart, &line},
    {"unlimited", &tapped_30ms, &line},
    {"unlimited", &held_80ms, &line},
    {"unlimited", &held_200ms, &short_line},
    {"unlimited", &rolled_shift, &line},
    {"unlimited", &rollover, &rolled_text},
    {"unlimited", &paste, &commands},
    {"unlimited", &held_80ms, &commands},
    {"real_speed", &paste, &line},
    {"real_speed", &paste_30ms_apart, &short_line},
    {"real_speed", &tapped_30ms, &short_line},
    {"real_speed", &held_80ms, &short_line},
    {"real_speed", &held_200ms, &short_line},
    {"real_speed", &rolled_shift, &short_line},
    {"real_speed", &rollover, &rolled_text},
    {"real_speed", &paste, &commands},
};
INSTANTIATE_TEST_SUITE_P(Styles, KeyboardProbeRomTyping, ::testing::ValuesIn(typing_cases),
                         [](const ::testing::TestParamInfo<typing_case> &tested) {
                             const typing_case &c = tested.param;
                             const std::string text = c.text == &line          ? "line"
                                                      : c.text == &short_line  ? "short_line"
                                                      : c.text == &rolled_text ? "rolled_text"
                                                                               : "commands";
                             return std::string(c.speed) + "_" + c.style->name + "_" + text;
                         });

// A key held for longer than the ROM's repeat delay (100 changes of vertical
// blanking, about 1 s) repeats at real speed as on the Microbee; with speed
// emulation off the machine would see it held for minutes, and it is typed once.
TEST_F(KeyboardProbeRom, AKeyHeldPastTheRepeatDelayRepeatsOnlyAtRealSpeed) {
    // With speed emulation off the key is let go once the machine leads the
    // PC's clock by 100 ms: before the ROM's repeat delay of 1 s when the
    // machine runs clearly faster than real time, as the time measured here says.
    deliver({microseconds{0}, KEY_K, true});
    const auto start = std::chrono::steady_clock::now();
    uint64_t clocks = 0;
    for (; std::chrono::steady_clock::now() - start < milliseconds{1600}; clocks += 4000) run_clocks(4000);
    const double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    deliver({microseconds{0}, KEY_K, false});
    run_until_settled(1);
    const double machine_s = static_cast<double>(clocks) / 3375000.0;
    const std::string held = typed();
    EXPECT_EQ(held, std::string(held.size(), 'k'));
    if (machine_s >= 3 * real_s) {
        EXPECT_EQ(held, "k") << machine_s << " s of the machine's time in " << real_s << " s";
    } else {
        // A slow machine: the key may be held past the repeat delay, and repeats at most every 0.1 s after it.
        EXPECT_GE(held.size(), 1u);
        EXPECT_LE(held.size(), 2 + static_cast<size_t>(std::max(0.0, (machine_s - 1.0) / 0.1)));
    }
    const size_t before = held.size();

    ASSERT_NO_FATAL_FAILURE(at_real_speed());
    deliver({microseconds{0}, KEY_K, true});
    // Held until the ROM has repeated twice (a generous limit for a loaded machine).
    for (uint64_t ms = 0; ms < 30000 && typed().size() < before + 4; ++ms) run_clocks(clocks_per_ms);
    deliver({microseconds{0}, KEY_K, false});
    run_until_settled(before + 4);
    EXPECT_GE(typed().size(), before + 4);
    EXPECT_EQ(typed(), std::string(typed().size(), 'k'));
}

class KeyboardProbeRomKeystrokeFile : public KeyboardProbeRom, public ::testing::WithParamInterface<const char *> {};

TEST_P(KeyboardProbeRomKeystrokeFile, EveryCharacterArrivesOnceInOrderWithItsShift) {
    if (std::string(GetParam()) == "real_speed") {
        ASSERT_NO_FATAL_FAILURE(at_real_speed());
    }
    std::string file_text = line + commands;
    for (char &c : file_text)
        if (c == '\r') c = '\n';
    write_file("typed.txt", file_text);
    ASSERT_EQ(interf_key_redirect_from_file("typed.txt"), 0);
    run_until_settled(line.size() + commands.size());
    EXPECT_FALSE(interf_key_file_is_open());
    EXPECT_EQ(shown(typed()), shown(line + commands));
    EXPECT_FALSE(any_key_pressed());
}
INSTANTIATE_TEST_SUITE_P(Speeds, KeyboardProbeRomKeystrokeFile, ::testing::Values("unlimited", "real_speed"),
                         [](const ::testing::TestParamInfo<const char *> &tested) { return tested.param; });

// With speed emulation off the video runs at its coarsest, as the control
// file sets it: every key is read right however seldom the CRT controller
// steps (and then a frame can take longer than a key is held).
struct fidelity_case {
    unsigned granularity, division;
};
class KeyboardProbeRomFidelity : public KeyboardProbeRom, public ::testing::WithParamInterface<fidelity_case> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_rom("prefer_fullscreen = 0\nmax_crtc_granularity = " +
                                          std::to_string(GetParam().granularity) + "\nmax_crtc_clock_div = " +
                                          std::to_string(GetParam().division) + "\n"));
    }
};

TEST_P(KeyboardProbeRomFidelity, EveryCharacterArrivesOnceInOrderWithItsShift) {
    for (const typing_style *style : {&paste, &rollover}) {
        const std::string &text = style == &rollover ? rolled_text : line;
        const size_t before = typed().size();
        type(events_of(text, *style), before + text.size());
        EXPECT_EQ(shown(typed().substr(before)), shown(text)) << style->name;
    }
}

const fidelity_case fidelity_cases[] = {{1, 1}, {1, 4}, {5, 4}, {7, 16}, {128, 16}, {1, 128}};
INSTANTIATE_TEST_SUITE_P(Video, KeyboardProbeRomFidelity, ::testing::ValuesIn(fidelity_cases),
                         [](const ::testing::TestParamInfo<fidelity_case> &tested) {
                             return "Granularity" + std::to_string(tested.param.granularity) + "Division" +
                                    std::to_string(tested.param.division);
                         });

// ---- Keys typed while the machine's software is busy ----
//
// The ROM is busy after each line as the machine's BASIC is, to the clock: a
// numbered line is stored without a look at the keys; a direct command, an
// error, FOR, LIST and a long command make break checks that take a key into
// the type-ahead cell, which the prompt empties; programs read the keyboard
// function in a loop with statements of three weights. Typed straight on
// after a short line, every key waits for the prompt; typed into a program,
// every key reaches it once.

// A style that types each key `apart` after the one before, and holds it half as long.
typing_style typed_apart(microseconds apart) {
    return {"apart", apart / 6, apart / 2, microseconds{0}, apart};
}

const std::string numbered_lines = "10 REM one\r20 REM two_2\r30 I=I+1\r";
const std::string direct_lines = "PRINT 5\rPRINT 6\r10 REM one\rPRINT 8\r20 REM two\rERROR\r40 REM four\r";
// Typed into the program, then CTRL+C breaks it, and a command follows.
const std::string key_program = "KEY\racdfgijlmopqrs\x03PRINT 1\r";
// The editor-assembler's editor: its lines, its exit, then BASIC again.
const std::string second_editor = "Z\r LD A,(HL)\r 1100 zz OK\rX\rPRINT 7\r";

struct busy_case {
    const char *speed;
    int apart_ms;
    const std::string *text;
    const char *name;
};
void PrintTo(const busy_case &c, std::ostream *out) { *out << c.speed << " " << c.apart_ms << " ms " << c.name; }

class KeyboardProbeRomBusy : public KeyboardProbeRom, public ::testing::WithParamInterface<busy_case> {};

TEST_P(KeyboardProbeRomBusy, KeysTypedWhileBusyArriveOnceInOrder) {
    const busy_case &c = GetParam();
    if (std::string(c.speed) == "real_speed") {
        ASSERT_NO_FATAL_FAILURE(at_real_speed());
    }
    type(events_of(*c.text, typed_apart(milliseconds{c.apart_ms})), c.text->size());
    EXPECT_EQ(shown(typed()), shown(*c.text));
    EXPECT_EQ(ram(at_prompt), 1);
    EXPECT_FALSE(any_key_pressed());
}

std::vector<busy_case> busy_cases() {
    std::vector<busy_case> cases;
    const std::pair<const std::string *, const char *> texts[] = {{&numbered_lines, "numbered_lines"},
                                                                  {&direct_lines, "direct_lines"},
                                                                  {&key_program, "key_program"},
                                                                  {&second_editor, "second_editor"}};
    for (const char *speed : {"unlimited", "real_speed"})
        for (int apart : {3, 12, 40})
            for (const auto &[text, name] : texts) cases.push_back({speed, apart, text, name});
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Typing, KeyboardProbeRomBusy, ::testing::ValuesIn(busy_cases()),
                         [](const ::testing::TestParamInfo<busy_case> &tested) {
                             const busy_case &c = tested.param;
                             return std::string(c.speed) + "_" + std::to_string(c.apart_ms) + "ms_" + c.name;
                         });

// A line typed straight on after a command that runs longer than a short
// wait is the command's while it runs, as on the machine: what arrives of it
// is what was still waiting when the prompt came back, each key once, in
// order; a line typed at the prompt after it arrives whole.
struct command_case {
    const char *speed;
    int apart_ms;
    const char *command;
};
void PrintTo(const command_case &c, std::ostream *out) { *out << c.speed << " " << c.apart_ms << " ms " << c.command; }
class KeyboardProbeRomLongCommand : public KeyboardProbeRom, public ::testing::WithParamInterface<command_case> {};

TEST_P(KeyboardProbeRomLongCommand, KeysTypedIntoItAreItsAndTheNextLineIsWhole) {
    const command_case &c = GetParam();
    if (std::string(c.speed) == "real_speed") {
        ASSERT_NO_FATAL_FAILURE(at_real_speed());
    }
    const std::string command = std::string(c.command) + "\r";
    const std::string ahead = "PRINT 55\r";
    type(events_of(command + ahead, typed_apart(milliseconds{c.apart_ms})), command.size());
    for (uint64_t ms = 0; ms < 30000 && ram(at_prompt) != 1; ++ms) run_clocks(clocks_per_ms);
    ASSERT_EQ(ram(at_prompt), 1);
    const std::string after = "PRINT 66\r";
    const size_t before = typed().size();
    type(events_of(after, typed_apart(milliseconds{c.apart_ms})), before + after.size());
    const std::string all = typed();
    ASSERT_GE(all.size(), command.size() + after.size());
    EXPECT_EQ(shown(all.substr(0, command.size())), shown(command));
    const std::string kept = all.substr(command.size(), all.size() - command.size() - after.size());
    ASSERT_LE(kept.size(), ahead.size()) << shown(all);
    EXPECT_EQ(shown(ahead.substr(ahead.size() - kept.size())), shown(kept)) << "what arrived of the line typed ahead";
    EXPECT_EQ(shown(all.substr(all.size() - after.size())), shown(after));
    EXPECT_FALSE(any_key_pressed());
}

std::vector<command_case> command_cases() {
    std::vector<command_case> cases;
    for (const char *speed : {"unlimited", "real_speed"})
        for (int apart : {3, 12, 40})
            for (const char *command : {"FOR I=1 TO 500:NEXT I", "LIST", "WAIT"}) cases.push_back({speed, apart, command});
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Typing, KeyboardProbeRomLongCommand, ::testing::ValuesIn(command_cases()),
                         [](const ::testing::TestParamInfo<command_case> &tested) {
                             const command_case &c = tested.param;
                             return std::string(c.speed) + "_" + std::to_string(c.apart_ms) + "ms_" +
                                    std::string(c.command).substr(0, std::string(c.command).find(' '));
                         });

// ---- Programs that read the keyboard while they run ----
//
// The keyboard-function loop with statements of three weights: about 14,500
// clocks a pass ("K"), and with a statement of 169,000 ("M") or 1,870,000
// ("H", 554 ms). A key the PC lets go before the program looks is held for it.

const char *const loops[] = {"K", "M", "H"};

// Events of `text` typed in `style`, starting `at`.
std::vector<pc_event> events_from(microseconds at, const std::string &text, const typing_style &style) {
    std::vector<pc_event> events = events_of(text, style);
    for (pc_event &e : events) e.at += at;
    return events;
}
std::vector<pc_event> operator+(std::vector<pc_event> a, const std::vector<pc_event> &b) {
    a.insert(a.end(), b.begin(), b.end());
    std::stable_sort(a.begin(), a.end(), [](const pc_event &x, const pc_event &y) { return x.at < y.at; });
    return a;
}

// A person's pace: each key down 117 ms, one every 335 ms.
const typing_style person{"person", milliseconds{20}, milliseconds{117}, microseconds{0}, milliseconds{335}};

struct loop_case {
    const char *speed;
    const char *loop;
};
void PrintTo(const loop_case &c, std::ostream *out) { *out << c.speed << " " << c.loop; }
std::vector<loop_case> loop_cases() {
    std::vector<loop_case> cases;
    for (const char *speed : {"unlimited", "real_speed"})
        for (const char *loop : loops) cases.push_back({speed, loop});
    return cases;
}
std::string loop_case_name(const ::testing::TestParamInfo<loop_case> &tested) {
    return std::string(tested.param.speed) + "_" + tested.param.loop;
}

class KeyboardProbeRomLoop : public KeyboardProbeRom, public ::testing::WithParamInterface<loop_case> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KeyboardProbeRom::SetUp());
        if (std::string(GetParam().speed) == "real_speed") {
            ASSERT_NO_FATAL_FAILURE(at_real_speed());
        }
    }
    std::string line() const { return std::string(GetParam().loop) + "\r"; }
    // Types the loop's line and runs until the loop runs.
    void start_loop() {
        type(events_of(line(), typed_apart(milliseconds{12})), typed().size() + line().size());
        ASSERT_EQ(ram(at_prompt), 0) << "the loop runs";
    }
};

TEST_P(KeyboardProbeRomLoop, GetsEveryKeyAPersonTypes) {
    const std::string keys = "pressingk";
    type(events_of(line(), typed_apart(milliseconds{12})) + events_from(milliseconds{300}, keys, person),
         line().size() + keys.size());
    EXPECT_EQ(shown(typed()), shown(line() + keys));
    EXPECT_FALSE(any_key_pressed());
}

// A key held 2 s repeats as the ROM repeats it in the loop: after 100
// changes of vertical blanking (50 frames of 67,608 clocks), then every 10,
// each seen where the loop looks often enough; at unlimited speed it is let
// go long before, once the machine has held it 100 ms longer than the PC.
TEST_P(KeyboardProbeRomLoop, AKeyHeldTwoSecondsRepeatsAsTheRomRepeatsIt) {
    ASSERT_NO_FATAL_FAILURE(start_loop());
    // Pressed as the heavy statement begins, so that the program's next look is a statement away.
    if (std::string(GetParam().loop) != "K") {
        unsigned polls = word(poll_count);
        for (uint64_t quiet = 0, clocks = 0; quiet < 20000 && clocks < 30 * 3375000ull; clocks += 100) {
            run_clocks(100);
            quiet = word(poll_count) == polls ? quiet + 100 : 0;
            polls = word(poll_count);
        }
    }
    const size_t before = typed().size();
    std::atomic<bool> pressed{false}, holding{true};
    const auto start = std::chrono::steady_clock::now();
    std::thread typist([&] {
        deliver({microseconds{0}, KEY_K, true});
        pressed = true;
        std::this_thread::sleep_for(milliseconds{2000});
        deliver({microseconds{0}, KEY_K, false});
        holding = false;
    });
    // The machine waits for the press, so that it comes where it was meant to.
    while (!pressed) std::this_thread::yield();
    uint64_t clocks = 0, down_clocks = 0;
    auto down = [] { return peek(mem_lpen_table, 11 * interf_key_table_stride) != 0; };
    while (holding || any_key_pressed() || interf_key_queued() != 0) {
        run_clocks(1000);
        clocks += 1000;
        if (down()) down_clocks += 1000;
        if (clocks > 40 * 3375000ull) break;
    }
    typist.join();
    const double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run_until_settled(before + 1);
    const std::string held = typed().substr(before);
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held, std::string(held.size(), 'k'));
    const uint64_t first_repeat = 100 * 67608 / 2, between = 10 * 67608 / 2;
    const size_t repeats = down_clocks <= first_repeat ? 0 : 1 + (down_clocks - first_repeat) / between;
    if (std::string(GetParam().loop) == "K") {
        EXPECT_NEAR(static_cast<double>(held.size()), static_cast<double>(1 + repeats), 1.0)
            << down_clocks << " clocks down";
    } else {
        EXPECT_EQ(held, "k") << "a look every statement sees too few changes to repeat";
    }
    const double machine_s = static_cast<double>(clocks) / 3375000.0;
    if (std::string(GetParam().speed) == "unlimited" && machine_s >= 3 * real_s) {
        EXPECT_EQ(held, "k") << machine_s << " s of the machine's time in " << real_s << " s";
    }
}

// A tap of BREAK (RIGHT CTRL) or of CTRL+C stops the program, however seldom it looks.
TEST_P(KeyboardProbeRomLoop, ABreakTapStopsIt) {
    struct tap {
        int modifier, code;
        milliseconds hold;
        char logged;
    };
    const tap taps[] = {{0, KEY_RCONTROL, milliseconds{30}, '\x81'},
                        {0, KEY_RCONTROL, milliseconds{100}, '\x81'},
                        {KEY_LCONTROL, KEY_C, milliseconds{30}, '\x03'}};
    for (const tap &t : taps) {
        ASSERT_NO_FATAL_FAILURE(start_loop());
        const size_t before = typed().size();
        std::vector<pc_event> events;
        if (t.modifier != 0) events.push_back({microseconds{0}, t.modifier, true});
        events.push_back({milliseconds{5}, t.code, true});
        events.push_back({milliseconds{5} + t.hold, t.code, false});
        if (t.modifier != 0) events.push_back({milliseconds{10} + t.hold, t.modifier, false});
        type(events, before + 1);
        EXPECT_EQ(ram(at_prompt), 1) << "held " << t.hold.count() << " ms";
        EXPECT_EQ(shown(typed().substr(before)), shown(std::string(1, t.logged)));
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, KeyboardProbeRomLoop, ::testing::ValuesIn(loop_cases()), loop_case_name);

// ---- Keystroke files whatever runs between their lines ----

std::string with_newlines(std::string text) {
    for (char &c : text)
        if (c == '\r') c = '\n';
    return text;
}

class KeyboardProbeRomFileAround : public KeyboardProbeRom, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KeyboardProbeRom::SetUp());
        if (std::string(GetParam()) == "real_speed") {
            ASSERT_NO_FATAL_FAILURE(at_real_speed());
        }
    }
    void type_file(const std::string &text) {
        write_file("typed.txt", with_newlines(text));
        ASSERT_EQ(interf_key_redirect_from_file("typed.txt"), 0);
        for (uint64_t ms = 0; ms < 600000 && interf_key_file_is_open(); ++ms) run_clocks(clocks_per_ms);
        run_until_settled(text.size());
        EXPECT_FALSE(interf_key_file_is_open());
    }
};

TEST_P(KeyboardProbeRomFileAround, LinesAfterAForLoopAreWhole) {
    const std::string text = "10 PRINT \"A\"\rFOR I=1 TO 300:NEXT I\r120 PRINT \"B\"\r130 PRINT \"C\"\rLIST\r";
    type_file(text);
    EXPECT_EQ(shown(typed()), shown(text));
}

// The file's keys are the program's: the first after the line that starts
// it once the file's wait is up, the rest of that line one a statement.
TEST_P(KeyboardProbeRomFileAround, AProgramReadsTheFilesKeysEachOnce) {
    const bool real_speed = std::string(GetParam()) == "real_speed";
    for (const char *loop : loops) {
        if (real_speed && std::string(loop) == "H") continue;  // 554 ms a statement: a minute
        const std::string text = std::string(loop) + "\rabcdefghijklmnopqrstuvwxyz";
        const size_t before = typed().size();
        type_file(text);
        EXPECT_EQ(shown(typed().substr(before)), shown(text)) << loop;
        EXPECT_EQ(ram(at_prompt), 0) << "the program still runs";
        deliver({microseconds{0}, KEY_RCONTROL, true});
        deliver({microseconds{0}, KEY_RCONTROL, false});
        for (uint64_t ms = 0; ms < 30000 && ram(at_prompt) != 1; ++ms) run_clocks(clocks_per_ms);
        ASSERT_EQ(ram(at_prompt), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, KeyboardProbeRomFileAround, ::testing::Values("unlimited", "real_speed"),
                         [](const ::testing::TestParamInfo<const char *> &tested) { return tested.param; });

// Doubled letters typed as a paste tool types them at 3 ms a key: each key
// 1.5 ms down, the next pressed 1 ms after the release.
const typing_style xdotool_3ms{"xdotool_3ms", microseconds{100}, microseconds{1500}, microseconds{0}, microseconds{2500}};

class KeyboardProbeRomDoubled : public KeyboardProbeRom, public ::testing::WithParamInterface<const char *> {};

TEST_P(KeyboardProbeRomDoubled, DoubledLettersArriveDoubled) {
    if (std::string(GetParam()) == "real_speed") {
        ASSERT_NO_FATAL_FAILURE(at_real_speed());
    }
    const std::string text = "10 REM Mississippi 1100 zz OOK\rPRINT 33\rKEY\rbookkeeper\x03";
    type(events_of(text, xdotool_3ms), text.size());
    EXPECT_EQ(shown(typed()), shown(text));
    EXPECT_FALSE(any_key_pressed());
}
INSTANTIATE_TEST_SUITE_P(Speeds, KeyboardProbeRomDoubled, ::testing::Values("unlimited", "real_speed"),
                         [](const ::testing::TestParamInfo<const char *> &tested) { return tested.param; });

// Sixty lines from a keystroke file, a command after every tenth (a direct
// one, FOR, a printing loop, an error, LIST): each arrives whole at both
// speeds, and at real speed the file types at least 20 characters a second
// of the machine's time.
TEST_P(KeyboardProbeRomKeystrokeFile, SixtyLinesWithCommandsAmongThem) {
    const bool real_speed = std::string(GetParam()) == "real_speed";
    if (real_speed) {
        ASSERT_NO_FATAL_FAILURE(at_real_speed());
    }
    std::string text;
    for (int n = 1; n <= 60; ++n) {
        text += std::to_string(10 * n) + " REM L_" + std::to_string(n) + "\r";
        static const char *const between[] = {"PRINT 10", "FOR I=1 TO 300:NEXT I", "G 40", "ERROR", "LIST", "PRINT 60"};
        if (n % 10 == 0) text += std::string(between[n / 10 - 1]) + "\r";
    }
    std::string file_text = text;
    for (char &c : file_text)
        if (c == '\r') c = '\n';
    write_file("typed.txt", file_text);
    ASSERT_EQ(interf_key_redirect_from_file("typed.txt"), 0);
    uint64_t clocks = 0;
    for (; clocks < 120 * 3375000ull && interf_key_file_is_open(); clocks += 3375) run_clocks(3375);
    run_until_settled(text.size());
    EXPECT_FALSE(interf_key_file_is_open());
    EXPECT_EQ(shown(typed()), shown(text));
    const double seconds = static_cast<double>(clocks) / 3375000.0;
    const double per_second = static_cast<double>(text.size()) / seconds;
    std::printf("%s: %zu characters in %.2f s of the machine's time: %.1f a second\n", GetParam(), text.size(),
                seconds, per_second);
    if (real_speed) {
        EXPECT_GE(per_second, 20.0);
    }
}

// Typing is paced in the machine's own time: a line pasted at once is taken
// at a steady rate, doubled letters included.
TEST_F(KeyboardProbeRom, APastedLineIsTakenAtTheMachinesPace) {
    const std::string text = "5 REM Mississippi Hall\r";
    std::thread typist([&] {
        for (const pc_event &e : events_of(text, paste)) deliver(e);
    });
    typist.join();
    uint64_t clocks = 0;
    for (; clocks < 30 * 3375000ull && word(typed_count) < text.size(); clocks += 3375) run_clocks(3375);
    EXPECT_EQ(shown(typed()), shown(text));
    // About 20 ms a character: the screen refresh finds the key, the ROM
    // probes it 80 times once it is up and then searches all the keys.
    const double ms_per_char = static_cast<double>(clocks) / 3375.0 / static_cast<double>(text.size());
    std::printf("%.1f ms of the machine's time a character\n", ms_per_char);
    EXPECT_LT(ms_per_char, 220.0);
}

// 10,000 keys queued at once at real speed (500 numbered lines of 20): the
// machine takes them in order at its own pace, with speed emulation switched
// off part way to finish in a test's time; nothing is lost or made up, and
// the queue's memory is given back.
TEST_F(KeyboardProbeRom, AFloodOfKeysWaitsInOrder) {
    std::string text;
    for (int n = 0; n < 500; ++n) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%03d REM %c%c%c%c%c%c%c%c%c%c%c\r", n, 'a' + n % 26,
                      'a' + (n + 1) % 26, 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j');
        text += buffer;
    }
    ASSERT_EQ(text.size(), 10000u);
    ASSERT_NO_FATAL_FAILURE(at_real_speed());
    const std::vector<pc_event> events = events_of(text, paste);
    std::thread typist([&] {
        for (const pc_event &e : events) deliver(e);
    });
    typist.join();
    for (uint64_t ms = 0; ms < 60000 && word(typed_count) < 60; ++ms) run_clocks(clocks_per_ms);
    ASSERT_GE(word(typed_count), 60u);
    EXPECT_EQ(shown(typed()), shown(text.substr(0, typed().size())));
    EXPECT_GT(interf_key_queued(), 10000u);

    interf_signal_event(interf_speedtoggle_flag);
    run_clocks(4);
    ASSERT_EQ(do_throttle.load(), 0);
    for (uint64_t ms = 0; ms < 3000000 && word(typed_count) < text.size(); ++ms) run_clocks(clocks_per_ms);
    run_until_settled(text.size());
    EXPECT_EQ(typed().size(), text.size());
    EXPECT_TRUE(typed() == text) << "first difference at "
                                 << std::mismatch(text.begin(), text.end(), typed().begin()).first - text.begin();
    EXPECT_EQ(interf_key_queued(), 0u);
}

// A tap of PAGE UP, its press and release in one pass, resets the machine as
// a long press does, at both speeds.
class KeyboardProbeRomReset : public KeyboardProbeRom, public ::testing::WithParamInterface<const char *> {
protected:
    void type_and_wait(const std::string &text) {
        type(events_of(text, tapped_30ms), typed().size() + text.size());
    }
    struct after_reset {
        unsigned typed_count, cursor;
        uint8_t ready, held_key, at_prompt;
        bool operator==(const after_reset &) const = default;
    };
    static after_reset state() {
        return {word(typed_count), word(cursor), ram(ready), ram(held_key), ram(at_prompt)};
    }
};

TEST_P(KeyboardProbeRomReset, ATapResetsAsALongPressDoes) {
    if (std::string(GetParam()) == "real_speed") {
        ASSERT_NO_FATAL_FAILURE(at_real_speed());
    }
    type_and_wait("ab");
    ASSERT_EQ(typed(), "ab");
    interf_key_lowlevel_react(KEY_PGUP);
    run_clocks(50 * clocks_per_ms);
    interf_key_lowlevel_react(KEY_PGUP | 0x80);
    run_clocks(200 * clocks_per_ms);
    const after_reset long_press = state();
    EXPECT_EQ(long_press.typed_count, 0u);
    EXPECT_EQ(long_press.ready, rom_ready);

    for (int tap = 0; tap < 8; ++tap) {
        type_and_wait("cd");
        ASSERT_EQ(typed(), "cd") << "tap " << tap;
        interf_key_lowlevel_react(KEY_PGUP);
        interf_key_lowlevel_react(KEY_PGUP | 0x80);
        run_clocks(200 * clocks_per_ms);
        EXPECT_TRUE(state() == long_press) << "tap " << tap << ": " << state().typed_count << " characters kept";
    }
}
INSTANTIATE_TEST_SUITE_P(Speeds, KeyboardProbeRomReset, ::testing::Values("unlimited", "real_speed"),
                         [](const ::testing::TestParamInfo<const char *> &tested) { return tested.param; });

}  // namespace
