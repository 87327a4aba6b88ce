// The pieces of the host interface that the core calls at fixed places of its
// lifecycle and its pass, and that the keyboard, menu, sound, tape and printer
// parts provide. The ones not built yet are empty (interf_pending.cpp).
#pragma once

#include <cstdint>

// Speaker.
void interf_snd_reset_state();                         // init: sound state to zero
void interf_snd_nosound();                             // silence the PC speaker
void interf_snd_pass_step(uint16_t count, int sync);   // pass step 2

// Keyboard.
void interf_key_reset_state();                         // alloc: start values
void interf_key_pass_step(uint16_t count);             // pass step 8
void interf_key_close_source();                        // stop: close the keystroke file

// Printer port.
void interf_para_reset_state();                        // alloc: start values
void interf_para_lookup_bios_port();                   // init: base of pc_lpt_num
void interf_para_disconnect();                         // stop: unconnected mode
void interf_para_pass_step(uint16_t count, int sync);  // pass step 9

// Tape.
void interf_tape_reset_state();                        // alloc: start values
void interf_tape_reset_all();                          // go and stop: output and input in full
void interf_tape_pass_step(uint16_t count);            // pass step 10

// Control menu.
void interf_menu_enter();                              // pass step 11
void interf_menu_update_menu_marks();
