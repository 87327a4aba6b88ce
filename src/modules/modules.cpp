/*
 * Builds and frees the records that all module kinds share. A record is made in two stages, first
 * the variables and strings, then the modules, pins, handlers and callbacks, so that a kind can
 * let its variables decide the sizes of the second stage; gen_module_data runs both at once. Pins
 * start out pointing at shared dummy cells, and handlers and callbacks at an empty function, so an
 * unwired slot can be used without a null test. Freeing copes with records that are only partly
 * built.
 */
#include "modules/modules.h"

#include <cstdlib>

#include "modules/configer.h"

// One cell per width serves every unwired pin, so a value written through one such pin can be read
// back through another.
uint8_t global_8dummyvar = 0;
uint16_t global_16dummyvar = 0;
uint32_t global_32dummyvar = 0;
uint8_t *const global_8dummyptr = &global_8dummyvar;
uint16_t *const global_16dummyptr = &global_16dummyvar;
uint32_t *const global_32dummyptr = &global_32dummyvar;
const char global_strdummy[4] = {0, 0, 0, 0};

// Must not touch its argument, since an unwired callback slot passes null.
void global_nothingfn(module_data *) {}

namespace {

// Allocates `count` zeroed entries, or gives null for a count of zero.
// Sets `failed` when memory runs out.
template <typename T>
T *alloc_array(uint64_t count, bool &failed) {
    // Null is also the normal result for a count of zero, so callers must test `failed` and not
    // the pointer. Once it is set, later calls allocate nothing, and one test after a run of calls
    // is enough.
    if (count == 0 || failed) return nullptr;
    T *array = static_cast<T *>(std::calloc(count, sizeof(T)));
    if (array == nullptr) failed = true;
    return array;
}

template <typename T>
void fill(T *array, uint64_t count, T value) {
    for (uint64_t i = 0; i < count; ++i) array[i] = value;
}

module_data *new_record(const char *name, int is_clocked) {
    // Zeroed memory makes every array pointer null, which lets free_module_data run on a record at
    // any stage of building.
    auto *record = static_cast<module_data *>(std::calloc(1, sizeof(module_data)));
    if (record == nullptr) return nullptr;
    // Only the pointer is kept, so the name must outlive the record.
    record->name = name;
    record->is_clocked = is_clocked;
    record->settings = default_setdat;
    return record;
}

// Variables of a new record are 0: the shared dummy cells may hold anything
// by the time a record is made, and a kind's defaults must not depend on that.
bool add_var_arrays(module_data *record, uint64_t n8, uint64_t n16, uint64_t n32, uint64_t nstrs) {
    bool failed = false;
    record->num_vars8 = n8;
    record->num_vars16 = n16;
    record->num_vars32 = n32;
    record->num_strs = nstrs;
    record->vars8 = alloc_array<uint8_t>(n8, failed);
    record->vars16 = alloc_array<uint16_t>(n16, failed);
    record->vars32 = alloc_array<uint32_t>(n32, failed);
    record->strs = alloc_array<const char *>(nstrs, failed);
    if (failed) return false;
    fill<const char *>(record->strs, nstrs, global_strdummy);
    return true;
}

}  // namespace

module_data *gen_module_data_varonly(const char *name, int is_clocked, uint64_t num_vars8, uint64_t num_vars16,
                                     uint64_t num_vars32, uint64_t num_strs) {
    module_data *record = new_record(name, is_clocked);
    if (record == nullptr) return nullptr;
    if (!add_var_arrays(record, num_vars8, num_vars16, num_vars32, num_strs)) {
        // The arrays that did succeed are freed along with the record, so the caller gets either a
        // whole first stage or nothing.
        free_module_data(record);
        std::free(record);
        return nullptr;
    }
    return record;
}

module_data *gen_module_data_nonvaronly(module_data *record, uint64_t num_mods, uint64_t num_pins8,
                                        uint64_t num_pins16, uint64_t num_pins32, uint64_t num_handlers,
                                        uint64_t num_callbacks) {
    if (record == nullptr) return nullptr;
    bool failed = false;
    // Meant to run once per record: the array pointers below are replaced without freeing earlier
    // ones.
    record->num_mods = num_mods;
    record->num_pins8 = num_pins8;
    record->num_pins16 = num_pins16;
    record->num_pins32 = num_pins32;
    record->num_handlers = num_handlers;
    record->num_callbacks = num_callbacks;
    record->mods = alloc_array<module_data *>(num_mods, failed);
    record->pins8 = alloc_array<uint8_t *>(num_pins8, failed);
    record->pins16 = alloc_array<uint16_t *>(num_pins16, failed);
    record->pins32 = alloc_array<uint32_t *>(num_pins32, failed);
    record->handlers = alloc_array<module_fn>(num_handlers, failed);
    record->callbacks = alloc_array<module_fn>(num_callbacks, failed);
    record->callback_args = alloc_array<module_data *>(num_callbacks, failed);
    // Unlike the first stage, this one frees nothing on failure. The record still belongs to the
    // caller, who must free it with the arrays already made.
    if (failed) return nullptr;
    // Module pointers and callback arguments get no filler and stay null until they are wired.
    fill<uint8_t *>(record->pins8, num_pins8, global_8dummyptr);
    fill<uint16_t *>(record->pins16, num_pins16, global_16dummyptr);
    fill<uint32_t *>(record->pins32, num_pins32, global_32dummyptr);
    // Handlers start as the empty function too, so a slot a kind forgets is harmless.
    fill<module_fn>(record->handlers, num_handlers, global_nothingfn);
    fill<module_fn>(record->callbacks, num_callbacks, global_nothingfn);
    return record;
}

module_data *gen_module_data(const char *name, int is_clocked, uint64_t num_vars8, uint64_t num_vars16,
                             uint64_t num_vars32, uint64_t num_strs, uint64_t num_mods, uint64_t num_pins8,
                             uint64_t num_pins16, uint64_t num_pins32, uint64_t num_handlers,
                             uint64_t num_callbacks) {
    module_data *record = gen_module_data_varonly(name, is_clocked, num_vars8, num_vars16, num_vars32, num_strs);
    if (record == nullptr) return nullptr;
    if (gen_module_data_nonvaronly(record, num_mods, num_pins8, num_pins16, num_pins32, num_handlers,
                                   num_callbacks) == nullptr) {
        // The record was made in this function and nobody else holds it yet, so it is freed here
        // when the second stage fails.
        free_module_data(record);
        std::free(record);
        return nullptr;
    }
    return record;
}

void free_module_data(module_data *record) {
    if (record == nullptr) return;
    // free accepts null, so arrays of count zero need no test.
    std::free(record->vars8);
    std::free(record->vars16);
    std::free(record->vars32);
    std::free(record->strs);
    std::free(record->mods);
    std::free(record->pins8);
    std::free(record->pins16);
    std::free(record->pins32);
    std::free(record->handlers);
    std::free(record->callbacks);
    std::free(record->callback_args);
    // Clearing the pointers makes a second call harmless. The counts keep their old values, so the
    // record must not be used by count after this. private_data is left to the kind's own remove.
    record->vars8 = nullptr;
    record->vars16 = nullptr;
    record->vars32 = nullptr;
    record->strs = nullptr;
    record->mods = nullptr;
    record->pins8 = nullptr;
    record->pins16 = nullptr;
    record->pins32 = nullptr;
    record->handlers = nullptr;
    record->callbacks = nullptr;
    record->callback_args = nullptr;
}

void free_module_record(module_data *record) {
    free_module_data(record);
    std::free(record);
}
