// The pieces of the host interface that the core calls at fixed places of its
// lifecycle and its pass, and that the keyboard, menu, sound, tape and printer
// parts provide.
#pragma once

#include <cstdint>

#include "modules/configer.h"

// A part lists its control-file settings as X(key, variable, type, min, max,
// default); these make its table entries and put its defaults in place.
#define INTERF_SETDAT_ENTRY(key, variable, type, min, max, start) {key, &variable, type, min, max},
#define INTERF_SET_DEFAULT(key, variable, type, min, max, start) variable = start;

// The settings tables of the parts, read by init in this order.
extern setdat interf_scrn_setdat[];
extern setdat interf_snd_setdat[];
extern setdat interf_key_setdat[];
extern setdat interf_tape_setdat[];
extern setdat interf_para_setdat[];

// Clocks of passes in which no part had work: the parts count them when the
// next pass with work comes, or before a handler reads their clocks.
void interf_flush_pending_clocks();
// A part has work sooner than the last pass was told: the next pass is not quiet.
void interf_end_quiet_run();

// Speaker.
void interf_snd_count_clocks(uint32_t clocks);         // what a pass without a sync point does
uint64_t interf_snd_clocks_until_due();
void interf_snd_reset_state();                         // alloc: settings to their defaults, state to zero
void interf_snd_zero_state();                          // init: sound state to zero
void interf_snd_nosound();                             // silence the PC speaker
void interf_snd_pass_step(uint16_t count, int sync);   // pass step 2

// Keyboard.
void interf_key_reset_state();                         // alloc: settings and state to their start values
void interf_key_pass_step(uint16_t count);             // pass step 8
void interf_key_count_clocks(uint32_t clocks);         // a pass with no key work
uint64_t interf_key_clocks_until_due();                // 0 while a keystroke file types
void interf_key_close_source();                        // stop: close the keystroke file

// Printer port.
void interf_para_reset_state();                        // alloc: settings and state to their start values
void interf_para_lookup_bios_port();                   // init: base of pc_lpt_num
void interf_para_disconnect();                         // stop: unconnected mode
void interf_para_pass_step(uint16_t count, int sync);  // pass step 9
bool interf_para_passes_idle();                               // passes do nothing now
// The reset key: while the machine is held in reset, the PIO's resets raise
// ARDY on port A with no byte behind it, so nothing is taken for the printer.
void interf_para_hold_reset(int held);

// Tape.
void interf_tape_out_start_values();                   // alloc: tape output settings and state
void interf_tape_reset_all();                          // go and stop: output and input in full
void interf_tape_pass_step(uint16_t count);            // pass step 10
void interf_tape_count_clocks(uint32_t clocks);        // a pass with no tape work
uint64_t interf_tape_clocks_until_due();

// Control menu.
void interf_menu_reset_state();                        // alloc: the file selectors start empty
void interf_menu_enter();                              // pass step 11
void interf_menu_update_menu_marks();
