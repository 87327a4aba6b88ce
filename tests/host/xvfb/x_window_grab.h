// Reads back what the X server shows in a window, as 0xRRGGBB values.
#pragma once

#include <cstdint>
#include <vector>

namespace interf_test {

// Pixels of the top-left `width` by `height` of window `window`, row by row; false when it cannot be read.
bool grab_window(unsigned long window, int width, int height, std::vector<uint32_t> &rgb);

}  // namespace interf_test
