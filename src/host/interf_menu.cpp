/*
 * Builds the control menu of the emulator and runs it as a modal dialog of the Allegro GUI. Static
 * item tables give labels, actions, submenus and the tests for marks and enabled state; from them
 * the library's MENU arrays are rewritten after an action that changes a setting, so the marks
 * follow the real state and hold none of their own. Actions change settings of the screen, sound,
 * keyboard, parallel and tape modules or fire callbacks, then return a code that keeps the menu
 * open or closes it. On entry the display may switch to a 640 by 480 screen, and on leaving,
 * interf_scrn_stepmode decides whether the emulator's own screen comes back. A stop asked from
 * outside is looked for before, during and after the dialog.
 */
#include "host/interf_menu.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

#include "host/interf.h"
#include "host/interf_key.h"
#include "host/interf_para.h"
#include "host/interf_scrn.h"
#include "host/interf_snd.h"
#include "host/interf_steps.h"
#include "host/interf_tape.h"
#include "host/interf_xkeys.h"

// The questions and path choices below go through these pointers, so another function can answer
// them where no GUI can be shown. A replacement must keep the library's return values: 1 for the
// first button of an alert, 0 for a cancelled file selection.
interf_menu_alert_fn interf_menu_alert = alert;
interf_menu_file_select_fn interf_menu_file_select = file_select_ex;

interf_menu_tape_header_fn interf_menu_tape_header_dialog = interf_menu_tape_header_gui;

// Puts the library's dialogs back after other functions have stood in for them; the values are the
// same as the start values above.
void interf_menu_use_gui_dialogs() {
    interf_menu_alert = alert;
    interf_menu_file_select = file_select_ex;
    interf_menu_tape_header_dialog = interf_menu_tape_header_gui;
}

BITMAP *interf_menu_mouse_pointer = nullptr;

// Lets the user edit a copy of the path and writes it to `field` only when it fits. On a cancel or
// a path that is too long it returns false and `field` keeps its old text, so callers must act on
// the path only after true.
bool interf_menu_select_path(const char *title, char *field, size_t field_size) {
    // One byte is kept for the terminator. field_size must be at least 1, as 0 would wrap round to
    // a huge length.
    const size_t longest = field_size - 1;
    // The selector takes size / uwidth_max - 1 characters of the library's
    // current encoding: room for one more than the field holds, so that a
    // longer path comes back long enough to be told from one that fits.
    const size_t size = (longest + 2) * static_cast<size_t>(uwidth_max(U_CURRENT));
    // The buffer is zero-filled, so the copied text is terminated even if the field has no
    // terminator within its first `longest` bytes.
    std::vector<char> path(size, '\0');
    std::memcpy(path.data(), field, strnlen(field, longest));
    if (interf_menu_file_select(title, path.data(), nullptr, static_cast<int>(size), 0, 0) == 0) return false;
    path.back() = '\0';
    // Example: a field of 301 bytes holds 300. With characters of up to 4 bytes, size is 302 * 4 =
    // 1208 and the selector takes 301 characters. A plain path of 301 letters then comes back
    // whole and is refused here, not silently cut to 300. The length is counted in bytes, so wide
    // characters use up the field sooner.
    const size_t length = std::strlen(path.data());
    if (length > longest) {
        char limit[64];
        std::snprintf(limit, sizeof limit, "At most %zu bytes are taken.", longest);
        interf_menu_alert("Error:", "The path is too long.", limit, "&OK", nullptr, 0, 0);
        return false;
    }
    // The length is at most field_size - 1 here, so the text and its terminator fit exactly.
    std::memcpy(field, path.data(), length + 1);
    return true;
}

namespace {

// Palette entries of the menu (see the screen's palette).
constexpr int menu_fg = 193;
// The library draws disabled items in this colour, once it is set as gui_mg_color.
constexpr int menu_mg = 194;
constexpr int menu_bg = 195;
constexpr int pointer_outline = 209;
constexpr int pointer_body = 210;
constexpr int pointer_wings = 211;
constexpr int menu_w = 640;
constexpr int menu_h = 480;

int never() { return 0; }

// A mark test is a plain function pointer without arguments, so the variable and the value to
// compare are template arguments: each pair makes a function of its own. The variable is read at
// each call, not when the table is built.
template <int *variable, int value>
int equals() {
    return *variable == value;
}

template <int *variable>
int is_set() {
    return *variable != 0;
}

template <int *variable>
int is_clear() {
    return *variable == 0;
}

// Without an indirection table there is nobody to tell, and the event is dropped; the actions
// still change their settings.
void fire(uint64_t slot) {
    if (interf_indir != nullptr) fire_callback(interf_indir, slot);
}

// Only the first button counts as consent; any other result is taken as No.
int ask_yes_no(const char *line1, const char *line2, const char *line3) {
    return interf_menu_alert(line1, line2, line3, "&Yes", "&No", 'y', 'n') == 1;
}

// The error_code form does not throw on a file system error: a path that cannot be examined counts
// as not existing, and no overwrite question is asked for it.
bool file_exists(const char *path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// The unconnected item is marked in mode 4 and in any mode the menu does not list.
int para_unconnected_marked() {
    return interf_para_mode != interf_para_mode_direct && interf_para_mode != interf_para_mode_bios &&
           interf_para_mode != interf_para_mode_file && interf_para_mode != interf_para_mode_null &&
           interf_para_mode != interf_para_mode_input;
}

// The unconnected tape output is marked in every mode but the two files.
int tape_out_unconnected_marked() {
    return interf_tape_out_mode != interf_tape_out_data_file && interf_tape_out_mode != interf_tape_out_wave_file;
}

int keyboard_file_open() { return interf_key_file_is_open() ? 1 : 0; }
int keyboard_file_closed() { return interf_key_file_is_open() ? 0 : 1; }

}  // namespace

// ---- Actions of the main, clock, display and resolution menus ----

int interf_menu_cpuclkon() {
    fire(interf_cb_emu_speed_on);
    interf_speed_emu_on = 1;
    return interf_menu_done();
}

int interf_menu_cpuclkoff() {
    fire(interf_cb_emu_speed_off);
    interf_speed_emu_on = 0;
    return interf_menu_done();
}

// Step mode 1 tells interf_menu_enter to leave the menu's screen up instead of going back to the
// emulator's. The next entry reads it to see that the screen need not be switched, then sets it to
// 0.
int interf_menu_stepreturn() {
    interf_scrn_stepmode = 1;
    return D_CLOSE;
}

// Leaves interf_scrn_stepmode at the 0 set before the dialog started, so interf_menu_enter brings
// the emulator's screen back.
int interf_menu_return() { return D_CLOSE; }

// Step mode is set here only to skip the return to the emulator's screen; the stop callback asks
// for the end of the run.
int interf_menu_exit() {
    interf_scrn_stepmode = 1;
    fire(interf_cb_emu_stop);
    return D_CLOSE;
}

namespace {

// set_palette needs a graphics mode; without a display the palette is still computed by the
// callers but not loaded.
void load_palette() {
    if (screen != nullptr) set_palette(interf_scrn_palette);
}

// The order matters: the levels come from the brightness and contrast settings, the palette is
// worked out next, and only then is it loaded into the display.
void new_levels() {
    interf_scrn_levels_from_settings();
    interf_scrn_fix_palette();
    load_palette();
}

// Choosing the current mode again asks nothing and sets nothing. A declined warning leaves the
// mode as it was, and the marks are rebuilt in each case.
int set_video_mode_item(int mode) {
    if (interf_scrn_video_mode != mode) {
        static const char *const warnings[] = {"800x600 may cause some systems to hang.",
                                               "1024x768 may cause some systems to hang.",
                                               "1280x1024 may cause some systems to hang."};
        // Modes 1 to 9 repeat three sizes, so (mode - 1) % 3 picks the text: mode 5 gives 4 % 3 =
        // 1, the 1024x768 warning. Mode 0 must be tested first, since it would give the index -1.
        if (mode == 0 || ask_yes_no("Warning:", warnings[(mode - 1) % 3], "Continue anyhow?")) {
            interf_scrn_set_video_mode(mode);
        }
    }
    return interf_menu_done();
}

int set_monitor_type_item(int type) {
    // Type 0 is colour and the others are monochrome. The question comes only when the choice
    // crosses between the two: from 0 to 1 it is asked, from 1 to 2 it is not.
    const bool colour_now = interf_scrn_monitor_type == 0;
    const bool colour_next = type == 0;
    if (colour_now != colour_next &&
        !ask_yes_no("Note:", "Until the next RESET-ESC, Basic may behave oddly.", "Continue anyhow?")) {
        // Nothing has changed yet, so the marks are still right.
        return D_O_K;
    }
    interf_scrn_set_monitor_type(type);
    if (type == 0) {
        interf_scrn_mono_forecolour = 0x38;
        interf_scrn_mono_backcolour = 0;
    }
    interf_menu_update_menu_marks();
    fire(interf_cb_scrn_refresh);
    return D_O_K;
}

}  // namespace

// The slider calls this with its new position on each move, so the picture changes while the user
// drags. The slider's range in the dialog is 0 to 255, which is why the cast loses nothing.
int interf_menu_setbrightx(void *, int value) {
    interf_scrn_bright = static_cast<uint8_t>(value);
    new_levels();
    return D_O_K;
}

int interf_menu_setcontrastx(void *, int value) {
    interf_scrn_contrast = static_cast<uint8_t>(value);
    new_levels();
    return D_O_K;
}

// A menu action takes no argument, so each mode gets a function of its own. The number is pasted
// into the name, and the item table pastes the same number to find the function, the menu text and
// the mark.
#define INTERF_MENU_SETVIDMODE(n) \
    int interf_menu_setvidmode##n() { return set_video_mode_item(n); }
INTERF_MENU_SETVIDMODE(0)
INTERF_MENU_SETVIDMODE(1)
INTERF_MENU_SETVIDMODE(2)
INTERF_MENU_SETVIDMODE(3)
INTERF_MENU_SETVIDMODE(4)
INTERF_MENU_SETVIDMODE(5)
INTERF_MENU_SETVIDMODE(6)
INTERF_MENU_SETVIDMODE(7)
INTERF_MENU_SETVIDMODE(8)
INTERF_MENU_SETVIDMODE(9)
#undef INTERF_MENU_SETVIDMODE

int interf_menu_setvidmodewindow() {
    // Only the preference is stored; interf_menu_enter reads it when it decides whether the screen
    // has to be switched.
    interf_scrn_pref_fullscrn = 0;
    return interf_menu_done();
}

int interf_menu_setvidmodefullscrn() {
    interf_scrn_pref_fullscrn = 1;
    return interf_menu_done();
}

#define INTERF_MENU_SETDISP(name, type) \
    int interf_menu_setdisp##name() { return set_monitor_type_item(type); }
INTERF_MENU_SETDISP(colour, 0)
INTERF_MENU_SETDISP(green, 1)
INTERF_MENU_SETDISP(amber, 2)
INTERF_MENU_SETDISP(bw, 3)
INTERF_MENU_SETDISP(invgreen, 4)
INTERF_MENU_SETDISP(invamber, 5)
INTERF_MENU_SETDISP(invbw, 6)
#undef INTERF_MENU_SETDISP

// ---- Sound ----

int interf_menu_soundoff() { return interf_menu_then_marks<interf_snd_turn_snd_off>(); }

int interf_menu_soundon() { return interf_menu_then_marks<interf_snd_turn_snd_on>(); }

// ---- Keyboard ----

int interf_menu_keyboardnormal() { return interf_menu_then_marks<interf_key_use_pc_keyboard>(); }

// A cancelled selection leaves the keyboard as it is, so a file being typed goes on. After a
// failed open the keyboard is with the PC, and the marks are rebuilt after the alert to show that.
int interf_menu_keyboardfile() {
    if (interf_menu_select_path(interf_key_file_select_title, interf_key_sourcefilename,
                                sizeof interf_key_sourcefilename)) {
        if (const int error = interf_key_redirect_from_file(interf_key_sourcefilename)) {
            const auto text = interf_key_open_failure_text(error);
            interf_menu_alert(text[0], text[1], text[2], text[3], nullptr, 0, 0);
        }
    }
    return interf_menu_done();
}

// ---- Parallel ----

namespace {

void alert_para_open_failure() {
    interf_menu_alert("Error:", "Couldn't open file.", "Reverting to unconnected.", "&OK", nullptr, 0, 0);
}

// The port's own reason when a device is missing: the user learns why nothing prints.
void alert_para_device_failure() {
    interf_menu_alert("Error:", interf_para_last_error(), "Reverting to unconnected.", "&OK", nullptr, 0, 0);
}

}  // namespace

int interf_menu_setparamode0() {
    if (interf_para_menu_output_direct() != 0) alert_para_device_failure();
    return interf_menu_done();
}

int interf_menu_setparamode5() {
    if (interf_para_menu_output_via_os() != 0) alert_para_device_failure();
    return interf_menu_done();
}

// Cancelling the selector leaves the port in its present mode, but declining to overwrite an
// existing file disconnects it. In the second case the chosen path has already been stored in
// interf_para_filename_dest and is offered the next time.
int interf_menu_setparamode1() {
    char *path = interf_para_filename_dest;
    if (interf_menu_select_path("Parallel Port Destination file", path, sizeof interf_para_filename_dest)) {
        if (file_exists(path) &&
            interf_menu_alert("File already exists.", "Overwrite anyhow?", nullptr, "&OK", "&Cancel", 'o', 'c') !=
                1) {
            interf_para_menu_unconnected();
        } else if (interf_para_menu_output_to_file(path) != 0) {
            alert_para_open_failure();
        }
    }
    return interf_menu_done();
}

int interf_menu_setparamode2() { return interf_menu_then_marks<interf_para_menu_output_to_null>(); }

// The file is opened only when a path was chosen: the && skips the open after a cancel, which then
// shows no alert and leaves the port alone.
int interf_menu_setparamode3() {
    char *path = interf_para_filename_src;
    if (interf_menu_select_path("Parallel Port Source File", path, sizeof interf_para_filename_src) &&
        interf_para_menu_input_from_file(path) != 0) {
        alert_para_open_failure();
    }
    return interf_menu_done();
}

int interf_menu_setparamode4() { return interf_menu_then_marks<interf_para_menu_unconnected>(); }

// ---- The menu tables ----

#define INTERF_MENU_SEPARATOR {"", nullptr, nullptr, nullptr, never, {}}

namespace {

// An item holds its label, action, submenu, mark test, enabled test and a buffer for the shown
// text. A null mark test keeps the label as written, and a null enabled test means enabled. A
// label with a mark test must start with a character to spare, as the mark overwrites it.
interf_menu_item main_clock_items[] = {
    {"- CPU clock speed &normal (3.141 MHz).", interf_menu_cpuclkon, nullptr, is_set<&interf_speed_emu_on>,
     nullptr, {}},
    {"- CPU clock speed &unlimited.", interf_menu_cpuclkoff, nullptr, is_clear<&interf_speed_emu_on>, nullptr, {}},
};

interf_menu_item main_items[] = {
    {"CPU clock &rate", nullptr, interf_menu_main_clock, nullptr, nullptr, {}},
    INTERF_MENU_SEPARATOR,
    {"S&ingle step emulator \tENTER", interf_menu_stepreturn, nullptr, nullptr, nullptr, {}},
    {"Res&tart emulator \tESC", interf_menu_return, nullptr, nullptr, nullptr, {}},
    {"E&xit emulator \tctrl-x", interf_menu_exit, nullptr, nullptr, nullptr, {}},
};

interf_menu_item sound_items[] = {
    {"- Sound o&ff", interf_menu_soundoff, nullptr, is_clear<&interf_snd_sndon>, nullptr, {}},
    {"- Sound o&n", interf_menu_soundon, nullptr, is_set<&interf_snd_sndon>, nullptr, {}},
};

// The one type number selects the text and the mark, while the name selects the action; the pairs
// must agree with those given to INTERF_MENU_SETDISP, or an item would set one monitor and mark
// another.
#define INTERF_MENU_MONITOR_ITEM(name, type)                                                                   \
    {interf_scrn_monitor_types[type].menu_text, interf_menu_setdisp##name, nullptr,                            \
     equals<&interf_scrn_monitor_type, type>, nullptr, {}}
interf_menu_item display_items[] = {
    {"Take &Screenshot", interf_menu_scrnshot, nullptr, nullptr, nullptr, {}},
    INTERF_MENU_SEPARATOR,
    INTERF_MENU_MONITOR_ITEM(colour, 0),
    INTERF_MENU_MONITOR_ITEM(green, 1),
    INTERF_MENU_MONITOR_ITEM(amber, 2),
    INTERF_MENU_MONITOR_ITEM(bw, 3),
    INTERF_MENU_MONITOR_ITEM(invgreen, 4),
    INTERF_MENU_MONITOR_ITEM(invamber, 5),
    INTERF_MENU_MONITOR_ITEM(invbw, 6),
    INTERF_MENU_SEPARATOR,
    {"Se&t Resolution", nullptr, interf_menu_display_resol, nullptr, nullptr, {}},
};
#undef INTERF_MENU_MONITOR_ITEM

#define INTERF_MENU_VIDEO_MODE_ITEM(n)                                                                         \
    {interf_scrn_video_modes[n].menu_text, interf_menu_setvidmode##n, nullptr, equals<&interf_scrn_video_mode, n>, nullptr, {}}
interf_menu_item display_resol_items[] = {
    INTERF_MENU_VIDEO_MODE_ITEM(0),
    INTERF_MENU_VIDEO_MODE_ITEM(1),
    INTERF_MENU_VIDEO_MODE_ITEM(2),
    INTERF_MENU_VIDEO_MODE_ITEM(3),
    INTERF_MENU_VIDEO_MODE_ITEM(4),
    INTERF_MENU_VIDEO_MODE_ITEM(5),
    INTERF_MENU_VIDEO_MODE_ITEM(6),
    INTERF_MENU_VIDEO_MODE_ITEM(7),
    INTERF_MENU_VIDEO_MODE_ITEM(8),
    INTERF_MENU_VIDEO_MODE_ITEM(9),
    INTERF_MENU_SEPARATOR,
    {"- Default to &window", interf_menu_setvidmodewindow, nullptr, is_clear<&interf_scrn_pref_fullscrn>, nullptr,
     {}},
    {"  Default to &fullscreen", interf_menu_setvidmodefullscrn, nullptr, is_set<&interf_scrn_pref_fullscrn>,
     nullptr, {}},
};
#undef INTERF_MENU_VIDEO_MODE_ITEM

interf_menu_item keyboard_items[] = {
    {"- &Normal", interf_menu_keyboardnormal, nullptr, keyboard_file_closed, nullptr, {}},
    {"- &Redirect from file", interf_menu_keyboardfile, nullptr, keyboard_file_open, nullptr, {}},
};

interf_menu_item para_items[] = {
    {"- Output to pc &parallel port (direct)", interf_menu_setparamode0, nullptr,
     equals<&interf_para_mode, interf_para_mode_direct>, nullptr, {}},
    {"- Output to pc parallel port (&via os)", interf_menu_setparamode5, nullptr,
     equals<&interf_para_mode, interf_para_mode_bios>, nullptr, {}},
    {"- Output to &file", interf_menu_setparamode1, nullptr, equals<&interf_para_mode, interf_para_mode_file>,
     nullptr, {}},
    {"- Output to &NULL", interf_menu_setparamode2, nullptr, equals<&interf_para_mode, interf_para_mode_null>,
     nullptr, {}},
    {"- &Input from &file", interf_menu_setparamode3, nullptr, equals<&interf_para_mode, interf_para_mode_input>,
     nullptr, {}},
    {"- &Unconnected", interf_menu_setparamode4, nullptr, para_unconnected_marked, nullptr, {}},
};

// The serial port is not emulated: its menu only shows what it would offer.
#define INTERF_MENU_DISABLED_ITEM(text) {text, nullptr, nullptr, nullptr, never, {}}
interf_menu_item rs232_items[] = {
    INTERF_MENU_DISABLED_ITEM("  Output to pc &serial port"),
    INTERF_MENU_DISABLED_ITEM("  Output to &file"),
    INTERF_MENU_DISABLED_ITEM("  Output to virtual &modem"),
    INTERF_MENU_DISABLED_ITEM("  Output to &NULL"),
    INTERF_MENU_DISABLED_ITEM("- Output &Unconnected"),
    INTERF_MENU_SEPARATOR,
    INTERF_MENU_DISABLED_ITEM("Serial port &output settings"),
    INTERF_MENU_SEPARATOR,
    INTERF_MENU_DISABLED_ITEM("  Input from pc s&erial port"),
    INTERF_MENU_DISABLED_ITEM("  Input from fil&e"),
    INTERF_MENU_DISABLED_ITEM("  Input from virtual mo&dem"),
    INTERF_MENU_DISABLED_ITEM("- Input U&nconnected"),
    INTERF_MENU_SEPARATOR,
    INTERF_MENU_DISABLED_ITEM("Serial port &input settings"),
};

// The input items are enabled only while interf_tape_in_type is 0, and the stop item only while it
// is not, so a running load has to end or be stopped before another can be chosen. The Wav output
// can show a mark but cannot be chosen.
interf_menu_item tape_items[] = {
    {"  Output to &Data file", interf_menu_settapemode1, nullptr,
     equals<&interf_tape_out_mode, interf_tape_out_data_file>, nullptr, {}},
    {"  Output to &Wav file", nullptr, nullptr, equals<&interf_tape_out_mode, interf_tape_out_wave_file>, never,
     {}},
    {"- Output &Unconnected", interf_menu_settapemode3, nullptr, tape_out_unconnected_marked, nullptr, {}},
    INTERF_MENU_SEPARATOR,
    {"  Autosave off", interf_menu_tapeautosaveoff, nullptr, is_clear<&interf_tape_autosave_mode>, nullptr, {}},
    {"- Autosave on", interf_menu_tapeautosaveon, nullptr, is_set<&interf_tape_autosave_mode>, nullptr, {}},
    INTERF_MENU_SEPARATOR,
    {"Select AutoSave Directory", interf_menu_tapesavedir, nullptr, nullptr, nullptr, {}},
    INTERF_MENU_SEPARATOR,
    {"Pipe input from D&ata file", interf_menu_tapeinpipe, nullptr, nullptr, is_clear<&interf_tape_in_type>, {}},
    INTERF_MENU_DISABLED_ITEM("Pipe input from Wa&v file"),
    {"Load from Da&ta file", interf_menu_tapeinloaddata, nullptr, nullptr, is_clear<&interf_tape_in_type>, {}},
    {"Load from &mtd file", interf_menu_tapeinloadmtd, nullptr, nullptr, is_clear<&interf_tape_in_type>, {}},
    INTERF_MENU_SEPARATOR,
    {"Stop load operation", interf_menu_tapestopload, nullptr, nullptr, is_set<&interf_tape_in_type>, {}},
};
#undef INTERF_MENU_DISABLED_ITEM

interf_menu_item base_items[] = {
    {"&Main", nullptr, interf_menu_main, nullptr, nullptr, {}},
    {"&Sound", nullptr, interf_menu_sound, nullptr, nullptr, {}},
    {"&Display", nullptr, interf_menu_display, nullptr, nullptr, {}},
    {"&Keyboard", nullptr, interf_menu_keyboard, nullptr, nullptr, {}},
    {"&Parallel", nullptr, interf_menu_para, nullptr, nullptr, {}},
    {"S&erial", nullptr, interf_menu_rs232, nullptr, nullptr, {}},
    {"&Tape", nullptr, interf_menu_tape, nullptr, nullptr, {}},
};

}  // namespace

#undef INTERF_MENU_SEPARATOR

// Each array has one entry more than its items, for the null entry that ends a menu: the 7 base
// items need 8 entries. The arrays are empty until interf_menu_update_menu_marks has run.
MENU interf_menu_base[std::size(base_items) + 1];
MENU interf_menu_main[std::size(main_items) + 1];
MENU interf_menu_main_clock[std::size(main_clock_items) + 1];
MENU interf_menu_sound[std::size(sound_items) + 1];
MENU interf_menu_display[std::size(display_items) + 1];
MENU interf_menu_display_resol[std::size(display_resol_items) + 1];
MENU interf_menu_keyboard[std::size(keyboard_items) + 1];
MENU interf_menu_para[std::size(para_items) + 1];
MENU interf_menu_rs232[std::size(rs232_items) + 1];
MENU interf_menu_tape[std::size(tape_items) + 1];

namespace {

struct menu_table {
    interf_menu_item *items;
    size_t count;
    MENU *menu;
};

// The count is deduced from the items alone, so a MENU array of any size but n + 1 does not
// compile.
template <size_t n>
constexpr menu_table table(interf_menu_item (&items)[n], MENU (&menu)[n + 1]) {
    return {items, n, menu};
}

// A new menu must be listed here too: build_menu reaches only these pairs, and an array left out
// stays zeroed, which the library takes for an empty menu.
const menu_table menu_tables[] = {
    table(base_items, interf_menu_base),
    table(main_items, interf_menu_main),
    table(main_clock_items, interf_menu_main_clock),
    table(sound_items, interf_menu_sound),
    table(display_items, interf_menu_display),
    table(display_resol_items, interf_menu_display_resol),
    table(keyboard_items, interf_menu_keyboard),
    table(para_items, interf_menu_para),
    table(rs232_items, interf_menu_rs232),
    table(tape_items, interf_menu_tape),
};

// Rewrites one menu from its items: texts with their marks, actions, submenus and enabled flags.
void build_menu(const menu_table &table) {
    for (size_t i = 0; i < table.count; ++i) {
        interf_menu_item &item = table.items[i];
        std::strncpy(item.text, item.label, sizeof item.text - 1);
        item.text[sizeof item.text - 1] = '\0';
        // Only the first character changes: "- &Normal" is shown as "  &Normal" while a keystroke
        // file is open. An empty text must stay empty, because the library draws it as a separator
        // line.
        if (item.marked != nullptr && item.text[0] != '\0') item.text[0] = item.marked() ? '-' : ' ';
        MENU &entry = table.menu[i];
        // The entry points into the item's own buffer, so the items must live as long as the menu;
        // they are static, and a rebuild changes the text in place.
        entry.text = item.text;
        entry.proc = item.action;
        entry.child = item.child;
        entry.flags = item.enabled != nullptr && !item.enabled() ? D_DISABLED : 0;
        entry.dp = nullptr;
    }
    // The library finds the end of a menu by its null text.
    table.menu[table.count] = MENU{nullptr, nullptr, nullptr, 0, nullptr};
}

}  // namespace

void interf_menu_update_menu_marks() {
    for (const menu_table &table : menu_tables) build_menu(table);
}

// The usual end of an action that changes a setting: D_O_K keeps the dialog running, where D_CLOSE
// would end it.
int interf_menu_done() {
    interf_menu_update_menu_marks();
    return D_O_K;
}

// ---- The dialog ----

namespace {

// Stands in for the picture when there is none to show (no memory, or no geometry yet).
int no_picture_proc(int, DIALOG *, int) { return D_O_K; }

// A dialog object keeps its callback in a data pointer; d_keyboard_proc turns dp back into a
// function and calls it when its key comes.
void *as_dp(interf_menu_action action) { return reinterpret_cast<void *>(action); }

// Yields while the menu is idle; a stop asked from outside closes the menu
// so that the loop can shut the program down.
int yield_or_stop_proc(int msg, DIALOG *d, int c) {
    if (msg == MSG_IDLE && interf_stop_requested()) return D_CLOSE;
    return d_yield_proc(msg, d, c);
}

// Every dialog of the GUI (the menu bar's menus, alerts, the file selector,
// the tape header form) asks for the mouse buttons each time round its loop.
// There a stop asked from outside is seen, and the dialog is cancelled with
// ESC as the user would cancel it, one after another until the menu is closed.
int (*library_mouse_b)() = nullptr;

// The ESC is simulated only when no key is waiting, so calls in quick succession do not fill the
// key buffer while a dialog is still closing. The value carries the key code in the high byte and
// the ASCII code 27 in the low one. library_mouse_b must be set before this is installed.
int mouse_b_or_stop() {
    interf_probe_window();
    if (interf_stop_requested() && !keypressed()) simulate_keypress(KEY_ESC << 8 | 27);
    return library_mouse_b();
}

// Hooks the mouse button query for as long as the object lives and puts the old function back on
// every way out of the scope. Only one may live at a time: a second would save mouse_b_or_stop as
// the library's function, which would then call itself without end.
class stop_watch_in_dialogs {
public:
    stop_watch_in_dialogs() : saved_(gui_mouse_b) {
        library_mouse_b = saved_;
        gui_mouse_b = mouse_b_or_stop;
    }
    ~stop_watch_in_dialogs() { gui_mouse_b = saved_; }
    stop_watch_in_dialogs(const stop_watch_in_dialogs &) = delete;
    stop_watch_in_dialogs &operator=(const stop_watch_in_dialogs &) = delete;

private:
    int (*saved_)();
};

}  // namespace

// The objects for the picture and the two sliders are reached by index through the
// interf_menu_obj_ constants, so moving a line here means changing those as well. The keyboard
// objects match ASCII 24 (ctrl-x) and 13 (Enter) by character, and Print Screen by key code. ESC
// has no object: the library itself ends the dialog on it. The entry with a null procedure ends
// the list.
DIALOG interf_menu_dialog[] = {
    {d_clear_proc, 0, 0, menu_w, menu_h, menu_bg, menu_bg, 0, 0, 0, 0, nullptr, nullptr, nullptr},
    {no_picture_proc, 0, 0, 0, 0, menu_fg, menu_bg, 0, 0, 0, 0, nullptr, nullptr, nullptr},
    {d_menu_proc, 0, 0, 0, 0, menu_fg, menu_bg, 0, 0, 0, 0, interf_menu_base, nullptr, nullptr},
    {d_slider_proc, 50, 400, 200, 20, menu_fg, menu_bg, 0, 0, 255, 0, nullptr,
     reinterpret_cast<void *>(interf_menu_setbrightx), nullptr},
    {d_text_proc, 50, 425, 200, 30, menu_fg, menu_bg, 0, 0, 0, 0, const_cast<char *>("Bright"), nullptr, nullptr},
    {d_slider_proc, 340, 400, 200, 20, menu_fg, menu_bg, 0, 0, 255, 0, nullptr,
     reinterpret_cast<void *>(interf_menu_setcontrastx), nullptr},
    {d_text_proc, 340, 425, 200, 30, menu_fg, menu_bg, 0, 0, 0, 0, const_cast<char *>("Contrast"), nullptr,
     nullptr},
    {yield_or_stop_proc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
    {d_keyboard_proc, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0, as_dp(interf_menu_exit), nullptr, nullptr},
    {d_keyboard_proc, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0, as_dp(interf_menu_stepreturn), nullptr, nullptr},
    {d_keyboard_proc, 0, 0, 0, 0, 0, 0, 0, 0, KEY_PRTSCR, 0, as_dp(interf_menu_prtscrn), nullptr, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
};

// Later shapes cover earlier ones, so each outline follows its fill and the head comes last. The
// drawing reaches x = 18 and y = 19, so the bitmap must be at least 20 by 20 to show it whole.
void interf_menu_draw_pointer(BITMAP *bitmap) {
    clear_to_color(bitmap, 0);  // colour 0 is transparent in a pointer
    // Wings above the body, the body striped across, all outlined.
    ellipsefill(bitmap, 6, 5, 5, 4, pointer_wings);
    ellipse(bitmap, 6, 5, 5, 4, pointer_outline);
    ellipsefill(bitmap, 13, 5, 5, 4, pointer_wings);
    ellipse(bitmap, 13, 5, 5, 4, pointer_outline);
    ellipsefill(bitmap, 10, 12, 5, 7, pointer_body);
    // Gives stripes at y = 9, 12 and 15.
    for (int y = 9; y <= 17; y += 3) hline(bitmap, 6, y, 14, pointer_outline);
    ellipse(bitmap, 10, 12, 5, 7, pointer_outline);
    circlefill(bitmap, 10, 4, 2, pointer_outline);  // head
}

namespace {

// Puts the visible emulated picture into a new bitmap and shows it, centred, as dialog object 1.
BITMAP *copy_picture() {
    // The object is emptied first, so that each early return below leaves a dialog without a
    // picture.
    DIALOG &object = interf_menu_dialog[interf_menu_obj_picture];
    object.proc = no_picture_proc;
    object.dp = nullptr;
    const int width = interf_scrn_rsource - interf_scrn_lsource;
    const int height = interf_scrn_bsource - interf_scrn_tsource;
    if (interf_scrn_bee_screen == nullptr || width <= 0 || height <= 0) return nullptr;
    BITMAP *picture = create_bitmap_ex(8, width, height);
    if (picture == nullptr) return nullptr;
    blit(interf_scrn_bee_screen, picture, interf_scrn_lsource, interf_scrn_tsource, 0, 0, width, height);
    object.proc = d_bitmap_proc;
    object.dp = picture;
    // A picture larger than the menu is cut to its size, and a smaller one is centred: 512 by 256
    // gives x = (640 - 512) / 2 = 64 and y = (480 - 256) / 2 = 112.
    object.w = width < menu_w ? width : menu_w;
    object.h = height < menu_h ? height : menu_h;
    object.x = (menu_w - object.w) / 2;
    object.y = (menu_h - object.h) / 2;
    // The caller owns the bitmap and must also take it out of the dialog object once it is
    // destroyed.
    return picture;
}

// A stop asked from outside ends the program as the exit item does, with no
// return to the emulator's screen.
bool stop_from_outside() {
    if (!interf_stop_requested()) return false;
    interf_scrn_stepmode = 1;
    fire(interf_cb_emu_stop);
    return true;
}

// Whether the emulator's own screen differs from the menu's 640 by 480 window.
bool emulator_screen_is_other() { return interf_scrn_video_mode != 0 || interf_scrn_pref_fullscrn == 1; }

}  // namespace

// Shows the menu and returns when it is closed. The outcome is left in interf_scrn_stepmode and in
// the callbacks fired, not returned. The steps share the step mode value, so their order must be
// kept: the old value decides about the screen switch, then it is cleared, and after the dialog it
// tells how the menu was left.
void interf_menu_enter() {
    if (screen == nullptr) {
        // A PC side without a display (tests) has no GUI to show: nothing is chosen.
        interf_snd_nosound();
        interf_menu_update_menu_marks();
        return;
    }
    if (stop_from_outside()) return;
    if (interf_menu_mouse_pointer == nullptr) {
        // Made once and kept for later entries. If there was no memory, the next entry tries
        // again.
        interf_menu_mouse_pointer = create_bitmap_ex(8, 20, 20);
        if (interf_menu_mouse_pointer != nullptr) interf_menu_draw_pointer(interf_menu_mouse_pointer);
    }
    interf_snd_nosound();
    set_keyboard_rate(700, 100);
    clear_keybuf();

    BITMAP *picture = copy_picture();

    // With step mode still 1 from the last visit, the menu's screen was left up and no switch is
    // needed. Otherwise a window is tried first, full screen only if that fails, and then whatever
    // the library can find.
    if (emulator_screen_is_other() && interf_scrn_stepmode == 0) {
        if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, menu_w, menu_h, 0, 0) != 0 &&
            set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, menu_w, menu_h, 0, 0) != 0) {
            set_gfx_mode(GFX_AUTODETECT, menu_w, menu_h, 0, 0);  // a failure here is ignored
        }
        interf_xkeys_attach();
    }
    load_palette();
    set_clip_rect(screen, 0, 0, menu_w - 1, menu_h - 1);
    rectfill(screen, 0, 0, menu_w - 1, menu_h - 1, menu_bg);

    gui_fg_color = menu_fg;
    gui_bg_color = menu_bg;
    gui_mg_color = menu_mg;
    // The settings can change outside the menu, so the sliders take their positions from them at
    // each entry.
    interf_menu_dialog[interf_menu_obj_bright].d2 = interf_scrn_bright;
    interf_menu_dialog[interf_menu_obj_contrast].d2 = interf_scrn_contrast;

    // The null call selects the library's own arrow, which stays in use if the pointer bitmap
    // could not be made.
    set_mouse_sprite(nullptr);
    if (interf_menu_mouse_pointer != nullptr) set_mouse_sprite(interf_menu_mouse_pointer);

    interf_menu_update_menu_marks();
    // Must come after the screen switch above, which needs the old value, and before the dialog,
    // so that a 1 seen afterwards was set during this visit.
    if (interf_scrn_stepmode == 1) interf_scrn_stepmode = 0;

    int closed_by = 0;
    {
        stop_watch_in_dialogs watch;
        // Starts with no object in focus. The result is the index of the object that closed the
        // dialog, or -1 for ESC.
        closed_by = do_dialog(interf_menu_dialog, -1);
    }
    // The ESC that closed the menu (-1) and every key still held stay with the menu.
    interf_key_keep_for_menu(closed_by == -1 ? KEY_ESC : 0);

    if (picture != nullptr) destroy_bitmap(picture);
    interf_menu_dialog[interf_menu_obj_picture].proc = no_picture_proc;
    interf_menu_dialog[interf_menu_obj_picture].dp = nullptr;
    // Turns the library's key repeat off again; it was set for the menu alone.
    set_keyboard_rate(0, 0);
    // Drops keys left over from the menu, a simulated ESC among them.
    clear_keybuf();

    if (stop_from_outside()) return;
    if (emulator_screen_is_other()) {
        if (interf_scrn_stepmode != 0) return;  // the menu's screen stays for the next entry
        // Without the emulator's screen the run cannot go on visibly, so a failed switch stops it
        // in the same way as the exit item.
        if (interf_scrn_set_gfxmode() != 0) {
            interf_scrn_stepmode = 1;
            fire(interf_cb_emu_stop);
            return;
        }
        load_palette();
    }
    if (interf_scrn_stepmode == 0 && screen != nullptr) {  // a failed mode change may leave no screen
        // The whole screen is cleared first, so nothing of the menu stays where the refreshed
        // picture does not reach.
        clear_to_color(screen, interf_scrn_background_entry());
        interf_scrn_refresh_screen();
    }
}
