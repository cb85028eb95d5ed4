// CHKAREAS: the area statistics report AREAS.CHK.
#pragma once

#include "misc/exit_code.h"

ExitCode check_areas();
