/*
 * Runs check_areas on area files that the tests write themselves, and compares the report byte for
 * byte along with log lines and window counters. The expected report is joined from kHead, the
 * free-board table, kMiddle, the crosslink blocks and kTail, in that order, so a test supplies
 * just the two variable parts. free_table builds the first of these from the set of used boards,
 * without calling the code under test. The last test turns to exit codes and to an old report that
 * must survive a failed run.
 */
#include "adf/chkareas.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "adf_fixture.h"

namespace {

using adf_test::Area;

// 1 + 78 + 2 = 81 bytes, the length the report's own rule lines are held to by a static_assert.
const std::string R = ";" + std::string(78, '=') + "\r\n";
const std::string D = ";" + std::string(78, '-') + "\r\n";
const std::string kHead =
    R + "; AREAS.CHK created from DBridge.ADF\r\n" + "; Created by Pelmora 1.00B-25\r\n" + R +
    ";\r\n" + R + "; List of currently unused QBBS areanumbers\r\n" + R +
    "; Area     Area     Area     Area     Area     Area     Area     Area     Area\r\n" + D;
const std::string kMiddle =
    R + "; List of crosslinked areas in Quickbase\r\n" + R + ";    Area  Tag\r\n" + D;
const std::string kTail = R + "; End of statistical information on Quickbase\r\n" + R;

// The free-board table for the numbers 1 to 200 not in `used`: nine to a row, each "%4d",
// rows begin with two blanks, five blanks after every number but the ninth of a row.
std::string free_table(const std::set<int>& used) {
  // n is the position within the current row, 0 to 8.
  std::string out;
  int n = 0;
  char num[8];
  for (int b = 1; b <= 200; ++b) {
    if (used.count(b)) continue;
    std::snprintf(num, sizeof num, "%4d", b);
    // A full row is 2 + 9 * 4 + 8 * 5 + 2 = 80 bytes, CR LF included.
    out += std::string(n == 0 ? "  " : "") + num + (n == 8 ? "\r\n" : "     ");
    n = (n + 1) % 9;
  }
  // When the free boards fill whole rows, n is back at 0 and the last row already has its CR LF;
  // with no free board the result is empty.
  return n ? out + "\r\n" : out;
}

class ChkAreas : public adf_test::AdfEnv {
 protected:
  void SetUp() override {
    // The override replaces the base SetUp, so the base one has to be called by hand.
    AdfEnv::SetUp();
    std::strcpy(test::cfg().check_list, "DB\\AREAS.CHK");
  }
  std::string report() const { return test::read_file(file("DB/AREAS.CHK")); }
  // Cuts out a 12-character label and the number right-aligned in the 7 columns after it. Rows 3
  // to 8 are QBBS, Fido, passthrough, deleted, unused and crosslinked.
  std::string counter(int row) const { return adf_test::win3_row(row).substr(5, 19); }
};

TEST_F(ChkAreas, EmptyFileListsEveryBoardAsFree) {
  test::write_file(adf(), "");
  EXPECT_EQ(check_areas(test::run()), ExitCode::ok);
  const std::string table = free_table({});
  EXPECT_EQ(report(), kHead + table + kMiddle + kTail);
  // 22 full rows and a last one holding 199 and 200.
  EXPECT_EQ(table.substr(0, 80),
            "     1        2        3        4        5        6        7        8        9\r\n");
  // A short last row keeps the five blanks after its final number, unlike a full row.
  EXPECT_TRUE(table.ends_with("\r\n   199      200     \r\n")) << table;
  // With no records there is no line about the record size, which a file with records does log.
  EXPECT_EQ(logged(2), (std::vector<std::string>{"Checking 0 defined areas",
                                                 "0 QBBS style areas have been found",
                                                 "200 unallocated echoarea(s) available"}));
  EXPECT_EQ(logged(1), std::vector<std::string>{"Creating AREAS.CHK from DBRIDGE.ADF"});
  // The counters are set inside the record loop, so with no records the number stays blank rather
  // than 0.
  EXPECT_EQ(counter(3), "QBBS-style :       ");
}

TEST_F(ChkAreas, CountsKindsAndListsCrosslinksOfTwoAndThree) {
  // The areas of boards 5 and 9 are interleaved to show that tags are grouped by board and keep
  // file order within it. GONE sits on board 9 but is deleted, so it must not appear there.
  adf_test::write_adf(adf(), {
                                 {.tag = "A5", .board = 5},
                                 {.tag = "S12", .board = 12},
                                 {.tag = "C9", .board = 9},
                                 {.tag = "B5", .board = 5},
                                 {.allocated = 0, .tag = "GONE", .board = 9},
                                 {.tag = "D9", .board = 9},
                                 {.tag = "LOWER", .storage = 'q', .board = 40},
                                 {.tag = "FIDO", .storage = 'F', .board = 41},
                                 {.tag = "PASS", .storage = 'N'},
                                 {.tag = "E9", .board = 9},
                                 {.tag = "ZERO", .board = 0},
                                 {.tag = "ZERO.TOO", .board = 0},
                                 {.tag = "FAR.AWAY", .board = 300},
                             });
  EXPECT_EQ(check_areas(test::run()), ExitCode::ok);

  const std::string cross =
      "        5  A5\r\n"
      "        5  B5\r\n"
      ";\r\n"
      "        9  C9\r\n"
      "        9  D9\r\n"
      "        9  E9\r\n"
      ";\r\n";
  // Boards 40 and 41 stay free because their areas are not stored as 'Q', and a board number
  // counts for that kind alone.
  EXPECT_EQ(report(), kHead + free_table({5, 9, 12}) + kMiddle + cross + kTail);

  // 'q' counts as passthrough here; board 0 is counted but never reported; board 300 is counted
  // and named in the log.
  EXPECT_EQ(counter(3), "QBBS-style :      9");
  EXPECT_EQ(counter(4), "Fido-style :      1");
  EXPECT_EQ(counter(5), "Passthrough:      2");
  EXPECT_EQ(counter(6), "Deleted    :      1");
  EXPECT_EQ(counter(7), "Unused QBBS:    188");  // 200 - 9 - 3 (boards 5, 9 and 0)
  // Boards 5, 9 and 0. A board is counted when its use reaches 2, so the third area on board 9
  // adds nothing.
  EXPECT_EQ(counter(8), "Crosslinked:      3");
  // 197 is 200 less the three used boards 5, 9 and 12. It differs from the 188 on the window,
  // which is worked out from area counts and not from boards.
  EXPECT_EQ(logged(2), (std::vector<std::string>{"DBRIDGE.ADF: 601-byte records (B1047.A27 and "
                                                 "later 1.x), 13 slots",
                                                 "Checking 13 defined areas",
                                                 "9 QBBS style areas have been found",
                                                 "197 unallocated echoarea(s) available"}));
  EXPECT_EQ(logged(1), (std::vector<std::string>{
                           "Creating AREAS.CHK from DBRIDGE.ADF",
                           "Area FAR.AWAY uses QuickBBS board 300, which does not exist",
                           "Crosslinked area(s) found in QuickBase !!",
                       }));
}

// The free table's shapes: none free, exactly nine free (one row, CR LF straight after the
// ninth), and more QBBS-style areas than boards, which are all kept.
TEST_F(ChkAreas, FullBoardsAndMoreAreasThanBoards) {
  std::vector<Area> areas;
  auto area = [](const std::string& tag, int b) {
    // The cast is required: narrowing an int variable to uint16_t inside braces does not compile.
    return Area{.tag = tag + std::to_string(b), .board = static_cast<uint16_t>(b)};
  };
  for (int b = 1; b <= 200; ++b) areas.push_back(area("T", b));
  adf_test::write_adf(adf(), areas);
  EXPECT_EQ(check_areas(test::run()), ExitCode::ok);
  // Each board has exactly one area, so both the free table and the crosslink list are empty.
  EXPECT_EQ(report(), kHead + kMiddle + kTail);

  // Keeps the areas on boards 1 to 191 and frees 192 to 200, which is exactly one row.
  areas.resize(191);
  adf_test::write_adf(adf(), areas);
  EXPECT_EQ(check_areas(test::run()), ExitCode::ok);
  EXPECT_EQ(logged(2).back(), "9 unallocated echoarea(s) available");
  EXPECT_EQ(report(), kHead +
                          "   192      193      194      195      196      197      198      199"
                          "      200\r\n" +
                          kMiddle + kTail);

  // Growing back to 200 adds nine default areas, which the next loop overwrites with boards 192 to
  // 200. Board b lives at index b - 1.
  areas.resize(200);
  for (int b = 192; b <= 200; ++b) areas[b - 1] = area("T", b);
  // Second areas for boards 1 to 5 make 205 areas in all, with each T tag ahead of its X tag in
  // the file.
  for (int b = 1; b <= 5; ++b) areas.push_back(area("X", b));
  adf_test::write_adf(adf(), areas);
  EXPECT_EQ(check_areas(test::run()), ExitCode::ok);
  std::string cross;
  for (int b = 1; b <= 5; ++b) {
    // Eight blanks fit one-digit boards only: five fixed ones and three from the "%4d" padding.
    cross += "        " + std::to_string(b) + "  T" + std::to_string(b) + "\r\n        " +
             std::to_string(b) + "  X" + std::to_string(b) + "\r\n;\r\n";
  }
  EXPECT_EQ(report(), kHead + kMiddle + cross + kTail);
  EXPECT_EQ(counter(3), "QBBS-style :    205");
  // 200 - 205 areas - 5 crosslinked boards = -10; the window shows this value unclamped.
  EXPECT_EQ(counter(7), "Unused QBBS:    -10");
  // The log counts the free boards the report lists: none here, never a negative number.
  EXPECT_EQ(logged(2).back(), "0 unallocated echoarea(s) available");
}

TEST_F(ChkAreas, Failures) {
  // No area file: code 4. A report that cannot be created: code 2.
  EXPECT_EQ(check_areas(test::run()), ExitCode::no_area_file);
  adf_test::write_adf(adf(), {{.tag = "A", .board = 1}});
  // An empty name and a missing directory both fail when the report is created, after the area
  // file has been read.
  test::cfg().check_list[0] = '\0';
  EXPECT_EQ(check_areas(test::run()), ExitCode::file_error);
  std::strcpy(test::cfg().check_list, "NODIR\\AREAS.CHK");
  EXPECT_EQ(check_areas(test::run()), ExitCode::file_error);

  // An area file held by another program: the report is not touched.
  std::strcpy(test::cfg().check_list, "DB\\AREAS.CHK");
  test::write_file(file("DB/AREAS.CHK"), "old");
  int fd = ::open(adf().c_str(), O_RDWR);
  // flock locks belong to the open file description, so this one conflicts with the open made by
  // check_areas although both are in the same process.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(check_areas(test::run()), ExitCode::file_error);
  ::close(fd);
  // The report is created only after the counting pass has succeeded, which is why the old text is
  // still there.
  EXPECT_EQ(report(), "old");
}

}  // namespace
