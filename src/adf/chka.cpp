/*
 * Defines a check_areas() that takes no arguments and does nothing.
 */
#include "adf/chka.h"

void check_areas() {}
