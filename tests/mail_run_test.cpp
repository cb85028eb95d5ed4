// GETMAIL and PUTMAIL through the built program, with the day of the week set by faketime: the
// bundle names that a mailer other than D'Bridge expects carry the day in their extension.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "mail/journal.h"
#include "test_util.h"

namespace {

// Symbolic links, directories made read-only by their mode bits, and helpers holding flock or
// POSIX record locks are there on POSIX systems only; the cases that need them run there.
#ifdef _WIN32
constexpr bool kPosix = false;
#else
constexpr bool kPosix = true;
#endif

// A host path in the form to compare it in: on Windows the file system's case rules hold and
// either separator may stand in a path the program writes.
std::string comparable(std::string path) {
  if (!kPosix) {
    for (char& ch : path) {
      ch = ch == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
  }
  return path;
}

// The preload library of the faketime package, or "" when it is not installed.
std::string faketime_library() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                        "/usr/lib/faketime/libfaketime.so.1"}) {
    if (test::exists(p)) return p;
  }
  return "";
}

// Two systems on drives C: (this one, 1:100/201) and U: (the uplink, 1:100/200). Only the side
// that receives runs D'Bridge, so the other side's bundles get day extensions.
struct MailRun {
  test::ScratchDir dir;
  std::map<std::string, std::string> env;

  MailRun(bool own_dbridge, bool up_dbridge, const char* date = nullptr) {
    for (const char* d : {"c/db/inmail", "c/db/outbound", "c/db/queue", "c/db/netmail",
                          "u/db/inmail", "u/db/outbound", "u/db/queue", "u/db/netmail"}) {
      test::make_dirs(dir / d);
    }
    std::string cfg =
        "ADDRESS 1:100/201\r\nUPLINK 1:100/200\r\n"
        "INMAIL C:\\DB\\INMAIL\r\nPACKETS C:\\DB\\OUTBOUND\r\nQUEUE C:\\DB\\QUEUE\r\n"
        "NETMAIL C:\\DB\\NETMAIL\r\n"
        "U_INMAIL U:\\DB\\INMAIL\r\nU_PACKETS U:\\DB\\OUTBOUND\r\nU_QUEUE U:\\DB\\QUEUE\r\n"
        "U_NETMAIL U:\\DB\\NETMAIL\r\n"
        "LOGFILE C:\\DB\\PELMORA.LOG\r\nLOGLEVEL VERBOSE\r\n";
    if (own_dbridge) cfg += "OWNMAILER DBRIDGE\r\n";
    if (up_dbridge) cfg += "U_MAILER DBRIDGE\r\n";
    test::write_file(dir / "PELMORA.CFG", cfg);
    env = {{"PELMORA_DRIVE_C", dir / "c"}, {"PELMORA_DRIVE_U", dir / "u"}};
    if (date) {
      env["LD_PRELOAD"] = faketime_library();
      env["FAKETIME"] = date;
      env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    }
  }
  std::string log() const { return test::read_file(dir / "c/db/PELMORA.LOG"); }
  // A whole line of the log, or with `prefix` the start of one.
  bool logged(const std::string& line, bool prefix = false) const {
    return log().find(prefix ? line : line + "\r\n") != std::string::npos;
  }
  // The program's claims and temporary copies left in any mail directory.
  std::vector<std::string> hidden() const {
    std::vector<std::string> out;
    for (const char* d : {"c/db/inmail", "c/db/outbound", "c/db/queue", "u/db/inmail",
                          "u/db/outbound", "u/db/queue"}) {
      for (auto& e : std::filesystem::directory_iterator(dir / d)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".pelmora-", 0) == 0) out.push_back(std::string(d) + "/" + name);
      }
    }
    return out;
  }
  std::vector<std::string> inmail() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir / "c/db/inmail")) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

struct Day {
  const char* date;
  const char* ext;
};
const Day kDays[] = {{"@2024-01-07 12:00:00", ".SU0"}, {"@2024-01-13 12:00:00", ".SA0"}};

TEST(GetMailRun, BundleNamedForTheDay) {
  if (faketime_library().empty()) GTEST_SKIP() << "faketime is not installed";
  for (const Day& day : kDays) {
    SCOPED_TRACE(day.ext);
    MailRun r(false, true, day.date);
    test::write_file(r.dir / "u/db/queue/H-00102S.05L", "bundle from the uplink");
    ASSERT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0);
    EXPECT_EQ(test::read_file(r.dir / ("c/db/inmail/0000FFFF" + std::string(day.ext))),
              "bundle from the uplink");
    EXPECT_FALSE(test::exists(r.dir / "u/db/queue/H-00102S.05L"));
    std::string log = test::read_file(r.dir / "c/db/PELMORA.LOG");
    EXPECT_NE(log.find("Copying U:\\DB\\QUEUE\\H-00102S.05L to C:\\DB\\INMAIL\\0000FFFF" +
                       std::string(day.ext)),
              std::string::npos)
        << log;
  }
}

TEST(PutMailRun, BundleNamedForTheDay) {
  if (faketime_library().empty()) GTEST_SKIP() << "faketime is not installed";
  for (const Day& day : kDays) {
    SCOPED_TRACE(day.ext);
    MailRun r(true, false, day.date);
    test::write_file(r.dir / "c/db/queue/C-00102S.05K", "bundle for the uplink");
    ASSERT_EQ(test::run_pelmora(r.dir.path(), {"PUTMAIL"}, r.env), 0);
    EXPECT_EQ(test::read_file(r.dir / ("u/db/inmail/00000001" + std::string(day.ext))),
              "bundle for the uplink");
    EXPECT_FALSE(test::exists(r.dir / "c/db/queue/C-00102S.05K"));
  }
}

// What is not moved is logged at level 1 and left where it is, the other files are still moved,
// and the run ends with exit 2.
TEST(GetMailRun, FilesThatCannotBeMovedStayAndFailTheRun) {
  const std::string echo = "U:\\DB\\QUEUE\\H-00102S.05L";
  struct Case {
    const char* what;
    bool posix_only;
    void (*arrange)(MailRun& r, const std::string& src);
    std::string line;
    std::vector<std::string> inmail;  // afterwards; the netmail packet always arrives
  } cases[] = {
      {"read-only source",
       false,
       [](MailRun&, const std::string& src) { ::chmod(src.c_str(), 0444); },
       "Cannot move " + echo + ": it cannot be deleted (Permission denied); it stays where it is",
       {"P100102S.05K"}},
      {"directory not writable",
       true,
       [](MailRun& r, const std::string&) {
         if (::geteuid() == 0) return;  // root may delete in any directory
         ::chmod((r.dir / "u/db/queue").c_str(), 0555);
       },
       ::geteuid() == 0 ? ""
                        : "Cannot move " + echo +
                              ": it cannot be deleted (Permission denied); it stays where it is",
       {"P100102S.05K"}},
      {"link to a file elsewhere",
       true,
       [](MailRun& r, const std::string& src) {
         test::write_file(r.dir / "elsewhere.pkt", "not mail");
         std::filesystem::remove(src);
         std::filesystem::create_symlink(r.dir / "elsewhere.pkt", src);
       },
       "Cannot move " + echo + ": it is a symbolic link, not a file; it stays where it is",
       {"P100102S.05K"}},
  };
  for (const Case& c : cases) {
    if (c.line.empty() || (c.posix_only && !kPosix)) continue;
    SCOPED_TRACE(c.what);
    MailRun r(true, true);
    const std::string src = r.dir / "u/db/queue/H-00102S.05L";
    test::write_file(src, "echomail bundle");
    test::write_file(r.dir / "u/db/outbound/N-00102S.05L", "netmail packet");
    // The queue file and the message it lists wait for the run that moves every file.
    test::write_file(r.dir / "u/db/outbound/Q-00102S.05L", "  M  3\r\n");
    test::write_file(r.dir / "u/db/netmail/3.MSG", std::string(200, 'm'));
    c.arrange(r, src);
    std::string err;
    EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env, nullptr, &err), 2);
    // The line on standard error, and once in the log.
    EXPECT_EQ(err, "pelmora: " + c.line + "\n");
    const std::string log = r.log();
    const size_t at = log.find(c.line + "\r\n");
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(c.line + "\r\n", at + 1), std::string::npos) << log;
    EXPECT_TRUE(
        r.logged("Queue file U:\\DB\\OUTBOUND\\Q-00102S.05L kept: not every file could be "
                 "moved"))
        << r.log();
    EXPECT_TRUE(test::exists(r.dir / "u/db/outbound/Q-00102S.05L"));
    EXPECT_TRUE(test::exists(r.dir / "u/db/netmail/3.MSG"));
    EXPECT_TRUE(test::exists(src));
    if (std::filesystem::is_directory(r.dir / "c/db/inmail")) {
      EXPECT_EQ(r.inmail(), c.inmail);
      if (!c.inmail.empty()) {
        EXPECT_EQ(test::read_file(r.dir / "c/db/inmail/P100102S.05K"), "netmail packet");
        EXPECT_FALSE(test::exists(r.dir / "u/db/outbound/N-00102S.05L"));
      }
    }
    EXPECT_EQ(test::read_file(src),
              c.what == std::string("link to a file elsewhere") ? "not mail" : "echomail bundle");
    ::chmod((r.dir / "u/db/queue").c_str(), 0755);
  }
}

// A directory, a dangling link and a link to a file under a destination name each take the name.
TEST(GetMailRun, AnyEntryTakesAName) {
  MailRun r(true, true);
  test::make_dirs(r.dir / "c/db/inmail/X100102S.05K");
  std::filesystem::create_symlink("nowhere", r.dir / "c/db/inmail/X110102S.05K");
  test::write_file(r.dir / "outside", "outside");
  std::filesystem::create_symlink(r.dir / "outside", r.dir / "c/db/inmail/X120102S.05K");
  test::write_file(r.dir / "u/db/queue/H-00102S.05L", "echomail bundle");
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0);
  EXPECT_EQ(test::read_file(r.dir / "c/db/inmail/X130102S.05K"), "echomail bundle");
  EXPECT_EQ(test::read_file(r.dir / "outside"), "outside");
  EXPECT_TRUE(r.logged("Copying U:\\DB\\QUEUE\\H-00102S.05L to C:\\DB\\INMAIL\\X130102S.05K"));
}

// A writer appending to a packet while it is claimed and copied: nothing is delivered while it
// grows; the packet, with everything written to it, stays (under its own name or claimed); the
// next run copies it whole.
TEST(GetMailRun, SourceThatChangesWhileCopiedStays) {
  MailRun r(true, true);
  const std::string src = r.dir / "u/db/queue/H-00102S.05L";
  test::write_file(src, std::string(8 << 20, 'a'));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::ofstream out(src, std::ios::app | std::ios::binary);
    while (!done) {
      out << std::string(512, 'b') << std::flush;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  int rc = test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env);
  done = true;
  writer.join();
  // Seen changing just after its claim, it is given back under its own name for the next run;
  // seen changing during its copy, the copy is discarded and it stays claimed (exit 2). Which of
  // the two the writer meets depends on when it writes.
  if (r.logged("U:\\DB\\QUEUE\\H-00102S.05L changed while it was claimed; it is left for the "
               "next run")) {
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(test::exists(src));
  } else {
    EXPECT_EQ(rc, 2);
    EXPECT_TRUE(
        r.logged("Cannot move U:\\DB\\QUEUE\\H-00102S.05L to C:\\DB\\INMAIL\\X100102S.05K: "
                 "it changed while it was copied; it stays as ",
                 true))
        << r.log();
    EXPECT_FALSE(test::exists(src));
  }
  EXPECT_TRUE(r.inmail().empty());
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0) << r.log();
  std::string bytes = test::read_file(r.dir / "c/db/inmail/X100102S.05K");
  EXPECT_EQ(bytes.find_first_not_of('a'), size_t{8 << 20});
  EXPECT_GT(bytes.size(), size_t{8 << 20});
  EXPECT_EQ(bytes.find_first_not_of('b', 8 << 20), std::string::npos);
  EXPECT_TRUE(r.hidden().empty());
}

// A run killed after the journal was written: the next run deletes the source of a copy that got
// its name (and leaves the copy), removes a copy still under its temporary name and moves its
// source again, and removes leftover temporary files.
TEST(GetMailRun, JournalOfAKilledRunIsFinished) {
  MailRun r(true, true);
  auto id = [](const std::string& path, bool with_mtime) {
    dos::FileId f;
    EXPECT_TRUE(dos::entry_identity_host(dos::HostPath(path), &f)) << path;
    std::string s =
        std::to_string(f.dev) + " " + std::to_string(f.ino) + " " + std::to_string(f.size);
    if (with_mtime) s += " " + std::to_string(f.mtime_ns);
    return s;
  };
  const std::string h = r.dir / "u/db/queue/H-00102S.05L", n = r.dir / "u/db/queue/N-00102S.05L";
  test::write_file(h, "copied and named");
  test::write_file(n, "copied, not named");
  test::write_file(r.dir / "c/db/inmail/X100102S.05K", "copied and named");
  test::write_file(r.dir / "c/db/inmail/.pelmora-0000000a.tmp", "copied, not named");
  test::write_file(r.dir / "c/db/inmail/.pelmora-0000000b.tmp",
                   "left by a kill before the journal");
  const std::string q = "U:\\DB\\QUEUE\\", in = "C:\\DB\\INMAIL\\";
  test::write_file(
      r.dir / ".PELMORA.JNL",
      "M\t" + q + "H-00102S.05L\t" + in + ".pelmora-00000001.tmp\t" + in + "X100102S.05K\t" +
          id(h, true) + "\t" + id(r.dir / "c/db/inmail/X100102S.05K", false) + "\t.\n" + "M\t" + q +
          "N-00102S.05L\t" + in + ".pelmora-0000000a.tmp\t" + in + "X110102S.05K\t" + id(n, true) +
          "\t" + id(r.dir / "c/db/inmail/.pelmora-0000000a.tmp", false) + "\t.\n");
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0);
  EXPECT_FALSE(test::exists(h));
  EXPECT_FALSE(test::exists(n));
  EXPECT_EQ(r.inmail(), (std::vector<std::string>{"X100102S.05K", "X110102S.05K"}));
  EXPECT_EQ(test::read_file(r.dir / "c/db/inmail/X100102S.05K"), "copied and named");
  EXPECT_EQ(test::read_file(r.dir / "c/db/inmail/X110102S.05K"), "copied, not named");
  // The killed run's batch was finished once; the batch of this run is marked done.
  const std::string journal = test::read_file(r.dir / ".PELMORA.JNL");
  EXPECT_NE(journal.find("\nD\t.\n\nJ\t2\t"), std::string::npos) << journal;
  EXPECT_EQ(journal.substr(journal.size() - 4), "D\t.\n") << journal;
  EXPECT_TRUE(
      r.logged("Finishing the interrupted move of " + q + "H-00102S.05L to " + in + "X100102S.05K"))
      << r.log();
  EXPECT_TRUE(r.logged("Deleting " + q + "H-00102S.05L"));
}

// PUTMAIL sets the sent bit only in regular files: a link in the netmail directory is logged and
// neither it nor the file it points to is changed.
TEST(PutMailRun, SentBitNeverSetThroughALink) {
  MailRun r(true, true);
  const std::string outside(190, 'm');
  test::write_file(r.dir / "outside.msg", outside);
  std::filesystem::create_symlink(r.dir / "outside.msg", r.dir / "c/db/netmail/12.MSG");
  test::write_file(r.dir / "c/db/outbound/Q-00102S.05K", "  M  12\r\n");
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"PUTMAIL"}, r.env), 2);
  EXPECT_EQ(test::read_file(r.dir / "outside.msg"), outside);
  EXPECT_TRUE(std::filesystem::is_symlink(r.dir / "c/db/netmail/12.MSG"));
  EXPECT_TRUE(
      r.logged("ERROR: C:\\DB\\NETMAIL\\12.MSG is a symbolic link, not a message; left unchanged"))
      << r.log();
}

// The token of the configuration directory of a MailRun (its scratch directory).
std::string token_of(const MailRun& r) {
  return mail::config_token(dos::absolute_host_dir(dos::HostPath(r.dir.path())).str());
}

// The identity of a MailRun's configuration directory, made by `pelmora --adopt` when there is
// none yet (as the first mail run would make it).
std::string identity_of(const MailRun& r) {
  if (!test::exists(r.dir / ".PELMORA.ID")) {
    EXPECT_EQ(test::run_pelmora(r.dir.path(), {"--adopt"}, r.env), 0);
  }
  const std::string text = test::read_file(r.dir / ".PELMORA.ID");
  const size_t nl = text.find('\n');
  return nl == std::string::npos ? std::string() : text.substr(nl + 1, 16);
}

// A killed run left a batch: one copy was named and the receiving mailer took it, one copy is
// still under its temporary name, one file was claimed and not copied. The next run delivers each
// exactly once: nothing is delivered again for the copy the mailer took.
TEST(GetMailRun, BatchOfAKilledRunIsFinishedOnce) {
  MailRun r(true, true);
  const std::string tok = token_of(r);
  const std::string q = "U:\\DB\\QUEUE\\", in = "C:\\DB\\INMAIL\\";
  const std::string queue = r.dir / "u/db/queue/", inmail = r.dir / "c/db/inmail/";
  auto claim = [&](const char* name, const std::string& bytes) {
    test::write_file(queue + mail::claim_name(tok, name), bytes);
    dos::FileId id;
    EXPECT_TRUE(dos::entry_identity_host(dos::HostPath(queue + mail::claim_name(tok, name)), &id));
    mail::FileState f;
    f.source = q + name;
    f.size = id.size;
    f.mtime_ns = id.mtime_ns;
    f.copy_size = f.size;
    f.crc = mail::crc32_of(0, bytes.data(), bytes.size());
    return f;
  };
  mail::FileState taken = claim("H-00102S.05L", "taken by the mailer");
  taken.dest = in + "X100102S.05K";
  mail::FileState unnamed = claim("N-00102S.05L", "copied, not named");
  unnamed.dest = in + "X110102S.05K";
  test::write_file(inmail + mail::temp_name(tok, "E-N-00102S.05L"), "copied, not named");
  mail::FileState uncopied = claim("C-00102S.05L", "claimed, not copied");
  test::write_file(r.dir / ".PELMORA.JNL", mail::batch_line(tok) + mail::claim_line(taken) +
                                               mail::claim_line(unnamed) +
                                               mail::claim_line(uncopied) + mail::copy_line(taken) +
                                               mail::copy_line(unnamed));
  std::string err;
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env, nullptr, &err), 0) << err;
  // The name the mailer emptied is free again for the file copied now.
  EXPECT_EQ(r.inmail(), (std::vector<std::string>{"X100102S.05K", "X110102S.05K"})) << r.log();
  EXPECT_EQ(test::read_file(inmail + "X110102S.05K"), "copied, not named");
  EXPECT_EQ(test::read_file(inmail + "X100102S.05K"), "claimed, not copied");
  EXPECT_TRUE(r.hidden().empty());
  EXPECT_TRUE(r.logged("Finishing the interrupted move of " + q + "H-00102S.05L to " + in +
                       "X100102S.05K"));
  EXPECT_EQ(r.log().find(".pelmora-claim"), std::string::npos) << "a claim name in the log";
}

// A source another program is still writing is left for the next run: not yet seen unchanged for
// the settle time, or locked (an flock, or a POSIX record lock of either kind such as Samba takes
// for a Windows program's byte-range lock). Its time stamp decides nothing: an old one is waited
// for too, one far ahead of the clock is no reason to take it. A settle time longer than a minute
// is not waited for in the run.
TEST(GetMailRun, SourceStillBeingWrittenIsLeft) {
  struct Case {
    const char* name;
    const char* settle;
    int lock;  // -1 none, kHeldOpen, else a test::LockHolder::Kind
    int64_t age_seconds;
    bool taken;
  };
  // A file another program holds open without sharing its deletion, as a Windows writer does.
  constexpr int kHeldOpen = -2;
  std::vector<Case> cases = {
      {"fresh", "3600", -1, 0, false},
      {"old, waited for once", "1", -1, 60, true},
      {"ahead of the clock", "3600", -1, -3600, false},
      {"behind the clock", "3600", -1, 3600, false},
  };
  if (kPosix) {
    cases.push_back({"flock", "0", test::LockHolder::flock_exclusive, 60, false});
    cases.push_back({"posix write lock", "0", test::LockHolder::posix_write, 60, false});
    cases.push_back({"posix read lock", "0", test::LockHolder::posix_read, 60, false});
  } else {
    cases.push_back({"held open by a writer", "0", kHeldOpen, 60, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailRun r(true, true);
    const std::string src = r.dir / "u/db/queue/H-00102S.05L";
    test::write_file(src, "bundle");
    const int64_t now = dos::wall_clock_ns();
    test::set_mtime(src, now / 1000000000 - c.age_seconds, now % 1000000000);
    std::unique_ptr<test::LockHolder> holder;
    std::ofstream writer;
    if (c.lock == kHeldOpen) {
      writer.open(src, std::ios::app | std::ios::binary);
      ASSERT_TRUE(writer.is_open());
    } else if (c.lock >= 0) {
      holder = std::make_unique<test::LockHolder>(src, test::LockHolder::Kind(c.lock));
      ASSERT_TRUE(holder->held());
    }
    r.env["PELMORA_SETTLE"] = c.settle;
    EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0);
    EXPECT_EQ(test::exists(src), !c.taken);
    EXPECT_EQ(r.inmail().size(), c.taken ? 1u : 0u);
    EXPECT_TRUE(r.hidden().empty());
    if (!c.taken) {
      EXPECT_TRUE(r.logged("U:\\DB\\QUEUE\\H-00102S.05L ", true)) << r.log();
    }
  }
}

// A bundle still being written on a file server whose clock runs ahead of ours or behind it is
// never taken while its writer goes on, whatever its time stamps say; once the writer is done, a
// run takes it whole.
TEST(GetMailRun, BundleStillGrowingIsNeverTakenWhateverTheServerClock) {
  for (const int64_t offset : {int64_t{1}, int64_t{3600}, int64_t{-3600}}) {
    SCOPED_TRACE(offset);
    MailRun r(true, true);
    r.env["PELMORA_SETTLE"] = "1";
    const std::string src = r.dir / "u/db/queue/H-00102S.05L";
    test::write_file(src, "");
    std::atomic<bool> stop{false};
    std::atomic<int64_t> written{0};
    // The writer appends a block every 100 ms and stamps the file by the server's clock.
    std::thread writer([&] {
      while (!stop) {
        {
          std::ofstream out(src, std::ios::app | std::ios::binary);
          out << std::string(1000, 'x');
        }
        written += 1000;
        const int64_t now = dos::wall_clock_ns();
        test::set_mtime(src, now / 1000000000 + offset, now % 1000000000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const int rc = test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env);
    stop = true;
    writer.join();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(r.inmail().empty());
    EXPECT_EQ(test::read_file(src).size(), static_cast<size_t>(written.load()));
    EXPECT_TRUE(r.logged("U:\\DB\\QUEUE\\H-00102S.05L is ", true)) << r.log();
    // Done writing: the next run sees it unchanged across the settle time and takes all of it.
    EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0);
    ASSERT_EQ(r.inmail().size(), 1u);
    EXPECT_EQ(test::read_file(r.dir / ("c/db/inmail/" + r.inmail()[0])).size(),
              static_cast<size_t>(written.load()));
    EXPECT_FALSE(test::exists(src));
    EXPECT_TRUE(r.hidden().empty());
  }
}

// The journal is input, not a command: an entry naming a file outside the mail trees is ignored
// with a line, a journal that does not parse is set aside, one written for another configuration
// directory too, and a journal or run lock that is a symbolic link ends the run. No file outside
// the mail trees is ever touched.
TEST(GetMailRun, JournalIsInputNotACommand) {
  struct Case {
    const char* name;
    std::string journal;  // "@TOKEN@" stands for this configuration's token
    bool link;            // .PELMORA.JNL is a link to the file outside
    int rc;
    const char* line;  // the start of a logged line
  } cases[] = {
      {"entry naming a file outside",
       "\nJ\t2\t@TOKEN@\t.\nC\tM\tC:\\OUTSIDE\t7\t0\t.\nT\tC:\\OUTSIDE\tC:\\DB\\INMAIL\\X\t7\t"
       "00000000\t.\n",
       false, 0, "Journal entry for C:\\OUTSIDE ignored"},
      {"does not parse", "\nJ\t2\t@TOKEN@\t.\nrm\t-rf\t/\t.\n", false, 2, "ERROR: The journal "},
      {"another configuration's",
       "\nJ\t2\t0badcafe\t.\nC\tM\tU:\\DB\\QUEUE\\H-00102S.05L\t1\t1\t.\n", false, 2,
       "ERROR: The journal "},
      {"previous version naming a file outside",
       "\nB\t.\nM\tC:\\OUTSIDE\t/tmp/x\tC:\\DB\\INMAIL\\X\t1 2 7 4\t5 6 7\t.\n", false, 0,
       "Journal entry for C:\\OUTSIDE ignored"},
      {"a symbolic link", "", true, 2, "ERROR: Cannot read the journal "},
  };
  for (const Case& c : cases) {
    if (c.link && !kPosix) continue;
    SCOPED_TRACE(c.name);
    MailRun r(true, true);
    const std::string outside = r.dir / "c/OUTSIDE";
    test::write_file(outside, "outside");
    test::write_file(r.dir / "u/db/queue/H-00102S.05L", "bundle");
    std::string text = c.journal;
    if (size_t at = text.find("@TOKEN@"); at != std::string::npos) {
      text.replace(at, 7, token_of(r));
    }
    if (c.link) {
      std::filesystem::create_symlink(outside, r.dir / ".PELMORA.JNL");
    } else {
      test::write_file(r.dir / ".PELMORA.JNL", text);
    }
    std::string err;
    EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env, nullptr, &err), c.rc) << r.log();
    EXPECT_EQ(test::read_file(outside), "outside");
    EXPECT_TRUE(r.logged(c.line, true)) << r.log();
    if (c.rc == 2) {
      EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }
    EXPECT_TRUE(r.hidden().empty());
  }
  // The run lock too is never opened through a link.
  if (!kPosix) return;
  MailRun r(true, true);
  test::write_file(r.dir / "elsewhere", "x");
  std::filesystem::create_symlink(r.dir / "elsewhere", r.dir / "PELMORA.LCK");
  std::string err;
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env, nullptr, &err), 2);
  EXPECT_NE(err.find("PELMORA.LCK"), std::string::npos) << err;
  EXPECT_EQ(test::read_file(r.dir / "elsewhere"), "x");
}

// Claims and copies are owned: those of another configuration directory in the same trees are
// left alone, and --check lists them (and any of this configuration's own that its journal does
// not list).
TEST(GetMailRun, ClaimsOfAnotherConfigurationAreLeftAndListed) {
  MailRun r(true, true);
  const std::string other_claim = r.dir / "u/db/queue/.pelmora-claim-0badcafe-N-00102S.05L";
  const std::string other_copy = r.dir / "c/db/inmail/.pelmora-copy-0badcafe-E-N-00102S.05L";
  const std::string own_claim =
      r.dir / "u/db/queue/" + mail::claim_name(token_of(r), "C-00102S.05L");
  test::write_file(other_claim, "theirs");
  test::write_file(other_copy, "theirs, half");
  test::write_file(own_claim, "ours, unlisted");
  test::write_file(r.dir / "u/db/queue/H-00102S.05L", "bundle");
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0);
  EXPECT_EQ(test::read_file(other_claim), "theirs");
  EXPECT_EQ(test::read_file(other_copy), "theirs, half");
  EXPECT_EQ(test::read_file(own_claim), "ours, unlisted");
  EXPECT_EQ(r.inmail(),
            (std::vector<std::string>{".pelmora-copy-0badcafe-E-N-00102S.05L", "X100102S.05K"}));
  std::string out;
  test::run_program(PELMORA_BIN, r.dir.path(), {"--check"}, r.env, &out);
  for (const std::string& path : {other_claim, other_copy, own_claim}) {
    EXPECT_NE(comparable(out).find(comparable(path)), std::string::npos) << out;
  }
  EXPECT_NE(out.find("made by another configuration directory"), std::string::npos) << out;
}

// A writer that opened a bundle before it was claimed appends to it after its copy got its name:
// the claim is not deleted, since those bytes are in no copy. It stays under its claim name, a
// level-1 line names it and the copy, the run ends with exit 2, --check lists it, and the next
// run neither delivers it again nor deletes it: the sysop decides.
TEST(GetMailRun, ClaimChangedAfterItsCopyWasNamedStays) {
  if (!test::can_trace()) GTEST_SKIP() << "strace is not installed or cannot trace";
  MailRun r(true, true);
  const std::string src = r.dir / "u/db/queue/H-00102S.05L";
  const std::string dest = r.dir / "c/db/inmail/X100102S.05K";
  const std::string claim =
      r.dir / "u/db/queue/" + mail::claim_name(identity_of(r), "H-00102S.05L");
  test::write_file(src, "bundle");
  const int fd = ::open(src.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done && !test::exists(dest)) std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (!done) {
      EXPECT_EQ(::write(fd, " and more", 9), 9);
    }
  });
  // Every flush is held back a tenth of a second, so that the writer appends between the copy's
  // naming (a rename) and the check of the claim before its deletion (after the flushes).
  std::string err;
  const int rc =
      test::run_program("/usr/bin/strace", r.dir.path(),
                        {"-f", "-qq", "-o", "/dev/null", "-e",
                         "inject=fsync,fdatasync:delay_enter=100000", PELMORA_BIN, "GETMAIL"},
                        test::under_strace(r.env), nullptr, &err);
  done = true;
  writer.join();
  ::close(fd);
  EXPECT_EQ(rc, 2) << err;
  const std::string line =
      "ERROR: U:\\DB\\QUEUE\\H-00102S.05L changed after it was copied to "
      "C:\\DB\\INMAIL\\X100102S.05K; it stays as " +
      claim;
  EXPECT_TRUE(r.logged(line, true)) << r.log();
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(test::read_file(dest), "bundle");
  EXPECT_EQ(test::read_file(claim), "bundle and more");
  EXPECT_FALSE(test::exists(src));

  std::string out;
  test::run_program(PELMORA_BIN, r.dir.path(), {"--check"}, r.env, &out);
  EXPECT_NE(out.find(claim), std::string::npos) << out;

  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0) << r.log();
  EXPECT_EQ(r.inmail(), std::vector<std::string>{"X100102S.05K"});
  EXPECT_EQ(test::read_file(claim), "bundle and more");
}

// A listed netmail that cannot be deleted fails the run, with its line on standard error; the
// rest of the queue file is still worked off.
TEST(GetMailRun, NetmailThatCannotBeDeletedFailsTheRun) {
  MailRun r(true, true);
  test::write_file(r.dir / "u/db/netmail/7.MSG", "m");
  ::chmod((r.dir / "u/db/netmail/7.MSG").c_str(), 0444);  // read-only: cannot be deleted
  test::write_file(r.dir / "u/db/netmail/8.MSG", "m");
  test::write_file(r.dir / "u/db/outbound/Q-00102S.05L", "  M  7\r\n  M  8\r\n");
  std::string err;
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env, nullptr, &err), 2);
  EXPECT_NE(err.find("U:\\DB\\NETMAIL\\7.MSG listed in U:\\DB\\OUTBOUND\\Q-00102S.05L could not "
                     "be deleted"),
            std::string::npos)
      << err;
  EXPECT_FALSE(test::exists(r.dir / "u/db/netmail/8.MSG"));
  EXPECT_FALSE(test::exists(r.dir / "u/db/outbound/Q-00102S.05L"));
}

// A batch a killed run left, as the journal lists it: one bundle, claimed and (per `stage`)
// copied under its temporary name, or copied and named.
struct KilledBatch {
  enum Stage { claimed, copied, named };
  explicit KilledBatch(Stage s) : stage(s) {}
  Stage stage;
  std::string bytes = "the only copy of a bundle";
  std::string claim, temp, dest;

  void make(const MailRun& r, const std::string& tok) {
    claim = r.dir / "u/db/queue/" + mail::claim_name(tok, "H-00102S.05L");
    temp = r.dir / "c/db/inmail/" + mail::temp_name(tok, "E-H-00102S.05L");
    dest = r.dir / "c/db/inmail/X100102S.05K";
    test::write_file(claim, bytes);
    dos::FileId id;
    EXPECT_TRUE(dos::entry_identity_host(dos::HostPath(claim), &id));
    mail::FileState f;
    f.source = "U:\\DB\\QUEUE\\H-00102S.05L";
    f.size = id.size;
    f.mtime_ns = id.mtime_ns;
    f.copy_size = f.size;
    f.crc = mail::crc32_of(0, bytes.data(), bytes.size());
    f.dest = "C:\\DB\\INMAIL\\X100102S.05K";
    std::string journal = mail::batch_line(tok) + mail::claim_line(f);
    if (stage != claimed) journal += mail::copy_line(f);
    if (stage == copied) test::write_file(temp, bytes);
    if (stage == named) test::write_file(dest, bytes);
    test::write_file(r.dir / ".PELMORA.JNL", journal);
  }
  // Where the bundle is: each place that holds its bytes.
  int places(const MailRun& r) const {
    int n = 0;
    for (const std::string& p : {claim, temp, r.dir / "u/db/queue/H-00102S.05L"}) {
      n += test::read_file(p) == bytes;
    }
    for (const std::string& name : r.inmail()) {
      n += test::read_file(r.dir / ("c/db/inmail/" + name)) == bytes;
    }
    return n;
  }
};

// Recovery decides from whether its claim and its copy are there. An error that is not "no such
// file" (a failing disk, a stale handle of a share, permission) decides nothing: the entry stays
// in the journal, nothing is deleted or renamed on its strength, and the run ends with exit 2 and
// a line naming the path and the error. The next run, without the error, delivers the bundle
// exactly once.
TEST(GetMailRun, RecoveryDecidesNothingOnAnErrorThatIsNotAbsence) {
  if (!test::can_trace()) GTEST_SKIP() << "strace is not installed or cannot trace";
  struct Errno {
    const char* name;
    const char* text;
  } errors[] = {{"EIO", "Input/output error"},
                {"ESTALE", "Stale file handle"},
                {"EACCES", "Permission denied"}};
  for (KilledBatch::Stage stage : {KilledBatch::claimed, KilledBatch::copied, KilledBatch::named}) {
    for (bool on_claim : {true, false}) {
      for (const Errno& e : errors) {
        SCOPED_TRACE(std::to_string(stage) + (on_claim ? " claim " : " copy ") + e.name);
        MailRun r(true, true);
        KilledBatch b(stage);
        b.make(r, identity_of(r));
        const std::string looked_at = on_claim ? b.claim : b.temp;
        std::string err;
        const int rc = test::run_program(
            "/usr/bin/strace", r.dir.path(),
            {"-f", "-qq", "-o", "/dev/null", "-P", looked_at, "-e", "trace=newfstatat,statx,?lstat",
             "-e", std::string("inject=newfstatat,statx,?lstat:error=") + e.name, PELMORA_BIN,
             "GETMAIL"},
            test::under_strace(r.env), nullptr, &err);
        EXPECT_EQ(rc, 2) << r.log();
        const std::string line = "ERROR: Cannot read " + looked_at + ": " + e.text;
        EXPECT_TRUE(r.logged(line, true)) << r.log();
        EXPECT_NE(err.find("Cannot read "), std::string::npos) << err;
        EXPECT_TRUE(test::exists(b.claim)) << "the claim was deleted on an error";
        EXPECT_GE(b.places(r), 1) << r.log();
        EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0) << r.log();
        EXPECT_EQ(b.places(r), 1) << r.log();
        EXPECT_EQ(test::read_file(b.dest), b.bytes);
        EXPECT_TRUE(r.hidden().empty());
      }
    }
  }
}

// A configuration's identity is its own: a directory moved elsewhere finishes its batch; a copy
// of it (a backup restored beside it) finishes nothing of its original's and stops with exit 3
// and a line naming pelmora --adopt, which --check and --pending say too; after --adopt, with the
// original gone, the copy works. Two configurations never share an identity.
TEST(GetMailRun, ConfigurationIdentityFollowsTheDirectoryNotItsPath) {
  MailRun r(true, true);
  KilledBatch b(KilledBatch::copied);
  const std::string id = identity_of(r);
  ASSERT_EQ(id.size(), 16u);
  MailRun other(true, true);
  EXPECT_NE(identity_of(other), id);
  b.make(r, id);
  // A copy of the configuration directory: the same files, another directory.
  const std::string copy = r.dir / "copy";
  test::make_dirs(copy);
  for (const char* f : {"PELMORA.CFG", ".PELMORA.ID", ".PELMORA.JNL"}) {
    test::write_file(copy + "/" + f, test::read_file(r.dir / f));
  }
  std::string err;
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"-c", copy, "GETMAIL"}, r.env, nullptr, &err), 3);
  EXPECT_NE(err.find("pelmora --adopt"), std::string::npos) << err;
  EXPECT_EQ(test::read_file(b.temp), b.bytes);
  EXPECT_EQ(test::read_file(b.claim), b.bytes);
  std::string out;
  EXPECT_EQ(
      test::run_program(PELMORA_BIN, r.dir.path(), {"-c", copy, "--check", "GETMAIL"}, r.env, &out),
      1);
  EXPECT_NE(out.find("pelmora --adopt"), std::string::npos) << out;
  // --pending says what waits on the sysop, and what to do; the original has nothing waiting.
  EXPECT_EQ(test::run_program(PELMORA_BIN, r.dir.path(), {"-c", copy, "--pending"}, r.env, &out),
            0);
  EXPECT_NE(out.find("needs --adopt       "), std::string::npos) << out;
  EXPECT_NE(out.find("(identity file written "), std::string::npos) << out;
  EXPECT_NE(out.find("stop with exit code 3 until you have made sure that no run works from the "
                     "original any more and run pelmora --adopt here"),
            std::string::npos)
      << out;
  EXPECT_EQ(test::run_program(PELMORA_BIN, r.dir.path(), {"--pending"}, r.env, &out), 0);
  EXPECT_EQ(out.find("needs --adopt"), std::string::npos) << out;
  // The original moved within its file system: still itself.
  if (kPosix) {
    const std::string moved = r.dir.path() + "-moved";
    std::filesystem::rename(r.dir.path(), moved);
    std::map<std::string, std::string> env = {{"PELMORA_DRIVE_C", moved + "/c"},
                                              {"PELMORA_DRIVE_U", moved + "/u"}};
    EXPECT_EQ(test::run_pelmora(moved, {"GETMAIL"}, env), 0)
        << test::read_file(moved + "/c/db/PELMORA.LOG");
    EXPECT_EQ(test::read_file(moved + "/c/db/inmail/X100102S.05K"), b.bytes);
    std::filesystem::rename(moved, r.dir.path());
    EXPECT_TRUE(r.hidden().empty());
  }
  // The original is gone; the copy is adopted and carries on with the same identity.
  std::filesystem::remove(r.dir / ".PELMORA.ID");
  std::filesystem::remove(r.dir / "PELMORA.CFG");
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"-c", copy, "--adopt"}, r.env), 0);
  EXPECT_NE(test::read_file(copy + "/.PELMORA.ID").find(id), std::string::npos);
  test::write_file(r.dir / "u/db/queue/N-00102S.05L", "next bundle");
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"-c", copy, "GETMAIL"}, r.env), 0) << r.log();
  EXPECT_EQ(r.inmail(), (std::vector<std::string>{"X100102S.05K", "X110102S.05K"}));
  EXPECT_TRUE(r.hidden().empty());
}

// The uplink's side cannot be this system's own: a U_* directory that is an own directory (here
// the U: drive mapped to C:'s directory), or an ADDRESS that is the UPLINK's or a DOWNLINK's.
// GETMAIL and PUTMAIL stop with exit 3 before they change anything, and --check says why.
TEST(MailRun, UplinkThatIsThisSystemIsRefused) {
  struct Case {
    const char* name;
    const char* extra;  // configuration lines added
    bool same_drive;    // PELMORA_DRIVE_U is PELMORA_DRIVE_C
    const char* line;
  } cases[] = {
      {"same directories", "", true, "is the same directory as INMAIL"},
      {"address is the uplink", "UPLINK 1:100/201\r\n", false,
       "ADDRESS 1:100/201 is the UPLINK's address too"},
      {"address is a downlink", "DOWNLINK 1:100/201\r\n", false,
       "ADDRESS 1:100/201 is also listed as DOWNLINK 1:100/201"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailRun r(true, true);
    std::string cfg = test::read_file(r.dir / "PELMORA.CFG");
    if (std::string(c.extra).rfind("UPLINK", 0) == 0) {
      cfg.replace(cfg.find("UPLINK 1:100/200\r\n"), 18, "");
    }
    test::write_file(r.dir / "PELMORA.CFG", cfg + c.extra);
    if (c.same_drive) r.env["PELMORA_DRIVE_U"] = r.dir / "c";
    test::write_file(r.dir / "c/db/outbound/H-00102S.05K", "outgoing");
    test::write_file(r.dir / "c/db/outbound/Q-00102S.05K", "  M  12\r\n");
    test::write_file(r.dir / "u/db/queue/H-00102S.05L", "incoming");
    for (const char* fn : {"GETMAIL", "PUTMAIL"}) {
      std::string err;
      EXPECT_EQ(test::run_pelmora(r.dir.path(), {fn}, r.env, nullptr, &err), 3) << fn << r.log();
      EXPECT_NE(err.find(c.line), std::string::npos) << err;
      std::string out;
      EXPECT_EQ(test::run_program(PELMORA_BIN, r.dir.path(), {"--check", fn}, r.env, &out), 1);
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    EXPECT_EQ(test::read_file(r.dir / "c/db/outbound/H-00102S.05K"), "outgoing");
    EXPECT_EQ(test::read_file(r.dir / "c/db/outbound/Q-00102S.05K"), "  M  12\r\n");
    EXPECT_EQ(test::read_file(r.dir / "u/db/queue/H-00102S.05L"), "incoming");
    EXPECT_TRUE(r.hidden().empty());
    EXPECT_FALSE(test::exists(r.dir / ".PELMORA.ID"));
  }
}

// A claim of this configuration that no journal lists and that blocks a name (here one left when
// its source changed after its copy was named, and a new bundle came under the same name) is
// loud: a level-1 line naming it and what to do, exit 2, and --check lists it as an error.
TEST(GetMailRun, UnlistedClaimThatBlocksANameIsLoud) {
  MailRun r(true, true);
  const std::string claim =
      r.dir / "u/db/queue/" + mail::claim_name(identity_of(r), "H-00102S.05L");
  test::write_file(claim, "left claimed");
  test::write_file(r.dir / "u/db/queue/H-00102S.05L", "new bundle");
  std::string err;
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env, nullptr, &err), 2) << r.log();
  const std::string line =
      "ERROR: U:\\DB\\QUEUE\\H-00102S.05L waits: its claim " + claim + " is listed in no journal";
  EXPECT_TRUE(r.logged(line, true)) << r.log();
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(test::read_file(claim), "left claimed");
  EXPECT_EQ(test::read_file(r.dir / "u/db/queue/H-00102S.05L"), "new bundle");
  std::string out;
  EXPECT_EQ(test::run_program(PELMORA_BIN, r.dir.path(), {"--check", "GETMAIL"}, r.env, &out), 1);
  EXPECT_NE(out.find("error: Claim of H-00102S.05L"), std::string::npos) << out;
}

// The previous version's journal is finished by the size and CRC-32 of the named copy, never by
// device and inode numbers. A copy found under its name whose bytes are the source's: the source
// goes. A copy that cannot be found (the mailer took it) or that holds other bytes: the source is
// kept back, with exit 2 and a line on each run, and is never delivered again on its own.
// --pending lists it with its age and the command that resolves it, --check GETMAIL as an error.
// The sysop resolves it either way: it arrived (deleted), or it did not (pelmora --give-back
// hands it to the next run, which delivers it exactly once).
TEST(GetMailRun, PreviousVersionsBatchIsFinishedByContent) {
  for (const bool arrived : {true, false}) {
    SCOPED_TRACE(arrived ? "it arrived" : "it did not arrive");
    MailRun r(true, true);
    const std::string q = "U:\\DB\\QUEUE\\", in = "C:\\DB\\INMAIL\\";
    const std::string h = r.dir / "u/db/queue/H-00102S.05L", n = r.dir / "u/db/queue/N-00102S.05L";
    test::write_file(h, "named, still there");
    test::write_file(n, "named, taken by the mailer");
    test::write_file(r.dir / "c/db/inmail/X100102S.05K", "named, still there");
    auto id = [](const std::string& path) {
      dos::FileId f;
      EXPECT_TRUE(dos::entry_identity_host(dos::HostPath(path), &f)) << path;
      return std::to_string(f.dev) + " " + std::to_string(f.ino) + " " + std::to_string(f.size) +
             " " + std::to_string(f.mtime_ns);
    };
    // Device and inode numbers that match nothing: a remount since.
    test::write_file(r.dir / ".PELMORA.JNL", "\nB\t.\nM\t" + q + "H-00102S.05L\t" + in +
                                                 ".pelmora-00000001.tmp\t" + in + "X100102S.05K\t" +
                                                 id(h) + "\t1 1 18\t.\nM\t" + q + "N-00102S.05L\t" +
                                                 in + ".pelmora-00000002.tmp\t" + in +
                                                 "X110102S.05K\t" + id(n) + "\t1 2 26\t.\n");
    // --pending names what the older version left, and what happens to it.
    std::string out;
    EXPECT_EQ(test::run_program(PELMORA_BIN, r.dir.path(), {"--pending"}, r.env, &out), 0);
    EXPECT_NE(out.find("older batch         " + q + "N-00102S.05L to " + in +
                       "X110102S.05K: left by an older Pelmora; the next GETMAIL or PUTMAIL "
                       "finishes it"),
              std::string::npos)
        << out;
    const std::string give_back = "pelmora --give-back " + q + "N-00102S.05L (it did not)";
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      std::string err;
      EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env, nullptr, &err), 2) << r.log();
      EXPECT_NE(err.find("ERROR: " + q + "N-00102S.05L is kept back"), std::string::npos) << err;
      EXPECT_NE(err.find(give_back), std::string::npos) << err;
      EXPECT_FALSE(test::exists(h));
      EXPECT_EQ(test::read_file(n), "named, taken by the mailer");
      EXPECT_EQ(r.inmail(), std::vector<std::string>{"X100102S.05K"});
      EXPECT_EQ(test::run_program(PELMORA_BIN, r.dir.path(), {"--pending"}, r.env, &out), 0);
      EXPECT_NE(out.find("kept back           " + q + "N-00102S.05L  (kept back "),
                std::string::npos)
          << out;
      EXPECT_NE(out.find(" ago): an older Pelmora may have delivered it"), std::string::npos)
          << out;
      EXPECT_NE(out.find(give_back), std::string::npos) << out;
      EXPECT_EQ(test::run_program(PELMORA_BIN, r.dir.path(), {"--check", "GETMAIL"}, r.env, &out),
                1);
      EXPECT_NE(out.find("error: " + q + "N-00102S.05L is kept back from an older version's batch"),
                std::string::npos)
          << out;
    }
    if (arrived) {
      // The uplink had it: the sysop deletes it, and the runs are clean again.
      std::filesystem::remove(n);
      EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0) << r.log();
      test::write_file(n, "a new bundle");
    } else {
      // It never arrived: given to the next run (by its DOS path, as --pending prints it; a path
      // that names nothing kept back is refused), which delivers it once.
      std::string err;
      EXPECT_EQ(test::run_pelmora(r.dir.path(), {"--give-back", q + "H-00102S.05L"}, r.env, nullptr,
                                  &err),
                2);
      EXPECT_NE(err.find("is not a claim (a name .pelmora-claim-ID-NAME) or a source kept back"),
                std::string::npos)
          << err;
      EXPECT_EQ(test::run_program(PELMORA_BIN, r.dir.path(), {"--give-back", q + "N-00102S.05L"},
                                  r.env, &out),
                0);
      EXPECT_EQ(out, "Gave " + q +
                         "N-00102S.05L to the next run: it is no longer kept back, and the next "
                         "run moves it\n");
      EXPECT_EQ(test::run_program(PELMORA_BIN, r.dir.path(), {"--pending"}, r.env, &out), 0);
      EXPECT_EQ(out.find("kept back"), std::string::npos) << out;
    }
    EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0) << r.log();
    EXPECT_FALSE(test::exists(n));
    EXPECT_EQ(r.inmail(), (std::vector<std::string>{"X100102S.05K", "X110102S.05K"}));
    EXPECT_EQ(test::read_file(r.dir / "c/db/inmail/X110102S.05K"),
              arrived ? "a new bundle" : "named, taken by the mailer");
    EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0) << r.log();
    EXPECT_EQ(r.inmail(), (std::vector<std::string>{"X100102S.05K", "X110102S.05K"}));
    EXPECT_TRUE(r.hidden().empty());
  }
}

#ifndef _WIN32
// The run lock, the journal and the identity file are regular files: anything else under their
// names (a FIFO here) ends the run with exit 2 and a line saying so, without waiting on it.
TEST(GetMailRun, StateFileThatIsNotARegularFileIsSaid) {
  for (const char* name : {"PELMORA.LCK", ".PELMORA.JNL", ".PELMORA.ID"}) {
    SCOPED_TRACE(name);
    MailRun r(true, true);
    test::write_file(r.dir / "u/db/queue/H-00102S.05L", "bundle");
    ASSERT_EQ(::mkfifo((r.dir / name).c_str(), 0644), 0);
    std::string err;
    EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env, nullptr, &err), 2) << r.log();
    EXPECT_NE(err.find("is not a regular file"), std::string::npos) << err;
    EXPECT_EQ(test::read_file(r.dir / "u/db/queue/H-00102S.05L"), "bundle");
  }
}
#endif

// A listed netmail that could not be deleted (GETMAIL) or flagged as sent (PUTMAIL) is kept: the
// queue file goes, every later run (with no queue file) tries that message again and ends with 2
// until it is done; `--pending` lists it. A kept message whose header changed meanwhile (its
// number used again by a new netmail) is dropped with a line and never touched.
TEST(MailRun, NetmailWorkThatFailedIsKeptUntilDone) {
  struct Case {
    const char* name;
    const char* function;
    const char* netmail;  // the message directory
    const char* queue;
    bool reused;  // the number is used again by a new message before the retry
  };
  const Case cases[] = {
      {"GETMAIL", "GETMAIL", "u/db/netmail/", "u/db/outbound/Q-00102S.05L", false},
      {"PUTMAIL", "PUTMAIL", "c/db/netmail/", "c/db/outbound/Q-00102S.05K", false},
      {"GETMAIL, number used again", "GETMAIL", "u/db/netmail/", "u/db/outbound/Q-00102S.05L",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailRun r(true, true);
    const std::string msg = r.dir / (std::string(c.netmail) + "7.MSG");
    const std::string old_header(190, 'a');
    test::write_file(msg, old_header + "text");
    ::chmod(msg.c_str(), 0444);  // read-only: neither deleted nor flagged
    test::write_file(r.dir / c.queue, "  M  7\r\n");
    std::string err;
    EXPECT_EQ(test::run_pelmora(r.dir.path(), {c.function}, r.env, nullptr, &err), 2);
    EXPECT_FALSE(test::exists(r.dir / c.queue));
    std::string out;
    test::run_program(PELMORA_BIN, r.dir.path(), {"--pending"}, r.env, &out);
    EXPECT_NE(out.find("7.MSG"), std::string::npos) << out;
    // Still read-only: the run without a queue file tries again and says so.
    EXPECT_EQ(test::run_pelmora(r.dir.path(), {c.function}, r.env, nullptr, &err), 2);
    EXPECT_NE(err.find("1 netmail listed in queue files still to be "), std::string::npos) << err;
    if (c.reused) {
      ::unlink(msg.c_str());
      test::write_file(msg, std::string(190, 'n') + "a new message");
    } else {
      ::chmod(msg.c_str(), 0644);
    }
    EXPECT_EQ(test::run_pelmora(r.dir.path(), {c.function}, r.env), 0) << r.log();
    if (c.reused) {
      EXPECT_EQ(test::read_file(msg), std::string(190, 'n') + "a new message");
      EXPECT_TRUE(r.logged("is another message now", true)) << r.log();
    } else if (std::string(c.function) == "GETMAIL") {
      EXPECT_FALSE(test::exists(msg));
    } else {
      EXPECT_NE(test::read_file(msg), old_header + "text");  // the sent bit is set
    }
    test::run_program(PELMORA_BIN, r.dir.path(), {"--pending"}, r.env, &out);
    EXPECT_EQ(out.find("7.MSG"), std::string::npos) << out;
  }
}

// A netmail its queue file lists that is missing was handled or killed by the sysop: a line, and
// no failure. One that the journal of this run's batch lists as to be acted on (it was there
// when the run read the queue file) and that is gone when the run comes to it was taken by
// another program meanwhile: a failure (exit 2) with a line. The second case is made by strace
// answering the deletion or the open of that one message with "no such file".
TEST(MailRun, ListedNetmailMissingFailsOnlyWhenThisBatchWasToActOnIt) {
  struct Case {
    const char* function;
    const char* netmail;
    const char* queue;
    const char* call;  // what the function does to the message first after it is listed
    const char* verb;
  };
  const Case cases[] = {
      {"GETMAIL", "u/db/netmail/", "u/db/outbound/Q-00102S.05L", "unlink", "deleted"},
      {"PUTMAIL", "c/db/netmail/", "c/db/outbound/Q-00102S.05K", "openat", "flagged as sent"},
  };
  for (const Case& c : cases) {
    for (bool in_journal : {false, true}) {
      SCOPED_TRACE(std::string(c.function) + (in_journal ? " listed in the journal" : ""));
      if (in_journal && !test::can_trace()) GTEST_SKIP() << "strace cannot trace here";
      MailRun r(true, true);
      const std::string msg = r.dir / (std::string(c.netmail) + "7.MSG");
      if (in_journal) test::write_file(msg, std::string(190, '\0'));
      test::write_file(r.dir / c.queue, "  M  7\r\n");
      std::string err;
      const int rc = in_journal
                         ? test::run_program("/usr/bin/strace", r.dir.path(),
                                             {"-f", "-qq", "-o", "/dev/null", "-P", msg, "-e",
                                              std::string("trace=") + c.call, "-e",
                                              std::string("inject=") + c.call + ":error=ENOENT",
                                              PELMORA_BIN, c.function},
                                             test::under_strace(r.env), nullptr, &err)
                         : test::run_pelmora(r.dir.path(), {c.function}, r.env, nullptr, &err);
      const std::string shown =
          std::string(c.netmail[0] == 'u' ? "U" : "C") + ":\\DB\\NETMAIL\\7.MSG";
      EXPECT_FALSE(test::exists(r.dir / c.queue)) << "the queue file is worked off either way";
      if (!in_journal) {
        EXPECT_EQ(rc, 0) << r.log();
        EXPECT_TRUE(r.logged("Message already gone : " + shown)) << r.log();
        EXPECT_EQ(err, "");
        continue;
      }
      EXPECT_EQ(rc, 2) << r.log();
      EXPECT_NE(
          test::read_file(r.dir / ".PELMORA.JNL")
              .find("A\t" + std::string(c.netmail[0] == 'u' ? "U" : "C") + ":\\DB\\OUTBOUND\\Q-"),
          std::string::npos);
      const std::string line = "ERROR: Netmail " + shown + " listed in " +
                               (c.netmail[0] == 'u' ? "U:\\DB\\OUTBOUND\\Q-00102S.05L"
                                                    : "C:\\DB\\OUTBOUND\\Q-00102S.05K") +
                               " was there when this run read the queue file and was gone before "
                               "it could be " +
                               c.verb;
      EXPECT_TRUE(r.logged(line, true)) << r.log();
      EXPECT_NE(err.find(line), std::string::npos) << err;
      EXPECT_FALSE(r.logged("Message already gone", true)) << r.log();
    }
  }
}

// A claim that no journal lists waits for the sysop: --pending names it with what to do, and
// --give-back puts it back under its own name (refused while its name is taken, for a claim the
// journal lists, and for a name that is no claim of this configuration's mail directories); the
// next run then moves it once. A claim of another configuration directory is listed as such.
TEST(GetMailRun, ClaimNoJournalListsIsGivenBackByCommand) {
  MailRun r(true, true);
  const std::string claim =
      r.dir / "u/db/queue/" + mail::claim_name(identity_of(r), "H-00102S.05L");
  const std::string foreign =
      r.dir / "u/db/queue/" + mail::claim_name("0123456789abcdef", "N-00102S.05L");
  test::write_file(claim, "left claimed");
  test::write_file(foreign, "another's claim");
  std::string out, err;
  EXPECT_EQ(test::run_program(PELMORA_BIN, r.dir.path(), {"--pending"}, r.env, &out), 0);
  // (The path as the program names it: on Windows in the case of the configuration's DOS path.)
  const std::string claim_name = mail::claim_name(identity_of(r), "H-00102S.05L");
  const size_t at = out.find("Claim of H-00102S.05L not listed in the journal: ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(line.find(claim_name + ": compare it with what was delivered; delete it if it "
                                   "arrived, else pelmora --give-back PATH puts it back for the "
                                   "next run"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(mail::claim_name("0123456789abcdef", "N-00102S.05L") +
                     " (made by another configuration directory)"),
            std::string::npos)
      << out;

  struct Refused {
    std::string path, why;
  } refused[] = {
      {r.dir / "u/db/queue/H-00102S.05L", "is not a claim"},
      {r.dir / "c/db/inmail/" + mail::claim_name(identity_of(r), "H-00102S.05L"),
       "is not a claim of a mail file in this configuration's mail directories"},
  };
  test::write_file(refused[1].path, "x");
  for (const Refused& c : refused) {
    EXPECT_EQ(test::run_pelmora(r.dir.path(), {"--give-back", c.path}, r.env, nullptr, &err), 2);
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
  }
  ::unlink(refused[1].path.c_str());
  // Another configuration's claim whose name is taken: refused, nothing changed.
  const std::string n_source = r.dir / "u/db/queue/N-00102S.05L";
  test::write_file(n_source, "new bundle N");
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"--give-back", foreign}, r.env, nullptr, &err), 2);
  EXPECT_NE(err.find("a file of that name is there"), std::string::npos) << err;
  EXPECT_EQ(test::read_file(foreign), "another's claim");
  ::unlink(n_source.c_str());
  EXPECT_EQ(test::run_program(PELMORA_BIN, r.dir.path(), {"--give-back", foreign}, r.env, &out), 0);
  EXPECT_EQ(out, "Gave " + foreign + " back as U:\\DB\\QUEUE\\N-00102S.05L\n");
  EXPECT_EQ(test::read_file(n_source), "another's claim");

  // This configuration's claim whose name a new file took (the new file waits for the claim):
  // the next run moves the claim, the run after it the new file.
  test::write_file(r.dir / "u/db/queue/H-00102S.05L", "new bundle");
  EXPECT_EQ(test::run_program(PELMORA_BIN, r.dir.path(), {"--give-back", claim}, r.env, &out), 0);
  EXPECT_NE(out.find("the next run moves the claim first"), std::string::npos) << out;
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0) << r.log();
  EXPECT_FALSE(test::exists(claim));
  EXPECT_EQ(test::read_file(r.dir / "u/db/queue/H-00102S.05L"), "new bundle");
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"GETMAIL"}, r.env), 0) << r.log();
  std::vector<std::string> arrived;
  for (const std::string& name : r.inmail()) {
    arrived.push_back(test::read_file(r.dir / ("c/db/inmail/" + name)));
  }
  std::sort(arrived.begin(), arrived.end());
  EXPECT_EQ(arrived, (std::vector<std::string>{"another's claim", "left claimed", "new bundle"}));
  EXPECT_TRUE(r.hidden().empty());

  // A claim the journal lists is the next run's to finish.
  KilledBatch b(KilledBatch::claimed);
  b.make(r, identity_of(r));
  EXPECT_EQ(test::run_pelmora(r.dir.path(), {"--give-back", b.claim}, r.env, nullptr, &err), 2);
  EXPECT_NE(err.find("is listed in the journal"), std::string::npos) << err;
  EXPECT_TRUE(test::exists(b.claim));
}

}  // namespace
