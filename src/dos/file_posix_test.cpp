// Files: open modes, the read-only attribute, sharing locks, line reading, renames, faults.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "test_util.h"

namespace {

class DosFile : public ::testing::Test {
 protected:
  void SetUp() override { dos::fault::clear(); }
  void TearDown() override { dos::fault::clear(); }
  std::string at(const std::string& name) { return dir / name; }

  test::ScratchDir dir;
};

// All lines gets returns from `content` with room for size-1 characters.
std::vector<std::string> lines_of(const std::string& path, int size, bool text) {
  dos::File f;
  EXPECT_TRUE(f.open(path, dos::File::kRead));
  std::vector<std::string> out;
  std::vector<char> buf(static_cast<size_t>(size) + 1, '#');
  while (f.gets(buf.data(), size, text)) {
    EXPECT_EQ(buf[static_cast<size_t>(size)], '#') << "written past the buffer";
    out.emplace_back(buf.data());
    if (out.size() > 100) break;
  }
  return out;
}

// read_exact: the whole block, the file ending first (a result of its own, no errno), and a read
// that fails (a closed file: EBADF).
TEST_F(DosFile, ReadExactTellsTheEndFromAnError) {
  test::write_file(at("F.BIN"), "abcdef");
  dos::File f;
  ASSERT_TRUE(f.open(at("F.BIN"), dos::File::kRead));
  char buf[8];
  EXPECT_EQ(f.read_exact(buf, 4).outcome, dos::ReadExact::done);
  const dos::ReadExact rest = f.read_exact(buf, 4);
  EXPECT_EQ(rest.outcome, dos::ReadExact::ended);
  EXPECT_FALSE(rest);
  EXPECT_EQ(f.error().code, 0);
  f.close();
  EXPECT_EQ(f.read_exact(buf, 4).outcome, dos::ReadExact::failed);
  EXPECT_EQ(f.error().code, EBADF);
  EXPECT_STREQ(f.error().op, "read");
  EXPECT_EQ(f.error().path, at("F.BIN"));
}

// copy_from: a source that ends before the bytes asked for is `ended` with no errno (a file that
// shrank under the copy), not an I/O error; the whole of it is `done`.
TEST_F(DosFile, CopyTellsASourceThatEndedEarly) {
  test::write_file(at("SRC"), "abcdef");
  dos::File in, out;
  ASSERT_TRUE(in.open(at("SRC"), dos::File::kRead));
  ASSERT_TRUE(out.open(at("DST"), dos::File::kCreate));
  EXPECT_EQ(out.copy_from(in, 6).outcome, dos::ReadExact::done);
  ASSERT_TRUE(in.seek(2));
  const dos::ReadExact rest = out.copy_from(in, 10);
  EXPECT_EQ(rest.outcome, dos::ReadExact::ended);
  EXPECT_EQ(out.error().code, 0);
  in.close();
  EXPECT_EQ(out.copy_from(in, 1).outcome, dos::ReadExact::failed);
  EXPECT_EQ(out.error().code, EBADF);
}

TEST_F(DosFile, OpenModes) {
  test::write_file(at("OLD"), "old data");
  dos::File f;

  ASSERT_TRUE(f.open(at("old"), dos::File::kReadWrite));
  EXPECT_EQ(f.length(), 8);
  ASSERT_TRUE(f.write("OLD"));
  f.close();
  EXPECT_EQ(test::read_file(at("OLD")), "OLD data");

  ASSERT_TRUE(f.open(at("OLD"), dos::File::kAppend));
  ASSERT_TRUE(f.write("+"));
  ASSERT_TRUE(f.seek(0));
  ASSERT_TRUE(f.write("!"));  // every write appends
  f.close();
  EXPECT_EQ(test::read_file(at("OLD")), "OLD data+!");

  EXPECT_FALSE(f.open(at("OLD"), dos::File::kCreateNew));
  EXPECT_EQ(f.error().code, EEXIST);
  ASSERT_TRUE(f.open(at("OLD"), dos::File::kCreate));
  EXPECT_EQ(f.length(), 0);
  f.close();

  ASSERT_TRUE(f.open(at("NEW"), dos::File::kCreateNew));
  f.close();
  struct stat st;
  ASSERT_EQ(stat(at("NEW").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  ASSERT_TRUE(f.open(at("APPENDED"), dos::File::kAppend));
  f.close();
  EXPECT_TRUE(test::exists(at("APPENDED")));

  EXPECT_FALSE(f.open(at("MISSING"), dos::File::kRead));
  EXPECT_EQ(f.error().code, ENOENT);
  EXPECT_FALSE(f.open(at("MISSING"), dos::File::kReadWrite));
  EXPECT_EQ(f.error().code, ENOENT);
  EXPECT_FALSE(f.is_open());
  EXPECT_FALSE(f.open(dir.path(), dos::File::kRead));  // a directory is no file
}

// A file without write permission is read-only, also for root.
TEST_F(DosFile, ReadOnlyFileCannotBeWrittenOrDeleted) {
  test::write_file(at("RO.DAT"), "keep");
  chmod(at("RO.DAT").c_str(), 0444);
  test::write_file(at("RW.DAT"), "");

  dos::File f;
  EXPECT_TRUE(f.open(at("RO.DAT"), dos::File::kRead));
  f.close();
  struct Case {
    dos::File::Mode mode;
    int err;
  } cases[] = {
      {dos::File::kReadWrite, EACCES},
      {dos::File::kCreate, EACCES},
      {dos::File::kAppend, EACCES},
      {dos::File::kCreateNew, EEXIST},
  };
  for (const Case& k : cases) {
    EXPECT_FALSE(f.open(at("RO.DAT"), k.mode)) << k.mode;
    EXPECT_EQ(f.error().code, k.err) << k.mode;
  }
  EXPECT_EQ(dos::remove(at("RO.DAT")).code(), EACCES);
  EXPECT_EQ(test::read_file(at("RO.DAT")), "keep");
}

TEST_F(DosFile, SharingLocks) {
  test::write_file(at("DBRIDGE.ADF"), "areas");
  const std::string adf = at("DBRIDGE.ADF");
  using dos::File;
  using dos::Lock;
  struct Case {
    Lock held, wanted;
    bool opens;
  } cases[] = {
      {Lock::exclusive, Lock::exclusive, false}, {Lock::exclusive, Lock::shared, false},
      {Lock::shared, Lock::exclusive, false},    {Lock::shared, Lock::shared, true},
      {Lock::exclusive, Lock::none, true},
  };
  for (const Case& k : cases) {
    File first, second;
    ASSERT_TRUE(first.open(adf, File::kRead, k.held));
    EXPECT_EQ(second.open(adf, File::kRead, k.wanted), k.opens)
        << int(k.held) << " " << int(k.wanted);
    if (!k.opens) {
      EXPECT_EQ(second.error().code, EWOULDBLOCK);
      EXPECT_FALSE(second.is_open());
    }
  }
  // The lock goes with the close; a create that cannot lock leaves the file as it was.
  File holder, other;
  ASSERT_TRUE(holder.open(adf, File::kReadWrite, Lock::exclusive));
  EXPECT_FALSE(other.open(adf, File::kCreate, Lock::exclusive));
  EXPECT_EQ(test::read_file(adf), "areas");
  holder.close();
  EXPECT_TRUE(other.open(adf, File::kReadWrite, Lock::exclusive));
}

TEST_F(DosFile, GetsReadsLinesLikeFgets) {
  struct Case {
    std::string content;
    int size;
    bool text;
    std::vector<std::string> want;
  } cases[] = {
      {"A\r\nB\nC", 80, true, {"A\n", "B\n", "C"}},
      {"A\rB\r\n\r\n", 80, true, {"A\rB\n", "\n"}},  // a lone CR stays
      {"A\r", 80, true, {"A\r"}},
      {std::string("AB\x1A") + "CD\n", 80, true, {"AB"}},  // 0x1A ends the file
      {"\x1A\n", 80, true, {}},
      {"", 80, true, {}},
      {"ABCDEF\r\nG", 4, true, {"ABC", "DEF", "\n", "G"}},  // the length limit splits lines
      {"AB\r\nC", 4, true, {"AB\n", "C"}},                  // CR LF counts as one character
      {std::string("A\r\nB\x1A") + "C",
       80,
       false,
       {"A\r\n", std::string("B\x1A") + "C"}},  // binary: bytes as they are
      {"ABC\n", 2, false, {"A", "B", "C", "\n"}},
      {std::string(8191, 'x') + "\r\ny", 9000, true, {std::string(8191, 'x') + "\n", "y"}},
  };
  for (const Case& k : cases) {
    test::write_file(at("T"), k.content);
    EXPECT_EQ(lines_of(at("T"), k.size, k.text), k.want)
        << testing::PrintToString(k.content) << " size " << k.size;
  }
}

TEST_F(DosFile, GetsReadSeekAndWriteStayConsistent) {
  test::write_file(at("MIX"), "L1\nL2\nREST");
  dos::File f;
  ASSERT_TRUE(f.open(at("MIX"), dos::File::kReadWrite));
  char line[80];
  ASSERT_TRUE(f.gets(line, sizeof line, true));
  EXPECT_STREQ(line, "L1\n");
  char two[3] = {};
  EXPECT_EQ(f.read(two, 2), 2);
  EXPECT_STREQ(two, "L2");
  ASSERT_TRUE(f.gets(line, sizeof line, true));
  EXPECT_STREQ(line, "\n");
  ASSERT_TRUE(f.write("rest"));
  ASSERT_TRUE(f.seek(0));
  ASSERT_TRUE(f.gets(line, sizeof line, true));
  EXPECT_STREQ(line, "L1\n");
  f.close();
  EXPECT_EQ(test::read_file(at("MIX")), "L1\nL2\nrest");
}

TEST_F(DosFile, RenameNeverReplacesUnlessAsked) {
  test::write_file(at("FROM"), "from");
  test::write_file(at("taken"), "taken");
  // The name exists in any case.
  EXPECT_EQ(dos::rename_noreplace(at("FROM"), at("TAKEN")).code(), EEXIST);
  EXPECT_EQ(dos::rename_noreplace(at("MISSING"), at("OTHER")).code(), ENOENT);
  EXPECT_EQ(test::read_file(at("FROM")), "from");
  EXPECT_EQ(test::read_file(at("taken")), "taken");

  ASSERT_TRUE(dos::rename_noreplace(at("from"), at("TO")));
  EXPECT_FALSE(test::exists(at("FROM")));
  EXPECT_EQ(test::read_file(at("TO")), "from");

  ASSERT_TRUE(dos::rename_replace(at("TO"), at("TAKEN")));
  EXPECT_FALSE(test::exists(at("TO")));
  EXPECT_EQ(test::read_file(at("taken")), "from");
}

// The armed call fails with the given error and does nothing; the calls before and after work.
TEST_F(DosFile, FaultInjectionFailsTheNthCall) {
  using dos::fault::Op;
  dos::File f;
  ASSERT_TRUE(f.open(at("W"), dos::File::kCreate));

  dos::fault::fail_nth(Op::write, 2, ENOSPC);
  EXPECT_TRUE(f.write("one"));
  EXPECT_FALSE(f.write("two"));
  EXPECT_EQ(f.error().code, ENOSPC);
  EXPECT_TRUE(f.write("three"));
  EXPECT_EQ(test::read_file(at("W")), "onethree");

  dos::fault::fail_nth(Op::sync, 2);
  EXPECT_TRUE(f.sync());
  EXPECT_EQ(dos::sync_dir(dir.path()).code(), EIO);
  EXPECT_TRUE(dos::sync_dir(dir.path()));
  f.close();

  dos::fault::fail_nth(Op::open, 1, EMFILE);
  EXPECT_FALSE(f.open(at("W"), dos::File::kRead));
  EXPECT_EQ(f.error().code, EMFILE);
  EXPECT_TRUE(f.open(at("W"), dos::File::kRead));
  f.close();

  dos::fault::fail_nth(Op::rename, 1);
  EXPECT_EQ(dos::rename_replace(at("W"), at("X")).code(), EIO);
  EXPECT_TRUE(test::exists(at("W")));
  dos::fault::fail_nth(Op::rename, 1);
  EXPECT_FALSE(dos::rename_noreplace(at("W"), at("X")));
  EXPECT_TRUE(dos::rename_noreplace(at("W"), at("X")));

  dos::fault::fail_nth(Op::remove, 1, EROFS);
  EXPECT_EQ(dos::remove(at("X")).code(), EROFS);
  EXPECT_TRUE(test::exists(at("X")));

  dos::fault::fail_nth(Op::remove, 1);
  dos::fault::clear();
  EXPECT_TRUE(dos::remove(at("X")));
  EXPECT_EQ(dos::remove(at("X")).code(), ENOENT);
}

// A group deleted at once: each file as remove() would treat it, the errors in the order of the
// paths, faults counted over the deletes made in that order, and the directory's cached listing
// kept right.
TEST_F(DosFile, RemoveEachDeletesAGroup) {
  for (const char* name : {"A", "B", "RO.DAT", "C", "KEEP"}) test::write_file(at(name), name);
  chmod(at("RO.DAT").c_str(), 0444);
  EXPECT_EQ(dos::find_files(at("*")).size(), 5u);          // the listing is cached now
  dos::fault::fail_nth(dos::fault::Op::remove, 3, EROFS);  // the third delete made: C's
  std::vector<int> errs;
  for (const dos::Status& s :
       dos::remove_each({at("A"), at("b"), at("RO.DAT"), at("NONE"), at("C")}))
    errs.push_back(s.code());
  EXPECT_EQ(errs, (std::vector<int>{0, 0, EACCES, ENOENT, EROFS}));
  std::vector<std::string> left;
  for (const dos::FindEntry& e : dos::find_files(at("*"))) left.push_back(e.name);
  EXPECT_EQ(left, (std::vector<std::string>{"C", "KEEP", "RO.DAT"}));
  EXPECT_TRUE(dos::remove_each({}).empty());
}

// One flush per file system watched; an error of that flush belongs to every file there.
TEST_F(DosFile, FsSyncFlushesEachFileSystemOnce) {
  dos::FsSync fs;
  EXPECT_FALSE(fs.watch(dos::HostPath(at("missing"))));
  EXPECT_EQ(fs.error().code, ENOENT);
  ASSERT_TRUE(fs.watch(dos::HostPath(dir.path())));
  ASSERT_TRUE(fs.watch(dos::HostPath(dir.path())));  // the same file system: still one flush
  dos::File f;
  dos::FileId id;
  ASSERT_TRUE(f.open(at("NEW"), dos::File::kCreate) && f.write("data") && f.identity(&id));
  f.close();
  EXPECT_EQ(fs.status_of(id.dev).code(), ENODEV);  // not flushed yet: each file on its own
  dos::fault::fail_nth(dos::fault::Op::sync, 2);
  fs.sync();
  EXPECT_EQ(fs.status_of(id.dev).code(), 0);
  EXPECT_EQ(fs.status_of(id.dev + 1).code(), ENODEV);
  fs.sync();
  EXPECT_EQ(fs.status_of(id.dev).code(), EIO);
}

TEST(DosTime, PacksDatesAndTimes) {
  struct Case {
    int year, mon, day, hour, min, sec;
    uint16_t date, time;
  } cases[] = {
      {1980, 1, 1, 0, 0, 0, (0 << 9) | (1 << 5) | 1, 0},
      {2001, 12, 31, 23, 59, 59, (21 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
      {2107, 6, 15, 12, 30, 1, (127 << 9) | (6 << 5) | 15, (12 << 11) | (30 << 5) | 0},
      {1970, 1, 1, 0, 0, 0, (0 << 9) | (1 << 5) | 1, 0},  // before 1980: the first DOS date
  };
  for (const Case& k : cases) {
    std::tm t{};
    t.tm_year = k.year - 1900;
    t.tm_mon = k.mon - 1;
    t.tm_mday = k.day;
    t.tm_hour = k.hour;
    t.tm_min = k.min;
    t.tm_sec = k.sec;
    EXPECT_EQ(dos::pack_date(t), k.date) << k.year;
    EXPECT_EQ(dos::pack_time(t), k.time) << k.year;
  }
}

}  // namespace
