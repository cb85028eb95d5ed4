// PUTMAIL: hands this system's queued mail over to the uplink.
#pragma once

#include <string>

#include "misc/exit_code.h"

// Calls put_mail_db when this system runs D'Bridge, else put_mail_fd.
ExitCode put_mail();
// Moves this system's echomail and netmail for the uplink into the uplink's inbound mail
// directory, then sets the sent flag in the stored messages that the queue file lists.
void put_mail_db();
// This system runs another mailer: says so in the log, touches nothing.
void put_mail_fd();

// db_get_mail in the other direction: the uplink's mailer decides which character is stepped,
// and "Deleting %s" is logged at level 2.
int db_put_mail(const char* from, const char* type, const char* name, std::string& to, int t);
