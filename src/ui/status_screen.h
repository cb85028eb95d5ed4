// The status screen: a status word, two credit lines and a frame with four windows, and the
// progress a function shows in its window while it works.
#pragma once

#include <string>

#include "ui/screen.h"

namespace ui {

class StatusScreen;

// What a function shows while it works, in the function window: its labels, a progress line in
// row 0 and counters at column 20 of their rows. Handed out by the run (run.progress()); cheap to
// copy. The function window is made the active one by each call that writes.
class Progress {
 public:
  explicit Progress(StatusScreen& status) : status_(&status) {}

  // Makes the function window the active one (a function that shows nothing but its window).
  void begin() const;
  // begin(), then the labels written from (row, col) of the function window; '\n' starts the
  // next row at its column 0.
  void labels(int row, int col, const char* text) const;
  // The progress line: the text at row 0, black on grey.
  void line(const char* text) const;
  // A counter: the value as "%4d" at column 20 of the row.
  void counter(int row, int value) const;
  // A text at column 20 of the row.
  void field(int row, const char* text) const;
  // True when a change now would be drawn at once (see Screen::draw_due).
  bool draw_due() const;

 private:
  Screen& screen() const;
  StatusScreen* status_;
};

class StatusScreen {
 public:
  // The windows of the status screen, 0 while it is not built.
  struct Windows {
    WHandle log = 0;            // the log window
    WHandle information = 0;    // the information window
    WHandle function = 0;       // the window a function writes its progress into
    WHandle function_list = 0;  // the list of functions
  };

  Screen screen;

  // Draws the screen once at start-up and stores the handles; leaves the function list window
  // active.
  void build();
  // Writes the version, this system's address ("zone:net/node.point") and the sharing mode into
  // the information window.
  void fill_info(const char* address, bool sharing);
  // Writes one line into the log window (scrolled up first, as its cursor waits below the last
  // row); the window active before stays active. Nothing while the screen is not built.
  void log_line(const char* text);

  const Windows& windows() const { return windows_; }
  Progress progress() { return Progress(*this); }

 private:
  Windows windows_;
};

}  // namespace ui
