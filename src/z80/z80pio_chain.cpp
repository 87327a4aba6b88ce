// PIO interrupt daisy chain: requests, inhibition in the order port A,
// port B, IEO; acknowledge with a vector; release by RETI.
//
// Priority, highest first: A output, A input, B output, B input. An
// acknowledge takes only the highest requesting side and a RETI ends only
// the highest side in service; lower requests wait for that RETI. The
// CPU's INT is asserted while some side requests with no higher side in
// service, and released when none does, so no request is lost and no
// interrupt is taken without one.
#include "z80/z80pio_internal.h"

namespace z80pio_detail {
namespace {

struct source {
    int port;
    int which;
};

constexpr source by_priority[4] = {
    {port_a, side_out}, {port_a, side_in}, {port_b, side_out}, {port_b, side_in}};

void write_ieo(module_data *record, uint8_t level) {
    pin(record, z80pio_pin8_ieo) = level;
    fire_callback(record, z80pio_cb_ieo_out);
}

bool is_quiet(uint8_t side_state) { return side_state == pio_idle || side_state == pio_armed; }

// Port A neither holds nor waits for a request or service, and IEI lets it run.
bool a_is_free(const pio_state &st) {
    const z80pio_port &a = st.port[port_a];
    return !a.inhibited && is_quiet(a.out_state) && is_quiet(a.in_state);
}

// In mode 2 the input side of port A interrupts with port B's vector.
uint8_t vector_of(const pio_state &st, source src) {
    if (src.port == port_a && src.which == side_in && st.port[port_a].mode == mode_bidir) return st.port[port_b].vector;
    return st.port[src.port].vector;
}

// Inhibits one side; false when it was inhibited already.
bool inhibit_side(uint8_t &s) {
    switch (s) {
        case pio_int_requested: s = pio_int_requested_inhibited; return true;
        case pio_int_in_service: s = pio_int_in_service_inhibited; return true;
        case pio_int_due_inhibited:
        case pio_int_requested_inhibited:
        case pio_int_in_service_inhibited: return false;
        default: return true;
    }
}

// Ends one side's inhibition: a due request is made, a request or service goes on.
void uninhibit_side(pio_state &st, uint8_t &s) {
    switch (s) {
        case pio_int_due_inhibited:
            s = pio_int_requested;
            st.raise_pending = 1;
            break;
        case pio_int_requested_inhibited: s = pio_int_requested; break;
        case pio_int_in_service_inhibited: s = pio_int_in_service; break;
        default: break;
    }
}

bool line_level(const pio_state &st) {
    for (source src : by_priority) {
        const uint8_t s = side(st.port[src.port], src.which);
        if (s == pio_int_requested) return true;
        if (s == pio_int_in_service || s == pio_int_in_service_inhibited) return false;
    }
    return false;
}

}  // namespace

void request(module_data *record, int p, int which) {
    pio_state &st = state(record);
    uint8_t &s = side(st.port[p], which);
    if (st.port[p].inhibited) {
        s = pio_int_due_inhibited;
        return;
    }
    if (p == port_a) {
        inhibit_from_a(record);
    } else {
        write_ieo(record, 1);
    }
    s = pio_int_requested;
    st.raise_pending = 1;
}

void inhibit_from_a(module_data *record) {
    z80pio_port &b = state(record).port[port_b];
    b.inhibited = 1;
    for (int which : {side_out, side_in}) {
        // A side that was already inhibited had blocked the chain below before.
        if (inhibit_side(side(b, which))) write_ieo(record, 1);
    }
}

void release_from_a(module_data *record) {
    pio_state &st = state(record);
    z80pio_port &b = st.port[port_b];
    b.inhibited = 0;
    for (int which : {side_out, side_in}) {
        uint8_t &s = side(b, which);
        if (is_quiet(s)) {
            // The chain below stays blocked while B's other side requests or is served.
            write_ieo(record, is_quiet(side(b, which == side_out ? side_in : side_out)) ? 0 : 1);
        } else {
            uninhibit_side(st, s);
        }
    }
}

void evaluate_iei(module_data *record) {
    pio_state &st = state(record);
    z80pio_port &a = st.port[port_a];
    const bool from_above = pin(record, z80pio_pin8_iei) != 0;
    a.inhibited = from_above ? 1 : 0;
    for (int which : {side_out, side_in}) {
        uint8_t &s = side(a, which);
        if (from_above) {
            // A side already inhibited found port B inhibited too.
            if (inhibit_side(s)) inhibit_from_a(record);
        } else if (is_quiet(s)) {
            // Port B stays inhibited while the other side of A still holds it.
            if (a_is_free(st)) release_from_a(record);
        } else {
            if (s == pio_int_due_inhibited) inhibit_from_a(record);
            uninhibit_side(st, s);
        }
    }
}

void update_int_line(module_data *record) {
    pio_state &st = state(record);
    const bool level = line_level(st);
    if (level && (st.raise_pending || !st.int_line)) {
        st.int_line = 1;
        fire_callback(record, z80pio_cb_int_out);
    } else if (!level && st.int_line) {
        st.int_line = 0;
        fire_callback(record, z80pio_cb_int_release_out);
    }
    st.raise_pending = 0;
}

void finish(module_data *record) {
    pio_state &st = state(record);
    // A request or service of port A withdrawn by a set-up must not leave port B blocked.
    if (st.port[port_b].inhibited && a_is_free(st)) release_from_a(record);
    update_int_line(record);
}

}  // namespace z80pio_detail

using namespace z80pio_detail;

void z80pio_iei_in(module_data *record) {
    evaluate_iei(record);
    finish(record);
}

void z80pio_ack_int(module_data *record) {
    pio_state &st = state(record);
    uint8_t &vector_pin = pin(record, z80pio_pin8_ack_int_out);
    vector_pin = 0;
    for (source src : by_priority) {
        uint8_t &s = side(st.port[src.port], src.which);
        if (s != pio_int_requested) continue;
        vector_pin = vector_of(st, src);
        s = pio_int_in_service;
        break;
    }
    finish(record);
}

void z80pio_reti_signal(module_data *record) {
    pio_state &st = state(record);
    for (source src : by_priority) {
        uint8_t &s = side(st.port[src.port], src.which);
        if (s != pio_int_in_service) continue;
        s = pio_idle;
        if (src.port == port_b) {
            write_ieo(record, 0);
        } else if (a_is_free(st)) {
            release_from_a(record);
        }
        break;
    }
    finish(record);
}

void z80pio_inhibit_int_from_a(module_data *record) {
    inhibit_from_a(record);
    update_int_line(record);
}

void z80pio_uninhibit_int_from_a(module_data *record) {
    release_from_a(record);
    update_int_line(record);
}

void z80pio_inhibit_int_from_b(module_data *record) { write_ieo(record, 1); }

void z80pio_uninhibit_int_from_b(module_data *record) { write_ieo(record, 0); }
