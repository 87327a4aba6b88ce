// Makes the 2 KB character ROM "charrom.rom" from a PSF console font (PSF1 or
// PSF2, plain or gzip-compressed): glyphs 0 to 127, 16 bytes each, row 0
// first, bit 7 the leftmost pixel. Codes 0x20 to 0x7E get the font's glyph of
// that ASCII character (through the font's Unicode table when it has one);
// the other codes are blank. Fonts lower than 16 rows are padded below.
//
// Usage: mkcharrom FONT OUTPUT
// The output is written to OUTPUT.tmp and renamed, so a failed run leaves no
// partial ROM behind.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t rom_glyphs = 128;
constexpr std::size_t rom_rows = 16;
constexpr std::size_t max_font_bytes = 4u << 20;  // console fonts are far smaller

struct psf_font {
    uint32_t glyphs = 0;
    uint32_t height = 0;
    uint32_t glyph_bytes = 0;
    const uint8_t *bitmaps = nullptr;
    long ascii_glyph[rom_glyphs];  // glyph of each ASCII code, -1 when none
};

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string shell_quoted(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Reads up to max_font_bytes from `in`; false when the stream holds more.
bool read_all(std::FILE *in, std::vector<uint8_t> &data) {
    uint8_t block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) {
        if (data.size() + got > max_font_bytes)
            return false;
        data.insert(data.end(), block, block + got);
    }
    return true;
}

// Reads the font file, unpacking it through gzip when it starts with the gzip magic.
bool load_font_file(const std::string &path, std::vector<uint8_t> &data, std::string &error) {
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in) {
        error = "cannot open the font";
        return false;
    }
    int first = std::fgetc(in);
    int second = std::fgetc(in);
    if (first == 0x1F && second == 0x8B) {
        std::fclose(in);
        std::string command = "gzip -dc -- " + shell_quoted(path);
        std::FILE *pipe = popen(command.c_str(), "r");
        if (!pipe) {
            error = "cannot run gzip";
            return false;
        }
        bool fits = read_all(pipe, data);
        int status = pclose(pipe);
        if (!fits) {
            error = "the unpacked font is too large";
            return false;
        }
        if (status != 0) {
            error = "gzip could not unpack the font";
            return false;
        }
        return true;
    }
    std::rewind(in);
    bool fits = read_all(in, data);
    bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (!fits)
        error = "the font file is too large";
    else if (failed)
        error = "cannot read the font";
    return fits && !failed;
}

void map_ascii(psf_font &font, uint32_t code, uint32_t glyph) {
    if (code < rom_glyphs && font.ascii_glyph[code] < 0)
        font.ascii_glyph[code] = long(glyph);
}

// PSF1 table: per glyph, 16-bit code points up to 0xFFFF; 0xFFFE starts
// the glyph's sequences, which are skipped.
bool read_psf1_table(psf_font &font, const uint8_t *p, const uint8_t *end) {
    for (uint32_t glyph = 0; glyph < font.glyphs; ++glyph) {
        bool in_sequence = false;
        for (;;) {
            if (end - p < 2)
                return false;
            uint32_t code = uint32_t(p[0]) | uint32_t(p[1]) << 8;
            p += 2;
            if (code == 0xFFFF)
                break;
            if (code == 0xFFFE)
                in_sequence = true;
            else if (!in_sequence)
                map_ascii(font, code, glyph);
        }
    }
    return true;
}

// PSF2 table: per glyph, UTF-8 text up to 0xFF; 0xFE starts the sequences.
// A byte below 0x80 in UTF-8 is always that ASCII character itself.
bool read_psf2_table(psf_font &font, const uint8_t *p, const uint8_t *end) {
    for (uint32_t glyph = 0; glyph < font.glyphs; ++glyph) {
        bool in_sequence = false;
        for (;;) {
            if (p == end)
                return false;
            uint8_t byte = *p++;
            if (byte == 0xFF)
                break;
            if (byte == 0xFE)
                in_sequence = true;
            else if (!in_sequence && byte < 0x80)
                map_ascii(font, byte, glyph);
        }
    }
    return true;
}

bool parse_font(const std::vector<uint8_t> &data, psf_font &font, std::string &error) {
    for (long &glyph : font.ascii_glyph)
        glyph = -1;
    const uint8_t *begin = data.data();
    const uint8_t *end = begin + data.size();
    uint32_t width = 0;
    uint64_t header = 0;
    bool has_table = false;
    bool psf1 = data.size() >= 4 && data[0] == 0x36 && data[1] == 0x04;
    bool psf2 = data.size() >= 4 && le32(begin) == 0x864AB572u;
    if (psf1) {
        font.glyphs = (data[2] & 0x01) ? 512 : 256;
        has_table = (data[2] & 0x06) != 0;
        font.height = data[3];
        font.glyph_bytes = font.height;
        width = 8;
        header = 4;
    } else if (psf2) {
        if (data.size() < 32) {
            error = "the font is truncated";
            return false;
        }
        header = le32(begin + 8);
        has_table = (le32(begin + 12) & 1) != 0;
        font.glyphs = le32(begin + 16);
        font.glyph_bytes = le32(begin + 20);
        font.height = le32(begin + 24);
        width = le32(begin + 28);
        if (header < 32 || uint64_t(font.height) * ((uint64_t(width) + 7) / 8) != font.glyph_bytes) {
            error = "the PSF2 header is inconsistent";
            return false;
        }
    } else {
        error = "not a PSF font";
        return false;
    }
    if (width != 8) {
        error = "the font is " + std::to_string(width) + " pixels wide; the character ROM needs 8";
        return false;
    }
    if (font.height == 0 || font.height > rom_rows) {
        error = "the font is " + std::to_string(font.height) + " rows high; the character ROM holds 1 to 16";
        return false;
    }
    uint64_t table_start = header + uint64_t(font.glyphs) * font.glyph_bytes;
    if (table_start > data.size()) {
        error = "the font is truncated";
        return false;
    }
    font.bitmaps = begin + header;
    if (!has_table) {
        for (uint32_t code = 0; code < rom_glyphs && code < font.glyphs; ++code)
            font.ascii_glyph[code] = long(code);
        return true;
    }
    bool table_ok = psf1 ? read_psf1_table(font, begin + table_start, end)
                         : read_psf2_table(font, begin + table_start, end);
    if (!table_ok) {
        error = "the font's Unicode table is truncated";
        return false;
    }
    return true;
}

bool build_rom(const psf_font &font, std::vector<uint8_t> &rom, std::string &error) {
    rom.assign(rom_glyphs * rom_rows, 0);
    for (uint32_t code = 0x20; code <= 0x7E; ++code) {
        long glyph = font.ascii_glyph[code];
        if (glyph < 0 || uint32_t(glyph) >= font.glyphs) {
            char name[64];
            std::snprintf(name, sizeof name, "the font has no glyph for '%c' (U+%04X)", char(code), unsigned(code));
            error = name;
            return false;
        }
        const uint8_t *rows = font.bitmaps + std::size_t(glyph) * font.glyph_bytes;
        for (uint32_t row = 0; row < font.height; ++row)
            rom[code * rom_rows + row] = rows[row];
    }
    return true;
}

bool write_rom(const std::string &path, const std::vector<uint8_t> &rom, std::string &error) {
    std::string partial = path + ".tmp";
    std::FILE *out = std::fopen(partial.c_str(), "wb");
    if (!out) {
        error = "cannot create " + partial;
        return false;
    }
    bool written = std::fwrite(rom.data(), 1, rom.size(), out) == rom.size();
    if (std::fclose(out) != 0)
        written = false;
    if (!written || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: mkcharrom FONT OUTPUT\n");
        return 2;
    }
    std::string font_path = argv[1];
    std::vector<uint8_t> data;
    psf_font font;
    std::vector<uint8_t> rom;
    std::string error;
    if (!load_font_file(font_path, data, error) || !parse_font(data, font, error) ||
        !build_rom(font, rom, error)) {
        std::fprintf(stderr, "mkcharrom: %s: %s\n", font_path.c_str(), error.c_str());
        return 1;
    }
    if (!write_rom(argv[2], rom, error)) {
        std::fprintf(stderr, "mkcharrom: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
