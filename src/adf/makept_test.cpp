#include "adf/makept.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <string>

#include "adf_fixture.h"

namespace {

using adf_test::Area;

constexpr char kAuto[] = "Area automatically added";
constexpr char kNew[] = "Area changed to passthrough by Pelmora  ";

// Fills every field MAKEPT must not touch with bytes of its own, so that a change to any of them
// shows.
DBridge_ADF scribbled(const Area& a) {
  DBridge_ADF r = adf_test::record(a);
  auto fill = [](void* p, size_t n, uint8_t seed) {
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 37 * i);
  };
  fill(&r.alert_flag, 1, 1);
  fill(&r.echo_len, 1 + sizeof r.echo_tag, 2);
  fill(&r.kind, 1, 3);
  fill(&r.def_pvt, 2, 4);
  fill(&r.orig_len, 1 + sizeof r.origin + 1 + 8 + sizeof r.i_do_not_know_yet, 5);
  fill(&r.purge, 4, 6);
  fill(&r.arc_len, 1 + sizeof r.archive + sizeof r.i_do_not_know_2, 7);
  return r;
}

ForwardSlot slot(const std::string& bytes, int len = -1) {
  ForwardSlot s{};
  std::memcpy(s.string, bytes.data(), bytes.size());
  s.len = static_cast<uint8_t>(len < 0 ? bytes.size() : len);
  return s;
}

std::string slot_bytes(const ForwardSlot& s) {
  return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

class MakePt : public adf_test::AdfEnv {
 protected:
  void SetUp() override {
    AdfEnv::SetUp();
    test::cfg().new_level = 200;
    test::cfg().new_sort = 5;
    test::cfg().fido_too = -1;
    test::cfg().auto_down = -1;
    downlinks({"1:234/6", "1:234/7"});
  }
  void downlinks(const std::vector<std::string>& list) {
    std::memset(test::cfg().forward, 0, sizeof test::cfg().forward);
    for (size_t i = 0; i < list.size(); ++i) std::strcpy(test::cfg().forward[i], list[i].c_str());
    test::cfg().auto_num = static_cast<int16_t>(list.size());
  }
  std::string bytes() const { return test::read_file(adf()); }
};

// What a conversion changes, and nothing else: the whole file is compared byte for byte.
TEST_F(MakePt, ConvertsAutoAddedAreasAndNothingElse) {
  std::vector<DBridge_ADF> before = {
      scribbled({.tag = "AUTO.Q",
                 .board = 12,
                 .security = 10,
                 .group = 1,
                 .desc = kAuto,
                 .fwd = {"1:234/5"}}),
      scribbled({.tag = "AUTO.F",
                 .storage = 'F',
                 .desc = kAuto,
                 .dir = "C:\\DB\\FIDO\\",
                 .fwd = {"1:234/5"}}),
      scribbled({.tag = "AUTO.N", .storage = 'N', .desc = kAuto}),
      scribbled({.tag = "AUTO.LOWER", .storage = 'q', .board = 3, .desc = kAuto}),
      scribbled({.tag = "AUTO.MORE", .board = 4, .desc = std::string(kAuto) + " by D'Bridge"}),
      scribbled({.tag = "CASE", .board = 5, .desc = "area automatically added"}),
      scribbled({.allocated = 0, .tag = "GONE", .board = 6, .desc = kAuto}),
      scribbled({.tag = "NO.LEN", .board = 7, .desc = kAuto}),
  };
  before[7].desc_len = 0;  // the recognition looks at the bytes, not the length byte
  test::write_file(adf(), adf_test::image(before));
  adf_test::force_format("601");  // scribbled length bytes are no proper record

  std::vector<DBridge_ADF> after = before;
  for (int i : {0, 1, 4, 7}) {
    DBridge_ADF& r = after[i];
    r.storage = 'N';
    std::memcpy(r.description, kNew, 40);
    r.desc_len = 40;
    r.qbbs = 0;
    r.security = 200;
    r.group = 5;
  }
  after[0].forward[0] = slot("1:234/5 1:234/6 1:234/7 ");
  after[1].forward[0] = slot("1:234/5 1:234/6 1:234/7 ");
  after[1].dir_len = 0;
  after[1].fido_dir[0] = '\0';  // the rest of the directory's bytes stay
  after[4].forward[0] = slot(" 1:234/6 1:234/7 ");
  after[7].forward[0] = slot(" 1:234/6 1:234/7 ");

  EXPECT_EQ(make_pthr(test::run()), ExitCode::ok);
  EXPECT_EQ(bytes(), adf_test::image(after));
  EXPECT_EQ(adf_test::win3_row(3).substr(5, 19), "Changed    :      4");
  EXPECT_EQ(adf_test::win3_row(0), "         Reading D'Bridge area    8         ");
  EXPECT_EQ(logged(1), std::vector<std::string>{"Changing auto-added areas to PassThrough"});
  EXPECT_EQ(logged(2), (std::vector<std::string>{"DBRIDGE.ADF: 601-byte records (B1047.A27 and "
                                                 "later 1.x), 8 slots",
                                                 "Checking 8 defined areas",
                                                 "4 Echomail area(s) changed to passthru"}));

  // A second run finds nothing to do and leaves every byte as it is.
  SetUp();  // a fresh log
  EXPECT_EQ(make_pthr(test::run()), ExitCode::ok);
  EXPECT_EQ(bytes(), adf_test::image(after));
  EXPECT_EQ(logged(2).back(), "0 Echomail area(s) changed to passthru");
}

TEST_F(MakePt, FidoAreasAndDownlinksOnlyWhenAsked) {
  const std::vector<Area> areas = {
      {.tag = "AUTO.F", .storage = 'F', .desc = kAuto, .dir = "C:\\F\\", .fwd = {"1:234/5"}},
      {.tag = "AUTO.Q", .desc = kAuto, .fwd = {"1:234/5", "", "1:9/9"}},
  };
  adf_test::write_adf(adf(), areas);
  test::cfg().fido_too = 0;
  test::cfg().auto_down = 0;
  EXPECT_EQ(make_pthr(test::run()), ExitCode::ok);
  const std::string out = bytes();
  EXPECT_EQ(out.substr(0, 601), adf_test::image({areas[0]}));
  const DBridge_ADF q = adf_test::record_at(out, 1);
  EXPECT_EQ(q.storage, 'N');
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(slot_bytes(q.forward[s]), slot_bytes(adf_test::record(areas[1]).forward[s])) << s;
  }
}

// The rules for adding downlinks to a converted area's forward list.
TEST_F(MakePt, DownlinkRules) {
  const std::string s50 = std::string(49, 'a') + " ";   // 50 characters, ends in a blank
  const std::string s55 = std::string(55, 'b');         // full, no blank at the end
  const std::string s40 = std::string(39, 'c') + " ";   // room for exactly 14 more + blank
  const std::string full = std::string(54, 'e') + " ";  // 55, ends in a blank
  struct Case {
    const char* what;
    std::vector<ForwardSlot> slots;  // before; missing slots are empty
    std::vector<std::string> downlinks;
    std::vector<ForwardSlot> want;  // after
  } cases[] = {
      {"a blank, then the address and a blank",
       {slot("1:234/5")},
       {"1:234/6"},
       {slot("1:234/5 1:234/6 ")}},
      {"a substring counts as present", {slot("1:234/56")}, {"1:234/5"}, {slot("1:234/56")}},
      {"an empty downlink is never added", {slot("1:234/5")}, {""}, {slot("1:234/5")}},
      {"an empty slot begins with a blank", {}, {"1:2/3"}, {slot(" 1:2/3 ")}},
      {"no room: the next slot", {slot(s50)}, {"1:2/3"}, {slot(s50), slot(" 1:2/3 ")}},
      {"no room: the blank is added all the same",
       {slot(s50.substr(0, 49))},
       {"1:2/3"},
       {slot(s50), slot(" 1:2/3 ")}},
      {"exactly 55", {slot(s40)}, {"1:234/56789012"}, {slot(s40 + "1:234/56789012 ")}},
      {"55 characters without a blank are skipped unchanged",
       {slot(s55)},
       {"1:2/3"},
       {slot(s55), slot(" 1:2/3 ")}},
      {"a text without a zero byte ends at the field",
       {slot(std::string(56, 'f'), 255)},
       {"1:2/3"},
       {slot(std::string(56, 'f'), 255), slot(" 1:2/3 ")}},
      {"present in a later slot is not added again",
       {slot("1:1/1"), slot(""), slot("1:2/3")},
       {"1:2/3"},
       {slot("1:1/1"), slot(""), slot("1:2/3")}},
      {"no room anywhere: left out",
       {slot(full), slot(full), slot(full), slot(full), slot(full)},
       {"1:2/3"},
       {slot(full), slot(full), slot(full), slot(full), slot(full)}},
      {"the length byte rules over bytes after it",
       {slot("1:234/5GARBAGE.GARBAGE.GARBAGE", 7)},
       {"1:234/6"},
       {slot(std::string("1:234/5 1:234/6 \0RBAGE.GARBAGE", 30), 16)}},
      {"several downlinks in order",
       {slot("1:1/1 ")},
       {"1:1/2", "1:1/3", "1:1/1"},
       {slot("1:1/1 1:1/2 1:1/3 ")}},
  };
  adf_test::force_format("601");  // a slot's length byte past its field is no proper record
  for (const Case& c : cases) {
    DBridge_ADF r = adf_test::record({.tag = "AUTO", .desc = kAuto});
    for (size_t s = 0; s < c.slots.size(); ++s) r.forward[s] = c.slots[s];
    test::write_file(adf(), adf_test::image({r}));
    downlinks(c.downlinks);
    EXPECT_EQ(make_pthr(test::run()), ExitCode::ok);
    const DBridge_ADF got = adf_test::record_at(bytes(), 0);
    for (size_t s = 0; s < 5; ++s) {
      const ForwardSlot want = s < c.want.size() ? c.want[s] : ForwardSlot{};
      EXPECT_EQ(slot_bytes(got.forward[s]), slot_bytes(want)) << c.what << ", slot " << s;
    }
  }
}

TEST_F(MakePt, HeldFileIsLeftAlone) {
  adf_test::write_adf(adf(), {{.tag = "AUTO", .board = 1, .desc = kAuto}});
  const std::string before = bytes();
  int fd = ::open(adf().c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);  // even a reader keeps MAKEPT out
  EXPECT_EQ(make_pthr(test::run()), ExitCode::file_error);
  ::close(fd);
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(logged(2), std::vector<std::string>{});
}

TEST_F(MakePt, Failures) {
  EXPECT_EQ(make_pthr(test::run()), ExitCode::no_area_file);

  // An interrupt before the first write: nothing changes.
  adf_test::write_adf(adf(), {{.tag = "AUTO", .board = 1, .desc = kAuto}});
  dos::set_interrupt(SIGTERM);
  EXPECT_NE(make_pthr(test::run()), ExitCode::ok);
  dos::set_interrupt(0);
  EXPECT_EQ(adf_test::record_at(bytes(), 0).storage, 'Q');
  EXPECT_FALSE(test::exists(file("DB/DBRIDGE.PLB")));

  // A backup that cannot be written stops the run before any byte of the area file changes.
  adf_test::write_adf(adf(), {{.tag = "AUTO", .board = 1, .desc = kAuto}});
  const std::string before = bytes();
  dos::fault::fail_nth(dos::fault::Op::write, 1);
  EXPECT_EQ(make_pthr(test::run()), ExitCode::file_error);
  EXPECT_EQ(bytes(), before);
  EXPECT_FALSE(test::exists(file("DB/DBRIDGE.PLB")));
  dos::fault::clear();

  // A rewrite or the final flush that fails is not passed off as done; the backup holds the
  // file as it was. (The writes: the backup's copy, the mark, the record.)
  dos::fault::fail_nth(dos::fault::Op::write, 3);
  EXPECT_EQ(make_pthr(test::run()), ExitCode::file_error);
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(test::read_file(file("DB/DBRIDGE.PLB")), before);
  dos::fault::clear();
  // The failed rewrite left its mark: the next run first looks for torn records (none here) and
  // keeps the backup. Its flushes: the putting back, the new mark's file and directory, then
  // the area file.
  EXPECT_TRUE(test::exists(file("DB/DBRIDGE.PLW")));
  dos::fault::fail_nth(dos::fault::Op::sync, 4);
  EXPECT_EQ(make_pthr(test::run()), ExitCode::file_error);
  EXPECT_EQ(adf_test::record_at(bytes(), 0).storage, 'N');  // written, but not known to be safe
  EXPECT_EQ(test::read_file(file("DB/DBRIDGE.PLB")), before);
  EXPECT_TRUE(test::exists(file("DB/DBRIDGE.PLW")));
  dos::fault::clear();
  EXPECT_EQ(make_pthr(test::run()), ExitCode::ok);
  EXPECT_FALSE(test::exists(file("DB/DBRIDGE.PLW")));
  EXPECT_EQ(test::read_file(file("DB/DBRIDGE.PLB")), before);

  // A mark that cannot be made stops the run before any byte of the area file changes.
  adf_test::write_adf(adf(), {{.tag = "AUTO", .board = 1, .desc = kAuto}});
  dos::fault::fail_nth(dos::fault::Op::sync, 3);
  EXPECT_EQ(make_pthr(test::run()), ExitCode::file_error);
  EXPECT_EQ(bytes(), before);
  EXPECT_FALSE(test::exists(file("DB/DBRIDGE.PLW")));
  dos::fault::clear();
}

// A run stopped in the middle of writing a record back (killed, or the machine down) can leave it
// torn at a 512-byte boundary of the file. The next run puts back, from the backup the mark
// names, only a record torn between its old and its converted bytes; a record changed otherwise
// since (by D'Bridge) is left as it is, and MAKEPT's rules then apply to it. The backup stays the
// file as it was before the stopped run.
TEST_F(MakePt, PutsBackOnlyTornRecords) {
  const size_t n = sizeof(DBridge_ADF);
  const std::vector<Area> areas = {{.tag = "AUTO.1", .board = 1, .desc = kAuto},
                                   {.tag = "MINE", .board = 2, .desc = "Mine"},
                                   {.tag = "AUTO.2", .board = 3, .desc = kAuto},
                                   {.tag = "AUTO.T", .board = 4, .desc = kAuto}};
  adf_test::write_adf(adf(), areas);
  const std::string old = bytes();
  // The mark a run writes, taken as it stands while the records are written.
  dos::fault::fail_nth(dos::fault::Op::write, 3);
  ASSERT_EQ(make_pthr(test::run()), ExitCode::file_error);
  dos::fault::clear();
  const std::string mark = test::read_file(file("DB/DBRIDGE.PLW"));
  ASSERT_EQ(mark.substr(0, 22), "PELMORA MAKEPT MARK 2\n");
  ASSERT_EQ(make_pthr(test::run()), ExitCode::ok);
  const std::string converted = bytes();
  ASSERT_EQ(test::read_file(file("DB/DBRIDGE.PLB")), old);

  auto rec = [&](const std::string& file, size_t i) { return file.substr(i * n, n); };
  // Record 3 (bytes 1803 to 2403) holds the boundary 2048 of the file, 245 bytes into it:
  // between the description and the forward list, both of which the conversion changes.
  const std::string was = rec(old, 3), conv = rec(converted, 3);
  const std::string torn_new_old = conv.substr(0, 245) + was.substr(245);
  const std::string torn_old_new = was.substr(0, 245) + conv.substr(245);
  const std::string cut_elsewhere = conv.substr(0, 100) + was.substr(100);
  // D'Bridge added a downlink to the area since.
  std::vector<Area> with_downlink = areas;
  with_downlink[3].fwd = {"1:234/9"};
  const std::string edited = rec(adf_test::image(with_downlink), 3);
  struct Case {
    const char* what;
    std::string record3;  // record 3 as the stopped run left it
    std::string want;     // record 3 after the next run ("": see below)
    bool put_back, left_alone;
  } cases[] = {
      {"old", was, conv, false, false},
      {"converted", conv, conv, false, false},
      {"torn, new then old", torn_new_old, conv, true, false},
      {"torn, old then new", torn_old_new, conv, true, false},
      {"cut off the boundary", cut_elsewhere, cut_elsewhere, false, true},
      {"edited", edited, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    test::write_file(file("DB/DBRIDGE.PLB"), old);
    test::write_file(file("DB/DBRIDGE.PLW"), mark);
    std::string mine = rec(old, 1);  // another area, edited by the sysop since
    mine[n - 1] ^= 0x55;
    test::write_file(adf(), rec(converted, 0) + mine + rec(old, 2) + c.record3);
    EXPECT_EQ(make_pthr(test::run()), ExitCode::ok);
    const std::string now = bytes();
    EXPECT_EQ(rec(now, 0), rec(converted, 0));
    EXPECT_EQ(rec(now, 1), mine);
    EXPECT_EQ(rec(now, 2), rec(converted, 2));
    if (!c.want.empty()) {
      EXPECT_EQ(rec(now, 3) == c.want, true);
    }
    EXPECT_FALSE(test::exists(file("DB/DBRIDGE.PLW")));
    EXPECT_EQ(test::read_file(file("DB/DBRIDGE.PLB")) == old, true) << "the backup was replaced";
    const std::vector<std::string> lines = logged(1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Area 4 (AUTO.T) changed since the stopped MAKEPT; left as it is"),
              c.left_alone ? 1 : 0)
        << testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         std::string("A MAKEPT was stopped while it wrote: ") +
                             (c.put_back ? "1" : "0") + " area(s) put back from DB\\DBRIDGE.PLB"),
              1)
        << testing::PrintToString(lines);
  }
  // The edited area is still one D'Bridge added: converted as any other, the edit kept.
  const DBridge_ADF got = adf_test::record_at(bytes(), 3);
  EXPECT_EQ(got.storage, 'N');
  EXPECT_EQ(std::string(got.forward[0].string, got.forward[0].len), "1:234/9 1:234/6 1:234/7 ");
}

// The mark names its backup: a foreign, cut short or stale DBRIDGE.PLB, a missing one, or a mark
// that cannot be read change nothing; the line names both files and what to do.
TEST_F(MakePt, BackupThatIsNotTheMarksChangesNothing) {
  const size_t n = sizeof(DBridge_ADF);
  adf_test::write_adf(adf(), {{.tag = "AUTO.1", .board = 1, .desc = kAuto},
                              {.tag = "AUTO.2", .board = 2, .desc = kAuto}});
  const std::string old = bytes();
  dos::fault::fail_nth(dos::fault::Op::write, 3);
  ASSERT_EQ(make_pthr(test::run()), ExitCode::file_error);
  dos::fault::clear();
  const std::string mark = test::read_file(file("DB/DBRIDGE.PLW"));
  ASSERT_EQ(make_pthr(test::run()), ExitCode::ok);
  // Record 0 torn at the boundary 512 of the file: what the right backup would put back.
  const std::string now = bytes().substr(0, 512) + old.substr(512);
  std::string stale = old;
  stale[n + 5] ^= 1;
  std::string foreign =
      adf_test::image(std::vector<Area>{{.tag = "OTHER.1", .board = 7, .desc = kAuto},
                                        {.tag = "OTHER.2", .board = 8, .desc = kAuto}});
  std::string damaged = mark;
  damaged[30] ^= 1;
  struct Case {
    const char* what;
    const char* backup;  // nullptr: none
    std::string backup_bytes;
    std::string mark;
    std::string why;
  } cases[] = {
      {"foreign", "x", foreign, mark, "it holds 1202 bytes of CRC-32"},
      {"cut short", "x", old.substr(0, n), mark, "it holds 601 bytes of CRC-32"},
      {"stale", "x", stale, mark, "it holds 1202 bytes of CRC-32"},
      {"missing", nullptr, "", mark, "it is missing"},
      {"damaged mark", "x", old, damaged, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    test::write_file(adf(), now);
    ::unlink(file("DB/DBRIDGE.PLB").c_str());
    if (c.backup) test::write_file(file("DB/DBRIDGE.PLB"), c.backup_bytes);
    test::write_file(file("DB/DBRIDGE.PLW"), c.mark);
    EXPECT_EQ(make_pthr(test::run()), ExitCode::file_error);
    EXPECT_EQ(bytes() == now, true);
    EXPECT_EQ(test::read_file(file("DB/DBRIDGE.PLW")), c.mark);
    ASSERT_FALSE(logged(1).empty());
    const std::string line = logged(1).back();
    if (c.why.empty()) {
      EXPECT_EQ(line,
                "DB\\DBRIDGE.PLW is not a mark this MAKEPT can read; DB\\DBRIDGE.ADF not changed: "
                "check it against the backup DB\\DBRIDGE.PLB, then delete DB\\DBRIDGE.PLW");
    } else {
      EXPECT_EQ(
          line.find("DB\\DBRIDGE.PLB is not the backup DB\\DBRIDGE.PLW was made with (" + c.why),
          0u)
          << line;
      EXPECT_NE(line.find("); DB\\DBRIDGE.ADF not changed: put that backup back as "
                          "DB\\DBRIDGE.PLB, or check the area file and delete DB\\DBRIDGE.PLW"),
                std::string::npos)
          << line;
    }
  }
}

// The empty mark an earlier release leaves: the backup stands for the old bytes, but only when it
// has the area file's size and record version, and never is a record that is not torn between
// the backup's and its conversion put back.
TEST_F(MakePt, EmptyMarkOfTheEarlierRelease) {
  const size_t n = sizeof(DBridge_ADF);
  const std::vector<Area> areas = {{.tag = "AUTO.1", .board = 1, .desc = kAuto},
                                   {.tag = "MINE", .board = 2, .desc = "Mine"},
                                   {.tag = "AUTO.2", .board = 3, .desc = kAuto},
                                   {.tag = "AUTO.T", .board = 4, .desc = kAuto}};
  adf_test::write_adf(adf(), areas);
  const std::string old = bytes();
  ASSERT_EQ(make_pthr(test::run()), ExitCode::ok);
  const std::string converted = bytes();

  // Records 0 and 2 converted, record 3 torn at the boundary 2048 of the file.
  const std::string torn = converted.substr(0, 3 * n + 245) + old.substr(3 * n + 245);
  SetUp();
  test::write_file(adf(), torn);
  test::write_file(file("DB/DBRIDGE.PLB"), old);
  test::write_file(file("DB/DBRIDGE.PLW"), "");
  EXPECT_EQ(make_pthr(test::run()), ExitCode::ok);
  EXPECT_EQ(bytes() == converted, true);
  EXPECT_EQ(test::read_file(file("DB/DBRIDGE.PLB")) == old, true);
  EXPECT_FALSE(test::exists(file("DB/DBRIDGE.PLW")));

  // A backup of another area file of the same size: no record of it is put back.
  const std::string foreign =
      adf_test::image(std::vector<Area>{{.tag = "OTHER.1", .board = 7, .desc = kAuto},
                                        {.tag = "OTHER.2", .board = 8, .desc = kAuto},
                                        {.tag = "OTHER.3", .board = 9, .desc = kAuto},
                                        {.tag = "OTHER.4", .board = 10, .desc = kAuto}});
  SetUp();
  test::write_file(adf(), torn);
  test::write_file(file("DB/DBRIDGE.PLB"), foreign);
  test::write_file(file("DB/DBRIDGE.PLW"), "");
  EXPECT_EQ(make_pthr(test::run()), ExitCode::ok);
  const std::string now = bytes();
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(now.substr(i * n, n).find("OTHER"), std::string::npos) << i;
  }
  EXPECT_EQ(now.substr(0, 3 * n) == converted.substr(0, 3 * n), true);
  EXPECT_EQ(now.substr(3 * n) == torn.substr(3 * n), true);  // left as it is
  const std::vector<std::string> lines = logged(1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("changed since the stopped MAKEPT; left as it is") !=
                                   std::string::npos;
                          }),
            4);

  // A backup of another size, or missing: nothing changed.
  for (const std::string& backup : {old.substr(0, 2 * n), std::string()}) {
    SetUp();
    test::write_file(adf(), torn);
    ::unlink(file("DB/DBRIDGE.PLB").c_str());
    if (!backup.empty()) test::write_file(file("DB/DBRIDGE.PLB"), backup);
    test::write_file(file("DB/DBRIDGE.PLW"), "");
    EXPECT_EQ(make_pthr(test::run()), ExitCode::file_error);
    EXPECT_EQ(bytes() == torn, true);
    EXPECT_TRUE(test::exists(file("DB/DBRIDGE.PLW")));
    ASSERT_FALSE(logged(1).empty());
    EXPECT_EQ(logged(1).back().find(
                  "DB\\DBRIDGE.PLB is not the backup DB\\DBRIDGE.PLW was made with (it "),
              0u)
        << logged(1).back();
  }
}

}  // namespace
