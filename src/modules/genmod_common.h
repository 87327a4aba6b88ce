// Helpers shared by the sources of the generic module kinds.
#pragma once

#include <cstdint>
#include <type_traits>

#include "modules/genmod.h"

namespace genmod {

// The cell type of a width in bits.
template <int W>
using cell_t = std::conditional_t<W == 8, uint8_t, std::conditional_t<W == 16, uint16_t, uint32_t>>;

// Index 0, 1, 2 of a width 8, 16, 32 (the order of per-width slots).
template <int W>
constexpr int width_index = W == 8 ? 0 : (W == 16 ? 1 : 2);

template <int W>
inline cell_t<W> **pins(module_data *record) {
    if constexpr (W == 8) return record->pins8;
    else if constexpr (W == 16) return record->pins16;
    else return record->pins32;
}

template <int W>
inline uint64_t num_pins(const module_data *record) {
    if constexpr (W == 8) return record->num_pins8;
    else if constexpr (W == 16) return record->num_pins16;
    else return record->num_pins32;
}

template <int W>
inline cell_t<W> *vars(module_data *record) {
    if constexpr (W == 8) return record->vars8;
    else if constexpr (W == 16) return record->vars16;
    else return record->vars32;
}

// The cell that pin `slot` of width W points at.
template <int W>
inline cell_t<W> &cell(module_data *record, int slot) {
    return *pins<W>(record)[slot];
}

// A newly allocated empty text, or null when memory runs out.
char *empty_text();

// Fills the handler slots 0.. of a record from a list; false when the record
// has fewer slots than the list.
bool fill_handlers(module_data *record, const module_fn *list, uint64_t count);

template <uint64_t N>
inline bool fill_handlers(module_data *record, const module_fn (&list)[N]) {
    return fill_handlers(record, list, N);
}

// init of a kind whose record is complete after alloc: fills the handlers; 0 on success.
template <uint64_t N>
inline int init_handlers(module_data *record, const module_fn (&list)[N]) {
    return record != nullptr && fill_handlers(record, list, N) ? 0 : 1;
}

}  // namespace genmod

// go, stop and cycle of a kind that does nothing there, a remove that frees
// only the record, and an empty description.
#define GENMOD_DEFINE_PLAIN_LIFECYCLE(kind)                              \
    void kind##_go(module_data *) {}                                     \
    void kind##_stop(module_data *) {}                                   \
    void kind##_cycle(module_data *, uint16_t, uint8_t, int) {}          \
    void kind##_remove(module_data *record) { free_module_record(record); } \
    char *kind##_getinf(module_data *) { return genmod::empty_text(); }
