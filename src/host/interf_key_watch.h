// What the machine's software does with the keys, as the light pen shows it:
// which keys it has found and decoded, whether it has seen a key go up, and
// whether it is waiting for a key now. The keyboard reads the light-pen count
// tables and the two register counters at each look; nothing here knows the
// PC side, so it runs headless and is tested on its own.
//
// The machine's BASIC reads keys in three ways that the counters tell apart:
// - waiting for a key (its line editor, INPUT): an idle poll every 992
//   clocks (the editor-assembler's editor: every 375): a status read and,
//   with no key in sight, a read of R16 (counted in cnt_lpen) and no update
//   cycle;
// - a key in sight or held: update cycles (R31, counted in cnt_update) at the
//   addresses of keys, which strobe the key's feedrfsh count when it is down;
// - running a line or a program: the same idle poll once before each
//   statement (its break check), never closer than about 1,800 clocks, or
//   nothing for a long while. A key found then is taken into its one-key
//   type-ahead cell, which the line editor empties.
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
// A key no update cycle has found is given up (the next key may go down)
// once 2 s have passed, longer than a program that looks once a statement
// takes between two looks, and the screen refresh has passed it this many
// times, in which its software could see it (at the coarsest video a frame
// takes 2.6 s); any key after the hold limit, 10 s. At 3.375 MHz.
constexpr uint32_t interf_key_unfound_limit = 6750000;
constexpr uint16_t interf_key_unfound_refreshes = 25;
constexpr uint32_t interf_key_hold_limit = 33750000;
// The machine has seen a key up once, after an update cycle that came after
// the release (the probe that missed it), it has made two idle polls in a row:
// its key routine holds no key then. For software that scans by update cycles
// alone: after this many update cycles since the release (four scans), or 1 s.
constexpr unsigned interf_key_release_polls = 2;
constexpr uint64_t interf_key_release_updates = 256;
constexpr uint32_t interf_key_release_wait_limit = 3375000;
// The machine waits for a key while its last idle polls, this many in a row
// with no update cycle among them, came at most this many clocks apart (its
// editor 992, a running program's break checks 1,800 and more). The keyboard
// looks every 200 clocks: a poll's clock is that of the look that saw it.
constexpr unsigned interf_key_wait_polls = 8;
constexpr uint32_t interf_key_wait_poll_gap = 1400;
// A light-pen read is an idle poll once this many clocks have passed with no
// update cycle (software that probes a key reads R16 just before its update).
constexpr uint32_t interf_key_idle_poll_quiet = 512;
// Software that makes this many update cycles with no key down and no idle
// poll among them scans its keyboard (eight scans): it sees each key as it
// comes. The machine's BASIC makes about 136 after a key goes up, then polls.
constexpr uint32_t interf_key_scan_updates = 512;

class interf_key_watch {
public:
    void reset();

    // One look at the counts at `clock`: adds them up and clears them.
    // `down` holds the keys down in the light-pen table since the last look.
    void look(const interf_key_tables &tables, interf_key_mask down, uint64_t clock);
    void pressed(int k, uint64_t clock);
    void released(int k, uint64_t clock);

    // The machine has decoded key k, pressed since `pressed`: found it twice.
    bool decoded(int k) const { return update_hits_[k] >= interf_key_decoded_hits; }
    // Key k is not decoded and shows no sign that it ever will be.
    bool given_up(int k, uint64_t clock) const;
    // When key k last went down.
    uint64_t pressed_at(int k) const { return pressed_at_[k]; }
    // Key k may go down again: the machine has seen it up.
    bool release_seen(int k, uint64_t clock) const;
    // The machine is in a continuous wait for a key now.
    bool waits_for_key(uint64_t clock) const;
    // The machine's software scans its keys by update cycles, with no idle polls.
    bool scans_keys() const { return updates_with_no_key_ >= interf_key_scan_updates; }

private:
    static constexpr int key_count = 64;
    // Update cycles the machine has asked for, in all.
    uint64_t update_cycles_ = 0;
    uint16_t update_hits_[key_count] = {};   // update strobes at the key since its press
    uint16_t refresh_hits_[key_count] = {};  // screen-refresh strobes at the key since its press
    uint64_t pressed_at_[key_count] = {};
    uint64_t released_at_[key_count] = {};  // when the key went up, in clocks and in update cycles
    uint64_t updates_before_release_[key_count] = {};
    interf_key_mask ever_released_ = 0;

    // Light-pen reads wait here until no update cycle has followed them for a
    // while: then they were idle polls.
    bool pending_ = false;
    uint64_t pending_since_ = 0;
    uint64_t pending_clock_ = 0;
    // The clocks of the looks that saw the latest idle polls, a ring; how many
    // of them came since the last update cycle (up to the ring's size); and
    // the update cycles before the latest run of interf_key_release_polls.
    uint64_t recent_[interf_key_wait_polls] = {};
    unsigned recent_next_ = 0;
    unsigned polls_since_update_ = 0;
    uint64_t updates_before_quiet_run_ = 0;
    // Update cycles while no key was down, since the last idle poll.
    uint32_t updates_with_no_key_ = 0;

    void confirm_pending();
};
