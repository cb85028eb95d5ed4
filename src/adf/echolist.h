// ECHOLIST: the echo list for Yuppie!.
#pragma once

#include "config/config.h"
#include "misc/exit_code.h"

[[nodiscard]] ExitCode echolist(Run& run);
