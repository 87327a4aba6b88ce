// The tape menu's items: the file selectors, questions and alerts around the
// tape part's own actions.
#include <cstdio>
#include <cstring>

#include "host/interf.h"
#include "host/interf_menu.h"
#include "host/interf_steps.h"
#include "host/interf_tape.h"

// Each item here picks a path through the file selector, hands it to the tape part with prompts
// turned into alerts, reports a failure, and ends in interf_menu_done so the marks are rewritten
// even after a cancel. Paths outlive the call in static buffers, so a selector opens with the
// previous choice. This buffer is shared by the three tape input items: a file picked for piping
// is offered again for loading.
char interf_menu_tapeinfiledest_str[interf_menu_path_size] = "";

namespace {

char tape_dest_path[interf_menu_path_size] = "";
char autosave_dir_path[interf_menu_path_size] = "";

}  // namespace

// An empty first character is enough, because seed_path tests only that; the two output paths are
// then taken from the tape part again at their next use.
void interf_menu_reset_state() {
    interf_menu_tapeinfiledest_str[0] = '\0';
    tape_dest_path[0] = '\0';
    autosave_dir_path[0] = '\0';
}

namespace {

void alert_error(const char *text) { interf_menu_alert("Error:", text, nullptr, "&OK", nullptr, 0, 0); }

// The path argument is ignored. Only the first button counts as consent, so any other result
// refuses the overwrite.
int ask_overwrite(const char *) {
    return interf_menu_alert("File already exists.", "Overwrite anyhow?", nullptr, "&OK", "&Cancel", 'o', 'c') == 1;
}

void show_message(const char *text) { interf_menu_alert("Tape:", text, nullptr, "&OK", nullptr, 0, 0); }

// While a tape item runs, the tape part's questions and messages go to the user as alerts.
class tape_prompts_in_alerts {
public:
    // The current hooks are saved before they are replaced, so the destructor can put back
    // whatever was installed, on early returns too.
    tape_prompts_in_alerts() : ask_(interf_tape_ask_overwrite), message_(interf_tape_message) {
        interf_tape_ask_overwrite = ask_overwrite;
        interf_tape_message = show_message;
    }
    ~tape_prompts_in_alerts() {
        interf_tape_ask_overwrite = ask_;
        interf_tape_message = message_;
    }
    // A copy would restore the saved hooks a second time at the end of its own life, so copying is
    // ruled out.
    tape_prompts_in_alerts(const tape_prompts_in_alerts &) = delete;
    tape_prompts_in_alerts &operator=(const tape_prompts_in_alerts &) = delete;

private:
    interf_tape_ask_fn ask_;
    interf_tape_message_fn message_;
};

// The path buffer of a selector, offered with the last choice (or the part's own path).
void seed_path(char (&path)[interf_menu_path_size], const char *current) {
    // An earlier choice wins over the tape part's own path. A null path leaves the buffer empty,
    // and a longer one is cut to 300 characters.
    if (path[0] == '\0' && current != nullptr) std::snprintf(path, sizeof path, "%s", current);
}

bool choose_file(const char *title, char (&path)[interf_menu_path_size]) {
    return interf_menu_select_path(title, path, sizeof path);
}

// 0 for 300 baud, 1 for 1200 baud.
int ask_speed() {
    // The alert gives the button's number, so 2 (1200 baud) becomes 1 and any other result becomes
    // 0.
    return interf_menu_alert("Select speed.", nullptr, nullptr, "&300 baud", "&1200 baud", '3', '1') == 2 ? 1 : 0;
}

// Reads one address field ("%i": decimal, 0x hexadecimal or 0 octal); false unless it is 0 to 0xFFFF.
bool read_address(const char *field, uint16_t &address) {
    long value = 0;
    char rest = 0;
    // The extra %c catches trailing text: "0x0400" converts one item and gives 1024, "12 x"
    // converts two and is refused, and an empty field converts none. On failure the address is
    // left untouched.
    if (std::sscanf(field, "%li %c", &value, &rest) != 1 || value < 0 || value > 0xFFFF) return false;
    address = static_cast<uint16_t>(value);
    return true;
}

// Fills the form from the header offered for the file, lets the user edit it, and reads it back.
// False when the user cancels or gives an address that is not one.
bool edit_header(interf_tape_header &header, interf_tape_file_kind kind) {
    interf_menu_tape_header_form form = {};
    std::snprintf(form.tag, sizeof form.tag, "%s", header.name);
    form.type[0] = header.type;
    // Six characters and the zero fit the 8-byte field, and the 0x prefix makes read_address take
    // the digits back as hexadecimal.
    std::snprintf(form.load, sizeof form.load, "0x%04x", header.load);
    std::snprintf(form.exec, sizeof form.exec, "0x%04x", header.exec);
    form.fast = 1;
    form.autoexec = kind != interf_tape_kind_basic;
    if (interf_menu_tape_header_dialog(form) == 0) return false;
    // The address goes straight into the header, so a bad execute address leaves the load address
    // already changed; after false the caller must drop the header.
    if (!read_address(form.load, header.load)) {
        alert_error("Bad load address.");
        return false;
    }
    if (!read_address(form.exec, header.exec)) {
        alert_error("Bad execute address.");
        return false;
    }
    std::snprintf(header.name, sizeof header.name, "%s", form.tag);
    // An empty type field gives a zero type here, since the first character is then the
    // terminator.
    header.type = form.type[0];
    header.speed = form.fast != 0 ? 1 : 0;
    header.autoexec = form.autoexec != 0 ? 0xFF : 0;
    header.spare = 0;
    return true;
}

}  // namespace

int interf_menu_settapemode1() {
    seed_path(tape_dest_path, interf_tape_out_file_tapedest);
    if (choose_file("Tape Port Destination File", tape_dest_path)) {
        // The alerts are in place only for this block, which covers the call that may ask about
        // overwriting.
        tape_prompts_in_alerts prompts;
        if (interf_tape_out_choose_data_file(tape_dest_path) == interf_tape_choice_failed) {
            interf_menu_alert("Error:", "Couldn't open file.", "Reverting to unconnected.", "&OK", nullptr, 0, 0);
        }
    }
    return interf_menu_done();
}

int interf_menu_settapemode3() { return interf_menu_then_marks<interf_tape_out_choose_unconnected>(); }

int interf_menu_tapeautosaveoff() {
    interf_tape_set_autosave(0);
    return interf_menu_done();
}

int interf_menu_tapeautosaveon() {
    interf_tape_set_autosave(1);
    return interf_menu_done();
}

int interf_menu_tapesavedir() {
    seed_path(autosave_dir_path, interf_tape_out_autosave_dir);
    // The directory is handed over only after a choice; a cancelled selector skips the call and
    // raises no alert.
    if (choose_file("Tape Port Destination Directory", autosave_dir_path) &&
        interf_tape_out_set_autosave_dir(autosave_dir_path) != 0) {
        alert_error("Out of memory.");
    }
    return interf_menu_done();
}

int interf_menu_tapeinpipe() {
    if (choose_file("Source file", interf_menu_tapeinfiledest_str)) {
        const int speed = ask_speed();
        tape_prompts_in_alerts prompts;
        const char *error = interf_tape_in_pipe_data(interf_menu_tapeinfiledest_str, speed);
        if (error != nullptr) alert_error(error);
    }
    return interf_menu_done();
}

int interf_menu_tapeinloaddata() {
    // Taken before the choice, yet it sees the chosen path, because the selector writes into this
    // same array.
    const char *path = interf_menu_tapeinfiledest_str;
    if (!choose_file("Source file", interf_menu_tapeinfiledest_str)) return interf_menu_done();
    tape_prompts_in_alerts prompts;
    uint32_t size = 0;
    // Checked before the header questions, so a file that gives an error here ends the item at
    // once.
    if (const char *error = interf_tape_in_data_file_size(path, &size)) {
        alert_error(error);
        return interf_menu_done();
    }
    const interf_tape_file_kind kind = interf_tape_in_kind_of(path);
    interf_tape_header header = interf_tape_in_automatic_header(path, 1);
    const char *kind_text = interf_tape_in_kind_alert(kind);
    // Without a text for this kind the question is skipped and the user goes straight to the
    // header form, as after "No".
    const bool automatic = kind_text != nullptr && interf_menu_alert(kind_text, "Use automatic header?", nullptr,
                                                                     "&Yes", "&No", 'y', 'n') == 1;
    if (automatic) {
        header.speed = static_cast<uint8_t>(ask_speed());
    } else if (!edit_header(header, kind)) {
        return interf_menu_done();
    }
    if (const char *error = interf_tape_in_load_data(path, header)) alert_error(error);
    return interf_menu_done();
}

int interf_menu_tapeinloadmtd() {
    if (choose_file("Source file", interf_menu_tapeinfiledest_str)) {
        tape_prompts_in_alerts prompts;
        if (const char *error = interf_tape_in_load_mtd(interf_menu_tapeinfiledest_str)) alert_error(error);
    }
    return interf_menu_done();
}

int interf_menu_tapestopload() { return interf_menu_then_marks<interf_tape_in_stop_load>(); }

// ---- The "Tape Header Details." dialog ----

int interf_menu_tape_header_gui(interf_menu_tape_header_form &form) {
    // These names are indexes into the dialog array, so each object must be filled at its own
    // place. The extra entry at end stays zeroed, and its null procedure ends the list for
    // Allegro.
    enum : int { box, title, tag_label, tag, type_label, type, load_label, load, exec_label, exec, fast, autoexec,
                 ok, cancel, end };
    char fast_text[] = " Fast load (1200 baud).";
    char autoexec_text[] = " Autexecute mode.";
    DIALOG dialog[end + 1] = {};
    auto object = [&](int index, DIALOG_PROC proc, int x, int y, int w, int h, int d1, void *dp, int flags = 0) {
        dialog[index] = {proc, x, y, w, h, gui_fg_color, gui_bg_color, 0, flags, d1, 0, dp, nullptr, nullptr};
    };
    object(box, d_shadow_box_proc, 0, 0, 320, 200, 0, nullptr);
    object(title, d_ctext_proc, 160, 8, 0, 0, 0, const_cast<char *>("Tape Header Details."));
    object(tag_label, d_text_proc, 16, 32, 0, 0, 0, const_cast<char *>("Filetag:"));
    // d1 is the longest text allowed without its zero, here 6 for the 7-byte tag. The edit boxes
    // write directly into the form, so its texts may have changed even when 0 is returned.
    object(tag, d_edit_proc, 160, 32, 64, 10, sizeof form.tag - 1, form.tag);
    object(type_label, d_text_proc, 16, 50, 0, 0, 0, const_cast<char *>("Filetype:"));
    object(type, d_edit_proc, 160, 50, 16, 10, sizeof form.type - 1, form.type);
    object(load_label, d_text_proc, 16, 68, 0, 0, 0, const_cast<char *>("Load address:"));
    object(load, d_edit_proc, 160, 68, 72, 10, sizeof form.load - 1, form.load);
    object(exec_label, d_text_proc, 16, 86, 0, 0, 0, const_cast<char *>("Execute address:"));
    object(exec, d_edit_proc, 160, 86, 72, 10, sizeof form.exec - 1, form.exec);
    object(fast, d_check_proc, 16, 108, 200, 12, 0, fast_text, form.fast ? D_SELECTED : 0);
    object(autoexec, d_check_proc, 16, 126, 200, 12, 0, autoexec_text, form.autoexec ? D_SELECTED : 0);
    // D_EXIT makes a click on the button close the dialog; without it the button would only
    // toggle.
    object(ok, d_button_proc, 60, 160, 80, 20, 0, const_cast<char *>("OK"), D_EXIT);
    object(cancel, d_button_proc, 180, 160, 80, 20, 0, const_cast<char *>("Cancel"), D_EXIT);
    // Moves all objects together, so the positions above are relative to the box's corner at 0, 0.
    centre_dialog(dialog);
    // The result is the index of the object that closed the dialog, so anything but OK counts as a
    // cancel. The tag field has the focus first.
    if (popup_dialog(dialog, tag) != ok) return 0;
    // Check boxes keep their state in the object's flags, not in the form, so it is copied back on
    // OK only.
    form.fast = (dialog[fast].flags & D_SELECTED) != 0;
    form.autoexec = (dialog[autoexec].flags & D_SELECTED) != 0;
    return 1;
}
