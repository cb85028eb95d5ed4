// The status screen: "WORKING ..." and the credit lines at the top, and a frame holding the log
// window, the information window, the function window and the function list window.
//
//   row 0    WORKING ...                                                 credit line one
//   row 1                                                            credit line two
//   row 2    +-LOG----------------------------------+-ACTIVITY------------------------+
//   3..11    | win1: log, 44 x 9                    | win2: information, 33 x 9       |
//   row 12   +-FUNCTION-----------------------------+-INFORMATION---------------------+
//   13..22   | win3: function, 44 x 10              | win4: function list, 33 x 10    |
//   row 23   +--------------------------------------+---------------------------------+
//   row 24   (blank; left off on a terminal of 24 rows, so the screen fits 80 x 24)

#include "ui/status_screen.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "dos/dos.h"
#include "misc/version.h"

namespace ui {

namespace {

// Both credit lines end in column 79.
constexpr char kCredit1[] = "Pelmora 1.00B-25";
constexpr char kCredit2[] = "FidoNet tools, Linux";
static_assert(sizeof kCredit1 - 1 == 16 && sizeof kCredit2 - 1 == 20);
static_assert(std::string_view(kCredit1).ends_with(PLM_VERSION));

constexpr const char* kFunctionLines[] = {
    " AREASBBS ............... active\n", " TICKFIX ................ active\n",
    " TICKCHK ................ active\n", " GETMAIL ................ active\n",
    " PUTMAIL ................ active\n", " PURGELST ............... active\n",
    " CHKAREAS ............... active\n", " ECHOLIST ............... active\n",
    " MAKEPT ................. active\n",
};

// "Www Mmm DD hh:mm:ss yyyy" in English whatever the locale.
void format_start_time(const std::tm& t, char* out, size_t size) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int wday = t.tm_wday >= 0 && t.tm_wday < 7 ? t.tm_wday : 0;
  const int mon = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
  std::snprintf(out, size, "%s %s %02d %02d:%02d:%02d %04d\n", kDays[wday], kMonths[mon], t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
}

}  // namespace

void StatusScreen::build() {
  Screen& s = screen;
  s.con_clear();
  s.con_attr(10);
  s.con_goto(1, 1);
  s.con_write("WORKING ...");
  s.con_attr(7);
  s.con_goto(65, 1);
  s.con_write(kCredit1);
  s.con_goto(61, 2);
  s.con_write(kCredit2);

  windows_.log = s.open(3, 1, 11, 44, 5, 7, 0x30);
  windows_.information = s.open(3, 46, 11, 78, 5, 7, 0x1E);
  windows_.function = s.open(13, 1, 22, 44, 5, 7, 0x5E);
  windows_.function_list = s.open(13, 46, 22, 78, 5, 7, 0x50);

  // The frame over all four; the windows come back in front as they are activated below.
  s.open(2, 0, 23, 79, 0, 7, 3);
  s.line_down(0, 44, 20, 0, 7);
  s.line_across(9, 0, 79, 0, 7);
  s.frame_text("LOG", 0, 1, 3);
  s.frame_text("ACTIVITY", 0, 46, 3);
  s.go_to(9, 0);
  s.write("FUNCTION");
  s.go_to(9, 45);
  s.write("INFORMATION");

  // The log window writes its lines on its last row and scrolls up before each new one.
  s.activate(windows_.log);
  s.go_to(8, 0);

  s.activate(windows_.information);
  char started[64];  // 25 characters; room for any value the fields could hold
  format_start_time(dos::local_now(), started, sizeof started);
  s.write_centred(started);
  s.go_to(2, 0);
  s.write(" Pelmora Version :\n\n  System Address :\n\n    Sharing Mode :");

  s.activate(windows_.function);

  s.activate(windows_.function_list);
  s.write(" List of available functions\n");
  s.recolour(7, 0x5F);
  for (const char* line : kFunctionLines) s.write(line);
}

void StatusScreen::fill_info(const char* address, bool sharing) {
  Screen& s = screen;
  s.activate(windows_.information);
  s.go_to(2, 20);
  s.write(PLM_VERSION);
  s.go_to(4, 20);
  s.write(address);
  s.go_to(6, 20);
  s.write(sharing ? "Enabled" : "N/A");
}

void StatusScreen::log_line(const char* text) {
  if (windows_.log == 0) return;  // the screen is not built (yet)
  const WHandle prev = screen.active();
  screen.activate(windows_.log);
  // Older lines black on cyan, the newest one bright white on cyan.
  screen.recolour(0x30, 0x30);
  screen.text_attr(0x3F);
  screen.write(text);
  screen.activate(prev);
}

Screen& Progress::screen() const { return status_->screen; }

void Progress::begin() const {
  const WHandle w = status_->windows().function;
  if (screen().active() != w) screen().activate(w);
}

void Progress::labels(int row, int col, const char* text) const {
  begin();
  screen().go_to(row, col);
  screen().write(text);
}

void Progress::line(const char* text) const {
  begin();
  screen().write_at(0, 0, 0x70, text);
}

void Progress::counter(int row, int value) const {
  begin();
  screen().go_to(row, 20);
  screen().writef("%4d", value);
}

void Progress::field(int row, const char* text) const {
  begin();
  screen().go_to(row, 20);
  screen().write(text);
}

bool Progress::draw_due() const { return screen().draw_due(); }

}  // namespace ui
