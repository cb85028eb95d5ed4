// The terminal side of the screen: code page 437 as UTF-8, the renderer that shows the in-memory
// screen on a terminal with ANSI escapes, and the end of the screen (last redraw, cursor shown
// again, screen dump), when the screen goes or, through the platform layer, when the process
// ends without it going.
//
// The renderer keeps a copy of what the terminal shows and sends only the cells that differ,
// with cursor moves and colour changes only where needed, all in one buffer written at once.
// It draws at most about every 50 ms (the first change after a quiet spell at once) and a last
// time when the process ends, so a progress line rewritten thousands of times a second costs a
// clock read per write.

#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "dos/dry_run.h"
#include "dos/exit_hook.h"
#include "ui/screen_state.h"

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

using State = Screen::State;

void append_int(std::string& s, int v) {
  char buf[12];
  int n = std::snprintf(buf, sizeof buf, "%d", v);
  s.append(buf, static_cast<size_t>(n));
}

void append_sgr(const State& st, std::string& s, uint8_t attr) {
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
  if (!st.colour) {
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

void redraw(State& s) {
  const auto& screen = s.screen;
  s.out.clear();
  if (!s.valid) s.out += "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
  int attr = -1;               // colours in force on the terminal, -1 unknown
  int cur_r = -1, cur_c = -1;  // terminal cursor, -1 unknown
  for (int r = 0; r < s.rows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const Cell& cell = screen[r][c];
      Cell& shown = s.term[r][c];
      if (s.valid && shown.ch == cell.ch && shown.attr == cell.attr) continue;
      if (cur_r != r || cur_c != c) {
        s.out += "\x1b[";
        append_int(s.out, r + 1);
        s.out += ';';
        append_int(s.out, c + 1);
        s.out += 'H';
      }
      if (attr != cell.attr) {
        append_sgr(s, s.out, cell.attr);
        attr = cell.attr;
      }
      if (s.utf8) {
        s.out += kCp437[cell.ch];
      } else {
        s.out += ascii_of(cell.ch);
      }
      shown = cell;
      cur_r = r;
      cur_c = c + 1;
      if (cur_c >= kCols) cur_r = -1;  // the terminal may be waiting to wrap
    }
  }
  s.valid = true;
  if (!s.out.empty()) dos::write_stdout(s.out);
}

void write_dump(const Screen& screen) {
  const std::string path = dos::env("PELMORA_SCREEN_DUMP");
  if (path.empty() || dos::dry_run()) return;
  dos::File f;
  bool ok = f.open(path, dos::File::kCreate) && f.write(screen.dump_text());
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
void restore(State& s) {
  if (s.shown) {
    s.shown = false;
    redraw(s);
    std::string tail = "\x1b[0m";
    int rows = 0, cols = 0;
    if (dos::terminal_size(&rows, &cols) && rows > s.rows) {
      tail += "\x1b[";
      append_int(tail, s.rows + 1);
      tail += ";1H";
    } else {
      // No free line below the display: go to its last line and let the terminal scroll.
      tail += "\x1b[";
      append_int(tail, s.rows);
      tail += ";1H\r\n";
    }
    tail += "\x1b[?25h";
    dos::write_stdout(tail);
  }
  if (!s.held.empty()) {
    dos::write_stderr(s.held);
    s.held.clear();
  }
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

// The end of the process without the screen's own end (an exit from deep inside): the terminal
// restored and the dump, as the destructor would.
void end_at_exit(void* screen) {
  auto* sc = static_cast<Screen*>(screen);
  sc->end();
  write_dump(*sc);
}

}  // namespace

const char* cp437_utf8(uint8_t ch) { return kCp437[ch]; }

Screen::Screen() : s_(std::make_unique<State>()) {}

Screen::~Screen() {
  if (!s_->started) return;
  dos::set_exit_hook(nullptr, nullptr);
  end();
  write_dump(*this);
}

void Screen::start() {
  State& s = *s_;
  if (!s.started) {
    dos::set_exit_hook(end_at_exit, this);
    s.started = true;
  }
  const std::string term = dos::env("TERM");
  // A dry run's standard output is its list of what it would do: no screen over it.
  s.shown = dos::stdout_is_terminal() && (term.empty() ? dos::console_vt() : term != "dumb") &&
            !is_off(dos::env("PELMORA_SCREEN")) && !dos::dry_run();
  s.valid = false;
  s.rows = kRows;
  int rows = 0, cols = 0;
  if (s.shown && dos::terminal_size(&rows, &cols)) {
    if (rows < kShownRows || cols < kCols) {
      // Never a half-drawn screen that the terminal scrolls: one line, and the run goes on.
      s.shown = false;
      dos::write_stderr("pelmora: the terminal is smaller than 80x24; no status screen\n");
    } else if (rows < kRows) {
      // The screen's last row is blank, below the frame: a terminal of 24 rows shows the rest.
      s.rows = kShownRows;
    }
  }
  // NO_COLOR set to anything (https://no-color.org): no colours.
  s.colour = !dos::env_is_set("NO_COLOR");
  s.utf8 = dos::console_utf8() || locale_is_utf8();
  s.last = dos::monotonic_ms() - 1000;
}

void term_changed(State& s) {
  if (!s.shown) return;
  const int64_t now = dos::monotonic_ms();
  if (now - s.last < 50) return;
  s.last = now;
  redraw(s);
}

bool Screen::draw_due() const { return s_->shown && dos::monotonic_ms() - s_->last >= 50; }

void Screen::end() { restore(*s_); }

void Screen::error_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  if (s_->shown) {
    s_->held += line;
  } else {
    dos::write_stderr(line);
  }
}

void Screen::flush() {
  State& s = *s_;
  if (!s.shown) return;
  s.last = dos::monotonic_ms();
  redraw(s);
}

std::string Screen::row_text(int row) const {
  std::string text;
  if (row < 0 || row >= kRows) return text;
  for (int c = 0; c < kCols; ++c) text += kCp437[s_->screen[row][c].ch];
  return text;
}

std::string Screen::dump_text() const {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto& screen = s_->screen;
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
