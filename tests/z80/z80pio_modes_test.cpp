// PIO ports: control words, the four modes and their handshakes, reset.
#include <cstdlib>
#include <cstring>
#include <string>

#include "param_names.h"
#include "z80pio_fixture.h"

namespace {

// Drives the PIO through its handlers with control words, data and strobes, then checks the port
// records, the pin cells and the recorded callbacks in order. State builds up within a test, so
// each step starts from what the earlier ones left armed or pending. Events from earlier steps are
// dropped with forget() wherever a whole event list is compared. Parameterised suites repeat one
// body for both ports, for the bit-mode interrupt conditions and for the set-up functions called
// directly.
constexpr uint64_t notify_a = z80pio_cb_a_rdy_data_out;
constexpr uint64_t notify_b = z80pio_cb_b_rdy_data_out;

class PioPort : public Pio, public ::testing::WithParamInterface<int> {
protected:
    int p() const { return GetParam(); }
    uint64_t notify() const { return p() == A ? notify_a : notify_b; }
};

TEST_P(PioPort, OutputWriteShowsReadyLowThenHighAndStrobeCompletesIt) {
    ctrl(p(), {0x0F});
    EXPECT_EQ(port(p()).mode, 0x00);
    forget();

    write(p(), 0x3C);
    // A recorded event holds RDY and the pins as they were during the callback, so the pair shows
    // that 0x3C is already on the pins while RDY is still low.
    EXPECT_EQ(events_of(notify()), (std::vector<pio_event>{{notify(), 0, 0x3C}, {notify(), 1, 0x3C}}));
    EXPECT_EQ(port(p()).out_state, pio_armed);

    forget();
    strobe(p(), 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(port(p()).strobe_phase, 1);
    strobe(p(), 1);
    // The handshake's end, then the output set-up (interrupts are off).
    EXPECT_EQ(events, (std::vector<pio_event>{{notify(), 0, 0x3C}, {notify(), 0, 0x3C}}));
    EXPECT_EQ(port(p()).out_state, pio_idle);
    EXPECT_EQ(int_raises, 0);

    forget();
    // The completed handshake left the output side idle, so this full pulse must go unnoticed
    // until another write arms it.
    pulse(p());
    EXPECT_TRUE(events.empty()) << "an unarmed output side takes no strobe";
}

TEST_P(PioPort, InputArmsOnReadAndKeepsTheFirstByteUntilRead) {
    // The top two bits of 0x4F select mode 1 and the low nibble 0xF marks a mode word. The word
    // itself arms the input, so no first read is needed here, unlike after a reset.
    ctrl(p(), {0x4F});
    EXPECT_EQ(rdy(p()), 0);
    EXPECT_EQ(port(p()).in_state, pio_armed);

    pulse(p(), 0x11);
    EXPECT_EQ(port(p()).in_reg, 0x11);
    EXPECT_EQ(rdy(p()), 1);

    pulse(p(), 0x22);
    EXPECT_EQ(port(p()).in_reg, 0x11) << "a second strobe before the read is ignored";

    forget();
    EXPECT_EQ(read(p()), 0x11);
    // The events carry the pin level 0x22, while the read returned the latched 0x11. RDY is still
    // 1 in the first notification and drops to 0 in the second, when the port is armed again.
    EXPECT_EQ(events, (std::vector<pio_event>{{notify(), 1, 0x22}, {notify(), 0, 0x22}}));
    pulse(p(), 0x33);
    EXPECT_EQ(read(p()), 0x33);
}

TEST_P(PioPort, StrobeCompletesOnlyOnExactlyZeroThenOne) {
    ctrl(p(), {0x4F});
    pins(p()) = 0x5A;
    // 0x80 is not a low level, and 0x01 has no low before it. The first 0x00 opens the strobe,
    // 0x02 does not complete it, and the last 0x00 leaves it open for the 1 that follows.
    for (uint8_t level : {0x80, 0x01, 0x00, 0x02, 0x00}) strobe(p(), level);
    EXPECT_EQ(port(p()).in_reg, 0x00);
    EXPECT_EQ(port(p()).strobe_phase, 1);
    strobe(p(), 1);
    EXPECT_EQ(port(p()).in_reg, 0x5A);
}

INSTANTIATE_TEST_SUITE_P(BothPorts, PioPort, ::testing::Values(z80pio_port_a, z80pio_port_b),
                         [](const auto &tested) { return tested.param == z80pio_port_a ? "A" : "B"; });

TEST_F(Pio, ResetKeepsTheVectorAndLeavesInputUnarmed) {
    // Each word is told apart by its low bits: 0x0F sets mode 0, 0x20 has bit 0 clear and is the
    // vector, and 0x87 enables interrupts with bit 4 clear, so no mask is awaited.
    ctrl(A, {0x0F, 0x20, 0x87});
    write(A, 0x55);
    // The 0x0F is taken as the direction here because it follows a mode 3 word, which gives reset
    // a non-default direction to undo.
    ctrl(B, {0xCF, 0x0F});
    forget();

    call(z80pio_hnd_reset);
    for (int p : {A, B}) {
        // The new local hides the fixture's port() already in its own initialiser, hence the
        // this->.
        const z80pio_port &port = this->port(p);
        EXPECT_EQ(port.mode, 0x40);
        EXPECT_EQ(port.out_reg, 0);
        EXPECT_EQ(port.io_dir, 0xFF);
        EXPECT_EQ(port.int_ctrl, 0);
        EXPECT_EQ(port.expect_dir, 0);
        EXPECT_EQ(port.out_state, pio_idle);
        EXPECT_EQ(port.in_state, pio_idle);
        EXPECT_EQ(rdy(p), 1);
    }
    EXPECT_EQ(port(A).vector, 0x20);
    EXPECT_EQ(events_of(notify_a).size(), 1u);
    EXPECT_EQ(events_of(notify_b).size(), 1u);

    forget();
    pulse(A, 0x5A);
    EXPECT_EQ(port(A).in_reg, 0);
    EXPECT_TRUE(events.empty()) << "after reset strobes wait for the first read";

    // Nothing was latched, so the read returns 0; its purpose is to arm the input for the next
    // pulse.
    EXPECT_EQ(read(A), 0);
    EXPECT_EQ(rdy(A), 0);
    pulse(A, 0x5A);
    EXPECT_EQ(port(A).in_reg, 0x5A);
    EXPECT_EQ(rdy(A), 1);

    z80pio_go(pio);
    EXPECT_EQ(port(A).vector, 0) << "power-on clears the vectors";
}

TEST_F(Pio, BidirectionalPortAHandshakesOnBothStrobes) {
    // A level unlike the byte written below, so the events show when the pins change.
    pins(A) = 0xEE;
    ctrl(A, {0x8F});
    EXPECT_EQ(port(A).mode, 0x80);
    EXPECT_EQ(port(A).in_state, pio_armed);
    EXPECT_EQ(rdy(B), 0);

    forget();
    write(A, 0x77);
    // The write raises port B's RDY, which serves port A's input half in this mode, and that half
    // goes idle while the output is pending. Port A's pins still show 0xEE throughout.
    EXPECT_EQ(events, (std::vector<pio_event>{{notify_a, 0, 0xEE}, {notify_b, 1, 0}, {notify_a, 1, 0xEE}}));
    EXPECT_EQ(port(A).out_state, pio_armed);
    EXPECT_EQ(port(A).in_state, pio_idle);

    strobe(A, 0);
    EXPECT_EQ(pins(A), 0x77) << "the pins carry the output only from the strobe's falling edge";
    forget();
    strobe(A, 1);
    EXPECT_EQ(events_of(notify_a).front(), (pio_event{notify_a, 0, 0x77}));
    EXPECT_EQ(port(A).out_state, pio_idle);

    EXPECT_EQ(read(A), 0x00);
    EXPECT_EQ(port(A).in_state, pio_armed);
    EXPECT_EQ(rdy(B), 0);
    // The pins still hold 0x77 from the output handshake, so that is what the input half latches.
    pulse(B, 0x00);  // BSTB strobes port A's input half; port B's own pins do not matter
    EXPECT_EQ(port(A).in_reg, 0x77) << "latched from port A's pins";
    pins(A) = 0x99;
    // The byte is discarded; the read is needed to arm the input half again before the next pulse.
    read(A);
    pulse(B);
    EXPECT_EQ(read(A), 0x99);
}

TEST_F(Pio, BitModeMergesInputsWithOutputs) {
    ctrl(A, {0xCF, 0x0E});
    EXPECT_EQ(port(A).io_dir, 0x0E) << "the word after a mode-3 word is the direction, bit 0 clear or not";
    EXPECT_EQ(port(A).vector, 0);

    ctrl(A, {0xCF, 0x0F});
    pins(A) = 0x05;
    // Mode 3 samples the pins on this call without a preceding low level.
    strobe(A, 1);
    EXPECT_EQ(port(A).in_reg, 0x05);

    forget();
    write(A, 0xFF);
    // Direction bits set to 1 are inputs: the low nibble keeps 0x05 and the high nibble takes 0xF0
    // from the written byte, giving 0xF5.
    EXPECT_EQ(pins(A), 0xF5) << "inputs keep their level, outputs take the written bits";
    EXPECT_EQ(events, (std::vector<pio_event>{{notify_a, 0, 0xF5}}));
    EXPECT_EQ(read(A), 0xF5);
}

struct bit_case {
    const char *what;
    uint8_t int_word;  // interrupt control word, mask follows
    uint8_t mask;
    uint8_t dir;
    uint8_t pins;
    bool requests;
};

std::ostream &operator<<(std::ostream &os, const bit_case &c) { return os << c.what; }

class PioBitInterrupt : public Pio, public ::testing::WithParamInterface<bit_case> {};

TEST_P(PioBitInterrupt, ConditionOnMonitoredPins) {
    const bit_case &c = GetParam();
    // The order matters: the direction must directly follow the mode 3 word, and the mask must
    // directly follow the interrupt word that announces it with bit 4.
    ctrl(B, {0x30, 0xCF, c.dir, c.int_word, c.mask});
    EXPECT_EQ(port(B).in_state, pio_idle);
    pins(B) = c.pins;
    strobe(B, 1);
    EXPECT_EQ(port(B).in_state == pio_int_requested, c.requests);
    EXPECT_EQ(cpu_int, c.requests);
    if (c.requests) {
        EXPECT_EQ(ack(), 0x30);
    }
}

// In the interrupt word, bit 7 enables, bit 6 selects AND over OR, bit 5 selects high over low,
// and bit 4 announces the mask. Mask bits set to 1 are not monitored, nor are outputs. For
// and_high_miss, mask 0xFC leaves bits 0 and 1; pins 0x02 raise just one of them, so there is no
// request. An empty AND depends on the cause: a mask of 0xFF gives no request, while an open mask
// with no input pins does.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PioBitInterrupt,
    ::testing::Values(bit_case{"or_low_hit", 0x97, 0xFE, 0xFF, 0xFE, true},
                      bit_case{"or_low_miss", 0x97, 0xFE, 0xFF, 0x01, false},
                      bit_case{"or_high_hit", 0xB7, 0xFE, 0xFF, 0x01, true},
                      bit_case{"or_high_miss", 0xB7, 0xFE, 0xFF, 0xFE, false},
                      bit_case{"and_low_hit", 0xD7, 0xFC, 0xFF, 0xFC, true},
                      bit_case{"and_low_miss", 0xD7, 0xFC, 0xFF, 0x01, false},
                      bit_case{"and_high_hit", 0xF7, 0xFC, 0xFF, 0x03, true},
                      bit_case{"and_high_miss", 0xF7, 0xFC, 0xFF, 0x02, false},
                      bit_case{"and_all_masked", 0xF7, 0xFF, 0xFF, 0xFF, false},
                      bit_case{"and_no_inputs", 0xD7, 0x00, 0x00, 0xFF, true},
                      bit_case{"outputs_not_monitored", 0x97, 0x00, 0x0F, 0x0F, false},
                      bit_case{"disabled", 0x17, 0xFE, 0xFF, 0x00, false}),
    [](const auto &tested) { return std::string(tested.param.what); });

TEST_F(Pio, InterruptControlWordTakesTheMaskInAnyMode) {
    ctrl(A, {0x0F});
    write(A, 0x42);
    forget();
    ctrl(A, {0xF7});
    // Bits 7 to 5 of 0xF7 are stored; the mask is still awaited, so nothing is notified yet.
    EXPECT_EQ(port(A).int_ctrl, 0xE0);
    EXPECT_TRUE(events.empty());
    ctrl(A, {0x0F});
    EXPECT_EQ(port(A).int_mask, 0x0F) << "taken as the mask, not as a mode word";
    EXPECT_EQ(events, (std::vector<pio_event>{{notify_a, 0, 0x42}})) << "the mask word reruns the output set-up";
    // The write above had armed the output, and rerunning the set-up drops that pending handshake.
    EXPECT_EQ(port(A).out_state, pio_idle);

    ctrl(A, {0x03});
    EXPECT_EQ(port(A).int_ctrl, 0x60) << "the enable word changes bit 7 only";
    ctrl(A, {0x83});
    EXPECT_EQ(port(A).int_ctrl, 0xE0);
    ctrl(A, {0xFE});
    EXPECT_EQ(port(A).vector, 0xFE);
}

TEST_F(Pio, IgnoredControlWordsAndControlReads) {
    ctrl(A, {0x0F});
    const z80pio_port before = port(A);
    forget();
    ctrl(A, {0x01, 0x05, 0x09, 0x0B, 0x0D});
    // Comparing the whole record catches a change in fields the test does not name.
    EXPECT_EQ(std::memcmp(&before, &port(A), sizeof before), 0);
    EXPECT_TRUE(events.empty());

    for (uint64_t slot : {z80pio_pin8_ctrl_rd_a_out, z80pio_pin8_ctrl_rd_b_out}) cell[slot] = 0xAA;
    call(z80pio_hnd_ctrl_rd_a);
    call(z80pio_hnd_ctrl_rd_b);
    EXPECT_EQ(cell[z80pio_pin8_ctrl_rd_a_out], 0);
    EXPECT_EQ(cell[z80pio_pin8_ctrl_rd_b_out], 0);
}

TEST_F(Pio, ModeTwoWordOnPortBStoresOnlyTheMode) {
    z80pio_port expected = port(B);
    expected.mode = 0x80;
    ctrl(B, {0x8F});
    EXPECT_EQ(std::memcmp(&expected, &port(B), sizeof expected), 0);
    EXPECT_TRUE(events.empty());

    // A marker in the output cell: it survives only if the read leaves the cell alone.
    cell[z80pio_pin8_data_rd_b_out] = 0xAA;
    write(B, 0x12);
    EXPECT_EQ(read(B), 0xAA) << "a read writes nothing";
    pulse(B, 0x34);
    EXPECT_EQ(port(B).out_reg, 0x12);
    EXPECT_EQ(port(B).in_reg, 0x00);
    EXPECT_TRUE(events.empty());
}

struct setup_case {
    const char *what;
    module_fn setup;
    int port;
    uint8_t mode;
    uint8_t in_state;
};

class PioSetUp : public Pio, public ::testing::WithParamInterface<setup_case> {};

TEST_P(PioSetUp, PutsAPortIntoItsModesQuietState) {
    const setup_case &c = GetParam();
    // Neither 0 nor 1, so the check below proves that the set-up wrote RDY itself.
    rdy(c.port) = 0xAA;
    c.setup(pio);
    EXPECT_EQ(port(c.port).mode, c.mode);
    EXPECT_EQ(rdy(c.port), 0);
    EXPECT_EQ(port(c.port).in_state, c.in_state);
    EXPECT_EQ(port(c.port).out_state, pio_idle);
}

// Pastes the side and mode into the names: SETUP(a, 1, ...) yields the label a_mode_1,
// z80pio_a_setup_1_mode and z80pio_port_a.
#define SETUP(side, mode, bits, in_state) \
    setup_case{#side "_mode_" #mode, z80pio_##side##_setup_##mode##_mode, z80pio_port_##side, bits, in_state}
INSTANTIATE_TEST_SUITE_P(Functions, PioSetUp,
                         ::testing::Values(SETUP(a, 0, 0x00, pio_idle), SETUP(a, 1, 0x40, pio_armed),
                                           SETUP(a, 2, 0x80, pio_armed), SETUP(a, 3, 0xC0, pio_idle),
                                           SETUP(b, 0, 0x00, pio_idle), SETUP(b, 1, 0x40, pio_armed),
                                           SETUP(b, 3, 0xC0, pio_idle)),
                         name_from_what());
#undef SETUP

TEST_F(Pio, RecordShapeAndSummary) {
    EXPECT_EQ(pio->num_pins8, 17u);
    EXPECT_EQ(pio->num_handlers, 14u);
    EXPECT_EQ(pio->is_clocked, 0);
    // Slot numbers are indices into the handler table, so this list must stay in the order of the
    // slot constants.
    const module_fn in_order[] = {z80pio_reset,          z80pio_data_wr_A,      z80pio_ctrl_wr_A, z80pio_data_wr_B,
                                  z80pio_ctrl_wr_B,      z80pio_data_rd_A,      z80pio_ctrl_rd_A, z80pio_data_rd_B,
                                  z80pio_ctrl_rd_B,      z80pio_a_strb_data_in, z80pio_b_strb_data_in,
                                  z80pio_iei_in,         z80pio_ack_int,        z80pio_reti_signal};
    for (uint64_t slot = 0; slot < z80pio_num_handlers; ++slot) EXPECT_EQ(pio->handlers[slot], in_order[slot]);

    // Leaves the direction word outstanding when the summary is taken.
    ctrl(B, {0xCF});
    char *text = z80pio_getinf(pio);
    ASSERT_NE(text, nullptr);
    const std::string summary(text);
    // The caller owns the returned text and frees it, which is why it is copied first.
    std::free(text);
    EXPECT_EQ(summary.rfind("Z80 PIO State Summary", 0), 0u);
    EXPECT_NE(summary.find("Pend reg ctrl word"), std::string::npos);

    // Removing a null module must simply return; getting past this call is the whole check.
    z80pio_remove(nullptr);
}

}  // namespace
