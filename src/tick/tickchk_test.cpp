// TICKCHK over a scratch inbound directory: lines copied byte for byte, "File " lines replaced,
// TICs without their file deleted on request, names from other systems kept in the inbound
// directory, and a TIC never named as the file it carries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
#include "test_util.h"
#include "tick/tick.h"

namespace {

using namespace std::string_literals;

class TickChkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_globals();
    test::make_dirs(dir / "IN");
    std::strcpy(test::cfg().own_inbound, "IN\\");
  }
  void TearDown() override { test::reset_globals(); }

  std::string in(const std::string& name) const { return dir / ("IN/" + name); }
  bool logged(const std::string& text) const {
    auto t = test::logged_texts();
    return std::find(t.begin(), t.end(), text) != t.end();
  }
  // The names in the inbound directory, in search order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const dos::FindEntry& e : dos::find_files("IN\\*.*")) out.push_back(e.name);
    return out;
  }

  test::ScratchDir dir;
  test::ChangeDir cd{dir.path()};
};

TEST_F(TickChkTest, NoTicLogsAndWritesNothing) {
  test::write_file(in("FILE.ZIP"), "x");
  (void)tickchk(test::run());
  EXPECT_TRUE(test::logged_texts().empty());
  EXPECT_EQ(names(), std::vector<std::string>{"FILE.ZIP"});
}

TEST_F(TickChkTest, RewritesEveryTic) {
  // Payload present in another letter case, a replacement, a line ending in LF only, a line of
  // more than 80 bytes (handled in pieces), Ctrl-Z and NUL bytes as data, no final line end.
  test::write_file(in("AP200111.ARJ"), "payload");
  test::write_file(in("AP200111.RAR"), "payload");
  test::write_file(in("PRESENT.ZIP"), "payload");
  const std::string long_desc = "Desc " + std::string(100, 'd') + "\r\n";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"A.TIC", "Area FILES\r\nFile present.zip\r\nDesc x\x1a\0y\r\nCrc 1234"s,
       "Area FILES\r\nFile present.zip\r\nDesc x\x1a\0y\r\nCrc 1234"s},
      {"B.TIC", "Area FILES\nFile AP200111.ZIP   trailing words\nDesc y\n",
       "Area FILES\nFile AP200111.ARJ\r\nDesc y\n"},
      {"C.TIC", long_desc + "File PRESENT.ZIP\n", long_desc + "File PRESENT.ZIP\n"},
      // "File" in another case or before a tab is not a "File " line;
      // blanks after "File " stay part of the name.
      {"D.TIC", "file GONE.ZIP\r\nFile\tGONE.ZIP\r\nFile  PRESENT.ZIP\r\n",
       "file GONE.ZIP\r\nFile\tGONE.ZIP\r\nFile  PRESENT.ZIP\r\n"},
      {"E.TIC", "Area X\r\n", "Area X\r\n"},
  };
  for (const Case& c : cases) test::write_file(in(c.name), c.before);
  test::cfg().kill_tick = 0;
  (void)tickchk(test::run());
  for (const Case& c : cases) EXPECT_EQ(test::read_file(in(c.name)), c.after) << c.name;
  // No work copy is left; one "TIC" line per "File " line.
  for (const std::string& n : names()) EXPECT_FALSE(n.ends_with(".BAD")) << n;
  auto t = test::logged_texts();
  EXPECT_EQ(std::count(t.begin(), t.end(), "TIC  : IN\\A.TIC      "), 1);
  EXPECT_EQ(std::count(t.begin(), t.end(), "TIC  : IN\\D.TIC      "), 1);
  EXPECT_TRUE(logged("File : IN\\AP200111.ZIP   trailing words"));
  EXPECT_TRUE(logged("File : IN\\ PRESENT.ZIP"));
  EXPECT_EQ(
      std::count_if(t.begin(), t.end(), [](auto& s) { return s.starts_with("TIC  : IN\\E"); }), 0);
}

TEST_F(TickChkTest, NeverNamesATicOrAWorkCopyAsTheFile) {
  // AP200111.TIC travels with AP200111.RAR but names AP200111.ZIP. Its own work copy, another
  // TIC's work copy and another TIC match AP200111.* too and come first in search order.
  const std::string tic = "Area FILES\r\nFile AP200111.ZIP\r\n";
  test::write_file(in("AP200111.TIC"), tic);
  test::write_file(in("AP200111.BAD"), "left by a run that died");
  test::write_file(in("AP200111.1.TIC"), "Area FILES\r\n");
  test::write_file(in("AP200111.RAR"), "payload");
  (void)tickchk(test::run());
  EXPECT_EQ(test::read_file(in("AP200111.TIC")), "Area FILES\r\nFile AP200111.RAR\r\n");
  // The existing work-copy name was neither appended to nor taken over.
  EXPECT_EQ(test::read_file(in("AP200111.BAD")), "left by a run that died");
  EXPECT_FALSE(test::exists(in("AP200111.BA0")));
}

TEST_F(TickChkTest, NoBadFileIsTouchedAndNoneBlocksATic) {
  // Every old work-copy name of A.TIC is taken, and a run that was stopped left its temporary
  // file: A.TIC is checked all the same, no *.BAD file changes, the temporary file goes.
  test::write_file(in("A.RAR"), "payload");
  test::write_file(in("A.TIC"), "File A.ZIP\r\n");
  std::vector<std::string> bad = {"A.BAD"};
  for (char k = '0'; k <= '9'; ++k) bad.push_back("A.BA"s + k);
  for (const std::string& b : bad) test::write_file(in(b), "tosser's " + b);
  test::write_file(in(".pelmora-0123abcd.tmp"), "File A.Z");
  EXPECT_EQ(tickchk(test::run()), ExitCode::ok);
  EXPECT_EQ(test::read_file(in("A.TIC")), "File A.RAR\r\n");
  for (const std::string& b : bad) EXPECT_EQ(test::read_file(in(b)), "tosser's " + b);
  EXPECT_FALSE(test::exists(in(".pelmora-0123abcd.tmp")));
  EXPECT_EQ(names().size(), 13u);
}

TEST_F(TickChkTest, MissingFileWithoutReplacement) {
  // Only the TIC itself matches AP200111.*: no replacement. Kept unchanged, or deleted with
  // KILLEMPTYTIC also when another "File " line names a present file.
  const std::string one = "Area FILES\r\nFile AP200111.ZIP\r\n";
  const std::string two = "File PRESENT.ZIP\r\nFile GONE.ZIP\r\n";
  test::write_file(in("PRESENT.ZIP"), "x");
  test::write_file(in("AP200111.TIC"), one);
  test::write_file(in("TWO.TIC"), two);
  (void)tickchk(test::run());
  EXPECT_EQ(test::read_file(in("AP200111.TIC")), one);
  EXPECT_EQ(test::read_file(in("TWO.TIC")), two);

  test::reset_globals();
  std::strcpy(test::cfg().own_inbound, "IN\\");
  test::cfg().kill_tick = -1;
  (void)tickchk(test::run());
  EXPECT_EQ(names(), std::vector<std::string>{"PRESENT.ZIP"});
  EXPECT_TRUE(logged("Deleting : IN\\AP200111.TIC"));
  EXPECT_TRUE(logged("Deleting : IN\\TWO.TIC"));
}

TEST_F(TickChkTest, NamesThatLeadOutOfTheInboundDirectoryCountAsMissing) {
  // Each name exists where it points (outside IN, or in a subdirectory of IN), and a replacement
  // candidate sits in IN: none of them is looked up, and each TIC is deleted.
  test::make_dirs(dir / "IN/SUB");
  test::write_file(dir / "SECRET.ZIP", "x");
  test::write_file(in("SUB/F.ZIP"), "x");
  test::write_file(in("SECRET.RAR"), "x");
  test::write_file(in("F.RAR"), "x");
  const std::vector<std::string> bad = {"..\\SECRET.ZIP", "../SECRET.ZIP", "SUB\\F.ZIP",
                                        "SUB/F.ZIP",      "C:SECRET.ZIP",  "..",
                                        "*.ZIP",          "F.Z?P"};
  for (size_t i = 0; i < bad.size(); ++i)
    test::write_file(in("T" + std::to_string(i) + ".TIC"), "File " + bad[i] + "\r\n");
  test::cfg().kill_tick = -1;
  (void)tickchk(test::run());
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_FALSE(test::exists(in("T" + std::to_string(i) + ".TIC"))) << bad[i];
    EXPECT_TRUE(logged("File name refused, counted as missing : " + bad[i])) << bad[i];
  }
  EXPECT_TRUE(test::exists(dir / "SECRET.ZIP"));
  EXPECT_TRUE(test::exists(in("SUB/F.ZIP")));
}

TEST_F(TickChkTest, ReadOnlyTicIsSkippedAndEndsWithCode2) {
  // Logged with its name and left as it is; the TIC after it is still checked.
  test::write_file(in("A.RAR"), "x");
  test::write_file(in("A.TIC"), "File A.ZIP\r\n");
  test::write_file(in("B.TIC"), "File A.ZIP\r\n");
  ::chmod(in("A.TIC").c_str(), 0444);
  EXPECT_EQ(tickchk(test::run()), ExitCode::file_error);
  EXPECT_EQ(test::read_file(in("A.TIC")), "File A.ZIP\r\n");
  EXPECT_EQ(test::read_file(in("B.TIC")), "File A.RAR\r\n");
  EXPECT_TRUE(logged("Cannot open IN\\A.TIC for update: Permission denied"));
  EXPECT_EQ(names(), (std::vector<std::string>{"A.RAR", "A.TIC", "B.TIC"}));
}

TEST_F(TickChkTest, FailedReplaceKeepsTheTicAndEndsWithCode2) {
  // The rename of the first TIC's work copy fails, a write of the second's: both TICs stay as
  // they were, no work copy is left, and the third is still checked.
  test::write_file(in("A.RAR"), "x");
  for (const char* t : {"A.TIC", "B.TIC", "C.TIC"}) test::write_file(in(t), "File A.ZIP\r\n");
  dos::fault::fail_nth(dos::fault::Op::rename, 1);
  dos::fault::fail_nth(dos::fault::Op::write, 2);
  EXPECT_EQ(tickchk(test::run()), ExitCode::file_error);
  EXPECT_EQ(test::read_file(in("A.TIC")), "File A.ZIP\r\n");
  EXPECT_EQ(test::read_file(in("B.TIC")), "File A.ZIP\r\n");
  EXPECT_EQ(test::read_file(in("C.TIC")), "File A.RAR\r\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"A.RAR", "A.TIC", "B.TIC", "C.TIC"}));
}

TEST_F(TickChkTest, OutcomeLinesOfDeletedSkippedAndVanishedFiles) {
  // A.TIC: its file vanishes before its CRC is read (the open of the payload fails). B.TIC: no
  // file, deleted. C.TIC: read-only, skipped.
  test::write_file(in("A.ZIP"), "123456789");
  test::write_file(in("A.TIC"), "File A.ZIP\r\nCrc CBF43926\r\n");
  test::write_file(in("B.TIC"), "File B.ZIP\r\n");
  test::write_file(in("C.TIC"), "File A.ZIP\r\n");
  ::chmod(in("C.TIC").c_str(), 0444);
  test::cfg().kill_tick = -1;
  // Opened first: the memory of files seen settling, then A.TIC, then its payload.
  dos::fault::fail_nth(dos::fault::Op::open, 3, ENOENT);
  EXPECT_EQ(tickchk(test::run()), ExitCode::file_error);
  const std::vector<std::string> want = {
      "TIC  : IN\\A.TIC      ",
      "File : IN\\A.ZIP",
      "  -> present",
      "  -> not checked: IN\\A.ZIP (TIC IN\\A.TIC): No such file or directory",
      "TIC  : IN\\B.TIC      ",
      "File : IN\\B.ZIP",
      "  -> missing",
      "  -> TIC deleted: no file present",
      "Deleting : IN\\B.TIC",
      "Cannot open IN\\C.TIC for update: Permission denied",
      "  -> skipped: cannot open IN\\C.TIC for update",
      "TICKCHK: 3 TICs (1 deleted, 1 skipped); 2 files: 1 present, 0 replaced, 1 missing, 0 "
      "damaged",
  };
  EXPECT_EQ(test::logged_texts(), want);
  EXPECT_EQ(test::read_file(in("A.TIC")), "File A.ZIP\r\nCrc CBF43926\r\n");
}

TEST_F(TickChkTest, AFailedCommitOfOneTicSkipsOnlyThatTic) {
  // The TICs are committed as a group: every new text is flushed, then each renamed. A TIC whose
  // flush or rename fails keeps its old text and is logged after the lines of the group; the
  // others are replaced, and no temporary file stays.
  struct Case {
    dos::fault::Op op;
    std::string line;
    std::string skipped;
  };
  for (const Case& c :
       {Case{dos::fault::Op::sync, "Cannot write a new IN\\B.TIC: Input/output error",
             "  -> skipped: cannot write a new IN\\B.TIC"},
        Case{dos::fault::Op::rename, "Cannot replace IN\\B.TIC: Input/output error",
             "  -> skipped: cannot replace IN\\B.TIC"}}) {
    test::reset_globals();
    std::strcpy(test::cfg().own_inbound, "IN\\");
    for (const char* n : {"A", "B", "C"}) {
      test::write_file(in(std::string(n) + ".RAR"), "x");
      test::write_file(in(std::string(n) + ".TIC"), "File "s + n + ".ZIP\r\n");
    }
    dos::fault::fail_nth(c.op, 2, EIO);
    EXPECT_EQ(tickchk(test::run()), ExitCode::file_error) << c.line;
    dos::fault::clear();
    const std::vector<std::string> log = test::logged_texts();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 4], "  -> replaced by C.RAR") << c.line;
    EXPECT_EQ(log[log.size() - 3], c.line);
    EXPECT_EQ(log[log.size() - 2], c.skipped);
    EXPECT_EQ(test::read_file(in("A.TIC")), "File A.RAR\r\n") << c.line;
    EXPECT_EQ(test::read_file(in("B.TIC")), "File B.ZIP\r\n") << c.line;
    EXPECT_EQ(test::read_file(in("C.TIC")), "File C.RAR\r\n") << c.line;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(in("")),
                            std::filesystem::directory_iterator()),
              6)
        << c.line;
  }
}

TEST_F(TickChkTest, InterruptedRunLeavesEveryTicAsItWas) {
  test::write_file(in("A.RAR"), "x");
  test::write_file(in("A.TIC"), "File A.ZIP\r\n");
  dos::set_interrupt(2);
  (void)tickchk(test::run());
  dos::set_interrupt(0);
  EXPECT_EQ(test::read_file(in("A.TIC")), "File A.ZIP\r\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"A.RAR", "A.TIC"}));
}

}  // namespace
