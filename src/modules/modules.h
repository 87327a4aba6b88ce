// The module record shared by every emulated part, its constructors and the
// shared dummy cells that unwired pins and callback slots point at.
#pragma once

#include <cassert>
#include <cstdint>

struct module_data;
struct setdat;

// Every handler and every callback has this type.
using module_fn = void (*)(module_data *);

struct module_data {
    uint8_t *vars8;
    uint16_t *vars16;
    uint32_t *vars32;
    const char **strs;
    module_data **mods;
    uint8_t **pins8;
    uint16_t **pins16;
    uint32_t **pins32;
    module_fn *handlers;
    module_fn *callbacks;
    module_data **callback_args;

    uint64_t num_vars8;
    uint64_t num_vars16;
    uint64_t num_vars32;
    uint64_t num_strs;
    uint64_t num_mods;
    uint64_t num_pins8;
    uint64_t num_pins16;
    uint64_t num_pins32;
    uint64_t num_handlers;
    uint64_t num_callbacks;

    int32_t is_clocked;
    const char *name;
    setdat *settings;
    void *private_data;
};

extern uint8_t global_8dummyvar;
extern uint16_t global_16dummyvar;
extern uint32_t global_32dummyvar;
extern uint8_t *const global_8dummyptr;
extern uint16_t *const global_16dummyptr;
extern uint32_t *const global_32dummyptr;
extern const char global_strdummy[4];

void global_nothingfn(module_data *record);

module_data *gen_module_data(const char *name, int is_clocked, uint64_t num_vars8, uint64_t num_vars16,
                             uint64_t num_vars32, uint64_t num_strs, uint64_t num_mods, uint64_t num_pins8,
                             uint64_t num_pins16, uint64_t num_pins32, uint64_t num_handlers,
                             uint64_t num_callbacks);
module_data *gen_module_data_varonly(const char *name, int is_clocked, uint64_t num_vars8, uint64_t num_vars16,
                                     uint64_t num_vars32, uint64_t num_strs);
module_data *gen_module_data_nonvaronly(module_data *record, uint64_t num_mods, uint64_t num_pins8,
                                        uint64_t num_pins16, uint64_t num_pins32, uint64_t num_handlers,
                                        uint64_t num_callbacks);
void free_module_data(module_data *record);
// Frees the arrays and then the record's own block; every kind's remove ends with it.
void free_module_record(module_data *record);

// Fires callback slot `slot` of `record`: one indirect call; the slot is
// checked in debug builds only.
inline void fire_callback(module_data *record, uint64_t slot) {
    assert(slot < record->num_callbacks);
    record->callbacks[slot](record->callback_args[slot]);
}

// Wires callback slot `slot` of `from` to handler `handler` of `to`.
inline void wire_callback(module_data *from, uint64_t slot, module_data *to, uint64_t handler) {
    assert(slot < from->num_callbacks && handler < to->num_handlers);
    from->callbacks[slot] = to->handlers[handler];
    from->callback_args[slot] = to;
}

// Wires callback slot `slot` of `from` to a host hook that ignores its argument.
inline void wire_hook(module_data *from, uint64_t slot, module_fn hook) {
    assert(slot < from->num_callbacks);
    from->callbacks[slot] = hook;
    from->callback_args[slot] = nullptr;
}

// Declares the seven lifecycle functions of a module kind: kind_alloc,
// kind_init, kind_go, kind_stop, kind_remove, kind_cycle and kind_getinf.
#define MODULE_DECLARE_LIFECYCLE(kind)                                                \
    module_data *kind##_alloc(const char *name);                                      \
    int kind##_init(module_data *record);                                             \
    void kind##_go(module_data *record);                                              \
    void kind##_stop(module_data *record);                                            \
    void kind##_remove(module_data *record);                                          \
    void kind##_cycle(module_data *record, uint16_t count, uint8_t division, int sync); \
    char *kind##_getinf(module_data *record);
