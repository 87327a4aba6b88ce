// Settings tables and the control-file reader.
#pragma once

#include <cstdint>

enum setdat_type : int32_t {
    setdat_uint8 = 0,
    setdat_uint16 = 1,
    setdat_uint32 = 2,
    setdat_int8 = 3,
    setdat_int16 = 4,
    setdat_int32 = 5,
    setdat_int = 6,
    setdat_string = 7,
    setdat_long = 8,
    setdat_uint64 = 9,
    setdat_int64 = 10,
};

// Size of the text buffer that a setdat_string entry points at.
constexpr int setdat_string_size = 1024;

struct setdat {
    char name[128];
    void *var;  // null ends a table
    int32_t type;
    int64_t min;
    int64_t max;
};

// A table with only its end entry.
extern setdat default_setdat[1];

// Results of load_config_file.
enum : int {
    config_ok = 0,
    config_cannot_open = 1,
    config_read_error = 2,
    config_bad_type = 4,
    config_stopped = 5,
};

// Reads the control file at `path` and sets every variable of the null-ended
// list of tables whose key it finds, clamped to the entry's range. A line of a
// key whose value is no number its type holds (the narrow codes read a 32-bit
// work value, the others the variable's own width), a line that names a key
// but not at its start or not followed by a blank, and a line of a key that is
// longer than 1023 characters, change nothing and are told on stderr, one line
// each, the first twenty of them; a line then counts the rest. A comment ("%"
// first) may be of any length. A UTF-8 byte-order mark at the very start of
// the file is passed over. When the file cannot be opened the result is
// config_cannot_open and errno tells why; when it fails to read, the result
// is config_read_error, errno tells why and stderr is told. Keys are letters, digits and "_";
// each line costs the same however many keys there are. `stop`, when given,
// is asked before each 64 KiB of the file is read: once it says so, reading
// ends with config_stopped.
int load_config_file(const char *path, setdat *const *tables, bool (*stop)() = nullptr);
