// How a run, a function or a step of one ended: the process's exit code. Only the entry point
// ends the process; everything below returns one of these up to it.
#pragma once

enum class ExitCode : int {
  ok = 0,
  no_function = 1,   // no function word, or no configuration file
  file_error = 2,    // a file that must be opened, read or written cannot be
  point_uplink = 3,  // the uplink address is a point
  no_area_file = 4,  // DBRIDGE.ADF is missing (or cannot be read as any record version)
};

inline int exit_status(ExitCode code) { return static_cast<int>(code); }
