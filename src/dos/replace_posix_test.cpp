#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "test_util.h"

namespace {

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool replace(const std::string& target, const std::string& bytes) {
  dos::Replacement r;
  if (!r.begin(target)) return false;
  if (!r.file().write(bytes)) return false;
  return r.commit();
}

TEST(Replacement, NewContentKeepsModeAndLeavesNoTemporary) {
  test::ScratchDir dir;
  test::write_file(dir / "LIST.TXT", "old");
  ::chmod((dir / "LIST.TXT").c_str(), 0640);
  ASSERT_TRUE(replace(dir / "LIST.TXT", "new"));
  EXPECT_EQ(test::read_file(dir / "LIST.TXT"), "new");
  EXPECT_EQ(mode_of(dir / "LIST.TXT"), 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"LIST.TXT"});
  // A target that does not exist yet is created.
  ASSERT_TRUE(replace(dir / "NEW.TXT", "fresh"));
  EXPECT_EQ(test::read_file(dir / "NEW.TXT"), "fresh");
}

TEST(Replacement, LinkedTargetIsReplacedNotTheLink) {
  test::ScratchDir dir;
  test::make_dirs(dir / "real");
  test::write_file(dir / "real/LIST.TXT", "old");
  ASSERT_EQ(::symlink("real/LIST.TXT", (dir / "LIST.TXT").c_str()), 0);
  ASSERT_TRUE(replace(dir / "LIST.TXT", "new"));
  EXPECT_EQ(test::read_file(dir / "real/LIST.TXT"), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "LIST.TXT"));
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"LIST.TXT"});
}

// Whatever fails (the create, a write, the flush, the rename) the target keeps its bytes and no
// temporary file stays; a read-only target is refused before anything is written.
TEST(Replacement, FailureKeepsTheTarget) {
  using Op = dos::fault::Op;
  struct Case {
    Op op;
    int nth;
  } cases[] = {{Op::open, 1}, {Op::write, 1}, {Op::sync, 1}, {Op::rename, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    test::ScratchDir dir;
    test::write_file(dir / "LIST.TXT", "old");
    dos::fault::fail_nth(c.op, c.nth, ENOSPC);
    EXPECT_FALSE(replace(dir / "LIST.TXT", "new"));
    dos::fault::clear();
    EXPECT_EQ(test::read_file(dir / "LIST.TXT"), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"LIST.TXT"});
  }
  test::ScratchDir dir;
  test::write_file(dir / "RO.TXT", "old");
  ::chmod((dir / "RO.TXT").c_str(), 0444);
  dos::Replacement r;
  EXPECT_FALSE(r.begin(dir / "RO.TXT"));
  EXPECT_EQ(r.error().code, EACCES);
  EXPECT_FALSE(replace(dir / "NODIR/X.TXT", "new"));
}

TEST(Replacement, AnEarlyReturnRemovesTheTemporaryAndStaleOnesAreCleared) {
  test::ScratchDir dir;
  test::write_file(dir / "LIST.TXT", "old");
  {
    dos::Replacement r;
    ASSERT_TRUE(r.begin(dir / "LIST.TXT"));
    ASSERT_TRUE(r.file().write(std::string("half")));
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"LIST.TXT"});

  EXPECT_TRUE(dos::is_temp_name(".pelmora-0badf00d.tmp"));
  for (const char* n : {"pelmora-1.tmp", ".pelmora-.tmp", "X.BAD", ".pelmora-1.TMP"}) {
    EXPECT_FALSE(dos::is_temp_name(n)) << n;
  }
  test::write_file(dir / ".pelmora-12345678.tmp", "left by a killed run");
  test::write_file(dir / "X.BAD", "a tosser's file");
  EXPECT_EQ(dos::remove_stale_temps(dir.path()), 1);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"LIST.TXT", "X.BAD"}));
}

// A temporary carries the identity of the configuration whose run writes it; the sweep takes only
// its own (under its identity, or the name it went by before), and those of the older naming that
// carry none: another configuration's is left, live or dead, for that configuration's runs.
TEST(Replacement, TemporariesCarryTheirOwnerAndASweepTakesOnlyItsOwn) {
  test::ScratchDir dir;
  struct Owner {
    Owner() { dos::set_temp_owner("0123456789abcdef", "89abcdef"); }
    ~Owner() { dos::set_temp_owner(""); }
  } owner;
  {
    dos::Replacement r;
    ASSERT_TRUE(r.begin(dir / "LIST.TXT"));
    const std::vector<std::string> names = names_in(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind(".pelmora-0123456789abcdef-", 0), 0u) << names[0];
    EXPECT_EQ(names[0].size(), std::string(".pelmora-0123456789abcdef-12345678.tmp").size());
    EXPECT_TRUE(dos::is_temp_name(names[0]));
  }
  const std::vector<std::string> others = {".pelmora-0123456789abcdef-x.tmp",
                                           ".pelmora-76543210-0000000d.tmp",
                                           ".pelmora-fedcba9876543210-0000000c.tmp"};
  for (const char* n : {".pelmora-0123456789abcdef-0000000a.tmp", ".pelmora-89abcdef-0000000b.tmp",
                        ".pelmora-12345678.tmp"}) {
    test::write_file(dir / n, "left by a killed run of this configuration, or an older one");
  }
  for (const std::string& n : others) test::write_file(dir / n, "another configuration's");
  EXPECT_EQ(dos::remove_stale_temps(dir.path()), 3);
  EXPECT_EQ(names_in(dir.path()), others);
}

TEST(Replacement, AGroupIsFlushedTogetherAndAFailedMemberKeepsItsTarget) {
  // Three new files (one through a link into another directory) flushed as a group; the second
  // fails its flush: it keeps its old content and leaves no temporary, the others go in place
  // with their permission bits.
  test::ScratchDir dir;
  test::make_dirs(dir / "a");
  test::make_dirs(dir / "b");
  test::write_file(dir / "a/ONE", "old1");
  test::write_file(dir / "a/TWO", "old2");
  test::write_file(dir / "b/THREE", "old3");
  ::chmod((dir / "a/ONE").c_str(), 0640);
  ASSERT_EQ(::symlink("../b/THREE", (dir / "a/LINK").c_str()), 0);
  dos::Replacement r[3];
  const char* targets[] = {"a/ONE", "a/TWO", "a/LINK"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(r[i].begin(dir / targets[i]));
    ASSERT_TRUE(r[i].file().write("new" + std::to_string(i + 1)));
  }
  dos::fault::fail_nth(dos::fault::Op::sync, 2, EIO);
  dos::Replacement::flush_group({&r[0], &r[1], &r[2]});
  dos::fault::clear();
  EXPECT_TRUE(r[0].flushed());
  EXPECT_FALSE(r[1].flushed());
  EXPECT_EQ(r[1].error().code, EIO);
  EXPECT_TRUE(r[2].flushed());
  EXPECT_NE(r[0].directory(), r[2].directory());
  for (int i : {0, 2}) {
    EXPECT_TRUE(r[i].put_in_place());
    EXPECT_TRUE(r[i].sync_directory());
  }
  EXPECT_FALSE(r[1].put_in_place());
  EXPECT_EQ(test::read_file(dir / "a/ONE"), "new1");
  EXPECT_EQ(mode_of(dir / "a/ONE"), 0640u);
  EXPECT_EQ(test::read_file(dir / "a/TWO"), "old2");
  EXPECT_EQ(test::read_file(dir / "b/THREE"), "new3");
  EXPECT_EQ(names_in(dir / "a"), (std::vector<std::string>{"LINK", "ONE", "TWO"}));
  EXPECT_EQ(names_in(dir / "b"), (std::vector<std::string>{"THREE"}));
}

}  // namespace
