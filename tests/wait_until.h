// Waiting, in a test, for what another process or thread brings about: a
// window, a file, a process end. The machine may be heavily loaded, so the
// limit is generous; the wait ends as soon as the condition holds, and no
// test asserts how long anything took.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

inline constexpr int wait_limit_seconds = 60;

// Tests `condition` every `poll_ms` until it holds (true) or `seconds` have passed (false).
inline bool wait_until(const std::function<bool()> &condition, int seconds = wait_limit_seconds, int poll_ms = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
}
