// The state behind a Screen, shared by its two sides: the windows and the console (window.cpp)
// and the terminal that shows them (terminal.cpp).
#pragma once

#include <memory>
#include <string>

#include "ui/screen.h"

namespace ui {

constexpr int kMaxWindows = 32;
constexpr int kNoFrame = 5;

struct Window {
  WHandle id = 0;
  int srow = 0, scol = 0, erow = 0, ecol = 0;  // screen rectangle, frame included
  int btype = kNoFrame;
  int battr = 0, wattr = 0, tattr = 0;
  int top = 0, left = 0, height = 0, width = 0;  // the inside, in screen coordinates
  // The cursor, in window coordinates. crow == height means "below the last row": the next
  // character scrolls the inside first.
  int crow = 0, ccol = 0;
  // Indexed by screen position; only the rectangle is used. Made when the window opens: a run
  // opens a handful of the 32 windows, and making the cells of all of them would cost a short
  // run's start more than the rest of its screen.
  std::unique_ptr<Cell[][kCols]> cells;
};

struct Screen::State {
  // The screen as it is now: [row][column].
  Cell screen[kRows][kCols];
  WHandle owner[kRows][kCols] = {};  // the window shown at each cell, 0 for none
  Window win[kMaxWindows + 1];       // by handle; 0 is unused
  int count = 0;
  WHandle active = 0;

  // Console state.
  int con_row = 0, con_col = 0;
  uint8_t con_attr = 0x07;
  int cursor_type = 1;

  // Terminal state.
  bool started = false;  // start() was called: restore and dump at the end
  bool colour = true;    // false when NO_COLOR is set
  bool utf8 = true;      // false when the locale is not UTF-8
  bool shown = false;    // the screen is shown on the terminal
  bool valid = false;    // term holds what the terminal shows
  int rows = kRows;      // screen rows shown: all 25, or 24 on a terminal of 24 rows
  int64_t last = 0;      // monotonic time of the last redraw
  Cell term[kRows][kCols];
  std::string out;   // the frame being built; keeps its capacity between frames
  std::string held;  // standard error lines held while the screen is shown
};

// The code page 437 character as UTF-8 (byte 0 shows as a blank).
const char* cp437_utf8(uint8_t ch);

// Terminal side (terminal.cpp).
// Cells have changed: redraws them when the throttle allows.
void term_changed(Screen::State& s);
// True when the screen is shown on a terminal.
inline bool term_shown(const Screen::State& s) { return s.shown; }

}  // namespace ui
