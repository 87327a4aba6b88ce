// Reads an 8-bit BMP file back, independently of the graphics library.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace interf_test {

struct bmp_image {
    int width = 0, height = 0, bits = 0;
    std::vector<uint8_t> pixels;   // top line first, one byte per pixel
    std::vector<uint8_t> palette;  // blue, green, red, zero for each of 256 entries
};

// Folds the bytes in from the highest address down, so the lowest one ends up least significant:
// the bytes 36 04 give 0x0436, or 1078. The caller must keep at + size inside the vector, and size
// at 4 or less, or the top bytes are shifted out.
inline uint32_t bmp_le(const std::vector<uint8_t> &b, size_t at, int size) {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

inline bool read_bmp(const char *path, bmp_image &image) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 54 + 1024 || b[0] != 'B' || b[1] != 'M') return false;
    image.width = static_cast<int>(bmp_le(b, 18, 4));
    image.height = static_cast<int>(bmp_le(b, 22, 4));
    image.bits = static_cast<int>(bmp_le(b, 28, 2));
    if (image.bits != 8 || image.width <= 0 || image.height <= 0) return false;
    image.palette.assign(b.begin() + 54, b.begin() + 54 + 1024);
    const size_t data = bmp_le(b, 10, 4);
    // Each row in the file is padded to a multiple of four bytes: a width of 5 takes 8.
    const size_t stride = (static_cast<size_t>(image.width) + 3) / 4 * 4;
    if (b.size() < data + stride * image.height) return false;
    image.pixels.clear();
    // The file holds the bottom line first, so walking its rows backwards puts the top line first.
    for (int y = image.height - 1; y >= 0; --y) {
        const size_t row = data + stride * y;
        image.pixels.insert(image.pixels.end(), b.begin() + row, b.begin() + row + image.width);
    }
    return true;
}

}  // namespace interf_test
