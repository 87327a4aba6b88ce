// The translating file wrapper and the DOS file-name fixer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modules/beefile.h"
#include "param_names.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own with one file path in it, so that a test can lay down raw
// bytes with store, run them through the bee_ or pc_ functions and compare what came back, or what
// stored finds on disk. store and stored open their streams in binary mode, so a translated byte
// seen by a test comes from the wrapper and not from the helpers.
class BeeFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterised test's name holds a slash: one folder, not two.
        const char *test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The process id keeps two runs at the same time apart; with a shared folder, the
        // remove_all of one run would delete the files of the other.
        std::string leaf = "vantroop-bee-" + std::string(test) + "-" + std::to_string(getpid());
        std::replace(leaf.begin(), leaf.end(), '/', '_');
        folder_ = fs::temp_directory_path() / leaf;
        fs::create_directories(folder_);
        path_ = (folder_ / "data.txt").string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The temporary stream dies at the end of the statement, which flushes and closes the file
    // before the test opens it. A second call replaces the old contents.
    void store(const std::string &bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
    // Close the file under test before calling this, since bytes still in its buffer are not on
    // disk yet. A file that cannot be opened reads as an empty string.
    std::string stored() {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Every character up to the end, checking bee_feof before each read.
    std::vector<int> read_all(const char *mode) {
        std::vector<int> seen;
        BEE_FILE *file = bee_fopen(path_.c_str(), mode);
        // An ASSERT needs a function that returns void, so the check is an EXPECT and the next
        // line leaves with the empty vector.
        EXPECT_NE(file, nullptr);
        if (file == nullptr) return seen;
        while (!bee_feof(file)) {
            int c = bee_fgetc(file);
            EXPECT_NE(c, EOF) << "bee_feof said more was to come";
            // Ends the loop if bee_feof and bee_fgetc disagree; otherwise it could run forever.
            if (c == EOF) break;
            seen.push_back(c);
        }
        EXPECT_EQ(bee_fgetc(file), EOF);
        EXPECT_EQ(bee_fclose(file), 0);
        return seen;
    }

    fs::path folder_;
    std::string path_;
};

TEST_F(BeeFile, TextReadTranslatesAndDrops) {
    // Of these bytes 0x01, CR, 0x80, 0x7F, 0xFF and 0x1B vanish and both line feeds come out as
    // 0x0D. CR LF thus yields one carriage return, not two.
    store("A\tb\x01~\r\nc\x80\x7f\xff\x1bz\n");
    // Line feed becomes the machine's carriage return; what the table lacks is dropped.
    EXPECT_EQ(read_all("r"), (std::vector<int>{'A', '\t', 'b', '~', 0x0D, 'c', 'z', 0x0D}));
}

TEST_F(BeeFile, BinaryReadPassesEveryByte) {
    // The length is given because the literal holds a zero byte, at which a plain conversion would
    // stop after 'A'.
    const std::string bytes("A\0\r\n\x7f\x80\xff", 7);
    store(bytes);
    std::vector<int> wanted;
    // Reads return bytes as 0 to 255. Where char is signed, 0xFF would otherwise become -1, which
    // looks like EOF.
    for (char c : bytes) wanted.push_back(static_cast<unsigned char>(c));
    EXPECT_EQ(read_all("rb"), wanted);
}

TEST_F(BeeFile, EndSeenAheadOfTheRead) {
    // Nothing the table lists: at the end before the first read.
    for (const char *contents : {"", "\r\x01\x80"}) {
        store(contents);
        BEE_FILE *file = bee_fopen(path_.c_str(), "r");
        ASSERT_NE(file, nullptr);
        // Unlike feof of the C library, which turns true after a read has failed, bee_feof must
        // look past dropped bytes to see whether a usable one follows.
        EXPECT_TRUE(bee_feof(file)) << "contents of " << std::string(contents).size() << " bytes";
        EXPECT_EQ(bee_fgetc(file), EOF);
        bee_fclose(file);
    }
    store("xy\r");
    BEE_FILE *file = bee_fopen(path_.c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(bee_fgetc(file), 'x');
    // The look-ahead must not use up the character it finds: the next read still has to return
    // 'y'.
    EXPECT_FALSE(bee_feof(file));
    EXPECT_EQ(bee_fgetc(file), 'y');
    EXPECT_TRUE(bee_feof(file));  // the trailing CR is dropped, so nothing is left
    bee_fclose(file);
}

struct write_case {
    const char *what;
    const char *mode;
    const char *file;
};

class BeeFileWrite : public BeeFile, public ::testing::WithParamInterface<write_case> {};

TEST_P(BeeFileWrite, MapsCarriageReturnInTextModeOnly) {
    BEE_FILE *file = bee_fopen(path_.c_str(), GetParam().mode);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(bee_feof(file));
    // The return value is the character passed in, even in text mode, where a CR reaches the file
    // as a line feed.
    for (char ch : std::string("10 PRINT\r20 END\r")) EXPECT_EQ(bee_fputc(ch, file), ch);
    // "x=5" and the CR make 4 characters. The mapping swaps one byte for one, so the count is the
    // same in both modes.
    EXPECT_EQ(bee_fprintf(file, "x=%d\r", 5), 4);
    EXPECT_EQ(bee_fputc('\t', file), '\t');
    EXPECT_EQ(bee_fputc('~', file), '~');
    EXPECT_EQ(bee_fclose(file), 0);
    EXPECT_EQ(stored(), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Modes, BeeFileWrite,
                         ::testing::Values(write_case{"text", "w", "10 PRINT\n20 END\nx=5\n\t~"},
                                           write_case{"binary", "wb", "10 PRINT\r20 END\rx=5\r\t~"}),
                         name_from_what());

TEST_F(BeeFile, FskipSkipsRestOfLine) {
    store("first line\nsecond\n\nlast");
    BEE_FILE *file = bee_fopen(path_.c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(bee_fgetc(file), 'f');
    EXPECT_EQ(bee_fskip(file), 10);  // "irst line" and its line end
    EXPECT_EQ(bee_fgetc(file), 's');
    // The 's' is already read, so "econd" and its line end give 6.
    EXPECT_EQ(bee_fskip(file), 6);
    EXPECT_EQ(bee_fskip(file), 1);  // an empty line
    EXPECT_EQ(bee_fskip(file), 4);  // the last line has no line end
    EXPECT_TRUE(bee_feof(file));
    EXPECT_EQ(bee_fskip(file), 0);
    bee_fclose(file);
}

TEST_F(BeeFile, MissingFileAndNullClose) {
    EXPECT_EQ(bee_fopen((folder_ / "absent.txt").c_str(), "r"), nullptr);
    EXPECT_EQ(bee_fclose(nullptr), EOF);
}

// The plain read tells the end of a file from a read that fails.
TEST_F(BeeFile, ReadTellsTheEndFromAFailure) {
    store("abcde");
    struct read_case {
        std::string path;
        size_t got;
        int error;
    };
    // A folder opens through the C library, but every read of it fails.
    for (const read_case &c : {read_case{path_, 5, 0}, read_case{folder_.string(), 0, EISDIR}}) {
        FILE *file = std::fopen(c.path.c_str(), "rb");
        ASSERT_NE(file, nullptr) << c.path;
        char buffer[10];
        int error = -1;
        EXPECT_EQ(pc_fread(buffer, sizeof buffer, file, &error), c.got) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        std::fclose(file);
    }
}

TEST_F(BeeFile, OnlyRegularFilesOpen) {
    const std::string fifo = (folder_ / "fifo").string(), directory = (folder_ / "dir").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(directory);
    // With an end held open, an open that did not look would succeed at once instead of block.
    const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    // A path and mode that pc_fopen must refuse, with the errno it must leave behind.
    struct refusal {
        std::string path;
        const char *mode;
        int error;
    };
    for (const refusal &r : {refusal{fifo, "rb", EINVAL}, refusal{fifo, "wb", EINVAL}, refusal{fifo, "a", EINVAL},
                             refusal{"/dev/zero", "rb", EINVAL}, refusal{"/dev/null", "w", EINVAL},
                             refusal{directory, "r", EISDIR}}) {
        // Cleared for each case, so that an error left by the previous refusal cannot pass for
        // this one.
        errno = 0;
        FILE *file = pc_fopen(r.path.c_str(), r.mode);
        EXPECT_EQ(file, nullptr) << r.path << " " << r.mode;
        EXPECT_EQ(errno, r.error) << r.path << " " << r.mode;
        if (file != nullptr) pc_fclose(file);
    }
    ::close(held);
}

TEST_F(BeeFile, WriteModesEmptyOrAppendARegularFile) {
    store("old");
    FILE *file = pc_fopen(path_.c_str(), "a");
    ASSERT_NE(file, nullptr);
    pc_fputc('+', file);
    pc_fclose(file);
    EXPECT_EQ(stored(), "old+");
    // Opening with "wb" has to empty the file: writing 'x' over the kept "old+" would leave
    // "xld+".
    file = pc_fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    pc_fputc('x', file);
    pc_fclose(file);
    EXPECT_EQ(stored(), "x");
}

struct name_case {
    const char *what;
    const char *name;
    const char *fixed;
};

class BeeFilename : public ::testing::TestWithParam<name_case> {};

TEST_P(BeeFilename, ReplacesWhatDosForbids) {
    std::string name = GetParam().name;
    // The name is changed in place, one character for one, so its length stays as it was and the
    // string's own buffer is large enough.
    fix_bee_filename(name.data(), '#');
    EXPECT_EQ(name, GetParam().fixed) << "from \"" << GetParam().name << "\"";
}

// Each forbidden character gets its own '#', and neighbours are not merged: in c:"q"<>| the colon
// and first quote become two, the last four characters become four, giving c##q####.
INSTANTIATE_TEST_SUITE_P(Names, BeeFilename,
                         ::testing::Values(name_case{"plain", "GAME.BAS", "GAME.BAS"},
                                           name_case{"blank_and_signs", "my tape-1_(x).mwb", "my tape-1_(x).mwb"},
                                           name_case{"every_allowed_sign", " !#$%&'+,;=@[]^`{}~",
                                                     " !#$%&'+,;=@[]^`{}~"},
                                           name_case{"wildcards", "a*b?c", "a#b#c"},
                                           name_case{"slashes", "dir/name\\x", "dir#name#x"},
                                           name_case{"drive_quotes_redirects", "c:\"q\"<>|", "c##q####"},
                                           name_case{"control_characters", "\x01tab\there\x1f", "#tab#here#"},
                                           name_case{"delete_and_high_bytes", "del\x7f" "hi\x80\xff", "del#hi##"},
                                           name_case{"empty", "", ""}),
                         name_from_what());

}  // namespace
