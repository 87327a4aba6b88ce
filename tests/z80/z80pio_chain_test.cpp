// PIO interrupt daisy chain: request, inhibition, acknowledge, RETI.
#include <string>

#include "param_names.h"
#include "z80pio_fixture.h"

namespace {

// Takes the two ports of a PIO through request, acknowledge and RETI, and checks the state of each
// side, the CPU's interrupt line and the IEO level. Port A ranks above port B, and a level of 1 on
// IEI or IEO inhibits whatever is further down. An event that comes while its port is inhibited is
// held as due, and a request or service that is overtaken later gets its own inhibited state; both
// go on when the inhibition ends. Tests program a port, pulse its strobe, then use ack(), which
// gives the vector, and reti(). IEO events carry their level in the rdy field.
uint8_t ieo_of(const std::vector<pio_event> &events, size_t i) { return events[i].rdy; }

TEST_F(Pio, OutputSidesInterruptWithTheirPortsVector) {
    for (int p : {A, B}) {
        const uint8_t vector = p == A ? 0x10 : 0x20;
        // An even word is the vector, 0x0F selects mode 0 (output) and 0x87 enables the interrupt
        // with no mask to follow.
        ctrl(p, {vector, 0x0F, 0x87});
        write(p, 0x01);
        pulse(p);
        EXPECT_EQ(port(p).out_state, pio_int_requested);
        EXPECT_TRUE(cpu_int);
        EXPECT_EQ(ack(), vector);
        EXPECT_EQ(port(p).out_state, pio_int_in_service);
        // Port A's service has to end before the loop reaches port B, which would otherwise be
        // inhibited.
        reti();
        EXPECT_EQ(port(p).out_state, pio_idle);
    }
}

TEST_F(Pio, PortBWaitsForTheRetiOfPortA) {
    arm_input_interrupt(A, 0x10);
    // 0xCF selects mode 3 and takes the next word as the direction mask, where a 1 is an input.
    // 0x97 enables the interrupt, active low, and takes the next word as the mask, where a 0 bit
    // is watched: 0xFE watches bit 0.
    ctrl(B, {0x20, 0xCF, 0x01, 0x97, 0xFE});  // bit 0 an input, interrupt while it is low
    pins(B) = 0x01;
    // Drops the events of the set-up, so that the IEO writes counted below come from port A's
    // request alone.
    forget();

    pulse(A, 0x42);
    EXPECT_EQ(port(A).in_state, pio_int_requested);
    EXPECT_TRUE(cpu_int);
    const auto ieo = events_of(z80pio_cb_ieo_out);
    ASSERT_EQ(ieo.size(), 2u) << "one IEO write per idle side of port B";
    EXPECT_EQ(ieo_of(ieo, 0), 1);
    EXPECT_EQ(port(B).inhibited, 1);

    pins(B) = 0x00;
    strobe(B, 1);
    EXPECT_EQ(port(B).in_state, pio_int_due_inhibited);
    EXPECT_EQ(ack(), 0x10);
    strobe(B, 1);
    EXPECT_EQ(port(B).in_state, pio_int_due_inhibited) << "still inhibited while A is in service";
    EXPECT_FALSE(cpu_int);

    // The RETI lifts the inhibition, and the due interrupt becomes a request with no further
    // strobe.
    reti();
    EXPECT_EQ(port(A).in_state, pio_idle);
    EXPECT_EQ(port(B).in_state, pio_int_requested);
    EXPECT_TRUE(cpu_int);
    EXPECT_EQ(ack(), 0x20);
    reti();
    EXPECT_EQ(port(B).in_state, pio_idle);
    EXPECT_EQ(cell[z80pio_pin8_ieo], 0);
}

// Port B asked first and was overtaken: its request must come back after A's RETI.
TEST_F(Pio, OvertakenRequestIsRaisedAgainAfterTheHigherRetI) {
    arm_input_interrupt(A, 0x10);
    arm_input_interrupt(B, 0x20);
    pulse(B, 0x22);
    // The order matters: B's request is already live when A overtakes it, so it ends as requested
    // and inhibited, not as merely due.
    pulse(A, 0x11);
    EXPECT_EQ(port(B).in_state, pio_int_requested_inhibited);

    EXPECT_EQ(ack(), 0x10);
    EXPECT_FALSE(cpu_int);
    reti();
    EXPECT_EQ(port(B).in_state, pio_int_requested);
    EXPECT_TRUE(cpu_int);
    EXPECT_EQ(ack(), 0x20);
}

TEST_F(Pio, AcknowledgeTakesOnlyTheHighestOfSeveralRequests) {
    arm_input_interrupt(A, 0x10);
    arm_input_interrupt(B, 0x20);
    pulse(A, 0x11);
    pulse(B, 0x22);
    // The pulses alone leave B due and inhibited, because A's request came first.
    z80pio_uninhibit_int_from_a(pio);  // forces a second live request beside A's
    ASSERT_EQ(port(B).in_state, pio_int_requested);

    EXPECT_EQ(ack(), 0x10);
    EXPECT_EQ(port(A).in_state, pio_int_in_service);
    EXPECT_EQ(port(B).in_state, pio_int_requested) << "the lower request stays pending";
    EXPECT_FALSE(cpu_int) << "and waits for the higher service to end";

    reti();
    EXPECT_EQ(port(A).in_state, pio_idle);
    EXPECT_TRUE(cpu_int);
    EXPECT_EQ(ack(), 0x20);
}

// A RETI ends just the highest service. B is in service but inhibited when the first one comes, so
// that one is A's and merely lifts B's inhibition; IEO stays 1 until B's own RETI.
TEST_F(Pio, NestedServiceIsEndedOneRetiAtATime) {
    arm_input_interrupt(A, 0x10);
    arm_input_interrupt(B, 0x20);
    pulse(B, 0x22);
    EXPECT_EQ(ack(), 0x20);

    pulse(A, 0x11);  // port A interrupts port B's service routine
    EXPECT_EQ(port(B).in_state, pio_int_in_service_inhibited);
    EXPECT_TRUE(cpu_int);
    EXPECT_EQ(ack(), 0x10);

    reti();
    EXPECT_EQ(port(A).in_state, pio_idle);
    EXPECT_EQ(port(B).in_state, pio_int_in_service) << "B's routine has not returned yet";
    EXPECT_EQ(cell[z80pio_pin8_ieo], 1);
    EXPECT_FALSE(cpu_int);

    reti();
    EXPECT_EQ(port(B).in_state, pio_idle);
    EXPECT_EQ(cell[z80pio_pin8_ieo], 0);
}

struct withdrawal {
    const char *what;
    std::vector<uint8_t> words;
};

class PioWithdrawal : public Pio, public ::testing::WithParamInterface<withdrawal> {};

// A control word that cancels a pending request must also drop the CPU line, or the CPU would
// acknowledge an interrupt that no side owns. The state left behind is checked only for not being
// a request.
TEST_P(PioWithdrawal, ReleasesTheCpuLine) {
    arm_input_interrupt(A, 0x10);
    pulse(A, 0x11);
    ASSERT_TRUE(cpu_int);
    ctrl(A, GetParam().words);
    EXPECT_NE(port(A).in_state, pio_int_requested);
    EXPECT_FALSE(cpu_int);
    EXPECT_EQ(ack(), 0) << "nothing left to acknowledge";
}

INSTANTIATE_TEST_SUITE_P(ControlWords, PioWithdrawal,
                         ::testing::Values(withdrawal{"mode_1_word", {0x4F}}, withdrawal{"mask_word", {0x97, 0x00}},
                                           withdrawal{"mode_0_word", {0x0F}}),
                         name_from_what());

// Port B's inhibition has to end here without a RETI, since A's request was never acknowledged.
TEST_F(Pio, WithdrawnPortARequestFreesPortB) {
    arm_input_interrupt(A, 0x10);
    arm_input_interrupt(B, 0x20);
    pulse(A, 0x11);
    pulse(B, 0x22);
    ASSERT_EQ(port(B).in_state, pio_int_due_inhibited);

    ctrl(A, {0x4F});
    EXPECT_EQ(port(B).inhibited, 0);
    EXPECT_EQ(port(B).in_state, pio_int_requested);
    EXPECT_TRUE(cpu_int);
    EXPECT_EQ(ack(), 0x20);
}

TEST_F(Pio, IeiInhibitsPortAAndTheChainBelow) {
    cell[z80pio_pin8_iei] = 1;
    call(z80pio_hnd_iei_in);
    EXPECT_EQ(cell[z80pio_pin8_ieo], 1);
    arm_input_interrupt(A, 0x10);
    pulse(A, 0x11);
    EXPECT_EQ(port(A).in_state, pio_int_due_inhibited);
    EXPECT_FALSE(cpu_int);

    cell[z80pio_pin8_iei] = 0;
    call(z80pio_hnd_iei_in);
    EXPECT_EQ(port(A).in_state, pio_int_requested);
    EXPECT_TRUE(cpu_int);
    EXPECT_EQ(ack(), 0x10);

    // Inhibiting a side already in service keeps that service open. A RETI seen meanwhile is not
    // taken as its own; the one after IEI falls ends it.
    cell[z80pio_pin8_iei] = 1;
    call(z80pio_hnd_iei_in);
    EXPECT_EQ(port(A).in_state, pio_int_in_service_inhibited);
    reti();
    EXPECT_EQ(port(A).in_state, pio_int_in_service_inhibited) << "that RETI ends a service further up";

    cell[z80pio_pin8_iei] = 0;
    call(z80pio_hnd_iei_in);
    reti();
    EXPECT_EQ(port(A).in_state, pio_idle);
    EXPECT_EQ(cell[z80pio_pin8_ieo], 0);
}

TEST_F(Pio, IeiReleaseKeepsPortBBehindAPendingPortA) {
    arm_input_interrupt(A, 0x10);
    arm_input_interrupt(B, 0x20);
    pulse(A, 0x11);
    // Raising and dropping IEI makes A's request live again, and that request must go on holding B
    // back.
    for (uint8_t level : {1, 0}) {
        cell[z80pio_pin8_iei] = level;
        call(z80pio_hnd_iei_in);
    }
    ASSERT_EQ(port(A).in_state, pio_int_requested);
    EXPECT_EQ(port(B).inhibited, 1);
    EXPECT_EQ(cell[z80pio_pin8_ieo], 1);
    pulse(B, 0x22);
    EXPECT_EQ(port(B).in_state, pio_int_due_inhibited);
    EXPECT_EQ(ack(), 0x10);
}

// In mode 2 port A works both ways: port B's strobe completes the input and uses B's vector, 0x50,
// while A's strobe completes the output and uses A's, 0x40. So port B needs a vector though
// nothing else is programmed on it.
TEST_F(Pio, ModeTwoInputSideInterruptsWithPortBsVector) {
    ctrl(B, {0x50});
    ctrl(A, {0x40, 0x8F, 0x87});
    pulse(B);
    EXPECT_EQ(port(A).in_state, pio_int_requested);
    EXPECT_EQ(ack(), 0x50);
    reti();

    write(A, 0x66);
    pulse(A);
    EXPECT_EQ(port(A).out_state, pio_int_requested);
    EXPECT_EQ(ack(), 0x40);
}

TEST_F(Pio, ResetEndsEveryRequestAndAckWithoutRequestGivesZero) {
    arm_input_interrupt(A, 0x10);
    pulse(A, 0x11);
    ASSERT_TRUE(cpu_int);
    forget();

    call(z80pio_hnd_reset);
    EXPECT_FALSE(cpu_int);
    EXPECT_EQ(port(A).in_state, pio_idle);
    EXPECT_EQ(port(B).inhibited, 0);
    const auto ieo = events_of(z80pio_cb_ieo_out);
    ASSERT_EQ(ieo.size(), 4u) << "IEO 0 twice for each idle side of port B";
    for (size_t i = 0; i < ieo.size(); ++i) EXPECT_EQ(ieo_of(ieo, i), 0);

    // A non-zero byte beforehand shows that the acknowledge really writes the 0.
    cell[z80pio_pin8_ack_int_out] = 0xAA;
    call(z80pio_hnd_ack_int);
    EXPECT_EQ(cell[z80pio_pin8_ack_int_out], 0);
}

}  // namespace
