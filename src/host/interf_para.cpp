/*
 * Emulates the device on the machine's parallel port: a PC port driven directly, an output file, a
 * sink, an input file, a PC printer, or nothing. The set_mode functions first disconnect, then
 * open their device and set the mode once it is ready, so a failure leaves the port unconnected.
 * interf_para_data_written reacts to the machine's data and ready pins, and interf_para_pass_step
 * counts clocks to answer with the strobe pin. Outside direct mode the state goes from idle to
 * waiting to strobe low and back; direct mode polls the real port instead. Failures go through
 * report, which keeps the last message.
 */
#include "host/interf_para.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "host/interf.h"
#include "host/interf_steps.h"
#include "modules/beefile.h"
#include "platform/lpt.h"

int interf_para_lptnum;
int interf_para_lptport;
int interf_para_sim_pulse;
int interf_para_pulse_len;
// This and the next two times are counted in the clocks handed to interf_para_pass_step, while the
// read granularity counts calls of it.
uint32_t interf_para_responsetime_out;
uint32_t interf_para_responsetime_in;
uint32_t interf_para_strobe_time;
uint32_t interf_para_readgranularity;

// One list builds both the settings table and the default assignments in interf_para_reset_state,
// so a setting added here gets both.
#define INTERF_PARA_SETTINGS(X)                                                                         \
    X("pc_lpt_num", interf_para_lptnum, setdat_int, 0, 255, 1)                                          \
    X("pc_lpt_port", interf_para_lptport, setdat_int, 0, 65535, 0)                                      \
    X("simulate_lpt_pulse", interf_para_sim_pulse, setdat_int, 0, 1, 1)                                 \
    X("pc_lpt_pulse_len", interf_para_pulse_len, setdat_int, 0, 1024, 2)                                \
    X("Parallel_response_time_out", interf_para_responsetime_out, setdat_uint32, 0, 65535, 5)           \
    X("Parallel_response_time_in", interf_para_responsetime_in, setdat_uint32, 0, 4294967295LL, 500000) \
    X("Parallel_strobe_time", interf_para_strobe_time, setdat_uint32, 0, 1024, 15)                      \
    X("Parallel_read_granularity", interf_para_readgranularity, setdat_uint32, 1, 1024, 50)
setdat interf_para_setdat[] = {INTERF_PARA_SETTINGS(INTERF_SETDAT_ENTRY){}};

int interf_para_mode = interf_para_mode_unconnected;
int interf_para_state = interf_para_idle;
uint64_t interf_para_cycle_cnt = 0;
FILE *interf_para_dest_fp = nullptr;
FILE *interf_para_src_fp = nullptr;
char interf_para_filename_dest[interf_para_filename_size + 1];
char interf_para_filename_src[interf_para_filename_size + 1];
uint32_t interf_para_upstat_cnt = 0;
// Set when the simulated pulse for the present high level of ready has been sent, and cleared when
// a write finds ready low, so a level held high gives one pulse.
int interf_para_havepulsed = 0;
int interf_para_havestrobed = 0;
int interf_para_trigpulsecnt = 0;

namespace {

// The PC side of the modes that reach a device.
int port_handle = -1;   // direct mode: the claimed parallel port
int printer_fd = -1;    // printer-device mode
int printer_held = -1;  // printer-device mode: the byte a busy printer has not taken yet, or -1
// Input mode: the file's next byte, read ahead so that its end is known before
// the machine asks for a byte that is not there; EOF when none is left.
int src_next = EOF;

char error_text[512];

int reset_held = 0;

void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Each report replaces the one before and is cut to 511 characters, so where several can occur the
// most telling one has to come last.
void report(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(error_text, sizeof error_text, format, args);
    va_end(args);
    std::fprintf(stderr, "Vantroop: %s\n", error_text);
}

// Port A's pins; with no instance, nothing is connected.
uint8_t pin(uint64_t slot) { return interf_indir != nullptr ? *interf_indir->pins8[slot] : 0; }

void strobe(uint8_t level) {
    if (interf_indir == nullptr) return;
    *interf_indir->pins8[interf_pin8_para_strb] = level;
    fire_callback(interf_indir, interf_cb_para_strobe);
}

// The printer and port numbers that work: LPT1 to LPT4.
int printer_index() {
    if (interf_para_lptnum < 1) return 0;
    if (interf_para_lptnum > lpt_num_ports) return lpt_num_ports - 1;
    return interf_para_lptnum - 1;
}

// A printer strobe pulse must end by itself, so it lasts at least one sync point.
int pulse_length() { return interf_para_pulse_len < 1 ? 1 : interf_para_pulse_len; }

// Starts a new output mode in waiting if ready is already high, so the machine gets its strobe;
// from idle it would need another interf_para_data_written call.
int ardy_state() { return pin(interf_pin8_para_rdy) != 0 ? interf_para_waiting : interf_para_idle; }

void take_src_byte() {
    src_next = pc_fgetc(interf_para_src_fp);
    if (src_next == EOF && std::ferror(interf_para_src_fp))
        report("Reading the printer input file failed: %s.", std::strerror(errno));
}

void close_devices() {
    if (interf_para_dest_fp != nullptr) {
        if (pc_fclose(interf_para_dest_fp) != 0)
            report("Writing the printer output file failed: %s.", std::strerror(errno));
        interf_para_dest_fp = nullptr;
    }
    if (interf_para_src_fp != nullptr) pc_fclose(interf_para_src_fp);
    interf_para_src_fp = nullptr;
    src_next = EOF;
    if (port_handle >= 0) lpt_port().close(port_handle);
    port_handle = -1;
    lpt_printer_close(printer_fd);
    printer_fd = -1;
    printer_held = -1;
    interf_para_trigpulsecnt = 0;
}

// A failure while the machine prints: told, and the port is unconnected, so
// that the machine sees no printer rather than one that loses its bytes.
void fail_while_printing(const char *what) {
    // Saved first, since closing and disconnecting may overwrite errno before the message is made.
    const int error = errno;
    // The failed stream is dropped without a second report of its own.
    if (interf_para_dest_fp != nullptr) pc_fclose(interf_para_dest_fp);
    interf_para_dest_fp = nullptr;
    interf_para_disconnect();
    // Comes last, so this message replaces one that the disconnect may have left.
    report("%s: %s; the printer port is now unconnected.", what, std::strerror(error));
}

// Direct mode: one register access, or a report and the port disconnected.
bool port_ok(int result, const char *what) {
    // False means the port handle is closed and the mode changed, so the caller has to return
    // without touching the port again.
    if (result == 0) return true;
    fail_while_printing(what);
    return false;
}

// --- data from the machine, per mode ---

void direct_data_written() {
    const uint8_t ardy = pin(interf_pin8_para_wr_rdy);
    // Data goes out before control, so the printer finds the byte in place when the strobe comes.
    if (!port_ok(lpt_port().write_data(port_handle, pin(interf_pin8_para_wr_data)), "Writing the parallel port failed"))
        return;
    uint8_t control = interf_para_ctrl_idle;
    // Without simulated pulses the strobe simply follows ready. With them, ready going high starts
    // one pulse: a length of 2 sets the counter to 2, and direct_pass returns the line to idle on
    // the second sync pass.
    if (interf_para_sim_pulse == 0) {
        control = ardy != 0 ? interf_para_ctrl_strobe : interf_para_ctrl_idle;
    } else if (ardy == 0) {
        interf_para_havepulsed = 0;
    } else if (interf_para_havepulsed == 0) {
        control = interf_para_ctrl_strobe;
        interf_para_havepulsed = 1;
        // A new pulse is a new byte: it earns the machine one strobe of its own.
        interf_para_havestrobed = 0;
        interf_para_trigpulsecnt = pulse_length();
    }
    port_ok(lpt_port().write_control(port_handle, control), "Writing the parallel port failed");
}

void file_data_written() {
    const int byte = pin(interf_pin8_para_wr_data);
    // Flushed at once: a failure shows at the byte it hits, and the file always
    // holds every byte the machine has printed.
    if (pc_fputc(byte, interf_para_dest_fp) != byte || std::fflush(interf_para_dest_fp) != 0) {
        fail_while_printing("Writing the printer output file failed");
        return;
    }
    interf_para_cycle_cnt = 0;
    interf_para_state = interf_para_waiting;
}

// 1 taken, 0 the printer is busy, -1 failed (reported, port disconnected).
int print_on_device(uint8_t byte) {
    const int result = lpt_printer_write(printer_fd, byte);
    if (result < 0) fail_while_printing("Printing failed");
    return result;
}

void bios_data_written() {
    const uint8_t byte = pin(interf_pin8_para_wr_data);
    const int result = print_on_device(byte);
    // The port is already disconnected here; going on would put it back into waiting.
    if (result < 0) return;
    // A busy printer keeps the byte, and the machine its strobe, until it takes it.
    printer_held = result == 0 ? byte : -1;
    interf_para_cycle_cnt = 0;
    interf_para_state = interf_para_waiting;
}

// --- the pass, per mode ---

// Counts `clocks` in the current state; true when `limit` is reached.
bool count_reaches(uint16_t clocks, uint32_t limit) {
    // Time past the limit is dropped, not carried over: with a limit of 15 and passes of 10
    // clocks, the counts are 10 and 20, and the second pass returns true with the counter at 0. A
    // limit of 0 is reached at once.
    interf_para_cycle_cnt += clocks;
    if (interf_para_cycle_cnt < limit) return false;
    interf_para_cycle_cnt = 0;
    return true;
}

void end_strobe(uint16_t clocks) {
    if (!count_reaches(clocks, interf_para_strobe_time)) return;
    // Idle is set before the strobe rises, so that a byte written from within the callback would
    // be accepted instead of ignored.
    interf_para_state = interf_para_idle;
    strobe(1);
}

void output_pass(uint16_t clocks) {
    if (interf_para_state == interf_para_waiting) {
        if (printer_held >= 0) {
            const int result = print_on_device(static_cast<uint8_t>(printer_held));
            // Busy or failed: leave without counting, so the response time starts only once the
            // printer has taken the byte.
            if (result <= 0) return;
            printer_held = -1;
        }
        if (!count_reaches(clocks, interf_para_responsetime_out)) return;
        interf_para_state = interf_para_strobe_low;
        strobe(0);
    } else if (interf_para_state == interf_para_strobe_low) {
        end_strobe(clocks);
    }
}

void input_pass(uint16_t clocks) {
    if (interf_para_state == interf_para_waiting) {
        if (!count_reaches(clocks, interf_para_responsetime_in)) return;
        uint8_t byte = 0;
        if (src_next == EOF) {
            interf_para_disconnect();
        } else {
            byte = static_cast<uint8_t>(src_next);
            // Reads ahead as soon as the byte is used, so the next interf_para_data_written call
            // already knows whether the file has ended.
            take_src_byte();
        }
        *interf_indir->pins8[interf_pin8_para_data] = byte;
        interf_para_cycle_cnt = 0;
        interf_para_state = interf_para_strobe_low;
        strobe(0);
    } else if (interf_para_state == interf_para_strobe_low) {
        end_strobe(clocks);
    }
}

void direct_pass(int sync) {
    if (sync != 0 && interf_para_trigpulsecnt != 0 && --interf_para_trigpulsecnt == 0) {
        if (!port_ok(lpt_port().write_control(port_handle, interf_para_ctrl_idle), "Writing the parallel port failed"))
            return;
    }
    // With a granularity of 50 the port is read on every 50th call; the calls between leave the
    // strobe pin as it was.
    if (++interf_para_upstat_cnt >= interf_para_readgranularity) {
        interf_para_upstat_cnt = 0;
        uint8_t data = 0, status = 0;
        if (!port_ok(lpt_port().read_data(port_handle, &data), "Reading the parallel port failed") ||
            !port_ok(lpt_port().read_status(port_handle, &status), "Reading the parallel port failed"))
            return;
        *interf_indir->pins8[interf_pin8_para_data] = data;
        // Both lines are active when their bit is 0: 0x40 is clear during an acknowledge, and 0x80
        // is clear while the printer is busy.
        const bool not_acknowledging = (status & 0x40) != 0;
        const bool busy = (status & 0x80) == 0;
        uint8_t &astb = *interf_indir->pins8[interf_pin8_para_strb];
        // Without simulation the strobe pin copies the acknowledge line. With it, a busy printer
        // keeps the pin high and rearms the answer; once it acknowledges or is free, a pulse not
        // yet answered pulls the pin low until the next reading. For status 0xC0 after a pulse,
        // the first reading gives 0 and the next gives 1.
        if (interf_para_sim_pulse == 0) {
            astb = not_acknowledging ? 1 : 0;
        } else if (not_acknowledging && busy) {
            astb = 1;
            interf_para_havestrobed = 0;
        } else if (interf_para_havepulsed != 0 && interf_para_havestrobed == 0) {
            astb = 0;
            interf_para_havestrobed = 1;
        } else {
            astb = 1;
        }
    }
    fire_callback(interf_indir, interf_cb_para_strobe);
}

bool keep_path(char *buffer, const char *path) {
    // A null path means the one already stored; the same buffer is left alone because strcpy must
    // not copy onto itself.
    if (path == nullptr || path == buffer) return true;
    if (std::strlen(path) > static_cast<size_t>(interf_para_filename_size)) {
        interf_para_set_mode4();
        report("The file name %.40s... is too long.", path);
        return false;
    }
    std::strcpy(buffer, path);
    return true;
}

}  // namespace

void interf_para_reset_state() {
    INTERF_PARA_SETTINGS(INTERF_SET_DEFAULT)
    interf_para_disconnect();
    reset_held = 0;
    interf_para_havepulsed = 0;
    interf_para_havestrobed = 0;
    interf_para_filename_dest[0] = '\0';
    interf_para_filename_src[0] = '\0';
    error_text[0] = '\0';
}

void interf_para_lookup_bios_port() {
    if (interf_para_lptport == 0) interf_para_lptport = lpt_port_base(printer_index());
}

// Run by each set_mode function before it opens anything, and by the failure paths. A strobe left
// low is raised here, as no pass would do it once the port is unconnected; direct mode does not
// use that state.
void interf_para_disconnect() {
    const int mode = interf_para_mode;
    const bool holds_strobe = mode != interf_para_mode_direct && mode != interf_para_mode_unconnected;
    if (holds_strobe && interf_para_state == interf_para_strobe_low) {
        interf_para_state = interf_para_idle;
        interf_para_cycle_cnt = 0;
        strobe(1);
    }
    interf_para_mode = interf_para_mode_unconnected;
    interf_para_state = interf_para_idle;
    interf_para_cycle_cnt = 0;
    interf_para_upstat_cnt = 0;
    close_devices();
}

void interf_para_set_mode4() { interf_para_disconnect(); }

int interf_para_set_mode0() {
    interf_para_disconnect();
    const int index = lpt_port_with_base(interf_para_lptport);
    if (index < 0) {
        if (interf_para_lptport == 0) {
            report("No PC parallel port LPT%d was found.", printer_index() + 1);
        } else {
            report("No PC parallel port at I/O base 0x%X was found.", static_cast<unsigned>(interf_para_lptport));
        }
        return 1;
    }
    port_handle = lpt_port().open(index);
    if (port_handle < 0) {
        report("The PC parallel port %d cannot be opened: %s.", index, std::strerror(errno));
        return 1;
    }
    const lpt_port_ops &port = lpt_port();
    // The control lines go to reset and then to idle before the data lines are zeroed. The mode is
    // set only after all three writes succeed, and a failure closes the handle again.
    if (port.write_control(port_handle, interf_para_ctrl_reset) != 0 ||
        port.write_control(port_handle, interf_para_ctrl_idle) != 0 || port.write_data(port_handle, 0) != 0) {
        report("The PC parallel port %d cannot be set up: %s.", index, std::strerror(errno));
        interf_para_disconnect();
        return 1;
    }
    interf_para_mode = interf_para_mode_direct;
    interf_para_state = interf_para_idle;
    interf_para_havepulsed = 0;
    interf_para_havestrobed = 0;
    return 0;
}

int interf_para_set_mode1(const char *path) {
    interf_para_disconnect();
    if (path == nullptr) path = "";
    interf_para_dest_fp = pc_fopen(path, "wb");
    if (interf_para_dest_fp == nullptr) {
        report("The printer output file \"%s\" cannot be opened: %s.", path, std::strerror(errno));
        interf_para_disconnect();
        return 1;
    }
    interf_para_mode = interf_para_mode_file;
    interf_para_state = ardy_state();
    return 0;
}

// Throws the bytes away but keeps the full handshake, so the machine sees a printer that answers
// after the usual response and strobe times.
void interf_para_set_mode2() {
    interf_para_disconnect();
    interf_para_mode = interf_para_mode_null;
    interf_para_state = ardy_state();
}

int interf_para_set_mode3(const char *path) {
    interf_para_disconnect();
    if (path == nullptr) path = "";
    interf_para_src_fp = pc_fopen(path, "rb");
    if (interf_para_src_fp == nullptr) {
        report("The printer input file \"%s\" cannot be opened: %s.", path, std::strerror(errno));
        interf_para_disconnect();
        return 1;
    }
    take_src_byte();
    interf_para_mode = interf_para_mode_input;
    // Ready counts the other way round here than in ardy_state: low is what starts the wait for
    // the next byte, as in the input case of interf_para_data_written.
    interf_para_state = pin(interf_pin8_para_rdy) == 0 ? interf_para_waiting : interf_para_idle;
    return 0;
}

int interf_para_set_mode5() {
    interf_para_disconnect();
    const int index = printer_index();
    printer_fd = lpt_printer_open(index);
    if (printer_fd < 0) {
        report("The PC printer %d (LPT%d) cannot be opened: %s.", index, index + 1, std::strerror(errno));
        return 1;
    }
    interf_para_mode = interf_para_mode_bios;
    interf_para_state = ardy_state();
    return 0;
}

// Tells whether a pass would have nothing to do. Direct mode must poll the port, so it is never
// idle, and input mode is reported as not idle even between bytes.
bool interf_para_passes_idle() {
    switch (interf_para_mode) {
        case interf_para_mode_unconnected: return true;
        case interf_para_mode_file:
        case interf_para_mode_null:
        case interf_para_mode_bios:
            return interf_para_state != interf_para_waiting && interf_para_state != interf_para_strobe_low;
        default: return false;
    }
}

// While held, interf_para_data_written ignores the machine's writes; passes still run and can
// finish a strobe under way.
void interf_para_hold_reset(int held) { reset_held = held != 0 ? 1 : 0; }

void interf_para_data_written(module_data *) {
    // Comes before the state is read, so that a change made by the flush is seen in the decisions
    // below.
    interf_flush_pending_clocks();
    if (reset_held != 0) return;
    const int state = interf_para_state;
    const uint8_t ardy = pin(interf_pin8_para_wr_rdy);
    switch (interf_para_mode) {
        case interf_para_mode_direct: direct_data_written(); break;
        case interf_para_mode_file:
            // A write is taken only from idle, so repeated calls during the response and strobe do
            // not print the byte again.
            if (state == interf_para_idle && ardy == 1) file_data_written();
            break;
        case interf_para_mode_null:
            if (state == interf_para_idle && ardy == 1) {
                interf_para_cycle_cnt = 0;
                interf_para_state = interf_para_waiting;
            }
            break;
        case interf_para_mode_input:
            if (state != interf_para_idle || ardy != 0) break;
            if (src_next == EOF) {
                interf_para_disconnect();
            } else {
                interf_para_cycle_cnt = 0;
                interf_para_state = interf_para_waiting;
            }
            break;
        case interf_para_mode_bios:
            if (state == interf_para_idle && ardy == 1) bios_data_written();
            break;
        default: break;
    }
}

void interf_para_pass_step(uint16_t count, int sync) {
    // input_pass and direct_pass use interf_indir without a check of their own and rely on this
    // one.
    if (interf_indir == nullptr) return;
    switch (interf_para_mode) {
        case interf_para_mode_file:
        case interf_para_mode_null:
        case interf_para_mode_bios: output_pass(count); break;
        case interf_para_mode_input: input_pass(count); break;
        case interf_para_mode_direct: direct_pass(sync); break;
        default: break;
    }
}

int interf_para_menu_output_direct() { return interf_para_set_mode0(); }
int interf_para_menu_output_via_os() { return interf_para_set_mode5(); }
void interf_para_menu_output_to_null() { interf_para_set_mode2(); }
void interf_para_menu_unconnected() { interf_para_set_mode4(); }

int interf_para_menu_output_to_file(const char *path) {
    // Null reuses the path kept from an earlier call; a path that is too long disconnects the port
    // and returns 1.
    if (!keep_path(interf_para_filename_dest, path)) return 1;
    return interf_para_set_mode1(interf_para_filename_dest);
}

int interf_para_menu_input_from_file(const char *path) {
    if (!keep_path(interf_para_filename_src, path)) return 1;
    return interf_para_set_mode3(interf_para_filename_src);
}

// Points at the one shared buffer, so the text changes with the next report.
const char *interf_para_last_error() { return error_text; }
void interf_para_clear_error() { error_text[0] = '\0'; }
