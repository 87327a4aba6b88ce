// The PC speaker on Linux: the DOS `sound(f)` service (a square wave of f Hz,
// 0 for silence) played through an Allegro audio stream.
//
// The stream is opened lazily at the first service call, and only when Allegro
// runs with a real system driver; with no sound device (DIGI_NONE) or a
// display-less Allegro the speaker is silent. Everything runs on the
// emulation loop's thread: the loop refills free stream buffers through
// speaker_service and never waits for one.
//
// Tests replace the speaker by a recorder that logs every setting with the
// emulated time (in Z80 clocks) at which it was made.
#pragma once

#include <cstddef>
#include <cstdint>

// Sets the speaker to a tone of `hz` Hz; 0 silences it.
void speaker_sound(uint32_t hz);

// Emulated time, advanced by the pass; used only to stamp recorded settings.
extern uint64_t speaker_clock;
inline void speaker_advance(uint32_t clocks) { speaker_clock += clocks; }

// Fills the stream's free buffers with the wave now set (opening the stream
// first if it was not tried yet; when no device opens, one line on standard
// error says so, once). Never blocks. Called only while sound is on.
void speaker_service();

// Closes the stream; the next service call may open it again (and tell again
// that no device opens). Must come before Allegro's sound system is removed.
void speaker_close();

// True while a stream is open and playing.
bool speaker_is_playing();

// Square-wave samples (8-bit unsigned, mono) of the tone now set, as the
// stream gets them; `phase` carries the wave from one call to the next.
void speaker_fill_wave(uint8_t *samples, size_t count, uint32_t hz, uint32_t sample_rate, uint32_t &phase);

// The recording stand-in.
struct speaker_setting {
    uint64_t clock;  // speaker_clock when the setting was made
    uint32_t hz;
};
constexpr size_t speaker_record_capacity = 16384;
// Starts a fresh log (speaker_clock back to 0); while recording nothing is played.
void speaker_start_recording();
void speaker_stop_recording();
size_t speaker_recorded_count();
const speaker_setting *speaker_recorded();
// Settings that did not fit in the log.
size_t speaker_recorded_dropped();
