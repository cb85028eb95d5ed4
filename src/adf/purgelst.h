// PURGELST: the MBUtil purge list.
#pragma once

void purgelst();
