// Blocking in place of a busy wait: one thread sleeps on a word until another
// thread changes it. On Linux the sleep is a futex wait, so a waiting thread
// uses no CPU; a change with no thread asleep costs no system call.
#pragma once

#include <atomic>
#include <cstdint>

class platform_wake_word {
public:
    // The word now. Read it before testing the condition waited for, then
    // pass it to wait(): a change made after the read ends that wait.
    uint32_t current() const { return word_.load(std::memory_order_acquire); }

    // Sleeps while the word still holds `seen`. May return early (a signal):
    // callers test their condition again.
    void wait(uint32_t seen);

    // Changes the word and wakes every thread asleep on it. Safe from a
    // signal handler and from any thread.
    void change_and_wake();

private:
    std::atomic<uint32_t> word_{0};
    std::atomic<uint32_t> sleepers_{0};
};
