// TICKFIX repairs the file attaches of netmails carrying TIC files; TICKCHK checks the "File "
// lines of received TIC files.
#pragma once

#include "config/config.h"
#include "misc/exit_code.h"

[[nodiscard]] ExitCode tickfix(Run& run);
[[nodiscard]] ExitCode tickchk(Run& run);
