// Places that the later parts of the host interface fill: the keyboard map,
// the control menu, sound, tape and the printer port. Each is empty until its
// part is built; the core already calls each at its place.
#include "host/interf.h"
#include "host/interf_steps.h"

void interf_snd_reset_state() {}                 // sound: not built yet
void interf_snd_nosound() {}                     // PC speaker layer: not built yet
void interf_snd_pass_step(uint16_t, int) {}      // sound timing: not built yet
void interf_speaker_state_change(module_data *) {}  // speaker edges: not built yet

void interf_key_reset_state() {}                 // keyboard: not built yet
void interf_key_pass_step(uint16_t) {}           // live key map, refresh, keystroke file: not built yet

void interf_para_reset_state() {}                // printer port: not built yet
void interf_para_lookup_bios_port() {}           // printer-port base lookup: not built yet
void interf_para_disconnect() {}                 // printer port mode 4: not built yet
void interf_para_pass_step(uint16_t, int) {}     // printer port work: not built yet
void interf_para_data_written(module_data *) {}  // printer port output: not built yet

void interf_tape_reset_state() {}                // tape: not built yet
void interf_tape_reset_all() {}                  // tape output and input reset: not built yet
void interf_tape_pass_step(uint16_t) {}          // tape clocks, idle check, playback: not built yet
void interf_tape_state_change(module_data *) {}  // tape output edges: not built yet

void interf_menu_enter() {}                      // control menu: not built yet
void interf_menu_update_menu_marks() {}          // menu marks: not built yet
