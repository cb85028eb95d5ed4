// The Win32 side of the platform layer: paths, identity, flushing, the run lock, and files held
// open by another program.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "dos/dos.h"
#include "test_util.h"

namespace {

class EnvVar {
 public:
  EnvVar(const std::string& name, const std::string& value) : name_(name) {
    _putenv_s(name_.c_str(), value.c_str());
  }
  ~EnvVar() { _putenv_s(name_.c_str(), ""); }

 private:
  std::string name_;
};

std::string host(std::string_view dos_path) {
  std::string out;
  EXPECT_TRUE(dos::host_path(dos_path, &out)) << dos_path;
  return out;
}

TEST(Win32Path, DrivesUncAndLongForms) {
  test::ScratchDir dir;
  // Native drives, UNC paths and the long form as written; "X:NAME" is the drive's root too.
  EXPECT_EQ(host("Q:\\DB\\DBRIDGE.ADF"), "Q:\\DB\\DBRIDGE.ADF");
  EXPECT_EQ(host("q:db/in//A.TIC"), "Q:\\db\\in\\A.TIC");
  EXPECT_EQ(host("\\\\SERVER\\FIDO\\IN\\A.TIC"), "\\\\SERVER\\FIDO\\IN\\A.TIC");
  EXPECT_EQ(host("\\\\?\\C:\\DB\\X"), "\\\\?\\C:\\DB\\X");
  EXPECT_EQ(host("IN\\A.TIC"), "IN\\A.TIC");
  EXPECT_EQ(host("\\DB"), "\\DB");
  EXPECT_FALSE(dos::drive_unmapped('C'));

  // A mapped drive whose directory lies on an unmapped drive: a plain path.
  const std::string root = dir.path();
  ASSERT_GE(root.size(), 3u);
  const char own = dos::ascii_upper(root[0]);
  const char other = own == 'Q' ? 'R' : 'Q';
  {
    EnvVar q(std::string("PELMORA_DRIVE_").append(1, other), root);
    EXPECT_EQ(host(std::string(1, other) + ":\\DB\\X"), root + "\\DB\\X");
  }
  // A mapped drive whose directory lies on that very drive: the long form, which comes back
  // through host_path unchanged; ".." never leaves the mapped directory.
  EnvVar same(std::string("PELMORA_DRIVE_").append(1, own), root);
  const std::string h = host(std::string(1, own) + ":\\DB\\..\\..\\X");
  EXPECT_EQ(h.rfind("\\\\?\\", 0), 0u) << h;
  EXPECT_EQ(h.substr(h.size() - 2), "\\X") << h;
  EXPECT_EQ(host(h), h);
  test::make_dirs(dir / "DB");
  dos::File f;
  ASSERT_TRUE(f.open(std::string(1, own) + ":\\DB\\NEW.TXT", dos::File::kCreate));
  ASSERT_TRUE(f.write("x"));
  f.close();
  EXPECT_EQ(test::read_file(dir / "DB/NEW.TXT"), "x");
}

TEST(Win32File, IdentityFlushAndReadOnly) {
  test::ScratchDir dir;
  test::write_file(dir / "A.PKT", "abc");
  test::write_file(dir / "B.PKT", "abc");
  dos::FileId a, a2, b;
  dos::File f;
  ASSERT_TRUE(f.open(dir / "A.PKT", dos::File::kRead));
  ASSERT_TRUE(f.identity(&a));
  // A file opened for reading is flushed through a second handle that may write.
  EXPECT_TRUE(f.sync()) << dos::error_text(f.error());
  f.close();
  ASSERT_TRUE(dos::entry_identity(dir / "a.pkt", &a2));
  ASSERT_TRUE(dos::entry_identity(dir / "B.PKT", &b));
  EXPECT_EQ(a, a2);
  EXPECT_TRUE(a.regular);
  EXPECT_EQ(a.size, 3);
  EXPECT_FALSE(a.dev == b.dev && a.ino == b.ino);

  // The read-only attribute holds for every account: no writing, no deleting, no replacing.
  ASSERT_TRUE(SetFileAttributesA((dir / "B.PKT").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(f.open(dir / "B.PKT", dos::File::kReadWrite));
  EXPECT_EQ(f.error(), EACCES);
  EXPECT_FALSE(dos::remove(dir / "B.PKT"));
  EXPECT_EQ(dos::last_error(), EACCES);
  dos::Replacement r;
  EXPECT_FALSE(r.begin(dir / "B.PKT"));
  EXPECT_EQ(r.error(), EACCES);
  SetFileAttributesA((dir / "B.PKT").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32File, ShareModesAndFilesHeldOpen) {
  test::ScratchDir dir;
  const std::string adf = dir / "DBRIDGE.ADF";
  test::write_file(adf, "areas");
  dos::File reader, writer;
  // Readers share reading and writing: two of them, and D'Bridge writing, at once; but deny_rdwr
  // (MAKEPT) finds the file busy.
  ASSERT_TRUE(reader.open(adf, dos::File::kRead, dos::Lock::shared));
  dos::File second;
  EXPECT_TRUE(second.open(adf, dos::File::kRead, dos::Lock::shared));
  EXPECT_FALSE(writer.open(adf, dos::File::kReadWrite, dos::Lock::exclusive));
  EXPECT_EQ(writer.error(), EWOULDBLOCK);
  reader.close();
  second.close();
  ASSERT_TRUE(writer.open(adf, dos::File::kReadWrite, dos::Lock::exclusive));
  EXPECT_FALSE(reader.open(adf, dos::File::kRead, dos::Lock::shared));
  EXPECT_EQ(reader.error(), EWOULDBLOCK);
  writer.close();

  // A file held open without sharing deletion is neither replaced, renamed nor deleted: each is
  // tried for a few seconds, then fails as busy with every name as it was.
  test::write_file(dir / "A.TIC", "old");
  test::write_file(dir / "B.TIC", "new");
  HANDLE held = CreateFileA((dir / "A.TIC").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  dos::Replacement r;
  ASSERT_TRUE(r.begin(dir / "A.TIC"));
  ASSERT_TRUE(r.file().write("new"));
  const int64_t start = dos::monotonic_ms();
  EXPECT_FALSE(r.commit());
  EXPECT_EQ(r.error(), EBUSY);
  EXPECT_GE(dos::monotonic_ms() - start, 2000);
  EXPECT_FALSE(dos::remove(dir / "A.TIC"));
  EXPECT_EQ(dos::last_error(), EBUSY);
  EXPECT_FALSE(dos::rename_replace(dir / "B.TIC", dir / "A.TIC"));
  EXPECT_EQ(dos::last_error(), EBUSY);
  CloseHandle(held);
  EXPECT_EQ(test::read_file(dir / "A.TIC"), "old");
  EXPECT_EQ(test::read_file(dir / "B.TIC"), "new");
  EXPECT_EQ(dos::find_files(dir / ".pelmora-*").size(), 0u);
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir / ".pelmora-*").c_str(), &fd);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) FindClose(h);
  // Let go of: replaced in one step; a rename that must not replace does not.
  EXPECT_TRUE(dos::rename_replace(dir / "B.TIC", dir / "A.TIC"));
  EXPECT_EQ(test::read_file(dir / "A.TIC"), "new");
  test::write_file(dir / "C.TIC", "c");
  EXPECT_FALSE(dos::rename_noreplace(dir / "C.TIC", dir / "A.TIC"));
  EXPECT_EQ(dos::last_error(), EEXIST);
}

TEST(Win32RunLock, OneHolderAtATime) {
  test::ScratchDir dir;
  dos::RunLock first, second;
  ASSERT_EQ(first.acquire(dir / "PELMORA.LCK", 0), dos::RunLock::acquired);
  EXPECT_EQ(second.acquire(dir / "PELMORA.LCK", 0), dos::RunLock::busy);
  first.release();
  EXPECT_EQ(second.acquire(dir / "PELMORA.LCK", 0), dos::RunLock::acquired);
}

}  // namespace
