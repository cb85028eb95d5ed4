// The entry point and the command-file reader.
#pragma once

struct PLM_Arg {
  char arg_1[80];  // the program's own path
  char arg_2[80];  // the first argument, upper case
};

extern PLM_Arg plm_arg;

// The whole run; returns 0 at a normal end, every other end is a process exit.
int pelmora_main(int argc, char** argv);

// Runs the functions named in a command file, one per line.
void read_commands(const char* name);
