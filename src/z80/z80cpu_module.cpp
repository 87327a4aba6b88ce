// The z80cpu module kind: lifecycle, clocking and the input handlers.
#include <cstdlib>
#include <cstring>

#include "z80/z80cpu.h"
#include "z80/z80cpu_core.h"

module_data *z80cpu_alloc(const char *name) {
    return gen_module_data(name, 1, 0, 0, 0, 0, 0, z80cpu_num_pins8, z80cpu_num_pins16, z80cpu_num_pins32,
                           z80cpu_num_handlers, z80cpu_num_callbacks);
}

int z80cpu_init(module_data *record) {
    // The position in this list is the slot number the handler gets in the record, so an entry
    // must not be moved or left out; a short list would end in null slots.
    static const module_fn handlers[z80cpu_num_handlers] = {
        z80cpu_set_reset,
        z80cpu_set_busrq,
        z80cpu_set_NMI,
        z80cpu_set_INT,
        z80cpu_res_INT,
        z80cpu_set_wait,
        z80cpu_set_mem_write_none,
        z80cpu_set_mem_write_direct,
        z80cpu_set_mem_write_indirect,
        z80cpu_set_mem_read_none,
        z80cpu_set_mem_read_direct,
        z80cpu_set_mem_read_indirect,
        z80cpu_set_mem_opread_none,
        z80cpu_set_mem_opread_direct,
        z80cpu_set_mem_opread_indirect,
        z80cpu_set_mem_write_none_naw,
        z80cpu_set_mem_write_direct_naw,
        z80cpu_set_mem_write_indirect_naw,
        z80cpu_set_mem_read_none_naw,
        z80cpu_set_mem_read_direct_naw,
        z80cpu_set_mem_read_indirect_naw,
        z80cpu_set_mem_opread_none_naw,
        z80cpu_set_mem_opread_direct_naw,
        z80cpu_set_mem_opread_indirect_naw,
    };
    for (uint64_t k = 0; k < z80cpu_num_handlers; ++k) record->handlers[k] = handlers[k];
    auto *core = static_cast<z80_core *>(std::calloc(1, sizeof(z80_core)));
    // On failure the record still belongs to the caller, who can pass it to z80cpu_remove.
    if (core == nullptr) return 1;
    core->owner = record;
    record->private_data = core;
    // Power-on state already, so that nothing runs on empty tables before go.
    z80_init(core);
    // A balance equal to the bias means no credit. The offset lets the unsigned field hold an
    // overshoot: bias - 11 reads as -11.
    core->clock_balance = z80_clock_bias;
    return 0;
}

void z80cpu_go(module_data *record) {
    z80_core *core = z80cpu_core(record);
    z80_init(core);
    core->clock_balance = z80_clock_bias;
    // Reset together with the balance, because z80_clock_now subtracts the credit left from the
    // credit given.
    core->clocks_credited = 0;
}

void z80cpu_mark_quiet_port(module_data *record, bool write, uint8_t port) {
    // Word port / 32, bit port % 32: port 0xFE is bit 30 of word 7. Bits are only added here, and
    // the core must exist already.
    z80cpu_core(record)->quiet_ports[write ? 1 : 0][port >> 5] |= 1u << (port & 31u);
}

void z80cpu_stop(module_data *) {}

// Frees the core and then the record itself, so the caller must not use `record` afterwards. A
// record whose init failed is accepted too.
void z80cpu_remove(module_data *record) {
    if (record == nullptr) return;
    std::free(record->private_data);
    record->private_data = nullptr;
    free_module_record(record);
}

void z80cpu_cycle(module_data *record, uint16_t count, uint8_t, int) {
    z80_run_credit(z80cpu_core(record), count);
}

uint32_t z80cpu_run_ahead(module_data *record, uint32_t count, z80_run_ahead_fn hook, void *context) {
    return z80_run_ahead(z80cpu_core(record), count, hook, context);
}

// The caller gets a malloc'd string to free, or null when the allocation failed.
char *z80cpu_getinf(module_data *) {
    char *text = static_cast<char *>(std::malloc(2));
    if (text != nullptr) std::strcpy(text, "\n");
    return text;
}

void z80cpu_set_reset(module_data *record) { z80_set_reset(z80cpu_core(record)); }
void z80cpu_set_busrq(module_data *record) { z80_set_busrq(z80cpu_core(record)); }
void z80cpu_set_NMI(module_data *record) { z80_set_NMI(z80cpu_core(record)); }
void z80cpu_set_INT(module_data *record) { z80_set_INT(z80cpu_core(record)); }
void z80cpu_res_INT(module_data *record) { z80_res_INT(z80cpu_core(record)); }
// The count is sampled from the wait pin at the moment of the call, so the pin must be set before
// the handler is called.
void z80cpu_set_wait(module_data *record) { z80_set_wait(z80cpu_core(record), *record->pins8[z80cpu_pin8_wait]); }

namespace {

// Walks the page range on the pins, giving each page the next 256 bytes of
// the host block at tab_addr. An unwired tab_addr (the dummy cell) is no
// host block: the pages get none.
template <void (*Setter)(z80_core *), bool Naw>
void walk_pages(module_data *record) {
    z80_core *core = z80cpu_core(record);
    uint8_t *block = record->pins8[z80cpu_pin8_tab_addr];
    if (block == global_8dummyptr) block = nullptr;
    if constexpr (!Naw) {
        // Latched once, so the whole range gets the same waits. The _naw walks do not read the
        // pins and leave the latches as they were.
        core->z80_tab_wr_wait_bus = *record->pins16[z80cpu_pin16_tab_wr_wait];
        core->z80_tab_rd_wait_bus = *record->pins16[z80cpu_pin16_tab_rd_wait];
    }
    // The counter is wider than the pin on purpose: with finish at 0xFF, an 8-bit page would wrap
    // to 0 and the loop would never end. A start above finish sets no page.
    for (unsigned page = *record->pins8[z80cpu_pin8_tab_num_start]; page <= *record->pins8[z80cpu_pin8_tab_num_finish];
         ++page) {
        core->z80_tab_num_bus = static_cast<uint8_t>(page);
        core->z80_tab_addr_bus = block;
        Setter(core);
        // A null block stays null for the whole walk instead of turning into small bogus
        // addresses.
        if (block != nullptr) block += 256;
    }
}

}  // namespace

// One name picks both the handler and the core setter, so these cannot drift apart; the flag is
// given by hand and must be true exactly for the _naw names.
#define Z80CPU_PAGE_HANDLER(mode, naw) \
    void z80cpu_set_mem_##mode(module_data *record) { walk_pages<z80_set_mem_##mode, naw>(record); }

Z80CPU_PAGE_HANDLER(write_none, false)
Z80CPU_PAGE_HANDLER(write_direct, false)
Z80CPU_PAGE_HANDLER(write_indirect, false)
Z80CPU_PAGE_HANDLER(read_none, false)
Z80CPU_PAGE_HANDLER(read_direct, false)
Z80CPU_PAGE_HANDLER(read_indirect, false)
Z80CPU_PAGE_HANDLER(opread_none, false)
Z80CPU_PAGE_HANDLER(opread_direct, false)
Z80CPU_PAGE_HANDLER(opread_indirect, false)
Z80CPU_PAGE_HANDLER(write_none_naw, true)
Z80CPU_PAGE_HANDLER(write_direct_naw, true)
Z80CPU_PAGE_HANDLER(write_indirect_naw, true)
Z80CPU_PAGE_HANDLER(read_none_naw, true)
Z80CPU_PAGE_HANDLER(read_direct_naw, true)
Z80CPU_PAGE_HANDLER(read_indirect_naw, true)
Z80CPU_PAGE_HANDLER(opread_none_naw, true)
Z80CPU_PAGE_HANDLER(opread_direct_naw, true)
Z80CPU_PAGE_HANDLER(opread_indirect_naw, true)
