// The program's command line and exit codes, run as a subprocess.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "param_names.h"
#include "wait_until.h"

namespace {

struct run_result {
    int exit_code;
    std::string output;
    std::string errors;
};

// Runs the program through a shell with folder as its working directory, so relative file names in
// arguments resolve there. The arguments are pasted in unquoted and the shell splits them: "a b"
// passes two arguments, an empty string passes none.
run_result run_in(const std::filesystem::path &folder, const std::string &arguments) {
    // The time limit turns a program that hangs into a failure.
    const std::filesystem::path errors = folder.parent_path() / (folder.filename().string() + ".stderr");
    // popen hands back only standard output, so standard error goes to a file. That file lies
    // beside folder, not in it, and leaves the folder's contents to the test. When the limit
    // expires, timeout exits with 124, which no test here expects.
    const std::string command = "cd '" + folder.string() + "' && timeout " + std::to_string(wait_limit_seconds) +
                                " '" VANTROOP_BUILD_DIR "/src/machine/kelvane' " + arguments + " </dev/null 2>'" +
                                errors.string() + "'";
    FILE *pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // pclose waits for the shell to end, so the error file is read only after the command has
    // finished writing it.
    const int status = ::pclose(pipe);
    std::ifstream in(errors);
    std::string told{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(errors);
    // An exit status lies between 0 and 255, so -1 can only mean that the shell itself did not
    // exit normally.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, told};
}

class KelvaneCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process share the path, so each must start after the previous TearDown has emptied it.
        folder = std::filesystem::temp_directory_path() / ("vantroop_cli_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

class KelvaneCommandLineArguments : public KelvaneCommandLine, public ::testing::WithParamInterface<const char *> {};

TEST_P(KelvaneCommandLineArguments, MoreThanOnePrintUsage) {
    // Gives "a b" a first argument that names an existing file, so the usage text cannot stem from
    // a missing one.
    std::FILE *ini = std::fopen((folder / "a").c_str(), "w");
    std::fclose(ini);
    const run_result result = run_in(folder, GetParam());
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.output, "Usage: kelvane {control_file}\n");
}

INSTANTIATE_TEST_SUITE_P(Lists, KelvaneCommandLineArguments, ::testing::Values("a b", "missing.ini other.ini third"),
                         [](const ::testing::TestParamInfo<const char *> &tested) { return case_name(tested.param); });

TEST_F(KelvaneCommandLine, MissingControlFileIsReported) {
    // Without an argument the program is expected to fall back to kelvane.ini, which the fresh
    // folder does not hold.
    run_result result = run_in(folder, "");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "Control file kelvane.ini reports error 1.\n");
    EXPECT_EQ(result.errors, "Control file kelvane.ini cannot be opened: No such file or directory.\n");
    result = run_in(folder, "elsewhere.ini");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "Control file elsewhere.ini reports error 1.\n");
    EXPECT_EQ(result.errors, "Control file elsewhere.ini cannot be opened: No such file or directory.\n");
}

TEST_F(KelvaneCommandLine, UnreadableControlFileIsReportedWithItsReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "every file is readable to root";
    // The temporary stream closes at the end of this statement, so the text is written before the
    // permissions are taken away.
    std::ofstream(folder / "locked.ini") << "timer_period = 1\n";
    std::filesystem::permissions(folder / "locked.ini", std::filesystem::perms::none);
    const run_result result = run_in(folder, "locked.ini");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "Control file locked.ini reports error 1.\n");
    EXPECT_EQ(result.errors, "Control file locked.ini cannot be opened: Permission denied.\n");
}

// /proc/self/mem opens as a regular file and fails its first read with EIO.
TEST_F(KelvaneCommandLine, ReadErrorOfTheControlFileIsReportedWithItsReason) {
    // The path is absolute, so the change of folder does not affect it. Opening succeeds here,
    // hence error 2 instead of the 1 for a failed open.
    const run_result result = run_in(folder, "/proc/self/mem");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "Control file /proc/self/mem reports error 2.\n");
    EXPECT_EQ(result.errors, "Control file /proc/self/mem cannot be read: Input/output error.\n");
}

class KelvaneCommandLineNoRegularFile : public KelvaneCommandLine, public ::testing::WithParamInterface<const char *> {};

TEST_P(KelvaneCommandLineNoRegularFile, IsReportedAsTheControlFilesError) {
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
    ASSERT_EQ(::mkfifo((folder / "fifo.ini").c_str(), 0600), 0);
    // Reading /dev/zero never reaches an end, so a program that tried to load it whole would not
    // finish.
    std::filesystem::create_symlink("/dev/zero", folder / "zero.ini");
    std::filesystem::create_directory(folder / "kelvane.ini");
    const char *name = GetParam();
    const run_result result = run_in(folder, name);
    const std::string shown = name[0] != '\0' ? name : "kelvane.ini";
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "Control file " + shown + " reports error 1.\n");
    // The empty parameter selects the directory kelvane.ini through the default name, and its
    // expected reason is the system's text for a directory.
    const char *reason = name[0] != '\0' ? "it is no regular file" : "Is a directory";
    EXPECT_EQ(result.errors, "Control file " + shown + " cannot be opened: " + reason + ".\n");
}

INSTANTIATE_TEST_SUITE_P(Files, KelvaneCommandLineNoRegularFile, ::testing::Values("fifo.ini", "zero.ini", ""),
                         [](const ::testing::TestParamInfo<const char *> &tested) {
                             // GoogleTest rejects an empty test name, so the empty parameter gets
                             // a fixed one.
                             return tested.param[0] != '\0' ? case_name(tested.param) : std::string("default_kelvane_ini");
                         });

}  // namespace
