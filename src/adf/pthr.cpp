/*
 * Defines make_pthr with an empty body, so calling it does nothing.
 */
#include "adf/pthr.h"

void make_pthr() {}
