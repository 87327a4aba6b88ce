// The live key map fed by real key events of the X server: the keyboard
// driver's callback and key state array, as xdotool types into the window.
#include <allegro.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/interf.h"
#include "host/interf_key.h"
#include "interf_test_cells.h"
#include "wait_until.h"

namespace interf_test {
namespace {

class KeysFromX : public ::testing::Test {
protected:
    module_data *record = nullptr;
    scratch_directory scratch;
    std::string control_path;
    std::vector<uint8_t> pressed_table = std::vector<uint8_t>(0x4000);
    std::vector<uint8_t> feedback = std::vector<uint8_t>(0x4000);
    std::vector<uint8_t> feedrfsh = std::vector<uint8_t>(0x4000);
    uint32_t cnt_lpen = 0, cnt_update = 0;

    void SetUp() override {
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
        ASSERT_TRUE(scratch.enter());
        control_path = (scratch.path() / "test.ini").string();
        std::ofstream(control_path) << "prefer_fullscreen = 0\nscreen_mode = 0\n";
        record = interf_alloc("interf");
        ASSERT_NE(record, nullptr) << "no X display?";
        record->strs[interf_str_control_file] = control_path.c_str();
        record->pins8[interf_pin8_lpen_table] = pressed_table.data();
        record->pins8[interf_pin8_lpen_feedback] = feedback.data();
        record->pins8[interf_pin8_lpen_feedrfsh] = feedrfsh.data();
        record->pins32[interf_pin32_cnt_lpen] = &cnt_lpen;
        record->pins32[interf_pin32_cnt_update] = &cnt_update;
        ASSERT_EQ(interf_init(record), 0);
        interf_go(record);
        ASSERT_NE(screen, nullptr);
    }
    void TearDown() override {
        if (record != nullptr) {
            interf_stop(record);
            interf_remove(record);
        }
        scratch.leave();
    }

    // Every Microbee key that was down in some pass while xdotool sent `keys` to the window.
    std::set<int> keys_seen_down_while_typing(const std::string &keys) {
        std::set<int> seen;
        std::atomic<bool> done{false};
        std::thread typist([&] {
            const std::string command = "id=$(xdotool search --name '^Vantroop$' | head -n 1) && "
                                        "timeout " + std::to_string(wait_limit_seconds) +
                                        " xdotool windowfocus --sync $id && xdotool key --delay 60 " + keys;
            if (std::system(command.c_str()) != 0) std::fprintf(stderr, "xdotool failed: %s\n", keys.c_str());
            done = true;
        });
        // A refresh per pass, after which a machine scans every key once: each pressed key goes
        // up one scan after it was seen.
        for (int after = 0; after < 100;) {
            interf_cycle(record, static_cast<uint16_t>(interf_key_rfsh_cycles), 1, 1);
            for (int k = 0; k < interf_key_count; ++k) {
                const size_t cell = static_cast<size_t>(k * interf_key_table_stride);
                if (pressed_table[cell] == 0) continue;
                seen.insert(k);
                feedrfsh[cell] = 1;
            }
            cnt_lpen += interf_key_count;
            cnt_update += 2 * interf_key_count;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (done) ++after;
        }
        typist.join();
        return seen;
    }
};

TEST_F(KeysFromX, ShiftedAndSpecialPcKeysPressTheirMicrobeeKeys) {
    struct typed_case {
        const char *keys;  // for xdotool key; raw X keycodes 108 and 105 are right alt and right ctrl
        std::set<int> bee_keys;
    };
    const typed_case cases[] = {
        {"a", {1}},
        {"shift+9", {40, interf_key_bee_shift}},  // "(" is SHIFT+8 on the Microbee
        {"shift+2", {0, interf_key_bee_shift}},   // "@", SHIFT only while shift was alone
        {"108", {interf_key_bee_linefeed}},
        {"105", {interf_key_bee_break}},
    };
    for (const typed_case &c : cases) {
        EXPECT_EQ(keys_seen_down_while_typing(c.keys), c.bee_keys) << c.keys;
        for (int k = 0; k < interf_key_count; ++k) EXPECT_EQ(pressed_table[k * 16], 0) << c.keys << " key " << k;
    }
}

}  // namespace
}  // namespace interf_test
