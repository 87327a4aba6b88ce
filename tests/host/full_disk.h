// Output files are regular files only; a write that fails, as on a full disk,
// is made by pointing an open file's descriptor at /dev/full.
#pragma once

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace interf_test
