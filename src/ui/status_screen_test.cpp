#include "ui/status_screen.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/screen.h"

namespace {

// The screen right after it is built, as the dump shows it. Row 3 holds the start time where
// the placeholder stands.
const char* const kText[ui::kRows] = {
    "WORKING ...                                                     Pelmora 1.00B-25",
    "                                                            FidoNet tools, Linux",
    "┌LOG─────────────────────────────────────────┬ACTIVITY─────────────────────────┐",
    "│                                            │    Www Mmm DD hh:mm:ss yyyy     │",
    "│                                            │                                 │",
    "│                                            │ Pelmora Version :               │",
    "│                                            │                                 │",
    "│                                            │  System Address :               │",
    "│                                            │                                 │",
    "│                                            │    Sharing Mode :               │",
    "│                                            │                                 │",
    "│                                            │                                 │",
    "├FUNCTION────────────────────────────────────┼INFORMATION──────────────────────┤",
    "│                                            │ List of available functions     │",
    "│                                            │ AREASBBS ............... active │",
    "│                                            │ TICKFIX ................ active │",
    "│                                            │ TICKCHK ................ active │",
    "│                                            │ GETMAIL ................ active │",
    "│                                            │ PUTMAIL ................ active │",
    "│                                            │ PURGELST ............... active │",
    "│                                            │ CHKAREAS ............... active │",
    "│                                            │ ECHOLIST ............... active │",
    "│                                            │ MAKEPT ................. active │",
    "└────────────────────────────────────────────┴─────────────────────────────────┘",
    "                                                                                ",
};

// Attribute rows as runs of (count, attribute).
using Runs = std::vector<std::pair<int, int>>;
std::string hex(const Runs& runs) {
  std::string s;
  char buf[3];
  for (auto [n, a] : runs)
    for (int i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "%02x", a);
      s += buf;
    }
  return s;
}

std::vector<std::string> expected_attrs() {
  std::vector<std::string> rows;
  rows.push_back(hex({{11, 0x0A}, {69, 0x07}}));
  rows.push_back(hex({{80, 0x07}}));
  rows.push_back(hex({{1, 7}, {3, 3}, {42, 7}, {8, 3}, {26, 7}}));  // titles in cyan
  for (int r = 3; r <= 11; ++r)
    rows.push_back(hex({{1, 7}, {44, 0x30}, {1, 7}, {33, 0x1E}, {1, 7}}));
  rows.push_back(hex({{1, 7}, {8, 3}, {37, 7}, {11, 3}, {23, 7}}));
  // The heading was repainted bright white on magenta, like the whole window; the nine lines
  // that followed are black on magenta up to their newline.
  rows.push_back(hex({{1, 7}, {44, 0x5E}, {1, 7}, {33, 0x5F}, {1, 7}}));
  for (int r = 14; r <= 22; ++r)
    rows.push_back(hex({{1, 7}, {44, 0x5E}, {1, 7}, {32, 0x50}, {1, 0x5F}, {1, 7}}));
  rows.push_back(hex({{80, 7}}));
  rows.push_back(hex({{80, 7}}));
  return rows;
}

// "Www Mmm DD hh:mm:ss yyyy" with English names.
bool looks_like_start_time(const std::string& s) {
  static const std::string kDays = "SunMonTueWedThuFriSat";
  static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (s.size() != 24) return false;
  const size_t day = kDays.find(s.substr(0, 3)), month = kMonths.find(s.substr(4, 3));
  if (day == std::string::npos || day % 3 != 0 || month == std::string::npos || month % 3 != 0)
    return false;
  const std::string shape = "___ ___ 99 99:99:99 9999";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '9' && !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    if (shape[i] == ' ' || shape[i] == ':') {
      if (s[i] != shape[i]) return false;
    }
  }
  return true;
}

// The dump's attribute line of a row.
std::string attr_line(const ui::Screen& screen, int row) {
  const std::string dump = screen.dump_text();
  size_t pos = 0;
  for (int i = 0; i < ui::kRows + 1 + row; ++i) pos = dump.find('\n', pos) + 1;
  return dump.substr(pos, dump.find('\n', pos) - pos);
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { status_->build(); }
  ui::Screen& sc() { return status_->screen; }
  const ui::StatusScreen::Windows& win() const { return status_->windows(); }

  std::unique_ptr<ui::StatusScreen> status_ = std::make_unique<ui::StatusScreen>();
};

TEST_F(ScreenTest, BuildScreenDrawsTheWholeDisplay) {
  const std::vector<std::string> attrs = expected_attrs();
  for (int r = 0; r < ui::kRows; ++r) {
    std::string text = sc().row_text(r);
    if (r == 3) {
      // "│" is three bytes: the date starts at byte 3 + 44 + 3 + 4.
      const std::string date = text.substr(54, 24);
      EXPECT_TRUE(looks_like_start_time(date)) << date;
      text.replace(54, 24, "Www Mmm DD hh:mm:ss yyyy");
    }
    EXPECT_EQ(text, kText[r]) << "row " << r;
    EXPECT_EQ(attr_line(sc(), r), attrs[r]) << "row " << r;
  }
}

TEST_F(ScreenTest, HandlesCursorsAndTheActiveWindow) {
  EXPECT_EQ(win().log, 1);
  EXPECT_EQ(win().information, 2);
  EXPECT_EQ(win().function, 3);
  EXPECT_EQ(win().function_list, 4);
  EXPECT_EQ(sc().active(), win().function_list);

  // The function list window's cursor is below its last row: more text scrolls it.
  sc().write("x");
  EXPECT_EQ(sc().row_bytes(13).substr(46, 20), " AREASBBS ..........");
  EXPECT_EQ(sc().row_bytes(22).substr(46, 2), "x ");

  // The log window's cursor is on its last row.
  sc().activate(win().log);
  sc().write("first");
  EXPECT_EQ(sc().row_bytes(11).substr(1, 6), "first ");
  // The function window is empty and in front of the frame.
  status_->progress().begin();
  sc().writef_at(0, 0, 0x70, "%s", std::string(50, '#').c_str());
  EXPECT_EQ(sc().row_bytes(13).substr(0, 47), "\xB3" + std::string(44, '#') + "\xB3 ");
}

// The log window is written the way the log does it (its own window activated, repainted, the
// newest line bright white, the previous window activated again) while a function writes its
// labels, counters and progress line into the function window.
TEST_F(ScreenTest, LogAndFunctionWindowsDoNotDisturbEachOther) {
  auto log_line = [&](const std::string& text) {
    const WHandle was = sc().active();
    sc().activate(win().log);
    sc().recolour(0x30, 0x30);
    sc().text_attr(0x3F);
    sc().write(text.c_str());
    sc().activate(was);
  };
  status_->progress().begin();
  sc().go_to(3, 5);
  sc().write("QBBS-style  :\n     Fido-style  :");
  for (int i = 1; i <= 12; ++i) {
    sc().writef_at(0, 0, 0x70, "     Reading D'Bridge area %4d of %4d     ", i, 12);
    log_line("09:05  line " + std::to_string(i) + "\n");
    sc().go_to(3, 20);
    sc().writef("%4d", i);
  }
  // The log window: the last nine lines, the newest bright white, the others black on cyan.
  for (int r = 0; r < 9; ++r) {
    const std::string want = "09:05  line " + std::to_string(r + 4);
    EXPECT_EQ(sc().row_bytes(3 + r).substr(1, 44), want + std::string(44 - want.size(), ' '));
    EXPECT_EQ(sc().cell(3 + r, 1).attr, r == 8 ? 0x3F : 0x30) << r;
    EXPECT_EQ(sc().cell(3 + r, 44).attr, 0x30);
  }
  // The function window kept its own cursor, text and colours throughout.
  EXPECT_EQ(sc().row_bytes(13).substr(1, 44), "     Reading D'Bridge area   12 of   12     ");
  EXPECT_EQ(sc().cell(13, 1).attr, 0x70);
  EXPECT_EQ(sc().row_bytes(16).substr(1, 25), "     QBBS-style  :    12 ");
  EXPECT_EQ(sc().row_bytes(17).substr(1, 18), "     Fido-style  :");
  EXPECT_EQ(sc().cell(16, 24).attr, 0x5E);
  EXPECT_EQ(sc().row_bytes(18).substr(1, 44), std::string(44, ' '));
  EXPECT_EQ(sc().active(), win().function);
  // The other windows and the frame are untouched.
  EXPECT_EQ(sc().row_text(12), kText[12]);
  EXPECT_EQ(sc().row_text(14), kText[14]);
}

TEST_F(ScreenTest, FillInfoWritesVersionAddressAndSharingAtColumnTwenty) {
  struct Case {
    int16_t mode;
    const char* address;
    const char* sharing;
  };
  const Case cases[] = {
      {-1, "2:2426/1500.0", "Enabled"},
      {0, "65535:1/2.3", "N/A"},
  };
  for (const Case& k : cases) {
    status_ = std::make_unique<ui::StatusScreen>();
    status_->build();
    status_->fill_info(k.address, k.mode != 0);
    auto value = [&](int row, size_t n) { return sc().row_bytes(row).substr(46 + 20, n); };
    EXPECT_EQ(sc().row_bytes(5).substr(46, 28), " Pelmora Version :  1.00B-25");
    EXPECT_EQ(value(7, 13), std::string(k.address) + std::string(13 - strlen(k.address), ' '));
    EXPECT_EQ(value(9, 8), std::string(k.sharing) + std::string(8 - strlen(k.sharing), ' '));
    EXPECT_EQ(sc().cell(9, 66).attr, 0x1E);
  }
}

}  // namespace
