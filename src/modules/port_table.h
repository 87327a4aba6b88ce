// A port table fired by a caller that writes the selector itself (the CPU
// with its address bus): the caller asks once whether a callback it fires is
// such a table, and then fires the target of a selector value at once, the
// very call the table's handler would make, without that handler and its
// read of the selector back.
#pragma once

#include <cstdint>

#include "modules/genmod.h"
#include "modules/modules.h"

// The targets of a port table and their arguments, by slot; null when the
// callback asked about is no such table.
struct table8mod_targets {
    module_fn *fns;
    module_data **args;
};

// The targets of the table, when `fn` with `arg` (a callback slot as wired)
// enters a port table through its 16-bit handler and the table's selector is
// `selector_cell`; otherwise null targets. The answer holds until the table's
// selector pin or the callback slot is wired again; rewiring a target is seen.
// Inline: a caller asks again each time it may have been wired anew.
inline table8mod_targets table8mod_direct_targets(module_fn fn, const module_data *arg,
                                                  const uint16_t *selector_cell) {
    if (fn != table8mod_branch16 || arg == nullptr || arg->pins16[table8mod_pin16_selector] != selector_cell)
        return {nullptr, nullptr};
    return {arg->callbacks + table8mod_cb_target, arg->callback_args + table8mod_cb_target};
}

// Fires the target that selector value `selector` chooses.
inline void table8mod_fire_target(const table8mod_targets &table, uint32_t selector) {
    const uint32_t slot = selector & 0xFFu;
    table.fns[slot](table.args[slot]);
}
