// PIO ports: control words, the four modes with their handshakes, data
// accesses, strobes, the bit-mode interrupt test and reset.
#include "z80/z80pio_internal.h"

namespace z80pio_detail {
namespace {

// Runs the two ports: control words choose a mode, set-ups or CPU data accesses arm a side, and
// strobes complete the handshake, after which the side either raises an interrupt request or goes
// quiet. Mode 3 has no handshake; there a strobe call samples the pins and tests them for an
// interrupt. In mode 2 port A also uses port B's ready line, strobe and strobe phase for its input
// half. Set-ups clear side states and can withdraw a request, so handlers that may change them end
// with finish(), which settles the chain and INT line.
void notify(module_data *record, int p) { fire_callback(record, slots[p].notify); }

void set_rdy(module_data *record, int p, uint8_t level) { pin(record, slots[p].rdy) = level; }

// The quiet state that every set-up starts from.
void enter_mode(z80pio_port &port, uint8_t mode) {
    port.strobe_phase = 0;
    port.mode = mode;
    // This also drops a request or service in progress on either side. The inhibited flag stays,
    // since it belongs to the chain.
    port.out_state = pio_idle;
    port.in_state = pio_idle;
}

// Common head of the bidirectional set-ups: A quiet in mode 2, ARDY 0, BRDY 1.
void bidir_quiet(module_data *record) {
    pio_state &st = state(record);
    // The input half counts BSTB in port B's phase, so a half-finished strobe there must be
    // forgotten too.
    st.port[port_b].strobe_phase = 0;
    enter_mode(st.port[port_a], mode_bidir);
    set_rdy(record, port_a, 0);
    notify(record, port_a);
    set_rdy(record, port_b, 1);
    notify(record, port_b);
}

// A CPU access in mode 2 arms one side of port A: the output side with ARDY 1,
// the input side with BRDY 0.
void bidir_arm(module_data *record, int rdy_port, uint8_t rdy_level, uint8_t &armed_side) {
    // Going quiet first clears both sides, so just one half is armed after a CPU access. It must
    // come before the arming, because armed_side refers to one of the states it clears.
    bidir_quiet(record);
    set_rdy(record, rdy_port, rdy_level);
    armed_side = pio_armed;
    notify(record, rdy_port);
}

// Bit mode: input bits from `inputs`, output bits kept from out_reg.
uint8_t merge(const z80pio_port &port, uint8_t outputs, uint8_t inputs) {
    // With io_dir 0xF0, outputs 0x5A and inputs 0xC3, the low half gives 0x0A and the high half
    // 0xC0, so the result is 0xCA.
    return static_cast<uint8_t>((outputs & ~port.io_dir) | (inputs & port.io_dir));
}

enum strobe_event { strobe_none, strobe_fell, strobe_completed };

// A handshake completes on a strobe of exactly 0 and then exactly 1.
strobe_event strobe_step(uint8_t &phase, uint8_t strobe) {
    // Levels 1, 0, 0, 1 from phase 0 give none, fell, none, completed. Holding a level therefore
    // counts once, and a value other than 0 or 1 changes nothing.
    if (phase == 0 && strobe == 0) {
        phase = 1;
        return strobe_fell;
    }
    if (phase == 1 && strobe == 1) {
        phase = 0;
        return strobe_completed;
    }
    return strobe_none;
}

void setup_current_mode(module_data *record, int p) {
    switch (state(record).port[p].mode) {
        case mode_output: setup_output(record, p); break;
        case mode_input: setup_input(record, p); break;
        case mode_bidir:
            if (p == port_a) setup_bidir(record);
            break;
        default: setup_bit(record, p); break;
    }
}

// While port A is in mode 2, its input half uses port B's vector and handshake lines, so port B's
// bit test is held back.
bool bit_test_allowed(module_data *record, int p) {
    return p == port_a || state(record).port[port_a].mode != mode_bidir;
}

void mode_word(module_data *record, int p, uint8_t byte) {
    z80pio_port &port = state(record).port[p];
    port.mode = byte & 0xC0;
    switch (port.mode) {
        case mode_output: setup_output(record, p); break;
        case mode_input: setup_input(record, p); break;
        case mode_bidir:
            if (p == port_a) setup_bidir(record);
            break;
        default:
            // The set-up comes first because it clears in_state, which would wipe out a request
            // made by the test. The test still uses the old direction, as the new one arrives with
            // the next control word.
            setup_bit(record, p);
            if ((port.int_ctrl & int_enable) && bit_test_allowed(record, p)) bit_int_test(record, p);
            port.expect_dir = 1;
            break;
    }
}

void control_write(module_data *record, int p) {
    z80pio_port &port = state(record).port[p];
    const uint8_t byte = pin(record, slots[p].ctrl_wr_in);
    // An awaited direction or mask word is taken whole, before any decoding; a direction of 0x0F
    // would otherwise pass for a mode word.
    if (port.expect_dir) {
        port.expect_dir = 0;
        port.io_dir = byte;
        return;
    }
    if (port.expect_mask) {
        port.expect_mask = 0;
        port.int_mask = byte;
        // Repeats the set-up, so a request raised under the old mask is withdrawn and the
        // handshake state starts afresh.
        setup_current_mode(record, p);
        return;
    }
    if ((byte & 0x01) == 0) {
        port.vector = byte;
        return;
    }
    switch (byte & 0x0F) {
        case 0x0F: mode_word(record, p, byte); break;
        case 0x07:
            // For 0xB7 this stores 0xA0, which is enabled, OR and HIGH, and bit 4 announces a mask
            // word. expect_mask then holds 0x10, not 1, so test it only for non-zero.
            port.int_ctrl = byte & 0xE0;
            port.expect_mask = byte & 0x10;
            break;
        case 0x03: port.int_ctrl = static_cast<uint8_t>((port.int_ctrl & 0x7F) | (byte & 0x80)); break;
        default: break;
    }
}

void data_write(module_data *record, int p) {
    z80pio_port &port = state(record).port[p];
    const uint8_t byte = pin(record, slots[p].data_wr_in);
    switch (port.mode) {
        case mode_output:
            port.out_reg = byte;
            // The set-up leaves RDY 0 and the side idle, so raising RDY and arming must come after
            // it. Arming precedes notify() so that a strobe sent from inside the callback is
            // accepted.
            setup_output(record, p);
            set_rdy(record, p, 1);
            pin(record, slots[p].data) = port.out_reg;
            port.out_state = pio_armed;
            port.strobe_phase = 0;
            notify(record, p);
            break;
        case mode_input: port.out_reg = byte; break;
        case mode_bidir:
            port.out_reg = byte;
            if (p != port_a) break;
            bidir_arm(record, port_a, 1, port.out_state);
            break;
        default:
            port.out_reg = merge(port, byte, port.in_reg);
            port.in_reg = port.out_reg;
            setup_bit(record, p);
            break;
    }
}

void data_read(module_data *record, int p) {
    z80pio_port &port = state(record).port[p];
    uint8_t &result = pin(record, slots[p].data_rd_out);
    switch (port.mode) {
        case mode_output: result = port.out_reg; break;
        case mode_input:
            result = port.in_reg;
            // Reading re-arms the input side, which ignores strobes once a byte is latched.
            setup_input(record, p);
            break;
        case mode_bidir:
            if (p != port_a) break;
            result = port.in_reg;
            bidir_arm(record, port_b, 0, port.in_state);
            break;
        default:
            result = port.out_reg;
            setup_bit(record, p);
            break;
    }
}

void control_read(module_data *record, int p) { pin(record, slots[p].ctrl_rd_out) = 0; }

// A strobe on a port in mode 0, 1 or 3, with the port's own pins.
void own_strobe(module_data *record, int p) {
    z80pio_port &port = state(record).port[p];
    const uint8_t strobe = pin(record, slots[p].strb);
    uint8_t &pins = pin(record, slots[p].data);
    switch (port.mode) {
        case mode_output:
            // In this mode only a data write arms the side, so a strobe with no new byte is
            // ignored.
            if (port.out_state != pio_armed) return;
            set_rdy(record, p, 1);
            pins = port.out_reg;
            if (strobe_step(port.strobe_phase, strobe) != strobe_completed) return;
            set_rdy(record, p, 0);
            notify(record, p);
            if (port.int_ctrl & int_enable) {
                request(record, p, side_out);
            } else {
                setup_output(record, p);
            }
            return;
        case mode_input:
            if (port.in_state != pio_armed) return;
            set_rdy(record, p, 0);
            if (strobe_step(port.strobe_phase, strobe) != strobe_completed) return;
            port.in_reg = pins;
            set_rdy(record, p, 1);
            notify(record, p);
            if (port.int_ctrl & int_enable) {
                request(record, p, side_in);
            } else {
                // Data latched: no further strobe until the CPU reads it.
                enter_mode(port, mode_input);
                set_rdy(record, p, 1);
                notify(record, p);
            }
            return;
        case mode_bit:
            // The strobe level is not used in this mode. Input bits come from the pins, output
            // bits stay as they were in out_reg, and both registers end up holding the merged
            // byte.
            port.in_reg = pins;
            port.out_reg = merge(port, port.out_reg, port.in_reg);
            port.in_reg = port.out_reg;
            if (bit_test_allowed(record, p)) bit_int_test(record, p);
            return;
        default: return;
    }
}

// Port A in mode 2, output half, on ASTB: the pins carry out_reg from the falling edge on.
void bidir_output_strobe(module_data *record) {
    z80pio_port &a = state(record).port[port_a];
    if (a.out_state != pio_armed) return;
    set_rdy(record, port_a, 1);
    switch (strobe_step(a.strobe_phase, pin(record, z80pio_pin8_a_strb))) {
        case strobe_fell:
            pin(record, z80pio_pin8_a_data) = a.out_reg;
            notify(record, port_a);
            break;
        case strobe_completed:
            set_rdy(record, port_a, 0);
            notify(record, port_a);
            if (a.int_ctrl & int_enable) {
                request(record, port_a, side_out);
            } else {
                bidir_quiet(record);
            }
            break;
        default: break;
    }
}

// Port A in mode 2, input half, on BSTB with BRDY and port B's strobe phase.
void bidir_input_strobe(module_data *record) {
    pio_state &st = state(record);
    z80pio_port &a = st.port[port_a];
    if (a.in_state != pio_armed) return;
    set_rdy(record, port_b, 0);
    if (strobe_step(st.port[port_b].strobe_phase, pin(record, z80pio_pin8_b_strb)) != strobe_completed) return;
    a.in_reg = pin(record, z80pio_pin8_a_data);
    set_rdy(record, port_b, 1);
    notify(record, port_b);
    if (a.int_ctrl & int_enable) {
        request(record, port_a, side_in);
    } else {
        bidir_quiet(record);
    }
}

}  // namespace

void setup_output(module_data *record, int p) {
    z80pio_port &port = state(record).port[p];
    enter_mode(port, mode_output);
    set_rdy(record, p, 0);
    pin(record, slots[p].data) = port.out_reg;
    notify(record, p);
}

void setup_input(module_data *record, int p) {
    z80pio_port &port = state(record).port[p];
    enter_mode(port, mode_input);
    // RDY goes to 1 and then 0, with a callback for each level. The side is armed before the
    // second, so a strobe sent from inside that callback counts.
    set_rdy(record, p, 1);
    notify(record, p);
    set_rdy(record, p, 0);
    port.in_state = pio_armed;
    notify(record, p);
}

void setup_bidir(module_data *record) {
    bidir_quiet(record);
    set_rdy(record, port_b, 0);
    state(record).port[port_a].in_state = pio_armed;
}

void setup_bit(module_data *record, int p) {
    z80pio_port &port = state(record).port[p];
    enter_mode(port, mode_bit);
    set_rdy(record, p, 0);
    uint8_t &pins = pin(record, slots[p].data);
    pins = merge(port, port.out_reg, pins);
    notify(record, p);
}

void bit_int_test(module_data *record, int p) {
    const z80pio_port &port = state(record).port[p];
    if ((port.int_ctrl & int_enable) == 0) return;
    // With io_dir 0xFF, int_mask 0xF0 and pins 0x0E, the monitored bits are 0x0F and both flags
    // are true: OR fires at either level, AND at neither.
    const uint8_t monitored = port.io_dir & static_cast<uint8_t>(~port.int_mask);
    const uint8_t pins = pin(record, slots[p].data);
    const bool any_high = (pins & monitored) != 0;
    const bool any_low = (~pins & monitored) != 0;
    // With every bit masked, both flags are false and the AND conditions would hold on no bits at
    // all; this prevents that.
    const bool mask_open = port.int_mask != 0xFF;
    bool condition = false;
    switch (port.int_ctrl & 0x60) {
        case 0x00: condition = any_low; break;                  // OR, LOW
        case 0x20: condition = any_high; break;                 // OR, HIGH
        case 0x40: condition = mask_open && !any_high; break;   // AND, LOW
        default: condition = mask_open && !any_low; break;      // AND, HIGH
    }
    if (condition) request(record, p, side_in);
}

}  // namespace z80pio_detail

using namespace z80pio_detail;

void z80pio_reset(module_data *record) {
    pio_state &st = state(record);
    // The vectors and int_line survive a reset. Keeping int_line lets finish() see that INT is
    // still asserted and release it.
    for (z80pio_port &port : st.port) {
        port.out_reg = 0;
        port.in_reg = 0;
        port.io_dir = 0xFF;
        port.int_ctrl = 0;
        port.int_mask = 0;
        port.expect_dir = 0;
        port.expect_mask = 0;
        port.inhibited = 0;
    }
    for (int p : {port_a, port_b}) {
        // Mode 1 without arming: strobes latch nothing until a set-up or a CPU read arms the input
        // side.
        enter_mode(st.port[p], mode_input);
        set_rdy(record, p, 1);
        notify(record, p);
    }
    // The inhibited flags were just cleared, so IEI has to be read again to restore them and IEO.
    evaluate_iei(record);
    finish(record);
}

// The CPU-side handlers and the strobes, one body per operation for both ports.
#define Z80PIO_PORT_HANDLERS(P, index)                                               \
    void z80pio_data_wr_##P(module_data *record) { data_write(record, index); finish(record); } \
    void z80pio_ctrl_wr_##P(module_data *record) { control_write(record, index); finish(record); } \
    void z80pio_data_rd_##P(module_data *record) { data_read(record, index); finish(record); } \
    void z80pio_ctrl_rd_##P(module_data *record) { control_read(record, index); }
// A control read sets just its output pin to 0 and touches no side state, so it alone skips
// finish().
Z80PIO_PORT_HANDLERS(A, port_a)
Z80PIO_PORT_HANDLERS(B, port_b)
#undef Z80PIO_PORT_HANDLERS

void z80pio_a_strb_data_in(module_data *record) {
    if (state(record).port[port_a].mode == mode_bidir) {
        bidir_output_strobe(record);
    } else {
        own_strobe(record, port_a);
    }
    finish(record);
}

void z80pio_b_strb_data_in(module_data *record) {
    own_strobe(record, port_b);
    if (state(record).port[port_a].mode == mode_bidir) bidir_input_strobe(record);
    finish(record);
}

#define Z80PIO_SETUP(name, call)                 \
    void name(module_data *record) {             \
        call;                                    \
        finish(record);                          \
    }
// finish() matters here too: a set-up of port A can drop the request that kept port B inhibited.
Z80PIO_SETUP(z80pio_a_setup_0_mode, setup_output(record, port_a))
Z80PIO_SETUP(z80pio_a_setup_1_mode, setup_input(record, port_a))
Z80PIO_SETUP(z80pio_a_setup_2_mode, setup_bidir(record))
Z80PIO_SETUP(z80pio_a_setup_3_mode, setup_bit(record, port_a))
Z80PIO_SETUP(z80pio_b_setup_0_mode, setup_output(record, port_b))
Z80PIO_SETUP(z80pio_b_setup_1_mode, setup_input(record, port_b))
Z80PIO_SETUP(z80pio_b_setup_3_mode, setup_bit(record, port_b))
Z80PIO_SETUP(z80pio_a_mode_3_int_gen_test, bit_int_test(record, port_a))
Z80PIO_SETUP(z80pio_b_mode_3_int_gen_test, bit_int_test(record, port_b))
#undef Z80PIO_SETUP
