// The area tools run as the sysop runs them: the built pelmora on the sample configuration, with
// an area file made by pelmora-adf from the sample text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "adf_fixture.h"
#include "test_util.h"

namespace {

class AdfEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_dirs(dir_ / "c/db");
    config("");
  }

  // The sample configuration, with `change` lines appended (a later keyword overrides).
  void config(const std::string& change) {
    std::string cfg =
        test::read_file(std::string(PELMORA_SOURCE_DIR) + "/examples/system/PELMORA.CFG");
    test::write_file(dir_ / "PELMORA.CFG", cfg + "\n" + change);
    std::remove((dir_ / "PELMORA.PRM").c_str());  // compiled again from the new text
  }

  // The number of the line of PELMORA.CFG that begins with `start` (the last such line).
  int line_of(const std::string& start) const {
    std::istringstream in(test::read_file(dir_ / "PELMORA.CFG"));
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
        test::run_program(PELMORA_ADF_BIN, dir_.path(),
                          {"build", std::string(PELMORA_SOURCE_DIR) + "/examples/dbridge-adf.txt",
                           "c/db/DBRIDGE.ADF"}),
        0);
  }

  int run(const std::vector<std::string>& args, std::string* dump = nullptr,
          std::string* err = nullptr) {
    return test::run_pelmora(dir_.path(), args, {{"PELMORA_DRIVE_C", dir_ / "c"}}, dump, err);
  }

  // Runs a function that must fail: its exit code, the one line on standard error, and the same
  // line once in the log.
  void expect_failure(const char* word, int code, const std::string& line) {
    SCOPED_TRACE(word);
    std::remove((dir_ / "c/db/PELMORA.LOG").c_str());
    std::string err;
    EXPECT_EQ(run({word}, nullptr, &err), code);
    EXPECT_EQ(err, "pelmora: " + line + "\n");
    const std::string log = db("PELMORA.LOG");
    const size_t at = log.find(" " + line + "\r\n");
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(" " + line + "\r\n", at + 1), std::string::npos) << "logged twice\n" << log;
  }

  // A tool that goes on: exit 0, nothing on standard error.
  void expect_quiet(const char* word) {
    SCOPED_TRACE(word);
    std::string err;
    EXPECT_EQ(run({word}, nullptr, &err), 0);
    EXPECT_EQ(err, "");
  }

  std::string db(const std::string& name) const { return test::read_file(dir_ / ("c/db/" + name)); }

  test::ScratchDir dir_;
};

TEST_F(AdfEndToEnd, SampleSystem) {
  build_sample();
  std::string dump;
  ASSERT_EQ(run({"AREASBBS"}, &dump), 0);
  EXPECT_NE(db("AREAS.BBS").find("\r\n2    SYSOP_CHAT        1:100/200\r\n"), std::string::npos);
  EXPECT_NE(db("AREAS.BBS").find("\r\nP    AUTO_PASS         1:100/200\r\n"), std::string::npos);
  // The function window on the final screen: progress line and counters.
  EXPECT_NE(dump.find("     Reading D'Bridge area   13 of   13     "), std::string::npos) << dump;
  EXPECT_NE(dump.find("     QBBS-style  :     7"), std::string::npos) << dump;

  ASSERT_EQ(run({"AREASBBS", "/q"}), 0);
  EXPECT_EQ(db("AREAS.BBS").find("FIDO-style"), std::string::npos);

  ASSERT_EQ(run({"CHKAREAS"}), 0);
  EXPECT_NE(db("AREAS.CHK").find("        2  SYSOP\r\n        2  SYSOP_CHAT\r\n;\r\n"),
            std::string::npos);
  ASSERT_EQ(run({"PURGELST"}), 0);
  EXPECT_TRUE(db("PURGE.LST").starts_with("#1 -Days 30 -Msgs 200    ;NET_100\r\n"));
  ASSERT_EQ(run({"ECHOLIST"}), 0);
  EXPECT_TRUE(db("ECHO.LST").starts_with("Default origin ! JOE SYSOP\r\n"));
  EXPECT_EQ(db("ECHO.LST").find("ADS ,"), std::string::npos);

  const std::string before = db("DBRIDGE.ADF");
  ASSERT_EQ(run({"MAKEPT"}), 0);
  const std::string after = db("DBRIDGE.ADF");
  EXPECT_EQ(after.size(), before.size());
  EXPECT_NE(after, before);
  ASSERT_EQ(run({"MAKEPT"}), 0);
  EXPECT_EQ(db("DBRIDGE.ADF"), after);
  EXPECT_NE(db("PELMORA.LOG").find("  3 Echomail area(s) changed to passthru\r\n"),
            std::string::npos);
  EXPECT_NE(db("PELMORA.LOG").find("  0 Echomail area(s) changed to passthru\r\n"),
            std::string::npos);
}

TEST_F(AdfEndToEnd, ExitCodes) {
  // No area file: 4, PURGELST too.
  for (const char* word : {"AREASBBS", "CHKAREAS", "ECHOLIST", "MAKEPT", "PURGELST"}) {
    EXPECT_EQ(run({word}), 4) << word;
  }
  EXPECT_FALSE(test::exists(dir_ / "c/db/PURGE.LST"));

  // Lists that cannot be created: 2.
  build_sample();
  config(
      "CHECKLIST C:\\NODIR\\AREAS.CHK\nECHOLIST C:\\NODIR\\ECHO.LST\nPURGELIST C:\\NODIR\\P.LST\n");
  EXPECT_EQ(run({"CHKAREAS"}), 2);
  EXPECT_EQ(run({"ECHOLIST"}), 2);
  EXPECT_EQ(run({"PURGELST"}), 2);
  test::make_dirs(dir_ / "c/db/AREAS.BBS");
  EXPECT_EQ(run({"AREASBBS"}), 2);
}

TEST_F(AdfEndToEnd, MakePtUnderAHeldLockChangesNothingAndFails) {
  build_sample();
  const std::string before = db("DBRIDGE.ADF");
  int fd = ::open((dir_ / "c/db/DBRIDGE.ADF").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // another program has the file
  EXPECT_EQ(run({"MAKEPT"}), 2);
  // A list tool started while MAKEPT holds the file keeps the old list.
  test::write_file(dir_ / "c/db/AREAS.BBS", "old list\r\n");
  EXPECT_EQ(run({"AREASBBS"}), 2);
  EXPECT_EQ(db("AREAS.BBS"), "old list\r\n");
  ::close(fd);
  EXPECT_EQ(db("DBRIDGE.ADF"), before);
  EXPECT_EQ(db("PELMORA.LOG").find("changed to passthru"), std::string::npos);
  EXPECT_NE(db("PELMORA.LOG").find("in use by another program (locked); nothing changed"),
            std::string::npos);
  EXPECT_NE(db("PELMORA.LOG").find("in use by another program (locked); AREAS.BBS not changed"),
            std::string::npos);

  // A read-only area file cannot be opened for update: a failure, nothing changed.
  ASSERT_EQ(::chmod((dir_ / "c/db/DBRIDGE.ADF").c_str(), 0444), 0);
  EXPECT_EQ(run({"MAKEPT"}), 2);
  EXPECT_EQ(db("DBRIDGE.ADF"), before);
  EXPECT_NE(db("PELMORA.LOG").find("Permission denied; nothing changed"), std::string::npos);
}

// A DOWNLINK that does not parse whole would go into every converted area's forward list:
// MAKEPT ends before it changes a record. Without AUTOFORWARD it does not need the downlinks.
TEST_F(AdfEndToEnd, MakePtRefusesADownlinkThatDoesNotParseWhole) {
  build_sample();
  const std::string before = db("DBRIDGE.ADF");
  config("DOWNLINK 1:100/2O4\n");
  const std::string line = "PELMORA.CFG line " + std::to_string(line_of("DOWNLINK 1:100/2O4")) +
                           ": DOWNLINK 1:100/2O4 is not a node address";
  std::string err;
  EXPECT_EQ(run({"MAKEPT"}, nullptr, &err), 3);
  EXPECT_EQ(err.substr(err.rfind("pelmora: ")), "pelmora: " + line + "\n");
  EXPECT_EQ(db("DBRIDGE.ADF"), before);
  EXPECT_FALSE(test::exists(dir_ / "c/db/DBRIDGE.PLB"));
  EXPECT_NE(db("PELMORA.LOG").find(line + "\r\n"), std::string::npos);
  // The area lists do not use the downlinks.
  EXPECT_EQ(run({"AREASBBS"}), 0);

  config("DOWNLINK 1:100/2O4\nAUTOFORWARD NO\n");
  EXPECT_EQ(run({"MAKEPT"}), 0);
  EXPECT_NE(db("DBRIDGE.ADF"), before);
}

// Beside the empty mark an earlier release leaves, a record cut anywhere but at a 512-byte
// boundary of the file is no torn write: it changed since, and is left as it is with a line.
TEST_F(AdfEndToEnd, MakePtLeavesARecordCutOffABoundary) {
  build_sample();
  const std::string old = db("DBRIDGE.ADF");
  expect_quiet("MAKEPT");
  const std::string converted = db("DBRIDGE.ADF");
  ASSERT_NE(converted, old);
  EXPECT_FALSE(test::exists(dir_ / "c/db/DBRIDGE.PLW"));
  size_t first = 0;  // the first byte MAKEPT changed, in area 7
  while (old[first] == converted[first]) ++first;
  ASSERT_NE((first + 1) % 512, 0u);
  std::string cut = old;
  cut.replace(0, first + 1, converted.substr(0, first + 1));
  test::write_file(dir_ / "c/db/DBRIDGE.ADF", cut);
  test::write_file(dir_ / "c/db/DBRIDGE.PLB", old);
  test::write_file(dir_ / "c/db/DBRIDGE.PLW", "");
  expect_quiet("MAKEPT");
  EXPECT_EQ(db("DBRIDGE.ADF").substr(0, first + 1), cut.substr(0, first + 1));
  EXPECT_FALSE(test::exists(dir_ / "c/db/DBRIDGE.PLW"));
  EXPECT_EQ(db("DBRIDGE.PLB"), old);
  EXPECT_NE(db("PELMORA.LOG")
                .find(" Area 7 (NEW_ECHO) changed since the stopped MAKEPT; left as it is\r\n"),
            std::string::npos)
      << db("PELMORA.LOG");
  EXPECT_NE(db("PELMORA.LOG")
                .find("A MAKEPT was stopped while it wrote: 0 area(s) put back from "
                      "C:\\DB\\DBRIDGE.PLB\r\n"),
            std::string::npos);
}

// Every failure of an area tool names its cause on standard error and in the log.
TEST_F(AdfEndToEnd, FailuresSayWhy) {
  const std::string host = dir_ / "c/db/";
  // No area file: 4, PURGELST too.
  for (const char* word : {"AREASBBS", "CHKAREAS", "ECHOLIST", "MAKEPT", "PURGELST"}) {
    expect_failure(word, 4, "DBRIDGE.ADF not found: C:\\DB\\DBRIDGE.ADF (" + host + "DBRIDGE.ADF)");
  }

  // A list that cannot be created: 2, the old list kept.
  build_sample();
  test::write_file(dir_ / "c/db/AREAS.BBS", "old list\r\n");
  ASSERT_EQ(::chmod((dir_ / "c/db/AREAS.BBS").c_str(), 0444), 0);
  expect_failure("AREASBBS", 2,
                 "Cannot create C:\\DB\\AREAS.BBS (" + host + "AREAS.BBS): Permission denied");
  EXPECT_EQ(db("AREAS.BBS"), "old list\r\n");
  // A list in a directory that does not exist: CHKAREAS names the keyword before it starts.
  config("CHECKLIST C:\\NODIR\\AREAS.CHK\nPURGELIST C:\\NODIR\\P.LST\n");
  expect_failure("CHKAREAS", 2,
                 "PELMORA.CFG line " + std::to_string(line_of("CHECKLIST C:")) +
                     ": CHECKLIST C:\\NODIR\\AREAS.CHK: the directory C:\\NODIR\\ (" +
                     dir_ / "c/NODIR" + ") does not exist");
  expect_failure("PURGELST", 2,
                 "PELMORA.CFG line " + std::to_string(line_of("PURGELIST C:")) +
                     ": PURGELIST C:\\NODIR\\P.LST: the directory C:\\NODIR\\ (" +
                     dir_ / "c/NODIR" + ") does not exist");
  config("");

  // DBRIDGE.ADF held by another program: 2, for every tool that opens it (PURGELST too).
  int fd = ::open((dir_ / "c/db/DBRIDGE.ADF").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const std::string locked =
      "Cannot open C:\\DB\\DBRIDGE.ADF: in use by another program (locked); ";
  expect_failure("CHKAREAS", 2, locked + "AREAS.CHK not changed");
  expect_failure("PURGELST", 2, locked + "the purge list not changed");
  expect_failure("MAKEPT", 2, locked + "nothing changed");
  ::close(fd);

  // A size that two record versions divide alike: 4, nothing written, for every tool.
  test::write_file(dir_ / "c/db/DBRIDGE.ADF", std::string(601 * 606, '\0'));
  for (const char* word : {"AREASBBS", "CHKAREAS", "PURGELST", "ECHOLIST", "MAKEPT"}) {
    expect_failure(word, 4,
                   "DBRIDGE.ADF: size 364206 fits 601 and 606-byte records alike; set "
                   "PELMORA_ADF_FORMAT");
  }
  EXPECT_EQ(db("DBRIDGE.ADF"), std::string(601 * 606, '\0'));
  EXPECT_FALSE(test::exists(dir_ / "c/db/DBRIDGE.PLB"));
}

// pelmora --check names the record version the area tools will read, and a file whose version
// they cannot tell is a problem with the line the tools would end with.
TEST_F(AdfEndToEnd, CheckNamesTheRecordVersion) {
  const std::string area_file =
      "Area file C:\\DB\\DBRIDGE.ADF (" + dir_ / "c/db/DBRIDGE.ADF" + "): ";
  const std::string not_known = area_file + "record version not known\n1 error, 0 warnings\n";
  struct Case {
    const char* what;
    std::string bytes;  // the area file; "" builds the sample in the given format
    const char* format;
    const char* forced;  // PELMORA_ADF_FORMAT
    std::string tail;    // the output after the configuration line
    std::string problem;
  } cases[] = {
      {"601", "", "601", "",
       area_file + "601-byte records (B1047.A27 and later 1.x), 13 slots\nNo problems found\n", ""},
      {"1779", "", "1779", "",
       area_file + "1779-byte records (B2011 and later), 13 slots\nNo problems found\n", ""},
      {"587", "", "587", "", area_file + "587-byte records (B1046), 13 slots\nNo problems found\n",
       ""},
      {"empty", std::string(), nullptr, "", area_file + "empty, no slots\nNo problems found\n", ""},
      {"two versions alike", std::string(601 * 606, '\0'), nullptr, "", not_known,
       "DBRIDGE.ADF: size 364206 fits 601 and 606-byte records alike; set PELMORA_ADF_FORMAT\n"},
      {"the same, forced", std::string(601 * 606, '\0'), nullptr, "606",
       area_file + "606-byte records (B1047.A22), 601 slots\nNo problems found\n", ""},
      {"forced, not fitting", std::string(1000, '\0'), nullptr, "606", not_known,
       "DBRIDGE.ADF: size 1000 is not a whole number of 606-byte records (PELMORA_ADF_FORMAT=606); "
       "not read\n"},
      {"no version", std::string(1000, '\0'), nullptr, "", not_known,
       "DBRIDGE.ADF: size 1000 fits no known record version; set PELMORA_ADF_FORMAT\n"},
      {"not records", std::string(601, '\xff'), nullptr, "", not_known,
       "DBRIDGE.ADF: area 1 does not look like a 601-byte record (B1047.A27 and later 1.x); "
       "another version? set PELMORA_ADF_FORMAT\n"},
  };
  // The directories the sample configuration names, so that the area file is the only question.
  for (const char* d : {"in", "inmail", "netmail", "outbound", "queue"}) {
    test::make_dirs(dir_ / "c/db/" + d);
    test::make_dirs(dir_ / "u/db/" + d);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.format != nullptr) {
      ASSERT_EQ(test::run_program(PELMORA_ADF_BIN, dir_.path(),
                                  {"build", "--format", c.format,
                                   std::string(PELMORA_SOURCE_DIR) + "/examples/dbridge-adf.txt",
                                   "c/db/DBRIDGE.ADF"}),
                0);
    } else {
      test::write_file(dir_ / "c/db/DBRIDGE.ADF", c.bytes);
    }
    std::string out;
    EXPECT_EQ(test::run_program(PELMORA_BIN, dir_.path(), {"--check", "AREASBBS"},
                                {{"PELMORA_DRIVE_C", dir_ / "c"},
                                 {"PELMORA_DRIVE_U", dir_ / "u"},
                                 {"PELMORA_ADF_FORMAT", c.forced}},
                                &out),
              c.problem.empty() ? 0 : 1);
    EXPECT_EQ(out, (c.problem.empty() ? "" : "error: " + c.problem) + "Configuration " +
                       dir_ / "PELMORA.CFG" + "\nChecked for AREASBBS\n" + c.tail);
  }
}

}  // namespace
