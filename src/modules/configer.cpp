#include "modules/configer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "modules/beefile.h"

setdat default_setdat[1] = {};

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Why a line is not taken; null for a line that is.
using line_problem = const char *;

// The value of a numeric line: the first word after the separator, which must
// be a decimal number with an optional sign. What follows that word is not read.
struct value_word {
    const char *start = nullptr;
    size_t length = 0;
    char separator = 0;
};

value_word find_value(const char *text) {
    value_word word;
    while (is_blank(*text)) ++text;
    if (*text == '\0') return word;
    word.separator = *text++;  // whatever it is
    while (is_blank(*text)) ++text;
    word.start = text;
    while (*text != '\0' && !is_blank(*text)) ++text;
    word.length = static_cast<size_t>(text - word.start);
    return word;
}

struct parsed_number {
    bool negative = false;
    unsigned __int128 magnitude = 0;  // saturated far above any 64-bit value
};

bool parse_decimal(const value_word &word, parsed_number &number) {
    const char *text = word.start;
    const char *end = word.start + word.length;
    if (text < end && (*text == '+' || *text == '-')) number.negative = *text++ == '-';
    if (text == end) return false;
    constexpr unsigned __int128 cap = static_cast<unsigned __int128>(1) << 100;
    for (; text < end; ++text) {
        if (*text < '0' || *text > '9') return false;
        if (number.magnitude < cap) number.magnitude = number.magnitude * 10 + static_cast<unsigned>(*text - '0');
    }
    return true;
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

// The numbers a line may give for the entry: those of the type it is read
// as, a 32-bit work value for the narrow codes, the variable itself for the others.
void scan_range(int32_t type, __int128 &lo, __int128 &hi) {
    switch (type) {
    case setdat_uint8:
    case setdat_uint16:
    case setdat_uint32: lo = 0; hi = UINT32_MAX; break;
    case setdat_uint64: lo = 0; hi = UINT64_MAX; break;
    case setdat_int64: lo = INT64_MIN; hi = INT64_MAX; break;
    default: lo = INT32_MIN; hi = INT32_MAX; break;  // int8, int16, int32, int, long
    }
}

// A number the entry's type holds is clamped to the entry's range, then to
// what the variable can hold, and stored. Anything else leaves the variable
// as it was and is told.
line_problem apply_number(const setdat &entry, const char *value_text, char (&why)[160]) {
    const value_word word = find_value(value_text);
    if (word.length == 0) {
        if (word.separator == 0) return "no separator and no number after the key";
        std::snprintf(why, sizeof why, "no number after \"%c\"", word.separator);
        return why;
    }
    constexpr size_t shown = 40;
    const int shown_length = static_cast<int>(word.length < shown ? word.length : shown);
    const char *more = word.length > shown ? "..." : "";
    parsed_number number;
    if (!parse_decimal(word, number)) {
        std::snprintf(why, sizeof why, "\"%.*s%s\" is not a decimal number", shown_length, word.start, more);
        return why;
    }
    __int128 value = static_cast<__int128>(number.magnitude);
    if (number.negative) value = -value;
    __int128 lo, hi;
    scan_range(entry.type, lo, hi);
    if (value < lo || value > hi) {
        const char *wrong = value > hi ? "too large" : lo == 0 ? "negative" : "too small";
        std::snprintf(why, sizeof why, "\"%.*s%s\" is %s", shown_length, word.start, more, wrong);
        return why;
    }
    width_range(entry.type, lo, hi);
    __int128 max = entry.type == setdat_uint64 ? static_cast<__int128>(static_cast<uint64_t>(entry.max))
                                               : static_cast<__int128>(entry.max);
    __int128 min = static_cast<__int128>(entry.min);
    if (value > max) value = max;
    if (value < min) value = min;
    if (value > hi) value = hi;
    if (value < lo) value = lo;
    write_var(entry, value);
    return nullptr;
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

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Every entry of the tables under its key, sorted by key (entries of one key
// in the order of the tables): a line's key is found by a binary search, so a
// line costs the same however many keys there are.
struct key_index {
    struct key {
        std::string_view name;
        int order;
        const setdat *entry;
    };
    key *keys = nullptr;
    size_t count = 0;

    explicit key_index(setdat *const *tables) {
        size_t entries = 0;
        for (setdat *const *table = tables; *table != nullptr; ++table)
            for (const setdat *entry = *table; entry->var != nullptr; ++entry) ++entries;
        keys = static_cast<key *>(std::malloc((entries > 0 ? entries : 1) * sizeof(key)));
        if (keys == nullptr) return;
        for (setdat *const *table = tables; *table != nullptr; ++table) {
            for (const setdat *entry = *table; entry->var != nullptr; ++entry) {
                const std::string_view name(entry->name, strnlen(entry->name, sizeof entry->name));
                if (name.empty()) continue;
                keys[count] = {name, static_cast<int>(count), entry};
                ++count;
            }
        }
        std::sort(keys, keys + count, [](const key &a, const key &b) {
            return a.name != b.name ? a.name < b.name : a.order < b.order;
        });
    }
    ~key_index() { std::free(keys); }
    key_index(const key_index &) = delete;
    key_index &operator=(const key_index &) = delete;

    // The entries of key `name`, in table order: [first, last).
    std::pair<const key *, const key *> find(std::string_view name) const {
        if (name.empty()) return {keys + count, keys + count};
        const key *first = std::lower_bound(keys, keys + count, name,
                                            [](const key &k, std::string_view n) { return k.name < n; });
        const key *last = first;
        while (last != keys + count && last->name == name) ++last;
        return {first, last};
    }
};

// The key a line gives: its characters up to the first blank, when one
// follows them (a tab, "=" or the end of the line does not do).
std::string_view line_key(const char *line) {
    const char *end = line;
    while (*end != '\0' && *end != ' ') ++end;
    return *end == ' ' ? std::string_view(line, static_cast<size_t>(end - line)) : std::string_view();
}

// A line that names a key of the tables but is not laid out as the reader
// takes it (the key not at the start, or not followed by a blank); null when
// the line names no key.
line_problem misplaced_key(const char *line, const key_index &index, const char **key) {
    const char *text = line;
    while (*text == ' ' || *text == '\t') ++text;
    const char *end = text;
    while (is_name_char(*end)) ++end;
    if (end == text) return nullptr;
    const auto [first, last] = index.find(std::string_view(text, static_cast<size_t>(end - text)));
    if (first == last) return nullptr;
    *key = first->entry->name;
    return text != line ? "the key must begin the line" : "a blank must follow the key";
}

// Bad lines are told one by one up to a limit, then only counted: a file of
// millions of them says so in a few lines.
constexpr long told_lines_limit = 20;

class teller {
public:
    explicit teller(const char *path) : path_(path) {}
    ~teller() { count_untold(); }
    void count_untold() {
        if (untold_ > 0)
            std::fprintf(stderr, "Control file %s: %ld more lines are ignored%s; they are not told one by one.\n",
                         path_, untold_, stopped_ ? " up to the stop" : "");
        untold_ = 0;
    }
    teller(const teller &) = delete;
    teller &operator=(const teller &) = delete;
    void tell(long line_number, const char *key, line_problem problem) {
        if (told_ == told_lines_limit) {
            ++untold_;
            return;
        }
        ++told_;
        std::fprintf(stderr, "Control file %s, line %ld: %s: %s; the line is ignored.\n", path_, line_number, key,
                     problem);
    }

    void stopped() { stopped_ = true; }

private:
    const char *path_;
    long told_ = 0, untold_ = 0;
    bool stopped_ = false;
};

constexpr size_t line_size = 1024;
constexpr line_problem too_long = "the line is longer than 1023 characters";
static_assert(line_size == 1024, "too_long names the length the buffer holds");
constexpr char utf8_mark[] = "\xEF\xBB\xBF";

}  // namespace

int load_config_file(const char *path, setdat *const *tables, bool (*stop)()) {
    FILE *file = pc_fopen(path, "r");
    if (file == nullptr) return config_cannot_open;
    const key_index index(tables);
    if (index.keys == nullptr) {
        pc_fclose(file);
        errno = ENOMEM;
        return config_cannot_open;
    }
    teller told(path);
    char line[line_size];
    pc_line_reader reader(file, line, sizeof line, stop);
    while (reader.next()) {
        if (std::ferror(file)) break;  // the line ended where the read failed
        const char *text = line;
        // Some editors begin a UTF-8 file with a byte-order mark: it is no part of the first key.
        if (reader.line_number() == 1 && std::strncmp(text, utf8_mark, sizeof utf8_mark - 1) == 0)
            text += sizeof utf8_mark - 1;
        if (text[0] == '%' || text[0] == '\0') continue;  // a comment, an empty line
        const auto [first, last] = index.find(line_key(text));
        if (reader.cut()) {
            // A cut line would give a cut value: it is told, by the reading
            // that knows its key, and not read.
            const char *key = first != last ? first->entry->name : nullptr;
            if (key != nullptr || misplaced_key(text, index, &key) != nullptr)
                told.tell(reader.line_number(), key, too_long);
            continue;
        }
        bool bad = false;  // a line is told once, though it may set a key of several tables
        for (const key_index::key *key = first; key != last; ++key) {
            const setdat &entry = *key->entry;
            const char *rest = text + key->name.size();
            if (entry.type == setdat_string) {
                apply_string(entry, rest);
            } else if (entry.type >= setdat_uint8 && entry.type <= setdat_int64) {
                char why[160];
                line_problem problem = apply_number(entry, rest, why);
                if (problem != nullptr && !bad) told.tell(reader.line_number(), entry.name, problem);
                bad |= problem != nullptr;
            } else {
                pc_fclose(file);
                return config_bad_type;
            }
        }
        const char *key = nullptr;
        if (first == last) {
            if (line_problem problem = misplaced_key(text, index, &key)) told.tell(reader.line_number(), key, problem);
        }
    }
    if (std::ferror(file)) {
        // Not the end of the file: the rest of its settings are unknown.
        const int error = errno;
        told.count_untold();  // before the reason, and not after errno is set
        std::fprintf(stderr, "Control file %s cannot be read: %s.\n", path, std::strerror(error));
        pc_fclose(file);
        errno = error;
        return config_read_error;
    }
    pc_fclose(file);
    if (!reader.stopped()) return config_ok;
    told.stopped();
    return config_stopped;
}
