#include <cstdlib>
#include <cstring>
#include <string>

#include "genmod_fixture.h"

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

uint32_t expected_default(const char *kind, int width, uint64_t slot) {
    for (const non_zero_default &d : defaults)
        if (std::strcmp(d.kind, kind) == 0 && d.width == width && d.slot == slot) return d.value;
    return 0;
}

// Dirty shared dummy cells, restored at the end.
struct dirty_dummies {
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

TEST(genmod_lifecycle, fresh_records_hold_their_defaults_whatever_the_dummy_cells_hold) {
    ASSERT_EQ(sizeof(kinds) / sizeof(kinds[0]), 50u);
    dirty_dummies dirty;
    for (const lifecycle &k : kinds) {
        module_data *r = k.alloc(k.name);
        ASSERT_NE(r, nullptr) << k.name;
        EXPECT_EQ(r->name, k.name);
        EXPECT_EQ(r->is_clocked, 0) << k.name;
        for (uint64_t i = 0; i < r->num_vars8; ++i) EXPECT_EQ(r->vars8[i], expected_default(k.name, 8, i)) << k.name << i;
        for (uint64_t i = 0; i < r->num_vars16; ++i) EXPECT_EQ(r->vars16[i], expected_default(k.name, 16, i)) << k.name << i;
        for (uint64_t i = 0; i < r->num_vars32; ++i) EXPECT_EQ(r->vars32[i], expected_default(k.name, 32, i)) << k.name << i;
        for (uint64_t i = 0; i < r->num_strs; ++i) EXPECT_STREQ(r->strs[i], "") << k.name;
        k.remove(r);
    }
}

TEST(genmod_lifecycle, init_fills_every_handler_slot_and_the_rest_is_quiet) {
    for (const lifecycle &k : kinds) {
        module_data *r = k.alloc(k.name);
        ASSERT_NE(r, nullptr) << k.name;
        ASSERT_EQ(k.init(r), 0) << k.name;
        ASSERT_GT(r->num_handlers, 0u) << k.name;
        for (uint64_t i = 0; i < r->num_handlers; ++i)
            EXPECT_NE(r->handlers[i], global_nothingfn) << k.name << " slot " << i;
        for (uint64_t i = 0; i < r->num_callbacks; ++i) {
            EXPECT_EQ(r->callbacks[i], global_nothingfn) << k.name;
            EXPECT_EQ(r->callback_args[i], nullptr) << k.name;
        }
        k.go(r);
        k.cycle(r, 4, 1, 1);
        k.stop(r);
        char *info = k.getinf(r);
        ASSERT_NE(info, nullptr) << k.name;
        if (std::string(k.name) != "memmod") {
            EXPECT_STREQ(info, "") << k.name;
        }
        std::free(info);
        k.remove(r);
    }
}

TEST(genmod_lifecycle, remove_accepts_null_and_records_never_initialised) {
    for (const lifecycle &k : kinds) {
        k.remove(nullptr);
        k.remove(k.alloc(k.name));
    }
}

}  // namespace
