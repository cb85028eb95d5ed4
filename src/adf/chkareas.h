// CHKAREAS: the area statistics report AREAS.CHK.
#pragma once

#include "config/config.h"
#include "misc/exit_code.h"

[[nodiscard]] ExitCode check_areas(Run& run);
