/*
 * Turns the emulated speaker bit into tones on the PC speaker. Clocks are counted from one rise of
 * the bit to the next; interf_speaker_state_change makes a frequency of the count and sets flags,
 * and the tone is started, changed or ended later, when interf_snd_pass_step runs with sync set.
 * With sound off, clocks still advance the speaker module but no period is measured.
 */
#include "host/interf_snd.h"

#include "host/interf.h"
#include "host/interf_steps.h"
#include "platform/speaker.h"

int interf_snd_sndon;
uint32_t interf_snd_sndclk_period;
uint32_t interf_snd_minfreq;
uint32_t interf_snd_clkcnterr_numer;
uint32_t interf_snd_clkcnterr_denom;
uint64_t interf_snd_clkcnt_max;
uint64_t interf_snd_clkcnt_fback;

#define INTERF_SND_SETTINGS(X)                                                                            \
    X("do_sound", interf_snd_sndon, setdat_int, 0, 1, 1)                                                  \
    X("snd_clock_period_snd", interf_snd_sndclk_period, setdat_uint32, 1, 10000, 298)                     \
    X("snd_min_freq", interf_snd_minfreq, setdat_uint32, 1, 20000, 200)                                   \
    X("snd_freq_count_error_numer", interf_snd_clkcnterr_numer, setdat_uint32, 1, 255, 1)                 \
    X("snd_freq_count_error_denom", interf_snd_clkcnterr_denom, setdat_uint32, 1, 255, 2)                 \
    X("snd_max_clock_cnnt", interf_snd_clkcnt_max, setdat_uint64, 1, 4294967295LL, 3758096383ULL)          \
    X("snd_max_clock_cnnt_reset", interf_snd_clkcnt_fback, setdat_uint64, 1, 4294967295LL, 234881023ULL)
setdat interf_snd_setdat[] = {INTERF_SND_SETTINGS(INTERF_SETDAT_ENTRY){}};

// Clocks since the last measured rise of the bit. The second counter holds the period that new
// ones are compared with, 0 when nothing plays.
uint64_t interf_snd_clkcycle_cnt_a = 0;
uint64_t interf_snd_clkcycle_cnt_b = 0;
uint32_t interf_snd_freq = 0;
int32_t interf_snd_speaker_state = 0;
int interf_snd_tone_here = 0;
int interf_snd_click_here = 0;
int interf_snd_click_next = 0;

namespace {

// No tone, no period, nothing due.
void stop_playing() {
    interf_snd_click_here = 0;
    interf_snd_click_next = 0;
    interf_snd_tone_here = 0;
    interf_snd_clkcycle_cnt_b = 0;
    interf_snd_freq = 0;
}

}  // namespace

void interf_snd_reset_state() {
    INTERF_SND_SETTINGS(INTERF_SET_DEFAULT)
    interf_snd_zero_state();
}

void interf_snd_zero_state() {
    stop_playing();
    interf_snd_clkcycle_cnt_a = 0;
    interf_snd_speaker_state = 0;
}

void interf_snd_turn_snd_off() {
    // Flushed before the switch changes, so that waiting clocks are dealt with under the old
    // setting.
    interf_flush_pending_clocks();
    interf_snd_sndon = 0;
    interf_snd_nosound();
}

void interf_snd_turn_snd_on() {
    interf_flush_pending_clocks();
    interf_snd_sndon = 1;
    interf_end_quiet_run();  // the sound's ceiling counts from now on
}

void interf_snd_toggle_snd() {
    if (interf_snd_sndon != 0) {
        interf_snd_turn_snd_off();
    } else {
        interf_snd_turn_snd_on();
    }
}

void interf_snd_sound(uint32_t hz) { speaker_sound(hz); }
void interf_snd_soundclick() { speaker_sound(1); }
void interf_snd_nosound() { speaker_sound(0); }
void interf_snd_close_speaker() {
    speaker_sound(0);
    speaker_close();
}

// With the default 1/2 and a played period of 1000, counts from 500 to 1500 pass. A played period
// of 0 admits only 0, so a first tone falls outside and gets started.
bool interf_snd_within_tolerance(uint64_t count, uint64_t played, uint32_t numer, uint32_t denom) {
    const uint64_t upper = played * (static_cast<uint64_t>(denom) + numer) / denom;
    // An unsigned denom - numer would wrap for a tolerance above 1 and make every period "too short".
    const uint64_t lower = numer >= denom ? 0 : played * (denom - numer) / denom;
    return count <= upper && count >= lower;
}

void interf_snd_count_clocks(uint32_t clocks) {
    speaker_advance(clocks);
    if (interf_snd_sndon != 0) interf_snd_clkcycle_cnt_a += clocks;
}

// UINT64_MAX means that no limit applies, 0 that the ceiling is reached.
uint64_t interf_snd_clocks_until_due() {
    if (interf_snd_sndon == 0) return UINT64_MAX;
    return interf_snd_clkcycle_cnt_a < interf_snd_clkcnt_max ? interf_snd_clkcnt_max - interf_snd_clkcycle_cnt_a : 0;
}

void interf_speaker_state_change(module_data *record) {
    interf_flush_pending_clocks();
    if (interf_snd_sndon == 0) return;
    const int32_t previous = interf_snd_speaker_state;
    interf_snd_speaker_state = *record->pins8[interf_pin8_sound_bit];
    // Only a change from 0 to non-zero ends a period, so a full wave is measured. The zero test
    // also keeps the division below defined.
    if (interf_snd_clkcycle_cnt_a == 0 || interf_snd_speaker_state == 0 || previous != 0) return;

    uint64_t count = interf_snd_clkcycle_cnt_a;
    // Nanoseconds to hertz: 3000 clocks of 298 ns last 894000 ns, which gives 1118.
    const uint32_t freq =
        static_cast<uint32_t>(1000000000ULL / (count * static_cast<uint64_t>(interf_snd_sndclk_period)));
    if (freq < interf_snd_freq) {
        // A drop in pitch is taken one sync point later, against the period already played.
        interf_snd_click_next = 1;
        count = interf_snd_clkcycle_cnt_b;
    } else if (!interf_snd_within_tolerance(count, interf_snd_clkcycle_cnt_b, interf_snd_clkcnterr_numer,
                                            interf_snd_clkcnterr_denom)) {
        interf_snd_click_here = 1;
    }
    interf_snd_freq = freq;
    interf_snd_clkcycle_cnt_b = count;
    interf_snd_clkcycle_cnt_a = 0;
    interf_snd_tone_here = 1;
}

namespace {

void update_speaker() {
    if (interf_snd_tone_here == 0) {
        // A period still set means that the ended tone has not been silenced yet.
        if (interf_snd_clkcycle_cnt_b != 0) {
            interf_snd_nosound();
            stop_playing();
        }
    } else if (interf_snd_freq < interf_snd_minfreq) {
        // Below the lowest frequency a rise is played as one click, and the cleared state lets the
        // next start afresh.
        interf_snd_soundclick();
        stop_playing();
    } else {
        if (interf_snd_click_here != 0) interf_snd_sound(interf_snd_freq);
        // A delayed pitch change moves up one place, to sound at the next sync.
        interf_snd_click_here = interf_snd_click_next;
        interf_snd_click_next = 0;
        // No rise for over two periods ends the tone; the next sync silences it. Zeroing the
        // frequency keeps a new tone from counting as a drop.
        if (interf_snd_clkcycle_cnt_a > 2 * interf_snd_clkcycle_cnt_b) {
            interf_snd_tone_here = 0;
            interf_snd_freq = 0;
        }
    }
}

}  // namespace

void interf_snd_pass_step(uint16_t count, int sync) {
    speaker_advance(count);
    if (interf_snd_sndon != 0) {
        interf_snd_clkcycle_cnt_a += count;
        // The fallback setting is at least 1, as a count of 0 would make the next rise be ignored.
        if (interf_snd_clkcycle_cnt_a > interf_snd_clkcnt_max) interf_snd_clkcycle_cnt_a = interf_snd_clkcnt_fback;
        if (sync != 0) {
            update_speaker();
            speaker_service();  // with sound off, no device is even looked for
        }
    }
}
