// The control-file reader: line syntax, clamping at every width, strings,
// several tables and the reader's results.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "modules/configer.h"
#include "param_names.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string("vantroop-config-") + info->name() + "-" + std::to_string(getpid());
        // Parameterised test names look like SetsVariable/equals; left alone, the slash would make
        // a folder inside another.
        for (char &c : leaf) {
            if (c == '/') c = '_';
        }
        folder_ = fs::temp_directory_path() / leaf;
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Each call writes a new file, control0.ini, control1.ini and so on, so earlier ones stay
    // intact. Binary mode keeps CR LF and zero bytes as the test gave them.
    std::string write(const std::string &contents) {
        fs::path path = folder_ / ("control" + std::to_string(files_++) + ".ini");
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

    fs::path folder_;
    int files_ = 0;
};

// Space for a variable of any width, prefilled with a pattern so that a store
// at the wrong width shows in the bytes behind the variable.
struct cell {
    // The widest variable takes 8 bytes, so at least 8 pattern bytes remain behind it. The
    // alignment lets the start of the array serve as a variable of any of these widths.
    alignas(8) unsigned char bytes[16];
    cell() { std::memset(bytes, 0xA5, sizeof bytes); }
};

// Calls `f` with a zero of the variable type that code `type` stands for.
template <typename F>
auto with_type(int32_t type, F f) {
    // The one place that ties a type code to a C++ type; width_of, put and get all go through it.
    // Each branch must return the same type for a given f, or the deduced return type fails to
    // compile. A new code without a case here is treated as 32 bits and signed.
    switch (type) {
    case setdat_uint8: return f(uint8_t{});
    case setdat_uint16: return f(uint16_t{});
    case setdat_uint32: return f(uint32_t{});
    case setdat_int8: return f(int8_t{});
    case setdat_int16: return f(int16_t{});
    case setdat_uint64: return f(uint64_t{});
    case setdat_int64: return f(int64_t{});
    default: return f(int32_t{});  // int32, int, long
    }
}

size_t width_of(int32_t type) {
    return with_type(type, [](auto zero) { return sizeof zero; });
}

void put(cell &c, int32_t type, const char *text) {
    with_type(type, [&](auto zero) {
        using T = decltype(zero);
        // Signed and unsigned text are parsed apart because 18446744073709551615 does not fit a
        // signed 64-bit number, while "-20" needs one.
        T value = std::is_signed_v<T> ? static_cast<T>(std::strtoll(text, nullptr, 10))
                                      : static_cast<T>(std::strtoull(text, nullptr, 10));
        std::memcpy(c.bytes, &value, sizeof value);
    });
}

// The variable's value as decimal text.
std::string get(const cell &c, int32_t type) {
    // For the 8-bit types to_string picks its int overload, so a stored 65 gives "65" and not the
    // letter.
    return with_type(type, [&](auto zero) {
        decltype(zero) value;
        std::memcpy(&value, c.bytes, sizeof value);
        return std::to_string(value);
    });
}

// Builds one table row. The row starts zeroed and the copy leaves out the last byte of the name,
// so a name that is too long is cut but still ends in a zero.
setdat entry(const char *name, void *var, int32_t type, int64_t min, int64_t max) {
    setdat e{};
    std::strncpy(e.name, name, sizeof e.name - 1);
    e.var = var;
    e.type = type;
    // The limits are signed 64-bit even for unsigned variables. For setdat_uint64 a maximum of -1
    // therefore serves as the largest value, 18446744073709551615, as the uint64_largest case
    // shows.
    e.min = min;
    e.max = max;
    return e;
}

struct number_case {
    const char *what;
    int32_t type;
    int64_t min, max;
    const char *before;
    const char *file;
    const char *after;
    const char *told = nullptr;  // what stderr says of the line; null: nothing
};

// Most cases use `timer_period`, an unsigned 32-bit setting of range 1 to 50.
const number_case number_cases[] = {
    {"equals", setdat_uint32, 1, 50, "7", "timer_period = 5\n", "5"},
    {"colon", setdat_uint32, 1, 50, "7", "timer_period : 5\n", "5"},
    {"no_newline_at_end", setdat_uint32, 1, 50, "7", "timer_period = 33", "33"},
    {"crlf", setdat_uint32, 1, 50, "7", "x = 1\r\ntimer_period = 12\r\n", "12"},
    {"words_after_the_number", setdat_uint32, 1, 50, "7", "timer_period = 12 ms\n", "12"},
    {"equals_on_key", setdat_uint32, 1, 50, "7", "timer_period= 5\n", "7",
     "line 1: timer_period: a blank must follow the key; the line is ignored.\n"},
    {"equals_on_key_and_value", setdat_uint32, 1, 50, "7", "% x\ntimer_period=5\n", "7",
     "line 2: timer_period: a blank must follow the key"},
    {"tab_after_key", setdat_uint32, 1, 50, "7", "timer_period\t= 5\n", "7", "a blank must follow the key"},
    {"leading_blank", setdat_uint32, 1, 50, "7", " timer_period = 5\n", "7", "the key must begin the line"},
    {"comment", setdat_uint32, 1, 50, "7", "%timer_period = 5\n", "7"},
    {"longer_key", setdat_uint32, 1, 50, "7", "timer_period_x = 5\n", "7"},
    {"longer_key_no_blank", setdat_uint32, 1, 50, "7", "timer_periods=5\n", "7"},
    {"key_alone", setdat_uint32, 1, 50, "7", "timer_period\n", "7", "a blank must follow the key"},
    {"above_max", setdat_uint32, 1, 50, "7", "timer_period = 80\n", "50"},
    {"below_min", setdat_uint32, 1, 50, "7", "timer_period = 0\n", "1"},
    {"minus_unsigned", setdat_uint32, 1, 50, "7", "timer_period = -3\n", "7",
     "line 1: timer_period: \"-3\" is negative; the line is ignored.\n"},
    {"minus_zero_unsigned", setdat_uint32, 0, 50, "7", "timer_period = -0\n", "0"},
    {"hexadecimal", setdat_uint32, 1, 50, "7", "timer_period = 0x7fffffff\n", "7",
     "\"0x7fffffff\" is not a decimal number"},
    {"letters", setdat_uint32, 1, 50, "7", "timer_period = abc\n", "7", "\"abc\" is not a decimal number"},
    {"fraction", setdat_uint32, 1, 50, "7", "timer_period = 2.5\n", "7", "\"2.5\" is not a decimal number"},
    {"last_wins", setdat_uint32, 1, 50, "7", "timer_period = 5\nother = 2\ntimer_period = 9\n", "9"},
    {"no_number", setdat_uint32, 1, 50, "7", "timer_period = \n", "7", "no number after \"=\""},
    {"digit_as_separator", setdat_uint32, 1, 50, "7", "timer_period 9\n", "7", "no number after \"9\""},
    {"first_digit_is_separator", setdat_uint32, 1, 50, "7", "timer_period 45\n", "5"},
    {"no_number_after_good_line", setdat_uint32, 1, 50, "7", "timer_period = 20\ntimer_period = x\n", "20",
     "line 2: timer_period: \"x\" is not a decimal number"},
    // A line that cannot be read leaves the variable as it was, whatever its code.
    {"int_minus_one", setdat_int, 0, 9, "5", "timer_period = -1\n", "0"},
    {"int_no_number", setdat_int, 0, 9, "20", "timer_period = \n", "20", "no number after"},
    {"long_no_number", setdat_long, -5, 5, "-20", "timer_period = x\n", "-20", "not a decimal number"},
    {"uint64_no_number", setdat_uint64, 0, 9, "20", "timer_period 7\n", "20", "no number after \"7\""},
    {"int64_no_number", setdat_int64, 0, 9, "-20", "timer_period =\n", "-20", "no number after"},
    // Clamped to the range, then to what the variable holds.
    {"uint8_256_max_512", setdat_uint8, 0, 512, "1", "timer_period = 256\n", "255"},
    {"uint8_300_max_200", setdat_uint8, 0, 200, "1", "timer_period = 300\n", "200"},
    {"uint8_minus", setdat_uint8, 0, 512, "1", "timer_period = -1\n", "1", "\"-1\" is negative"},
    {"int8_up", setdat_int8, -1000, 1000, "1", "timer_period = 200\n", "127"},
    {"int8_down", setdat_int8, -1000, 1000, "1", "timer_period = -200\n", "-128"},
    {"int8_in_range", setdat_int8, -1000, 1000, "1", "timer_period = -100\n", "-100"},
    {"uint16_up", setdat_uint16, 0, 100000, "1", "timer_period = 70000\n", "65535"},
    {"int16_up", setdat_int16, -100000, 100000, "1", "timer_period = 40000\n", "32767"},
    {"int16_down", setdat_int16, -100000, 100000, "1", "timer_period = -40000\n", "-32768"},
    // Numbers beyond the type the line is read as.
    {"uint32_largest", setdat_uint32, 0, INT64_MAX, "1", "timer_period = 4294967295\n", "4294967295"},
    {"uint32_up", setdat_uint32, 0, INT64_MAX, "1", "timer_period = 5000000000\n", "1",
     "\"5000000000\" is too large"},
    {"uint8_past_32_bits", setdat_uint8, 0, 255, "1", "timer_period = 4294967296\n", "1", "is too large"},
    {"int32_up", setdat_int32, INT64_MIN, INT64_MAX, "1", "timer_period = 3000000000\n", "1", "is too large"},
    {"int32_down", setdat_int32, INT64_MIN, INT64_MAX, "1", "timer_period = -3000000000\n", "1",
     "\"-3000000000\" is too small"},
    {"int32_smallest", setdat_int32, INT64_MIN, INT64_MAX, "1", "timer_period = -2147483648\n", "-2147483648"},
    {"int_up", setdat_int, INT64_MIN, INT64_MAX, "1", "timer_period = 3000000000\n", "1", "is too large"},
    {"long_down", setdat_long, INT64_MIN, INT64_MAX, "1", "timer_period = -3000000000\n", "1", "is too small"},
    {"long_plus_sign", setdat_long, -10, 10, "1", "timer_period = +4\n", "4"},
    {"uint64_largest", setdat_uint64, 0, -1, "1", "timer_period = 18446744073709551615\n", "18446744073709551615"},
    {"uint64_beyond", setdat_uint64, 0, -1, "1", "timer_period = 99999999999999999999\n", "1", "is too large"},
    {"uint64_minus", setdat_uint64, 0, 1000, "1", "timer_period = -5\n", "1", "is negative"},
    {"int64_largest", setdat_int64, INT64_MIN, INT64_MAX, "1", "timer_period = 9223372036854775807\n", "9223372036854775807"},
    {"int64_beyond_up", setdat_int64, INT64_MIN, INT64_MAX, "1", "timer_period = 9223372036854775808\n", "1",
     "is too large"},
    {"int64_beyond_down", setdat_int64, INT64_MIN, INT64_MAX, "1", "timer_period = -99999999999999999999\n", "1",
     "is too small"},
    // A UTF-8 byte-order mark, as some editors write, is passed over at the start of the file only.
    {"mark_then_setting", setdat_uint32, 1, 50, "7", "\xEF\xBB\xBFtimer_period = 5\n", "5"},
    {"mark_then_bad_value", setdat_uint32, 1, 50, "7", "\xEF\xBB\xBFtimer_period = abc\n", "7",
     "line 1: timer_period: \"abc\" is not a decimal number; the line is ignored.\n"},
    {"mark_on_second_line", setdat_uint32, 1, 50, "7", "% x\n\xEF\xBB\xBFtimer_period = 5\n", "7"},
};

// GoogleTest finds this function through the type's namespace and prints the case's label in a
// failure message; without it, the message would show the raw bytes of the struct.
void PrintTo(const number_case &c, std::ostream *os) { *os << c.what; }

class ConfigNumber : public ConfigFile, public ::testing::WithParamInterface<number_case> {};

TEST_P(ConfigNumber, SetsVariable) {
    const number_case &c = GetParam();
    cell var;
    put(var, c.type, c.before);
    setdat table[] = {entry("timer_period", var.bytes, c.type, c.min, c.max), {}};
    setdat *tables[] = {table, nullptr};

    const std::string path = write(c.file);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_config_file(path.c_str(), tables), config_ok);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(get(var, c.type), c.after);
    for (size_t i = width_of(c.type); i < sizeof var.bytes; ++i) {
        ASSERT_EQ(var.bytes[i], 0xA5) << "byte " << i << " behind the variable was written";
    }
    if (c.told == nullptr) {
        EXPECT_EQ(told, "");
    } else {
        // One line that names the file, the line and the key.
        EXPECT_EQ(told.rfind("Control file " + path + ", line ", 0), 0u) << told;
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    }
}

INSTANTIATE_TEST_SUITE_P(ConfigLines, ConfigNumber, ::testing::ValuesIn(number_cases),
                         name_from_what());

struct string_case {
    const char *what;
    const char *file;
    const char *after;
};

// The text begins after the first '=' and any blanks and tabs, and runs to the line end, keeping
// trailing blanks and further '=' signs. A line whose key matches but which lacks '=' empties the
// text; one whose key does not match leaves "old".
const string_case string_cases[] = {
    {"two_words", "tape_name = two words\n", "two words"},
    {"blanks_and_tabs_skipped", "tape_name =  \t two words  \n", "two words  "},
    {"crlf", "tape_name = two words\r\n", "two words"},
    {"any_text_before_equals", "tape_name is = x.tap\n", "x.tap"},
    {"equals_in_value", "tape_name = a=b\n", "a=b"},
    {"no_equals", "tape_name word\n", ""},
    {"equals_only", "tape_name =\n", ""},
    {"no_newline_at_end", "tape_name = last", "last"},
    {"last_wins", "tape_name = first\ntape_name = second\n", "second"},
    {"tab_after_key", "tape_name\t= x\n", "old"},
    {"comment", "%tape_name = x\n", "old"},
};

void PrintTo(const string_case &c, std::ostream *os) { *os << c.what; }

class ConfigString : public ConfigFile, public ::testing::WithParamInterface<string_case> {};

TEST_P(ConfigString, SetsText) {
    // The buffer has the full setdat_string_size because the table row carries no length for the
    // reader to go by.
    char text[setdat_string_size];
    std::strcpy(text, "old");
    // Both limits are 0 and longer texts still arrive whole, so the range does not apply to
    // strings.
    setdat table[] = {entry("tape_name", text, setdat_string, 0, 0), {}};
    setdat *tables[] = {table, nullptr};

    EXPECT_EQ(load_config_file(write(GetParam().file).c_str(), tables), config_ok);
    EXPECT_STREQ(text, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(ConfigLines, ConfigString, ::testing::ValuesIn(string_cases),
                         name_from_what());

TEST_F(ConfigFile, MissingFileChangesNothing) {
    uint32_t period = 7;
    char text[setdat_string_size] = "old";
    setdat table[] = {entry("timer_period", &period, setdat_uint32, 1, 50),
                      entry("tape_name", text, setdat_string, 0, 0), {}};
    setdat *tables[] = {table, nullptr};

    // The folder is new and nothing was written to it, so the name is sure to be absent. The
    // caller's defaults must survive, which lets a program run without a control file.
    EXPECT_EQ(load_config_file((folder_ / "absent.ini").c_str(), tables), config_cannot_open);
    EXPECT_EQ(period, 7u);
    EXPECT_STREQ(text, "old");
}

// What the caller tells of a file it cannot read: errno names the reason.
TEST_F(ConfigFile, FileThatCannotBeOpenedLeavesItsReasonInErrno) {
    uint32_t period = 7;
    setdat table[] = {entry("timer_period", &period, setdat_uint32, 1, 50), {}};
    setdat *tables[] = {table, nullptr};
    fs::create_directory(folder_ / "folder.ini");
    ASSERT_EQ(::mkfifo((folder_ / "fifo.ini").c_str(), 0600), 0);
    for (auto [name, reason] : {std::pair{"absent.ini", ENOENT}, std::pair{"folder.ini", EISDIR},
                                std::pair{"fifo.ini", EINVAL}}) {
        errno = 0;
        EXPECT_EQ(load_config_file((folder_ / name).c_str(), tables), config_cannot_open) << name;
        EXPECT_EQ(errno, reason) << name;
    }
    EXPECT_EQ(period, 7u);
}

// Whether this system's /proc/self/mem fails its first read with EIO, as
// Linux gives for the unmapped page at address 0.
bool first_read_of_self_fails() {
    const int fd = ::open("/proc/self/mem", O_RDONLY);
    if (fd < 0) return false;
    char byte;
    const bool fails = ::read(fd, &byte, 1) < 0 && errno == EIO;
    ::close(fd);
    return fails;
}

// A file that fails to read is no file of defaults: the reading ends, tells
// why, and leaves the reason in errno.
TEST_F(ConfigFile, ReadErrorIsToldAndEndsTheReading) {
    if (!first_read_of_self_fails()) GTEST_SKIP() << "/proc/self/mem gives no read error here";
    uint32_t period = 7;
    setdat table[] = {entry("timer_period", &period, setdat_uint32, 1, 50), {}};
    setdat *tables[] = {table, nullptr};
    errno = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_config_file("/proc/self/mem", tables), config_read_error);
    const int reason = errno;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Control file /proc/self/mem cannot be read: Input/output error.\n");
    EXPECT_EQ(reason, EIO);
    EXPECT_EQ(period, 7u);
}

// Each reading tells of its own keys only, once a line: the other reading tells of the rest.
TEST_F(ConfigFile, ALineIsToldOnceAndOnlyByTheReadingThatKnowsItsKey) {
    uint32_t first = 1, second = 2;
    setdat one[] = {entry("clock_period", &first, setdat_uint32, 1, 5000), {}};
    setdat two[] = {entry("clock_period", &second, setdat_uint32, 1, 5000), {}};
    setdat *both[] = {one, two, nullptr};
    setdat *other[] = {two, nullptr};
    setdat own_keys[] = {entry("bright", &first, setdat_uint32, 0, 255), {}};
    setdat *elsewhere[] = {own_keys, nullptr};
    const std::string path = write("clock_period = -296\nclock_period=296\n");
    for (setdat *const *tables : {both, other}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load_config_file(path.c_str(), tables), config_ok);
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(told, "Control file " + path + ", line 1: clock_period: \"-296\" is negative; the line is ignored.\n" +
                            "Control file " + path + ", line 2: clock_period: a blank must follow the key; the line is ignored.\n");
    }
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_config_file(path.c_str(), elsewhere), config_ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ConfigFile, EveryTableOfTheListIsSearched) {
    uint32_t main_period = 0, interf_period = 0, clock = 0;
    int32_t lag = 0;
    setdat main_table[] = {entry("timer_period", &main_period, setdat_uint32, 1, 50),
                           entry("clock_period", &clock, setdat_uint32, 0, 1000), {}};
    setdat interf_table[] = {entry("lag_point", &lag, setdat_int, -100, 100),
                             entry("timer_period", &interf_period, setdat_uint32, 1, 20), {}};
    // The search must go on past the first table that knows the key, and through the module's own
    // default_setdat, to reach interf_table.
    setdat *tables[] = {main_table, default_setdat, interf_table, nullptr};

    // The comment, the empty line and unknown_key must be passed over without ending the read, or
    // clock_period on the last line would stay 0.
    std::string path = write("% timings\n\ntimer_period = 30\nlag_point = -40\nunknown_key = 3\nclock_period = 296\n");
    EXPECT_EQ(load_config_file(path.c_str(), tables), config_ok);
    EXPECT_EQ(main_period, 30u);
    EXPECT_EQ(interf_period, 20u);  // the same line, clamped to the second table's range
    EXPECT_EQ(lag, -40);
    EXPECT_EQ(clock, 296u);
}

class ConfigBadType : public ConfigFile, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ConfigBadType, StopsWithEarlierLinesApplied) {
    // All three start at 0, so a value that is still 0 shows its line had no effect.
    uint32_t first = 0, after = 0, bad_var = 0;
    setdat table[] = {entry("first", &first, setdat_uint32, 0, 100), entry("broken", &bad_var, GetParam(), 0, 100),
                      entry("after", &after, setdat_uint32, 0, 100), {}};
    setdat *tables[] = {table, nullptr};

    std::string path = write("first = 5\nbroken = 6\nafter = 7\n");
    // The bad code is noticed when its line is reached, not when the tables are handed over:
    // "first" is already 5 by then. Reading stops there, so "after" keeps its 0. A caller that
    // gets config_bad_type thus has settings applied in part.
    EXPECT_EQ(load_config_file(path.c_str(), tables), config_bad_type);
    EXPECT_EQ(first, 5u);
    EXPECT_EQ(bad_var, 0u);
    EXPECT_EQ(after, 0u);
}

// Codes beyond the known ones and a negative one, so that a check of the upper bound alone would
// not pass.
INSTANTIATE_TEST_SUITE_P(TypeCodes, ConfigBadType, ::testing::Values(11, -1, 1000));

// The reader takes 1023 characters of a line. A longer line is not read: the
// reading that knows its key tells it, and it changes nothing. What lies
// beyond the cut is no line of its own.
struct long_line_case {
    const char *what;
    std::string file;
    uint32_t bright;
    const char *text;
    std::vector<std::string> told;  // after "Control file PATH, line "
};

const std::string too_long = ": the line is longer than 1023 characters; the line is ignored.";

const long_line_case long_line_cases[] = {
    {"cut_in_the_value", "bright" + std::string(1013, ' ') + "= 255\nother = x\n", 7, "old",
     {"1: bright" + too_long, "2: other: \"x\" is not a decimal number; the line is ignored."}},
    {"longest_read", "bright" + std::string(1012, ' ') + "= 255\n", 255, "old", {}},
    {"text", "tape_name = " + std::string(3000, 'n') + "\nother = x\n", 7, "old",
     {"1: tape_name" + too_long, "2: other: \"x\" is not a decimal number; the line is ignored."}},
    {"key_not_at_the_start", "% x\n bright = 9" + std::string(2000, ' ') + "\n", 7, "old", {"2: bright" + too_long}},
    {"tail_is_no_line", "% x\n\nbright = 5" + std::string(1023 - 10, ' ') + "bright = 40\n", 7, "old",
     {"3: bright" + too_long}},
    // Passed over as the short ones are: a comment, a key that another reading knows.
    {"comment", "%" + std::string(1022, 'x') + "bright = 99\n", 7, "old", {}},
    {"unknown_key", "unknown = " + std::string(2000, '9') + "\n", 7, "old", {}},
};

void PrintTo(const long_line_case &c, std::ostream *os) { *os << c.what; }

class ConfigLongLine : public ConfigFile, public ::testing::WithParamInterface<long_line_case> {};

TEST_P(ConfigLongLine, IsToldAndChangesNothing) {
    const long_line_case &c = GetParam();
    uint32_t bright = 7, other = 0;
    char text[setdat_string_size] = "old";
    setdat table[] = {entry("bright", &bright, setdat_uint32, 0, 255), entry("other", &other, setdat_uint32, 0, 100),
                      entry("tape_name", text, setdat_string, 0, 0), {}};
    setdat *tables[] = {table, nullptr};
    // The line after the long one is read as ever.
    const std::string path = write(c.file + "other = 3\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_config_file(path.c_str(), tables), config_ok);
    std::string expected;
    for (const std::string &line : c.told) expected += "Control file " + path + ", line " + line + "\n";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(bright, c.bright);
    EXPECT_EQ(other, 3u);
    EXPECT_STREQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(ConfigLines, ConfigLongLine, ::testing::ValuesIn(long_line_cases), name_from_what());

// Lines around the buffer's size must not swallow the line that follows them.
class ConfigLineLength : public ConfigFile, public ::testing::WithParamInterface<size_t> {};

TEST_P(ConfigLineLength, KeepsTheNextLine) {
    uint32_t period = 7;
    setdat table[] = {entry("timer_period", &period, setdat_uint32, 1, 50), {}};
    setdat *tables[] = {table, nullptr};

    std::string file = "%" + std::string(GetParam() - 1, 'x') + "\ntimer_period = 9\n";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_config_file(write(file).c_str(), tables), config_ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a comment of any length is no fault";
    EXPECT_EQ(period, 9u);
}

// With 1022 characters the line feed is the last thing that fits; with 1023 it is left over alone,
// and must not be mistaken for a sign to drop another line. 2046 and 2047 test the same edge after
// a second full buffer.
INSTANTIATE_TEST_SUITE_P(AroundTheBuffer, ConfigLineLength,
                         ::testing::Values(size_t{1021}, size_t{1022}, size_t{1023}, size_t{1024}, size_t{2046},
                                           size_t{2047}));

// A stray zero byte in one line is bad input confined to that line.
TEST_F(ConfigFile, ZeroByteDoesNotSwallowNextLine) {
    uint32_t period = 7;
    setdat table[] = {entry("timer_period", &period, setdat_uint32, 1, 50), {}};
    setdat *tables[] = {table, nullptr};

    // The zero is added as a char, since inside a literal it would end the string early. strlen
    // stops at that byte and sees no line feed, so a reader that judged by it would think the line
    // was cut and discard the next one as its tail.
    std::string file = std::string("junk") + '\0' + "junk\ntimer_period = 9\n";
    EXPECT_EQ(load_config_file(write(file).c_str(), tables), config_ok);
    EXPECT_EQ(period, 9u);
}

// A file of many bad lines, long ones among them, tells the first twenty as
// ever, then counts the rest in one line; good lines among them still set their keys.
class ConfigManyBadLines : public ConfigFile, public ::testing::WithParamInterface<int> {};

TEST_P(ConfigManyBadLines, TellsTwentyThenCountsTheRest) {
    const int bad = GetParam();
    uint32_t period = 7;
    setdat table[] = {entry("timer_period", &period, setdat_uint32, 1, 50), {}};
    setdat *tables[] = {table, nullptr};
    const std::string long_line = "timer_period = 4" + std::string(1010, '0') + "\n";
    std::string file;
    for (int i = 0; i < bad; ++i) {
        file += i % 2 == 0 ? "timer_period = abc\n" : i % 100 != 3 ? " timer_period = 3\n" : long_line;
        if (i % 3 == 0) file += "timer_period = " + std::to_string(1 + i % 50) + "\n";
    }
    const std::string path = write(file);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_config_file(path.c_str(), tables), config_ok);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(period, uint32_t(1 + (bad - 1) / 3 * 3 % 50));

    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = told.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(told.substr(at, end - at));
    const size_t shown = std::min(bad, 20);
    ASSERT_EQ(lines.size(), shown + (bad > 20 ? 1 : 0)) << told;
    EXPECT_EQ(lines[0], "Control file " + path + ", line 1: timer_period: \"abc\" is not a decimal number; the line is ignored.");
    if (bad > 1) {
        EXPECT_EQ(lines[1], "Control file " + path + ", line 3: timer_period: the key must begin the line; the line is ignored.");
    }
    if (bad > 3) {
        EXPECT_EQ(lines[3], "Control file " + path + ", line 5: timer_period" + too_long);
    }
    for (size_t i = 0; i < shown; ++i) EXPECT_EQ(lines[i].rfind("Control file " + path + ", line ", 0), 0u) << lines[i];
    if (bad > 20) {
        EXPECT_EQ(lines.back(), "Control file " + path + ": " + std::to_string(bad - 20) +
                                    " more lines are ignored; they are not told one by one.");
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, ConfigManyBadLines, ::testing::Values(1, 20, 21, 100000));

// Asked to stop, the reader ends before the next block of the file and says
// so: what it read before stays set, nothing after it is, and the count of
// the bad lines not told is the count up to the stop.
TEST_F(ConfigFile, ReadingEndsOnceAskedToStop) {
    uint32_t period = 7;
    setdat table[] = {entry("timer_period", &period, setdat_uint32, 1, 50), {}};
    setdat *tables[] = {table, nullptr};
    // Blank lines enough for many blocks of the reader between the settings.
    std::string bad;
    for (int i = 0; i < 25; ++i) bad += "timer_period = x\n";
    const std::string path = write("timer_period = 5\n" + bad + std::string(4 << 20, '\n') + bad + "timer_period = 9\n");
    static int asked;
    static int stop_at;  // the question on which the answer turns to yes
    auto stop = [] { return ++asked >= stop_at; };
    struct stop_case {
        int stop_at;
        int result;
        uint32_t period;
        const char *count;  // the last line on stderr
    };
    for (const stop_case c : {stop_case{1, config_stopped, 7, ""},
                              stop_case{2, config_stopped, 5, ": 5 more lines are ignored up to the stop; they are not told one by one."},
                              stop_case{1000000, config_ok, 9, ": 30 more lines are ignored; they are not told one by one."}}) {
        asked = 0;
        stop_at = c.stop_at;
        period = 7;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load_config_file(path.c_str(), tables, stop), c.result) << c.stop_at;
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(period, c.period) << c.stop_at;
        if (c.count[0] != '\0') {
            EXPECT_NE(told.find("Control file " + path + c.count + "\n"), std::string::npos) << told;
        } else {
            EXPECT_EQ(told, "");
        }
        if (c.result == config_ok) {
            EXPECT_GT(asked, 16) << "asked only " << asked << " times over 4 MiB";
        }
    }
}

// A stop asked at the edge of a block leaves the line that straddles the edge
// unread: its first part, a line in itself, is not taken.
class ConfigStopAtBlockEdge : public ConfigFile, public ::testing::WithParamInterface<size_t> {};

TEST_P(ConfigStopAtBlockEdge, LeavesTheStraddlingLineUnread) {
    constexpr size_t block = 64 * 1024;  // what the reader reads at a time
    const size_t before_edge = GetParam();  // of the straddling line
    uint32_t period = 7;
    setdat table[] = {entry("timer_period", &period, setdat_uint32, 1, 50), {}};
    setdat *tables[] = {table, nullptr};
    const std::string head = "timer_period = 5\n";
    const std::string path = write(head + std::string(block - head.size() - before_edge, '\n') + "timer_period = 45\n");
    static int asked;
    static int stop_at;  // the question on which the answer turns to yes; 0: never
    auto stop = [] { return stop_at != 0 && ++asked >= stop_at; };
    struct stop_case {
        int stop_at;
        int result;
        uint32_t period;
    };
    // Asked first before the first block, then at the edge; the read to the end shows the line whole.
    for (const stop_case c : {stop_case{2, config_stopped, 5}, stop_case{0, config_ok, 45}}) {
        asked = 0;
        stop_at = c.stop_at;
        period = 7;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load_config_file(path.c_str(), tables, stop), c.result) << c.stop_at;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.stop_at;
        EXPECT_EQ(period, c.period) << c.stop_at;
    }
}

// Cut after "timer_period = 4", after "timer_period =", after "timer_period".
INSTANTIATE_TEST_SUITE_P(Cuts, ConfigStopAtBlockEdge, ::testing::Values(size_t{16}, size_t{14}, size_t{12}));

}  // namespace
