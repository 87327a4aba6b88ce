// Keys sent straight to a window as X events, with the time stamps the test
// chooses.
#pragma once

#include <string>

namespace kelvane_test {
// Types `text` (lower-case letters, digits and spaces) and RETURN into the
// window whose id `window` names, a key every `gap_ms`. Each doubled key's
// release and the next press go in one write with one time stamp, as a
// loaded X server stamps them; false when the keys cannot be sent.
bool send_keys_with_paired_stamps(const std::string &window, const std::string &text, int gap_ms);
}  // namespace kelvane_test
