// The Microbee 32k, built as a netlist of module instances.
#pragma once

#include <cstdint>

#include "machine/zezi.h"
#include "machine/zezi_loop.h"
#include "modules/modules.h"

// Every instance, grouped by kind in the order the start-up phases visit them.
#define MICROBEE_ANDCONSTMODS(X)                                                                      \
    X(mask_video_mem_addr) X(mask_video_mem_slfaddr) X(mask_video_data) X(mask_video_charline)      \
    X(mask_romread) X(mask_colctrl) X(mask_colback) X(mask_tapeout) X(mask_soundbit) X(mask_pio_b)
#define MICROBEE_ASSIGNMODS(X) \
    X(assign_video_data) X(assign_video_charline) X(assign_romread) X(assign_colctrl) X(assign_colback)
#define MICROBEE_ASSIGNCONSTMODS(X) X(assign_lpenmask0) X(assign_lpenmask1)
#define MICROBEE_BUSMODS(X)                                                                                \
    X(bus_z80_addr) X(bus_z80_data) X(bus_z80_rfsh) X(bus_z80_wait) X(bus_z80_tab_num_start)               \
    X(bus_z80_tab_num_finish) X(bus_z80_tab_wr_wait) X(bus_z80_tab_rd_wait) X(bus_z80_reti_count)          \
    X(bus_cputabsel) X(bus_pio_ieo) X(bus_pio_iei) X(bus_pio_a_data) X(bus_pio_a_rdy) X(bus_pio_a_strb)    \
    X(bus_pio_b_data) X(bus_pio_b_rdy) X(bus_pio_b_strb) X(bus_tape_out) X(bus_sound_bit) X(bus_tape_in)   \
    X(bus_col_isfore) X(bus_col_fore) X(bus_col_back) X(bus_col_inv) X(bus_geom) X(bus_geom_pos_x)         \
    X(bus_geom_pos_y) X(bus_cnt_lpen) X(bus_cnt_update) X(bus_lpen_callmask) X(bus_sy6545_addr)            \
    X(bus_sy6545_data) X(bus_video_mem_addr) X(bus_video_data) X(bus_video_char_line) X(bus_romread)       \
    X(bus_new_romread) X(bus_colctrl) X(bus_new_colctrl) X(bus_colback) X(bus_new_colback)
// Step lists with their number of steps.
#define MICROBEE_DOMODS(X)                                                                                    \
    X(do_init_ramset, 54) X(do_reset_ramset, 10) X(do_startup_ramtest, 2) X(do_z80_ack_reset, 7)              \
    X(do_vdu_ram_wr, 4) X(do_col_ram_wr, 10) X(do_pcg_ram_wr, 11) X(do_romread_wr, 2) X(do_fixup_romread, 2) \
    X(do_romread_goes_high, 7) X(do_romread_goes_low, 7) X(do_col_port_wr, 5) X(do_colback_change, 3)        \
    X(do_colctrl_change, 2) X(do_switch_in_col_ram, 6) X(do_switch_in_pcg_ram, 6) X(do_z80_ack_INT, 3)       \
    X(do_pio_b_rdy_data_out, 4) X(do_tape_strober, 3)
#define MICROBEE_DOWHILEMODS(X) X(dowhile_redo_bcolint, 9)
// Branches with their kinds.
#define MICROBEE_BRANCHES(X)                                                                          \
    X(branch_if_romread_diff, equalsmod) X(branch_mem_startup, equalsconstmod)                       \
    X(branch_romread_change, istruemod) X(branch_vdu_ram_wr, istruemod) X(branch_sw_col_pcg, istruemod) \
    X(branch_memwr, lessconstmod) X(branch_sub_colpcg, istruemod) X(branch_diff_colback, equalsmod)  \
    X(branch_diff_colctrl, equalsmod)
#define MICROBEE_LUT8MODS(X) X(lut8_colour_table)
// Memories with their names at creation.
#define MICROBEE_MEMMODS(X)                                                                             \
    X(mem_user_ram_a, "ram_base1") X(mem_user_ram_b, "ram_base2") X(mem_vdu_ram, "ram_vdu")            \
    X(mem_pcg_ram, "ram_pcg") X(mem_colour_ram, "ram_col") X(mem_rom1, "rom_basic1")                   \
    X(mem_rom2, "rom_basic2") X(mem_rom3, "rom_edasm") X(mem_rom4, "rom_empty") X(mem_rom5, "rom_char") \
    X(mem_lpen_table, "ram_lpen_keymap") X(mem_lpen_feedback, "ram_lpen_readcnt")                      \
    X(mem_lpen_feedrfsh, "ram_lpen_rfshcnt")
#define MICROBEE_ORMODS(X) X(or_backcol_backint) X(or_pio_b_tape)
#define MICROBEE_SETBUSMODS(X) X(setbus_cpu_tab)
#define MICROBEE_TABLE8MODS(X) X(jtable_io_wr__base) X(jtable_io_rd__base)

#define MICROBEE_DECLARE_INSTANCE(name, ...) extern module_data *name;
MICROBEE_ANDCONSTMODS(MICROBEE_DECLARE_INSTANCE)
MICROBEE_ASSIGNMODS(MICROBEE_DECLARE_INSTANCE)
MICROBEE_ASSIGNCONSTMODS(MICROBEE_DECLARE_INSTANCE)
MICROBEE_BUSMODS(MICROBEE_DECLARE_INSTANCE)
MICROBEE_DOMODS(MICROBEE_DECLARE_INSTANCE)
MICROBEE_DOWHILEMODS(MICROBEE_DECLARE_INSTANCE)
MICROBEE_BRANCHES(MICROBEE_DECLARE_INSTANCE)
MICROBEE_LUT8MODS(MICROBEE_DECLARE_INSTANCE)
MICROBEE_MEMMODS(MICROBEE_DECLARE_INSTANCE)
MICROBEE_ORMODS(MICROBEE_DECLARE_INSTANCE)
MICROBEE_SETBUSMODS(MICROBEE_DECLARE_INSTANCE)
MICROBEE_TABLE8MODS(MICROBEE_DECLARE_INSTANCE)
extern module_data *bee_interf;
extern module_data *sy6545_base;
extern module_data *z80cpu_base;
extern module_data *z80pio_base;

// The whole machine for the program's phases.
extern const machine_netlist microbee_netlist;

// The instances the emulation loop clocks, once the machine is built.
loop_targets microbee_loop_targets();

// The emulation loop of the program.
void sync_clock();

// For tests: build and power on the machine without timers (returns an exit
// code of zezi.h), run it for a number of loop passes, and take it down.
int microbee_power_on(const char *control_file);
void microbee_run_passes(uint64_t passes);
void microbee_power_off();
