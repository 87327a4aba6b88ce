// Places that the later parts of the host interface fill: the keyboard map,
// the control menu, sound, tape and the printer port. Each is empty until its
// part is built; the core already calls each at its place.
#include "host/interf.h"
#include "host/interf_steps.h"





