// The module record: what the constructors give, what free_module_data
// releases, and wiring and firing of callback slots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "modules/configer.h"
#include "modules/modules.h"

namespace {

// The tests build bare records, in one call or in two stages, and inspect their fields directly; a
// unique_ptr with this deleter releases each record at the end. They pin down the resting state
// that modules rely on: unwired pins point at one global cell per width, and unwired handlers and
// callbacks at a function that does nothing. The wiring tests then connect two records and fire
// slots. Their handlers report through globals, since a handler receives nothing but a record
// pointer.
struct record_free {
    void operator()(module_data *record) const { free_module_record(record); }
};
using record_ptr = std::unique_ptr<module_data, record_free>;

// The eleven array pointers in field order.
void arrays(const module_data *r, const void *out[11]) {
    const void *list[11] = {r->vars8, r->vars16, r->vars32, r->strs, r->mods, r->pins8,
                            r->pins16, r->pins32, r->handlers, r->callbacks, r->callback_args};
    // The parameter is really a pointer, so the size is taken from the local array, which has the
    // full eleven entries.
    std::memcpy(out, list, sizeof list);
}

TEST(RecordConstruct, AllZeroCountsGiveNoArrays) {
    const char *name = "empty";
    // After the name and the clocked flag come ten counts, in the order vars8, vars16, vars32,
    // strs, mods, pins8, pins16, pins32, handlers, callbacks. There are eleven arrays because
    // callback_args shares the callbacks count.
    record_ptr record(gen_module_data(name, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    ASSERT_NE(record, nullptr);
    const void *list[11];
    arrays(record.get(), list);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(list[i], nullptr) << "array " << i;
    // The pointers are compared, so a caller's name has to outlive the record.
    EXPECT_EQ(record->name, name);  // stored, not copied
    EXPECT_EQ(record->is_clocked, 1);
    EXPECT_EQ(record->settings, default_setdat);
    EXPECT_EQ(record->private_data, nullptr);

    // This releases the arrays but not the record, which its deleter still frees at the end of the
    // test. Both release functions must also accept null.
    free_module_data(record.get());
    free_module_data(nullptr);
    free_module_record(nullptr);
}

TEST(RecordConstruct, CountsAndSharedCells) {
    // The shared cells may hold anything by the time a record is made.
    global_8dummyvar = 0xAB;
    global_16dummyvar = 0xABCD;
    global_32dummyvar = 0xDEADBEEF;
    // The vars counts 3, 2 and 4 differ, as do 3 handlers and 4 callbacks, so a mix-up within
    // either group shows in the comparison below.
    record_ptr a(gen_module_data("a", 0, 3, 2, 4, 2, 2, 2, 2, 2, 3, 4));
    record_ptr b(gen_module_data("b", 0, 0, 0, 0, 0, 0, 2, 1, 1, 0, 0));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    const uint64_t counts[10] = {a->num_vars8, a->num_vars16, a->num_vars32, a->num_strs, a->num_mods,
                                 a->num_pins8, a->num_pins16, a->num_pins32, a->num_handlers, a->num_callbacks};
    const uint64_t wanted[10] = {3, 2, 4, 2, 2, 2, 2, 2, 3, 4};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(counts[i], wanted[i]) << "count " << i;

    for (uint64_t i = 0; i < a->num_vars8; ++i) EXPECT_EQ(a->vars8[i], 0) << i;
    for (uint64_t i = 0; i < a->num_vars16; ++i) EXPECT_EQ(a->vars16[i], 0) << i;
    for (uint64_t i = 0; i < a->num_vars32; ++i) EXPECT_EQ(a->vars32[i], 0u) << i;
    for (uint64_t i = 0; i < a->num_strs; ++i) EXPECT_STREQ(a->strs[i], "") << i;
    for (uint64_t i = 0; i < a->num_mods; ++i) EXPECT_EQ(a->mods[i], nullptr) << i;
    for (uint64_t i = 0; i < a->num_pins8; ++i) EXPECT_EQ(a->pins8[i], global_8dummyptr) << i;
    for (uint64_t i = 0; i < a->num_pins16; ++i) EXPECT_EQ(a->pins16[i], global_16dummyptr) << i;
    for (uint64_t i = 0; i < a->num_pins32; ++i) EXPECT_EQ(a->pins32[i], global_32dummyptr) << i;
    for (uint64_t i = 0; i < a->num_handlers; ++i) EXPECT_EQ(a->handlers[i], &global_nothingfn) << i;
    for (uint64_t i = 0; i < a->num_callbacks; ++i) {
        EXPECT_EQ(a->callbacks[i], &global_nothingfn) << i;
        // An unwired slot therefore calls the do-nothing function with a null record.
        EXPECT_EQ(a->callback_args[i], nullptr) << i;
    }

    // Unwired pins of different records reach one cell per width.
    *a->pins8[0] = 0x12;
    // The write went through a's pin 0 and is read through b's pin 1. A module that writes to an
    // unwired pin thus changes what other modules read from their unwired pins of that width.
    EXPECT_EQ(*b->pins8[1], 0x12);
    *b->pins16[0] = 0x3456;
    EXPECT_EQ(*a->pins16[1], 0x3456);
    *a->pins32[1] = 0x789ABCDE;
    EXPECT_EQ(*b->pins32[0], 0x789ABCDEu);

    // The cells are global to the process, so they are put back for the tests that follow.
    global_8dummyvar = 0;
    global_16dummyvar = 0;
    global_32dummyvar = 0;
}

TEST(RecordConstruct, VaronlyThenNonvaronly) {
    global_8dummyvar = 0x55;
    record_ptr record(gen_module_data_varonly("steps", 0, 2, 1, 3, 1));
    // Restored before the ASSERT, which would leave the test on failure with 0x55 still in the
    // cell.
    global_8dummyvar = 0;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->num_vars8, 2u);
    EXPECT_EQ(record->num_vars32, 3u);
    EXPECT_EQ(record->vars8[1], 0);
    EXPECT_STREQ(record->strs[0], "");
    // The first stage makes only the vars and strs arrays; these stay null until the second stage.
    EXPECT_EQ(record->mods, nullptr);
    EXPECT_EQ(record->pins8, nullptr);
    EXPECT_EQ(record->pins16, nullptr);
    EXPECT_EQ(record->pins32, nullptr);
    EXPECT_EQ(record->handlers, nullptr);
    EXPECT_EQ(record->callbacks, nullptr);
    EXPECT_EQ(record->callback_args, nullptr);

    // What the builder set between alloc and init survives completion.
    record->vars32[2] = 5;
    const char *file = "edasm.rom";
    record->strs[0] = file;
    // The second stage takes the remaining counts: 1 mod, 0 pins8, 2 pins16, 0 pins32, 5 handlers
    // and 3 callbacks. The handler count is read from vars32[2], which shows why there are two
    // stages: a setting made after the first can size the arrays of the second.
    ASSERT_EQ(gen_module_data_nonvaronly(record.get(), 1, 0, 2, 0, static_cast<uint64_t>(record->vars32[2]), 3),
              record.get());
    EXPECT_EQ(record->vars32[2], 5u);
    EXPECT_EQ(record->strs[0], file);
    EXPECT_EQ(record->num_handlers, 5u);
    EXPECT_EQ(record->num_callbacks, 3u);
    EXPECT_EQ(record->pins8, nullptr);
    EXPECT_EQ(record->pins32, nullptr);
    EXPECT_EQ(record->pins16[1], global_16dummyptr);
    EXPECT_EQ(record->mods[0], nullptr);
    EXPECT_EQ(record->handlers[4], &global_nothingfn);
    EXPECT_EQ(record->callbacks[2], &global_nothingfn);
    EXPECT_EQ(record->callback_args[2], nullptr);

    // Null in gives null out, so the result of a failed first stage can be passed on and checked
    // once.
    EXPECT_EQ(gen_module_data_nonvaronly(nullptr, 1, 1, 1, 1, 1, 1), nullptr);
}

TEST(RecordConstruct, FreeDataLeavesPrivateData) {
    record_ptr record(gen_module_data("mem", 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1));
    ASSERT_NE(record, nullptr);
    auto *state = static_cast<int *>(std::malloc(sizeof(int)));
    ASSERT_NE(state, nullptr);
    // Whoever attaches private_data also frees it; free_module_data neither releases the block nor
    // clears the pointer.
    record->private_data = state;

    free_module_data(record.get());
    const void *list[11];
    arrays(record.get(), list);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(list[i], nullptr) << "array " << i;
    ASSERT_EQ(record->private_data, state);
    *state = 42;  // still ours: the sanitizer build reports a use after free here
    EXPECT_EQ(*static_cast<int *>(record->private_data), 42);
    // The record's deleter runs after this and has to leave the pointer alone.
    std::free(state);
}

// A handler that remembers which record it was called with and how often.
module_data *seen_record;
int seen_calls;
void remember(module_data *record) {
    seen_record = record;
    ++seen_calls;
}
// Adds 100 so that a call to the wrong handler cannot pass for one more call to remember.
void other(module_data *) { seen_calls += 100; }

TEST(RecordWiring, CallbackSlots) {
    record_ptr from(gen_module_data("cpu", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3));
    record_ptr to(gen_module_data("bus", 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0));
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    to->handlers[0] = other;
    // Handler 2 will be wired to callback slot 1; the differing indexes would expose a swap of the
    // two.
    to->handlers[2] = remember;
    seen_record = nullptr;
    seen_calls = 0;

    fire_callback(from.get(), 1);  // unwired: nothing happens
    EXPECT_EQ(seen_calls, 0);

    wire_callback(from.get(), 1, to.get(), 2);
    // The slot holds a copy of the function pointer taken at wiring time, so replacing
    // to->handlers[2] later would not change what slot 1 calls. The target record is held by plain
    // pointer and must still exist when the slot fires.
    EXPECT_EQ(from->callbacks[1], &remember);
    EXPECT_EQ(from->callback_args[1], to.get());
    fire_callback(from.get(), 1);
    EXPECT_EQ(seen_calls, 1);
    EXPECT_EQ(seen_record, to.get());

    // The hook takes no record; the other slots stay as they were.
    seen_record = from.get();
    // seen_record was set to a real record just before, so finding null afterwards proves that the
    // hook was called with null.
    wire_hook(from.get(), 2, remember);
    fire_callback(from.get(), 2);
    EXPECT_EQ(seen_calls, 2);
    EXPECT_EQ(seen_record, nullptr);
    EXPECT_EQ(from->callbacks[0], &global_nothingfn);
    EXPECT_EQ(from->callback_args[1], to.get());
}

TEST(RecordWiring, SlotsPastTheEndStopDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "the slot checks are compiled in debug builds only";
#else
    record_ptr from(gen_module_data("cpu", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3));
    record_ptr to(gen_module_data("bus", 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0));
    // The death test matches its pattern against the error output of the dying process. Each call
    // has just one index out of range, 3 where 0 to 2 are valid, so the name in the message tells
    // which check stopped it.
    EXPECT_DEATH(wire_callback(from.get(), 3, to.get(), 0), "num_callbacks");
    EXPECT_DEATH(wire_callback(from.get(), 0, to.get(), 3), "num_handlers");
    EXPECT_DEATH(wire_hook(from.get(), 3, remember), "num_callbacks");
    EXPECT_DEATH(fire_callback(from.get(), 3), "num_callbacks");
#endif
}

}  // namespace
