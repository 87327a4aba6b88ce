/*
 * Describes an emulated Z80 computer as a table of small modules and joins them up. Once the
 * modules exist, parameters go into their variable slots, then the wiring copies bus cell
 * addresses into pin slots, so modules on one bus share one cell, and fills callback slots. At run
 * time a CPU memory or port access starts a callback, which often runs a step list: its steps pass
 * values to each other through the shared buses, so their order matters. The clock loop drives the
 * CPU, CRT controller and host interface through microbee_kinds. The power-on, run and power-off
 * functions at the end drive the same netlist directly.
 */
#include "machine/microbee.h"

#include <initializer_list>

#include "host/interf.h"
#include "host/interf_key.h"
#include "platform/timers.h"
#include "modules/genmod.h"
#include "video/sy6545.h"
#include "z80/z80cpu.h"
#include "z80/z80pio.h"

// The variadic tail swallows the extra arguments that some lists carry, such as step counts, so
// one macro serves lists of different shapes. The pointers are null until the netlist's instances
// are created.
#define MICROBEE_DEFINE_INSTANCE(name, ...) module_data *name = nullptr;
MICROBEE_ANDCONSTMODS(MICROBEE_DEFINE_INSTANCE)
MICROBEE_ASSIGNMODS(MICROBEE_DEFINE_INSTANCE)
MICROBEE_ASSIGNCONSTMODS(MICROBEE_DEFINE_INSTANCE)
MICROBEE_BUSMODS(MICROBEE_DEFINE_INSTANCE)
MICROBEE_DOMODS(MICROBEE_DEFINE_INSTANCE)
MICROBEE_DOWHILEMODS(MICROBEE_DEFINE_INSTANCE)
MICROBEE_BRANCHES(MICROBEE_DEFINE_INSTANCE)
MICROBEE_LUT8MODS(MICROBEE_DEFINE_INSTANCE)
MICROBEE_MEMMODS(MICROBEE_DEFINE_INSTANCE)
MICROBEE_ORMODS(MICROBEE_DEFINE_INSTANCE)
MICROBEE_SETBUSMODS(MICROBEE_DEFINE_INSTANCE)
MICROBEE_TABLE8MODS(MICROBEE_DEFINE_INSTANCE)
module_data *bee_interf = nullptr;
module_data *sy6545_base = nullptr;
module_data *z80cpu_base = nullptr;
module_data *z80pio_base = nullptr;

namespace {

// Token pasting ties a kind to its five functions: MICROBEE_KIND(memmod) defines memmod_fns from
// memmod_alloc, memmod_init, memmod_go, memmod_stop and memmod_remove. The initialiser is
// positional, so the order must stay that of kind_functions.
#define MICROBEE_KIND(kind) const kind_functions kind##_fns = {kind##_alloc, kind##_init, kind##_go, kind##_stop, kind##_remove};
MICROBEE_KIND(andconstmod)
MICROBEE_KIND(assignmod)
MICROBEE_KIND(assignconstmod)
MICROBEE_KIND(busmod)
MICROBEE_KIND(domod)
MICROBEE_KIND(dowhilemod)
MICROBEE_KIND(equalsmod)
MICROBEE_KIND(equalsconstmod)
MICROBEE_KIND(istruemod)
MICROBEE_KIND(lessconstmod)
MICROBEE_KIND(lut8mod)
MICROBEE_KIND(memmod)
MICROBEE_KIND(ormod)
MICROBEE_KIND(setbusmod)
MICROBEE_KIND(table8mod)
MICROBEE_KIND(interf)
MICROBEE_KIND(sy6545)
MICROBEE_KIND(z80cpu)
MICROBEE_KIND(z80pio)

#define MICROBEE_NAMED_ENTRY(name, text) {&name, #name, text, &memmod_fns},
#define MICROBEE_BRANCH_ENTRY(name, kind) {&name, #name, "", &kind##_fns},

// Instances of one kind, created with the name "".
#define MICROBEE_GROUP(list, kind) list(MICROBEE_GROUP_ENTRY_##kind)
#define MICROBEE_GROUP_ENTRY_andconstmod(name) {&name, #name, "", &andconstmod_fns},
#define MICROBEE_GROUP_ENTRY_assignmod(name) {&name, #name, "", &assignmod_fns},
#define MICROBEE_GROUP_ENTRY_assignconstmod(name) {&name, #name, "", &assignconstmod_fns},
#define MICROBEE_GROUP_ENTRY_busmod(name) {&name, #name, "", &busmod_fns},
#define MICROBEE_GROUP_ENTRY_domod(name, steps) {&name, #name, "", &domod_fns},
#define MICROBEE_GROUP_ENTRY_dowhilemod(name, steps) {&name, #name, "", &dowhilemod_fns},
#define MICROBEE_GROUP_ENTRY_lut8mod(name) {&name, #name, "", &lut8mod_fns},
#define MICROBEE_GROUP_ENTRY_ormod(name) {&name, #name, "", &ormod_fns},
#define MICROBEE_GROUP_ENTRY_setbusmod(name) {&name, #name, "", &setbusmod_fns},
#define MICROBEE_GROUP_ENTRY_table8mod(name) {&name, #name, "", &table8mod_fns},

const netlist_instance microbee_instances[] = {
    MICROBEE_GROUP(MICROBEE_ANDCONSTMODS, andconstmod)
    MICROBEE_GROUP(MICROBEE_ASSIGNMODS, assignmod)
    MICROBEE_GROUP(MICROBEE_ASSIGNCONSTMODS, assignconstmod)
    MICROBEE_GROUP(MICROBEE_BUSMODS, busmod)
    MICROBEE_GROUP(MICROBEE_DOMODS, domod)
    MICROBEE_GROUP(MICROBEE_DOWHILEMODS, dowhilemod)
    MICROBEE_BRANCHES(MICROBEE_BRANCH_ENTRY)
    MICROBEE_GROUP(MICROBEE_LUT8MODS, lut8mod)
    MICROBEE_MEMMODS(MICROBEE_NAMED_ENTRY)
    MICROBEE_GROUP(MICROBEE_ORMODS, ormod)
    MICROBEE_GROUP(MICROBEE_SETBUSMODS, setbusmod)
    MICROBEE_GROUP(MICROBEE_TABLE8MODS, table8mod)
    {&bee_interf, "bee_interf", "", &interf_fns},
    {&sy6545_base, "sy6545_base", "crtc", &sy6545_fns},
    {&z80cpu_base, "z80cpu_base", "", &z80cpu_fns},
    {&z80pio_base, "z80pio_base", "", &z80pio_fns},
};
constexpr size_t microbee_instance_count = sizeof microbee_instances / sizeof microbee_instances[0];
// Catches an instance added to or dropped from one of the list macros by accident; a deliberate
// change has to update this number too.
static_assert(microbee_instance_count == 111);

// ---------------------------------------------------------------------------
// Parameters.

struct memory_parameters {
    // Address of the global pointer rather than its value; set_memory dereferences it twice, so
    // the instance must have been created by then.
    module_data **memory;
    // One less than a power of two: 0x3FFF spans 16 KiB, 0x7FF spans 2 KiB. It serves as both the
    // size mask and the address mask.
    uint32_t mask;
    const char *rom_file;  // null: no image
};

// Gives a memory the same mask for size and addressing, so addresses beyond its end wrap. Memories
// without an image keep the file name slot they were created with.
void set_memory(const memory_parameters &p) {
    (*p.memory)->vars32[memmod_var32_size_mask] = p.mask;
    (*p.memory)->vars32[memmod_var32_addr_mask] = p.mask;
    if (p.rom_file != nullptr) (*p.memory)->strs[memmod_str_rom_file] = p.rom_file;
}

// The colour look-up table: the low three bits of a colour byte give the
// high bits of the 6-bit code, bits 3 and 4 pick one of four low patterns.
uint8_t colour_lut_entry(unsigned i) {
    static constexpr uint8_t low_patterns[4] = {0, 6, 7, 5};
    // Example: 0x1D has low bits 5, giving 0x28, and bits 3 and 4 give index 3, pattern 5, so the
    // result is 0x2D. Bits 5 to 7 are ignored here, so the table repeats every 32 entries; those
    // bits feed the background colour instead.
    return static_cast<uint8_t>(((i & 7) << 3) | low_patterns[(i >> 3) & 3]);
}

// Writes variable and string slots but no pins or callbacks. It dereferences the instance
// pointers, so it can run only after creation.
void microbee_set_parameters(const char *control_file) {
    // The first entry spells out its type so that the braced entries after it can take theirs from
    // it. Sizes must agree with the page ranges in wire_memory_map: 0x1FFF is 8 KiB, which fills
    // the 32 pages 0x80 to 0x9F.
    for (const memory_parameters &p : {
             memory_parameters{&mem_user_ram_a, 0x3FFF, nullptr},
             {&mem_user_ram_b, 0x3FFF, nullptr},
             {&mem_vdu_ram, 0x7FF, nullptr},
             {&mem_pcg_ram, 0x7FF, nullptr},
             {&mem_colour_ram, 0x7FF, nullptr},
             {&mem_rom1, 0x1FFF, "bas522a.rom"},
             {&mem_rom2, 0x1FFF, "bas522b.rom"},
             {&mem_rom3, 0x1FFF, "edasm.rom"},
             {&mem_rom4, 0xFFF, nullptr},
             {&mem_rom5, 0x7FF, "charrom.rom"},
         }) {
        set_memory(p);
    }
    // Power-on DRAM is not all zero: a ROM's cold start reads 0x0099-0x009B before writing them (flag, port 0x08).
    for (module_data *user_ram : {mem_user_ram_a, mem_user_ram_b}) user_ram->vars8[memmod_var8_reset_byte] = 0x02;
    // These three are addressed differently from the other memories: the address mask keeps bits 4
    // to 9, so 0x125 and 0x12A both select 0x120. The three share masks because they also share
    // the address bus set up in wire_crtc.
    for (module_data *lpen_memory : {mem_lpen_table, mem_lpen_feedback, mem_lpen_feedrfsh}) {
        lpen_memory->vars32[memmod_var32_size_mask] = 0x3FFF;
        lpen_memory->vars32[memmod_var32_addr_mask] = 0x3F0;
    }

    // The same value that assign_lpenmask0 holds, so resetting this bus leaves the mask that
    // belongs to a low character-ROM latch.
    bus_lpen_callmask->vars32[busmod_var32_reset_value32] = 0xFFFFFF00;

// The step counts come from the same list macro that declares the instances. A step added to a
// chain in the wiring needs its count changed there as well; one pages() call counts as four steps
// plus one for each setter.
#define MICROBEE_SET_STEPS(name, steps) name->vars32[domod_var32_num_steps] = steps;
    MICROBEE_DOMODS(MICROBEE_SET_STEPS)
#undef MICROBEE_SET_STEPS
    dowhile_redo_bcolint->vars32[dowhilemod_var32_num_steps] = 9;

    // The last address below the ROMs; reaching it ends the start-up test.
    branch_mem_startup->vars16[equalsconstmod_var16_constant] = 0x7FFF;
    // Splits the top 4 KiB: F000-F7FF is below the limit and belongs to the screen, F800-FFFF to
    // the colour or PCG RAM.
    branch_memwr->vars16[lessconstmod_var16_constant] = 0xF800;

    // Turns a CPU address into an offset inside a 2 KiB video memory: 0xF923 becomes 0x123.
    mask_video_mem_addr->vars16[andconstmod_var16_constant] = 0x7FF;
    // The same mask applied to the video address itself, which makes the increment in
    // dowhile_redo_bcolint wrap from 0x7FF to 0.
    mask_video_mem_slfaddr->vars16[andconstmod_var16_constant] = 0x7FF;
    // Keeps the background bits 5 to 7 of a colour byte. Two right shifts then bring them to bits
    // 3 to 5, leaving the low three bits free for the intensity.
    mask_video_data->vars16[andconstmod_var16_constant] = 0xE0;
    mask_video_charline->vars8[andconstmod_var8_constant] = 0x0F;
    mask_romread->vars8[andconstmod_var8_constant] = 0x01;
    mask_colctrl->vars8[andconstmod_var8_constant] = 0x40;
    // Bits 1 to 3 of port 0x08. One right shift turns them into an intensity of 0 to 7, the form
    // that bus_colback holds.
    mask_colback->vars8[andconstmod_var8_constant] = 0x0E;
    mask_tapeout->vars8[andconstmod_var8_constant] = 0x02;
    mask_soundbit->vars8[andconstmod_var8_constant] = 0x40;
    // Clears bit 0 of port B so that the cassette input can be ORed into it.
    mask_pio_b->vars8[andconstmod_var8_constant] = 0xFE;

    assign_lpenmask0->vars32[assignconstmod_var32_constant] = 0xFFFFFF00;
    assign_lpenmask1->vars32[assignconstmod_var32_constant] = 0xFFFF0000;

    for (unsigned i = 0; i < 256; ++i) lut8_colour_table->vars8[lut8mod_var8_lut + i] = colour_lut_entry(i);

    // Must equal the length of choices[] in wire_memory_map and the number of choice_ enumerators.
    setbus_cpu_tab->vars32[setbusmod_var32_target8_choices] = 10;
    // The slot in the CPU that the switch fills: the page setters take the chosen memory's storage
    // address from there.
    setbus_cpu_tab->vars32[setbusmod_var32_target8_pin] = z80cpu_pin8_tab_addr;

    sy6545_base->strs[sy6545_str_charrom_file] = "charrom.rom";
    bee_interf->strs[interf_str_control_file] = control_file;
}

// ---------------------------------------------------------------------------
// Wiring.

void pin8(module_data *module, uint64_t slot, module_data *bus) { module->pins8[slot] = bus->pins8[busmod_pin8_cell]; }
// Like its 8-bit and 32-bit siblings, copies the address of the bus cell, not its contents, so a
// value put on the bus by one module is seen at once by the others pinned to it. The bus must
// already have its cell when this runs.
void pin16(module_data *module, uint64_t slot, module_data *bus) { module->pins16[slot] = bus->pins16[busmod_pin16_cell]; }
void pin32(module_data *module, uint64_t slot, module_data *bus) { module->pins32[slot] = bus->pins32[busmod_pin32_cell]; }
// Points a module straight at a memory's bytes, so it reaches them without going through that
// memory's address and data pins or its handlers.
void storage_pin(module_data *module, uint64_t slot, module_data *memory) {
    module->pins8[slot] = memory->pins8[memmod_pin8_storage];
}

// Fills the steps of a step list in order.
class step_writer {
public:
    // The list is borrowed, and numbering starts at step 0 for each new writer.
    explicit step_writer(module_data *list) : list_(list) {}
    // Records a step in the next free slot; nothing is executed until the list's branch handler is
    // called at run time. Returning the writer allows chained calls, whose order is the run order.
    // There is no check against the list's step count.
    step_writer &operator()(module_data *module, uint64_t handler) {
        wire_callback(list_, next_++, module, handler);
        return *this;
    }
    // Points the CPU's pages first..last at memory `choice` and calls the setters.
    step_writer &pages(uint8_t first, uint8_t last, uint8_t choice, std::initializer_list<uint64_t> setters) {
        (*this)(bus_z80_tab_num_start, busmod_hnd_preset00 + first);
        (*this)(bus_z80_tab_num_finish, busmod_hnd_preset00 + last);
        (*this)(bus_cputabsel, busmod_hnd_preset00 + choice);
        (*this)(setbus_cpu_tab, setbusmod_hnd_8setbus8);
        // The setters come last because they act on the page range and storage address that the
        // four steps before them have prepared. A page is 256 bytes, so pages 0x80 to 0x9F mean
        // addresses 8000 to 9FFF.
        for (uint64_t setter : setters) (*this)(z80cpu_base, setter);
        return *this;
    }

private:
    module_data *list_;
    uint64_t next_ = 0;
};

// Each call starts a new writer at slot 0, so a list has to be filled in one chain; a second chain
// on the same list would overwrite the first.
step_writer steps(module_data *list) { return step_writer(list); }

// Bus switch choices: the memories the CPU's pages can be pointed at.
enum : uint8_t {
    // The numeric values matter: pages() adds them to busmod_hnd_preset00, and the result indexes
    // choices[], so the order here and there must be the same.
    choice_user_ram_a, choice_user_ram_b, choice_vdu_ram, choice_pcg_ram, choice_colour_ram,
    choice_rom1, choice_rom2, choice_rom3, choice_rom4, choice_rom5,
};

constexpr uint64_t write_none = z80cpu_hnd_set_mem_write_none_naw;
constexpr uint64_t write_direct = z80cpu_hnd_set_mem_write_direct_naw;
constexpr uint64_t read_direct = z80cpu_hnd_set_mem_read_direct_naw;
constexpr uint64_t opread_direct = z80cpu_hnd_set_mem_opread_direct_naw;
// Sends opcode fetches in the page range through the CPU's opfetch callback instead of straight to
// memory. This is how the start-up test gets to see each fetch.
constexpr uint64_t opread_indirect = z80cpu_hnd_set_mem_opread_indirect_naw;

// Sets up which memory each CPU page reaches, and the step lists that change this or carry CPU
// writes into the video memories. Direct pages bypass the callbacks, so a list that needs to see
// an access works only where the access is indirect.
void wire_memory_map() {
    setbus_cpu_tab->mods[setbusmod_mod_target8] = z80cpu_base;
    pin8(setbus_cpu_tab, setbusmod_pin8_target8_select, bus_cputabsel);
    // Indexed by the choice_ enumerators, so both must be reordered together.
    module_data *const choices[] = {mem_user_ram_a, mem_user_ram_b, mem_vdu_ram, mem_pcg_ram, mem_colour_ram,
                                    mem_rom1,       mem_rom2,       mem_rom3,    mem_rom4,    mem_rom5};
    for (uint64_t k = 0; k < 10; ++k) storage_pin(setbus_cpu_tab, setbusmod_pin8_choice + k, choices[k]);

    // The three video memories take data from the CPU's data bus but their offset from the video
    // address bus. That bus must hold a masked address before one of their handlers runs.
    for (module_data *memory : {mem_vdu_ram, mem_pcg_ram, mem_colour_ram}) {
        pin8(memory, memmod_pin8_data, bus_z80_data);
        pin16(memory, memmod_pin16_addr16, bus_video_mem_addr);
    }

    // Builds the full working map. F000-FFFF gets no write setter, so writes there keep going to
    // the wr_mem callback, which has to tell the CRT controller about them. The chain comes to 54
    // steps: six ranges of seven and two of six.
    steps(do_init_ramset)
        .pages(0x00, 0x3F, choice_user_ram_a, {write_direct, read_direct, opread_direct})
        .pages(0x40, 0x7F, choice_user_ram_b, {write_direct, read_direct, opread_direct})
        .pages(0x80, 0x9F, choice_rom1, {write_none, read_direct, opread_direct})
        .pages(0xA0, 0xBF, choice_rom2, {write_none, read_direct, opread_direct})
        .pages(0xC0, 0xDF, choice_rom3, {write_none, read_direct, opread_direct})
        .pages(0xE0, 0xEF, choice_rom4, {write_none, read_direct, opread_direct})
        .pages(0xF0, 0xF7, choice_vdu_ram, {read_direct, opread_direct})
        .pages(0xF8, 0xFF, choice_pcg_ram, {read_direct, opread_direct});
    // Touches only opcode fetches, and only below 8000, because the CPU starts at 0 after a reset
    // and the test has to catch it there. do_init_ramset makes these pages direct again.
    steps(do_reset_ramset)
        .pages(0x00, 0x3F, choice_user_ram_a, {opread_indirect})
        .pages(0x40, 0x7F, choice_user_ram_b, {opread_indirect});

    // Start-up test: every indirect fetch and read gives 0 (a NOP) until 0x7FFF.
    steps(do_startup_ramtest)(bus_z80_data, busmod_hnd_reset)(branch_mem_startup, equalsconstmod_hnd_branch16);
    // The data bus is cleared before this comparison, so the fetch at 7FFF still yields a NOP even
    // though the map changes during it. The CPU then runs on to 8000, the first byte of mem_rom1,
    // with the full map in place.
    pin16(branch_mem_startup, equalsconstmod_pin16_src, bus_z80_addr);
    wire_callback(branch_mem_startup, equalsconstmod_cb_if_true16, do_init_ramset, domod_hnd_branch);

    // The latches are reset without remapping F000-FFFF. The two agree again when the start-up
    // test ends, since do_init_ramset maps the screen RAM and PCG RAM, the choices that go with
    // low latches.
    steps(do_z80_ack_reset)(bus_romread, busmod_hnd_reset)(bus_colctrl, busmod_hnd_reset)(
        bus_colback, busmod_hnd_reset)(bus_lpen_callmask, busmod_hnd_reset)(sy6545_base, sy6545_hnd_reset)(
        z80pio_base, z80pio_hnd_reset)(do_reset_ramset, domod_hnd_branch);

    // The write path of F000-FFFF.
    pin16(branch_memwr, lessconstmod_pin16_src, bus_z80_addr);
    // Addresses from F000 to F7FF come here. Writes below F000 don't, because do_init_ramset gave
    // those pages a direct or a write_none setter.
    wire_callback(branch_memwr, lessconstmod_cb_if_true16, branch_vdu_ram_wr, istruemod_hnd_branch8);
    wire_callback(branch_memwr, lessconstmod_cb_if_false16, branch_sw_col_pcg, istruemod_hnd_branch8);
    pin8(branch_vdu_ram_wr, istruemod_pin8_src, bus_romread);
    // No target is wired for a true latch: while the character ROM is mapped at F000, a write
    // there changes neither the screen RAM nor the display.
    wire_callback(branch_vdu_ram_wr, istruemod_cb_if_false8, do_vdu_ram_wr, domod_hnd_branch);
    pin8(branch_sw_col_pcg, istruemod_pin8_src, bus_colctrl);
    // Colour and PCG RAM share F800-FFFF. The write target follows the same latch as the read
    // mapping, so no write setter is needed when the latch flips.
    wire_callback(branch_sw_col_pcg, istruemod_cb_if_true8, do_col_ram_wr, domod_hnd_branch);
    wire_callback(branch_sw_col_pcg, istruemod_cb_if_false8, do_pcg_ram_wr, domod_hnd_branch);

    pin16(mask_video_mem_addr, andconstmod_pin16_dest, bus_video_mem_addr);
    pin16(mask_video_mem_addr, andconstmod_pin16_src, bus_z80_addr);
    // Source and destination are the same bus, so the handler masks in place. The same holds for
    // the data and character line masks below.
    pin16(mask_video_mem_slfaddr, andconstmod_pin16_dest, bus_video_mem_addr);
    pin16(mask_video_mem_slfaddr, andconstmod_pin16_src, bus_video_mem_addr);
    pin16(mask_video_data, andconstmod_pin16_dest, bus_video_data);
    pin16(mask_video_data, andconstmod_pin16_src, bus_video_data);
    pin8(mask_video_charline, andconstmod_pin8_dest, bus_video_char_line);
    pin8(mask_video_charline, andconstmod_pin8_src, bus_video_char_line);
    pin16(assign_video_data, assignmod_pin16_dest, bus_video_data);
    pin8(assign_video_data, assignmod_pin8_src, bus_z80_data);
    pin8(assign_video_charline, assignmod_pin8_dest, bus_video_char_line);
    // Takes the character line from the video address, so it has to run before do_pcg_ram_wr
    // shifts that address right.
    pin16(assign_video_charline, assignmod_pin16_src, bus_video_mem_addr);
    pin16(lut8_colour_table, lut8mod_pin16_dest, bus_video_data);
    pin8(lut8_colour_table, lut8mod_pin8_index, bus_z80_data);
    // Adds the current intensity to the shifted background bits. bus_colback must hold the new
    // value before a recomputation starts.
    pin8(or_backcol_backint, ormod_pin8_src_b, bus_colback);
    pin16(or_backcol_backint, ormod_pin16_dest, bus_video_data);
    pin16(or_backcol_backint, ormod_pin16_src_a, bus_video_data);

    // A write of 0x41 to F123 puts 0x123 on the video address bus and 0x41 on the video data bus,
    // stores the byte, then passes both to the CRT controller. The address must be masked first,
    // as the memory and the controller both use it.
    steps(do_vdu_ram_wr)(mask_video_mem_addr, andconstmod_hnd_16)(assign_video_data, assignmod_hnd_d_16l__08xx)(
        mem_vdu_ram, memmod_hnd_and_write16)(sy6545_base, sy6545_hnd_write_vdu_mem);
    // Foreground comes first because both colours travel on bus_video_data. For 0xA7 the table
    // gives 0x38, which the controller takes before the bus is reloaded. Then 0xA7 masked with
    // 0xE0 is 0xA0, two shifts give 0x28, and intensity 3 makes the background 0x2B.
    steps(do_col_ram_wr)(mask_video_mem_addr, andconstmod_hnd_16)(mem_colour_ram, memmod_hnd_and_write16)(
        lut8_colour_table, lut8mod_hnd_doit16)(sy6545_base, sy6545_hnd_write_fore_colour)(
        assign_video_data, assignmod_hnd_d_16l__08xx)(mask_video_data, andconstmod_hnd_16)(
        bus_video_data, busmod_hnd_sr16)(bus_video_data, busmod_hnd_sr16)(or_backcol_backint, ormod_hnd_mix)(
        sy6545_base, sy6545_hnd_write_back_colour);
    // Splits the offset into glyph and line, 16 bytes to a glyph. F9A5 becomes 0x1A5: the byte is
    // stored, the line is 5, four shifts leave 0x1A, and setting bit 7 gives glyph 0x9A in the
    // upper half of the character set. The store must precede the shifts, since the memory uses
    // the same address bus.
    steps(do_pcg_ram_wr)(mask_video_mem_addr, andconstmod_hnd_16)(assign_video_data, assignmod_hnd_d_16l__08xx)(
        mem_pcg_ram, memmod_hnd_and_write16)(assign_video_charline, assignmod_hnd_nd_08xx_16l_)(
        mask_video_charline, andconstmod_hnd_8)(bus_video_mem_addr, busmod_hnd_sr16)(
        bus_video_mem_addr, busmod_hnd_sr16)(bus_video_mem_addr, busmod_hnd_sr16)(
        bus_video_mem_addr, busmod_hnd_sr16)(bus_video_mem_addr, busmod_hnd_16set7)(
        sy6545_base, sy6545_hnd_write_char_mem);

    // The character-ROM latch, port 0x0B.
    pin8(mask_romread, andconstmod_pin8_dest, bus_new_romread);
    pin8(mask_romread, andconstmod_pin8_src, bus_z80_data);
    // Compares the latch with the value just written. Writing the same value again has no target
    // and so costs no remapping.
    pin8(branch_if_romread_diff, equalsmod_pin8_src_a, bus_romread);
    pin8(branch_if_romread_diff, equalsmod_pin8_src_b, bus_new_romread);
    wire_callback(branch_if_romread_diff, equalsmod_cb_if_false8, do_fixup_romread, domod_hnd_branch);
    pin8(assign_romread, assignmod_pin8_dest, bus_romread);
    pin8(assign_romread, assignmod_pin8_src, bus_new_romread);
    pin8(branch_romread_change, istruemod_pin8_src, bus_romread);
    wire_callback(branch_romread_change, istruemod_cb_if_true8, do_romread_goes_high, domod_hnd_branch);
    wire_callback(branch_romread_change, istruemod_cb_if_false8, do_romread_goes_low, domod_hnd_branch);
    pin32(assign_lpenmask0, assignconstmod_pin32_dest, bus_lpen_callmask);
    pin32(assign_lpenmask1, assignconstmod_pin32_dest, bus_lpen_callmask);
    // The new bit goes to its own bus first, so the old latch is still there to compare with.
    steps(do_romread_wr)(mask_romread, andconstmod_hnd_8)(branch_if_romread_diff, equalsmod_hnd_branch8);
    // The latch is updated before the branch because branch_romread_change tests the latch itself,
    // not the new value.
    steps(do_fixup_romread)(assign_romread, assignmod_hnd_nd_08xx_08xx)(branch_romread_change, istruemod_hnd_branch8);
    // Maps the character ROM over the screen RAM for reads and fetches at F000-F7FF, after
    // switching the light pen call mask. Screen writes stop through the latch test in
    // branch_vdu_ram_wr.
    steps(do_romread_goes_high)(assign_lpenmask1, assignconstmod_hnd_nd_32xx_32xx)
        .pages(0xF0, 0xF7, choice_rom5, {read_direct, opread_direct});
    // Undoes do_romread_goes_high: the mask returns to its reset value and the screen RAM
    // reappears. Its contents were kept, since the pages were merely pointed elsewhere.
    steps(do_romread_goes_low)(assign_lpenmask0, assignconstmod_hnd_nd_32xx_32xx)
        .pages(0xF0, 0xF7, choice_vdu_ram, {read_direct, opread_direct});

    // The colour port, 0x08.
    pin8(mask_colctrl, andconstmod_pin8_dest, bus_new_colctrl);
    // One byte written to the port carries two independent fields, so it is split onto two buses
    // and each field is compared with its own latch.
    pin8(mask_colctrl, andconstmod_pin8_src, bus_z80_data);
    pin8(mask_colback, andconstmod_pin8_dest, bus_new_colback);
    pin8(mask_colback, andconstmod_pin8_src, bus_z80_data);
    pin8(branch_diff_colback, equalsmod_pin8_src_a, bus_colback);
    pin8(branch_diff_colback, equalsmod_pin8_src_b, bus_new_colback);
    wire_callback(branch_diff_colback, equalsmod_cb_if_false8, do_colback_change, domod_hnd_branch);
    pin8(branch_diff_colctrl, equalsmod_pin8_src_a, bus_colctrl);
    pin8(branch_diff_colctrl, equalsmod_pin8_src_b, bus_new_colctrl);
    wire_callback(branch_diff_colctrl, equalsmod_cb_if_false8, do_colctrl_change, domod_hnd_branch);
    pin8(assign_colback, assignmod_pin8_dest, bus_colback);
    pin8(assign_colback, assignmod_pin8_src, bus_new_colback);
    pin8(assign_colctrl, assignmod_pin8_dest, bus_colctrl);
    pin8(assign_colctrl, assignmod_pin8_src, bus_new_colctrl);
    pin8(branch_sub_colpcg, istruemod_pin8_src, bus_colctrl);
    wire_callback(branch_sub_colpcg, istruemod_cb_if_true8, do_switch_in_col_ram, domod_hnd_branch);
    wire_callback(branch_sub_colpcg, istruemod_cb_if_false8, do_switch_in_pcg_ram, domod_hnd_branch);
    pin16(dowhile_redo_bcolint, dowhilemod_pin16_cond, bus_video_mem_addr);
    // Writing 0x4A gives control 0x40 and intensity 0x0A, shifted to 5. The shift must come before
    // the comparison, because the latch holds the shifted form. Both fields are extracted up front
    // because the loop under do_colback_change reads colour RAM onto the CPU's data bus and so
    // overwrites the written byte.
    steps(do_col_port_wr)(mask_colctrl, andconstmod_hnd_8)(mask_colback, andconstmod_hnd_8)(
        bus_new_colback, busmod_hnd_sr8)(branch_diff_colback, equalsmod_hnd_branch8)(
        branch_diff_colctrl, equalsmod_hnd_branch8);
    // The loop reads the latch through or_backcol_backint, so the latch is set first. The reset
    // starts the walk at the first cell.
    steps(do_colback_change)(assign_colback, assignmod_hnd_nd_08xx_08xx)(bus_video_mem_addr, busmod_hnd_reset)(
        dowhile_redo_bcolint, dowhilemod_hnd_branch16);
    // Recomputes the background of the whole colour RAM, since the intensity is part of each
    // stored colour. The address is both counter and condition: after cell 0x7FF it becomes 0x800,
    // masks to 0, and the loop ends after 2048 rounds. The test has to follow the body because the
    // address also starts at 0. These nine steps must match the count set in
    // microbee_set_parameters.
    steps(dowhile_redo_bcolint)(mem_colour_ram, memmod_hnd_and_read16)(assign_video_data, assignmod_hnd_d_16l__08xx)(
        mask_video_data, andconstmod_hnd_16)(bus_video_data, busmod_hnd_sr16)(bus_video_data, busmod_hnd_sr16)(
        or_backcol_backint, ormod_hnd_mix)(sy6545_base, sy6545_hnd_write_back_colour)(
        bus_video_mem_addr, busmod_hnd_inc16)(mask_video_mem_slfaddr, andconstmod_hnd_16);
    steps(do_colctrl_change)(assign_colctrl, assignmod_hnd_nd_08xx_08xx)(branch_sub_colpcg, istruemod_hnd_branch8);
    // Affects reads and fetches; writes pick their memory through branch_sw_col_pcg at the moment
    // they happen.
    steps(do_switch_in_col_ram).pages(0xF8, 0xFF, choice_colour_ram, {read_direct, opread_direct});
    steps(do_switch_in_pcg_ram).pages(0xF8, 0xFF, choice_pcg_ram, {read_direct, opread_direct});
}

void wire_ports() {
    // Both tables select from the CPU's address bus, where the Z80 places the port number in the
    // low byte during an I/O access.
    pin16(jtable_io_wr__base, table8mod_pin16_selector, bus_z80_addr);
    pin16(jtable_io_rd__base, table8mod_pin16_selector, bus_z80_addr);
    struct port_entry {
        // Each handler also answers 0x10 higher, as with 0x08 and 0x18, and the CRT controller's
        // two registers repeat once more at an offset of 2.
        std::initializer_list<uint8_t> ports;
        module_data *module;
        // Signed so that -1 can mark a missing direction, as for reads of ports 0x08 and 0x0B.
        // Handler numbers are unsigned, hence the casts when wiring.
        int64_t write_handler;  // -1: unwired
        int64_t read_handler;
        bool quiet_write = false;  // the host interface's quiet test sees nothing of a write
        bool quiet_read = false;   // ... or of a read
    };
    for (const port_entry &entry : {
             port_entry{{0x00, 0x10}, z80pio_base, z80pio_hnd_data_wr_a, z80pio_hnd_data_rd_a},
             {{0x01, 0x11}, z80pio_base, z80pio_hnd_ctrl_wr_a, z80pio_hnd_ctrl_rd_a},
             {{0x02, 0x12}, z80pio_base, z80pio_hnd_data_wr_b, z80pio_hnd_data_rd_b},
             {{0x03, 0x13}, z80pio_base, z80pio_hnd_ctrl_wr_b, z80pio_hnd_ctrl_rd_b},
             {{0x08, 0x18}, do_col_port_wr, domod_hnd_branch, -1},
             {{0x0B, 0x1B}, do_romread_wr, domod_hnd_branch, -1},
             {{0x0C, 0x0E, 0x1C, 0x1E}, sy6545_base, sy6545_hnd_addr_wr, sy6545_hnd_addr_rd, true, true},
             // A register write may push the geometry to the host interface, which redraws at once and
             // stays as quiet as before; a read only counts in the CRT controller.
             {{0x0D, 0x0F, 0x1D, 0x1F}, sy6545_base, sy6545_hnd_data_wr, sy6545_hnd_data_rd, true, true},
         }) {
        for (uint8_t port : entry.ports) {
            // Quietness is recorded per port and per direction, so each mirror needs its own mark.
            // A port given a handler that touches the host interface must not carry one.
            if (entry.quiet_write) z80cpu_mark_quiet_port(z80cpu_base, true, port);
            if (entry.quiet_read) z80cpu_mark_quiet_port(z80cpu_base, false, port);
            if (entry.write_handler >= 0)
                wire_callback(jtable_io_wr__base, table8mod_cb_target + port, entry.module,
                              static_cast<uint64_t>(entry.write_handler));
            if (entry.read_handler >= 0)
                wire_callback(jtable_io_rd__base, table8mod_cb_target + port, entry.module,
                              static_cast<uint64_t>(entry.read_handler));
        }
    }
}

// Connects the CPU to its buses and sends its events to the step lists and tables. The memory
// callbacks matter only for pages that have not been made direct.
void wire_cpu() {
    pin8(z80cpu_base, z80cpu_pin8_wait, bus_z80_wait);
    pin8(z80cpu_base, z80cpu_pin8_rfsh, bus_z80_rfsh);
    pin8(z80cpu_base, z80cpu_pin8_data, bus_z80_data);
    pin8(z80cpu_base, z80cpu_pin8_tab_num_start, bus_z80_tab_num_start);
    pin8(z80cpu_base, z80cpu_pin8_tab_num_finish, bus_z80_tab_num_finish);
    pin16(z80cpu_base, z80cpu_pin16_addr, bus_z80_addr);
    pin16(z80cpu_base, z80cpu_pin16_tab_wr_wait, bus_z80_tab_wr_wait);
    pin16(z80cpu_base, z80cpu_pin16_tab_rd_wait, bus_z80_tab_rd_wait);
    pin32(z80cpu_base, z80cpu_pin32_reti_count, bus_z80_reti_count);
    wire_hook(z80cpu_base, z80cpu_cb_sig_error, stop_emulator);
    wire_callback(z80cpu_base, z80cpu_cb_ack_reset, do_z80_ack_reset, domod_hnd_branch);
    wire_callback(z80cpu_base, z80cpu_cb_ack_int, do_z80_ack_INT, domod_hnd_branch);
    // Fetches and indirect reads share one list, so both return 0 during the start-up test and
    // both can end it by reaching 7FFF.
    wire_callback(z80cpu_base, z80cpu_cb_opfetch, do_startup_ramtest, domod_hnd_branch);
    // After start-up this sees just F000-FFFF, which is why a single comparison with F800 is
    // enough to choose the memory.
    wire_callback(z80cpu_base, z80cpu_cb_wr_mem, branch_memwr, lessconstmod_hnd_branch16);
    wire_callback(z80cpu_base, z80cpu_cb_rd_mem, do_startup_ramtest, domod_hnd_branch);
    wire_callback(z80cpu_base, z80cpu_cb_wr_io, jtable_io_wr__base, table8mod_hnd_branch16);
    wire_callback(z80cpu_base, z80cpu_cb_rd_io, jtable_io_rd__base, table8mod_hnd_branch16);

    // The data bus is cleared first, then the PIO puts its answer there through its ack_int_out
    // pin, and last the CPU's INT line is released so that the request isn't taken twice.
    steps(do_z80_ack_INT)(bus_z80_data, busmod_hnd_reset)(z80pio_base, z80pio_hnd_ack_int)(
        z80cpu_base, z80cpu_hnd_res_int);
}

// Port A goes to the host's parallel port, while port B is split into single bits for the cassette
// and the speaker. Both ports raise interrupts through the same callback to the CPU.
void wire_pio() {
    pin8(z80pio_base, z80pio_pin8_ieo, bus_pio_ieo);
    pin8(z80pio_base, z80pio_pin8_iei, bus_pio_iei);
    // Covers a run of consecutive slot numbers. A slot inserted between these two names would be
    // tied to the CPU's data bus too.
    for (uint64_t slot = z80pio_pin8_data_wr_a_in; slot <= z80pio_pin8_ack_int_out; ++slot)
        pin8(z80pio_base, slot, bus_z80_data);
    pin8(z80pio_base, z80pio_pin8_a_rdy, bus_pio_a_rdy);
    pin8(z80pio_base, z80pio_pin8_a_strb, bus_pio_a_strb);
    pin8(z80pio_base, z80pio_pin8_a_data, bus_pio_a_data);
    pin8(z80pio_base, z80pio_pin8_b_rdy, bus_pio_b_rdy);
    pin8(z80pio_base, z80pio_pin8_b_strb, bus_pio_b_strb);
    pin8(z80pio_base, z80pio_pin8_b_data, bus_pio_b_data);
    wire_callback(z80pio_base, z80pio_cb_a_rdy_data_out, bee_interf, interf_hnd_para_data_written);
    wire_callback(z80pio_base, z80pio_cb_b_rdy_data_out, do_pio_b_rdy_data_out, domod_hnd_branch);
    wire_callback(z80pio_base, z80pio_cb_int_out, z80cpu_base, z80cpu_hnd_set_int);
    // A request withdrawn before it was taken lets go of the CPU's INT line.
    wire_callback(z80pio_base, z80pio_cb_int_release_out, z80cpu_base, z80cpu_hnd_res_int);

    // Port B: bit 1 to the cassette output, bit 6 to the speaker, bit 0 from the cassette input.
    pin8(mask_tapeout, andconstmod_pin8_dest, bus_tape_out);
    // Masking leaves the bit in place, so the host interface sees 0 or 0x02 for the cassette and 0
    // or 0x40 for the speaker, not 0 or 1.
    pin8(mask_tapeout, andconstmod_pin8_src, bus_pio_b_data);
    pin8(mask_soundbit, andconstmod_pin8_dest, bus_sound_bit);
    pin8(mask_soundbit, andconstmod_pin8_src, bus_pio_b_data);
    pin8(mask_pio_b, andconstmod_pin8_dest, bus_pio_b_data);
    pin8(mask_pio_b, andconstmod_pin8_src, bus_pio_b_data);
    pin8(or_pio_b_tape, ormod_pin8_dest, bus_pio_b_data);
    pin8(or_pio_b_tape, ormod_pin8_src_a, bus_pio_b_data);
    // bus_tape_in should hold 0 or 1, as any higher bit would be merged into port B as well.
    pin8(or_pio_b_tape, ormod_pin8_src_b, bus_tape_in);
    // Each mask runs just before the notification that reads its result. For port B data 0x42, the
    // tape output becomes 0x02 and the sound bit 0x40. Both notifications are sent on each write,
    // whether or not the bit changed.
    steps(do_pio_b_rdy_data_out)(mask_tapeout, andconstmod_hnd_8)(bee_interf, interf_hnd_tape_state_change)(
        mask_soundbit, andconstmod_hnd_8)(bee_interf, interf_hnd_speaker_state_change);
    // Rebuilds bit 0 and keeps the other seven: 0x43 is masked to 0x42, then a tape input of 1
    // makes it 0x43 again and 0 leaves 0x42. The strobe comes last so that the PIO takes in the
    // finished byte.
    steps(do_tape_strober)(mask_pio_b, andconstmod_hnd_8)(or_pio_b_tape, ormod_hnd_8)(
        z80pio_base, z80pio_hnd_b_strb_data_in);
}

// Connects the CRT controller to the CPU's data bus, the video buses and the host interface. Many
// of its pins share a bus, which works because a value is put there just before the handler or
// callback that uses it.
void wire_crtc() {
    for (uint64_t slot : {sy6545_pin8_addr_wr_in, sy6545_pin8_data_wr_in, sy6545_pin8_addr_rd_out,
                          sy6545_pin8_data_rd_out})
        pin8(sy6545_base, slot, bus_z80_data);
    pin8(sy6545_base, sy6545_pin8_char_mem_line, bus_video_char_line);
    pin8(sy6545_base, sy6545_pin8_col_isfore, bus_col_isfore);
    pin8(sy6545_base, sy6545_pin8_col_fore, bus_col_fore);
    pin8(sy6545_base, sy6545_pin8_col_back, bus_col_back);
    pin8(sy6545_base, sy6545_pin8_col_inv, bus_col_inv);
    pin8(sy6545_base, sy6545_pin8_lpen_read_ch1_data, bus_sy6545_data);
    pin8(sy6545_base, sy6545_pin8_lpen_read_ch2_data, bus_sy6545_data);
    // The margins share one bus, so each value has to be consumed by its callback before the next
    // is placed there. wire_interf ties the matching host pins to the same bus.
    for (uint64_t slot = sy6545_pin16_geom_left_margin; slot <= sy6545_pin16_geom_bottom_margin; ++slot)
        pin16(sy6545_base, slot, bus_geom);
    // Glyph, colour and screen writes all take their cell from the address bus that the write
    // lists prepare; the next loop does the same for their values.
    for (uint64_t slot = sy6545_pin16_char_mem_glyph; slot <= sy6545_pin16_back_colour_cell; ++slot)
        pin16(sy6545_base, slot, bus_video_mem_addr);
    for (uint64_t slot = sy6545_pin16_char_mem_pixels; slot <= sy6545_pin16_back_colour_value; ++slot)
        pin16(sy6545_base, slot, bus_video_data);
    pin16(sy6545_base, sy6545_pin16_geom_pos_x, bus_geom_pos_x);
    pin16(sy6545_base, sy6545_pin16_geom_pos_y, bus_geom_pos_y);
    for (uint64_t slot = sy6545_pin16_lpen_read_ch1_addr; slot <= sy6545_pin16_lpen_strobe_update_ch2_addr; ++slot)
        pin16(sy6545_base, slot, bus_sy6545_addr);
    pin32(sy6545_base, sy6545_pin32_cnt_lpen, bus_cnt_lpen);
    pin32(sy6545_base, sy6545_pin32_cnt_update, bus_cnt_update);
    pin32(sy6545_base, sy6545_pin32_lpen_callmask, bus_lpen_callmask);
    // The host interface, the only writer of the key table, counts its set entries.
    sy6545_base->pins32[sy6545_pin32_lpen_keys_set] = &interf_key_table_set;
    // Pairs seven callbacks with seven host handlers by offset, so both enumerations must keep
    // these entries consecutive and in the same order.
    for (uint64_t slot = 0; slot <= 6; ++slot) wire_callback(sy6545_base, sy6545_cb_scrn_set_left_margin + slot, bee_interf,
                                                             interf_hnd_scrn_set_left_margin + slot);
    // Both light pen channels read the same key table, and the result comes back on
    // bus_sy6545_data.
    wire_callback(sy6545_base, sy6545_cb_lpen_read_ch1, mem_lpen_table, memmod_hnd_and_read16);
    wire_callback(sy6545_base, sy6545_cb_lpen_read_ch2, mem_lpen_table, memmod_hnd_and_read16);
    // Refresh strobes and update strobes are counted in separate memories, at the address of the
    // strobe, for the host interface to inspect through its storage pins.
    wire_callback(sy6545_base, sy6545_cb_lpen_strobe_rfsh_ch1, mem_lpen_feedback, memmod_hnd_and_inc16);
    wire_callback(sy6545_base, sy6545_cb_lpen_strobe_rfsh_ch2, mem_lpen_feedback, memmod_hnd_and_inc16);
    wire_callback(sy6545_base, sy6545_cb_lpen_strobe_update_ch1, mem_lpen_feedrfsh, memmod_hnd_and_inc16);
    wire_callback(sy6545_base, sy6545_cb_lpen_strobe_update_ch2, mem_lpen_feedrfsh, memmod_hnd_and_inc16);
    // One address and data bus serves the three memories, so an access has to complete before the
    // next address is set.
    for (module_data *memory : {mem_lpen_table, mem_lpen_feedback, mem_lpen_feedrfsh}) {
        pin8(memory, memmod_pin8_data, bus_sy6545_data);
        pin16(memory, memmod_pin16_addr16, bus_sy6545_addr);
    }
}

void wire_interf() {
    pin8(bee_interf, interf_pin8_col_isfore, bus_col_isfore);
    pin8(bee_interf, interf_pin8_col_fore, bus_col_fore);
    pin8(bee_interf, interf_pin8_col_back, bus_col_back);
    pin8(bee_interf, interf_pin8_col_inv, bus_col_inv);
    // The host interface reaches key states and strobe counts directly, by index into the storage.
    // A key it sets in the table is what the CRT controller's lpen_read callbacks then return.
    storage_pin(bee_interf, interf_pin8_lpen_table, mem_lpen_table);
    storage_pin(bee_interf, interf_pin8_lpen_feedback, mem_lpen_feedback);
    storage_pin(bee_interf, interf_pin8_lpen_feedrfsh, mem_lpen_feedrfsh);
    // Output and input signals of the parallel port are tied to the same three port A buses, so
    // both directions see the same data, strobe and ready values.
    pin8(bee_interf, interf_pin8_para_wr_data, bus_pio_a_data);
    pin8(bee_interf, interf_pin8_para_wr_strb, bus_pio_a_strb);
    pin8(bee_interf, interf_pin8_para_wr_rdy, bus_pio_a_rdy);
    pin8(bee_interf, interf_pin8_para_data, bus_pio_a_data);
    pin8(bee_interf, interf_pin8_para_strb, bus_pio_a_strb);
    pin8(bee_interf, interf_pin8_para_rdy, bus_pio_a_rdy);
    pin8(bee_interf, interf_pin8_sound_bit, bus_sound_bit);
    pin8(bee_interf, interf_pin8_tape_in, bus_tape_in);
    pin8(bee_interf, interf_pin8_tape_out, bus_tape_out);
    // Must stay on the bus used in wire_crtc, or the margins announced by the controller's
    // callbacks would not be the ones read here.
    for (uint64_t slot = interf_pin16_geom_left_margin; slot <= interf_pin16_geom_bottom_margin; ++slot)
        pin16(bee_interf, slot, bus_geom);
    pin16(bee_interf, interf_pin16_geom_pos_x, bus_geom_pos_x);
    pin16(bee_interf, interf_pin16_geom_pos_y, bus_geom_pos_y);
    pin32(bee_interf, interf_pin32_cnt_lpen, bus_cnt_lpen);
    pin32(bee_interf, interf_pin32_cnt_update, bus_cnt_update);
    wire_callback(bee_interf, interf_cb_scrn_refresh, sy6545_base, sy6545_hnd_refresh);
    // Hooks call plain functions, unlike callbacks, which name a module and a handler number.
    wire_hook(bee_interf, interf_cb_emu_stop, stop_emulator);
    wire_hook(bee_interf, interf_cb_emu_speed_on, timer_speed_emul_on);
    wire_hook(bee_interf, interf_cb_emu_speed_off, timer_speed_emul_off);
    wire_hook(bee_interf, interf_cb_reset_down, set_reset_flag);
    wire_hook(bee_interf, interf_cb_reset_up, clear_reset_flag);
    wire_hook(bee_interf, interf_cb_emu_pause, pause_emulation);
    wire_hook(bee_interf, interf_cb_emu_restart, restart_emulation);
    wire_callback(bee_interf, interf_cb_para_strobe, z80pio_base, z80pio_hnd_a_strb_data_in);
    // Goes through the step list rather than straight to the PIO, because the input bit must first
    // be merged into the port B byte.
    wire_callback(bee_interf, interf_cb_tape_strobe, do_tape_strober, domod_hnd_branch);
}

// Requires the instances to exist, as it copies their cell and storage addresses. None of the six
// functions copies a pin that another one fills.
void microbee_wire() {
    wire_memory_map();
    wire_ports();
    wire_cpu();
    wire_pio();
    wire_crtc();
    wire_interf();
}

// Supplies the clock loop template with this machine's component functions at compile time,
// through static members rather than function pointers.
struct microbee_kinds {
    static void cpu_cycle(module_data *cpu, uint16_t count, uint8_t division, int sync) {
        z80cpu_cycle(cpu, count, division, sync);
    }
    static void crtc_cycle(module_data *crtc, uint16_t count, uint8_t division, int sync) {
        sy6545_cycle(crtc, count, division, sync);
    }
    // The leading :: is needed: inside the struct the plain name would find this member, which has
    // the same parameters, and call itself forever. The same applies to the two quiet clock
    // functions.
    static void interf_cycle(module_data *interf, uint16_t count, uint8_t division, int sync) {
        ::interf_cycle(interf, count, division, sync);
    }
    static uint32_t cpu_run_ahead(module_data *cpu, uint32_t count, z80_run_ahead_fn hook, void *context) {
        return z80cpu_run_ahead(cpu, count, hook, context);
    }
    static uint64_t interf_quiet_clocks() { return ::interf_quiet_clocks(); }
    // The module argument is ignored because the host interface's quiet clock functions are not
    // tied to an instance.
    static void interf_count_quiet_clocks(module_data *, uint16_t count) { ::interf_count_quiet_clocks(count); }
};

}  // namespace

// The loop signals these two handlers by slot number.
static_assert(loop_cpu_reset_handler == z80cpu_hnd_set_reset);
// The loop knows these handlers only as numbers, so renumbering one in its module must fail to
// build rather than signal the wrong handler.
static_assert(loop_pio_reti_handler == z80pio_hnd_reti_signal);

// Reads the global pointers afresh on each call, so it follows a new power-on. It dereferences
// bus_z80_reti_count and therefore needs a created machine.
loop_targets microbee_loop_targets() {
    return {z80cpu_base, sy6545_base, bee_interf, z80pio_base, bus_z80_reti_count->pins32[busmod_pin32_cell]};
}

namespace {
// Kept outside the loop so that character clocks left over from one call carry into the next,
// instead of being lost between runs. Power-on sets it to 0.
uint32_t microbee_char_clocks = 0;  // character clocks owed to the CRT controller
}  // namespace

// The netlist's entry for running the machine; it gives no pass count, unlike microbee_run_passes.
void sync_clock() { sync_clock_loop<microbee_kinds>(microbee_loop_targets(), microbee_char_clocks); }

// Filled by position, so the order must match machine_netlist: instances and count, parameters,
// wiring, loop, then the timer functions.
const machine_netlist microbee_netlist = {
    microbee_instances, microbee_instance_count, microbee_set_parameters, microbee_wire, sync_clock,
    platform_install_timer, platform_remove_timer,
};

// Clears the timing state and the owed clocks before reading the settings, so leftovers from an
// earlier run don't mix with them. A settings failure returns exit_control_file before the machine
// is started; otherwise the result is that of zezi_start.
int microbee_power_on(const char *control_file) {
    reset_timing_state();
    microbee_char_clocks = 0;
    if (zezi_read_timing_settings(control_file) != 0) return exit_control_file;
    return zezi_start(microbee_netlist, control_file);
}

// Runs the same loop as sync_clock with a limit on passes, and shares its owed clocks, so
// successive calls continue where the last one stopped. The machine must have been powered on
// first.
void microbee_run_passes(uint64_t passes) {
    sync_clock_loop<microbee_kinds>(microbee_loop_targets(), microbee_char_clocks, passes);
}

// Shuts down through the same netlist that microbee_power_on started.
void microbee_power_off() { zezi_shutdown(microbee_netlist); }
