#include "host/interf_key.h"

#include <allegro.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>

#include "host/interf_key_watch.h"
#include "host/interf_steps.h"
#include "modules/beefile.h"

uint8_t interf_key_clkcnt_max;
uint32_t interf_key_rfsh_cycles;

#define INTERF_KEY_SETTINGS(X)                                             \
    X("key_count_start", interf_key_clkcnt_max, setdat_uint8, 0, 255, 15) \
    X("key_refresh_cycles", interf_key_rfsh_cycles, setdat_uint32, 0, 1024, 200)
setdat interf_key_setdat[] = {INTERF_KEY_SETTINGS(INTERF_SETDAT_ENTRY){}};

uint8_t *interf_key_worktable = nullptr;  // made by alloc, freed by remove

int interf_key_keydown = 0;
uint32_t interf_key_table_set = 0;
uint64_t interf_key_cyclecnt = 0;
FILE *interf_key_sourcefp = nullptr;
int interf_key_keyfileupdn = 0;
char interf_key_sourcefilename[interf_key_sourcefilename_chars + 1] = "";

#define INTERF_KEY_DEFINE_LATCHES(n) \
    int interf_key_unshift_##n = 0;  \
    int interf_key_shift_##n = 0;    \
    int interf_key_effdown_##n = 0;
INTERF_KEY_COMPOSED_NAMES(INTERF_KEY_DEFINE_LATCHES)
#undef INTERF_KEY_DEFINE_LATCHES

std::chrono::steady_clock::time_point (*interf_key_real_clock)() = std::chrono::steady_clock::now;

namespace {

using key_tables = interf_key_tables;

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

using key_mask = interf_key_mask;
constexpr key_mask bit(int k) { return key_mask{1} << k; }
constexpr key_mask bee_shift_bit = bit(interf_key_bee_shift);

// Calls visit(k) for each key of `keys`, lowest first.
template <class F>
void for_each_key(key_mask keys, F visit) {
    for (; keys != 0; keys &= keys - 1) visit(std::countr_zero(keys));
}

// Keys down in the light-pen table. Every write of the table goes through
// set_table_key, which keeps this in step with the table's bytes.
key_mask table_keys = 0;

void set_table_key(const key_tables &t, int k, bool down) {
    t.pressed[k * interf_key_table_stride] = down ? 1 : 0;
    table_keys = down ? table_keys | bit(k) : table_keys & ~bit(k);
}

// Emulated clocks counted by the keyboard.
uint64_t key_clock = 0;

void clear_counts(const key_tables &t, int k) {
    t.feedback[k * interf_key_table_stride] = 0;
    t.feedrfsh[k * interf_key_table_stride] = 0;
}

// ---- What the machine has done with the keys ----

constexpr key_mask modifier_keys = bit(interf_key_bee_shift) | bit(interf_key_bee_ctrl);

interf_key_watch watch;

// The key pressed last while it waits to be decoded (none: -1); the next key and any
// change of SHIFT or CTRL wait for it, so that each key is decoded with its own.
int pending_key = -1;
// Keys let go before the PC let go of them (see cut_overheld_keys).
key_mask spent_keys = 0;
std::chrono::steady_clock::time_point pressed_real[interf_key_count];
// Set while the next key waits for the machine to wait for it, since `new_key_waits_since`.
bool new_key_waits = false;
uint64_t new_key_waits_since = 0;
// The key pressed last (none: -1). It ended a line (RETURN), or broke off
// what ran (BREAK, a CTRL combination): the machine is busy with it. The
// machine starts at its prompt; a keystroke file starts as after RETURN.
int last_key = -1;
bool line_ended = false;
// The keys since the machine last waited for one go to its line editor.
bool typing_a_line = true;

void press(const key_tables &t, int k) {
    set_table_key(t, k, true);
    clear_counts(t, k);
    watch.pressed(k, key_clock);
    pressed_real[k] = interf_key_real_clock();
    if ((modifier_keys & bit(k)) == 0) {
        pending_key = k;
        new_key_waits = false;
        if (watch.waits_for_key(key_clock)) typing_a_line = true;
        last_key = k;
        line_ended = k == interf_key_bee_return || k == interf_key_bee_break ||
                     (table_keys & bit(interf_key_bee_ctrl)) != 0;
        if (line_ended) typing_a_line = false;
    }
}

void release(const key_tables &t, int k) {
    set_table_key(t, k, false);
    watch.released(k, key_clock);
}

// When the next key goes down, the one before it decoded:
// - at once while the machine waits for a key (its editor's polls close
//   together), and within a line typed into its editor;
// - after RETURN, once the machine waits for a key again, or after a short
//   wait: the machine runs the line, storing it or making the break checks
//   of a command, which would take the key into the type-ahead cell that
//   its editor then empties. 50 ms for a key typed on the PC (longer than
//   storing a line or a short command takes): a key typed into a long command
//   is the command's, as on the machine. 10 s for a keystroke file, so that
//   its lines are whole whatever runs between them;
// - into a program that reads keys as it runs, once it has seen the key
//   before go up: it takes one key a statement into its type-ahead cell,
//   and the next would take the place of one not yet read;
// - CTRL combinations and BREAK after RETURN at once: a running program
//   looks for them.
bool machine_takes_new_key(key_mask wanted, int k) {
    if (watch.waits_for_key(key_clock) || typing_a_line || watch.scans_keys()) return true;
    if (!line_ended) return last_key < 0 || watch.release_seen(last_key, key_clock);
    if ((wanted & bit(interf_key_bee_ctrl)) != 0 || k == interf_key_bee_break) return true;
    if (!new_key_waits) {
        new_key_waits = true;
        new_key_waits_since = key_clock;
    }
    const uint32_t limit = interf_key_sourcefp != nullptr ? interf_key_file_wait_limit : interf_key_live_wait_limit;
    return key_clock - new_key_waits_since >= limit;
}

// ---- The queue of changes ----
//
// Each entry is the set of Microbee keys that the PC (after one of its key
// events) or the keystroke file asks for; follow_changes makes them in turn.
// It grows with typing that is faster than the machine takes it, and gives
// its memory back once it has emptied.

// Counts the bytes the queue holds, so that a test can see them given back.
size_t queue_bytes = 0;
template <class T>
struct counted_allocator {
    using value_type = T;
    counted_allocator() = default;
    template <class U>
    counted_allocator(const counted_allocator<U> &) {}
    T *allocate(size_t n) {
        T *p = std::allocator<T>{}.allocate(n);
        queue_bytes += n * sizeof(T);
        return p;
    }
    void deallocate(T *p, size_t n) {
        queue_bytes -= n * sizeof(T);
        std::allocator<T>{}.deallocate(p, n);
    }
    friend bool operator==(const counted_allocator &, const counted_allocator &) { return true; }
};
using change_queue = std::deque<key_mask, counted_allocator<key_mask>>;
change_queue queue;
key_mask last_queued = 0;  // the keys asked for by the newest change
key_mask asked_keys = 0;   // the keys asked for by the change being made

bool queue_full() { return queue.size() >= interf_key_queue_limit; }

// Queues `keys` when they differ from the newest change; the caller has made room.
void queue_change(key_mask keys) {
    if (keys == last_queued || queue_full()) return;
    queue.push_back(keys);
    last_queued = keys;
}

void clear_queue() {
    change_queue().swap(queue);
    last_queued = asked_keys = 0;
}

// Nothing is down, and nothing is asked for that is not.
bool keyboard_idle() { return table_keys == 0 && queue.empty() && (asked_keys & ~spent_keys) == 0; }

// While keys of the change being made wait to go down, the next change may
// be made with them when all it does is let go of other keys (a key held
// over the press of the next, as a typist rolls them): the keys it lets go
// need not wait for the machine. It keeps the waiting keys and SHIFT and CTRL
// as they are, and presses nothing new, so the order of presses holds.
bool only_releases_follow(key_mask wanted, key_mask next) {
    const key_mask waiting = wanted & ~table_keys;
    if (pending_key >= 0 || (table_keys & ~wanted) != 0 || (waiting & modifier_keys) != 0) return false;
    return (waiting & ~next) == 0 && ((next ^ asked_keys) & modifier_keys) == 0 &&
           (next & ~asked_keys) == 0;
}

// Makes as much of the change being made as the machine allows, and the
// changes after it while each is made whole. A key goes up once decoded;
// SHIFT and CTRL change, and a key goes down, only with no key waiting to
// be decoded; a key goes down again only once the machine has seen it up.
void follow_changes(const key_tables &t) {
    for (;;) {
        const key_mask wanted = asked_keys & ~spent_keys;
        spent_keys &= asked_keys;
        for_each_key(table_keys & ~wanted & ~modifier_keys, [&](int k) {
            if (k == pending_key) return;
            release(t, k);
        });
        if (pending_key < 0) {
            for_each_key((table_keys ^ wanted) & modifier_keys, [&](int k) {
                if ((wanted & bit(k)) != 0)
                    press(t, k);
                else
                    release(t, k);
            });
            for_each_key(wanted & ~table_keys & ~modifier_keys, [&](int k) {
                if (pending_key < 0 && watch.release_seen(k, key_clock) && machine_takes_new_key(wanted, k))
                    press(t, k);
            });
        }
        if (queue.empty()) break;
        if (table_keys != wanted && !only_releases_follow(wanted, queue.front())) break;
        asked_keys = queue.front();
        queue.pop_front();
        if (queue.empty()) change_queue().swap(queue);
    }
    interf_key_keydown = table_keys != 0;
    interf_key_keyfileupdn = interf_key_sourcefp != nullptr && !keyboard_idle();
}

// With speed emulation off the machine runs many times faster than real
// time: a key the PC still holds is let go once decoded, as soon as the
// machine has held it clearly longer than the PC has, so that the machine's
// own key repeat does not begin for a key held for a moment.
void cut_overheld_keys(const key_tables &t) {
    if (interf_speed_emu_on != 0) return;
    const key_mask held = table_keys & asked_keys & ~modifier_keys & ~(pending_key >= 0 ? bit(pending_key) : 0);
    if (held == 0) return;
    const auto now = interf_key_real_clock();
    for_each_key(held, [&](int k) {
        // A key given up undecoded is held on for the machine: it has not seen it yet.
        if (!watch.decoded(k)) return;
        const auto real_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - pressed_real[k]).count();
        const uint64_t real_clocks = static_cast<uint64_t>(std::max<int64_t>(real_ns, 0)) / interf_key_nominal_clock_ns;
        if (key_clock - watch.pressed_at(k) <= real_clocks + interf_key_overhold_clocks) return;
        release(t, k);
        spent_keys |= bit(k);
    });
}

// Moves the keys on by what the machine has done with them since the last look.
void watch_keys(const key_tables &t) {
    watch.look(t, table_keys, key_clock);
    if (pending_key >= 0 && (watch.decoded(pending_key) || watch.given_up(pending_key, key_clock))) pending_key = -1;
    cut_overheld_keys(t);
    follow_changes(t);
}

void count_set_keys(const key_tables &t) {
    uint32_t set = 0;
    for (int k = 0; k < interf_key_count; ++k) set += t.pressed[k * interf_key_table_stride] != 0;
    interf_key_table_set = set;
}

// Releases every key and forgets every change still queued.
void release_all() {
    key_tables t;
    const bool wired = tables_of(t);
    for (int k = 0; k < interf_key_count; ++k) {
        if (wired) set_table_key(t, k, false);
        if (interf_key_worktable != nullptr) interf_key_wanted(k) = 0;
    }
    clear_queue();
    pending_key = -1;
    spent_keys = 0;
    new_key_waits = false;
    watch.reset();
    interf_key_keydown = 0;
    if (wired) count_set_keys(t);
}

// ---- PC key events ----
//
// The keyboard callback writes each event into a ring on the driver's thread;
// the pass reads them in order into its own copy of the PC key state.

std::array<uint8_t, interf_key_event_capacity> pc_events{};
std::atomic<uint32_t> pc_events_written{0};
std::atomic<uint32_t> pc_events_read{0};
std::atomic<bool> pc_events_lost{false};  // the ring was full and an event was dropped
bool pc_events_loss_told = false;
uint8_t pc_keys[KEY_MAX] = {};  // 1 while the PC key is down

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

// PC keys that the control menu had when it closed, until they are released.
bool menu_keys[KEY_MAX] = {};

bool pc_down(int code) {
    const bool down = pc_keys[code] != 0;
    // The copy may still lag the driver just after the menu: a key is the
    // menu's until both say it is up.
    if (!down && (key[code] & 1) == 0) menu_keys[code] = false;
    return down && !menu_keys[code];
}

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
    const bool shift_held = pc_down(KEY_LSHIFT) || pc_down(KEY_RSHIFT);
    for (const composed_pc_key &pc : composed_pc_keys)
        update_latches(pc_down(pc.code), shift_held, *pc.unshift, *pc.shift, *pc.effdown);
    for (const composed_rule &rule : composed_rules) {
        const int *const *latches = shift_held ? rule.with_shift : rule.without_shift;
        interf_key_wanted(rule.bee) = (*latches[0] | *latches[1]) != 0 ? 1 : 0;
    }
    // Shift+minus is the underscore, which the machine has on SHIFT+DEL.
    if (shift_held && interf_key_effdown_minus != 0) interf_key_wanted(interf_key_bee_del) = 1;
    interf_key_wanted(interf_key_bee_shift) =
        shift_held ? !(pc_down(KEY_2) || pc_down(KEY_6) || pc_down(KEY_COLON))
                   : pc_down(KEY_TILDE) || pc_down(KEY_QUOTE) || pc_down(KEY_EQUALS) || pc_down(KEY_0);
}

// The Microbee keys that the PC keys down now ask for.
key_mask asked_by_pc() {
    for (const direct_key &d : direct_keys) interf_key_wanted(d.bee) = pc_down(d.pc) ? 1 : 0;
    for (uint8_t k : unused_keys) interf_key_wanted(k) = 0;
    map_composed_keys();
    key_mask keys = 0;
    for (int k = 0; k < interf_key_count; ++k)
        if ((interf_key_wanted(k) & 1) != 0) keys |= bit(k);
    return keys;
}

// The driver's key state array, taken when it differs from the copy built
// from the events: it holds what no event brought (the ring was full, or the
// keys changed while the control menu ran). Read whole while no event came
// in, so that it is at most one key ahead of the events already taken, whose
// own event then changes nothing.
void follow_driver_key_state(bool queue_it) {
    const uint32_t written = pc_events_written.load(std::memory_order_acquire);
    if (written != pc_events_read.load(std::memory_order_relaxed)) return;
    uint8_t now[KEY_MAX];
    for (int code = 0; code < KEY_MAX; ++code) now[code] = (key[code] & 1) != 0 ? 1 : 0;
    if (pc_events_written.load(std::memory_order_acquire) != written) return;
    if (std::memcmp(now, pc_keys, sizeof now) == 0) return;
    std::memcpy(pc_keys, now, sizeof now);
    if (queue_it) queue_change(asked_by_pc());
}

// Set while PC key events wait in the ring for room in the queue.
bool pc_events_held_back = false;

// After the ring dropped events, the driver's key state is taken without
// pressing anything the events did not bring: a key down then counts only
// once it has been let go. The loss is told once.
void recover_lost_pc_events(bool queue_it) {
    if (!pc_events_lost.exchange(false, std::memory_order_acq_rel)) return;
    if (!pc_events_loss_told) {
        pc_events_loss_told = true;
        std::fprintf(stderr, "Vantroop: keys came faster than the keyboard could take them; some were lost.\n");
    }
    for (int code = 0; code < KEY_MAX; ++code) {
        const uint8_t down = (key[code] & 1) != 0 ? 1 : 0;
        if (down != 0 && pc_keys[code] == 0) menu_keys[code] = true;
        pc_keys[code] = down;
    }
    if (queue_it) queue_change(asked_by_pc());
}

// Takes the PC key events in their order, then (with `follow_driver`) the
// driver's key state. While the queue is full the rest wait in the ring. A
// repeated press of a key already down changes nothing.
void take_pc_events(bool queue_it, bool follow_driver = true) {
    uint32_t read = pc_events_read.load(std::memory_order_relaxed);
    const uint32_t written = pc_events_written.load(std::memory_order_acquire);
    pc_events_held_back = false;
    for (; read != written; ++read) {
        if (queue_it && queue_full()) {
            pc_events_held_back = true;
            break;
        }
        const uint8_t event = pc_events[read % interf_key_event_capacity];
        const int code = event & 0x7F;
        const uint8_t down = (event & 0x80) == 0 ? 1 : 0;
        if (code >= KEY_MAX || pc_keys[code] == down) continue;
        pc_keys[code] = down;
        if (queue_it) queue_change(asked_by_pc());
    }
    pc_events_read.store(read, std::memory_order_release);
    if (queue_it && queue_full()) pc_events_held_back = true;
    if (pc_events_held_back || !follow_driver) return;
    recover_lost_pc_events(queue_it);
    follow_driver_key_state(queue_it);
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
    keys['_'] = interf_key_bee_del | with_shift;  // the machine's underscore is SHIFT+DEL
    return keys;
}
constexpr std::array<uint8_t, 128> char_keys = make_char_keys();

// What the open file did that the user should hear of when it closes.
unsigned long skipped_bytes = 0;
bool source_read_error = false;

void close_source_quietly() {
    if (interf_key_sourcefp != nullptr) pc_fclose(interf_key_sourcefp);
    interf_key_sourcefp = nullptr;
    source_read_error = false;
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

// One character a time: the next is read once the keys of the one before
// have gone up. Bytes with no key are passed over, a bounded number a pass.
void keystroke_file_step(const key_tables &t) {
    watch_keys(t);
    for (int byte = 0; byte < interf_key_file_bytes_per_pass && keyboard_idle(); ++byte) {
        const int c = pc_fgetc(interf_key_sourcefp);
        if (c == EOF) {
            // A read error ends the file too, or it would be read again for ever.
            source_read_error = std::ferror(interf_key_sourcefp) != 0;
            finish_source();
            return;
        }
        const uint8_t keys = c < 128 ? char_keys[static_cast<size_t>(c)] : no_key;
        if (keys == no_key) {
            if (c != '\r') ++skipped_bytes;
            continue;
        }
        queue_change(bit(keys & ~with_shift) | ((keys & with_shift) != 0 ? bee_shift_bit : 0));
        queue_change(0);
        follow_changes(t);
    }
}

// The keyboard's work at a key refresh, when the PC has the keyboard.
void key_refresh(const key_tables &t, uint16_t count) {
    interf_key_cyclecnt += count;
    if (interf_key_cyclecnt < interf_key_rfsh_cycles) return;
    interf_key_cyclecnt -= interf_key_rfsh_cycles;
    // Clocks of many periods at once need no refreshes of their own.
    if (interf_key_cyclecnt >= interf_key_rfsh_cycles)
        interf_key_cyclecnt = interf_key_rfsh_cycles == 0 ? 0 : interf_key_cyclecnt % interf_key_rfsh_cycles;
    if (pc_events_held_back) take_pc_events(true);
    if (!keyboard_idle()) watch_keys(t);
}

}  // namespace

void interf_key_reset_state() {
    INTERF_KEY_SETTINGS(INTERF_SET_DEFAULT)
    close_source_quietly();
    interf_key_keydown = 0;
    interf_key_table_set = 0;
    interf_key_cyclecnt = 0;
    interf_key_keyfileupdn = 0;
    interf_key_sourcefilename[0] = '\0';
#define INTERF_KEY_RESET_LATCHES(n) interf_key_unshift_##n = interf_key_shift_##n = interf_key_effdown_##n = 0;
    INTERF_KEY_COMPOSED_NAMES(INTERF_KEY_RESET_LATCHES)
#undef INTERF_KEY_RESET_LATCHES
    // No keyboard callback runs at alloc, so the ring may be emptied here.
    table_keys = 0;
    clear_queue();
    pending_key = -1;
    spent_keys = 0;
    new_key_waits = false;
    last_key = -1;
    line_ended = false;
    typing_a_line = true;
    watch.reset();
    key_clock = 0;
    pc_events_held_back = false;
    pc_events_loss_told = false;
    std::memset(pc_keys, 0, sizeof pc_keys);
    std::memset(menu_keys, 0, sizeof menu_keys);
    pc_events_written.store(0, std::memory_order_relaxed);
    pc_events_read.store(0, std::memory_order_relaxed);
    pc_events_lost.store(false, std::memory_order_relaxed);
}

void interf_key_count_clocks(uint32_t clocks) {
    interf_key_cyclecnt += clocks;
    key_clock += clocks;
}

uint64_t interf_key_clocks_until_due() {
    if (interf_key_sourcefp != nullptr) return 0;
    // The refresh of an idle keyboard changes nothing: it need not wake the passes.
    if (keyboard_idle() && !pc_events_held_back) return UINT64_MAX;
    if (interf_key_cyclecnt >= interf_key_rfsh_cycles) return 0;
    return interf_key_rfsh_cycles - interf_key_cyclecnt;
}

void interf_key_pass_step(uint16_t count) {
    key_clock += count;
    // Most passes only count clocks towards the next key refresh.
    if (interf_key_sourcefp == nullptr && interf_key_lowcall_flag.load(std::memory_order_relaxed) == 0 &&
        interf_key_cyclecnt + count < interf_key_rfsh_cycles) {
        interf_key_cyclecnt += count;
        return;
    }
    key_tables t;
    const bool typing_from_pc = interf_key_sourcefp == nullptr;
    if (!tables_of(t)) {
        if (interf_take_event(interf_key_lowcall_flag)) take_pc_events(false);
        return;
    }
    // While a keystroke file has the keyboard, PC key events only keep the copy of the PC keys.
    if (interf_take_event(interf_key_lowcall_flag)) {
        take_pc_events(typing_from_pc);
        // A change the PC asks for reaches the machine in this pass when nothing waits before it.
        if (typing_from_pc) watch_keys(t);
    }
    if (typing_from_pc) {
        key_refresh(t, count);
    } else {
        keystroke_file_step(t);
    }
    count_set_keys(t);
}

void interf_key_count_table() {
    key_tables t;
    if (tables_of(t)) count_set_keys(t);
}

void interf_key_pc_event(int scancode) {
    const uint32_t written = pc_events_written.load(std::memory_order_relaxed);
    // A full ring drops the event, and says so to the pass.
    if (written - pc_events_read.load(std::memory_order_acquire) < interf_key_event_capacity) {
        pc_events[written % interf_key_event_capacity] = static_cast<uint8_t>(scancode);
        pc_events_written.store(written + 1, std::memory_order_release);
    } else {
        pc_events_lost.store(true, std::memory_order_release);
    }
    interf_signal_event(interf_key_lowcall_flag);
}

size_t interf_key_queued() { return queue.size(); }

size_t interf_key_queue_bytes() { return queue_bytes; }

void interf_key_use_pc_keyboard() {
    interf_flush_pending_clocks();
    close_source_quietly();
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
    line_ended = true;
    typing_a_line = false;
    return 0;
}

std::array<const char *, 4> interf_key_open_failure_text(int error) {
    // A line of its own, so a sentence: capital first, full stop last.
    static char reason[160];
    std::snprintf(reason, sizeof reason, "%s.", pc_file_refusal_text(interf_key_sourcefilename, error));
    if (reason[0] >= 'a' && reason[0] <= 'z') reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
    return {"Error:", "Unable to open file.", reason, "&OK"};
}

bool interf_key_file_is_open() { return interf_key_sourcefp != nullptr; }

void interf_key_keep_for_menu(int code) {
    // The ring holds only keys typed before the menu opened (the callback
    // records none while it is open): they are typed after it. The keys the
    // driver holds now were the menu's; its key state brings the rest at the
    // next refresh.
    take_pc_events(interf_key_sourcefp == nullptr, false);
    if (pc_events_held_back) {
        // No room in the queue for the rest: they are lost, and told as such.
        pc_events_read.store(pc_events_written.load(std::memory_order_acquire), std::memory_order_release);
        pc_events_lost.store(true, std::memory_order_release);
    }
    pc_events_held_back = true;
    for (int c = 0; c < KEY_MAX; ++c) menu_keys[c] = (key[c] & 1) != 0;
    if (code > 0 && code < KEY_MAX) menu_keys[code] = true;
}

void interf_key_close_source() { close_source_quietly(); }
