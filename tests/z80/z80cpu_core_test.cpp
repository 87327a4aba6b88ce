// The core's step model: prefixes, R, interrupts, HALT, BUSRQ, RESET.
#include <vector>

#include "z80cpu_rig.h"

namespace {

// Short opcode sequences are placed in flat memory, registers and input lines are preset, and the
// core then advances step by step while the tests check the T-states returned, the registers and
// the recorded callback events. A step ends at a prefix, whereas instruction() runs on to the end
// of the prefixed instruction. An INT, NMI or BUSRQ set between steps is answered one step late:
// the next step still does its normal work and the one after it is the response. A reset raised
// inside a callback instead takes effect within that same step.
class Z80Core : public Z80Rig {
protected:
    void SetUp() override {
        Z80Rig::SetUp();
        direct_memory();
        boot();
        core()->sp.w = 0x8000;
    }
    std::vector<unsigned> steps(int n) {
        std::vector<unsigned> t;
        for (int k = 0; k < n; ++k) t.push_back(step());
        return t;
    }
    // Valid after a single push from SP = 0x8000, which puts the high byte at 0x7FFF and the low
    // byte at 0x7FFE. A second push without a pop lands lower and is not seen here.
    uint16_t stacked() const { return static_cast<uint16_t>(memory[0x7FFE] | memory[0x7FFF] << 8); }
};

TEST_F(Z80Core, PrefixesAreStepsOfTheirOwn) {
    load(0, {0xDD, 0x00, 0xDD, 0xDD, 0x21, 0x34, 0x12});
    const uint16_t hl = core()->hl.w;
    EXPECT_EQ(steps(2), (std::vector<unsigned>{4, 4}));
    // R counts opcode fetches, prefixes included: DD and 00 make 2, then DD, DD and 21 make 5. The
    // operand bytes 34 12 do not count.
    EXPECT_EQ(z80_r(core()), 2);
    EXPECT_EQ(steps(3), (std::vector<unsigned>{4, 4, 10}));
    EXPECT_EQ(core()->ix.w, 0x1234);
    EXPECT_EQ(core()->hl.w, hl);
    EXPECT_EQ(z80_r(core()), 5);
    EXPECT_FALSE(z80_in_instruction(core()));
}

TEST_F(Z80Core, TheLastIndexPrefixWins) {
    load(0, {0xDD, 0xFD, 0x21, 0x34, 0x12, 0xFD, 0xDD, 0x21, 0x78, 0x56});
    core()->ix.w = core()->iy.w = core()->hl.w = 0;
    instruction();
    EXPECT_EQ(core()->iy.w, 0x1234);
    EXPECT_EQ(core()->ix.w, 0);
    instruction();
    EXPECT_EQ(core()->ix.w, 0x5678);
    EXPECT_EQ(core()->iy.w, 0x1234);
    EXPECT_EQ(core()->hl.w, 0);
}

TEST_F(Z80Core, EdAfterDdSeesTheRealHl) {
    // The DD prefix only costs its 4 T here: 4 + 15 = 19. Carry is cleared below so that the sum
    // is exactly 0x1000 + 1.
    load(0, {0xDD, 0xED, 0x4A});  // ADC HL,BC
    core()->hl.w = 0x1000;
    core()->ix.w = 0x5000;
    core()->bc.w = 1;
    core()->af.l = 0;
    EXPECT_EQ(instruction(), 19u);
    EXPECT_EQ(core()->hl.w, 0x1001);
    EXPECT_EQ(core()->ix.w, 0x5000);
}

TEST_F(Z80Core, IndexFormsThatNameTheRealHOrL) {
    // With a DD prefix, H means IXh unless the instruction also has an (IX+d) operand. The first
    // load therefore reads 0x3000 + 5 and puts 0x99 into the real H, giving 0x9911.
    load(0, {0xDD, 0x66, 0x05, 0xDD, 0x26, 0x42, 0xDD, 0xEB, 0xDD, 0x65});
    core()->ix.w = 0x3000;
    core()->hl.w = 0x1111;
    core()->de.w = 0x2222;
    memory[0x3005] = 0x99;
    EXPECT_EQ(instruction(), 19u);  // LD H,(IX+5)
    EXPECT_EQ(core()->hl.w, 0x9911);
    EXPECT_EQ(core()->ix.w, 0x3000);
    EXPECT_EQ(instruction(), 11u);  // LD IXh,0x42
    EXPECT_EQ(core()->ix.w, 0x4200);
    EXPECT_EQ(core()->hl.w, 0x9911);
    instruction();  // EX DE,HL: the real HL
    EXPECT_EQ(core()->de.w, 0x9911);
    EXPECT_EQ(core()->hl.w, 0x2222);
    EXPECT_EQ(core()->ix.w, 0x4200);
    EXPECT_EQ(instruction(), 8u);  // LD IXh,IXl
    // IX was 0x4200, so copying its low byte 0x00 over the high byte clears the whole register.
    EXPECT_EQ(core()->ix.w, 0x0000);
}

TEST_F(Z80Core, IndexedCbStepsAndR) {
    load(0, {0xDD, 0xCB, 0x01, 0x06, 0xCB, 0x00});
    core()->ix.w = 0x2000;
    memory[0x2001] = 0x80;
    z80_set_r(core(), 0xFF);
    EXPECT_EQ(steps(3), (std::vector<unsigned>{4, 7, 12}));
    EXPECT_EQ(memory[0x2001], 0x01);
    // Only DD and CB advance R; the displacement and the final opcode byte do not. The low seven
    // bits go 0x7F, 0x00, 0x01 while bit 7 stays set, hence 0x81.
    EXPECT_EQ(z80_r(core()), 0x81);
    // The effective address 0x2000 + 1 stays behind in hidden_reg.
    EXPECT_EQ(core()->hidden_reg, 0x2001);
    z80_set_r(core(), 0x7F);
    EXPECT_EQ(instruction(), 8u);
    EXPECT_EQ(z80_r(core()), 0x01);
}

TEST_F(Z80Core, LdRaKeepsBit7AndCountsTheLowSevenBits) {
    load(0, {0xED, 0x4F, 0xED, 0x5F});  // LD R,A; LD A,R
    core()->af.h = 0xFF;
    instruction();
    instruction();
    // LD R,A sets R to 0xFF, and the two fetches of ED 5F take the low seven bits through 0x00 to
    // 0x01 before A is loaded.
    EXPECT_EQ(core()->af.h, 0x81);
}

TEST_F(Z80Core, EiDelaysTheInterruptByOneWholeInstruction) {
    load(0, {0xFB, 0xDD, 0x21, 0x34, 0x12, 0x00});
    core()->im = 1;
    // The request is pending before EI runs, so the only thing holding it back is the delay after
    // EI.
    z80cpu_set_INT(cpu);
    EXPECT_EQ(step(), 4u);  // EI
    EXPECT_EQ(steps(2), (std::vector<unsigned>{4, 10}));  // the whole LD IX,nn
    EXPECT_EQ(step(), 11u);                                // IM 1 response
    EXPECT_EQ(core()->pc.w, 0x38);
    // LD IX,nn occupies addresses 1 to 4, so the return address is 5.
    EXPECT_EQ(stacked(), 5);
    EXPECT_EQ(core()->iff1, 0);
    EXPECT_EQ(count(z80cpu_cb_ack_int), 1u);
}

TEST_F(Z80Core, HaltThenIm1PushesTheAddressBehindTheHalt) {
    // Opcode reads in page 0 go through the callback, so that the fetches made while halted appear
    // in events.
    set_pages(z80cpu_set_mem_opread_indirect_naw, 0, 0, memory.data());
    load(0x10, {0x76});
    core()->pc.w = 0x10;
    core()->iff1 = core()->iff2 = 1;
    core()->im = 1;
    step();
    EXPECT_EQ(core()->halted, 1);
    EXPECT_EQ(count(z80cpu_cb_ack_halt), 1u);
    EXPECT_EQ(core()->pc.w, 0x11);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(step(), 4u);
    EXPECT_EQ(core()->pc.w, 0x11);
    // One fetch for the HALT itself and one for each of the three halted steps.
    EXPECT_EQ(z80_r(core()), 4);
    EXPECT_EQ(events.back().slot, z80cpu_cb_opfetch);
    EXPECT_EQ(events.back().addr, 0x11);
    z80cpu_set_INT(cpu);
    step();  // the halted step that sees the request
    EXPECT_EQ(step(), 11u);
    EXPECT_EQ(core()->halted, 0);
    // The halted step that saw the request made it 5; the IM 1 response adds nothing.
    EXPECT_EQ(z80_r(core()), 5);
    EXPECT_EQ(stacked(), 0x11);
    EXPECT_EQ(core()->pc.w, 0x38);
}

TEST_F(Z80Core, Im2TakesThePcFromTheVectorTable) {
    core()->iff1 = 1;
    core()->im = 2;
    core()->i = 0x12;
    int_bytes[0] = 0x35;
    // The table address is I * 256 + vector = 0x1235. Bit 0 of the vector is kept, so an odd entry
    // is valid.
    load(0x1235, {0x78, 0x56});
    z80cpu_set_INT(cpu);
    step();
    EXPECT_EQ(step(), 17u);
    EXPECT_EQ(core()->pc.w, 0x5678);
    EXPECT_EQ(stacked(), 1);
    // Vector 0xFF with I = 0xFF reads 0xFFFF and then 0x0000.
    core()->iff1 = 1;
    core()->i = 0xFF;
    // Each acknowledge takes the next entry of int_bytes, and the first interrupt used entry 0.
    int_bytes[1] = 0xFF;
    memory[0xFFFF] = 0x34;
    memory[0x0000] = 0x12;
    step();  // the instruction at 0x5678 ends before the request is seen
    step();
    EXPECT_EQ(core()->pc.w, 0x1234);
}

TEST_F(Z80Core, Im0RunsTheInstructionTheDeviceSupplies) {
    core()->iff1 = 1;
    core()->im = 0;
    int_bytes[0] = 0xFF;  // RST 38H
    z80cpu_set_INT(cpu);
    step();
    const uint8_t r = z80_r(core());
    // The acknowledge adds one T-state to the instruction's own time: 11 + 1 for RST.
    EXPECT_EQ(step(), 12u);
    EXPECT_EQ(z80_r(core()), r + 1);
    EXPECT_EQ(stacked(), 1);  // the address of the interrupted instruction
    EXPECT_EQ(core()->pc.w, 0x38);
    EXPECT_EQ(core()->im0_ack_active, 0);
}

TEST_F(Z80Core, Im0SuppliesPrefixedInstructionsByAcknowledgeAndOperandsByRdMem) {
    set_pages(z80cpu_set_mem_read_indirect_naw, 0x00, 0xFF, memory.data());
    core()->iff1 = 1;
    core()->pc.w = 0x0200;
    int_bytes[0] = 0xDD;
    int_bytes[1] = 0x21;  // LD IX,nn: nn comes from rd_mem at PC
    // PC is 0x0201 after the first step and does not move during the response, so both operand
    // reads hit this byte and give 0x4444.
    memory[0x0201] = 0x44;
    z80cpu_set_INT(cpu);
    step();
    EXPECT_EQ(step(), 5u);
    EXPECT_EQ(step(), 5u + 3u + 3u);
    EXPECT_EQ(core()->ix.w, 0x4444);
    EXPECT_EQ(core()->pc.w, 0x0201);
    EXPECT_EQ(count(z80cpu_cb_ack_int), 2u);
    EXPECT_EQ(count(z80cpu_cb_rd_mem), 2u);
    EXPECT_FALSE(z80_in_instruction(core()));
}

TEST_F(Z80Core, NmiWhileHalted) {
    load(0, {0x76});
    core()->iff1 = 1;
    core()->iff2 = 1;
    step();
    step();
    z80cpu_set_NMI(cpu);
    step();
    const uint8_t r = z80_r(core());
    EXPECT_EQ(step(), 11u);
    EXPECT_EQ(z80_r(core()), r);
    EXPECT_EQ(core()->iff1, 0);
    // iff2 keeps the enable state from before the NMI, from which RETN can restore iff1.
    EXPECT_EQ(core()->iff2, 1);
    EXPECT_EQ(core()->halted, 0);
    EXPECT_EQ(core()->pc.w, 0x66);
    EXPECT_EQ(stacked(), 1);
    ASSERT_EQ(count(z80cpu_cb_ack_nmi), 1u);
    EXPECT_EQ(events.back().addr, 1);
    EXPECT_EQ(events.back().rfsh, r);
}

TEST_F(Z80Core, NmiAfterAPrefixWaitsForTheWholeInstruction) {
    load(0, {0xDD, 0x21, 0x34, 0x12, 0x00});
    step();
    z80cpu_set_NMI(cpu);
    step();
    step();
    // The second step completes the four-byte LD IX,nn, and only the third answers the NMI.
    EXPECT_EQ(stacked(), 4);
    EXPECT_EQ(core()->pc.w, 0x66);
}

TEST_F(Z80Core, BusRequestsAreOneTStepsAndLeaveHaltAlone) {
    load(0, {0x76});
    step();
    z80cpu_set_busrq(cpu);
    step();
    EXPECT_EQ(step(), 1u);
    z80cpu_set_busrq(cpu);
    step();
    EXPECT_EQ(step(), 1u);
    EXPECT_EQ(count(z80cpu_cb_ack_busrq), 2u);
    EXPECT_EQ(core()->halted, 1);
    // A request covers one step; without a new one the core goes back to 4 T halted steps.
    EXPECT_EQ(step(), 4u);
}

TEST_F(Z80Core, ResetDuringAnInstructionDropsItsTStates) {
    load(0x100, {0x3A, 0x00, 0x20});
    // Only page 0x20 is read through the callback, so the reset arrives at the data read of LD
    // A,(0x2000), in the middle of the instruction.
    set_pages(z80cpu_set_mem_read_indirect_naw, 0x20, 0x20, memory.data() + 0x2000);
    on_event = [this](const z80_bus_event &e) {
        if (e.slot == z80cpu_cb_rd_mem) z80cpu_set_reset(cpu);
    };
    core()->pc.w = 0x100;
    core()->iff1 = 1;
    core()->im = 2;
    EXPECT_EQ(step(), 0u);
    EXPECT_EQ(count(z80cpu_cb_ack_reset), 1u);
    EXPECT_EQ(core()->pc.w, 0);
    EXPECT_EQ(core()->af.w, 0xFFFF);
    EXPECT_EQ(core()->sp.w, 0xFFFF);
    EXPECT_EQ(core()->iff1, 0);
    EXPECT_EQ(core()->im, 0);
    step();
    EXPECT_EQ(core()->pc.w, 1);
}

TEST_F(Z80Core, AnInvalidDispatchStateSignalsAnErrorAndResets) {
    core()->pc.w = 0x0100;
    core()->state_byte |= 0x04;  // a bit no input handler sets
    EXPECT_EQ(step(), 0u);
    EXPECT_EQ(count(z80cpu_cb_sig_error), 1u);
    EXPECT_EQ(core()->state_byte, 0);
    EXPECT_EQ(core()->pc.w, 0);
    EXPECT_EQ(core()->sp.w, 0xFFFF);
}

TEST_F(Z80Core, BlockTransferInterruptedBetweenRepetitionsResumes) {
    load(0, {0xED, 0xB0, 0x00});  // LDIR
    core()->hl.w = 0x1000;
    core()->de.w = 0x2000;
    core()->bc.w = 3;
    core()->im = 1;
    core()->iff1 = 1;
    load(0x1000, {1, 2, 3});
    load(0x38, {0xED, 0x4D});  // RETI
    EXPECT_EQ(instruction(), 21u);
    z80cpu_set_INT(cpu);
    EXPECT_EQ(instruction(), 21u);
    step();  // the response
    // A repetition that is not the last sets PC back to the ED byte, so RETI re-enters LDIR with
    // BC = 1 and the final pass takes 16 T instead of 21.
    EXPECT_EQ(stacked(), 0);  // the ED byte
    z80cpu_res_INT(cpu);
    instruction();
    EXPECT_EQ(instruction(), 16u);
    EXPECT_EQ(core()->bc.w, 0);
    EXPECT_EQ(memory[0x2002], 3);
}

}  // namespace
