// The Win32 side of the platform layer: paths, identity, flushing, the run lock, and files held
// open by another program.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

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
  dos::HostPath out;
  EXPECT_TRUE(dos::host_path(dos_path, &out)) << dos_path;
  return out.str();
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
  EXPECT_TRUE(f.sync()) << dos::error_text(f.error().code);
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
  EXPECT_EQ(f.error().code, EACCES);
  EXPECT_EQ(dos::remove(dir / "B.PKT").code(), EACCES);
  dos::Replacement r;
  EXPECT_FALSE(r.begin(dir / "B.PKT"));
  EXPECT_EQ(r.error().code, EACCES);
  SetFileAttributesA((dir / "B.PKT").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Names are converted with the DOS code page (the OEM one unless PELMORA_CODEPAGE names another),
// never guessed: a byte the code page does not define reaches no file, and the file found in a
// directory is given back in the code page's bytes.
TEST(Win32CodePage, NamesInTheDosCodePage) {
  test::ScratchDir dir;
  const std::wstring wdir(dir.path().begin(), dir.path().end());
  for (const wchar_t* name : {L"\\\u00c4RGER.ZIP", L"\\\u00d6RGER.ZIP"}) {  // Ä, Ö
    HANDLE h = CreateFileW((wdir + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  const std::string in = dir.path() + "\\";
  struct Case {
    const char* codepage;
    const char* name;  // a DOS name in that code page
    bool there;
  } cases[] = {
      {"437", "\x8eRGER.ZIP", true},       {"437", "\x99RGER.ZIP", true},
      {"437", "\x8fRGER.ZIP", false},      {"850", "\x8eRGER.ZIP", true},
      {"1252", "\xc4RGER.ZIP", true},      {"1252", "\x8eRGER.ZIP", false},
      {"65001", "\xc3\x84RGER.ZIP", true}, {"65001", "\x8eRGER.ZIP", false},
      {"65001", "\xc3RGER.ZIP", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codepage) + " " + c.name);
    EnvVar cp("PELMORA_CODEPAGE", c.codepage);
    EXPECT_EQ(dos::file_exists(in + c.name), c.there);
    std::vector<dos::FindEntry> found;
    ASSERT_TRUE(dos::find_files(in + "*.ZIP", &found));
    ASSERT_EQ(found.size(), 2u);
    bool listed = false;
    for (const dos::FindEntry& e : found) listed = listed || e.name == c.name;
    EXPECT_EQ(listed, c.there);
  }
  // Unset: the OEM code page, as DOS programs on the machine write names.
  const UINT oem = GetOEMCP();
  if (oem == 437 || oem == 850) {
    EXPECT_TRUE(dos::file_exists(in + "\x8eRGER.ZIP"));
  }
  // A name holding a character no file name may hold is an unsafe name, not a failed search.
  bool there = true;
  const dos::Status st = dos::file_exists(in + "A|B.ZIP", &there);
  EXPECT_EQ(st.code(), dos::kUnsafeNameError);
  EXPECT_FALSE(there);
}

// Renames are put on the disk by flushing their directory; a directory that is not there fails.
TEST(Win32File, DirectoriesAreFlushed) {
  test::ScratchDir dir;
  test::write_file(dir / "A.PKT", "abc");
  ASSERT_TRUE(dos::rename_noreplace(dir / "A.PKT", dir / "B.PKT"));
  EXPECT_TRUE(dos::sync_dir(dir.path()));
  EXPECT_TRUE(dos::sync_dir_host(dos::HostPath(dir.path())));
  EXPECT_EQ(dos::sync_dir(dir / "NODIR").code(), ENOENT);
  EXPECT_EQ(dos::sync_dir(dir / "B.PKT").code(), ENOTDIR);
  dos::Replacement r;
  ASSERT_TRUE(r.begin(dir / "B.PKT"));
  ASSERT_TRUE(r.file().write("new"));
  EXPECT_TRUE(r.commit()) << dos::error_text(r.error().code);
  EXPECT_EQ(test::read_file(dir / "B.PKT"), "new");
  // Nothing of the flush is left behind.
  std::vector<std::string> names;
  ASSERT_TRUE(dos::list_dir_host(dos::HostPath(dir.path()), &names));
  EXPECT_EQ(names, std::vector<std::string>{"B.PKT"});
}

// The boot is named, so that what a run saw settling still counts for the next run: a name
// that changed between two runs would make a TIC's replacement wait for ever, since a run waits
// once only.
TEST(Win32Clock, TheBootIsNamedTheSameByEveryRun) {
  const std::string first = dos::boot_id();
  EXPECT_FALSE(first.empty());
  dos::pause_ns(50'000'000);
  EXPECT_EQ(dos::boot_id(), first);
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
  EXPECT_EQ(writer.error().code, EWOULDBLOCK);
  reader.close();
  second.close();
  ASSERT_TRUE(writer.open(adf, dos::File::kReadWrite, dos::Lock::exclusive));
  EXPECT_FALSE(reader.open(adf, dos::File::kRead, dos::Lock::shared));
  EXPECT_EQ(reader.error().code, EWOULDBLOCK);
  writer.close();

  // A file held open without sharing deletion is neither replaced, renamed nor deleted: each is
  // tried for about a second (ten tries, 25 ms longer each pause), then fails as busy with every
  // name as it was.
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
  EXPECT_EQ(r.error().code, EBUSY);
  EXPECT_GE(dos::monotonic_ms() - start, 1000);
  EXPECT_EQ(dos::remove(dir / "A.TIC").code(), EBUSY);
  EXPECT_EQ(dos::rename_replace(dir / "B.TIC", dir / "A.TIC").code(), EBUSY);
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
  EXPECT_EQ(dos::rename_noreplace(dir / "C.TIC", dir / "A.TIC").code(), EEXIST);
}

TEST(Win32RunLock, OneHolderAtATime) {
  test::ScratchDir dir;
  dos::RunLock first, second;
  ASSERT_EQ(first.acquire(dos::HostPath(dir / "PELMORA.LCK"), 0), dos::RunLock::acquired);
  EXPECT_EQ(second.acquire(dos::HostPath(dir / "PELMORA.LCK"), 0), dos::RunLock::busy);
  // The holder is named while it runs (this process here); its line goes when it lets go.
  EXPECT_EQ(
      second.holder().rfind("process " + std::to_string(GetCurrentProcessId()) + ", since ", 0), 0u)
      << second.holder();
  first.release();
  EXPECT_EQ(test::read_file(dir / "PELMORA.LCK"), "");
  EXPECT_EQ(second.acquire(dos::HostPath(dir / "PELMORA.LCK"), 0), dos::RunLock::acquired);
  second.release();
  // The line of a holder that no longer runs names no one.
  test::write_file(dir / "PELMORA.LCK", "999999999 2026-12-17 05:01:02\n");
  ASSERT_EQ(first.acquire(dos::HostPath(dir / "PELMORA.LCK"), 0), dos::RunLock::acquired);
  HANDLE h = CreateFileA((dir / "PELMORA.LCK").c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char text[64] = {};
  DWORD n = 0;
  // The holder's own line is readable while the lock is held.
  EXPECT_TRUE(ReadFile(h, text, sizeof text - 1, &n, nullptr));
  CloseHandle(h);
  EXPECT_EQ(std::string(text, n).rfind(std::to_string(GetCurrentProcessId()) + " ", 0), 0u);
  first.release();
  test::write_file(dir / "PELMORA.LCK", "999999999 2026-12-17 05:01:02\n");
  HANDLE other =
      CreateFileA((dir / "PELMORA.LCK").c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000;
  ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  EXPECT_EQ(second.acquire(dos::HostPath(dir / "PELMORA.LCK"), 0), dos::RunLock::busy);
  EXPECT_EQ(second.holder(), "");
  CloseHandle(other);

  // A directory in its place.
  test::make_dirs(dir / "SUB/PELMORA.LCK");
  EXPECT_EQ(second.acquire(dos::HostPath(dir / "SUB/PELMORA.LCK"), 0), dos::RunLock::failed);
  EXPECT_EQ(second.error().code, EISDIR);
}

// The program's own names (claims, copies, the journal) on host paths.
TEST(Win32HostPaths, JoinListRenameAndFilesHeldElsewhere) {
  struct {
    const char *dir, *name, *joined;
  } joins[] = {{"", "A", "A"},
               {"C:\\DB", "A", "C:\\DB\\A"},
               {"C:\\", "A", "C:\\A"},
               {"C:", "A", "C:A"},
               {"Z:/tmp/x", "A", "Z:/tmp/x\\A"}};
  for (const auto& j : joins) {
    EXPECT_EQ((dos::HostPath(j.dir) / j.name).str(), j.joined);
    if (*j.dir != '\0') {
      EXPECT_EQ(dos::HostPath(j.joined).parent().str(), j.dir) << j.joined;
    }
  }

  test::ScratchDir dir;
  const dos::HostPath d(host(dir.path()));
  std::vector<std::string> names;
  EXPECT_EQ(dos::list_dir_host((d / "NONE"), &names).code(), ENOENT);
  test::write_file(dir / "b.pkt", "b");
  test::write_file(dir / "A.PKT", "a");
  test::make_dirs(dir / "SUB");
  ASSERT_TRUE(dos::list_dir_host(d, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"A.PKT", "SUB", "b.pkt"}));

  const dos::HostPath a = d / "A.PKT", b = d / "b.pkt";
  EXPECT_EQ(dos::rename_noreplace_host(a, b).code(), EEXIST);
  dos::FileId before, after;
  ASSERT_TRUE(dos::entry_identity_host(a, &before));
  ASSERT_TRUE(dos::rename_noreplace_host(a, (d / "C.PKT")));
  ASSERT_TRUE(dos::entry_identity_host((d / "C.PKT"), &after));
  EXPECT_EQ(before, after);
  EXPECT_TRUE(dos::sync_dir_host(d));

  // Held elsewhere: an open that does not share deleting, or a byte-range lock anywhere in the
  // file. Neither is taken by the test.
  const dos::HostPath c = d / "C.PKT";
  bool locked = true;
  ASSERT_TRUE(dos::locked_elsewhere_host(c, &locked));
  EXPECT_FALSE(locked);
  HANDLE h = CreateFileA(c.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(dos::locked_elsewhere_host(c, &locked));
  EXPECT_TRUE(locked);
  CloseHandle(h);
  h = CreateFileA(c.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                  nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.Offset = 1;
  ASSERT_TRUE(LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  ASSERT_TRUE(dos::locked_elsewhere_host(c, &locked));
  EXPECT_TRUE(locked);
  CloseHandle(h);
  ASSERT_TRUE(dos::locked_elsewhere_host(c, &locked));
  EXPECT_FALSE(locked);
  EXPECT_EQ(dos::locked_elsewhere_host((d / "NONE"), &locked).code(), ENOENT);

  std::vector<int> errs;
  for (const dos::Status& st : dos::remove_each_host({c, d / "NONE"})) errs.push_back(st.code());
  EXPECT_EQ(errs, (std::vector<int>{0, ENOENT}));
  EXPECT_FALSE(test::exists(dir / "C.PKT"));
  EXPECT_TRUE(dos::remove_host(b));
  EXPECT_EQ(dos::remove_host(b).code(), ENOENT);
  EXPECT_NE(dos::absolute_host_dir(d).str(), "");
  const int64_t now = dos::wall_clock_ns();
  EXPECT_GT(now, int64_t{1'700'000'000} * 1'000'000'000);
}

// Accounts, not user numbers: the owner in the security descriptor, the account of the process;
// what may be written is the system's answer to an open with that access.
TEST(Win32Users, OwnersAndWhatMayBeWritten) {
  test::ScratchDir dir;
  test::write_file(dir / "RO.DAT", "x");
  EXPECT_NE(dos::this_user(), "");
  EXPECT_NE(dos::owner_of(dir.path()), "");
  EXPECT_EQ(dos::owner_of(dir / "NONE"), "");
  EXPECT_TRUE(dos::directory_writable(dir.path()));
  EXPECT_FALSE(dos::directory_writable(dir / "NONE"));
  EXPECT_FALSE(dos::directory_writable(dir / "RO.DAT"));
  EXPECT_TRUE(dos::file_writable(dir / "RO.DAT"));
  ASSERT_TRUE(SetFileAttributesA((dir / "RO.DAT").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(dos::file_writable(dir / "RO.DAT"));
  SetFileAttributesA((dir / "RO.DAT").c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
