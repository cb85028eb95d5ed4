// The window layer: windows on the in-memory 80 x 25 screen, and the console routines.
//
// Each window keeps its own copy of the cells of its rectangle (frame and inside), so a window
// that is covered and later activated shows its text again. Windows are never closed or moved,
// so the screen needs no layer stack: an owner map records which window shows at each cell, a
// write into a window reaches the screen only where that window is the owner, and activating a
// window repaints just the cells it takes over. A write therefore costs a few stores per
// character, whatever the number of windows.
//
// The console routines write straight onto the screen, over whatever window shows there, as
// direct video output does; the windows' own copies do not see them.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "misc/strings.h"
#include "ui/screen.h"
#include "ui/screen_state.h"

namespace {

using ui::Cell;
using ui::kCols;
using ui::kNoFrame;
using ui::kRows;
using ui::Window;
using State = ui::Screen::State;

// Frame characters per frame type: top-left, top-right, bottom-left, bottom-right, horizontal,
// vertical. Type 5 has no frame.
struct FrameSet {
  uint8_t tl, tr, bl, br, h, v;
};
constexpr FrameSet kFrames[5] = {
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},  // 0 single line
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},  // 1 double line
    {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},  // 2 single across, double down
    {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},  // 3 double across, single down
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},  // 4 solid block
};

Window* active_window(State& s) { return s.active > 0 ? &s.win[s.active] : nullptr; }

// Stores a cell of a window and shows it when that window owns the screen cell.
inline void put(State& s, Window& w, int r, int c, Cell cell) {
  w.cells[r][c] = cell;
  if (s.owner[r][c] == w.id) s.screen[r][c] = cell;
}

// Copies a rectangle of a window's cells to the screen where the window owns it.
void show(State& s, const Window& w, int r0, int c0, int r1, int c1) {
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c)
      if (s.owner[r][c] == w.id) s.screen[r][c] = w.cells[r][c];
}

void draw_frame(State& s, Window& w) {
  if (w.btype == kNoFrame) return;
  const FrameSet& f = kFrames[w.btype];
  auto a = static_cast<uint8_t>(w.battr);
  for (int c = w.scol + 1; c < w.ecol; ++c) {
    put(s, w, w.srow, c, {f.h, a});
    put(s, w, w.erow, c, {f.h, a});
  }
  for (int r = w.srow + 1; r < w.erow; ++r) {
    put(s, w, r, w.scol, {f.v, a});
    put(s, w, r, w.ecol, {f.v, a});
  }
  put(s, w, w.srow, w.scol, {f.tl, a});
  put(s, w, w.srow, w.ecol, {f.tr, a});
  put(s, w, w.erow, w.scol, {f.bl, a});
  put(s, w, w.erow, w.ecol, {f.br, a});
}

// Moves the inside up one row; the new last row is blank in the window attribute.
void scroll_up(State& s, Window& w) {
  for (int r = w.top; r < w.top + w.height - 1; ++r)
    std::memcpy(&w.cells[r][w.left], &w.cells[r + 1][w.left], sizeof(Cell) * w.width);
  const Cell blank{' ', static_cast<uint8_t>(w.wattr)};
  const int last = w.top + w.height - 1;
  for (int c = w.left; c < w.left + w.width; ++c) w.cells[last][c] = blank;
  show(s, w, w.top, w.left, last, w.left + w.width - 1);
}

// Writes text at the window's cursor with its text attribute (the work of WPUTS).
void window_puts(State& s, Window& w, const char* text) {
  const auto attr = static_cast<uint8_t>(w.tattr);
  for (const char* p = text; *p; ++p) {
    const auto ch = static_cast<uint8_t>(*p);
    if (ch == '\n') {
      if (w.crow >= w.height) {
        scroll_up(s, w);
        w.crow = w.height - 1;
      }
      ++w.crow;
      w.ccol = 0;
      continue;
    }
    if (ch == '\r') {
      w.ccol = 0;
      continue;
    }
    if (w.crow >= w.height) {
      scroll_up(s, w);
      w.crow = w.height - 1;
    }
    put(s, w, w.top + w.crow, w.left + w.ccol, {ch, attr});
    if (++w.ccol >= w.width) {
      w.ccol = 0;
      ++w.crow;
    }
  }
}

// printf into a stack buffer; longer results go to *spill. Returns the text.
const char* format(char* buf, size_t size, std::string* spill, const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(buf, size, fmt, ap);
  if (n < 0) {
    buf[0] = '\0';
  } else if (static_cast<size_t>(n) >= size) {
    spill->resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(spill->data(), spill->size(), fmt, copy);
    va_end(copy);
    return spill->c_str();
  }
  va_end(copy);
  return buf;
}

// ---------------------------------------------------------------------------------------------
// Lines and junctions. A box-drawing cell is described by its arms (up, down, left, right) and
// its weight (1 single, 2 double). A line joins only cells made entirely of its own weight.

enum : uint8_t { kUp = 1, kDown = 2, kLeft = 4, kRight = 8 };

struct BoxChar {
  uint8_t ch, arms, weight;
};
constexpr BoxChar kBoxChars[] = {
    {0xB3, kUp | kDown, 1},
    {0xC4, kLeft | kRight, 1},
    {0xDA, kDown | kRight, 1},
    {0xBF, kDown | kLeft, 1},
    {0xC0, kUp | kRight, 1},
    {0xD9, kUp | kLeft, 1},
    {0xC3, kUp | kDown | kRight, 1},
    {0xB4, kUp | kDown | kLeft, 1},
    {0xC2, kDown | kLeft | kRight, 1},
    {0xC1, kUp | kLeft | kRight, 1},
    {0xC5, kUp | kDown | kLeft | kRight, 1},
    {0xBA, kUp | kDown, 2},
    {0xCD, kLeft | kRight, 2},
    {0xC9, kDown | kRight, 2},
    {0xBB, kDown | kLeft, 2},
    {0xC8, kUp | kRight, 2},
    {0xBC, kUp | kLeft, 2},
    {0xCC, kUp | kDown | kRight, 2},
    {0xB9, kUp | kDown | kLeft, 2},
    {0xCB, kDown | kLeft | kRight, 2},
    {0xCA, kUp | kLeft | kRight, 2},
    {0xCE, kUp | kDown | kLeft | kRight, 2},
};

// The arms of a cell when it is a box character of this weight, else 0.
uint8_t arms_of(uint8_t ch, int weight) {
  for (const BoxChar& b : kBoxChars)
    if (b.ch == ch && b.weight == weight) return b.arms;
  return 0;
}

uint8_t box_char(uint8_t arms, int weight) {
  // A lone arm is drawn as the straight line along it.
  if ((arms & (kLeft | kRight)) && !(arms & (kUp | kDown))) arms = kLeft | kRight;
  if ((arms & (kUp | kDown)) && !(arms & (kLeft | kRight))) arms = kUp | kDown;
  for (const BoxChar& b : kBoxChars)
    if (b.arms == arms && b.weight == weight) return b.ch;
  return weight == 1 ? 0xC4 : 0xCD;
}

bool in_rect(const Window& w, int r, int c) {
  return r >= w.srow && r <= w.erow && c >= w.scol && c <= w.ecol;
}

// Draws a line in the active window from (row, col) along one axis, cut at the inside's edge.
// Cells it crosses that hold lines of its weight become crossings or junctions, and a line or
// frame of its weight just beyond either end is joined to it.
void draw_line(State& s, bool across, int row, int col, int len, int ltype, int attr) {
  Window* w = active_window(s);
  if (!w || len <= 0 || (ltype != 0 && ltype != 1)) return;
  if (row < 0 || row >= w->height || col < 0 || col >= w->width) return;
  const int weight = ltype == 0 ? 1 : 2;
  const auto a = static_cast<uint8_t>(attr);
  const uint8_t back = across ? kLeft : kUp;
  const uint8_t fwd = across ? kRight : kDown;
  const int dr = across ? 0 : 1, dc = across ? 1 : 0;
  const int room = across ? w->width - col : w->height - row;
  const int n = len < room ? len : room;
  const int r0 = w->top + row, c0 = w->left + col;
  const int r1 = r0 + dr * (n - 1), c1 = c0 + dc * (n - 1);

  // Joins the cell beyond an end; returns the arm the line's end cell gains.
  auto join = [&](int r, int c, uint8_t toward_line, uint8_t toward_cell) -> uint8_t {
    if (!in_rect(*w, r, c)) return 0;
    const uint8_t arms = arms_of(w->cells[r][c].ch, weight);
    if (!arms) return 0;
    put(s, *w, r, c, {box_char(arms | toward_line, weight), a});
    return toward_cell;
  };
  const uint8_t start_extra = join(r0 - dr, c0 - dc, fwd, back);
  const uint8_t end_extra = join(r1 + dr, c1 + dc, back, fwd);

  for (int i = 0; i < n; ++i) {
    const int r = r0 + dr * i, c = c0 + dc * i;
    uint8_t arms = 0;
    if (i > 0) arms |= back;
    if (i < n - 1) arms |= fwd;
    if (i == 0) arms |= start_extra;
    if (i == n - 1) arms |= end_extra;
    arms |= arms_of(w->cells[r][c].ch, weight);
    if (!arms) arms = back | fwd;
    put(s, *w, r, c, {box_char(arms, weight), a});
  }
}

// ---------------------------------------------------------------------------------------------
// Console output.

void con_scroll(State& s) {
  std::memmove(&s.screen[0][0], &s.screen[1][0], sizeof(Cell) * kCols * (kRows - 1));
  for (int c = 0; c < kCols; ++c) s.screen[kRows - 1][c] = {' ', s.con_attr};
}

void con_down(State& s) {
  if (++s.con_row >= kRows) {
    con_scroll(s);
    s.con_row = kRows - 1;
  }
}

void con_puts(State& s, const char* text) {
  for (const char* p = text; *p; ++p) {
    const auto ch = static_cast<uint8_t>(*p);
    switch (ch) {
      case '\n':
        con_down(s);
        break;
      case '\r':
        s.con_col = 0;
        break;
      case '\b':
        if (s.con_col > 0) --s.con_col;
        break;
      case '\a':
        break;
      default:
        s.screen[s.con_row][s.con_col] = {ch, s.con_attr};
        if (++s.con_col >= kCols) {
          s.con_col = 0;
          con_down(s);
        }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window operations

namespace ui {

WHandle Screen::open(int srow, int scol, int erow, int ecol, int btype, int battr, int wattr) {
  State& s = *s_;
  if (s.count >= kMaxWindows) return 0;
  if (srow < 0 || scol < 0 || erow >= kRows || ecol >= kCols || srow > erow || scol > ecol)
    return 0;
  if (btype < 0 || btype > kNoFrame) return 0;
  const int edge = btype == kNoFrame ? 0 : 1;
  if (erow - srow + 1 - 2 * edge < 1 || ecol - scol + 1 - 2 * edge < 1) return 0;

  const auto id = static_cast<WHandle>(++s.count);
  Window& w = s.win[id];
  w = Window{};
  w.cells = std::make_unique<Cell[][kCols]>(kRows);
  w.id = id;
  w.srow = srow;
  w.scol = scol;
  w.erow = erow;
  w.ecol = ecol;
  w.btype = btype;
  w.battr = battr & 0xFF;
  w.wattr = wattr & 0xFF;
  w.tattr = w.wattr;
  w.top = srow + edge;
  w.left = scol + edge;
  w.height = erow - srow + 1 - 2 * edge;
  w.width = ecol - scol + 1 - 2 * edge;

  for (int r = srow; r <= erow; ++r)
    for (int c = scol; c <= ecol; ++c) s.owner[r][c] = id;
  const Cell blank{' ', static_cast<uint8_t>(w.wattr)};
  for (int r = w.top; r < w.top + w.height; ++r)
    for (int c = w.left; c < w.left + w.width; ++c) put(s, w, r, c, blank);
  draw_frame(s, w);
  s.active = id;
  ui::term_changed(s);
  return id;
}

void Screen::activate(WHandle h) {
  State& s = *s_;
  if (h < 1 || h > s.count) return;
  s.active = h;
  const Window& w = s.win[h];
  bool moved = false;
  for (int r = w.srow; r <= w.erow; ++r)
    for (int c = w.scol; c <= w.ecol; ++c)
      if (s.owner[r][c] != h) {
        s.owner[r][c] = h;
        s.screen[r][c] = w.cells[r][c];
        moved = true;
      }
  if (moved) ui::term_changed(s);
}

WHandle Screen::active() const { return s_->active; }

void Screen::go_to(int row, int col) {
  State& s = *s_;
  Window* w = active_window(s);
  if (!w || row < 0 || row >= w->height || col < 0 || col >= w->width) return;
  w->crow = row;
  w->ccol = col;
}

void Screen::write(const char* text) {
  State& s = *s_;
  Window* w = active_window(s);
  if (!w || !text) return;
  window_puts(s, *w, text);
  ui::term_changed(s);
}

void Screen::writef(const char* fmt, ...) {
  char buf[512];
  std::string spill;
  va_list ap;
  va_start(ap, fmt);
  const char* text = format(buf, sizeof buf, &spill, fmt, ap);
  va_end(ap);
  write(text);
}

void Screen::writef_at(int row, int col, int attr, const char* fmt, ...) {
  State& s = *s_;
  Window* w = active_window(s);
  if (!w || row < 0 || row >= w->height || col < 0 || col >= w->width) return;
  char buf[512];
  std::string spill;
  va_list ap;
  va_start(ap, fmt);
  const char* text = format(buf, sizeof buf, &spill, fmt, ap);
  va_end(ap);
  write_at(row, col, attr, text);
}

void Screen::write_at(int row, int col, int attr, const char* text) {
  State& s = *s_;
  Window* w = active_window(s);
  if (!w || !text || row < 0 || row >= w->height || col < 0 || col >= w->width) return;
  const auto a = static_cast<uint8_t>(attr);
  const int r = w->top + row;
  // A progress line is written once per record and mostly over itself: only the cells that
  // change are stored.
  const int width = w->width;
  const int left = w->left;
  const Cell* cells = &w->cells[r][left];
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  for (int c = col, i = 0; c < width && bytes[i] != 0; ++c, ++i) {
    if (cells[c].ch != bytes[i] || cells[c].attr != a) put(s, *w, r, left + c, {bytes[i], a});
  }
  ui::term_changed(s);
}

void Screen::write_centred(const char* text) {
  State& s = *s_;
  Window* w = active_window(s);
  if (!w || !text) return;
  int printable = 0;
  for (const char* p = text; *p; ++p)
    if (static_cast<uint8_t>(*p) >= 0x20) ++printable;
  const int span = w->width - 1 - printable;
  // Rounded down, also below zero: a text as wide as the window has no column to start in.
  const int col = span >= 0 ? span / 2 : (span - 1) / 2;
  if (col < 0 || w->crow >= w->height) return;
  w->ccol = col;
  window_puts(s, *w, text);
  ui::term_changed(s);
}

void Screen::frame_text(const char* text, int border, int offset, int attr) {
  State& s = *s_;
  Window* w = active_window(s);
  if (!w || !text || w->btype == kNoFrame || offset < 0) return;
  const int len = static_cast<int>(std::strlen(text));
  // The text stays between the two corners of the frame line.
  if (offset + len > w->ecol - w->scol) return;
  const int r = border == 0 ? w->srow : w->erow;
  const auto a = static_cast<uint8_t>(attr);
  for (int i = 0; i < len; ++i)
    put(s, *w, r, w->scol + offset + i, {static_cast<uint8_t>(text[i]), a});
  ui::term_changed(s);
}

void Screen::line_across(int row, int col, int len, int ltype, int attr) {
  State& s = *s_;
  draw_line(*s_, true, row, col, len, ltype, attr);
  ui::term_changed(s);
}

void Screen::line_down(int row, int col, int len, int ltype, int attr) {
  State& s = *s_;
  draw_line(*s_, false, row, col, len, ltype, attr);
  ui::term_changed(s);
}

void Screen::recolour(int battr, int wattr) {
  State& s = *s_;
  Window* w = active_window(s);
  if (!w) return;
  w->battr = battr & 0xFF;
  w->wattr = wattr & 0xFF;
  const auto ba = static_cast<uint8_t>(w->battr);
  const auto wa = static_cast<uint8_t>(w->wattr);
  for (int r = w->srow; r <= w->erow; ++r)
    for (int c = w->scol; c <= w->ecol; ++c) {
      const bool inside =
          r >= w->top && r < w->top + w->height && c >= w->left && c < w->left + w->width;
      w->cells[r][c].attr = inside ? wa : ba;
    }
  show(s, *w, w->srow, w->scol, w->erow, w->ecol);
  ui::term_changed(s);
}

void Screen::text_attr(int attr) {
  State& s = *s_;
  Window* w = active_window(s);
  if (w) w->tattr = attr & 0xFF;
}

// ---------------------------------------------------------------------------------------------
// Console routines

void Screen::con_clear() {
  State& s = *s_;
  for (auto& row : s.screen)
    for (Cell& c : row) c = {' ', s.con_attr};
  s.con_row = s.con_col = 0;
  ui::term_changed(s);
}

void Screen::con_attr(int attr) { s_->con_attr = static_cast<uint8_t>(attr); }

void Screen::con_goto(int col, int row) {
  State& s = *s_;
  if (col < 1 || col > kCols || row < 1 || row > kRows) return;
  s.con_col = col - 1;
  s.con_row = row - 1;
}

void Screen::con_write(const char* text) {
  State& s = *s_;
  if (!text) return;
  con_puts(s, text);
  ui::term_changed(s);
}

void Screen::con_printf(const char* fmt, ...) {
  State& s = *s_;
  char buf[512];
  std::string spill;
  va_list ap;
  va_start(ap, fmt);
  const char* text = format(buf, sizeof buf, &spill, fmt, ap);
  va_end(ap);
  con_puts(s, text);
  ui::term_changed(s);
  if (!ui::term_shown(s)) {
    // Standard error gets plain lines: the console's carriage returns are left out.
    std::string line;
    for (const char* p = text; *p; ++p)
      if (*p != '\r') line += *p;
    dos::write_stderr(line);
  }
}

void Screen::set_cursor(int type) { s_->cursor_type = type; }

// ---------------------------------------------------------------------------------------------
// What the screen shows

Cell Screen::cell(int row, int col) const {
  if (row < 0 || row >= kRows || col < 0 || col >= kCols) return Cell{};
  return s_->screen[row][col];
}

std::string Screen::row_bytes(int row) const {
  std::string bytes;
  if (row < 0 || row >= kRows) return bytes;
  bytes.reserve(kCols);
  for (int c = 0; c < kCols; ++c) bytes += static_cast<char>(s_->screen[row][c].ch);
  return bytes;
}

}  // namespace ui

// ---------------------------------------------------------------------------------------------
// Trimming

char* STRLTRIM(char* text) {
  if (!text) return text;
  size_t skip = 0;
  while (text[skip] && is_trim_byte(static_cast<unsigned char>(text[skip]))) ++skip;
  if (skip) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return text;
}

char* STRTRIM(char* text) {
  if (!text) return text;
  text[trim_right(text).size()] = '\0';
  return text;
}
