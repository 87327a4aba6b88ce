#include "genmod_fixture.h"

namespace {

using genmod_test::record_ptr;

TEST(genmod_lut8mod, writes_the_indexed_entry_zero_extended_to_one_width) {
    record_ptr lut = GENMOD_MAKE(lut8mod);
    const module_fn named[] = {lut8mod_doit8, lut8mod_doit16, lut8mod_doit32};
    ASSERT_EQ(lut->num_handlers, 3u);
    for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(lut->handlers[slot], named[slot]) << slot;
    ASSERT_EQ(lut->num_vars8, 256u);

    lut->vars8[5] = 0xC3;
    lut->vars8[0xFF] = 0x81;
    uint8_t index = 5, d8 = 0x11;
    uint16_t d16 = 0x2222;
    uint32_t d32 = 0x33333333;
    lut->pins8[lut8mod_pin8_index] = &index;
    lut->pins8[lut8mod_pin8_dest] = &d8;
    lut->pins16[lut8mod_pin16_dest] = &d16;
    lut->pins32[lut8mod_pin32_dest] = &d32;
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
    uint64_t slot;
    module_fn assign, assign_const;
    int dest_width;
    uint32_t expected;
};
const copy_row copy_rows[] = {
    {0, assignmod_nd_08xx_08xx, assignconstmod_nd_08xx_08xx, 8, 0xA5},
    {1, assignmod_nd_08xx_16l_, assignconstmod_nd_08xx_16l_, 8, 0xC7},
    {2, assignmod_nd_08xx_16h_, assignconstmod_nd_08xx_16h_, 8, 0xB6},
    {3, assignmod_nd_08xx_32ll, assignconstmod_nd_08xx_32ll, 8, 0xBB},
    {4, assignmod_nd_08xx_32lh, assignconstmod_nd_08xx_32lh, 8, 0xAA},
    {5, assignmod_nd_08xx_32hl, assignconstmod_nd_08xx_32hl, 8, 0x99},
    {6, assignmod_nd_08xx_32hh, assignconstmod_nd_08xx_32hh, 8, 0x88},
    {7, assignmod_nd_16l__08xx, assignconstmod_nd_16l__08xx, 16, 0x22A5},
    {8, assignmod_nd_16h__08xx, assignconstmod_nd_16h__08xx, 16, 0xA533},
    {9, assignmod_nd_16xx_16xx, assignconstmod_nd_16xx_16xx, 16, 0xB6C7},
    {10, assignmod_nd_16xx_32l_, assignconstmod_nd_16xx_32l_, 16, 0xAABB},
    {11, assignmod_nd_16xx_32h_, assignconstmod_nd_16xx_32h_, 16, 0x8899},
    {12, assignmod_nd_32ll_08xx, assignconstmod_nd_32ll_08xx, 32, 0x445566A5},
    {13, assignmod_nd_32lh_08xx, assignconstmod_nd_32lh_08xx, 32, 0x4455A577},
    {14, assignmod_nd_32hl_08xx, assignconstmod_nd_32hl_08xx, 32, 0x44A56677},
    {15, assignmod_nd_32hh_08xx, assignconstmod_nd_32hh_08xx, 32, 0xA5556677},
    {16, assignmod_nd_32l__16xx, assignconstmod_nd_32l__16xx, 32, 0x4455B6C7},
    {17, assignmod_nd_32h__16xx, assignconstmod_nd_32h__16xx, 32, 0xB6C76677},
    {18, assignmod_nd_32xx_32xx, assignconstmod_nd_32xx_32xx, 32, 0x8899AABB},
    {19, assignmod_d_08xx_08xx, assignconstmod_d_08xx_08xx, 8, 0xA5},
    {20, assignmod_d_08xx_16l_, assignconstmod_d_08xx_16l_, 8, 0xC7},
    {21, assignmod_d_08xx_16h_, assignconstmod_d_08xx_16h_, 8, 0xB6},
    {22, assignmod_d_08xx_32ll, assignconstmod_d_08xx_32ll, 8, 0xBB},
    {23, assignmod_d_08xx_32lh, assignconstmod_d_08xx_32lh, 8, 0xAA},
    {24, assignmod_d_08xx_32hl, assignconstmod_d_08xx_32hl, 8, 0x99},
    {25, assignmod_d_08xx_32hh, assignconstmod_d_08xx_32hh, 8, 0x88},
    {26, assignmod_d_16l__08xx, assignconstmod_d_16l__08xx, 16, 0x00A5},
    {27, assignmod_d_16h__08xx, assignconstmod_d_16h__08xx, 16, 0xA500},
    {28, assignmod_d_16xx_16xx, assignconstmod_d_16xx_16xx, 16, 0xB6C7},
    {29, assignmod_d_16xx_32l_, assignconstmod_d_16xx_32l_, 16, 0xAABB},
    {30, assignmod_d_16xx_32h_, assignconstmod_d_16xx_32h_, 16, 0x8899},
    {31, assignmod_d_32ll_08xx, assignconstmod_d_32ll_08xx, 32, 0x000000A5},
    {32, assignmod_d_32lh_08xx, assignconstmod_d_32lh_08xx, 32, 0x0000A500},
    {33, assignmod_d_32hl_08xx, assignconstmod_d_32hl_08xx, 32, 0x00A50000},
    {34, assignmod_d_32hh_08xx, assignconstmod_d_32hh_08xx, 32, 0xA5000000},
    {35, assignmod_d_32l__16xx, assignconstmod_d_32l__16xx, 32, 0x0000B6C7},
    {36, assignmod_d_32h__16xx, assignconstmod_d_32h__16xx, 32, 0xB6C70000},
    {37, assignmod_d_32xx_32xx, assignconstmod_d_32xx_32xx, 32, 0x8899AABB},
};

struct genmod_copy : ::testing::Test {
    uint8_t d8 = 0, s8 = 0;
    uint16_t d16 = 0, s16 = 0;
    uint32_t d32 = 0, s32 = 0;
    void fill() {
        d8 = 0x11, d16 = 0x2233, d32 = 0x44556677;
        s8 = 0xA5, s16 = 0xB6C7, s32 = 0x8899AABB;
    }
    void wire_dest(module_data *r) {
        r->pins8[0] = &d8;
        r->pins16[0] = &d16;
        r->pins32[0] = &d32;
    }
    // Only the destination cell of the row's width changes.
    void check(const copy_row &row, const char *kind) {
        EXPECT_EQ(d8, row.dest_width == 8 ? row.expected : 0x11) << kind << " slot " << row.slot;
        EXPECT_EQ(d16, row.dest_width == 16 ? row.expected : 0x2233) << kind << " slot " << row.slot;
        EXPECT_EQ(d32, row.dest_width == 32 ? row.expected : 0x44556677u) << kind << " slot " << row.slot;
    }
};

TEST_F(genmod_copy, every_slot_copies_its_part_from_a_cell) {
    record_ptr copy = GENMOD_MAKE(assignmod);
    ASSERT_EQ(copy->num_handlers, 38u);
    wire_dest(copy.get());
    copy->pins8[assignmod_pin8_src] = &s8;
    copy->pins16[assignmod_pin16_src] = &s16;
    copy->pins32[assignmod_pin32_src] = &s32;
    for (const copy_row &row : copy_rows) {
        EXPECT_EQ(copy->handlers[row.slot], row.assign) << "slot " << row.slot;
        fill();
        copy->handlers[row.slot](copy.get());
        check(row, "assignmod");
        EXPECT_EQ(s8, 0xA5);
        EXPECT_EQ(s16, 0xB6C7);
        EXPECT_EQ(s32, 0x8899AABBu);
    }
}

TEST_F(genmod_copy, every_slot_copies_its_part_from_the_constant) {
    record_ptr copy = GENMOD_MAKE(assignconstmod);
    ASSERT_EQ(copy->num_handlers, 38u);
    wire_dest(copy.get());
    copy->vars8[assignconstmod_var8_constant] = 0xA5;
    copy->vars16[assignconstmod_var16_constant] = 0xB6C7;
    copy->vars32[assignconstmod_var32_constant] = 0x8899AABB;
    for (const copy_row &row : copy_rows) {
        EXPECT_EQ(copy->handlers[row.slot], row.assign_const) << "slot " << row.slot;
        fill();
        copy->handlers[row.slot](copy.get());
        check(row, "assignconstmod");
    }
}

// A merge of a byte into a wider cell clears the byte before it reads the
// source, which matters when the source is that very byte.
TEST(genmod_copy_alias, byte_merge_clears_before_it_reads) {
    record_ptr copy = GENMOD_MAKE(assignmod);
    uint16_t d16 = 0x3344;
    uint32_t d32 = 0x11223344;
    copy->pins16[0] = &d16;
    copy->pins32[0] = &d32;
    copy->pins8[assignmod_pin8_src] = reinterpret_cast<uint8_t *>(&d16);  // low byte (little-endian host)
    assignmod_nd_16l__08xx(copy.get());
    EXPECT_EQ(d16, 0x3300);
    copy->pins8[assignmod_pin8_src] = reinterpret_cast<uint8_t *>(&d32);
    assignmod_nd_32ll_08xx(copy.get());
    EXPECT_EQ(d32, 0x11223300u);
    // A byte of the cell copied elsewhere in it is read after the clear of another byte.
    d16 = 0x3344;
    copy->pins8[assignmod_pin8_src] = reinterpret_cast<uint8_t *>(&d16);
    assignmod_nd_16h__08xx(copy.get());
    EXPECT_EQ(d16, 0x4444);
}

}  // namespace
