// MAKEPT: turns automatically added areas into passthrough areas.
#pragma once

#include "config/config.h"
#include "misc/exit_code.h"

[[nodiscard]] ExitCode make_pthr(Run& run);
