// AREASBBS: writes AREAS.BBS from DBRIDGE.ADF.
#pragma once

#include "config/config.h"
#include "misc/exit_code.h"

[[nodiscard]] ExitCode areas_bbs(Run& run);
