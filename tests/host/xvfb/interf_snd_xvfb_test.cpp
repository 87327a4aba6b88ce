// The speaker's waveform, captured through ALSA's "file:" device while the
// host interface runs with a real Allegro system driver.
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/interf.h"
#include "host/interf_snd.h"
#include "interf_test_cells.h"
#include "platform/speaker.h"

namespace interf_test {
namespace {

// Channel 0 of a 16-bit PCM WAV file; empty when the file is not one.
struct pcm_wave {
    // Stays 0 until a fmt chunk has been read, so a capture that is missing or not RIFF fails the
    // caller's rate check.
    uint32_t rate = 0;
    std::vector<int16_t> samples;
};
// Walks the RIFF chunks from byte 12 and stops at the first data chunk it can use. That needs a
// 16-bit fmt chunk before it; otherwise the data chunk is stepped over and samples stays empty.
pcm_wave read_wave(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    pcm_wave wave;
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return wave;
    uint32_t channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        // Held to the bytes really read, so a size field that runs past the file cannot make the
        // fmt fields be read beyond it.
        const size_t end = std::min(bytes.size(), body + size);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16 && end - body >= 16) {
            channels = u16(body + 2);
            wave.rate = u32(body + 4);
            bits = u16(body + 14);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0 && channels > 0 && bits == 16) {
            // The stream's length may be left open in the header: take what is there.
            for (size_t s = body; s + 2 * channels <= bytes.size(); s += 2 * channels)
                wave.samples.push_back(static_cast<int16_t>(u16(s)));
            break;
        }
        // Chunk bodies are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
        at = body + size + (size & 1);
    }
    return wave;
}

TEST(SpeakerCapture, ToneReachesTheSoundDeviceAndStops) {
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    scratch_directory scratch;
    ASSERT_TRUE(scratch.enter());
    const std::string control = (scratch.path() / "test.ini").string();
    const std::string capture = (scratch.path() / "speaker.wav").string();
    std::ofstream(control) << "prefer_fullscreen = 0\nsnd_clock_period_snd = 298\n";
    module_data *record = interf_alloc("interf");
    ASSERT_NE(record, nullptr) << "no X display?";
    const std::string config = "[sound]\nalsa_device = file:FILE=" + capture + ",FORMAT=wav\n";
    // Set before interf_init, so that the device name is in place by the time a sound device is
    // opened.
    override_config_data(config.c_str(), static_cast<int>(config.size()));
    record->strs[interf_str_control_file] = control.c_str();
    ASSERT_EQ(interf_init(record), 0);
    uint8_t bit = 0;
    record->pins8[interf_pin8_sound_bit] = &bit;

    // Edges every 1690 clocks (992 Hz at 298 ns), a sync point every 3380 clocks
    // and a real millisecond between sync points, for 0.3 s; then 0.1 s without edges.
    uint64_t clock = 0;
    // Half a period is 845 passes of 2 clocks. The clock carries on from call to call, so a sync
    // point falls on the last pass of every second call: 600 calls give 300 sync points and
    // 1,014,000 clocks, about 302 ms at 298 ns.
    auto run_half_period = [&](bool edge) {
        if (edge) {
            bit ^= 0x40;
            record->handlers[interf_hnd_speaker_state_change](record);
        }
        for (int pass = 0; pass < 1690 / 2; ++pass) {
            clock += 2;
            const int sync = clock % 3380 == 0;
            interf_cycle(record, 2, 1, sync);
            if (sync) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    for (int i = 0; i < 600; ++i) run_half_period(true);
    // Read right after the last edge but asserted only after stop and remove, so a run without a
    // sound device still goes through both.
    const bool playing = speaker_is_playing();
    for (int i = 0; i < 200; ++i) run_half_period(false);
    interf_stop(record);
    interf_remove(record);
    ASSERT_TRUE(playing) << "no sound device opened";

    const pcm_wave wave = read_wave(capture);
    ASSERT_EQ(wave.rate, 44100u);
    // More than 0.1 s of sound, which also keeps the tail of 2205 samples below inside the vector.
    ASSERT_GT(wave.samples.size(), 4410u);
    const auto [low, high] = std::minmax_element(wave.samples.begin(), wave.samples.end());
    ASSERT_GT(*high - *low, 1000);
    const int mid = (*low + *high) / 2;
    std::vector<size_t> changes;
    for (size_t i = 1; i < wave.samples.size(); ++i)
        if ((wave.samples[i] > mid) != (wave.samples[i - 1] > mid)) changes.push_back(i);
    ASSERT_GT(changes.size(), 100u);
    std::vector<size_t> gaps;
    for (size_t i = 1; i < changes.size(); ++i) gaps.push_back(changes[i] - changes[i - 1]);
    // The median, so a few odd gaps at the start or the end do not count. Half a period is 1690 *
    // 298 ns = 503.6 us, or 22.2 samples: a gap of 22 gives 1002 Hz and 23 gives 959, both within
    // 50 of 992, while 21 gives 1050 and fails.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    const double hz = wave.rate / (2.0 * gaps[gaps.size() / 2]);
    EXPECT_NEAR(hz, 992, 50);
    // Silenced: the last 0.05 s hold one level.
    const size_t tail = wave.rate / 20;
    // Compared with the last sample rather than with 0, so any constant resting level passes.
    EXPECT_TRUE(std::all_of(wave.samples.end() - tail, wave.samples.end(),
                            [&](int16_t s) { return s == wave.samples.back(); }));
    scratch.leave();
}

// With sound on and no device that opens, the user reads one line of ours,
// once, and none of the sound library's own.
TEST(SpeakerCapture, NoSoundDeviceIsToldInOneLine) {
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    scratch_directory scratch;
    ASSERT_TRUE(scratch.enter());
    const std::string control = (scratch.path() / "test.ini").string();
    std::ofstream(control) << "prefer_fullscreen = 0\ndo_sound = 1\n";
    module_data *record = interf_alloc("interf");
    ASSERT_NE(record, nullptr) << "no X display?";
    const std::string config = "[sound]\nalsa_device = vantroop_no_such_device\n";
    override_config_data(config.c_str(), static_cast<int>(config.size()));
    record->strs[interf_str_control_file] = control.c_str();
    ::testing::internal::CaptureStderr();
    // A failing interf_init is accepted too: the checks on the printed text below run either way.
    if (interf_init(record) == 0) {
        for (int pass = 0; pass < 20; ++pass) {
            interf_cycle(record, 4, 1, 1);
            if (pass == 10) {  // NUM LOCK off and on again
                // Two calls leave the setting as it was, and the nine passes after them give a
                // second message the chance to appear, which the count below would catch.
                interf_snd_toggle_snd();
                interf_snd_toggle_snd();
            }
        }
        EXPECT_FALSE(speaker_is_playing());
    }
    interf_stop(record);
    interf_remove(record);
    // Taken after interf_remove, so whatever shutting down prints is checked as well.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("ALSA"), std::string::npos) << printed;
    size_t lines = 0;
    for (size_t at = printed.find("no sound device"); at != std::string::npos; at = printed.find("no sound device", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << printed;
    scratch.leave();
}

}  // namespace
}  // namespace interf_test
