// GETMAIL: fetches the mail the uplink's D'Bridge has queued for this system.
#pragma once

#include <string>

#include "misc/exit_code.h"

// Calls get_mail_db when the uplink runs D'Bridge, else get_mail_fd.
ExitCode get_mail();
// Fetches the uplink's echomail and netmail for this system into this system's inbound mail
// directory, then deletes the uplink's stored messages that its queue file lists.
void get_mail_db();
// The uplink runs another mailer: says so in the log, touches nothing.
void get_mail_fd();

// Moves `from` + `type` + `name` into `to`, stepping the name in `to` while it is taken (this
// system's mailer decides which character; `t` 0 echomail, nonzero netmail). `to` is shared by
// the caller across the four prefixes. 1 when a file was found, copied and deleted, else 0.
int db_get_mail(const char* from, const char* type, const char* name, std::string& to, int t);
