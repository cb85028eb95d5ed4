// Leftover temporary files of runs that were killed. They may be removed only while this run
// holds the run lock (RunLog::lock_held, PELMORA.LCK in the configuration directory), because no
// other run can be writing them then.
#pragma once

#include <string_view>

#include "log/log.h"

// Removes the program's stale temporary files in a directory (a function's work directory)
// when the run holds the lock, and logs how many at level 2; does nothing without the lock.
// Returns the number removed.
int clear_stale_temps(RunLog& run, std::string_view dos_dir);
