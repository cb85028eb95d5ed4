// DOS paths, directory search and the listing cache.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "test_util.h"

namespace {

// Sets an environment variable for the scope, putting back what was there.
class EnvVar {
 public:
  // The name pointer is kept, not copied, so it must outlive the object; the callers here pass
  // string literals.
  EnvVar(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied before setenv runs, because the storage getenv points to may change with the
    // variable.
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      // A variable that was unset is removed again, since an empty value is not the same as none.
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// A failed mapping is recorded without ending the test, and the caller's comparison then runs on
// whatever is left in out.
std::string host(std::string_view dos_path) {
  std::string out;
  EXPECT_TRUE(dos::host_path(dos_path, &out)) << dos_path;
  return out;
}

// Keeps the order of the search, so comparing the result checks sorting as well as matching.
std::vector<std::string> names(const std::vector<dos::FindEntry>& found) {
  std::vector<std::string> out;
  for (auto& e : found) out.push_back(e.name);
  return out;
}

// Puts a directory's time stamp an hour back, so that its listing is cached as settled.
void age_dir(const std::string& dir) { test::set_mtime(dir, time(nullptr) - 3600, 0); }

TEST(DosPath, MapsDrivesSeparatorsAndCase) {
  test::ScratchDir dir;
  const std::string c = dir / "c";
  test::make_dirs(c + "/fido/in");
  test::make_dirs(c + "/Out");
  // Three siblings that differ only in case, which needs a case-sensitive file system under the
  // scratch directory.
  for (const char* n : {"aBc", "Abc", "abc", "Fido/In"}) {
    test::make_dirs(c + "/case/" + n);
  }
  EnvVar drive("PELMORA_DRIVE_C", c);
  // Turns the scratch path into a backslashed path with no drive letter, to test absolute host
  // paths.
  std::string abs = dir.path();
  for (char& ch : abs) {
    if (ch == '/') ch = '\\';
  }

  // The path is a std::string so that it can hold an embedded NUL. That row passes its length, 15,
  // because construction from the bare literal would stop after FIDO.
  struct Case {
    std::string dos, want;
  } cases[] = {
      {"C:\\FIDO\\IN\\X.PKT", c + "/fido/in/X.PKT"},  // existing components matched, new as written
      {"c:fido/in//x.pkt", c + "/fido/in/x.pkt"},     // drive letter either case, no root, mixed
      {"C:\\\\OUT\\\\", c + "/Out"},                  // repeated and trailing separators
      {"C:", c},
      {"C:\\", c},
      {"C:\\FIDO\\..\\OUT", c + "/fido/../Out"},  // ".." left to the host, next name matched
      {"C:\\.\\fido", c + "/./fido"},
      {abs + "\\C\\FIDO", dir.path() + "/c/fido"},  // leading separator: host root
      {"C:\\CASE\\abc", c + "/case/abc"},           // exact case wins
      {"C:\\CASE\\aBc", c + "/case/aBc"},
      {"C:\\CASE\\ABC", c + "/case/Abc"},  // else first of the variants in byte order
      {"C:\\CASE\\FIDO\\IN", c + "/case/Fido/In"},
      {std::string("C:\\FIDO\0\\..\\ETC", 15), c + "/fido"},  // a NUL ends the path
  };
  for (const Case& k : cases) EXPECT_EQ(host(k.dos), k.want) << k.dos;

  // Relative input gives relative output, with no current directory put in front.
  test::ChangeDir cd(c);
  EXPECT_EQ(host("FIDO\\IN\\A.B"), "fido/in/A.B");
  EXPECT_EQ(host("..\\C\\OUT"), "../c/Out");
}

// The callback receives only the text, so what it collects has to live outside the test body.
std::vector<std::string> g_notices;
void collect_notice(const char* text) { g_notices.push_back(text); }

TEST(DosPath, UnmappedDriveFailsAndIsReportedOncePerDrive) {
  unsetenv("PELMORA_DRIVE_Q");
  unsetenv("PELMORA_DRIVE_R");
  EnvVar empty("PELMORA_DRIVE_R", "");
  unsetenv("PELMORA_DRIVE_R");
  g_notices.clear();
  // Forgets which drives were reported before; a drive already reported would stay silent and the
  // list below would come up short.
  dos::reset_notices();
  dos::set_notice(collect_notice);

  // Starts non-empty to show that a failed mapping clears the output.
  std::string out = "stale";
  EXPECT_FALSE(dos::host_path("Q:\\X", &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(dos::host_path("q:Y", &out));
  EXPECT_FALSE(dos::file_exists("Q:\\X"));
  EXPECT_TRUE(dos::find_files("Q:\\*.*").empty());
  dos::File f;
  EXPECT_FALSE(f.open("Q:\\X", dos::File::kCreate));
  EXPECT_EQ(f.error(), ENOENT);
  EXPECT_FALSE(dos::remove("Q:\\X"));
  EXPECT_EQ(dos::last_error(), ENOENT);
  EXPECT_FALSE(dos::host_path("R:\\X", &out));

  // Six calls on Q: in either letter case and one on R: leave two notices, in order of first use.
  EXPECT_EQ(g_notices, (std::vector<std::string>{"Drive Q: is not mapped (set PELMORA_DRIVE_Q)",
                                                 "Drive R: is not mapped (set PELMORA_DRIVE_R)"}));
  dos::reset_notices();
  EXPECT_FALSE(dos::host_path("Q:\\X", &out));
  // After the reset Q: is reported once more: two notices before, three now.
  EXPECT_EQ(g_notices.size(), 3u);
  dos::set_notice(nullptr);
}

// A directory with plain files, case variants, a hidden file, a directory, a socket and links.
class DosFind : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n :
         {"AP200111.PKT", "ap200111", "AP200111.TIC", "ap200112.pkt", ".hidden", "B", "b.TXT"}) {
      test::write_file(dir / n, n);
    }
    test::make_dirs(dir / "DIR.PKT");
    // Link targets are relative, so they resolve in the link's own directory whatever the working
    // directory is.
    symlink("AP200111.PKT", (dir / "LINK.PKT").c_str());
    symlink("MISSING", (dir / "DEAD.PKT").c_str());
    symlink("DIR.PKT", (dir / "DLINK.PKT").c_str());
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = dir / "SOCK.PKT";
    // Strictly less, to leave room for the terminating NUL that strcpy writes into the fixed-size
    // array.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing the descriptor leaves the socket's name, created by bind, in the directory.
    close(s);
  }
  std::string pat(const std::string& p) { return dir.path() + "/" + p; }

  test::ScratchDir dir;
};

TEST_F(DosFind, WildcardsOrderAndPlainFilesOnly) {
  struct Case {
    const char* pattern;
    // Expected names are sorted ignoring case, with a shorter name before its extensions:
    // ap200111, then AP200111.PKT. A final ".*" also matches names without a dot, so "B.*" finds
    // B, yet "*." finds nothing.
    std::vector<std::string> want;
  } cases[] = {
      {"*.*",
       {"ap200111", "AP200111.PKT", "AP200111.TIC", "ap200112.pkt", "B", "b.TXT", "LINK.PKT"}},
      {"*", {"ap200111", "AP200111.PKT", "AP200111.TIC", "ap200112.pkt", "B", "b.TXT", "LINK.PKT"}},
      {"AP200111.*", {"ap200111", "AP200111.PKT", "AP200111.TIC"}},
      {"ap200111", {"ap200111"}},
      {"*.pkt", {"AP200111.PKT", "ap200112.pkt", "LINK.PKT"}},
      {"AP2001??.PKT", {"AP200111.PKT", "ap200112.pkt"}},
      {"AP2001?.PKT", {}},  // '?' is exactly one character
      {"B.*", {"B", "b.TXT"}},
      {"*.T?T", {"b.TXT"}},
      {"AP*1.*", {"ap200111", "AP200111.PKT", "AP200111.TIC"}},
      {"NOPE.*", {}},
      {".HIDDEN", {}},
      {"*.", {}},
      {"", {}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(names(dos::find_files(pat(k.pattern))), k.want) << k.pattern;
  }
  EXPECT_TRUE(dos::find_files(pat("NODIR\\*.*")).empty());

  dos::FindEntry first;
  ASSERT_TRUE(dos::find_first(pat("*.PKT"), &first));
  EXPECT_EQ(first.name, "AP200111.PKT");
  EXPECT_FALSE(dos::find_first(pat("*.ZZZ"), &first));

  // Links are judged by their target: LINK.PKT leads to a plain file and counts, while DEAD.PKT
  // leads nowhere.
  EXPECT_TRUE(dos::file_exists(pat("LINK.PKT")));
  EXPECT_TRUE(dos::file_exists(pat("Ap200111.Pkt")));
  EXPECT_FALSE(dos::file_exists(pat("DIR.PKT")));
  EXPECT_FALSE(dos::file_exists(pat("DEAD.PKT")));
  EXPECT_FALSE(dos::file_exists(pat("SOCK.PKT")));
}

TEST_F(DosFind, RelativeAndDrivePatterns) {
  EnvVar drive("PELMORA_DRIVE_D", dir.path());
  EXPECT_EQ(names(dos::find_files("D:*.TIC")), std::vector<std::string>{"AP200111.TIC"});
  EXPECT_EQ(names(dos::find_files("d:\\*.TIC")), std::vector<std::string>{"AP200111.TIC"});
  test::ChangeDir cd(dir.path());
  EXPECT_EQ(names(dos::find_files("*.TIC")), std::vector<std::string>{"AP200111.TIC"});
}

TEST_F(DosFind, EntryGivesSizeAndPackedLocalTime) {
  std::tm t{};
  t.tm_year = 2001 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 11;
  t.tm_hour = 12;
  t.tm_min = 34;
  t.tm_sec = 57;
  // Lets mktime decide whether daylight saving applies, so the stamp reads back as 12:34:57 local
  // time.
  t.tm_isdst = -1;
  time_t when = mktime(&t);
  test::write_file(dir / "SIZED.DAT", std::string(1234, 'x'));
  test::set_mtime(dir / "SIZED.DAT", when, 123456789);

  dos::FindEntry e;
  ASSERT_TRUE(dos::find_first(pat("sized.dat"), &e));
  EXPECT_EQ(e.size, 1234u);
  // Years count from 1980 and months from 1: 2001 gives 21, and tm_mon 0 becomes 1.
  EXPECT_EQ(e.fdate, (21 << 9) | (1 << 5) | 11);
  // Seconds are stored in units of two, so 57 becomes 28 and the odd second is lost; mtime_ns
  // keeps the full time.
  EXPECT_EQ(e.ftime, (12 << 11) | (34 << 5) | 28);
  EXPECT_EQ(e.mtime_ns, static_cast<int64_t>(when) * 1'000'000'000 + 123456789);
}

TEST_F(DosFind, ReadOnlyFilesAreFound) {
  chmod((dir / "B").c_str(), 0444);
  EXPECT_EQ(names(dos::find_files(pat("B"))), std::vector<std::string>{"B"});
}

// Changes made behind the layer's back (another process, plain system calls) are seen although
// the directory's listing was cached before.
TEST(DosListingCache, SeesChangesMadeOutsideTheLayer) {
  test::ScratchDir dir;
  const std::string d = dir / "in";
  test::make_dirs(d);
  test::write_file(d + "/OLD.PKT", "");
  // Must follow the write, since creating a file renews the directory's time stamp.
  age_dir(d);
  const std::string pat = d + "/*.PKT";
  EXPECT_EQ(names(dos::find_files(pat)), std::vector<std::string>{"OLD.PKT"});
  EXPECT_EQ(host(d + "/old.pkt"), d + "/OLD.PKT");

  // A new file changes the directory's time stamp.
  test::write_file(d + "/new.pkt", "");
  // Ignoring case puts new.pkt before OLD.PKT; plain byte order would reverse them.
  EXPECT_EQ(names(dos::find_files(pat)), (std::vector<std::string>{"new.pkt", "OLD.PKT"}));
  EXPECT_EQ(host(d + "/NEW.PKT"), d + "/new.pkt");

  // The directory replaced by another one with the same time stamp.
  age_dir(d);
  EXPECT_EQ(names(dos::find_files(pat)), (std::vector<std::string>{"new.pkt", "OLD.PKT"}));
  // The old directory is moved aside, not deleted, so its inode number cannot be reused for the
  // new one.
  ASSERT_EQ(rename(d.c_str(), (dir / "gone").c_str()), 0);
  test::make_dirs(d);
  test::write_file(d + "/other.pkt", "");
  struct stat st;
  ASSERT_EQ(stat((dir / "gone").c_str(), &st), 0);
  // Done after other.pkt is written, which would change the stamp again. With equal stamps down to
  // the nanosecond, the time alone cannot tell the two directories apart.
  test::set_mtime(d, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  EXPECT_EQ(names(dos::find_files(pat)), std::vector<std::string>{"other.pkt"});
  EXPECT_EQ(host(d + "/OTHER.PKT"), d + "/other.pkt");
}

// Changes made through the layer are seen at once, even within one tick of the file system's
// clock.
TEST(DosListingCache, SeesChangesMadeThroughTheLayer) {
  // Declared before cd, so it is destroyed after it.
  test::ScratchDir dir;
  test::ChangeDir cd(dir.path());
  test::write_file("a.txt", "a");
  // The directory is not aged here, and it is listed before each change, so an outdated listing
  // would show up in the next check.
  EXPECT_EQ(names(dos::find_files("*.*")), std::vector<std::string>{"a.txt"});
  dos::File f;
  ASSERT_TRUE(f.open("B.TXT", dos::File::kCreateNew));
  f.close();
  EXPECT_EQ(names(dos::find_files("*.*")), (std::vector<std::string>{"a.txt", "B.TXT"}));
  // The old name is matched ignoring case and finds a.txt, while the new name is created as
  // written.
  ASSERT_TRUE(dos::rename_noreplace("A.TXT", "C.TXT"));
  EXPECT_EQ(names(dos::find_files("*.*")), (std::vector<std::string>{"B.TXT", "C.TXT"}));
  ASSERT_TRUE(dos::remove("b.txt"));
  EXPECT_EQ(names(dos::find_files("*.*")), std::vector<std::string>{"C.TXT"});
}

}  // namespace
