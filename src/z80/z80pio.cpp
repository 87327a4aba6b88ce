// PIO module record, lifecycle and state summary.
#include <cstdio>
#include <cstdlib>

#include "z80/z80pio_internal.h"

using namespace z80pio_detail;

// Sets up and tears down one PIO module record and prints its state as text. Allocation sizes the
// pin, handler and callback tables; init then fills the handlers and allocates the private state,
// and go resets both ports through the pins, so the pins must be wired by then. After that the
// handlers do the work, and the summary only reads the ports. Removal frees the private state
// before the record.
module_data *z80pio_alloc(const char *name) {
    return gen_module_data(name, 0, 0, 0, 0, 0, 0, z80pio_num_pins8, 0, 0, z80pio_num_handlers,
                           z80pio_num_callbacks);
}

int z80pio_init(module_data *record) {
    // The position in this table is the handler number, so the order must follow
    // z80pio_handler_slot: entry 9, for example, is port A's strobe. A forgotten entry would still
    // compile and leave a null pointer at the end.
    static constexpr module_fn handlers[z80pio_num_handlers] = {
        z80pio_reset,         z80pio_data_wr_A,      z80pio_ctrl_wr_A, z80pio_data_wr_B, z80pio_ctrl_wr_B,
        z80pio_data_rd_A,     z80pio_ctrl_rd_A,      z80pio_data_rd_B, z80pio_ctrl_rd_B, z80pio_a_strb_data_in,
        z80pio_b_strb_data_in, z80pio_iei_in,        z80pio_ack_int,   z80pio_reti_signal};
    if (record == nullptr) return 1;
    for (uint64_t slot = 0; slot < z80pio_num_handlers; ++slot) record->handlers[slot] = handlers[slot];
    // Zeroed state means mode 0, idle sides and INT not held. A second init keeps the state that
    // is already there.
    if (record->private_data == nullptr) record->private_data = std::calloc(1, sizeof(pio_state));
    return record->private_data == nullptr ? 1 : 0;
}

void z80pio_go(module_data *record) {
    z80pio_reset(record);
    z80pio_port *ports = z80pio_ports(record);
    // Reset leaves the vectors alone, so they are cleared here at the start; a later reset keeps
    // what the CPU programmed.
    ports[port_a].vector = 0;
    ports[port_b].vector = 0;
}

void z80pio_stop(module_data *) {}

void z80pio_remove(module_data *record) {
    if (record == nullptr) return;
    std::free(record->private_data);
    record->private_data = nullptr;
    free_module_record(record);
}

void z80pio_cycle(module_data *, uint16_t, uint8_t, int) {}

z80pio_port *z80pio_ports(module_data *record) {
    return record->private_data == nullptr ? nullptr : state(record).port;
}

namespace {

const char *mode_name(uint8_t mode) {
    switch (mode) {
        case 0x00: return "0 output";
        case 0x40: return "1 input";
        case 0x80: return "2 bidir";
        default: return "3 bit";
    }
}

const char *side_name(uint8_t side_state) {
    // Indexed by z80pio_side_state, so the order must match it: 3 is pio_int_requested.
    static const char *const names[] = {"idle",      "armed",      "due inhib", "requested",
                                        "req inhib", "in service", "serv inhib"};
    return side_state < 7 ? names[side_state] : "?";
}

const char *pending_word(const z80pio_port &port) {
    if (port.expect_dir) return "Pend reg ctrl word";
    if (port.expect_mask) return "Pend mask ctrl word";
    return "Normal";
}

// Appends to a fixed buffer; the summary's size is bounded by its fixed rows.
struct text {
    char *buffer;
    size_t size;
    size_t used = 0;
    void add(const char *label, const char *a, const char *b) {
        // snprintf returns the length it wanted to write, so after a cut row used can exceed size;
        // without this test size - used would wrap to a huge value.
        if (used >= size) return;
        const int n = std::snprintf(buffer + used, size - used, "%-20s %-20s %s\n", label, a, b);
        if (n > 0) used += static_cast<size_t>(n);
    }
    void line(const char *words) {
        if (used >= size) return;
        const int n = std::snprintf(buffer + used, size - used, "%s\n", words);
        if (n > 0) used += static_cast<size_t>(n);
    }
    void add_hex(const char *label, unsigned a, unsigned b) {
        char ta[8], tb[8];
        std::snprintf(ta, sizeof ta, "0x%02X", a & 0xFF);
        std::snprintf(tb, sizeof tb, "0x%02X", b & 0xFF);
        add(label, ta, tb);
    }
};

}  // namespace

// The caller owns the returned buffer, which comes from malloc, and gets null if that fails. A
// null record or one without private state yields the title line alone.
char *z80pio_getinf(module_data *record) {
    constexpr size_t size = 2048;
    char *buffer = static_cast<char *>(std::malloc(size));
    if (buffer == nullptr) return nullptr;
    buffer[0] = 0;
    text out{buffer, size};
    out.line("Z80 PIO State Summary");
    const z80pio_port *ports = record == nullptr ? nullptr : z80pio_ports(record);
    if (ports == nullptr) return buffer;
    const z80pio_port &a = ports[port_a];
    const z80pio_port &b = ports[port_b];
    out.add("", "Port A", "Port B");
    out.add("Mode", mode_name(a.mode), mode_name(b.mode));
    out.add_hex("Output register", a.out_reg, b.out_reg);
    out.add_hex("Input register", a.in_reg, b.in_reg);
    out.add_hex("Vector", a.vector, b.vector);
    out.add_hex("Interrupt mask", a.int_mask, b.int_mask);
    out.add("Interrupt logic", (a.int_ctrl & 0x40) ? "AND" : "OR", (b.int_ctrl & 0x40) ? "AND" : "OR");
    out.add("Interrupt level", (a.int_ctrl & 0x20) ? "HIGH" : "LOW", (b.int_ctrl & 0x20) ? "HIGH" : "LOW");
    out.add("Interrupts", (a.int_ctrl & 0x80) ? "enabled" : "disabled", (b.int_ctrl & 0x80) ? "enabled" : "disabled");
    out.add_hex("Direction", a.io_dir, b.io_dir);
    out.add("Output side", side_name(a.out_state), side_name(b.out_state));
    out.add("Input side", side_name(a.in_state), side_name(b.in_state));
    // While port A is in mode 2, port B's phase counts the BSTB handshake of A's input side.
    out.add_hex("Strobe phase", a.strobe_phase, b.strobe_phase);
    out.add("Control word", pending_word(a), pending_word(b));
    out.add_hex("Pins", *record->pins8[z80pio_pin8_a_data], *record->pins8[z80pio_pin8_b_data]);
    out.add_hex("Ready", *record->pins8[z80pio_pin8_a_rdy], *record->pins8[z80pio_pin8_b_rdy]);
    return buffer;
}
