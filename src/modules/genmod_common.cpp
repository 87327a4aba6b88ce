/*
 * Makes an empty string on the heap for the caller to own, and copies handler lists into records.
 */
#include "modules/genmod_common.h"

#include <cstdlib>

namespace genmod {

char *empty_text() {
    char *text = static_cast<char *>(std::malloc(1));
    if (text != nullptr) text[0] = '\0';
    return text;
}

bool fill_handlers(module_data *record, const module_fn *list, uint64_t count) {
    // Checked before the first write, so a refused record keeps its handlers unchanged.
    if (record->handlers == nullptr || record->num_handlers < count) return false;
    for (uint64_t i = 0; i < count; ++i) record->handlers[i] = list[i];
    return true;
}

}  // namespace genmod
