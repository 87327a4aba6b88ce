#include "platform/speaker.h"

#include <allegro.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

uint64_t speaker_clock = 0;

namespace {

constexpr uint32_t stream_rate = 44100;
constexpr int stream_samples = 512;  // about 12 ms a buffer
constexpr uint8_t wave_mid = 128;
constexpr uint8_t wave_swing = 48;

uint32_t tone_hz = 0;
uint32_t wave_phase = 0;
AUDIOSTREAM *stream = nullptr;
bool open_tried = false;

bool recording = false;
speaker_setting record_log[speaker_record_capacity];
size_t record_count = 0;
size_t record_dropped = 0;

bool told_no_device = false;

bool sound_device_wanted() {
    return system_driver != nullptr && system_driver->id != SYSTEM_NONE;
}

// ALSA prints every device it fails to open on standard error, through an
// error handler that a program may replace. Allegro loads the library with its
// sound driver; loaded here first, the same library gets a silent handler.
void alsa_silent(const char *, int, const char *, int, const char *, ...) {}

void quiet_alsa() {
    static void *library = nullptr;
    if (library != nullptr) return;
    library = dlopen("libasound.so.2", RTLD_NOW);
    if (library == nullptr) return;  // no ALSA: nothing to quiet
    using handler_fn = void (*)(const char *, int, const char *, int, const char *, ...);
    using set_handler_fn = int (*)(handler_fn);
    void *symbol = dlsym(library, "snd_lib_error_set_handler");
    if (symbol != nullptr) reinterpret_cast<set_handler_fn>(symbol)(alsa_silent);
}

bool open_device() {
    if (digi_driver != nullptr && digi_driver->id != DIGI_NONE) return true;
    quiet_alsa();
    return install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) == 0 && digi_driver != nullptr &&
           digi_driver->id != DIGI_NONE;
}

void try_open() {
    open_tried = true;
    if (!sound_device_wanted()) return;
    if (open_device()) {
        stream = play_audio_stream(stream_samples, 8, FALSE, stream_rate, tone_hz != 0 ? 255 : 0, 128);
        if (stream != nullptr) return;
    }
    if (told_no_device) return;
    told_no_device = true;
    std::fprintf(stderr, "Vantroop: no sound device could be opened; the machine plays without sound.\n");
}

}  // namespace

void speaker_fill_wave(uint8_t *samples, size_t count, uint32_t hz, uint32_t sample_rate, uint32_t &phase) {
    // Tones the stream cannot carry, and silence, hold the line at rest.
    if (hz == 0 || sample_rate == 0 || hz >= sample_rate / 2) {
        std::memset(samples, wave_mid, count);
        return;
    }
    // The phase is a 32-bit fraction of one period; its top bit is the wave's level.
    const uint32_t step = static_cast<uint32_t>((static_cast<uint64_t>(hz) << 32) / sample_rate);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = (phase & 0x80000000u) ? wave_mid + wave_swing : wave_mid - wave_swing;
        phase += step;
    }
}

void speaker_sound(uint32_t hz) {
    if (recording) {
        if (record_count < speaker_record_capacity) {
            record_log[record_count++] = {speaker_clock, hz};
        } else {
            ++record_dropped;
        }
        return;
    }
    tone_hz = hz;
    // The volume acts at once, even on buffers already queued (the menu stops the pass).
    if (stream != nullptr) voice_set_volume(stream->voice, hz != 0 ? 255 : 0);
}

void speaker_service() {
    if (recording) return;
    if (!open_tried) try_open();
    if (stream == nullptr) return;
    // Each call takes at most the buffers that are free now, and never more than a few.
    constexpr int max_buffers_per_call = 8;
    for (int i = 0; i < max_buffers_per_call; ++i) {
        void *buffer = get_audio_stream_buffer(stream);
        if (buffer == nullptr) break;
        speaker_fill_wave(static_cast<uint8_t *>(buffer), stream_samples, tone_hz, stream_rate, wave_phase);
        free_audio_stream_buffer(stream);
    }
}

void speaker_close() {
    if (stream != nullptr) stop_audio_stream(stream);
    stream = nullptr;
    open_tried = false;
    told_no_device = false;
    tone_hz = 0;
}

bool speaker_is_playing() { return stream != nullptr; }

void speaker_start_recording() {
    recording = true;
    record_count = 0;
    record_dropped = 0;
    speaker_clock = 0;
}

void speaker_stop_recording() { recording = false; }

size_t speaker_recorded_count() { return record_count; }

const speaker_setting *speaker_recorded() { return record_log; }

size_t speaker_recorded_dropped() { return record_dropped; }
