// How a run, a function or a step of one ended: the process's exit code. Only the entry point
// ends the process; everything below returns one of these up to it.
#pragma once

#include "dos/dos.h"

enum class [[nodiscard]] ExitCode : int{
    ok = 0,
    no_function = 1,      // no function word, or no configuration file (--check: problems listed)
    file_error = 2,       // a file that must be opened, read or written cannot be
    config_unusable = 3,  // the configuration cannot serve the function (an address that does not
                          // parse whole or is not set, a mailer keyword not set, a point uplink)
    no_area_file = 4,     // DBRIDGE.ADF is missing (or cannot be read as any record version)
    busy = 5,             // another run held the run lock for the whole wait
    // A loop saw dos::interrupted() and stopped: the process ends with 128 + the signal number.
    interrupted = 128,
};

// The process's exit status for a code: 128 + the signal for an interrupted run.
inline int exit_status(ExitCode code) {
  if (code == ExitCode::interrupted) return 128 + (dos::interrupt_signal() & 0x7F);
  return static_cast<int>(code);
}
