// Shared between the PIO's source files only.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "z80/z80pio.h"

namespace z80pio_detail {

// private_data: the two port records first, so that it can be read as them.
struct pio_state {
    z80pio_port port[2];
    uint8_t int_line;       // the PIO holds the CPU's INT asserted
    uint8_t raise_pending;  // a request was made during the handler in progress
};

inline pio_state &state(module_data *record) { return *static_cast<pio_state *>(record->private_data); }

struct port_slots {
    uint64_t rdy, strb, data, data_wr_in, ctrl_wr_in, data_rd_out, ctrl_rd_out, notify;
};

inline constexpr port_slots slots[2] = {
    {z80pio_pin8_a_rdy, z80pio_pin8_a_strb, z80pio_pin8_a_data, z80pio_pin8_data_wr_a_in,
     z80pio_pin8_ctrl_wr_a_in, z80pio_pin8_data_rd_a_out, z80pio_pin8_ctrl_rd_a_out, z80pio_cb_a_rdy_data_out},
    {z80pio_pin8_b_rdy, z80pio_pin8_b_strb, z80pio_pin8_b_data, z80pio_pin8_data_wr_b_in,
     z80pio_pin8_ctrl_wr_b_in, z80pio_pin8_data_rd_b_out, z80pio_pin8_ctrl_rd_b_out, z80pio_cb_b_rdy_data_out},
};

constexpr int port_a = z80pio_port_a;
constexpr int port_b = z80pio_port_b;
enum side_index { side_out, side_in };

constexpr uint8_t mode_output = 0x00;
constexpr uint8_t mode_input = 0x40;
constexpr uint8_t mode_bidir = 0x80;
constexpr uint8_t mode_bit = 0xC0;
constexpr uint8_t int_enable = 0x80;

inline uint8_t &pin(module_data *record, uint64_t slot) { return *record->pins8[slot]; }
inline uint8_t &side(z80pio_port &port, int which) { return which == side_in ? port.in_state : port.out_state; }
inline uint8_t side(const z80pio_port &port, int which) { return which == side_in ? port.in_state : port.out_state; }

// Port side (Z80 PIO ports, modes and handshakes).
void setup_output(module_data *record, int p);
void setup_input(module_data *record, int p);
void setup_bidir(module_data *record);
void setup_bit(module_data *record, int p);
void bit_int_test(module_data *record, int p);

// Interrupt chain.
void request(module_data *record, int p, int which);
void inhibit_from_a(module_data *record);
void release_from_a(module_data *record);
void evaluate_iei(module_data *record);
void update_int_line(module_data *record);
// Ends every handler: frees port B when port A no longer holds it, then
// brings the CPU's INT line in step with the side states.
void finish(module_data *record);

}  // namespace z80pio_detail
