// Tape: the tables and checks both directions share, the messages and the
// prompt, and the tape's places in the pass and the lifecycle.
#include "host/interf_tape.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "host/interf.h"
#include "host/interf_steps.h"

// Ties tape output and tape input to the host's pass and holds the timing tables, check loops and
// message hooks they share. A pass with tape work adds its clocks to the output counter, runs the
// idle time-out once that counter is above 2300 and, while a recording is loaded, advances the
// input counter and plays from it. The due-time query tells how many clocks may go by before such
// a pass is needed. Reports go through a replaceable function pointer.
const uint32_t interf_tape_lower[2] = {1100, 500};
const uint32_t interf_tape_upper[2] = {2200, 900};
const uint8_t interf_tape_count[4] = {4, 8, 1, 2};
// A low-tone cycle takes 1386 + 1413 = 2799 clocks and a high-tone one 1395, so at 300 baud a 0
// bit lasts 4 x 2799 = 11196 clocks and a 1 bit 8 x 1395 = 11160. Each half has to stay inside the
// accepted window of its tone.
const uint32_t interf_tape_cycles[4] = {1386, 1413, 684, 711};

uint8_t interf_tape_block_check(const uint8_t *data, size_t length) {
    uint8_t check = 0;
    for (size_t i = 0; i < length; ++i) check = interf_tape_block_check_step(check, data[i]);
    return check;
}

uint8_t interf_tape_header_check(const uint8_t *data, size_t length) {
    uint8_t check = 0;
    for (size_t i = 0; i < length; ++i) check = interf_tape_header_check_step(check, data[i]);
    return check;
}

void interf_tape_print_message(const char *text) { std::fprintf(stderr, "Vantroop tape: %s\n", text); }
int interf_tape_never_overwrite(const char *) { return 0; }

interf_tape_message_fn interf_tape_message = interf_tape_print_message;
interf_tape_ask_fn interf_tape_ask_overwrite = interf_tape_never_overwrite;

void interf_tape_report(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) return;
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) {
        interf_tape_message(format);  // the bare text still tells what went wrong
        return;
    }
    // Measuring used up the argument list, so it is started again before the text is written.
    va_start(args, format);
    std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    interf_tape_message(text);
    std::free(text);
}

char *interf_tape_concat(const char *a, const char *b, const char *c) {
    const size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
    char *joined = static_cast<char *>(std::malloc(la + lb + lc + 1));
    if (joined == nullptr) return nullptr;
    std::memcpy(joined, a, la);
    std::memcpy(joined + la, b, lb);
    // lc + 1 also copies the terminating zero of `c`.
    std::memcpy(joined + la + lb, c, lc + 1);
    return joined;
}

void interf_tape_reset_all() {
    interf_tape_out_reset_state();
    interf_tape_in_reset_state();
}

void interf_tape_count_clocks(uint32_t clocks) {
    interf_tape_out_elapsed_zclk = (interf_tape_out_elapsed_zclk + clocks) & interf_tape_clock_mask;
}

// At rest, the idle time-out would change nothing: it need not wake the passes.
uint64_t interf_tape_clocks_until_due() {
    if (interf_tape_in_type != 0) return 0;
    if (interf_tape_out_at_rest) return UINT64_MAX;
    // Due at 2300 although the step fires only above it: the next clocks cross the limit. An
    // elapsed 2000 gives 300.
    if (interf_tape_out_elapsed_zclk >= interf_tape_idle_clocks) return 0;
    return interf_tape_idle_clocks - interf_tape_out_elapsed_zclk;
}

void interf_tape_pass_step(uint16_t count) {
    interf_tape_out_elapsed_zclk = (interf_tape_out_elapsed_zclk + count) & interf_tape_clock_mask;
    if (interf_tape_out_elapsed_zclk > interf_tape_idle_clocks) interf_tape_out_idle();
    // Input time only counts while a recording plays; each play starts it from 0.
    if (interf_tape_in_type != 0) {
        interf_tape_in_elapsed_zclk = (interf_tape_in_elapsed_zclk + count) & interf_tape_clock_mask;
        interf_tape_in_play();
    }
}
