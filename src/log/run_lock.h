// Whether this run holds the run lock (PELMORA.LCK in the configuration directory). The entry
// point takes the lock before anything else and sets this; only then may leftover temporary
// files of the program be removed, because no other run can be writing them.
#pragma once

#include <string_view>

bool run_lock_held();
void set_run_lock_held(bool held);

// Removes the program's stale temporary files in a directory (a function's work directory)
// when the run lock is held, and logs how many at level 2; does nothing without the lock.
// Returns the number removed.
int clear_stale_temps(std::string_view dos_dir);
