// Z80 PIO: two 8-bit ports with four modes, strobe/ready handshakes and
// vectored interrupts in daisy-chain order (port A, port B, then IEO).
// The PIO is passive: it acts only when one of its handlers is called.
#pragma once

#include <cstdint>

#include "modules/modules.h"

enum z80pio_pin8_slot : uint64_t {
    z80pio_pin8_ieo,            // out: 1 inhibits the devices further down the chain
    z80pio_pin8_iei,            // in: non-zero inhibits the PIO from above
    z80pio_pin8_data_wr_a_in,
    z80pio_pin8_ctrl_wr_a_in,
    z80pio_pin8_data_wr_b_in,
    z80pio_pin8_ctrl_wr_b_in,
    z80pio_pin8_data_rd_a_out,
    z80pio_pin8_ctrl_rd_a_out,
    z80pio_pin8_data_rd_b_out,
    z80pio_pin8_ctrl_rd_b_out,
    z80pio_pin8_ack_int_out,    // the vector placed by an acknowledge
    z80pio_pin8_a_rdy,
    z80pio_pin8_a_strb,         // active low
    z80pio_pin8_a_data,
    z80pio_pin8_b_rdy,
    z80pio_pin8_b_strb,         // active low
    z80pio_pin8_b_data,
    z80pio_num_pins8
};

enum z80pio_handler_slot : uint64_t {
    z80pio_hnd_reset,
    z80pio_hnd_data_wr_a,
    z80pio_hnd_ctrl_wr_a,
    z80pio_hnd_data_wr_b,
    z80pio_hnd_ctrl_wr_b,
    z80pio_hnd_data_rd_a,
    z80pio_hnd_ctrl_rd_a,
    z80pio_hnd_data_rd_b,
    z80pio_hnd_ctrl_rd_b,
    z80pio_hnd_a_strb_data_in,
    z80pio_hnd_b_strb_data_in,
    z80pio_hnd_iei_in,
    z80pio_hnd_ack_int,
    z80pio_hnd_reti_signal,
    z80pio_num_handlers
};

enum z80pio_callback_slot : uint64_t {
    z80pio_cb_a_rdy_data_out,   // port A's ARDY or pins changed
    z80pio_cb_b_rdy_data_out,   // port B's BRDY or pins changed
    z80pio_cb_ieo_out,          // IEO written
    z80pio_cb_int_out,          // interrupt request: assert the CPU's INT
    z80pio_cb_int_release_out,  // no side is requesting any more: release the CPU's INT
    z80pio_num_callbacks
};

// Interrupt state of one side (output or input) of a port.
enum z80pio_side_state : uint8_t {
    pio_idle,
    pio_armed,                     // handshake waiting for a strobe
    pio_int_due_inhibited,         // due while inhibited; requested on release
    pio_int_requested,
    pio_int_requested_inhibited,
    pio_int_in_service,            // acknowledged, until RETI
    pio_int_in_service_inhibited
};

struct z80pio_port {
    uint8_t out_reg;       // in bit mode the merged byte
    uint8_t in_reg;        // in bit mode a copy of the merged byte
    uint8_t mode;          // 0x00 output, 0x40 input, 0x80 bidirectional, 0xC0 bit control
    uint8_t vector;
    uint8_t io_dir;        // bit set = input (bit mode)
    uint8_t int_ctrl;      // bit 7 enable, bit 6 AND (else OR), bit 5 HIGH (else LOW)
    uint8_t int_mask;      // bit set = not monitored (bit mode)
    uint8_t expect_dir;    // the next control word is the direction word
    uint8_t expect_mask;   // the next control word is the mask word
    uint8_t inhibited;     // A: by IEI; B: by port A
    uint8_t out_state;     // z80pio_side_state
    uint8_t in_state;      // z80pio_side_state
    uint8_t strobe_phase;  // 0 waiting for the strobe to go low, 1 waiting for its release
};

enum z80pio_port_index { z80pio_port_a, z80pio_port_b };

MODULE_DECLARE_LIFECYCLE(z80pio)

// The two port records, port A then port B (null before init).
z80pio_port *z80pio_ports(module_data *record);

// Handlers, in slot order.
void z80pio_reset(module_data *record);
void z80pio_data_wr_A(module_data *record);
void z80pio_ctrl_wr_A(module_data *record);
void z80pio_data_wr_B(module_data *record);
void z80pio_ctrl_wr_B(module_data *record);
void z80pio_data_rd_A(module_data *record);
void z80pio_ctrl_rd_A(module_data *record);
void z80pio_data_rd_B(module_data *record);
void z80pio_ctrl_rd_B(module_data *record);
void z80pio_a_strb_data_in(module_data *record);
void z80pio_b_strb_data_in(module_data *record);
void z80pio_iei_in(module_data *record);
void z80pio_ack_int(module_data *record);
void z80pio_reti_signal(module_data *record);

// Set-ups and chain steps on their own; the netlist wires none of them.
void z80pio_a_setup_0_mode(module_data *record);
void z80pio_a_setup_1_mode(module_data *record);
void z80pio_a_setup_2_mode(module_data *record);
void z80pio_a_setup_3_mode(module_data *record);
void z80pio_b_setup_0_mode(module_data *record);
void z80pio_b_setup_1_mode(module_data *record);
void z80pio_b_setup_3_mode(module_data *record);
void z80pio_inhibit_int_from_a(module_data *record);
void z80pio_uninhibit_int_from_a(module_data *record);
void z80pio_inhibit_int_from_b(module_data *record);
void z80pio_uninhibit_int_from_b(module_data *record);
void z80pio_a_mode_3_int_gen_test(module_data *record);
void z80pio_b_mode_3_int_gen_test(module_data *record);
