/*
 * Checks the module kinds that move data without arithmetic: a 256-entry byte lookup and 38 copies
 * between whole or partial 8-, 16- and 32-bit cells. One table of rows drives both copy kinds, one
 * reading its source through pins and the other from its own constants, so the two must agree slot
 * for slot. A row's test wires the cells, checks the handler pointer, seeds the cells, fires once
 * and then looks at every destination. The last case lets source and destination share memory,
 * where the order of clearing and reading shows.
 */
#include "genmod_fixture.h"
#include "param_names.h"

namespace {

using genmod_test::record_ptr;

TEST(GenmodLut8, WritesTheIndexedEntryZeroExtendedToOneWidth) {
    record_ptr lut = GENMOD_MAKE(lut8mod);
    const module_fn named[] = {lut8mod_doit8, lut8mod_doit16, lut8mod_doit32};
    ASSERT_EQ(lut->num_handlers, 3u);
    for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(lut->handlers[slot], named[slot]) << slot;
    ASSERT_EQ(lut->num_vars8, 256u);

    // Both entries have their top bit set, so a sign extension would show: 0xC3 would reach the
    // 16-bit cell as 0xFFC3 and 0x81 the 32-bit cell as 0xFFFFFF81.
    lut->vars8[5] = 0xC3;
    lut->vars8[0xFF] = 0x81;
    uint8_t index = 5, d8 = 0x11;
    uint16_t d16 = 0x2222;
    uint32_t d32 = 0x33333333;
    lut->pins8[lut8mod_pin8_index] = &index;
    lut->pins8[lut8mod_pin8_dest] = &d8;
    lut->pins16[lut8mod_pin16_dest] = &d16;
    lut->pins32[lut8mod_pin32_dest] = &d32;
    // The old upper byte must go as well: 0x2222 becomes 0x00C3, not 0x22C3.
    lut->handlers[lut8mod_hnd_doit16](lut.get());
    EXPECT_EQ(d16, 0x00C3);
    EXPECT_EQ(d8, 0x11);
    EXPECT_EQ(d32, 0x33333333u);
    index = 0xFF;
    lut8mod_doit32(lut.get());
    EXPECT_EQ(d32, 0x81u);
    lut8mod_doit8(lut.get());
    EXPECT_EQ(d8, 0x81);
    EXPECT_EQ(index, 0xFF);
}

// Every copy slot with fixed sources (or constants) and fixed destinations:
// sources 0xA5, 0xB6C7, 0x8899AABB; destinations 0x11, 0x2233, 0x44556677.
struct copy_row {
    // Index into the handler arrays of both kinds, so a copy has to keep the same slot number in
    // each.
    uint64_t slot;
    const char *what;
    module_fn assign, assign_const;
    int dest_width;
    // In an nd_ row the bytes outside the written part keep their seed, in a d_ row they become 0.
    // The byte 0xA5 put into the second byte of 0x44556677 gives 0x4455A577 in slot 13 and
    // 0x0000A500 in slot 32.
    uint32_t expected;
};
// Pasting the form onto both prefixes ties each row to one function of either kind, and the same
// text becomes the test's name.
#define COPY(slot, form, dest_width, expected) \
    copy_row{slot, #form, assignmod_##form, assignconstmod_##form, dest_width, expected}
const copy_row copy_rows[] = {
    COPY(0, nd_08xx_08xx, 8, 0xA5),
    COPY(1, nd_08xx_16l_, 8, 0xC7),
    COPY(2, nd_08xx_16h_, 8, 0xB6),
    COPY(3, nd_08xx_32ll, 8, 0xBB),
    COPY(4, nd_08xx_32lh, 8, 0xAA),
    COPY(5, nd_08xx_32hl, 8, 0x99),
    COPY(6, nd_08xx_32hh, 8, 0x88),
    COPY(7, nd_16l__08xx, 16, 0x22A5),
    COPY(8, nd_16h__08xx, 16, 0xA533),
    COPY(9, nd_16xx_16xx, 16, 0xB6C7),
    COPY(10, nd_16xx_32l_, 16, 0xAABB),
    COPY(11, nd_16xx_32h_, 16, 0x8899),
    COPY(12, nd_32ll_08xx, 32, 0x445566A5),
    COPY(13, nd_32lh_08xx, 32, 0x4455A577),
    COPY(14, nd_32hl_08xx, 32, 0x44A56677),
    COPY(15, nd_32hh_08xx, 32, 0xA5556677),
    COPY(16, nd_32l__16xx, 32, 0x4455B6C7),
    COPY(17, nd_32h__16xx, 32, 0xB6C76677),
    COPY(18, nd_32xx_32xx, 32, 0x8899AABB),
    COPY(19, d_08xx_08xx, 8, 0xA5),
    COPY(20, d_08xx_16l_, 8, 0xC7),
    COPY(21, d_08xx_16h_, 8, 0xB6),
    COPY(22, d_08xx_32ll, 8, 0xBB),
    COPY(23, d_08xx_32lh, 8, 0xAA),
    COPY(24, d_08xx_32hl, 8, 0x99),
    COPY(25, d_08xx_32hh, 8, 0x88),
    COPY(26, d_16l__08xx, 16, 0x00A5),
    COPY(27, d_16h__08xx, 16, 0xA500),
    COPY(28, d_16xx_16xx, 16, 0xB6C7),
    COPY(29, d_16xx_32l_, 16, 0xAABB),
    COPY(30, d_16xx_32h_, 16, 0x8899),
    COPY(31, d_32ll_08xx, 32, 0x000000A5),
    COPY(32, d_32lh_08xx, 32, 0x0000A500),
    COPY(33, d_32hl_08xx, 32, 0x00A50000),
    COPY(34, d_32hh_08xx, 32, 0xA5000000),
    COPY(35, d_32l__16xx, 32, 0x0000B6C7),
    COPY(36, d_32h__16xx, 32, 0xB6C70000),
    COPY(37, d_32xx_32xx, 32, 0x8899AABB),
};
#undef COPY

struct GenmodCopy : ::testing::TestWithParam<copy_row> {
    uint8_t d8 = 0, s8 = 0;
    uint16_t d16 = 0, s16 = 0;
    uint32_t d32 = 0, s32 = 0;
    // No byte value occurs twice among the seeds, so a copy from or to the wrong byte cannot give
    // the expected result by chance.
    void fill() {
        d8 = 0x11, d16 = 0x2233, d32 = 0x44556677;
        s8 = 0xA5, s16 = 0xB6C7, s32 = 0x8899AABB;
    }
    // Slot 0 is the destination at each width in both kinds, so one helper serves both tests. The
    // pins hold addresses, which is why the cells can be seeded after the wiring.
    void wire_dest(module_data *r) {
        r->pins8[0] = &d8;
        r->pins16[0] = &d16;
        r->pins32[0] = &d32;
    }
    // Only the destination cell of the row's width changes.
    void check(const copy_row &row) {
        EXPECT_EQ(d8, row.dest_width == 8 ? row.expected : 0x11);
        EXPECT_EQ(d16, row.dest_width == 16 ? row.expected : 0x2233);
        EXPECT_EQ(d32, row.dest_width == 32 ? row.expected : 0x44556677u);
    }
};

TEST(GenmodCopyKinds, HaveOneHandlerForEveryCopy) {
    EXPECT_EQ(GENMOD_MAKE(assignmod)->num_handlers, 38u);
    EXPECT_EQ(GENMOD_MAKE(assignconstmod)->num_handlers, 38u);
}

TEST_P(GenmodCopy, SlotCopiesItsPartFromACell) {
    const copy_row &row = GetParam();
    record_ptr copy = GENMOD_MAKE(assignmod);
    wire_dest(copy.get());
    copy->pins8[assignmod_pin8_src] = &s8;
    copy->pins16[assignmod_pin16_src] = &s16;
    copy->pins32[assignmod_pin32_src] = &s32;
    EXPECT_EQ(copy->handlers[row.slot], row.assign);
    fill();
    copy->handlers[row.slot](copy.get());
    check(row);
    // A copy must leave its sources as they were.
    EXPECT_EQ(s8, 0xA5);
    EXPECT_EQ(s16, 0xB6C7);
    EXPECT_EQ(s32, 0x8899AABBu);
}

TEST_P(GenmodCopy, SlotCopiesItsPartFromTheConstant) {
    const copy_row &row = GetParam();
    record_ptr copy = GENMOD_MAKE(assignconstmod);
    wire_dest(copy.get());
    // Written after init, so the handler has to read the constants when it fires.
    copy->vars8[assignconstmod_var8_constant] = 0xA5;
    copy->vars16[assignconstmod_var16_constant] = 0xB6C7;
    copy->vars32[assignconstmod_var32_constant] = 0x8899AABB;
    EXPECT_EQ(copy->handlers[row.slot], row.assign_const);
    fill();
    copy->handlers[row.slot](copy.get());
    check(row);
}

INSTANTIATE_TEST_SUITE_P(Slots, GenmodCopy, ::testing::ValuesIn(copy_rows), name_from_what());

// A merge of a byte into a wider cell clears the byte before it reads the
// source, which matters when the source is that very byte.
TEST(GenmodCopyAlias, ByteMergeClearsBeforeItReads) {
    record_ptr copy = GENMOD_MAKE(assignmod);
    uint16_t d16 = 0x3344;
    uint32_t d32 = 0x11223344;
    copy->pins16[0] = &d16;
    copy->pins32[0] = &d32;
    copy->pins8[assignmod_pin8_src] = reinterpret_cast<uint8_t *>(&d16);  // low byte (little-endian host)
    assignmod_nd_16l__08xx(copy.get());
    // The low byte is cleared first, so the source then reads 0 and 0x3300 remains. Reading first
    // would have kept 0x3344.
    EXPECT_EQ(d16, 0x3300);
    copy->pins8[assignmod_pin8_src] = reinterpret_cast<uint8_t *>(&d32);
    assignmod_nd_32ll_08xx(copy.get());
    EXPECT_EQ(d32, 0x11223300u);
    // A byte of the cell copied elsewhere in it is read after the clear of another byte.
    d16 = 0x3344;
    copy->pins8[assignmod_pin8_src] = reinterpret_cast<uint8_t *>(&d16);
    assignmod_nd_16h__08xx(copy.get());
    // Clearing the high byte leaves 0x0044, the source still reads 0x44, and the merge gives
    // 0x4444.
    EXPECT_EQ(d16, 0x4444);
}

}  // namespace
