// GETMAIL: fetches the mail the uplink's D'Bridge has queued for this system.
#pragma once

#include "config/config.h"
#include "misc/exit_code.h"

// Calls get_mail_db when the uplink runs D'Bridge, else get_mail_fd.
[[nodiscard]] ExitCode get_mail(Run& run);
// Fetches the uplink's echomail and netmail for this system into this system's inbound mail
// directory, then deletes the uplink's stored messages that its queue file lists. file_error when
// a file could not be moved.
[[nodiscard]] ExitCode get_mail_db(Run& run);
// The uplink runs another mailer: says so in the log, touches nothing.
void get_mail_fd(Run& run);
