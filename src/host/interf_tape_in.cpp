// Tape input: a file turned into the bits of a recording in one of the two
// tape formats, and played into the cassette input in emulated time.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/interf.h"
#include "host/interf_tape.h"
#include "modules/beefile.h"

// Turns a data file into the bits of a cassette recording and plays those bits as timed level
// changes on the tape input. A loader first drops the old recording, works out the exact length in
// bits, allocates, writes framed bytes one by one, then rewinds and marks the recording as
// playing. From then on interf_tape_in_play moves the wave forward by at most one level change per
// call, and it frees the buffer after the last bit. Writing and playing share the same position
// variables, so a recording must be complete and rewound before it plays. The loaders answer null
// on success or a message that the caller must not free.
uint32_t *interf_tape_in_buffer = nullptr;
uint32_t interf_tape_in_bufsize = 0;
uint32_t interf_tape_in_pos_byte = 0;
uint32_t interf_tape_in_pos_bit = 1;
uint32_t interf_tape_in_pos_bitcnt = 0;
int64_t interf_tape_in_spedchgbitcht = -1;
int interf_tape_in_tapesped = 0;
int interf_tape_in_type = 0;
uint8_t interf_tape_in_state_fine = 0;
int interf_tape_in_bit_fine = 0;
uint32_t interf_tape_in_kansascycle = 0;
uint32_t interf_tape_in_elapsed_zclk = 0;
uint8_t interf_tape_in_crc = 0;
// Survives interf_tape_in_reset_state: it goes back to zero only when a new conversion starts
// writing, so it can still be read after the recording has ended.
uint32_t interf_tape_in_missing_bytes = 0;

namespace {

// Set by allocate and zeroed by a reset, while interf_tape_in_bufsize stays 0 until start_playing.
// With a capacity of 0 the writer drops every byte instead of touching a null buffer.
uint32_t buffer_capacity = 0;  // bits the buffer holds

// One start bit, eight data bits and two stop bits.
constexpr int frame_bits = 11;
constexpr uint32_t block_bytes = 256;
constexpr int block_leader = 20, block_trailer = 19, header_leader = 64;
constexpr uint16_t basic_load = 0x08C0;
constexpr uint16_t machine_code_address = 0x0100;

// Rounds up: 300 bytes give 555 / 256 = 2 blocks, 256 bytes give 1 and an empty file gives 0.
uint64_t blocks_of(uint64_t size) { return (size + block_bytes - 1) / block_bytes; }

// 0 can stand for "does not fit" because no real recording has 0 bits: even one without data ends
// in a frame of 11 bits.
uint32_t fit_32(uint64_t bits) { return bits > UINT32_MAX ? 0 : static_cast<uint32_t>(bits); }

// Called by a reset, before writing, and by start_playing, before playing. The mask starts at 1
// because bit 0 of a word comes first.
void rewind_position() {
    interf_tape_in_pos_byte = 0;
    interf_tape_in_pos_bit = 1;
    interf_tape_in_pos_bitcnt = 0;
}

// Overwrites the buffer pointer without freeing it, so callers reset first. They also refuse a bit
// count of 0 beforehand.
bool allocate(uint32_t bits) {
    // Rounds up to whole words, widening first so that adding 31 cannot wrap a 32-bit count: 484
    // bits take 515 / 32 = 16 words.
    const size_t words = (static_cast<size_t>(bits) + 31) / 32;
    interf_tape_in_buffer = static_cast<uint32_t *>(std::calloc(words, sizeof(uint32_t)));
    if (interf_tape_in_buffer == nullptr) return false;
    buffer_capacity = bits;
    return true;
}

void put_bytes(uint8_t byte, int count) {
    for (int i = 0; i < count; ++i) interf_tape_in_putbyteinbuff(byte);
}

// `count` bytes of the file (0xFF for those it lacks) and then their check,
// by the format's check rule. 0, or the errno of a read that failed.
template <uint8_t (*check_step)(uint8_t, uint8_t)>
int put_checked_block(FILE *file, uint32_t count) {
    // Holds one block, so count must not exceed 256; both loaders cut the file into pieces of at
    // most that size.
    uint8_t data[block_bytes];
    int error = 0;
    const size_t got = pc_fread(data, count, file, &error);
    // Leaves before any byte of this block is written; the caller then resets, which discards the
    // blocks written earlier.
    if (error != 0) return error;
    // A short read without an error means the file ended early. The gap is counted and filled, so
    // the recording keeps the length that was computed for it.
    interf_tape_in_missing_bytes += static_cast<uint32_t>(count - got);
    for (size_t i = got; i < count; ++i) data[i] = 0xFF;
    // Every block has its own check starting from 0, and it covers the filled-in 0xFF bytes too,
    // so a padded block still carries a matching check.
    uint8_t check = 0;
    for (uint32_t i = 0; i < count; ++i) {
        check = check_step(check, data[i]);
        interf_tape_in_putbyteinbuff(data[i]);
    }
    interf_tape_in_putbyteinbuff(check);
    return 0;
}

// The message for a read that failed with `error`.
const char *read_failure(int error) {
    // Static, so the returned pointer outlives the call; the next failure overwrites the text.
    static char text[120];
    std::snprintf(text, sizeof text, "Couldn't read file: %s.", std::strerror(error));
    return text;
}

// The recording is complete: play it from the start, 500 clocks from now.
void start_playing(uint32_t bits) {
    // The playing speed and the speed-change bit are left alone here, because the loaders set them
    // before this call.
    interf_tape_in_bufsize = bits;
    rewind_position();
    interf_tape_in_type = 1;
    interf_tape_in_state_fine = 0;
    interf_tape_in_bit_fine = 0;
    interf_tape_in_crc = 0;
    interf_tape_in_kansascycle = 0;
    interf_tape_in_elapsed_zclk = 0;
}

// Needs a loaded recording with a bit left: the position is not checked here. interf_tape_in_play
// compares it with the recording's length before asking for another bit.
int next_bit() {
    // Tested before the bit is counted, so the bit with this index is itself the first one at 1200
    // baud. With -1 the test never matches.
    if (static_cast<int64_t>(interf_tape_in_pos_bitcnt) == interf_tape_in_spedchgbitcht) interf_tape_in_tapesped = 1;
    const int bit = (interf_tape_in_buffer[interf_tape_in_pos_byte] & interf_tape_in_pos_bit) != 0;
    interf_tape_in_pos_bit <<= 1;
    // The mask has been shifted out of bit 31, so the next bit is bit 0 of the following word.
    if (interf_tape_in_pos_bit == 0) {
        interf_tape_in_pos_bit = 1;
        ++interf_tape_in_pos_byte;
    }
    ++interf_tape_in_pos_bitcnt;
    return bit;
}

void set_level(module_data *record, uint8_t level) {
    interf_tape_in_state_fine = level;
    *record->pins8[interf_pin8_tape_in] = level;
    // The pin is written first so that a handler of the strobe finds the new level there.
    fire_callback(record, interf_cb_tape_strobe);
}

// The size of an open file, as the file system tells it: a file of any size
// is measured at once, without a byte of it read. 0 when it cannot be told.
uint64_t size_of(FILE *file) {
    struct stat info {};
    // A failed fstat gives the same 0 as an empty file, so interf_tape_in_pipe_data and
    // interf_tape_in_data_file_size report both as "No data in file."
    if (::fstat(::fileno(file), &info) != 0 || info.st_size < 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

// Opens `path` and measures it.
FILE *open_measured(const char *path, uint64_t *size) {
    // A null result comes with a size of 0; otherwise the file is open at its start and the caller
    // must close it.
    FILE *file = pc_fopen(path, "rb");
    *size = file != nullptr ? size_of(file) : 0;
    return file;
}

// Returns a pointer into path, not a copy. interf_tape_in_load_mtd relies on this when it
// subtracts path from it to get the length of the directory.
const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Only a is folded to lower case, so b must already be lower case: "COM" matches "com", but not
// the other way round.
bool same_text_any_case(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        if (ca != *b) return false;
    }
    // Equal only when both texts end together, so "mw" does not match "mwb".
    return *a == *b;
}

}  // namespace

// Fit to call at any time, also with nothing loaded, since free accepts null. The loaders call it
// first, so a load that fails leaves no old recording playing. It does not write the tape_in pin,
// which keeps its last level.
void interf_tape_in_reset_state() {
    std::free(interf_tape_in_buffer);
    interf_tape_in_buffer = nullptr;
    buffer_capacity = 0;
    interf_tape_in_type = 0;
    rewind_position();
    interf_tape_in_spedchgbitcht = -1;
    interf_tape_in_bit_fine = 0;
    interf_tape_in_state_fine = 0;
    interf_tape_in_tapesped = 0;
    interf_tape_in_bufsize = 0;
    interf_tape_in_crc = 0;
    interf_tape_in_kansascycle = 0;
    interf_tape_in_elapsed_zclk = 0;
}

void interf_tape_in_putbyteinbuff(uint8_t byte) {
    // Start bit 0, the data least significant bit first, two stop bits 1.
    const uint32_t frame = static_cast<uint32_t>(byte) << 1 | 0x3u << 9;
    // For 0x2A the frame is 0x654, which goes out from bit 0 up as 0, then 0 1 0 1 0 1 0 0, then 1
    // 1.
    for (int i = 0; i < frame_bits; ++i) {
        if (interf_tape_in_pos_bitcnt >= buffer_capacity) return;  // never past the buffer
        uint32_t &word = interf_tape_in_buffer[interf_tape_in_pos_byte];
        if ((frame >> i) & 1) {
            word |= interf_tape_in_pos_bit;
        } else {
            word &= ~interf_tape_in_pos_bit;
        }
        interf_tape_in_pos_bit <<= 1;
        // Eleven bits do not divide a word evenly, so a frame may run on into the next word.
        if (interf_tape_in_pos_bit == 0) {
            interf_tape_in_pos_bit = 1;
            ++interf_tape_in_pos_byte;
        }
        ++interf_tape_in_pos_bitcnt;
    }
}

// Must match what interf_tape_in_pipe_data writes, frame for frame. Each block adds 42 frames to
// its data: 20 leader, mark, length, check and 19 trailer. One byte of data gives 42 + 1 + 1
// closing frame = 44 frames, or 484 bits.
uint32_t interf_tape_in_pipe_bits(uint64_t size) {
    return fit_32((2 * block_leader + 2) * frame_bits * blocks_of(size) + frame_bits * size + frame_bits);
}

// Must match interf_tape_in_convert_to_memload: 64 leader frames, the 0x01, 16 header bytes and
// their check, then the data with one check per block and the closing 0x00. 300 bytes give 82 +
// 300 + 2 + 1 = 385 frames, or 4235 bits.
uint32_t interf_tape_in_header_bits(uint64_t size) {
    return fit_32(frame_bits * (blocks_of(size) + size + header_leader + 1 + interf_tape_header_size + 1) +
                  frame_bits);
}

// Call it only while a recording is loaded, as the buffer is not tested here. The clock counter is
// advanced elsewhere; this step only compares it and takes off what it uses.
void interf_tape_in_play() {
    module_data *record = interf_indir;
    if (record == nullptr || interf_tape_in_elapsed_zclk < interf_tape_in_lead_clocks) return;
    // A cycle count of 0 marks a recording that has not begun. Its first edge rises here, and the
    // lead time is dropped so that the first half period is measured from this edge.
    if (interf_tape_in_kansascycle == 0) {
        interf_tape_in_elapsed_zclk = 0;
        set_level(record, 1);
        interf_tape_in_kansascycle = 1;
        interf_tape_in_bit_fine = next_bit();
        return;
    }
    // A 1 bit in its low half uses entry 0 + 2 * 1 = 2, a 0 bit in its high half entry 1 + 2 * 0 =
    // 1.
    const uint32_t half = interf_tape_cycles[interf_tape_in_state_fine + 2 * interf_tape_in_bit_fine];
    if (interf_tape_in_elapsed_zclk < half) return;
    // Subtracts instead of zeroing, so the clocks by which this call came late count towards the
    // next half and the delays do not add up.
    interf_tape_in_elapsed_zclk -= half;
    if (interf_tape_in_state_fine != 0) {
        set_level(record, 0);
        return;
    }
    // A low half is over: the bit's next cycle, the next bit, or the end.
    if (interf_tape_in_kansascycle >= interf_tape_count[interf_tape_in_bit_fine + 2 * interf_tape_in_tapesped]) {
        if (interf_tape_in_pos_bitcnt >= interf_tape_in_bufsize) {
            // The last bit is played whole and the line rests low: no glitch for the decoder.
            set_level(record, 0);
            // Frees the buffer and sets the type to idle, so nothing after this may read a bit.
            interf_tape_in_reset_state();
            return;
        }
        interf_tape_in_bit_fine = next_bit();
        interf_tape_in_kansascycle = 1;
    } else {
        ++interf_tape_in_kansascycle;
    }
    set_level(record, 1);
}

const char *interf_tape_in_pipe_data(const char *path, int speed) {
    // Comes before the file is opened, so the old recording is gone even when the path is bad.
    interf_tape_in_reset_state();
    uint64_t size = 0;
    FILE *file = open_measured(path, &size);
    if (file == nullptr) return "Couldn't open file.";
    // The file is read only when a cassette could hold it.
    const uint32_t bits = size <= interf_tape_in_pipe_limit ? interf_tape_in_pipe_bits(size) : 0;
    // The empty file must be tested first: its computed length is 11 bits, not 0, so it would
    // otherwise pass as a recording without data.
    const char *refusal = size == 0 ? "No data in file." : bits == 0 ? "File too large for the tape." : nullptr;
    if (refusal == nullptr && !allocate(bits)) refusal = "Out of memory.";
    if (refusal != nullptr) {
        pc_fclose(file);
        return refusal;
    }
    // Must follow the reset, which sets the speed back to 300 baud.
    interf_tape_in_tapesped = speed != 0 ? 1 : 0;
    interf_tape_in_missing_bytes = 0;
    for (uint64_t remaining = size; remaining > 0;) {
        // A stop from outside ends the piping within a block, however slow the file is to read.
        if (interf_stop_requested()) {
            interf_tape_in_reset_state();
            pc_fclose(file);
            return "Loading stopped.";
        }
        const uint32_t block = remaining < block_bytes ? static_cast<uint32_t>(remaining) : block_bytes;
        remaining -= block;
        put_bytes(0xFF, block_leader);
        interf_tape_in_putbyteinbuff(0x2A);
        // A full block of 256 is cut to 0 by the cast. A file of 300 bytes sends the lengths 0x00
        // and 0x2C (44).
        interf_tape_in_putbyteinbuff(static_cast<uint8_t>(block));
        // A read that fails loads nothing: a recording of made-up bytes would pass for the file.
        if (const int error = put_checked_block<interf_tape_block_check_step>(file, block)) {
            interf_tape_in_reset_state();
            pc_fclose(file);
            return read_failure(error);
        }
        put_bytes(0xFF, block_trailer);
    }
    interf_tape_in_putbyteinbuff(0x00);
    // The whole recording plays at the one speed chosen above.
    interf_tape_in_spedchgbitcht = -1;
    start_playing(bits);
    pc_fclose(file);
    return nullptr;
}

int interf_tape_in_convert_to_memload(uint8_t type, uint8_t size_lo, uint8_t size_hi, uint8_t load_lo,
                                      uint8_t load_hi, uint8_t exec_lo, uint8_t exec_hi, uint8_t speed,
                                      uint8_t autoexec, uint8_t spare, const char *name, uint32_t size,
                                      FILE *file) {
    interf_tape_in_reset_state();
    const uint32_t bits = interf_tape_in_header_bits(size);
    // On failure the file is closed here, on success it stays open for the caller; make_recording
    // depends on this difference.
    if (bits == 0 || !allocate(bits)) {
        pc_fclose(file);
        return ENOMEM;
    }
    // The leader, the header and its check play at 300 baud whatever the header's speed says.
    interf_tape_in_tapesped = 0;
    interf_tape_in_missing_bytes = 0;
    put_bytes(0x00, header_leader);
    interf_tape_in_putbyteinbuff(0x01);
    // Zeroed, so a name shorter than six characters is padded with 0x00.
    uint8_t header[interf_tape_header_size] = {};
    for (int i = 0; i < interf_tape_name_size && name[i] != '\0'; ++i) header[i] = static_cast<uint8_t>(name[i]);
    const uint8_t fields[] = {type, size_lo, size_hi, load_lo, load_hi, exec_lo, exec_hi, speed, autoexec, spare};
    // The ten field bytes follow the six of the name and fill the 16-byte header exactly, in the
    // order given by the list above.
    std::memcpy(header + interf_tape_name_size, fields, sizeof fields);
    for (uint8_t byte : header) interf_tape_in_putbyteinbuff(byte);
    interf_tape_in_putbyteinbuff(interf_tape_header_check(header, sizeof header));
    // The data bytes play at 1200 baud from their first bit on.
    interf_tape_in_spedchgbitcht = speed != 0 ? static_cast<int64_t>(interf_tape_in_pos_bitcnt) : -1;
    for (uint32_t remaining = size; remaining > 0;) {
        const uint32_t block = remaining < block_bytes ? remaining : block_bytes;
        remaining -= block;
        if (const int error = put_checked_block<interf_tape_header_check_step>(file, block)) {
            interf_tape_in_reset_state();
            pc_fclose(file);
            return error;
        }
    }
    interf_tape_in_putbyteinbuff(0x00);
    start_playing(bits);
    return 0;
}

interf_tape_file_kind interf_tape_in_kind_of(const char *path) {
    // Searches only the file name, so a dot in a directory, as in "my.com/game", does not count as
    // an extension.
    const char *dot = std::strrchr(base_name(path), '.');
    if (dot == nullptr) return interf_tape_kind_other;
    const char *extension = dot + 1;
    for (const char *basic : {"mwb", "b"})
        if (same_text_any_case(extension, basic)) return interf_tape_kind_basic;
    for (const char *code : {"com", "cpm", "m"})
        if (same_text_any_case(extension, code)) return interf_tape_kind_machine_code;
    return interf_tape_kind_other;
}

const char *interf_tape_in_kind_alert(interf_tape_file_kind kind) {
    switch (kind) {
        case interf_tape_kind_basic: return "File appears to be MWB format.";
        case interf_tape_kind_machine_code: return "File appears to be COM format.";
        default: return nullptr;
    }
}

interf_tape_header interf_tape_in_automatic_header(const char *path, int speed) {
    interf_tape_header header = {};
    // The extension counts towards the six characters: "game.mwb" becomes "game.m". strncpy adds
    // no terminator to a name that long, hence the next line.
    std::strncpy(header.name, base_name(path), interf_tape_name_size);
    header.name[interf_tape_name_size] = '\0';
    header.speed = speed != 0 ? 1 : 0;
    if (interf_tape_in_kind_of(path) == interf_tape_kind_basic) {
        header.type = 'B';
        header.load = basic_load;
        header.exec = 0;
        header.autoexec = 0;
    } else {
        // Files of an unknown kind get the machine-code values too.
        header.type = 'M';
        header.load = machine_code_address;
        header.exec = machine_code_address;
        header.autoexec = 0xFF;
    }
    return header;
}

// Writes size only on success. The limit is the largest value the header's 16-bit size field can
// hold.
const char *interf_tape_in_data_file_size(const char *path, uint32_t *size) {
    uint64_t count = 0;
    FILE *file = open_measured(path, &count);
    if (file == nullptr) return "Couldn't open file.";
    pc_fclose(file);
    if (count == 0) return "No data in file.";
    if (count > 0xFFFF) return "File too large for a tape header.";
    *size = static_cast<uint32_t>(count);
    return nullptr;
}

namespace {

// Takes over the file: it is closed on every path, so callers must not use or close it afterwards.
// The size goes in twice, as two header bytes and as the count of bytes to send; these agree only
// up to 0xFFFF, a limit both callers enforce.
const char *make_recording(const interf_tape_header &header, uint32_t size, FILE *file) {
    const int failed = interf_tape_in_convert_to_memload(
        static_cast<uint8_t>(header.type), static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
        static_cast<uint8_t>(header.load), static_cast<uint8_t>(header.load >> 8), static_cast<uint8_t>(header.exec),
        static_cast<uint8_t>(header.exec >> 8), header.speed, header.autoexec, header.spare, header.name, size, file);
    if (failed != 0) return failed == ENOMEM ? "Out of memory." : read_failure(failed);  // the file is closed already
    pc_fclose(file);
    return nullptr;
}

}  // namespace

const char *interf_tape_in_load_data(const char *path, const interf_tape_header &header) {
    interf_tape_in_reset_state();
    uint32_t size = 0;
    if (const char *error = interf_tape_in_data_file_size(path, &size)) return error;
    FILE *file = pc_fopen(path, "rb");
    if (file == nullptr) return "Couldn't re-open file.";
    // Uses the size just measured and ignores header.size. If the file shrinks in between, the
    // missing bytes are sent as 0xFF.
    return make_recording(header, size, file);
}

void interf_tape_in_stop_load() { interf_tape_in_reset_state(); }

// ---- MTD files ----
namespace {

struct mtd_number {
    const char *key;
    uint32_t max;
    const char *bad;       // not a hexadecimal number
    const char *too_big;   // does not fit its header field
};

#define MTD_NUMBER(key, max) {key, max, "Bad " key " value in MTD file.", key " in MTD file does not fit a tape header."}
// The order must match the enum below, which indexes this table as well as the numbers and given
// arrays.
const mtd_number mtd_numbers[] = {
    MTD_NUMBER("Filesize", 0xFFFF), MTD_NUMBER("Load_addr", 0xFFFF), MTD_NUMBER("Exec_addr", 0xFFFF),
    MTD_NUMBER("File_speed", 0xFF), MTD_NUMBER("Exec_mode", 0xFF),
};
#undef MTD_NUMBER
enum { mtd_size, mtd_load, mtd_exec, mtd_speed, mtd_mode, mtd_number_count };

// Both names are malloc'd copies that interf_tape_in_load_mtd frees, also after an error. Savename
// is the data file on disk, Filename the name put in the tape header. The given flags tell a value
// of 0 from a missing line.
struct mtd_fields {
    char *savename = nullptr;
    char *filename = nullptr;
    char type = 0;
    uint32_t numbers[mtd_number_count] = {};
    bool given[mtd_number_count] = {};
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The value of `key` when `line` is that key's line: the text after "=" with
// the blanks before it skipped; null when the line is another key's, or with
// `malformed` set to what is wrong with a line of the key.
const char *key_value(const char *line, const char *key, const char **malformed) {
    // Null alone is ambiguous, so callers must look at malformed after each call. "Filesize = 1F4"
    // yields "1F4", "Filesize=1F4" is malformed, and "Filesizes = 1" is simply not this key's
    // line.
    const size_t length = std::strlen(key);
    if (std::strncmp(line, key, length) != 0) return nullptr;
    if (line[length] == '=') {
        static char text[80];
        std::snprintf(text, sizeof text, "%s in MTD file needs a blank before \"=\".", key);
        *malformed = text;
        return nullptr;
    }
    if (!is_blank(line[length])) return nullptr;
    const char *equals = std::strchr(line + length, '=');
    if (equals == nullptr) {
        *malformed = "Bad line in MTD file.";
        return nullptr;
    }
    const char *value = equals + 1;
    while (is_blank(*value)) ++value;
    return value;
}

// A hexadecimal number that fills the value (blanks may follow); false when it is none.
bool parse_hex(const char *text, uint64_t *value) {
    // The prefix is optional, but "0x" with nothing behind it has no digits and is rejected at the
    // end.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    uint64_t number = 0;
    int digits = 0;
    for (;; ++text, ++digits) {
        const char c = *text;
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        // Stops growing once past 32 bits, so a very long number cannot wrap round to a small one;
        // it stays above every field's limit and is reported as too big. "1F4" runs through 1, 31
        // and 500.
        if (number <= UINT32_MAX) number = number * 16 + static_cast<uint64_t>(digit);
    }
    while (is_blank(*text)) ++text;
    *value = number;
    return digits > 0 && *text == '\0';
}

// One line of the MTD file; an error text when its value is bad.
const char *read_mtd_line(char *line, mtd_fields &fields) {
    // Line ends are cut off in the caller's buffer. Blanks at the end of a line stay, so they
    // become part of a Savename or Filename.
    size_t end = std::strlen(line);
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) line[--end] = '\0';
    const char *malformed = nullptr;
    for (auto [key, slot] : {std::pair{"Savename", &fields.savename}, std::pair{"Filename", &fields.filename}}) {
        const char *value = key_value(line, key, &malformed);
        if (malformed) return malformed;
        if (value == nullptr) continue;
        char *copy = interf_tape_concat(value, "");
        if (copy == nullptr) return "Out of memory.";
        // When a key is repeated the last line wins, so the earlier copy is released first.
        std::free(*slot);
        *slot = copy;
        return nullptr;
    }
    if (const char *value = key_value(line, "Filetype", &malformed)) {
        if (value[0] == '\0') return "Bad Filetype value in MTD file.";
        // Only the first character of the value counts.
        fields.type = value[0];
        return nullptr;
    }
    if (malformed) return malformed;
    for (int i = 0; i < mtd_number_count; ++i) {
        const char *value = key_value(line, mtd_numbers[i].key, &malformed);
        if (malformed) return malformed;
        if (value == nullptr) continue;
        uint64_t number = 0;
        if (!parse_hex(value, &number)) return mtd_numbers[i].bad;
        if (number > mtd_numbers[i].max) return mtd_numbers[i].too_big;
        fields.numbers[i] = static_cast<uint32_t>(number);
        fields.given[i] = true;
        return nullptr;
    }
    return nullptr;  // a line that names no key
}

// A description file is ten short lines; a file far larger is none, and is
// refused unread. A line holds at most a key and a path as long as the system
// takes; a longer one is refused, not read on as lines of its own.
constexpr uint64_t mtd_size_limit = 64 * 1024;
// The line buffer has one character more, for the terminator.
constexpr size_t mtd_line_limit = 8192;

const char *read_mtd_file(FILE *file, mtd_fields &fields) {
    static char line[mtd_line_limit + 1];
    pc_line_reader reader(file, line, sizeof line);
    while (reader.next()) {
        // Tested before the line is parsed, so a truncated path is never taken for a whole one.
        if (reader.cut()) {
            static char text[80];
            std::snprintf(text, sizeof text, "Line %ld of the MTD file is longer than %zu characters.",
                          reader.line_number(), mtd_line_limit);
            return text;
        }
        // Stops at the first bad line; names copied from earlier lines stay in fields for the
        // caller to free.
        if (const char *error = read_mtd_line(line, fields)) return error;
    }
    return nullptr;
}

}  // namespace

const char *interf_tape_in_load_mtd(const char *path) {
    interf_tape_in_reset_state();
    uint64_t mtd_bytes = 0;
    FILE *mtd = open_measured(path, &mtd_bytes);
    if (mtd == nullptr) return "Couldn't open MTD file.";
    if (mtd_bytes > mtd_size_limit) {
        pc_fclose(mtd);
        static char text[80];
        std::snprintf(text, sizeof text, "MTD file is too large: %llu bytes.", static_cast<unsigned long long>(mtd_bytes));
        return text;
    }
    mtd_fields fields;
    // From here on the first error is kept and each later step runs only while there is none, so
    // every path reaches the clean-up at the end.
    const char *error = read_mtd_file(mtd, fields);
    pc_fclose(mtd);
    char *data_path = nullptr;
    FILE *data = nullptr;
    uint64_t actual = 0;
    if (error == nullptr && (fields.savename == nullptr || fields.savename[0] == '\0'))
        error = "MTD file names no data file.";
    // Without a size there is no telling how much of the data file the recording holds.
    if (error == nullptr && !fields.given[mtd_size]) error = "MTD file gives no Filesize.";
    if (error == nullptr) {
        // The data file lies beside the MTD file.
        const char *name = base_name(path);
        // For "tapes/a.mtd" this is 6, which keeps "tapes/" with its slash. A path without a slash
        // gives 0, so Savename is used on its own.
        const size_t directory_length = static_cast<size_t>(name - path);
        char *directory = interf_tape_concat(path, "");
        if (directory != nullptr) {
            directory[directory_length] = '\0';
            data_path = interf_tape_concat(directory, fields.savename);
        }
        std::free(directory);
        // Covers both allocations: when the first one fails, data_path is still null.
        if (data_path == nullptr) error = "Out of memory.";
    }
    if (error == nullptr && (data = open_measured(data_path, &actual)) == nullptr) error = "Couldn't open data file.";
    if (error == nullptr) {
        interf_tape_header header = {};
        // The zeroed header has seven characters for the name, so copying at most six leaves it
        // terminated.
        std::strncpy(header.name, fields.filename != nullptr ? fields.filename : "", interf_tape_name_size);
        header.type = fields.type;
        header.load = static_cast<uint16_t>(fields.numbers[mtd_load]);
        header.exec = static_cast<uint16_t>(fields.numbers[mtd_exec]);
        header.speed = static_cast<uint8_t>(fields.numbers[mtd_speed]);
        header.autoexec = static_cast<uint8_t>(fields.numbers[mtd_mode]);
        const uint32_t size = fields.numbers[mtd_size];
        error = make_recording(header, size, data);
        // make_recording has closed the file on success and failure alike; clearing the pointer
        // prevents a second close below.
        data = nullptr;
        // A shorter data file is still loaded: with a Filesize of 500 and 450 bytes on disk, the
        // last 50 go out as 0xFF and the user is told.
        if (error == nullptr && actual < size)
            interf_tape_report("%s holds %u of the %u bytes its MTD file names; the rest is sent as 0xFF.",
                               data_path, unsigned(actual), unsigned(size));
        if (error == nullptr && actual > size)
            interf_tape_report("Filesize in the MTD file is %u bytes: %llu of its %llu bytes of %s are left out.",
                               unsigned(size), static_cast<unsigned long long>(actual - size),
                               static_cast<unsigned long long>(actual), data_path);
    }
    if (data != nullptr) pc_fclose(data);
    // Freed only now because the reports above print it. The error text is a literal or a static
    // buffer, so it stays valid after these calls.
    std::free(data_path);
    std::free(fields.savename);
    std::free(fields.filename);
    return error;
}
