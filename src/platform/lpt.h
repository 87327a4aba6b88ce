// The PC's printer ports on Linux, in place of the BIOS and direct port I/O.
// A parallel port is reached register by register through ppdev
// ("/dev/parport0", ...) and found by its I/O base; printer n (LPT n + 1)
// is the printer device that takes whole bytes ("/dev/lp0", ...). Nothing
// here touches I/O ports directly.
//
// Tests point the device paths at stand-ins (plain files, FIFOs) and may
// replace the register-level port by a table of functions of their own.
#pragma once

#include <cstdint>

// LPT1 to LPT4.
constexpr int lpt_num_ports = 4;
// Parallel ports searched for a given I/O base.
constexpr int lpt_max_parports = 8;

// printf patterns with one %d (the port index, 0 for LPT1): the printer
// device, the ppdev device, and the kernel's file that holds a port's I/O base.
struct lpt_device_paths {
    const char *printer;
    const char *parport;
    const char *base_addr;
};
extern const lpt_device_paths lpt_linux_paths;
// Null puts back the Linux paths. The patterns are kept, not copied.
void lpt_use_device_paths(const lpt_device_paths *paths);
// The path of device `index` by one of the patterns; false when it does not fit.
bool lpt_device_path(const char *pattern, int index, char *out, int out_size);

// The I/O base of parallel port `index` as the kernel reports it; 0 when unknown.
int lpt_port_base(int index);
// The index of the parallel port at I/O base `base`; -1 when there is none.
int lpt_port_with_base(int base);

// Register-level access to a parallel port. Registers as on the PC: data;
// status (bit 7 inverted busy, bit 6 acknowledge, 0 while acknowledging);
// control (bit 0 strobe asserted, bit 2 0 = reset asserted, bit 3 select asserted).
// Each returns 0, or -1 with errno set.
struct lpt_port_ops {
    int (*open)(int index);  // opens and claims the port; a handle >= 0, or -1
    void (*close)(int handle);
    int (*write_data)(int handle, uint8_t value);
    int (*write_control)(int handle, uint8_t value);
    int (*read_data)(int handle, uint8_t *value);
    int (*read_status)(int handle, uint8_t *value);
};
// ppdev on the parport device path.
extern const lpt_port_ops lpt_ppdev_ops;
// The ops in use; null puts back ppdev.
void lpt_use_port_ops(const lpt_port_ops *ops);
const lpt_port_ops &lpt_port();

// The printer device, which takes whole bytes and never blocks the caller.
// Opens printer `index` and initialises it; a descriptor, or -1 with errno set.
int lpt_printer_open(int index);
// 1 when the byte was taken, 0 when the printer is busy (try again later),
// -1 with errno set when the write failed.
int lpt_printer_write(int fd, uint8_t byte);
void lpt_printer_close(int fd);
