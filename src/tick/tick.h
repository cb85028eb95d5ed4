// TICKFIX repairs the file attaches of netmails carrying TIC files; TICKCHK checks the "File "
// lines of received TIC files.
#pragma once

#include "misc/exit_code.h"

ExitCode tickfix();
ExitCode tickchk();
