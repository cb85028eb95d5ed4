// DBRIDGE.ADF shared with D'Bridge, as the sysop meets it: the built pelmora beside another
// program's locks of either kind, and MAKEPT after a run that was stopped while it wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

constexpr size_t kRec = 601;

class AdfShared : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_dirs(dir_ / "c/db");
    const std::string cfg =
        test::read_file(std::string(PELMORA_SOURCE_DIR) + "/examples/system/PELMORA.CFG");
    test::write_file(dir_ / "PELMORA.CFG", cfg);
  }

  // An area file of `count` areas; those in `added` are ones D'Bridge added by itself. Record 4
  // (bytes 2404 to 3004) holds the 512-byte boundary 2560 of the file between fields the
  // conversion changes (its description and its security level).
  std::string build(int count, const std::vector<int>& added, const std::string& prefix = "AREA") {
    std::string text;
    for (int i = 0; i < count; ++i) {
      bool is_added = false;
      for (int a : added) is_added |= a == i;
      text += "[area " + std::to_string(i) + "]\nallocated = 1\ntag = \"" + prefix + "." +
              std::to_string(i) + "\"\nstorage = \"Q\"\nboard = " + std::to_string(i + 1) +
              "\ndescription = \"" + (is_added ? "Area automatically added" : "Local area") +
              "\"\nforward0 = \"1:100/200\"\n";
    }
    test::write_file(dir_ / "areas.txt", text);
    EXPECT_EQ(test::run_program(PELMORA_ADF_BIN, dir_.path(), {"build", "areas.txt", "out.adf"}),
              0);
    return test::read_file(dir_ / "out.adf");
  }

  int run(const std::string& word, std::string* err = nullptr) {
    return test::run_pelmora(dir_.path(), {word}, {{"PELMORA_DRIVE_C", dir_ / "c"}}, nullptr, err);
  }
  // The run under strace, which fails or kills a system call (`inject`).
  int run_traced(const std::string& word, const std::string& inject, std::string* err = nullptr) {
    return test::run_program(
        "/usr/bin/strace", dir_.path(),
        {"-f", "-qq", "-o", "/dev/null", "-e", "inject=" + inject, PELMORA_BIN, word},
        test::under_strace({{"PELMORA_DRIVE_C", dir_ / "c"}}), nullptr, err);
  }
  bool have_strace() const { return test::can_trace(); }

  std::string db(const std::string& name) const { return test::read_file(dir_ / ("c/db/" + name)); }
  void put(const std::string& name, const std::string& bytes) {
    test::write_file(dir_ / ("c/db/" + name), bytes);
  }
  bool there(const std::string& name) const { return test::exists(dir_ / ("c/db/" + name)); }
  std::string log() const { return db("PELMORA.LOG"); }

  test::ScratchDir dir_;
};

// Another program's lock of either kind keeps the list tools and MAKEPT off the file: a flock,
// a POSIX write lock on the whole file or on one record (what Samba makes of a Windows program's
// byte-range lock). A POSIX read lock on a record lets the readers on but keeps MAKEPT off.
TEST_F(AdfShared, LocksOfEitherKindMakeTheFileBusy) {
  const std::string adf = build(13, {6, 12});
  put("DBRIDGE.ADF", adf);
  const std::string busy = "Cannot open C:\\DB\\DBRIDGE.ADF: in use by another program (locked); ";
  struct Case {
    const char* what;
    test::LockHolder::Kind kind;
    int64_t start, len;
    bool readers_kept_off;
  } cases[] = {
      {"flock", test::LockHolder::flock_exclusive, 0, 0, true},
      {"whole-file POSIX write lock", test::LockHolder::posix_write, 0, 0, true},
      {"one-record POSIX write lock", test::LockHolder::posix_write, 7 * kRec, kRec, true},
      {"one-record POSIX read lock", test::LockHolder::posix_read, 7 * kRec, kRec, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("AREAS.BBS", "old list\r\n");
    test::LockHolder holder(dir_ / "c/db/DBRIDGE.ADF", c.kind, c.start, c.len);
    ASSERT_TRUE(holder.held());
    std::string err;
    if (c.readers_kept_off) {
      EXPECT_EQ(run("AREASBBS", &err), 2);
      EXPECT_EQ(err, "pelmora: " + busy + "AREAS.BBS not changed\n");
      EXPECT_EQ(db("AREAS.BBS"), "old list\r\n");
      EXPECT_EQ(run("ECHOLIST"), 2);
    } else {
      EXPECT_EQ(run("AREASBBS", &err), 0) << err;
      EXPECT_NE(db("AREAS.BBS"), "old list\r\n");
    }
    EXPECT_EQ(run("MAKEPT", &err), 2);
    EXPECT_EQ(err, "pelmora: " + busy + "nothing changed\n");
    EXPECT_EQ(db("DBRIDGE.ADF") == adf, true);
    EXPECT_FALSE(there("DBRIDGE.PLB"));
    EXPECT_FALSE(there("DBRIDGE.PLW"));
  }
  // With the lock gone, MAKEPT does its work.
  EXPECT_EQ(run("MAKEPT"), 0);
  EXPECT_NE(db("DBRIDGE.ADF"), adf);
}

// On a file system that keeps no POSIX locks the test is skipped with a line at level 2; the
// tools go on.
TEST_F(AdfShared, NoPosixLocksOnTheFileSystem) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed or cannot trace";
  put("DBRIDGE.ADF", build(13, {6, 12}));
  for (const char* word : {"AREASBBS", "MAKEPT"}) {
    SCOPED_TRACE(word);
    std::remove((dir_ / "c/db/PELMORA.LOG").c_str());
    std::string err;
    EXPECT_EQ(run_traced(word, "fcntl:error=ENOLCK", &err), 0) << err;
    EXPECT_NE(log().find("DBRIDGE.ADF: the file system keeps no POSIX record locks (No locks "
                         "available); only flock locks are seen\r\n"),
              std::string::npos)
        << log();
  }
  EXPECT_TRUE(there("AREAS.BBS"));
  EXPECT_EQ(db("DBRIDGE.ADF").find("Area automatically added"), std::string::npos);
}

// MAKEPT killed at its first record write, a record then torn by hand as a killed write between
// pages leaves it, and D'Bridge editing another area in place: the next MAKEPT puts back only the
// torn record, keeps the edit, and keeps the backup the file as it was before the stopped run.
TEST_F(AdfShared, StoppedMakePtOnlyTornRecordsPutBack) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed or cannot trace";
  const std::string old = build(8, {2, 4, 6});
  put("DBRIDGE.ADF", old);
  ASSERT_EQ(run("MAKEPT"), 0);
  const std::string converted = db("DBRIDGE.ADF");
  std::remove((dir_ / "c/db/DBRIDGE.PLB").c_str());

  put("DBRIDGE.ADF", old);
  EXPECT_EQ(run_traced("MAKEPT", "pwrite64:signal=KILL:when=2"), 128 + 9);
  ASSERT_TRUE(there("DBRIDGE.PLW"));
  ASSERT_EQ(db("DBRIDGE.PLB") == old, true);
  std::string now = db("DBRIDGE.ADF");
  ASSERT_EQ(now.substr(2 * kRec, kRec) == converted.substr(2 * kRec, kRec), true);
  // Record 4 torn at the boundary 2560 of the file (156 bytes into it): converted before, old
  // after.
  now.replace(4 * kRec, 156, converted.substr(4 * kRec, 156));
  ASSERT_NE(now.substr(4 * kRec, kRec), old.substr(4 * kRec, kRec));
  ASSERT_NE(now.substr(4 * kRec, kRec), converted.substr(4 * kRec, kRec));
  // D'Bridge changes the description of area 1 in place.
  ASSERT_EQ(now.substr(kRec + 77, 10), "Local area");
  now.replace(kRec + 77, 10, "Edited by ");
  put("DBRIDGE.ADF", now);

  std::string err;
  EXPECT_EQ(run("MAKEPT", &err), 0) << err;
  std::string want = converted;
  want.replace(kRec + 77, 10, "Edited by ");
  EXPECT_EQ(db("DBRIDGE.ADF") == want, true);
  EXPECT_EQ(db("DBRIDGE.PLB") == old, true);
  EXPECT_FALSE(there("DBRIDGE.PLW"));
  EXPECT_NE(log().find("A MAKEPT was stopped while it wrote: 1 area(s) put back from "
                       "C:\\DB\\DBRIDGE.PLB\r\n"),
            std::string::npos)
      << log();
}

// A backup that is not the one the mark names (another area file's, cut short, or older than the
// stopped run) changes nothing: exit 2 and a line naming both files and what to do. Beside the
// empty mark of the earlier release, a foreign backup of the same size puts back no record.
TEST_F(AdfShared, BackupNotTheMarksChangesNothing) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed or cannot trace";
  const std::string old = build(8, {2, 4, 6});
  const std::string foreign = build(8, {1, 2, 3, 4, 5, 6, 7}, "OTHER");
  put("DBRIDGE.ADF", old);
  ASSERT_EQ(run("MAKEPT"), 0);
  const std::string older = db("DBRIDGE.PLB");  // the backup of the run before: stale
  put("DBRIDGE.ADF", old);
  EXPECT_EQ(run_traced("MAKEPT", "pwrite64:signal=KILL:when=2"), 128 + 9);
  ASSERT_TRUE(there("DBRIDGE.PLW"));
  const std::string mark = db("DBRIDGE.PLW");
  const std::string stopped = db("DBRIDGE.ADF");
  std::string stale = old;
  stale[kRec + 100] ^= 1;  // the area file a moment before, say
  ASSERT_EQ(older == old, true);

  struct Case {
    const char* what;
    std::string backup;
    std::string why;
  } cases[] = {
      {"foreign", foreign, "it holds 4808 bytes of CRC-32 "},
      {"truncated", old.substr(0, 3000), "it holds 3000 bytes of CRC-32 "},
      {"stale", stale, "it holds 4808 bytes of CRC-32 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("DBRIDGE.ADF", stopped);
    put("DBRIDGE.PLB", c.backup);
    put("DBRIDGE.PLW", mark);
    std::string err;
    EXPECT_EQ(run("MAKEPT", &err), 2);
    EXPECT_EQ(err.find("pelmora: C:\\DB\\DBRIDGE.PLB is not the backup C:\\DB\\DBRIDGE.PLW was "
                       "made with (" +
                       c.why),
              0u)
        << err;
    EXPECT_NE(err.find("); C:\\DB\\DBRIDGE.ADF not changed: put that backup back as "
                       "C:\\DB\\DBRIDGE.PLB, or check the area file and delete "
                       "C:\\DB\\DBRIDGE.PLW\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(db("DBRIDGE.ADF") == stopped, true);
    EXPECT_EQ(db("DBRIDGE.PLB") == c.backup, true);
    EXPECT_EQ(db("DBRIDGE.PLW"), mark);
  }

  // The empty mark of the earlier release beside a foreign backup of the same size.
  put("DBRIDGE.ADF", stopped);
  put("DBRIDGE.PLB", foreign);
  put("DBRIDGE.PLW", "");
  std::string err;
  EXPECT_EQ(run("MAKEPT", &err), 0) << err;
  EXPECT_EQ(db("DBRIDGE.ADF").find("OTHER"), std::string::npos);
  EXPECT_FALSE(there("DBRIDGE.PLW"));
  EXPECT_NE(log().find("A MAKEPT was stopped while it wrote: 0 area(s) put back from "
                       "C:\\DB\\DBRIDGE.PLB\r\n"),
            std::string::npos);
  // Beside a backup of another size: nothing changed.
  put("DBRIDGE.ADF", stopped);
  put("DBRIDGE.PLB", old.substr(0, 3000));
  put("DBRIDGE.PLW", "");
  EXPECT_EQ(run("MAKEPT", &err), 2);
  EXPECT_EQ(err.find("pelmora: C:\\DB\\DBRIDGE.PLB is not the backup C:\\DB\\DBRIDGE.PLW was made "
                     "with (it holds 3000 bytes, the area file 4808)"),
            0u)
      << err;
  EXPECT_EQ(db("DBRIDGE.ADF") == stopped, true);
}

}  // namespace
