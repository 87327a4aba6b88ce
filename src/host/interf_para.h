// The parallel printer port of the host interface: the device at the other
// end of the PIO's port A, with its timed ASTB handshake. It passes printed
// bytes to a PC parallel port (register by register, or through the printer
// device), to a file or to nowhere, feeds a file's bytes in as printer-port
// input, or leaves the port unconnected.
#pragma once

#include <cstdint>
#include <cstdio>

enum : int {
    interf_para_mode_direct = 0,
    interf_para_mode_file = 1,
    interf_para_mode_null = 2,
    interf_para_mode_input = 3,
    interf_para_mode_unconnected = 4,
    interf_para_mode_bios = 5,
};

enum : int {
    interf_para_idle = 0,
    interf_para_waiting = 1,       // counting the response time
    interf_para_strobe_low = 2,    // ASTB held low
};

// Control-register values: reset asserted and selected; reset released,
// selected, strobe released; the same with the strobe asserted.
constexpr uint8_t interf_para_ctrl_reset = 0x08;
constexpr uint8_t interf_para_ctrl_idle = 0x0C;
constexpr uint8_t interf_para_ctrl_strobe = 0x0D;

// Room of the file selectors' path buffers.
constexpr int interf_para_filename_size = 300;

// Settings (pc_lpt_num, pc_lpt_port, simulate_lpt_pulse, pc_lpt_pulse_len, the Parallel_ keys).
extern int interf_para_lptnum;
extern int interf_para_lptport;
extern int interf_para_sim_pulse;
extern int interf_para_pulse_len;
extern uint32_t interf_para_responsetime_out;
extern uint32_t interf_para_responsetime_in;
extern uint32_t interf_para_strobe_time;
extern uint32_t interf_para_readgranularity;

extern int interf_para_mode;
extern int interf_para_state;
extern uint64_t interf_para_cycle_cnt;
extern FILE *interf_para_dest_fp;
extern FILE *interf_para_src_fp;
extern char interf_para_filename_dest[interf_para_filename_size + 1];
extern char interf_para_filename_src[interf_para_filename_size + 1];
extern uint32_t interf_para_upstat_cnt;
extern int interf_para_havepulsed;
extern int interf_para_havestrobed;
extern int interf_para_trigpulsecnt;

// Mode set-ups. Each first disconnects. Those that return a result give 0, or
// 1 when the file or the device cannot be opened; the port is then left
// unconnected and the reason is kept for interf_para_last_error.
int interf_para_set_mode0();                  // PC parallel port, register by register
int interf_para_set_mode1(const char *path);  // output file (created or emptied)
void interf_para_set_mode2();                 // null output
int interf_para_set_mode3(const char *path);  // input file
void interf_para_set_mode4();                 // unconnected
int interf_para_set_mode5();                  // the PC's printer device

// What the Parallel menu's items do once the user has chosen. The file items
// also keep the chosen path in the selector's buffer (null keeps the buffer);
// the results are those of the set-ups above.
int interf_para_menu_output_direct();
int interf_para_menu_output_via_os();
int interf_para_menu_output_to_file(const char *path);
void interf_para_menu_output_to_null();
int interf_para_menu_input_from_file(const char *path);
void interf_para_menu_unconnected();

// The last failure of the printer port (a device that is missing, a file that
// cannot be opened, printer output that could not be written), as a line of
// text for an alert; empty when there was none. Every failure is also written
// to standard error when it happens.
const char *interf_para_last_error();
void interf_para_clear_error();
