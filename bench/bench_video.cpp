// Controller steps per second, wired the way the machine wires it: strokes go
// to a handler that counts them and both light-pen channels read a key table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modules/modules.h"
#include "video/sy6545.h"

namespace {

struct Rig {
    module_data *crtc = sy6545_alloc("crtc");
    module_data *sink = gen_module_data("sink", 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0);
    uint8_t col[4] = {}, lpen_data = 0;
    uint16_t geom = 0, pos_x = 0, pos_y = 0, lpen_addr = 0;
    uint32_t callmask = 0xFFFFFF00, counts[2] = {};
    std::vector<uint8_t> key_table = std::vector<uint8_t>(0x4000, 0);
    uint64_t strokes = 0;

    static Rig &of(module_data *record) { return *static_cast<Rig *>(record->private_data); }
    static void draw(module_data *record) { ++of(record).strokes; }
    static void read_key(module_data *record) {
        Rig &rig = of(record);
        rig.lpen_data = rig.key_table[rig.lpen_addr & 0x3F0];
    }

    Rig() {
        sink->private_data = this;
        sink->handlers[0] = draw;
        sink->handlers[1] = read_key;
        sy6545_init(crtc);
        for (uint64_t pin = sy6545_pin8_col_isfore; pin <= sy6545_pin8_col_inv; ++pin)
            crtc->pins8[pin] = &col[pin - sy6545_pin8_col_isfore];
        crtc->pins8[sy6545_pin8_lpen_read_ch1_data] = crtc->pins8[sy6545_pin8_lpen_read_ch2_data] = &lpen_data;
        for (uint64_t pin = sy6545_pin16_geom_left_margin; pin <= sy6545_pin16_geom_bottom_margin; ++pin)
            crtc->pins16[pin] = &geom;
        crtc->pins16[sy6545_pin16_geom_pos_x] = &pos_x;
        crtc->pins16[sy6545_pin16_geom_pos_y] = &pos_y;
        for (uint64_t pin = sy6545_pin16_lpen_read_ch1_addr; pin <= sy6545_pin16_lpen_strobe_update_ch2_addr; ++pin)
            crtc->pins16[pin] = &lpen_addr;
        crtc->pins32[sy6545_pin32_cnt_lpen] = &counts[0];
        crtc->pins32[sy6545_pin32_cnt_update] = &counts[1];
        crtc->pins32[sy6545_pin32_lpen_callmask] = &callmask;
        wire_callback(crtc, sy6545_cb_scrn_8pixel_draw, sink, 0);
        wire_callback(crtc, sy6545_cb_lpen_read_ch1, sink, 1);
        wire_callback(crtc, sy6545_cb_lpen_read_ch2, sink, 1);
        sy6545_go(crtc);
    }
    ~Rig() {
        sy6545_remove(crtc);
        free_module_record(sink);
    }
};

// Every line drawn once, no redraw pending: only the scan and the light pen run.
void BM_CleanScreen(benchmark::State &state) {
    Rig rig;
    const auto batch = static_cast<uint16_t>(state.range(0));
    sy6545_cycle(rig.crtc, 0xFFFF, 1, 0);
    sy6545_cycle(rig.crtc, 0xFFFF, 1, 0);
    sy6545_cycle(rig.crtc, 0xFFFF, 1, 0);
    rig.strokes = 0;
    for (auto _ : state) sy6545_cycle(rig.crtc, batch, 1, 0);
    if (rig.strokes != 0) state.SkipWithError("a clean screen drew strokes");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
}

// A redraw requested before every batch: every displayed step draws a stroke.
void BM_FullRedraw(benchmark::State &state) {
    Rig rig;
    const auto batch = static_cast<uint16_t>(state.range(0));
    for (auto _ : state) {
        sy6545_refresh(rig.crtc);
        sy6545_cycle(rig.crtc, batch, 1, 0);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
    state.counters["strokes_per_step"] =
        static_cast<double>(rig.strokes) / (static_cast<double>(state.iterations()) * batch);
}

// 2 is the batch of the finest video fidelity; 4096 shows the step alone.
BENCHMARK(BM_CleanScreen)->Arg(2)->Arg(4096);
BENCHMARK(BM_FullRedraw)->Arg(2)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
