#include "machine/zezi.h"

#include <cerrno>
#include <cstdio>

#include "machine/zezi_timing.h"
#include "modules/beefile.h"
#include "modules/configer.h"
#include "platform/console.h"
#include "platform/signals.h"

namespace {
constexpr auto relaxed = std::memory_order_relaxed;

template <typename Phase>
void for_each_instance(const machine_netlist &machine, Phase phase) {
    for (size_t i = 0; i < machine.instance_count; ++i) phase(machine.instances[i]);
}

// Names an instance in a message: its variable, and the name it was created
// with when it has one.
void print_instance(const netlist_instance &instance) {
    std::fputs(instance.role, stderr);
    if (instance.name != nullptr && instance.name[0] != '\0') std::fprintf(stderr, " (%s)", instance.name);
}

// Removes the first `count` instances in the start-up order and clears their
// variables.
void remove_instances(const machine_netlist &machine, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const netlist_instance &instance = machine.instances[i];
        instance.kind->remove(*instance.record);
        *instance.record = nullptr;
    }
}

}  // namespace

int zezi_start(const machine_netlist &machine, const char *control_file) {
    for (size_t i = 0; i < machine.instance_count; ++i) {
        const netlist_instance &instance = machine.instances[i];
        *instance.record = instance.kind->alloc(instance.name);
        if (*instance.record == nullptr) {
            std::fputs("Creating ", stderr);
            print_instance(instance);
            std::fputs(" failed.\n", stderr);
            remove_instances(machine, i);
            return exit_alloc_failed;
        }
    }
    machine.set_parameters(control_file);
    for (size_t i = 0; i < machine.instance_count; ++i) {
        const netlist_instance &instance = machine.instances[i];
        const int code = instance.kind->init(*instance.record);
        if (code != 0) {
            std::fputs("Initialising ", stderr);
            print_instance(instance);
            std::fprintf(stderr, " failed with code %d.\n", code);
            remove_instances(machine, machine.instance_count);
            return exit_init_failed;
        }
    }
    machine.wire();
    // A stop asked while start-up waited (at the banner, say) powers nothing on.
    if (zezi_power_flag.load(relaxed) == 0) return exit_normal;
    for_each_instance(machine, [](const netlist_instance &instance) { instance.kind->go(*instance.record); });
    return exit_normal;
}

void zezi_shutdown(const machine_netlist &machine) {
    for_each_instance(machine, [](const netlist_instance &instance) { instance.kind->stop(*instance.record); });
    remove_instances(machine, machine.instance_count);
}

int zezi_main(int argc, char **argv, const machine_netlist &machine) {
    // First of all: a descriptor left closed would go to the next file or
    // connection opened, the display's say, and the messages into it.
    console_open_missing_standard_streams();
    // Interrupt-time code needs no locking here: the callbacks run on a
    // thread of their own and share only atomics with the loop.
    if (argc > 2) {
        std::puts("Usage: kelvane {control_file}");
        return exit_usage;
    }
    const char *control_file = argc == 2 ? argv[1] : "kelvane.ini";

    // Before the control file is read, so that a stop signal ends the reading
    // of even a huge one; and before the start, so that the windowing library
    // keeps these as the handlers to give back when it shuts down. Again after
    // the start, to replace its own.
    signals_install(&zezi_power_flag);
    const int config_result = zezi_read_timing_settings(control_file);
    if (config_result == config_stopped) return signals_exit_code();
    if (config_result != 0) {
        const int reason = errno;
        std::printf("Control file %s reports error %d.\n", control_file, config_result);
        std::fflush(stdout);
        if (config_result == config_cannot_open)
            std::fprintf(stderr, "Control file %s cannot be opened: %s.\n", control_file, pc_fopen_failure_text(reason));
        return exit_control_file;
    }

    const int start_result = zezi_start(machine, control_file);
    if (start_result != exit_normal) return start_result;
    signals_install(&zezi_power_flag);
    if (zezi_power_flag.load(relaxed) == 0) {
        zezi_shutdown(machine);
        return signals_exit_code();
    }

    const long throttle_ticks = static_cast<long>(timer_period_x.load(relaxed) / 1000000u) * pc_ticks_per_ms;
    if (machine.install_timer(speed_throttle, throttle_ticks) != 0) {
        zezi_shutdown(machine);
        return exit_throttle_timer_failed;
    }
    if (machine.install_timer(overlook_timer, overlook_timer_ticks) != 0) {
        machine.remove_timer(speed_throttle);
        zezi_shutdown(machine);
        return exit_overlook_timer_failed;
    }

    machine.run();

    machine.remove_timer(overlook_timer);
    machine.remove_timer(speed_throttle);
    zezi_shutdown(machine);
    const int outside_stop = signals_exit_code();
    return outside_stop != 0 ? outside_stop : exit_normal;
}
