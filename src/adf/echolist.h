// ECHOLIST: the echo list for Yuppie!.
#pragma once

#include "misc/exit_code.h"

ExitCode echolist();
