// The status screen as a terminal sees it: the program runs on a pseudo-terminal of a chosen
// size and locale, and the bytes it writes there are checked.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

struct PtyRun {
  int rc = -1;
  std::string out;  // everything written to the terminal, standard error included
};

PtyRun run_on_pty(const std::string& dir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, int rows, int cols) {
  PtyRun r;
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return r;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    test::clear_caller_environment();
    setenv("TERM", "xterm", 1);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(PELMORA_BIN)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PELMORA_BIN, argv.data());
    _exit(127);
  }
  char buf[4096];
  for (;;) {
    struct pollfd p {
      master, POLLIN, 0
    };
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class TerminalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(dir / "PELMORA.CFG", "ADDRESS 1:100/201\nUPLINK 1:100/200\n");
    test::write_file(dir / "EMPTY.CMD", "");
  }
  PtyRun run(const std::vector<std::string>& args, std::map<std::string, std::string> env,
             int rows = 30, int cols = 100) {
    env["PELMORA_DRIVE_C"] = dir.path();
    return run_on_pty(dir.path(), args, env, rows, cols);
  }
  test::ScratchDir dir;
};

bool has(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

TEST_F(TerminalRun, ColoursAndBoxDrawingFollowTheEnvironment) {
  // UTF-8 and colours: the frame in box-drawing characters, PC colours as ANSI colours.
  PtyRun r = run({"@EMPTY.CMD"}, {{"LANG", "en_US.UTF-8"}});
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(has(r.out, "┌") && has(r.out, "─────┬")) << r.out;
  EXPECT_TRUE(has(r.out, "\x1b[0;97;46m"));  // bright white on cyan: the newest log line
  EXPECT_TRUE(has(r.out, "\x1b[?25l"));      // cursor hidden while drawn...
  EXPECT_TRUE(has(r.out, "\x1b[0m\x1b[26;1H\x1b[?25h"));  // ...and shown again, attributes reset

  // NO_COLOR (any value): reverse video and bold only.
  r = run({"@EMPTY.CMD"}, {{"LANG", "en_US.UTF-8"}, {"NO_COLOR", ""}});
  EXPECT_EQ(r.rc, 0);
  EXPECT_FALSE(has(r.out, ";46m")) << r.out;
  EXPECT_FALSE(has(r.out, "\x1b[0;3"));
  EXPECT_TRUE(has(r.out, "\x1b[0;1;7m"));  // bright text on a coloured ground
  EXPECT_TRUE(has(r.out, "─────┬"));

  // A locale that is not UTF-8: the frame in ASCII, no byte above 127.
  r = run({"@EMPTY.CMD"}, {{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}});
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(has(r.out, "[3;1H+") && has(r.out, "-----+")) << r.out;
  EXPECT_TRUE(has(r.out, "|"));
  for (char c : r.out) ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
}

// What a terminal of `rows` x 80 shows after `out`: the renderer's cursor moves, colours
// (ignored), clears and UTF-8 characters. A character beyond the last column or a line feed on
// the last row would scroll the display: *scrolled says so, and the display is kept as it was.
std::vector<std::string> displayed(const std::string& out, int rows, bool* scrolled) {
  std::vector<std::vector<std::string>> cells(rows, std::vector<std::string>(80, " "));
  *scrolled = false;
  int r = 0, c = 0;
  for (size_t i = 0; i < out.size();) {
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      size_t end = out.find_first_of("ABCDHJKhlm", i + 2);
      if (end == std::string::npos) break;
      const std::string args = out.substr(i + 2, end - i - 2);
      if (out[end] == 'H') {
        int row = 1, col = 1;
        std::sscanf(args.c_str(), "%d;%d", &row, &col);
        r = row - 1;
        c = col - 1;
        if (r >= rows || c >= 80) *scrolled = true;
      } else if (out[end] == 'J') {
        for (auto& line : cells) line.assign(80, " ");
      }
      i = end + 1;
    } else if (out[i] == '\r') {
      c = 0;
      ++i;
    } else if (out[i] == '\n') {
      if (++r >= rows) {
        *scrolled = true;
        r = rows - 1;
      }
      ++i;
    } else {
      size_t len = 1;
      const auto b = static_cast<unsigned char>(out[i]);
      if (b >= 0xF0)
        len = 4;
      else if (b >= 0xE0)
        len = 3;
      else if (b >= 0xC0)
        len = 2;
      if (c >= 80 || r >= rows) {
        *scrolled = true;
      } else {
        cells[r][c++] = out.substr(i, len);
      }
      i += len;
    }
  }
  std::vector<std::string> lines;
  for (auto& line : cells) {
    std::string text;
    for (auto& cell : line) text += cell;
    lines.push_back(text);
  }
  return lines;
}

std::vector<std::string> text_rows_of_dump(const std::string& dump) {
  std::vector<std::string> rows;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line) && !line.empty();) rows.push_back(line);
  return rows;
}

const char kSmall[] = "pelmora: the terminal is smaller than 80x24; no status screen\r\n";

// A log line as -v writes it: date, time, two blanks, text; LF shown as CR LF by the terminal.
bool is_echo_line(const std::string& line) {
  return line.size() > 18 && line[2] == '/' && line[5] == '/' && line[8] == ' ' &&
         line[11] == ':' && line.compare(14, 2, "  ") == 0 && line.ends_with("\r");
}

// The lines of -v in `out` from `pos` on, each without its date and time.
std::vector<std::string> echo_texts(const std::string& out, size_t pos) {
  std::vector<std::string> texts;
  std::istringstream in(out.substr(pos));
  for (std::string line; std::getline(in, line);) {
    texts.push_back(is_echo_line(line) ? line.substr(16, line.size() - 17) : "<" + line + ">");
  }
  return texts;
}

// -v's lines of a run of EMPTY.CMD: the configuration's loading, then the run.
void expect_echo_of_empty_run(const std::vector<std::string>& texts) {
  const std::vector<std::string> run = {std::string(58, '-'), "Pelmora 1.00B-25 firing up",
                                        "Reading commands from EMPTY.CMD",
                                        "Pelmora 1.00B-25 shut down"};
  ASSERT_GT(texts.size(), run.size());
  EXPECT_EQ(std::vector<std::string>(texts.end() - run.size(), texts.end()), run);
  for (size_t i = 0; i + run.size() < texts.size(); ++i) {
    EXPECT_NE(texts[i].find("configuration"), std::string::npos) << texts[i];
  }
}

// 80x24, the size most terminals open at: the whole screen but its last row, which is blank
// below the frame, and nothing scrolls until the cursor comes back below it at the end. The
// dump stays the whole 80x25 screen. With -v the log lines follow the restore.
TEST_F(TerminalRun, TwentyFourRowsShowTheWholeScreen) {
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "-v" : "");
    std::vector<std::string> args{"@EMPTY.CMD"};
    if (verbose) args.insert(args.begin(), "-v");
    PtyRun r =
        run(args, {{"LANG", "en_US.UTF-8"}, {"PELMORA_SCREEN_DUMP", dir / "screen.txt"}}, 24, 80);
    EXPECT_EQ(r.rc, 0);
    // The cursor back on the last row and a line feed (CR LF through the terminal) to leave it.
    const std::string restore = "\x1b[0m\x1b[24;1H\r\r\n\x1b[?25h";
    const size_t end = r.out.find(restore);
    ASSERT_NE(end, std::string::npos) << r.out;
    bool scrolled = false;
    const std::vector<std::string> shown = displayed(r.out.substr(0, end), 24, &scrolled);
    EXPECT_FALSE(scrolled);
    const std::vector<std::string> dump = text_rows_of_dump(test::read_file(dir / "screen.txt"));
    ASSERT_EQ(dump.size(), 25u);
    for (int row = 0; row < 24; ++row) EXPECT_EQ(shown[row], dump[row]) << "row " << row;
    EXPECT_EQ(dump[24], std::string(80, ' '));
    EXPECT_TRUE(dump[23].starts_with("└───")) << dump[23];

    if (verbose) {
      expect_echo_of_empty_run(echo_texts(r.out, end + restore.size()));
    } else {
      EXPECT_EQ(end + restore.size(), r.out.size());
    }
  }
}

// Smaller than 80x24: one notice on standard error, no screen; -v's lines follow as they are
// logged.
TEST_F(TerminalRun, SmallTerminalGetsOneNoticeAndNoScreen) {
  PtyRun r = run({"@EMPTY.CMD"}, {{"LANG", "en_US.UTF-8"}}, 24, 79);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, kSmall);
  r = run({"@EMPTY.CMD"}, {{"LANG", "en_US.UTF-8"}}, 23, 100);
  EXPECT_EQ(r.out, kSmall);

  r = run({"--verbose", "@EMPTY.CMD"}, {{"LANG", "en_US.UTF-8"}}, 24, 79);
  EXPECT_EQ(r.rc, 0);
  ASSERT_TRUE(r.out.starts_with(kSmall)) << r.out;
  expect_echo_of_empty_run(echo_texts(r.out, sizeof kSmall - 1));
}

// Standard error never lands inside the screen: the failure line comes after the terminal is
// restored.
TEST_F(TerminalRun, FailureLineAfterTheScreen) {
  PtyRun r = run({"@MISSING.CMD"}, {{"LANG", "en_US.UTF-8"}});
  EXPECT_EQ(r.rc, 2);
  const size_t restored = r.out.rfind("\x1b[?25h");
  const size_t line = r.out.find("pelmora: Command file not found: MISSING.CMD\r\n");
  ASSERT_NE(restored, std::string::npos);
  ASSERT_NE(line, std::string::npos) << r.out;
  EXPECT_GT(line, restored);
  EXPECT_EQ(r.out.size(),
            line + std::string("pelmora: Command file not found: MISSING.CMD\r\n").size());
}

}  // namespace
