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
#include "ui/window.h"

PLM_Win plm_win;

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

void build_screen() {
  clrscr();
  textattr(10);
  gotoxy(1, 1);
  cputs("WORKING ...");
  textattr(7);
  gotoxy(65, 1);
  cputs(kCredit1);
  gotoxy(61, 2);
  cputs(kCredit2);

  plm_win.win1 = WOPEN(3, 1, 11, 44, 5, 7, 0x30);
  plm_win.win2 = WOPEN(3, 46, 11, 78, 5, 7, 0x1E);
  plm_win.win3 = WOPEN(13, 1, 22, 44, 5, 7, 0x5E);
  plm_win.win4 = WOPEN(13, 46, 22, 78, 5, 7, 0x50);

  // The frame over all four; the windows come back in front as they are activated below.
  WOPEN(2, 0, 23, 79, 0, 7, 3);
  WDRWVER(0, 44, 20, 0, 7);
  WDRWHOR(9, 0, 79, 0, 7);
  WMESSAGE("LOG", 0, 1, 3);
  WMESSAGE("ACTIVITY", 0, 46, 3);
  WGOTOXY(9, 0);
  WPUTS("FUNCTION");
  WGOTOXY(9, 45);
  WPUTS("INFORMATION");

  // The log window writes its lines on its last row and scrolls up before each new one.
  WACTIV(plm_win.win1);
  WGOTOXY(8, 0);

  WACTIV(plm_win.win2);
  char started[64];  // 25 characters; room for any value the fields could hold
  format_start_time(dos::local_now(), started, sizeof started);
  WPUTCEN(started);
  WGOTOXY(2, 0);
  WPUTS(" Pelmora Version :\n\n  System Address :\n\n    Sharing Mode :");

  WACTIV(plm_win.win3);

  WACTIV(plm_win.win4);
  WPUTS(" List of available functions\n");
  WCHGATR(7, 0x5F);
  for (const char* line : kFunctionLines) WPUTS(line);
}

void fill_info(const char* address, bool sharing) {
  WACTIV(plm_win.win2);
  WGOTOXY(2, 20);
  WPUTS(PLM_VERSION);
  WGOTOXY(4, 20);
  WPUTS(address);
  WGOTOXY(6, 20);
  WPUTS(sharing ? "Enabled" : "N/A");
}

void select_function_window() { WACTIV(plm_win.win3); }

WHandle log_window() { return plm_win.win1; }
