// cpm_run as a subprocess on a small CP/M program of our own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "wait_until.h"

namespace {

struct run_result {
    int status;
    std::string output;
};

// The shell runs the command, so callers quote paths and choose redirections themselves; stderr is
// missing from the output unless the command adds 2>&1. A status of -1 means that the pipe could
// not be opened or the shell did not exit normally.
run_result run(const std::string &command) {
    run_result r{-1, {}};
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    // Reading to end of file comes first: closing earlier could end a child that is still writing
    // with SIGPIPE and change its status.
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(CpmRun, RunsAProgramThroughBdosFunctions2And9) {
    const run_result r = run(std::string("'") + Z80CPU_CPM_RUN + "' '" + Z80CPU_CPM_HELLO + "'");
    EXPECT_EQ(r.status, 0);
    // With position 0, rfind can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.output.rfind("Hello from Vantroop55 ok\r\n", 0), 0u) << r.output;
    unsigned long long tstates = 0;
    const size_t at = r.output.find("T-states: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(std::sscanf(r.output.c_str() + at, "T-states: %llu", &tstates), 1);
    EXPECT_GT(tstates, 100u);
    EXPECT_NE(r.output.find("Wall time: "), std::string::npos);
    EXPECT_NE(r.output.find(" MHz\n"), std::string::npos);
}

TEST(CpmRun, ReportsBadInput) {
    EXPECT_EQ(run(std::string("'") + Z80CPU_CPM_RUN + "' /nonexistent/x.com 2>/dev/null").status, 1);
    EXPECT_EQ(run(std::string("'") + Z80CPU_CPM_RUN + "' 2>/dev/null").status, 2);
    // A program that never jumps to 0 stops at the limit.
    EXPECT_EQ(run(std::string("'") + Z80CPU_CPM_RUN + "' '" + Z80CPU_CPM_HELLO + "' 10 2>/dev/null").status, 3);
}

TEST(CpmRun, RefusesALimitItCannotHoldAndAFifo) {
    // The time limit turns a run that never ends into a failure.
    const std::string cpm_run = "timeout " + std::to_string(wait_limit_seconds) + " '" + Z80CPU_CPM_RUN + "' ";
    // 18446744073709551616 is 2^64, one more than 64 bits hold; the run below with 2^64 - 1 must
    // be accepted.
    for (const char *limit : {"-5", "12x", "x", "0", "18446744073709551616", "99999999999999999999999"}) {
        const run_result r = run(cpm_run + "'" + Z80CPU_CPM_HELLO + "' " + limit + " 2>&1");
        EXPECT_EQ(r.status, 2) << limit;
        EXPECT_EQ(r.output.rfind("Usage: cpm_run", 0), 0u) << limit << ": " << r.output;
    }
    EXPECT_EQ(run(cpm_run + "'" + Z80CPU_CPM_HELLO + "' 18446744073709551615 >/dev/null").status, 0);
    // The process id keeps test processes running at once apart, since mkfifo fails on an existing
    // name.
    const std::string fifo = testing::TempDir() + "cpm_run_fifo_" + std::to_string(::getpid());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO without a writer for reading would block; timeout would then exit with 124,
    // not 1.
    EXPECT_EQ(run(cpm_run + "'" + fifo + "' 2>/dev/null").status, 1);
    ::unlink(fifo.c_str());
}

}  // namespace
