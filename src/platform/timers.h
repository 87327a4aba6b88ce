// Real-time timer callbacks on Allegro's timer service.
#pragma once

// `pc_ticks` is the period in PC timer ticks (1193 to a millisecond).
int platform_install_timer(void (*callback)(), long pc_ticks);
void platform_remove_timer(void (*callback)());
