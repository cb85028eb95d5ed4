// MAKEPT: turns automatically added areas into passthrough areas.
#pragma once

#include "misc/exit_code.h"

ExitCode make_pthr();
