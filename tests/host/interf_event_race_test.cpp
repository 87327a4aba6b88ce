// Events that the keyboard thread raises while a pass is busy with earlier ones.
#include "host/interf.h"
#include "interf_fixture.h"

namespace interf_test {
namespace {

using EventRace = HeadlessInterf;

bool page_down_at_restart = false;

// The keyboard thread let a PAGE DOWN through just before the menu began; it
// lands as the menu closes, between the pass's test of the flag and its end.
void restart_with_late_page_down(module_data *) {
    fired.push_back(interf_cb_emu_restart);
    if (page_down_at_restart) interf_signal_event(interf_interact_flag);
    page_down_at_restart = false;
}

TEST_F(EventRace, PageDownLandingWhileTheMenuClosesOpensItAgain) {
    ASSERT_EQ(start(), 0);
    wire_hook(record, interf_cb_emu_restart, restart_with_late_page_down);
    page_down_at_restart = true;
    interf_key_lowlevel_react(KEY_PGDN);
    interf_cycle(record, 4, 1, 0);
    interf_cycle(record, 4, 1, 0);
    interf_cycle(record, 4, 1, 0);
    const std::vector<uint64_t> expected = {interf_cb_emu_pause, interf_cb_emu_restart, interf_cb_emu_pause,
                                            interf_cb_emu_restart};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(interf_interact_flag.load(), 0);
}

}  // namespace
}  // namespace interf_test
