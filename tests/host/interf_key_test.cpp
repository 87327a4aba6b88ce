#include <allegro.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "host/interf_key.h"
#include "interf_fixture.h"

namespace interf_test {
namespace {

using key_set = std::set<int>;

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
    void see(int k) { feedrfsh[k * interf_key_table_stride] = 1; }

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

    std::string write_file(const char *name, const std::string &bytes) {
        const std::string path = (scratch.path() / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

constexpr int shift = KEY_LSHIFT;
constexpr int bee_shift = interf_key_bee_shift;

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
    {"shift+minus presses only SHIFT", {{shift, KEY_MINUS}}, {bee_shift}},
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

TEST_F(Keyboard, ComposedKeysFollowTheShiftStateOfTheirPress) {
    for (const map_case &c : map_cases) {
        for (const std::vector<int> &step : c.steps) {
            for (int code = 0; code < KEY_MAX; ++code) key[code] = 0;
            for (int code : step) key[code] = -1;
            interf_signal_event(interf_key_lowcall_flag);
            pass();
        }
        EXPECT_EQ(wanted(), c.bee_keys) << c.what;
        // Every wanted key is down in the light-pen table.
        const key_set down = pressed();
        for (int k : c.bee_keys) EXPECT_TRUE(down.count(k)) << c.what << ", key " << k;
        interf_key_use_pc_keyboard();
        hold({});
    }
}

TEST_F(Keyboard, DirectKeysPressOneMicrobeeKeyEach) {
    struct direct_case {
        int pc;
        int bee;  // -1: nothing
    };
    const direct_case cases[] = {
        {KEY_A, 1},          {KEY_M, 13},          {KEY_Z, 26},         {KEY_OPENBRACE, 27}, {KEY_BACKSLASH, 28},
        {KEY_CLOSEBRACE, 29}, {KEY_DEL, 31},       {KEY_1, 33},         {KEY_3, 35},         {KEY_4, 36},
        {KEY_5, 37},         {KEY_COMMA, 44},      {KEY_STOP, 46},      {KEY_SLASH, 47},     {KEY_ESC, 48},
        {KEY_BACKSPACE, 49}, {KEY_TAB, 50},        {KEY_ALTGR, 51},     {KEY_ENTER, 52},     {KEY_CAPSLOCK, 53},
        {KEY_RCONTROL, 54},  {KEY_SPACE, 55},      {KEY_LCONTROL, 57},  {KEY_F1, -1},        {KEY_1_PAD, -1},
        {KEY_ENTER_PAD, -1}, {KEY_ALT, -1},        {KEY_UP, -1},
    };
    for (const direct_case &c : cases) {
        hold({c.pc});
        EXPECT_EQ(wanted(), c.bee < 0 ? key_set{} : key_set{c.bee}) << "PC key " << c.pc;
        EXPECT_EQ(pressed(), c.bee < 0 ? key_set{} : key_set{c.bee}) << "PC key " << c.pc;
        interf_key_use_pc_keyboard();
    }
}

TEST_F(Keyboard, TappedKeyIsHeldUntilSeenOrForTheCountdown) {
    ASSERT_EQ(start(), 0);  // defaults: 15 refresh periods of 200 clocks
    feedrfsh[1 * 16] = 7;   // a stale count is cleared by the press
    hold({KEY_A});
    EXPECT_EQ(feedrfsh[1 * 16], 0);
    hold({});
    cnt_lpen = cnt_update = 5;
    for (int refresh = 1; refresh <= 15; ++refresh) {
        pass(200);
        ASSERT_EQ(pressed(), key_set{1}) << "refresh " << refresh;
    }
    EXPECT_EQ(cnt_lpen, 5u);  // left alone while a key is down
    pass(200);
    EXPECT_EQ(pressed(), key_set{});
    EXPECT_EQ(interf_key_keydown, 0);
    EXPECT_EQ(cnt_lpen, 0u);
    EXPECT_EQ(cnt_update, 0u);

    // Seen by the machine: released at the next refresh.
    hold({KEY_B});
    hold({});
    pass(100);
    see(2);
    EXPECT_EQ(pressed(), key_set{2});
    pass(100);
    EXPECT_EQ(pressed(), key_set{});

    // Seen while the PC key is still held: it stays down until the PC key goes up.
    hold({KEY_C});
    see(3);
    for (int refresh = 0; refresh < 20; ++refresh) pass(200);
    EXPECT_EQ(pressed(), key_set{3});
    hold({});
    EXPECT_EQ(pressed(), key_set{3});
    pass(200);
    EXPECT_EQ(pressed(), key_set{});
}

TEST_F(Keyboard, CountdownAndRefreshPeriodComeFromTheSettings) {
    control_text += "key_count_start = 0\nkey_refresh_cycles = 1000\n";
    ASSERT_EQ(start(), 0);
    hold({KEY_A}, 0);
    hold({}, 0);
    pass(999);
    EXPECT_EQ(pressed(), key_set{1});
    pass(1);  // the first refresh after the PC key went up releases it, seen or not
    EXPECT_EQ(pressed(), key_set{});

    // A refresh period of 0 refreshes in every pass, the pass of the press included.
    interf_key_rfsh_cycles = 0;
    interf_key_clkcnt_max = 2;
    hold({KEY_A});  // countdown 2, then 1
    hold({});       // 0
    EXPECT_EQ(pressed(), key_set{1});
    pass();
    EXPECT_EQ(pressed(), key_set{});
}

TEST_F(Keyboard, KeystrokeFileTypesInOrderWithItsPauses) {
    ASSERT_EQ(start(), 0);
    const std::string path = write_file("keys.txt", "Hi\r\n");
    ASSERT_EQ(interf_key_redirect_from_file(path.c_str()), 0);
    EXPECT_TRUE(interf_key_file_is_open());
    EXPECT_STREQ(interf_key_sourcefilename, path.c_str());

    // Nothing is taken until the machine has scanned: 90 light-pen reads and an update, or 100 reads.
    cnt_lpen = 99;
    pass();
    EXPECT_EQ(pressed(), key_set{});
    cnt_lpen = 89;
    cnt_update = 1;
    pass();
    EXPECT_EQ(pressed(), key_set{});
    cnt_lpen = 90;
    cnt_update = 1;
    pass();
    EXPECT_EQ(pressed(), (key_set{8, bee_shift}));  // "H"
    EXPECT_EQ(interf_key_keyfileupdn, 1);

    // Release waits for every key to be seen, in key order; SHIFT stays down meanwhile.
    see(8);
    cnt_lpen = cnt_update = 500;
    pass();
    EXPECT_EQ(pressed(), key_set{bee_shift});
    pass();
    EXPECT_EQ(pressed(), key_set{bee_shift});
    EXPECT_EQ(cnt_lpen, 500u);
    see(bee_shift);
    pass();
    EXPECT_EQ(pressed(), key_set{});
    EXPECT_EQ(interf_key_keyfileupdn, 0);
    EXPECT_EQ(cnt_lpen, 0u);
    EXPECT_EQ(cnt_update, 0u);

    cnt_lpen = 100;  // enough without an update
    pass();
    EXPECT_EQ(pressed(), key_set{9});  // "i"

    // The rest with a scanning machine: the carriage return presses nothing, the newline presses return,
    // and neither is worth a message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(type_with_scanning_machine(2000), (std::vector<key_set>{{9}, {interf_key_bee_return}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(interf_key_file_is_open());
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
    hold({KEY_Z, shift});
    EXPECT_EQ(interf_key_lowcall_flag.load(), 0);
    EXPECT_EQ(pressed(), key_set{});
    EXPECT_EQ(wanted(), key_set{});
    cnt_lpen = 100;
    pass();
    EXPECT_EQ(pressed(), key_set{2});

    // "Normal" mid-file: closed, released, and the PC keys count again.
    interf_key_use_pc_keyboard();
    EXPECT_FALSE(interf_key_file_is_open());
    EXPECT_EQ(pressed(), key_set{});
    EXPECT_EQ(interf_key_keyfileupdn, 0);
    hold({KEY_Z});
    EXPECT_EQ(pressed(), key_set{26});

    // Stop closes an open file.
    ASSERT_EQ(interf_key_redirect_from_file(path.c_str()), 0);
    interf_stop(record);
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

    // Bytes with no key are passed over, each after a scan's pause, and counted in one message.
    const std::string path = write_file("odd.txt", std::string("\x01_\xff\x00" "a", 5));
    ASSERT_EQ(interf_key_redirect_from_file(path.c_str()), 0);
    std::vector<key_set> typed;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 100 && interf_key_file_is_open(); ++i) {
        cnt_lpen = 100;
        pass();
        if (!pressed().empty()) typed.push_back(pressed());
        for (int k = 0; k < interf_key_count; ++k)
            if (pressed_table[k * 16]) see(k);
        pass();
    }
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(typed, std::vector<key_set>{{1}});
    EXPECT_FALSE(interf_key_file_is_open());
    EXPECT_NE(message.find("odd.txt"), std::string::npos) << message;
    EXPECT_NE(message.find("4 bytes with no Microbee key passed over"), std::string::npos) << message;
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
