/*
 * Emulated strokes are drawn into an 8-bit bitmap that holds the whole picture, and the PC screen
 * is brought up to date from it. Each stroke widens one dirty rectangle, which interf_scrn_present
 * later copies, while a geometry change recentres the picture and redraws it through
 * interf_scrn_refresh_screen. Positions are worked out in emulated-pixel units and multiplied by
 * the video mode's factors just before copying. While interf_scrn_stepmode is non-zero the bitmap
 * still takes strokes but they are not marked, so a full refresh must follow. Screenshots go
 * through a stream that keeps the first system error for the user.
 */
#include "host/interf_scrn.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/interf.h"
#include "host/interf_menu.h"
#include "host/interf_steps.h"
#include "host/interf_xkeys.h"
#include "modules/beefile.h"

int interf_scrn_video_mode;
int interf_scrn_pref_fullscrn;
int interf_scrn_monitor_type;
uint8_t interf_scrn_bright;
uint8_t interf_scrn_contrast;

// The last three values are the lowest, the highest and the default. The list feeds both the
// settings table and interf_scrn_reset_state, and the upper bounds of screen_mode and mono_type
// must stay the last index of their tables below.
#define INTERF_SCRN_SETTINGS(X)                                           \
    X("screen_mode", interf_scrn_video_mode, setdat_int, 0, 9, 0)          \
    X("prefer_fullscreen", interf_scrn_pref_fullscrn, setdat_int, 0, 1, 1) \
    X("mono_type", interf_scrn_monitor_type, setdat_int, 0, 6, 0)          \
    X("bright", interf_scrn_bright, setdat_uint8, 0, 255, 255)             \
    X("contrast", interf_scrn_contrast, setdat_uint8, 0, 255, 75)
setdat interf_scrn_setdat[] = {INTERF_SCRN_SETTINGS(INTERF_SETDAT_ENTRY){}};

// The index is the mode number that the setting stores, so the order matters. With a factor of 2,
// fill 1 leaves the doubled pixels as copied, and fill 0 makes draw_gaps paint the odd lines or
// columns in the background colour.
const interf_scrn_video_mode_entry interf_scrn_video_modes[interf_scrn_num_video_modes] = {
    {640, 480, 1, 1, 0, "- &0. 640x480"},
    {800, 600, 1, 2, 1, "- &1. 800x600 (vertically doubled)"},
    {1024, 768, 1, 2, 1, "- &2. 1024x768 (vertically doubled)"},
    {1280, 1024, 2, 2, 1, "- &3. 1280x1024 (bi-directionally doubled)"},
    {800, 600, 1, 2, 0, "- &4. 800x600 (vertically stretched)"},
    {1024, 768, 1, 2, 0, "- &5. 1024x768 (vertically stretched)"},
    {1280, 1024, 2, 2, 0, "- &6. 1280x1024 (bi-directionally stretched)"},
    {800, 600, 1, 1, 0, "- &7. 800x600"},
    {1024, 768, 1, 1, 0, "- &8. 1024x768"},
    {1280, 1024, 1, 1, 0, "- &9. 1280x1024"},
};

// The codes are read as in interf_scrn_fix_palette: 0x11 turns on green at half level, 0x31 red
// and green at half level, and 0x38 the three guns at half level. The inverted types swap
// foreground and background.
const interf_scrn_monitor_entry interf_scrn_monitor_types[interf_scrn_num_monitor_types] = {
    {0, 0, "- &Colour mode"},
    {0x11, 0, "- &Greenscreen mode"},
    {0x31, 0, "- &Amberscreen mode"},
    {0x38, 0, "- &Black and White mode"},
    {0, 0x11, "- Inverted G&reenscreen mode"},
    {0, 0x31, "- Inverted A&mberscreen mode"},
    {0, 0x38, "- Inverted B&lack and White mode"},
};

uint16_t interf_scrn_physical_width;
uint16_t interf_scrn_physical_height;
uint16_t interf_scrn_horiz_line_mult;
uint16_t interf_scrn_vert_line_mult;
uint16_t interf_scrn_multip_fill;
uint8_t interf_scrn_mono_forecolour;
uint8_t interf_scrn_mono_backcolour;
uint8_t interf_scrn_colour_full;
uint8_t interf_scrn_colour_half;
uint8_t interf_scrn_colour_back;
PALETTE interf_scrn_palette;
BITMAP *interf_scrn_bee_screen = nullptr;
uint16_t interf_scrn_l_left_offset;
uint16_t interf_scrn_l_s_width;
uint16_t interf_scrn_l_right_offset;
uint16_t interf_scrn_l_top_offset;
uint16_t interf_scrn_l_s_height;
uint16_t interf_scrn_l_bottom_offset;
uint16_t interf_scrn_left_correct;
uint16_t interf_scrn_top_correct;
uint16_t interf_scrn_lsource;
uint16_t interf_scrn_rsource;
uint16_t interf_scrn_tsource;
uint16_t interf_scrn_bsource;
int interf_scrn_stepmode;
std::atomic<int> interf_scrn_switch_in_flag{0};

// The 27 component triples, one per choice of back (o), half (l) or full (h)
// level for red, green and blue, in that order of letters.
#define INTERF_LEVELS_BLUE(X, r, g) X(r, g, o) X(r, g, l) X(r, g, h)
#define INTERF_LEVELS_GREEN(X, r) INTERF_LEVELS_BLUE(X, r, o) INTERF_LEVELS_BLUE(X, r, l) INTERF_LEVELS_BLUE(X, r, h)
#define INTERF_COLOUR_TRIPLES(X) INTERF_LEVELS_GREEN(X, o) INTERF_LEVELS_GREEN(X, l) INTERF_LEVELS_GREEN(X, h)
#define INTERF_DEFINE_TRIPLE(r, g, b) RGB interf_scrn_colour_##r##g##b;
INTERF_COLOUR_TRIPLES(INTERF_DEFINE_TRIPLE)
#undef INTERF_DEFINE_TRIPLE

namespace {

// Triples indexed by 9 * red + 3 * green + blue level, with 0 back, 1 half, 2 full.
#define INTERF_TRIPLE_ADDRESS(r, g, b) &interf_scrn_colour_##r##g##b,
// Built from the same macro as the definitions, so the order of the two cannot drift apart. Index
// 15 is 9 * 1 + 3 * 2 + 0: half red, full green, back blue.
RGB *const colour_triples[27] = {INTERF_COLOUR_TRIPLES(INTERF_TRIPLE_ADDRESS)};
#undef INTERF_TRIPLE_ADDRESS

// Bias held in the two centring values, so that an unsigned 16-bit variable can stand for a
// negative shift. A picture that must start 80 units left of the screen has
// interf_scrn_left_correct at 944 when its left margin is 0.
constexpr int centre_x = 1024;
constexpr int centre_y = 2048;

struct palette_fixed_entry {
    int entry;
    RGB rgb;
};
// These entries lie above 191, outside the range of the colour codes, so brightness, contrast and
// monitor type do not change them.
constexpr palette_fixed_entry menu_palette_entries[] = {
    {193, {63, 63, 63, 0}}, {194, {31, 31, 31, 0}}, {195, {0, 0, 0, 0}},
    {209, {15, 15, 15, 0}}, {210, {63, 31, 0, 0}},  {211, {63, 63, 63, 0}},
};

// Bitmap region drawn by strokes since it last went to the PC screen; empty when x0 >= x1.
struct region {
    int x0, y0, x1, y1;
};
region dirty = {0, 0, 0, 0};

void drop_dirty() { dirty = {0, 0, 0, 0}; }

void mark_dirty(int x0, int y, int x1) {
    if (dirty.x0 >= dirty.x1) {
        dirty = {x0, y, x1, y + 1};
        return;
    }
    dirty.x0 = std::min(dirty.x0, x0);
    dirty.x1 = std::max(dirty.x1, x1);
    dirty.y0 = std::min(dirty.y0, y);
    dirty.y1 = std::max(dirty.y1, y + 1);
}

// The factors are 0 after a reset until a video mode is set; taking at least 1 keeps the divisions
// below from dividing by zero.
int horiz_mult() { return std::max<int>(interf_scrn_horiz_line_mult, 1); }
int vert_mult() { return std::max<int>(interf_scrn_vert_line_mult, 1); }
int screen_units_wide() { return interf_scrn_physical_width / horiz_mult(); }
int screen_units_high() { return interf_scrn_physical_height / vert_mult(); }

// Where bitmap column 0 and line 0 land on the PC screen, in emulated-pixel units.
int unit_origin_x() { return interf_scrn_left_correct + interf_scrn_l_left_offset - centre_x; }
// Either origin is negative when the picture starts beyond the top or left edge of the screen.
int unit_origin_y() { return interf_scrn_top_correct + interf_scrn_l_top_offset - centre_y; }

bool may_touch_screen() { return screen != nullptr && interf_scrn_stepmode == 0; }

// One axis of the visible source rectangle, worked out in int so that no sum
// wraps, and kept inside the bitmap: [first, last) of the source and the unit
// on the screen where `first` lands.
struct source_span {
    int first, last, dest;
};
// With margins of 0, a width of 800 and 640 units, correct is 944. The start lies 80 units off the
// screen, so first is 80 and dest 0. The end is 720, 80 past the screen, so last is 720 and 640
// columns remain. With a left margin of 40, a width of 512 and correct at 1024, first is 0, last
// 512 and dest 40.
source_span visible_span(int correct, int margin, int size, int centre, int units, int bitmap_size) {
    const int start = correct + margin;  // unit of the picture's first pixel, plus the centre
    source_span span;
    if (start >= centre) {
        span.first = 0;
        span.dest = start - centre;
    } else {
        span.first = centre - start;
        span.dest = 0;
    }
    const int end = start + size - centre;  // unit just past the picture
    span.last = end > units ? size - (end - units) : size;
    // The geometry values are 16-bit and can exceed the bitmap. Holding last at or above first
    // turns a picture wholly off the screen into an empty span and not a negative width.
    span.first = std::clamp(span.first, 0, bitmap_size);
    span.last = std::clamp(span.last, span.first, bitmap_size);
    return span;
}

// Background on the odd columns and lines inside a screen rectangle, as the
// stretched modes show it: their picture lies on even columns and lines only.
void draw_gaps(int x0, int y0, int x1, int y1) {
    if (interf_scrn_multip_fill != 0) return;
    const int background = interf_scrn_background_entry();
    if (interf_scrn_horiz_line_mult == 2) {
        // x0 | 1 is the first odd column at or after x0: 8 gives 9, and 9 stays 9. Allegro's line
        // ends are inclusive, hence y1 - 1 here and x1 - 1 below.
        for (int x = x0 | 1; x < x1; x += 2) vline(screen, x, y0, y1 - 1, background);
    }
    if (interf_scrn_vert_line_mult == 2) {
        for (int y = y0 | 1; y < y1; y += 2) hline(screen, x0, y, x1 - 1, background);
    }
}

// Copies a bitmap rectangle to the screen at unit (dest_x, dest_y), scaled by h and v.
void copy_to_screen(int src_x, int src_y, int width, int height, int dest_x, int dest_y) {
    if (width <= 0 || height <= 0) return;
    const int h = horiz_mult();
    const int v = vert_mult();
    if (h == 1 && v == 1) {
        // Unscaled modes need no stretching. In the other branch only the destination is
        // multiplied, because the source is already in emulated pixels.
        blit(interf_scrn_bee_screen, screen, src_x, src_y, dest_x, dest_y, width, height);
    } else {
        stretch_blit(interf_scrn_bee_screen, screen, src_x, src_y, width, height, dest_x * h, dest_y * v,
                     width * h, height * v);
    }
}

// Takes one changed geometry value from the record. The slot indexes both the record's pins and
// the table, so the table must keep the order of the interf_pin16_geom_ constants.
void take_geometry(module_data *record, uint64_t slot) {
    static uint16_t *const values[6] = {&interf_scrn_l_left_offset, &interf_scrn_l_s_width,
                                        &interf_scrn_l_right_offset, &interf_scrn_l_top_offset,
                                        &interf_scrn_l_s_height, &interf_scrn_l_bottom_offset};
    // The refresh copies just the picture's rectangle, so without this clear the old picture would
    // stay visible wherever the new one no longer reaches.
    if (may_touch_screen()) clear_to_color(screen, interf_scrn_background_entry());
    *values[slot] = *record->pins16[slot];
    // Recentring must come first, because the refresh places the picture by the centring values.
    interf_scrn_recentre();
    interf_scrn_refresh_screen();
}

void switch_in() { interf_signal_event(interf_scrn_switch_in_flag); }

// The graphics library writes the BMP through this stream: it gathers the
// bytes and writes them to the file's descriptor, and keeps the first error
// the system gave, which is the one the user is told.
struct bmp_stream {
    explicit bmp_stream(int file) : fd(file) {}
    int fd;
    int error = 0;
    size_t used = 0;
    unsigned char buffer[1 << 16];

    // A short write goes on from where it stopped, and an interrupted one is tried again. After an
    // error the bytes are dropped, but used still returns to 0 so that put never runs past the
    // buffer.
    void flush() {
        for (size_t done = 0; done < used && error == 0;) {
            const ssize_t written = ::write(fd, buffer + done, used - done);
            if (written < 0) {
                if (errno != EINTR) error = errno;
            } else {
                done += static_cast<size_t>(written);
            }
        }
        used = 0;
    }
    // A write error shows up only at a flush, so a byte can be accepted here and fail later. The
    // final verdict is the error field after the closing flush.
    int put(int c) {
        if (used == sizeof buffer) flush();
        buffer[used++] = static_cast<unsigned char>(c);
        return error == 0 ? c & 0xFF : EOF;
    }
};

bmp_stream &stream_of(void *userdata) { return *static_cast<bmp_stream *>(userdata); }

// The stream can only be written in sequence: reading and seeking report failure. Closing flushes
// the rest but leaves both the descriptor and the stream object to save_bmp_whole.
const PACKFILE_VTABLE bmp_stream_vtable = {
    [](void *userdata) {
        stream_of(userdata).flush();
        return stream_of(userdata).error == 0 ? 0 : EOF;
    },
    [](void *) { return EOF; },
    [](int, void *) { return EOF; },
    [](void *, long, void *) { return 0L; },
    [](int c, void *userdata) { return stream_of(userdata).put(c); },
    [](const void *p, long n, void *userdata) {
        const auto *bytes = static_cast<const unsigned char *>(p);
        for (long i = 0; i < n; ++i) stream_of(userdata).put(bytes[i]);
        return stream_of(userdata).error == 0 ? n : 0L;
    },
    [](void *, int) { return -1; },
    [](void *) { return 0; },
    [](void *userdata) { return stream_of(userdata).error; },
};

// Writes an 8-bit BMP as `path`, whole or not at all: a failed write never
// leaves a half-written file under the wanted name, and errno tells why it failed.
int save_bmp_whole(const char *path, BITMAP *bitmap, const RGB *palette) {
    pc_replacement replacement;
    if (pc_replace_begin(path, &replacement) != 0) return 1;
    // The object carries a 64 KiB buffer, so it goes on the heap. If it or the PACKFILE cannot be
    // made, the error becomes ENOMEM and the replacement is still ended below.
    auto *stream = new (std::nothrow) bmp_stream(replacement.fd);
    PACKFILE *file = stream != nullptr ? pack_fopen_vtable(&bmp_stream_vtable, stream) : nullptr;
    int error = file == nullptr ? ENOMEM : 0;
    if (file != nullptr) {
        // Cleared so that an old errno is not taken for the library's, and read again before
        // pack_fclose can change it.
        errno = 0;
        const int saved = save_bmp_pf(file, bitmap, palette);
        const int library_error = errno;
        pack_fclose(file);
        // Read after the close, because the last buffered bytes are written there. The stream's
        // own error comes first, then the library's errno, and EIO when the library failed without
        // giving a reason.
        error = stream->error;
        if (error == 0 && saved != 0) error = library_error != 0 ? library_error : EIO;
    }
    delete stream;
    return pc_replace_end(&replacement, error) == 0 ? 0 : 1;
}

constexpr const char prtscr_file[] = "screen.bmp";

// Why a screenshot was not saved; errno 0 means there was no picture to save.
const char *screenshot_failure(int error) { return error != 0 ? pc_fopen_failure_text(error) : "there is no picture yet"; }

void alert_screenshot_failure(const char *path, int error) {
    interf_menu_alert("Unable to Open File.", path, screenshot_failure(error), "&OK", nullptr, 0, 0);
}

}  // namespace

// The bitmap pointer is left as it is; its life is ruled by interf_scrn_create_bitmap and
// interf_scrn_destroy_bitmap. The palette stays black until interf_scrn_fix_palette runs.
void interf_scrn_reset_state() {
    INTERF_SCRN_SETTINGS(INTERF_SET_DEFAULT)
    interf_scrn_physical_width = interf_scrn_physical_height = 0;
    interf_scrn_horiz_line_mult = interf_scrn_vert_line_mult = 0;
    interf_scrn_multip_fill = 0;
    interf_scrn_mono_forecolour = interf_scrn_mono_backcolour = 0;
    interf_scrn_colour_full = 63;
    interf_scrn_colour_half = 31;
    interf_scrn_colour_back = 0;
    std::memset(interf_scrn_palette, 0, sizeof interf_scrn_palette);
    interf_scrn_l_left_offset = interf_scrn_l_right_offset = 0;
    interf_scrn_l_top_offset = interf_scrn_l_bottom_offset = 0;
    interf_scrn_l_s_width = interf_scrn_l_s_height = 1;
    interf_scrn_left_correct = centre_x;
    interf_scrn_top_correct = centre_y;
    interf_scrn_lsource = interf_scrn_rsource = interf_scrn_tsource = interf_scrn_bsource = 0;
    interf_scrn_stepmode = 0;
    interf_scrn_switch_in_flag.store(0, std::memory_order_relaxed);
    drop_dirty();
}

// Changes the variables only; the PC's graphics mode follows when interf_scrn_set_gfxmode is
// called. A bad number changes nothing.
int interf_scrn_set_video_mode(int mode) {
    if (mode < 0 || mode >= interf_scrn_num_video_modes) return 1;
    const interf_scrn_video_mode_entry &entry = interf_scrn_video_modes[mode];
    interf_scrn_video_mode = mode;
    interf_scrn_physical_width = entry.width;
    interf_scrn_physical_height = entry.height;
    interf_scrn_horiz_line_mult = entry.horiz_mult;
    interf_scrn_vert_line_mult = entry.vert_mult;
    interf_scrn_multip_fill = entry.fill;
    interf_scrn_recentre();
    return 0;
}

int interf_scrn_set_monitor_type(int type) {
    if (type < 0 || type >= interf_scrn_num_monitor_types) return 1;
    interf_scrn_monitor_type = type;
    // The colour type keeps the codes it has; its foreground code is never used.
    if (type != 0) {
        interf_scrn_mono_forecolour = interf_scrn_monitor_types[type].fore;
        interf_scrn_mono_backcolour = interf_scrn_monitor_types[type].back;
    }
    return 0;
}

// Full must be worked out before half, which is a share of it. The defaults 255 and 75 give full
// 63 and half 180 * 63 / 255 = 44. Contrast 0 makes half equal to full, and contrast 255 makes it
// 0. The palette itself changes only with interf_scrn_fix_palette.
void interf_scrn_levels_from_settings() {
    interf_scrn_colour_back = 0;
    interf_scrn_colour_full = static_cast<uint8_t>(interf_scrn_bright * 63 / 255);
    interf_scrn_colour_half = static_cast<uint8_t>((255 - interf_scrn_contrast) * interf_scrn_colour_full / 255);
}

void interf_scrn_fix_palette() {
    if (interf_scrn_colour_full > 62) interf_scrn_colour_full = 63;
    if (interf_scrn_colour_back > 62) interf_scrn_colour_back = 63;
    // The order decides the odd case: if back lies above full, half is first raised to back and
    // then ends at full.
    if (interf_scrn_colour_half < interf_scrn_colour_back) interf_scrn_colour_half = interf_scrn_colour_back;
    if (interf_scrn_colour_half > interf_scrn_colour_full) interf_scrn_colour_half = interf_scrn_colour_full;

    const unsigned char level[3] = {interf_scrn_colour_back, interf_scrn_colour_half, interf_scrn_colour_full};
    // The divisions undo the index 9 * red + 3 * green + blue, so t must run in the same order as
    // colour_triples.
    for (int t = 0; t < 27; ++t) *colour_triples[t] = {level[t / 9], level[t / 3 % 3], level[t % 3], 0};

    std::memset(interf_scrn_palette, 0, sizeof interf_scrn_palette);
    // A gun is off when its "on" bit (5, 4, 3) is clear, else at full or half by its bright bit (2, 1, 0).
    auto gun = [](int code, int on_bit, int bright_bit) {
        return (code >> on_bit & 1) == 0 ? 0 : (code >> bright_bit & 1) != 0 ? 2 : 1;
    };
    // Code 0x31 has on bits 5 and 4 set and bright bits 2 and 1 clear, so red and green are at
    // half and blue is off. That is triple 9 + 3 + 0 = 12, stored in entry 128 + 49 = 177.
    for (int code = 0; code < 64; ++code) {
        const int triple = 9 * gun(code, 5, 2) + 3 * gun(code, 4, 1) + gun(code, 3, 0);
        interf_scrn_palette[interf_scrn_colour_base + code] = *colour_triples[triple];
    }
    // Must come after the memset above, which wipes these entries as well.
    for (const palette_fixed_entry &pinned : menu_palette_entries) interf_scrn_palette[pinned.entry] = pinned.rgb;
}

// Must run after any change of mode or geometry. For 640 units and a total width of 800 the result
// is (640 - 800 + 2048) / 2 = 944. Adding the bias before halving keeps the value from going
// negative while the picture exceeds the screen by no more than 2048 units across or 4096 down.
void interf_scrn_recentre() {
    const int horizontal = interf_scrn_l_left_offset + interf_scrn_l_s_width + interf_scrn_l_right_offset;
    const int vertical = interf_scrn_l_top_offset + interf_scrn_l_s_height + interf_scrn_l_bottom_offset;
    interf_scrn_left_correct = static_cast<uint16_t>((screen_units_wide() - horizontal + 2 * centre_x) / 2);
    interf_scrn_top_correct = static_cast<uint16_t>((screen_units_high() - vertical + 2 * centre_y) / 2);
}

int interf_scrn_create_bitmap() {
    if (interf_scrn_bee_screen == nullptr) {
        // The depth is fixed at 8 bits whatever the screen uses, because the strokes store one
        // byte per pixel. Allegro does not clear a new bitmap, so interf_scrn_clear_both should
        // run before it is shown. A second call keeps the existing bitmap.
        interf_scrn_bee_screen = create_bitmap_ex(8, interf_scrn_bee_width, interf_scrn_bee_height);
    }
    return interf_scrn_bee_screen == nullptr ? 1 : 0;
}

void interf_scrn_destroy_bitmap() {
    if (interf_scrn_bee_screen != nullptr) destroy_bitmap(interf_scrn_bee_screen);
    interf_scrn_bee_screen = nullptr;
    drop_dirty();
}

int interf_scrn_background_entry() { return (interf_scrn_colour_base + interf_scrn_mono_backcolour) & 0xFF; }

void interf_scrn_clear_both() {
    const int background = interf_scrn_background_entry();
    if (may_touch_screen()) {
        // Allegro clears only inside the clipping rectangle, so the rectangle is first opened to
        // the full size; its bounds are inclusive.
        set_clip_rect(screen, 0, 0, interf_scrn_physical_width - 1, interf_scrn_physical_height - 1);
        clear_to_color(screen, background);
    }
    if (interf_scrn_bee_screen != nullptr) {
        set_clip_rect(interf_scrn_bee_screen, 0, 0, interf_scrn_bee_width - 1, interf_scrn_bee_height - 1);
        clear_to_color(interf_scrn_bee_screen, background);
    }
    drop_dirty();
}

// Draws eight pixels of one scan line, the highest bit leftmost: 0xA0 puts the foreground on the
// first and third pixel. For a monochrome type the monitor's codes are written back into the
// record's colour cells, even when the stroke itself falls outside the bitmap.
void interf_scrn_8pixel_draw(module_data *record) {
    const unsigned x = *record->pins16[interf_pin16_geom_pos_x];
    const unsigned y = *record->pins16[interf_pin16_geom_pos_y];
    uint8_t *fore_cell = record->pins8[interf_pin8_col_fore];
    uint8_t *back_cell = record->pins8[interf_pin8_col_back];
    if (interf_scrn_monitor_type != 0) {
        const bool inverted = *record->pins8[interf_pin8_col_inv] != 0;
        *fore_cell = inverted ? interf_scrn_mono_backcolour : interf_scrn_mono_forecolour;
        *back_cell = inverted ? interf_scrn_mono_forecolour : interf_scrn_mono_backcolour;
    }
    // The pixels are stored straight into the bitmap's memory without Allegro's clipping, so this
    // check guards the write. It also keeps the subtraction for count from wrapping; at x = 2044
    // only 4 pixels are drawn.
    if (y >= static_cast<unsigned>(interf_scrn_bee_height) || x >= static_cast<unsigned>(interf_scrn_bee_width) ||
        interf_scrn_bee_screen == nullptr) {
        return;
    }
    const uint8_t fore = static_cast<uint8_t>(interf_scrn_colour_base + *fore_cell);
    const uint8_t back = static_cast<uint8_t>(interf_scrn_colour_base + *back_cell);
    const unsigned bits = *record->pins8[interf_pin8_col_isfore];
    const unsigned count = std::min(8u, interf_scrn_bee_width - x);
    uint8_t *pixel = interf_scrn_bee_screen->line[y] + x;
    for (unsigned i = 0; i < count; ++i) pixel[i] = (bits << i & 0x80) != 0 ? fore : back;
    if (interf_scrn_stepmode == 0) mark_dirty(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + count));
}

// Each handler differs only in its slot; the six share the clear, recentre and redraw steps of
// take_geometry.
#define INTERF_GEOMETRY_HANDLER(name, slot) \
    void name(module_data *record) { take_geometry(record, slot); }
INTERF_GEOMETRY_HANDLER(interf_scrn_set_left_margin, interf_pin16_geom_left_margin)
INTERF_GEOMETRY_HANDLER(interf_scrn_set_screen_width, interf_pin16_geom_screen_width)
INTERF_GEOMETRY_HANDLER(interf_scrn_set_right_margin, interf_pin16_geom_right_margin)
INTERF_GEOMETRY_HANDLER(interf_scrn_set_top_margin, interf_pin16_geom_top_margin)
INTERF_GEOMETRY_HANDLER(interf_scrn_set_screen_height, interf_pin16_geom_screen_height)
INTERF_GEOMETRY_HANDLER(interf_scrn_set_bottom_margin, interf_pin16_geom_bottom_margin)
#undef INTERF_GEOMETRY_HANDLER

void interf_scrn_refresh_screen() {
    const source_span columns = visible_span(interf_scrn_left_correct, interf_scrn_l_left_offset,
                                             interf_scrn_l_s_width, centre_x, screen_units_wide(),
                                             interf_scrn_bee_width);
    const source_span lines = visible_span(interf_scrn_top_correct, interf_scrn_l_top_offset,
                                           interf_scrn_l_s_height, centre_y, screen_units_high(),
                                           interf_scrn_bee_height);
    // Stored even when the screen may not be touched, because interf_scrn_save_visible cuts its
    // picture from this rectangle.
    interf_scrn_lsource = static_cast<uint16_t>(columns.first);
    interf_scrn_rsource = static_cast<uint16_t>(columns.last);
    interf_scrn_tsource = static_cast<uint16_t>(lines.first);
    interf_scrn_bsource = static_cast<uint16_t>(lines.last);
    // The full copy below covers whatever the strokes had marked.
    drop_dirty();
    if (!may_touch_screen() || interf_scrn_bee_screen == nullptr) return;
    acquire_screen();
    copy_to_screen(columns.first, lines.first, columns.last - columns.first, lines.last - lines.first,
                   columns.dest, lines.dest);
    draw_gaps(0, 0, interf_scrn_physical_width, interf_scrn_physical_height);
    release_screen();
}

void interf_scrn_present() {
    if (dirty.x0 >= dirty.x1) return;
    const region drawn = dirty;
    // The region is dropped even if nothing can be shown now; those strokes stay in the bitmap and
    // appear with the next full refresh.
    drop_dirty();
    if (!may_touch_screen() || interf_scrn_bee_screen == nullptr) return;
    // The live picture: bitmap pixel (x, y) at unit (x + origin x, y + origin y), clipped to the screen.
    const int origin_x = unit_origin_x();
    const int origin_y = unit_origin_y();
    // With an origin of -80 and 640 units, columns 80 to 719 of the bitmap are on the screen, so
    // the region is cut to that range before it is moved by the origin.
    const int x0 = std::max(drawn.x0, -origin_x);
    const int x1 = std::min(drawn.x1, screen_units_wide() - origin_x);
    const int y0 = std::max(drawn.y0, -origin_y);
    const int y1 = std::min(drawn.y1, screen_units_high() - origin_y);
    if (x0 >= x1 || y0 >= y1) return;
    acquire_screen();
    copy_to_screen(x0, y0, x1 - x0, y1 - y0, x0 + origin_x, y0 + origin_y);
    // The stretched copy has just painted over the gaps, so they are drawn again, here in PC
    // pixels and for the copied rectangle alone.
    draw_gaps((x0 + origin_x) * horiz_mult(), (y0 + origin_y) * vert_mult(), (x1 + origin_x) * horiz_mult(),
              (y1 + origin_y) * vert_mult());
    release_screen();
}

// Tries the preferred kind of display, then the other, then whatever Allegro finds. If none works
// it falls back to video mode 0 and tries again; a failure at 640x480 ends the loop, so it cannot
// run forever.
int interf_scrn_set_gfxmode() {
    for (;;) {
        const int preferred = interf_scrn_pref_fullscrn ? GFX_AUTODETECT_FULLSCREEN : GFX_AUTODETECT_WINDOWED;
        const int other = interf_scrn_pref_fullscrn ? GFX_AUTODETECT_WINDOWED : GFX_AUTODETECT_FULLSCREEN;
        const int w = interf_scrn_physical_width;
        const int h = interf_scrn_physical_height;
        if (set_gfx_mode(preferred, w, h, 0, 0) == 0 || set_gfx_mode(other, w, h, 0, 0) == 0 ||
            set_gfx_mode(GFX_AUTODETECT, w, h, 0, 0) == 0) {
            break;
        }
        if (w == 640 && h == 480) return 1;
        interf_scrn_set_video_mode(0);
        interf_menu_update_menu_marks();
    }
    interf_xkeys_attach();
    // Running on in the background is preferred, then the same with possible loss of the screen's
    // contents, then no switching.
    if (set_display_switch_mode(SWITCH_BACKGROUND) != 0 && set_display_switch_mode(SWITCH_BACKAMNESIA) != 0 &&
        set_display_switch_mode(SWITCH_NONE) != 0) {
        return 1;
    }
    // Comes last because Allegro drops registered callbacks when the switch mode is set.
    set_display_switch_callback(SWITCH_IN, switch_in);
    return 0;
}

int interf_scrn_save_visible(const char *path) {
    // Left at 0, errno tells the caller that there was no picture, as opposed to a failed write.
    errno = 0;
    const int width = interf_scrn_rsource - interf_scrn_lsource;
    const int height = interf_scrn_bsource - interf_scrn_tsource;
    if (interf_scrn_bee_screen == nullptr || width <= 0 || height <= 0) return 1;
    // The sub-bitmap shares the big bitmap's memory, so no pixels are copied and destroying it
    // leaves the picture intact.
    BITMAP *visible =
        create_sub_bitmap(interf_scrn_bee_screen, interf_scrn_lsource, interf_scrn_tsource, width, height);
    if (visible == nullptr) return 1;
    const int result = save_bmp_whole(path, visible, interf_scrn_palette);
    destroy_bitmap(visible);
    return result;
}

int interf_scrn_save_screen(const char *path) {
    errno = 0;
    if (screen == nullptr) return 1;
    PALETTE shown;
    get_palette(shown);
    return save_bmp_whole(path, screen, shown);
}

int interf_menu_scrnshot() {
    // The last path chosen is offered again; one longer than the longest a path may be is refused.
    constexpr size_t path_size = 4096;
    // Allocated once and kept for the life of the program; calloc makes the first offer an empty
    // path.
    static char *path = nullptr;
    if (path == nullptr) path = static_cast<char *>(std::calloc(path_size, 1));
    if (path == nullptr) return 0;
    if (interf_menu_select_path("Select Screenshot File (bmp)", path, path_size) &&
        interf_scrn_save_visible(path) != 0) {
        alert_screenshot_failure(path, errno);
    }
    return 0;
}

// Saves the PC screen itself, so whatever is drawn on it is in the image, whereas
// interf_scrn_save_prtscr takes the emulated picture from the bitmap. Both use the same file name,
// so a later image replaces the earlier one.
int interf_menu_prtscrn() {
    if (interf_scrn_save_screen(prtscr_file) != 0) alert_screenshot_failure(prtscr_file, errno);
    return 0;
}

void interf_scrn_save_prtscr() {
    if (interf_scrn_save_visible(prtscr_file) != 0)
        std::fprintf(stderr, "Vantroop: the screenshot %s could not be saved: %s.\n", prtscr_file,
                     screenshot_failure(errno));
}
