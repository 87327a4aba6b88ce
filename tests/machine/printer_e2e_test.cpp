// The whole machine printing through its parallel port: the boot ROM's lines
// reach a printer output file through the PIO's port A handshake.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "../host/full_disk.h"
#include "host/interf_para.h"
#include "machine/rom/boot_rom.h"
#include "machine_fixture.h"

namespace {

constexpr uint64_t boot_clocks = 4000000;  // past the start-up beep and the printed line
constexpr unsigned key_h = 8, key_i = 9, key_return = 52;

class PrinterE2e : public machine_fixture {
protected:
    void SetUp() override {
        machine_fixture::SetUp();
        copy_boot_roms();
        ASSERT_EQ(power_on(), 0);
    }
    static uint8_t ram(uint16_t address) { return peek(mem_user_ram_a, address); }
    static void type(unsigned key) {
        set_lpen_key(key, 1);
        run_clocks(400000);
        set_lpen_key(key, 0);
        run_clocks(400000);
    }
    static std::string contents(const char *name) {
        std::ifstream file(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }
};

TEST_F(PrinterE2e, BootLineAndTypedLineReachTheOutputFile) {
    ASSERT_EQ(interf_para_menu_output_to_file("printer.txt"), 0);
    run_clocks(boot_clocks);
    const std::string banner_line = std::string(bootrom_banner) + "\r\n";
    EXPECT_EQ(contents("printer.txt"), banner_line);
    EXPECT_EQ(ram(bootrom_prn_status), bootrom_prn_printed);
    EXPECT_EQ(ram(bootrom_prn_count), banner_line.size());

    for (unsigned key : {key_h, key_i, key_return}) type(key);
    EXPECT_EQ(contents("printer.txt"), banner_line + "hi\r\n");
    EXPECT_EQ(ram(bootrom_prn_status), bootrom_prn_printed);
    EXPECT_EQ(interf_para_mode, interf_para_mode_file);
}

// A reset is no strobe: held for a while, it adds nothing to the printer file;
// the ROM prints its banner line again once it has started over.
TEST_F(PrinterE2e, ResetKeyAddsNothingToThePrinterFile) {
    ASSERT_EQ(interf_para_menu_output_to_file("printer.txt"), 0);
    run_clocks(boot_clocks);
    const std::string banner_line = std::string(bootrom_banner) + "\r\n";
    ASSERT_EQ(contents("printer.txt"), banner_line);
    interf_signal_event(interf_sig_rsetdwn_flag);
    run_clocks(400000);
    EXPECT_EQ(contents("printer.txt").size(), banner_line.size()) << "bytes printed while the reset was held";
    interf_signal_event(interf_sig_rsetup_flag);
    run_clocks(boot_clocks);
    EXPECT_EQ(ram(bootrom_boot_count), 2);
    EXPECT_TRUE(contents("printer.txt") == banner_line + banner_line);
}

// A printer that cannot take the bytes is reported and the machine sees no
// printer: its print routine gives up instead of believing the line printed.
TEST_F(PrinterE2e, FailingOutputIsReportedAndTheMachineTimesOut) {
    ASSERT_EQ(interf_para_menu_output_to_file("full.prn"), 0);
    ASSERT_TRUE(interf_test::fill_disk_under(interf_para_dest_fp));
    run_clocks(boot_clocks);
    EXPECT_EQ(interf_para_mode, interf_para_mode_unconnected);
    EXPECT_NE(std::strstr(interf_para_last_error(), "failed"), nullptr) << interf_para_last_error();
    EXPECT_EQ(ram(bootrom_prn_status), bootrom_prn_timed_out);
    EXPECT_EQ(ram(bootrom_prn_count), 0);
}

}  // namespace
