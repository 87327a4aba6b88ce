// The project's own boot ROM (bas522a.asm): the RAM cells through which a test
// follows its progress, and the values it leaves there. The test
// rom_images_test checks these against the assembler's label file.
#pragma once

#include <cstdint>

// RAM addresses (user RAM A) of the boot ROM's cells.
inline constexpr uint16_t bootrom_boot_state = 0x0100;     // bootrom_boot_ready once set up
inline constexpr uint16_t bootrom_boot_count = 0x0101;     // boots since power-on
inline constexpr uint16_t bootrom_rom_tags = 0x0102;       // bit 0: ROM B tag seen, bit 1: ROM E tag
inline constexpr uint16_t bootrom_last_key = 0x0103;       // key number of the last new key, 0xFF before any
inline constexpr uint16_t bootrom_last_char = 0x0104;      // its character (0x0D return, 0x08 backspace)
inline constexpr uint16_t bootrom_key_count = 0x0105;      // new keys that gave a character
inline constexpr uint16_t bootrom_scan_count = 0x0106;     // 16 bits, low byte first: whole keyboard scans
inline constexpr uint16_t bootrom_prn_status = 0x0108;     // bootrom_prn_none, _printed or _timed_out
inline constexpr uint16_t bootrom_prn_count = 0x0109;      // bytes the printer has taken
inline constexpr uint16_t bootrom_beep_count = 0x010A;     // beeps sounded
inline constexpr uint16_t bootrom_lpen_timeouts = 0x010B;  // update cycles that did not complete
inline constexpr uint16_t bootrom_cursor = 0x010C;         // 16 bits: screen cell of the next character
inline constexpr uint16_t bootrom_line_len = 0x010E;       // characters typed since the last RETURN
inline constexpr uint16_t bootrom_keys_now = 0x0110;       // 8 bytes: key k is bit k % 8 of byte k / 8
inline constexpr uint16_t bootrom_line_buf = 0x0120;       // 64 bytes: the line typed so far
inline constexpr uint16_t bootrom_tape_saves = 0x0160;     // recordings saved to cassette
inline constexpr uint16_t bootrom_tape_header = 0x0162;    // 16 bytes: header of the last recording

// The clear-screen's variables, which a cold start reads before it writes them.
inline constexpr uint16_t bootrom_colour_flag = 0x0099;  // 0: no colour board
inline constexpr uint16_t bootrom_colour_port = 0x009A;  // port 0x08 value with the colour switch clear
inline constexpr uint16_t bootrom_colour_byte = 0x009B;  // colour of a cleared cell

// Colour bytes: the text and the banner (row 0).
inline constexpr uint8_t bootrom_col_text = 0x17;    // white on black
inline constexpr uint8_t bootrom_col_banner = 0x36;  // yellow on dark blue

inline constexpr uint8_t bootrom_boot_ready = 0xA5;
inline constexpr uint8_t bootrom_prn_none = 0;
inline constexpr uint8_t bootrom_prn_printed = 1;
inline constexpr uint8_t bootrom_prn_timed_out = 2;

// Screen layout: the banner at cell 1 of row 0, typed text from row 3 on.
inline constexpr uint16_t bootrom_input_start = 64 * 3;

// Keys that save the typed line to cassette: data at 300 and at 1200 baud.
inline constexpr unsigned bootrom_key_tab = 50;
inline constexpr unsigned bootrom_key_linefeed = 51;
inline constexpr char bootrom_tape_name[] = "LINE";
inline constexpr char bootrom_tape_type = 'M';
inline constexpr char bootrom_banner[] = "Vantroop boot ROM";
