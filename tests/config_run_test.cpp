// End-to-end runs of the built program against configuration mistakes: a function the
// configuration cannot serve moves, deletes and changes nothing, and says why; a stale
// PELMORA.PRM is never used; the configuration directory named on the command line.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <pwd.h>
#endif
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using test::under_strace;

// This system 2:2480/10 and its uplink 2:248/1, both running D'Bridge, on drives C: and U:; the
// uplink keeps the mail for 2:248/10 (another node) in its outbound: a bundle, a netmail packet
// and a queue file listing the stored message 5.MSG.
struct TwoSystems {
  test::ScratchDir dir;
  std::map<std::string, std::string> env;

  TwoSystems() {
    for (const char* d : {"c/db/inmail", "c/db/outbound", "c/db/queue", "c/db/netmail",
                          "u/db/inmail", "u/db/outbound", "u/db/queue", "u/db/netmail"}) {
      test::make_dirs(dir / d);
    }
    env = {{"PELMORA_DRIVE_C", dir / "c"}, {"PELMORA_DRIVE_U", dir / "u"}};
    // 2:248/10 is "00206W.00A": zone, net and node in base 36.
    for (const char* f : {"u/db/queue/H-00206W.00A", "u/db/outbound/N-00206W.00A"}) {
      test::write_file(dir / f, "mail for 2:248/10");
    }
    test::write_file(dir / "u/db/outbound/Q-00206W.00A", "  M  5\r\n");
    test::write_file(dir / "u/db/netmail/5.MSG", std::string(200, 'm'));
    // What this system queued for 2:248/1 ("00206W.001"), for PUTMAIL.
    test::write_file(dir / "c/db/queue/H-00206W.001", "mail for the uplink 2:248/1");
  }

  void config(const std::string& address, const std::string& uplink,
              const std::string& extra = "") {
    test::write_file(
        dir / "PELMORA.CFG",
        "% the system of a new sysop\n"
        "UPLINK " +
            uplink +
            "\n"
            "ADDRESS " +
            address +
            "\n"
            "OWNMAILER DBRIDGE\nU_MAILER DBRIDGE\n"
            "INMAIL C:\\DB\\INMAIL\nPACKETS C:\\DB\\OUTBOUND\nQUEUE C:\\DB\\QUEUE\n"
            "NETMAIL C:\\DB\\NETMAIL\n"
            "U_INMAIL U:\\DB\\INMAIL\nU_PACKETS U:\\DB\\OUTBOUND\nU_QUEUE U:\\DB\\QUEUE\n"
            "U_NETMAIL U:\\DB\\NETMAIL\n"
            "LOGFILE C:\\DB\\PELMORA.LOG\nLOGLEVEL VERBOSE\n" +
            extra);
  }

  // Every file of both systems, with its contents.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const char* drive : {"c/db", "u/db"}) {
      for (auto& e : std::filesystem::recursive_directory_iterator(dir / drive)) {
        if (e.is_regular_file() && e.path().filename() != "PELMORA.LOG") {
          out[e.path().string()] = test::read_file(e.path().string());
        }
      }
    }
    return out;
  }

  int run(const std::vector<std::string>& args, std::string* err = nullptr) {
    return test::run_pelmora(dir.path(), args, env, nullptr, err);
  }
  std::string log() const { return test::read_file(dir / "c/db/PELMORA.LOG"); }
};

// A one-letter typo (O for 0) in ADDRESS or UPLINK: the address parsed as far as it goes is
// another node's, whose mail the function would move. It ends before it touches a file.
TEST(ConfigRun, AnAddressThatDoesNotParseWholeIsNeverUsed) {
  struct Case {
    const char* function;
    const char* address;
    const char* uplink;
    std::string line;
  } cases[] = {
      {"GETMAIL", "2:248O/10", "2:248/1",
       "PELMORA.CFG line 3: ADDRESS 2:248O/10 is not a node address"},
      {"PUTMAIL", "2:2480/10", "2:248O/1",
       "PELMORA.CFG line 2: UPLINK 2:248O/1 is not a node address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    TwoSystems s;
    s.config(c.address, c.uplink);
    const auto before = s.files();
    std::string err;
    EXPECT_EQ(s.run({c.function}, &err), 3);
    // One line for one problem, on the run that compiled the text as on every later one.
    EXPECT_EQ(err, "pelmora: " + c.line + "\n");
    EXPECT_EQ(s.run({c.function}, &err), 3);
    EXPECT_EQ(err, "pelmora: " + c.line + "\n");
    EXPECT_EQ(s.files(), before);
    const std::string log = s.log();
    EXPECT_NE(log.find("User activated function " + std::string(c.function) + "\r\n" +
                       log.substr(0, 16) + c.line + "\r\n"),
              std::string::npos)
        << log;
    // The PELMORA.PRM and the run lock as on any run.
    EXPECT_TRUE(test::exists(s.dir / "PELMORA.PRM"));
  }

  // The same tree with the address the typo stands for (the other node's): the mail moves, so
  // the tree above was one where it would have.
  TwoSystems s;
  s.config("2:248/10", "2:248/1");
  EXPECT_EQ(s.run({"GETMAIL"}), 0);
  EXPECT_FALSE(test::exists(s.dir / "u/db/queue/H-00206W.00A"));
  EXPECT_FALSE(test::exists(s.dir / "u/db/netmail/5.MSG"));

  // An address no function of the run needs does not stop it.
  TwoSystems t;
  t.config("2:2480/10", "2:248/1", "DOWNLINK 2:248O/3\n");
  EXPECT_EQ(t.run({"GETMAIL"}), 0);
}

// GETMAIL and PUTMAIL work only with D'Bridge on the other side of the exchange: without the
// keyword they log their three lines and fail, naming the keyword; nothing moves.
TEST(ConfigRun, AMailFunctionWithoutItsMailerFails) {
  struct Case {
    const char* function;
    const char* drop;
    std::string line;
  } cases[] = {
      {"GETMAIL", "U_MAILER DBRIDGE\n",
       "U_MAILER is not DBRIDGE: GETMAIL fetches only the mail that the uplink's D'Bridge queued "
       "(set U_MAILER DBRIDGE)"},
      {"PUTMAIL", "OWNMAILER DBRIDGE\n",
       "OWNMAILER is not DBRIDGE: PUTMAIL hands over only the mail of this system's D'Bridge (set "
       "OWNMAILER DBRIDGE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    TwoSystems s;
    s.config("2:248/10", "2:248/1");
    std::string cfg = test::read_file(s.dir / "PELMORA.CFG");
    cfg.erase(cfg.find(c.drop), std::string(c.drop).size());
    test::write_file(s.dir / "PELMORA.CFG", cfg);
    const auto before = s.files();
    std::string err;
    EXPECT_EQ(s.run({c.function}, &err), 3);
    EXPECT_EQ(err, "pelmora: " + c.line + "\n");
    EXPECT_EQ(s.files(), before);
    const std::string log = s.log();
    EXPECT_NE(log.find(" function ... until now it is _not_ implemented !!\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(c.line + "\r\n"), std::string::npos) << log;
  }
}

// A directory a function needs that is missing or on a drive without a mapping, or a mail
// directory that is not set: exit 2 before the function starts, with the keyword and the path.
// The area tools keep exit 4 for the area file they cannot find, PURGELST too.
TEST(ConfigRun, ADirectoryAFunctionNeedsIsThere) {
  struct Case {
    const char* function;
    const char* drop;   // a line taken out of the configuration ("" for none)
    const char* extra;  // lines added
    int rc;
    std::string err;  // "" for none; DIR stands for the scratch directory
  } cases[] = {
      {"GETMAIL", "INMAIL C:\\DB\\INMAIL\n", "", 2,
       "INMAIL is not set: GETMAIL needs it (this system's directory for received mail)"},
      {"GETMAIL", "", "U_QUEUE U:\\DB\\NOQUEUE\n", 2,
       "PELMORA.CFG line 16: U_QUEUE U:\\DB\\NOQUEUE\\: the directory U:\\DB\\NOQUEUE\\ "
       "(DIR/u/db/NOQUEUE) does not exist"},
      {"PUTMAIL", "", "U_INMAIL X:\\INMAIL\n", 2,
       "PELMORA.CFG line 16: U_INMAIL X:\\INMAIL\\: drive X: is not mapped (set PELMORA_DRIVE_X)"},
      {"PUTMAIL", "QUEUE C:\\DB\\QUEUE\n", "", 2,
       "QUEUE is not set: PUTMAIL needs it (this system's queue directory)"},
      {"TICKCHK", "", "INBOUND C:\\DB\\NOIN\n", 2,
       "PELMORA.CFG line 16: INBOUND C:\\DB\\NOIN\\: the directory C:\\DB\\NOIN\\ "
       "(DIR/c/db/NOIN) does not exist"},
      {"TICKFIX", "", "NETMAIL Y:\\NETMAIL\n", 2,
       "PELMORA.CFG line 16: NETMAIL Y:\\NETMAIL\\: drive Y: is not mapped (set "
       "PELMORA_DRIVE_Y)"},
      {"TICKFIX", "", "RESCANFILE C:\\NODIR\\RESCAN.NOW\n", 2,
       "PELMORA.CFG line 16: RESCANFILE C:\\NODIR\\RESCAN.NOW: the directory C:\\NODIR\\ "
       "(DIR/c/NODIR) does not exist"},
      // The area file is looked for before the list's path.
      {"ECHOLIST", "", "ECHOLIST C:\\NODIR\\ECHO.LST\n", 4, "DBRIDGE.ADF not found: DBRIDGE.ADF"},
      {"CHKAREAS", "", "MAILERDIR C:\\DB\n", 4,
       "DBRIDGE.ADF not found: C:\\DB\\DBRIDGE.ADF (DIR/c/db/DBRIDGE.ADF)"},
      {"AREASBBS", "", "MAILERDIR C:\\NODB\n", 4,
       "DBRIDGE.ADF not found: C:\\NODB\\DBRIDGE.ADF (DIR/c/NODB/DBRIDGE.ADF)"},
      {"PURGELST", "", "MAILERDIR C:\\NODB\nPURGELIST C:\\NODIR\\P.LST\n", 4,
       "DBRIDGE.ADF not found: C:\\NODB\\DBRIDGE.ADF (DIR/c/NODB/DBRIDGE.ADF)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.drop + c.extra);
    TwoSystems s;
    s.config("2:248/10", "2:248/1", c.extra);
    std::string cfg = test::read_file(s.dir / "PELMORA.CFG");
    if (*c.drop != '\0') cfg.erase(cfg.find(c.drop), std::string(c.drop).size());
    test::write_file(s.dir / "PELMORA.CFG", cfg);
    const auto before = s.files();
    std::string err;
    EXPECT_EQ(s.run({c.function}, &err), c.rc);
    std::string want = c.err;
    if (size_t at = want.find("DIR/"); at != std::string::npos) {
      want.replace(at, 3, s.dir.path());
    }
    EXPECT_EQ(err, want.empty() ? "" : "pelmora: " + want + "\n");
    EXPECT_EQ(s.files(), before);
    if (!want.empty()) {
      EXPECT_NE(s.log().find(want + "\r\n"), std::string::npos) << s.log();
    }
  }

  // PURGELST without a list named says so by the keyword.
  TwoSystems s;
  s.config("2:248/10", "2:248/1");
  test::write_file(s.dir / "DBRIDGE.ADF", "");
  EXPECT_EQ(s.run({"PURGELST"}), 0);
  EXPECT_NE(s.log().find("PURGELIST is not set: no purge list written\r\n"), std::string::npos)
      << s.log();
  EXPECT_EQ(s.log().find("Cannot create"), std::string::npos) << s.log();
}

// After a restore (cp -p, rsync -a, tar) PELMORA.CFG can be older than a PELMORA.PRM that says
// something else: the run uses the text and rewrites the precompiled file.
TEST(ConfigRun, AStalePrecompiledFileIsNeverUsed) {
  TwoSystems s;
  s.config("2:248/20", "2:248/1");
  ASSERT_EQ(s.run({"GETMAIL"}), 0);  // PELMORA.PRM for 2:248/20
  const std::string old_prm = test::read_file(s.dir / "PELMORA.PRM");
  s.config("2:248/10", "2:248/1");
  test::set_mtime(s.dir / "PELMORA.CFG", 1000000000);  // restored: years older than the PRM
  std::remove((s.dir / "c/db/PELMORA.LOG").c_str());
  std::string err;
  EXPECT_EQ(s.run({"GETMAIL"}, &err), 0) << err;
  EXPECT_NE(s.log().find("Searching packets for 2:248/10.0\r\n"), std::string::npos) << s.log();
  EXPECT_FALSE(test::exists(s.dir / "u/db/queue/H-00206W.00A")) << s.log();
  const std::string new_prm = test::read_file(s.dir / "PELMORA.PRM");
  EXPECT_NE(new_prm, old_prm);
  EXPECT_EQ(new_prm.size(), 2066u);
  // The next run finds the same bytes and leaves the file alone.
  test::set_mtime(s.dir / "PELMORA.PRM", 1000000000);
  EXPECT_EQ(s.run({"GETMAIL"}), 0);
  EXPECT_EQ(std::filesystem::last_write_time(s.dir / "PELMORA.PRM"),
            std::filesystem::last_write_time(s.dir / "PELMORA.CFG"));
  EXPECT_EQ(test::read_file(s.dir / "PELMORA.PRM"), new_prm);
}

// A PELMORA.PRM that cannot be written names whose it is and as whom the run works.
TEST(ConfigRun, AStateFileThatCannotBeWrittenNamesItsOwner) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TwoSystems s;
  s.config("2:248/20", "2:248/1");
  ASSERT_EQ(s.run({"TICKCHK"}), 0);
  s.config("2:248/10", "2:248/1");
  const std::string before = test::read_file(s.dir / "PELMORA.PRM");
  std::string err;
  EXPECT_EQ(test::run_program(
                "/usr/bin/strace", s.dir.path(),
                {"-f", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                 "inject=rename,renameat,renameat2:error=EACCES:when=1", PELMORA_BIN, "TICKCHK"},
                under_strace(s.env), nullptr, &err),
            2);
  const std::string me = getpwuid(geteuid())->pw_name;
  EXPECT_EQ(err, "pelmora: Cannot write PELMORA.PRM: Permission denied; it belongs to " + me +
                     ", this run is " + me + "\n");
  EXPECT_TRUE(test::read_file(s.dir / "PELMORA.PRM") == before);
}

// --check: a configuration directory the run cannot write is an error, whatever the functions
// (here every check of a directory's permissions is refused, as for a user who may not write).
TEST(ConfigRun, CheckNamesAConfigurationDirectoryTheRunCannotWrite) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TwoSystems s;
  s.config("2:248/10", "2:248/1");
  std::string out;
  EXPECT_EQ(
      test::run_program("/usr/bin/strace", s.dir.path(),
                        {"-f", "-o", "/dev/null", "-e", "trace=access,faccessat,faccessat2", "-e",
                         "inject=access,faccessat,faccessat2:error=EACCES", PELMORA_BIN, "--check"},
                        under_strace(s.env), &out),
      1);
  const std::string me = getpwuid(geteuid())->pw_name;
  EXPECT_EQ(out.rfind("error: The configuration directory " + s.dir.path() +
                          " is not writable for " + me + " (it belongs to " + me +
                          "): PELMORA.PRM, the run lock PELMORA.LCK and the journal .PELMORA.JNL "
                          "are written there\n",
                      0),
            0u)
      << out;
  // What the functions need of their directories is a warning when none is named.
  EXPECT_NE(out.find("warning: PELMORA.CFG line 6: INMAIL C:\\DB\\INMAIL\\: the directory "
                     "C:\\DB\\INMAIL\\ (" +
                     s.dir / "c/db/inmail) is not writable for " + me + "\n"),
            std::string::npos)
      << out;
}

// -c DIR / --config DIR names the configuration directory and wins over PELMORA_DIR; options
// come before the function word, and what follows it is not an option.
TEST(ConfigRun, TheConfigurationDirectoryOnTheCommandLine) {
  TwoSystems s;
  s.config("2:248/10", "2:248/1");
  test::make_dirs(s.dir / "etc");
  std::rename((s.dir / "PELMORA.CFG").c_str(), (s.dir / "etc/PELMORA.CFG").c_str());
  test::make_dirs(s.dir / "run");
  std::map<std::string, std::string> env = s.env;
  env["PELMORA_DIR"] = s.dir / "elsewhere";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", s.dir / "etc", "TICKCHK"},
        {"--config", s.dir / "etc", "TICKCHK"},
        {"--config=" + s.dir / "etc", "TICKCHK"}}) {
    SCOPED_TRACE(args[0]);
    std::remove((s.dir / "etc/PELMORA.PRM").c_str());
    std::string err;
    EXPECT_EQ(test::run_pelmora(s.dir / "run", args, env, nullptr, &err), 0) << err;
    EXPECT_TRUE(test::exists(s.dir / "etc/PELMORA.PRM"));
    EXPECT_TRUE(test::exists(s.dir / "etc/PELMORA.LCK"));
  }
  std::string out, err;
  EXPECT_EQ(
      test::run_program(PELMORA_BIN, s.dir / "run", {"-c", s.dir / "etc", "--check"}, env, &out),
      0);
  // The file is named as the system names paths, after the directory as it was given.
#ifdef _WIN32
  const std::string shown = s.dir / "etc\\PELMORA.CFG";
#else
  const std::string shown = s.dir / "etc/PELMORA.CFG";
#endif
  EXPECT_NE(out.find("Configuration " + shown + "\n"), std::string::npos) << out;

  // After the function word an option is only an argument of the function; before it, an
  // unknown one is refused.
  EXPECT_EQ(test::run_pelmora(s.dir / "run", {"TICKCHK", "-c", s.dir / "etc"}, env, nullptr, &err),
            1);
  EXPECT_EQ(err.rfind("pelmora: No configuration files found in " + s.dir / "elsewhere", 0), 0u)
      << err;
  EXPECT_EQ(test::run_pelmora(s.dir / "run", {"-x", "TICKCHK"}, env, nullptr, &err), 1);
  EXPECT_EQ(err, "pelmora: Unknown option -x (see pelmora --help)\n");
  EXPECT_EQ(test::run_pelmora(s.dir / "run", {"-c"}, env, nullptr, &err), 1);
  EXPECT_EQ(err, "pelmora: The option -c needs a directory (see pelmora --help)\n");
  EXPECT_FALSE(test::exists(s.dir / "elsewhere"));
  EXPECT_FALSE(test::exists(s.dir / "run/PELMORA.LCK"));
}

}  // namespace
