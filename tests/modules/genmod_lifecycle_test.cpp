/*
 * Takes 50 module kinds through the same life: alloc, init, go, cycle, stop, getinf and remove. A
 * table of function pointers, built from the kind-list macros, lets each test body be written once
 * and receive a kind as its parameter. Fresh values are expected to be 0 unless a small table says
 * otherwise, and they are checked while the shared dummy cells hold other data.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "genmod_fixture.h"
#include "param_names.h"

namespace {

struct lifecycle {
    const char *name;
    module_data *(*alloc)(const char *);
    int (*init)(module_data *);
    void (*go)(module_data *);
    void (*stop)(module_data *);
    void (*remove)(module_data *);
    void (*cycle)(module_data *, uint16_t, uint8_t, int);
    char *(*getinf)(module_data *);
};

#define LIFE(kind) {#kind, kind##_alloc, kind##_init, kind##_go, kind##_stop, kind##_remove, kind##_cycle, kind##_getinf},
// The kind lists hand over further arguments after the name; these two forms keep the name and
// drop the rest.
#define LIFE2(kind, ...) LIFE(kind)
#define LIFE3(kind, ...) LIFE(kind)
const lifecycle kinds[] = {
    LIFE(busmod) LIFE(memmod) LIFE(setbusmod) LIFE(nullmod) LIFE(domod) LIFE(dowhilemod) LIFE(table8mod)
    GENMOD_BRANCH_KINDS(LIFE3) LIFE(lut8mod) LIFE(assignmod) LIFE(assignconstmod)
    GENMOD_UNARY_KINDS(LIFE2) GENMOD_PAIR_KINDS(LIFE3) GENMOD_CONST_KINDS(LIFE3) GENMOD_SHIFT_KINDS(LIFE2)
    GENMOD_SHIFT_CONSTA_KINDS(LIFE2) GENMOD_SHIFT_CONSTB_KINDS(LIFE2)
};
#undef LIFE
#undef LIFE2
#undef LIFE3

// The defaults that differ from 0: (kind, array, slot, value).
struct non_zero_default { const char *kind; int width; uint64_t slot; uint32_t value; };
const non_zero_default defaults[] = {
    {"busmod", 8, 0, 2}, {"busmod", 8, 1, 2}, {"busmod", 8, 2, 2}, {"memmod", 8, 0, 2}, {"dowhilemod", 32, 0, 2},
};

// A slot missing from the table has to be 0: busmod's 8-bit slot 1 gives 2, its 16-bit slot 1
// gives 0.
uint32_t expected_default(const char *kind, int width, uint64_t slot) {
    for (const non_zero_default &d : defaults)
        if (std::strcmp(d.kind, kind) == 0 && d.width == width && d.slot == slot) return d.value;
    return 0;
}

// Dirty shared dummy cells, restored at the end.
struct dirty_dummies {
    // A default wrongly taken from a dummy cell would show up as 0xA5 bytes. The destructor puts
    // the zeros back even when an ASSERT leaves the test early, so later tests start from clean
    // cells.
    dirty_dummies() {
        global_8dummyvar = 0xA5;
        global_16dummyvar = 0xA5A5;
        global_32dummyvar = 0xA5A5A5A5;
    }
    ~dirty_dummies() {
        global_8dummyvar = 0;
        global_16dummyvar = 0;
        global_32dummyvar = 0;
    }
};

// A kind added to or dropped from the lists stops the build here until the count is brought up to
// date.
static_assert(sizeof(kinds) / sizeof(kinds[0]) == 50);

class GenmodLifecycle : public ::testing::TestWithParam<lifecycle> {};

TEST_P(GenmodLifecycle, FreshRecordHoldsItsDefaultsWhateverTheDummyCellsHold) {
    const lifecycle &k = GetParam();
    dirty_dummies dirty;
    module_data *r = k.alloc(k.name);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, k.name);
    EXPECT_EQ(r->is_clocked, 0);
    for (uint64_t i = 0; i < r->num_vars8; ++i) EXPECT_EQ(r->vars8[i], expected_default(k.name, 8, i)) << i;
    for (uint64_t i = 0; i < r->num_vars16; ++i) EXPECT_EQ(r->vars16[i], expected_default(k.name, 16, i)) << i;
    for (uint64_t i = 0; i < r->num_vars32; ++i) EXPECT_EQ(r->vars32[i], expected_default(k.name, 32, i)) << i;
    for (uint64_t i = 0; i < r->num_strs; ++i) EXPECT_STREQ(r->strs[i], "") << i;
    k.remove(r);
}

TEST_P(GenmodLifecycle, InitFillsEveryHandlerSlotAndTheRestIsQuiet) {
    const lifecycle &k = GetParam();
    module_data *r = k.alloc(k.name);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(k.init(r), 0);
    ASSERT_GT(r->num_handlers, 0u);
    // In a handler slot global_nothingfn would mean that init forgot it; in a callback slot it is
    // the proper state before wiring, together with a null argument.
    for (uint64_t i = 0; i < r->num_handlers; ++i) EXPECT_NE(r->handlers[i], global_nothingfn) << "slot " << i;
    for (uint64_t i = 0; i < r->num_callbacks; ++i) {
        EXPECT_EQ(r->callbacks[i], global_nothingfn) << "callback " << i;
        EXPECT_EQ(r->callback_args[i], nullptr) << "callback " << i;
    }
    k.go(r);
    k.cycle(r, 4, 1, 1);
    k.stop(r);
    char *info = k.getinf(r);
    EXPECT_NE(info, nullptr);
    // memmod is left out because its getinf returns a dump of its bytes.
    if (info != nullptr && std::string(k.name) != "memmod") {
        EXPECT_STREQ(info, "");
    }
    // The caller owns the text that getinf returns.
    std::free(info);
    k.remove(r);
}

TEST_P(GenmodLifecycle, RemoveAcceptsNullAndRecordsNeverInitialised) {
    GetParam().remove(nullptr);
    // No init has run here, so remove has to cope with a record as alloc leaves it.
    GetParam().remove(GetParam().alloc(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Kinds, GenmodLifecycle, ::testing::ValuesIn(kinds), name_from<&lifecycle::name>());

}  // namespace
