// The screen-cell and glyph cache: the controller's own copy of what the
// screen, colour and PCG memories show, with a dirty bit per cell scan line.
#include <cstdlib>

#include "video/sy6545.h"

namespace {

// The netlist keeps cell indexes and glyph rows in range; masking keeps a
// stray value inside the tables all the same.
constexpr uint16_t cell_mask = sy6545_cell_count - 1;
constexpr uint8_t row_mask = sy6545_glyph_rows - 1;

sy6545_cell &cell_at(module_data *record, uint64_t pin) {
    return sy6545_state_of(record)->cell_table[*record->pins16[pin] & cell_mask];
}

sy6545_glyph &glyph_of(module_data *record, const sy6545_cell &cell) {
    return sy6545_state_of(record)->glyph_table[cell.glyph];
}

void unlink(sy6545_glyph &glyph, sy6545_cell &cell) {
    if (cell.prev != nullptr)
        cell.prev->next = cell.next;
    else
        glyph.cells = cell.next;
    if (cell.next != nullptr) cell.next->prev = cell.prev;
}

void link_at_head(sy6545_glyph &glyph, sy6545_cell &cell) {
    cell.prev = nullptr;
    cell.next = glyph.cells;
    if (glyph.cells != nullptr) glyph.cells->prev = &cell;
    glyph.cells = &cell;
}

// Marks every row of the cell's glyph that the predicate picks.
template <typename Pick>
void mark_rows(sy6545_cell &cell, const sy6545_glyph &glyph, Pick pick) {
    for (unsigned k = 0; k < sy6545_glyph_rows; ++k)
        if (pick(glyph.rows[k])) cell.dirty |= 1u << k;
}

}  // namespace

int sy6545_cache_alloc(sy6545_state *state) {
    state->cell_table = static_cast<sy6545_cell *>(std::calloc(sy6545_cell_count, sizeof(sy6545_cell)));
    if (state->cell_table == nullptr) return sy6545_init_no_cell_table;
    state->glyph_table = static_cast<sy6545_glyph *>(std::calloc(sy6545_glyph_count, sizeof(sy6545_glyph)));
    if (state->glyph_table == nullptr) return sy6545_init_no_glyph_table;
    return sy6545_init_ok;
}

void sy6545_cache_link(sy6545_state *state) {
    sy6545_cell *cells = state->cell_table;
    for (uint32_t i = 0; i < sy6545_cell_count; ++i) {
        sy6545_cell &cell = cells[i];
        cell.glyph = 0;
        cell.fore = 0xFF;
        cell.fore_cursor = 0;
        cell.back = 0;
        cell.back_cursor = 0xFF;
        cell.dirty = 0xFFFFFFFFu;
        cell.prev = i == 0 ? nullptr : &cells[i - 1];
        cell.next = i + 1 == sy6545_cell_count ? nullptr : &cells[i + 1];
    }
    for (uint32_t g = 0; g < sy6545_glyph_count; ++g) state->glyph_table[g].cells = nullptr;
    state->glyph_table[0].cells = &cells[0];
}

void sy6545_cache_free(sy6545_state *state) {
    std::free(state->cell_table);
    std::free(state->glyph_table);
    state->cell_table = nullptr;
    state->glyph_table = nullptr;
}

void sy6545_write_char_mem(module_data *record) {
    sy6545_glyph &glyph = sy6545_state_of(record)->glyph_table[*record->pins16[sy6545_pin16_char_mem_glyph]];
    const uint8_t row = *record->pins8[sy6545_pin8_char_mem_line] & row_mask;
    const uint16_t value = *record->pins16[sy6545_pin16_char_mem_pixels];
    if (value == glyph.rows[row]) return;
    glyph.rows[row] = static_cast<uint8_t>(value);
    for (sy6545_cell *cell = glyph.cells; cell != nullptr; cell = cell->next) cell->dirty |= 1u << row;
}

void sy6545_write_vdu_mem(module_data *record) {
    sy6545_cell &cell = cell_at(record, sy6545_pin16_vdu_mem_cell);
    const uint16_t new_glyph = *record->pins16[sy6545_pin16_vdu_mem_glyph];
    if (new_glyph == cell.glyph) return;
    sy6545_glyph &old_rows = glyph_of(record, cell);
    sy6545_glyph &new_rows = sy6545_state_of(record)->glyph_table[new_glyph];
    for (unsigned k = 0; k < sy6545_glyph_rows; ++k)
        if (old_rows.rows[k] != new_rows.rows[k]) cell.dirty |= 1u << k;
    unlink(old_rows, cell);
    cell.glyph = new_glyph;
    link_at_head(new_rows, cell);
}

namespace {

// A colour writer: stores the colour and its cursor twin, then marks the rows
// that show pixels of that colour (rows that are not all of the other one).
template <uint8_t sy6545_cell::*Colour, uint8_t sy6545_cell::*CursorTwin, uint8_t OtherOnly>
void write_colour(module_data *record, uint64_t cell_pin, uint64_t value_pin) {
    sy6545_cell &cell = cell_at(record, cell_pin);
    const uint16_t value = *record->pins16[value_pin];
    if (value == cell.*Colour) return;
    cell.*Colour = cell.*CursorTwin = static_cast<uint8_t>(value);
    mark_rows(cell, glyph_of(record, cell), [](uint8_t pixels) { return pixels != OtherOnly; });
}

}  // namespace

void sy6545_write_fore_colour(module_data *record) {
    write_colour<&sy6545_cell::fore, &sy6545_cell::back_cursor, 0x00>(record, sy6545_pin16_fore_colour_cell,
                                                                      sy6545_pin16_fore_colour_value);
}

void sy6545_write_back_colour(module_data *record) {
    write_colour<&sy6545_cell::back, &sy6545_cell::fore_cursor, 0xFF>(record, sy6545_pin16_back_colour_cell,
                                                                      sy6545_pin16_back_colour_value);
}
