// A host-interface instance built without a display (memory bitmaps only),
// in a scratch directory of its own, with every callback slot recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/interf.h"
#include "host/interf_scrn.h"
#include "interf_test_cells.h"

namespace interf_test {

// Callback slots in the order they were fired.
inline std::vector<uint64_t> fired;

template <uint64_t slot>
void record_slot(module_data *) {
    fired.push_back(slot);
}

template <uint64_t... slots>
void wire_recorders(module_data *record, std::integer_sequence<uint64_t, slots...>) {
    (wire_hook(record, slots, record_slot<slots>), ...);
}

class HeadlessInterf : public ::testing::Test {
protected:
    module_data *record = nullptr;
    scratch_directory scratch;
    crtc_cells cells;

    // Control-file lines used by init; tests add their own before calling start().
    std::string control_text = "prefer_fullscreen = 0\n";

    void SetUp() override {
        // The banner's key wait reads only from a terminal: never from the test's stdin.
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
        ASSERT_TRUE(scratch.enter());
        fired.clear();
        interf_use_headless_pc_side(1);
        record = interf_alloc("interf");
        ASSERT_NE(record, nullptr);
        wire_recorders(record, std::make_integer_sequence<uint64_t, interf_num_callbacks>{});
    }

    // Writes the control file and runs init; returns init's result.
    int start() {
        const std::string path = (scratch.path() / "test.ini").string();
        FILE *file = std::fopen(path.c_str(), "w");
        if (file == nullptr) return -1;
        std::fputs(control_text.c_str(), file);
        std::fclose(file);
        control_path = path;
        record->strs[interf_str_control_file] = control_path.c_str();
        return interf_init(record);
    }

    // Stands a memory bitmap of the mode's size in for the PC screen.
    void give_screen() {
        pc_screen = create_bitmap_ex(8, interf_scrn_physical_width, interf_scrn_physical_height);
        ASSERT_NE(pc_screen, nullptr);
        clear_to_color(pc_screen, 7);
        screen = pc_screen;
    }

    void TearDown() override {
        screen = nullptr;
        if (pc_screen != nullptr) destroy_bitmap(pc_screen);
        if (record != nullptr) {
            interf_stop(record);
            interf_remove(record);
        }
        interf_use_headless_pc_side(0);
        scratch.leave();
    }

    void push_geometry(uint16_t left, uint16_t width, uint16_t right, uint16_t top, uint16_t height,
                       uint16_t bottom) {
        cells.push_geometry(record, {left, width, right, top, height, bottom});
    }
    void stroke(uint16_t x, uint16_t y, uint8_t bits, uint8_t fore, uint8_t back, uint8_t inv = 0) {
        cells.stroke(record, x, y, bits, fore, back, inv);
    }

    std::string control_path;
    BITMAP *pc_screen = nullptr;
};

}  // namespace interf_test
