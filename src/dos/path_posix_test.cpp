// DOS paths, directory search and the listing cache.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "dos/dos.h"
#include "test_util.h"

namespace {

// Sets an environment variable for the scope, putting back what was there.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

std::string host(std::string_view dos_path) {
  dos::HostPath out;
  EXPECT_TRUE(dos::host_path(dos_path, &out)) << dos_path;
  return out.str();
}

// The search and the existence test with the error's code beside the answer.
std::vector<dos::FindEntry> find_err(const std::string& pattern, int* err) {
  std::vector<dos::FindEntry> out;
  *err = dos::find_files(pattern, &out).code();
  return out;
}
bool exists_err(const std::string& path, int* err) {
  bool there = false;
  *err = dos::file_exists(path, &there).code();
  return there;
}

std::vector<std::string> names(const std::vector<dos::FindEntry>& found) {
  std::vector<std::string> out;
  for (auto& e : found) out.push_back(e.name);
  return out;
}

// Puts a directory's time stamp an hour back, so that its listing is cached as settled. Each call
// gives another time stamp: a scratch directory may get the inode of one removed before it, and
// must not pass for that one.
void age_dir(const std::string& dir) {
  static long n = 0;
  test::set_mtime(dir, time(nullptr) - 3600, ++n);
}

TEST(DosPath, MapsDrivesSeparatorsAndCase) {
  test::ScratchDir dir;
  const std::string c = dir / "c";
  test::make_dirs(c + "/fido/in");
  test::make_dirs(c + "/Out");
  for (const char* n : {"aBc", "Abc", "abc", "Fido/In"}) {
    test::make_dirs(c + "/case/" + n);
  }
  EnvVar drive("PELMORA_DRIVE_C", c);
  std::string abs = dir.path();
  for (char& ch : abs) {
    if (ch == '/') ch = '\\';
  }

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

  test::ChangeDir cd(c);
  EXPECT_EQ(host("FIDO\\IN\\A.B"), "fido/in/A.B");
  EXPECT_EQ(host("..\\C\\OUT"), "../c/Out");
}

// The two kinds of path never stand in for each other: a host path is made only on purpose, and
// no DOS-path call takes one.
static_assert(!std::is_convertible_v<std::string, dos::HostPath>);
static_assert(!std::is_convertible_v<const char*, dos::HostPath>);
static_assert(!std::is_convertible_v<dos::HostPath, std::string_view>);
static_assert(!std::is_invocable_v<decltype(&dos::remove_host), std::string>);

// Where a DOS path's name begins, and the host paths built beside one.
TEST(DosPath, SplitsDosPathsAndJoinsHostPaths) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  } cases[] = {
      {"C:\\DB\\AREAS.BBS", "C:\\DB\\", "AREAS.BBS"},
      {"C:AREAS.BBS", "C:", "AREAS.BBS"},
      {"\\AREAS.BBS", "\\", "AREAS.BBS"},
      {"DB/IN\\X.TIC", "DB/IN\\", "X.TIC"},
      {"AREAS.BBS", "", "AREAS.BBS"},
      {"C:\\DB\\", "C:\\DB\\", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos::dos_directory(c.path), c.dir) << c.path;
    EXPECT_EQ(dos::dos_name(c.path), c.name) << c.path;
  }
  // A backslash, a blank and non-ASCII bytes in a host directory are just bytes of its name.
  const dos::HostPath dir("/srv/a\\b c/\xC3\xA9");
  EXPECT_EQ((dir / "X.TIC").str(), "/srv/a\\b c/\xC3\xA9/X.TIC");
  EXPECT_EQ((dir / "X.TIC").parent(), dir);
  EXPECT_EQ((dir / "X.TIC").name(), "X.TIC");
  EXPECT_EQ(dir.name(), "\xC3\xA9");
  EXPECT_EQ((dos::HostPath("/") / "X").str(), "/X");
  EXPECT_EQ((dos::HostPath() / "X").str(), "X");
  EXPECT_EQ(dos::HostPath("X").parent(), dos::HostPath());
}

std::vector<std::string> g_notices;
void collect_notice(void*, const char* text) { g_notices.push_back(text); }

TEST(DosPath, UnmappedDriveFailsAndIsReportedOncePerDrive) {
  unsetenv("PELMORA_DRIVE_Q");
  unsetenv("PELMORA_DRIVE_R");
  EnvVar empty("PELMORA_DRIVE_R", "");
  unsetenv("PELMORA_DRIVE_R");
  g_notices.clear();
  dos::reset_notices();
  dos::set_notice(collect_notice);

  dos::HostPath out("stale");
  EXPECT_FALSE(dos::host_path("Q:\\X", &out));
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(dos::host_path("q:Y", &out));
  EXPECT_FALSE(dos::file_exists("Q:\\X"));
  EXPECT_TRUE(dos::find_files("Q:\\*.*").empty());
  dos::File f;
  EXPECT_FALSE(f.open("Q:\\X", dos::File::kCreate));
  EXPECT_EQ(f.error().code, ENOENT);
  EXPECT_EQ(dos::remove("Q:\\X").code(), ENOENT);
  EXPECT_FALSE(dos::host_path("R:\\X", &out));

  EXPECT_EQ(g_notices, (std::vector<std::string>{"Drive Q: is not mapped (set PELMORA_DRIVE_Q)",
                                                 "Drive R: is not mapped (set PELMORA_DRIVE_R)"}));
  dos::reset_notices();
  EXPECT_FALSE(dos::host_path("Q:\\X", &out));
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
    symlink("AP200111.PKT", (dir / "LINK.PKT").c_str());
    symlink("MISSING", (dir / "DEAD.PKT").c_str());
    symlink("DIR.PKT", (dir / "DLINK.PKT").c_str());
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = dir / "SOCK.PKT";
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(s);
  }
  std::string pat(const std::string& p) { return dir.path() + "/" + p; }

  test::ScratchDir dir;
};

TEST_F(DosFind, WildcardsOrderAndPlainFilesOnly) {
  struct Case {
    const char* pattern;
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

// A DOS name in the code page's bytes finds the file whose name on disk is their UTF-8 form (a
// share mounted with a UTF-8 character set), and a search gives that file back in the code page's
// bytes; a name that is there in its own bytes wins, and a name that differs in one byte outside
// ASCII finds nothing.
TEST(DosCodePage, NamesFoundInTheirUtf8Form) {
  test::ScratchDir dir;
  test::write_file(dir / "\xc3\x84RGER.ZIP", "utf-8");       // Ä
  test::write_file(dir / "\xc3\xa9T\xc3\xa9.TXT", "utf-8");  // été
  const std::string in = dir.path() + "/";
  struct Case {
    const char* codepage;  // nullptr: not set, 437
    std::string name;
    std::string found;  // what a search gives, "" for nothing
  } cases[] = {
      {nullptr, "\x8eRGER.ZIP", "\x8eRGER.ZIP"},
      {nullptr, "\x84rger.zip", ""},  // ä: only ASCII letters have a case
      {nullptr, "\x99RGER.ZIP", ""},  // Ö
      {nullptr, "\x82T\x82.TXT", "\x82T\x82.TXT"},
      {"1252", "\xc4RGER.ZIP", "\xc4RGER.ZIP"},
      {"1252", "\x8eRGER.ZIP", ""},  // Ž in CP1252
      {"850", "\x8eRGER.ZIP", "\x8eRGER.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.codepage) setenv("PELMORA_CODEPAGE", c.codepage, 1);
    const bool there = !c.found.empty();
    EXPECT_EQ(dos::file_exists(in + c.name), there);
    std::string pattern = c.name;
    pattern.replace(pattern.rfind('.'), std::string::npos, ".*");
    const std::vector<std::string> want =
        c.found.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.found};
    EXPECT_EQ(names(dos::find_files(in + pattern)), want);
    unsetenv("PELMORA_CODEPAGE");
  }
  dos::File f;
  ASSERT_TRUE(f.open(in + "\x8eRGER.ZIP", dos::File::kRead));
  char buf[8] = {};
  EXPECT_EQ(f.read(buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "utf-8");
  f.close();
  // The name in its own bytes is there too: that file is the one, and a search gives each once.
  test::write_file(dir / "\x8eRGER.ZIP", "bytes");
  ASSERT_TRUE(f.open(in + "\x8eRGER.ZIP", dos::File::kRead));
  EXPECT_EQ(f.read(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "bytes");
  EXPECT_EQ(names(dos::find_files(in + "\x8eRGER.*")), std::vector<std::string>{"\x8eRGER.ZIP"});
}

TEST_F(DosFind, EntryGivesSizeAndPackedLocalTime) {
  std::tm t{};
  t.tm_year = 2001 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 11;
  t.tm_hour = 12;
  t.tm_min = 34;
  t.tm_sec = 57;
  t.tm_isdst = -1;
  time_t when = mktime(&t);
  test::write_file(dir / "SIZED.DAT", std::string(1234, 'x'));
  test::set_mtime(dir / "SIZED.DAT", when, 123456789);

  dos::FindEntry e;
  ASSERT_TRUE(dos::find_first(pat("sized.dat"), &e));
  EXPECT_EQ(e.size, 1234u);
  EXPECT_EQ(e.fdate, (21 << 9) | (1 << 5) | 11);
  EXPECT_EQ(e.ftime, (12 << 11) | (34 << 5) | 28);
  EXPECT_EQ(e.mtime_ns, static_cast<int64_t>(when) * 1'000'000'000 + 123456789);
}

TEST_F(DosFind, ReadOnlyFilesAreFound) {
  chmod((dir / "B").c_str(), 0444);
  EXPECT_EQ(names(dos::find_files(pat("B"))), std::vector<std::string>{"B"});
}

// A directory that cannot be opened or read is an error, never an empty directory nor a missing
// file: the search, the existence test, the lookup of a name in another case and an open all say
// why. A missing directory is told apart too; an empty one is no error.
TEST_F(DosFind, ADirectoryThatCannotBeListedIsAnError) {
  test::make_dirs(dir / "EMPTY");
  int err = -1;
  EXPECT_EQ(names(find_err(pat("*.TIC"), &err)), std::vector<std::string>{"AP200111.TIC"});
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(find_err(pat("EMPTY\\*.*"), &err).empty());
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(find_err(pat("NODIR\\*.*"), &err).empty());
  EXPECT_EQ(err, ENOENT);
  EXPECT_TRUE(find_err(pat("B\\*.*"), &err).empty());
  EXPECT_EQ(err, ENOTDIR);
  EXPECT_FALSE(exists_err(pat("NOPE.ZIP"), &err));
  EXPECT_EQ(err, 0);
  EXPECT_FALSE(exists_err(pat("NODIR\\NOPE.ZIP"), &err));
  EXPECT_EQ(err, 0);
  {
    EnvVar unset("PELMORA_DRIVE_Q", "");
    EXPECT_TRUE(find_err("Q:\\IN\\*.*", &err).empty());
    EXPECT_EQ(err, ENOENT);
  }

  // Each case in a directory never listed before, with its one listing failing.
  struct Case {
    const char* what;
    std::function<bool(const std::string& d, int* err)> call;  // the answer, and why not
  };
  const Case cases[] = {
      {"search",
       [](const std::string& d, int* err) { return !find_err(d + "/*.ZIP", err).empty(); }},
      {"existence of a name in another case",
       [](const std::string& d, int* err) { return exists_err(d + "/a.zip", err); }},
      {"path lookup",
       [](const std::string& d, int* err) {
         dos::HostPath h;
         *err = dos::lookup_host_path(d + "/a.zip", &h).code();
         return h.str() == d + "/A.ZIP";
       }},
      {"open",
       [](const std::string& d, int* err) {
         dos::File f;
         const bool ok = f.open(d + "/a.zip", dos::File::kRead);
         *err = f.error().code;
         return ok;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string d = dir / ("D" + std::to_string(n++));
    test::make_dirs(d);
    test::write_file(d + "/A.ZIP", "payload");
    dos::fault::fail_nth(dos::fault::Op::list, 1, EIO);
    err = 0;
    EXPECT_FALSE(c.call(d, &err)) << c.what;
    EXPECT_EQ(err, EIO) << c.what;
    dos::fault::clear();
    // The next look succeeds.
    err = -1;
    EXPECT_TRUE(c.call(d, &err)) << c.what;
    EXPECT_EQ(err, 0) << c.what;
  }
  // A name in its exact case needs no listing.
  const std::string d = dir / "EXACT";
  test::make_dirs(d);
  test::write_file(d + "/A.ZIP", "payload");
  dos::fault::fail_nth(dos::fault::Op::list, 1, EIO);
  EXPECT_TRUE(exists_err(d + "/A.ZIP", &err));
  dos::fault::clear();

  // A directory without permission (where permissions bind: not for root).
  if (geteuid() != 0) {
    const std::string locked = dir / "LOCKED";
    test::make_dirs(locked);
    test::write_file(locked + "/A.ZIP", "payload");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    EXPECT_TRUE(find_err(locked + "/*.*", &err).empty());
    EXPECT_EQ(err, EACCES);
    EXPECT_FALSE(exists_err(locked + "/a.zip", &err));
    EXPECT_EQ(err, EACCES);
    chmod(locked.c_str(), 0755);
  }
}

// Changes made behind the layer's back (another process, plain system calls) are seen although
// the directory's listing was cached before.
TEST(DosListingCache, SeesChangesMadeOutsideTheLayer) {
  test::ScratchDir dir;
  const std::string d = dir / "in";
  test::make_dirs(d);
  test::write_file(d + "/OLD.PKT", "");
  age_dir(d);
  const std::string pat = d + "/*.PKT";
  EXPECT_EQ(names(dos::find_files(pat)), std::vector<std::string>{"OLD.PKT"});
  EXPECT_EQ(host(d + "/old.pkt"), d + "/OLD.PKT");

  // A new file changes the directory's time stamp.
  test::write_file(d + "/new.pkt", "");
  EXPECT_EQ(names(dos::find_files(pat)), (std::vector<std::string>{"new.pkt", "OLD.PKT"}));
  EXPECT_EQ(host(d + "/NEW.PKT"), d + "/new.pkt");

  // The directory replaced by another one with the same time stamp.
  age_dir(d);
  EXPECT_EQ(names(dos::find_files(pat)), (std::vector<std::string>{"new.pkt", "OLD.PKT"}));
  ASSERT_EQ(rename(d.c_str(), (dir / "gone").c_str()), 0);
  test::make_dirs(d);
  test::write_file(d + "/other.pkt", "");
  struct stat st;
  ASSERT_EQ(stat((dir / "gone").c_str(), &st), 0);
  test::set_mtime(d, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  EXPECT_EQ(names(dos::find_files(pat)), std::vector<std::string>{"other.pkt"});
  EXPECT_EQ(host(d + "/OTHER.PKT"), d + "/other.pkt");
}

// Changes made through the layer are seen at once, even within one tick of the file system's
// clock.
TEST(DosListingCache, SeesChangesMadeThroughTheLayer) {
  test::ScratchDir dir;
  test::ChangeDir cd(dir.path());
  test::write_file("a.txt", "a");
  EXPECT_EQ(names(dos::find_files("*.*")), std::vector<std::string>{"a.txt"});
  dos::File f;
  ASSERT_TRUE(f.open("B.TXT", dos::File::kCreateNew));
  f.close();
  EXPECT_EQ(names(dos::find_files("*.*")), (std::vector<std::string>{"a.txt", "B.TXT"}));
  ASSERT_TRUE(dos::rename_noreplace("A.TXT", "C.TXT"));
  EXPECT_EQ(names(dos::find_files("*.*")), (std::vector<std::string>{"B.TXT", "C.TXT"}));
  ASSERT_TRUE(dos::remove("b.txt"));
  EXPECT_EQ(names(dos::find_files("*.*")), std::vector<std::string>{"C.TXT"});
}

// Slips SLIPPED.IN into a directory behind the layer's back and puts the directory's time stamp
// back as it was, as another process could in the same tick of the clock: a listing the cache
// keeps does not show it, one read again does.
void slip_in(const std::string& dir) {
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  test::write_file(dir + "/SLIPPED.IN", "");
  test::set_mtime(dir, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Once the directory's time stamp differs, the slipped file is seen.
void expect_seen_when_stamp_moves(const std::string& dir) {
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  test::set_mtime(dir, st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec);
  EXPECT_EQ(names(dos::find_files(dir + "/slipped.in")), std::vector<std::string>{"SLIPPED.IN"})
      << dir;
}

// True when the directory's cached listing is kept rather than read again.
bool listing_kept(const std::string& dir) {
  slip_in(dir);
  const bool kept = dos::find_files(dir + "/slipped.in").empty();
  expect_seen_when_stamp_moves(dir);
  return kept;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The layer's own creates, renames and deletes in settled directories are written into their
// cached listings: seen at once by searches and by lookups in any case, in both directories a
// rename touches, without the listing being read again (a file slipped in right after the change
// stays unseen until the directory's time stamp moves).
TEST(DosListingCache, OwnChangesAreWrittenIntoTheListing) {
  using Change = std::function<bool(const std::string& in, const std::string& out)>;
  auto create = [](const char* name, dos::File::Mode mode) -> Change {
    return [=](const std::string& in, const std::string&) {
      dos::File f;
      return f.open(in + "/" + name, mode);
    };
  };
  struct Case {
    const char* what;
    Change change;
    std::vector<std::string> in, out;  // the names afterwards
  } cases[] = {
      {"create",
       create("C.TIC", dos::File::kCreateNew),
       {"A.TIC", "B.TIC", "C.TIC", "X.$$$"},
       {"A.TIC", "Z.DAT"}},
      {"append to a new file",
       create("LOG.TXT", dos::File::kAppend),
       {"A.TIC", "B.TIC", "LOG.TXT", "X.$$$"},
       {"A.TIC", "Z.DAT"}},
      {"create over a name",
       create("b.tic", dos::File::kCreate),
       {"A.TIC", "B.TIC", "X.$$$"},
       {"A.TIC", "Z.DAT"}},
      {"remove",
       [](auto& in, auto&) { return dos::remove(in + "/b.tic").ok(); },
       {"A.TIC", "X.$$$"},
       {"A.TIC", "Z.DAT"}},
      {"rename",
       [](auto& in, auto&) { return dos::rename_noreplace(in + "/a.tic", in + "/C.TIC").ok(); },
       {"B.TIC", "C.TIC", "X.$$$"},
       {"A.TIC", "Z.DAT"}},
      {"rename to another directory",
       [](auto& in, auto& out) {
         return dos::rename_noreplace(in + "/b.tic", out + "/B.TIC").ok();
       },
       {"A.TIC", "X.$$$"},
       {"A.TIC", "B.TIC", "Z.DAT"}},
      {"rename over a name",
       [](auto& in, auto&) { return dos::rename_replace(in + "/x.$$$", in + "/a.tic").ok(); },
       {"A.TIC", "B.TIC"},
       {"A.TIC", "Z.DAT"}},
      {"rename over a name in another directory",
       [](auto& in, auto& out) { return dos::rename_replace(in + "/x.$$$", out + "/a.tic").ok(); },
       {"A.TIC", "B.TIC"},
       {"A.TIC", "Z.DAT"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    test::ScratchDir dir;
    const std::string in = dir / "in", out = dir / "out";
    test::make_dirs(in);
    test::make_dirs(out);
    for (const char* n : {"A.TIC", "B.TIC", "X.$$$"}) test::write_file(in + "/" + n, n);
    for (const char* n : {"A.TIC", "Z.DAT"}) test::write_file(out + "/" + n, n);
    age_dir(in);
    age_dir(out);
    ASSERT_EQ(dos::find_files(in + "/*.*").size(), 3u);
    ASSERT_EQ(dos::find_files(out + "/*.*").size(), 2u);

    ASSERT_TRUE(k.change(in, out));
    slip_in(in);
    slip_in(out);
    EXPECT_EQ(names(dos::find_files(in + "/*.*")), k.in);
    EXPECT_EQ(names(dos::find_files(out + "/*.*")), k.out);
    for (const auto& [d, want] : {std::pair{in, k.in}, std::pair{out, k.out}}) {
      for (const char* n : {"A.TIC", "B.TIC", "C.TIC", "X.$$$", "Z.DAT", "LOG.TXT"}) {
        const bool there = std::find(want.begin(), want.end(), n) != want.end();
        EXPECT_EQ(host(d + "/" + lower(n)), d + "/" + (there ? n : lower(n)));
      }
    }
    expect_seen_when_stamp_moves(in);
    expect_seen_when_stamp_moves(out);
  }
}

// A listing is edited only when it was current and trusted just before our change; otherwise a
// change of someone else's would be taken for part of ours and never seen.
TEST(DosListingCache, OwnChangeDoesNotHideOtherChanges) {
  test::ScratchDir dir;
  const std::string d = dir / "in";
  test::make_dirs(d);
  test::write_file(d + "/OLD.TIC", "");
  auto own_create = [&](const char* name) {
    dos::File f;
    ASSERT_TRUE(f.open(d + "/" + name, dos::File::kCreateNew));
  };

  // Another process added a file after the listing was read, then we delete one (named in its
  // exact case, so that finding it does not read the listing again).
  age_dir(d);
  EXPECT_EQ(names(dos::find_files(d + "/*.TIC")), std::vector<std::string>{"OLD.TIC"});
  test::write_file(d + "/EXT1.TIC", "");
  ASSERT_TRUE(dos::remove(d + "/OLD.TIC"));
  EXPECT_EQ(names(dos::find_files(d + "/*.TIC")), std::vector<std::string>{"EXT1.TIC"});
  own_create("OWN1.TIC");

  // A listing read while someone else's change is recent is racy: read again on every use, and
  // dropped rather than edited by our change.
  const time_t future = time(nullptr) + 60;
  test::set_mtime(d, future, 0);
  EXPECT_EQ(dos::find_files(d + "/*.TIC").size(), 2u);
  test::write_file(d + "/EXT2.TIC", "");
  test::set_mtime(d, future, 0);
  EXPECT_EQ(dos::find_files(d + "/*.TIC").size(), 3u);
  own_create("OWN2.TIC");
  struct stat st;
  ASSERT_EQ(stat(d.c_str(), &st), 0);
  test::write_file(d + "/EXT3.TIC", "");
  test::set_mtime(d, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  EXPECT_EQ(names(dos::find_files(d + "/*.TIC")),
            (std::vector<std::string>{"EXT1.TIC", "EXT2.TIC", "EXT3.TIC", "OWN1.TIC", "OWN2.TIC"}));
  // Read again under the time stamp our own change left, it is trusted and kept.
  EXPECT_TRUE(listing_kept(d));
}

// Readers keep using the listings they hold while another thread's changes are written into the
// cache (copied when a reader holds the listing, edited in place when none does).
TEST(DosListingCache, ReadersAndAWriterInParallel) {
  test::ScratchDir dir;
  const std::string d = dir.path();
  test::write_file(d + "/BASE.DAT", "");
  age_dir(d);
  std::atomic<bool> writing{true};
  std::vector<std::string> want = {"BASE.DAT"};
  std::thread writer([&] {
    char name[24];
    for (int i = 0; i < 300; ++i) {
      std::snprintf(name, sizeof name, "/F%04d.DAT", i);
      dos::File f;
      EXPECT_TRUE(f.open(d + name, dos::File::kCreateNew));
      if (i % 2 == 0) {
        EXPECT_TRUE(dos::remove(d + name));
      }
    }
    writing = false;
  });
  auto reader = [&] {
    while (writing) {
      std::vector<std::string> seen = names(dos::find_files(d + "/*.DAT"));
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
      EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
      EXPECT_EQ(host(d + "/base.dat"), d + "/BASE.DAT");
    }
  };
  std::thread r1(reader), r2(reader);
  writer.join();
  r1.join();
  r2.join();
  char name[24];
  for (int i = 1; i < 300; i += 2) {
    std::snprintf(name, sizeof name, "F%04d.DAT", i);
    want.push_back(name);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(dos::find_files(d + "/*.DAT")), want);
}

}  // namespace
