// The screen: windows on an 80 x 25 screen of character and attribute cells, the console
// routines the program writes with, and the terminal that shows it. One object, owned by the run.
//
// Coordinates: screen rows 0..24 and columns 0..79; window positions count from 0 at the first
// inside row and column. An attribute is a PC colour byte (background high nibble, foreground
// low). Characters are code page 437 bytes.
//
// The screen lives in memory. Once started, when standard output is a terminal (TERM set and not
// "dumb", and PELMORA_SCREEN not "off") of at least 80 x 24 it is shown there (rows 0..23 on a
// terminal of 24 rows), redrawn at most about every 50 ms and once at the end; a smaller terminal
// gets one notice on standard error instead. PELMORA_SCREEN_DUMP=FILE writes the final screen to
// FILE at the end: when the screen is destroyed or, should the process end without that (exit
// from deep inside), at the end of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

using WHandle = int16_t;

namespace ui {

constexpr int kRows = 25;
constexpr int kCols = 80;
// The rows a terminal needs for the screen: the last one, blank below the frame, is left off
// on a terminal of 24 rows.
constexpr int kShownRows = 24;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

class Screen {
 public:
  Screen();
  // end(), then the dump when PELMORA_SCREEN_DUMP names a file and the screen was started.
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Decides whether the screen is shown on the terminal; from then on it is restored and dumped
  // however the process ends.
  void start();

  // --- Windows
  // Opens a window: inclusive screen coordinates, frame type (0 single line; 5 none, all
  // inside), frame attribute, window attribute (which is also the text attribute). Draws the
  // frame, clears the inside, makes the window active with its cursor at (0,0). Returns its
  // handle, 0 on failure.
  WHandle open(int srow, int scol, int erow, int ecol, int btype, int battr, int wattr);
  // Makes a window active and brings it in front of the others.
  void activate(WHandle w);
  // The active window's handle (0 when none).
  WHandle active() const;
  // Moves the active window's cursor.
  void go_to(int row, int col);
  // Writes at the cursor in the text attribute; '\n' starts the next row; wraps at the right
  // edge; a character due below the last row first scrolls the inside up one row.
  void write(const char* text);
  void writef(const char* fmt, ...) __attribute__((format(PELMORA_PRINTF, 2, 3)));
  // Writes at (row, col) of the active window in that attribute, cut at the right edge; the
  // cursor stays where it was.
  void write_at(int row, int col, int attr, const char* text);
  void writef_at(int row, int col, int attr, const char* fmt, ...)
      __attribute__((format(PELMORA_PRINTF, 5, 6)));
  // Writes centred on the cursor's row: from column (inside width - 1 - printable characters)
  // / 2.
  void write_centred(const char* text);
  // Writes into the frame line (border 0 top, else bottom), offset columns right of its corner.
  void frame_text(const char* text, int border, int offset, int attr);
  // Lines rightwards / downwards in the active window, cut at its edge; junction characters
  // where a line meets a line or a frame of its type.
  void line_across(int row, int col, int len, int ltype, int attr);
  void line_down(int row, int col, int len, int ltype, int attr);
  // Redraws the frame in battr and recolours every inside cell in wattr; text and text
  // attribute stay.
  void recolour(int battr, int wattr);
  // Text attribute for later output.
  void text_attr(int attr);

  // --- Console: writes straight onto the screen, outside any window.
  void con_clear();
  void con_attr(int attr);
  void con_goto(int col, int row);  // from 1; ignored off the screen
  void con_write(const char* text);
  // Console output; also goes to standard error when the screen is not shown on a terminal.
  void con_printf(const char* fmt, ...) __attribute__((format(PELMORA_PRINTF, 2, 3)));
  void set_cursor(int type);  // 0 hides the cursor

  // --- What the screen shows
  // The cell at a screen position (row 0..24, column 0..79).
  Cell cell(int row, int col) const;
  // A screen row's 80 characters as UTF-8 (code page 437 through Unicode).
  std::string row_text(int row) const;
  // A screen row's 80 characters as the raw code page 437 bytes.
  std::string row_bytes(int row) const;
  // The dump format: 25 lines of 80 characters (UTF-8), an empty line, 25 lines of 80 two-digit
  // lower-case hex attributes; every line ends in LF.
  std::string dump_text() const;

  // --- The terminal
  // Redraws changed cells on the terminal now (when the screen is shown there).
  void flush();
  // True when the next change will be drawn on the terminal at once (the screen is shown and
  // the redraw throttle has run out): loops that update the screen per record write into it
  // only then, and once at the end.
  bool draw_due() const;
  // Writes one line (a newline is added) to standard error. While the screen is shown on a
  // terminal the line is held, so that it never scrolls the screen, and written once the
  // terminal is restored.
  void error_line(std::string_view text);
  // Restores the terminal now: a last redraw, the cursor shown below the display, attributes
  // reset, then the held standard error lines. The screen is not shown after it.
  void end();

  // The state behind the screen (ui/screen_state.h; the window and terminal sides share it).
  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace ui

// Remove leading, resp. trailing, bytes of code 1 to 32 and 128 to 255 in place; return the text.
char* STRLTRIM(char* text);
char* STRTRIM(char* text);
