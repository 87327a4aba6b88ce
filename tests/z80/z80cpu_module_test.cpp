// The CPU module: clock credit, bus protocol, page modes and waits, WAIT,
// the RETI count.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modules/genmod.h"
#include "z80cpu_rig.h"

namespace {

class Z80Module : public Z80Rig {
protected:
    // Direct memory but for page 0x20, whose reads call back and each give
    // `times` WAIT counts of `count`.
    void waits_on_page_0x20_reads(uint8_t count, int times) {
        direct_memory();
        set_pages(z80cpu_set_mem_read_indirect_naw, 0x20, 0x20, memory.data() + 0x2000);
        on_event = [this, count, times](const z80_bus_event &e) {
            if (e.slot != z80cpu_cb_rd_mem) return;
            wait_cell = count;
            for (int k = 0; k < times; ++k) z80cpu_set_wait(cpu);
        };
    }
};

TEST_F(Z80Module, FirstCycleAfterGoRunsTheZeroStepThenFetchesAt0000ThroughOpfetch) {
    load(0, {0x00});
    z80cpu_cycle(cpu, 4, 1, 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (z80_bus_event{z80cpu_cb_opfetch, 0x0000, 0, 1}));  // rfsh is R after the fetch's increment
    EXPECT_EQ(core()->pc.w, 1);
    EXPECT_EQ(core()->clock_balance, z80_clock_bias);
}

TEST_F(Z80Module, OvershootIsCarriedAsNegativeCredit) {
    load(0, {0x06, 0x12, 0x04, 0x04});  // LD B,0x12 (7 T); INC B; INC B
    z80cpu_cycle(cpu, 4, 1, 0);
    EXPECT_EQ(core()->pc.w, 2);
    EXPECT_EQ(core()->clock_balance, z80_clock_bias - 3);
    z80cpu_cycle(cpu, 4, 1, 0);  // credit +1: one 4-T step
    EXPECT_EQ(core()->pc.w, 3);
    EXPECT_EQ(core()->clock_balance, z80_clock_bias - 3);
    z80cpu_cycle(cpu, 3, 1, 0);  // credit 0: nothing runs
    EXPECT_EQ(core()->pc.w, 3);
    EXPECT_EQ(core()->bc.h, 0x13);
}

TEST_F(Z80Module, TheStepThatTakesResetUsesNoCreditAndTheFetchAt0000Follows) {
    z80cpu_cycle(cpu, 4, 1, 0);  // the 0-T step and the NOP at 0000
    core()->pc.w = 0x0100;
    z80cpu_set_reset(cpu);
    events.clear();
    z80cpu_cycle(cpu, 4, 1, 0);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].addr, 0x0100);  // the step in progress runs, its T-states are dropped
    EXPECT_EQ(events[1].slot, z80cpu_cb_ack_reset);
    EXPECT_EQ(events[2].slot, z80cpu_cb_opfetch);
    EXPECT_EQ(events[2].addr, 0x0000);
    EXPECT_EQ(core()->pc.w, 1);
    EXPECT_EQ(core()->clock_balance, z80_clock_bias);
}

TEST_F(Z80Module, ReadCallbacksThatDriveNothingYieldZero) {
    // Unwired callbacks: the data pin is preset to 0 before every read, so a
    // stale HALT byte on the data cell never reaches the CPU.
    for (uint64_t slot = 0; slot < z80cpu_num_callbacks; ++slot) {
        cpu->callbacks[slot] = global_nothingfn;
        cpu->callback_args[slot] = nullptr;
    }
    boot();
    data_cell = 0x76;
    for (int k = 0; k < 3; ++k) step();
    EXPECT_EQ(core()->pc.w, 3);
    EXPECT_EQ(core()->halted, 0);
    core()->hl.w = 0x1234;
    core()->af.h = 0x99;
    core()->what_ops[0x7E](core());  // LD A,(HL) through an undriven rd_mem
    EXPECT_EQ(core()->af.h, 0);
}

// The bus pins may be wired again between two runs of the core: the next run
// drives the new cells.
TEST_F(Z80Module, PinsWiredAgainBetweenRunsAreTheOnesDriven) {
    direct_memory();
    load(0, {0xD3, 0x10, 0xD3, 0x11});  // OUT (10h),A twice
    core()->af.h = 0x5A;
    boot();
    step();
    EXPECT_EQ(data_cell, 0x5A);
    uint8_t other_data = 0;
    uint16_t other_addr = 0;
    cpu->pins8[z80cpu_pin8_data] = &other_data;
    cpu->pins16[z80cpu_pin16_addr] = &other_addr;
    core()->af.h = 0xA5;
    step();
    EXPECT_EQ(other_data, 0xA5);
    EXPECT_EQ(other_addr, 0xA511);
    EXPECT_EQ(data_cell, 0x5A);
}

// A port table selected by the CPU's own address pin is fired straight at its
// targets, one selected by another cell through the table; targets rewired
// at any time, and port callbacks rewired between runs, are followed.
TEST_F(Z80Module, PortTablesAreFollowedAsWired) {
    static uint8_t *data;
    data = &data_cell;
    module_data *devices = gen_module_data("devices", 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0);
    devices->handlers[0] = [](module_data *) { *data = 0xA1; };
    devices->handlers[1] = [](module_data *) { *data = 0xB2; };
    devices->handlers[2] = [](module_data *) { *data = 0xC3; };
    module_data *table = table8mod_alloc("ports");
    ASSERT_EQ(table8mod_init(table), 0);
    table->pins16[table8mod_pin16_selector] = &addr_cell;
    wire_callback(table, table8mod_cb_target + 0x0C, devices, 0);
    wire_callback(table, table8mod_cb_target + 0x0D, devices, 2);
    wire_callback(cpu, z80cpu_cb_rd_io, table, table8mod_hnd_branch16);
    direct_memory();
    load(0, {0xDB, 0x0C, 0xDB, 0x0C, 0xDB, 0x0C, 0xDB, 0x0C});  // IN A,(0Ch)
    boot();
    step();
    EXPECT_EQ(core()->af.h, 0xA1);
    wire_callback(table, table8mod_cb_target + 0x0C, devices, 1);
    step();
    EXPECT_EQ(core()->af.h, 0xB2);
    uint16_t other_selector = 0x000D;
    table->pins16[table8mod_pin16_selector] = &other_selector;
    step();
    EXPECT_EQ(core()->af.h, 0xC3);
    wire_callback(cpu, z80cpu_cb_rd_io, devices, 0);
    step();
    EXPECT_EQ(core()->af.h, 0xA1);
    table8mod_remove(table);
    free_module_record(devices);
}

TEST_F(Z80Module, NonePagesReadZeroIgnoreWritesAndFetchNops) {
    direct_memory();
    memory[0x4000] = 0x55;
    memory[0x9000] = 0x11;
    memory[0x8000] = 0x76;  // HALT, but opcode fetches there are none
    rd_wait_cell = 2;
    set_pages(z80cpu_set_mem_read_none, 0x40, 0x40, memory.data() + 0x4000);
    set_pages(z80cpu_set_mem_write_none_naw, 0x90, 0x90, memory.data() + 0x9000);
    set_pages(z80cpu_set_mem_opread_none_naw, 0x80, 0x80, memory.data() + 0x8000);
    load(0, {0x3A, 0x00, 0x40, 0x32, 0x00, 0x90, 0xC3, 0x00, 0x80});  // LD A,(4000); LD (9000),A; JP 8000
    boot();
    core()->af.h = 0x99;
    EXPECT_EQ(step(), 13u + 2u);  // the read wait of the none routine
    EXPECT_EQ(core()->af.h, 0);
    core()->af.h = 0x77;
    EXPECT_EQ(step(), 13u);
    EXPECT_EQ(memory[0x9000], 0x11);
    step();
    EXPECT_EQ(step(), 4u);
    EXPECT_EQ(core()->pc.w, 0x8001);
    EXPECT_EQ(core()->halted, 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(Z80Module, DirectReadsWithIndirectWritesLikeScreenRam) {
    direct_memory();
    std::vector<uint8_t> screen(256, 0);
    screen[0x05] = 0xA5;
    set_pages(z80cpu_set_mem_read_direct_naw, 0xF0, 0xF0, screen.data());
    set_pages(z80cpu_set_mem_write_indirect_naw, 0xF1, 0xF1, screen.data());
    load(0, {0x3A, 0x05, 0xF0, 0x32, 0x23, 0xF1});  // LD A,(F005); LD (F123),A
    boot();
    step();
    EXPECT_EQ(core()->af.h, 0xA5);
    step();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].slot, z80cpu_cb_wr_mem);
    EXPECT_EQ(events[0].addr, 0xF123);
    EXPECT_EQ(events[0].data, 0xA5);
}

TEST_F(Z80Module, PageWaitsOpcodeFetchesUseTheReadWait) {
    wr_wait_cell = 5;
    rd_wait_cell = 1;
    set_pages(z80cpu_set_mem_write_direct, 0, 255, memory.data());
    set_pages(z80cpu_set_mem_read_direct, 0, 255, memory.data());
    set_pages(z80cpu_set_mem_opread_direct, 0, 255, memory.data());
    load(0, {0x00, 0x77, 0x7E, 0xDD, 0xCB, 0x00, 0x46});  // NOP; LD (HL),A; LD A,(HL); BIT 0,(IX+0)
    boot();
    core()->hl.w = core()->ix.w = 0x2000;
    EXPECT_EQ(step(), 4u + 1u);
    EXPECT_EQ(step(), 7u + 1u + 5u);
    EXPECT_EQ(step(), 7u + 1u + 1u);
    EXPECT_EQ(instruction(), 20u + 5u * 1u);  // DD, CB, d, op, read: no write
    EXPECT_TRUE(events.empty());
}

TEST_F(Z80Module, NawSettersKeepTheWaitLatchesAtZeroFromPowerOn) {
    wr_wait_cell = rd_wait_cell = 9;  // never latched: only setters without _naw read the pins
    direct_memory();
    load(0, {0x77, 0x7E});
    boot();
    EXPECT_EQ(step(), 7u);
    EXPECT_EQ(step(), 7u);
}

TEST_F(Z80Module, DirectAccessStaysInTheBlockItsSetterBrought) {
    direct_memory();
    std::vector<uint8_t> ram(256, 0), other(16, 0);
    set_pages(z80cpu_set_mem_write_direct_naw, 0x30, 0x30, ram.data());
    set_pages(z80cpu_set_mem_read_none_naw, 0x30, 0x30, other.data());  // a smaller block
    load(0, {0x32, 0xF7, 0x30, 0x3A, 0x00, 0x31});  // LD (30F7),A; LD A,(3100)
    memory[0x3100] = 0x42;
    boot();
    core()->af.h = 0x5A;
    step();
    EXPECT_EQ(ram[0xF7], 0x5A);
    // A direct setter with the unwired tab_addr pin has no host block: none.
    start_cell = finish_cell = 0x31;
    cpu->pins8[z80cpu_pin8_tab_addr] = global_8dummyptr;
    z80cpu_set_mem_read_direct_naw(cpu);
    step();
    EXPECT_EQ(core()->af.h, 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(Z80Module, PageRangeEdges) {
    std::vector<uint8_t> block(256, 0x66);
    set_pages(z80cpu_set_mem_read_direct_naw, 5, 4, block.data());  // empty range
    set_pages(z80cpu_set_mem_read_direct_naw, 255, 255, block.data());
    load(0, {0x3A, 0x00, 0x05, 0x3A, 0x10, 0xFF, 0x3A, 0x10, 0xFE});
    boot();
    step();
    step();
    EXPECT_EQ(core()->af.h, 0x66);
    step();
    std::vector<uint16_t> reads;
    for (const auto &e : events)
        if (e.slot == z80cpu_cb_rd_mem) reads.push_back(e.addr);
    EXPECT_EQ(reads, (std::vector<uint16_t>{0x0001, 0x0002, 0x0500, 0x0004, 0x0005, 0x0007, 0x0008, 0xFE10}));
}

TEST_F(Z80Module, WaitCountsLandInTheirStep) {
    waits_on_page_0x20_reads(2, 1);
    load(0, {0x7E, 0x00, 0x00});
    boot();
    core()->hl.w = 0x2000;
    EXPECT_EQ(step(), 7u + 2u);
    wait_cell = 3;
    z80cpu_set_wait(cpu);  // between steps: added to the next one
    EXPECT_EQ(step(), 4u + 3u);
    EXPECT_EQ(step(), 4u);
}

TEST_F(Z80Module, AStepOfMoreThan65535TStatesIsCountedInFull) {
    waits_on_page_0x20_reads(250, 300);
    load(0, {0x7E, 0x00});
    core()->hl.w = 0x2000;
    z80cpu_cycle(cpu, 4, 1, 0);  // LD A,(HL): 7 + 75000 T
    EXPECT_EQ(core()->pc.w, 1);
    EXPECT_EQ(core()->clock_balance, z80_clock_bias + 4 - 75007);
    z80cpu_cycle(cpu, 65535, 1, 0);
    z80cpu_cycle(cpu, 75003 - 65535, 1, 0);
    EXPECT_EQ(core()->pc.w, 1);  // the debt is paid, no credit yet
    z80cpu_cycle(cpu, 1, 1, 0);
    EXPECT_EQ(core()->pc.w, 2);
}

TEST_F(Z80Module, RetiIsCountedRetnIsNot) {
    direct_memory();
    // Three RETI, then RETN; every return lands on the next one.
    load(0, {0xED, 0x4D});
    load(0x10, {0xED, 0x4D});
    load(0x20, {0xED, 0x4D});
    load(0x30, {0xED, 0x45});
    load(0x1000, {0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x40, 0x00});
    boot();
    core()->sp.w = 0x1000;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(instruction(), 14u);
    EXPECT_EQ(reti_cell, 3u);
    core()->iff1 = 0;
    core()->iff2 = 1;
    instruction();
    EXPECT_EQ(reti_cell, 3u);
    EXPECT_EQ(core()->iff1, 1);
    EXPECT_EQ(core()->pc.w, 0x40);
}

// A port marked quiet is announced to the run-ahead hook before its access
// and not asked about after it; marks hold by direction and by low port byte.
TEST_F(Z80Module, RunAheadHookSkipsTheAfterCallOfQuietPortsOnly) {
    direct_memory();
    // OUT (0Ch),A; IN A,(0Ch); OUT (0Dh),A; IN A,(0Dh) with A = 0x12
    load(0, {0xD3, 0x0C, 0xDB, 0x0C, 0xD3, 0x0D, 0xDB, 0x0D});
    core()->af.h = 0x12;
    z80cpu_mark_quiet_port(cpu, true, 0x0C);
    z80cpu_mark_quiet_port(cpu, false, 0x0D);
    boot();
    std::vector<z80_run_ahead_event> calls;
    auto hook = [](void *context, uint32_t, z80_run_ahead_event event) -> uint32_t {
        static_cast<std::vector<z80_run_ahead_event> *>(context)->push_back(event);
        return event == z80_event_after ? 0 : UINT32_MAX;  // every quiet port announced
    };
    EXPECT_EQ(z80cpu_run_ahead(cpu, 44, hook, &calls), 44u);
    EXPECT_EQ(calls, (std::vector<z80_run_ahead_event>{z80_event_before_quiet, z80_event_before, z80_event_after,
                                                       z80_event_before, z80_event_after, z80_event_before_quiet}));
    EXPECT_EQ(count(z80cpu_cb_wr_io) + count(z80cpu_cb_rd_io), 4u);
}

// Above the floor the hook gave at its last announcement, quiet ports are
// not announced; at or below it they are again, and each run starts afresh.
TEST_F(Z80Module, QuietPortsAboveTheHooksFloorAreNotAnnounced) {
    direct_memory();
    // IN A,(0Ch) five times and OUT (0Dh),A: 11 T each, the credit at their
    // starts 66, 55, 44, 33, 22 and 11
    load(0, {0xDB, 0x0C, 0xDB, 0x0C, 0xDB, 0x0C, 0xDB, 0x0C, 0xDB, 0x0C, 0xD3, 0x0D});
    z80cpu_mark_quiet_port(cpu, false, 0x0C);
    boot();
    struct announcement {
        uint32_t credit;
        z80_run_ahead_event event;
        bool operator==(const announcement &) const = default;
    };
    std::vector<announcement> calls;
    auto hook = [](void *context, uint32_t credit, z80_run_ahead_event event) -> uint32_t {
        static_cast<std::vector<announcement> *>(context)->push_back({credit, event});
        return event == z80_event_before_quiet ? 44 : 0;  // after the OUT: never again
    };
    EXPECT_EQ(z80cpu_run_ahead(cpu, 66, hook, &calls), 66u);
    EXPECT_EQ(calls, (std::vector<announcement>{{66, z80_event_before_quiet},
                                                {44, z80_event_before_quiet},
                                                {33, z80_event_before_quiet},
                                                {22, z80_event_before_quiet},
                                                {11, z80_event_before},
                                                {11, z80_event_after}}));
    calls.clear();
    core()->pc.w = 0;
    EXPECT_EQ(z80cpu_run_ahead(cpu, 22, hook, &calls), 22u);
    EXPECT_EQ(calls, (std::vector<announcement>{{22, z80_event_before_quiet}, {11, z80_event_before_quiet}}));
    EXPECT_EQ(count(z80cpu_cb_rd_io), 7u);
}

// However a run's credit is cut, the CB and ED instructions meet the bus with
// the same events at the same clocks and end the same, and every step starts
// with credit left, as the loop between runs expects: a prefix that goes on
// to its instruction within a run changes nothing. An interrupt is asked for
// in the middle of them, after EI, and taken between them.
TEST_F(Z80Module, PrefixedInstructionsMeetTheBusAlikeHoweverTheCreditIsCut) {
    struct stamped {
        z80_bus_event event;
        uint64_t clock;
        bool operator==(const stamped &) const = default;
    };
    auto trace_with_credit_of = [this](uint16_t chunk) {
        TearDown();  // a fresh CPU for each run
        SetUp();
        load(0x0000, {0xFB,                     // EI
                      0xCB, 0x47,               // BIT 0,A
                      0xCB, 0x06,               // RLC (HL)
                      0xED, 0x44,               // NEG
                      0xED, 0xA0,               // LDI
                      0xCB, 0x7E,               // BIT 7,(HL)
                      0xED, 0x78,               // IN A,(C): asks for an interrupt
                      0xCB, 0x11,               // RL C
                      0xDD, 0xCB, 0x01, 0x06,   // RLC (IX+1)
                      0xDD, 0xED, 0x44,         // NEG after DD
                      0x2B, 0x1B,               // DEC HL; DEC DE
                      0x18, 0xE6});             // JR 0000
        load(0x0038, {0xED, 0x4D});             // RETI
        load(0x2000, {0x81, 0x42, 0x24, 0x18});
        std::vector<stamped> trace;
        on_event = [this, &trace](const z80_bus_event &e) {
            trace.push_back({e, z80_clock_now(core())});
            if (z80_step_credit(core()) <= 0) trace.push_back({{-3, 0, 0, 0}, 0});  // began without credit
            if (e.slot == z80cpu_cb_rd_io) z80cpu_set_INT(cpu);
            if (e.slot == z80cpu_cb_ack_int) z80cpu_res_INT(cpu);
        };
        io_read_value = 0x5A;
        boot();
        core()->im = 1;
        core()->hl.w = 0x2000;
        core()->de.w = 0x3000;
        core()->ix.w = 0x1FFF;
        core()->sp.w = 0x8000;
        for (unsigned given = 0; given < 3000; given += chunk)
            z80cpu_cycle(cpu, static_cast<uint16_t>(std::min(3000u - given, unsigned{chunk})), 1, 0);
        on_event = nullptr;
        const z80_core &end = *core();
        trace.push_back({{-1, end.af.w, end.bc.h, end.bc.l}, uint64_t{end.pc.w} << 16 | end.hl.w});
        trace.push_back({{-2, end.de.w, end.r_count, end.iff1}, uint64_t{end.clock_balance}});
        return trace;
    };
    const std::vector<stamped> one_clock_at_a_time = trace_with_credit_of(1);
    ASSERT_GT(std::count_if(one_clock_at_a_time.begin(), one_clock_at_a_time.end(),
                            [](const stamped &s) { return s.event.slot == z80cpu_cb_ack_int; }),
              10);
    EXPECT_EQ(std::count_if(one_clock_at_a_time.begin(), one_clock_at_a_time.end(),
                            [](const stamped &s) { return s.event.slot == -3; }),
              0);
    auto first_difference = [&one_clock_at_a_time](const std::vector<stamped> &trace) -> std::string {
        for (size_t i = 0; i < std::max(trace.size(), one_clock_at_a_time.size()); ++i) {
            if (i < trace.size() && i < one_clock_at_a_time.size() && trace[i] == one_clock_at_a_time[i]) continue;
            auto text = [i](const std::vector<stamped> &t) {
                if (i >= t.size()) return std::string("nothing");
                const stamped &s = t[i];
                return "slot " + std::to_string(s.event.slot) + " at " + std::to_string(s.event.addr) + " data " +
                       std::to_string(s.event.data) + " rfsh " + std::to_string(s.event.rfsh) + " clock " +
                       std::to_string(s.clock);
            };
            return "entry " + std::to_string(i) + ": " + text(trace) + " instead of " + text(one_clock_at_a_time);
        }
        return "";
    };
    for (uint16_t chunk : {2, 3, 4, 5, 7, 8, 11, 12, 13, 64, 1000})
        EXPECT_EQ(first_difference(trace_with_credit_of(chunk)), "") << "credit given " << chunk << " clocks at a time";
}

TEST_F(Z80Module, GetinfGivesOneNewline) {
    char *text = z80cpu_getinf(cpu);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "\n");
    std::free(text);
    z80cpu_remove(nullptr);
}

}  // namespace
