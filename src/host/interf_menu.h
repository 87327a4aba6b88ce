// The control menu: PAGE DOWN stops the machine and opens a 640 by 480 screen
// with a menu bar, a copy of the emulated picture and brightness and contrast
// sliders. The menus are built from tables of items (text, action, submenu,
// mark and enabled rule), so that their marks and actions work without a window.
#pragma once

#include <allegro.h>

#include <cstddef>

// An action of a menu item: 0 keeps the menu open, 1 (D_CLOSE) closes the dialog.
using interf_menu_action = int (*)();
// A rule for a mark or the enabled state: non-zero when marked or enabled.
using interf_menu_rule = int (*)();

constexpr int interf_menu_text_size = 64;

// One item of a menu. Radio items have a mark rule: their first character
// becomes "-" while they are the current choice and a blank otherwise.
// An empty label is a separator.
struct interf_menu_item {
    const char *label;
    interf_menu_action action;  // null: no action
    MENU *child;                // submenu, or null
    interf_menu_rule marked;    // null: the label is shown as it is
    interf_menu_rule enabled;   // null: always enabled
    char text[interf_menu_text_size];  // what the menu shows
};

// The menus as the GUI sees them; each ends with an entry whose text is null.
extern MENU interf_menu_base[];
extern MENU interf_menu_main[];
extern MENU interf_menu_main_clock[];
extern MENU interf_menu_sound[];
extern MENU interf_menu_display[];
extern MENU interf_menu_display_resol[];
extern MENU interf_menu_keyboard[];
extern MENU interf_menu_para[];
extern MENU interf_menu_rs232[];
extern MENU interf_menu_tape[];

extern DIALOG interf_menu_dialog[];
// Object numbers of the dialog.
enum : int {
    interf_menu_obj_clear = 0,
    interf_menu_obj_picture,
    interf_menu_obj_menu,
    interf_menu_obj_bright,
    interf_menu_obj_bright_text,
    interf_menu_obj_contrast,
    interf_menu_obj_contrast_text,
    interf_menu_obj_yield,
    interf_menu_obj_key_exit,
    interf_menu_obj_key_step,
    interf_menu_obj_key_prtscr,
};

// The bee pointer, made at the first entry; null until then (or when it could not be made).
extern BITMAP *interf_menu_mouse_pointer;
// Draws the bee pointer into a 20 by 20 8-bit bitmap.
void interf_menu_draw_pointer(BITMAP *bitmap);

// The GUI's alert and file selector, through pointers so that tests can answer them.
using interf_menu_alert_fn = int (*)(const char *line1, const char *line2, const char *line3, const char *button1,
                                     const char *button2, int key1, int key2);
using interf_menu_file_select_fn = int (*)(const char *message, char *path, const char *ext, int size, int w,
                                           int h);
extern interf_menu_alert_fn interf_menu_alert;
extern interf_menu_file_select_fn interf_menu_file_select;

// The fields of the "Tape Header Details." dialog, as the user edits them.
struct interf_menu_tape_header_form {
    char tag[7];       // tape name, up to 6 characters
    char type[2];      // file type, 1 character
    char load[8];      // load address, "%i" syntax
    char exec[8];      // execute address
    int fast;          // " Fast load (1200 baud)."
    int autoexec;      // " Autexecute mode."
};
// Shows the form; 1 on "OK", 0 on "Cancel".
using interf_menu_tape_header_fn = int (*)(interf_menu_tape_header_form &form);
extern interf_menu_tape_header_fn interf_menu_tape_header_dialog;
int interf_menu_tape_header_gui(interf_menu_tape_header_form &form);

// The file selector for a stored path field of `field_size` bytes (its zero
// included), offered with what the field holds. True when a path was chosen
// and the field now holds it whole; a longer path is refused with an alert,
// never cut, and the field keeps what it held.
bool interf_menu_select_path(const char *title, char *field, size_t field_size);

// Puts the GUI's own alert, file selector and header dialog back.
void interf_menu_use_gui_dialogs();

// Actions of the main, clock, display and resolution menus.
int interf_menu_cpuclkon();
int interf_menu_cpuclkoff();
int interf_menu_stepreturn();
int interf_menu_return();
int interf_menu_exit();
int interf_menu_setbrightx(void *unused, int value);
int interf_menu_setcontrastx(void *unused, int value);
int interf_menu_setvidmode0();
int interf_menu_setvidmode1();
int interf_menu_setvidmode2();
int interf_menu_setvidmode3();
int interf_menu_setvidmode4();
int interf_menu_setvidmode5();
int interf_menu_setvidmode6();
int interf_menu_setvidmode7();
int interf_menu_setvidmode8();
int interf_menu_setvidmode9();
int interf_menu_setvidmodewindow();
int interf_menu_setvidmodefullscrn();
int interf_menu_setdispcolour();
int interf_menu_setdispgreen();
int interf_menu_setdispamber();
int interf_menu_setdispbw();
int interf_menu_setdispinvgreen();
int interf_menu_setdispinvamber();
int interf_menu_setdispinvbw();

// The sound menu.
int interf_menu_soundoff();
int interf_menu_soundon();

// The keyboard menu: the PC keys, or a keystroke file chosen with the file selector.
int interf_menu_keyboardnormal();
int interf_menu_keyboardfile();

// The parallel menu, one item per printer-port mode; the file modes ask for the file.
int interf_menu_setparamode0();
int interf_menu_setparamode1();
int interf_menu_setparamode2();
int interf_menu_setparamode3();
int interf_menu_setparamode4();
int interf_menu_setparamode5();

// The tape menu: output to a data file or nowhere, autosave and its directory,
// and tape input piped or loaded from a file, which the items ask for.
int interf_menu_settapemode1();
int interf_menu_settapemode3();
int interf_menu_tapeautosaveoff();
int interf_menu_tapeautosaveon();
int interf_menu_tapesavedir();
int interf_menu_tapeinpipe();
int interf_menu_tapeinloaddata();
int interf_menu_tapeinloadmtd();
int interf_menu_tapestopload();
// Path offered by the tape input items' file selector.
constexpr int interf_menu_path_size = 301;  // up to 300 characters
extern char interf_menu_tapeinfiledest_str[interf_menu_path_size];

// Runs the menu (pass step 11) and rewrites every mark and enabled flag.
void interf_menu_enter();
void interf_menu_update_menu_marks();
// Ends an item's action: the marks follow the new state and the menu stays open.
int interf_menu_done();
// An item that only calls one action of another part.
template <void (*part_action)()>
int interf_menu_then_marks() {
    part_action();
    return interf_menu_done();
}
