/*
 * Three functions without arguments and with empty bodies: calls do nothing.
 */
#include "mail/getm.h"

void get_mail() {}
void get_mail_db() {}
void get_mail_fd() {}
