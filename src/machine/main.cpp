/*
 * Starts the emulator by handing zezi_main the command line and microbee_netlist.
 */
#include <allegro.h>

#include "machine/microbee.h"

int main(int argc, char **argv) { return zezi_main(argc, argv, microbee_netlist); }
END_OF_MAIN()
