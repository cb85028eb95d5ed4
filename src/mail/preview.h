// The dry run of the mail move: what GETMAIL or PUTMAIL would move, delete, flag and keep, printed
// one line each ("would copy ... to ...") on standard output, with nothing changed (see
// preview.cpp).
#pragma once

#include "config/config.h"
#include "mail/move.h"
#include "misc/exit_code.h"

namespace mail {

// In place of move_mail_and_work_queue() in a dry run: the run's exit code as far as it is known
// without acting (a failure the move would report before acting, or kept netmail work that would
// stay undone).
ExitCode preview_move(Run& run, const Direction& direction);

}  // namespace mail
