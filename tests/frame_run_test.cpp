// End-to-end runs of the built program: exit codes, command files, the log file and the screen as
// the dump shows it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "misc/message.h"
#include "test_util.h"

namespace {

using test::under_strace;

const char kConfig[] =
    "% a small system on two drives\n"
    "ADDRESS 1:100/201\n"
    "UPLINK 1:100/200\n"
    "OWNMAILER DBRIDGE\n"
    "U_MAILER DBRIDGE\n"
    "MAILERDIR C:\\DB\n"
    "INBOUND C:\\DB\\IN\n"
    "INMAIL C:\\DB\\INMAIL\n"
    "NETMAIL C:\\DB\\NETMAIL\n"
    "PACKETS C:\\DB\\OUTBOUND\n"
    "QUEUE C:\\DB\\QUEUE\n"
    "U_INBOUND U:\\DB\\IN\n"
    "U_INMAIL U:\\DB\\INMAIL\n"
    "U_NETMAIL U:\\DB\\NETMAIL\n"
    "U_PACKETS U:\\DB\\OUTBOUND\n"
    "U_QUEUE U:\\DB\\QUEUE\n"
    "LOGLEVEL VERBOSE\n";

class FrameRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* drive : {"c", "u"}) {
      for (const char* sub : {"in", "inmail", "netmail", "outbound", "queue"}) {
        test::make_dirs(dir / (std::string(drive) + "/db/" + sub));
      }
    }
    config("LOGFILE C:\\DB\\PELMORA.LOG\n");
    test::write_file(dir / "EMPTY.CMD", "");
  }

  // The sample configuration plus extra lines.
  void config(const std::string& extra) { test::write_file(dir / "PELMORA.CFG", kConfig + extra); }

  std::map<std::string, std::string> env() const {
    return {{"PELMORA_DRIVE_C", dir / "c"}, {"PELMORA_DRIVE_U", dir / "u"}};
  }

  int run(const std::vector<std::string>& args, std::string* dump = nullptr,
          std::string* err = nullptr) {
    return test::run_pelmora(dir.path(), args, env(), dump, err);
  }

  // The log file without its dates: one message per line.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> out;
    std::istringstream in(test::read_file(dir / "c/db/PELMORA.LOG"));
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_TRUE(line.size() >= 17 && line.back() == '\r' && line.compare(14, 2, "  ") == 0)
          << line;
      out.push_back(line.substr(16, line.size() - 17));
    }
    return out;
  }

  test::ScratchDir dir;
};

// The dump's text rows, each as UTF-8, and its attribute rows.
std::vector<std::string> dump_lines(const std::string& dump) {
  std::vector<std::string> lines;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

const std::string kSeparator(58, '-');

// Every run that fails says why in one line on standard error and, the log being open, as the
// last line of the log.
TEST_F(FrameRun, ExitCodesAndLogOfTheFrame) {
  test::write_file(dir / "EMPTYLINE.CMD", "% a comment\n\nGETMAIL\n");
  // Control characters from a file never reach the log or standard error as they are.
  test::write_file(dir / "CTRL.CMD", "\x1b[2Jhello\rX\n");
  std::string long_name(100, 'L');
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::vector<std::string> log;  // every line of the log file after the two start lines
    std::string err;               // standard error
  } cases[] = {
      {{},
       1,
       {"User didn't read the docs :-(", "No function named (see pelmora --help)"},
       "pelmora: No function named (see pelmora --help)\n"},
      {{"HELLO"},
       1,
       {"User didn't read the docs :-(", "HELLO is not a function word (see pelmora --help)"},
       "pelmora: HELLO is not a function word (see pelmora --help)\n"},
      {{"@EMPTY.CMD"}, 0, {"Reading commands from EMPTY.CMD", "Pelmora 1.00B-25 shut down"}, ""},
      {{"@empty.cmd"}, 0, {"Reading commands from EMPTY.CMD", "Pelmora 1.00B-25 shut down"}, ""},
      {{"@MISSING.CMD"},
       2,
       {"Reading commands from MISSING.CMD", "Command file not found: MISSING.CMD"},
       "pelmora: Command file not found: MISSING.CMD\n"},
      {{"@EMPTYLINE.CMD"},
       1,
       {"Reading commands from EMPTYLINE.CMD", "No valid commands in cammandfile found :-(",
        "Line 2 of the command file EMPTYLINE.CMD names no function: \"\""},
       "pelmora: Line 2 of the command file EMPTYLINE.CMD names no function: \"\"\n"},
      {{"@CTRL.CMD"},
       1,
       {"Reading commands from CTRL.CMD", "No valid commands in cammandfile found :-(",
        "Line 1 of the command file CTRL.CMD: ^[[2Jhello^MX is not a function word (see pelmora "
        "--help)"},
       "pelmora: Line 1 of the command file CTRL.CMD: ^[[2Jhello^MX is not a function word (see "
       "pelmora --help)\n"},
      // A command file's name is taken whole, whatever its length.
      {{"@" + long_name},
       2,
       {"Reading commands from " + long_name, "Command file not found: " + long_name},
       "pelmora: Command file not found: " + long_name + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no argument)" : c.args[0]);
    std::remove((dir / "c/db/PELMORA.LOG").c_str());
    std::string err;
    EXPECT_EQ(run(c.args, nullptr, &err), c.rc);
    EXPECT_EQ(err, c.err);
    std::vector<std::string> want{kSeparator, "Pelmora 1.00B-25 firing up"};
    want.insert(want.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(log_messages(), want);
  }
}

// Failures before the log is open reach standard error (and the log window) only.
TEST_F(FrameRun, ConfigurationFailures) {
  std::string dump, err;
  // No configuration at all: the message shows on the bottom rows of the log window, the long
  // one cut with a mark.
  std::remove((dir / "PELMORA.CFG").c_str());
  EXPECT_EQ(run({"GETMAIL"}, &dump, &err), 1);
  std::vector<std::string> lines = dump_lines(dump);
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_NE(lines[10].find("No configuration files found !"), std::string::npos) << dump;
  EXPECT_NE(lines[11].find("No configuration files found in /"), std::string::npos) << dump;
  EXPECT_NE(lines[11].find(">│"), std::string::npos) << lines[11];
  EXPECT_EQ(err, "pelmora: No configuration files found in " + dir.path() +
                     " (PELMORA.CFG; -c DIR or PELMORA_DIR names another directory)\n");
  EXPECT_FALSE(test::exists(dir / "PELMORA.PRM"));
  // Nor a run lock: a run started in the wrong directory leaves nothing behind.
  EXPECT_FALSE(test::exists(dir / "PELMORA.LCK"));

  // A point uplink: exit 3 and no precompiled file.
  config("UPLINK 1:100/200.1\n");
  EXPECT_EQ(run({"GETMAIL"}, nullptr, &err), 3);
  EXPECT_EQ(err,
            "pelmora: The uplink address is a point (line 18 of PELMORA.CFG): UPLINK must name a "
            "node\n");
  EXPECT_FALSE(test::exists(dir / "PELMORA.PRM"));

  // A precompiled file that is too short and newer than the text.
  std::remove((dir / "PELMORA.CFG").c_str());
  test::write_file(dir / "PELMORA.PRM", std::string(100, '\0'));
  EXPECT_EQ(run({"GETMAIL"}, nullptr, &err), 2);
  EXPECT_EQ(err.rfind("pelmora: PELMORA.PRM is shorter than a precompiled configuration", 0), 0u)
      << err;
  // None of these runs opened a log.
  EXPECT_FALSE(test::exists(dir / "c/db/PELMORA.LOG"));

  // PELMORA.PRM cannot be written (a directory holds its name).
  config("");
  std::remove((dir / "PELMORA.PRM").c_str());
  test::make_dirs(dir / "PELMORA.PRM");
  EXPECT_EQ(run({"GETMAIL"}, nullptr, &err), 2);
  EXPECT_EQ(err.rfind("pelmora: Cannot write PELMORA.PRM", 0), 0u) << err;
  std::remove((dir / "PELMORA.PRM").c_str());
}

// The log file on a drive without a mapping: the run goes on and standard error says why the
// log is missing; a failure then names the drive as well.
TEST_F(FrameRun, UnmappedDriveReachesStandardError) {
  config("LOGFILE L:\\PELMORA.LOG\n");
  std::string err;
  EXPECT_EQ(run({"@EMPTY.CMD"}, nullptr, &err), 0);
  EXPECT_EQ(err,
            "pelmora: Cannot open the log file L:\\PELMORA.LOG (drive L: is not mapped, set "
            "PELMORA_DRIVE_L)\n");
  EXPECT_EQ(run({"@L:\\NIGHTLY.CMD"}, nullptr, &err), 2);
  EXPECT_NE(err.find("pelmora: Cannot read the command file L:\\NIGHTLY.CMD: drive L: is not "
                     "mapped (set PELMORA_DRIVE_L)\n"),
            std::string::npos)
      << err;
}

// The frame's own lines of a log: the functions' lines left out.
std::vector<std::string> frame_lines(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& m : log) {
    if (m == kSeparator || m.rfind("Pelmora 1.00B-25 ", 0) == 0 ||
        m.rfind("User activated function ", 0) == 0 || m.rfind("Reading commands from ", 0) == 0 ||
        m.rfind("No valid commands", 0) == 0) {
      out.push_back(m);
    }
  }
  return out;
}

TEST_F(FrameRun, CommandFileRunsItsLinesInOrder) {
  test::write_file(dir / "DAILY.CMD",
                   "% the daily run\n"
                   " GETMAIL is skipped: it begins with a blank\n"
                   "tickchk\r\n"
                   "GETMAIL  \t\n"
                   "%PUTMAIL\n"
                   "TICKCHK");
  EXPECT_EQ(run({"@DAILY.CMD"}), 0);
  EXPECT_EQ(frame_lines(log_messages()),
            (std::vector<std::string>{
                kSeparator, "Pelmora 1.00B-25 firing up", "Reading commands from DAILY.CMD",
                "User activated function TICKCHK", "User activated function GETMAIL",
                "User activated function TICKCHK", "Pelmora 1.00B-25 shut down"}));

  // A line without a function word ends the run; the earlier lines have run, later ones not.
  test::write_file(dir / "STOP.CMD", "TICKCHK\nSLEEP\nGETMAIL\n");
  std::remove((dir / "c/db/PELMORA.LOG").c_str());
  EXPECT_EQ(run({"@STOP.CMD"}), 1);
  EXPECT_EQ(frame_lines(log_messages()),
            (std::vector<std::string>{
                kSeparator, "Pelmora 1.00B-25 firing up", "Reading commands from STOP.CMD",
                "User activated function TICKCHK", "No valid commands in cammandfile found :-("}));
}

// The word in any case runs its function; words inside a longer argument run nothing.
TEST_F(FrameRun, CommandLineWordMustBeWhole) {
  struct Case {
    std::string arg;
    std::string word;  // "" for none
  } cases[] = {
      {"getmail", "GETMAIL"},
      {"PUTMAIL,GETMAIL", ""},
      {"TICKCHK-TICKFIX", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    std::remove((dir / "c/db/PELMORA.LOG").c_str());
    EXPECT_EQ(run({c.arg}), c.word.empty() ? 1 : 0);
    const std::string log = test::read_file(dir / "c/db/PELMORA.LOG");
    EXPECT_NE(log.find(c.word.empty() ? "User didn't read the docs :-("
                                      : "User activated function " + c.word),
              std::string::npos)
        << log;
  }
}

// Configuration mistakes show on standard error at once and in the log once it is open; the run
// goes on as before. A blank directory value compiles as if absent.
TEST_F(FrameRun, ConfigurationMistakesAreVisible) {
  test::write_file(dir / "PELMORA.CFG", std::string(kConfig) +
                                            "LOGFILE C:\\DB\\PELMORA.LOG\n"
                                            "INBOUD C:\\DB\\IN\n"
                                            "UPLINK 1:100/2OO\n"
                                            "INBOUND   \n");
  std::string err;
  EXPECT_EQ(run({"@EMPTY.CMD"}, nullptr, &err), 0);
  // The address is said by every run of a function that needs it (GETMAIL, PUTMAIL), not here.
  EXPECT_EQ(err, "pelmora: PELMORA.CFG line 19: unknown keyword: \"INBOUD C:\\DB\\IN\"\n");
  std::vector<std::string> log = log_messages();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[2], "PELMORA.CFG line 19: unknown keyword: \"INBOUD C:\\DB\\IN\"");
  EXPECT_EQ(log[3], "Reading commands from EMPTY.CMD");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run({"GETMAIL"}, nullptr, &err), 3);
    EXPECT_EQ(err, "pelmora: PELMORA.CFG line 20: UPLINK 1:100/2OO is not a node address\n");
  }
  // INBOUND with only blanks after it leaves the earlier value; alone it leaves the field empty.
  std::string prm = test::read_file(dir / "PELMORA.PRM");
  ASSERT_EQ(prm.size(), 2066u);
  EXPECT_EQ(prm.substr(20, 10), std::string("C:\\DB\\IN\\\0", 10));
  test::write_file(dir / "PELMORA.CFG", "ADDRESS 1:1/1\nINBOUND \t \n");
  EXPECT_EQ(run({"@EMPTY.CMD"}, nullptr, &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(test::read_file(dir / "PELMORA.PRM")[20], '\0');
}

// Starts the program without waiting for it: standard error goes to `err_path`.
pid_t start_pelmora(const std::string& dir, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::string& err_path) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(dir.c_str()) != 0) _exit(127);
  int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) dup2(fd, 2);
  test::clear_caller_environment();
  setenv("PELMORA_SCREEN", "off", 1);
  for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> argv{const_cast<char*>(PELMORA_BIN)};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(PELMORA_BIN, argv.data());
  _exit(127);
}

int wait_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;  // killed: a fault of the test
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits (up to 10 s) until the process catches the signal, so that it is not killed by it before
// it has started up.
void wait_until_caught(pid_t pid, int sig) {
  for (int i = 0; i < 500; ++i) {
    std::istringstream in(test::read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("SigCgt:", 0) == 0 &&
          (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0) {
        return;
      }
    }
    sleep_ms(20);
  }
}

// One run at a time: a second run waits for the lock, then ends with exit 5; a signal ends the
// wait with 128 + the signal; a directory where the lock cannot be made is exit 2.
TEST_F(FrameRun, RunLock) {
  // A stale temporary file of a killed run goes once the lock is held.
  test::write_file(dir / ".pelmora-0a1b2c3d.tmp", "half a PELMORA.PRM");
  EXPECT_EQ(run({"@EMPTY.CMD"}), 0);
  EXPECT_FALSE(test::exists(dir / ".pelmora-0a1b2c3d.tmp"));
  EXPECT_TRUE(test::exists(dir / "PELMORA.LCK"));

  int held = open((dir / "PELMORA.LCK").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::remove((dir / "c/db/PELMORA.LOG").c_str());

  std::map<std::string, std::string> e = env();
  e["PELMORA_WAIT"] = "1";
  std::string err;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(test::run_pelmora(dir.path(), {"GETMAIL"}, e, nullptr, &err), 5);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  // The holder wrote nothing that names it: the line says so, on standard error and in the log
  // (nothing else ran: the log holds that line alone).
  const std::string untold = "Another Pelmora run (which one cannot be told) holds " + dir.path() +
                             "/PELMORA.LCK; gave up after 1 s (PELMORA_WAIT sets the wait)";
  EXPECT_EQ(err, "pelmora: " + untold + "\n");
  EXPECT_EQ(log_messages(), std::vector<std::string>{untold});
  // A holder that wrote itself into the file is named, while that process runs.
  std::remove((dir / "c/db/PELMORA.LOG").c_str());
  const std::string me = std::to_string(getpid());
  ASSERT_EQ(pwrite(held, (me + " 2026-12-17 05:01:02\n").data(), me.size() + 21, 0),
            static_cast<ssize_t>(me.size() + 21));
  EXPECT_EQ(test::run_pelmora(dir.path(), {"GETMAIL"}, e, nullptr, &err), 5);
  const std::string named = "Another Pelmora run (process " + me +
                            ", since 2026-12-17 05:01:02) holds " + dir.path() +
                            "/PELMORA.LCK; gave up after 1 s (PELMORA_WAIT sets the wait)";
  EXPECT_EQ(err, "pelmora: " + named + "\n");
  EXPECT_EQ(log_messages(), std::vector<std::string>{named});
  // The file of the last holder (not running any more) is not taken for the holder.
  ASSERT_EQ(ftruncate(held, 0), 0);
  ASSERT_EQ(pwrite(held, "999999999 2026-12-17 05:01:02\n", 30, 0), 30);
  EXPECT_EQ(test::run_pelmora(dir.path(), {"GETMAIL"}, e, nullptr, &err), 5);
  EXPECT_EQ(err, "pelmora: " + untold + "\n");

  // A signal ends the wait.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    e["PELMORA_WAIT"] = "30";
    pid_t pid = start_pelmora(dir.path(), {"GETMAIL"}, e, dir / "err.txt");
    wait_until_caught(pid, sig);
    sleep_ms(100);
    kill(pid, sig);
    EXPECT_EQ(wait_status(pid), 128 + sig);
    std::string line = test::read_file(dir / "err.txt");
    EXPECT_EQ(line.rfind("pelmora: Interrupted by signal " + std::to_string(sig) + " (SIG", 0), 0u)
        << line;
  }

  // Let go: the next run takes the lock at once.
  close(held);
  e["PELMORA_WAIT"] = "0";
  EXPECT_EQ(test::run_pelmora(dir.path(), {"@EMPTY.CMD"}, e), 0);

  // A lock that cannot be created: a directory holds its name.
  std::remove((dir / "PELMORA.LCK").c_str());
  test::make_dirs(dir / "PELMORA.LCK");
  EXPECT_EQ(test::run_pelmora(dir.path(), {"@EMPTY.CMD"}, e, nullptr, &err), 2);
  EXPECT_EQ(err, "pelmora: Cannot create the run lock " + dir.path() +
                     "/PELMORA.LCK: it is not a regular file\n");
}

// The lock serves every user the umask lets in: created readable and writable by all (less the
// umask), emptied when the run ends, and opened for reading when it cannot be opened for
// writing (a file another user's run left), which is all flock needs.
TEST_F(FrameRun, RunLockServesCron) {
  const mode_t old = umask(0);
  EXPECT_EQ(run({"@EMPTY.CMD"}), 0);
  umask(022);
  std::remove((dir / "PELMORA.LCK").c_str());
  EXPECT_EQ(run({"@EMPTY.CMD"}), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat((dir / "PELMORA.LCK").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(test::read_file(dir / "PELMORA.LCK"), "");  // the holder's line goes with it

  // While a run holds it, the file names it: "PID YYYY-MM-DD HH:MM:SS".
  ASSERT_EQ(mkfifo((dir / "PIPE.CMD").c_str(), 0644), 0);
  pid_t pid = start_pelmora(dir.path(), {"@PIPE.CMD"}, env(), dir / "err.txt");
  int w = open((dir / "PIPE.CMD").c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  std::string text;
  for (int i = 0; i < 200 && text.empty(); ++i) {
    sleep_ms(20);
    text = test::read_file(dir / "PELMORA.LCK");
  }
  EXPECT_EQ(text.rfind(std::to_string(pid) + " 2", 0), 0u) << text;
  EXPECT_EQ(text.size(), std::to_string(pid).size() + 21) << text;
  close(w);
  EXPECT_EQ(wait_status(pid), 0);

  // A lock file this user may not open for writing (the first open refused, as for a file of
  // root's with mode 0644): opened for reading, the run works, the file is left as it was.
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  test::write_file(dir / "PELMORA.LCK", "");
  std::string err;
  EXPECT_EQ(
      test::run_program("/usr/bin/strace", dir.path(),
                        {"-f", "-o", "/dev/null", "-P", dir / "PELMORA.LCK", "-e", "trace=openat",
                         "-e", "inject=openat:error=EACCES:when=1", PELMORA_BIN, "TICKCHK"},
                        under_strace(env()), nullptr, &err),
      0)
      << err;
  EXPECT_EQ(test::read_file(dir / "PELMORA.LCK"), "");
  EXPECT_NE(log_messages().back().find("shut down"), std::string::npos);
}

// A signal in the middle of a run: the run stops between two command-file lines, the log says
// why and the exit code is 128 + the signal. (The command file is a pipe that the test feeds.)
TEST_F(FrameRun, SignalStopsTheRunBetweenLines) {
  ASSERT_EQ(mkfifo((dir / "PIPE.CMD").c_str(), 0644), 0);
  pid_t pid = start_pelmora(dir.path(), {"@PIPE.CMD"}, env(), dir / "err.txt");
  int w = open((dir / "PIPE.CMD").c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  ASSERT_EQ(write(w, "TICKCHK\n", 8), 8);
  // Wait until TICKCHK has run; the program then waits for the next line.
  for (int i = 0;
       i < 100 && test::read_file(dir / "c/db/PELMORA.LOG").find("TICKCHK") == std::string::npos;
       ++i) {
    sleep_ms(20);
  }
  sleep_ms(200);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_status(pid), 143);
  close(w);
  EXPECT_EQ(test::read_file(dir / "err.txt"),
            "pelmora: Interrupted by signal 15 (SIGTERM): the run stopped\n");
  std::vector<std::string> log = frame_lines(log_messages());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "User activated function TICKCHK");
  EXPECT_EQ(log_messages().back(), "Interrupted by signal 15 (SIGTERM): the run stopped");
}

// pelmora --check: silent on a sound configuration. Its findings are errors for what the
// functions named need (exit 1) and warnings for the rest (exit 0). It changes no file and takes
// no lock.
TEST_F(FrameRun, CheckTellsErrorsFromWarningsAndChangesNothing) {
  const std::string lists =
      "PURGELIST C:\\DB\\PURGE.LST\nCHECKLIST C:\\DB\\AREAS.CHK\nECHOLIST C:\\DB\\ECHO.LST\n";
  config("LOGFILE C:\\DB\\PELMORA.LOG\n" + lists);
  test::write_file(dir / "c/db/DBRIDGE.ADF", std::string(601 * 3, '\0'));
  std::string out;
  const std::string summary = "Configuration " + dir.path() +
                              "/PELMORA.CFG\nArea file C:\\DB\\DBRIDGE.ADF (" + dir.path() +
                              "/c/db/DBRIDGE.ADF): 601-byte records (B1047.A27 and later 1.x), 3 "
                              "slots\n";
  EXPECT_EQ(test::run_program(PELMORA_BIN, dir.path(), {"--check"}, env(), &out), 0);
  EXPECT_EQ(out, summary + "No problems found\n");
  // The annotated sample configuration, on the tree it describes, is sound too.
  test::write_file(dir / "PELMORA.CFG",
                   test::read_file(std::string(PELMORA_SOURCE_DIR) + "/docs/pelmora.cfg.sample"));
  EXPECT_EQ(test::run_program(PELMORA_BIN, dir.path(), {"--check"}, env(), &out), 0);
  EXPECT_NE(out.find("\nNo problems found\n"), std::string::npos) << out;

  test::write_file(dir / "PELMORA.CFG",
                   std::string(kConfig) + lists +
                       "INBOUD C:\\DB\\IN\n"        // 21: unknown keyword
                       "LOGLEVEL TERSE\n"           // 22: given twice
                       "U_QUEUE C:\\DB\\NOQUEUE\n"  // 23: missing directory (and twice)
                       "ECHOLIST X:\\ECHO.LST\n"    // 24: unmapped drive (and twice)
                       "ADDRESS 1:100/2O1\n"        // 25: not whole (and twice)
                       "LOGFILE C:\\DB\\PELMORA.LOG\n");
  const std::string warnings =
      "warning: PELMORA.CFG line 21: unknown keyword: \"INBOUD C:\\DB\\IN\"\n"
      "warning: ADDRESS is given on lines 2 and 25; line 25 wins\n"
      "warning: ECHOLIST is given on lines 20 and 24; line 24 wins\n"
      "warning: LOGLEVEL is given on lines 17 and 22; line 22 wins\n"
      "warning: U_QUEUE is given on lines 16 and 23; line 23 wins\n";
  const std::string address = "PELMORA.CFG line 25: ADDRESS 1:100/2O1 is not a node address\n";
  const std::string queue =
      "PELMORA.CFG line 23: U_QUEUE C:\\DB\\NOQUEUE\\: the directory "
      "C:\\DB\\NOQUEUE\\ (" +
      dir.path() + "/c/db/NOQUEUE) does not exist\n";
  const std::string echo =
      "PELMORA.CFG line 24: ECHOLIST X:\\ECHO.LST: drive X: is not mapped (set "
      "PELMORA_DRIVE_X)\n";
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string out;
  } cases[] = {
      // No function named: what the functions need is a warning.
      {{"--check"},
       0,
       warnings + "warning: " + address + "warning: " + queue + "warning: " + echo + summary +
           "0 errors, 8 warnings\n"},
      {{"-n", "TICKCHK"},
       0,
       warnings + "warning: " + address + "warning: " + queue + "warning: " + echo + summary +
           "Checked for TICKCHK\n0 errors, 8 warnings\n"},
      {{"--check", "getmail"},
       1,
       "error: " + address + "error: " + queue + warnings + "warning: " + echo + summary +
           "Checked for GETMAIL\n2 errors, 6 warnings\n"},
      {{"--check", "ECHOLIST", "PUTMAIL"},
       1,
       "error: " + address + "error: " + echo + warnings + "warning: " + queue + summary +
           "Checked for PUTMAIL, ECHOLIST\n2 errors, 6 warnings\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(test::run_program(PELMORA_BIN, dir.path(), c.args, env(), &out), c.rc);
    std::string want = c.out;
    // The summary comes after the findings, the functions checked after the area file.
    const size_t checked = want.find("Checked for ");
    if (checked != std::string::npos) {
      const size_t end = want.find('\n', checked) + 1;
      const std::string line = want.substr(checked, end - checked);
      want.erase(checked, end - checked);
      want.insert(want.find("Area file "), line);
    }
    EXPECT_EQ(out, want);
  }
  EXPECT_FALSE(test::exists(dir / "PELMORA.PRM"));
  EXPECT_FALSE(test::exists(dir / "PELMORA.LCK"));
  EXPECT_FALSE(test::exists(dir / "c/db/PELMORA.LOG"));

  // A log named without a level writes nothing: a warning. A command file that names no
  // function, or a function word that is none: errors.
  test::write_file(dir / "PELMORA.CFG", "LOGFILE C:\\DB\\PELMORA.LOG\n");
  test::write_file(dir / "BAD.CMD", "TICKCHK\nSLEEP\n");
  EXPECT_EQ(
      test::run_program(PELMORA_BIN, dir.path(), {"--check", "@BAD.CMD", "HELLO"}, env(), &out), 1);
  for (const char* line :
       {"error: Line 2 of the command file BAD.CMD: SLEEP is not a function word (see pelmora "
        "--help)\n",
        "error: HELLO is not a function word (see pelmora --help)\n",
        "warning: LOGFILE C:\\DB\\PELMORA.LOG is set but LOGLEVEL is not TERSE or VERBOSE: no log "
        "is written\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// The README's minimal configuration gates a run of the functions it serves, and names what the
// mail functions lack.
TEST_F(FrameRun, CheckGatesARunOfTheReadmeConfiguration) {
  const std::string readme = test::read_file(std::string(PELMORA_SOURCE_DIR) + "/README.md");
  const size_t start = readme.find("```\nADDRESS 1:100/201\n");
  ASSERT_NE(start, std::string::npos);
  const std::string minimal = readme.substr(start + 4, readme.find("```", start + 4) - (start + 4));
  test::write_file(dir / "PELMORA.CFG", minimal);
  test::write_file(dir / "NIGHTLY.CMD", "% the nightly run\nTICKCHK\nMAKEPT\nAREASBBS\n");
  test::write_file(dir / "c/db/DBRIDGE.ADF", std::string(601 * 3, '\0'));
  std::string out;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--check"},
                                               {"--check", "AREASBBS"},
                                               {"--check", "@NIGHTLY.CMD"}}) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(test::run_program(PELMORA_BIN, dir.path(), args, env(), &out), 0) << out;
    EXPECT_EQ(out.find("error: "), std::string::npos) << out;
  }
  EXPECT_EQ(run({"@NIGHTLY.CMD"}), 0);

  EXPECT_EQ(
      test::run_program(PELMORA_BIN, dir.path(), {"--check", "GETMAIL", "PUTMAIL"}, env(), &out),
      1);
  for (const char* line :
       {"error: OWNMAILER is not DBRIDGE: PUTMAIL hands over only the mail of this system's "
        "D'Bridge (set OWNMAILER DBRIDGE)\n",
        "error: U_MAILER is not DBRIDGE: GETMAIL fetches only the mail that the uplink's D'Bridge "
        "queued (set U_MAILER DBRIDGE)\n",
        "error: INMAIL is not set: GETMAIL needs it (this system's directory for received mail)\n",
        "error: U_PACKETS is not set: GETMAIL needs it (the uplink's outgoing packet directory)\n",
        "error: U_INMAIL is not set: PUTMAIL needs it (the uplink's directory for received mail)\n",
        "Checked for GETMAIL, PUTMAIL\n", "10 errors, "}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// An argument beginning with '@' is a command file whatever its name holds: a function word in
// the name or its directories never runs that function.
TEST_F(FrameRun, AtArgumentIsAlwaysACommandFile) {
  test::make_dirs(dir / "jobs/makept");
  test::write_file(dir / "jobs/makept/RUN.CMD", "TICKCHK\n");
  for (const char* arg : {"@jobs/makept/RUN.CMD", "@MAKEPT.CMD"}) {
    SCOPED_TRACE(arg);
    std::remove((dir / "c/db/PELMORA.LOG").c_str());
    int rc = run({arg});
    std::vector<std::string> lines = frame_lines(log_messages());
    for (const std::string& l : lines) EXPECT_NE(l, "User activated function MAKEPT");
    if (std::string(arg) == "@MAKEPT.CMD") {
      EXPECT_EQ(rc, 2);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(lines[3], "User activated function TICKCHK");
    }
  }
}

TEST_F(FrameRun, LogLevelsAndAMissingLogDirectory) {
  // The configuration's own lines never reach the file: it is opened after loading.
  EXPECT_EQ(run({"@EMPTY.CMD"}), 0);
  for (const std::string& m : log_messages()) {
    EXPECT_EQ(m.find("configuration"), std::string::npos) << m;
  }

  // No valid level: no file at all.
  std::remove((dir / "c/db/PELMORA.LOG").c_str());
  config("LOGFILE C:\\DB\\PELMORA.LOG\nLOGLEVEL NONE\n");
  EXPECT_EQ(run({"@EMPTY.CMD"}), 0);
  EXPECT_FALSE(test::exists(dir / "c/db/PELMORA.LOG"));

  // The log's directory does not exist: the run goes on, the window shows the lines.
  config("LOGFILE C:\\NODIR\\PELMORA.LOG\n");
  std::string dump;
  EXPECT_EQ(run({"@EMPTY.CMD"}, &dump), 0);
  EXPECT_FALSE(test::exists(dir / "c/NODIR"));
  EXPECT_NE(dump_lines(dump)[11].find("Pelmora 1.00B-25 shut down"), std::string::npos) << dump;

  // A drive without a mapping is reported once, in the window.
  config("LOGFILE X:\\PELMORA.LOG\n");
  EXPECT_EQ(run({"@EMPTY.CMD"}, &dump), 0);
  EXPECT_NE(dump.find("Drive X: is not mapped (set PELMORA_>"), std::string::npos) << dump;
}

// The status screen at the end of a run, under a fixed clock.
TEST_F(FrameRun, ScreenAndLogUnderAFixedClock) {
  if (access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
  std::map<std::string, std::string> e = env();
  e["PELMORA_SCREEN_DUMP"] = dir / "screen.txt";
  e["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  e["TZ"] = "UTC";
  EXPECT_EQ(test::run_program("/usr/bin/faketime", dir.path(),
                              {"2024-03-07 09:05:00", PELMORA_BIN, "@EMPTY.CMD"}, e),
            0);
  std::vector<std::string> lines = dump_lines(test::read_file(dir / "screen.txt"));
  ASSERT_EQ(lines.size(), 51u);

  EXPECT_EQ(lines[0].rfind("WORKING ...", 0), 0u);
  EXPECT_NE(lines[3].find("Thu Mar 07 09:05:"), std::string::npos) << lines[3];
  EXPECT_NE(lines[5].find(" Pelmora Version :  1.00B-25 "), std::string::npos) << lines[5];
  EXPECT_NE(lines[7].find("  System Address :  1:100/201.0 "), std::string::npos) << lines[7];
  EXPECT_NE(lines[9].find("    Sharing Mode :  Enabled "), std::string::npos) << lines[9];
  // The log window: the last lines of the run, the newest bright white on cyan.
  EXPECT_NE(lines[9].find("09:05  Pelmora 1.00B-25 firing up"), std::string::npos) << lines[9];
  EXPECT_NE(lines[10].find("09:05  Reading commands from EMPTY.CMD"), std::string::npos);
  EXPECT_NE(lines[11].find("09:05  Pelmora 1.00B-25 shut down"), std::string::npos);
  EXPECT_EQ(lines[26 + 11].substr(2, 2), "3f");  // row 11, column 1
  EXPECT_EQ(lines[26 + 10].substr(2, 2), "30");

  std::string log = test::read_file(dir / "c/db/PELMORA.LOG");
  EXPECT_EQ(log.rfind("03/07/24 09:05  " + kSeparator + "\r\n", 0), 0u) << log;
}

// -v / --verbose (anywhere on the command line): every line logged, at any level, with or
// without a log file, is written to standard error as the log file has it; off a terminal as it
// is logged, before the failure line of a run that fails.
TEST_F(FrameRun, VerboseEchoesEveryLineLogged) {
  // Lines logged before the log file opens (a stale temporary removed, level 2; the loading of
  // the configuration) and a line that LOGLEVEL TERSE keeps out of the file (TICKFIX's
  // "Checking : ", level 2) reach standard error all the same, and every line of the file is
  // there as the file has it, in the same order.
  config("LOGFILE C:\\DB\\PELMORA.LOG\nLOGLEVEL TERSE\n");
  test::write_file(dir / ".pelmora-0a1b2c3d.tmp", "half a PELMORA.PRM");
  message_header h{};
  std::memcpy(h.from_user, "Hatch TICK", 10);
  std::memcpy(h.subject, "C:\\DB\\IN\\GONE.ZIP", 14);
  h.attribute = kMsgLocal;
  test::write_file(dir / "c/db/netmail/1.MSG", std::string(reinterpret_cast<char*>(&h), sizeof h));
  std::string err;
  run({"-v", "TICKFIX"}, nullptr, &err);
  const std::string file = test::read_file(dir / "c/db/PELMORA.LOG");
  std::istringstream file_lines(file), err_lines(err);
  std::vector<std::string> only_on_stderr;
  for (std::string line; std::getline(file_lines, line);) {
    ASSERT_TRUE(line.ends_with("\r")) << line;
    line.pop_back();
    std::string echoed;
    while (std::getline(err_lines, echoed) && echoed != line) only_on_stderr.push_back(echoed);
    ASSERT_EQ(echoed, line) << "not on standard error in its place:\n" << err;
  }
  auto has_line = [&](const std::string& text) {
    for (const std::string& l : only_on_stderr)
      if (l.size() > 16 && l.compare(16, text.size(), text) == 0) return true;
    return false;
  };
  EXPECT_TRUE(has_line("Removed 1 stale temporary file(s) in ")) << err;
  EXPECT_TRUE(has_line("Compiling configuration")) << err;
  EXPECT_TRUE(has_line("Checking : C:\\DB\\NETMAIL\\1.MSG")) << err;
  EXPECT_NE(file.find("  Pelmora 1.00B-25 shut down\r\n"), std::string::npos) << file;

  // No log file at all; --verbose after the function word; a run that fails ends with its line.
  config("");
  for (const char* opt : {"-v", "--verbose"}) {
    SCOPED_TRACE(opt);
    EXPECT_EQ(run({"@MISSING.CMD", opt}, nullptr, &err), 2);
    std::istringstream lines(err);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
      got.push_back(line.size() > 16 && line[2] == '/' && line[14] == ' ' ? line.substr(16)
                                                                          : "<" + line + ">");
    }
    // The configuration's loading first, then the run's lines and the failure line.
    const std::vector<std::string> last{
        kSeparator, "Pelmora 1.00B-25 firing up", "Reading commands from MISSING.CMD",
        "Command file not found: MISSING.CMD", "<pelmora: Command file not found: MISSING.CMD>"};
    ASSERT_GT(got.size(), last.size()) << err;
    EXPECT_EQ(std::vector<std::string>(got.end() - last.size(), got.end()), last) << err;
    for (size_t i = 0; i + last.size() < got.size(); ++i) {
      EXPECT_NE(got[i].find("configuration"), std::string::npos) << got[i];
    }
  }
  // Without it, nothing.
  EXPECT_EQ(run({"@EMPTY.CMD"}, nullptr, &err), 0);
  EXPECT_EQ(err, "");
}

TEST_F(FrameRun, HelpAndVersionTouchNothing) {
  struct Case {
    const char* arg;
    const char* out_start;
  } cases[] = {
      {"--version", "pelmora 1.00B-25 (package version 1.00~b25)\n"},
      {"--help", "Usage: pelmora"},
      {"-h", "Usage: pelmora"},
      {"/?", "Usage: pelmora"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    std::map<std::string, std::string> e = env();
    e["PELMORA_SCREEN_DUMP"] = dir / "screen.txt";
    std::string out;
    EXPECT_EQ(test::run_program(PELMORA_BIN, dir.path(), {c.arg}, e, &out), 0);
    EXPECT_EQ(out.rfind(c.out_start, 0), 0u) << out;
    EXPECT_FALSE(test::exists(dir / "screen.txt"));
    EXPECT_FALSE(test::exists(dir / "PELMORA.PRM"));
    EXPECT_FALSE(test::exists(dir / "c/db/PELMORA.LOG"));
  }
}

// Two configurations whose runs write into the same directories (both have C:\DB\IN as INBOUND
// and C:\DB\NETMAIL as NETMAIL): each one's sweep removes only its own dead temporaries, and
// those of the older naming, which carry no owner; the other's stays, live or dead, until that
// configuration's own run; a live temporary stays whoever sweeps.
TEST(SharedDirectoryRun, ASweepRemovesOnlyItsOwnDeadTemporaries) {
  test::ScratchDir dir;
  for (const char* d : {"a", "b", "c/db/in", "c/db/netmail"}) test::make_dirs(dir / d);
  const std::map<std::string, std::string> env = {{"PELMORA_DRIVE_C", dir / "c"}};
  std::map<std::string, std::string> id;
  for (const char* c : {"a", "b"}) {
    test::write_file(dir / c + "/PELMORA.CFG",
                     "ADDRESS 1:100/201\r\nINBOUND C:\\DB\\IN\r\nNETMAIL C:\\DB\\NETMAIL\r\n");
    ASSERT_EQ(test::run_pelmora(dir.path(), {"-c", dir / c, "--adopt"}, env), 0);
    const std::string text = test::read_file(dir / c + "/.PELMORA.ID");
    id[c] = text.substr(text.find('\n') + 1, 16);
  }
  ASSERT_NE(id["a"], id["b"]);
  // A TIC to work on (its file not there yet): each function sweeps as it writes.
  test::write_file(dir / "c/db/in/AP.TIC", "Area FILES\r\nFile AP.ZIP\r\n");
  for (const char* function : {"TICKCHK", "TICKFIX"}) {
    SCOPED_TRACE(function);
    const std::string shared =
        dir / (std::string(function) == "TICKCHK" ? "c/db/in/" : "c/db/netmail/");
    auto temp = [&](const char* c, const char* n) {
      return shared + ".pelmora-" + id[c] + "-" + n + ".tmp";
    };
    const std::string a_dead = temp("a", "0000000a"), a_live = temp("a", "0000000b"),
                      b_dead = temp("b", "0000000c"), b_live = temp("b", "0000000d"),
                      older = shared + ".pelmora-0000000e.tmp";
    for (const std::string& t : {a_dead, a_live, b_dead, b_live, older}) {
      test::write_file(t, "half a file");
    }
    {
      test::LockHolder writer_a(a_live, test::LockHolder::flock_exclusive);
      test::LockHolder writer_b(b_live, test::LockHolder::flock_exclusive);
      ASSERT_TRUE(writer_a.held() && writer_b.held());
      EXPECT_EQ(test::run_pelmora(dir.path(), {"-c", dir / "a", function}, env), 0);
      EXPECT_FALSE(test::exists(a_dead));
      EXPECT_FALSE(test::exists(older));
      for (const std::string& t : {a_live, b_dead, b_live}) EXPECT_TRUE(test::exists(t)) << t;
      EXPECT_EQ(test::run_pelmora(dir.path(), {"-c", dir / "b", function}, env), 0);
      EXPECT_FALSE(test::exists(b_dead));
      for (const std::string& t : {a_live, b_live}) EXPECT_TRUE(test::exists(t)) << t;
    }
    // Their writers gone, each is dead and goes with its own configuration's next run only.
    EXPECT_EQ(test::run_pelmora(dir.path(), {"-c", dir / "a", function}, env), 0);
    EXPECT_FALSE(test::exists(a_live));
    EXPECT_TRUE(test::exists(b_live));
    EXPECT_EQ(test::run_pelmora(dir.path(), {"-c", dir / "b", function}, env), 0);
    EXPECT_FALSE(test::exists(b_live));
  }
}

}  // namespace
