#include "adf/purgelst.h"

#include <gtest/gtest.h>

#include <string>

#include "adf_fixture.h"

namespace {

using adf_test::Area;

class PurgeLst : public adf_test::AdfEnv {
 protected:
  void SetUp() override {
    AdfEnv::SetUp();
    std::strcpy(test::cfg().purgelist, "DB\\PURGE.LST");
  }
  std::string list() const { return test::read_file(file("DB/PURGE.LST")); }
  std::string value(int row) const { return adf_test::win3_row(row).substr(5, 19); }
};

TEST_F(PurgeLst, OneLinePerQbbsAreaFilledTo25Columns) {
  struct Case {
    Area area;
    std::string line;  // "" for an area that gives none
  } cases[] = {
      {{.tag = "ALPHA.ECHO", .board = 12, .purge = -30, .preserve = 200},
       "#12 -Days 30 -Msgs 200   ;ALPHA.ECHO\r\n"},
      {{.tag = "WEEK", .board = 3}, "#3 -Days 7               ;WEEK\r\n"},
      {{.tag = "COUNT", .board = 150, .purge = 500, .preserve = 9},
       "#150 -Msgs 500           ;COUNT\r\n"},
      {{.tag = "WEEK.50", .board = 4, .preserve = 50}, "#4 -Days 7 -Msgs 50      ;WEEK.50\r\n"},
      {{.tag = "EXACT", .board = 100, .purge = -100, .preserve = 1000},
       "#100 -Days 100 -Msgs 1000;EXACT\r\n"},
      {{.tag = "LONG", .board = 200, .purge = -1000, .preserve = 10000},
       "#200 -Days 1000 -Msgs 10000;LONG\r\n"},
      {{.tag = "OLDEST", .board = 65535, .purge = -32768, .preserve = 65535},
       "#65535 -Days 32768 -Msgs 65535;OLDEST\r\n"},
      {{.tag = "lower", .storage = 'q', .board = 8, .purge = -14},
       "#8 -Days 14              ;lower\r\n"},
      {{.allocated = 0, .tag = "GONE", .board = 9}, ""},
      {{.tag = "FIDO", .storage = 'F', .board = 10}, ""},
      {{.tag = "PASS", .storage = 'N'}, ""},
  };
  std::vector<Area> areas;
  std::string want;
  for (const Case& c : cases) {
    areas.push_back(c.area);
    want += c.line;
  }
  adf_test::write_adf(adf(), areas);
  EXPECT_EQ(purgelst(test::run()), ExitCode::ok);
  EXPECT_EQ(list(), want);
  EXPECT_EQ(logged(1),
            (std::vector<std::string>{"Creating MBUtil compatible purgefile from DBRIDGE.ADF",
                                      "Outputfile DB\\PURGE.LST"}));
  EXPECT_EQ(adf_test::win3_row(0), "     Reading D'Bridge area   11 of   11     ");
}

// Rows 3 to 5 show the tag, the days and the message limit of the area being listed. A message
// rule writes "N/A" over the first three columns of the days; an age rule without a limit leaves
// the earlier limit standing.
TEST_F(PurgeLst, WindowValues) {
  adf_test::write_adf(adf(), {{.tag = "AGE", .board = 1, .purge = -1000, .preserve = 10000},
                              {.tag = "MSGS", .board = 2, .purge = 500}});
  EXPECT_EQ(purgelst(test::run()), ExitCode::ok);
  EXPECT_EQ(value(3), "Area - Name  : MSGS");
  EXPECT_EQ(adf_test::win3_row(3).substr(20), "MSGS            " + std::string(8, ' '));
  EXPECT_EQ(value(4), "Datepurge    : N/A0");
  EXPECT_EQ(value(5), "Messagepurge :  500");

  adf_test::write_adf(adf(), {{.tag = "LIMIT", .board = 1, .preserve = 50},
                              {.tag = "NOLIMIT", .board = 2, .purge = -14}});
  EXPECT_EQ(purgelst(test::run()), ExitCode::ok);
  EXPECT_EQ(value(4), "Datepurge    :   14");
  EXPECT_EQ(value(5), "Messagepurge :   50");
}

// PURGELST's failures are failures (the exit code and a line); the entry point still runs the
// command file's later functions after it.
TEST_F(PurgeLst, FailuresAreReported) {
  // No area file: no list, the area file's exit code.
  EXPECT_EQ(purgelst(test::run()), ExitCode::no_area_file);
  EXPECT_FALSE(test::exists(file("DB/PURGE.LST")));

  // No QBBS-style areas: an empty list.
  adf_test::write_adf(adf(), {{.tag = "FIDO", .storage = 'F'}});
  EXPECT_EQ(purgelst(test::run()), ExitCode::ok);
  EXPECT_TRUE(test::exists(file("DB/PURGE.LST")));
  EXPECT_EQ(list(), "");

  // No list configured: nothing to write.
  test::cfg().purgelist[0] = '\0';
  EXPECT_EQ(purgelst(test::run()), ExitCode::ok);
  // A list that cannot be written: the old one stays, the failure is the run's.
  std::strcpy(test::cfg().purgelist, "DB\\PURGE.LST");
  adf_test::write_adf(adf(), {{.tag = "A", .board = 1}});
  dos::fault::fail_nth(dos::fault::Op::write, 1, 28 /* ENOSPC */);
  EXPECT_EQ(purgelst(test::run()), ExitCode::file_error);
  EXPECT_TRUE(logged(1).back().starts_with("Cannot write DB\\PURGE.LST")) << logged(1).back();
  EXPECT_NE(logged(1).back().find("No space left on device"), std::string::npos);
}

}  // namespace
