// The screen-cell and glyph cache: its four writers and its glyph lists.
#include <functional>
#include <random>

#include "crtc_fixture.h"
#include "param_names.h"

using namespace crtc_test;

namespace {

// Rows 0 to 15 of the test ROM's glyph g are g + k; rows 16 to 31 are 0.
uint32_t rows_where(uint16_t glyph, const std::function<bool(uint8_t)> &pick) {
    // Bit k of the result stands for glyph row k, the same layout as a cell's dirty mask, so a
    // case can compare the two directly. For glyph 0x41 and the test r != 0, the values 0x41 to
    // 0x50 set bits 0 to 15, and the zero rows above them leave 0x0000FFFF.
    uint32_t mask = 0;
    const std::vector<uint8_t> rom = test_rom_bytes();
    for (unsigned k = 0; k < 32; ++k) {
        // The guard keeps the index within 128 glyphs of 16 bytes: the largest is 127 * 16 + 15 =
        // 2047.
        const uint8_t row = glyph < 128 && k < 16 ? rom[glyph * 16 + k] : 0;
        if (pick(row)) mask |= 1u << k;
    }
    return mask;
}

// One write and its outcome. The test runs setup, settles, runs act, compares the masks and then
// runs also, so a mask in dirty holds the marks made by act alone.
struct CacheCase {
    const char *what;
    std::function<void(Crtc &)> setup;  // runs before the cells are marked clean
    std::function<void(Crtc &)> act;
    // Cells left out of this list are not compared, so a neighbour that must stay clean is listed
    // with mask 0.
    std::vector<std::pair<unsigned, uint32_t>> dirty;  // cell, expected dirty mask
    std::function<void(Crtc &)> also = [](Crtc &) {};
};

void none(Crtc &) {}
constexpr uint32_t rows_0_to_15 = 0x0000FFFF;

const CacheCase cache_cases[] = {
    {"the same glyph again changes nothing", [](Crtc &c) { c.write_vdu(5, 0x41); },
     [](Crtc &c) { c.write_vdu(5, 0x41); }, {{5, 0}},
     [](Crtc &c) { EXPECT_EQ(c.glyph(0x41).cells, &c.cell(5)); }},
    {"a blank glyph for a blank one marks nothing", none, [](Crtc &c) { c.write_vdu(5, 0x20); }, {{5, 0}},
     [](Crtc &c) {
         // The cell has to move to the list of its new glyph even when no pixel changes. Otherwise
         // a later row change of glyph 0x20 would not reach it.
         EXPECT_EQ(c.glyph(0x20).cells, &c.cell(5));
         EXPECT_EQ(c.cell(5).glyph, 0x20);
     }},
    {"a new glyph marks the rows that differ", [](Crtc &c) { c.write_vdu(5, 0x41); },
     [](Crtc &c) { c.write_vdu(5, 0x42); }, {{5, rows_0_to_15}, {4, 0}, {6, 0}}},
    {"rows that look the same are not marked",
     [](Crtc &c) {
         // Glyph 0x80 becomes a copy of 0x41 except for row 2, which stays 0 where 0x41 has 0x43.
         // Switching the cell from one to the other must therefore set bit 2 and nothing else.
         c.write_vdu(5, 0x41);
         for (uint8_t k = 0; k < 16; ++k)
             if (k != 2) c.write_char(0x80, k, 0x41 + k);
     },
     [](Crtc &c) { c.write_vdu(5, 0x80); }, {{5, 1u << 2}}},
    {"a glyph row change reaches every cell that shows it",
     [](Crtc &c) {
         // Both cells are now in the list of glyph 0x80, which is how a single row write finds
         // them. Cell 4 shows another glyph and must stay clean.
         c.write_vdu(3, 0x80);
         c.write_vdu(9, 0x80);
     },
     [](Crtc &c) { c.write_char(0x80, 3, 0x55); }, {{3, 1u << 3}, {9, 1u << 3}, {4, 0}},
     [](Crtc &c) { EXPECT_EQ(c.glyph(0x80).rows[3], 0x55); }},
    {"an unchanged glyph row marks nothing", [](Crtc &c) { c.write_vdu(3, 0x80); },
     [](Crtc &c) { c.write_char(0x80, 3, 0x00); }, {{3, 0}}},
    {"a glyph no cell shows only stores the row", none, [](Crtc &c) { c.write_char(0x90, 3, 0x55); }, {{0, 0}},
     [](Crtc &c) { EXPECT_EQ(c.glyph(0x90).rows[3], 0x55); }},
    {"a pixel value above 255 is never unchanged", [](Crtc &c) { c.write_vdu(3, 0x80); },
     [](Crtc &c) { c.write_char(0x80, 3, 0x100); }, {{3, 1u << 3}},
     [](Crtc &c) { EXPECT_EQ(c.glyph(0x80).rows[3], 0x00); }},
    {"a glyph row number wraps at 32", [](Crtc &c) { c.write_vdu(3, 0x80); },
     [](Crtc &c) { c.write_char(0x80, 35, 0x55); }, {{3, 1u << 3}},
     [](Crtc &c) {
         // 35 mod 32 is 3, so both the stored row and the dirty bit are those of row 3.
         EXPECT_EQ(c.glyph(0x80).rows[3], 0x55);
         EXPECT_EQ(c.glyph(0x80).cells, &c.cell(3));
     }},
    {"foreground on a blank glyph marks nothing", none, [](Crtc &c) { c.write_fore(5, 0x12); }, {{5, 0}},
     [](Crtc &c) {
         EXPECT_EQ(c.cell(5).fore, 0x12);
         // The cursor colours are the cell's own colours swapped, so a new foreground must be
         // stored in back_cursor as well.
         EXPECT_EQ(c.cell(5).back_cursor, 0x12);
     }},
    {"foreground marks rows with foreground pixels", [](Crtc &c) { c.write_vdu(5, 0x41); },
     [](Crtc &c) { c.write_fore(5, 0x12); }, {{5, rows_where(0x41, [](uint8_t r) { return r != 0; })}}},
    {"an unchanged foreground marks nothing", [](Crtc &c) { c.write_vdu(5, 0x41); },
     [](Crtc &c) { c.write_fore(5, 0xFF); }, {{5, 0}}},
    {"a colour above 255 is never unchanged", [](Crtc &c) { c.write_vdu(5, 0x41); },
     [](Crtc &c) { c.write_fore(5, 0x1FF); }, {{5, rows_0_to_15}},
     [](Crtc &c) { EXPECT_EQ(c.cell(5).fore, 0xFF); }},
    {"background on a full glyph marks nothing",
     [](Crtc &c) {
         // All 32 rows are filled, not just the 16 on screen, because a row left at 0 would
         // consist of background pixels and be marked by the background write.
         for (uint8_t k = 0; k < 32; ++k) c.write_char(0x85, k, 0xFF);
         c.write_vdu(5, 0x85);
     },
     [](Crtc &c) { c.write_back(5, 0x07); }, {{5, 0}},
     [](Crtc &c) {
         EXPECT_EQ(c.cell(5).back, 0x07);
         EXPECT_EQ(c.cell(5).fore_cursor, 0x07);
     }},
    {"background marks rows with background pixels", [](Crtc &c) { c.write_vdu(5, 0x7F); },
     [](Crtc &c) { c.write_back(5, 0x07); }, {{5, ~rows_0_to_15}, {6, 0}}},
    {"a cell index wraps at 16384", none, [](Crtc &c) { c.write_vdu(0x4005, 0x41); },
     {{5, rows_0_to_15}}, [](Crtc &c) { EXPECT_EQ(c.cell(5).glyph, 0x41); }},
};

class Sy6545CacheWriter : public ::testing::TestWithParam<CacheCase> {};

TEST_P(Sy6545CacheWriter, MarksExactlyTheChangedLines) {
    const CacheCase &cc = GetParam();
    TempRom rom(test_rom_bytes());
    Crtc c(rom.path());
    ASSERT_EQ(c.init_result, 0);
    cc.setup(c);
    // Settling after setup drops the marks that setup made; without it they would be counted as
    // those of act.
    c.settle();
    cc.act(c);
    for (const auto &[index, mask] : cc.dirty) EXPECT_EQ(c.cell(index).dirty, mask) << "cell " << index;
    cc.also(c);
    EXPECT_EQ(c.strokes.size(), 0u);  // writers never draw
}

INSTANTIATE_TEST_SUITE_P(Writes, Sy6545CacheWriter, ::testing::ValuesIn(cache_cases), name_from_what());

TEST(Sy6545Cache, InitialCacheShowsGlyphZeroEverywhere) {
    Crtc c;
    sy6545_cell *expected = &c.cell(0);
    EXPECT_EQ(expected->prev, nullptr);
    unsigned count = 0;
    // Position n of the list must hold cell n, so the walk checks the initial order as well as the
    // membership. The count after the loop shows that the list did not end early.
    for (sy6545_cell *cell = c.glyph(0).cells; cell != nullptr; cell = cell->next, ++count) {
        ASSERT_EQ(cell, &c.cell(count));
        EXPECT_EQ(cell->dirty, 0xFFFFFFFFu);
        EXPECT_EQ(cell->fore, 0xFF);
        EXPECT_EQ(cell->back, 0);
        EXPECT_EQ(cell->fore_cursor, 0);
        EXPECT_EQ(cell->back_cursor, 0xFF);
    }
    EXPECT_EQ(count, sy6545_cell_count);
    EXPECT_EQ(c.glyph(1).cells, nullptr);
    EXPECT_EQ(c.glyph(65535).cells, nullptr);
}

TEST(Sy6545Cache, ListHeadAndOnlyCellLeaveCleanly) {
    Crtc c;
    c.write_vdu(7, 0x99);
    c.write_vdu(8, 0x99);  // list of 0x99: 8, 7
    EXPECT_EQ(c.glyph(0x99).cells, &c.cell(8));
    // Cell 8 is the head, so taking it out must make cell 7 the head and clear its prev link,
    // which pointed at cell 8.
    c.write_vdu(8, 0x00);
    EXPECT_EQ(c.glyph(0x99).cells, &c.cell(7));
    EXPECT_EQ(c.cell(7).prev, nullptr);
    EXPECT_EQ(c.cell(7).next, nullptr);
    // Cell 7 has no neighbours by now, so the list of 0x99 must become empty.
    c.write_vdu(7, 0x00);
    EXPECT_EQ(c.glyph(0x99).cells, nullptr);
    EXPECT_EQ(c.glyph(0).cells, &c.cell(7));  // back at the head of glyph 0's list
}

// After any sequence of screen writes every cell is in exactly the list of
// the glyph it shows, and every list is properly linked both ways.
TEST(Sy6545Cache, ListsStayConsistentUnderRandomWrites) {
    Crtc c;
    // A fixed seed repeats the same writes on each run. With 2048 cells and six glyphs the lists
    // grow long, so cells also leave from the middle, and some writes repeat the glyph already
    // shown.
    std::mt19937 random(1234);
    for (int i = 0; i < 20000; ++i)
        c.write_vdu(static_cast<uint16_t>(random() % 2048), static_cast<uint16_t>(random() % 6));
    std::vector<int> seen(sy6545_cell_count, 0);
    for (unsigned g = 0; g < 8; ++g) {
        const sy6545_cell *prev = nullptr;
        for (sy6545_cell *cell = c.glyph(g).cells; cell != nullptr; prev = cell, cell = cell->next) {
            // This check also ends a walk round a loop: the cell where the loop closes would be
            // reached from a second predecessor, which its prev link cannot match.
            ASSERT_EQ(cell->prev, prev);
            ASSERT_EQ(cell->glyph, g);
            ++seen[cell - &c.cell(0)];
        }
    }
    // A 0 here means a cell lost from the lists, a 2 means one linked twice. Cells from 2048 up
    // were not written and must still be in the list of glyph 0.
    for (unsigned i = 0; i < sy6545_cell_count; ++i) ASSERT_EQ(seen[i], 1) << "cell " << i;
}

}  // namespace
