// The program's phases: creation, parameters, initialisation, wiring and
// power-on of a netlist, its shut-down, and the program entry.
#pragma once

#include <cstddef>

#include "modules/modules.h"

// The lifecycle functions of one kind, as the start-up phases call them.
struct kind_functions {
    module_data *(*alloc)(const char *name);
    int (*init)(module_data *record);
    void (*go)(module_data *record);
    void (*stop)(module_data *record);
    void (*remove)(module_data *record);
};

// One instance of the netlist: where its record lives, the name of that
// variable, the name given at creation, its kind.
struct netlist_instance {
    module_data **record;
    const char *role;
    const char *name;
    const kind_functions *kind;
};

// What main needs of a machine: its instances in the order of kinds, the
// phases that set parameters and wire, the loop, and the timer service.
struct machine_netlist {
    const netlist_instance *instances;
    size_t instance_count;
    void (*set_parameters)(const char *control_file);
    void (*wire)();
    void (*run)();
    int (*install_timer)(void (*callback)(), long pc_ticks);
    void (*remove_timer)(void (*callback)());
};

// Exit codes of the program.
enum : int {
    exit_normal = 0,
    exit_control_file = 1,
    exit_usage = 2,
    exit_alloc_failed = 10,
    exit_init_failed = 11,
    exit_throttle_timer_failed = 14,
    exit_overlook_timer_failed = 15,
};

// Creation, parameters, initialisation, wiring and power-on of every
// instance; returns exit_normal or the exit code of the failure, after naming
// the instance that failed and removing every instance it created. When the
// power was switched off during initialisation (a stop signal while the
// banner waits), nothing is powered on.
int zezi_start(const machine_netlist &machine, const char *control_file);
// Stops and then removes every instance.
void zezi_shutdown(const machine_netlist &machine);

// Runs the program's phases on `machine`; returns the exit code.
int zezi_main(int argc, char **argv, const machine_netlist &machine);
