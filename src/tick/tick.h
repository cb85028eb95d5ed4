// TICKFIX repairs the file attaches of netmails carrying TIC files; TICKCHK checks the "File "
// lines of received TIC files.
#pragma once

#include "misc/exit_code.h"

[[nodiscard]] ExitCode tickfix();
[[nodiscard]] ExitCode tickchk();

// TICKCHK's switch /U: a TIC whose file was replaced by another also gets that file's Size and
// Crc. Set before each call (the command line or the command-file line that names TICKCHK).
void set_tickchk_update_sums(bool on);
