/*
 * Three functions with empty bodies: calling one changes nothing and returns at once.
 */
#include "mail/putm.h"

void put_mail() {}
void put_mail_db() {}
void put_mail_fd() {}
