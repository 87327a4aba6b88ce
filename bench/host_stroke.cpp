// Cost of one stroke into the emulated-screen bitmap, and of a whole frame of
// strokes (64 x 16 characters of 16 lines) followed by its copy to a screen.
#include <benchmark/benchmark.h>

#include "host/interf.h"
#include "host/interf_scrn.h"

namespace {

// Owns a headless host interface and a bitmap used as the PC screen. The pins point at its own
// fields, so a benchmark places a stroke by writing x and y before the draw call.
struct headless_instance {
    module_data *record = nullptr;
    BITMAP *pc_screen = nullptr;
    uint16_t geometry = 0, x = 0, y = 0;
    uint8_t bits = 0x5A, fore = 0x3F, back = 0;

    headless_instance() {
        // Has to come before interf_alloc, which reads this setting to start Allegro without a
        // display, timer, mouse or keyboard.
        interf_use_headless_pc_side(1);
        record = interf_alloc("bench");
        if (record == nullptr) return;
        // These two calls replace interf_init, which would also load a settings file, show the
        // banner and wait for a key.
        interf_scrn_set_video_mode(0);
        interf_scrn_create_bitmap();
        pc_screen = create_bitmap_ex(8, 640, 480);
        screen = pc_screen;
        record->pins16[interf_pin16_geom_pos_x] = &x;
        record->pins16[interf_pin16_geom_pos_y] = &y;
        record->pins8[interf_pin8_col_isfore] = &bits;
        record->pins8[interf_pin8_col_fore] = &fore;
        record->pins8[interf_pin8_col_back] = &back;
        const uint16_t reset_geometry[6] = {160, 512, 136, 23, 256, 32};
        for (uint64_t slot = 0; slot < 6; ++slot) {
            // All six pins share this one field, so each handler is called before the next value
            // overwrites it. The slot number serves as both pin and handler index.
            geometry = reset_geometry[slot];
            record->pins16[slot] = &geometry;
            record->handlers[slot](record);
        }
    }
    // False (and the benchmark marked as failed) when the instance could not be made.
    bool ready(benchmark::State &state) {
        if (record == nullptr) state.SkipWithError("no host interface instance");
        return record != nullptr;
    }
    ~headless_instance() {
        // Cleared first so that Allegro's global never points at a freed bitmap, and freed before
        // interf_remove shuts Allegro down.
        screen = nullptr;
        if (pc_screen != nullptr) destroy_bitmap(pc_screen);
        // Ignores a null record, and otherwise lets the next benchmark allocate its own instance.
        interf_remove(record);
    }
};

void BM_stroke(benchmark::State &state) {
    headless_instance bee;
    if (!bee.ready(state)) return;
    for (auto _ : state) {
        // x runs 8, 16 up to 504, then wraps to 0, and only then does y move down a line.
        bee.x = static_cast<uint16_t>((bee.x + 8) & 511);
        bee.y = static_cast<uint16_t>((bee.y + (bee.x == 0)) & 255);
        interf_scrn_8pixel_draw(bee.record);
    }
    interf_scrn_present();
}
BENCHMARK(BM_stroke);

void BM_full_frame_and_present(benchmark::State &state) {
    headless_instance bee;
    if (!bee.ready(state)) return;
    for (auto _ : state) {
        for (uint16_t line = 0; line < 256; ++line) {
            for (uint16_t column = 0; column < 512; column += 8) {
                bee.x = column;
                bee.y = line;
                interf_scrn_8pixel_draw(bee.record);
            }
        }
        interf_scrn_present();
    }
    // 64 strokes on each of 256 lines make 16384 per frame.
    state.counters["strokes"] = benchmark::Counter(16384.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_full_frame_and_present)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
