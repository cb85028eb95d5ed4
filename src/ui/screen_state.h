// What the window layer and the terminal side share: the screen buffer itself and the hooks
// through which the window operations tell the terminal side that cells have changed.
#pragma once

#include <string>

#include "ui/window.h"

namespace ui {

// The screen as it is now: [row][column].
using ScreenRows = Cell[kRows][kCols];
const ScreenRows& screen_cells();

// The code page 437 character as UTF-8 (byte 0 shows as a blank).
const char* cp437_utf8(uint8_t ch);

// Terminal side (terminal.cpp).
// Decides whether the screen is shown on the terminal and registers the end-of-process work.
void term_start();
// Cells have changed: redraws them when the throttle allows.
void term_changed();
// Forgets the terminal state (tests).
void term_reset();
// True when the screen is shown on a terminal.
bool term_shown();

}  // namespace ui
