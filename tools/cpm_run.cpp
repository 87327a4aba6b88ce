// Runs a CP/M .COM program on the Z80 CPU module: the program at 0x0100,
// BDOS functions 2 and 9 through 0x0005, the run ends when it jumps to 0.
// Prints the program's output, then the T-states, the wall time and the
// emulated speed.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modules/beefile.h"
#include "z80/z80cpu_flatmem.h"

namespace {

void put_char(void *, char ch) { std::fputc(static_cast<unsigned char>(ch), stdout); }

// Reads the whole file; false with a message when it cannot.
bool read_program(const char *path, std::vector<uint8_t> &bytes) {
    std::FILE *f = pc_fopen(path, "rb");  // a regular file only: a FIFO would block
    if (f == nullptr) {
        std::fprintf(stderr, "cpm_run: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    int ch;
    while ((ch = std::fgetc(f)) != EOF && bytes.size() <= z80_flat_max_program) bytes.push_back(static_cast<uint8_t>(ch));
    const bool failed = std::ferror(f) != 0;
    pc_fclose(f);
    if (failed) {
        std::fprintf(stderr, "cpm_run: error reading %s\n", path);
        return false;
    }
    if (bytes.size() > z80_flat_max_program) {
        std::fprintf(stderr, "cpm_run: %s is larger than the %zu bytes of program memory\n", path,
                     z80_flat_max_program);
        return false;
    }
    return true;
}

// A decimal number from 1 to 2^64-1, digits only: strtoull alone would take
// "-5" and too large a number as the largest limit, that is none.
bool parse_limit(const char *text, uint64_t &limit) {
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char *end = nullptr;
    errno = 0;
    limit = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && limit != 0;
}

int usage() {
    std::fprintf(stderr, "Usage: cpm_run program.com [max_tstates]\n"
                         "       max_tstates: a decimal number from 1 to 18446744073709551615\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) return usage();
    uint64_t limit = UINT64_MAX;
    if (argc == 3 && !parse_limit(argv[2], limit)) return usage();
    std::vector<uint8_t> program;
    if (!read_program(argv[1], program)) return 1;
    z80_flat_machine *machine = z80_flat_create();
    if (machine == nullptr) {
        std::fprintf(stderr, "cpm_run: out of memory\n");
        return 1;
    }
    z80_flat_install_cpm(machine, program.data(), program.size(), put_char, nullptr);

    const auto start = std::chrono::steady_clock::now();
    const uint64_t tstates = z80_flat_run(machine, limit);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool ended = machine->stopped != 0;
    z80_flat_destroy(machine);

    std::printf("\nT-states: %llu\n", static_cast<unsigned long long>(tstates));
    std::printf("Wall time: %.3f s\n", seconds);
    std::printf("Emulated speed: %.1f MHz\n", seconds > 0 ? static_cast<double>(tstates) / seconds / 1e6 : 0.0);
    if (!ended) {
        std::fprintf(stderr, "cpm_run: stopped after %llu T-states without a jump to 0\n",
                     static_cast<unsigned long long>(tstates));
        return 3;
    }
    return 0;
}
