// GETMAIL: fetches the mail the uplink's D'Bridge has queued for this system.
#pragma once

void get_mail();
void get_mail_db();
void get_mail_fd();
