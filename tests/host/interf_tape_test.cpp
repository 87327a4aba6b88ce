// Cassette tape: the check bytes, the recordings that tape input makes, the
// decoder of the cassette-output bit with its data and autosaved files, a
// loopback of tape input into tape output in emulated time, and bad files.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/interf.h"
#include "host/interf_steps.h"
#include "child_process.h"
#include "failing_reads.h"
#include "full_disk.h"
#include "host/interf_tape.h"
#include "interf_fixture.h"
#include "param_names.h"
#include "platform/signals.h"

namespace interf_test {
namespace {

using bytes = std::vector<uint8_t>;

// A file that cannot be opened reads as an empty vector, with no error. A test that must tell a
// missing file from an empty one has to ask the file system as well.
bytes read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}
std::string read_text(const std::string &path) {
    const bytes data = read_bytes(path);
    return std::string(data.begin(), data.end());
}
// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed at the
// end of the statement and the code under test can open the file on the next line.
void write_bytes(const std::string &path, const bytes &data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}
void write_text(const std::string &path, const std::string &text) { write_bytes(path, bytes(text.begin(), text.end())); }

// The multiplier alone would repeat every 256 bytes, because 256 * 37 is 0 modulo 256. The page
// term makes each page differ from the one before: byte 0 is 5 and byte 256 is 16, so swapped or
// repeated blocks show up in a comparison.
bytes sample_data(size_t size) {
    bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 37 + (i >> 8) * 11 + 5);
    return data;
}

// The checks as the machine's tape routines compute them, written out here on their own.
uint8_t rotating_check(const bytes &data, size_t from, size_t count) {
    // Each byte is folded in before the rotation, so the order of the bytes matters. For "abc":
    // 0x61 turns into 0xB0, then 0xB0 ^ 0x62 = 0xD2 into 0x69, then 0x69 ^ 0x63 = 0x0A into 0x05.
    uint8_t check = 0;
    for (size_t i = from; i < from + count; ++i) {
        check ^= data[i];
        check = uint8_t(check >> 1 | check << 7);
    }
    return check;
}
// The negated sum of the bytes, each counted one higher, so the number of bytes counts too and
// zero bytes still change the result. For "abc" the sum is 0x126 + 3 = 0x129, and its negation cut
// to a byte is 0xD7.
uint8_t subtracting_check(const uint8_t *data, size_t count) {
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i) sum += data[i] + 1u;
    return uint8_t(0 - sum);
}

// Builds the expected stream for a piped file. Each block adds 42 bytes to its data: 20 leading
// 0xFF, the mark, the count, the check and 19 trailing 0xFF. 300 bytes make a block of 256 and one
// of 44. Empty data gives just the closing zero byte.
bytes block_format(const bytes &data) {
    bytes out;
    for (size_t at = 0; at < data.size(); at += 256) {
        const size_t n = std::min<size_t>(256, data.size() - at);
        out.insert(out.end(), 20, 0xFF);
        out.push_back(0x2A);
        // A full block of 256 bytes does not fit the count byte and is written as 0.
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
        out.push_back(rotating_check(data, at, n));
        out.insert(out.end(), 19, 0xFF);
    }
    out.push_back(0x00);
    return out;
}

// Builds the expected stream for a file with a tape header. 64 zero bytes, the 0x01 mark, 16
// header bytes and their check come to 82, so the data begins at index 82. Each page of up to 256
// bytes carries its own check: 513 bytes make pages of 256, 256 and 1, with three checks.
bytes header_format(const uint8_t (&header)[16], const bytes &data) {
    bytes out(64, 0x00);
    out.push_back(0x01);
    out.insert(out.end(), header, header + 16);
    out.push_back(subtracting_check(header, 16));
    for (size_t at = 0; at < data.size(); at += 256) {
        const size_t n = std::min<size_t>(256, data.size() - at);
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
        out.push_back(subtracting_check(data.data() + at, n));
    }
    out.push_back(0x00);
    return out;
}

// The MTD text for a received header: its values, the check as received and as computed.
std::string mtd_text(const char *savename, const char *filename, char type, const uint8_t (&header)[16],
                     uint8_t received_check) {
    char text[400];
    // The 16-bit values lie low byte first in the header: bytes 7 and 8 of 0x2C, 0x01 print as
    // 012c. Names and type are passed in rather than taken from the header, because autosaving may
    // replace characters in them.
    std::snprintf(text, sizeof text,
                  "Savename    = %s\nFilename    = %s\nFiletype    = %c\nFilesize    = %04x\n"
                  "Load_addr   = %04x\nExec_addr   = %04x\nFile_speed  = %02x\nExec_mode   = %02x\n"
                  "Checksum    = %02x\nLocChecksum = %02x\n",
                  savename, filename, type, header[7] | header[8] << 8, header[9] | header[10] << 8,
                  header[11] | header[12] << 8, header[13], header[14], received_check,
                  subtracting_check(header, 16));
    return text;
}

// The bytes of the recording in the tape-input buffer, frame by frame; each
// frame must have its start bit 0 and both stop bits 1.
::testing::AssertionResult buffered_bytes(bytes *out) {
    out->clear();
    // The buffer size counts bits, not bytes or words. A frame is 11 bits: a start bit, eight data
    // bits and two stop bits.
    const uint32_t bits = interf_tape_in_bufsize;
    if (bits % 11 != 0) return ::testing::AssertionFailure() << bits << " bits is not whole frames";
    // Bits are packed from the lowest bit of each 32-bit word upwards, so a frame may run across
    // two words.
    auto bit = [](uint32_t i) { return (interf_tape_in_buffer[i / 32] >> (i % 32)) & 1; };
    for (uint32_t at = 0; at < bits; at += 11) {
        if (bit(at) != 0 || bit(at + 9) != 1 || bit(at + 10) != 1)
            return ::testing::AssertionFailure() << "bad frame at bit " << at;
        uint8_t value = 0;
        // Data bits come lowest first, directly after the start bit.
        for (int i = 0; i < 8; ++i) value |= uint8_t(bit(at + 1 + i) << i);
        out->push_back(value);
    }
    return ::testing::AssertionSuccess();
}

// Fixture that plays the machine around the tape code: it owns the pins, steps the clocks and can
// act as a save routine on the output line. Tests either loop the input back into the output
// through the strobe hook, or call save() to draw a recording there themselves.
class Tape : public HeadlessInterf {
protected:
    // The hooks are plain function pointers and carry no object, so they reach the running fixture
    // through this pointer. It must be set before a hook or the message callback can fire.
    static inline Tape *current = nullptr;
    uint8_t tape_in = 0;
    uint8_t tape_out = 0;
    uint8_t port_b = 0;  // stands in for PIO port B's pins
    std::vector<std::string> messages;
    // When true, each strobe copies the input level on to the output. Turn it off to watch the
    // input level alone.
    bool loopback = true;

    void SetUp() override {
        HeadlessInterf::SetUp();
        current = this;
        record->pins8[interf_pin8_tape_in] = &tape_in;
        record->pins8[interf_pin8_tape_out] = &tape_out;
        wire_hook(record, interf_cb_tape_strobe, strobe);
        interf_tape_message = [](const char *text) { current->messages.push_back(text); };
        // Runs once the pins and hooks are in place, so that the global tape state left by an
        // earlier test is cleared with this fixture already connected.
        interf_tape_reset_all();
    }
    void TearDown() override {
        // The base is torn down while current is still set, since a message sent on the way would
        // go through it. The message and overwrite callbacks are globals and are put back here, so
        // a test may replace them without restoring them itself.
        HeadlessInterf::TearDown();
        interf_tape_message = interf_tape_print_message;
        interf_tape_ask_overwrite = interf_tape_never_overwrite;
        current = nullptr;
    }

    // The cassette input reaches bit 0 of port B; a program that copies it to
    // the cassette output (bit 1) makes the loopback.
    static void strobe(module_data *) {
        Tape &t = *current;
        // Replaces bit 0 and keeps the other seven. This relies on tape_in being exactly 0 or 1.
        t.port_b = uint8_t((t.port_b & 0xFE) | t.tape_in);
        if (t.loopback) t.set_tape_out((t.port_b & 1) != 0);
    }
    // The pin carries the level in bit 1, hence 0x02. The decoder is told on every call, even when
    // the level is the same as before.
    void set_tape_out(bool high) {
        tape_out = high ? 0x02 : 0x00;
        interf_tape_state_change(record);
    }

    // Passes of 4 clocks, as the emulation loop makes them.
    static void pass(uint64_t clocks) {
        // A remainder below 4 clocks is dropped, so lengths should be multiples of 4. The half
        // periods used for the tones, 700 and 1400, are 175 and 350 steps.
        for (uint64_t i = 0; i < clocks / 4; ++i) interf_tape_pass_step(4);
    }
    static void play_to_end() {
        // The type returns to 0 when the recording is over. The guard stops the loop after 800
        // million clocks, so a recording that does not end fails the test that follows instead of
        // hanging it.
        for (uint64_t guard = 0; interf_tape_in_type != 0 && guard < 200000000; ++guard) interf_tape_pass_step(4);
        pass(10000);  // an idle gap after the end
    }

    // A recording on the cassette output as a save routine makes it: each
    // cycle a high then a low half (or the other way round), the line resting low.
    bool low_half_first = false;
    // The line is left at the level of the second half: low by default, high when low_half_first
    // is set. The next cycle then opens with an edge.
    void cycles(int count, uint32_t half) {
        for (int i = 0; i < count; ++i) {
            set_tape_out(!low_half_first);
            pass(half);
            set_tape_out(low_half_first);
            pass(half);
        }
    }
    // Both bit values last equally long at a given speed. At 300 baud, a 1 is 8 cycles of 1400
    // clocks and a 0 is 4 cycles of 2800, both 11200 clocks; at 1200 baud (baud = 1) both take
    // 2800.
    void save_bit(int bit, int baud) {
        if (bit) {
            cycles(baud ? 2 : 8, 700);
        } else {
            cycles(baud ? 1 : 4, 1400);
        }
    }
    // Draws the same 11-bit frame that buffered_bytes() reads: a 0 start bit, the data from bit 0
    // up, then two 1 stop bits.
    void save_byte(uint8_t value, int baud) {
        save_bit(0, baud);
        for (int i = 0; i < 8; ++i) save_bit((value >> i) & 1, baud);
        save_bit(1, baud);
        save_bit(1, baud);
    }
    // Saves `stream`; bytes from `fast_from` on at 1200 baud.
    void save(const bytes &stream, size_t fast_from = SIZE_MAX, int baud = 0) {
        for (size_t i = 0; i < stream.size(); ++i) save_byte(stream[i], i >= fast_from ? 1 : baud);
        pass(10000);
    }

};

// Fixed values pin down both algorithms, and the 300-byte comparison then runs them against the
// separate versions above on data longer than one page.
TEST_F(Tape, CheckBytesOfBothFormats) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(interf_tape_block_check(abc, 3), 0x05);
    EXPECT_EQ(interf_tape_header_check(abc, 3), 0xD7);
    const bytes data = sample_data(300);
    EXPECT_EQ(interf_tape_block_check(data.data(), data.size()), rotating_check(data, 0, data.size()));
    EXPECT_EQ(interf_tape_header_check(data.data(), data.size()), subtracting_check(data.data(), data.size()));
}

TEST_F(Tape, PipedFileBecomesDataBlocks) {
    const bytes data = sample_data(300);
    write_bytes("in.bin", data);
    ASSERT_EQ(interf_tape_in_pipe_data("in.bin", 1), nullptr);
    EXPECT_EQ(interf_tape_in_type, 1);
    EXPECT_EQ(interf_tape_in_tapesped, 1);
    // -1 means that no change of speed is due: a piped recording keeps one speed from start to
    // end.
    EXPECT_EQ(interf_tape_in_spedchgbitcht, -1);
    // The 42 extra bytes of a block take 42 * 11 = 462 bits. 300 bytes need two blocks, and the
    // last 11 bits are the closing zero byte.
    EXPECT_EQ(interf_tape_in_bufsize, 462u * 2 + 11 * 300 + 11);
    bytes stream;
    ASSERT_TRUE(buffered_bytes(&stream));
    EXPECT_EQ(stream, block_format(data));

    write_bytes("empty.bin", {});
    // The good recording above is still loaded here. A refused file must unload it, which is why
    // the type and the buffer are checked after the failure.
    EXPECT_STREQ(interf_tape_in_pipe_data("empty.bin", 0), "No data in file.");
    EXPECT_EQ(interf_tape_in_type, 0);
    EXPECT_EQ(interf_tape_in_buffer, nullptr);
    EXPECT_STREQ(interf_tape_in_pipe_data("missing.bin", 0), "Couldn't open file.");
    EXPECT_EQ(interf_tape_in_type, 0);
}

struct kind_case {
    const char *name;
    interf_tape_file_kind kind;
    char type;
    uint16_t load, exec;
    uint8_t autoexec;
    const char *tape_name;
};
// The rows cover the folder part being dropped, the name being cut to six characters ("prog.com"
// to "prog.c"), extensions matched in either case, and "b", which has no dot and so counts as no
// extension.
const kind_case kind_cases[] = {
    {"dir.x/prog.com", interf_tape_kind_machine_code, 'M', 0x0100, 0x0100, 0xFF, "prog.c"},
    {"GAME.B", interf_tape_kind_basic, 'B', 0x08C0, 0x0000, 0x00, "GAME.B"},
    {"x.Mwb", interf_tape_kind_basic, 'B', 0x08C0, 0x0000, 0x00, "x.Mwb"},
    {"y.CPM", interf_tape_kind_machine_code, 'M', 0x0100, 0x0100, 0xFF, "y.CPM"},
    {"z.m", interf_tape_kind_machine_code, 'M', 0x0100, 0x0100, 0xFF, "z.m"},
    {"notes.txt", interf_tape_kind_other, 'M', 0x0100, 0x0100, 0xFF, "notes."},
    {"b", interf_tape_kind_other, 'M', 0x0100, 0x0100, 0xFF, "b"},
};

class TapeFileKind : public Tape, public ::testing::WithParamInterface<kind_case> {};

TEST_P(TapeFileKind, AutomaticHeaderFollowsTheExtension) {
    const kind_case &c = GetParam();
    EXPECT_EQ(interf_tape_in_kind_of(c.name), c.kind);
    const interf_tape_header header = interf_tape_in_automatic_header(c.name, 1);
    EXPECT_STREQ(header.name, c.tape_name);
    EXPECT_EQ(header.type, c.type);
    EXPECT_EQ(header.load, c.load);
    EXPECT_EQ(header.exec, c.exec);
    EXPECT_EQ(header.autoexec, c.autoexec);
    EXPECT_EQ(header.speed, 1);
}

INSTANTIATE_TEST_SUITE_P(Names, TapeFileKind, ::testing::ValuesIn(kind_cases), name_from<&kind_case::name>());

TEST_F(Tape, DataFileWithAutomaticHeaderByItsExtension) {
    EXPECT_STREQ(interf_tape_in_kind_alert(interf_tape_kind_basic), "File appears to be MWB format.");
    EXPECT_STREQ(interf_tape_in_kind_alert(interf_tape_kind_machine_code), "File appears to be COM format.");
    EXPECT_EQ(interf_tape_in_kind_alert(interf_tape_kind_other), nullptr);

    // 513 is 0x0201, which puts different values in the two size bytes of the header and leaves a
    // last page of a single byte.
    const bytes data = sample_data(513);
    write_bytes("prog.com", data);
    ASSERT_EQ(interf_tape_in_load_data("prog.com", interf_tape_in_automatic_header("prog.com", 1)), nullptr);
    const uint8_t header[16] = {'p', 'r', 'o', 'g', '.', 'c', 'M', 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0x01, 0xFF, 0};
    bytes stream;
    ASSERT_TRUE(buffered_bytes(&stream));
    EXPECT_EQ(stream, header_format(header, data));
    // 82 bytes up to the header's check, 513 of data and 3 page checks, then the closing zero
    // byte, at 11 bits each.
    EXPECT_EQ(interf_tape_in_bufsize, 11u * (3 + 513 + 82) + 11);
    EXPECT_EQ(interf_tape_in_spedchgbitcht, 11 * 82);  // the first data byte plays at 1200 baud

    // 0x10000 is one more than the header's 16-bit size can hold.
    write_bytes("big.com", bytes(0x10000, 0x55));
    EXPECT_STREQ(interf_tape_in_load_data("big.com", interf_tape_in_automatic_header("big.com", 0)),
                 "File too large for a tape header.");
    EXPECT_EQ(interf_tape_in_type, 0);
}

struct loop_case {
    const char *what;
    bool header;
    int speed;
    bool line_high;  // the line rests high before the recording (a stopped load left it so)
};
const loop_case loop_cases[] = {
    {"piped, 300 baud", false, 0, false},   {"piped, 1200 baud", false, 1, false},
    {"header, 300 baud", true, 0, false},   {"header, 1200 baud", true, 1, false},
    {"piped, 1200 baud, line resting high", false, 1, true},
    {"header, 1200 baud, line resting high", true, 1, true},
};

class TapeLoopback : public Tape, public ::testing::WithParamInterface<loop_case> {};

// Tape input played into port B bit 0 and copied to the cassette output comes
// out of the decoder byte for byte.
TEST_P(TapeLoopback, InEmulatedTime) {
    const loop_case &c = GetParam();
    const bytes data = sample_data(300);
    write_bytes("PROG", data);
    const std::string out = "out.bin";
    ASSERT_EQ(interf_tape_out_choose_data_file(out.c_str()), interf_tape_choice_done);
    // The line is put at its resting level before the decoder is reset, so that this change of
    // level is not taken for part of the recording.
    tape_in = c.line_high ? 1 : 0;
    set_tape_out(c.line_high);
    interf_tape_out_reset_state_after_block();
    if (c.header) {
        // In the header cases the data goes to an autosaved file in this folder, and the chosen
        // data file stays empty. The piped cases have no name to save under and use the data file.
        ASSERT_EQ(interf_tape_out_set_autosave_dir("saved"), 0);
        std::filesystem::create_directory("saved");
        ASSERT_EQ(interf_tape_in_load_data("PROG", interf_tape_in_automatic_header("PROG", c.speed)), nullptr);
    } else {
        ASSERT_EQ(interf_tape_in_pipe_data("PROG", c.speed), nullptr);
    }
    play_to_end();
    EXPECT_EQ(interf_tape_in_type, 0);
    // The input ends low even in the cases where it rested high before the recording.
    EXPECT_EQ(tape_in, 0);
    EXPECT_TRUE(messages.empty()) << messages.front();
    // The end of the recording does not disconnect the data file.
    EXPECT_EQ(interf_tape_out_mode, interf_tape_out_data_file);
    // The files are compared after this call, not before, since the data file is still connected
    // when the recording ends.
    interf_tape_out_set_mode_3();
    if (c.header) {
        EXPECT_EQ(read_bytes("saved/PROG.M"), data);
        EXPECT_TRUE(read_bytes(out).empty());
        // 300 is 0x012C, so the size bytes are 0x2C, 0x01. "PROG" is filled up to six characters
        // with zeros, and having no extension it gets type M and the load address 0x0100.
        const uint8_t header[16] = {'P', 'R', 'O', 'G', 0, 0, 'M', 0x2C, 0x01, 0x00,
                                    0x01, 0x00, 0x01, uint8_t(c.speed), 0xFF, 0};
        EXPECT_EQ(read_text("saved/PROG.mtd"), mtd_text("PROG.M", "PROG", 'M', header, subtracting_check(header, 16)));
    } else {
        EXPECT_EQ(read_bytes(out), data);
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, TapeLoopback, ::testing::ValuesIn(loop_cases), name_from_what());

TEST_F(Tape, StopLeavesTheInputLevelAndMtdWithoutSpeedPlaysAt300Baud) {
    write_bytes("d.bin", sample_data(20));
    write_text("d.mtd", "Savename    = d.bin\nFilename    = d\nFiletype    = M\nFilesize    = 0014\n");
    ASSERT_EQ(interf_tape_in_load_mtd("d.mtd"), nullptr);
    // The MTD text has no File_speed line, so the data goes on at the header's 300 baud and no
    // change of speed is set.
    EXPECT_EQ(interf_tape_in_spedchgbitcht, -1);
    loopback = false;
    // Ends part way through the recording, at a moment when the input is high. A stop that forced
    // the line low would be noticed below.
    pass(500 + 200);
    ASSERT_EQ(tape_in, 1);
    interf_tape_in_stop_load();
    EXPECT_EQ(interf_tape_in_type, 0);
    EXPECT_EQ(interf_tape_in_buffer, nullptr);
    pass(20000);
    EXPECT_EQ(tape_in, 1);
}

struct bad_case {
    const char *what;
    const char *text;
    const char *error;
};
const bad_case bad_cases[] = {
    {"missing data file", "Savename    = none.B\nFilesize    = 0004\n", "Couldn't open data file."},
    {"size past a header", "Savename    = abc.B\nFilesize    = 10000\n", "Filesize in MTD file does not fit a tape header."},
    {"size past 32 bits", "Savename    = abc.B\nFilesize    = fffffffff\n",
     "Filesize in MTD file does not fit a tape header."},
    {"bad load address", "Savename    = abc.B\nLoad_addr   = 1234x\n", "Bad Load_addr value in MTD file."},
    {"speed past a byte", "Savename    = abc.B\nFile_speed  = 100\n", "File_speed in MTD file does not fit a tape header."},
    {"empty exec mode", "Savename    = abc.B\nExec_mode   =\n", "Bad Exec_mode value in MTD file."},
    {"negative size", "Savename    = abc.B\nFilesize    = -1\n", "Bad Filesize value in MTD file."},
    {"no data file named", "Filename    = abc\nFilesize    = 0004\n", "MTD file names no data file."},
    {"line without equals", "Savename    abc.B\n", "Bad line in MTD file."},
    {"name without a blank", "Savename=abc.B\nFilesize    = 0004\n", "Savename in MTD file needs a blank before \"=\"."},
    {"size without a blank", "Savename    = abc.B\nFilesize= 0004\n", "Filesize in MTD file needs a blank before \"=\"."},
    {"no size", "Savename    = abc.B\nFiletype    = B\nLoad_addr   = 08c0\n", "MTD file gives no Filesize."},
};

class TapeBadMtd : public Tape, public ::testing::WithParamInterface<bad_case> {};

TEST_P(TapeBadMtd, IsRefusedWithItsReason) {
    const bad_case &c = GetParam();
    // The data file that most rows name does exist, so their refusal comes from the MTD text and
    // not from a failed open.
    write_bytes("abc.B", sample_data(40));
    // A recording already loaded, which the refused file must not leave behind.
    ASSERT_EQ(interf_tape_in_pipe_data("abc.B", 0), nullptr);
    ASSERT_NE(interf_tape_in_type, 0);
    write_text("bad.mtd", c.text);
    EXPECT_STREQ(interf_tape_in_load_mtd("bad.mtd"), c.error);
    EXPECT_EQ(interf_tape_in_type, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, TapeBadMtd, ::testing::ValuesIn(bad_cases), name_from_what());

TEST_F(Tape, MtdFilesAreReadWithTheirLastCharacterAndCheckedNumbers) {
    const bytes data = sample_data(40);
    write_bytes("abc.B", data);
    // CRLF lines, and a last line without a newline: no character of a value is lost.
    write_text("crlf.mtd", "Filename    = ABC\r\nFiletype    = B\r\nFilesize    = 28\r\nLoad_addr   = 08c0\r\n"
                           "File_speed  = 01\r\nExec_mode   = 00\r\nSavename    = abc.B");
    ASSERT_EQ(interf_tape_in_load_mtd("crlf.mtd"), nullptr);
    bytes stream;
    ASSERT_TRUE(buffered_bytes(&stream));
    // Filesize 28 is hexadecimal for the 40 bytes of the data file. A carriage return kept from a
    // line would appear as the fourth character of the name, where a zero is expected. Exec_addr
    // is not given and becomes 0.
    const uint8_t header[16] = {'A', 'B', 'C', 0, 0, 0, 'B', 0x28, 0, 0xC0, 0x08, 0, 0, 1, 0, 0};
    EXPECT_EQ(stream, header_format(header, data));
    EXPECT_EQ(interf_tape_in_spedchgbitcht, 11 * 82);
    EXPECT_TRUE(messages.empty());

    EXPECT_STREQ(interf_tape_in_load_mtd("absent.mtd"), "Couldn't open MTD file.");

    // A data file shorter than the MTD file says: 0xFF for the rest, and a message.
    std::filesystem::create_directory("sub");
    write_bytes("sub/short.B", bytes(data.begin(), data.begin() + 10));
    // Savename holds no folder: the data file is looked up beside the MTD file, in sub. Filesize
    // 0c asks for 12 bytes while the file has 10, so data bytes 10 and 11 are filled.
    write_text("sub/short.mtd", "Savename    = short.B\nFilename    = short\nFiletype    = B\nFilesize    = 0c\n");
    ASSERT_EQ(interf_tape_in_load_mtd("sub/short.mtd"), nullptr);
    ASSERT_TRUE(buffered_bytes(&stream));
    EXPECT_EQ(stream[82 + 10], 0xFF);
    EXPECT_EQ(stream[82 + 11], 0xFF);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("10 of the 12 bytes"), std::string::npos) << messages[0];

    // One longer than it says: what the Filesize says is sent, and what is left out is told.
    messages.clear();
    write_bytes("sub/long.B", data);
    write_text("sub/long.mtd", "Savename    = long.B\nFilename    = long\nFiletype    = B\nFilesize    = 0004\n");
    ASSERT_EQ(interf_tape_in_load_mtd("sub/long.mtd"), nullptr);
    ASSERT_TRUE(buffered_bytes(&stream));
    // The header carries the 4 bytes of the Filesize, not the 40 of the file, and so does the data
    // after it. Load address and speed are not given and become 0.
    const uint8_t long_header[16] = {'l', 'o', 'n', 'g', 0, 0, 'B', 4, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(stream, header_format(long_header, bytes(data.begin(), data.begin() + 4)));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("36 of its 40 bytes"), std::string::npos) << messages[0];
}

TEST_F(Tape, DecoderFindsTheFormatFromTheLowToneRun) {
    ASSERT_EQ(interf_tape_out_choose_data_file("out.bin"), interf_tape_choice_done);
    for (int baud : {0, 1}) {
        interf_tape_out_reset_state_after_block();
        // 0xFF has a single 0 bit, its start bit, so the low tone is too short to tell the header
        // format. The speed is already known from it.
        save_byte(0xFF, baud);
        EXPECT_EQ(interf_tape_out_state_course, 0);
        EXPECT_EQ(interf_tape_out_baud, baud);
        EXPECT_EQ(interf_tape_out_type, 0);
        EXPECT_GT(interf_tape_out_kansascycle, 200u);
        pass(3000);
        EXPECT_EQ(interf_tape_out_kansascycle, 0u) << "the idle gap ends detection";
    }
    // The start bit and eight 0 bits give 9 * 4 = 36 cycles of low tone without a break. That long
    // run marks the header format, which opens with 64 zero bytes.
    save_byte(0x00, 0);
    EXPECT_EQ(interf_tape_out_type, 1);
    EXPECT_EQ(interf_tape_out_baud, 0);
}

// A header-format recording saved on the cassette output, as a save routine
// writes it (header at 300 baud, the data at the header's speed).
class TapeSave : public Tape {
protected:
    bytes recording(const uint8_t (&header)[16], const bytes &data) { return header_format(header, data); }
    // Index of the first data byte in a header_format() stream, after 64 zeros, the mark, 16
    // header bytes and their check.
    static constexpr size_t data_start = 82;
};

TEST_F(TapeSave, AutosaveUnderTheTapeNameWithItsMtdFile) {
    const bytes data = sample_data(0x200);
    // The name is "AB/C" and the type is a dot. A slash would split the file name into a folder
    // and a file, so both characters are saved as underscores. The address bytes are all
    // different, which shows a swap of low and high.
    const uint8_t header[16] = {0x41, 0x42, 0x2F, 0x43, 0x00, 0x00, 0x2E, 0x00, 0x02, 0x34, 0x12, 0x78, 0x56, 0x01, 0x00, 0};
    bytes stream = recording(header, data);
    save(stream, data_start);
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(read_bytes("AB_C._"), data);
    const uint8_t check = subtracting_check(header, 16);
    EXPECT_EQ(read_text("AB_C.mtd"), mtd_text("AB_C._", "AB_C", '_', header, check));
    EXPECT_NE(read_text("AB_C.mtd").find("Filesize    = 0200\nLoad_addr   = 1234\n"), std::string::npos);

    // A damaged header check is stored as received, beside the computed one.
    stream[data_start - 1] ^= 0x5A;
    // The first save has left both files behind, and the default answer would refuse to write over
    // them.
    interf_tape_ask_overwrite = [](const char *) { return 1; };
    save(stream, data_start);
    EXPECT_EQ(read_text("AB_C.mtd"), mtd_text("AB_C._", "AB_C", '_', header, uint8_t(check ^ 0x5A)));
}

TEST_F(TapeSave, RecordingIsFoundWhicheverHalfComesFirstAndWhereverTheLineRests) {
    const bytes data = sample_data(20);
    const uint8_t header[16] = {'R', 'E', 'S', 'T', 0, 0, 'B', 20, 0, 0xC0, 0x08, 0, 0, 1, 0, 0};
    interf_tape_ask_overwrite = [](const char *) { return 1; };
    for (bool low_first : {false, true}) {
        for (bool rests_high : {false, true}) {
            SCOPED_TRACE(std::string(low_first ? "low half first" : "high half first") +
                         (rests_high ? ", line resting high" : ", line resting low"));
            low_half_first = low_first;
            messages.clear();
            // Removed in each round, so that a file from the round before cannot pass for this
            // one's result.
            std::filesystem::remove("REST.B");
            ASSERT_EQ(interf_tape_out_choose_data_file("piped.bin"), interf_tape_choice_done);
            // Sets the resting level apart from the order of the halves. In two of the four rounds
            // the first half has the level the line already rests at, so the recording opens
            // without an edge.
            set_tape_out(rests_high);
            pass(10000);  // as after power-on or a reset: the line has rested a while
            save(recording(header, data), data_start);
            EXPECT_EQ(read_bytes("REST.B"), data);
            // save() leaves the line at the level of its last half, so the resting level has to be
            // set again for the piped recording.
            set_tape_out(rests_high);
            pass(10000);
            save(block_format(data), 0, 1);
            interf_tape_out_set_mode_3();
            EXPECT_EQ(read_bytes("piped.bin"), data);
            EXPECT_TRUE(messages.empty()) << messages.front();
        }
    }
}

// Once the idle time-out has reset the decoder, it would change nothing again:
// the output asks for no pass until its line moves or the autosave choice
// changes, and a recording after any length of rest is found whole.
TEST_F(TapeSave, ARestingOutputAsksForNoPassUntilSomethingChanges) {
    const bytes data = sample_data(20);
    const uint8_t header[16] = {'L', 'O', 'N', 'G', 0, 0, 'B', 20, 0, 0xC0, 0x08, 0, 0, 1, 0, 0};
    // After a reset the idle time-out is still to come, so a pass is due within it. UINT64_MAX
    // below means that none is due.
    EXPECT_LE(interf_tape_clocks_until_due(), uint64_t{interf_tape_idle_clocks});
    pass(10000);
    EXPECT_EQ(interf_tape_clocks_until_due(), UINT64_MAX);
    interf_tape_set_autosave(1);
    EXPECT_LE(interf_tape_clocks_until_due(), uint64_t{interf_tape_idle_clocks});
    pass(10000);
    EXPECT_EQ(interf_tape_clocks_until_due(), UINT64_MAX);
    // Rests of just over the time-out, of 2^27 clocks and of slightly less than 2^28 show that a
    // long count of clocks does not upset the timing of the first edges.
    for (uint64_t rest : {uint64_t{interf_tape_idle_clocks} + 1, uint64_t{1} << 27, (uint64_t{1} << 28) - 3}) {
        SCOPED_TRACE(rest);
        // Both files must go, because overwriting is refused by default and the next round would
        // save nothing.
        std::filesystem::remove("LONG.B");
        std::filesystem::remove("LONG.mtd");
        interf_tape_count_clocks(static_cast<uint32_t>(rest));  // quiet passes: the clocks only count
        set_tape_out(true);
        EXPECT_LE(interf_tape_clocks_until_due(), uint64_t{interf_tape_idle_clocks});
        save(recording(header, data), data_start);
        EXPECT_EQ(read_bytes("LONG.B"), data);
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_EQ(interf_tape_clocks_until_due(), UINT64_MAX);
    }
}

// No recording is dropped for its name: one that is taken, by anything, gives
// the next free name formed from it; only the user's yes writes over a file.
TEST_F(TapeSave, ATakenNameGivesTheNextFreeOneAndOnlyTheUsersYesWritesOver) {
    const bytes data = sample_data(5);
    const uint8_t header[16] = {'K', 'E', 'E', 'P', 0, 0, 'B', 5, 0, 0xC0, 0x08, 0, 0, 0, 0, 0};
    const uint8_t check = subtracting_check(header, 16);
    write_text("KEEP.B", "old");
    save(recording(header, data));
    EXPECT_EQ(read_text("KEEP.B"), "old");
    EXPECT_FALSE(std::filesystem::exists("KEEP.mtd"));
    EXPECT_EQ(read_bytes("KEEP-2.B"), data);
    EXPECT_EQ(read_text("KEEP-2.mtd"), mtd_text("KEEP-2.B", "KEEP", 'B', header, check));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The name KEEP is taken; the recording is saved as ./KEEP-2.B with ./KEEP-2.mtd.");

    // Taken by an MTD file alone, a folder, a link to a file that must stay as it is.
    messages.clear();
    write_text("KEEP-3.mtd", "someone's");
    std::filesystem::create_directory("KEEP-4.B");
    write_text("victim", "untouched");
    std::filesystem::create_symlink("victim", "KEEP-5.B");
    std::filesystem::create_symlink("nowhere", "KEEP-6.mtd");
    save(recording(header, data));
    EXPECT_EQ(read_bytes("KEEP-7.B"), data);
    EXPECT_EQ(read_text("KEEP-7.mtd"), mtd_text("KEEP-7.B", "KEEP", 'B', header, check));
    EXPECT_EQ(read_text("KEEP-3.mtd"), "someone's");
    EXPECT_FALSE(std::filesystem::exists("KEEP-3.B"));
    EXPECT_EQ(read_text("victim"), "untouched");
    EXPECT_FALSE(std::filesystem::exists("nowhere"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("saved as ./KEEP-7.B with ./KEEP-7.mtd"), std::string::npos) << messages[0];

    static std::string asked;
    interf_tape_ask_overwrite = [](const char *path) {
        asked = path;
        return 1;
    };
    messages.clear();
    save(recording(header, data));
    EXPECT_EQ(asked, "./KEEP.B");
    EXPECT_EQ(read_bytes("KEEP.B"), data);
    EXPECT_EQ(read_text("KEEP.mtd"), mtd_text("KEEP.B", "KEEP", 'B', header, check));
    EXPECT_TRUE(messages.empty()) << messages.front();

    // The data file of the output menu item asks the same question.
    interf_tape_ask_overwrite = interf_tape_never_overwrite;
    write_text("mine.bin", "precious");
    EXPECT_EQ(interf_tape_out_choose_data_file("mine.bin"), interf_tape_choice_declined);
    EXPECT_EQ(interf_tape_out_mode, interf_tape_out_unconnected);
    EXPECT_EQ(read_text("mine.bin"), "precious");
    EXPECT_EQ(interf_tape_out_choose_data_file("no/such/dir/file.bin"), interf_tape_choice_failed);
    EXPECT_EQ(interf_tape_out_mode, interf_tape_out_unconnected);
}

// With the control file's autosave off, the menu's "Autosave on" holds over
// the quiet line before a recording, and the end of that recording brings
// the control file's choice back.
TEST_F(TapeSave, AutosaveChosenWhileTheLineIsQuietHoldsForTheNextRecording) {
    const bytes data = sample_data(30);
    const uint8_t header[16] = {'C', 'H', 'O', 'S', 'E', 'N', 'B', 30, 0, 0xC0, 0x08, 0, 0, 1, 0, 0};
    // Two values are at work: the setting is the control file's lasting choice, and the mode is
    // the one in force, which goes back to the setting when a recording ends.
    interf_tape_autosave_setting = 0;
    interf_tape_set_autosave(0);
    pass(10000);
    interf_tape_set_autosave(1);
    pass(50000);  // the line quiet over many idle time-outs
    EXPECT_EQ(interf_tape_autosave_mode, 1);
    save(recording(header, data), data_start);
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(read_bytes("CHOSEN.B"), data);
    EXPECT_EQ(interf_tape_autosave_mode, 0);
    // With the first file gone, the second recording shows that the menu's choice held for one
    // recording.
    std::filesystem::remove("CHOSEN.B");
    save(recording(header, data), data_start);
    EXPECT_FALSE(std::filesystem::exists("CHOSEN.B"));
    // The setting is a global that Tape's own TearDown() does not put back, so it is restored here
    // for the tests that follow.
    interf_tape_autosave_setting = 1;
}

TEST_F(TapeSave, WithoutAutosaveTheDataGoesToTheDataFile) {
    const bytes data = sample_data(300);
    const uint8_t header[16] = {'D', 0, 0, 0, 0, 0, 'M', 0x2C, 0x01, 0, 1, 0, 1, 0, 0xFF, 0};
    ASSERT_EQ(interf_tape_out_choose_data_file("out.bin"), interf_tape_choice_done);
    interf_tape_set_autosave(0);
    // 300 bytes cross a page boundary, so the comparison below also shows that the page checks are
    // left out of the saved data.
    save(recording(header, data));
    EXPECT_FALSE(std::filesystem::exists("D.M"));
    interf_tape_out_set_mode_3();
    EXPECT_EQ(read_bytes("out.bin"), data);
}

TEST_F(TapeSave, GlitchesAndGapsEndTheRecordingButNotTheDataFile) {
    const bytes data = sample_data(40);
    const uint8_t header[16] = {'G', 'A', 'P', 0, 0, 0, 'B', 40, 0, 0xC0, 0x08, 0, 0, 0, 0, 0};
    const bytes stream = recording(header, data);
    ASSERT_EQ(interf_tape_out_choose_data_file("out.bin"), interf_tape_choice_done);

    // An idle gap after 10 data bytes: the autosaved file keeps those bytes.
    for (size_t i = 0; i < data_start + 10 + 1; ++i) save_byte(stream[i], 0);
    pass(3000);
    EXPECT_EQ(read_bytes("GAP.B"), bytes(data.begin(), data.begin() + 10));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("10 of 40 bytes"), std::string::npos) << messages[0];

    // A half period of no tone in the middle of the data (the rise that opens
    // it still ends the 21st byte).
    messages.clear();
    interf_tape_ask_overwrite = [](const char *) { return 1; };
    for (size_t i = 0; i < data_start + 20 + 1; ++i) save_byte(stream[i], 0);
    // Half periods of 300 clocks are far shorter than the 700 of the high tone, so they count as
    // neither tone and end the recording.
    cycles(1, 300);
    EXPECT_EQ(interf_tape_out_mode, interf_tape_out_data_file);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("21 of 40 bytes"), std::string::npos) << messages[0];
    pass(3000);
    EXPECT_EQ(read_bytes("GAP.B"), bytes(data.begin(), data.begin() + 21));

    // A recording of zero bytes ends with its header: an empty file, nothing spurious.
    messages.clear();
    const uint8_t empty_header[16] = {'N', 'O', 'N', 'E', 0, 0, 'B', 0, 0, 0xC0, 0x08, 0, 0, 0, 0, 0};
    // Autosave is off so that this recording goes to the data file. Nothing may be in it
    // afterwards, neither from the closing zero byte nor from the two autosaved recordings before.
    interf_tape_set_autosave(0);
    save(recording(empty_header, {}));
    interf_tape_out_set_mode_3();
    EXPECT_TRUE(read_bytes("out.bin").empty());
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(TapeSave, AFailedWriteIsReported) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ASSERT_EQ(interf_tape_out_set_mode_1("full.dat"), 0);
    ASSERT_TRUE(fill_disk_under(interf_tape_out_dest_fp));
    // Without a buffer each write reaches the full device at once, so the failure shows while the
    // recording is being saved. Ten bytes would otherwise wait in the buffer until the file is
    // closed.
    std::setvbuf(interf_tape_out_dest_fp, nullptr, _IONBF, 0);
    save(block_format(sample_data(10)));
    EXPECT_EQ(interf_tape_out_mode, interf_tape_out_unconnected);
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages[0].find("failed"), std::string::npos) << messages[0];
}

// Bytes this thread has read from files so far.
uint64_t bytes_read_by_this_thread() {
    std::ifstream io("/proc/thread-self/io");
    std::string field;
    uint64_t value = 0;
    while (io >> field >> value)
        if (field == "rchar:") return value;
    return UINT64_MAX;
}

// Descriptors this process has open.
int open_descriptors() {
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error); !error && it != decltype(it){};
         it.increment(error))
        ++count;
    return count;
}

struct failed_read_case {
    const char *what;
    size_t size;
    int failing_from;
    const char *(*load)();
};
const failed_read_case failed_read_cases[] = {
    {"piped, every read", 100000, 1, [] { return interf_tape_in_pipe_data("in.bin", 0); }},
    {"piped, from the 100th block", 100000, 100, [] { return interf_tape_in_pipe_data("in.bin", 1); }},
    {"data file", 60000, 1,
     [] { return interf_tape_in_load_data("in.bin", interf_tape_in_automatic_header("in.bin", 1)); }},
    {"data file of an MTD file, from the 50th block", 60000, 50, [] {
         write_text("in.mtd", "Savename    = in.bin\nFilename    = in\nFiletype    = M\nFilesize    = ea60\n");
         return interf_tape_in_load_mtd("in.mtd");
     }},
};

class TapeFailedRead : public Tape, public ::testing::WithParamInterface<failed_read_case> {};

// A read that fails loads nothing and says why: no recording of made-up
// bytes passes for the file, and the file is closed.
TEST_P(TapeFailedRead, LoadsNothingAndTellsTheReason) {
    const failed_read_case &c = GetParam();
    write_bytes("in.bin", sample_data(c.size));
    const int descriptors = open_descriptors();
    const char *result = nullptr;
    {
        failing_reads failing(c.failing_from);
        result = c.load();
        EXPECT_EQ(failing_reads::reads(), c.failing_from) << "the load went on reading after a failed read";
    }
    EXPECT_STREQ(result, "Couldn't read file: Input/output error.");
    EXPECT_EQ(interf_tape_in_type, 0);
    EXPECT_EQ(interf_tape_in_buffer, nullptr);
    EXPECT_EQ(interf_tape_in_bufsize, 0u);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_TRUE(messages.empty()) << messages.front();
}

INSTANTIATE_TEST_SUITE_P(Loads, TapeFailedRead, ::testing::ValuesIn(failed_read_cases), name_from_what());

// A file far larger than any recording is measured, not read: the answer comes at once.
TEST_F(Tape, HugeFilesAreRefusedWithoutReadingThem) {
    constexpr uint64_t four_gib = uint64_t{4} << 30;
    {
        std::ofstream("huge.com");
        std::error_code error;
        std::filesystem::resize_file("huge.com", four_gib, error);
        if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
    }
    if (bytes_read_by_this_thread() == UINT64_MAX) GTEST_SKIP() << "no /proc/thread-self/io";
    const uint64_t before = bytes_read_by_this_thread();
    EXPECT_STREQ(interf_tape_in_pipe_data("huge.com", 1), "File too large for the tape.");
    uint32_t size = 0;
    EXPECT_STREQ(interf_tape_in_data_file_size("huge.com", &size), "File too large for a tape header.");
    EXPECT_STREQ(interf_tape_in_load_data("huge.com", interf_tape_in_automatic_header("huge.com", 1)),
                 "File too large for a tape header.");
    EXPECT_EQ(interf_tape_in_type, 0);
    // From an MTD file, the few bytes it names are sent and the rest is told of.
    write_text("huge.mtd", "Savename    = huge.com\nFilename    = huge\nFiletype    = M\nFilesize    = 0004\n");
    ASSERT_EQ(interf_tape_in_load_mtd("huge.mtd"), nullptr);
    EXPECT_EQ(interf_tape_in_type, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("4294967292 of its 4294967296 bytes"), std::string::npos) << messages[0];
    EXPECT_LT(bytes_read_by_this_thread() - before, uint64_t{1} << 20);
}

// Piping is bound to what a cassette holds: a file up to the bound is
// recorded whole; one past it, 300 MB say, is refused at once, unread.
TEST_F(Tape, PipedFileIsBoundToWhatACassetteHolds) {
    if (bytes_read_by_this_thread() == UINT64_MAX) GTEST_SKIP() << "no /proc/thread-self/io";
    struct size_case {
        const char *what;
        uint64_t size;
        bool taken;
    };
    // The bound as a figure of its own: 1 MiB.
    for (const size_case c : {size_case{"largest", 1'048'576, true}, size_case{"one byte past", 1'048'577, false},
                              size_case{"300 MB", 300'000'000, false}}) {
        std::ofstream("in.bin");
        std::error_code error;
        std::filesystem::resize_file("in.bin", c.size, error);
        ASSERT_FALSE(error) << error.message();
        const uint64_t before = bytes_read_by_this_thread();
        const char *result = interf_tape_in_pipe_data("in.bin", 1);
        if (c.taken) {
            EXPECT_EQ(result, nullptr) << c.what << ": " << result;
            EXPECT_EQ(interf_tape_in_bufsize, interf_tape_in_pipe_bits(c.size)) << c.what;
        } else {
            EXPECT_STREQ(result, "File too large for the tape.") << c.what;
            EXPECT_LT(bytes_read_by_this_thread() - before, uint64_t{1} << 20) << c.what;
            EXPECT_EQ(interf_tape_in_type, 0) << c.what;
        }
    }
}

// A stop signal ends the piping of a file before its next block is read: the
// program is ending, and loads nothing.
TEST_F(Tape, StopSignalEndsThePiping) {
    write_bytes("in.bin", sample_data(100000));
    const child_outcome outcome = run_in_child([] {
        static std::atomic<int32_t> power{1};
        signals_install(&power);
        ::kill(::getpid(), SIGTERM);
        const int descriptors = open_descriptors();
        const char *result = interf_tape_in_pipe_data("in.bin", 0);
        std::fprintf(stderr, "%s|%d|%d|%d more open", result != nullptr ? result : "loaded", interf_tape_in_type,
                     interf_tape_in_buffer != nullptr, open_descriptors() - descriptors);
        return 0;
    });
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.told, "Loading stopped.|0|0|0 more open");
}

// A description file is read in lines of a bounded length, every valid one
// fits; a longer line is refused, as is a file far larger than any valid one,
// at once, with its size, unread.
TEST_F(Tape, MtdFilesAndLinesPastTheirBoundsAreRefused) {
    if (bytes_read_by_this_thread() == UINT64_MAX) GTEST_SKIP() << "no /proc/thread-self/io";
    write_bytes("abc.B", sample_data(40));
    const std::string lines = "Savename    = abc.B\nFiletype    = B\nFilesize    = 0028\n";
    auto with_name_of = [&](size_t length) { return lines + "Filename    = " + std::string(length - 14, 'x') + "\n"; };
    // Enough lines that name no key to bring the file to `size` bytes.
    auto padded_to = [&](size_t size) {
        std::string text = lines;
        while (text.size() < size) text += std::string(std::min<size_t>(size - text.size(), 1000) - 1, '%') + "\n";
        return text;
    };
    struct bound_case {
        const char *what;
        std::string text;
        const char *error;
    };
    const bound_case cases[] = {
        {"longest line", with_name_of(8192), nullptr},
        {"line one past", with_name_of(8193), "Line 4 of the MTD file is longer than 8192 characters."},
        {"largest file", padded_to(65536), nullptr},
        {"file one byte past", padded_to(65537), "MTD file is too large: 65537 bytes."},
    };
    for (const bound_case &c : cases) {
        write_text("bound.mtd", c.text);
        ASSERT_EQ(read_text("bound.mtd").size(), c.text.size());
        const char *error = interf_tape_in_load_mtd("bound.mtd");
        EXPECT_STREQ(error, c.error) << c.what;
        EXPECT_EQ(interf_tape_in_type, c.error == nullptr ? 1 : 0) << c.what;
    }

    constexpr uint64_t one_gib = uint64_t{1} << 30;
    {
        std::ofstream("huge.mtd") << lines;
        std::error_code error;
        std::filesystem::resize_file("huge.mtd", one_gib, error);
        if (error) GTEST_SKIP() << "no sparse file of 1 GiB here: " << error.message();
    }
    const uint64_t before = bytes_read_by_this_thread();
    EXPECT_STREQ(interf_tape_in_load_mtd("huge.mtd"), "MTD file is too large: 1073741824 bytes.");
    EXPECT_LT(bytes_read_by_this_thread() - before, uint64_t{1} << 20);
    EXPECT_EQ(interf_tape_in_type, 0);
}

// A recording whose files cannot be written leaves none of them behind, so
// the next recording of that name is saved under it.
TEST_F(TapeSave, AFailedRecordingLeavesNothingBehind) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const bytes data = sample_data(300);
    const uint8_t header[16] = {'F', 'U', 'L', 'L', 0, 0, 'M', 0x2C, 0x01, 0, 1, 0, 1, 0, 0xFF, 0};
    const bytes stream = recording(header, data);
    // The disk fills up after the header and a few bytes.
    for (size_t i = 0; i < data_start + 5; ++i) save_byte(stream[i], 0);
    ASSERT_TRUE(std::filesystem::exists("FULL.mtd"));
    ASSERT_TRUE(fill_disk_under(interf_tape_out_autosave_fp));
    save(bytes(stream.begin() + long(data_start + 5), stream.end()));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "Writing to ./FULL.M failed (No space left on device); the recording of FULL is not saved.");
    EXPECT_FALSE(std::filesystem::exists("FULL.M"));
    EXPECT_FALSE(std::filesystem::exists("FULL.mtd"));

    // No room for the MTD file: the data file it would name goes too.
    messages.clear();
    {
        file_size_limit no_room(0);
        ASSERT_TRUE(no_room.in_force());
        save(stream);
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "Couldn't write ./FULL.mtd (File too large); the recording of FULL is not autosaved.");
    EXPECT_FALSE(std::filesystem::exists("FULL.M"));
    EXPECT_FALSE(std::filesystem::exists("FULL.mtd"));

    messages.clear();
    save(stream);
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(read_bytes("FULL.M"), data);
    EXPECT_TRUE(std::filesystem::exists("FULL.mtd"));
}

// The slash is added when it is missing and not doubled when it is there, since file names are
// appended directly to this text.
TEST_F(Tape, AutosaveDirectoryEndsInASlash) {
    ASSERT_EQ(interf_tape_out_set_autosave_dir("tapes"), 0);
    EXPECT_STREQ(interf_tape_out_autosave_dir, "tapes/");
    ASSERT_EQ(interf_tape_out_set_autosave_dir("/tmp/"), 0);
    EXPECT_STREQ(interf_tape_out_autosave_dir, "/tmp/");
}

}  // namespace
}  // namespace interf_test
