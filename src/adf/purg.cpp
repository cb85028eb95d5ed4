/*
 * Defines purgelst with no parameters and an empty body.
 */
#include "adf/purg.h"

void purgelst() {}
