// The PIO and the CPU together, wired as the machine wires them: I/O
// through two port tables on the low byte of the port address, INT from
// the PIO, an acknowledge chain (data bus 0, the PIO's vector, INT
// released) and RETI signalled by the loop when the RETI count is non-zero.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "modules/genmod.h"
#include "z80/z80cpu.h"
#include "z80/z80pio.h"

namespace {

constexpr uint16_t log_pointer = 0x9000;
constexpr uint16_t log_start = 0x9010;
constexpr uint8_t marker_a = 0xAA;  // handler A logs this, handler B logs port B's byte
constexpr uint8_t vector_a = 0x20;
constexpr uint8_t vector_b = 0x22;

struct ack_seen {
    uint8_t vector;
    int retis_before;
};

class PioCpu : public ::testing::Test {
protected:
    module_data *cpu = nullptr;
    module_data *pio = nullptr;
    module_data *bus_data = nullptr;
    module_data *bus_addr = nullptr;
    module_data *bus_reti = nullptr;
    module_data *io_wr = nullptr;
    module_data *io_rd = nullptr;
    module_data *ack_chain = nullptr;
    module_data listener{};  // argument of the test's own callbacks; leads back here
    uint8_t ram[65536] = {};
    uint8_t a_rdy = 0, a_strb = 1, a_data = 0, b_rdy = 0, b_strb = 1, b_data = 0, iei = 0, ieo = 0;
    int retis = 0;
    std::vector<ack_seen> acks;

    void SetUp() override {
        listener.private_data = this;
        cpu = z80cpu_alloc("cpu");
        pio = z80pio_alloc("pio");
        bus_data = busmod_alloc("bus_z80_data");
        bus_addr = busmod_alloc("bus_z80_addr");
        bus_reti = busmod_alloc("bus_z80_reti_count");
        io_wr = table8mod_alloc("jtable_io_wr");
        io_rd = table8mod_alloc("jtable_io_rd");
        ack_chain = domod_alloc("do_z80_ack_INT");
        for (module_data *m : all()) ASSERT_NE(m, nullptr);
        ack_chain->vars32[domod_var32_num_steps] = 4;
        ASSERT_EQ(busmod_init(bus_data), 0);
        ASSERT_EQ(busmod_init(bus_addr), 0);
        ASSERT_EQ(busmod_init(bus_reti), 0);
        ASSERT_EQ(table8mod_init(io_wr), 0);
        ASSERT_EQ(table8mod_init(io_rd), 0);
        ASSERT_EQ(domod_init(ack_chain), 0);
        ASSERT_EQ(z80cpu_init(cpu), 0);
        ASSERT_EQ(z80pio_init(pio), 0);
        wire();
        for (module_data *bus : {bus_data, bus_addr, bus_reti}) busmod_go(bus);
        z80cpu_go(cpu);
        z80pio_go(pio);
    }

    void TearDown() override {
        z80cpu_remove(cpu);
        z80pio_remove(pio);
        for (module_data *bus : {bus_data, bus_addr, bus_reti}) busmod_remove(bus);
        table8mod_remove(io_wr);
        table8mod_remove(io_rd);
        domod_remove(ack_chain);
    }

    std::vector<module_data *> all() { return {cpu, pio, bus_data, bus_addr, bus_reti, io_wr, io_rd, ack_chain}; }

    uint8_t &data() { return *bus_data->pins8[busmod_pin8_cell]; }
    uint16_t &addr() { return *bus_addr->pins16[busmod_pin16_cell]; }
    uint32_t &reti_count() { return *bus_reti->pins32[busmod_pin32_cell]; }

    void wire() {
        cpu->pins8[z80cpu_pin8_data] = bus_data->pins8[busmod_pin8_cell];
        cpu->pins16[z80cpu_pin16_addr] = bus_addr->pins16[busmod_pin16_cell];
        cpu->pins32[z80cpu_pin32_reti_count] = bus_reti->pins32[busmod_pin32_cell];
        wire_test_hook(cpu, z80cpu_cb_opfetch, [](PioCpu *t) { t->data() = t->ram[t->addr()]; });
        wire_test_hook(cpu, z80cpu_cb_rd_mem, [](PioCpu *t) { t->data() = t->ram[t->addr()]; });
        wire_test_hook(cpu, z80cpu_cb_wr_mem, [](PioCpu *t) { t->ram[t->addr()] = t->data(); });
        wire_callback(cpu, z80cpu_cb_wr_io, io_wr, table8mod_hnd_branch16);
        wire_callback(cpu, z80cpu_cb_rd_io, io_rd, table8mod_hnd_branch16);
        wire_callback(cpu, z80cpu_cb_ack_int, ack_chain, domod_hnd_branch);

        io_wr->pins16[table8mod_pin16_selector] = bus_addr->pins16[busmod_pin16_cell];
        io_rd->pins16[table8mod_pin16_selector] = bus_addr->pins16[busmod_pin16_cell];
        const uint64_t writes[] = {z80pio_hnd_data_wr_a, z80pio_hnd_ctrl_wr_a, z80pio_hnd_data_wr_b,
                                   z80pio_hnd_ctrl_wr_b};
        const uint64_t reads[] = {z80pio_hnd_data_rd_a, z80pio_hnd_ctrl_rd_a, z80pio_hnd_data_rd_b,
                                  z80pio_hnd_ctrl_rd_b};
        for (uint64_t port = 0; port < 4; ++port) {
            wire_callback(io_wr, table8mod_cb_target + port, pio, writes[port]);
            wire_callback(io_rd, table8mod_cb_target + port, pio, reads[port]);
        }

        wire_callback(ack_chain, 0, bus_data, busmod_hnd_reset);
        wire_callback(ack_chain, 1, pio, z80pio_hnd_ack_int);
        wire_callback(ack_chain, 2, cpu, z80cpu_hnd_res_int);
        wire_test_hook(ack_chain, 3, [](PioCpu *t) { t->acks.push_back({t->data(), t->retis}); });

        for (uint64_t slot = z80pio_pin8_data_wr_a_in; slot <= z80pio_pin8_ack_int_out; ++slot)
            pio->pins8[slot] = bus_data->pins8[busmod_pin8_cell];
        pio->pins8[z80pio_pin8_ieo] = &ieo;
        pio->pins8[z80pio_pin8_iei] = &iei;
        pio->pins8[z80pio_pin8_a_rdy] = &a_rdy;
        pio->pins8[z80pio_pin8_a_strb] = &a_strb;
        pio->pins8[z80pio_pin8_a_data] = &a_data;
        pio->pins8[z80pio_pin8_b_rdy] = &b_rdy;
        pio->pins8[z80pio_pin8_b_strb] = &b_strb;
        pio->pins8[z80pio_pin8_b_data] = &b_data;
        wire_callback(pio, z80pio_cb_int_out, cpu, z80cpu_hnd_set_int);
        wire_callback(pio, z80pio_cb_int_release_out, cpu, z80cpu_hnd_res_int);
    }

    // Puts a captureless lambda taking the fixture into a callback slot.
    template <typename F>
    void wire_test_hook(module_data *from, uint64_t slot, F) {
        static constexpr void (*body)(PioCpu *) = F{};
        from->callbacks[slot] = [](module_data *arg) { body(static_cast<PioCpu *>(arg->private_data)); };
        from->callback_args[slot] = &listener;
    }

    // One pass of the emulation loop, as far as the CPU and the PIO see it.
    void pass() {
        z80cpu_cycle(cpu, 4, 1, 0);
        if (reti_count() != 0) {
            reti_count() = 0;
            ++retis;
            pio->handlers[z80pio_hnd_reti_signal](pio);
        }
    }

    template <typename Done>
    bool run_until(Done done, int passes = 20000) {
        for (int i = 0; i < passes; ++i) {
            if (done()) return true;
            pass();
        }
        return done();
    }

    int logged() const { return (ram[log_pointer] | ram[log_pointer + 1] << 8) - log_start; }

    void strobe(uint8_t &strobe_pin, uint64_t handler) {
        for (uint8_t level : {0, 1}) {
            strobe_pin = level;
            pio->handlers[handler](pio);
        }
    }

    void load(uint16_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) ram[at++] = b;
    }

    void load_program() {
        load(0x0000, {
            0x31, 0x00, 0x80,        // LD SP,8000h
            0x21, 0x10, 0x90,        // LD HL,9010h       the log
            0x22, 0x00, 0x90,        // LD (9000h),HL     its write pointer
            0x3E, 0x10,              // LD A,10h
            0xED, 0x47,              // LD I,A            vector table at 10xxh
            0xED, 0x5E,              // IM 2
            0x3E, vector_a,          // LD A,20h
            0xD3, 0x01,              // OUT (01h),A       port A vector
            0x3E, 0x0F,              // LD A,0Fh
            0xD3, 0x01,              // OUT (01h),A       port A mode 0, output
            0x3E, 0x87,              // LD A,87h
            0xD3, 0x01,              // OUT (01h),A       port A interrupts on
            0x3E, vector_b,          // LD A,22h
            0xD3, 0x03,              // OUT (03h),A       port B vector
            0x3E, 0x4F,              // LD A,4Fh
            0xD3, 0x03,              // OUT (03h),A       port B mode 1, input
            0x3E, 0x87,              // LD A,87h
            0xD3, 0x03,              // OUT (03h),A       port B interrupts on
            0x3E, 0x5A,              // LD A,5Ah
            0xD3, 0x00,              // OUT (00h),A       a byte for the outside world on port A
            0xFB,                    // EI
            0x18, 0xFE,              // JR $              wait for interrupts
        });
        load(0x1000 + vector_a, {0x00, 0x01});  // handler A at 0100h
        load(0x1000 + vector_b, {0x20, 0x01});  // handler B at 0120h
        // Both handlers append one byte to the log, then EI and RETI.
        for (uint16_t at : {0x0100, 0x0120}) {
            load(at, {0xF5,                  // PUSH AF
                      0xE5,                  // PUSH HL
                      0x2A, 0x00, 0x90});    // LD HL,(9000h)
            if (at == 0x0100) {
                load(at + 5, {0x3E, marker_a});  // LD A,AAh
            } else {
                load(at + 5, {0xDB, 0x02});      // IN A,(02h)   port B data
            }
            load(at + 7, {0x77,                  // LD (HL),A
                          0x23,                  // INC HL
                          0x22, 0x00, 0x90,      // LD (9000h),HL
                          0xE1,                  // POP HL
                          0xF1,                  // POP AF
                          0xFB,                  // EI
                          0xED, 0x4D});          // RETI
        }
    }
};

TEST_F(PioCpu, InterruptsAreServedInChainOrderThroughThePioVectors) {
    load_program();
    z80pio_port *ports = z80pio_ports(pio);
    ASSERT_TRUE(run_until([&] { return a_data == 0x5A; })) << "the program never wrote port A";
    EXPECT_EQ(ports[z80pio_port_a].mode, 0x00);
    EXPECT_EQ(ports[z80pio_port_a].out_state, pio_armed);
    EXPECT_EQ(ports[z80pio_port_b].in_state, pio_armed);
    for (int i = 0; i < 50; ++i) pass();  // through EI into the wait loop
    EXPECT_TRUE(acks.empty());

    // The outside world takes port A's byte: an output-side interrupt.
    strobe(a_strb, z80pio_hnd_a_strb_data_in);
    ASSERT_TRUE(run_until([&] { return logged() == 1; })) << "handler A never ran";
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].vector, vector_a);
    EXPECT_EQ(ports[z80pio_port_a].out_state, pio_int_in_service);

    // Port B strobes while handler A has not returned: B waits for A's RETI.
    b_data = 0xB6;
    strobe(b_strb, z80pio_hnd_b_strb_data_in);
    EXPECT_EQ(ports[z80pio_port_b].in_state, pio_int_due_inhibited);

    ASSERT_TRUE(run_until([&] { return logged() == 2; })) << "handler B never ran";
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[1].vector, vector_b);
    EXPECT_EQ(acks[1].retis_before, 1) << "B is taken only after A's RETI";
    EXPECT_EQ(ram[log_start], marker_a);
    EXPECT_EQ(ram[log_start + 1], 0xB6);

    ASSERT_TRUE(run_until([&] { return retis == 2; }));
    for (int i = 0; i < 50; ++i) pass();
    EXPECT_EQ(acks.size(), 2u) << "no further interrupt without a request";
    EXPECT_EQ(ports[z80pio_port_a].out_state, pio_idle);
    EXPECT_EQ(ports[z80pio_port_b].in_state, pio_armed) << "B's handler read its data and re-armed it";
}

}  // namespace
