/*
 * Wraps malloc and free with a table of held blocks, against which frees and addresses are
 * checked. An allocation appends an entry, a free finds it by start address and drops it, and the
 * address check searches the same entries by range. Failures become lines in the log and the
 * program carries on. The table has no lock, so calls must not overlap between threads.
 */
#include "modules/debmaloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "modules/beefile.h"

const char *const deb_log_name = "mallerr.log";

namespace {

struct live_block {
    unsigned char *start;
    size_t size;
};

live_block blocks[deb_max_blocks];
size_t block_count = 0;

// The end is exclusive: for a 16-byte block, start + 15 matches and start + 16 does not.
live_block *find_holding(const void *address) {
    auto *byte = static_cast<const unsigned char *>(address);
    for (size_t i = 0; i < block_count; ++i) {
        if (byte >= blocks[i].start && byte < blocks[i].start + blocks[i].size) return &blocks[i];
    }
    return nullptr;
}

void report_address(const char *what, const void *address) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %p", what, address);
    report_error(text);
}

}  // namespace

void report_error(const char *text) {
    FILE *log = pc_fopen(deb_log_name, "a");
    if (log == nullptr) return;
    for (const char *c = text; *c != '\0'; ++c) pc_fputc(*c, log);
    pc_fputc('\n', log);
    pc_fclose(log);
}

void *deb_malloc(size_t size) {
    if (block_count == deb_max_blocks) {
        report_error("deb_malloc: block table full");
        return nullptr;
    }
    // A zero-sized block still gets one byte so that it has an address of its own.
    auto *start = static_cast<unsigned char *>(std::malloc(size == 0 ? 1 : size));
    if (start == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "deb_malloc: %zu bytes failed", size);
        report_error(text);
        return nullptr;
    }
    blocks[block_count++] = {start, size == 0 ? 1 : size};
    return start;
}

void deb_free(void *block) {
    for (size_t i = 0; i < block_count; ++i) {
        if (blocks[i].start == block) {
            std::free(block);
            // The last entry fills the gap, keeping live entries contiguous but not in order:
            // freeing entry 0 of 3 moves entry 2 there and leaves 2.
            blocks[i] = blocks[--block_count];
            return;
        }
    }
    // Null also ends up here, unlike with plain free, since no entry has a null start.
    report_address("deb_free: block not held", block);
}

void *deb_deref(void *address) {
    if (find_holding(address) != nullptr) return address;
    report_address("deb_deref: address outside every held block", address);
    return nullptr;
}

int deb_assert(int condition, const char *what) {
    if (!condition) {
        char text[256];
        std::snprintf(text, sizeof text, "assertion failed: %s", what);
        report_error(text);
    }
    return condition;
}

size_t deb_live_blocks() { return block_count; }
