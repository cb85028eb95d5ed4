/*
 * Checks how a file copy is staged, using real files in scratch directories. The tests build a
 * CopyDirs, write the source, take its identity and hand both to stage_copy, which must leave
 * either one complete temporary file beside the destination or nothing. Injected faults, a changed
 * source, a link and a pending interrupt drive the refusals, and flush_copy is tried on a finished
 * copy.
 */
#include "mail/copy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "mail/mail_fixture_test.h"
#include "test_util.h"

namespace {

using mailtest::names_in;

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // i * 7 alone repeats every 256 bytes, so 4096-byte pages would be identical; the second term
  // shifts each page. Byte 0 is 0 and byte 4096 is 1, so a misplaced page shows.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  return s;
}

// scratch must stay the first member, because the paths below are initialised from it.
struct CopyDirs {
  test::ScratchDir scratch;
  std::string src = scratch / "src/IN.PKT";
  std::string dst_dir = scratch / "dst";
  std::string dst = scratch / "dst/OUT.PKT";
  CopyDirs() {
    test::reset_globals();
    test::make_dirs(scratch / "src");
    test::make_dirs(dst_dir);
  }
  // Reads the identity at the moment of the call, so the source must already be written.
  dos::FileId id() const {
    dos::FileId i;
    EXPECT_TRUE(dos::entry_identity(src, &i));
    return i;
  }
};

// The copy is whole under a hidden name in the destination directory; the name is not given yet.
TEST(StageCopy, CopiesEveryByteUnderAHiddenName) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{(1 << 20) + 3}}) {
    SCOPED_TRACE(size);
    CopyDirs d;
    const std::string bytes = pattern(size);
    test::write_file(d.src, bytes);
    mail::StagedCopy c;
    int err = 0;
    ASSERT_EQ(mail::stage_copy(d.src, d.id(), d.dst, &c, &err), mail::CopyResult::ok);
    std::vector<std::string> names = names_in(d.dst_dir);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(dos::is_temp_name(names[0])) << names[0];
    EXPECT_EQ(test::read_file(c.temp), bytes);
    EXPECT_EQ(test::read_file(d.src), bytes);
    EXPECT_EQ(c.temp_id.size, static_cast<int64_t>(size));
  }
}

// Whatever step fails, the source is whole and the destination directory holds nothing.
TEST(StageCopy, FailureLeavesNothingBehind) {
  using Op = dos::fault::Op;
  struct Case {
    Op op;
    int nth;
    int err;
  } cases[] = {
      {Op::open, 1, ENOSPC}, {Op::open, 2, ENOSPC}, {Op::write, 1, ENOSPC}, {Op::write, 2, ENOSPC}};
  const std::string bytes = pattern(3 << 20);  // three blocks
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + "/" + std::to_string(c.nth));
    CopyDirs d;
    test::write_file(d.src, bytes);
    dos::FileId id = d.id();
    // Armed only after the source is written and identified, so the setup cannot use up the fault.
    dos::fault::fail_nth(c.op, c.nth, c.err);
    mail::StagedCopy copy;
    int err = 0;
    EXPECT_EQ(mail::stage_copy(d.src, id, d.dst, &copy, &err), mail::CopyResult::failed);
    dos::fault::clear();
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(test::read_file(d.src), bytes);
    EXPECT_TRUE(names_in(d.dst_dir).empty());
  }
}

TEST(StageCopy, FlushReportsAFailedSync) {
  CopyDirs d;
  test::write_file(d.src, "bytes");
  mail::StagedCopy c;
  int err = 0;
  ASSERT_EQ(mail::stage_copy(d.src, d.id(), d.dst, &c, &err), mail::CopyResult::ok);
  dos::fault::fail_nth(dos::fault::Op::sync, 1, EIO);
  EXPECT_FALSE(mail::flush_copy(c, &err));
  EXPECT_EQ(err, EIO);
  // The fault hits the first sync only, so the same copy can be flushed again.
  EXPECT_TRUE(mail::flush_copy(c, &err));
}

TEST(StageCopy, RefusesWhatIsNotTheFileSeen) {
  // A source that changed since it was looked at, and a link put in its place.
  CopyDirs d;
  test::write_file(d.src, "first");
  dos::FileId id = d.id();
  // Growing from 5 to 14 bytes changes the identity by size, whatever the resolution of file
  // times.
  test::write_file(d.src, "first and more");
  mail::StagedCopy c;
  int err = 0;
  EXPECT_EQ(mail::stage_copy(d.src, id, d.dst, &c, &err), mail::CopyResult::changed);
  EXPECT_TRUE(names_in(d.dst_dir).empty());

  test::write_file(d.scratch / "elsewhere", "not mail");
  std::filesystem::remove(d.src);
  std::filesystem::create_symlink(d.scratch / "elsewhere", d.src);
  // ELOOP, not changed: the link itself is refused and never followed to its target.
  EXPECT_EQ(mail::stage_copy(d.src, id, d.dst, &c, &err), mail::CopyResult::failed);
  EXPECT_EQ(err, ELOOP);
  EXPECT_TRUE(names_in(d.dst_dir).empty());
}

TEST(StageCopy, InterruptedCopyLeavesNothing) {
  CopyDirs d;
  test::write_file(d.src, pattern(100));
  dos::set_interrupt(15);
  mail::StagedCopy c;
  int err = 0;
  EXPECT_EQ(mail::stage_copy(d.src, d.id(), d.dst, &c, &err), mail::CopyResult::interrupted);
  dos::set_interrupt(0);
  EXPECT_TRUE(names_in(d.dst_dir).empty());
}

}  // namespace
