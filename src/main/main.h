// The entry point and the command-file reader.
#pragma once

#include "misc/exit_code.h"

// The whole run; returns the process's exit status. Nothing below it ends the process.
int pelmora_main(int argc, char** argv);

// Runs the functions named in a command file, one per line; the first failure ends it.
ExitCode read_commands(const char* name);

// Puts the process's state back to how it starts, for the next run in the same process (the
// tests and the fuzz targets): configuration record, configuration directory, log, failure line,
// run-lock flag, screen, armed faults, reported drives and the interrupt flag.
void reset_process_state();
