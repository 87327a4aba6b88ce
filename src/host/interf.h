// The host interface module `interf`: the one module that joins the emulated
// machine to the PC (display, keyboard, speaker, tape files, printer port,
// screenshots, control menu). There is only one instance; its state lives in
// variables rather than behind the record's private pointer: the core's below,
// and each part's (screen, keyboard, sound, tape, printer, menu) with its
// settings in that part's own file, reset by that part's own function.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/modules.h"

struct setdat;

enum : uint64_t {
    interf_str_control_file = 0,
    interf_num_strs,
};

enum : uint64_t {
    interf_pin8_col_isfore = 0,
    interf_pin8_col_fore,
    interf_pin8_col_back,
    interf_pin8_col_inv,
    interf_pin8_lpen_table,
    interf_pin8_lpen_feedback,
    interf_pin8_lpen_feedrfsh,
    interf_pin8_para_wr_data,
    interf_pin8_para_wr_strb,
    interf_pin8_para_wr_rdy,
    interf_pin8_para_data,
    interf_pin8_para_strb,
    interf_pin8_para_rdy,
    interf_pin8_sound_bit,
    interf_pin8_tape_in,
    interf_pin8_tape_out,
    interf_num_pins8,
};

enum : uint64_t {
    interf_pin16_geom_left_margin = 0,
    interf_pin16_geom_screen_width,
    interf_pin16_geom_right_margin,
    interf_pin16_geom_top_margin,
    interf_pin16_geom_screen_height,
    interf_pin16_geom_bottom_margin,
    interf_pin16_geom_pos_x,
    interf_pin16_geom_pos_y,
    interf_num_pins16,
};

enum : uint64_t {
    interf_pin32_cnt_lpen = 0,
    interf_pin32_cnt_update,
    interf_num_pins32,
};

enum : uint64_t {
    interf_hnd_scrn_set_left_margin = 0,
    interf_hnd_scrn_set_screen_width,
    interf_hnd_scrn_set_right_margin,
    interf_hnd_scrn_set_top_margin,
    interf_hnd_scrn_set_screen_height,
    interf_hnd_scrn_set_bottom_margin,
    interf_hnd_scrn_8pixel_draw,
    interf_hnd_para_data_written,
    interf_hnd_speaker_state_change,
    interf_hnd_tape_state_change,
    interf_num_handlers,
};

enum : uint64_t {
    interf_cb_scrn_refresh = 0,
    interf_cb_emu_stop,
    interf_cb_emu_speed_on,
    interf_cb_emu_speed_off,
    interf_cb_reset_down,
    interf_cb_reset_up,
    interf_cb_emu_pause,
    interf_cb_emu_restart,
    interf_cb_para_strobe,
    interf_cb_tape_strobe,
    interf_num_callbacks,
};

// Lifecycle.
MODULE_DECLARE_LIFECYCLE(interf)

// How many clocks, in passes with the sync flag clear, would only be counted
// if nothing changed in between: a pass of n clocks is quiet while n is at
// most this.
uint64_t interf_quiet_clocks();
// The clocks of such passes, counted without a look at anything else: an
// event that came in meanwhile waits for the next pass.
void interf_count_quiet_clocks(uint16_t count);

// For tests only: when set before interf_alloc, the PC side is started with
// Allegro's SYSTEM_NONE driver and without timer, mouse and keyboard, so that
// the interface works on memory bitmaps with no display.
// With interf_headless_machine, go does not ask for a graphics mode at all and
// the machine runs on the bitmap alone.
void interf_use_headless_pc_side(int headless);
enum : int { interf_headless_off = 0, interf_headless = 1, interf_headless_machine = 2 };

// A stop asked from outside: a stop signal, a display that went away, or the
// window's close button. Places where the program waits for the user look
// it up so that the program goes on to its shut-down.
bool interf_stop_requested();
// The window, once a second, is asked for something that fails when it is
// gone: a window destroyed while nothing is drawn is noticed all the same.
void interf_probe_window();

// Handlers (slot order above).
void interf_scrn_set_left_margin(module_data *record);
void interf_scrn_set_screen_width(module_data *record);
void interf_scrn_set_right_margin(module_data *record);
void interf_scrn_set_top_margin(module_data *record);
void interf_scrn_set_screen_height(module_data *record);
void interf_scrn_set_bottom_margin(module_data *record);
void interf_scrn_8pixel_draw(module_data *record);
void interf_para_data_written(module_data *record);
void interf_speaker_state_change(module_data *record);
void interf_tape_state_change(module_data *record);

// The keyboard driver's low-level callback, and the empty one that replaces it at stop.
void interf_key_lowlevel_react(int scancode);
void interf_key_lowlevel_exit(int scancode);

// Module state.
extern int interf_is_alloced;
extern module_data *interf_indir;
extern int interf_keyboard_pollmode;
extern int interf_mouse_pollmode;
extern int interf_speed_emu_on;

// Shared with the keyboard callback, which the keyboard driver runs on its own thread.
extern std::atomic<int> interf_is_in_menu_mode;
extern std::atomic<int> interf_sig_rsetdwn_flag;
extern std::atomic<int> interf_sig_rsetup_flag;
extern std::atomic<int> interf_interact_flag;
extern std::atomic<int> interf_prtscr_flag;
// Set with any of the event flags, so that a pass sees with one load whether it has events to take.
extern std::atomic<int> interf_event_pending;
// Raises an event flag for the pass (from the keyboard and display callbacks, or a test).
void interf_signal_event(std::atomic<int> &flag);
// Takes an event flag: true once for each time it was raised. A plain load
// first, since a locked exchange in every pass is dear.
inline bool interf_take_event(std::atomic<int> &flag) {
    if (flag.load(std::memory_order_relaxed) == 0) return false;
    return flag.exchange(0, std::memory_order_relaxed) != 0;
}
extern std::atomic<int> interf_scrn_rfsh_flag;
extern std::atomic<int> interf_speedtoggle_flag;
extern std::atomic<int> interf_snd_toggle_flag;
extern std::atomic<int> interf_key_lowcall_flag;

// The key work table: for each of the 64 keys its wanted state and its hold countdown.
constexpr int interf_key_count = 64;
constexpr int interf_key_worktable_size = 2 * interf_key_count;
extern uint8_t *interf_key_worktable;

// The settings read from the control file by init: the null-ended list of the
// parts' tables (each part keeps its settings and their defaults in its file).
extern setdat *const interf_setdat[];

// The start-up banner: a block of text lines, each 64 characters wide.
constexpr int interf_banner_width = 64;
constexpr int interf_banner_rows = 24;
struct interf_banner_line {
    int row;        // 1 to 24 within the block
    int attribute;  // PC text attribute
    char text[interf_banner_width + 1];
};
// Fills `lines` with the 24 rows of the banner.
void interf_banner_lines(interf_banner_line (&lines)[interf_banner_rows]);
// Writes the banner to the text console.
void interf_show_banner();
