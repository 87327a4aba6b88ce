// Reads of files that fail, as on a failing disk: while a failing_reads
// lives, every pc_fread from the given one on fails with EIO.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "modules/beefile.h"

namespace interf_test {

class failing_reads {
public:
    // `from` counts from 1: 1 fails every read.
    explicit failing_reads(int from) {
        from_ = from;
        reads_ = 0;
        pc_fread = [](void *buffer, size_t count, FILE *file, int *error) -> size_t {
            if (++reads_ < from_) return pc_fread_stdio(buffer, count, file, error);
            *error = EIO;
            return 0;
        };
    }
    ~failing_reads() { pc_fread = pc_fread_stdio; }
    failing_reads(const failing_reads &) = delete;
    failing_reads &operator=(const failing_reads &) = delete;
    static int reads() { return reads_; }  // reads tried so far, the failed ones too

private:
    static inline int from_ = 0, reads_ = 0;
};

}  // namespace interf_test
