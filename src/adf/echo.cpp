/*
 * Defines an echolist() that takes no arguments and does nothing.
 */
#include "adf/echo.h"

void echolist() {}
