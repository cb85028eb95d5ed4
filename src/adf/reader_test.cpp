#include "adf/reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "adf/areasbbs.h"
#include "adf/chkareas.h"
#include "adf/echolist.h"
#include "adf/purgelst.h"
#include "adf_fixture.h"

namespace {

using adf_test::Area;

class AdfReader : public adf_test::AdfEnv {};

TEST_F(AdfReader, CountsWholeRecordsOnly) {
  struct Case {
    size_t bytes;
    unsigned count;
  } cases[] = {{0, 0}, {600, 0}, {601, 1}, {1201, 1}, {1202, 2}};
  for (const Case& c : cases) {
    test::write_file(adf(), std::string(c.bytes, '\0'));
    ADF_File f;
    ASSERT_TRUE(adf_open_read(&f));
    EXPECT_EQ(adf_count(f), c.count) << c.bytes << " bytes";
  }

  // The count is 16 bits wide: a larger file reads as its first 65,535 records, not as the few
  // that a wrapped count would leave.
  ASSERT_EQ(::truncate(adf().c_str(), 65537L * 601), 0);
  ADF_File f;
  ASSERT_TRUE(adf_open_read(&f));
  EXPECT_EQ(adf_count(f), 65535u);
  EXPECT_EQ(logged(1).back(), "DBRIDGE.ADF holds 65537 areas, only the first 65535 are read");
}

// Sequential reads and rewrites over a file of several read-ahead blocks: every
// read sees what was written before it.
TEST_F(AdfReader, ReadsAndRewritesAcrossBlocks) {
  const unsigned n = 2 * kAdfAhead + 5;
  std::vector<Area> areas;
  for (unsigned i = 0; i < n; ++i) areas.push_back({.tag = "T" + std::to_string(i)});
  adf_test::write_adf(adf(), areas);

  auto rewritten = [](unsigned i) { return i % 3 == 0; };
  ADF_File f;
  ASSERT_TRUE(adf_open_update(&f));
  ASSERT_EQ(adf_count(f), n);
  DBridge_ADF r;
  for (unsigned i = 0; i < n; ++i) {
    ASSERT_TRUE(adf_next(&f, &r)) << i;
    ASSERT_EQ(adf_tag(r), "T" + std::to_string(i));
    if (rewritten(i)) {
      r.qbbs = static_cast<uint16_t>(i + 1000);
      ASSERT_TRUE(adf_rewrite_at(&f, i, r));
    }
  }
  EXPECT_FALSE(adf_next(&f, &r));

  adf_rewind(&f);
  for (unsigned i = 0; i < n; ++i) {
    ASSERT_TRUE(adf_next(&f, &r));
    EXPECT_EQ(r.qbbs, rewritten(i) ? i + 1000 : 0) << i;
  }
  ASSERT_TRUE(adf_close(&f));
  const std::string bytes = test::read_file(adf());
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_EQ(adf_test::record_at(bytes, i).qbbs, rewritten(i) ? i + 1000 : 0) << i;
  }
}

TEST_F(AdfReader, StopsAtARecordCutShort) {
  adf_test::write_adf(adf(), {{.tag = "ONE"}, {.tag = "TWO"}, {.tag = "THREE"}});
  ADF_File f;
  ASSERT_TRUE(adf_open_read(&f));
  ASSERT_EQ(adf_count(f), 3u);
  ASSERT_EQ(::truncate(adf().c_str(), 2 * 601 + 100), 0);  // cut behind the count's back
  DBridge_ADF r;
  EXPECT_TRUE(adf_next(&f, &r));
  EXPECT_TRUE(adf_next(&f, &r));
  EXPECT_EQ(adf_tag(r), "TWO");
  EXPECT_FALSE(adf_next(&f, &r));
}

// A record whose length bytes all claim 255 characters: every list takes each text only up to
// its field's end.
TEST_F(AdfReader, LengthBytesPastTheirFieldsAreClampedInEveryList) {
  DBridge_ADF r = adf_test::record({.tag = "TAGTAGTAGTAGTAG6",
                                    .board = 5,
                                    .desc = std::string(40, 'D'),
                                    .dir = std::string(48, 'F'),
                                    .fwd = {std::string(56, '0'), std::string(56, '1')}});
  r.tag_len = r.desc_len = r.forward[0].len = r.forward[1].len = 255;
  r.dir_len = -1;  // 255 as a length
  DBridge_ADF f = r;
  f.storage = 'F';
  DBridge_ADF crossed = r;  // a second area on board 5, so the report names the tag
  test::write_file(adf(), adf_test::image({r, f, crossed}));
  std::strcpy(plm_cfg.check_list, "DB\\AREAS.CHK");
  std::strcpy(plm_cfg.purgelist, "DB\\PURGE.LST");
  std::strcpy(plm_cfg.echo_list, "DB\\ECHO.LST");
  plm_cfg.passthru = -1;

  const std::string tag = "TAGTAGTAGTAGTAG6";
  const std::string fwd =
      std::string(56, '0') + "\r\n;" + std::string(22, ' ') + std::string(56, '1') + "\r\n";
  areas_bbs();
  const std::string bbs = test::read_file(file("DB/AREAS.BBS"));
  EXPECT_NE(bbs.find("\r\n5    " + tag + "  " + fwd), std::string::npos) << bbs;
  EXPECT_NE(bbs.find("\r\n" + std::string(48, 'F') + "  " + tag + "  " + fwd), std::string::npos);

  check_areas();
  EXPECT_NE(test::read_file(file("DB/AREAS.CHK"))
                .find("        5  " + tag + "\r\n        5  " + tag + "\r\n;\r\n"),
            std::string::npos);

  purgelst();
  EXPECT_EQ(test::read_file(file("DB/PURGE.LST")),
            "#5 -Days 7               ;" + tag + "\r\n#5 -Days 7               ;" + tag + "\r\n");

  echolist();
  EXPECT_NE(test::read_file(file("DB/ECHO.LST")).find(tag + " , " + std::string(40, 'D') + "\r\n"),
            std::string::npos);
}

}  // namespace

namespace {

// The progress lines are put together without printf: the numbers as "%4u" would write them,
// right-aligned in four columns or wider, and the line cut at the window's edge.
TEST_F(AdfReader, ProgressLinesAsPrintfWouldWriteThem) {
  struct Case {
    unsigned index, count;
    const char* of_line;
    const char* plain_line;
  } cases[] = {
      {0, 1, "     Reading D'Bridge area    1 of    1     ",
       "         Reading D'Bridge area    1         "},
      {999, 1000, "     Reading D'Bridge area 1000 of 1000     ",
       "         Reading D'Bridge area 1000         "},
      {65534, 65535, "     Reading D'Bridge area 65535 of 65535   ",
       "         Reading D'Bridge area 65535        "},
  };
  select_function_window();
  for (const Case& c : cases) {
    adf_progress_of(c.index, c.count);
    EXPECT_EQ(adf_test::win3_row(0), c.of_line);
    adf_progress(c.index);
    EXPECT_EQ(adf_test::win3_row(0), c.plain_line);
  }
}

}  // namespace
