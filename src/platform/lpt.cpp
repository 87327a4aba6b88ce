/*
 * Turns printf patterns into device paths and drives what lies behind them: ppdev nodes register
 * by register through ioctls, printer nodes by single-byte writes. Two file-level pointers select
 * the patterns and the table of port functions. They are read again at each use, so a change
 * affects the next open but not descriptors already handed out. Searching for a port by its base
 * and opening it are separate steps, joined by the port index that both put into a pattern.
 */
#include "platform/lpt.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

const lpt_device_paths lpt_linux_paths = {
    "/dev/lp%d",
    "/dev/parport%d",
    "/proc/sys/dev/parport/parport%d/base-addr",
};

namespace {

const lpt_device_paths *device_paths = &lpt_linux_paths;
const lpt_port_ops *port_ops = &lpt_ppdev_ops;

// A pattern is used as a format: it must hold exactly one "%d" and no other "%".
bool pattern_is_safe(const char *pattern) {
    // "/dev/lp%d" passes; "%02d" fails because no 'd' follows the mark directly, and "%d%%" fails
    // on its second mark. Once mark[1] is 'd', mark + 2 is at worst the terminator, so the last
    // search stays inside the string.
    const char *mark = std::strchr(pattern, '%');
    return mark != nullptr && mark[1] == 'd' && std::strchr(mark + 2, '%') == nullptr;
}

int ppdev_open(int index) {
    char path[256];
    if (!lpt_device_path(device_paths->parport, index, path, sizeof path)) {
        errno = ENODEV;
        return -1;
    }
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    // ppdev refuses register access until the port is claimed, so a descriptor without a claim is
    // never returned.
    if (::ioctl(fd, PPCLAIM) != 0) {
        // close may overwrite errno, and the caller needs the reason the claim failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void ppdev_close(int handle) {
    ::ioctl(handle, PPRELEASE);
    ::close(handle);
}

int ppdev_write(int handle, unsigned long request, uint8_t value) {
    unsigned char byte = value;
    return ::ioctl(handle, request, &byte) == 0 ? 0 : -1;
}

int ppdev_read(int handle, unsigned long request, uint8_t *value) {
    unsigned char byte = 0;
    // On failure `*value` keeps what the caller had in it.
    if (::ioctl(handle, request, &byte) != 0) return -1;
    *value = byte;
    return 0;
}

int ppdev_write_data(int handle, uint8_t value) { return ppdev_write(handle, PPWDATA, value); }
int ppdev_write_control(int handle, uint8_t value) { return ppdev_write(handle, PPWCONTROL, value); }
int ppdev_read_data(int handle, uint8_t *value) { return ppdev_read(handle, PPRDATA, value); }
int ppdev_read_status(int handle, uint8_t *value) { return ppdev_read(handle, PPRSTATUS, value); }

}  // namespace

const lpt_port_ops lpt_ppdev_ops = {
    ppdev_open, ppdev_close, ppdev_write_data, ppdev_write_control, ppdev_read_data, ppdev_read_status,
};

void lpt_use_device_paths(const lpt_device_paths *paths) {
    device_paths = paths != nullptr ? paths : &lpt_linux_paths;
}

bool lpt_device_path(const char *pattern, int index, char *out, int out_size) {
    if (pattern == nullptr || !pattern_is_safe(pattern) || index < 0 || out_size <= 0) return false;
    // snprintf returns the length it wanted, without the terminator: "/dev/lp0" gives 8 and needs
    // an out_size of 9. After a false return `out` may hold a cut-off path.
    const int length = std::snprintf(out, static_cast<size_t>(out_size), pattern, index);
    return length > 0 && length < out_size;
}

int lpt_port_base(int index) {
    char path[256];
    if (!lpt_device_path(device_paths->base_addr, index, path, sizeof path)) return 0;
    FILE *file = std::fopen(path, "r");
    if (file == nullptr) return 0;
    // The file holds the base, then the base of the extended registers.
    long base = 0;
    // A file that begins with 888 gives 0x378. Text that is no number, or a value outside 16 bits,
    // becomes the same 0 as a missing file.
    if (std::fscanf(file, "%ld", &base) != 1 || base < 0 || base > 0xFFFF) base = 0;
    std::fclose(file);
    return static_cast<int>(base);
}

int lpt_port_with_base(int base) {
    // lpt_port_base answers 0 for an unknown port, so a search for 0 would match the first absent
    // one.
    if (base <= 0) return -1;
    for (int index = 0; index < lpt_max_parports; ++index) {
        if (lpt_port_base(index) == base) return index;
    }
    return -1;
}

void lpt_use_port_ops(const lpt_port_ops *ops) { port_ops = ops != nullptr ? ops : &lpt_ppdev_ops; }

const lpt_port_ops &lpt_port() { return *port_ops; }

int lpt_printer_open(int index) {
    char path[256];
    if (!lpt_device_path(device_paths->printer, index, path, sizeof path)) {
        errno = ENODEV;
        return -1;
    }
    // Never created: a missing device stays missing. Without blocking, so that
    // a printer that is off line cannot stop the emulation.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    // Initialise the printer; a stand-in that is no printer device refuses, which is fine.
    ::ioctl(fd, LPRESET);
    return fd;
}

int lpt_printer_write(int fd, uint8_t byte) {
    const ssize_t written = ::write(fd, &byte, 1);
    if (written == 1) return 1;
    // In these cases the byte was not taken, so the caller may offer the same one again.
    if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

void lpt_printer_close(int fd) {
    if (fd >= 0) ::close(fd);
}
