// PURGELST: the MBUtil purge list.
#pragma once

#include "config/config.h"
#include "misc/exit_code.h"

[[nodiscard]] ExitCode purgelst(Run& run);
