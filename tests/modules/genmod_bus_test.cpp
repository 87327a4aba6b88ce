/*
 * Exercises a bus module that holds one cell each of 8, 16 and 32 bits and changes them through a
 * large table of handlers. The fixture makes a new bus for each test and reaches the cells through
 * the bus's own pins. The tests put known values in the cells, run a handler by slot or by name,
 * and mostly check the cells of the other widths as well. The last tests tie names to slot numbers
 * and remove a bus that was never initialised.
 */
#include <cstdlib>

#include "genmod_fixture.h"
#include "param_names.h"

namespace {

using genmod_test::record_ptr;

// The accessors return references through the pins, so assigning to c8() writes straight into the
// bus's cell. Handlers take the bus as their only argument, which call passes along.
struct GenmodBus : ::testing::Test {
    record_ptr bus = GENMOD_MAKE(busmod, "bus");
    uint8_t &c8() { return *bus->pins8[busmod_pin8_cell]; }
    uint16_t &c16() { return *bus->pins16[busmod_pin16_cell]; }
    uint32_t &c32() { return *bus->pins32[busmod_pin32_cell]; }
    void call(uint64_t slot) { bus->handlers[slot](bus.get()); }
};

TEST_F(GenmodBus, OwnsThreeSeparateCellsThatGoClears) {
    // Before init the pins point at shared dummy cells. These checks show that init replaced them,
    // so the writes below land in cells of this bus.
    EXPECT_NE(bus->pins8[0], global_8dummyptr);
    EXPECT_NE(bus->pins16[0], global_16dummyptr);
    EXPECT_NE(bus->pins32[0], global_32dummyptr);
    c8() = 0x12;
    c16() = 0x3456;
    c32() = 0x789ABCDE;
    busmod_go(bus.get());
    EXPECT_EQ(c8(), 0);
    EXPECT_EQ(c16(), 0);
    EXPECT_EQ(c32(), 0u);
}

TEST_F(GenmodBus, EveryPresetSlotLoadsItsNumberIntoThe8BitCellOnly) {
    c16() = 0xBEEF;
    c32() = 0xCAFEF00D;
    for (unsigned n = 0; n < 256; ++n) {
        // Starting from the complement makes every bit wrong beforehand: for slot 5 the cell holds
        // 0xFA. A handler that did nothing, or changed only some of the bits, could not pass.
        c8() = static_cast<uint8_t>(~n);
        call(n);
        ASSERT_EQ(c8(), n) << "slot " << n;
    }
    EXPECT_EQ(c16(), 0xBEEF);
    EXPECT_EQ(c32(), 0xCAFEF00Du);
}

// A run of consecutive slots, one for each bit from the lowest up. The handler for bit n is in
// slot first + n, so bit 9 of the 16 bit cell is in slot 292.
struct bit_family {
    const char *what;
    uint64_t first;
    int bits;
};

class GenmodBusSetBit : public GenmodBus, public ::testing::WithParamInterface<bit_family> {};

TEST_P(GenmodBusSetBit, SetsOneBitOfItsWidth) {
    const bit_family &f = GetParam();
    for (int n = 0; n < f.bits; ++n) {
        // The cells are set again for each bit and start with some bits on, which must survive.
        // Where the bit is already on, as with bit 4 of 0x10, the value must stay as it is and not
        // toggle.
        c8() = 0x10;
        c16() = 0x0012;
        c32() = 0x40;
        call(f.first + static_cast<uint64_t>(n));
        // Unsigned, so that the shift by 31 for the top bit is well defined.
        const uint32_t bit = uint32_t{1} << n;
        EXPECT_EQ(c8(), f.bits == 8 ? (0x10 | bit) : 0x10) << "bit " << n;
        EXPECT_EQ(c16(), f.bits == 16 ? (0x0012 | bit) : 0x0012) << "bit " << n;
        EXPECT_EQ(c32(), f.bits == 32 ? (0x40 | bit) : 0x40u) << "bit " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, GenmodBusSetBit,
                         ::testing::Values(bit_family{"bits8", 275, 8}, bit_family{"bits16", 283, 16},
                                           bit_family{"bits32", 299, 32}),
                         name_from_what());

TEST_F(GenmodBus, SetBitHandlersAreNamedByTheirBit) {
    c16() = 0x0012;
    busmod_16set7(bus.get());
    EXPECT_EQ(c16(), 0x0092);
}

// Counting, shifting and rotating: wrap-around and lost bits at every width.
struct step_row {
    const char *what;
    module_fn op;
    int width;
    uint32_t before, after;
};

// STEP(inc8, 8, 0xFF, 0x00) gives the row the name "inc8" and the function busmod_inc8.
#define STEP(op, width, before, after) step_row{#op, busmod_##op, width, before, after}
const step_row step_rows[] = {
    STEP(inc8, 8, 0xFF, 0x00),           STEP(dec8, 8, 0x00, 0xFF),
    STEP(sr8, 8, 0x81, 0x40),            STEP(sl8, 8, 0x81, 0x02),
    STEP(rr8, 8, 0x01, 0x80),            STEP(rl8, 8, 0x81, 0x03),
    STEP(inc16, 16, 0xFFFF, 0),          STEP(dec16, 16, 0x0000, 0xFFFF),
    STEP(sr16, 16, 0x8001, 0x4000),      STEP(sl16, 16, 0x8001, 0x0002),
    STEP(rr16, 16, 0x0001, 0x8000),      STEP(rl16, 16, 0x8001, 0x0003),
    STEP(inc32, 32, 0xFFFFFFFF, 0),      STEP(dec32, 32, 0, 0xFFFFFFFF),
    STEP(sr32, 32, 0x80000001, 0x40000000), STEP(sl32, 32, 0x80000001, 0x2),
    STEP(rr32, 32, 0x00000003, 0x80000001), STEP(rl32, 32, 0x80000000, 0x1),
};
#undef STEP

class GenmodBusStep : public GenmodBus, public ::testing::WithParamInterface<step_row> {};

TEST_P(GenmodBusStep, CountsShiftsOrRotatesByOne) {
    const step_row &r = GetParam();
    // All three cells get a filler first, then the one under test is overwritten, so a step
    // applied to the wrong width is noticed.
    c8() = 0x5A;
    c16() = 0x5A5A;
    c32() = 0x5A5A5A5A;
    if (r.width == 8) c8() = static_cast<uint8_t>(r.before);
    if (r.width == 16) c16() = static_cast<uint16_t>(r.before);
    if (r.width == 32) c32() = r.before;
    r.op(bus.get());
    EXPECT_EQ(c8(), r.width == 8 ? r.after : 0x5A);
    EXPECT_EQ(c16(), r.width == 16 ? r.after : 0x5A5A);
    EXPECT_EQ(c32(), r.width == 32 ? r.after : 0x5A5A5A5Au);
}

INSTANTIATE_TEST_SUITE_P(Handlers, GenmodBusStep, ::testing::ValuesIn(step_rows), name_from_what());

TEST_F(GenmodBus, ShiftsRepeatOnTheSameCell) {
    c16() = 0x0ABC;
    // One place each time: 0x0ABC, 0x055E, 0x02AF, 0x0157, 0x00AB. The low four bits are lost.
    for (int i = 0; i < 4; ++i) busmod_sr16(bus.get());
    EXPECT_EQ(c16(), 0x00AB);
}

TEST_F(GenmodBus, ResetAppliesEachCellsModeAfresh) {
    // Mode 0 keeps the cell, so 0x99 stays although a reset value is set. The other two modes are
    // left as init made them, and those cells load their reset values.
    bus->vars8[busmod_var8_reset_mode8] = 0;
    bus->vars8[busmod_var8_reset_value8] = 0x11;
    bus->vars16[busmod_var16_reset_value16] = 0x2222;
    bus->vars32[busmod_var32_reset_value32] = 0x33333333;
    c8() = 0x99;
    c16() = 0x9999;
    c32() = 0x99999999;
    call(256);
    EXPECT_EQ(c8(), 0x99);
    EXPECT_EQ(c16(), 0x2222);
    EXPECT_EQ(c32(), 0x33333333u);

    // Mode 1 takes one rand value per cell, in the order 8, 16, 32 bits.
    bus->vars8[busmod_var8_reset_mode8] = busmod_mode_random;
    bus->vars8[busmod_var8_reset_mode16] = busmod_mode_random;
    bus->vars8[busmod_var8_reset_mode32] = busmod_mode_random;
    // Seeding twice with the same number replays the sequence: the first pass records what the
    // reset should draw. The three declarators are evaluated from left to right, which keeps the
    // order fixed.
    std::srand(1234);
    const int r8 = std::rand(), r16 = std::rand(), r32 = std::rand();
    std::srand(1234);
    busmod_reset(bus.get());
    EXPECT_EQ(c8(), static_cast<uint8_t>(r8));
    EXPECT_EQ(c16(), static_cast<uint16_t>(r16));
    EXPECT_EQ(c32(), static_cast<uint32_t>(r32));
}

TEST(GenmodBusSlots, NamedHandlersSitInTheirSlots) {
    record_ptr bus = GENMOD_MAKE(busmod);
    struct row { uint64_t slot; module_fn fn; };
    const row rows[] = {
        {0x00, busmod_preset00}, {0x0a, busmod_preset0a}, {0x7f, busmod_preset7f}, {0xc3, busmod_presetc3},
        {0xff, busmod_presetff}, {256, busmod_reset},
        {257, busmod_inc8},   {258, busmod_dec8},   {259, busmod_sr8},   {260, busmod_sl8},
        {261, busmod_rr8},    {262, busmod_rl8},    {263, busmod_inc16}, {264, busmod_dec16},
        {265, busmod_sr16},   {266, busmod_sl16},   {267, busmod_rr16},  {268, busmod_rl16},
        {269, busmod_inc32},  {270, busmod_dec32},  {271, busmod_sr32},  {272, busmod_sl32},
        {273, busmod_rr32},   {274, busmod_rl32},
        {275, busmod_8set0},  {282, busmod_8set7},  {283, busmod_16set0}, {292, busmod_16set9},
        {293, busmod_16seta}, {298, busmod_16setf}, {299, busmod_32set00}, {309, busmod_32set0a},
        {315, busmod_32set10}, {330, busmod_32set1f},
    };
    // 256 presets, one reset, 18 steps and 8 + 16 + 32 bit setters make 331, so the last slot is
    // 330. The check is fatal because the rows index up to that slot.
    ASSERT_EQ(bus->num_handlers, 331u);
    for (const row &r : rows) EXPECT_EQ(bus->handlers[r.slot], r.fn) << "slot " << r.slot;
    EXPECT_EQ(busmod_hnd_presetc3, 0xc3);
    EXPECT_EQ(busmod_hnd_32set1f, 330);
}

TEST(GenmodBusLifecycle, RemoveBeforeInitFreesOnlyWhatItOwns) {
    // A plain pointer, because the test calls remove itself and at a stage where init has not yet
    // run.
    module_data *bus = busmod_alloc("half-made");
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->pins8[0], global_8dummyptr);
    busmod_remove(bus);  // the dummy cells are not the bus's to free
    // Removing a null bus must be harmless.
    busmod_remove(nullptr);
}

}  // namespace
