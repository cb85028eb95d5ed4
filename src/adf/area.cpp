/*
 * Defines a parameterless areas_bbs whose body does nothing.
 */
#include "adf/area.h"

void areas_bbs() {}
