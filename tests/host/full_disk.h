// Output files are regular files only; a write that fails, as on a full disk,
// is made by pointing an open file's descriptor at /dev/full, or, for a file
// not yet open, by a limit on the size of every file written meanwhile.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace interf_test {

// True when every later write to `file` fails with ENOSPC.
inline bool fill_disk_under(FILE *file) {
    if (file == nullptr) return false;
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) return false;
    const bool moved = ::dup2(full, ::fileno(file)) >= 0;
    ::close(full);
    return moved;
}

// While it lives, no file grows past `bytes`: a write past it fails with
// EFBIG (the signal that would end the process is ignored meanwhile).
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &old_action_);
        ::getrlimit(RLIMIT_FSIZE, &old_limit_);
        struct rlimit limit = old_limit_;
        limit.rlim_cur = bytes;
        in_force_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        ::sigaction(SIGXFSZ, &old_action_, nullptr);
    }
    file_size_limit(const file_size_limit &) = delete;
    file_size_limit &operator=(const file_size_limit &) = delete;
    bool in_force() const { return in_force_; }

private:
    struct sigaction old_action_ {};
    struct rlimit old_limit_ {};
    bool in_force_ = false;
};

}  // namespace interf_test
