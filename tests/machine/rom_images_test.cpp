// The project's own ROM set made by the boot_roms target: exact image sizes,
// the character ROM against the font it was made from, the boot ROM's test
// cells against the assembler's labels, and mkcharrom on made-up fonts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "machine/rom/boot_rom.h"
#include "param_names.h"

namespace {

namespace fs = std::filesystem;

const fs::path rom_dir = fs::path(VANTROOP_BUILD_DIR) / "roms";
const fs::path mkcharrom_path = fs::path(VANTROOP_BUILD_DIR) / "tools" / "mkcharrom";

using bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into the result.
bytes read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is flushed and closed on return, so a command started afterwards sees the whole file.
void write_file(const fs::path &path, const bytes &data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

// Output of a shell command, or empty when it fails.
std::string command_output(const std::string &command) {
    std::string text;
    if (std::FILE *pipe = popen(command.c_str(), "r")) {
        char block[4096];
        std::size_t got;
        while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) text.append(block, got);
        // A command can print something and still fail; its partial text is dropped so that
        // callers need only test for empty.
        if (pclose(pipe) != 0) text.clear();
    }
    return text;
}

// The quotes keep a path with spaces, such as "no such font.psf", as one argument.
std::string shell_arg(const fs::path &path) { return "'" + path.string() + "'"; }

struct image_case {
    const char *name;
    uintmax_t size;
};
const image_case image_cases[] = {
    {"bas522a.rom", 8192}, {"bas522b.rom", 8192}, {"edasm.rom", 8192}, {"charrom.rom", 2048}};

class RomImage : public ::testing::TestWithParam<image_case> {};

TEST_P(RomImage, HasItsExactSize) {
    const image_case &c = GetParam();
    std::error_code error;
    // With the error_code overload a missing image does not throw: the size comes back as the
    // largest uintmax_t, the comparison fails and the message gives the reason.
    EXPECT_EQ(fs::file_size(rom_dir / c.name, error), c.size) << error.message();
}

INSTANTIATE_TEST_SUITE_P(Images, RomImage, ::testing::ValuesIn(image_cases), name_from<&image_case::name>());

// The font's Unicode table comes from kbd's psfgettable, independently of
// mkcharrom; the glyph rows straight from the unpacked font file.
TEST(RomImages, CharacterRomHoldsTheFontsAsciiGlyphs) {
    // The note is taken whole as the path, so it must hold nothing else, not even a final newline.
    std::ifstream font_note(rom_dir / "charrom-font.txt");
    std::string font_path((std::istreambuf_iterator<char>(font_note)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(font_path.empty()) << "no font recorded in " << rom_dir / "charrom-font.txt";
    // With -c and -f together, gzip passes data that is not compressed through unchanged, so both
    // packed and plain fonts work.
    std::string unpacked = command_output("gzip -dcf -- " + shell_arg(font_path));
    // Also keeps the header reads below in range, the last of which ends at byte 27.
    ASSERT_GT(unpacked.size(), 32u) << font_path;
    // The process id keeps tests running in parallel from overwriting each other's copy.
    fs::path font_copy = fs::temp_directory_path() / ("vantroop_font_" + std::to_string(::getpid()) + ".psf");
    write_file(font_copy, bytes(unpacked.begin(), unpacked.end()));
    std::string table = command_output("psfgettable " + shell_arg(font_copy));
    fs::remove(font_copy);
    ASSERT_FALSE(table.empty()) << "psfgettable (Debian's kbd) could not read " << font_path;

    auto u8 = [&](std::size_t at) { return uint8_t(unpacked[at]); };
    auto u32 = [&](std::size_t at) {
        return uint32_t(u8(at)) | uint32_t(u8(at + 1)) << 8 | uint32_t(u8(at + 2)) << 16 | uint32_t(u8(at + 3)) << 24;
    };
    // PSF1 has a 4-byte header and one byte per row, so its byte 3 is both glyph size and height.
    // PSF2 stores header size, bytes per glyph and height as separate little-endian words at 8, 20
    // and 24.
    bool psf1 = u8(0) == 0x36 && u8(1) == 0x04;
    std::size_t header = psf1 ? 4 : u32(8);
    std::size_t glyph_bytes = psf1 ? u8(3) : u32(20);
    std::size_t height = psf1 ? u8(3) : u32(24);
    // A character has 16 rows in the ROM, so a taller glyph could not be compared whole.
    ASSERT_LE(height, 16u);

    std::map<unsigned, std::size_t> glyph_of;  // first glyph listed for each code point
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string glyph_field, code_field;
        fields >> glyph_field;
        std::size_t glyph = std::stoul(glyph_field, nullptr, 16);
        // Entries with a comma are sequences of several code points and say nothing about a single
        // character, so they are skipped. "U+0041" loses its prefix and becomes 65. emplace leaves
        // an existing entry alone, which is what makes the first glyph win.
        while (fields >> code_field)
            if (code_field.rfind("U+", 0) == 0 && code_field.find(',') == std::string::npos)
                glyph_of.emplace(std::stoul(code_field.substr(2), nullptr, 16), glyph);
    }

    bytes rom = read_file(rom_dir / "charrom.rom");
    ASSERT_EQ(rom.size(), 2048u);
    for (unsigned code = 0; code < 128; ++code) {
        bool printable = code >= 0x20 && code <= 0x7E;
        // Must come before the lookup below, since operator[] would insert a missing code as glyph
        // 0 and compare the wrong shape.
        ASSERT_TRUE(!printable || glyph_of.count(code)) << "font has no glyph for " << code;
        for (std::size_t row = 0; row < 16; ++row) {
            uint8_t expected = 0;
            // Assumes one byte per row, so a font 8 pixels wide. With a 32-byte header and 16-byte
            // glyphs, row 2 of glyph 65 is at 32 + 65 * 16 + 2 = 1074. Control codes and rows
            // below the glyph stay 0.
            if (printable && row < height) expected = u8(header + glyph_of[code] * glyph_bytes + row);
            EXPECT_EQ(rom[code * 16 + row], expected) << "code 0x" << std::hex << code << " row " << std::dec << row;
        }
    }
}

// Takes the text before the colon as the name and the hex digits after the dollar sign as the
// value, so "name: ... $1F" gives 31. Lines without both marks are ignored, and a missing file
// gives an empty map.
std::map<std::string, unsigned> read_labels(const fs::path &path) {
    std::map<std::string, unsigned> labels;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        auto colon = line.find(':');
        auto dollar = line.find('$');
        if (colon != std::string::npos && dollar != std::string::npos)
            labels[line.substr(0, colon)] = unsigned(std::stoul(line.substr(dollar + 1), nullptr, 16));
    }
    return labels;
}

struct cell_case {
    const char *name;
    unsigned value;
};
// Holds addresses and plain constants alike, because the label file does not tell them apart. The
// banner length leaves out the terminating zero of the C string.
const cell_case cell_cases[] = {
    {"boot_state", bootrom_boot_state},       {"boot_count", bootrom_boot_count},
    {"rom_tags", bootrom_rom_tags},           {"last_key", bootrom_last_key},
    {"last_char", bootrom_last_char},         {"key_count", bootrom_key_count},
    {"scan_count", bootrom_scan_count},       {"prn_status", bootrom_prn_status},
    {"prn_count", bootrom_prn_count},         {"beep_count", bootrom_beep_count},
    {"lpen_timeouts", bootrom_lpen_timeouts}, {"cursor", bootrom_cursor},
    {"line_len", bootrom_line_len},           {"keys_now", bootrom_keys_now},
    {"line_buf", bootrom_line_buf},           {"boot_ready", bootrom_boot_ready},
    {"prn_none", bootrom_prn_none},           {"prn_printed", bootrom_prn_printed},
    {"prn_timed_out", bootrom_prn_timed_out}, {"input_start", bootrom_input_start},
    {"banner_len", sizeof bootrom_banner - 1}};

// boot_rom.h is what tests of the running machine read; it must say what the
// assembled ROM does.
class RomImagesBootCell : public ::testing::TestWithParam<cell_case> {};

TEST_P(RomImagesBootCell, AgreesWithTheAssembly) {
    const cell_case &c = GetParam();
    auto labels = read_labels(rom_dir / "bas522a.lbl");
    ASSERT_FALSE(labels.empty()) << rom_dir / "bas522a.lbl";
    // Without this check a missing label would be inserted as 0 below and could pass for a
    // constant whose value is 0.
    ASSERT_TRUE(labels.count(c.name));
    EXPECT_EQ(labels[c.name], c.value);
}

INSTANTIATE_TEST_SUITE_P(Cells, RomImagesBootCell, ::testing::ValuesIn(cell_cases), name_from<&cell_case::name>());

TEST(RomImages, BootRomBannerAgreesWithTheAssembly) {
    auto labels = read_labels(rom_dir / "bas522a.lbl");
    ASSERT_FALSE(labels.empty()) << rom_dir / "bas522a.lbl";
    bytes rom = read_file(rom_dir / "bas522a.rom");
    ASSERT_EQ(rom.size(), 8192u);
    // Labels are CPU addresses and the image starts at 0x8000, so a label of 0x8100 means offset
    // 0x100 in the file.
    std::string banner(rom.begin() + (labels["banner_text"] - 0x8000),
                       rom.begin() + (labels["banner_text"] - 0x8000 + labels["banner_len"]));
    EXPECT_EQ(banner, bootrom_banner);
}

// ---- mkcharrom on made-up fonts ----

uint8_t pattern(std::size_t glyph, std::size_t row) { return uint8_t(glyph * 7 + row * 13 + 1); }

// The header always describes 256 glyphs, whatever is kept. With height 16 and 100 glyphs kept,
// the file ends after 4 + 1600 bytes instead of 4100. Each table entry is the glyph's own number
// as a 16-bit code, closed by 0xFFFF.
bytes psf1_font(unsigned height, unsigned glyphs_kept, bool with_table) {
    bytes font = {0x36, 0x04, uint8_t(with_table ? 0x02 : 0x00), uint8_t(height)};
    for (std::size_t glyph = 0; glyph < 256; ++glyph)
        for (std::size_t row = 0; row < height; ++row) font.push_back(pattern(glyph, row));
    font.resize(4 + glyphs_kept * height);
    if (with_table)
        for (unsigned glyph = 0; glyph < 256; ++glyph) font.insert(font.end(), {uint8_t(glyph), 0, 0xFF, 0xFF});
    return font;
}

// Lowest byte first, as PSF2 stores its words: 0x864AB572 becomes 72 B5 4A 86.
void put32(bytes &to, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) to.push_back(uint8_t(value >> shift));
}

// 96 glyphs 8 pixels wide: glyph 0 shows "é" and a sequence that begins with
// 'A' (neither is plain 'A'); glyph g from 1 on shows code 0x7F - g.
bytes psf2_font(uint32_t width, uint32_t height, unsigned codes_missing = 0) {
    // Rows are padded to whole bytes: width 8 takes 1 byte, width 9 takes 2.
    const uint32_t glyphs = 96, row_bytes = (width + 7) / 8;
    bytes font;
    put32(font, 0x864AB572);
    // Together with the magic word these make the 32 header bytes: version, header size, flags (1
    // announces a Unicode table), glyph count, bytes per glyph, height, width.
    for (uint32_t value : {0u, 32u, 1u, glyphs, height * row_bytes, height, width}) put32(font, value);
    for (std::size_t glyph = 0; glyph < glyphs; ++glyph)
        for (std::size_t byte = 0; byte < height * row_bytes; ++byte) font.push_back(pattern(glyph, byte));
    // Glyph 0's entry: é in UTF-8, then 0xFE opening a sequence of 'A' and a combining accent,
    // then 0xFF closing the entry. A reader that took the sequence's first letter alone would draw
    // 'A' from glyph 0.
    font.insert(font.end(), {0xC3, 0xA9, 0xFE, 'A', 0xCC, 0x81, 0xFF});
    for (unsigned glyph = 1; glyph < glyphs; ++glyph) {
        // The first codes_missing glyphs get an empty entry. The closing 0xFF is still written, so
        // later entries stay matched to their glyphs. A value of 1 leaves out 0x7F - 1 = 0x7E, the
        // '~'.
        if (glyph > codes_missing) font.push_back(uint8_t(0x7F - glyph));
        font.push_back(0xFF);
    }
    return font;
}

class Mkcharrom : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(mkcharrom_path)) << "build the boot_roms target first";
        dir_ = fs::temp_directory_path() / ("vantroop_mkcharrom_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs mkcharrom on `font`; returns its exit status.
    int run(const bytes &font, const std::string &font_name = "font.psf") {
        write_file(dir_ / font_name, font);
        return run_on(dir_ / font_name);
    }
    int run_on(const fs::path &font) {
        std::string command = shell_arg(mkcharrom_path) + " " + shell_arg(font) + " " + shell_arg(out()) + " 2>" +
                              shell_arg(dir_ / "stderr.txt");
        // std::system returns a wait status, in which exit code 1 shows as 256 on Linux, so
        // callers compare it with zero only.
        return std::system(command.c_str());
    }
    fs::path out() const { return dir_ / "charrom.rom"; }
    std::string message() const {
        std::ifstream in(dir_ / "stderr.txt");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path dir_;
};

TEST_F(Mkcharrom, MapsAsciiThroughTheUnicodeTableAndPadsShortGlyphs) {
    bytes font = psf2_font(8, 8);
    ASSERT_EQ(run(font), 0) << message();
    bytes plain = read_file(out());
    ASSERT_EQ(plain.size(), 2048u);
    for (unsigned code = 0; code < 128; ++code)
        for (std::size_t row = 0; row < 16; ++row) {
            // The font runs backwards, so a tool that ignored the table would fail here. 'A'
            // (0x41) is glyph 62, and its row 2 holds 62 * 7 + 2 * 13 + 1 = 461, cut to 205. Rows
            // 8 to 15 are padding.
            bool drawn = code >= 0x20 && code <= 0x7E && row < 8;
            EXPECT_EQ(plain[code * 16 + row], drawn ? pattern(0x7F - code, row) : 0) << code << " " << row;
        }

    // Without this the first run's ROM could pass for the output of the second.
    fs::remove(out());
    write_file(dir_ / "font.psf", font);
    // gzip replaces font.psf with font.psf.gz, so the second run has only the compressed font to
    // read.
    ASSERT_EQ(std::system(("gzip -f " + shell_arg(dir_ / "font.psf")).c_str()), 0);
    ASSERT_EQ(run_on(dir_ / "font.psf.gz"), 0) << message();
    EXPECT_EQ(read_file(out()), plain);
}

struct font_case {
    const char *what;
    bytes font;
};
// One defect per entry. The table cut takes 3 bytes off 5124, leaving the last entry one byte
// long. The 9-pixel font is complete in itself and only too wide.
const font_case bad_fonts[] = {
    {"empty file", {}},
    {"not a font", {'h', 'e', 'l', 'l', 'o', '\n'}},
    {"PSF1 cut inside the glyphs", psf1_font(16, 100, false)},
    {"PSF1 cut inside the table", [] { bytes f = psf1_font(16, 256, true); f.resize(f.size() - 3); return f; }()},
    {"PSF1 17 rows high", psf1_font(17, 256, false)},
    {"PSF2 9 pixels wide", psf2_font(9, 16)},
    {"PSF2 header only", [] { bytes f = psf2_font(8, 16); f.resize(20); return f; }()},
    {"PSF2 without '~'", psf2_font(8, 16, 1)},
};

class MkcharromBadFont : public Mkcharrom, public ::testing::WithParamInterface<font_case> {};

TEST_P(MkcharromBadFont, IsRejectedWithoutWritingTheRom) {
    const font_case &c = GetParam();
    EXPECT_NE(run(c.font), 0);
    EXPECT_NE(message().find("mkcharrom:"), std::string::npos);
    // The directory is removed after each test, so a file found here would come from this run. The
    // .tmp name is checked too, as a failed run must leave no partial output.
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_FALSE(fs::exists(out().string() + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(Fonts, MkcharromBadFont, ::testing::ValuesIn(bad_fonts), name_from_what());

TEST_F(Mkcharrom, MissingFontIsRejectedWithoutWritingTheRom) {
    // Calls run_on directly because run would first create the font.
    EXPECT_NE(run_on(dir_ / "no such font.psf"), 0);
    EXPECT_FALSE(fs::exists(out()));
}

}  // namespace
