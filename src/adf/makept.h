// MAKEPT: turns automatically added areas into passthrough areas.
#pragma once

void make_pthr();
