#include "log/failure.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dos/dos.h"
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

  (void)fail_file(test::run(), ExitCode::file_error, "create", "/nodir/AREAS.BBS",
                  dos::Error{"open", "/nodir/AREAS.BBS", EACCES});
  EXPECT_EQ(test::run().outcome.line, "Cannot create /nodir/AREAS.BBS: Permission denied");
  test::run().outcome = Outcome{};
  (void)fail_file(test::run(), ExitCode::file_error, "create", "Z:\\AREAS.BBS",
                  dos::Error{"open", "Z:\\AREAS.BBS", ENOENT});
  EXPECT_EQ(test::run().outcome.line,
            "Cannot create Z:\\AREAS.BBS: drive Z: is not mapped (set PELMORA_DRIVE_Z)");
  test::run().outcome = Outcome{};
  (void)fail_file(test::run(), ExitCode::file_error, "write", "Q:\\LIST", dos::Error{});
  EXPECT_EQ(test::run().outcome.line,
            "Cannot write Q:\\LIST (" + dir.path() + "/LIST): unknown error");
  EXPECT_EQ(failure_reason("Q:\\LIST", dos::Error{"write", "", ENOSPC}), "No space left on device");
}

// The process ends with the run's outcome: the first failure reported (its code and line), a
// signal whatever the step made of it, or the general line of a code a step returned without
// reporting it (logged then, so that the log says why too).
TEST_F(Failure, OutcomeSettlesTheExitCode) {
  struct Reported {
    ExitCode code;
    const char* line;
  };
  struct Case {
    std::vector<Reported> reported;
    ExitCode returned;
    int signal;
    ExitCode want;
    std::string line;
    bool logged_now;  // the line is logged by the settling
  } cases[] = {
      {{}, ExitCode::ok, 0, ExitCode::ok, "", false},
      {{{ExitCode::no_area_file, "first"}, {ExitCode::file_error, "second"}},
       ExitCode::file_error,
       0,
       ExitCode::no_area_file,
       "first",
       false},
      {{},
       ExitCode::file_error,
       0,
       ExitCode::file_error,
       "A file could not be opened, read or written (see the log)",
       true},
      {{{ExitCode::file_error, "cut short"}},
       ExitCode::file_error,
       15,
       ExitCode::interrupted,
       "Interrupted by signal 15 (SIGTERM): the run stopped",
       true},
  };
  for (const Case& c : cases) {
    test::reset_globals();
    RunLog& run = test::run();
    for (const Reported& r : c.reported) (void)fail(run, r.code, r.line);
    dos::set_interrupt(c.signal);
    const size_t before = test::logged().size();
    EXPECT_EQ(settle_outcome(run, c.returned), c.want) << c.line;
    EXPECT_EQ(run.outcome.code, c.want);
    EXPECT_EQ(run.outcome.line, c.line);
    EXPECT_EQ(test::logged().size(), before + (c.logged_now ? 1 : 0)) << c.line;
    dos::set_interrupt(0);
  }
}

// Each run keeps its own log and outcome: nothing one run reports reaches another.
TEST_F(Failure, RunsDoNotShareTheirOutcome) {
  RunLog other;
  (void)fail(test::run(), ExitCode::busy, "this run");
  EXPECT_EQ(other.outcome.code, ExitCode::ok);
  EXPECT_EQ(other.outcome.line, "");
  (void)fail(other, ExitCode::file_error, "the other run");
  EXPECT_EQ(test::run().outcome.line, "this run");
  EXPECT_EQ(test::logged_texts(), std::vector<std::string>{"this run"});
}

TEST(Printable, ControlCharactersBecomeCaretLetters) {
  EXPECT_EQ(printable("A\rB\x1b[2J\n\t\x7f\x01z\x80"), "A^MB^[[2J^J^I^?^Az\x80");
}

}  // namespace
