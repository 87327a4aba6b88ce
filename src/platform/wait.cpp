#include "platform/wait.h"

#include <climits>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == sizeof(uint32_t),
              "the futex works on the word itself");

namespace {

long futex(std::atomic<uint32_t> &word, int op, uint32_t value) {
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), op, value, nullptr, nullptr, 0);
}

}  // namespace

void platform_wake_word::wait(uint32_t seen) {
    // The sleeper is counted before the kernel compares the word, and the
    // waker changes the word before it reads the count: either the kernel
    // sees the change and returns at once, or the waker sees the sleeper.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    futex(word_, FUTEX_WAIT_PRIVATE, seen);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void platform_wake_word::change_and_wake() {
    word_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) futex(word_, FUTEX_WAKE_PRIVATE, INT_MAX);
}
