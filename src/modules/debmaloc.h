// A debug allocator: keeps a fixed table of live blocks and their sizes and
// logs misuse to "mallerr.log".
#pragma once

#include <cstddef>

constexpr size_t deb_max_blocks = 4096;
extern const char *const deb_log_name;

void *deb_malloc(size_t size);
void deb_free(void *block);
// Checks that `address` lies inside a live block; returns it, or null (and logs) when not.
void *deb_deref(void *address);
// Logs a failed assertion when `condition` is 0; returns `condition`.
int deb_assert(int condition, const char *what);
void report_error(const char *text);
// Number of blocks the allocator holds now.
size_t deb_live_blocks();
