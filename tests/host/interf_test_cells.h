// Helpers shared by the host-interface tests: a scratch directory to run in,
// and the cells through which a test plays the CRT controller's part.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "host/interf.h"

namespace interf_test {

// A fresh directory under /tmp that is the current directory while it lives.
class scratch_directory {
public:
    bool enter() {
        previous_ = std::filesystem::current_path();
        char pattern[] = "/tmp/vt_host_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return false;
        path_ = pattern;
        std::filesystem::current_path(path_);
        return true;
    }
    void leave() {
        if (path_.empty()) return;
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        path_.clear();
    }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_, previous_;
};

// The cells behind the interface's stroke and geometry pins.
struct crtc_cells {
    uint16_t geometry = 0, pos_x = 0, pos_y = 0;
    uint8_t isfore = 0, fore = 0, back = 0, inv = 0;

    // Pushes six geometry values through handlers 0 to 5, as the CRT controller does.
    void push_geometry(module_data *record, const uint16_t (&values)[6]) {
        for (uint64_t slot = 0; slot < 6; ++slot) {
            geometry = values[slot];
            record->pins16[slot] = &geometry;
            record->handlers[slot](record);
        }
    }

    // One eight-pixel stroke through handler 6.
    void stroke(module_data *record, uint16_t x, uint16_t y, uint8_t bits, uint8_t fore_code, uint8_t back_code,
                uint8_t inverted = 0) {
        pos_x = x;
        pos_y = y;
        isfore = bits;
        fore = fore_code;
        back = back_code;
        inv = inverted;
        record->pins16[interf_pin16_geom_pos_x] = &pos_x;
        record->pins16[interf_pin16_geom_pos_y] = &pos_y;
        record->pins8[interf_pin8_col_isfore] = &isfore;
        record->pins8[interf_pin8_col_fore] = &fore;
        record->pins8[interf_pin8_col_back] = &back;
        record->pins8[interf_pin8_col_inv] = &inv;
        record->handlers[interf_hnd_scrn_8pixel_draw](record);
    }
};

// The geometry the CRT controller pushes at its reset.
constexpr uint16_t reset_geometry[6] = {160, 512, 136, 23, 256, 32};

}  // namespace interf_test
