// The files that the control menu opens, given something that is no regular
// file: each is refused at once with the menu's usual message.
#include <sys/stat.h>

#include <string>

#include "host/interf_para.h"
#include "host/interf_tape.h"
#include "machine_fixture.h"
#include "param_names.h"

namespace {

// Makes three things that can be opened by name but are not regular files, so every loader
// reachable from the menu can be tried on each.
class MenuFileInputs : public machine_fixture {
protected:
    void SetUp() override {
        machine_fixture::SetUp();
        copy_boot_roms();
        ASSERT_EQ(power_on(), 0);
        // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
        // loader that opens it that way would hang the test instead of failing it.
        ASSERT_EQ(::mkfifo("fifo", 0600), 0);
        // Reads from this device never reach an end, so a loader that reads up to end of file
        // would not return.
        std::filesystem::create_symlink("/dev/zero", "zero");
        std::filesystem::create_directory("dir");
    }
};

class MenuFileInput : public MenuFileInputs, public ::testing::WithParamInterface<const char *> {};

TEST_P(MenuFileInput, IsRefused) {
    const char *path = GetParam();
    EXPECT_STREQ(interf_tape_in_pipe_data(path, 0), "Couldn't open file.");
    uint32_t size = 0;
    EXPECT_STREQ(interf_tape_in_data_file_size(path, &size), "Couldn't open file.");
    EXPECT_STREQ(interf_tape_in_load_mtd(path), "Couldn't open MTD file.");
    // The printer calls report refusal as 1, where the tape calls return a message.
    EXPECT_EQ(interf_para_set_mode3(path), 1);
    EXPECT_EQ(interf_para_set_mode1(path), 1);
    // The data file that an MTD file names.
    write_file("game.mtd", std::string("Savename    = ") + path +
                               "\nFilename    = GAME\nFiletype    = M\nFilesize    = 0004\n"
                               "Load_addr   = 0120\nExec_addr   = 0120\nFile_speed  = 00\nExec_mode   = 00\n"
                               "Checksum    = 00\nLocChecksum = 00\n");
    // The MTD file itself is regular and gets past the first check, so the different message shows
    // that the refusal concerns the file named by Savename.
    EXPECT_STREQ(interf_tape_in_load_mtd("game.mtd"), "Couldn't open data file.");
    // Still 0 after four refused tape calls: no half-opened tape stays selected.
    EXPECT_EQ(interf_tape_in_type, 0);
}

// The parameters double as test names, which cannot hold slashes; that is why the device is
// reached through a link with a plain name.
INSTANTIATE_TEST_SUITE_P(FifoDeviceAndDirectory, MenuFileInput, ::testing::Values("fifo", "zero", "dir"),
                         [](const ::testing::TestParamInfo<const char *> &tested) { return std::string(tested.param); });

}  // namespace
