// Tape output: the decoder of the cassette-output bit, the parser of the two
// tape formats, the data file and the autosaved files with their MTD file.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/interf.h"
#include "host/interf_steps.h"
#include "host/interf_tape.h"
#include "modules/beefile.h"

// Turns level changes on the output bit into timed half periods, those into framed bytes, and the
// bytes into files. interf_tape_state_change hands each edge to the step for the current frame
// position; the second stop bit passes the finished byte to interf_tape_out_send_byte, which picks
// the parser by the format the leader revealed. All state is global and is cleared by block, file
// and stream resets; the latter two include the block reset. A failed write or a refused autosave
// runs such a reset from inside the parser, so the parser stores its next state before it calls
// out.
int interf_tape_autosave_setting;
// The choice in force for the current recording. interf_tape_set_autosave changes it, and a file
// reset sets it back to interf_tape_autosave_setting.
int interf_tape_autosave_mode = 1;

#define INTERF_TAPE_SETTINGS(X) X("tape_autosave", interf_tape_autosave_setting, setdat_int, 0, 1, 1)
setdat interf_tape_setdat[] = {INTERF_TAPE_SETTINGS(INTERF_SETDAT_ENTRY){}};

// Level of the line at the last edge seen or the last reset; a new level counts as an edge only if
// it differs.
uint8_t interf_tape_out_state_fine = 0;
int interf_tape_out_state_course = 0;
// Serves the leader only: counts low-tone cycles, then holds that count plus tone_seen_mark once
// the high tone has begun.
uint32_t interf_tape_out_kansascycle = 0;
// Tone of the data bit being read, 0 for low and 1 for high; it is valid only after the first half
// of the bit.
int interf_tape_out_tapefreq = 0;
// Length of the half period in progress, restarted at each edge.
uint32_t interf_tape_out_elapsed_zclk = 0;
int interf_tape_out_baud = 0;
// 0 selects the block format, 1 the header format. The leader sets it, and a block reset puts it
// back to 0.
int interf_tape_out_type = 0;
uint8_t interf_tape_out_byte = 0;
// Halves counted so far in the current bit or, in the leader, in the low-tone run.
uint32_t interf_tape_out_halves = 0;
int interf_tape_out_edge_seen = 0;
// True after a time-out until the next edge, reset or autosave choice.
bool interf_tape_out_at_rest = false;
// Tells interf_tape_out_idle whether an edge came since the previous time-out.
bool interf_tape_out_line_moved = false;

// Position in the parser. Its numbers mean different things in the two formats, so read it
// together with interf_tape_out_type.
int interf_tape_out_hl_state = 0;
// Data bytes still to come in the block, less one: 0 means that the next byte is the last.
uint32_t interf_tape_out_hl_length = 0;
// Blocks still to come after the current one, in the header format.
uint32_t interf_tape_out_hl_overall = 0;
// Size of the last block, 1 to 256 bytes.
uint32_t interf_tape_out_hl_endit = 0;
uint8_t interf_tape_out_crc = 0;
uint32_t interf_tape_out_file_count = 0;

// The extra byte stays zero, so a name that fills every position is still terminated.
char interf_tape_out_filename[interf_tape_name_size + 1] = {};
uint8_t interf_tape_out_filetype = 0;
uint16_t interf_tape_out_filesize = 0;
uint16_t interf_tape_out_fileload = 0;
uint16_t interf_tape_out_fileexec = 0;
uint8_t interf_tape_out_filesped = 0;
uint8_t interf_tape_out_fileauto = 0;

int interf_tape_out_mode = interf_tape_out_unconnected;
FILE *interf_tape_out_dest_fp = nullptr;
char *interf_tape_out_file_tapedest = nullptr;
char *interf_tape_out_autosave_dir = nullptr;
// Owned here and freed when the autosaved file is closed. It is kept apart from the header fields
// so that messages can name the file.
char *interf_tape_out_autosave_name = nullptr;
FILE *interf_tape_out_autosave_fp = nullptr;

namespace {

// Positions of the decoder in a byte frame.
enum : int { pos_leader = 0, pos_start = 1, pos_data0 = 2, pos_stop1 = 10, pos_stop2 = 11 };

// Parser states of the header format.
enum : int { hdr_name = 2, hdr_type = 8, hdr_spare = 17, hdr_check = 18, hdr_data = 19, hdr_block_check = 20 };

constexpr uint32_t low_run_limit = 36;      // longest low-tone run before the first high tone
// Lies above low_run_limit so that one counter can hold both phases: a run of 4 cycles becomes
// 205, which can't be mistaken for a low-tone count.
constexpr uint32_t tone_seen_mark = 201;

uint8_t current_tape_out_level() {
    // Without a machine the line counts as low.
    return interf_indir != nullptr ? *interf_indir->pins8[interf_pin8_tape_out] : 0;
}

// Both bounds are inclusive. A half that fits neither tone is treated as a glitch by the callers.
bool in_tone(uint32_t t, int tone) { return t >= interf_tape_lower[tone] && t <= interf_tape_upper[tone]; }

bool path_exists(const char *path) {
    struct stat info;
    return ::stat(path, &info) == 0;
}

// A name taken by something that is no file (a directory, a device, a pipe).
bool taken_by_no_file(const char *path) {
    struct stat info;
    return ::stat(path, &info) == 0 && !S_ISREG(info.st_mode);
}

const char *data_path_text() {
    return interf_tape_out_file_tapedest != nullptr ? interf_tape_out_file_tapedest : "the data file";
}

// Tells the user what an idle gap, a glitch or a reset cuts short.
void report_break() {
    // Must run before any reset, because it reads the parser state and counters that the resets
    // clear. A recording whose data bytes have all arrived is not reported, even if its last check
    // byte is missing.
    const int state = interf_tape_out_hl_state;
    if (interf_tape_out_type == 1 && state >= hdr_name && state <= hdr_check) {
        interf_tape_report("A recording broke off in its header; nothing of it was saved.");
    } else if (interf_tape_out_type == 1 && state >= hdr_data &&
               interf_tape_out_file_count < interf_tape_out_filesize) {
        if (interf_tape_out_autosave_fp != nullptr) {
            interf_tape_report("The recording of %s broke off after %u of %u bytes; %s holds what came.",
                               interf_tape_out_filename, unsigned(interf_tape_out_file_count),
                               unsigned(interf_tape_out_filesize),
                               interf_tape_out_autosave_name ? interf_tape_out_autosave_name : "");
        } else {
            interf_tape_report("The recording of %s broke off after %u of %u bytes.", interf_tape_out_filename,
                               unsigned(interf_tape_out_file_count), unsigned(interf_tape_out_filesize));
        }
    } else if (interf_tape_out_type == 0 && state == 3 && interf_tape_out_mode == interf_tape_out_data_file) {
        interf_tape_report("The tape signal broke off inside a data block.");
    }
}

// A glitch: the recording in progress ends, but the user's data file stays open.
void reject_edge() {
    report_break();
    interf_tape_out_reset_state_after_block();
    interf_tape_out_reset_state_after_file();
}

// The decoder works on half periods, so that a recording is found whichever
// half its cycles start with and whatever level the line rested at before it:
// a bit is twice its cycle count of halves of its tone. Only the half ended by
// the first edge after a reset is unknown (it began at the reset or merged
// with the resting line), so a low-tone run of 2n or 2n - 1 halves is n cycles.
uint32_t halves_of(int tone) { return 2u * interf_tape_count[interf_tape_out_baud * 2 + tone]; }

// Shared by the leader, which has already seen the first half of the start bit, and by
// start_bit_half for the rest. The byte is cleared here because data bits are only ever OR-ed into
// it.
void count_start_bit_half() {
    if (++interf_tape_out_halves < halves_of(0)) return;
    interf_tape_out_state_course = pos_data0;
    interf_tape_out_byte = 0;
    interf_tape_out_tapefreq = 0;
    interf_tape_out_halves = 0;
}

bool leader_half(uint32_t t) {
    uint32_t &k = interf_tape_out_kansascycle;
    if (k < tone_seen_mark) {
        if (in_tone(t, 0)) {
            // Rounds up, so that a lost first half doesn't matter: 7 halves give 8 / 2 = 4 cycles,
            // and 8 halves give 9 / 2 = 4 as well.
            k = (++interf_tape_out_halves + 1) / 2;
            return k <= low_run_limit;
        }
        if (!in_tone(t, 1)) return false;
        // The first half of the high tone: the low-tone run before it names the format.
        if (k == interf_tape_count[2]) {
            interf_tape_out_baud = 1;
            interf_tape_out_type = 0;
        } else if (k == interf_tape_count[0]) {
            interf_tape_out_baud = 0;
            interf_tape_out_type = 0;
        } else if (k == 9u * interf_tape_count[0]) {
            interf_tape_out_baud = 0;
            interf_tape_out_type = 1;
        } else {
            return false;
        }
        k += tone_seen_mark;
        return true;
    }
    // The high tone may last any time, since it can consist of one bits, stop bits and a pause.
    if (in_tone(t, 1)) return true;
    if (!in_tone(t, 0)) return false;
    // The first low-tone half after the high tone is the first half of a start bit.
    interf_tape_out_state_course = pos_start;
    interf_tape_out_tapefreq = 0;
    interf_tape_out_halves = 0;
    // The edge just handled has already ended one half of the start bit, so that half is counted
    // at once; otherwise the start bit would come out one half too long.
    k = 0;
    count_start_bit_half();
    return true;
}

bool start_bit_half(uint32_t t) {
    if (!in_tone(t, 0)) return false;
    count_start_bit_half();
    return true;
}

bool data_bit_half(uint32_t t) {
    int &tone = interf_tape_out_tapefreq;
    if (interf_tape_out_halves == 0) {
        // The bit's first half names its tone.
        if (in_tone(t, 0)) {
            tone = 0;
        } else if (in_tone(t, 1)) {
            tone = 1;
        } else {
            return false;
        }
    } else if (!in_tone(t, tone)) {
        // A change of tone inside a bit is a glitch.
        return false;
    }
    if (++interf_tape_out_halves < halves_of(tone)) return true;
    // The lowest bit comes first: position 2 sets 0x01 and position 9 sets 0x80. The increment
    // after position 9 gives 10, which is pos_stop1.
    if (tone != 0) interf_tape_out_byte |= static_cast<uint8_t>(1u << (interf_tape_out_state_course - pos_data0));
    ++interf_tape_out_state_course;
    tone = 0;
    interf_tape_out_halves = 0;
    return true;
}

bool stop_bit_half(uint32_t t) {
    // Both stop bits must be high tone for their full length before the byte is passed on, so a
    // framing error drops the byte.
    if (!in_tone(t, 1)) return false;
    if (++interf_tape_out_halves < halves_of(1)) return true;
    interf_tape_out_halves = 0;
    if (interf_tape_out_state_course == pos_stop1) {
        interf_tape_out_state_course = pos_stop2;
        return true;
    }
    interf_tape_out_send_byte();
    // Also after the parser has just reset the decoder: the next start bit follows.
    interf_tape_out_state_course = pos_start;
    interf_tape_out_kansascycle = 0;
    interf_tape_out_tapefreq = 0;
    interf_tape_out_halves = 0;
    return true;
}

// ---- output of data bytes ----

// The autosaved files of the recording in progress, so that one that fails
// can be taken away again: a failed recording leaves nothing that blocks the next.
char *autosave_data_path = nullptr;
char *autosave_mtd_path = nullptr;

void forget_autosave_paths() {
    std::free(autosave_data_path);
    std::free(autosave_mtd_path);
    autosave_data_path = autosave_mtd_path = nullptr;
}

void remove_autosaved_files() {
    for (const char *path : {autosave_data_path, autosave_mtd_path})
        if (path != nullptr) std::remove(path);
    forget_autosave_paths();
}


void close_quietly(FILE *&file) {
    // Used after a failed write that was already reported. Clearing the pointer keeps the reset
    // that follows from closing the file again and reporting it twice.
    if (file != nullptr) pc_fclose(file);
    file = nullptr;
}

void output_data_byte(uint8_t byte) {
    // With no data file connected the byte is dropped, but decoding and parsing go on.
    if (interf_tape_out_mode != interf_tape_out_data_file || interf_tape_out_dest_fp == nullptr) return;
    // The flush after each byte brings a full disk to light at the byte that failed and leaves the
    // earlier bytes in the file.
    if (pc_fputc(byte, interf_tape_out_dest_fp) == byte && std::fflush(interf_tape_out_dest_fp) == 0) return;
    interf_tape_report("Writing to %s failed; tape output is unconnected now.", data_path_text());
    close_quietly(interf_tape_out_dest_fp);
    interf_tape_out_reset_state_after_block();
    interf_tape_out_reset_state_after_stream();
}

void output_file_byte(uint8_t byte) {
    if (interf_tape_out_autosave_fp == nullptr) {
        output_data_byte(byte);
        return;
    }
    if (pc_fputc(byte, interf_tape_out_autosave_fp) == byte && std::fflush(interf_tape_out_autosave_fp) == 0) return;
    interf_tape_report("Writing to %s failed (%s); the recording of %s is not saved.",
                       autosave_data_path != nullptr ? autosave_data_path : "the autosaved file", std::strerror(errno),
                       interf_tape_out_filename);
    close_quietly(interf_tape_out_autosave_fp);
    remove_autosaved_files();
    interf_tape_out_reset_state_after_block();
    interf_tape_out_reset_state_after_file();
}

// ---- the parser ----

void parse_block_format(uint8_t byte) {
    int &state = interf_tape_out_hl_state;
    switch (state) {
        case 0:
            if (byte == 0xFF) state = 1;
            break;
        case 1:
            if (byte == 0x2A) {
                state = 2;
            } else if (byte != 0xFF) {
                interf_tape_out_reset_state_after_block();
            }
            break;
        case 2:
            // A length byte of 0 stands for 256 bytes. The counter holds one less: a length of 5
            // is stored as 4, and the fifth data byte finds it at 0.
            interf_tape_out_hl_length = (byte == 0 ? 256u : byte) - 1;
            interf_tape_out_crc = 0;
            state = 3;
            break;
        case 3:
            interf_tape_out_crc = interf_tape_block_check_step(interf_tape_out_crc, byte);
            if (interf_tape_out_hl_length == 0) {
                state = 4;
            } else {
                --interf_tape_out_hl_length;
            }
            // Comes last because a failed write resets the parser; a state stored after it would
            // undo that reset.
            output_data_byte(byte);
            break;
        default:  // the check byte, not compared
            // Only the parser starts over. Speed and format stay, so another block can follow
            // without a new leader run.
            state = 0;
            break;
    }
}

char name_character(uint8_t byte) {
    // A zero byte ends the name early. Other bytes that are unprintable or have a special meaning
    // in paths become underscores, so the name can't lead out of the autosave directory: 'A', '/',
    // 0 gives "A_".
    if (byte == 0) return 0;
    if (byte < 0x21 || byte > 0x7E || std::strchr("\"*/:<>?\\|", byte) != nullptr) return '_';
    return static_cast<char>(byte);
}

void take_header_byte(int state, uint8_t byte) {
    switch (state) {
        case hdr_type: interf_tape_out_filetype = byte; break;
        // The 16-bit fields come low byte first, and each step replaces only its own half: 0x34
        // and then 0x12 give 0x1234 whatever the field held before.
        case 9: interf_tape_out_filesize = static_cast<uint16_t>((interf_tape_out_filesize & 0xFF00) | byte); break;
        case 10: interf_tape_out_filesize = static_cast<uint16_t>((interf_tape_out_filesize & 0x00FF) | byte << 8); break;
        case 11: interf_tape_out_fileload = static_cast<uint16_t>((interf_tape_out_fileload & 0xFF00) | byte); break;
        case 12: interf_tape_out_fileload = static_cast<uint16_t>((interf_tape_out_fileload & 0x00FF) | byte << 8); break;
        case 13: interf_tape_out_fileexec = static_cast<uint16_t>((interf_tape_out_fileexec & 0xFF00) | byte); break;
        case 14: interf_tape_out_fileexec = static_cast<uint16_t>((interf_tape_out_fileexec & 0x00FF) | byte << 8); break;
        case 15: interf_tape_out_filesped = byte; break;
        case 16: interf_tape_out_fileauto = byte; break;
        case hdr_spare: break;
        // States 2 to 7 land here and fill name positions 0 to 5.
        default: interf_tape_out_filename[state - hdr_name] = name_character(byte); break;
    }
}

bool is_letter_or_digit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A name that anything takes: a file, a folder, a device, a link.
bool name_taken(const char *path) {
    struct stat info;
    return ::lstat(path, &info) == 0;
}

// pc_fopen's answers for a name that something else took meanwhile.
bool taken_meanwhile(int error) { return error == EEXIST || error == EINVAL || error == EISDIR; }

// The two files under the names the user allows to be written over: every
// one of them that exists is a file and the user said yes to it.
bool may_overwrite(const char *data_path, const char *mtd_path) {
    for (const char *path : {data_path, mtd_path}) {
        if (!path_exists(path)) continue;
        if (taken_by_no_file(path) || interf_tape_ask_overwrite(path) == 0) return false;
    }
    return true;
}

// Names of the two files of one try: the tape name, or the tape name with "-n".
struct autosave_names {
    char *savename = nullptr;   // name of the data file
    char *data_path = nullptr;
    char *mtd_path = nullptr;
    bool make(const char *directory, unsigned n, const char *type_text) {
        char stem[interf_tape_name_size + 16];
        if (n == 1) {
            std::snprintf(stem, sizeof stem, "%s", interf_tape_out_filename);
        } else {
            std::snprintf(stem, sizeof stem, "%s-%u", interf_tape_out_filename, n);
        }
        savename = interf_tape_concat(stem, ".", type_text);
        data_path = savename != nullptr ? interf_tape_concat(directory, savename) : nullptr;
        mtd_path = interf_tape_concat(directory, stem, ".mtd");
        return savename != nullptr && data_path != nullptr && mtd_path != nullptr;
    }
    void release() {
        std::free(savename);
        std::free(data_path);
        std::free(mtd_path);
        savename = data_path = mtd_path = nullptr;
    }
};

// Enough tries that a folder never runs out of them, few enough that a file
// system that calls every name taken cannot hold the machine up.
constexpr unsigned most_autosave_names = 100000;

bool write_mtd_text(FILE *file, const char *savename, uint8_t received, uint8_t computed) {
    char *text = interf_tape_out_mtd_text(savename, static_cast<char>(interf_tape_out_filetype), received, computed);
    bool written = text != nullptr && std::fputs(text, file) >= 0;
    if (text == nullptr) errno = ENOMEM;
    std::free(text);
    return written;
}

// The autosaved data file and its MTD file, under the recording's own name or,
// when that is taken, the first free name formed from it: a recording is never
// dropped for its name. Both files are made afresh (never through a link or
// over a file that turned up meanwhile), unless the user lets them be written over.
void start_autosave(uint8_t received, uint8_t computed) {
    if (!is_letter_or_digit(interf_tape_out_filetype)) interf_tape_out_filetype = '_';
    const char type_text[2] = {static_cast<char>(interf_tape_out_filetype), '\0'};
    const char *directory = interf_tape_out_autosave_dir != nullptr ? interf_tape_out_autosave_dir : "./";
    autosave_names names;
    for (unsigned n = 1; n <= most_autosave_names; ++n) {
        names.release();
        if (!names.make(directory, n, type_text)) {
            names.release();
            interf_tape_message("Out of memory: the recording is not autosaved.");
            interf_tape_out_reset_state_after_file();
            return;
        }
        const bool taken = name_taken(names.data_path) || name_taken(names.mtd_path);
        const bool overwrite = n == 1 && taken && may_overwrite(names.data_path, names.mtd_path);
        if (taken && !overwrite) continue;
        FILE *data = pc_fopen(names.data_path, overwrite ? "wb" : "wbx");
        if (data == nullptr && !overwrite && taken_meanwhile(errno)) continue;
        if (data == nullptr) {
            interf_tape_report("Couldn't open %s (%s); the recording of %s is not autosaved.", names.data_path,
                               pc_fopen_failure_text(errno), interf_tape_out_filename);
            names.release();
            interf_tape_out_reset_state_after_file();
            return;
        }
        FILE *mtd = pc_fopen(names.mtd_path, overwrite ? "wt" : "wtx");
        if (mtd == nullptr && !overwrite && taken_meanwhile(errno)) {
            pc_fclose(data);
            std::remove(names.data_path);
            continue;
        }
        // The data file is there before the MTD file that names it; both or neither stay.
        std::swap(autosave_data_path, names.data_path);
        std::swap(autosave_mtd_path, names.mtd_path);
        bool written = mtd != nullptr && write_mtd_text(mtd, names.savename, received, computed);
        if (mtd != nullptr && pc_fclose(mtd) != 0) written = false;
        if (!written) {
            interf_tape_report("Couldn't write %s (%s); the recording of %s is not autosaved.", autosave_mtd_path,
                               pc_fopen_failure_text(errno), interf_tape_out_filename);
            if (mtd == nullptr) {
                std::free(autosave_mtd_path);  // not made here: not taken away either
                autosave_mtd_path = nullptr;
            }
            pc_fclose(data);
            remove_autosaved_files();
            names.release();
            interf_tape_out_reset_state_after_file();
            return;
        }
        if (n > 1) {
            interf_tape_report("The name %s is taken; the recording is saved as %s with %s.",
                               interf_tape_out_filename, autosave_data_path, autosave_mtd_path);
        }
        interf_tape_out_autosave_fp = data;
        std::free(interf_tape_out_autosave_name);
        interf_tape_out_autosave_name = names.savename;
        names.savename = nullptr;
        names.release();
        return;
    }
    names.release();
    interf_tape_report("No free name is left for the recording of %s; it is not autosaved.",
                       interf_tape_out_filename);
    interf_tape_out_reset_state_after_file();
}

void set_block_length() {
    // The caller must have lowered interf_tape_out_hl_overall first: at 0 the block about to start
    // is the last and may be shorter than 256 bytes.
    const uint32_t length = interf_tape_out_hl_overall == 0 ? interf_tape_out_hl_endit : 256;
    interf_tape_out_hl_length = length - 1;
    interf_tape_out_crc = 0;
}

void end_of_file() {
    interf_tape_out_reset_state_after_block();
    // With autosave off and no autosaved file open, the file reset is skipped. It would restore
    // the setting and so end the user's choice after a single recording.
    if (interf_tape_autosave_mode != 0 || interf_tape_out_autosave_fp != nullptr)
        interf_tape_out_reset_state_after_file();
}

void header_complete(uint8_t received) {
    // The sum of the header bytes, the header size and this value come to 0 modulo 256. A mismatch
    // with the received byte doesn't stop the recording; with autosave on, both values go into the
    // MTD file.
    const uint8_t computed = static_cast<uint8_t>(0 - interf_tape_out_crc - interf_tape_header_size);
    // The header itself came at baud 0. The new speed applies from the next start bit, since this
    // runs once the check byte's stop bits are complete.
    interf_tape_out_baud = interf_tape_out_filesped != 0 ? 1 : 0;
    interf_tape_out_hl_state = hdr_data;
    interf_tape_out_file_count = 0;
    if (interf_tape_autosave_mode != 0) {
        start_autosave(received, computed);
        if (interf_tape_out_hl_state != hdr_data) return;  // not autosaved: the file was reset
    }
    const uint32_t size = interf_tape_out_filesize;
    // Size 0 must be caught before the block count, because blocks - 1 would wrap around below
    // zero.
    if (size == 0) {
        // Nothing follows the header: the recording is complete.
        end_of_file();
        return;
    }
    // For 600 bytes, 855 / 256 gives 3 blocks: 2 follow the first, and the last holds 600 - 512 =
    // 88 bytes. For 256 bytes, 511 / 256 gives 1 block of 256, not a second empty one.
    const uint32_t blocks = (size + 255) / 256;
    interf_tape_out_hl_overall = blocks - 1;
    interf_tape_out_hl_endit = size - 256 * (blocks - 1);
    if (blocks > 1) {
        interf_tape_out_hl_length = 255;
        interf_tape_out_crc = 0;
    } else {
        set_block_length();
    }
}

void parse_header_format(uint8_t byte) {
    int &state = interf_tape_out_hl_state;
    switch (state) {
        case 0:
            if (byte == 0x00) state = 1;
            return;
        case 1:
            // More zero bytes are leader and keep the parser waiting; any other value than 0x01
            // sends the decoder back to look for a leader.
            if (byte == 0x01) {
                interf_tape_out_crc = 0;
                state = hdr_name;
            } else if (byte != 0x00) {
                interf_tape_out_reset_state_after_block();
            }
            return;
        case hdr_check: header_complete(byte); return;
        case hdr_data:
            interf_tape_out_crc = interf_tape_header_check_step(interf_tape_out_crc, byte);
            ++interf_tape_out_file_count;
            if (interf_tape_out_hl_length == 0) {
                state = hdr_block_check;
            } else {
                --interf_tape_out_hl_length;
            }
            // State and counters are stored before the write, because a failed write resets them.
            output_file_byte(byte);
            return;
        case hdr_block_check:
            // The check byte ends its block whatever its value.
            if (interf_tape_out_hl_overall > 0) {
                --interf_tape_out_hl_overall;
                set_block_length();
                state = hdr_data;
            } else {
                end_of_file();
            }
            return;
        default:
            interf_tape_out_crc = static_cast<uint8_t>(interf_tape_out_crc + byte);
            take_header_byte(state, byte);
            ++state;
            return;
    }
}

}  // namespace

void interf_tape_state_change(module_data *record) {
    // The elapsed count is read below as the length of the half, so pending clocks are flushed
    // before that.
    interf_flush_pending_clocks();
    const uint8_t level = *record->pins8[interf_pin8_tape_out];
    if (level == interf_tape_out_state_fine) return;
    interf_tape_out_state_fine = level;
    interf_tape_out_at_rest = false;
    interf_tape_out_line_moved = true;
    const uint32_t t = interf_tape_out_elapsed_zclk;
    // The first edge after a reset ends a half of unknown length: it is not measured.
    const bool measured = interf_tape_out_edge_seen != 0;
    interf_tape_out_edge_seen = 1;
    bool accepted;
    switch (interf_tape_out_state_course) {
        case pos_leader: accepted = !measured || leader_half(t); break;
        case pos_start: accepted = start_bit_half(t); break;
        case pos_stop1:
        case pos_stop2: accepted = stop_bit_half(t); break;
        default: accepted = data_bit_half(t); break;
    }
    if (accepted) {
        interf_tape_out_elapsed_zclk = 0;
    } else {
        reject_edge();
        interf_tape_out_edge_seen = 1;  // the reset came at an edge: the next half is measured
    }
}

void interf_tape_out_send_byte() {
    // Runs inside stop_bit_half, which sets the frame position again afterwards; a reset made by
    // the parser therefore leaves the decoder waiting for a start bit, not a leader.
    if (interf_tape_out_type == 0) {
        parse_block_format(interf_tape_out_byte);
    } else {
        parse_header_format(interf_tape_out_byte);
    }
}

void interf_tape_out_idle() {
    // The report comes before the resets, which would erase what it describes.
    report_break();
    interf_tape_out_reset_state_after_block();
    if (interf_tape_autosave_mode != 0) {
        // A time-out with the line still since the last one ended no recording:
        // an autosave choice made meanwhile is kept for the next.
        const int choice = interf_tape_autosave_mode;
        interf_tape_out_reset_state_after_file();
        if (!interf_tape_out_line_moved) interf_tape_autosave_mode = choice;
    } else {
        interf_tape_out_close_autosave_file();  // autosave was switched off during the recording
    }
    interf_tape_out_line_moved = false;
    // Set last, since the resets above clear it.
    interf_tape_out_at_rest = true;
}

void interf_tape_out_reset_state_after_block() {
    interf_tape_out_at_rest = false;
    interf_tape_out_byte = 0;
    interf_tape_out_baud = 0;
    interf_tape_out_type = 0;
    interf_tape_out_state_course = pos_leader;
    interf_tape_out_tapefreq = 0;
    // Takes the present level as the reference, so that the next real change is seen as an edge
    // and an old level can't cause a false one.
    interf_tape_out_state_fine = current_tape_out_level();
    interf_tape_out_hl_length = 0;
    interf_tape_out_hl_state = 0;
    interf_tape_out_elapsed_zclk = 0;
    interf_tape_out_kansascycle = 0;
    interf_tape_out_crc = 0;
    interf_tape_out_halves = 0;
    interf_tape_out_edge_seen = 0;
}

void interf_tape_out_reset_state_after_file() {
    interf_tape_out_reset_state_after_block();
    // Ends a choice made for one recording; the user's setting applies to the next.
    interf_tape_autosave_mode = interf_tape_autosave_setting;
    interf_tape_out_hl_overall = 0;
    interf_tape_out_hl_endit = 0;
    interf_tape_out_file_count = 0;
    std::memset(interf_tape_out_filename, 0, sizeof interf_tape_out_filename);
    interf_tape_out_filetype = 0;
    interf_tape_out_filesize = 0;
    interf_tape_out_fileload = 0;
    interf_tape_out_fileexec = 0;
    interf_tape_out_filesped = 0;
    interf_tape_out_fileauto = 0;
    // Closes the autosaved file and leaves the data file open, so one data file can collect
    // several recordings.
    interf_tape_out_close_autosave_file();
}

void interf_tape_out_reset_state_after_stream() {
    interf_tape_out_reset_state_after_block();
    interf_tape_out_close_output_stream();
    interf_tape_out_mode = interf_tape_out_unconnected;
}

void interf_tape_out_start_values() {
    // The defaults come first, because the reset below copies the autosave setting into the mode.
    INTERF_TAPE_SETTINGS(INTERF_SET_DEFAULT)
    interf_tape_out_reset_state();
    interf_tape_out_set_autosave_dir("./");
}

void interf_tape_out_reset_state() {
    // Has to come before the resets, and while the autosaved file's name is still there to be
    // reported.
    report_break();
    interf_tape_out_reset_state_after_file();
    interf_tape_out_reset_state_after_stream();
    interf_tape_out_line_moved = false;
}

void interf_tape_out_close_autosave_file() {
    if (interf_tape_out_autosave_fp != nullptr && pc_fclose(interf_tape_out_autosave_fp) != 0) {
        interf_tape_report("Couldn't write %s completely (%s); the recording is not saved.",
                           autosave_data_path != nullptr ? autosave_data_path : "the autosaved file",
                           std::strerror(errno));
        remove_autosaved_files();
    }
    forget_autosave_paths();
    interf_tape_out_autosave_fp = nullptr;
    std::free(interf_tape_out_autosave_name);
    interf_tape_out_autosave_name = nullptr;
}

void interf_tape_out_close_output_stream() {
    // Buffered data may fail to reach the disk only at closing, so the result is checked here too.
    // The path is kept after closing for later messages.
    if (interf_tape_out_dest_fp != nullptr && pc_fclose(interf_tape_out_dest_fp) != 0)
        interf_tape_report("Couldn't write %s completely.", data_path_text());
    interf_tape_out_dest_fp = nullptr;
}

void interf_tape_out_set_mode_3() {
    interf_tape_out_close_output_stream();
    interf_tape_out_mode = interf_tape_out_unconnected;
}

int interf_tape_out_set_mode_1(const char *path) {
    interf_tape_out_close_output_stream();
    // The copy is made before the file is opened, so running out of memory doesn't empty an
    // existing file.
    char *copy = interf_tape_concat(path, "");
    FILE *file = copy != nullptr ? pc_fopen(path, "wb") : nullptr;
    if (file == nullptr) {
        std::free(copy);
        interf_tape_out_mode = interf_tape_out_unconnected;
        return 1;
    }
    // The old path is freed only after the new file is open; until then a failed attempt leaves it
    // in place.
    std::free(interf_tape_out_file_tapedest);
    interf_tape_out_file_tapedest = copy;
    interf_tape_out_dest_fp = file;
    interf_tape_out_mode = interf_tape_out_data_file;
    return 0;
}

char *interf_tape_out_mtd_text(const char *savename, char filetype, uint8_t received_check,
                               uint8_t computed_check) {
    const char *format =
        "Savename    = %s\n"
        "Filename    = %s\n"
        "Filetype    = %c\n"
        "Filesize    = %04x\n"
        "Load_addr   = %04x\n"
        "Exec_addr   = %04x\n"
        "File_speed  = %02x\n"
        "Exec_mode   = %02x\n"
        "Checksum    = %02x\n"
        "LocChecksum = %02x\n";
    // Called twice with the same arguments: first without a buffer to learn the length, then to
    // fill a buffer of that length plus the terminator. The caller frees the text; null means that
    // formatting or allocation failed.
    auto print = [&](char *to, size_t size) {
        return std::snprintf(to, size, format, savename, interf_tape_out_filename, filetype,
                             unsigned(interf_tape_out_filesize), unsigned(interf_tape_out_fileload),
                             unsigned(interf_tape_out_fileexec), unsigned(interf_tape_out_filesped),
                             unsigned(interf_tape_out_fileauto), unsigned(received_check), unsigned(computed_check));
    };
    const int length = print(nullptr, 0);
    if (length < 0) return nullptr;
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (text != nullptr) print(text, static_cast<size_t>(length) + 1);
    return text;
}

interf_tape_choice interf_tape_out_choose_data_file(const char *path) {
    if (path_exists(path) && interf_tape_ask_overwrite(path) == 0) {
        // Declining also closes a data file that was open before, so tape output ends up
        // unconnected.
        interf_tape_out_set_mode_3();
        return interf_tape_choice_declined;
    }
    return interf_tape_out_set_mode_1(path) == 0 ? interf_tape_choice_done : interf_tape_choice_failed;
}

void interf_tape_out_choose_unconnected() { interf_tape_out_set_mode_3(); }

void interf_tape_set_autosave(int on) {
    // Changes only the mode, not the setting. Switching off during a recording doesn't close an
    // autosaved file that is already open; it still receives the remaining bytes.
    interf_tape_autosave_mode = on != 0 ? 1 : 0;
    interf_tape_out_at_rest = false;
}

int interf_tape_out_set_autosave_dir(const char *directory) {
    if (directory == nullptr || directory[0] == '\0') directory = "./";
    const size_t length = std::strlen(directory);
    // Adds the slash that start_autosave relies on when it joins directory and name: "tapes"
    // becomes "tapes/", and "tapes/" stays as it is. The check above rules out an empty string, so
    // length - 1 is valid.
    char *copy = interf_tape_concat(directory, directory[length - 1] == '/' ? "" : "/");
    if (copy == nullptr) return 1;
    // The old directory is freed only once the copy exists, so a failure keeps it in force.
    std::free(interf_tape_out_autosave_dir);
    interf_tape_out_autosave_dir = copy;
    return 0;
}
