#include "log/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_util.h"
#include "ui/status_screen.h"

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_globals(); }
  void TearDown() override { test::reset_globals(); }
};

TEST_F(LogTest, FileLineFormatAndLevels) {
  test::ScratchDir dir;
  test::ChangeDir cd(dir.path());
  struct Case {
    int16_t log_type;
    std::vector<std::string> want;  // messages that reach the file
  } cases[] = {{0, {}}, {1, {"terse"}}, {2, {"terse", "verbose"}}};
  for (const Case& c : cases) {
    std::remove("T.LOG");
    ASSERT_TRUE(log_open(test::run(), "T.LOG", c.log_type));
    EXPECT_TRUE(log_is_open(test::run()));
    log_puts(test::run(), "terse", 1);
    log_puts(test::run(), "verbose", 2);
    log_close(test::run());
    EXPECT_FALSE(log_is_open(test::run()));
    log_puts(test::run(), "after close", 1);

    // "MM/DD/YY HH:MM", two blanks, the message, CR LF.
    std::string stamp = datetime();
    ASSERT_EQ(stamp.size(), 14u);
    for (size_t i = 0; i < stamp.size(); ++i) {
      char want = "00/00/00 00:00"[i];
      if (want == '0') {
        EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << stamp;
      } else {
        EXPECT_EQ(stamp[i], want) << stamp;
      }
    }
    std::string want;
    for (const std::string& m : c.want) want += stamp + "  " + m + "\r\n";
    EXPECT_EQ(test::read_file(dir / "T.LOG"), want) << "log_type " << c.log_type;
  }
  // Every line went to the sink, whatever its level and whether a file was open.
  ASSERT_EQ(test::logged().size(), 9u);
  EXPECT_EQ(test::logged()[1], (std::pair<int, std::string>{2, "verbose"}));
}

TEST_F(LogTest, LongMessageReachesTheFileWhole) {
  test::ScratchDir dir;
  test::ChangeDir cd(dir.path());
  ASSERT_TRUE(log_open(test::run(), "T.LOG", 1));
  std::string msg(300, 'M');
  log_puts(test::run(), msg.c_str(), 1);
  log_close(test::run());
  EXPECT_EQ(test::read_file(dir / "T.LOG"), std::string(datetime()) + "  " + msg + "\r\n");
}

TEST_F(LogTest, OpenFailureLeavesNoFile) {
  test::ScratchDir dir;
  test::ChangeDir cd(dir.path());
  EXPECT_FALSE(log_open(test::run(), "NODIR\\T.LOG", 2));
  EXPECT_FALSE(log_is_open(test::run()));
  log_puts(test::run(), "still shown", 1);
  EXPECT_FALSE(test::exists(dir / "NODIR"));
}

// The log window (screen rows 3 to 11, columns 1 to 44): the newest line on the bottom row in
// bright white, older lines scrolled up in black on cyan; a message of up to 36 characters shows
// whole, one of 37 fills the row, a longer one shows its first 36 characters and a '>' mark, and
// each message starts a row of its own.
TEST_F(LogTest, WindowCopyCutsWithAMarkAndScrolls) {
  test::run().screen.build();
  const ui::Screen& screen = test::run().screen.screen;
  std::string m36(36, 'a');
  std::string m37(37, 'd');
  std::string m50 = std::string(36, 'b') + std::string(14, 'c');
  log_puts(test::run(), m36.c_str(), 1);
  log_puts(test::run(), m37.c_str(), 1);
  log_puts(test::run(), m50.c_str(), 2);
  log_puts(test::run(), "short", 1);
  std::string hhmm = std::string(datetime()).substr(9, 5);

  auto window_row = [&](int row) { return screen.row_bytes(row).substr(1, 44); };
  EXPECT_EQ(window_row(8), hhmm + "  " + m36 + " ");
  EXPECT_EQ(window_row(9), hhmm + "  " + m37);
  EXPECT_EQ(window_row(10), hhmm + "  " + std::string(36, 'b') + ">");
  EXPECT_EQ(window_row(11), hhmm + "  short" + std::string(44 - 12, ' '));
  // Only the newest text is bright; everything else in the window is black on cyan.
  for (int col = 1; col <= 44; ++col) {
    EXPECT_EQ(screen.cell(11, col).attr, col <= 12 ? 0x3F : 0x30) << col;
    EXPECT_EQ(screen.cell(10, col).attr, 0x30) << col;
  }
}

TEST_F(LogTest, KeepsTheActiveWindowAndItsCursor) {
  ui::StatusScreen& status = test::run().screen;
  status.build();
  status.progress().begin();
  status.screen.write("abc");
  log_puts(test::run(), "between two progress writes", 1);
  EXPECT_EQ(status.screen.active(), status.windows().function);
  status.screen.write("def");
  EXPECT_EQ(status.screen.row_bytes(13).substr(1, 6), "abcdef");
}

}  // namespace
