// Sound: the Microbee's speaker bit (PIO port B bit 6) measured edge by edge in
// emulated clocks and held on the PC speaker as a tone, a click or silence,
// changed only at the loop's sync points.
#pragma once

#include <cstdint>

// Settings (do_sound and the snd_ keys).
extern int interf_snd_sndon;
extern uint32_t interf_snd_sndclk_period;
extern uint32_t interf_snd_minfreq;
extern uint32_t interf_snd_clkcnterr_numer;
extern uint32_t interf_snd_clkcnterr_denom;
extern uint64_t interf_snd_clkcnt_max;
extern uint64_t interf_snd_clkcnt_fback;

// Sound on and off (the NUM LOCK key and the sound menu).
void interf_snd_turn_snd_off();
void interf_snd_turn_snd_on();
void interf_snd_toggle_snd();

// Sound state (all 0 after init).
extern uint64_t interf_snd_clkcycle_cnt_a;  // clocks since the last rising edge
extern uint64_t interf_snd_clkcycle_cnt_b;  // period now played, in clocks; 0 = none
extern uint32_t interf_snd_freq;            // tone now played, in Hz; 0 = none
extern int32_t interf_snd_speaker_state;    // last level of the speaker bit
extern int interf_snd_tone_here;            // a tone is being played
extern int interf_snd_click_here;           // re-program the speaker at the next sync point
extern int interf_snd_click_next;           // the same, one sync point later

// The PC speaker.
void interf_snd_sound(uint32_t hz);
void interf_snd_soundclick();

// Whether a measured period leaves the played one unchanged: within the
// tolerance numer / denom of `played` (a tolerance of 1 or more has no lower bound).
bool interf_snd_within_tolerance(uint64_t count, uint64_t played, uint32_t numer, uint32_t denom);

// Takes the PC speaker layer down before the PC side goes.
void interf_snd_close_speaker();
