// PUTMAIL: hands this system's queued mail over to the uplink.
#pragma once

#include "config/config.h"
#include "misc/exit_code.h"

// Calls put_mail_db when this system runs D'Bridge, else put_mail_fd.
[[nodiscard]] ExitCode put_mail(Run& run);
// Moves this system's echomail and netmail for the uplink into the uplink's inbound mail
// directory, then sets the sent flag in the stored messages that the queue file lists. file_error
// when a file could not be moved.
[[nodiscard]] ExitCode put_mail_db(Run& run);
// This system runs another mailer: says so in the log, touches nothing.
void put_mail_fd(Run& run);
