// What the machine's software does with the keys, as the light pen shows it:
// which keys it has found and decoded, whether it has seen a key go up, and
// whether it is waiting for a key now. The keyboard reads the light-pen count
// tables and the two register counters at each look; nothing here knows the
// PC side, so it runs headless and is tested on its own.
//
// The machine's BASIC reads keys in three ways that the counters tell apart:
// - waiting for a key (its line editor): an idle poll every millisecond or
//   so: a status read and, with no key in sight, a read of R16 (counted in
//   cnt_lpen) and no update cycle;
// - a key in sight or held: update cycles (R31, counted in cnt_update) at the
//   addresses of keys, which strobe the key's feedrfsh count when it is down;
// - busy with a line or a command: nothing for a long while, or the same idle
//   poll once per statement (its break check), far apart. A key pressed then
//   is taken into its one-key type-ahead cell and lost at the next prompt.
#pragma once

#include <cstdint>

// Key k in bit k.
using interf_key_mask = uint64_t;
// Key k sits at byte 16 * k of each light-pen table.
constexpr int interf_key_table_stride = 16;

// The tables and counters behind the interface's light-pen pins.
struct interf_key_tables {
    uint8_t *pressed;
    uint8_t *feedback;
    uint8_t *feedrfsh;
    uint32_t *cnt_lpen;
    uint32_t *cnt_update;
};

// A key counts as decoded once the machine has found it twice by update
// cycles at its address: the search that found it, then a look that found it
// still held, which software makes only after it has decoded the key.
constexpr uint16_t interf_key_decoded_hits = 2;
// A key that no update cycle has ever found is given up (let go, and the next
// key goes down) after this many update cycles that found no key at all, or
// after this many passes of the screen refresh over it; any key after the
// hold limit: 10 s at 3.375 MHz, several frames however coarse the video runs.
constexpr uint64_t interf_key_unfound_misses = 256;
constexpr uint16_t interf_key_unfound_refreshes = 25;
constexpr uint32_t interf_key_hold_limit = 33750000;
// The machine has seen a key up after this many update cycles since it went
// up (a keyboard scan's worth), or after 1 s for a machine that does not
// probe: only then does the key go down again.
constexpr uint64_t interf_key_release_updates = 100;
constexpr uint32_t interf_key_release_wait_limit = 3375000;
// The machine waits for a key once it has made this many idle polls in a
// row, each at most this many clocks after the one before (its line editor
// polls every 1000 clocks or so, its break checks come 10000 and more apart).
constexpr unsigned interf_key_wait_polls = 4;
constexpr uint32_t interf_key_wait_poll_gap = 8000;
// A light-pen read is an idle poll once this many clocks have passed with no
// update cycle (software that probes a key reads R16 just before its update).
constexpr uint32_t interf_key_idle_poll_quiet = 512;
// Software that has made no idle poll for this long (200 ms) does not wait
// that way at all: it scans or probes its keys, or does not read them.
constexpr uint32_t interf_key_no_idle_poll_span = 675000;

class interf_key_watch {
public:
    void reset();

    // One look at the counts at `clock`: adds them up and clears them.
    // `down` holds the keys down in the light-pen table since the last look.
    void look(const interf_key_tables &tables, interf_key_mask down, uint64_t clock);
    void pressed(int k, uint64_t clock);
    void released(int k, uint64_t clock);

    // The machine has decoded key k (pressed since `pressed`), or shows no
    // sign that it ever will.
    bool decoded(int k, uint64_t clock) const;
    // When key k last went down.
    uint64_t pressed_at(int k) const { return pressed_at_[k]; }
    // Key k may go down again: the machine has seen it up.
    bool release_seen(int k, uint64_t clock) const;
    // The machine is in a continuous wait for a key now.
    bool waits_for_key(uint64_t clock) const;
    // The machine's software has made idle polls lately (and so waits for
    // keys the way the watch recognises).
    bool polls_idly(uint64_t clock) const;

private:
    static constexpr int key_count = 64;
    // Update cycles the machine has asked for, and strobes of those that found a
    // key down, in all. A strobe may be counted a look after its cycle, so the
    // cycles that found nothing are the difference of the two sums.
    uint64_t update_cycles_ = 0;
    uint64_t update_strobes_ = 0;
    uint16_t update_hits_[key_count] = {};   // update strobes at the key since its press
    uint16_t refresh_hits_[key_count] = {};  // screen-refresh strobes at the key since its press
    uint64_t cycles_before_press_[key_count] = {};
    uint64_t strobes_before_press_[key_count] = {};
    uint64_t pressed_at_[key_count] = {};
    uint64_t released_at_[key_count] = {};  // when the key went up, in clocks and in update cycles
    uint64_t updates_before_release_[key_count] = {};
    interf_key_mask ever_released_ = 0;
    // Idle polls: the current run of them, and the clock of the last look that
    // saw one. Light-pen reads count as idle polls once no update cycle has
    // followed them for a while: until then they wait here.
    unsigned idle_poll_run_ = 0;
    unsigned pending_polls_ = 0;
    bool pending_afresh_ = false;
    uint64_t pending_since_ = 0;
    uint64_t pending_clock_ = 0;
    bool idle_polls_seen_ = false;
    uint64_t last_idle_poll_ = 0;
    uint64_t last_look_ = 0;
};
