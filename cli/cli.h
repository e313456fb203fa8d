// vantorix_cli: the command-line companion of the window program, for batch
// work on a line of controllers (scan, settings images, totals, diagnostics,
// service reports, firmware). It is built on the same toolkit-free libraries
// as the window program and links no GUI toolkit.
//
// cli_main is the whole program; main() only hands it the process's streams,
// so tests run it in-process against the simulator.
#pragma once
#include <cstdio>

// Exit codes. With several controllers the worst (highest) one is returned.
enum CliExit : int {
    CLI_OK = 0,           // everything asked for was done
    CLI_FAILURE = 1,      // a local failure: the port or a file could not be opened or written
    CLI_BAD_INPUT = 2,    // bad options, bad addresses, an image file that is no image
    CLI_NO_ANSWER = 3,    // a controller did not answer (time-out, bad check value)
    CLI_REFUSED = 4,      // a controller answered but refused (password, configuration key,
                          // refused write, unsupported device, boot loader)
    CLI_MISMATCH = 5,     // a write was taken but the read-back differs
};

int cli_main(int argc, char** argv, FILE* out, FILE* err);
