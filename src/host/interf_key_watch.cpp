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
    for (interf_key_mask keys = down; keys != 0; keys &= keys - 1) {
        const int k = std::countr_zero(keys);
        const size_t cell = static_cast<size_t>(k) * interf_key_table_stride;
        update_hits_[k] = saturating_add(update_hits_[k], t.feedrfsh[cell]);
        refresh_hits_[k] = saturating_add(refresh_hits_[k], t.feedback[cell]);
        t.feedrfsh[cell] = t.feedback[cell] = 0;
    }
    update_cycles_ += updates;

    // Update cycles: the machine is probing or searching its keys, not
    // waiting; and the light-pen reads just before were part of that.
    if (updates != 0) {
        if (down == 0) updates_with_no_key_ = std::min(updates_with_no_key_ + updates, 0x7FFFFFFFu);
        pending_ = false;
        polls_since_update_ = 0;
        return;
    }
    if (pending_ && clock - pending_since_ >= interf_key_idle_poll_quiet) confirm_pending();
    if (lpen_reads == 0) return;
    if (!pending_) pending_since_ = clock;
    pending_ = true;
    pending_clock_ = clock;
}

void interf_key_watch::confirm_pending() {
    recent_[recent_next_] = pending_clock_;
    recent_next_ = (recent_next_ + 1) % interf_key_wait_polls;
    if (polls_since_update_ < interf_key_wait_polls) ++polls_since_update_;
    if (polls_since_update_ == interf_key_release_polls) updates_before_quiet_run_ = update_cycles_;
    updates_with_no_key_ = 0;
    pending_ = false;
}

void interf_key_watch::pressed(int k, uint64_t clock) {
    update_hits_[k] = refresh_hits_[k] = 0;
    pressed_at_[k] = clock;
}

void interf_key_watch::released(int k, uint64_t clock) {
    released_at_[k] = clock;
    updates_before_release_[k] = update_cycles_;
    ever_released_ |= interf_key_mask{1} << k;
}

bool interf_key_watch::given_up(int k, uint64_t clock) const {
    if (decoded(k)) return false;
    const uint64_t held = clock - pressed_at_[k];
    // A key the machine has found is being decoded, however long its software
    // is busy before it looks again.
    return held >= interf_key_hold_limit || (update_hits_[k] == 0 && held >= interf_key_unfound_limit &&
                                             refresh_hits_[k] >= interf_key_unfound_refreshes);
}

bool interf_key_watch::release_seen(int k, uint64_t clock) const {
    if ((ever_released_ & (interf_key_mask{1} << k)) == 0) return true;
    const uint64_t before = updates_before_release_[k];
    return updates_before_quiet_run_ > before || update_cycles_ - before >= interf_key_release_updates ||
           clock - released_at_[k] >= interf_key_release_wait_limit;
}

bool interf_key_watch::waits_for_key(uint64_t clock) const {
    if (polls_since_update_ < interf_key_wait_polls) return false;
    // The polls of the newest look may still be waiting to count: the wait
    // is current while the last counted one is no further back than that.
    const uint64_t newest = recent_[(recent_next_ + interf_key_wait_polls - 1) % interf_key_wait_polls];
    if (clock - newest > 3 * uint64_t{interf_key_wait_poll_gap}) return false;
    for (unsigned i = 1; i < interf_key_wait_polls; ++i) {
        const uint64_t before = recent_[(recent_next_ + i - 1) % interf_key_wait_polls];
        if (recent_[(recent_next_ + i) % interf_key_wait_polls] - before > interf_key_wait_poll_gap) return false;
    }
    return true;
}
