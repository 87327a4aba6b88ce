/*
 * Hands callbacks and their tick periods unchanged to Allegro's timer service.
 */
#include "platform/timers.h"

#include <allegro.h>

int platform_install_timer(void (*callback)(), long pc_ticks) { return install_int_ex(callback, pc_ticks); }
void platform_remove_timer(void (*callback)()) { remove_int(callback); }
