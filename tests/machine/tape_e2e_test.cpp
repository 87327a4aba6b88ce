// The cassette on the whole machine: the boot ROM saves a typed line through
// PIO port B bit 1 and the host interface autosaves it with its MTD file;
// tape input reaches port B bit 0 through the netlist and decodes back.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/interf_tape.h"
#include "machine/rom/boot_rom.h"
#include "machine_fixture.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint64_t boot_clocks = 4000000;
constexpr uint64_t key_clocks = 400000;

bytes read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}
std::string read_text(const std::string &path) {
    const bytes data = read_bytes(path);
    return std::string(data.begin(), data.end());
}

class TapeE2e : public machine_fixture {
protected:
    static inline std::vector<std::string> messages;

    void SetUp() override {
        machine_fixture::SetUp();
        copy_boot_roms();
        messages.clear();
        interf_tape_message = [](const char *text) { messages.push_back(text); };
        ASSERT_EQ(power_on(), 0);
        run_clocks(boot_clocks);
        ASSERT_EQ(ram(bootrom_boot_state), bootrom_boot_ready);
    }
    void TearDown() override {
        machine_fixture::TearDown();
        interf_tape_message = interf_tape_print_message;
        interf_tape_ask_overwrite = interf_tape_never_overwrite;
    }

    static uint8_t ram(uint16_t address) { return peek(mem_user_ram_a, address); }
    static void set_key(unsigned key, uint8_t down) { set_lpen_key(key, down); }
    static void type_key(unsigned key) {
        set_key(key, 1);
        run_clocks(key_clocks);
        set_key(key, 0);
        run_clocks(key_clocks);
    }
    // Runs until the ROM has saved `count` recordings, then for an idle gap.
    static bool run_until_saved(uint8_t count) {
        for (int i = 0; i < 200 && ram(bootrom_tape_saves) != count; ++i) run_clocks(200000);
        run_clocks(20000);
        return ram(bootrom_tape_saves) == count;
    }

    static std::string expected_mtd(const std::string &line, int speed) {
        const uint8_t header[16] = {'L', 'I', 'N', 'E', 0, 0, 'M', uint8_t(line.size()), 0, 0x20, 0x01, 0x20, 0x01,
                                    uint8_t(speed), 0, 0};
        unsigned sum = 0;
        for (uint8_t byte : header) sum += byte + 1u;
        const unsigned check = uint8_t(0 - sum);
        char text[400];
        std::snprintf(text, sizeof text,
                      "Savename    = LINE.M\nFilename    = LINE\nFiletype    = M\nFilesize    = %04x\n"
                      "Load_addr   = 0120\nExec_addr   = 0120\nFile_speed  = %02x\nExec_mode   = 00\n"
                      "Checksum    = %02x\nLocChecksum = %02x\n",
                      unsigned(line.size()), speed, check, check);
        return text;
    }

    // A program that copies the cassette input (port B bit 0) to the cassette
    // output (bit 1) at every input edge.
    static void echo_input(module_data *) {
        do_tape_strober->handlers[domod_hnd_branch](do_tape_strober);
        uint8_t &pins = *bus_pio_b_data->pins8[busmod_pin8_cell];
        pins = uint8_t((pins & ~0x02) | (pins & 0x01) << 1);
        do_pio_b_rdy_data_out->handlers[domod_hnd_branch](do_pio_b_rdy_data_out);
    }
};

TEST_F(TapeE2e, RomCellsAgreeWithTheAssembly) {
    std::map<std::string, unsigned> labels;
    std::ifstream in(boot_rom_dir() / "bas522a.lbl");
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':'), dollar = line.find('$');
        if (colon != std::string::npos && dollar != std::string::npos)
            labels[line.substr(0, colon)] = unsigned(std::stoul(line.substr(dollar + 1), nullptr, 16));
    }
    EXPECT_EQ(labels["tape_saves"], bootrom_tape_saves);
    EXPECT_EQ(labels["tape_header"], bootrom_tape_header);
    EXPECT_EQ(labels["key_tab"], bootrom_key_tab);
    EXPECT_EQ(labels["key_linefeed"], bootrom_key_linefeed);
}

TEST_F(TapeE2e, TypedLineIsSavedToTapeAndAutosavedWithItsMtdFile) {
    for (unsigned key : {1u, 2u, 3u}) type_key(key);  // "abc"
    ASSERT_EQ(ram(bootrom_line_len), 3);
    type_key(bootrom_key_tab);
    ASSERT_TRUE(run_until_saved(1));
    EXPECT_EQ(read_text("LINE.M"), "abc");
    EXPECT_EQ(read_text("LINE.mtd"), expected_mtd("abc", 0));
    EXPECT_TRUE(messages.empty()) << messages.front();

    // Again at 1200 baud, over the first recording once the user agrees.
    interf_tape_ask_overwrite = [](const char *) { return 1; };
    type_key(4);  // "d"
    type_key(bootrom_key_linefeed);
    ASSERT_TRUE(run_until_saved(2));
    EXPECT_EQ(read_text("LINE.M"), "abcd");
    EXPECT_EQ(read_text("LINE.mtd"), expected_mtd("abcd", 1));
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(ram(bootrom_key_count), 4);  // TAB and LINEFEED are not typed into the line
}

// The first save after power-on and the first after each reset: the PIO's
// port B was reset just before, and nothing was saved since.
TEST_F(TapeE2e, FirstSaveAfterPowerOnAndAfterEachResetIsKept) {
    interf_tape_ask_overwrite = [](const char *) { return 1; };
    for (unsigned round = 0; round < 3; ++round) {
        SCOPED_TRACE(round == 0 ? "after power-on" : "after a reset");
        if (round > 0) {
            interf_signal_event(interf_sig_rsetdwn_flag);  // the reset key, held for a while
            run_clocks(100000);
            interf_signal_event(interf_sig_rsetup_flag);
            run_clocks(boot_clocks);
            ASSERT_EQ(ram(bootrom_boot_count), round + 1);
            ASSERT_EQ(ram(bootrom_boot_state), bootrom_boot_ready);
        }
        type_key(1 + round);
        type_key(round == 2 ? bootrom_key_linefeed : bootrom_key_tab);
        ASSERT_TRUE(run_until_saved(1));
        const std::string line(1, char('a' + round));
        EXPECT_EQ(read_text("LINE.M"), line);
        EXPECT_EQ(read_text("LINE.mtd"), expected_mtd(line, round == 2 ? 1 : 0));
        EXPECT_TRUE(messages.empty()) << messages.front();
    }
}

TEST_F(TapeE2e, TapeInputThroughPortBDecodesBack) {
    bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    std::ofstream("GAME", std::ios::binary).write(reinterpret_cast<const char *>(data.data()), long(data.size()));
    wire_hook(bee_interf, interf_cb_tape_strobe, echo_input);
    ASSERT_EQ(interf_tape_in_load_data("GAME", interf_tape_in_automatic_header("GAME", 1)), nullptr);
    for (int i = 0; i < 400 && interf_tape_in_type != 0; ++i) run_clocks(100000);
    run_clocks(20000);
    EXPECT_EQ(interf_tape_in_type, 0);
    EXPECT_EQ(read_bytes("GAME.M"), data);
    EXPECT_NE(read_text("GAME.mtd").find("Filesize    = 012c\n"), std::string::npos);
    EXPECT_TRUE(messages.empty()) << messages.front();
}

}  // namespace
