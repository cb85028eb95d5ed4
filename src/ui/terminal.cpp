// The terminal side of the screen: code page 437 as UTF-8, the renderer that shows the in-memory
// screen on a terminal with ANSI escapes, and the end-of-process work (last redraw, cursor shown
// again, screen dump).
//
// The renderer keeps a copy of what the terminal shows and sends only the cells that differ,
// with cursor moves and colour changes only where needed, all in one buffer written at once.
// It draws at most about every 50 ms (the first change after a quiet spell at once) and a last
// time when the process ends, so a progress line rewritten thousands of times a second costs a
// clock read per write.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/dos.h"
#include "ui/screen_state.h"
#include "ui/window.h"

namespace ui {

namespace {

// Code page 437 through Unicode. The control range shows its PC glyphs; byte 0 is a blank.
// clang-format off
constexpr const char* kCp437[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};
// clang-format on

// PC colour numbers (blue 1, green 2, cyan 3, red 4, ...) to ANSI ones (red 1, green 2, ...).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool g_registered = false;           // the end-of-process handler
bool g_shown = false;                // the screen is shown on the terminal
bool g_valid = false;                // g_term holds what the terminal shows
int g_rows = kRows, g_cols = kCols;  // the part of the screen that fits on the terminal
int64_t g_last = 0;                  // monotonic time of the last redraw
Cell g_term[kRows][kCols];
std::string g_out;  // the frame being built; keeps its capacity between frames

void append_int(std::string& s, int v) {
  char buf[12];
  int n = std::snprintf(buf, sizeof buf, "%d", v);
  s.append(buf, static_cast<size_t>(n));
}

void append_sgr(std::string& s, uint8_t attr) {
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
  s += "\x1b[0;";
  append_int(s, (fg & 8 ? 90 : 30) + kAnsi[fg & 7]);
  s += ';';
  append_int(s, (bg & 8 ? 100 : 40) + kAnsi[bg & 7]);
  s += 'm';
}

void redraw() {
  const ScreenRows& screen = screen_cells();
  g_out.clear();
  if (!g_valid) g_out += "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
  int attr = -1;               // colours in force on the terminal, -1 unknown
  int cur_r = -1, cur_c = -1;  // terminal cursor, -1 unknown
  for (int r = 0; r < g_rows; ++r) {
    for (int c = 0; c < g_cols; ++c) {
      const Cell& cell = screen[r][c];
      Cell& shown = g_term[r][c];
      if (g_valid && shown.ch == cell.ch && shown.attr == cell.attr) continue;
      if (cur_r != r || cur_c != c) {
        g_out += "\x1b[";
        append_int(g_out, r + 1);
        g_out += ';';
        append_int(g_out, c + 1);
        g_out += 'H';
      }
      if (attr != cell.attr) {
        append_sgr(g_out, cell.attr);
        attr = cell.attr;
      }
      g_out += kCp437[cell.ch];
      shown = cell;
      cur_r = r;
      cur_c = c + 1;
      if (cur_c >= g_cols) cur_r = -1;  // the terminal may be waiting to wrap
    }
  }
  g_valid = true;
  if (!g_out.empty()) dos::write_stdout(g_out);
}

void write_dump() {
  const std::string path = dos::env("PELMORA_SCREEN_DUMP");
  if (path.empty()) return;
  dos::File f;
  bool ok = f.open(path, dos::File::kCreate) && f.write(dump_text());
  int err = f.error();
  if (!f.close() && ok) {
    ok = false;
    err = f.error();
  }
  if (!ok) {
    dos::write_stderr("Pelmora: cannot write the screen dump " + path + ": " +
                      dos::error_text(err) + "\n");
  }
}

// At the end of the process, on every exit path: the last redraw, the cursor shown again on the
// line below the display (the display itself stays), and the dump.
void at_end() {
  if (g_shown) {
    redraw();
    std::string tail = "\x1b[0m";
    int rows = 0, cols = 0;
    if (dos::terminal_size(&rows, &cols) && rows > kRows) {
      tail += "\x1b[26;1H";
    } else {
      // No free line below the display: go to its last line and let the terminal scroll.
      tail += "\x1b[";
      append_int(tail, rows > 0 && rows < kRows ? rows : kRows);
      tail += ";1H\r\n";
    }
    tail += "\x1b[?25h";
    dos::write_stdout(tail);
  }
  write_dump();
}

bool is_off(const std::string& v) {
  return v.size() == 3 && (v[0] | 0x20) == 'o' && (v[1] | 0x20) == 'f' && (v[2] | 0x20) == 'f';
}

}  // namespace

const char* cp437_utf8(uint8_t ch) { return kCp437[ch]; }

void term_start() {
  if (!g_registered) {
    std::atexit(at_end);
    g_registered = true;
  }
  const std::string term = dos::env("TERM");
  g_shown = dos::stdout_is_terminal() && !term.empty() && term != "dumb" &&
            !is_off(dos::env("PELMORA_SCREEN"));
  g_valid = false;
  g_rows = kRows;
  g_cols = kCols;
  int rows = 0, cols = 0;
  if (g_shown && dos::terminal_size(&rows, &cols)) {
    if (rows < g_rows) g_rows = rows;
    if (cols < g_cols) g_cols = cols;
  }
  g_last = dos::monotonic_ms() - 1000;
}

void term_changed() {
  if (!g_shown) return;
  const int64_t now = dos::monotonic_ms();
  if (now - g_last < 50) return;
  g_last = now;
  redraw();
}

void term_reset() {
  g_shown = false;
  g_valid = false;
}

bool term_shown() { return g_shown; }

bool draw_due() { return g_shown && dos::monotonic_ms() - g_last >= 50; }

void flush() {
  if (!g_shown) return;
  g_last = dos::monotonic_ms();
  redraw();
}

std::string row_text(int row) {
  std::string s;
  if (row < 0 || row >= kRows) return s;
  const ScreenRows& screen = screen_cells();
  for (int c = 0; c < kCols; ++c) s += kCp437[screen[row][c].ch];
  return s;
}

std::string dump_text() {
  static constexpr char kHex[] = "0123456789abcdef";
  const ScreenRows& screen = screen_cells();
  std::string s;
  s.reserve(kRows * (kCols * 3 + 1) + 1 + kRows * (kCols * 2 + 1));
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) s += kCp437[screen[r][c].ch];
    s += '\n';
  }
  s += '\n';
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      s += kHex[screen[r][c].attr >> 4];
      s += kHex[screen[r][c].attr & 0x0F];
    }
    s += '\n';
  }
  return s;
}

}  // namespace ui
