// Screen output of the host interface: video modes, palette, monitor types,
// the emulated-screen bitmap, strokes, centring, redraw and screenshots.
#pragma once

#include <allegro.h>

#include <atomic>
#include <cstdint>

// Size of the emulated-screen bitmap, in emulated pixels and scan lines.
constexpr int interf_scrn_bee_width = 2048;
constexpr int interf_scrn_bee_height = 4096;
// Palette entry of colour code 0; codes 0 to 63 use entries 128 to 191.
constexpr int interf_scrn_colour_base = 128;
constexpr int interf_scrn_num_video_modes = 10;
constexpr int interf_scrn_num_monitor_types = 7;

struct interf_scrn_video_mode_entry {
    uint16_t width;
    uint16_t height;
    uint16_t horiz_mult;
    uint16_t vert_mult;
    uint16_t fill;
    const char *menu_text;
};
extern const interf_scrn_video_mode_entry interf_scrn_video_modes[interf_scrn_num_video_modes];

struct interf_scrn_monitor_entry {
    uint8_t fore;
    uint8_t back;
    const char *menu_text;
};
extern const interf_scrn_monitor_entry interf_scrn_monitor_types[interf_scrn_num_monitor_types];

// Settings (screen_mode, prefer_fullscreen, mono_type, bright, contrast).
extern int interf_scrn_video_mode;
extern int interf_scrn_pref_fullscrn;
extern int interf_scrn_monitor_type;
extern uint8_t interf_scrn_bright;
extern uint8_t interf_scrn_contrast;

// The PC screen's mode.
extern uint16_t interf_scrn_physical_width;
extern uint16_t interf_scrn_physical_height;
extern uint16_t interf_scrn_horiz_line_mult;
extern uint16_t interf_scrn_vert_line_mult;
extern uint16_t interf_scrn_multip_fill;

// Monitor colours that stand in for every stroke's colours in the monochrome types.
extern uint8_t interf_scrn_mono_forecolour;
extern uint8_t interf_scrn_mono_backcolour;

// Palette levels (6-bit components) and the palette built from them.
extern uint8_t interf_scrn_colour_full;
extern uint8_t interf_scrn_colour_half;
extern uint8_t interf_scrn_colour_back;
extern PALETTE interf_scrn_palette;

// The whole emulated picture, one byte (palette entry) per emulated pixel.
extern BITMAP *interf_scrn_bee_screen;

// Geometry last received from the CRT controller, the centring values and the
// visible source rectangle of the bitmap.
extern uint16_t interf_scrn_l_left_offset;
extern uint16_t interf_scrn_l_s_width;
extern uint16_t interf_scrn_l_right_offset;
extern uint16_t interf_scrn_l_top_offset;
extern uint16_t interf_scrn_l_s_height;
extern uint16_t interf_scrn_l_bottom_offset;
extern uint16_t interf_scrn_left_correct;
extern uint16_t interf_scrn_top_correct;
extern uint16_t interf_scrn_lsource;
extern uint16_t interf_scrn_rsource;
extern uint16_t interf_scrn_tsource;
extern uint16_t interf_scrn_bsource;

// Non-zero while the control menu owns the PC screen.
extern int interf_scrn_stepmode;

// Set by the display switch-in callback (which the graphics driver runs on its
// own thread); the pass redraws the screen when it finds it set.
extern std::atomic<int> interf_scrn_switch_in_flag;

// Puts every screen variable at its start value (alloc).
void interf_scrn_reset_state();
// Sets W, H, h, v and fill of video mode `mode` and recentres; 1 when there is no such mode.
int interf_scrn_set_video_mode(int mode);
// Sets the monitor's two colour codes for `type`; 1 when there is no such type.
int interf_scrn_set_monitor_type(int type);
// Palette levels from the brightness and contrast settings, then the palette.
void interf_scrn_levels_from_settings();
void interf_scrn_fix_palette();
void interf_scrn_recentre();
// Creates the emulated-screen bitmap; 1 when it cannot be made.
int interf_scrn_create_bitmap();
void interf_scrn_destroy_bitmap();
// Palette entry of the monitor's background.
int interf_scrn_background_entry();
// Clears the PC screen (when there is one and the menu does not own it) and the whole bitmap.
void interf_scrn_clear_both();

void interf_scrn_refresh_screen();
// Sets the PC graphics mode of the current video mode; 0 or 1 when no mode can be set.
int interf_scrn_set_gfxmode();
// Brings the strokes drawn since the last call from the bitmap to the PC screen.
void interf_scrn_present();

// Saves the visible rectangle of the bitmap as an 8-bit BMP; 0 or 1 on failure.
int interf_scrn_save_visible(const char *path);
// Saves the whole PC screen with the palette read back from the PC; 0 or 1 on failure.
int interf_scrn_save_screen(const char *path);
// The menu items "Take &Screenshot" and the PRTSCR key inside the menu; a
// screenshot that cannot be saved is told in an alert.
int interf_menu_scrnshot();
int interf_menu_prtscrn();
// The PRTSCR key outside the menu: the visible picture in "screen.bmp", or the
// reason why not on standard error.
void interf_scrn_save_prtscr();
