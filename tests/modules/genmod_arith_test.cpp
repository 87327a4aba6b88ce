/*
 * Runs the arithmetic, logic and shift modules on 8, 16 and 32 bit operands and compares their
 * results with a table. One table ties each module's name to its functions and operand form, and
 * another gives inputs and an expected result under such a name. For each case the name is looked
 * up, a fresh instance gets its operands where its form wants them, the handler for the width runs
 * and the destination cell is returned. The same run checks that no other cell changed. Separate
 * tests cover the order of the handlers and the extra mixed-width handler of ormod.
 */
#include <cstring>
#include <string>

#include "genmod_fixture.h"
#include "param_names.h"

namespace {

using genmod_test::make;
using genmod_test::record_ptr;

// Operand forms; x and y of a case mean, by form:
//   unary: x the source;  pair: x src_a, y src_b;  constant: x the cell, y the constant;
//   shift: x the value cell, y the count pin;  shift_a: x the value cell, y the count variable;
//   shift_b: x the constant, y the count pin.
enum form { unary, pair, constant, shift, shift_a, shift_b };

// One module under test. The three entries of named stand in the order 8, 16, 32 bits, the same
// order as the handler slots, so one index serves for both.
struct arith_kind {
    const char *name;
    genmod_test::alloc_fn alloc;
    genmod_test::init_fn init;
    genmod_test::remove_fn remove;
    form f;
    module_fn named[3];
};

// Builds a whole row from the module's name: KIND(addmod, pair) gives the string "addmod", then
// addmod_alloc, addmod_init and addmod_remove, the form, and addmod_8, addmod_16 and addmod_32.
#define KIND(kind, f) {#kind, kind##_alloc, kind##_init, kind##_remove, f, {kind##_8, kind##_16, kind##_32}}
const arith_kind kinds[] = {
    KIND(notmod, unary),           KIND(twosmod, unary),          KIND(addmod, pair),
    KIND(submod, pair),            KIND(mulmod, pair),            KIND(divmod, pair),
    KIND(modmod, pair),            KIND(andmod, pair),            KIND(ormod, pair),
    KIND(xormod, pair),            KIND(addconstmod, constant),   KIND(subconstamod, constant),
    KIND(subconstbmod, constant),  KIND(mulconstmod, constant),   KIND(divconstamod, constant),
    KIND(divconstbmod, constant),  KIND(modconstamod, constant),  KIND(modconstbmod, constant),
    KIND(andconstmod, constant),   KIND(orconstmod, constant),    KIND(xorconstmod, constant),
    KIND(rrmod, shift),            KIND(rlmod, shift),            KIND(srmod, shift),
    KIND(slmod, shift),            KIND(rrconstamod, shift_a),    KIND(rlconstamod, shift_a),
    KIND(srconstamod, shift_a),    KIND(slconstamod, shift_a),    KIND(rrconstbmod, shift_b),
    KIND(rlconstbmod, shift_b),    KIND(srconstbmod, shift_b),    KIND(slconstbmod, shift_b),
};
#undef KIND

// An unknown name marks the test as failed but does not stop it. A reference has to be returned,
// so the caller goes on with the first row, and a mismatch reported after this failure says
// nothing about the module that was meant.
const arith_kind &kind_named(const char *name) {
    for (const arith_kind &k : kinds)
        if (std::strcmp(k.name, name) == 0) return k;
    ADD_FAILURE() << "no kind " << name;
    return kinds[0];
}

// Catches a row lost or added by accident; a deliberate change to the table must change this
// number too.
static_assert(sizeof(kinds) / sizeof(kinds[0]) == 33);

class GenmodArithKind : public ::testing::TestWithParam<arith_kind> {};

TEST_P(GenmodArithKind, HasItsWidthHandlersInSlots0To2) {
    const arith_kind &k = GetParam();
    record_ptr r = make(k.alloc, k.init, k.remove, k.name);
    // ormod has a fourth handler in slot 3, which has a test of its own below. The check is fatal
    // so that the loop does not index a handler table of the wrong size.
    ASSERT_EQ(r->num_handlers, std::string(k.name) == "ormod" ? 4u : 3u);
    for (int w = 0; w < 3; ++w) EXPECT_EQ(r->handlers[w], k.named[w]) << "slot " << w;
}

INSTANTIATE_TEST_SUITE_P(Kinds, GenmodArithKind, ::testing::ValuesIn(kinds),
                         name_from<&arith_kind::name>());

// Runs handler `width` of a fresh instance on x and y and gives its result.
// Every other cell starts at a sentinel and must keep it.
uint32_t run(const arith_kind &k, int width, uint32_t x, uint32_t y) {
    record_ptr r = make(k.alloc, k.init, k.remove, k.name);
    // Slot index for the width: 8 gives 0, 16 gives 1, and anything else is taken as 32 and gives
    // 2.
    const int w = width == 8 ? 0 : (width == 16 ? 1 : 2);
    // Five byte cells are needed by the shift form: destination, value and one count for each of
    // the three widths. The wider arrays hold at most a destination and two sources.
    uint8_t c8[5];
    uint16_t c16[3];
    uint32_t c32[3];
    std::memset(c8, 0x5A, sizeof c8);
    std::memset(c16, 0x5A, sizeof c16);
    std::memset(c32, 0x5A, sizeof c32);
    // Every pin is pointed at a local cell, so a handler that touches the wrong pin shows up in
    // the comparison. A module with more pins than these arrays have cells would need them
    // enlarged first.
    for (uint64_t i = 0; i < r->num_pins8; ++i) r->pins8[i] = &c8[i];
    for (uint64_t i = 0; i < r->num_pins16; ++i) r->pins16[i] = &c16[i];
    for (uint64_t i = 0; i < r->num_pins32; ++i) r->pins32[i] = &c32[i];
    // Writes to the array of the current width only, cutting the value to that width. Slot 0 is
    // the destination and is left at its sentinel; operands start at slot 1.
    auto set_cell = [&](int slot, uint32_t v) {
        if (w == 0) c8[slot] = static_cast<uint8_t>(v);
        if (w == 1) c16[slot] = static_cast<uint16_t>(v);
        if (w == 2) c32[slot] = v;
    };
    // The constant sits in the instance's variables, not behind a pin, at index 0 of the array for
    // the width.
    auto set_constant = [&](uint32_t v) {
        if (w == 0) r->vars8[0] = static_cast<uint8_t>(v);
        if (w == 1) r->vars16[0] = static_cast<uint16_t>(v);
        if (w == 2) r->vars32[0] = v;
    };
    // Places the operands by form. For srmod at 16 bits with x 0x8000 and y 15, c16[1] becomes
    // 0x8000 and c8[3] becomes 15; handler 1 then leaves 1 in c16[0].
    switch (k.f) {
        // y is not used by this form.
        case unary: set_cell(1, x); break;
        case pair: set_cell(1, x), set_cell(2, y); break;
        case constant: set_cell(1, x), set_constant(y); break;
        // Counts are bytes at every width. They follow the 8 bit destination and value, so the
        // count is in c8[2], c8[3] or c8[4] for 8, 16 or 32 bits.
        case shift: set_cell(1, x), c8[2 + w] = static_cast<uint8_t>(y); break;
        // The count is a byte variable, one for each width, so the index is the width's slot and
        // not 0 as for a constant.
        case shift_a: set_cell(1, x), r->vars8[w] = static_cast<uint8_t>(y); break;
        // The value is the constant here, so there is no source cell and the count pins begin one
        // place earlier: the 16 bit count is in c8[2], not c8[3].
        case shift_b: set_constant(x), c8[1 + w] = static_cast<uint8_t>(y); break;
    }
    uint8_t b8[5];
    uint16_t b16[3];
    uint32_t b32[3];
    // The copy is taken after the operands are in place and before the handler runs, so the
    // sources and counts are also checked for being left alone.
    std::memcpy(b8, c8, sizeof c8);
    std::memcpy(b16, c16, sizeof c16);
    std::memcpy(b32, c32, sizeof c32);
    r->handlers[w](r.get());
    // Only the destination of the handler's width changes.
    for (int i = 0; i < 5; ++i) {
        // Cell 0 is skipped only in the array of the handler's own width. An 8 bit handler that
        // wrote to the 16 or 32 bit destination would be reported.
        if (!(w == 0 && i == 0)) {
            EXPECT_EQ(c8[i], b8[i]) << k.name << width << " pins8 " << i;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!(w == 1 && i == 0)) {
            EXPECT_EQ(c16[i], b16[i]) << k.name << width << " pins16 " << i;
        }
        if (!(w == 2 && i == 0)) {
            EXPECT_EQ(c32[i], b32[i]) << k.name << width << " pins32 " << i;
        }
    }
    // The narrow cells are unsigned and widen with zeros, so an 8 bit 0xFF compares as 0xFF and
    // not as 0xFFFFFFFF.
    return w == 0 ? c8[0] : (w == 1 ? c16[0] : c32[0]);
}

// One row of inputs and the result cut to the width. At 16 bits 0xFFFF times 0xFFFF is 0xFFFE0001,
// so 1 is expected. Operand order matters for the constant forms: subconstbmod takes the cell from
// the constant, so 0x10 minus 0x20 gives 0xF0 at 8 bits. Rotating the byte 0x81 left by 255 is
// rotating by 7, which gives 0xC0.
struct arith_case {
    const char *kind;
    int width;
    uint32_t x, y, expected;
};

// Wrap-around at every width, unsigned arithmetic, and the defined results of
// a division by zero: all ones for the quotient, the dividend for the remainder.
const arith_case cases[] = {
    {"notmod", 8, 0x0F, 0, 0xF0},              {"notmod", 16, 0x1234, 0, 0xEDCB},
    {"notmod", 32, 0, 0, 0xFFFFFFFF},          {"twosmod", 8, 0x80, 0, 0x80},
    {"twosmod", 16, 1, 0, 0xFFFF},             {"twosmod", 32, 0, 0, 0},
    {"twosmod", 32, 1, 0, 0xFFFFFFFF},
    {"addmod", 8, 0xFF, 1, 0},                 {"addmod", 16, 0xFFFF, 2, 1},
    {"addmod", 32, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE},
    {"submod", 8, 0, 1, 0xFF},                 {"submod", 16, 0x1234, 0x0234, 0x1000},
    {"submod", 32, 0, 1, 0xFFFFFFFF},
    {"mulmod", 8, 0x10, 0x10, 0},              {"mulmod", 16, 0xFFFF, 0xFFFF, 1},
    {"mulmod", 32, 0x10000, 0x10000, 0},       {"mulmod", 32, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {"divmod", 16, 7, 2, 3},                   {"divmod", 8, 0xFF, 0x10, 0x0F},
    {"divmod", 32, 0xFFFFFFFF, 0x10000, 0xFFFF},
    {"divmod", 8, 5, 0, 0xFF},                 {"divmod", 16, 5, 0, 0xFFFF},
    {"divmod", 32, 5, 0, 0xFFFFFFFF},
    {"modmod", 16, 7, 2, 1},                   {"modmod", 8, 0xFF, 0x10, 0x0F},
    {"modmod", 32, 0xFFFFFFFF, 10, 5},         {"modmod", 16, 0x1234, 0, 0x1234},
    {"modmod", 8, 0x99, 0, 0x99},              {"modmod", 32, 0x87654321, 0, 0x87654321},
    {"andmod", 8, 0xF0, 0x3C, 0x30},           {"andmod", 16, 0xFF00, 0x1234, 0x1200},
    {"andmod", 32, 0xFFFF0000, 0x12345678, 0x12340000},
    {"ormod", 8, 0xF0, 0x0F, 0xFF},            {"ormod", 16, 0x1200, 0x0034, 0x1234},
    {"ormod", 32, 0x80000000, 1, 0x80000001},
    {"xormod", 8, 0xFF, 0x0F, 0xF0},           {"xormod", 16, 0xAAAA, 0xFFFF, 0x5555},
    {"xormod", 32, 0x12345678, 0x12345678, 0},
    {"addconstmod", 8, 0xFF, 2, 1},            {"addconstmod", 16, 0x8000, 0x8000, 0},
    {"addconstmod", 32, 0xFFFFFFF0, 0x20, 0x10},
    {"subconstamod", 8, 0x10, 0x20, 0xF0},     {"subconstamod", 16, 0x1000, 1, 0x0FFF},
    {"subconstamod", 32, 0, 1, 0xFFFFFFFF},
    {"subconstbmod", 8, 0x20, 0x10, 0xF0},     {"subconstbmod", 16, 0, 1, 1},
    {"subconstbmod", 32, 1, 0, 0xFFFFFFFF},
    {"mulconstmod", 8, 0x11, 0x10, 0x10},      {"mulconstmod", 16, 0x100, 0x100, 0},
    {"mulconstmod", 32, 0x12345, 0x10000, 0x23450000},
    {"divconstamod", 8, 100, 7, 14},           {"divconstamod", 16, 0xFFFF, 0x100, 0xFF},
    {"divconstamod", 32, 9, 0, 0xFFFFFFFF},
    {"divconstbmod", 8, 7, 100, 14},           {"divconstbmod", 16, 0, 0x1234, 0xFFFF},
    {"divconstbmod", 32, 3, 0xFFFFFFFF, 0x55555555},
    {"modconstamod", 8, 100, 7, 2},            {"modconstamod", 16, 0x1234, 0, 0x1234},
    {"modconstamod", 32, 0xFFFFFFFF, 0x10, 0xF},
    {"modconstbmod", 8, 7, 100, 2},            {"modconstbmod", 32, 0, 0xDEAD, 0xDEAD},
    {"modconstbmod", 16, 0x100, 0xFFFF, 0xFF},
    {"andconstmod", 16, 0xF123, 0x7FF, 0x0123}, {"andconstmod", 8, 0xFF, 0x3F, 0x3F},
    {"andconstmod", 32, 0xFFFFFFFF, 0x80000001, 0x80000001},
    {"orconstmod", 8, 0x01, 0x80, 0x81},       {"orconstmod", 16, 0x00FF, 0xFF00, 0xFFFF},
    {"orconstmod", 32, 0, 0, 0},
    {"xorconstmod", 8, 0xAA, 0xFF, 0x55},      {"xorconstmod", 16, 0x1234, 0x1234, 0},
    {"xorconstmod", 32, 0xFFFFFFFF, 0xF, 0xFFFFFFF0},
    // Rotates use the count modulo the width.
    {"rrmod", 8, 0x01, 9, 0x80},               {"rrmod", 16, 0x1234, 4, 0x4123},
    {"rrmod", 32, 0x1, 33, 0x80000000},        {"rrmod", 8, 0x81, 0, 0x81},
    {"rlmod", 16, 0x1234, 16, 0x1234},         {"rlmod", 8, 0x81, 1, 0x03},
    {"rlmod", 32, 0x80000000, 1, 1},           {"rlmod", 8, 0x81, 255, 0xC0},
    // Right shifts give 0 from the width on.
    {"srmod", 8, 0xFF, 8, 0},                  {"srmod", 8, 0x80, 7, 1},
    {"srmod", 16, 0x8000, 15, 1},              {"srmod", 16, 0xFFFF, 16, 0},
    {"srmod", 32, 0xFFFFFFFF, 32, 0},          {"srmod", 32, 0x80000000, 31, 1},
    // Left shifts use the count modulo 32, then cut to the width.
    {"slmod", 8, 0x01, 8, 0},                  {"slmod", 8, 0x01, 33, 0x02},
    {"slmod", 16, 0x0001, 15, 0x8000},         {"slmod", 16, 1, 16, 0},
    {"slmod", 32, 0x1234, 32, 0x1234},         {"slmod", 32, 1, 31, 0x80000000},
    {"rrconstamod", 16, 0x1234, 4, 0x4123},    {"rrconstamod", 8, 0x02, 2, 0x80},
    {"rrconstamod", 32, 0x12345678, 32, 0x12345678},
    {"rlconstamod", 8, 0x81, 1, 0x03},         {"rlconstamod", 16, 0x8001, 17, 0x0003},
    {"rlconstamod", 32, 0x12345678, 4, 0x23456781},
    {"srconstamod", 32, 0x80000000, 32, 0},    {"srconstamod", 8, 0x80, 7, 1},
    {"srconstamod", 16, 0x1234, 4, 0x0123},
    {"slconstamod", 8, 1, 33, 2},              {"slconstamod", 32, 5, 32, 5},
    {"slconstamod", 16, 0x1234, 4, 0x2340},
    {"rrconstbmod", 8, 0x01, 1, 0x80},         {"rrconstbmod", 16, 0x0001, 17, 0x8000},
    {"rrconstbmod", 32, 0x1, 4, 0x10000000},
    {"rlconstbmod", 8, 0x81, 1, 0x03},         {"rlconstbmod", 16, 0x8000, 1, 1},
    {"rlconstbmod", 32, 0x80000001, 1, 3},
    {"srconstbmod", 16, 0x8000, 15, 1},        {"srconstbmod", 8, 0x80, 8, 0},
    {"srconstbmod", 32, 0x80000000, 31, 1},
    {"slconstbmod", 8, 0x01, 3, 0x08},         {"slconstbmod", 16, 0x1, 16, 0},
    {"slconstbmod", 32, 0x1, 32, 0x1},
};

class GenmodArith : public ::testing::TestWithParam<arith_case> {};

TEST_P(GenmodArith, OperatesAtEachWidth) {
    const arith_case &c = GetParam();
    EXPECT_EQ(run(kind_named(c.kind), c.width, c.x, c.y), c.expected)
        << c.kind << "_" << c.width << " x " << std::hex << c.x << " y " << c.y;
}

// The index is part of the name because several cases share a kind and a width, and names within a
// suite must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, GenmodArith, ::testing::ValuesIn(cases), [](const auto &tested) {
    return std::string(tested.param.kind) + "_" + std::to_string(tested.param.width) + "_" +
           std::to_string(tested.index);
});

// The byte is widened with zeros before the OR: 0x1200 with 0x34 gives 0x1234. The 8 and 32 bit
// destinations hold sentinels to show that only the 16 bit one is written.
TEST(GenmodOrmod, MixOrsAByteIntoA16BitValue) {
    record_ptr r = GENMOD_MAKE(ormod);
    EXPECT_EQ(r->handlers[ormod_hnd_mix], ormod_mix);
    uint16_t dest = 0, a = 0x1200;
    uint8_t b = 0x34, dest8 = 0x77;
    uint32_t dest32 = 0x77777777;
    r->pins16[ormod_pin16_dest] = &dest;
    r->pins16[ormod_pin16_src_a] = &a;
    r->pins8[ormod_pin8_src_b] = &b;
    r->pins8[ormod_pin8_dest] = &dest8;
    r->pins32[ormod_pin32_dest] = &dest32;
    r->handlers[3](r.get());
    EXPECT_EQ(dest, 0x1234);
    EXPECT_EQ(dest8, 0x77);
    EXPECT_EQ(dest32, 0x77777777u);
}

}  // namespace
