// The debug allocator: its table of live blocks and the lines it writes to
// its log in the current folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modules/debmaloc.h"

namespace {

namespace fs = std::filesystem;

// Runs each test inside a folder of its own, so that the log starts absent.
class DebAlloc : public ::testing::Test {
protected:
    // The folder name joins the test's name and the process id, so tests running side by side in
    // separate processes keep separate logs. The count of live blocks is taken here as a baseline,
    // and the tests compare against it rather than against zero.
    void SetUp() override {
        home_ = fs::current_path();
        folder_ = fs::temp_directory_path() /
                  ("vantroop-deb-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   "-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        fs::current_path(folder_);
        live_ = deb_live_blocks();
    }
    void TearDown() override {
        // A non-fatal check, so the folder is still left and deleted when it fails. The working
        // directory moves back home before the folder under it is removed.
        EXPECT_EQ(deb_live_blocks(), live_) << "the test left blocks behind";
        fs::current_path(home_);
        fs::remove_all(folder_);
    }

    // With no log the stream fails to open and the result is an empty vector, so a size of 0 can't
    // tell a missing file from an empty one.
    std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        std::ifstream in(deb_log_name);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path home_, folder_;
    size_t live_ = 0;
};

TEST_F(DebAlloc, BlocksRecordedAndFreedQuietly) {
    EXPECT_STREQ(deb_log_name, "mallerr.log");
    auto *block = static_cast<unsigned char *>(deb_malloc(16));
    // A request for zero bytes still gets an address of its own and takes up one entry in the
    // table.
    auto *empty = static_cast<unsigned char *>(deb_malloc(0));
    ASSERT_NE(block, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(block, empty);
    EXPECT_EQ(deb_live_blocks(), live_ + 2);

    block[15] = 1;  // the block really has its size
    EXPECT_EQ(deb_deref(block), block);
    EXPECT_EQ(deb_deref(block + 15), block + 15);
    EXPECT_EQ(deb_deref(empty), empty);
    EXPECT_EQ(deb_assert(1, "fine"), 1);

    deb_free(block);
    EXPECT_EQ(deb_live_blocks(), live_ + 1);
    deb_free(empty);
    EXPECT_FALSE(fs::exists(deb_log_name)) << "correct use wrote to the log";
}

TEST_F(DebAlloc, FreeOfBlockNotHeld) {
    int on_stack = 0;
    void *block = deb_malloc(8);
    ASSERT_NE(block, nullptr);
    deb_free(block);
    deb_free(block);  // twice: the second is not held and must not reach free()
    deb_free(&on_stack);
    EXPECT_EQ(deb_live_blocks(), live_);

    auto lines = log_lines();
    // The first, proper free writes nothing; the repeated one and the stack address give one line
    // each.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto &line : lines) EXPECT_NE(line.find("deb_free"), std::string::npos) << line;
}

TEST_F(DebAlloc, DerefOutsideHeldBlocks) {
    int on_stack = 0;
    auto *block = static_cast<unsigned char *>(deb_malloc(8));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(deb_deref(block + 7), block + 7);
    EXPECT_EQ(log_lines().size(), 0u);

    // The 8 bytes held are offsets 0 to 7, so offset 7 passed above and offset 8 is refused.
    EXPECT_EQ(deb_deref(block + 8), nullptr);  // one past the end
    EXPECT_EQ(deb_deref(&on_stack), nullptr);
    deb_free(block);
    EXPECT_EQ(deb_deref(block), nullptr);  // freed: no longer held

    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto &line : lines) EXPECT_NE(line.find("deb_deref"), std::string::npos) << line;
}

TEST_F(DebAlloc, FailedAssertionAndReports) {
    EXPECT_EQ(deb_assert(0, "count > 0"), 0);
    report_error("tape buffer lost");
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);  // appended, not overwritten
    EXPECT_NE(lines[0].find("count > 0"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "tape buffer lost");
}

TEST_F(DebAlloc, FullTableRefusesAndLogs) {
    std::vector<void *> held;
    // Only the entries still unused are filled, since blocks held before the test count towards
    // the limit too.
    while (deb_live_blocks() < deb_max_blocks) {
        void *block = deb_malloc(1);
        ASSERT_NE(block, nullptr);
        held.push_back(block);
    }
    EXPECT_EQ(deb_malloc(1), nullptr);
    EXPECT_EQ(deb_live_blocks(), deb_max_blocks);
    // The rest of the table still works.
    EXPECT_EQ(deb_deref(held.front()), held.front());
    // Freeing comes before the log is read, so the single line expected below also shows that
    // these frees are quiet.
    for (void *block : held) deb_free(block);

    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("deb_malloc"), std::string::npos) << lines[0];
}

}  // namespace
