// The entry point and the command-file reader.
#pragma once

#include "misc/exit_code.h"

struct PLM_Arg {
  char arg_1[80];  // the program's own path
  char arg_2[80];  // the first argument, upper case
};

extern PLM_Arg plm_arg;

// The whole run; returns the process's exit status. Nothing below it ends the process.
int pelmora_main(int argc, char** argv);

// Runs the functions named in a command file, one per line; the first failure ends it.
ExitCode read_commands(const char* name);
