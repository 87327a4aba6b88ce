// A PIO with a cell of its own behind every pin and a recorder on every
// callback slot; the recorder also stands for the CPU's INT input.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "z80/z80pio.h"

struct pio_event {
    uint64_t slot;
    uint8_t rdy;   // the notified port's RDY (or IEO for ieo_out)
    uint8_t data;  // the notified port's pins
};

class Pio : public ::testing::Test {
protected:
    static constexpr int A = z80pio_port_a;
    static constexpr int B = z80pio_port_b;

    module_data *pio = nullptr;
    uint8_t cell[z80pio_num_pins8] = {};
    module_data listener{};  // every callback's argument; leads back to this fixture
    std::vector<pio_event> events;
    bool cpu_int = false;  // the CPU's INT request as the PIO drives it
    int int_raises = 0;

    void SetUp() override {
        pio = z80pio_alloc("pio");
        ASSERT_NE(pio, nullptr);
        ASSERT_EQ(z80pio_init(pio), 0);
        for (uint64_t slot = 0; slot < z80pio_num_pins8; ++slot) pio->pins8[slot] = &cell[slot];
        listener.private_data = this;
        hook<z80pio_cb_a_rdy_data_out>();
        hook<z80pio_cb_b_rdy_data_out>();
        hook<z80pio_cb_ieo_out>();
        hook<z80pio_cb_int_out>();
        hook<z80pio_cb_int_release_out>();
        z80pio_go(pio);
        forget();
    }

    void TearDown() override { z80pio_remove(pio); }

    void forget() {
        events.clear();
        int_raises = 0;
    }

    z80pio_port &port(int p) { return z80pio_ports(pio)[p]; }
    uint8_t &rdy(int p) { return cell[p == A ? z80pio_pin8_a_rdy : z80pio_pin8_b_rdy]; }
    uint8_t &pins(int p) { return cell[p == A ? z80pio_pin8_a_data : z80pio_pin8_b_data]; }
    uint8_t &strb(int p) { return cell[p == A ? z80pio_pin8_a_strb : z80pio_pin8_b_strb]; }

    void call(uint64_t handler) { pio->handlers[handler](pio); }

    void ctrl(int p, const std::vector<uint8_t> &bytes) {
        for (uint8_t byte : bytes) {
            cell[p == A ? z80pio_pin8_ctrl_wr_a_in : z80pio_pin8_ctrl_wr_b_in] = byte;
            call(p == A ? z80pio_hnd_ctrl_wr_a : z80pio_hnd_ctrl_wr_b);
        }
    }
    void write(int p, uint8_t byte) {
        cell[p == A ? z80pio_pin8_data_wr_a_in : z80pio_pin8_data_wr_b_in] = byte;
        call(p == A ? z80pio_hnd_data_wr_a : z80pio_hnd_data_wr_b);
    }
    uint8_t read(int p) {
        call(p == A ? z80pio_hnd_data_rd_a : z80pio_hnd_data_rd_b);
        return cell[p == A ? z80pio_pin8_data_rd_a_out : z80pio_pin8_data_rd_b_out];
    }
    void strobe(int p, uint8_t level) {
        strb(p) = level;
        call(p == A ? z80pio_hnd_a_strb_data_in : z80pio_hnd_b_strb_data_in);
    }
    // The outside world presents `byte` and strobes it in (low, then high).
    void pulse(int p) {
        strobe(p, 0);
        strobe(p, 1);
    }
    void pulse(int p, uint8_t byte) {
        pins(p) = byte;
        pulse(p);
    }
    // As the machine's acknowledge chain does: data bus 0, the PIO's vector, INT released.
    uint8_t ack() {
        cell[z80pio_pin8_ack_int_out] = 0;
        call(z80pio_hnd_ack_int);
        cpu_int = false;
        return cell[z80pio_pin8_ack_int_out];
    }
    void reti() { call(z80pio_hnd_reti_signal); }

    // Vector, mode 1 with interrupts enabled: one strobe pair then requests.
    void arm_input_interrupt(int p, uint8_t vector) { ctrl(p, {vector, 0x4F, 0x87}); }

    std::vector<pio_event> events_of(uint64_t slot) const {
        std::vector<pio_event> out;
        for (const pio_event &e : events)
            if (e.slot == slot) out.push_back(e);
        return out;
    }

private:
    template <uint64_t slot>
    void hook() {
        pio->callbacks[slot] = [](module_data *arg) { static_cast<Pio *>(arg->private_data)->seen(slot); };
        pio->callback_args[slot] = &listener;
    }

    void seen(uint64_t slot) {
        switch (slot) {
            case z80pio_cb_a_rdy_data_out: events.push_back({slot, rdy(A), pins(A)}); break;
            case z80pio_cb_b_rdy_data_out: events.push_back({slot, rdy(B), pins(B)}); break;
            case z80pio_cb_ieo_out: events.push_back({slot, cell[z80pio_pin8_ieo], 0}); break;
            case z80pio_cb_int_out:
                cpu_int = true;
                ++int_raises;
                events.push_back({slot, 0, 0});
                break;
            default:
                cpu_int = false;
                events.push_back({slot, 0, 0});
                break;
        }
    }
};

inline bool operator==(const pio_event &x, const pio_event &y) {
    return x.slot == y.slot && x.rdy == y.rdy && x.data == y.data;
}

inline std::ostream &operator<<(std::ostream &os, const pio_event &e) {
    return os << "{slot " << e.slot << ", rdy " << int(e.rdy) << ", data 0x" << std::hex << int(e.data) << std::dec
              << "}";
}
