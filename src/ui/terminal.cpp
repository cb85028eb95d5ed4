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

// Code page 437 in plain ASCII, for a terminal whose locale is not UTF-8: lines and corners of
// the frames as '-', '|' and '+', shades and blocks as '#', every other character above 126 and
// the glyphs of the control range as '?'.
char ascii_of(uint8_t ch) {
  if (ch == 0) return ' ';
  if (ch >= 0x20 && ch < 0x7F) return static_cast<char>(ch);
  switch (ch) {
    case 0xC4:  // ─
    case 0xCD:  // ═
      return '-';
    case 0xB3:  // │
    case 0xBA:  // ║
      return '|';
    default:
      break;
  }
  if (ch >= 0xB4 && ch <= 0xDA) return '+';
  if ((ch >= 0xB0 && ch <= 0xB2) || (ch >= 0xDB && ch <= 0xDF)) return '#';
  if (ch == 0xFF) return ' ';
  return '?';
}

// PC colour numbers (blue 1, green 2, cyan 3, red 4, ...) to ANSI ones (red 1, green 2, ...).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool g_colour = true;  // false when NO_COLOR is set
bool g_utf8 = true;    // false when the locale is not UTF-8
bool g_shown = false;  // the screen is shown on the terminal
bool g_valid = false;  // g_term holds what the terminal shows
int g_rows = kRows;    // screen rows shown: all 25, or 24 on a terminal of 24 rows
int64_t g_last = 0;    // monotonic time of the last redraw
Cell g_term[kRows][kCols];
std::string g_out;   // the frame being built; keeps its capacity between frames
std::string g_held;  // standard error lines held while the screen is shown

void append_int(std::string& s, int v) {
  char buf[12];
  int n = std::snprintf(buf, sizeof buf, "%d", v);
  s.append(buf, static_cast<size_t>(n));
}

void append_sgr(std::string& s, uint8_t attr) {
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
  if (!g_colour) {
    // Without colours: a coloured background shows as reverse video, a bright foreground as bold.
    s += "\x1b[0";
    if (fg & 8) s += ";1";
    if (bg != 0) s += ";7";
    s += 'm';
    return;
  }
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
    for (int c = 0; c < kCols; ++c) {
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
      if (g_utf8) {
        g_out += kCp437[cell.ch];
      } else {
        g_out += ascii_of(cell.ch);
      }
      shown = cell;
      cur_r = r;
      cur_c = c + 1;
      if (cur_c >= kCols) cur_r = -1;  // the terminal may be waiting to wrap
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
  int err = f.error().code;
  if (!f.close() && ok) {
    ok = false;
    err = f.error().code;
  }
  if (!ok) {
    dos::write_stderr("pelmora: cannot write the screen dump " + path + ": " +
                      dos::error_text(err) + "\n");
  }
}

// The last redraw, the cursor shown again on the line below the display (the display itself
// stays), attributes reset; then the standard error lines held while the screen was shown.
void restore() {
  if (g_shown) {
    g_shown = false;
    redraw();
    std::string tail = "\x1b[0m";
    int rows = 0, cols = 0;
    if (dos::terminal_size(&rows, &cols) && rows > g_rows) {
      tail += "\x1b[";
      append_int(tail, g_rows + 1);
      tail += ";1H";
    } else {
      // No free line below the display: go to its last line and let the terminal scroll.
      tail += "\x1b[";
      append_int(tail, g_rows);
      tail += ";1H\r\n";
    }
    tail += "\x1b[?25h";
    dos::write_stdout(tail);
  }
  if (!g_held.empty()) {
    dos::write_stderr(g_held);
    g_held.clear();
  }
}

// At the end of the process, on every exit path: the terminal restored and the dump.
void at_end() {
  restore();
  write_dump();
}

// The locale's character set is UTF-8: the first of LC_ALL, LC_CTYPE and LANG that is set says.
bool locale_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string v = dos::env(name);
    if (v.empty()) continue;
    for (char& c : v) c = static_cast<char>(c | 0x20);
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
  }
  return false;
}

bool is_off(const std::string& v) {
  return v.size() == 3 && (v[0] | 0x20) == 'o' && (v[1] | 0x20) == 'f' && (v[2] | 0x20) == 'f';
}

}  // namespace

const char* cp437_utf8(uint8_t ch) { return kCp437[ch]; }

void term_start() {
  dos::at_exit(at_end);
  const std::string term = dos::env("TERM");
  g_shown = dos::stdout_is_terminal() && (term.empty() ? dos::console_vt() : term != "dumb") &&
            !is_off(dos::env("PELMORA_SCREEN"));
  g_valid = false;
  g_rows = kRows;
  int rows = 0, cols = 0;
  if (g_shown && dos::terminal_size(&rows, &cols)) {
    if (rows < kShownRows || cols < kCols) {
      // Never a half-drawn screen that the terminal scrolls: one line, and the run goes on.
      g_shown = false;
      dos::write_stderr("pelmora: the terminal is smaller than 80x24; no status screen\n");
    } else if (rows < kRows) {
      // The screen's last row is blank, below the frame: a terminal of 24 rows shows the rest.
      g_rows = kShownRows;
    }
  }
  // NO_COLOR set to anything (https://no-color.org): no colours.
  g_colour = !dos::env_set("NO_COLOR");
  g_utf8 = dos::console_utf8() || locale_is_utf8();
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

void end_screen() { restore(); }

void error_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  if (g_shown) {
    g_held += line;
  } else {
    dos::write_stderr(line);
  }
}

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
