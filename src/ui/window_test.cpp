#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "ui/screen.h"

namespace {

// Raw code page 437 bytes of screen row `row`, columns c0 .. c0 + n - 1.
std::string bytes(const ui::Screen& s, int row, int c0, int n) {
  return s.row_bytes(row).substr(c0, n);
}

// Attributes of a run of cells as lower-case hex, as the dump writes them.
std::string attrs(const ui::Screen& s, int row, int c0, int n) {
  std::string out;
  char buf[3];
  for (int c = c0; c < c0 + n; ++c) {
    std::snprintf(buf, sizeof buf, "%02x", s.cell(row, c).attr);
    out += buf;
  }
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class WindowTest : public ::testing::Test {
 protected:
  ui::Screen s;
};

// A frameless window of 3 rows and 5 columns at screen rows 10..12, columns 20..24.
WHandle small_window(ui::Screen& s) { return s.open(10, 20, 12, 24, 5, 7, 0x1E); }

TEST_F(WindowTest, PutsWrapsAndScrollsOnlyWhenACharacterIsDueBelowTheLastRow) {
  small_window(s);
  s.write("abcdefg\nxy");
  EXPECT_EQ(bytes(s, 10, 20, 5), "abcde");
  EXPECT_EQ(bytes(s, 11, 20, 5), "fg   ");
  EXPECT_EQ(bytes(s, 12, 20, 5), "xy   ");

  // A newline on the last row does not scroll by itself ...
  s.write("\n");
  EXPECT_EQ(bytes(s, 10, 20, 5), "abcde");
  // ... the next character does, once.
  s.write("z");
  EXPECT_EQ(bytes(s, 10, 20, 5), "fg   ");
  EXPECT_EQ(bytes(s, 11, 20, 5), "xy   ");
  EXPECT_EQ(bytes(s, 12, 20, 5), "z    ");
  EXPECT_EQ(attrs(s, 12, 20, 5), "1e1e1e1e1e");

  // A full last row wraps below the window; the next text scrolls first.
  s.go_to(2, 0);
  s.write("12345");
  EXPECT_EQ(bytes(s, 12, 20, 5), "12345");
  s.write("6");
  EXPECT_EQ(bytes(s, 11, 20, 5), "12345");
  EXPECT_EQ(bytes(s, 12, 20, 5), "6    ");

  // Two newlines below the last row leave one empty row.
  s.write("\n\n7");
  EXPECT_EQ(bytes(s, 10, 20, 5), "6    ");
  EXPECT_EQ(bytes(s, 11, 20, 5), "     ");
  EXPECT_EQ(bytes(s, 12, 20, 5), "7    ");
  // Nothing outside the window moved.
  EXPECT_EQ(bytes(s, 9, 20, 5), "     ");
  EXPECT_EQ(bytes(s, 13, 20, 5), "     ");
  EXPECT_EQ(bytes(s, 12, 25, 1), " ");
}

TEST_F(WindowTest, PrtfIsCutAtTheRightEdgeAndLeavesTheCursor) {
  small_window(s);
  s.go_to(1, 1);
  s.writef_at(0, 2, 0x70, "%d-%s", 42, "long");
  EXPECT_EQ(bytes(s, 10, 20, 6), "  42- ");
  EXPECT_EQ(attrs(s, 10, 20, 5), "1e1e707070");
  s.write("c");  // still at (1, 1) in the text attribute
  EXPECT_EQ(bytes(s, 11, 20, 5), " c   ");
  EXPECT_EQ(attrs(s, 11, 21, 1), "1e");

  // Positions outside the window change nothing.
  s.writef_at(3, 0, 0x70, "x");
  s.writef_at(0, 5, 0x70, "x");
  s.writef_at(-1, 0, 0x70, "x");
  EXPECT_EQ(bytes(s, 13, 20, 5), "     ");
  EXPECT_EQ(bytes(s, 10, 25, 1), " ");
  EXPECT_EQ(bytes(s, 9, 20, 5), "     ");

  // Written over itself: the same characters in another attribute take that attribute.
  s.write_at(0, 2, 0x4F, "42-");
  EXPECT_EQ(bytes(s, 10, 20, 6), "  42- ");
  EXPECT_EQ(attrs(s, 10, 20, 5), "1e1e4f4f4f");

  // A long text (beyond any fixed buffer) is written as far as it fits.
  s.open(0, 0, 0, 79, 5, 7, 7);
  s.writef_at(0, 0, 7, "%s", std::string(2000, 'L').c_str());
  EXPECT_EQ(s.row_bytes(0), std::string(80, 'L'));
}

TEST_F(WindowTest, PutcenStartsAtHalfOfWhatTheWidthLeaves) {
  struct Case {
    int width;
    const char* text;
    int col;  // -1: nothing is written
  };
  const Case cases[] = {
      {33, "Wed Mar 07 09:05:00 1991\n", 4},  // (33 - 1 - 24) / 2; the newline is not counted
      {10, "ab", 3},                          // (10 - 1 - 2) / 2 rounded down
      {10, "abcdefghi", 0},                   // width - 1 characters: column 0
      {10, "abcdefghij", -1},                 // as wide as the window: rounded down to -1
      {10, "abcdefghijk", -1},                // wider
  };
  for (const Case& k : cases) {
    ui::Screen s;
    s.open(5, 10, 7, 10 + k.width - 1, 5, 7, 7);
    s.go_to(1, 0);
    s.write_centred(k.text);
    const std::string row = bytes(s, 6, 10, k.width);
    SCOPED_TRACE(k.text);
    if (k.col < 0) {
      EXPECT_EQ(row, std::string(k.width, ' '));
    } else {
      std::string text = k.text;
      if (text.back() == '\n') text.pop_back();
      EXPECT_EQ(row.find_first_not_of(' '), static_cast<size_t>(k.col));
      EXPECT_EQ(row.substr(k.col, text.size()), text);
    }
  }
}

TEST_F(WindowTest, MessageGoesIntoTheFrameLineBetweenTheCorners) {
  s.open(2, 0, 6, 19, 0, 7, 3);
  s.frame_text("TOP", 0, 1, 0x1E);
  s.frame_text("END", 1, 16, 0x1E);  // columns 16..18: the last fit before the corner
  s.frame_text("TOOLONG", 0, 14, 0x1E);
  EXPECT_EQ(bytes(s, 2, 0, 20), "\xDATOP" + std::string(15, '\xC4') + "\xBF");
  EXPECT_EQ(attrs(s, 2, 0, 5), "071e1e1e07");
  EXPECT_EQ(bytes(s, 6, 15, 5),
            "\xC4"
            "END\xD9");

  // A window without a frame has no frame line.
  s.open(10, 0, 12, 19, 5, 7, 3);
  s.frame_text("X", 0, 1, 0x1E);
  EXPECT_EQ(bytes(s, 10, 0, 20), std::string(20, ' '));
}

TEST_F(WindowTest, LinesAreCutAtTheEdgeAndJoinTheFrameAndEachOther) {
  // A single frame 6 x 10; inside rows 1..4, columns 1..8.
  s.open(0, 0, 5, 9, 0, 7, 7);
  s.line_down(0, 3, 99, 0, 7);    // full height, cut
  s.line_across(2, 0, 99, 0, 7);  // full width, cut, crosses the vertical line
  s.line_down(3, 6, 1, 0, 7);     // starts just below the horizontal line: a T there
  s.line_across(0, 5, 2, 0, 7);   // free-standing, touches nothing
  const char* expected[] = {
      "\xDA\xC4\xC4\xC4\xC2\xC4\xC4\xC4\xC4\xBF",  // the vertical line's top joins the frame
      "\xB3   \xB3 \xC4\xC4 \xB3",
      "\xB3   \xB3    \xB3",
      "\xC3\xC4\xC4\xC4\xC5\xC4\xC4\xC2\xC4\xB4",  // frame, crossing, T, frame
      "\xB3   \xB3  \xB3 \xB3",
      "\xC0\xC4\xC4\xC4\xC1\xC4\xC4\xC1\xC4\xD9",  // the short line reaches the bottom
  };
  for (int r = 0; r < 6; ++r) EXPECT_EQ(bytes(s, r, 0, 10), expected[r]) << "row " << r;

  // A double line does not join single ones; a line starting outside draws nothing.
  s.line_across(1, 0, 2, 1, 7);
  s.line_across(9, 0, 2, 0, 7);
  s.line_down(0, 8, 2, 0, 7);
  EXPECT_EQ(bytes(s, 2, 0, 4), "\xB3\xCD\xCD ");
  EXPECT_EQ(bytes(s, 0, 9, 1), "\xBF");
}

TEST_F(WindowTest, ChgatrRecoloursButKeepsTextAndTextAttribute) {
  s.open(0, 0, 3, 9, 0, 7, 0x50);
  s.write("head");
  s.recolour(0x1F, 0x5F);
  EXPECT_EQ(bytes(s, 1, 1, 4), "head");
  EXPECT_EQ(attrs(s, 1, 0, 10), "1f5f5f5f5f5f5f5f5f1f");
  EXPECT_EQ(attrs(s, 0, 0, 10), repeat("1f", 10));
  s.write("x");  // the text attribute was not touched
  EXPECT_EQ(attrs(s, 1, 5, 1), "50");
}

TEST_F(WindowTest, ActivatingBringsAWindowInFrontAndShowsItsText) {
  const WHandle a = s.open(0, 0, 2, 9, 5, 7, 0x10);
  s.write("under");
  const WHandle b = s.open(1, 5, 3, 14, 5, 7, 0x20);  // covers a's right half from row 1 on
  s.write("over");
  EXPECT_EQ(s.active(), b);

  s.activate(a);
  s.go_to(1, 0);
  s.write("0123456789");  // columns 5..9 of this row lie under b ... until a is in front
  EXPECT_EQ(s.active(), a);
  EXPECT_EQ(bytes(s, 1, 0, 15), "0123456789     ");
  EXPECT_EQ(attrs(s, 1, 9, 2), "1020");

  s.activate(b);
  EXPECT_EQ(bytes(s, 1, 0, 15), "01234over      ");
  s.activate(a);
  EXPECT_EQ(bytes(s, 1, 0, 15), "0123456789     ");
  EXPECT_EQ(bytes(s, 0, 0, 5), "under");
}

TEST_F(WindowTest, BadHandlesPositionsAndGeometriesChangeNothing) {
  // Nothing is active yet: every operation is a no-op.
  const std::string blank = s.dump_text();
  s.write("x");
  s.writef("%d", 1);
  s.write_centred("x");
  s.frame_text("x", 0, 1, 7);
  s.line_across(0, 0, 5, 0, 7);
  s.recolour(0x70, 0x70);
  s.text_attr(0x70);
  s.activate(1);
  s.activate(-3);
  EXPECT_EQ(s.active(), 0);
  EXPECT_EQ(s.dump_text(), blank);

  struct Geo {
    int sr, sc, er, ec, type;
  };
  const Geo bad[] = {
      {-1, 0, 3, 3, 0}, {0, 0, 25, 3, 0}, {0, 0, 3, 80, 0}, {3, 0, 2, 3, 0},
      {0, 3, 3, 2, 0},  {0, 0, 1, 3, 0},  {0, 0, 3, 1, 0},  {0, 0, 3, 3, 6},
  };
  for (const Geo& g : bad) EXPECT_EQ(s.open(g.sr, g.sc, g.er, g.ec, g.type, 7, 7), 0);
  EXPECT_EQ(s.open(0, 0, 0, 0, 5, 7, 7), 1);  // one cell without a frame is fine
  EXPECT_EQ(s.open(0, 0, 24, 79, 0, 7, 7), 2);

  s.go_to(1, 1);
  s.go_to(23, 78);  // outside the inside: the cursor stays at (1, 1)
  s.write("k");
  EXPECT_EQ(bytes(s, 2, 2, 1), "k");
}

TEST_F(WindowTest, TrimsRemoveControlsBlanksAndHighBytes) {
  struct Case {
    const char* in;
    const char* left;
    const char* right;
  };
  const Case cases[] = {
      {"  \t abc \r\n", "abc \r\n", "  \t abc"},
      {"\xFF\x80 a b\x81 ", "a b\x81 ", "\xFF\x80 a b"},
      {"plain", "plain", "plain"},
      {" \x01\x20\xC4 ", "", ""},
      {"", "", ""},
  };
  for (const Case& k : cases) {
    char a[32], b[32];
    std::strcpy(a, k.in);
    std::strcpy(b, k.in);
    EXPECT_STREQ(STRLTRIM(a), k.left);
    EXPECT_EQ(STRLTRIM(a), a);
    EXPECT_STREQ(STRTRIM(b), k.right);
  }
}

TEST_F(WindowTest, ConsoleWritesStraightOntoTheScreen) {
  s.open(0, 0, 4, 79, 5, 7, 0x30);
  s.con_attr(0x4F);
  s.con_goto(79, 2);  // column 79, row 2, counted from 1
  s.con_write("ab");  // b wraps to the start of the next row
  s.con_goto(0, 1);   // off the screen: ignored
  s.con_goto(81, 1);
  s.con_write("c");
  EXPECT_EQ(bytes(s, 1, 78, 2), "ab");
  EXPECT_EQ(bytes(s, 2, 0, 2), "c ");
  EXPECT_EQ(attrs(s, 1, 77, 3), "304f4f");
  s.con_printf("E%d\n\rF", 1);  // line feed, then carriage return
  EXPECT_EQ(bytes(s, 2, 0, 4), "cE1 ");
  EXPECT_EQ(bytes(s, 3, 0, 2), "F ");

  s.con_attr(0x17);
  s.con_clear();
  EXPECT_EQ(s.row_bytes(0), std::string(80, ' '));
  EXPECT_EQ(attrs(s, 24, 0, 2), "1717");
  s.con_write("h");
  EXPECT_EQ(bytes(s, 0, 0, 1), "h");
}

TEST_F(WindowTest, DumpHasTwentyFiveTextLinesABlankLineAndTwentyFiveAttributeLines) {
  s.open(0, 0, 2, 4, 0, 0x0A, 0xAB);
  s.write("\x01\xE1");
  const std::string dump = s.dump_text();
  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 51u);
  ASSERT_EQ(dump.back(), '\n');
  EXPECT_EQ(lines[0], "┌───┐" + std::string(75, ' '));
  EXPECT_EQ(lines[1], "│☺ß │" + std::string(75, ' '));
  EXPECT_EQ(lines[24], std::string(80, ' '));
  EXPECT_EQ(lines[25], "");
  EXPECT_EQ(lines[26], repeat("0a", 5) + repeat("07", 75));
  EXPECT_EQ(lines[27].substr(0, 10),
            "0aabab"
            "ab0a");
  for (int i = 26; i < 51; ++i) EXPECT_EQ(lines[i].size(), 160u) << i;
  EXPECT_EQ(s.row_text(1), lines[1]);
}

TEST(WindowCp437, EveryByteHasAGlyphAndTheBoxSetIsRight) {
  ui::Screen s;
  // The box-drawing bytes the frames and lines use, written through a one-row window.
  s.open(0, 0, 0, 79, 5, 7, 7);
  s.write(
      "\xB3\xC4\xDA\xBF\xC0\xD9\xC3\xB4\xC2\xC1\xC5\xBA\xCD\xC9\xBB\xC8\xBC\xCC\xB9\xCB\xCA\xCE"
      "\xB0\xDB\x7F\x80\xFF");
  const std::string expected = "│─┌┐└┘├┤┬┴┼║═╔╗╚╝╠╣╦╩╬░█⌂Ç\u00A0";
  EXPECT_EQ(s.row_text(0).substr(0, expected.size()), expected);
}

// Runs `child` in a forked process whose standard output and error are a pseudo-terminal of the
// given size, in a UTF-8 locale with colours, and returns everything it wrote there. The caller's
// environment (NO_COLOR, the locale, PELMORA_*) has no say, and output the test binary holds in
// its buffers is written before the fork, so that the child does not write it again at exit.
std::string run_on_terminal(void (*child)(), int rows, int cols) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "<no pty>";
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return "<no pty>";
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(slave, TIOCSWINSZ, &ws);

  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    dup2(slave, 1);
    dup2(slave, 2);
    close(slave);
    test::clear_caller_environment();
    setenv("TERM", "xterm", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    child();
    std::exit(0);
  }
  close(slave);
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return out;
}

TEST(WindowTerminal, ShowsColoursAndGlyphsOnceAndLeavesTheDisplay) {
  const std::string out = run_on_terminal(
      [] {
        ui::Screen s;
        s.start();
        s.open(0, 0, 3, 9, 0, 0x01, 0x4E);  // blue frame, yellow on red inside
        for (int i = 0; i < 20000; ++i) s.writef_at(0, 0, 0x9F, "%5d", i);
        s.writef_at(1, 0, 0x4E, "done!");
      },
      40, 100);
  // The colours in PC order: frame blue (ANSI 4) on black, text yellow (bright 3) on red
  // (ANSI 1), bright white on bright blue.
  EXPECT_NE(out.find("\x1b[0;34;40m┌────────┐"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;97;104m"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;93;41m"), std::string::npos) << "the inside, yellow on red";
  // The last write is shown at the end; only a few of the 20,000 before it were drawn.
  EXPECT_NE(out.find("done!"), std::string::npos);
  EXPECT_LT(out.size(), 200000u);
  // Cleared once at the start, never at the end; the cursor comes back below the display.
  EXPECT_EQ(out.find("\x1b[2J"), out.rfind("\x1b[2J"));
  EXPECT_TRUE(out.ends_with("\x1b[0m\x1b[26;1H\x1b[?25h")) << out.substr(out.size() - 40);
}

TEST(WindowTerminal, NotShownWithDumbOrOffOrOnASmallTerminal) {
  const std::string dumb = run_on_terminal(
      [] {
        setenv("TERM", "dumb", 1);
        ui::Screen s;
        s.start();
        s.con_clear();
        s.con_write("hidden");
      },
      40, 100);
  EXPECT_EQ(dumb, "");
  const std::string off = run_on_terminal(
      [] {
        setenv("PELMORA_SCREEN", "off", 1);
        ui::Screen s;
        s.start();
        s.con_write("hidden");
      },
      40, 100);
  EXPECT_EQ(off, "");

  const std::string small = run_on_terminal(
      [] {
        ui::Screen s;
        s.start();
        s.con_goto(1, 25);
        s.con_write("bottom");
        s.con_goto(50, 1);
        s.con_write("right");
      },
      20, 40);
  // Smaller than 80x24: one notice on standard error instead of a screen the terminal would
  // scroll.
  EXPECT_EQ(small, "pelmora: the terminal is smaller than 80x24; no status screen\n");
}

TEST(WindowDump, WrittenAtExitThroughEveryExitPath) {
  char tmpl[] = "/tmp/pelmora_dump_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/screen.txt";
  EXPECT_EXIT(
      {
        setenv("PELMORA_SCREEN_DUMP", path.c_str(), 1);
        setenv("PELMORA_SCREEN", "off", 1);
        ui::Screen s;
        s.start();
        s.open(0, 0, 2, 9, 0, 7, 0x1E);
        s.write("bye");
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  ui::Screen s;
  s.open(0, 0, 2, 9, 0, 7, 0x1E);
  s.write("bye");
  EXPECT_EQ(got.str(), s.dump_text());
  std::remove(path.c_str());
  rmdir(tmpl);
}

}  // namespace
