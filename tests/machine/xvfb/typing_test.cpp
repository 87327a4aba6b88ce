// Typing into the real program as a user's paste tool does (xdotool under a
// private X server), at unlimited and at real speed, into a ROM whose key
// routine reads the keys as the Microbee's own BASIC does
// (probe_keys_rom.asm); what it decoded is read back off a PRTSCR screenshot.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "../../host/bmp_reader.h"
#include "kelvane_process.h"
#include "x_keys.h"

namespace {

using namespace kelvane_test;

struct typing_run {
    const char *what;
    bool real_speed;
    int delay_ms;  // between characters, as xdotool's --delay
};
void PrintTo(const typing_run &r, std::ostream *out) { *out << r.what; }

class TypingFixture : public program_fixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(program_fixture::SetUp());
        std::filesystem::copy_file(VANTROOP_PROBE_KEYS_ROM, folder / "bas522a.rom",
                                   std::filesystem::copy_options::overwrite_existing);
        std::ofstream(folder / "kelvane.ini", std::ios::app) << "prefer_fullscreen = 0\nscreen_mode = 0\n";
        std::ifstream rom(folder / "charrom.rom", std::ios::binary);
        charrom.assign(std::istreambuf_iterator<char>(rom), {});
        ASSERT_EQ(charrom.size(), 2048u);
    }

    // The character ROM code whose glyph the cell shows, or '?'.
    char cell_char(const interf_test::bmp_image &image, int column, int row, uint8_t back) const {
        uint8_t rows[16];
        for (int y = 0; y < 16; ++y) {
            rows[y] = 0;
            for (int x = 0; x < 8; ++x)
                if (image.pixels[(row * 16 + y) * image.width + column * 8 + x] != back) rows[y] |= 0x80 >> x;
        }
        for (int c = 0x20; c < 0x7F; ++c)
            if (std::equal(rows, rows + 16, charrom.begin() + c * 16)) return static_cast<char>(c);
        return '?';
    }

    // The screen's rows as text, blanks at their ends left out, from a fresh
    // screenshot; none when there is no picture.
    std::vector<std::string> screen_rows(const std::string &win) {
        interf_test::bmp_image image;
        std::vector<std::string> rows;
        if (!screenshot(win, image, 10) || image.width != 512 || image.height != 256) return rows;
        const uint8_t back = image.pixels[image.pixels.size() - 1];  // the bottom right cell stays blank
        for (int row = 0; row < 16; ++row) {
            std::string text;
            for (int column = 0; column < 64; ++column) text += cell_char(image, column, row, back);
            text.erase(text.find_last_not_of(' ') + 1);
            rows.push_back(text);
        }
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }

    // Starts the program and waits for its picture, with speed emulation
    // switched on when asked; the window, or empty.
    std::string start_typing(bool real_speed) {
        start();
        const std::string win = window();
        interf_test::bmp_image picture;
        if (win.empty() || !wait_until([&] { return screenshot(win, picture, 10) && picture.width == 512; }))
            return {};
        if (real_speed) keys(win, "Scroll_Lock", 0);
        return win;
    }

    // Until the screen shows the lines, or a generous limit for a loaded machine.
    void expect_screen(const std::string &win, const std::vector<std::string> &lines) {
        std::vector<std::string> shown;
        wait_until([&] { return (shown = screen_rows(win)) == lines; }, wait_limit_seconds, 300);
        EXPECT_EQ(shown, lines);
        EXPECT_EQ(error_text().find("Shutting down"), std::string::npos) << error_text();
    }

    std::vector<uint8_t> charrom;
};

class TypingIntoTheProgram : public TypingFixture, public ::testing::WithParamInterface<typing_run> {};

TEST_P(TypingIntoTheProgram, TheRomDecodesEveryCharacterOnceWithItsShift) {
    const typing_run &r = GetParam();
    const std::string win = start_typing(r.real_speed);
    ASSERT_FALSE(win.empty()) << "no window or no picture";
    const std::vector<std::string> lines = {"10 REM Mississippi  \"A+B\" (1)=2; 1100 zz OK", "PRINT 22",
                                            "@^&*'~`{|}<>?:"};
    // Each line typed, then RETURN (xdotool types a newline as LINEFEED).
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::filesystem::path file = folder / ("line" + std::to_string(i) + ".txt");
        std::ofstream(file) << lines[i];
        run("timeout " + std::to_string(wait_limit_seconds) + " xdotool windowfocus --sync " + win +
            " type --delay " + std::to_string(r.delay_ms) + " --file '" + file.string() + "'");
        keys(win, "Return", 0);
    }
    expect_screen(win, lines);
}

std::string run_name(const ::testing::TestParamInfo<typing_run> &tested) {
    std::string name;
    for (const char *c = tested.param.what; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

// xdotool lets half its delay pass between a key's release and the next
// press: 3 ms apart a doubled letter's release and press often share a
// millisecond of the X server's clock (more often on a loaded machine), and
// with no delay nearly always; the graphics library alone would take such a
// pair for the server's key repeat.
const typing_run typing_runs[] = {
    {"unlimited speed, 0 ms apart", false, 0},  {"unlimited speed, 3 ms apart", false, 3},
    {"unlimited speed, 12 ms apart", false, 12}, {"unlimited speed, 30 ms apart", false, 30},
    {"real speed, 0 ms apart", true, 0},         {"real speed, 3 ms apart", true, 3},
    {"real speed, 12 ms apart", true, 12},       {"real speed, 30 ms apart", true, 30},
};
INSTANTIATE_TEST_SUITE_P(Xdotool, TypingIntoTheProgram, ::testing::ValuesIn(typing_runs), run_name);

class PairedStamps : public TypingFixture, public ::testing::WithParamInterface<typing_run> {};

// Every doubled key's release and next press carry one time stamp, and come
// in one write: each is a key typed twice, not the X server's key repeat.
TEST_P(PairedStamps, EveryDoubledKeyIsTypedTwice) {
    const typing_run &r = GetParam();
    const std::string win = start_typing(r.real_speed);
    ASSERT_FALSE(win.empty()) << "no window or no picture";
    run("timeout " + std::to_string(wait_limit_seconds) + " xdotool mousemove 320 240 windowfocus --sync " + win);
    const std::string line = "aa 1100 zz ss";
    ASSERT_TRUE(send_keys_with_paired_stamps(win, line, r.delay_ms));
    expect_screen(win, {line});
}

const typing_run paired_runs[] = {
    {"unlimited speed", false, 10},
    {"real speed", true, 10},
};
INSTANTIATE_TEST_SUITE_P(SentEvents, PairedStamps, ::testing::ValuesIn(paired_runs), run_name);

// The X server repeats a held key: none of its repeats is a key typed again.
// (With speed emulation off the machine sees the key let go long before its
// ROM's own repeat delay.)
TEST_F(TypingFixture, AKeyHeldForASecondAndAHalfIsTypedOnce) {
    const std::string win = start_typing(false);
    ASSERT_FALSE(win.empty()) << "no window or no picture";
    run("timeout " + std::to_string(wait_limit_seconds) + " xdotool mousemove 320 240 windowfocus --sync " + win +
        " keydown a sleep 1.5 keyup a");
    keys(win, "Return", 0);
    expect_screen(win, {"a"});
}

// At real speed the machine takes a key in about 30 ms: most of a line typed
// 12 ms a key still waits when PAGE DOWN opens the menu, and is typed once it closes.
TEST_F(TypingFixture, KeysWaitingWhenTheMenuOpensAreTypedAfterItCloses) {
    const std::string win = start_typing(true);
    ASSERT_FALSE(win.empty()) << "no window or no picture";
    const std::string line = "10 REM the quick brown fox jumps over a lazy dog";
    const std::filesystem::path file = folder / "line.txt";
    std::ofstream(file) << line;
    run("timeout " + std::to_string(wait_limit_seconds) + " xdotool windowfocus --sync " + win +
        " type --delay 12 --file '" + file.string() + "'");
    interf_test::bmp_image menu_shot;
    const std::string menu = open_menu(win, menu_shot);
    ASSERT_FALSE(menu.empty()) << "the menu did not open";
    keys(menu, "Escape");
    std::vector<std::string> shown;
    wait_until([&] { return (shown = screen_rows(window())) == std::vector<std::string>{line}; },
               wait_limit_seconds, 300);
    EXPECT_EQ(shown, std::vector<std::string>{line});
}

}  // namespace
