// The control menu without a window: its marks and enabled flags as the GUI
// would show them, and its items' actions, with the alerts and the file
// selector answered by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/interf_key.h"
#include "host/interf_menu.h"
#include "host/interf_para.h"
#include "host/interf_snd.h"
#include "host/interf_tape.h"
#include "failing_reads.h"
#include "interf_fixture.h"
#include "param_names.h"
#include "platform/lpt.h"

namespace interf_test {
namespace {

// Scripted answers for the GUI's alert and file selector, and what they were asked.
struct alert_call {
    // A null line or button is stored here as an empty string, so the tests can compare the fields
    // without checking for null.
    std::string line1, line2, line3, button1, button2;
};
// The alerts stand in the order they were raised since the last clear, so alerts[0] is the first
// question of the action under test. Tests that run several actions clear the list in between or
// count on.
std::vector<alert_call> alerts;
std::deque<int> alert_answers;  // 1 or 2; an alert with no answer left counts as the first button
std::deque<std::string> chosen_files;  // an empty string cancels the selector
std::vector<std::string> selector_titles;
std::vector<int> selector_sizes;  // the buffer size each selector was given

// Takes the place of interf_menu_alert while a Menu test runs. The question is recorded before the
// answer is picked, so an alert that no test expected still shows up in the list. The two key
// arguments are ignored.
int scripted_alert(const char *s1, const char *s2, const char *s3, const char *b1, const char *b2, int, int) {
    // Building a std::string from a null pointer is undefined, so null becomes the empty string
    // first.
    auto text = [](const char *s) { return std::string(s != nullptr ? s : ""); };
    alerts.push_back({text(s1), text(s2), text(s3), text(b1), text(b2)});
    if (alert_answers.empty()) return 1;
    const int answer = alert_answers.front();
    alert_answers.pop_front();
    return answer;
}

// Plays the file selector: records what it was asked, then takes the next queued path. It returns
// 0 for a cancel and 1 for a choice, with the path written to the caller's buffer.
int scripted_file_select(const char *title, char *path, const char *, int size, int, int) {
    selector_titles.emplace_back(title);
    selector_sizes.push_back(size);
    // An empty queue cancels too, but uses nothing up; an empty string in the queue cancels one
    // call and is removed, so a later call gets the next path.
    if (chosen_files.empty()) return 0;
    const std::string choice = chosen_files.front();
    chosen_files.pop_front();
    if (choice.empty()) return 0;
    // The size counts the terminating zero, so at most size - 1 bytes arrive. A longer choice
    // would be cut here without notice, which is why the path tests also look at selector_sizes.
    std::snprintf(path, static_cast<size_t>(size), "%s", choice.c_str());
    return 1;
}

// The header dialog: records the form it was shown, applies the test's edit, answers OK unless it is null.
std::vector<interf_menu_tape_header_form> header_forms;
std::function<void(interf_menu_tape_header_form &)> header_edit;
int scripted_header_form(interf_menu_tape_header_form &form) {
    // The copy is taken before the edit, so header_forms holds the presets the menu offered and
    // not what the test typed over them.
    header_forms.push_back(form);
    if (!header_edit) return 0;
    header_edit(form);
    return 1;
}

// Byte k of the tape input's recording: 11 bits a byte (start bit, 8 data bits from the lowest, 2 stop bits).
int recorded_byte(uint32_t k) {
    // The bits are packed 32 to a word from the lowest up: bit 75 is bit 11 of word 2. There is no
    // bounds check, and the buffer is null when no input is loaded, so a test first asserts that
    // one is.
    auto bit = [](uint32_t n) { return interf_tape_in_buffer[n / 32] >> (n % 32) & 1; };
    int value = 0;
    // 11 * k skips the frames before byte k and the 1 skips its start bit: the data of byte 2 are
    // bits 23 to 30. The count runs from the start of the recording, so the leader and the sync
    // byte count as bytes as well.
    for (int i = 0; i < 8; ++i) value |= static_cast<int>(bit(11 * k + 1 + i)) << i;
    return value;
}

// Fills the file with 0, 1, 2 and so on, starting again after 255, and replaces what was there. A
// count of 0 leaves an empty file. The stream closes on return, so the bytes are on file before a
// menu item opens it.
void write_bytes(const std::string &path, size_t count) {
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < count; ++i) out.put(static_cast<char>(i));
}

int count_entries(const MENU *menu) {
    // A null text ends a menu; a separator has an empty text, not a null one, and is counted.
    int n = 0;
    while (menu[n].text != nullptr) ++n;
    return n;
}

// The entry whose text, after its mark position, matches the label's.
const MENU &entry(const MENU *menu, const char *label) {
    for (int i = 0; menu[i].text != nullptr; ++i) {
        // Both texts are compared from their second character, so a label finds its entry whether
        // it is marked or not, and its own first character may be anything. Separators are passed
        // over first, because text + 1 would point beyond their terminating zero.
        if (menu[i].text[0] != '\0' && std::strcmp(menu[i].text + 1, label + 1) == 0) return menu[i];
    }
    // The failure does not stop the test, so a reference must still be returned; the entry is
    // static to outlive the call. It reads as unmarked and enabled, and its null proc must not be
    // called.
    ADD_FAILURE() << "no menu entry " << label;
    static const MENU none = {const_cast<char *>("?"), nullptr, nullptr, 0, nullptr};
    return none;
}

bool marked(const MENU *menu, const char *label) { return entry(menu, label).text[0] == '-'; }
bool enabled(const MENU *menu, const char *label) { return (entry(menu, label).flags & D_DISABLED) == 0; }

// Starts the machine without a window and puts the scripted answers in the place of the GUI's
// dialogs. The hooks and the answer queues are globals, so they are set up anew for every test,
// and the hooks are put back afterwards.
class Menu : public HeadlessInterf {
protected:
    void SetUp() override {
        HeadlessInterf::SetUp();
        // A fatal failure here makes googletest skip the test's body, so no menu item runs on a
        // machine that did not start.
        ASSERT_EQ(start(), 0);
        alerts.clear();
        alert_answers.clear();
        chosen_files.clear();
        selector_titles.clear();
        selector_sizes.clear();
        interf_menu_alert = scripted_alert;
        interf_menu_file_select = scripted_file_select;
        interf_menu_tape_header_dialog = scripted_header_form;
        header_forms.clear();
        header_edit = nullptr;
        // Starting the machine may have changed the state behind the marks, so they are brought up
        // to date before a test reads them.
        interf_menu_update_menu_marks();
        // This comes last, so that callbacks fired by the start or the set-up are not counted as
        // the work of a menu item.
        fired.clear();
    }
    void TearDown() override {
        interf_menu_use_gui_dialogs();
        // The paths a test gives point into locals of its body, which are already destroyed here,
        // so they are withdrawn before the rest is torn down.
        lpt_use_device_paths(nullptr);
        HeadlessInterf::TearDown();
    }

    // Indices of the marked entries of a menu.
    static std::vector<int> marks(const MENU *menu) {
        // The index counts separators too. In the resolution menu 0 to 9 are the modes, 10 is the
        // separator, 11 the window preference and 12 the full screen one.
        std::vector<int> found;
        for (int i = 0; menu[i].text != nullptr; ++i) {
            if (menu[i].text[0] == '-') found.push_back(i);
        }
        return found;
    }
};

struct radio_case {
    const char *what;
    MENU *menu;
    // Writes the state behind the menu directly and runs no item, so the test checks the marking
    // alone.
    std::function<void(int)> set_state;
    std::vector<std::pair<int, std::vector<int>>> state_marks;  // state, marked entry indices
};
// The order of entries differs between menus: the clock menu lists "on" first, so state 1 marks
// entry 0, while the sound menu lists "off" first and state 1 marks entry 1.
const radio_case radio_cases[] = {
    {"clock", interf_menu_main_clock, [](int s) { interf_speed_emu_on = s; }, {{0, {1}}, {1, {0}}}},
    {"sound", interf_menu_sound, [](int s) { interf_snd_sndon = s; }, {{0, {0}}, {1, {1}}}},
    {"monitor", interf_menu_display, [](int s) { interf_scrn_monitor_type = s; },
     {{0, {2}}, {1, {3}}, {3, {5}}, {6, {8}}}},
    // Mode 7 with the window preferred, then mode 0 with full screen preferred.
    {"resolution", interf_menu_display_resol,
     [](int s) {
         // One number carries both settings, the mode in the units and the preference in the tens:
         // 7 gives mode 7 with preference 0, and 10 gives mode 0 with preference 1.
         interf_scrn_video_mode = s % 10;
         interf_scrn_pref_fullscrn = s / 10;
     },
     {{7, {7, 11}}, {10, {0, 12}}}},
    {"parallel", interf_menu_para, [](int s) { interf_para_mode = s; },
     {{0, {0}}, {5, {1}}, {1, {2}}, {2, {3}}, {3, {4}}, {4, {5}}, {9, {5}}}},
};

class MenuRadioGroup : public Menu, public ::testing::WithParamInterface<radio_case> {};

// The states of a row follow one another in the same test, and the whole list of marks is
// compared, so a mark left over from the state before fails as well. In the parallel row 4 and 9
// both mark entry 5: a value with no entry of its own is shown there.
TEST_P(MenuRadioGroup, MarksExactlyTheCurrentChoice) {
    const radio_case &c = GetParam();
    for (const auto &[state, expected] : c.state_marks) {
        c.set_state(state);
        interf_menu_update_menu_marks();
        EXPECT_EQ(marks(c.menu), expected) << "in state " << state;
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, MenuRadioGroup, ::testing::ValuesIn(radio_cases), name_from_what());

TEST_F(Menu, TextsFollowTheScreenTablesAndEndWithAnEmptyEntry) {
    EXPECT_EQ(count_entries(interf_menu_base), 7);
    EXPECT_STREQ(interf_menu_base[5].text, "S&erial");
    EXPECT_EQ(interf_menu_base[6].child, interf_menu_tape);
    // Ten modes, the separator and the two preferences.
    EXPECT_EQ(count_entries(interf_menu_display_resol), 13);
    // Setting the variable changes no text by itself; the texts are checked after the update that
    // follows.
    interf_scrn_video_mode = 3;
    interf_menu_update_menu_marks();
    EXPECT_STREQ(interf_menu_display_resol[3].text, "- &3. 1280x1024 (bi-directionally doubled)");
    EXPECT_STREQ(interf_menu_display_resol[4].text, "  &4. 800x600 (vertically stretched)");
    EXPECT_STREQ(interf_menu_display_resol[10].text, "");  // separator
    // In an Allegro menu text the ampersand marks the shortcut letter and the tab sets off the key
    // name at the right.
    EXPECT_STREQ(interf_menu_main[2].text, "S&ingle step emulator \tENTER");
    EXPECT_EQ(interf_menu_main[2].proc, interf_menu_stepreturn);
}

TEST_F(Menu, SerialMenuOnlyShowsWhatItWouldOffer) {
    const int n = count_entries(interf_menu_rs232);
    ASSERT_EQ(n, 14);
    for (int i = 0; i < n; ++i) {
        // An entry must be both disabled and without an action; either alone would let it look
        // usable or leave something to run.
        EXPECT_NE(interf_menu_rs232[i].flags & D_DISABLED, 0) << i;
        EXPECT_EQ(interf_menu_rs232[i].proc, nullptr) << i;
    }
    EXPECT_EQ(marks(interf_menu_rs232), (std::vector<int>{4, 11}));
}

TEST_F(Menu, StepRestartAndExitCloseTheDialogAndOnlyExitStopsTheMachine) {
    // D_CLOSE makes Allegro leave the dialog, while items that return D_O_K keep it open.
    EXPECT_EQ(interf_menu_return(), D_CLOSE);
    EXPECT_EQ(interf_scrn_stepmode, 0);
    EXPECT_EQ(interf_menu_stepreturn(), D_CLOSE);
    EXPECT_EQ(interf_scrn_stepmode, 1);
    EXPECT_TRUE(fired.empty());
    // Cleared again, because the step item has just set it; otherwise the check after the exit
    // item would pass even if that item did nothing.
    interf_scrn_stepmode = 0;
    EXPECT_EQ(interf_menu_exit(), D_CLOSE);
    EXPECT_EQ(interf_scrn_stepmode, 1);
    EXPECT_EQ(fired, std::vector<uint64_t>{interf_cb_emu_stop});
    // The variable is a global, so the step mode is not left on when the test ends.
    interf_scrn_stepmode = 0;
}

// The two pairs of on and off items: the state, the marks, and the callbacks that the clock pair fires.
struct pair_case {
    const char *what;
    MENU *menu;
    interf_menu_action on, off;
    // Points at the machine's own variable, so it is read afresh after each item has run and not
    // when the table is built.
    const int *state;
    const char *on_label, *off_label;
    // The complete list that one run of the item fires. Both lists are empty for the sound pair,
    // so any callback from it is a failure.
    std::vector<uint64_t> fired_on, fired_off;
};
const pair_case pair_cases[] = {
    {"clock", interf_menu_main_clock, interf_menu_cpuclkon, interf_menu_cpuclkoff, &interf_speed_emu_on,
     "- CPU clock speed &normal (3.141 MHz).", "- CPU clock speed &unlimited.", {interf_cb_emu_speed_on},
     {interf_cb_emu_speed_off}},
    {"sound", interf_menu_sound, interf_menu_soundon, interf_menu_soundoff, &interf_snd_sndon, "- Sound o&n",
     "- Sound o&ff", {}, {}},
};

class MenuOnOffPair : public Menu, public ::testing::WithParamInterface<pair_case> {};

TEST_P(MenuOnOffPair, SetsItsStateAndMarks) {
    const pair_case &c = GetParam();
    // The sequence takes the pair from off to on twice and from on to off once, whichever state
    // the test began in, so an item that works a single time or merely toggles is found out.
    for (const int on : {0, 1, 0, 1}) {
        fired.clear();
        EXPECT_EQ((on ? c.on : c.off)(), D_O_K);
        EXPECT_EQ(*c.state, on);
        EXPECT_EQ(marked(c.menu, c.on_label), on == 1);
        EXPECT_EQ(marked(c.menu, c.off_label), on == 0);
        EXPECT_EQ(fired, on ? c.fired_on : c.fired_off);
    }
}

INSTANTIATE_TEST_SUITE_P(Items, MenuOnOffPair, ::testing::ValuesIn(pair_cases), name_from_what());

using mode_fn = int (*)();
// The position in the table is the mode number, which the test below relies on when it indexes
// with its parameter.
const mode_fn resolution_items[] = {interf_menu_setvidmode0, interf_menu_setvidmode1, interf_menu_setvidmode2,
                                    interf_menu_setvidmode3, interf_menu_setvidmode4, interf_menu_setvidmode5,
                                    interf_menu_setvidmode6, interf_menu_setvidmode7, interf_menu_setvidmode8,
                                    interf_menu_setvidmode9};

class MenuResolution : public Menu, public ::testing::WithParamInterface<int> {};

TEST_P(MenuResolution, OtherModeAsksFirstAndNoLeavesEverything) {
    const int mode = GetParam();
    // The nine modes run through the same three sizes in turn: (mode - 1) % 3 is 0 for modes 1, 4
    // and 7, 1 for modes 2, 5 and 8, and 2 for modes 3, 6 and 9.
    const char *warnings[] = {"800x600 may cause some systems to hang.", "1024x768 may cause some systems to hang.",
                              "1280x1024 may cause some systems to hang."};
    push_geometry(160, 512, 136, 23, 256, 32);
    alert_answers = {2};  // "&No"
    EXPECT_EQ(resolution_items[mode](), D_O_K);
    // An assertion rather than an expectation, because the next lines index alerts[0].
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].line1, "Warning:");
    EXPECT_EQ(alerts[0].line2, warnings[(mode - 1) % 3]);
    EXPECT_EQ(alerts[0].line3, "Continue anyhow?");
    EXPECT_EQ(alerts[0].button1, "&Yes");
    // The refusal must come before anything is changed: the mode, the physical width and the marks
    // are all still those of mode 0.
    EXPECT_EQ(interf_scrn_video_mode, 0);
    EXPECT_EQ(interf_scrn_physical_width, 640);
    EXPECT_EQ(marks(interf_menu_display_resol), (std::vector<int>{0, 11}));
}

// The end of the range is left out, so modes 1 to 9 run. Mode 0 has no place here: it is the mode
// in use and would give a negative index into the warnings.
INSTANTIATE_TEST_SUITE_P(Modes, MenuResolution, ::testing::Range(1, 10),
                         [](const ::testing::TestParamInfo<int> &tested) {
                             return "Mode" + std::to_string(tested.param);
                         });

TEST_F(Menu, OtherResolutionTakenOnYesAndTheCurrentModeAndModeZeroNeverAsk) {
    // The sums matter below: 160 + 512 + 136 = 808 across and 23 + 256 + 32 = 311 down, the two
    // figures used in the centring.
    push_geometry(160, 512, 136, 23, 256, 32);
    alerts.clear();
    alert_answers = {1};  // "&Yes"
    interf_menu_setvidmode3();
    EXPECT_EQ(interf_scrn_video_mode, 3);
    EXPECT_EQ(interf_scrn_physical_width, 1280);
    EXPECT_EQ(interf_scrn_physical_height, 1024);
    // The 1024 physical lines are 512 units of two lines each, which is why the centring below
    // works with 512.
    EXPECT_EQ(interf_scrn_horiz_line_mult, 2);
    EXPECT_EQ(interf_scrn_multip_fill, 1);
    // Centred again for 640 by 512 units: (640 - 808 + 2048) / 2 and (512 - 311 + 4096) / 2.
    EXPECT_EQ(interf_scrn_left_correct, 940);
    // 512 - 311 + 4096 is 4297, and the integer division drops the half to give 2148.
    EXPECT_EQ(interf_scrn_top_correct, 2148);
    EXPECT_EQ(marks(interf_menu_display_resol), (std::vector<int>{3, 11}));

    // The current mode does nothing; mode 0 never asks.
    alerts.clear();
    // No answer is queued here, but a question would still be recorded, so the empty list shows
    // that none was asked.
    interf_menu_setvidmode3();
    EXPECT_TRUE(alerts.empty());
    interf_menu_setvidmode0();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(interf_scrn_physical_width, 640);
    // The result is 940 as for mode 3, because both modes are 640 units wide; the wider physical
    // screen of mode 3 does not enter into it.
    EXPECT_EQ(interf_scrn_left_correct, (640 - 808 + 2048) / 2);
}

TEST_F(Menu, WindowPreferenceItems) {
    interf_menu_setvidmodefullscrn();
    EXPECT_EQ(interf_scrn_pref_fullscrn, 1);
    // The leading blanks do not matter to the search; the entry is found by the rest of its text
    // and its real first character is then tested.
    EXPECT_TRUE(marked(interf_menu_display_resol, "  Default to &fullscreen"));
    interf_menu_setvidmodewindow();
    EXPECT_EQ(interf_scrn_pref_fullscrn, 0);
    EXPECT_TRUE(marked(interf_menu_display_resol, "- Default to &window"));
    EXPECT_FALSE(marked(interf_menu_display_resol, "  Default to &fullscreen"));
}

// Walks through type 0, then 1, then 5, then back to 0. The question comes when type 0 is left or
// entered, and not on the step from 1 to 5.
TEST_F(Menu, MonitorTypesAskOnlyBetweenColourAndMonochrome) {
    interf_menu_setdispgreen();  // from colour: asks, and the unanswered alert counts as "&Yes"
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].line1, "Note:");
    EXPECT_EQ(alerts[0].line2, "Until the next RESET-ESC, Basic may behave oddly.");
    EXPECT_EQ(interf_scrn_monitor_type, 1);
    EXPECT_EQ(interf_scrn_mono_forecolour, 0x11);

    alerts.clear();
    fired.clear();
    interf_menu_setdispinvamber();  // monochrome to monochrome: no question
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(interf_scrn_monitor_type, 5);
    // The inverted type swaps the roles: the foreground is 0 and the screen's colour goes to the
    // background. Type 1 above has its colour in the foreground.
    EXPECT_EQ(interf_scrn_mono_forecolour, 0);
    EXPECT_EQ(interf_scrn_mono_backcolour, 0x31);
    // Comparing the whole list demands exactly one refresh, neither none nor two.
    EXPECT_EQ(fired, std::vector<uint64_t>{interf_cb_scrn_refresh});
    EXPECT_TRUE(marked(interf_menu_display, "- Inverted A&mberscreen mode"));

    fired.clear();
    alert_answers = {2};
    interf_menu_setdispcolour();  // "&No": nothing changes
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(interf_scrn_monitor_type, 5);
    EXPECT_EQ(interf_scrn_mono_backcolour, 0x31);
    // A refusal must not even redraw: the type, the colours and the mark stay, and no callback is
    // fired.
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(marked(interf_menu_display, "- Inverted A&mberscreen mode"));

    alert_answers = {1};
    interf_menu_setdispcolour();
    EXPECT_EQ(interf_scrn_monitor_type, 0);
    EXPECT_EQ(interf_scrn_mono_forecolour, 0x38);
    EXPECT_EQ(interf_scrn_mono_backcolour, 0);
    EXPECT_EQ(fired, std::vector<uint64_t>{interf_cb_scrn_refresh});
    EXPECT_EQ(marks(interf_menu_display), std::vector<int>{2});
}

TEST_F(Menu, SlidersRebuildThePaletteAtOnce) {
    // Called as an Allegro slider calls its callback, with a user pointer, null here, and the new
    // position.
    interf_menu_setbrightx(nullptr, 128);
    EXPECT_EQ(interf_scrn_bright, 128);
    // 128 * 63 / 255 cuts 31.6 to 31. The palette's components run from 0 to 63, so 63 is the
    // brightest a full colour can get.
    EXPECT_EQ(interf_scrn_colour_full, 128 * 63 / 255);
    EXPECT_EQ(interf_scrn_palette[128 + 0x24].r, 128 * 63 / 255);  // red at full
    // The inner division has to be cut first: 180 * 31 / 255 gives 21, whereas one division at the
    // end would give 22. The 75 is the contrast in force before the slider below moves.
    EXPECT_EQ(interf_scrn_palette[128 + 0x20].r, (255 - 75) * (128 * 63 / 255) / 255);  // red at half
    interf_menu_setcontrastx(nullptr, 255);
    EXPECT_EQ(interf_scrn_contrast, 255);
    // With the contrast at 255 the factor 255 - contrast is 0, so the half-bright red goes out
    // altogether.
    EXPECT_EQ(interf_scrn_palette[128 + 0x20].r, 0);
    EXPECT_EQ(interf_scrn_palette[193].r, 63);  // the menu's own entries stay
}

struct output_case {
    const char *title;
    interf_menu_action choose;
    interf_menu_action disconnect;
    // Looks at the port's mode when called, so the same case can be asked again after every step.
    std::function<bool()> to_file;
    MENU *menu;
    const char *item;
};
const output_case output_cases[] = {
    {"Parallel Port Destination file", interf_menu_setparamode1, interf_menu_setparamode4,
     [] { return interf_para_mode == interf_para_mode_file; }, interf_menu_para, "- Output to &file"},
    {"Tape Port Destination File", interf_menu_settapemode1, interf_menu_settapemode3,
     [] { return interf_tape_out_mode == interf_tape_out_data_file; }, interf_menu_tape,
     "  Output to &Data file"},
};

class MenuOutputFile : public Menu, public ::testing::WithParamInterface<output_case> {};

// The printer port's and the tape's output files: asked for, never overwritten
// without "&OK", and a file that cannot be made is reported.
TEST_P(MenuOutputFile, IsOverwrittenOnlyWhenTheUserSaysSo) {
    const output_case &c = GetParam();
    // The file does not exist yet, so the first choice must go through with no question.
    const std::string out = (scratch.path() / "out.txt").string();
    chosen_files = {out};
    c.choose();
    EXPECT_EQ(selector_titles, std::vector<std::string>{c.title});
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(c.to_file());
    EXPECT_TRUE(marked(c.menu, c.item));
    // Disconnecting puts the output back to unconnected, so that a cancelled choice next can be
    // told from one that connected.
    c.disconnect();
    EXPECT_FALSE(c.to_file());

    // An existing file: "&Cancel" keeps it whole and leaves the output unconnected; "&OK" overwrites.
    std::ofstream(out) << "keep me";
    chosen_files = {out};
    alert_answers = {2};
    c.choose();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].line1, "File already exists.");
    EXPECT_EQ(alerts[0].button2, "&Cancel");
    EXPECT_FALSE(c.to_file());
    EXPECT_FALSE(marked(c.menu, c.item));
    // The 7 bytes of "keep me" are still there, so the file was not opened for writing before the
    // question was answered.
    EXPECT_EQ(std::filesystem::file_size(out), 7u);
    chosen_files = {out};
    alert_answers = {1};
    c.choose();
    EXPECT_TRUE(c.to_file());
    // Connecting empties the file at once, before anything has been output.
    EXPECT_EQ(std::filesystem::file_size(out), 0u);

    alerts.clear();
    // The folder is missing, so the file cannot be created. The output is still connected from the
    // step before, so the last check shows that a failed choice drops the old connection too.
    chosen_files = {(scratch.path() / "no_such_dir" / "out.txt").string()};
    c.choose();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].line2, "Couldn't open file.");
    EXPECT_EQ(alerts[0].line3, "Reverting to unconnected.");
    EXPECT_FALSE(c.to_file());
    alerts.clear();
    interf_tape_ask_overwrite("out.txt");  // out of the menu, the tape part's question is its own again
    EXPECT_TRUE(alerts.empty());
}

// These cases have no `what`, so the test names are made from the titles.
INSTANTIATE_TEST_SUITE_P(Outputs, MenuOutputFile, ::testing::ValuesIn(output_cases), name_from<&output_case::title>());

TEST_F(Menu, ParallelInputAndNullItems) {
    interf_menu_setparamode2();
    EXPECT_EQ(interf_para_mode, interf_para_mode_null);
    EXPECT_TRUE(marked(interf_menu_para, "- Output to &NULL"));

    // A cancelled selector changes nothing.
    chosen_files = {""};
    interf_menu_setparamode3();
    EXPECT_EQ(selector_titles, std::vector<std::string>{"Parallel Port Source File"});
    // Still the null output set above. A cancel differs from a failed open, which ends in the
    // unconnected state below.
    EXPECT_EQ(interf_para_mode, interf_para_mode_null);
    EXPECT_TRUE(alerts.empty());

    chosen_files = {(scratch.path() / "no_such_dir" / "in.txt").string()};
    interf_menu_setparamode3();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].line2, "Couldn't open file.");
    EXPECT_EQ(interf_para_mode, interf_para_mode_unconnected);
    EXPECT_TRUE(marked(interf_menu_para, "- &Unconnected"));

    const std::string in = (scratch.path() / "printer.txt").string();
    std::ofstream(in) << "input";
    chosen_files = {in};
    interf_menu_setparamode3();
    EXPECT_EQ(interf_para_mode, interf_para_mode_input);
    EXPECT_TRUE(marked(interf_menu_para, "- &Input from &file"));
}

TEST_F(Menu, MissingPrinterDevicesAreReportedWithTheirReason) {
    const std::string missing = (scratch.path() / "none%d").string();
    const lpt_device_paths paths = {missing.c_str(), missing.c_str(), missing.c_str()};
    lpt_use_device_paths(&paths);
    interf_menu_setparamode5();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].line1, "Error:");
    // It is enough that some reason is given; its wording is not checked.
    EXPECT_FALSE(alerts[0].line2.empty());
    EXPECT_EQ(interf_para_mode, interf_para_mode_unconnected);
    interf_menu_setparamode0();
    // The list was not cleared, so the count of 2 means one alert from each of the two items.
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_EQ(interf_para_mode, interf_para_mode_unconnected);
}

TEST_F(Menu, KeyboardRedirectionIsMarkedWhileTheFileIsOpen) {
    EXPECT_TRUE(marked(interf_menu_keyboard, "- &Normal"));
    const std::string keys = (scratch.path() / "keys.txt").string();
    std::ofstream(keys) << "run\n";
    chosen_files = {keys};
    // The item is run through the menu entry itself, which also shows that the entry is wired to
    // the right action.
    entry(interf_menu_keyboard, "- &Redirect from file").proc();
    EXPECT_EQ(selector_titles, std::vector<std::string>{"Keystroke Source file"});
    EXPECT_NE(interf_key_sourcefp, nullptr);
    EXPECT_TRUE(marked(interf_menu_keyboard, "- &Redirect from file"));
    EXPECT_FALSE(marked(interf_menu_keyboard, "- &Normal"));

    entry(interf_menu_keyboard, "- &Normal").proc();
    EXPECT_EQ(interf_key_sourcefp, nullptr);
    EXPECT_TRUE(marked(interf_menu_keyboard, "- &Normal"));
}

TEST_F(Menu, KeystrokeFileThatIsAFifoIsRefusedSayingSo) {
    const std::string fifo = (scratch.path() / "keys.fifo").string();
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does. If the item just opened the path, the test would hang rather than fail.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    chosen_files = {fifo};
    entry(interf_menu_keyboard, "- &Redirect from file").proc();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].line1, "Error:");
    EXPECT_EQ(alerts[0].line2, "Unable to open file.");
    EXPECT_EQ(alerts[0].line3, "It is a FIFO, not a file.");
    EXPECT_EQ(alerts[0].button1, "&OK");
    EXPECT_TRUE(marked(interf_menu_keyboard, "- &Normal"));
}

// These three are shared by the table and the test below, which tells the items apart by pointer.
// A label written out again in the table might not compare equal.
const char *const tape_data_item = "  Output to &Data file";
const char *const tape_wave_item = "  Output to &Wav file";
const char *const tape_unconnected_item = "- Output &Unconnected";

struct tape_mark_case {
    const char *what;
    int mode;
    const char *marked;
};
// Mode 0 has no item of its own and is shown as unconnected.
const tape_mark_case tape_mark_cases[] = {
    {"data file", interf_tape_out_data_file, tape_data_item},
    {"wave file", interf_tape_out_wave_file, tape_wave_item},
    {"unconnected", interf_tape_out_unconnected, tape_unconnected_item},
    {"mode 0", 0, tape_unconnected_item},
};

class MenuTapeMark : public Menu, public ::testing::WithParamInterface<tape_mark_case> {};

TEST_P(MenuTapeMark, FollowsTheOutputMode) {
    const tape_mark_case &c = GetParam();
    interf_tape_out_mode = c.mode;
    interf_menu_update_menu_marks();
    for (const char *item : {tape_data_item, tape_wave_item, tape_unconnected_item}) {
        // This compares the pointers, not the characters, and holds because both sides come from
        // the three constants above.
        EXPECT_EQ(marked(interf_menu_tape, item), item == c.marked) << item;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MenuTapeMark, ::testing::ValuesIn(tape_mark_cases), name_from_what());

TEST_F(Menu, TapeItemsFollowTheTapeState) {
    // The wave items are checked from a known output mode rather than from whatever the start
    // left.
    interf_tape_out_mode = interf_tape_out_unconnected;
    interf_menu_update_menu_marks();
    EXPECT_FALSE(enabled(interf_menu_tape, tape_wave_item));
    EXPECT_FALSE(enabled(interf_menu_tape, "Pipe input from Wa&v file"));

    interf_menu_tapeautosaveoff();
    EXPECT_EQ(interf_tape_autosave_mode, 0);
    EXPECT_TRUE(marked(interf_menu_tape, "  Autosave off"));
    interf_menu_tapeautosaveon();
    EXPECT_TRUE(marked(interf_menu_tape, "- Autosave on"));
    EXPECT_FALSE(marked(interf_menu_tape, "  Autosave off"));

    const char *loaders[] = {"Pipe input from D&ata file", "Load from Da&ta file", "Load from &mtd file"};
    for (const char *item : loaders) EXPECT_TRUE(enabled(interf_menu_tape, item)) << item;
    // The load items and the stop item exclude each other: with no input loaded the loaders are
    // enabled and the stop is not, and the other way round once an input is there.
    EXPECT_FALSE(enabled(interf_menu_tape, "Stop load operation"));
    const std::string file = (scratch.path() / "data.bin").string();
    write_bytes(file, 10);
    chosen_files = {file};
    // The item asks for the speed, and with no answer queued the first button is taken.
    interf_menu_tapeinpipe();
    ASSERT_EQ(interf_tape_in_type, 1);
    for (const char *item : loaders) EXPECT_FALSE(enabled(interf_menu_tape, item)) << item;
    EXPECT_TRUE(enabled(interf_menu_tape, "Stop load operation"));
    interf_menu_tapestopload();
    EXPECT_EQ(interf_tape_in_type, 0);
    EXPECT_TRUE(enabled(interf_menu_tape, loaders[0]));
    EXPECT_FALSE(enabled(interf_menu_tape, "Stop load operation"));
}

TEST_F(Menu, PipedTapeInputAtTheChosenSpeedOrTheReason) {
    const std::string empty = (scratch.path() / "empty.bin").string();
    write_bytes(empty, 0);
    chosen_files = {empty};
    interf_menu_tapeinpipe();
    // The speed is asked before the file is found to be empty, so the question is alerts[0] and
    // the error alerts[1].
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].line1, "Select speed.");
    EXPECT_EQ(alerts[0].button2, "&1200 baud");
    EXPECT_EQ(alerts[1].line1, "Error:");
    EXPECT_EQ(alerts[1].line2, "No data in file.");
    EXPECT_EQ(interf_tape_in_type, 0);

    const std::string file = (scratch.path() / "data.bin").string();
    write_bytes(file, 300);
    chosen_files = {file};
    alert_answers = {2};  // "&1200 baud"
    interf_menu_tapeinpipe();
    ASSERT_EQ(interf_tape_in_type, 1);
    EXPECT_EQ(interf_tape_in_tapesped, 1);
    // The recording takes 11 bits for each byte of the file: 924 + 3300 + 11 = 4235 for these 300
    // bytes.
    EXPECT_EQ(interf_tape_in_bufsize, 462u * 2 + 11u * 300 + 11u);
}

// A file that fails to read is told with the system's reason, and the tape
// items show that no input is loaded.
TEST_F(Menu, PipedTapeInputThatFailsToReadLoadsNothing) {
    const std::string file = (scratch.path() / "data.bin").string();
    write_bytes(file, 100000);
    chosen_files = {file};
    {
        // The inner block ends the failing reads as soon as the item returns, so the checks after
        // it run with normal reads.
        failing_reads failing(1);
        interf_menu_tapeinpipe();
    }
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].line1, "Error:");
    EXPECT_EQ(alerts[1].line2, "Couldn't read file: Input/output error.");
    EXPECT_EQ(interf_tape_in_type, 0);
    // Nothing half read may stay behind: both the type and the buffer must say that no input is
    // loaded.
    EXPECT_EQ(interf_tape_in_buffer, nullptr);
    EXPECT_FALSE(enabled(interf_menu_tape, "Stop load operation"));
    for (const char *item : {"Pipe input from D&ata file", "Load from Da&ta file", "Load from &mtd file"})
        EXPECT_TRUE(enabled(interf_menu_tape, item)) << item;
}

// Every item with a file selector keeps a path as long as its field holds
// (300 bytes), whole, and refuses a longer one rather than cut it.
struct path_field_case {
    const char *what;
    int (*item)();
    const char *ending;                           // of the file's name
    void (*make)(const std::string &path);        // what is there before the item runs
    // Returns an empty string while the part is not in use, so a path that is merely left in its
    // field does not count as kept.
    std::string (*kept)();                        // the path now in use
    // The autosave folder is kept with a slash at its end, so what is stored is one byte longer
    // than what was chosen.
    const char *appended;                         // what is added to the chosen path
};
void make_nothing(const std::string &) {}
void make_file(const std::string &path) { write_bytes(path, 40); }
void make_folder(const std::string &path) { std::filesystem::create_directory(path); }
// An MTD file names its data file, so that one is put beside it. The Filesize 0028 is hexadecimal
// for the 40 bytes written here and has to change with them.
void make_mtd(const std::string &path) {
    write_bytes((std::filesystem::path(path).parent_path() / "data.com").string(), 40);
    std::ofstream(path) << "Savename    = data.com\nFilename    = data\nFiletype    = M\nFilesize    = 0028\n";
}
std::string text_or_empty(const char *text) { return text != nullptr ? text : ""; }
// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// the struct.
const path_field_case path_field_cases[] = {
    {"printer output", interf_menu_setparamode1, ".prn", make_nothing,
     [] { return interf_para_mode == interf_para_mode_file ? std::string(interf_para_filename_dest) : ""; }, ""},
    {"printer input", interf_menu_setparamode3, ".txt", make_file,
     [] { return interf_para_mode == interf_para_mode_input ? std::string(interf_para_filename_src) : ""; }, ""},
    {"keystroke file", interf_menu_keyboardfile, ".txt", make_file,
     [] { return interf_key_file_is_open() ? std::string(interf_key_sourcefilename) : ""; }, ""},
    {"tape output", interf_menu_settapemode1, ".dat", make_nothing,
     [] { return text_or_empty(interf_tape_out_file_tapedest); }, ""},
    {"autosave folder", interf_menu_tapesavedir, ".d", make_folder,
     [] { return text_or_empty(interf_tape_out_autosave_dir); }, "/"},
    {"piped tape input", interf_menu_tapeinpipe, ".bin", make_file,
     [] { return interf_tape_in_type != 0 ? std::string(interf_menu_tapeinfiledest_str) : ""; }, ""},
    {"tape data file", interf_menu_tapeinloaddata, ".com", make_file,
     [] { return interf_tape_in_type != 0 ? std::string(interf_menu_tapeinfiledest_str) : ""; }, ""},
    {"MTD file", interf_menu_tapeinloadmtd, ".mtd", make_mtd,
     [] { return interf_tape_in_type != 0 ? std::string(interf_menu_tapeinfiledest_str) : ""; }, ""},
};

class MenuPathField : public Menu, public ::testing::WithParamInterface<path_field_case> {
protected:
    // An absolute path of `length` bytes in a folder of its own under the scratch folder.
    std::string path_of_length(size_t length, const char *folder_name) {
        // Common file systems allow 255 bytes for one name, so 300 bytes must be spread over a
        // folder and a file. Just the first letter of folder_name is used, 140 times over.
        const std::filesystem::path folder = scratch.path() / std::string(140, folder_name[0]);
        std::filesystem::create_directory(folder);
        // The 1 is the slash before the name. If the scratch path has 30 bytes, the folder has
        // 171, a four-letter ending makes 176 used, and 124 letters fill a path of 300. The length
        // must be more than what is used, because the subtraction below is unsigned.
        const size_t used = folder.string().size() + 1 + std::strlen(GetParam().ending);
        return (folder / (std::string(length - used, 'n') + GetParam().ending)).string();
    }
};

TEST_P(MenuPathField, KeepsAPathAsLongAsItsFieldWholeAndRefusesALongerOne) {
    const path_field_case &c = GetParam();
    const std::string longest = path_of_length(300, "a");
    ASSERT_EQ(longest.size(), 300u);
    c.make(longest);
    chosen_files = {longest};
    // No answers are queued, so an item that asks something gets its first button each time.
    c.item();
    ASSERT_EQ(selector_sizes.size(), 1u);
    // The size is in bytes and a UTF-8 character may take four, so the buffer needs at least 1204
    // bytes: 1204 / 4 - 1 is 300.
    EXPECT_GE(selector_sizes[0] / 4 - 1, 300) << "the selector cannot take the field's 300 characters in UTF-8";
    EXPECT_EQ(c.kept(), longest + c.appended);
    EXPECT_TRUE(std::filesystem::exists(longest));

    // One byte more: refused, and nothing of it is used, cut or whole.
    alerts.clear();
    // Taken before the second choice: after the refusal the first path must still be the one in
    // use.
    const std::string kept = c.kept();
    // Another folder letter makes this path differ from the first one early on, so a cut version
    // of it could not pass for the path already kept.
    const std::string longer = path_of_length(301, "b");
    c.make(longer);
    chosen_files = {longer};
    c.item();
    // A single alert means that the length is checked before the item asks anything else, such as
    // the speed or the header.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].line1, "Error:");
    EXPECT_EQ(alerts[0].line2, "The path is too long.");
    EXPECT_EQ(alerts[0].line3, "At most 300 bytes are taken.");
    EXPECT_EQ(c.kept(), kept);
    // An output item that cut the path would have made a file under its first 300 bytes.
    EXPECT_FALSE(std::filesystem::exists(longer.substr(0, 300)));
}

INSTANTIATE_TEST_SUITE_P(Items, MenuPathField, ::testing::ValuesIn(path_field_cases), name_from_what());

TEST_F(Menu, LoadingADataFileOffersTheAutomaticHeaderOrTheHeaderForm) {
    const std::string com = (scratch.path() / "prog.com").string();
    write_bytes(com, 40);
    // Automatic header at 1200 baud.
    chosen_files = {com};
    // The first answer accepts the automatic header and the second picks 1200 baud.
    alert_answers = {1, 2};
    interf_menu_tapeinloaddata();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].line1, "File appears to be COM format.");
    EXPECT_EQ(alerts[0].line2, "Use automatic header?");
    ASSERT_EQ(interf_tape_in_type, 1);
    EXPECT_TRUE(header_forms.empty());
    const uint32_t header = 65;  // after the leader and the sync byte
    EXPECT_EQ(recorded_byte(header + 6), 'M');
    EXPECT_EQ(recorded_byte(header + 10), 0x01);  // load address 0x0100
    EXPECT_EQ(recorded_byte(header + 13), 1);     // data at 1200 baud
    EXPECT_EQ(recorded_byte(header + 14), 0xFF);  // run after loading
    // The input is unloaded, so that the type of 1 checked further down can only come from the
    // second load.
    interf_menu_tapestopload();

    // "&No": the form, preset from the file's kind; what the user types goes into the header.
    chosen_files = {com};
    alert_answers = {2};
    header_edit = [](interf_menu_tape_header_form &form) {
        // The two addresses are the same number, once in hexadecimal and once in decimal, so both
        // ways of writing it are tried.
        std::snprintf(form.load, sizeof form.load, "%s", "0x2000");
        std::snprintf(form.exec, sizeof form.exec, "%s", "8192");
        form.type[0] = 'X';
        form.fast = 0;
        form.autoexec = 0;
    };
    interf_menu_tapeinloaddata();
    ASSERT_EQ(header_forms.size(), 1u);
    // The tag is the file's name cut to six characters, so "prog.com" becomes "prog.c".
    EXPECT_STREQ(header_forms[0].tag, "prog.c");
    EXPECT_STREQ(header_forms[0].type, "M");
    EXPECT_STREQ(header_forms[0].load, "0x0100");
    EXPECT_STREQ(header_forms[0].exec, "0x0100");
    EXPECT_EQ(header_forms[0].fast, 1);
    EXPECT_EQ(header_forms[0].autoexec, 1);
    ASSERT_EQ(interf_tape_in_type, 1);
    EXPECT_EQ(recorded_byte(header + 6), 'X');
    // Addresses lie in the header with the low byte first: 0x2000 is 0x00 at header + 9 and 0x20
    // at header + 10.
    EXPECT_EQ(recorded_byte(header + 9), 0x00);
    EXPECT_EQ(recorded_byte(header + 10), 0x20);
    EXPECT_EQ(recorded_byte(header + 12), 0x20);  // 8192 = 0x2000
    EXPECT_EQ(recorded_byte(header + 13), 0);
    EXPECT_EQ(recorded_byte(header + 14), 0);
    interf_menu_tapestopload();

    // BASIC: the form's auto-execute box starts clear; an address that is not one loads nothing.
    const std::string basic = (scratch.path() / "game.b").string();
    write_bytes(basic, 5);
    chosen_files = {basic};
    alerts.clear();
    alert_answers = {2};
    header_edit = [](interf_menu_tape_header_form &form) {
        // The text starts like a good number. A conversion that stopped at the first wrong
        // character would read it as 1, so the whole text has to be checked.
        std::snprintf(form.load, sizeof form.load, "%s", "0x1zz");
    };
    interf_menu_tapeinloaddata();
    EXPECT_EQ(alerts[0].line1, "File appears to be MWB format.");
    ASSERT_EQ(header_forms.size(), 2u);
    EXPECT_STREQ(header_forms[1].load, "0x08c0");
    EXPECT_EQ(header_forms[1].autoexec, 0);
    // The last alert is looked at, because the question about the format came before it.
    EXPECT_EQ(alerts.back().line2, "Bad load address.");
    EXPECT_EQ(interf_tape_in_type, 0);

    // Any other kind goes straight to the form; "Cancel" loads nothing.
    const std::string other = (scratch.path() / "data.xyz").string();
    write_bytes(other, 5);
    chosen_files = {other};
    alerts.clear();
    // With no edit set, the scripted form returns 0, which stands for "Cancel".
    header_edit = nullptr;
    interf_menu_tapeinloaddata();
    EXPECT_TRUE(alerts.empty());
    // The two forms from the earlier loads are still in the list, so the third is the one shown
    // for this file.
    EXPECT_EQ(header_forms.size(), 3u);
    EXPECT_EQ(interf_tape_in_type, 0);
}

TEST_F(Menu, MtdFileThatCannotBeOpenedIsReported) {
    // The scratch folder exists and the file in it does not, so opening the MTD file is the step
    // that fails, before any data file is looked for.
    chosen_files = {(scratch.path() / "missing.mtd").string()};
    interf_menu_tapeinloadmtd();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].line1, "Error:");
    EXPECT_EQ(alerts[0].line2, "Couldn't open MTD file.");
    EXPECT_EQ(interf_tape_in_type, 0);
}

}  // namespace
}  // namespace interf_test
