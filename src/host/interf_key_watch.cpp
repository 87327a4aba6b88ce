#include "host/interf_key_watch.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace {

uint16_t saturating_add(uint16_t a, unsigned b) { return static_cast<uint16_t>(std::min(0xFFFFu, a + b)); }

}  // namespace

void interf_key_watch::reset() { *this = interf_key_watch{}; }

void interf_key_watch::look(const interf_key_tables &t, interf_key_mask down, uint64_t clock) {
    const uint32_t lpen_reads = *t.cnt_lpen;
    const uint32_t updates = *t.cnt_update;
    *t.cnt_update = 0;
    *t.cnt_lpen = 0;
    unsigned hits = 0;
    for (interf_key_mask keys = down; keys != 0; keys &= keys - 1) {
        const int k = std::countr_zero(keys);
        const size_t cell = static_cast<size_t>(k) * interf_key_table_stride;
        update_hits_[k] = saturating_add(update_hits_[k], t.feedrfsh[cell]);
        refresh_hits_[k] = saturating_add(refresh_hits_[k], t.feedback[cell]);
        hits += t.feedrfsh[cell];
        t.feedrfsh[cell] = t.feedback[cell] = 0;
    }
    update_cycles_ += updates;
    update_strobes_ += hits;

    const uint64_t span = clock - last_look_;
    last_look_ = clock;
    // Update cycles: the machine is probing or searching its keys, not
    // waiting; and the light-pen reads just before were part of that.
    if (updates != 0) {
        idle_poll_run_ = 0;
        pending_polls_ = 0;
        return;
    }
    // Reads with no update cycle for a while after them were idle polls.
    if (pending_polls_ != 0 && clock - pending_since_ >= interf_key_idle_poll_quiet) {
        if (pending_afresh_) {
            idle_poll_run_ = 1;  // polls over a long span may have been far apart
        } else if (!idle_polls_seen_ || pending_clock_ - last_idle_poll_ > interf_key_wait_poll_gap) {
            idle_poll_run_ = pending_polls_;
        } else {
            idle_poll_run_ = std::min(idle_poll_run_ + pending_polls_, 0xFFFFu);
        }
        idle_polls_seen_ = true;
        last_idle_poll_ = pending_clock_;
        pending_polls_ = 0;
    }
    if (lpen_reads == 0) return;
    if (span >= interf_key_idle_poll_quiet && pending_polls_ == 0) {
        // A long look with no update cycle in it: the software is not
        // probing its keys, so its reads were idle polls, however far apart.
        idle_poll_run_ = 1;
        idle_polls_seen_ = true;
        last_idle_poll_ = clock;
        return;
    }
    if (pending_polls_ == 0) {
        pending_since_ = clock;
        pending_afresh_ = span > interf_key_wait_poll_gap;
    }
    pending_polls_ = std::min(pending_polls_ + lpen_reads, 0xFFFFu);
    pending_clock_ = clock;
}

void interf_key_watch::pressed(int k, uint64_t clock) {
    update_hits_[k] = refresh_hits_[k] = 0;
    cycles_before_press_[k] = update_cycles_;
    strobes_before_press_[k] = update_strobes_;
    pressed_at_[k] = clock;
}

void interf_key_watch::released(int k, uint64_t clock) {
    released_at_[k] = clock;
    updates_before_release_[k] = update_cycles_;
    ever_released_ |= interf_key_mask{1} << k;
}

bool interf_key_watch::decoded(int k, uint64_t clock) const {
    if (update_hits_[k] >= interf_key_decoded_hits || clock - pressed_at_[k] >= interf_key_hold_limit) return true;
    // A key the machine has found is being decoded, however long its software
    // is busy before it looks again.
    if (update_hits_[k] != 0) return false;
    const uint64_t cycles = update_cycles_ - cycles_before_press_[k];
    const uint64_t strobes = update_strobes_ - strobes_before_press_[k];
    return (cycles > strobes && cycles - strobes >= interf_key_unfound_misses) ||
           refresh_hits_[k] >= interf_key_unfound_refreshes;
}

bool interf_key_watch::release_seen(int k, uint64_t clock) const {
    if ((ever_released_ & (interf_key_mask{1} << k)) == 0) return true;
    return update_cycles_ - updates_before_release_[k] >= interf_key_release_updates ||
           clock - released_at_[k] >= interf_key_release_wait_limit;
}

bool interf_key_watch::waits_for_key(uint64_t clock) const {
    return idle_polls_seen_ && idle_poll_run_ >= interf_key_wait_polls &&
           clock - last_idle_poll_ <= interf_key_wait_poll_gap;
}

bool interf_key_watch::polls_idly(uint64_t clock) const {
    return idle_polls_seen_ && clock - last_idle_poll_ < interf_key_no_idle_poll_span;
}
