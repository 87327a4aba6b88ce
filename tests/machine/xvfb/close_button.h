// The window's close button, pressed as a window manager does.
#pragma once

#include <string>

namespace kelvane_test {
// Sends WM_DELETE_WINDOW to the window whose id `window` names; false when it cannot.
bool press_close_button(const std::string &window);
}  // namespace kelvane_test
