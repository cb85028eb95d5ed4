/*
 * Defines two functions without parameters whose bodies are empty.
 */
#include "tick/tick.h"

void tickfix() {}
void tickchk() {}
