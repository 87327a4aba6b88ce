#include <allegro.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>
#include <set>
#include <sstream>
#include <utility>
#include <string>
#include <tuple>
#include <vector>

#include "host/interf_key.h"
#include "interf_fixture.h"
#include "param_names.h"

namespace interf_test {
namespace {

using key_set = std::set<int>;

// The events of typing `text`: each capital between a press and a release of SHIFT.
std::string taps(const std::string &text) {
    std::string events;
    for (char c : text) {
        const bool capital = c >= 'A' && c <= 'Z';
        const std::string name = c == ' ' ? "space" : c == '\n' ? "enter" : std::string(1, capital ? c + 32 : c);
        events += capital ? "+shift +" + name + " -" + name + " -shift " : "+" + name + " -" + name + " ";
    }
    return events;
}

// The interface with the three light-pen tables and the two scan counters
// wired, as the netlist wires them; the test plays the CRT controller.
class Keyboard : public HeadlessInterf {
protected:
    std::vector<uint8_t> pressed_table = std::vector<uint8_t>(0x4000);
    std::vector<uint8_t> feedback = std::vector<uint8_t>(0x4000);
    std::vector<uint8_t> feedrfsh = std::vector<uint8_t>(0x4000);
    uint32_t cnt_lpen = 0, cnt_update = 0;

    void SetUp() override {
        HeadlessInterf::SetUp();
        record->pins8[interf_pin8_lpen_table] = pressed_table.data();
        record->pins8[interf_pin8_lpen_feedback] = feedback.data();
        record->pins8[interf_pin8_lpen_feedrfsh] = feedrfsh.data();
        record->pins32[interf_pin32_cnt_lpen] = &cnt_lpen;
        record->pins32[interf_pin32_cnt_update] = &cnt_update;
    }
    void TearDown() override {
        for (int code = 0; code < KEY_MAX; ++code) key[code] = 0;
        HeadlessInterf::TearDown();
    }

    // The PC keys down are exactly `codes`; the keyboard callback flags the change; one pass.
    void hold(std::initializer_list<int> codes, uint16_t count = 4) {
        for (int code = 0; code < KEY_MAX; ++code) key[code] = 0;
        for (int code : codes) key[code] = -1;  // the driver's value for a key that is down
        interf_signal_event(interf_key_lowcall_flag);
        pass(count);
    }
    void pass(uint16_t count = 4) { interf_cycle(record, count, 1, 0); }

    key_set pressed() const {
        key_set keys;
        for (int k = 0; k < interf_key_count; ++k)
            if (pressed_table[k * interf_key_table_stride] != 0) keys.insert(k);
        return keys;
    }
    static key_set wanted() {
        key_set keys;
        for (int k = 0; k < interf_key_count; ++k)
            if (interf_key_wanted(k) & 1) keys.insert(k);
        return keys;
    }
    // The machine's scan has seen key k (one update-cycle strobe at its address).
    void see(int k) {
        feedrfsh[k * interf_key_table_stride] = 1;
        ++cnt_update;
    }
    // B tapped twice; the machine decodes the first, which goes up.
    void b_twice_the_first_decoded() {
        for (const auto &[code, down] : parse_events("+b -b +b -b")) pc_event(code, down);
        pass(200);
        for (int look = 0; look < 2; ++look) {
            see(2);
            pass(200);
        }
        ASSERT_EQ(pressed(), key_set{});
    }
    // `count` idle polls of the machine's key routine (a read of R16, no update
    // cycle) `apart` clocks apart, each after a pass, with looks every 200 clocks.
    void idle_polls(int count, uint32_t apart) {
        for (int i = 0; i < count; ++i) {
            ++cnt_lpen;
            for (uint32_t t = 0; t < apart; t += 200) pass(200);
        }
    }

    // Runs passes while the test plays a machine that scans the keyboard: after
    // each pass it has seen every pressed key and read the light-pen and update
    // registers once more. Returns each new set of keys that went down, in order.
    std::vector<key_set> type_with_scanning_machine(int passes) {
        std::vector<key_set> typed;
        key_set before;
        for (int i = 0; i < passes; ++i) {
            pass();
            const key_set now = pressed();
            if (!now.empty() && now != before) typed.push_back(now);
            before = now;
            for (int k : now) see(k);
            ++cnt_lpen;
            ++cnt_update;
        }
        return typed;
    }

    // One PC key event as the keyboard driver makes it: its key state array first, then the callback.
    static void pc_event(int code, bool down) {
        key[code] = down ? -1 : 0;
        interf_key_lowlevel_react(down ? code : code | 0x80);
    }
    // Events written "+a -a +shift -shift" (names: letters, digits, shift, space, enter, ctrl, break).
    static std::vector<std::pair<int, bool>> parse_events(const std::string &text) {
        std::vector<std::pair<int, bool>> events;
        std::istringstream words(text);
        for (std::string word; words >> word;) {
            const std::string name = word.substr(1);
            int code = name == "shift"   ? KEY_LSHIFT
                       : name == "space" ? KEY_SPACE
                       : name == "enter" ? KEY_ENTER
                       : name == "ctrl"  ? KEY_LCONTROL
                       : name == "break" ? KEY_RCONTROL
                                         : -1;
            if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') code = KEY_A + (name[0] - 'a');
            if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') code = KEY_0 + (name[0] - '0');
            EXPECT_GE(code, 0) << word;
            events.emplace_back(code, word[0] == '+');
        }
        return events;
    }
    // A machine that scans its keyboard slowly, as a ROM does through the
    // light pen: one key every `clocks_per_key` clocks (an update cycle, with
    // its strobe at a pressed key, and a light-pen read), then a rest.
    // A key down in a scan and up in the scan before types its character,
    // a capital when SHIFT is down in the same scan; "_" for a key with none.
    struct scanning_machine {
        uint32_t clocks_per_key = 250;  // a scan of 16000 clocks
        uint32_t rest_clocks = 84000;   // one begins every 100000 clocks (30 ms at 3.375 MHz)
        uint64_t elapsed = 0;
        int next_key = 0;
        key_set now, before;
        std::string typed;
    } machine;

    static char char_of(int k, bool shift) {
        if (k == 0) return shift ? '`' : '@';
        if (k >= 1 && k <= 26) return static_cast<char>((shift ? 'A' : 'a') + k - 1);
        if (k >= 32 && k <= 41) return static_cast<char>('0' + k - 32);
        if (k == interf_key_bee_space) return ' ';
        if (k == interf_key_bee_return) return '\n';
        return '_';
    }
    void machine_step(uint32_t clocks) {
        scanning_machine &m = machine;
        m.elapsed += clocks;
        for (;;) {
            const uint32_t due = m.next_key < 0 ? m.rest_clocks : m.clocks_per_key;
            if (m.elapsed < due) return;
            m.elapsed -= due;
            if (m.next_key < 0) {
                m.next_key = 0;
                continue;
            }
            const int k = m.next_key++;
            const size_t cell = static_cast<size_t>(k * interf_key_table_stride);
            ++cnt_lpen;
            ++cnt_update;
            if (pressed_table[cell] != 0) {
                ++feedrfsh[cell];
                m.now.insert(k);
            }
            if (m.next_key < interf_key_count) continue;
            for (int key_down : m.now)
                if (key_down != interf_key_bee_shift && m.before.count(key_down) == 0)
                    m.typed += char_of(key_down, m.now.count(interf_key_bee_shift) != 0);
            m.before = m.now;
            m.now.clear();
            m.next_key = -1;
        }
    }
    // Passes of 4 clocks for `clocks`, the machine scanning beside them.
    void run(uint64_t clocks) {
        for (uint64_t done = 0; done < clocks; done += 4) {
            pass();
            machine_step(4);
        }
    }
    // Runs until no key is down or queued for at least two whole scans (or the clocks are spent).
    void run_until_quiet(uint64_t max_clocks = 20000000) {
        uint64_t quiet = 0;
        for (uint64_t done = 0; done < max_clocks && quiet < 200000; done += 1000) {
            run(1000);
            quiet = interf_key_queued() == 0 && pressed().empty() ? quiet + 1000 : 0;
        }
    }

    std::string write_file(const char *name, const std::string &bytes) {
        const std::string path = (scratch.path() / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

constexpr int shift = KEY_LSHIFT;
constexpr int bee_shift = interf_key_bee_shift;

// The PC's clock, standing still unless a test moves it.
std::chrono::steady_clock::time_point fake_now{};
std::chrono::steady_clock::time_point fake_clock() { return fake_now; }

struct map_case {
    const char *what;
    std::vector<std::vector<int>> steps;  // PC keys down at each change, in order
    key_set bee_keys;                      // Microbee keys the PC asks for after the last change
};

const map_case map_cases[] = {
    {"a", {{KEY_A}}, {1}},
    {"shift+a", {{shift, KEY_A}}, {1, bee_shift}},
    {"right shift+z", {{KEY_RSHIFT, KEY_Z}}, {26, bee_shift}},
    {"shift alone", {{shift}}, {bee_shift}},
    {"2", {{KEY_2}}, {34}},
    {"shift+2 is @", {{shift, KEY_2}}, {0}},
    {"6", {{KEY_6}}, {38}},
    {"shift+6 is ^", {{shift, KEY_6}}, {30}},
    {"7", {{KEY_7}}, {39}},
    {"shift+7 is &", {{shift, KEY_7}}, {38, bee_shift}},
    {"8", {{KEY_8}}, {40}},
    {"shift+8 is *", {{shift, KEY_8}}, {42, bee_shift}},
    {"9", {{KEY_9}}, {41}},
    {"shift+9 is (", {{shift, KEY_9}}, {40, bee_shift}},
    {"0 gives 0 with SHIFT", {{KEY_0}}, {32, bee_shift}},
    {"shift+0 is )", {{shift, KEY_0}}, {41, bee_shift}},
    {"semicolon", {{KEY_COLON}}, {43}},
    {"shift+semicolon is :", {{shift, KEY_COLON}}, {42}},
    {"quote", {{KEY_QUOTE}}, {39, bee_shift}},
    {"shift+quote is a double quote", {{shift, KEY_QUOTE}}, {34, bee_shift}},
    {"equals", {{KEY_EQUALS}}, {45, bee_shift}},
    {"shift+equals is +", {{shift, KEY_EQUALS}}, {43, bee_shift}},
    {"minus", {{KEY_MINUS}}, {45}},
    {"shift+minus is the underscore, SHIFT+DEL", {{shift, KEY_MINUS}}, {interf_key_bee_del, bee_shift}},
    {"minus then shift", {{KEY_MINUS}, {KEY_MINUS, shift}}, {45, bee_shift}},
    {"shift+minus then shift up", {{shift, KEY_MINUS}, {KEY_MINUS}}, {}},
    {"backquote", {{KEY_TILDE}}, {0, bee_shift}},
    {"shift+backquote is ~", {{shift, KEY_TILDE}}, {30, bee_shift}},
    // A composed key keeps the Microbee key of its own press when shift changes.
    {"2 then shift", {{KEY_2}, {KEY_2, shift}}, {34}},
    {"shift+2 then shift up", {{shift, KEY_2}, {KEY_2}}, {0}},
    {"shift+2, shift up and down again", {{shift, KEY_2}, {KEY_2}, {KEY_2, shift}}, {0}},
    {"shift+7 then shift up", {{shift, KEY_7}, {KEY_7}}, {38}},
    {"0 then shift", {{KEY_0}, {KEY_0, shift}}, {32, bee_shift}},
    {"quote then shift", {{KEY_QUOTE}, {KEY_QUOTE, shift}}, {39, bee_shift}},
    {"backquote then shift", {{KEY_TILDE}, {KEY_TILDE, shift}}, {0, bee_shift}},
    {"shift+9 then shift up", {{shift, KEY_9}, {KEY_9}}, {40}},
    {"shift+semicolon then shift up", {{shift, KEY_COLON}, {KEY_COLON}}, {42}},
    {"key released between", {{shift, KEY_2}, {shift}, {KEY_2}}, {34}},
    {"two composed keys", {{KEY_8, KEY_EQUALS}}, {40, 45, bee_shift}},
};

class KeyboardComposed : public Keyboard, public ::testing::WithParamInterface<map_case> {};

TEST_P(KeyboardComposed, FollowsTheShiftStateOfItsPress) {
    const map_case &c = GetParam();
    interf_speed_emu_on = 1;  // keys held on the PC stay down, as at real speed
    for (const std::vector<int> &step : c.steps) {
        for (int code = 0; code < KEY_MAX; ++code) key[code] = 0;
        for (int code : step) key[code] = -1;
        interf_signal_event(interf_key_lowcall_flag);
        pass();
    }
    EXPECT_EQ(wanted(), c.bee_keys);
    // Once a machine has scanned the changes before, the light-pen table holds the wanted keys.
    run_until_quiet(2000000);
    EXPECT_EQ(pressed(), c.bee_keys);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyboardComposed, ::testing::ValuesIn(map_cases), name_from_what());

struct direct_case {
    const char *what;
    int pc;
    int bee;  // -1: nothing
};
const direct_case direct_cases[] = {
    {"A", KEY_A, 1},
    {"M", KEY_M, 13},
    {"Z", KEY_Z, 26},
    {"open brace", KEY_OPENBRACE, 27},
    {"backslash", KEY_BACKSLASH, 28},
    {"close brace", KEY_CLOSEBRACE, 29},
    {"Del", KEY_DEL, 31},
    {"1", KEY_1, 33},
    {"3", KEY_3, 35},
    {"4", KEY_4, 36},
    {"5", KEY_5, 37},
    {"comma", KEY_COMMA, 44},
    {"stop", KEY_STOP, 46},
    {"slash", KEY_SLASH, 47},
    {"Esc", KEY_ESC, 48},
    {"Backspace", KEY_BACKSPACE, 49},
    {"Tab", KEY_TAB, 50},
    {"AltGr", KEY_ALTGR, 51},
    {"Enter", KEY_ENTER, 52},
    {"Caps Lock", KEY_CAPSLOCK, 53},
    {"right Control", KEY_RCONTROL, 54},
    {"space", KEY_SPACE, 55},
    {"left Control", KEY_LCONTROL, 57},
    {"F1 presses nothing", KEY_F1, -1},
    {"pad 1 presses nothing", KEY_1_PAD, -1},
    {"pad Enter presses nothing", KEY_ENTER_PAD, -1},
    {"Alt presses nothing", KEY_ALT, -1},
    {"Up presses nothing", KEY_UP, -1},
};

class KeyboardDirect : public Keyboard, public ::testing::WithParamInterface<direct_case> {};

TEST_P(KeyboardDirect, PressesOneMicrobeeKey) {
    const direct_case &c = GetParam();
    hold({c.pc});
    EXPECT_EQ(wanted(), c.bee < 0 ? key_set{} : key_set{c.bee});
    EXPECT_EQ(pressed(), c.bee < 0 ? key_set{} : key_set{c.bee});
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyboardDirect, ::testing::ValuesIn(direct_cases), name_from_what());

TEST_F(Keyboard, AKeyGoesUpOnceDecodedAndDownAgainOnceSeenUp) {
    ASSERT_EQ(start(), 0);  // a look at the keys every 200 clocks
    feedrfsh[2 * 16] = 7;   // a stale count is cleared by the press
    hold({KEY_B});
    EXPECT_EQ(feedrfsh[2 * 16], 0);
    hold({});
    pass(200);
    ASSERT_EQ(pressed(), key_set{2});
    see(2);  // found
    ++cnt_update;
    pass(200);
    for (int look = 0; look < 1000; ++look) pass(200);
    EXPECT_EQ(pressed(), key_set{2});
    see(2);  // found still held: decoded
    ++cnt_update;
    pass(200);
    EXPECT_EQ(pressed(), key_set{});
    EXPECT_EQ(interf_key_keydown, 0);

    // B again at once waits until the machine has probed for four scans'
    // worth of update cycles since it went up; C, another key, does not.
    hold({KEY_B});
    hold({});
    hold({KEY_C});
    hold({});
    EXPECT_EQ(pressed(), key_set{});
    cnt_update = 255;
    pass(200);
    EXPECT_EQ(pressed(), key_set{});
    cnt_update = 1;
    pass(200);
    EXPECT_EQ(pressed(), key_set{2});
    // C waits for B to be decoded, and then goes down at once.
    for (int look = 0; look < 2; ++look) {
        see(2);
        pass(200);
    }
    EXPECT_EQ(pressed(), key_set{3});
}

// The machine's BASIC after a key goes up: it probes it and misses, then,
// holding no key, makes its idle polls: two of them, and the key may go down again.
TEST_F(Keyboard, AKeyGoesDownAgainOnceTheKeyRoutineIdlesAfterMissingIt) {
    ASSERT_EQ(start(), 0);
    ASSERT_NO_FATAL_FAILURE(b_twice_the_first_decoded());
    // The read after its decoding, with no probe since: not yet.
    idle_polls(3, 992);
    EXPECT_EQ(pressed(), key_set{});
    cnt_update = 80;
    pass(200);
    idle_polls(1, 992);
    EXPECT_EQ(pressed(), key_set{});
    idle_polls(1, 992);
    EXPECT_EQ(pressed(), key_set{2});
}

TEST_F(Keyboard, AKeyGoesDownAgainAfterAWaitForAMachineThatDoesNotProbe) {
    ASSERT_EQ(start(), 0);
    ASSERT_NO_FATAL_FAILURE(b_twice_the_first_decoded());
    // 1 s at 3.375 MHz after it went up: a look 200 clocks short, then the look at it.
    for (int look = 0; look < 16874; ++look) pass(200);
    EXPECT_EQ(pressed(), key_set{});
    pass(200);
    EXPECT_EQ(pressed(), key_set{2});
}

TEST_F(Keyboard, ShiftAndCtrlStayAsAtTheKeysPressUntilItIsDecoded) {
    ASSERT_EQ(start(), 0);
    // SHIFT let go before its letter was seen; then CTRL pressed onto a
    // letter still waiting: each letter is decoded with the state of its press.
    for (const auto &[code, down] : parse_events("+shift +t -shift -t +a")) pc_event(code, down);
    pc_event(KEY_LCONTROL, true);
    pc_event(KEY_A, false);
    pass(200);
    EXPECT_EQ(pressed(), (key_set{20, bee_shift}));
    see(20);
    pass(200);
    EXPECT_EQ(pressed(), (key_set{20, bee_shift}));
    see(20);
    pass(200);
    EXPECT_EQ(pressed(), key_set{1});
    for (int look = 0; look < 2; ++look) {
        see(1);
        pass(200);
    }
    EXPECT_EQ(pressed(), key_set{interf_key_bee_ctrl});
    pc_event(KEY_LCONTROL, false);
    pass(200);
    EXPECT_EQ(pressed(), key_set{});
}

// A key the machine does not decode is given up: never found, after 2 s and
// 25 passes of the screen refresh; found once, after the hold limit of 10 s.
// One look short of each, and at it.
struct give_up_case {
    const char *what;
    bool found_once;
    int looks;  // of 1000 clocks after the press
};
const give_up_case give_up_cases[] = {
    {"never found 2 s", false, 6750},
    {"found once 10 s", true, 33750},
};

class KeyboardGiveUp : public Keyboard, public ::testing::WithParamInterface<give_up_case> {};

TEST_P(KeyboardGiveUp, AKeyNeverDecodedIsHeldForTheMachineUntilItsLimit) {
    ASSERT_EQ(start(), 0);
    for (bool enough : {false, true}) {
        interf_key_use_pc_keyboard();
        for (const auto &[code, down] : parse_events("+b -b +c -c")) pc_event(code, down);
        pass(1000);
        ASSERT_EQ(pressed(), key_set{2});
        if (GetParam().found_once) see(2);
        // The screen refresh passes it and the machine probes other keys meanwhile.
        for (int look = 1; look < GetParam().looks; ++look) {
            feedback[2 * 16] = 1;
            cnt_update = 3;
            pass(1000);
        }
        if (enough) pass(1000);
        EXPECT_EQ(pressed(), enough ? key_set{3} : key_set{2}) << (enough ? "enough" : "just short");
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, KeyboardGiveUp, ::testing::ValuesIn(give_up_cases), name_from_what());

TEST_F(Keyboard, AKeyTheMachineHasFoundWaitsForItsSecondLookHoweverLong) {
    // A key found by a break check stays down while the program runs its
    // statement: the screen refresh passes it and other keys are probed.
    ASSERT_EQ(start(), 0);
    for (const auto &[code, down] : parse_events("+x -x +a -a")) pc_event(code, down);
    pass(200);
    see(24);
    cnt_update = 1;
    pass(200);
    for (int look = 0; look < 100000; ++look) {
        feedback[24 * 16] = 1;
        cnt_update = 5;
        pass(200);
    }
    EXPECT_EQ(pressed(), key_set{24});
    see(24);
    pass(200);
    EXPECT_EQ(pressed(), key_set{1});
}

// With speed emulation off, a key the PC holds stays down until the machine
// has decoded it, however long the machine runs ahead of the PC; given up
// undecoded, it still holds for the machine while the PC holds it.
TEST_F(Keyboard, AKeyThePcHoldsIsLetGoOnlyOnceTheMachineHasDecodedIt) {
    ASSERT_EQ(start(), 0);
    interf_key_real_clock = fake_clock;
    interf_speed_emu_on = 0;
    hold({KEY_A}, 200);
    for (int look = 0; look < 60000; ++look) pass(1000);  // 60 s of the machine's time, none of the PC's
    EXPECT_EQ(pressed(), key_set{1});
    pc_event(KEY_B, true);
    pass(200);
    EXPECT_EQ(pressed(), (key_set{1, 2})) << "A, given up, lets B go down; the PC still holds it";
    see(1);
    see(2);
    pass(200);
    see(1);
    see(2);
    pass(200);
    EXPECT_EQ(pressed(), key_set{2}) << "A decoded, and held far longer than on the PC";
    for (int look = 0; look < 340; ++look) pass(1000);
    EXPECT_EQ(pressed(), key_set{}) << "B decoded, and held 100 ms longer than on the PC";
    interf_key_real_clock = std::chrono::steady_clock::now;
}

TEST_F(Keyboard, UpdateCyclesThatFindAHeldKeyAreNoMissesForTheNext) {
    // The machine's BASIC probes only the key it holds until that goes up,
    // and only then finds the key pressed after it. Its hits at A are no
    // misses for B: B stays down, and C, typed after B, waits for it.
    ASSERT_EQ(start(), 0);
    interf_speed_emu_on = 1;
    hold({KEY_A});
    for (int look = 0; look < 2; ++look) {
        see(1);
        pass(200);
    }
    pc_event(KEY_B, true);
    pc_event(KEY_B, false);
    pc_event(KEY_C, true);
    pc_event(KEY_C, false);
    pass(200);
    ASSERT_EQ(pressed(), (key_set{1, 2}));
    // Each probe of A counted at one look, its strobe at the next.
    for (int probe = 0; probe < 1000; ++probe) {
        cnt_update = 1;
        pass(200);
        feedrfsh[1 * 16] = 1;
        pass(200);
    }
    EXPECT_EQ(pressed(), (key_set{1, 2}));
    hold({});
    for (int look = 0; look < 2; ++look) {
        see(2);
        pass(200);
    }
    EXPECT_EQ(pressed(), (key_set{1, 3}));
}

TEST_F(Keyboard, WithSpeedEmulationOffAHeldKeyIsLetGoOnceTheMachineHasHeldItLongerThanThePc) {
    ASSERT_EQ(start(), 0);
    interf_key_real_clock = fake_clock;
    // Looks 200 clocks apart from the press: the machine has held the key 100 ms
    // (337,500 clocks at 296 ns) longer than the PC's clock says, the last look before and the first after.
    struct round {
        int on;
        std::chrono::milliseconds real;
        int last_look_down;
    };
    const round rounds[] = {{0, std::chrono::milliseconds{0}, 1687},
                            {0, std::chrono::milliseconds{10}, 1856},
                            {1, std::chrono::milliseconds{0}, 100000}};
    for (const round &r : rounds) {
        interf_speed_emu_on = r.on;
        interf_key_use_pc_keyboard();
        hold({KEY_A}, 200);
        fake_now += r.real;
        int look = 0;
        for (; look < 2; ++look) {
            see(1);
            pass(200);
        }
        for (++look; look <= r.last_look_down; ++look) pass(200);
        EXPECT_EQ(pressed(), key_set{1}) << "speed emulation " << r.on << ", " << r.real.count() << " ms";
        pass(200);
        EXPECT_EQ(pressed(), r.on ? key_set{1} : key_set{}) << "speed emulation " << r.on << ", " << r.real.count() << " ms";
        // Let go on the PC and pressed again: typed again.
        hold({});
        cnt_update = 256;
        hold({KEY_A});
        EXPECT_EQ(pressed(), key_set{1});
        hold({});
        for (int i = 0; i < 2; ++i) {
            see(1);
            pass(200);
        }
        EXPECT_EQ(pressed(), key_set{});
    }
    interf_key_real_clock = std::chrono::steady_clock::now;
}

// The machine's BASIC after RETURN, played look by look (200 clocks): idle
// polls `apart` clocks apart (its editor 992, a command's break checks 10,000
// or a FOR loop's 4,240), or a scan of its keys by update cycles alone.
struct busy_machine {
    uint32_t apart = 0;  // 0: no idle polls
    bool scans = false;
    uint64_t t = 0;
};
class KeyboardAfterReturn : public Keyboard {
protected:
    busy_machine machine_state;
    void look() {
        busy_machine &m = machine_state;
        if (m.apart != 0 && (m.t + 200) / m.apart != m.t / m.apart) ++cnt_lpen;
        if (m.scans) {
            cnt_lpen += 3;
            cnt_update += 3;
        }
        m.t += 200;
        pass(200);
    }
    // RETURN typed at the prompt and decoded; the machine probes it up and
    // then runs as `m` says; `next` is typed at once.
    void return_then(const busy_machine &m, const char *next) {
        machine_state = m;
        for (const auto &[code, down] : parse_events("+enter -enter")) pc_event(code, down);
        idle_polls(9, 992);
        ASSERT_EQ(pressed(), key_set{interf_key_bee_return});
        for (int i = 0; i < 2; ++i) {
            see(interf_key_bee_return);
            pass(200);
        }
        ASSERT_EQ(pressed(), key_set{});
        cnt_update = 136;
        pass(200);
        for (const auto &[code, down] : parse_events(next)) pc_event(code, down);
    }
    // Looks until key k is down: how many, up to `limit`.
    int looks_until_down(int k, int limit) {
        int looks = 0;
        for (; looks < limit && pressed().count(k) == 0; ++looks) look();
        return looks;
    }
};

TEST_F(KeyboardAfterReturn, TheNextKeyWaitsForTheEditorsPolls) {
    ASSERT_EQ(start(), 0);
    return_then({992}, "+b -b");
    // Eight polls, the eighth counted once 512 clocks pass after it.
    const int looks = looks_until_down(2, 100000);
    EXPECT_GE(looks * 200, 7 * 992 + 512);
    EXPECT_LE(looks * 200, 8 * 992 + 512 + 400);
}

TEST_F(KeyboardAfterReturn, TheNextKeyWaits50msWhileTheMachineMakesBreakChecks) {
    ASSERT_EQ(start(), 0);
    for (uint32_t apart : {10000u, 4240u, 0u}) {
        interf_key_use_pc_keyboard();
        return_then({apart}, "+b -b");
        look();  // the wait begins
        // 168,750 clocks: the look before, and the look at it.
        for (int i = 0; i < 843; ++i) look();
        EXPECT_EQ(pressed(), key_set{}) << apart;
        look();
        EXPECT_EQ(pressed(), key_set{2}) << apart;
    }
}

TEST_F(KeyboardAfterReturn, AKeystrokeFilesNextLineWaits10s) {
    ASSERT_EQ(start(), 0);
    const std::string path = write_file("keys.txt", "\nb");
    ASSERT_EQ(interf_key_redirect_from_file(path.c_str()), 0);
    // Its first line waits as after RETURN: the editor polls.
    machine_state = {992};
    ASSERT_LT(looks_until_down(interf_key_bee_return, 100), 100);
    for (int i = 0; i < 2; ++i) {
        see(interf_key_bee_return);
        look();
    }
    cnt_update = 136;
    machine_state = {10000};
    look();
    // 33,750,000 clocks from the look that decoded RETURN: the look before, and the look at it.
    for (int i = 0; i < 168748; ++i) look();
    EXPECT_EQ(pressed(), key_set{});
    look();
    EXPECT_EQ(pressed(), key_set{2});
}

TEST_F(KeyboardAfterReturn, SoftwareThatScansItsKeysTakesTheNextKeyAtOnce) {
    ASSERT_EQ(start(), 0);
    // 512 update cycles with no key down and no idle poll.
    return_then({0, true}, "+b -b");
    // The 136 probes that missed RETURN count too: 376 more, 126 looks of three.
    EXPECT_EQ(looks_until_down(2, 1000), 126);
}

TEST_F(KeyboardAfterReturn, CtrlCombinationsAndBreakGoDownAtOnceAndKeysIntoAProgramOneAtATime) {
    ASSERT_EQ(start(), 0);
    return_then({10000}, "+b -b +c -c");
    ASSERT_EQ(looks_until_down(2, 1000), 845);
    for (int i = 0; i < 2; ++i) {
        see(2);
        look();
    }
    // c follows b once the program has seen b up: two break checks after it missed b.
    cnt_update = 136;
    const int looks = looks_until_down(3, 1000);
    EXPECT_GE(looks, 10000 / 200);
    EXPECT_LE(looks, 20000 / 200 + 4);
    for (int i = 0; i < 2; ++i) {
        see(3);
        look();
    }
    interf_key_use_pc_keyboard();
    return_then({10000}, "+ctrl +c -c -ctrl");
    look();
    EXPECT_EQ(pressed(), (key_set{3, interf_key_bee_ctrl}));
    interf_key_use_pc_keyboard();
    return_then({10000}, "+break -break");
    look();
    EXPECT_EQ(pressed(), key_set{interf_key_bee_break});
}

TEST_F(KeyboardAfterReturn, TheWaitBeginsOnceTheKeyIsSeenUp) {
    ASSERT_EQ(start(), 0);
    // RETURN twice, the machine silent after the first: the second goes down
    // once 1 s has passed since the first went up, and 50 ms after that.
    return_then({0}, "+enter -enter");
    int looks = looks_until_down(interf_key_bee_return, 100000);
    EXPECT_GE(looks * 200, 3375000 + 168750 - 800);
    EXPECT_LE(looks * 200, 3375000 + 168750 + 400);
}

// Keys pressed before the menu opened, their events still in the ring when
// it closes and the PC key still held: the machine's, typed once.
TEST_F(Keyboard, AKeyStillInTheRingAndHeldWhenTheMenuClosesIsTyped) {
    ASSERT_EQ(start(), 0);
    pc_event(KEY_A, true);
    interf_key_keep_for_menu(KEY_ESC);
    run(300000);
    pc_event(KEY_A, false);
    run_until_quiet();
    EXPECT_EQ(machine.typed, "a");
}

TEST_F(Keyboard, ARefreshPeriodOfZeroLooksAtTheKeysInEveryPass) {
    ASSERT_EQ(start(), 0);
    // A refresh period of 0 looks at the keys in every pass, the pass of the press included.
    interf_key_use_pc_keyboard();
    interf_key_rfsh_cycles = 0;
    hold({KEY_A});
    see(1);
    hold({});
    EXPECT_EQ(pressed(), key_set{1});
    see(1);
    pass();
    EXPECT_EQ(pressed(), key_set{});
}

struct queue_case {
    const char *what;
    std::string events;
    std::string typed;
};
const queue_case queue_cases[] = {
    {"doubled letters", taps("MISSISSIPPI"), "MISSISSIPPI"},
    {"capitals and small letters", taps("AABB aabb"), "AABB aabb"},
    {"words and a return", taps("The Quick\n"), "The Quick\n"},
    // SHIFT let go before the letter, as a fast typist does.
    {"shift up before the letter", "+shift +t -shift -t +h -h +shift +e -shift -e", "ThE"},
    // SHIFT held over several letters.
    {"shift over several letters", "+shift +a -a +b -b -shift +c -c +shift +d -d -shift", "ABcD"},
    // Letters rolled over: each in the order of its press.
    {"rolled over", "+a +b -a -b", "ab"},
    {"rolled over backwards", "+b +a -b -a", "ba"},
    {"rolled over thrice", "+s +o -s +s -o -s", "sos"},
    // Repeated presses of a held key are the driver's repeat, not more taps.
    {"driver repeats", "+a +a +a +a -a +b +b -b", "ab"},
    {"digits and enter", "+1 -1 +2 -2 +0 -0 +enter -enter", "120\n"},
    // Shift+2 is @ with SHIFT let go: SHIFT goes up, and a scan passes, before @ goes down.
    {"at signs around a 2", "+shift +2 -2 -shift +2 -2 +shift +2 -shift -2", "@2@"},
};
// Events all between two passes, a pass apart, 1 ms apart, or a third of a scan period apart.
const uint32_t queue_spacings[] = {0u, 4u, 3400u, 33000u};

class KeyboardQueue : public Keyboard, public ::testing::WithParamInterface<std::tuple<uint32_t, queue_case>> {};

TEST_P(KeyboardQueue, KeysTypedFasterThanTheScanReachItInOrderWithTheirShifts) {
    const auto &[spacing, c] = GetParam();
    ASSERT_EQ(start(), 0);
    for (const auto &[code, down] : parse_events(c.events)) {
        pc_event(code, down);
        run(spacing);
    }
    run_until_quiet();
    EXPECT_EQ(machine.typed, c.typed);
    EXPECT_EQ(pressed(), key_set{});
}

INSTANTIATE_TEST_SUITE_P(Typing, KeyboardQueue,
                         ::testing::Combine(::testing::ValuesIn(queue_spacings), ::testing::ValuesIn(queue_cases)),
                         [](const ::testing::TestParamInfo<std::tuple<uint32_t, queue_case>> &tested) {
                             return case_name(std::get<1>(tested.param).what) + "_" +
                                    std::to_string(std::get<0>(tested.param)) + "ClocksApart";
                         });

TEST_F(Keyboard, AHeldKeyStaysDownThroughTheDriversRepeats) {
    ASSERT_EQ(start(), 0);
    interf_speed_emu_on = 1;
    pc_event(KEY_LSHIFT, true);
    run(50000);
    pc_event(KEY_K, true);
    // A second of repeats at 25 Hz: K stays down all the while, and is typed once.
    for (int repeat = 0; repeat < 25; ++repeat) {
        for (int step = 0; step < 135; ++step) {
            run(1000);
            ASSERT_EQ(pressed(), (key_set{11, bee_shift})) << "repeat " << repeat;
        }
        pc_event(KEY_K, true);
    }
    pc_event(KEY_K, false);
    pc_event(KEY_LSHIFT, false);
    run_until_quiet();
    EXPECT_EQ(machine.typed, "K");
    EXPECT_EQ(pressed(), key_set{});
}

TEST_F(Keyboard, AFloodOfKeysWaitsInOrderAndTheQueueGivesItsMemoryBack) {
    ASSERT_EQ(start(), 0);
    const size_t empty_bytes = interf_key_queue_bytes();
    machine.clocks_per_key = 10;  // a quick machine: a scan every 1000 clocks
    machine.rest_clocks = 360;
    std::string text;
    for (int i = 0; i < 6000; ++i) text += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    for (const auto &[code, down] : parse_events(taps(text))) pc_event(code, down);
    pass();
    EXPECT_GT(interf_key_queued(), 10000u);
    EXPECT_GE(interf_key_queue_bytes(), empty_bytes + 10000 * sizeof(uint64_t));
    run_until_quiet(100000000);
    EXPECT_EQ(machine.typed, text);
    EXPECT_EQ(interf_key_queued(), 0u);
    EXPECT_EQ(interf_key_queue_bytes(), empty_bytes);
}

// Changes past the queue's bound (4,194,304, a paste of 2 MB) wait in the
// ring, in order, for room: none is lost or told lost.
TEST_F(Keyboard, TheQueueStopsAtItsBoundAndTheRestWaitsInTheRing) {
    ASSERT_EQ(start(), 0);
    const size_t empty_bytes = interf_key_queue_bytes();
    constexpr size_t bound = 4194304;
    testing::internal::CaptureStderr();
    size_t events = 0;
    while (interf_key_queued() < bound) {
        for (int i = 0; i < 60000; ++i, ++events) pc_event(events % 4 < 2 ? KEY_A : KEY_B, events % 2 == 0);
        pass();
        ASSERT_LT(events, bound + 200000);
    }
    EXPECT_EQ(interf_key_queued(), bound);
    // The events the queue has no room for stay in the ring.
    pc_event(KEY_C, true);
    pc_event(KEY_C, false);
    pass();
    EXPECT_EQ(interf_key_queued(), bound);
    // Changes made make room for more from the ring, in order.
    ASSERT_EQ(pressed(), key_set{1});
    see(1);
    pass(200);
    see(1);
    pass(200);
    EXPECT_EQ(pressed(), key_set{2}) << "the tap of A typed, B next";
    pass(200);
    EXPECT_EQ(interf_key_queued(), bound);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    interf_key_use_pc_keyboard();
    EXPECT_EQ(interf_key_queued(), 0u);
    EXPECT_EQ(interf_key_queue_bytes(), empty_bytes);
}

TEST_F(Keyboard, EventsPastAFullRingAreToldOnceAndTypeNothingWrong) {
    ASSERT_EQ(start(), 0);
    machine.clocks_per_key = 10;
    machine.rest_clocks = 360;
    // More taps than the ring holds, then Y held: the taps the ring took go
    // into the queue; Y, whose press was lost, counts only once let go and pressed again.
    for (unsigned i = 0; i < 40000; ++i) {
        pc_event(i % 2 == 0 ? KEY_A : KEY_B, true);
        pc_event(i % 2 == 0 ? KEY_A : KEY_B, false);
    }
    pc_event(KEY_Y, true);
    testing::internal::CaptureStderr();
    pass();
    pass();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("some were lost"), std::string::npos) << told;
    EXPECT_EQ(interf_key_queued(), 65536u - 2);  // the first tap has begun
    run(2000000);
    const std::string prefix = machine.typed;
    ASSERT_GT(prefix.size(), 100u);
    std::string taken;
    for (size_t i = 0; i < prefix.size(); ++i) taken += i % 2 == 0 ? 'a' : 'b';
    EXPECT_EQ(prefix, taken);
    // The rest is dropped by choosing the PC keyboard again; then Y let go and pressed types it.
    interf_key_use_pc_keyboard();
    machine.typed.clear();
    testing::internal::CaptureStderr();
    pc_event(KEY_Y, false);
    pc_event(KEY_Y, true);
    pc_event(KEY_Y, false);
    run_until_quiet();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "told once only";
    EXPECT_EQ(machine.typed, "y");
}

TEST_F(Keyboard, KeysTypedJustBeforeTheMenuOpenedAreTypedAfterIt) {
    ASSERT_EQ(start(), 0);
    for (const auto &[code, down] : parse_events(taps("abc"))) pc_event(code, down);
    // The menu opened and closed before a pass took them from the ring.
    interf_key_keep_for_menu(0);
    run_until_quiet();
    EXPECT_EQ(machine.typed, "abc");
}

TEST_F(Keyboard, UnderscoreIsShiftAndDel) {
    ASSERT_EQ(start(), 0);
    const std::string path = write_file("keys.txt", "_");
    ASSERT_EQ(interf_key_redirect_from_file(path.c_str()), 0);
    testing::internal::CaptureStderr();
    idle_polls(9, 992);  // its first line waits for the machine's prompt
    EXPECT_EQ(pressed(), (key_set{interf_key_bee_del, bee_shift}));
    type_with_scanning_machine(2000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(interf_key_file_is_open());
}

TEST_F(Keyboard, KeystrokeFileTypesEachCharacterOnceDecoded) {
    ASSERT_EQ(start(), 0);
    const std::string path = write_file("keys.txt", "Hi\r\n");
    ASSERT_EQ(interf_key_redirect_from_file(path.c_str()), 0);
    EXPECT_TRUE(interf_key_file_is_open());
    EXPECT_STREQ(interf_key_sourcefilename, path.c_str());

    // Its first line waits, as a line after RETURN, until the machine waits for a key.
    pass();
    EXPECT_EQ(pressed(), key_set{bee_shift});
    idle_polls(9, 992);
    EXPECT_EQ(pressed(), (key_set{8, bee_shift}));  // "H"
    EXPECT_EQ(interf_key_keyfileupdn, 1);
    // Its keys stay down until the machine has decoded it, however long.
    for (int i = 0; i < 1000; ++i) pass();
    see(8);
    pass();
    EXPECT_EQ(pressed(), (key_set{8, bee_shift}));
    see(8);
    pass();
    EXPECT_EQ(pressed(), key_set{9});  // "i" at once, without SHIFT
    EXPECT_EQ(interf_key_keyfileupdn, 1);

    // The rest with a scanning machine: the carriage return presses nothing, the newline presses return,
    // and neither is worth a message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(type_with_scanning_machine(2000), (std::vector<key_set>{{9}, {interf_key_bee_return}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(interf_key_file_is_open());
    EXPECT_EQ(interf_key_keyfileupdn, 0);
    EXPECT_EQ(pressed(), key_set{});
    EXPECT_EQ(wanted(), key_set{});
}

TEST_F(Keyboard, PcKeysChangeNothingWhileAFileTypes) {
    ASSERT_EQ(start(), 0);
    hold({KEY_A});
    ASSERT_EQ(pressed(), key_set{1});
    const std::string path = write_file("keys.txt", "b");
    ASSERT_EQ(interf_key_redirect_from_file(path.c_str()), 0);
    EXPECT_EQ(pressed(), key_set{});  // choosing the file releases every key
    hold({KEY_Z, shift});  // the passes type the file's "b", and nothing of the PC's
    EXPECT_EQ(interf_key_lowcall_flag.load(), 0);
    idle_polls(9, 992);
    EXPECT_EQ(pressed(), key_set{2});
    EXPECT_EQ(wanted(), key_set{});

    // "Normal" mid-file: closed, released, and the PC keys count again.
    interf_key_use_pc_keyboard();
    EXPECT_FALSE(interf_key_file_is_open());
    EXPECT_EQ(pressed(), key_set{});
    EXPECT_EQ(interf_key_keyfileupdn, 0);
    hold({KEY_Z});
    idle_polls(9, 992);  // typed at the prompt, as after the file's RETURN
    EXPECT_EQ(pressed(), key_set{26});

    // Stop closes an open file.
    ASSERT_EQ(interf_key_redirect_from_file(path.c_str()), 0);
    interf_stop(record);
    EXPECT_FALSE(interf_key_file_is_open());
}

// The refusal's alert keeps its first lines and button and says why on its third.
TEST_F(Keyboard, ARefusedKeystrokeFileIsToldWithWhatItIs) {
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(::mkfifo("keys.fifo", 0600), 0);
    std::filesystem::create_directory("keys.d");
    struct refusal_case {
        const char *path;
        const char *reason;
    };
    for (const refusal_case c : {refusal_case{"keys.fifo", "It is a FIFO, not a file."},
                                 refusal_case{"keys.d", "It is a folder, not a file."},
                                 refusal_case{"missing.txt", "No such file or directory."}}) {
        const int error = interf_key_redirect_from_file(c.path);
        ASSERT_NE(error, 0) << c.path;
        const auto text = interf_key_open_failure_text(error);
        EXPECT_STREQ(text[0], "Error:") << c.path;
        EXPECT_STREQ(text[1], "Unable to open file.") << c.path;
        EXPECT_STREQ(text[2], c.reason) << c.path;
        EXPECT_STREQ(text[3], "&OK") << c.path;
    }
    EXPECT_FALSE(interf_key_file_is_open());
}

TEST_F(Keyboard, BadKeystrokeFilesAreRefusedOrPassedOver) {
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(interf_key_redirect_from_file((scratch.path() / "missing.txt").c_str()), ENOENT);
    EXPECT_EQ(interf_key_redirect_from_file(scratch.path().c_str()), EISDIR);
    EXPECT_EQ(interf_key_redirect_from_file(std::string(interf_key_sourcefilename_chars + 1, 'k').c_str()),
              ENAMETOOLONG);
    EXPECT_FALSE(interf_key_file_is_open());
    hold({KEY_A});  // the keyboard is still the PC's
    EXPECT_EQ(pressed(), key_set{1});
    interf_key_use_pc_keyboard();

    // Bytes with no key are passed over, a bounded number in a pass, and counted in one message.
    const std::string odd = std::string("\x01\x7f\xff\x00", 4) + std::string(256, '\x02');
    const std::string path = write_file("odd.txt", odd + "a");
    ASSERT_EQ(interf_key_redirect_from_file(path.c_str()), 0);
    testing::internal::CaptureStderr();
    pass();
    EXPECT_EQ(interf_key_keyfileupdn, 0) << "256 bytes passed over, the rest not read";
    pass();
    EXPECT_EQ(interf_key_keyfileupdn, 1) << "the 'a' read";
    idle_polls(9, 992);
    EXPECT_EQ(pressed(), key_set{1});
    const std::vector<key_set> typed = type_with_scanning_machine(2000);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(typed, std::vector<key_set>{{1}});
    EXPECT_FALSE(interf_key_file_is_open());
    EXPECT_NE(message.find("odd.txt"), std::string::npos) << message;
    EXPECT_NE(message.find(std::to_string(odd.size()) + " bytes with no Microbee key passed over"), std::string::npos)
        << message;
}

TEST_F(Keyboard, UnwiredTablesAreLeftAlone) {
    // Pins at the one-byte dummy cells: the keyboard must not index past them.
    record->pins8[interf_pin8_lpen_table] = global_8dummyptr;
    hold({KEY_SLASH});
    EXPECT_EQ(interf_key_lowcall_flag.load(), 0);
    EXPECT_EQ(interf_key_keydown, 0);
}

}  // namespace
}  // namespace interf_test
