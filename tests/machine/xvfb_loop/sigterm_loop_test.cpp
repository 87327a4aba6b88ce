// SIGTERM again and again while keys are typed: every run ends through the
// program's own shut-down with 143, never with an abort of the library's
// signal handling.
#include <string>

#include "../xvfb/kelvane_process.h"

namespace {

using namespace kelvane_test;

using SigtermWhileTyping = program_fixture;

TEST_F(SigtermWhileTyping, EveryRunEndsWith143) {
    constexpr int runs = 50;
    int other_ends = 0;
    for (int i = 0; i < runs; ++i) {
        start();
        const std::string win = window();
        ASSERT_FALSE(win.empty()) << "no window in run " << i;
        // Typed in the background, so that the signal comes while keys arrive.
        run("timeout " + std::to_string(wait_limit_seconds) + " xdotool windowfocus --sync " + win +
            " type --delay 2 abcdefghijklmnopqrstuvwxyz >/dev/null 2>&1 &");
        pause_ms(20 + (i * 37) % 150);
        ::kill(child, SIGTERM);
        const int end = outcome();
        if (end != 128 + SIGTERM) {
            ++other_ends;
            ADD_FAILURE() << "run " << i << " ended with " << end << ": " << error_text();
        }
        kill_child();
    }
    EXPECT_EQ(other_ends, 0);
}

}  // namespace
