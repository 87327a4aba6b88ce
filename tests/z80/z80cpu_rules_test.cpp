// This CPU's own rules where the real chip's test vectors disagree (flag
// bits 5 and 3, the block I/O flags), the hidden address register, and the
// indexed CB forms with a register column.
#include <functional>
#include <vector>

#include "param_names.h"
#include "z80cpu_rig.h"

namespace {

// Runs single instructions on a booted core and compares flags, registers, memory, port addresses
// and T-states with fixed numbers. Every page is direct, so opcode fetches and data accesses
// bypass the callbacks and the recorded events hold port accesses alone. A test puts code and data
// in memory, sets the registers after the 0-T power-on step has run, then calls instruction(),
// which also runs the steps that follow a CB, DD, ED or FD prefix.
class Z80Rules : public Z80Rig {
protected:
    void SetUp() override {
        Z80Rig::SetUp();
        direct_memory();
        boot();
    }
};

// The registers an instruction starts with, F apart: each case runs from F
// with every flag clear and from F with every flag set, so that a flag kept
// where the rule changes it (or changed where the rule keeps it) shows.
struct flag_case {
    const char *what;
    std::vector<uint8_t> code;
    std::function<void(z80_core *, uint8_t &io_value)> setup;
    uint8_t want_f_from_clear;  // F after the instruction, from F = 0x00
    uint8_t want_f_from_set;    // ... and from F = 0xFF
};

const flag_case flag_cases[] = {
    {"CP takes Y and X from A", {0xB8}, [](z80_core *c, uint8_t &) { c->af.h = 0x28; c->bc.h = 0x10; }, 0x2A, 0x2A},
    {"CP with A = 0", {0xB8}, [](z80_core *c, uint8_t &) { c->af.h = 0x00; c->bc.h = 0x28; }, 0x93, 0x93},
    {"SCF takes Y and X from A", {0x37}, [](z80_core *c, uint8_t &) { c->af.h = 0x28; }, 0x29, 0xED},
    {"CCF", {0x3F}, [](z80_core *c, uint8_t &) { c->af.h = 0x00; }, 0x01, 0xD4},
    {"BIT 5,C on a set bit 5", {0xCB, 0x69}, [](z80_core *c, uint8_t &) { c->af.h = 0; c->bc.l = 0x20; }, 0x30, 0x31},
    {"BIT 0,B ignores B's bits 5 and 3", {0xCB, 0x40}, [](z80_core *c, uint8_t &) { c->af.h = 0; c->bc.h = 0xFE; },
     0x54, 0x55},
    {"BIT 3,D on a set bit 3", {0xCB, 0x5A}, [](z80_core *c, uint8_t &) { c->af.h = 0; c->de.h = 0x08; }, 0x18, 0x19},
    {"BIT 7,A keeps C", {0xCB, 0x7F}, [](z80_core *c, uint8_t &) { c->af.h = 0x80; }, 0x90, 0x91},
    {"INI", {0xED, 0xA2},
     [](z80_core *c, uint8_t &io) { c->af.h = 0; c->bc.w = 0x01FF; c->hl.w = 0x3000; io = 0x01; }, 0x40, 0x40},
    {"IND", {0xED, 0xAA},
     [](z80_core *c, uint8_t &io) { c->af.h = 0; c->bc.w = 0x0200; c->hl.w = 0x3000; io = 0x80; }, 0x13, 0x13},
    {"OUTI takes k from register C, not L", {0xED, 0xA3},
     [](z80_core *c, uint8_t &) { c->af.h = 0; c->bc.w = 0x02FF; c->hl.w = 0x30FE; }, 0x06, 0x06},
    {"LDI", {0xED, 0xA0},
     [](z80_core *c, uint8_t &) { c->af.h = 0x10; c->bc.w = 2; c->hl.w = 0x3100; c->de.w = 0x3200; }, 0x24, 0xE5},
    {"CPI", {0xED, 0xA1}, [](z80_core *c, uint8_t &) { c->af.h = 0x10; c->bc.w = 1; c->hl.w = 0x3300; }, 0x3A, 0x3B},
};

class Z80FlagRules : public Z80Rules, public ::testing::WithParamInterface<flag_case> {};

TEST_P(Z80FlagRules, GiveTheFlags) {
    const flag_case &k = GetParam();
    for (const auto &[start_f, want_f] : {std::pair{uint8_t{0x00}, k.want_f_from_clear},
                                          std::pair{uint8_t{0xFF}, k.want_f_from_set}}) {
        memory[0x30FE] = 0x80;
        memory[0x3100] = 0x22;
        memory[0x3300] = 0x01;
        core()->pc.w = 0x0100;
        for (size_t n = 0; n < k.code.size(); ++n) memory[0x0100 + n] = k.code[n];
        k.setup(core(), io_read_value);
        core()->af.l = start_f;
        instruction();
        EXPECT_EQ(core()->af.l, want_f) << "from F = " << std::hex << unsigned{start_f};
    }
}

INSTANTIATE_TEST_SUITE_P(Instructions, Z80FlagRules, ::testing::ValuesIn(flag_cases), name_from_what());

// Each pass is one instruction() call, and a repeating pass sets pc back to its own opcode, so the
// loops run until pc has moved past it. With B = 3, output shows 2, 1, 0 in the high address byte
// and input 3, 2, 1.
TEST_F(Z80Rules, BlockOutputUsesTheDecrementedBAndInputTheOriginal) {
    std::vector<uint16_t> ports;
    on_event = [&](const z80_bus_event &e) {
        if (e.slot == z80cpu_cb_wr_io || e.slot == z80cpu_cb_rd_io) ports.push_back(e.addr);
    };
    load(0, {0xED, 0xB3, 0xED, 0xB2});  // OTIR; INIR
    core()->bc.w = 0x0310;
    core()->hl.w = 0x4000;
    while (core()->pc.w < 2) instruction();
    EXPECT_EQ(ports, (std::vector<uint16_t>{0x0210, 0x0110, 0x0010}));
    ports.clear();
    core()->bc.w = 0x0310;
    while (core()->pc.w < 4) instruction();
    EXPECT_EQ(ports, (std::vector<uint16_t>{0x0310, 0x0210, 0x0110}));
}

// The indexed read leaves 0x2823 + 5 = 0x2828 in hidden_reg, and the indexed write to 0x5000 does
// not replace it. BIT 4 finds its bit set, so F is H (0x10) plus Y and X from the high byte 0x28,
// which makes 0x38; HL's own high byte 0x60 would have given 0x30.
TEST_F(Z80Rules, BitOnHlTakesYAndXFromTheLastIndexedReadAddress) {
    load(0, {0xDD, 0x7E, 0x05, 0xFD, 0x77, 0x00, 0xCB, 0x66});  // LD A,(IX+5); LD (IY+0),A; BIT 4,(HL)
    core()->ix.w = 0x2823;
    core()->iy.w = 0x5000;
    core()->hl.w = 0x6000;
    memory[0x6000] = 0x10;
    core()->af.l = 0;
    instruction();
    EXPECT_EQ(core()->hidden_reg, 0x2828);
    instruction();
    EXPECT_EQ(core()->hidden_reg, 0x2828);
    EXPECT_EQ(instruction(), 12u);
    EXPECT_EQ(core()->af.l, 0x38);
}

TEST_F(Z80Rules, IndexedBitWithARegisterColumnChangesOnlyTheFlags) {
    load(0, {0xDD, 0xCB, 0x05, 0x40, 0xDD, 0xCB, 0x05, 0x7F});  // BIT 0,(IX+5) in columns B and A
    core()->ix.w = 0x0800;
    memory[0x0805] = 0x01;
    core()->bc.h = 0x77;
    core()->af.w = 0x3300;
    EXPECT_EQ(instruction(), 20u);
    EXPECT_EQ(core()->bc.h, 0x77);
    EXPECT_EQ(core()->af.l, 0x18);  // H, and X from the address's high byte 0x08
    EXPECT_EQ(core()->hidden_reg, 0x0805);
    instruction();
    EXPECT_EQ(core()->af.h, 0x33);
    EXPECT_EQ(core()->af.l, 0x5C);  // bit 7 clear: Z and P/V
    EXPECT_EQ(memory[0x0805], 0x01);
}

// The register column means the real H or L, so IX and IY stay as they were. RLC turns 0x81 into
// 0x03 and leaves carry set, which RL shifts into 0x40 to give 0x81. Displacement 0xFF is -1, so
// SET works on 0x1FFF.
TEST_F(Z80Rules, IndexedCbWithAnHOrLColumnAlsoWritesTheRealRegister) {
    load(0, {0xDD, 0xCB, 0x02, 0x04, 0xFD, 0xCB, 0x03, 0x15, 0xFD, 0xCB, 0xFF, 0xC4});
    core()->ix.w = 0x1000;
    core()->iy.w = 0x2000;
    core()->hl.w = 0x0000;
    core()->af.l = 0x01;
    memory[0x1002] = 0x81;
    memory[0x2003] = 0x40;
    memory[0x1FFF] = 0xF0;
    EXPECT_EQ(instruction(), 23u);  // RLC (IX+2),H
    EXPECT_EQ(memory[0x1002], 0x03);
    EXPECT_EQ(core()->hl.h, 0x03);
    EXPECT_EQ(core()->ix.w, 0x1000);
    instruction();  // RL (IY+3),L with carry in
    EXPECT_EQ(memory[0x2003], 0x81);
    EXPECT_EQ(core()->hl.l, 0x81);
    instruction();  // SET 0,(IY-1),H
    EXPECT_EQ(memory[0x1FFF], 0xF1);
    EXPECT_EQ(core()->hl.h, 0xF1);
    EXPECT_EQ(core()->iy.w, 0x2000);
}

// The immediate forms put A on the high address byte. The first IN still sees A = 0x5A and only
// then loads 0x12, while IN B,(C) puts out all of BC.
TEST_F(Z80Rules, IoPortAddresses) {
    std::vector<uint16_t> ports;
    on_event = [&](const z80_bus_event &e) { ports.push_back(e.addr); };
    load(0, {0xD3, 0x0C, 0xDB, 0x0C, 0xED, 0x40});  // OUT (0x0C),A; IN A,(0x0C); IN B,(C)
    core()->af.h = 0x5A;
    core()->bc.w = 0x0B1E;
    io_read_value = 0x12;
    instruction();
    EXPECT_EQ(events.back().data, 0x5A);
    instruction();
    instruction();
    EXPECT_EQ(ports, (std::vector<uint16_t>{0x5A0C, 0x5A0C, 0x0B1E}));
}

}  // namespace
