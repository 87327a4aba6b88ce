// A control file of 100 MB read as start-up reads it: once with the timing
// keys, once with the host interface's. Three files: blank lines, lines whose
// value is bad (told up to the limit, then counted) and lines that set a key.
// Argument: megabytes per file (default 100). The bad lines' messages go to
// stderr: send it to /dev/null for the figures alone.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/interf.h"
#include "machine/zezi_timing.h"
#include "modules/configer.h"

namespace {

bool write_file(const char *path, const char *line, size_t bytes) {
    FILE *file = std::fopen(path, "w");
    if (file == nullptr) return false;
    const size_t length = std::strlen(line);
    for (size_t written = 0; written < bytes; written += length) std::fputs(line, file);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: bench_control_file [megabytes]\n");
        return 2;
    }
    char path[] = "/tmp/vt_bench_control_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return 1;
    ::close(fd);
    setdat *const timing[] = {zezi_setdat, nullptr};
    for (const char *line : {"\n", "bright = abc\n", "bright = 200\n"}) {
        if (!write_file(path, line, static_cast<size_t>(megabytes) << 20)) return 1;
        const auto begin = std::chrono::steady_clock::now();
        const int first = load_config_file(path, timing);
        const int second = load_config_file(path, interf_setdat);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        std::string shown = line;
        shown.pop_back();
        std::printf("%ld MB of \"%s\" lines: both readings %.2f s (results %d, %d)\n", megabytes, shown.c_str(),
                    took.count(), first, second);
    }
    ::unlink(path);
    return 0;
}
