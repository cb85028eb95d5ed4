// The entry point and the command-file reader.
#pragma once

#include "config/config.h"
#include "misc/exit_code.h"

// The whole run; returns the process's exit status. Nothing below it ends the process.
int pelmora_main(int argc, char** argv);

// Runs the functions named in a command file, one per line; the first failure ends it.
[[nodiscard]] ExitCode read_commands(Run& run, const char* name);

// Puts the process's state back to how it starts, for the next run in the same process (the
// tests and the fuzz targets): screen, armed faults, reported drives, the notice hook and the
// interrupt flag. The run's own state (configuration, log, outcome, run lock) goes with its Run.
void reset_process_state();
