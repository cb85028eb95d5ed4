// POSIX record locks: what another process's locks make of the test and of the write lock.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/dos.h"
#include "test_util.h"

namespace {

using dos::RecordLock;
using test::LockHolder;

class RecordLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    dos::fault::clear();
    test::write_file(path, std::string(3 * 601, 'a'));
  }
  void TearDown() override { dos::fault::clear(); }

  test::ScratchDir dir;
  const std::string path = dir / "DBRIDGE.ADF";
};

// Another process's lock, whole file or one record, as the test and the write lock see it. Read
// locks stop only the writer; a flock is not a record lock at all. Any of them is a hold of
// another program that keeps a file from being taken away (locked_elsewhere_host).
TEST_F(RecordLocks, AnotherProcessLocks) {
  struct Case {
    const char* what;
    LockHolder::Kind kind;
    int64_t start, len;
    RecordLock test, take;
  } cases[] = {
      {"whole-file write lock", LockHolder::posix_write, 0, 0, RecordLock::busy, RecordLock::busy},
      {"one-record write lock", LockHolder::posix_write, 601, 601, RecordLock::busy,
       RecordLock::busy},
      {"write lock past the end", LockHolder::posix_write, 5000, 1, RecordLock::busy,
       RecordLock::busy},
      {"one-record read lock", LockHolder::posix_read, 1202, 601, RecordLock::free,
       RecordLock::busy},
      {"flock", LockHolder::flock_exclusive, 0, 0, RecordLock::free, RecordLock::free},
  };
  for (const Case& k : cases) {
    LockHolder holder(path, k.kind, k.start, k.len);
    ASSERT_TRUE(holder.held()) << k.what;
    bool held = false;
    ASSERT_TRUE(dos::locked_elsewhere_host(dos::HostPath(path), &held)) << k.what;
    EXPECT_TRUE(held) << k.what;
    dos::File reader, writer;
    ASSERT_TRUE(reader.open(path, dos::File::kRead));
    EXPECT_EQ(reader.write_locked(), k.test) << k.what;
    EXPECT_EQ(dos::write_locked(path), k.test) << k.what;
    ASSERT_TRUE(writer.open(path, dos::File::kReadWrite));
    EXPECT_EQ(writer.lock_for_write(), k.take) << k.what;
    if (k.take == RecordLock::busy) {
      EXPECT_TRUE(writer.error().code == EAGAIN || writer.error().code == EACCES)
          << writer.error().code;
    }
  }
  bool held = true;
  ASSERT_TRUE(dos::locked_elsewhere_host(dos::HostPath(path), &held));
  EXPECT_FALSE(held);
  dos::File f;
  ASSERT_TRUE(f.open(path, dos::File::kReadWrite));
  EXPECT_EQ(f.write_locked(), RecordLock::free);
  EXPECT_EQ(f.lock_for_write(), RecordLock::free);
}

// The write lock is held for the open file until it is closed: another process sees it, and so
// does another open of the same process.
TEST_F(RecordLocks, WriteLockHeldUntilClose) {
  dos::File writer;
  ASSERT_TRUE(writer.open(path, dos::File::kReadWrite));
  ASSERT_EQ(writer.lock_for_write(), RecordLock::free);
  EXPECT_EQ(writer.lock_for_write(), RecordLock::free);  // taken again by its holder

  dos::File other;
  ASSERT_TRUE(other.open(path, dos::File::kReadWrite));
  EXPECT_EQ(other.write_locked(), RecordLock::busy);
  EXPECT_EQ(other.lock_for_write(), RecordLock::busy);

  // A process that asks as Samba does (F_GETLK) finds a write lock over the whole file.
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct flock l = {};
    l.l_type = F_RDLCK;
    l.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_GETLK, &l) != 0) _exit(2);
    _exit(l.l_type == F_WRLCK && l.l_start == 0 && l.l_len == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  writer.close();
  EXPECT_EQ(other.write_locked(), RecordLock::free);
  EXPECT_EQ(other.lock_for_write(), RecordLock::free);
}

// A file system without POSIX locks, and the other failures.
TEST_F(RecordLocks, UnsupportedAndFailed) {
  dos::File f;
  ASSERT_TRUE(f.open(path, dos::File::kReadWrite));
  struct Case {
    int err;
    RecordLock want;
  } cases[] = {
      {ENOLCK, RecordLock::unsupported},
      {EOPNOTSUPP, RecordLock::unsupported},
      {EAGAIN, RecordLock::busy},
      {EIO, RecordLock::failed},
  };
  for (const Case& k : cases) {
    dos::fault::fail_nth(dos::fault::Op::lock, 1, k.err);
    EXPECT_EQ(f.write_locked(), k.want) << k.err;
    EXPECT_EQ(f.error().code, k.err);
    dos::fault::fail_nth(dos::fault::Op::lock, 1, k.err);
    EXPECT_EQ(f.lock_for_write(), k.want) << k.err;
  }
  dos::File closed;
  EXPECT_EQ(closed.write_locked(), RecordLock::failed);
  EXPECT_EQ(closed.error().code, EBADF);
  dos::Error why;
  EXPECT_EQ(dos::write_locked(dir / "MISSING", &why), RecordLock::failed);
  EXPECT_EQ(why.code, ENOENT);

  // Taking a write lock needs the file open for writing.
  dos::File reader;
  ASSERT_TRUE(reader.open(path, dos::File::kRead));
  EXPECT_EQ(reader.lock_for_write(), RecordLock::failed);
  EXPECT_EQ(reader.error().code, EBADF);
}

}  // namespace
