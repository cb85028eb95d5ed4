// PUTMAIL: hands this system's queued mail over to the uplink.
#pragma once

void put_mail();
void put_mail_db();
void put_mail_fd();
