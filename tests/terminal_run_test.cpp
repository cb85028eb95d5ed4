// The status screen as a terminal sees it: the program runs on a pseudo-terminal of a chosen
// size and locale, and the bytes it writes there are checked.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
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
    for (const char* v : {"NO_COLOR", "LC_ALL", "LC_CTYPE", "LANG", "PELMORA_SCREEN"}) unsetenv(v);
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

TEST_F(TerminalRun, SmallTerminalGetsOneLineAndNoScreen) {
  PtyRun r = run({"@EMPTY.CMD"}, {{"LANG", "en_US.UTF-8"}}, 24, 80);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "Pelmora: the terminal is smaller than 80x25; no status screen\r\n");
  r = run({"@EMPTY.CMD"}, {{"LANG", "en_US.UTF-8"}}, 40, 79);
  EXPECT_EQ(r.out, "Pelmora: the terminal is smaller than 80x25; no status screen\r\n");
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
