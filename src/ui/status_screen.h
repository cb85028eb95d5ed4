// The status screen: a status word, two credit lines and a frame with four windows.
#pragma once

#include "ui/window.h"

struct PLM_Win {
  WHandle win1;  // log window
  WHandle win2;  // information window
  WHandle win3;  // function window
  WHandle win4;  // function list window
};

extern PLM_Win plm_win;

// Draws the screen once at start-up and stores the handles; leaves win4 active.
void build_screen();

// Writes the version, this system's address ("zone:net/node.point") and the sharing mode into
// the information window.
void fill_info(const char* address, bool sharing);

// The window a function writes its progress and counters into: made the active one.
void select_function_window();

// The log window, 0 while the screen is not built.
WHandle log_window();
