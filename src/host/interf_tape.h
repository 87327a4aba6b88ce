// Cassette tape of the host interface: the tape formats, the decoder of the
// cassette-output bit (data files, autosave with its MTD description file)
// and tape input (a file turned into a recording and played in emulated time
// through the `tape_in` pin and the `tape_strobe` callback).
//
// Formats. A 0 bit is cycles of the low tone (about 1200 Hz), a 1 bit cycles
// of the high tone (about 2400 Hz): 4 or 8 at 300 baud, 1 or 2 at 1200 baud.
// Each cycle is a high half then a low half; the line rests low. A byte is a
// start bit 0, eight data bits least significant first and two stop bits 1.
// Data block format: per block of at most 256 bytes 20 x 0xFF, 0x2A, the
// length (0 = 256), the data, the rotating check, 19 x 0xFF; then one 0x00.
// Header format: 64 x 0x00, 0x01, the 16-byte header and its check at 300
// baud, then the data in 256-byte blocks each with its check at the speed the
// header names (from the first data byte on), then one 0x00.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "modules/modules.h"

// ---- tones and timing (Z80 clocks) ----
extern const uint32_t interf_tape_lower[2];   // shortest accepted half period of tone 0, tone 1
extern const uint32_t interf_tape_upper[2];   // longest (inclusive)
extern const uint8_t interf_tape_count[4];    // cycles per bit, index baud * 2 + tone
extern const uint32_t interf_tape_cycles[4];  // generated half periods, index level + 2 * bit
constexpr uint32_t interf_tape_idle_clocks = 2300;   // a longer silence ends a recording
constexpr uint32_t interf_tape_clock_mask = 0x0FFFFFFF;  // clock counters run modulo 2^28
constexpr uint32_t interf_tape_in_lead_clocks = 500;  // from loading a recording to its first edge

// ---- check bytes ----
// Data block format: check := (check XOR byte) rotated right by one bit.
constexpr uint8_t interf_tape_block_check_step(uint8_t check, uint8_t byte) {
    const uint8_t mixed = static_cast<uint8_t>(check ^ byte);
    return static_cast<uint8_t>((mixed >> 1) | (mixed << 7));
}
// Header format (header and its blocks): check := check - byte - 1.
constexpr uint8_t interf_tape_header_check_step(uint8_t check, uint8_t byte) {
    return static_cast<uint8_t>(check - byte - 1);
}
uint8_t interf_tape_block_check(const uint8_t *data, size_t length);
uint8_t interf_tape_header_check(const uint8_t *data, size_t length);

// The fields of the 16-byte header of the header format (name, type, size,
// load, exec, speed, auto-execute, spare; 16-bit values low byte first).
constexpr int interf_tape_header_size = 16;
constexpr int interf_tape_name_size = 6;
struct interf_tape_header {
    char name[interf_tape_name_size + 1];  // tape name, at most six characters
    char type;                             // "B" BASIC, "M" machine code
    uint16_t size;
    uint16_t load;
    uint16_t exec;
    uint8_t speed;     // 0: data blocks at 300 baud, non-zero: at 1200 baud
    uint8_t autoexec;  // 0xFF: run after loading, 0: do not
    uint8_t spare;
};

// ---- messages and prompts (the control menu may replace both) ----
// A message for the user: a broken-off recording, a failed write, a short data file.
using interf_tape_message_fn = void (*)(const char *text);
extern interf_tape_message_fn interf_tape_message;  // default: printed on stderr
// "File already exists." / "Overwrite anyhow?": non-zero answers OK.
using interf_tape_ask_fn = int (*)(const char *path);
extern interf_tape_ask_fn interf_tape_ask_overwrite;  // default: never overwrite
int interf_tape_never_overwrite(const char *path);
void interf_tape_print_message(const char *text);

// ---- tape output: the autosave choice ----
extern int interf_tape_autosave_setting;  // tape_autosave: the choice each recording starts with
extern int interf_tape_autosave_mode;     // this recording's choice (the menu may change it)

// ---- tape output: decoder state ----
extern uint8_t interf_tape_out_state_fine;     // last level seen on tape_out
extern int interf_tape_out_state_course;       // 0 leader, 1 start bit, 2-9 data bits, 10-11 stop bits
extern uint32_t interf_tape_out_kansascycle;   // cycles of the leader's low-tone run; above 200 once the high tone came
extern int interf_tape_out_tapefreq;           // tone of the current bit
extern uint32_t interf_tape_out_elapsed_zclk;  // clocks since the last accepted level change
extern int interf_tape_out_baud;               // 0: 300 baud, 1: 1200 baud
extern int interf_tape_out_type;               // 0: data block format, 1: header format
extern uint8_t interf_tape_out_byte;
extern uint32_t interf_tape_out_halves;       // half periods counted in the current bit or low-tone run
extern int interf_tape_out_edge_seen;          // an edge since the last reset
// The idle time-out has run and nothing has happened since that it would undo
// again: no edge, no reset, no autosave choice and no control menu.
extern bool interf_tape_out_at_rest;
extern bool interf_tape_out_line_moved;  // the line changed since the last idle time-out
// Parser state.
extern int interf_tape_out_hl_state;
extern uint32_t interf_tape_out_hl_length;     // bytes left in the block, minus one
extern uint32_t interf_tape_out_hl_overall;    // full blocks still to come
extern uint32_t interf_tape_out_hl_endit;      // size of the last block
extern uint8_t interf_tape_out_crc;
extern uint32_t interf_tape_out_file_count;    // data bytes of the header-format file so far
// The received header.
extern char interf_tape_out_filename[interf_tape_name_size + 1];
extern uint8_t interf_tape_out_filetype;
extern uint16_t interf_tape_out_filesize;
extern uint16_t interf_tape_out_fileload;
extern uint16_t interf_tape_out_fileexec;
extern uint8_t interf_tape_out_filesped;
extern uint8_t interf_tape_out_fileauto;
// Output.
enum : int { interf_tape_out_data_file = 1, interf_tape_out_wave_file = 2, interf_tape_out_unconnected = 3 };
extern int interf_tape_out_mode;
extern FILE *interf_tape_out_dest_fp;
extern char *interf_tape_out_file_tapedest;    // path of the data file (malloc'd), or null
extern char *interf_tape_out_autosave_dir;     // ends in "/"; "./" at first
extern char *interf_tape_out_autosave_name;    // name of the autosaved data file (malloc'd), or null
extern FILE *interf_tape_out_autosave_fp;

// The decoder and its parser; the pass's idle time-out.
void interf_tape_out_send_byte();
void interf_tape_out_idle();
// Resets, from the smallest.
void interf_tape_out_reset_state_after_block();
void interf_tape_out_reset_state_after_file();
void interf_tape_out_reset_state_after_stream();
void interf_tape_out_reset_state();
void interf_tape_out_close_autosave_file();
void interf_tape_out_close_output_stream();
// Output destination: 0 on success (mode 1); 1 when the path cannot be opened (mode 3).
int interf_tape_out_set_mode_1(const char *path);
void interf_tape_out_set_mode_3();

// The text of an MTD file for the received header (ten lines); malloc'd, or null.
char *interf_tape_out_mtd_text(const char *savename, char filetype, uint8_t received_check,
                               uint8_t computed_check);

// ---- tape output: menu actions (the menu shows the file selectors and alerts) ----
enum interf_tape_choice : int {
    interf_tape_choice_done = 0,      // the data file is open: output to it (mode 1)
    interf_tape_choice_declined = 1,  // an existing file was not to be overwritten (mode 3)
    interf_tape_choice_failed = 2,    // "Couldn't open file." "Reverting to unconnected." (mode 3)
};
// "Output to Data file", after its file selector.
interf_tape_choice interf_tape_out_choose_data_file(const char *path);
// "Output Unconnected".
void interf_tape_out_choose_unconnected();
// "Autosave on" / "Autosave off": until the end of the next recording brings back
// the control file's tape_autosave.
void interf_tape_set_autosave(int on);
// "Select AutoSave Directory", after its selector; "/" is appended when missing.
// Returns 0, or 1 when memory runs out (the directory stays as it was).
int interf_tape_out_set_autosave_dir(const char *directory);

// ---- tape input ----
extern uint32_t *interf_tape_in_buffer;        // the recording's bits, bit 0 of word 0 first; null when idle
extern uint32_t interf_tape_in_bufsize;        // bits in the recording
extern uint32_t interf_tape_in_pos_byte;       // current word
extern uint32_t interf_tape_in_pos_bit;        // mask of the current bit in that word
extern uint32_t interf_tape_in_pos_bitcnt;     // bits written (generating) or played (playing)
extern int64_t interf_tape_in_spedchgbitcht;   // first bit played at 1200 baud; -1 for none
extern int interf_tape_in_tapesped;            // playing speed: 0 300 baud, 1 1200 baud
extern int interf_tape_in_type;                // 0 idle, 1 a recording is loaded and playing
extern uint8_t interf_tape_in_state_fine;      // level of the generated wave
extern int interf_tape_in_bit_fine;            // the bit being played
extern uint32_t interf_tape_in_kansascycle;    // cycles played of the current bit (0: not started)
extern uint32_t interf_tape_in_elapsed_zclk;   // clocks since the last level change
extern uint8_t interf_tape_in_crc;

void interf_tape_in_reset_state();
void interf_tape_in_play();  // the pass's playing step
void interf_tape_in_putbyteinbuff(uint8_t byte);
// Bits of a recording of `size` data bytes; 0 when it does not fit 32 bits.
uint32_t interf_tape_in_pipe_bits(uint64_t size);
uint32_t interf_tape_in_header_bits(uint64_t size);
// The largest file piped: more than both sides of a C120 cassette hold at
// 1200 baud (about 660 KiB). Its recording plays about 3 h 5 min at 1200 baud
// and 12 h 20 min at 300 baud, and takes 1.7 MB.
constexpr uint64_t interf_tape_in_pipe_limit = uint64_t{1} << 20;
// A data-block-format recording of the whole file at `speed` (0 or 1); null on
// success, else "Couldn't open file.", "No data in file.", "Out of memory.",
// "File too large for the tape." (past the limit above), "Loading stopped."
// (a stop from outside came while it was read) or "Couldn't read file: "
// and the system's reason. Sizes come from the file system, so a file past
// the limit is refused at once, unread. On failure no recording is loaded.
const char *interf_tape_in_pipe_data(const char *path, int speed);
// A header-format recording of the next `size` bytes of `file` (0xFF for bytes
// the file lacks). 0 on success, after which the caller closes the file; else
// ENOMEM when the recording cannot be made, or the errno of a read that failed
// (nothing is loaded then), in which case the file has been closed here.
int interf_tape_in_convert_to_memload(uint8_t type, uint8_t size_lo, uint8_t size_hi, uint8_t load_lo,
                                      uint8_t load_hi, uint8_t exec_lo, uint8_t exec_hi, uint8_t speed,
                                      uint8_t autoexec, uint8_t spare, const char *name, uint32_t size,
                                      FILE *file);
// Bytes of `file` that the last conversion had to make up as 0xFF.
extern uint32_t interf_tape_in_missing_bytes;

// ---- tape input: menu actions ----
enum interf_tape_file_kind : int {
    interf_tape_kind_basic,         // extensions mwb, b
    interf_tape_kind_machine_code,  // extensions com, cpm, m
    interf_tape_kind_other,
};
interf_tape_file_kind interf_tape_in_kind_of(const char *path);
// "File appears to be MWB format." / "File appears to be COM format.", or null.
const char *interf_tape_in_kind_alert(interf_tape_file_kind kind);
// The header that "Load from Data file" offers for `path`: the tape name (the
// file name cut to six characters), type, addresses and auto-execute of its
// kind, the given speed. Its size is not used: a recording holds the whole file.
interf_tape_header interf_tape_in_automatic_header(const char *path, int speed);
// Opens and measures a data file for "Load from Data file": null with `size`
// set, or "Couldn't open file.", "No data in file.", "File too large for a
// tape header." (a header holds at most 0xFFFF bytes).
const char *interf_tape_in_data_file_size(const char *path, uint32_t *size);
// "Load from Data file" with the chosen header (its size is the file's).
// Null on success, else one of the texts above, "Couldn't re-open file.", "Out of memory."
// or "Couldn't read file: " and the system's reason.
const char *interf_tape_in_load_data(const char *path, const interf_tape_header &header);
// "Load from mtd file": null on success, or a message ("Couldn't open MTD file.",
// "Couldn't open data file.", a bad or missing value, "Out of memory.", or a
// data file's failed read with its reason). An MTD file past 64 KiB is refused
// unread with its size, one with a line past 8192 characters with that line's
// number.
// A data file shorter than the MTD file says is reported through interf_tape_message.
const char *interf_tape_in_load_mtd(const char *path);
// "Stop load operation": playing stops at once; tape_in keeps its level.
void interf_tape_in_stop_load();

// ---- helpers shared by the tape files ----
// a + b + c in a new malloc'd string, or null when memory runs out.
char *interf_tape_concat(const char *a, const char *b, const char *c = "");
// A formatted message through interf_tape_message.
void interf_tape_report(const char *format, ...) __attribute__((format(printf, 1, 2)));
