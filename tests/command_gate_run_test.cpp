// End-to-end runs of the built program on the sample system: what a command line or a command
// file must hold to run a function, failures that must reach the exit code, values of the
// configuration that the record cannot hold, and --check saying beforehand what a run refuses.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

class CommandGate : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* drive : {"c", "u"}) {
      for (const char* sub : {"in", "inmail", "netmail", "outbound", "queue"}) {
        test::make_dirs(dir / (std::string(drive) + "/db/" + sub));
      }
    }
    config("");
  }

  // The sample configuration, with `change` lines appended (a later keyword overrides).
  void config(const std::string& change, const std::string& before = "") {
    const std::string cfg =
        test::read_file(std::string(PELMORA_SOURCE_DIR) + "/examples/system/PELMORA.CFG");
    test::write_file(dir / "PELMORA.CFG", before + cfg + "\n" + change);
  }

  // The number of the last line of PELMORA.CFG that begins with `start`.
  int line_of(const std::string& start) const {
    std::istringstream in(test::read_file(dir / "PELMORA.CFG"));
    std::string line;
    int n = 0, found = 0;
    while (std::getline(in, line)) {
      ++n;
      if (line.rfind(start, 0) == 0) found = n;
    }
    return found;
  }

  void build_sample() {
    ASSERT_EQ(
        test::run_program(PELMORA_ADF_BIN, dir.path(),
                          {"build", std::string(PELMORA_SOURCE_DIR) + "/examples/dbridge-adf.txt",
                           "c/db/DBRIDGE.ADF"}),
        0);
  }

  int run(const std::vector<std::string>& args, std::string* err = nullptr,
          std::string* dump = nullptr, std::map<std::string, std::string> extra = {}) {
    extra.emplace("PELMORA_DRIVE_C", dir / "c");
    extra.emplace("PELMORA_DRIVE_U", dir / "u");
    return test::run_pelmora(dir.path(), args, extra, dump, err);
  }

  // pelmora --check with the words: its exit code, its output in *out.
  int check(const std::vector<std::string>& words, std::string* out) {
    std::vector<std::string> args{"--check"};
    args.insert(args.end(), words.begin(), words.end());
    return test::run_program(PELMORA_BIN, dir.path(), args,
                             {{"PELMORA_DRIVE_C", dir / "c"}, {"PELMORA_DRIVE_U", dir / "u"}}, out);
  }

  std::string log() const { return test::read_file(dir / "c/db/PELMORA.LOG"); }

  test::ScratchDir dir;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A function word names its function only whole: a word inside a longer one, or other words after
// it, run nothing and end with exit 1, on the command line and in a command file; --check says so
// beforehand.
TEST_F(CommandGate, OnlyWholeFunctionWordsRun) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // on standard error
  } cases[] = {
      {{"NOPUTMAIL"}, "NOPUTMAIL is not a function word (did you mean PUTMAIL?)"},
      {{"AREASBBS", "extra", "junk"},
       "AREASBBS extra junk is not a function word (did you mean "
       "AREASBBS?)"},
      {{"GETMAIL", "-x"}, "GETMAIL -x is not a function word (did you mean GETMAIL?)"},
      {{"@OFF.CMD"},
       "Line 2 of the command file OFF.CMD: old-PUTMAIL-disabled is not a "
       "function word (did you mean PUTMAIL?)"},
  };
  test::write_file(dir / "OFF.CMD", "% mail is moved by hand this week\nold-PUTMAIL-disabled\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::remove((dir / "c/db/PELMORA.LOG").c_str());
    std::string err;
    EXPECT_EQ(run(c.args, &err), 1);
    EXPECT_EQ(err, "pelmora: " + c.line + "\n");
    EXPECT_FALSE(contains(log(), "User activated function")) << log();
    EXPECT_TRUE(contains(log(), " " + c.line + "\r\n")) << log();
  }

  // The forms that do run: any case, a function's own switch, trailing blanks; a long comment
  // stays one comment.
  test::write_file(dir / "OK.CMD", "getmail \t\r\n%" + std::string(200, '-') +
                                       " PUTMAIL\nTICKCHK /u  \nAREASBBS Q\n");
  std::remove((dir / "c/db/PELMORA.LOG").c_str());
  std::string err;
  run({"@OK.CMD"}, &err);
  EXPECT_TRUE(contains(log(), "User activated function GETMAIL")) << log();
  EXPECT_TRUE(contains(log(), "User activated function TICKCHK")) << log();
  EXPECT_TRUE(contains(log(), "User activated function AREASBBS")) << log();
  EXPECT_FALSE(contains(log(), "User activated function PUTMAIL")) << log();
  EXPECT_FALSE(contains(err, "not a function word")) << err;

  // --check names every such line of a command file, and a word given to it.
  test::write_file(dir / "ALL.CMD",
                   "GETMAIL\nold-PUTMAIL-disabled\nAREASBBS extra\n\nTICKCHK /U\n");
  std::string out;
  EXPECT_EQ(check({"@ALL.CMD", "NOPUTMAIL"}, &out), 1);
  for (const char* line :
       {"error: Line 2 of the command file ALL.CMD: old-PUTMAIL-disabled is not a function word "
        "(did you mean PUTMAIL?)\n",
        "error: Line 3 of the command file ALL.CMD: AREASBBS extra is not a function word (did "
        "you mean AREASBBS?)\n",
        "error: Line 4 of the command file ALL.CMD names no function: \"\"\n",
        "error: NOPUTMAIL is not a function word (did you mean PUTMAIL?)\n"}) {
    EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
  }
  EXPECT_TRUE(contains(out, "Checked for TICKCHK, GETMAIL\n")) << out;
  build_sample();
  EXPECT_EQ(check({"AREASBBS", "/Q", "TICKCHK", "-U"}, &out), 0) << out;
}

// PURGELST reports its failures as failures (exit code and standard error) and still lets the
// functions after it in a command file run.
TEST_F(CommandGate, PurgelstFailuresReachTheExitCode) {
  test::write_file(dir / "NIGHT.CMD", "PURGELST\nTICKCHK\n");
  std::string err;
  EXPECT_EQ(run({"PURGELST"}, &err), 4);
  EXPECT_TRUE(err.starts_with("pelmora: DBRIDGE.ADF not found: C:\\DB\\DBRIDGE.ADF")) << err;
  std::remove((dir / "c/db/PELMORA.LOG").c_str());
  EXPECT_EQ(run({"@NIGHT.CMD"}, &err), 4);
  EXPECT_TRUE(err.starts_with("pelmora: DBRIDGE.ADF not found: C:\\DB\\DBRIDGE.ADF")) << err;
  EXPECT_TRUE(contains(log(), "User activated function TICKCHK")) << log();

  build_sample();
  config("PURGELIST C:\\NODIR\\PURGE.LST\n");
  std::remove((dir / "c/db/PELMORA.LOG").c_str());
  EXPECT_EQ(run({"@NIGHT.CMD"}, &err), 2);
  EXPECT_TRUE(contains(err, "PURGELIST C:\\NODIR\\PURGE.LST: the directory")) << err;
  EXPECT_TRUE(contains(log(), "User activated function TICKCHK")) << log();

  if (geteuid() != 0) {  // root writes anywhere
    test::make_dirs(dir / "c/ro");
    config("PURGELIST C:\\RO\\PURGE.LST\n");
    chmod((dir / "c/ro").c_str(), 0555);
    EXPECT_EQ(run({"PURGELST"}, &err), 2);
    EXPECT_TRUE(contains(err, "C:\\RO\\PURGE.LST")) << err;
    chmod((dir / "c/ro").c_str(), 0755);
    EXPECT_FALSE(test::exists(dir / "c/ro/PURGE.LST"));
  }
}

// For every exit code a function can end with before it does any work, a configuration that
// causes it makes --check FUNCTION fail with the same cause.
TEST_F(CommandGate, CheckPredictsTheRun) {
  const std::string long_dir = "C:\\" + std::string(348, 'D') + "\\";
  struct Case {
    const char* word;
    std::string change;  // lines appended to the sample configuration
    bool area_file;      // DBRIDGE.ADF is there
    int code;            // of the run
    std::string cause;   // in the run's line and in an error of the check
  } cases[] = {
      {"AREASBBS", "", false, 4, "DBRIDGE.ADF not found: C:\\DB\\DBRIDGE.ADF"},
      {"CHKAREAS", "", false, 4, "DBRIDGE.ADF not found: C:\\DB\\DBRIDGE.ADF"},
      {"ECHOLIST", "", false, 4, "DBRIDGE.ADF not found: C:\\DB\\DBRIDGE.ADF"},
      {"MAKEPT", "", false, 4, "DBRIDGE.ADF not found: C:\\DB\\DBRIDGE.ADF"},
      {"PURGELST", "", false, 4, "DBRIDGE.ADF not found: C:\\DB\\DBRIDGE.ADF"},
      {"ECHOLIST", "ECHOLIST C:\\NODIR\\ECHO.LST\n", true, 2, "C:\\NODIR"},
      {"CHKAREAS", "CHECKLIST Q:\\AREAS.CHK\n", true, 2, "drive Q: is not mapped"},
      {"AREASBBS", "MAILERDIR Q:\\DB\n", true, 2, "drive Q: is not mapped"},
      {"TICKFIX", "INBOUND C:\\NODIR\n", true, 2, "C:\\NODIR"},
      {"TICKCHK", "INBOUND C:\\NODIR\n", true, 2, "C:\\NODIR"},
      {"GETMAIL", "ADDRESS 1:100/200\n", true, 3, "1:100/200"},
      {"PUTMAIL", "U_INMAIL C:\\DB\\INMAIL\n", true, 3, "U_INMAIL"},
      {"PUTMAIL", "QUEUE Q:\\QUEUE\n", true, 2, "drive Q: is not mapped"},
      {"GETMAIL", "UPLINK 1:100/2OO\n", true, 3, "UPLINK 1:100/2OO is not a node address"},
      {"GETMAIL", "U_MAILER NONE\n", true, 3, "U_MAILER is not DBRIDGE"},
      {"PUTMAIL", "ADDRESS 1:100/2x1\n", true, 3, "ADDRESS 1:100/2X1 is not a node address"},
      {"ECHOLIST", "ECHOSEC 70000\n", true, 3, "ECHOSEC 70000 is out of range"},
      {"AREASBBS", "MAILERDIR " + long_dir + "\n", true, 3, "MAILERDIR is 352 characters"},
      {"GETMAIL", "LOGFILE " + long_dir + "P.LOG\n", true, 3, "LOGFILE is 357 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " with " + c.change.substr(0, 40));
    config(c.change);
    std::remove((dir / "c/db/DBRIDGE.ADF").c_str());
    if (c.area_file) build_sample();
    std::string err, out;
    EXPECT_EQ(run({c.word}, &err), c.code);
    EXPECT_TRUE(contains(err, c.cause)) << err;
    EXPECT_EQ(check({c.word}, &out), 1) << out;
    // The cause as an error, not only a warning.
    bool named = false;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
      named |= line.starts_with("error: ") && contains(line, c.cause);
    EXPECT_TRUE(named) << out;
  }

  if (geteuid() != 0) {
    // Output lists that exist read-only are never replaced.
    config("");
    build_sample();
    for (const auto& [word, name] :
         {std::pair<const char*, const char*>{"AREASBBS", "AREAS.BBS"}, {"ECHOLIST", "ECHO.LST"}}) {
      SCOPED_TRACE(word);
      test::write_file(dir / (std::string("c/db/") + name), "old\r\n");
      chmod((dir / (std::string("c/db/") + name)).c_str(), 0444);
      std::string err, out;
      EXPECT_EQ(run({word}, &err), 2);
      EXPECT_TRUE(contains(err, std::string("C:\\DB\\") + name)) << err;
      EXPECT_EQ(check({word}, &out), 1);
      const size_t at = out.find(std::string("he file C:\\DB\\") + name);
      ASSERT_NE(at, std::string::npos) << out;
      EXPECT_TRUE(contains(out.substr(at, out.find('\n', at) - at), " is not writable for "))
          << out;
      chmod((dir / (std::string("c/db/") + name)).c_str(), 0644);
    }
    // A configuration directory the run cannot write: the run lock cannot be made.
    config("");
    build_sample();
    chmod(dir.path().c_str(), 0555);
    std::string err, out;
    EXPECT_EQ(run({"CHKAREAS"}, &err), 2);
    EXPECT_EQ(check({"CHKAREAS"}, &out), 1);
    chmod(dir.path().c_str(), 0755);
    EXPECT_TRUE(contains(err, dir.path())) << err;
    EXPECT_TRUE(contains(out, "error: The configuration directory " + dir.path() +
                                  " is not "
                                  "writable"))
        << out;
  }
}

// Values the record cannot hold are never cut or wrapped: an error of --check and of every
// function that reads them, and nothing else; an 11th DOWNLINK is said on every MAKEPT run.
TEST_F(CommandGate, ValuesTheRecordCannotHold) {
  build_sample();
  const std::string long_dir = "C:\\" + std::string(348, 'D') + "\\";
  config("MAILERDIR " + long_dir + "\n");
  const std::string line = "PELMORA.CFG line " + std::to_string(line_of("MAILERDIR " + long_dir)) +
                           ": MAILERDIR is 352 characters with its closing backslash; at most 79 "
                           "fit: map a drive letter to the directory (PELMORA_DRIVE_X on Linux, "
                           "subst or a share on Windows)";
  std::string out, err;
  EXPECT_EQ(check({}, &out), 1);
  EXPECT_TRUE(contains(out, "error: " + line + "\n")) << out;
  EXPECT_FALSE(contains(out, "unknown keyword")) << out;
  const std::string areas = test::read_file(dir / "c/db/AREAS.BBS");
  for (int i = 0; i < 2; ++i) {  // the run that rewrites PELMORA.PRM and the next
    EXPECT_EQ(run({"AREASBBS"}, &err), 3);
    EXPECT_EQ(err, "pelmora: " + line + "\n");
  }
  EXPECT_EQ(test::read_file(dir / "c/db/AREAS.BBS"), areas);
  EXPECT_EQ(run({"TICKCHK"}, &err), 0);  // it does not read MAILERDIR
  EXPECT_EQ(err, "");

  config("ECHOSEC 70000\n");
  EXPECT_EQ(check({}, &out), 1);
  EXPECT_TRUE(contains(out, "error: PELMORA.CFG line " + std::to_string(line_of("ECHOSEC 70000")) +
                                ": ECHOSEC 70000 is out of range: a number from 0 to 65535 fits\n"))
      << out;
  EXPECT_EQ(run({"ECHOLIST"}, &err), 3);
  EXPECT_FALSE(test::exists(dir / "c/db/ECHO.LST"));

  // Eleven downlinks: the last is left out, said by --check and by every MAKEPT run.
  std::string downlinks;
  for (int n = 210; n <= 218; ++n) downlinks += "DOWNLINK 1:100/" + std::to_string(n) + "\n";
  config(downlinks);
  const std::string left_out = "PELMORA.CFG line " + std::to_string(line_of("DOWNLINK 1:100/218")) +
                               ": DOWNLINK 1:100/218 is left out: only 10 DOWNLINK lines are kept";
  EXPECT_EQ(check({"MAKEPT"}, &out), 0);
  EXPECT_TRUE(contains(out, "warning: " + left_out + "\n")) << out;
  for (int i = 0; i < 2; ++i) {
    std::remove((dir / "c/db/PELMORA.LOG").c_str());
    EXPECT_EQ(run({"MAKEPT"}, &err), 0);
    EXPECT_EQ(err, "pelmora: " + left_out + "\n");
    EXPECT_TRUE(contains(log(), " " + left_out + "\r\n")) << log();
  }

  // A blank DOWNLINK line is one problem, said once.
  config("DOWNLINK \n");
  EXPECT_EQ(run({"MAKEPT"}, &err), 3);
  EXPECT_EQ(err, "pelmora: PELMORA.CFG line " + std::to_string(line_of("DOWNLINK ")) +
                     ": DOWNLINK has no address\n");
}

// A UTF-8 byte-order mark before the first line of PELMORA.CFG or of a command file is skipped;
// --check warns of it.
TEST_F(CommandGate, ByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  test::write_file(dir / "PELMORA.CFG", bom + "ADDRESS 1:100/201\n" +
                                            test::read_file(std::string(PELMORA_SOURCE_DIR) +
                                                            "/examples/system/PELMORA.CFG"));
  // The sample's own ADDRESS line comes later: make the first line the only one.
  std::string cfg = test::read_file(dir / "PELMORA.CFG");
  const size_t second = cfg.find("\nADDRESS ");
  ASSERT_NE(second, std::string::npos);
  cfg.replace(second + 1, 8, "%DDRESS ");
  test::write_file(dir / "PELMORA.CFG", cfg);
  test::write_file(dir / "MAIL.CMD", bom + "GETMAIL\n");
  std::string out, err;
  EXPECT_EQ(check({"@MAIL.CMD"}, &out), 0) << out;
  EXPECT_TRUE(contains(out, "warning: PELMORA.CFG begins with a UTF-8 byte-order mark")) << out;
  EXPECT_TRUE(contains(out,
                       "warning: The command file MAIL.CMD begins with a UTF-8 byte-order "
                       "mark"))
      << out;
  EXPECT_FALSE(contains(out, "unknown keyword")) << out;
  EXPECT_EQ(run({"@MAIL.CMD"}, &err), 0) << err;
  EXPECT_TRUE(contains(log(), "User activated function GETMAIL")) << log();
}

// The area tools look for DBRIDGE.ADF before their list's path: 4 without it, whatever the path.
TEST_F(CommandGate, AreaFileComesBeforeTheList) {
  for (const char* list : {"ECHOLIST", "CHECKLIST"}) {
    for (const std::string& path :
         {std::string("C:\\NODIR\\L.LST"), std::string("Q:\\L.LST"), std::string("")}) {
      config(std::string(list) + " " + path + "\n");
      if (path.empty()) {
        // Not set at all.
        std::string cfg = test::read_file(dir / "PELMORA.CFG");
        size_t at;
        while ((at = cfg.find(std::string("\n") + list + " ")) != std::string::npos) {
          cfg.replace(at + 1, 1, "%");
        }
        test::write_file(dir / "PELMORA.CFG", cfg);
      }
      const char* word = std::string(list) == "ECHOLIST" ? "ECHOLIST" : "CHKAREAS";
      SCOPED_TRACE(std::string(word) + " " + path);
      std::string err;
      EXPECT_EQ(run({word}, &err), 4);
      EXPECT_TRUE(err.starts_with("pelmora: DBRIDGE.ADF not found: C:\\DB\\DBRIDGE.ADF")) << err;
    }
  }
}

// The screen tells the configuration's story in order: reading, compiling, then why it stopped.
TEST_F(CommandGate, PointUplinkIsToldInOrder) {
  config("UPLINK 9:999/99.1\n");
  std::string err, dump;
  EXPECT_EQ(run({"-v", "GETMAIL"}, &err, &dump), 3);
  for (const std::string* text : {&dump, &err}) {
    const size_t reading = text->find("Reading configuration from textfile");
    const size_t compiling = text->find("Compiling configuration");
    const size_t reason = text->find("The uplink address is a point");
    EXPECT_NE(reading, std::string::npos) << *text;
    EXPECT_LT(reading, compiling) << *text;
    EXPECT_LT(compiling, reason) << *text;
    EXPECT_NE(reason, std::string::npos) << *text;
  }
}

}  // namespace
