// PURGELST: the MBUtil purge list.
#pragma once

#include "misc/exit_code.h"

ExitCode purgelst();
