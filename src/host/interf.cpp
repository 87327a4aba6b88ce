#include "host/interf.h"

#include <allegro.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/interf_key.h"
#include "host/interf_scrn.h"
#include "host/interf_snd.h"
#include "host/interf_steps.h"
#include "host/interf_tape.h"
#include "host/interf_xkeys.h"
#include "modules/configer.h"
#include "platform/console.h"
#include "platform/signals.h"

int interf_is_alloced = 0;
module_data *interf_indir = nullptr;
int interf_keyboard_pollmode = 0;
int interf_mouse_pollmode = 0;
int interf_speed_emu_on = 0;

std::atomic<int> interf_is_in_menu_mode{0};
std::atomic<int> interf_sig_rsetdwn_flag{0};
std::atomic<int> interf_sig_rsetup_flag{0};
std::atomic<int> interf_interact_flag{0};
std::atomic<int> interf_prtscr_flag{0};
std::atomic<int> interf_scrn_rfsh_flag{0};
std::atomic<int> interf_speedtoggle_flag{0};
std::atomic<int> interf_snd_toggle_flag{0};
std::atomic<int> interf_key_lowcall_flag{0};

namespace {

int headless_pc_side = 0;
// What alloc started on the PC side, so that remove takes down just that.
bool pc_side_started = false;
bool pc_keyboard_installed = false;
bool pc_mouse_installed = false;
bool pc_timer_installed = false;

constexpr const char window_title[] = "Vantroop";

// Exit code of a program whose display went away.
constexpr int exit_display_lost = 10;

// Clocks of passes that only counted, not yet handed to the parts, and how
// many may gather before some part has work again.
uint32_t pending_clocks = 0;
// Set when a reset tap's release waits for the next pass.
bool reset_release_due = false;

void release_reset(module_data *record) {
    fire_callback(record, interf_cb_reset_up);
    interf_para_hold_reset(0);
}

uint64_t quiet_clocks = 0;
// With no part due, the clocks are handed over now and then all the same, long
// before the count could wrap.
constexpr uint64_t most_quiet_clocks = uint64_t{1} << 30;

// Set by the window's close button, on the windowing library's thread.
std::atomic<int> close_button_flag{0};

void on_close_button() { interf_signal_event(close_button_flag); }

std::chrono::steady_clock::time_point next_window_probe{};

// Every byte written so far reaches its file; called with the display gone.
void save_open_files() { std::fflush(nullptr); }

// The core's own state: the event flags, the speed switch, the poll modes
// and the clocks of quiet passes.
void reset_core_state() {
    for (std::atomic<int> *flag :
         {&interf_is_in_menu_mode, &interf_sig_rsetdwn_flag, &interf_sig_rsetup_flag, &interf_interact_flag,
          &interf_prtscr_flag, &interf_scrn_rfsh_flag, &interf_speedtoggle_flag, &interf_snd_toggle_flag,
          &interf_key_lowcall_flag, &interf_event_pending, &close_button_flag}) {
        flag->store(0, std::memory_order_relaxed);
    }
    interf_speed_emu_on = 0;
    interf_keyboard_pollmode = 0;
    interf_mouse_pollmode = 0;
    pending_clocks = 0;
    quiet_clocks = 0;
    reset_release_due = false;
}

// Each part's settings and state to their start values, in the order of the pass.
void reset_parts() {
    interf_snd_reset_state();
    interf_key_reset_state();
    interf_para_reset_state();
    interf_tape_out_start_values();
    interf_tape_in_reset_state();
    interf_menu_reset_state();
    interf_scrn_reset_state();
}

void shut_down_pc_side() {
    if (!pc_side_started) return;
    interf_xkeys_detach();
    if (pc_keyboard_installed) remove_keyboard();
    if (pc_mouse_installed) remove_mouse();
    if (pc_timer_installed) remove_timer();
    allegro_exit();
    pc_side_started = pc_keyboard_installed = pc_mouse_installed = pc_timer_installed = false;
}

// Allegro with timer, mouse and keyboard; or, for tests, the display-less system alone.
bool start_pc_side() {
    int system_id = headless_pc_side ? SYSTEM_NONE : SYSTEM_AUTODETECT;
    signals_hold();
    const int started = install_allegro(system_id, &errno, atexit);
    signals_take_back();
    if (started != 0) {
        std::fprintf(stderr, "Vantroop: the display cannot be opened%s%s.\n", allegro_error[0] ? ": " : "",
                     allegro_error);
        return false;
    }
    pc_side_started = true;
    if (headless_pc_side) return true;
    if (install_timer() != 0) return false;
    pc_timer_installed = true;
    if (install_mouse() < 0) return false;
    pc_mouse_installed = true;
    if (install_keyboard() != 0) return false;
    pc_keyboard_installed = true;
    set_close_button_callback(on_close_button);
    signals_watch_display(save_open_files, exit_display_lost);
    return true;
}

void fill_handlers(module_data *record) {
    module_fn *slot = record->handlers;
    slot[interf_hnd_scrn_set_left_margin] = interf_scrn_set_left_margin;
    slot[interf_hnd_scrn_set_screen_width] = interf_scrn_set_screen_width;
    slot[interf_hnd_scrn_set_right_margin] = interf_scrn_set_right_margin;
    slot[interf_hnd_scrn_set_top_margin] = interf_scrn_set_top_margin;
    slot[interf_hnd_scrn_set_screen_height] = interf_scrn_set_screen_height;
    slot[interf_hnd_scrn_set_bottom_margin] = interf_scrn_set_bottom_margin;
    slot[interf_hnd_scrn_8pixel_draw] = interf_scrn_8pixel_draw;
    slot[interf_hnd_para_data_written] = interf_para_data_written;
    slot[interf_hnd_speaker_state_change] = interf_speaker_state_change;
    slot[interf_hnd_tape_state_change] = interf_tape_state_change;
}

// Keys whose presses and releases the live key map looks at: letters, digits,
// keypad, function keys and punctuation up to backslash, comma to END, the
// arrows and keypad operators, shift, control and alt, and CAPS LOCK.
constexpr bool is_key_map_code(int code) {
    return (code >= KEY_A && code <= KEY_BACKSLASH) || (code >= KEY_COMMA && code <= KEY_END) ||
           (code >= KEY_LEFT && code <= KEY_DEL_PAD) || (code >= KEY_LSHIFT && code <= KEY_ALTGR) ||
           code == KEY_CAPSLOCK;
}

void fire_speed(module_data *record, int on) {
    interf_speed_emu_on = on;
    fire_callback(record, on ? interf_cb_emu_speed_on : interf_cb_emu_speed_off);
}

}  // namespace

setdat *const interf_setdat[] = {interf_scrn_setdat, interf_snd_setdat, interf_key_setdat, interf_tape_setdat,
                                 interf_para_setdat, nullptr};

void interf_use_headless_pc_side(int headless) { headless_pc_side = headless; }

bool interf_stop_requested() {
    return signals_exit_code() != 0 || close_button_flag.load(std::memory_order_relaxed) != 0;
}

void interf_probe_window() {
    if (headless_pc_side != interf_headless_off || screen == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_window_probe) return;
    next_window_probe = now + std::chrono::seconds(1);
    set_window_title(window_title);
}

std::atomic<int> interf_event_pending{0};

void interf_signal_event(std::atomic<int> &flag) {
    flag.store(1, std::memory_order_relaxed);
    interf_event_pending.store(1, std::memory_order_release);
}

void interf_key_lowlevel_react(int scancode) {
    if (interf_is_in_menu_mode.load(std::memory_order_relaxed) != 0) return;
    const int code = scancode & 0x7F;
    const bool released = (scancode & 0x80) != 0;
    if (released) {
        if (code == KEY_PGUP) interf_signal_event(interf_sig_rsetup_flag);
    } else {
        switch (code) {
        case KEY_PGUP: interf_signal_event(interf_sig_rsetdwn_flag); break;
        case KEY_PGDN: interf_signal_event(interf_interact_flag); break;
        case KEY_PRTSCR: interf_signal_event(interf_prtscr_flag); break;
        case KEY_PAUSE: interf_signal_event(interf_scrn_rfsh_flag); break;
        case KEY_SCRLOCK: interf_signal_event(interf_speedtoggle_flag); break;
        case KEY_NUMLOCK: interf_signal_event(interf_snd_toggle_flag); break;
        default: break;
        }
    }
    if (is_key_map_code(code)) interf_key_pc_event(scancode);
}

void interf_key_lowlevel_exit(int) {}

module_data *interf_alloc(const char *name) {
    // A second instance is refused before anything of the live one is touched.
    if (interf_is_alloced != 0) return nullptr;

    reset_core_state();
    reset_parts();

    if (!start_pc_side()) {
        shut_down_pc_side();
        return nullptr;
    }
    interf_keyboard_pollmode = pc_keyboard_installed ? keyboard_needs_poll() : 0;
    interf_mouse_pollmode = pc_mouse_installed ? mouse_needs_poll() : 0;
    set_window_title(window_title);
    // Nothing to lock in memory here: the keyboard callback shares only atomics.

    module_data *record = gen_module_data(name, 1, 0, 0, 0, interf_num_strs, 0, interf_num_pins8,
                                          interf_num_pins16, interf_num_pins32, interf_num_handlers,
                                          interf_num_callbacks);
    if (record == nullptr) {
        shut_down_pc_side();
        return nullptr;
    }
    record->private_data = nullptr;
    fill_handlers(record);
    interf_key_worktable = static_cast<uint8_t *>(std::calloc(interf_key_worktable_size, 1));
    if (interf_key_worktable == nullptr) {
        free_module_record(record);
        shut_down_pc_side();
        return nullptr;
    }
    interf_indir = record;
    interf_is_alloced = 1;
    return record;
}

int interf_init(module_data *record) {
    if (record == nullptr) return 1;
    console_set_cursor(false);
    // A stop while the file is read leaves its rest unread: the program is
    // ending, and start-up powers nothing on.
    const int result = load_config_file(record->strs[interf_str_control_file], interf_setdat, interf_stop_requested);
    if (result != config_ok && result != config_stopped) return result;
    interf_para_lookup_bios_port();
    interf_snd_zero_state();
    if (interf_scrn_set_monitor_type(interf_scrn_monitor_type) != 0) return 1;
    interf_scrn_levels_from_settings();
    interf_scrn_fix_palette();
    if (interf_scrn_set_video_mode(interf_scrn_video_mode) != 0) return 1;
    if (interf_scrn_create_bitmap() != 0) return 1;
    if (result == config_stopped) return 0;
    interf_show_banner();
    if (pc_keyboard_installed) clear_keybuf();
    // The banner is on the text console, so the key that dismisses it comes from there.
    console_wait_key(interf_stop_requested);
    return 0;
}

void interf_go(module_data *record) {
    if (pc_keyboard_installed) {
        set_keyboard_rate(0, 0);
        clear_keybuf();
    }
    keyboard_lowlevel_callback = interf_key_lowlevel_react;
    interf_tape_reset_all();
    interf_scrn_fix_palette();
    set_window_title(window_title);
    set_color_depth(8);
    // A headless PC side that runs the whole machine draws into the emulated-screen bitmap only.
    const bool have_mode = headless_pc_side == interf_headless_machine || interf_scrn_set_gfxmode() == 0;
    if (!have_mode) {
        std::fprintf(stderr, "Vantroop: no graphics mode could be set.\n");
    } else if (screen != nullptr) {
        set_palette(interf_scrn_palette);
    }
    interf_scrn_clear_both();
    fire_speed(record, interf_speed_emu_on);
    // Without a screen there is nothing to show: the machine is switched off.
    if (!have_mode) fire_callback(record, interf_cb_emu_stop);
}

void interf_stop(module_data *) {
    interf_tape_reset_all();
    interf_key_close_source();
    keyboard_lowlevel_callback = interf_key_lowlevel_exit;
    interf_para_disconnect();
    interf_snd_nosound();
}

void interf_remove(module_data *record) {
    // Only the live instance is taken down; a null (or any other) record leaves it alone.
    if (record == nullptr || record != interf_indir) return;
    interf_snd_close_speaker();
    std::free(interf_key_worktable);
    interf_key_worktable = nullptr;
    interf_scrn_destroy_bitmap();
    free_module_record(record);
    interf_indir = nullptr;
    interf_is_alloced = 0;
    console_set_cursor(true);
    keyboard_lowlevel_callback = nullptr;
    shut_down_pc_side();
}

namespace {

// True when this pass would only count clocks in every part.
bool pass_is_quiet(uint16_t count, int sync) {
    return sync == 0 && interf_keyboard_pollmode == 0 && interf_mouse_pollmode == 0 &&
           interf_event_pending.load(std::memory_order_acquire) == 0 &&
           interf_interact_flag.load(std::memory_order_relaxed) == 0 && interf_scrn_stepmode == 0 &&
           pending_clocks + count < quiet_clocks && interf_tape_in_type == 0 && interf_key_sourcefp == nullptr &&
           interf_para_passes_idle();
}
}  // namespace

uint64_t interf_quiet_clocks() {
    if (!pass_is_quiet(0, 0)) return 0;
    return quiet_clocks - pending_clocks - 1;
}

void interf_count_quiet_clocks(uint16_t count) { pending_clocks += count; }

void interf_end_quiet_run() { quiet_clocks = 0; }

void interf_flush_pending_clocks() {
    if (pending_clocks == 0) return;
    const uint32_t clocks = pending_clocks;
    pending_clocks = 0;
    quiet_clocks = quiet_clocks > clocks ? quiet_clocks - clocks : 0;
    interf_snd_count_clocks(clocks);
    interf_key_count_clocks(clocks);
    interf_tape_count_clocks(clocks);
}

void interf_cycle(module_data *record, uint16_t count, uint8_t, int sync) {
    // Most passes only count clocks towards the next thing a part must do:
    // they gather here and reach the parts in one go.
    if (pass_is_quiet(count, sync)) {
        pending_clocks += count;
        return;
    }
    interf_flush_pending_clocks();
    if (reset_release_due) {
        reset_release_due = false;
        release_reset(record);
    }
    if (interf_keyboard_pollmode) poll_keyboard();
    if (interf_mouse_pollmode) poll_mouse();
    // One load tells whether any key or display event came in since the last
    // pass; the exchange takes it, so an event raised meanwhile stays pending.
    const bool events = interf_event_pending.load(std::memory_order_relaxed) != 0 &&
                        interf_event_pending.exchange(0, std::memory_order_acquire) != 0;
    interf_snd_pass_step(count, sync);
    if (events) {
        if (interf_take_event(interf_snd_toggle_flag)) interf_snd_toggle_snd();
        const bool reset_down = interf_take_event(interf_sig_rsetdwn_flag);
        if (reset_down) {
            interf_para_hold_reset(1);
            fire_callback(record, interf_cb_reset_down);
        }
        // A tap whose release comes in the pass of its press still holds the
        // CPU in reset for this pass: the release is made in the next.
        if (interf_take_event(interf_sig_rsetup_flag)) {
            if (reset_down)
                reset_release_due = true;
            else
                release_reset(record);
        }
        if (interf_take_event(interf_scrn_rfsh_flag)) fire_callback(record, interf_cb_scrn_refresh);
        if (interf_take_event(interf_speedtoggle_flag)) fire_speed(record, interf_speed_emu_on ? 0 : 1);
        if (interf_take_event(close_button_flag)) fire_callback(record, interf_cb_emu_stop);
    }
    interf_key_pass_step(count);
    interf_para_pass_step(count, sync);
    interf_tape_pass_step(count);
    // Taken in one step: a PAGE DOWN raised after the test is never wiped.
    const bool interact = interf_take_event(interf_interact_flag);
    if (interact || interf_scrn_stepmode != 0) {
        interf_is_in_menu_mode.store(1, std::memory_order_relaxed);
        fire_callback(record, interf_cb_emu_pause);
        interf_menu_enter();
        interf_tape_out_at_rest = false;  // the menu may have changed what the tape's idle time-out resets
        fire_callback(record, interf_cb_emu_restart);
        interf_is_in_menu_mode.store(0, std::memory_order_relaxed);
    }
    if (events) {
        if (interf_take_event(interf_prtscr_flag)) interf_scrn_save_prtscr();
        if (interf_take_event(interf_scrn_switch_in_flag)) interf_scrn_refresh_screen();
    }
    // The strokes of this pass reach the PC screen in batches (see interf_scrn_present).
    if (sync != 0) {
        interf_scrn_present();
        interf_probe_window();
    }
    quiet_clocks = reset_release_due ? 0
                                     : std::min({interf_snd_clocks_until_due(), interf_key_clocks_until_due(),
                                                 interf_tape_clocks_until_due(), most_quiet_clocks});
}

char *interf_getinf(module_data *) {
    // A 10-byte block whose first 16-bit word is 10.
    constexpr size_t size = 10;
    auto *block = static_cast<char *>(std::calloc(size, 1));
    if (block == nullptr) return nullptr;
    const uint16_t first_word = size;
    std::memcpy(block, &first_word, sizeof first_word);
    return block;
}

void interf_banner_lines(interf_banner_line (&lines)[interf_banner_rows]) {
    constexpr int plain = 7;
    constexpr int warning = 0x8C;
    static const char rule[] = "================================================================";
    struct row_text {
        int attribute;
        const char *text;
    };
    static const row_text rows[interf_banner_rows] = {
        {plain, "Vantroop COLOUR  - a Microbee 32k Emulator  v0.1, December 2026"},
        {plain, rule},
        {plain, ""},
        {plain, "A Z80, a Z80 PIO and an SY6545 built from a netlist of modules,"},
        {plain, "running the Microbee's own ROM images."},
        {plain, ""},
        {plain, "Key mapping: PAGE UP is the reset key."},
        {plain, "             RIGHT ALT is the linefeed key."},
        {plain, "             RIGHT CTRL is the break key."},
        {plain, ""},
        {plain, "Control keys: PAGE DOWN      - emulation control menu."},
        {plain, "              NUM LOCK       - toggle sound on/off."},
        {plain, "              SCROLL LOCK    - toggle speed emulation on/off."},
        {plain, "              SHIFT+PRTSCR   - Save screenshot in screen.bmp."},
        {plain, ""},
        {plain, "LED meanings: NUM LOCK    - lit if sound emulation is on."},
        {plain, "              SCROLL LOCK - lit if speed emulation is on."},
        {plain, "              CAPS LOCK   - lit if colour emulation is on."},
        {plain, "              (note: may not work on all machines)"},
        {plain, ""},
        {warning, "WARNING: DISABLE ANY SCREENSAVERS AND GO TO FULLSCREEN MODE"},
        {warning, "         (ALT+ENTER IF NEEDED) BEFORE CONTINUING."},
        {plain, ""},
        {plain, "         Press any key to begin."},
    };
    for (int r = 0; r < interf_banner_rows; ++r) {
        lines[r].row = r + 1;
        lines[r].attribute = rows[r].attribute;
        std::snprintf(lines[r].text, sizeof lines[r].text, "%-*.*s", interf_banner_width, interf_banner_width,
                      rows[r].text);
    }
}

void interf_show_banner() {
    interf_banner_line lines[interf_banner_rows];
    interf_banner_lines(lines);
    if (!console_is_terminal()) {
        for (const interf_banner_line &line : lines) {
            size_t length = std::strlen(line.text);
            while (length > 0 && line.text[length - 1] == ' ') --length;
            std::printf("%.*s\n", static_cast<int>(length), line.text);
        }
        std::fflush(stdout);
        return;
    }
    console_clear();
    console_gotoxy(1, 1);
    int x = (console_cols() - interf_banner_width) / 2;
    int y = (console_rows() - 25) / 2;
    if (x < 1) x = 1;
    if (y < 0) y = 0;
    for (const interf_banner_line &line : lines) {
        console_gotoxy(x, y + line.row);
        console_textcolor(line.attribute);
        console_print(line.text);
    }
    // The word COLOUR of the first line, one letter per colour.
    static const char word[] = "COLOUR";
    const int word_col = x + static_cast<int>(std::strlen("Vantroop "));
    for (int i = 0; word[i] != '\0'; ++i) {
        const char letter[2] = {word[i], '\0'};
        console_gotoxy(word_col + i, y + 1);
        console_textcolor(9 + i);
        console_print(letter);
    }
    console_textcolor(7);
    console_gotoxy(1, y + interf_banner_rows + 1);
    std::fflush(stdout);
}
