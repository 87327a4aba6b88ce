#include "modules/configer.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "modules/beefile.h"

setdat default_setdat[1] = {};

namespace {

constexpr int line_size = 1024;

struct parsed_number {
    bool ok = false;
    bool negative = false;
    unsigned __int128 magnitude = 0;  // saturated far above any 64-bit value
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The text behind the key: white space, one separator character, white space,
// then a decimal number with an optional sign.
parsed_number parse_value(const char *text) {
    parsed_number result;
    while (is_blank(*text)) ++text;
    if (*text == '\0') return result;
    ++text;  // the separator, whatever it is
    while (is_blank(*text)) ++text;
    if (*text == '+' || *text == '-') {
        result.negative = *text == '-';
        ++text;
    }
    if (*text < '0' || *text > '9') return result;
    constexpr unsigned __int128 cap = static_cast<unsigned __int128>(1) << 100;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (result.magnitude < cap) result.magnitude = result.magnitude * 10 + static_cast<unsigned>(*text - '0');
    }
    result.ok = true;
    return result;
}

bool is_unsigned_code(int32_t type) {
    return type == setdat_uint8 || type == setdat_uint16 || type == setdat_uint32 || type == setdat_uint64;
}

// What the variable can hold, as a signed 128-bit range.
void width_range(int32_t type, __int128 &lo, __int128 &hi) {
    switch (type) {
    case setdat_uint8: lo = 0; hi = UINT8_MAX; break;
    case setdat_uint16: lo = 0; hi = UINT16_MAX; break;
    case setdat_uint32: lo = 0; hi = UINT32_MAX; break;
    case setdat_uint64: lo = 0; hi = UINT64_MAX; break;
    case setdat_int8: lo = INT8_MIN; hi = INT8_MAX; break;
    case setdat_int16: lo = INT16_MIN; hi = INT16_MAX; break;
    case setdat_int64: lo = INT64_MIN; hi = INT64_MAX; break;
    default: lo = INT32_MIN; hi = INT32_MAX; break;  // int32, int, long
    }
}

__int128 read_var(const setdat &entry) {
    switch (entry.type) {
    case setdat_uint8: return *static_cast<uint8_t *>(entry.var);
    case setdat_uint16: return *static_cast<uint16_t *>(entry.var);
    case setdat_uint32: return *static_cast<uint32_t *>(entry.var);
    case setdat_uint64: return *static_cast<uint64_t *>(entry.var);
    case setdat_int8: return *static_cast<int8_t *>(entry.var);
    case setdat_int16: return *static_cast<int16_t *>(entry.var);
    case setdat_int64: return *static_cast<int64_t *>(entry.var);
    default: return *static_cast<int32_t *>(entry.var);
    }
}

void write_var(const setdat &entry, __int128 value) {
    switch (entry.type) {
    case setdat_uint8: *static_cast<uint8_t *>(entry.var) = static_cast<uint8_t>(value); break;
    case setdat_uint16: *static_cast<uint16_t *>(entry.var) = static_cast<uint16_t>(value); break;
    case setdat_uint32: *static_cast<uint32_t *>(entry.var) = static_cast<uint32_t>(value); break;
    case setdat_uint64: *static_cast<uint64_t *>(entry.var) = static_cast<uint64_t>(value); break;
    case setdat_int8: *static_cast<int8_t *>(entry.var) = static_cast<int8_t>(value); break;
    case setdat_int16: *static_cast<int16_t *>(entry.var) = static_cast<int16_t>(value); break;
    case setdat_int64: *static_cast<int64_t *>(entry.var) = static_cast<int64_t>(value); break;
    default: *static_cast<int32_t *>(entry.var) = static_cast<int32_t>(value); break;
    }
}

// Clamps to the entry's range, then to what the variable can hold, and stores.
// A line with no readable number leaves the variable as it was (the codes that
// scan straight into the variable clamp that old value again).
void apply_number(const setdat &entry, const char *value_text) {
    parsed_number number = parse_value(value_text);
    __int128 value;
    if (number.ok) {
        if (number.negative && number.magnitude != 0 && is_unsigned_code(entry.type)) {
            // As the C library reads "-3" for an unsigned conversion: a huge value.
            value = static_cast<__int128>(UINT64_MAX);
        } else {
            value = static_cast<__int128>(number.magnitude);
            if (number.negative) value = -value;
        }
    } else {
        bool scans_into_var = entry.type == setdat_int || entry.type == setdat_long ||
                              entry.type == setdat_uint64 || entry.type == setdat_int64;
        if (!scans_into_var) return;
        value = read_var(entry);
    }
    __int128 lo, hi;
    width_range(entry.type, lo, hi);
    __int128 max = is_unsigned_code(entry.type) && entry.type == setdat_uint64
                       ? static_cast<__int128>(static_cast<uint64_t>(entry.max))
                       : static_cast<__int128>(entry.max);
    __int128 min = static_cast<__int128>(entry.min);
    if (value > max) value = max;
    if (value < min) value = min;
    if (value > hi) value = hi;
    if (value < lo) value = lo;
    write_var(entry, value);
}

void apply_string(const setdat &entry, const char *rest) {
    char *target = static_cast<char *>(entry.var);
    target[0] = '\0';
    const char *equals = std::strchr(rest, '=');
    if (equals == nullptr) return;
    const char *text = equals + 1;
    while (*text == ' ' || *text == '\t') ++text;
    size_t length = std::strcspn(text, "\r\n");
    if (length > setdat_string_size - 1) length = setdat_string_size - 1;
    std::memcpy(target, text, length);
    target[length] = '\0';
}

// Reads one line, up to and including its newline; the rest of a line longer
// than the buffer is discarded so that it is never taken for a line of its
// own. Reads by character so that a zero byte in a line cannot hide its end.
bool read_line(FILE *file, char *buffer) {
    int length = 0;
    int c = pc_fgetc(file);
    if (c == EOF) return false;
    for (; c != EOF; c = pc_fgetc(file)) {
        if (length < line_size - 1) buffer[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[length] = '\0';
    return true;
}

}  // namespace

int load_config_file(const char *path, setdat *const *tables) {
    FILE *file = pc_fopen(path, "r");
    if (file == nullptr) return config_cannot_open;
    char line[line_size];
    while (read_line(file, line)) {
        if (line[0] == '%') continue;
        for (setdat *const *table = tables; *table != nullptr; ++table) {
            for (const setdat *entry = *table; entry->var != nullptr; ++entry) {
                size_t name_length = std::strlen(entry->name);
                if (std::strncmp(line, entry->name, name_length) != 0 || line[name_length] != ' ') continue;
                const char *rest = line + name_length;
                if (entry->type == setdat_string) {
                    apply_string(*entry, rest);
                } else if (entry->type >= setdat_uint8 && entry->type <= setdat_int64) {
                    apply_number(*entry, rest);
                } else {
                    pc_fclose(file);
                    return config_bad_type;
                }
            }
        }
    }
    pc_fclose(file);
    return config_ok;
}
