/*
 * Runs echolist on area files written by the tests and compares the list byte for byte: the origin
 * line, kHead2, one line per listed area and kTail. The fixture sets the security limit to 100,
 * and the first test reruns the same file with other limits to cover both ends of the unsigned
 * range. The last test checks the exit codes and that an old list survives when the area file is
 * locked.
 */
#include "adf/echolist.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "adf_fixture.h"

namespace {

using adf_test::Area;

const std::string kHead2 = "; Echolist created by Pelmora v1.00B-25;\r\n";
const std::string kTail = ";\r\n;\r\n";

class EchoList : public adf_test::AdfEnv {
 protected:
  void SetUp() override {
    // Must be called explicitly, since this override replaces the base version.
    AdfEnv::SetUp();
    std::strcpy(test::cfg().echo_list, "DB\\ECHO.LST");
    std::strcpy(test::cfg().owner_name, "Joe Sysop");
    test::cfg().echo_sec = 100;
  }
  std::string list() const { return test::read_file(file("DB/ECHO.LST")); }
};

TEST_F(EchoList, ListsAreasUpToTheSecurityLimit) {
  // Storage kind plays no part in the choice, so FIDO and PASS are listed too. Areas with no
  // security given have level 0, as the later run with limit 0 shows.
  std::vector<DBridge_ADF> recs = {
      adf_test::record({.tag = "AT.LIMIT", .security = 100, .desc = "At the limit"}),
      adf_test::record({.tag = "ABOVE", .security = 101, .desc = "One above"}),
      adf_test::record({.allocated = 0, .tag = "GONE", .desc = "Deleted"}),
      adf_test::record({.tag = "FIDO", .storage = 'F', .desc = " Fido, with blanks "}),
      adf_test::record({.tag = "PASS", .storage = 'N', .security = 7}),
      adf_test::record({.tag = "TOP", .security = 65535, .desc = "Highest level"}),
      adf_test::record({.tag = "LONG.DESC", .desc = std::string(40, 'd')}),
  };
  recs[6].desc_len = 250;  // the description stops at its field's end (no proper record: forced)
  adf_test::force_format("601");
  test::write_file(adf(), adf_test::image(recs));
  EXPECT_EQ(echolist(test::run()), ExitCode::ok);
  // ABOVE fails by one (101 > 100), TOP by its level and GONE by being deleted. PASS has no
  // description, yet its separator is still written in full.
  EXPECT_EQ(list(), "Default origin ! Joe Sysop\r\n" + kHead2 +
                        "AT.LIMIT , At the limit\r\n"
                        "FIDO ,  Fido, with blanks \r\n"
                        "PASS , \r\n"
                        "LONG.DESC , " +
                        std::string(40, 'd') + "\r\n" + kTail);
  EXPECT_EQ(logged(1), std::vector<std::string>{"Creating Echolist for Yuppie! from DBRIDGE.ADF"});
  EXPECT_EQ(logged(2), (std::vector<std::string>{
                           "DBRIDGE.ADF: 601-byte records (B1047.A27 and later 1.x), 7 slots",
                           "Gathering information from 7 defined areas"}));
  EXPECT_EQ(adf_test::win3_row(0), "         Reading D'Bridge area    7         ");

  // ECHOSEC 0 lists level 0 only; a limit of 65535 (stored as -1) lists every level.
  test::cfg().echo_sec = 0;
  // An empty owner name leaves the origin line in place, ending in the blank after '!'.
  test::cfg().owner_name[0] = '\0';
  EXPECT_EQ(echolist(test::run()), ExitCode::ok);
  EXPECT_EQ(list(), "Default origin ! \r\n" + kHead2 + "FIDO ,  Fido, with blanks \r\n" +
                        "LONG.DESC , " + std::string(40, 'd') + "\r\n" + kTail);
  // -1 becomes 65535 when cast to uint16_t, and no 16-bit level is greater than that.
  test::cfg().echo_sec = -1;
  EXPECT_EQ(echolist(test::run()), ExitCode::ok);
  EXPECT_NE(list().find("TOP , Highest level\r\n"), std::string::npos);
}

TEST_F(EchoList, NothingListedGivesFourLines) {
  // 500 is over the fixture's limit of 100 and the second area is deleted, so both records are
  // skipped.
  adf_test::write_adf(adf(), {{.tag = "HIGH", .security = 500}, {.allocated = 0}});
  EXPECT_EQ(echolist(test::run()), ExitCode::ok);
  EXPECT_EQ(list(), "Default origin ! Joe Sysop\r\n" + kHead2 + kTail);
}

TEST_F(EchoList, Failures) {
  EXPECT_EQ(echolist(test::run()), ExitCode::no_area_file);

  adf_test::write_adf(adf(), {{.tag = "A"}});
  // The area file is fine here; creating the list under an empty name is what fails.
  test::cfg().echo_list[0] = '\0';
  EXPECT_EQ(echolist(test::run()), ExitCode::file_error);

  std::strcpy(test::cfg().echo_list, "DB\\ECHO.LST");
  test::write_file(file("DB/ECHO.LST"), "old");
  int fd = ::open(adf().c_str(), O_RDWR);
  // The lock is held through a separate open of the file, so it blocks echolist even within one
  // process.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(echolist(test::run()), ExitCode::file_error);
  ::close(fd);
  // echolist gives up on the area file before it creates its output, so the old list is not
  // truncated.
  EXPECT_EQ(list(), "old");
}

}  // namespace
