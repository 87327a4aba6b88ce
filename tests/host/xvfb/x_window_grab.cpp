/*
 * Copies a window's pixels over an X connection of its own, opened and closed within each call, so
 * nothing is kept between calls. Each colour is cut out by the image's mask and shifted down to
 * bit 0, then packed again; the packing counts on masks eight bits wide.
 */
#include "x_window_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace interf_test {

namespace {

// Shift that brings the lowest set bit of `mask` to bit 0.
int shift_of(unsigned long mask) {
    // A mask of 0xFF0000 gives 16. The test for 0 ends the loop for an empty mask, which has no
    // set bit to find.
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

}  // namespace

bool grab_window(unsigned long window, int width, int height, std::vector<uint32_t> &rgb) {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XImage *image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    bool ok = image != nullptr;
    if (ok) {
        // Sized only once the image is there, so on failure rgb keeps what it held.
        rgb.assign(static_cast<size_t>(width) * height, 0);
        const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                const uint32_t r = (p & image->red_mask) >> rs, g = (p & image->green_mask) >> gs,
                               b = (p & image->blue_mask) >> bs;
                rgb[static_cast<size_t>(y) * width + x] = r << 16 | g << 8 | b;
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return ok;
}

}  // namespace interf_test
