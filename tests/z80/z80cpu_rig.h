// A CPU module wired to a 64 KB test memory through its callbacks (every
// page indirect, as after power-on), recording each bus event.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "z80/z80cpu.h"
#include "z80/z80cpu_core.h"

struct z80_bus_event {
    int slot;  // z80cpu_callback_slot
    uint16_t addr;
    uint8_t data;
    uint8_t rfsh;
    bool operator==(const z80_bus_event &) const = default;
};

class Z80Rig : public ::testing::Test {
protected:
    module_data *cpu = nullptr;
    module_data *host = nullptr;
    std::vector<uint8_t> memory = std::vector<uint8_t>(65536, 0);
    std::vector<z80_bus_event> events;
    uint8_t data_cell = 0, rfsh_cell = 0, wait_cell = 0, start_cell = 0, finish_cell = 0;
    uint16_t addr_cell = 0, wr_wait_cell = 0, rd_wait_cell = 0;
    uint32_t reti_cell = 0;
    uint8_t int_bytes[8] = {};  // bytes the INT acknowledge gives, one per acknowledge
    unsigned int_ack_count = 0;
    uint8_t io_read_value = 0;
    // Called after each event is recorded, from inside the callback.
    std::function<void(const z80_bus_event &)> on_event;

    void SetUp() override {
        cpu = z80cpu_alloc("z80cpu_test");
        ASSERT_NE(cpu, nullptr);
        ASSERT_EQ(z80cpu_init(cpu), 0);
        host = gen_module_data("rig", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        host->private_data = this;
        cpu->pins8[z80cpu_pin8_data] = &data_cell;
        cpu->pins8[z80cpu_pin8_rfsh] = &rfsh_cell;
        cpu->pins8[z80cpu_pin8_wait] = &wait_cell;
        cpu->pins8[z80cpu_pin8_tab_num_start] = &start_cell;
        cpu->pins8[z80cpu_pin8_tab_num_finish] = &finish_cell;
        cpu->pins16[z80cpu_pin16_addr] = &addr_cell;
        cpu->pins16[z80cpu_pin16_tab_wr_wait] = &wr_wait_cell;
        cpu->pins16[z80cpu_pin16_tab_rd_wait] = &rd_wait_cell;
        cpu->pins32[z80cpu_pin32_reti_count] = &reti_cell;
        for (uint64_t slot = 0; slot < z80cpu_num_callbacks; ++slot) {
            cpu->callbacks[slot] = hooks[slot];
            cpu->callback_args[slot] = host;
        }
        z80cpu_go(cpu);
    }

    void TearDown() override {
        z80cpu_remove(cpu);
        free_module_record(host);
    }

    z80_core *core() { return z80cpu_core(cpu); }

    void load(uint16_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) memory[at++] = b;
    }

    // Runs one step and gives its T-states.
    unsigned step() {
        z80_cycle(core());
        const unsigned t = core()->z80_clk_bus;
        core()->z80_clk_bus = 0;
        return t;
    }

    // Runs the 0-T step after power-on.
    void boot() { ASSERT_EQ(step(), 0u); }

    // Runs steps until the instruction in progress has ended; gives the total T.
    unsigned instruction() {
        unsigned t = step();
        while (z80_in_instruction(core())) t += step();
        return t;
    }

    // Installs `setter` (a page-mode handler) over pages first..last with host block `block`.
    void set_pages(module_fn setter, unsigned first, unsigned last, uint8_t *block) {
        start_cell = static_cast<uint8_t>(first);
        finish_cell = static_cast<uint8_t>(last);
        cpu->pins8[z80cpu_pin8_tab_addr] = block;
        setter(cpu);
    }

    // All pages direct on `memory` for all three kinds.
    void direct_memory() {
        set_pages(z80cpu_set_mem_write_direct_naw, 0, 255, memory.data());
        set_pages(z80cpu_set_mem_read_direct_naw, 0, 255, memory.data());
        set_pages(z80cpu_set_mem_opread_direct_naw, 0, 255, memory.data());
    }

    size_t count(int slot) const {
        size_t n = 0;
        for (const auto &e : events) n += e.slot == slot;
        return n;
    }

private:
    void record(int slot) {
        z80_bus_event e{slot, addr_cell, data_cell, rfsh_cell};
        switch (slot) {
        case z80cpu_cb_opfetch:
        case z80cpu_cb_rd_mem:
            data_cell = memory[addr_cell];
            break;
        case z80cpu_cb_wr_mem:
            memory[addr_cell] = data_cell;
            break;
        case z80cpu_cb_rd_io:
            data_cell = io_read_value;
            break;
        case z80cpu_cb_ack_int:
            data_cell = int_bytes[int_ack_count++ % 8];
            break;
        default:
            break;
        }
        events.push_back(e);
        if (on_event) on_event(e);
    }
    template <int Slot>
    static void hook(module_data *h) {
        static_cast<Z80Rig *>(h->private_data)->record(Slot);
    }

public:
    static constexpr module_fn hooks[z80cpu_num_callbacks] = {
        hook<0>, hook<1>, hook<2>, hook<3>, hook<4>, hook<5>, hook<6>, hook<7>, hook<8>, hook<9>, hook<10>};
};
