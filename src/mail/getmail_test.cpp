#include "mail/getmail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "log/failure.h"
#include "mail/journal.h"
#include "mail/mail_fixture_test.h"
#include "mail/move.h"
#include "mail/names.h"
#include "misc/misc.h"
#include "test_util.h"

namespace {

using mailtest::names_in;
using mailtest::Systems;
using Lines = std::vector<std::pair<int, std::string>>;

std::string today() { return mail::day_extension(weekday()); }

// The log lines of a run that finds nothing, for this system's tag.
Lines nothing_found(const Systems& s, const std::string& tag, const std::string& addr) {
  Lines l = {{1, "Searching packets for " + addr}, {1, "***** ECHOMAIL PROCESSING *****"}};
  for (const char* p : mail::kPrefixes) l.push_back({1, "Searching for " + s.up_queue + p + tag});
  l.push_back({1, "***** NETMAIL PROCESSING *****"});
  for (const char* p : mail::kPrefixes) l.push_back({1, "Searching for " + s.up_out + p + tag});
  return l;
}

TEST(GetMail, NothingWaitingLogsOnlyTheSearch) {
  Systems s;
  EXPECT_EQ(get_mail(test::run()), ExitCode::ok);
  EXPECT_EQ(test::logged(), nothing_found(s, "00102S.05L", "1:100/201.0"));
  EXPECT_TRUE(names_in(s.own_inmail).empty());
}

TEST(GetMail, WorkedExamples) {
  struct Case {
    bool own_dbridge;
    bool point;
    const char* tag;
    std::string echo, net;
  } cases[] = {
      {true, false, "00102S.05L", "X100102S.05K", "P100102S.05K"},
      {false, false, "00102S.05L", "0000FFFF" + today(), "00000001.PKT"},
      {true, true, "POINT.005", "X100102S.05K", "P100102S.05K"},
      {false, true, "POINT.005", "FFFFFFFB" + today(), "00000001.PKT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echo);
    Systems s;
    test::cfg().own_mailer = c.own_dbridge ? -1 : 0;
    if (c.point) s.be_point(30000);
    std::string echo_src = s.up_queue + "C-" + c.tag;
    std::string net_src = s.up_out + "H-" + c.tag;
    test::write_file(echo_src, "echomail bundle");
    test::write_file(net_src, "netmail packet");

    EXPECT_EQ(get_mail(test::run()), ExitCode::ok);

    EXPECT_EQ(test::read_file(s.own_inmail + c.echo), "echomail bundle");
    EXPECT_EQ(test::read_file(s.own_inmail + c.net), "netmail packet");
    EXPECT_FALSE(test::exists(echo_src));
    EXPECT_FALSE(test::exists(net_src));
    EXPECT_EQ(names_in(s.own_inmail).size(), 2u);
    const Lines& log = test::logged();
    auto has = [&](int level, const std::string& text) {
      return std::find(log.begin(), log.end(), std::make_pair(level, text)) != log.end();
    };
    EXPECT_TRUE(has(1, "Copying " + echo_src + " to " + s.own_inmail + c.echo));
    EXPECT_TRUE(has(1, "Deleting " + echo_src));
    EXPECT_TRUE(has(1, "Copying " + net_src + " to " + s.own_inmail + c.net));
    EXPECT_TRUE(has(1, "Deleting " + net_src));
  }
}

// One destination name is shared by the four prefixes of a kind, so a name stepped for one
// prefix is where the next one starts.
TEST(GetMail, StepsTakenNamesAcrossPrefixes) {
  struct Case {
    bool own_dbridge;
    std::vector<std::string> present;                           // already in the inbound
    std::vector<std::pair<std::string, std::string>> expected;  // source -> received name
  } cases[] = {
      {true,
       {},
       {{"u/queue/H-00102S.05L", "X100102S.05K"},
        {"u/queue/C-00102S.05L", "X110102S.05K"},
        {"u/outbound/N-00102S.05L", "P100102S.05K"},
        {"u/outbound/I-00102S.05L", "P110102S.05K"}}},
      {false,
       {"0000FFFF" + today(), "0000FFFF" + today().substr(0, 3) + "1", "00000001.PKT"},
       {{"u/queue/N-00102S.05L", "0000FFFF" + today().substr(0, 3) + "2"},
        {"u/queue/I-00102S.05L", "0000FFFF" + today().substr(0, 3) + "3"},
        {"u/outbound/H-00102S.05L", "00000002.PKT"},
        {"u/outbound/C-00102S.05L", "00000003.PKT"}}},
  };
  for (const Case& c : cases) {
    Systems s;
    test::cfg().own_mailer = c.own_dbridge ? -1 : 0;
    for (auto& name : c.present) test::write_file(s.own_inmail + name, "old");
    for (auto& [src, dst] : c.expected) test::write_file(s.scratch / src, src);
    EXPECT_EQ(get_mail(test::run()), ExitCode::ok);
    for (auto& [src, dst] : c.expected) {
      EXPECT_EQ(test::read_file(s.own_inmail + dst), src) << dst;
      EXPECT_FALSE(test::exists(s.scratch / src)) << src;
    }
    for (auto& name : c.present) EXPECT_EQ(test::read_file(s.own_inmail + name), "old");
  }

  // After .MO9 comes .MOA: never ':' or the signs after it, names DOS and Windows refuse.
  Systems s;
  test::cfg().own_mailer = 0;
  std::string base = "0000FFFF" + today().substr(0, 3);
  for (char d = '0'; d <= '9'; ++d) test::write_file(s.own_inmail + base + d, "old");
  test::write_file(s.up_queue + "H-00102S.05L", "new");
  EXPECT_EQ(get_mail(test::run()), ExitCode::ok);
  EXPECT_EQ(test::read_file(s.own_inmail + base + "A"), "new");
}

TEST(GetMail, NoFreeNameLeavesTheSource) {
  Systems s;
  test::cfg().own_mailer = 0;
  std::string src = s.up_queue + "H-00102S.05L";
  test::write_file(src, "bundle");
  const std::string base = s.own_inmail + "0000FFFF" + today().substr(0, 3);
  size_t taken = 0;
  for (const char* digits : {"0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}) {
    for (const char* d = digits; *d; ++d) test::write_file(base + *d, "old"), ++taken;
  }
  EXPECT_EQ(get_mail(test::run()), ExitCode::file_error);
  EXPECT_EQ(test::read_file(src), "bundle");
  EXPECT_EQ(names_in(s.own_inmail).size(), taken);
  const Lines& log = test::logged();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      std::make_pair(
                          1, "ERROR: No free name left for " + src + ", it stays where it is")),
            log.end());
}

TEST(GetMail, QueueFileDeletesListedMessages) {
  Systems s;
  for (int n : {12, 13, 14, 16}) test::write_file(s.up_netmail + std::to_string(n) + ".MSG", "m");
  std::string queue = s.up_out + "Q-00102S.05L";
  test::write_file(queue,
                   "  M  12 first\r\n"
                   "  m  13 lower case\r\n"
                   " M   14 wrong column\r\n"
                   "  M  15 not there\r\n"
                   "  M  \r\n"
                   "  M  70000\r\n" +
                       std::string(80, 'x') + "  M  16 second piece of a long line\r\n");
  EXPECT_EQ(get_mail(test::run()), ExitCode::ok);

  std::string p = s.up_netmail;
  Lines tail(test::logged().begin() + 11, test::logged().end());
  Lines expected = {
      {1, "Opening Queue-file and deleting netmails"},
      {1, "Deleting message :"},
      {1, p + "12.MSG"},
      {1, "Message already gone : " + p + "15.MSG"},  // not a failure of the run
      {1, "ERROR: No message number in queuefile line :   M  "},
      {1, "ERROR: Message number out of range in queuefile line :   M  70000"},
      {1, "ERROR: Queuefile line too long, skipped : " + std::string(80, 'x') + " ..."},
      {1, "Deleting queuefile " + queue},
  };
  EXPECT_EQ(tail, expected);
  // The long line is skipped whole: its tail never reads as a line of its own.
  EXPECT_EQ(names_in(s.up_netmail), (std::vector<std::string>{"13.MSG", "14.MSG", "16.MSG"}));
  EXPECT_FALSE(test::exists(queue));
}

TEST(GetMail, QueueFileThatDoesNotOpenStays) {
  Systems s;
  std::string queue = s.up_out + "Q-00102S.05L";
  test::write_file(queue, "  M  12\r\n");
  test::write_file(s.up_netmail + "12.MSG", "m");
  // The identity file is opened, then the memory of files seen settling, then the source for the
  // lock test, then the journal, then the queue file to read it.
  dos::fault::fail_nth(dos::fault::Op::open, 5);
  EXPECT_EQ(get_mail(test::run()), ExitCode::file_error);
  const Lines& log = test::logged();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      std::make_pair(1, "ERROR: Unable to open queuefile : " + queue)),
            log.end());
  EXPECT_EQ(test::run().outcome.line,
            "Cannot open the queue file " + queue + ": Input/output error");
  EXPECT_TRUE(test::exists(queue));
  EXPECT_TRUE(test::exists(s.up_netmail + "12.MSG"));
}

TEST(GetMail, MissingInboundKeepsTheSource) {
  Systems s;
  std::filesystem::remove(s.scratch / "c/inmail");
  std::string src = s.up_queue + "H-00102S.05L";
  test::write_file(src, "bundle");
  EXPECT_EQ(get_mail(test::run()), ExitCode::file_error);
  EXPECT_EQ(test::read_file(src), "bundle");
  const Lines& log = test::logged();
  auto at = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), std::make_pair(1, line)) - log.begin();
  };
  const std::string copying = "Copying " + src + " to " + s.own_inmail + "X100102S.05K";
  ASSERT_LT(at(copying), static_cast<long>(log.size()));
  EXPECT_EQ(at(copying) + 1, at("Cannot move " + src + " to " + s.own_inmail + "X100102S.05K: " +
                                dos::error_text(ENOENT) + "; it stays where it is"));
  EXPECT_TRUE(mailtest::hidden_names(s).empty());
}

TEST(GetMail, OtherUplinkMailerSaysSoAndFails) {
  Systems s;
  test::cfg().up_mailer = 0;
  test::write_file(s.up_queue + "H-00102S.05L", "bundle");
  EXPECT_EQ(get_mail(test::run()), ExitCode::config_unusable);
  EXPECT_EQ(test::logged_texts(),
            (std::vector<std::string>{" If you're willing to provide me some details of FrontDoor'",
                                      " mail handling facilities, I'll be glad to implement this",
                                      " function ... until now it is _not_ implemented !!",
                                      "U_MAILER is not DBRIDGE: GETMAIL fetches only the mail that "
                                      "the uplink's D'Bridge queued (set U_MAILER DBRIDGE)"}));
  EXPECT_TRUE(test::exists(s.up_queue + "H-00102S.05L"));
}

// A fault at any step of a move (a write, a flush, a rename, a delete, an open) fails the run;
// the next run leaves every packet whole exactly once, at the uplink or in the inbound, and no
// claim or temporary file anywhere.
TEST(GetMail, FaultAtAnyStepLosesNoMail) {
  using Op = dos::fault::Op;
  const std::string echo(10000, 'e'), net(5000, 'n');
  for (Op op : {Op::write, Op::sync, Op::rename, Op::remove, Op::open}) {
    for (int n = 1; n <= 10; ++n) {
      SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + " call " + std::to_string(n));
      Systems s;
      const std::string echo_src = s.up_queue + "H-00102S.05L";
      const std::string net_src = s.up_out + "N-00102S.05L";
      test::write_file(echo_src, echo);
      test::write_file(net_src, net);
      dos::fault::fail_nth(op, n, ENOSPC);
      (void)get_mail(test::run());  // the failed step ends the run or not: the next run tells
      dos::fault::clear();
      EXPECT_EQ(get_mail(test::run()), ExitCode::ok);

      int echo_in = 0, net_in = 0;
      for (const std::string& name : names_in(s.own_inmail)) {
        std::string bytes = test::read_file(s.own_inmail + name);
        EXPECT_TRUE(bytes == echo || bytes == net) << "partial file " << name;
        echo_in += bytes == echo;
        net_in += bytes == net;
      }
      EXPECT_EQ(echo_in + test::exists(echo_src), 1) << test::logged_texts().size() << [&] {
        std::string all;
        for (auto& l : test::logged_texts()) all += l + "\n";
        return all;
      }();
      EXPECT_EQ(net_in + test::exists(net_src), 1);
      EXPECT_TRUE(mailtest::hidden_names(s).empty());
    }
  }
}

// The journal is only appended to: each batch begins with B and ends with D, and only what follows
// the last B without a D is a batch to finish; a done journal past 64 KB is emptied first.
TEST(GetMail, JournalKeepsOnlyTheLastUnfinishedBatch) {
  auto id = [](const std::string& path) {
    dos::FileId f;
    EXPECT_TRUE(dos::entry_identity_host(dos::HostPath(path), &f)) << path;
    return std::to_string(f.dev) + " " + std::to_string(f.ino) + " " + std::to_string(f.size);
  };
  struct Case {
    const char* name;
    const char* before;  // journal text before the entry of a copy named by a killed run
    const char* after;   // journal text after it
    bool finished;       // the next run deletes that copy's source
  } cases[] = {
      {"old format, no marks", "", "", true},
      {"after a done batch", "\nB\t.\nR\told\tnew\t.\n\nD\t.\n\nB\t.\n", "", true},
      {"batch marked done", "\nB\t.\n", "\nD\t.\n", false},
      {"done mark torn by a kill", "\nB\t.\n", "\nD", true},
      {"a later batch began", "\nB\t.\n", "\nB\t.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Systems s;
    const std::string src = s.up_queue + "H-00102S.05L", named = s.own_inmail + "X100102S.05K";
    test::write_file(src, "bundle");
    test::write_file(named, "bundle");
    dos::FileId src_id;
    ASSERT_TRUE(dos::entry_identity(src, &src_id));
    const std::string entry = "M\t" + src + "\t" + s.own_inmail + ".pelmora-00000001.tmp\t" +
                              named + "\t" + id(src) + " " + std::to_string(src_id.mtime_ns) +
                              "\t" + id(named) + "\t.\n";
    const std::string journal = mail::journal_path(test::run()).str();
    test::write_file(journal, c.before + entry + c.after);
    EXPECT_EQ(get_mail(test::run()), ExitCode::ok);
    // Finished: the source deleted, not moved again; else it is moved as a new file.
    const Lines& log = test::logged();
    EXPECT_EQ(std::find(log.begin(), log.end(),
                        std::make_pair(1, "Finishing the interrupted move of " + src + " to " +
                                              named)) != log.end(),
              c.finished);
    EXPECT_FALSE(test::exists(src));
    EXPECT_EQ(names_in(s.own_inmail).size(), c.finished ? 1u : 2u);
    EXPECT_EQ(test::read_file(named), "bundle");
    // Finished or not, nothing of it is left to finish.
    EXPECT_EQ(mail::parse_journal(test::read_file(journal)).kind,
              mail::ParsedJournal::nothing_open);
  }

  Systems s;
  const std::string journal = mail::journal_path(test::run()).str();
  test::write_file(journal, "\nB\t.\n" + std::string(70000, 'x') + "\nD\t.\n");
  test::write_file(s.up_queue + "H-00102S.05L", "bundle");
  EXPECT_EQ(get_mail(test::run()), ExitCode::ok);
  const std::string text = test::read_file(journal);
  EXPECT_EQ(text.find("\nJ\t2\t"), 0u) << text;
  EXPECT_NE(text.find("\nC\tM\t" + s.up_queue + "H-00102S.05L\t"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 5), "\nD\t.\n");
  EXPECT_EQ(text.find("xxx"), std::string::npos);
}

// Any entry under a destination name takes it: the name steps past a directory, a link (dangling
// or not) and a fifo, and none of them is touched.
TEST(GetMail, AnyEntryTakesAName) {
  Systems s;
  test::make_dirs(s.own_inmail + "X100102S.05K");
  std::filesystem::create_symlink("nowhere", s.own_inmail + "X110102S.05K");
  std::filesystem::create_symlink(s.own_inmail + "X100102S.05K", s.own_inmail + "X120102S.05K");
  ASSERT_EQ(::mkfifo((s.own_inmail + "X130102S.05K").c_str(), 0644), 0);
  std::string src = s.up_queue + "H-00102S.05L";
  test::write_file(src, "bundle");
  EXPECT_EQ(get_mail(test::run()), ExitCode::ok);
  EXPECT_FALSE(test::exists(src));
  EXPECT_EQ(test::read_file(s.own_inmail + "X140102S.05K"), "bundle");
  EXPECT_EQ(names_in(s.own_inmail).size(), 5u);
}

// A full disk while the first file is copied: that file stays, with the reason in the log, the
// next one is still moved, and the run fails.
TEST(GetMail, FailedMoveIsLoggedAndTheOthersStillMove) {
  Systems s;
  const std::string first = s.up_queue + "H-00102S.05L", second = s.up_queue + "N-00102S.05L";
  test::write_file(first, "first");
  test::write_file(second, "second");
  dos::fault::fail_nth(dos::fault::Op::write, 2, ENOSPC);  // the journal's, then the copy's
  EXPECT_EQ(get_mail(test::run()), ExitCode::file_error);
  const Lines& log = test::logged();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      std::make_pair(1, "Cannot move " + first + " to " + s.own_inmail +
                                            "X100102S.05K: No space left on device; it stays "
                                            "where it is")),
            log.end());
  EXPECT_EQ(test::read_file(first), "first");
  EXPECT_FALSE(test::exists(second));
  EXPECT_EQ(names_in(s.own_inmail), (std::vector<std::string>{"X100102S.05K"}));
  EXPECT_EQ(test::read_file(s.own_inmail + "X100102S.05K"), "second");
}

// An interrupted run moves nothing, leaves no temporary file, and leaves the queue file alone.
TEST(GetMail, InterruptedRunKeepsEverything) {
  Systems s;
  test::write_file(s.up_queue + "H-00102S.05L", "bundle");
  test::write_file(s.up_out + "Q-00102S.05L", "  M  12\r\n");
  dos::set_interrupt(15);
  EXPECT_EQ(get_mail(test::run()), ExitCode::ok);
  dos::set_interrupt(0);
  EXPECT_EQ(test::read_file(s.up_queue + "H-00102S.05L"), "bundle");
  EXPECT_TRUE(test::exists(s.up_out + "Q-00102S.05L"));
  EXPECT_TRUE(names_in(s.own_inmail).empty());
}

// A mail directory that cannot be listed is an error, never a directory without mail: its files
// stay, the run fails with the line on standard error, and the other directories are still worked.
TEST(GetMail, DirectoryThatCannotBeListedFailsTheRun) {
  Systems s;
  test::write_file(s.up_queue + "H-00102S.05L", "bundle");
  test::write_file(s.up_out + "H-00102S.05L", "packet");
  // On a POSIX system the first listing looks up the memory of files seen settling in another
  // case (Windows finds a name in any case without listing); the next is the echomail's.
#ifdef _WIN32
  dos::fault::fail_nth(dos::fault::Op::list, 1, EIO);
#else
  dos::fault::fail_nth(dos::fault::Op::list, 2, EIO);
#endif
  EXPECT_EQ(get_mail(test::run()), ExitCode::file_error);
  std::string dir = s.up_queue;
  dir.pop_back();
  EXPECT_EQ(test::run().outcome.line, "Cannot list " + dir + ": " + dos::error_text(EIO));
  EXPECT_TRUE(test::exists(s.up_queue + "H-00102S.05L"));
  EXPECT_EQ(test::read_file(s.own_inmail + "P100102S.05K"), "packet");
}

}  // namespace
