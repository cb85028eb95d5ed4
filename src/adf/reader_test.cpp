#include "adf/reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "adf/areasbbs.h"
#include "adf/chkareas.h"
#include "adf/echolist.h"
#include "adf/purgelst.h"
#include "adf_fixture.h"

namespace {

using adf_test::Area;

class AdfReader : public adf_test::AdfEnv {};

// The version from the size (a zero-filled file: every slot free, so the record test passes),
// or from PELMORA_ADF_FORMAT; what reading and updating make of each size.
TEST_F(AdfReader, RecognisesTheVersionFromTheSize) {
  struct Case {
    int64_t bytes;
    const char* forced;  // PELMORA_ADF_FORMAT, "" for none
    ExitCode read, update;
    unsigned version, count;
    const char* log;  // the level-1 line logged for reading, "" for none
  } cases[] = {
      {0, "", ExitCode::ok, ExitCode::ok, 601, 0, ""},
      {601, "", ExitCode::ok, ExitCode::ok, 601, 1, ""},
      {1202, "", ExitCode::ok, ExitCode::ok, 601, 2, ""},
      {587 * 3, "", ExitCode::ok, ExitCode::ok, 587, 3, ""},
      {606 * 2, "", ExitCode::ok, ExitCode::ok, 606, 2, ""},
      {1779 * 412, "", ExitCode::ok, ExitCode::ok, 1779, 412, ""},
      {600, "", ExitCode::ok, ExitCode::no_area_file, 601, 0,
       "DBRIDGE.ADF: size 600 fits no known record version; read as 601-byte records, the last "
       "600 bytes ignored (guessed)"},
      {1201, "", ExitCode::ok, ExitCode::no_area_file, 601, 1,
       "DBRIDGE.ADF: size 1201 fits no known record version; read as 601-byte records, the last "
       "600 bytes ignored (guessed)"},
      {587 * 601, "", ExitCode::no_area_file, ExitCode::no_area_file, 0, 0,
       "DBRIDGE.ADF: size 352787 fits 587 and 601-byte records alike; set PELMORA_ADF_FORMAT"},
      {601 * 606, "", ExitCode::no_area_file, ExitCode::no_area_file, 0, 0,
       "DBRIDGE.ADF: size 364206 fits 601 and 606-byte records alike; set PELMORA_ADF_FORMAT"},
      {601 * 606, "606", ExitCode::ok, ExitCode::ok, 606, 601, ""},
      {1202, "1779", ExitCode::no_area_file, ExitCode::no_area_file, 0, 0,
       "DBRIDGE.ADF: size 1202 is not a whole number of 1779-byte records "
       "(PELMORA_ADF_FORMAT=1779); not read"},
      {1202, "600", ExitCode::no_area_file, ExitCode::no_area_file, 0, 0,
       "PELMORA_ADF_FORMAT=600 names no record version (587, 601, 606 or 1779); DBRIDGE.ADF not "
       "read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, forced " + c.forced);
    test::write_file(adf(), "");
    ASSERT_EQ(::truncate(adf().c_str(), c.bytes), 0);
    if (*c.forced) setenv("PELMORA_ADF_FORMAT", c.forced, 1);
    for (bool update : {false, true}) {
      SetUp();  // a fresh log
      ADF_File f;
      ASSERT_TRUE(update ? adf_open_update(test::run(), &f) : adf_open_read(test::run(), &f));
      EXPECT_EQ(adf_recognise(test::run(), &f, update), update ? c.update : c.read);
      if ((update ? c.update : c.read) == ExitCode::ok) {
        EXPECT_EQ(f.layout->version, c.version);
        EXPECT_EQ(f.count, c.count);
        EXPECT_EQ(f.check, *c.forced == 0);
      }
      if (!update) {
        EXPECT_EQ(logged(1), *c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{});
      }
    }
    unsetenv("PELMORA_ADF_FORMAT");
  }

  // The level-2 line names the version, and a trailing part ends an update.
  SetUp();
  ASSERT_EQ(::truncate(adf().c_str(), 1779 * 412), 0);
  ADF_File f;
  ASSERT_TRUE(adf_open_read(test::run(), &f));
  ASSERT_EQ(adf_recognise(test::run(), &f, false), ExitCode::ok);
  EXPECT_EQ(logged(2), std::vector<std::string>{
                           "DBRIDGE.ADF: 1779-byte records (B2011 and later), 412 slots"});
  ASSERT_EQ(::truncate(adf().c_str(), 601 * 3 + 300), 0);
  ASSERT_TRUE(adf_open_update(test::run(), &f));
  EXPECT_EQ(adf_recognise(test::run(), &f, true), ExitCode::no_area_file);
  EXPECT_EQ(logged(1).back(),
            "DBRIDGE.ADF has 300 bytes after its last whole 601-byte record; not changed");

  // The count is 16 bits wide: a larger file reads as its first 65,535 records, not as the few
  // that a wrapped count would leave.
  ASSERT_EQ(::truncate(adf().c_str(), 65537L * 601), 0);
  ASSERT_TRUE(adf_open_read(test::run(), &f));
  ASSERT_EQ(adf_recognise(test::run(), &f, false), ExitCode::ok);
  EXPECT_EQ(f.count, 65535u);
  EXPECT_EQ(logged(1).back(), "DBRIDGE.ADF holds 65537 areas, only the first 65535 are read");
}

// Sequential reads and rewrites over a file of several read-ahead blocks: every read sees what
// was written before it.
TEST_F(AdfReader, ReadsAndRewritesAcrossBlocks) {
  const unsigned n = 2 * (kAdfBlock / 601) + 5;
  std::vector<Area> areas;
  for (unsigned i = 0; i < n; ++i) areas.push_back({.tag = "T" + std::to_string(i)});
  adf_test::write_adf(adf(), areas);

  auto rewritten = [](unsigned i) { return i % 3 == 0; };
  ADF_File f;
  ASSERT_TRUE(adf_open_update(test::run(), &f));
  ASSERT_EQ(adf_recognise(test::run(), &f, true), ExitCode::ok);
  ASSERT_EQ(f.count, n);
  AdfRecord r;
  char buf[kAdfMaxRecordSize];
  for (unsigned i = 0; i < n; ++i) {
    ASSERT_TRUE(adf_next(&f, &r)) << i;
    ASSERT_EQ(r.tag(), "T" + std::to_string(i));
    if (rewritten(i)) {
      ASSERT_TRUE(adf_read_at(&f, i, buf));
      const AdfRecord copy(f.layout, buf);
      copy.set_qbbs(static_cast<uint16_t>(i + 1000));
      ASSERT_TRUE(adf_write_at(&f, i, buf));
    }
  }
  EXPECT_FALSE(adf_next(&f, &r));

  adf_rewind(&f);
  for (unsigned i = 0; i < n; ++i) {
    ASSERT_TRUE(adf_next(&f, &r));
    EXPECT_EQ(r.qbbs(), rewritten(i) ? i + 1000 : 0) << i;
  }
  ASSERT_TRUE(adf_close(&f));
  const std::string bytes = test::read_file(adf());
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_EQ(adf_test::record_at(bytes, i).qbbs, rewritten(i) ? i + 1000 : 0) << i;
  }

  // Records picked in file order, changed in the block read ahead and written back alone (the
  // first record of the second block among them): each lands at its own offset, nothing else
  // moves.
  auto picked = [](unsigned i) { return i % 7 == 2 || i == kAdfBlock / 601; };
  ASSERT_TRUE(adf_open_update(test::run(), &f));
  ASSERT_EQ(adf_recognise(test::run(), &f, true), ExitCode::ok);
  for (unsigned i = 0; i < n; ++i) {
    if (!picked(i)) continue;
    ASSERT_TRUE(adf_record_at(&f, i, &r)) << i;
    ASSERT_EQ(r.tag(), "T" + std::to_string(i));
    r.set_security(static_cast<uint16_t>(i + 1));
    ASSERT_TRUE(adf_put_back(&f, i, r)) << i;
  }
  ASSERT_TRUE(adf_close(&f));
  const std::string after = test::read_file(adf());
  ASSERT_EQ(after.size(), bytes.size());
  for (unsigned i = 0; i < n; ++i) {
    DBridge_ADF want = adf_test::record_at(bytes, i);
    if (picked(i)) want.security = static_cast<uint16_t>(i + 1);
    EXPECT_EQ(std::memcmp(&want, after.data() + i * sizeof want, sizeof want), 0) << i;
  }
}

TEST_F(AdfReader, StopsAtARecordCutShort) {
  adf_test::write_adf(adf(), {{.tag = "ONE"}, {.tag = "TWO"}, {.tag = "THREE"}});
  ADF_File f;
  ASSERT_TRUE(adf_open_read(test::run(), &f));
  ASSERT_EQ(adf_recognise(test::run(), &f, false), ExitCode::ok);
  ASSERT_EQ(f.count, 3u);
  ASSERT_EQ(::truncate(adf().c_str(), 2 * 601 + 100), 0);  // cut behind the count's back
  AdfRecord r;
  EXPECT_TRUE(adf_next(&f, &r));
  EXPECT_TRUE(adf_next(&f, &r));
  EXPECT_EQ(r.tag(), "TWO");
  EXPECT_FALSE(adf_next(&f, &r));
  EXPECT_EQ(f.bad, -1);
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
  std::strcpy(test::cfg().check_list, "DB\\AREAS.CHK");
  std::strcpy(test::cfg().purgelist, "DB\\PURGE.LST");
  std::strcpy(test::cfg().echo_list, "DB\\ECHO.LST");
  test::run().passthru = -1;

  // Such records do not look like 601-byte records: unless the version is forced, every tool
  // ends with code 4 and writes nothing.
  EXPECT_EQ(areas_bbs(test::run()), ExitCode::no_area_file);
  EXPECT_EQ(check_areas(test::run()), ExitCode::no_area_file);
  EXPECT_EQ(purgelst(test::run()), ExitCode::no_area_file);
  EXPECT_EQ(echolist(test::run()), ExitCode::no_area_file);
  for (const char* list : {"AREAS.BBS", "AREAS.CHK", "PURGE.LST", "ECHO.LST"}) {
    EXPECT_FALSE(test::exists(file(std::string("DB/") + list))) << list;
  }
  EXPECT_EQ(logged(1).back(),
            "DBRIDGE.ADF: area 1 does not look like a 601-byte record (B1047.A27 and later 1.x); "
            "another version? set PELMORA_ADF_FORMAT");
  adf_test::force_format("601");

  const std::string tag = "TAGTAGTAGTAGTAG6";
  const std::string fwd =
      std::string(56, '0') + "\r\n;" + std::string(22, ' ') + std::string(56, '1') + "\r\n";
  EXPECT_EQ(areas_bbs(test::run()), ExitCode::ok);
  const std::string bbs = test::read_file(file("DB/AREAS.BBS"));
  EXPECT_NE(bbs.find("\r\n5    " + tag + "  " + fwd), std::string::npos) << bbs;
  EXPECT_NE(bbs.find("\r\n" + std::string(48, 'F') + "  " + tag + "  " + fwd), std::string::npos);

  EXPECT_EQ(check_areas(test::run()), ExitCode::ok);
  EXPECT_NE(test::read_file(file("DB/AREAS.CHK"))
                .find("        5  " + tag + "\r\n        5  " + tag + "\r\n;\r\n"),
            std::string::npos);

  EXPECT_EQ(purgelst(test::run()), ExitCode::ok);
  EXPECT_EQ(test::read_file(file("DB/PURGE.LST")),
            "#5 -Days 7               ;" + tag + "\r\n#5 -Days 7               ;" + tag + "\r\n");

  EXPECT_EQ(echolist(test::run()), ExitCode::ok);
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
  const ui::Progress progress = test::run().progress();
  for (const Case& c : cases) {
    adf_progress_of(progress, c.index, c.count);
    EXPECT_EQ(adf_test::win3_row(0), c.of_line);
    adf_progress(progress, c.index);
    EXPECT_EQ(adf_test::win3_row(0), c.plain_line);
  }
}

}  // namespace
