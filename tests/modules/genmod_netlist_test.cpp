// A small machine wired by hand: a CPU-like driver puts an address and a byte
// on buses and fires one handler; branches, a port table, step lists, copies,
// a mask and a bus switch carry the value to where it belongs.
#include "genmod_fixture.h"

namespace {

using genmod_test::record_ptr;

// The fixture builds its records as members, sizing memories, step lists and the switch before
// their init, and SetUp joins them by aliasing. A module's pin is set to the address of a bus cell
// or of a memory's storage, so data moves when one module writes a cell that another reads.
// Control moves separately, through callback slots that name a target record and one of its
// handlers. Tests either call write and read, or load the address and data cells and fire the port
// table or the paging list themselves.
struct GenmodNetlist : ::testing::Test {
    record_ptr bus_addr = GENMOD_MAKE(busmod, "bus_addr");
    record_ptr bus_data = GENMOD_MAKE(busmod, "bus_data");
    record_ptr bus_video_data = GENMOD_MAKE(busmod, "bus_video_data");
    record_ptr bus_latch = GENMOD_MAKE(busmod, "bus_latch");
    record_ptr bus_page = GENMOD_MAKE(busmod, "bus_page");
    record_ptr mem_ram = memory("mem_ram", 0x7FFF);
    record_ptr mem_vdu = memory("mem_vdu", 0x7FF);
    record_ptr branch_memwr = GENMOD_MAKE(lessconstmod, "branch_memwr");
    record_ptr branch_memrd = GENMOD_MAKE(lessconstmod, "branch_memrd");
    record_ptr do_vdu_wr = steps("do_vdu_wr", 2);
    record_ptr assign_video_data = GENMOD_MAKE(assignmod, "assign_video_data");
    record_ptr jtable_wr = GENMOD_MAKE(table8mod, "jtable_wr");
    record_ptr do_port_0c = steps("do_port_0c", 2);
    record_ptr mask_latch = GENMOD_MAKE(andconstmod, "mask_latch");
    record_ptr setbus_page = page_switch();
    record_ptr do_page_vdu = steps("do_page_vdu", 3);
    record_ptr fetch = GENMOD_MAKE(assignmod, "fetch");  // stands in for a CPU reading through a page pointer

    static record_ptr memory(const char *name, uint32_t mask) {
        record_ptr mem(memmod_alloc(name), genmod_test::record_deleter{memmod_remove});
        // A mask is the size less one, so it keeps the low address bits: 0x7FFF takes 0x9234 to
        // 0x1234, and 0x7FF takes 0xF805 to 0x005.
        mem->vars32[memmod_var32_size_mask] = mask;
        mem->vars32[memmod_var32_addr_mask] = mask;
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed init is
        // recorded and the record is still handed back.
        EXPECT_EQ(memmod_init(mem.get()), 0);
        return mem;
    }
    static record_ptr steps(const char *name, uint32_t count) {
        record_ptr list(domod_alloc(name), genmod_test::record_deleter{domod_remove});
        // The count fixes which slots SetUp may wire: 0 to count - 1.
        list->vars32[domod_var32_num_steps] = count;
        EXPECT_EQ(domod_init(list.get()), 0);
        return list;
    }
    static record_ptr page_switch() {
        record_ptr sw(setbusmod_alloc("setbus_page"), genmod_test::record_deleter{setbusmod_remove});
        sw->vars32[setbusmod_var32_target8_choices] = 2;
        // Names the pin of the target record that the switch re-aims, here the source pin of
        // fetch.
        sw->vars32[setbusmod_var32_target8_pin] = assignmod_pin8_src;
        EXPECT_EQ(setbusmod_init(sw.get()), 0);
        return sw;
    }

    // These return references into the cells, so an assignment puts the value on the bus for each
    // module whose pin points there.
    uint16_t &addr() { return *bus_addr->pins16[0]; }
    uint8_t &data() { return *bus_data->pins8[0]; }
    uint8_t *ram() { return mem_ram->pins8[memmod_pin8_storage]; }
    uint8_t *vdu() { return mem_vdu->pins8[memmod_pin8_storage]; }

    void SetUp() override {
        for (module_data *m : {mem_ram.get(), mem_vdu.get()}) {
            // Both memories sit on the same two cells. Which one answers depends only on whose
            // handler the branch fires.
            m->pins8[memmod_pin8_data] = bus_data->pins8[0];
            m->pins16[memmod_pin16_addr16] = bus_addr->pins16[0];
        }
        // Writes below 0xF000 go to RAM, the others to screen RAM through a step list.
        branch_memwr->vars16[lessconstmod_var16_constant] = 0xF000;
        branch_memwr->pins16[lessconstmod_pin16_src] = bus_addr->pins16[0];
        wire_callback(branch_memwr.get(), lessconstmod_cb_if_true16, mem_ram.get(), memmod_hnd_and_write16);
        wire_callback(branch_memwr.get(), lessconstmod_cb_if_false16, do_vdu_wr.get(), domod_hnd_branch);
        assign_video_data->pins16[assignmod_pin16_dest] = bus_video_data->pins16[0];
        assign_video_data->pins8[assignmod_pin8_src] = bus_data->pins8[0];
        // Widens the byte to 16 bits with a zero high half: 0xC3 arrives on bus_video_data as
        // 0x00C3.
        wire_callback(do_vdu_wr.get(), 0, assign_video_data.get(), assignmod_hnd_d_16l__08xx);
        // The memory takes its byte from bus_data, not from the bus filled by step 0, so neither
        // step needs the other's result.
        wire_callback(do_vdu_wr.get(), 1, mem_vdu.get(), memmod_hnd_and_write16);

        branch_memrd->vars16[lessconstmod_var16_constant] = 0xF000;
        branch_memrd->pins16[lessconstmod_pin16_src] = bus_addr->pins16[0];
        // Reads go straight to a memory with no step list, so bus_video_data keeps the last byte
        // written to screen RAM.
        wire_callback(branch_memrd.get(), lessconstmod_cb_if_true16, mem_ram.get(), memmod_hnd_and_read16);
        wire_callback(branch_memrd.get(), lessconstmod_cb_if_false16, mem_vdu.get(), memmod_hnd_and_read16);

        // Port 0x0C latches the low five bits of the data with bit 7 set.
        jtable_wr->pins16[table8mod_pin16_selector] = bus_addr->pins16[0];
        wire_callback(jtable_wr.get(), 0x0C, do_port_0c.get(), domod_hnd_branch);
        mask_latch->vars8[andconstmod_var8_constant] = 0x1F;
        mask_latch->pins8[andconstmod_pin8_src] = bus_data->pins8[0];
        mask_latch->pins8[andconstmod_pin8_dest] = bus_latch->pins8[0];
        // The mask must run first because it overwrites the whole latch: 0xE5 & 0x1F gives 0x05,
        // then setting bit 7 gives 0x85. In the other order bit 7 would be masked away.
        wire_callback(do_port_0c.get(), 0, mask_latch.get(), andconstmod_hnd_8);
        wire_callback(do_port_0c.get(), 1, bus_latch.get(), busmod_hnd_8set7);

        // Paging: the switch points the fetcher's source at the first byte of one memory.
        setbus_page->mods[setbusmod_mod_target8] = fetch.get();
        setbus_page->pins8[setbusmod_pin8_target8_select] = bus_page->pins8[0];
        // The value on bus_page is the index of the choice: 0 selects RAM, 1 selects screen RAM.
        setbus_page->pins8[setbusmod_pin8_choice + 0] = mem_ram->pins8[memmod_pin8_storage];
        setbus_page->pins8[setbusmod_pin8_choice + 1] = mem_vdu->pins8[memmod_pin8_storage];
        // Only the destination is wired here; the source pin is left to the switch.
        fetch->pins8[assignmod_pin8_dest] = bus_data->pins8[0];
        // The order matters. The selector becomes 1, the switch re-aims the source pin by it, and
        // only then does fetch copy a byte through that pin. A switch run first would use the old
        // selector, and a fetch run first the old source.
        wire_callback(do_page_vdu.get(), 0, bus_page.get(), busmod_hnd_preset01);
        wire_callback(do_page_vdu.get(), 1, setbus_page.get(), setbusmod_hnd_8setbus8);
        wire_callback(do_page_vdu.get(), 2, fetch.get(), assignmod_hnd_d_08xx_08xx);

        for (module_data *b : {bus_addr.get(), bus_data.get(), bus_video_data.get(), bus_latch.get(), bus_page.get()})
            busmod_go(b);
        memmod_go(mem_ram.get());
        memmod_go(mem_vdu.get());
    }

    void write(uint16_t address, uint8_t value) {
        addr() = address;
        data() = value;
        branch_memwr->handlers[lessconstmod_hnd_branch16](branch_memwr.get());
    }
    uint8_t read(uint16_t address) {
        addr() = address;
        // Cleared so that a read that reaches no memory returns 0 and not the byte left by an
        // earlier write.
        data() = 0;
        branch_memrd->handlers[lessconstmod_hnd_branch16](branch_memrd.get());
        return data();
    }
};

TEST_F(GenmodNetlist, MemoryWritesReachRamOrScreenRamByAddress) {
    write(0x1234, 0x5A);
    EXPECT_EQ(ram()[0x1234], 0x5A);
    write(0xF805, 0xC3);
    EXPECT_EQ(vdu()[0x005], 0xC3);
    EXPECT_EQ(*bus_video_data->pins16[0], 0x00C3);
    // 0xF805 & 0x7FFF is 0x7805, the place a stray write to RAM would have hit.
    EXPECT_EQ(ram()[0x7805], 0);
    EXPECT_EQ(read(0x1234), 0x5A);
    EXPECT_EQ(read(0xF805), 0xC3);
    EXPECT_EQ(read(0x9234), 0x5A);  // RAM is 32 KB: the address wraps into it
}

TEST_F(GenmodNetlist, PortWriteRunsThePortsStepList) {
    addr() = 0x120C;  // the port number is the low byte
    data() = 0xE5;
    jtable_wr->handlers[table8mod_hnd_branch16](jtable_wr.get());
    EXPECT_EQ(*bus_latch->pins8[0], 0x85);
    addr() = 0x120D;  // an unwired port changes nothing
    // Port 0x0C would turn this byte into 0x9F, so a latch still at 0x85 shows that its list did
    // not run.
    data() = 0x1F;
    jtable_wr->handlers[table8mod_hnd_branch16](jtable_wr.get());
    EXPECT_EQ(*bus_latch->pins8[0], 0x85);
}

TEST_F(GenmodNetlist, BusSwitchPagesAMemoryInForDirectReads) {
    // Both addresses mask to offset 0, the byte each choice of the switch points at.
    write(0x0000, 0x11);
    write(0xF800, 0x22);
    do_page_vdu->handlers[domod_hnd_branch](do_page_vdu.get());
    // Compares pointers: the pin itself must have moved to the start of screen RAM.
    EXPECT_EQ(fetch->pins8[assignmod_pin8_src], vdu());
    EXPECT_EQ(data(), 0x22);
    // Back to RAM: a selector of 0, the same switch and fetch.
    busmod_preset00(bus_page.get());
    setbusmod_8setbus8(setbus_page.get());
    assignmod_d_08xx_08xx(fetch.get());
    EXPECT_EQ(data(), 0x11);
}

}  // namespace
