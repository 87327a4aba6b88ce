// `make run` as a user sees it: the run folder is prepared, the program opens
// its window under a private X server and shows the boot ROM's screen; PRTSCR
// saves it as "screen.bmp".
#include <string>

#include "kelvane_process.h"

namespace {

using namespace kelvane_test;

using KelvaneWindow = program_fixture;

TEST_F(KelvaneWindow, RunFolderBootsAndShowsTheBootRomScreen) {
    start();
    const std::string window = program_fixture::window();
    ASSERT_FALSE(window.empty()) << "no window";
    // PRTSCR until the ROM has booted and drawn its banner.
    interf_test::bmp_image image;
    wait_for_boot_screen(window, image);
    EXPECT_TRUE(shows_banner(image));
    ::kill(child, SIGTERM);
    EXPECT_EQ(outcome(), 128 + SIGTERM);
}

}  // namespace
