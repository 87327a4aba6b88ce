#include "host/interf_key.h"

#include <allegro.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "host/interf_steps.h"
#include "modules/beefile.h"

int interf_key_keydown = 0;
uint32_t interf_key_table_set = 0;
uint64_t interf_key_cyclecnt = 0;
uint8_t interf_key_response_count = 0;
uint8_t interf_key_response_count_rfsh = 1;
uint32_t interf_key_release_updates_max = 1;
uint32_t interf_key_lpenreset_min = 90;
uint32_t interf_key_lpenreset_max = 100;
FILE *interf_key_sourcefp = nullptr;
int interf_key_keyfileupdn = 0;
char interf_key_sourcefilename[interf_key_sourcefilename_chars + 1] = "";

#define INTERF_KEY_DEFINE_LATCHES(n) \
    int interf_key_unshift_##n = 0;  \
    int interf_key_shift_##n = 0;    \
    int interf_key_effdown_##n = 0;
INTERF_KEY_COMPOSED_NAMES(INTERF_KEY_DEFINE_LATCHES)
#undef INTERF_KEY_DEFINE_LATCHES

namespace {

// The tables and counters behind the interface's pins.
struct key_tables {
    uint8_t *pressed;
    uint8_t *feedback;
    uint8_t *feedrfsh;
    uint32_t *cnt_lpen;
    uint32_t *cnt_update;
};

// The pins of the live record; false while a table pin is unwired, since the
// dummy cell behind an unwired pin is one byte and the keys reach 1008 bytes in.
bool tables_of(key_tables &tables) {
    const module_data *record = interf_indir;
    if (record == nullptr || interf_key_worktable == nullptr) return false;
    tables.pressed = record->pins8[interf_pin8_lpen_table];
    tables.feedback = record->pins8[interf_pin8_lpen_feedback];
    tables.feedrfsh = record->pins8[interf_pin8_lpen_feedrfsh];
    tables.cnt_lpen = record->pins32[interf_pin32_cnt_lpen];
    tables.cnt_update = record->pins32[interf_pin32_cnt_update];
    return tables.pressed != global_8dummyptr && tables.feedback != global_8dummyptr &&
           tables.feedrfsh != global_8dummyptr;
}

void press(const key_tables &t, int k) {
    t.pressed[k * interf_key_table_stride] = 1;
    t.feedback[k * interf_key_table_stride] = 0;
    t.feedrfsh[k * interf_key_table_stride] = 0;
}

// The machine's scan has counted enough light-pen strobes at the key's address.
bool seen(const key_tables &t, int k) {
    return t.feedback[k * interf_key_table_stride] >= interf_key_response_count &&
           t.feedrfsh[k * interf_key_table_stride] >= interf_key_response_count_rfsh;
}

void clear_scan_counts(const key_tables &t) {
    *t.cnt_lpen = 0;
    *t.cnt_update = 0;
}

void count_set_keys(const key_tables &t) {
    uint32_t set = 0;
    for (int k = 0; k < interf_key_count; ++k) set += t.pressed[k * interf_key_table_stride] != 0;
    interf_key_table_set = set;
}

// Releases every key and forgets what the PC asked for.
void release_all() {
    key_tables t;
    const bool wired = tables_of(t);
    for (int k = 0; k < interf_key_count; ++k) {
        if (wired) t.pressed[k * interf_key_table_stride] = 0;
        if (interf_key_worktable != nullptr) interf_key_wanted(k) = interf_key_countdown(k) = 0;
    }
    if (wired) count_set_keys(t);
}


// ---- Live key map ----

// Microbee keys pressed by one PC key each.
struct direct_key {
    uint8_t bee;
    uint8_t pc;
};
constexpr direct_key direct_keys[] = {
    {1, KEY_A},      {2, KEY_B},          {3, KEY_C},         {4, KEY_D},          {5, KEY_E},
    {6, KEY_F},      {7, KEY_G},          {8, KEY_H},         {9, KEY_I},          {10, KEY_J},
    {11, KEY_K},     {12, KEY_L},         {13, KEY_M},        {14, KEY_N},         {15, KEY_O},
    {16, KEY_P},     {17, KEY_Q},         {18, KEY_R},        {19, KEY_S},         {20, KEY_T},
    {21, KEY_U},     {22, KEY_V},         {23, KEY_W},        {24, KEY_X},         {25, KEY_Y},
    {26, KEY_Z},     {27, KEY_OPENBRACE}, {28, KEY_BACKSLASH}, {29, KEY_CLOSEBRACE}, {31, KEY_DEL},
    {33, KEY_1},     {35, KEY_3},         {36, KEY_4},        {37, KEY_5},         {44, KEY_COMMA},
    {46, KEY_STOP},  {47, KEY_SLASH},     {48, KEY_ESC},      {49, KEY_BACKSPACE}, {50, KEY_TAB},
    {51, KEY_ALTGR}, {52, KEY_ENTER},     {53, KEY_CAPSLOCK}, {54, KEY_RCONTROL},  {55, KEY_SPACE},
    {57, KEY_LCONTROL},
};
// Keys that nothing presses.
constexpr uint8_t unused_keys[] = {56, 58, 59, 60, 61, 62};

bool pc_down(int code) { return (key[code] & 1) != 0; }

// A press latches the shift state it began in (unshift or shift); effdown is 1
// while the present shift state is that of the press.
void update_latches(bool down, bool shift_held, int &unshift, int &shift, int &effdown) {
    effdown = 0;
    if (!down) {
        unshift = shift = 0;
    } else if (shift_held) {
        if (unshift == 0) shift = effdown = 1;
        else shift = 0;
    } else {
        if (shift == 0) unshift = effdown = 1;
        else unshift = 0;
    }
}

// The eleven PC keys whose symbols the Microbee has on other keys, with their latches.
struct composed_pc_key {
    int code;
    int *unshift, *shift, *effdown;
};
#define INTERF_KEY_LATCHES(n, code) {code, &interf_key_unshift_##n, &interf_key_shift_##n, &interf_key_effdown_##n}
constexpr composed_pc_key composed_pc_keys[] = {
    INTERF_KEY_LATCHES(0, KEY_0),         INTERF_KEY_LATCHES(2, KEY_2),           INTERF_KEY_LATCHES(6, KEY_6),
    INTERF_KEY_LATCHES(7, KEY_7),         INTERF_KEY_LATCHES(8, KEY_8),           INTERF_KEY_LATCHES(9, KEY_9),
    INTERF_KEY_LATCHES(tilde, KEY_TILDE), INTERF_KEY_LATCHES(quote, KEY_QUOTE),   INTERF_KEY_LATCHES(colon, KEY_COLON),
    INTERF_KEY_LATCHES(equals, KEY_EQUALS), INTERF_KEY_LATCHES(minus, KEY_MINUS),
};
#undef INTERF_KEY_LATCHES

// Each composed Microbee key is wanted while either of two latches is set:
// one pair with a PC shift key held, another with none.
struct composed_rule {
    uint8_t bee;
    const int *with_shift[2];
    const int *without_shift[2];
};
#define U(n) &interf_key_unshift_##n
#define S(n) &interf_key_shift_##n
#define E(n) &interf_key_effdown_##n
constexpr composed_rule composed_rules[] = {
    {0, {E(2), U(tilde)}, {E(tilde), S(2)}},         {30, {E(6), E(tilde)}, {S(6), S(tilde)}},
    {32, {U(0), U(0)}, {E(0), E(0)}},                {34, {E(quote), U(2)}, {E(2), S(quote)}},
    {38, {E(7), U(6)}, {E(6), S(7)}},                {39, {U(7), U(quote)}, {E(7), E(quote)}},
    {40, {E(9), U(8)}, {E(8), S(9)}},                {41, {E(0), U(9)}, {E(9), S(0)}},
    {42, {E(8), E(colon)}, {S(8), S(colon)}},        {43, {E(equals), U(colon)}, {E(colon), S(equals)}},
    {45, {U(minus), U(equals)}, {E(minus), E(equals)}},
};
#undef U
#undef S
#undef E

// The composed Microbee keys, from the latches of the PC keys that carry their symbols.
void map_composed_keys() {
    const bool shift_held = key[KEY_LSHIFT] != 0 || key[KEY_RSHIFT] != 0;
    for (const composed_pc_key &pc : composed_pc_keys)
        update_latches(pc_down(pc.code), shift_held, *pc.unshift, *pc.shift, *pc.effdown);
    for (const composed_rule &rule : composed_rules) {
        const int *const *latches = shift_held ? rule.with_shift : rule.without_shift;
        interf_key_wanted(rule.bee) = (*latches[0] | *latches[1]) != 0 ? 1 : 0;
    }
    interf_key_wanted(interf_key_bee_shift) =
        shift_held ? !(pc_down(KEY_2) || pc_down(KEY_6) || pc_down(KEY_COLON))
                   : pc_down(KEY_TILDE) || pc_down(KEY_QUOTE) || pc_down(KEY_EQUALS) || pc_down(KEY_0);
}

void live_key_map(const key_tables &t) {
    for (const direct_key &d : direct_keys) interf_key_wanted(d.bee) = pc_down(d.pc) ? 1 : 0;
    for (uint8_t k : unused_keys) interf_key_wanted(k) = 0;
    map_composed_keys();
    int any = 0;
    for (int k = 0; k < interf_key_count; ++k) {
        uint8_t &pressed = t.pressed[k * interf_key_table_stride];
        if (pressed == 0 && (interf_key_wanted(k) & 1) != 0) {
            press(t, k);
            interf_key_countdown(k) = interf_key_clkcnt_max;
        }
        any |= pressed;
    }
    interf_key_keydown = any;
}

// Holds each pressed key until the machine has seen it (or its countdown runs
// out), then lets it follow the PC key.
void key_refresh(const key_tables &t, uint16_t count) {
    interf_key_cyclecnt += count;
    if (interf_key_cyclecnt < interf_key_rfsh_cycles) return;
    interf_key_cyclecnt -= interf_key_rfsh_cycles;
    if (interf_key_keydown == 0) {
        clear_scan_counts(t);
        return;
    }
    int any = 0;
    for (int k = 0; k < interf_key_count; ++k) {
        uint8_t &pressed = t.pressed[k * interf_key_table_stride];
        if (pressed == 0) continue;
        uint8_t &countdown = interf_key_countdown(k);
        if (seen(t, k)) countdown = 0;
        if (countdown > 0) {
            --countdown;
        } else {
            pressed = interf_key_wanted(k);
        }
        any |= pressed;
    }
    interf_key_keydown = any;
    if (any == 0) clear_scan_counts(t);
}

// ---- Keystroke file ----

constexpr uint8_t no_key = 0xFF;
constexpr uint8_t with_shift = 0x80;

// Microbee key of each keystroke-file character (with_shift added for SHIFT), or no_key.
constexpr std::array<uint8_t, 128> make_char_keys() {
    std::array<uint8_t, 128> keys{};
    for (uint8_t &entry : keys) entry = no_key;
    // Keys 0 to 30 and 32 to 47, unshifted and shifted; a blank marks no character.
    constexpr char plain_low[] = "@abcdefghijklmnopqrstuvwxyz[\\]^";
    constexpr char shifted_low[] = "`ABCDEFGHIJKLMNOPQRSTUVWXYZ{|}~";
    constexpr char plain_high[] = "0123456789:;,-./";
    constexpr char shifted_high[] = " !\"#$%&'()*+<=>?";
    for (int i = 0; i < 31; ++i) {
        keys[static_cast<uint8_t>(plain_low[i])] = static_cast<uint8_t>(i);
        keys[static_cast<uint8_t>(shifted_low[i])] = static_cast<uint8_t>(i | with_shift);
    }
    for (int i = 0; i < 16; ++i) {
        keys[static_cast<uint8_t>(plain_high[i])] = static_cast<uint8_t>(32 + i);
        if (shifted_high[i] != ' ')
            keys[static_cast<uint8_t>(shifted_high[i])] = static_cast<uint8_t>((32 + i) | with_shift);
    }
    keys['\t'] = interf_key_bee_tab;
    keys['\n'] = interf_key_bee_return;
    keys[' '] = interf_key_bee_space;
    return keys;
}
constexpr std::array<uint8_t, 128> char_keys = make_char_keys();

// What the open file did that the user should hear of when it closes.
unsigned long skipped_bytes = 0;
bool source_exhausted = false;
bool source_read_error = false;

void close_source_quietly() {
    if (interf_key_sourcefp != nullptr) pc_fclose(interf_key_sourcefp);
    interf_key_sourcefp = nullptr;
    source_exhausted = source_read_error = false;
    skipped_bytes = 0;
}

void finish_source() {
    if (source_read_error) {
        std::fprintf(stderr, "Vantroop: keystroke file \"%s\" could not be read to its end.\n",
                     interf_key_sourcefilename);
    } else if (skipped_bytes != 0) {
        std::fprintf(stderr, "Vantroop: keystroke file \"%s\": %lu byte%s with no Microbee key passed over.\n",
                     interf_key_sourcefilename, skipped_bytes, skipped_bytes == 1 ? "" : "s");
    }
    close_source_quietly();
    release_all();
}

void keystroke_file_step(const key_tables &t) {
    if (interf_key_keyfileupdn == 1) {
        for (int k = 0; k < interf_key_count; ++k) {
            uint8_t &pressed = t.pressed[k * interf_key_table_stride];
            if (pressed == 0) continue;
            if (!seen(t, k)) return;  // the machine has not seen it yet: wait
            pressed = 0;
        }
        interf_key_keydown = 0;
        interf_key_keyfileupdn = 0;
        clear_scan_counts(t);
        if (source_exhausted || pc_feof(interf_key_sourcefp)) finish_source();
        return;
    }
    const bool scanned_enough =
        (*t.cnt_update >= interf_key_release_updates_max && *t.cnt_lpen >= interf_key_lpenreset_min) ||
        *t.cnt_lpen >= interf_key_lpenreset_max;
    if (!scanned_enough) return;
    interf_key_keydown = 0;
    interf_key_keyfileupdn = 1;
    const int c = pc_fgetc(interf_key_sourcefp);
    if (c == EOF) {
        // A read error ends the file too, or it would be read again for ever.
        source_exhausted = true;
        source_read_error = std::ferror(interf_key_sourcefp) != 0;
        return;
    }
    const uint8_t keys = c < 128 ? char_keys[c] : no_key;
    if (keys == no_key) {
        if (c != '\r') ++skipped_bytes;
        return;
    }
    press(t, keys & ~with_shift);
    if ((keys & with_shift) != 0) press(t, interf_key_bee_shift);
    interf_key_keydown = 1;
}

}  // namespace

void interf_key_reset_state() {
    close_source_quietly();
    interf_key_keydown = 0;
    interf_key_table_set = 0;
    interf_key_cyclecnt = 0;
    interf_key_response_count = 0;
    interf_key_response_count_rfsh = 1;
    interf_key_release_updates_max = 1;
    interf_key_lpenreset_min = 90;
    interf_key_lpenreset_max = 100;
    interf_key_keyfileupdn = 0;
    interf_key_sourcefilename[0] = '\0';
#define INTERF_KEY_RESET_LATCHES(n) interf_key_unshift_##n = interf_key_shift_##n = interf_key_effdown_##n = 0;
    INTERF_KEY_COMPOSED_NAMES(INTERF_KEY_RESET_LATCHES)
#undef INTERF_KEY_RESET_LATCHES
}

void interf_key_count_clocks(uint32_t clocks) { interf_key_cyclecnt += clocks; }

uint64_t interf_key_clocks_until_due() {
    if (interf_key_sourcefp != nullptr || interf_key_cyclecnt >= interf_key_rfsh_cycles) return 0;
    return interf_key_rfsh_cycles - interf_key_cyclecnt;
}

void interf_key_pass_step(uint16_t count) {
    // Most passes only count clocks towards the next key refresh.
    if (interf_key_sourcefp == nullptr && interf_key_lowcall_flag.load(std::memory_order_relaxed) == 0 &&
        interf_key_cyclecnt + count < interf_key_rfsh_cycles) {
        interf_key_cyclecnt += count;
        return;
    }
    key_tables t;
    if (!tables_of(t)) {
        interf_key_lowcall_flag.store(0, std::memory_order_relaxed);
        return;
    }
    if (interf_key_sourcefp != nullptr) {
        // The file has the keyboard: PC key events change nothing.
        interf_key_lowcall_flag.store(0, std::memory_order_relaxed);
        keystroke_file_step(t);
    } else {
        if (interf_take_event(interf_key_lowcall_flag)) live_key_map(t);
        key_refresh(t, count);
    }
    count_set_keys(t);
}

void interf_key_count_table() {
    key_tables t;
    if (tables_of(t)) count_set_keys(t);
}

void interf_key_use_pc_keyboard() {
    interf_flush_pending_clocks();
    close_source_quietly();
    interf_key_keydown = 0;
    interf_key_keyfileupdn = 0;
    release_all();
}

int interf_key_redirect_from_file(const char *path) {
    interf_key_use_pc_keyboard();
    if (path == nullptr) return EINVAL;
    if (std::strlen(path) > static_cast<size_t>(interf_key_sourcefilename_chars)) return ENAMETOOLONG;
    if (path != interf_key_sourcefilename) std::strcpy(interf_key_sourcefilename, path);
    struct stat info;
    if (stat(path, &info) != 0) return errno != 0 ? errno : ENOENT;
    if (!S_ISREG(info.st_mode)) return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    FILE *file = pc_fopen(path, "rb");
    if (file == nullptr) return errno != 0 ? errno : EIO;
    interf_key_sourcefp = file;
    return 0;
}

void interf_key_alert_open_failure() {
    const char *const *text = interf_key_open_failure_text;
    alert(text[0], text[1], text[2], text[3], nullptr, 0, 0);
}

bool interf_key_file_is_open() { return interf_key_sourcefp != nullptr; }

void interf_key_close_source() { close_source_quietly(); }
