// Small helpers for the tests of the generic module kinds.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "modules/genmod.h"

namespace genmod_test {

// A record that is removed by its kind's remove when the test ends.
struct record_deleter {
    void (*remove)(module_data *);
    void operator()(module_data *record) const { remove(record); }
};
using record_ptr = std::unique_ptr<module_data, record_deleter>;

using alloc_fn = module_data *(*)(const char *);
using init_fn = int (*)(module_data *);
using remove_fn = void (*)(module_data *);

// alloc and init of one kind; null (and a test failure) when either fails.
inline record_ptr make(alloc_fn alloc, init_fn init, remove_fn remove, const char *name = "test") {
    record_ptr record(alloc(name), record_deleter{remove});
    EXPECT_NE(record, nullptr) << name;
    if (record != nullptr) {
        EXPECT_EQ(init(record.get()), 0) << name;
    }
    return record;
}

#define GENMOD_MAKE(kind, ...) genmod_test::make(kind##_alloc, kind##_init, kind##_remove __VA_OPT__(,) __VA_ARGS__)

// A bus that records which callback slots fired: slot i of a module is wired
// to set bit i of the probe's 32-bit cell.
struct probe {
    record_ptr bus = GENMOD_MAKE(busmod, "probe");
    probe() { busmod_go(bus.get()); }
    uint32_t fired() const { return *bus->pins32[0]; }
    void clear() { *bus->pins32[0] = 0; }
    void watch(module_data *from, uint64_t slot, uint64_t bit) {
        wire_callback(from, slot, bus.get(), busmod_hnd_32set00 + bit);
    }
};

}  // namespace genmod_test
