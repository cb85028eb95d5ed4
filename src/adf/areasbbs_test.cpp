#include "adf/areasbbs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "adf_fixture.h"

namespace {

using adf_test::Area;

const std::string R = ";" + std::string(78, '=') + "\r\n";
const std::string kHead = R + "; AREAS.BBS created from DBridge.ADF\r\n" +
                          "; Created by Pelmora 1.00B-25\r\n" + R + ";\r\n" + R +
                          "; QuickBBS-style areas\r\n" + R + ";\r\n";
const std::string kFidoHead = ";\r\n" + R + "; FIDO-style areas\r\n" + R + ";\r\n";
const std::string kPassHead = ";\r\n" + R + "; Passthrough areas\r\n" + R + ";\r\n";
const std::string kCont = ";                      ";  // ';' and 22 blanks

class AreasBbs : public adf_test::AdfEnv {
 protected:
  std::string list() const { return test::read_file(file("DB/AREAS.BBS")); }
};

// One file with every kind of slot. Its records:
//   0 QBBS board 7, forward text in slot 0
//   1 deleted, with every field filled
//   2 storage 'q', slot 0 empty, slots 2 and 4 filled
//   3 Fido-style with a 48-character directory
//   4 passthrough
//   5 storage 'n', tag and slot 0 length bytes far past their fields
//   6 QBBS board 0
//   7 an unknown storage letter: in no section
// Record 5 is no proper record: the file is read with its version forced.
std::string sample(std::string* dir48) {
  *dir48 = "C:\\DB\\MSGS\\" + std::string(37, 'D');
  std::vector<DBridge_ADF> recs = {
      adf_test::record({.tag = "ALPHA.ECHO", .board = 7, .fwd = {"1:234/5 1:234/6"}}),
      adf_test::record({.allocated = 0, .tag = "GONE", .board = 9, .fwd = {"1:1/1"}}),
      adf_test::record(
          {.tag = "LOWER.Q", .storage = 'q', .board = 12, .fwd = {"", "", "1:2/3", "", "1:4/5"}}),
      adf_test::record({.tag = "FIDO.AREA", .storage = 'F', .dir = *dir48, .fwd = {"1:9/9"}}),
      adf_test::record({.tag = "PASS.AREA", .storage = 'N', .fwd = {"1:100/200"}}),
      adf_test::record({.tag = "LONGTAGLONGTAG16", .storage = 'n', .fwd = {std::string(56, 'x')}}),
      adf_test::record({.tag = "BOARD.ZERO", .board = 0}),
      adf_test::record({.tag = "ODD.STORAGE", .storage = 'X', .fwd = {"1:7/7"}}),
  };
  recs[5].tag_len = 200;
  recs[5].forward[0].len = 255;
  adf_test::force_format("601");
  return adf_test::image(recs);
}

TEST_F(AreasBbs, AllSectionsByteForByte) {
  std::string dir48;
  test::write_file(adf(), sample(&dir48));
  ASSERT_EQ(dir48.size(), 48u);
  test::run().passthru = -1;
  EXPECT_EQ(areas_bbs(test::run()), ExitCode::ok);

  const std::string qbbs =
      "7    ALPHA.ECHO        1:234/5 1:234/6\r\n"
      "12   LOWER.Q           \r\n" +
      kCont + "1:2/3\r\n" + kCont + "1:4/5\r\n" + "0    BOARD.ZERO        \r\n";
  const std::string fido = dir48 + "  FIDO.AREA         1:9/9\r\n";
  const std::string pass =
      "P    PASS.AREA         1:100/200\r\n"
      "P    LONGTAGLONGTAG16  " +
      std::string(56, 'x') + "\r\n";
  EXPECT_EQ(list(), kHead + qbbs + kFidoHead + fido + kPassHead + pass);

  // Labels and counters in the function window.
  EXPECT_EQ(adf_test::win3_row(0), "     Reading D'Bridge area    8 of    8     ");
  EXPECT_EQ(ui::cell(13, 1).attr, 0x70);
  EXPECT_EQ(adf_test::win3_row(3).substr(5, 19), "QBBS-style  :     3");
  EXPECT_EQ(adf_test::win3_row(4).substr(5, 19), "Fido-style  :     1");
  EXPECT_EQ(adf_test::win3_row(5).substr(5, 19), "Passthrough :     2");
  EXPECT_EQ(adf_test::win3_row(6).substr(5, 19), "Deleted     :     1");

  EXPECT_EQ(logged(1), (std::vector<std::string>{
                           "Creating AREAS.BBS from DBRIDGE.ADF",
                           "All areas, even passthru and fido-style will be included",
                           "Pelmora - Creating list of QBBS-areas",
                           "Pelmora - Creating list of Fido-style areas",
                           "Pelmora - Creating list of Passthrough areas",
                       }));
}

TEST_F(AreasBbs, QSwitchWritesOnlyTheQbbsSection) {
  std::string dir48;
  test::write_file(adf(), sample(&dir48));
  test::write_file(file("DB/AREAS.BBS"), std::string(5000, '!'));  // truncated, not appended to
  test::run().passthru = 0;
  EXPECT_EQ(areas_bbs(test::run()), ExitCode::ok);
  EXPECT_EQ(list(), kHead +
                        "7    ALPHA.ECHO        1:234/5 1:234/6\r\n"
                        "12   LOWER.Q           \r\n" +
                        kCont + "1:2/3\r\n" + kCont + "1:4/5\r\n" + "0    BOARD.ZERO        \r\n");
  EXPECT_EQ(adf_test::win3_row(4).substr(5, 19), "Fido-style  :      ");
  EXPECT_EQ(adf_test::win3_row(6).substr(5, 19), "Deleted     :     1");
  EXPECT_EQ(logged(1)[1], "Only QBBS-style areas will be added to AREAS.BBS");
}

TEST_F(AreasBbs, EmptyAndAllDeletedFiles) {
  test::run().passthru = -1;
  test::write_file(adf(), "");
  EXPECT_EQ(areas_bbs(test::run()), ExitCode::ok);
  EXPECT_EQ(list(), kHead + kFidoHead + kPassHead);
  EXPECT_EQ(adf_test::win3_row(0), std::string(44, ' '));  // no progress line for no records

  adf_test::write_adf(adf(), {{.allocated = 0, .tag = "A", .board = 1},
                              {.allocated = 0, .tag = "B", .storage = 'F'},
                              {.allocated = 0, .tag = "C", .storage = 'N'}});
  EXPECT_EQ(areas_bbs(test::run()), ExitCode::ok);
  EXPECT_EQ(list(), kHead + kFidoHead + kPassHead);
  EXPECT_EQ(adf_test::win3_row(6).substr(5, 19), "Deleted     :     3");
}

TEST_F(AreasBbs, MissingAreaFileEndsWithCode4AndLeavesTheListAlone) {
  test::write_file(file("DB/AREAS.BBS"), "old list");
  EXPECT_EQ(areas_bbs(test::run()), ExitCode::no_area_file);
  EXPECT_EQ(list(), "old list");
}

TEST_F(AreasBbs, ListThatCannotBeWrittenEndsWithCode2) {
  adf_test::write_adf(adf(), {{.tag = "ALPHA", .board = 1}});
  test::make_dirs(file("DB/AREAS.BBS"));  // a directory in the list's place
  EXPECT_EQ(areas_bbs(test::run()), ExitCode::file_error);
  std::filesystem::remove(file("DB/AREAS.BBS"));

  // A failing write (a full disk) is not passed off as a complete list.
  dos::fault::fail_nth(dos::fault::Op::write, 1, 28 /* ENOSPC */);
  EXPECT_EQ(areas_bbs(test::run()), ExitCode::file_error);
}

// A Fido-style section larger than a block of memory goes through a scratch file beside the list,
// which is gone afterwards; where no scratch file can be made, a further pass over the file makes
// the section instead. The same bytes either way.
TEST_F(AreasBbs, LargeSection) {
  std::vector<Area> areas;
  std::string fido, pass;
  const std::string slot(56, 's');
  for (int i = 0; i < 3000; ++i) {
    const std::string tag = "F" + std::to_string(i);
    const std::string dir = "C:\\DB\\MSGS\\" + std::string(30, 'd') + std::to_string(100000 + i);
    areas.push_back(
        {.tag = tag, .storage = 'F', .dir = dir, .fwd = {slot, slot, slot, slot, slot}});
    std::string line = dir + std::string(50 - dir.size(), ' ') + tag +
                       std::string(18 - tag.size(), ' ') + slot + "\r\n";
    for (int c = 1; c < 5; ++c) line += kCont + slot + "\r\n";
    fido += line;
    if (i % 100 == 0) {
      areas.push_back({.tag = "P" + std::to_string(i), .storage = 'N', .fwd = {"1:1/1"}});
      pass += "P    P" + std::to_string(i) + std::string(17 - std::to_string(i).size(), ' ') +
              "1:1/1\r\n";
    }
  }
  areas.push_back({.tag = "Q", .board = 1});
  ASSERT_GT(fido.size(), 1024u * 1024u);
  adf_test::write_adf(adf(), areas);
  const std::string want =
      kHead + "1    Q                 \r\n" + kFidoHead + fido + kPassHead + pass;
  // The opens: the area file, the list's temporary, then the scratch file.
  for (const bool scratch : {true, false}) {
    SCOPED_TRACE(scratch ? "scratch file" : "further pass");
    if (!scratch) dos::fault::fail_nth(dos::fault::Op::open, 3);
    test::run().passthru = -1;
    EXPECT_EQ(areas_bbs(test::run()), ExitCode::ok);
    dos::fault::clear();
    const std::string got = list();
    // Compared without printing megabytes: the first byte that differs.
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got.substr(at, 80), want.substr(at, 80)) << "at byte " << at;
    EXPECT_EQ(adf_test::win3_row(4).substr(5, 19), "Fido-style  :  3000");
    for (const auto& e : std::filesystem::directory_iterator(file("DB"))) {
      EXPECT_FALSE(dos::is_temp_name(e.path().filename().string())) << e.path();
    }
  }
}

}  // namespace
