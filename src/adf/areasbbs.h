// AREASBBS: writes AREAS.BBS from DBRIDGE.ADF.
#pragma once

#include "misc/exit_code.h"

ExitCode areas_bbs();
