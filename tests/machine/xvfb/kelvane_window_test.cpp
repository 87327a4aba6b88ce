// `make run` as a user sees it: the run folder is prepared, the program opens
// its window under a private X server and shows the boot ROM's screen; PRTSCR
// saves it as "screen.bmp".
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../../host/bmp_reader.h"
#include "machine/rom/boot_rom.h"

namespace {

// The trailing line ends are cut off so that a window id can be pasted straight into the next
// command. The exit status is dropped: a command that fails without printing gives an empty
// string.
std::string run(const std::string &command) {
    FILE *pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

TEST(KelvaneWindow, RunFolderBootsAndShowsTheBootRomScreen) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vantroop_run_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    ASSERT_EQ(std::system(("cmake -DRUN_DIR='" + folder.string() + "' -DROM_DIR='" VANTROOP_BUILD_DIR
                           "/roms' -DINI_FILE='" VANTROOP_SOURCE_DIR "/src/machine/kelvane.ini' -P '" VANTROOP_SOURCE_DIR
                           "/src/machine/run_folder.cmake' >/dev/null")
                              .c_str()),
              0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves through _exit, so a failed start neither runs the test's exit handlers
        // nor flushes its copied buffers.
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        ::execl(VANTROOP_BUILD_DIR "/src/machine/kelvane", "kelvane", static_cast<char *>(nullptr));
        ::_exit(127);
    }

    const std::string window = run("timeout 20 xdotool search --sync --name '^Vantroop$' | head -n 1");
    ASSERT_FALSE(window.empty()) << "no window";
    std::this_thread::sleep_for(std::chrono::seconds(2));  // let the ROM boot and draw
    run("xdotool windowfocus --sync " + window + " key Print");
    const std::filesystem::path shot = folder / "screen.bmp";
    for (int i = 0; i < 100 && !std::filesystem::exists(shot); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The file can exist before all of it is written, so the program gets a moment more before it
    // is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);

    interf_test::bmp_image image;
    ASSERT_TRUE(interf_test::read_bmp(shot.c_str(), image)) << "no screenshot";
    EXPECT_EQ(image.width, 512);
    EXPECT_EQ(image.height, 256);
    std::ifstream rom_file(folder / "charrom.rom", std::ios::binary);
    const std::vector<uint8_t> rom{std::istreambuf_iterator<char>(rom_file), {}};
    // 2048 bytes are 128 glyphs of 16 rows, so the banner's characters must lie below 128; 'A',
    // 65, starts at byte 1040.
    ASSERT_EQ(rom.size(), 2048u);
    // The banner at cell 1 of row 0: each glyph's lit pixels in one colour, the rest in another.
    for (size_t i = 0; i < std::strlen(bootrom_banner); ++i) {
        const uint8_t *glyph = &rom[static_cast<uint8_t>(bootrom_banner[i]) * 16];
        int fore = -1, back = -1;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Column 0 is skipped: character 0 covers x 8 to 15, character 1 covers 16 to 23.
                // Rows 0 to 15 are the picture's top text row.
                const int pixel = image.pixels[y * image.width + (1 + static_cast<int>(i)) * 8 + x];
                // The top bit is the leftmost pixel. The first pixel of each kind sets the
                // reference, marked unset by -1, and later ones must equal it.
                int &want = (glyph[y] & (0x80 >> x)) ? fore : back;
                if (want < 0) want = pixel;
                ASSERT_EQ(pixel, want) << "character " << i << " pixel " << x << "," << y;
            }
        }
        // A blank glyph leaves fore at -1, which still differs from the background's colour.
        EXPECT_NE(fore, back);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
