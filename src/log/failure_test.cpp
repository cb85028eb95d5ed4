#include "log/failure.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "log/log.h"
#include "test_util.h"

namespace {

class Failure : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_globals(); }
  void TearDown() override {
    unsetenv("PELMORA_DRIVE_Q");
    test::reset_globals();
  }
};

// The first line of a run is the one kept; every line is logged at level 1 at once, with
// control characters made visible.
TEST_F(Failure, KeepsTheFirstLineAndLogsEvery) {
  EXPECT_EQ(fail(test::run(), ExitCode::no_area_file, "first\rline"), ExitCode::no_area_file);
  EXPECT_EQ(failf(test::run(), ExitCode::file_error, "second %d", 2), ExitCode::file_error);
  EXPECT_EQ(test::run().outcome.line, "first^Mline");
  ASSERT_EQ(test::logged().size(), 2u);
  EXPECT_EQ(test::logged()[0], (std::pair<int, std::string>{1, "first^Mline"}));
  EXPECT_EQ(test::logged()[1].second, "second 2");
  test::run().outcome = Outcome{};
  EXPECT_EQ(test::run().outcome.line, "");
}

TEST_F(Failure, PathsAndHostErrors) {
  test::ScratchDir dir;
  setenv("PELMORA_DRIVE_Q", dir.path().c_str(), 1);
  unsetenv("PELMORA_DRIVE_Z");
  EXPECT_EQ(shown_path("Q:\\DB\\DBRIDGE.ADF"),
            "Q:\\DB\\DBRIDGE.ADF (" + dir.path() + "/DB/DBRIDGE.ADF)");
  EXPECT_EQ(shown_path("/srv/x"), "/srv/x");
  EXPECT_EQ(shown_path("Z:\\A"), "Z:\\A (drive Z: is not mapped, set PELMORA_DRIVE_Z)");
  EXPECT_EQ(unmapped_drive("z:x"), 'Z');
  EXPECT_EQ(unmapped_drive("Q:\\X"), 0);

  (void)fail_file(test::run(), ExitCode::file_error, "create", "/nodir/AREAS.BBS", 13);
  EXPECT_EQ(test::run().outcome.line, "Cannot create /nodir/AREAS.BBS: Permission denied");
  test::run().outcome = Outcome{};
  (void)fail_file(test::run(), ExitCode::file_error, "create", "Z:\\AREAS.BBS", 2);
  EXPECT_EQ(test::run().outcome.line,
            "Cannot create Z:\\AREAS.BBS: drive Z: is not mapped (set PELMORA_DRIVE_Z)");
}

TEST(Printable, ControlCharactersBecomeCaretLetters) {
  EXPECT_EQ(printable("A\rB\x1b[2J\n\t\x7f\x01z\x80"), "A^MB^[[2J^J^I^?^Az\x80");
}

}  // namespace
