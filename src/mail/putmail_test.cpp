/*
 * Runs put_mail on real files in the directories of a Systems fixture and checks the exit code,
 * the files left on both sides and the log lines. Each test makes its Systems first, then adjusts
 * the shared settings in test::cfg(), writes the waiting files and only then calls put_mail with
 * the shared test::run(). The cases go from an empty outbound through delivery and taken names to
 * the flagging of stored messages, and end with a system that does not run D'Bridge.
 */
#include "mail/putmail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "log/failure.h"
#include "mail/mail_fixture_test.h"
#include "mail/names.h"
#include "misc/message.h"
#include "misc/misc.h"
#include "test_util.h"

namespace {

using mailtest::names_in;
using mailtest::Systems;
using Lines = std::vector<std::pair<int, std::string>>;

// Bundle names end in an extension for the weekday, so the expected names use the same weekday()
// as putmail_direction and hold on whichever day the tests run.
std::string today() { return mail::day_extension(weekday()); }

// With no queue file there is no queue heading in the log either, and the run still ends with ok.
TEST(PutMail, NothingWaitingLogsOnlyTheSearch) {
  Systems s;
  EXPECT_EQ(put_mail(test::run()), ExitCode::ok);
  Lines expected = {{1, "Looking for packets for 1:100/200.0"},
                    {1, "***** ECHOMAIL PROCESSING *****"}};
  // The tag holds the uplink's net and node in base 36: 02S is 2 * 36 + 28 = 100 and 05K is 5 * 36
  // + 20 = 200.
  for (const char* p : mail::kPrefixes) {
    expected.push_back({1, "Searching for " + s.own_queue + p + "00102S.05K"});
  }
  expected.push_back({1, "***** NETMAIL PROCESSING *****"});
  for (const char* p : mail::kPrefixes) {
    expected.push_back({1, "Searching for " + s.own_out + p + "00102S.05K"});
  }
  EXPECT_EQ(test::logged(), expected);
  EXPECT_TRUE(names_in(s.up_inmail).empty());
}

// The bundle name is two 16-bit differences in hex, net then node. For the node they are 0 and 201
// - 200 = 1, giving 00000001. For the point, 30000 - 100 = 29900 is 74CC, and 5 - 200 = -195 wraps
// to 65341, which is FF3D.
TEST(PutMail, WorkedExamples) {
  struct Case {
    bool up_dbridge;
    bool point;  // 1:100/200.5 with fake net 30000
    std::string echo, net;
  } cases[] = {
      {true, false, "X100102S.05L", "P100102S.05L"},
      {false, false, "00000001" + today(), "00000001.PKT"},
      {true, true, "X100102S.05K", "P100102S.05K"},
      {false, true, "74CCFF3D" + today(), "00000001.PKT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echo);
    Systems s;
    // Any value but 0 makes putmail_direction choose the D'Bridge names.
    test::cfg().up_mailer = c.up_dbridge ? -1 : 0;
    if (c.point) s.be_point(30000);
    std::string echo_src = s.own_queue + "I-00102S.05K";
    std::string net_src = s.own_out + "N-00102S.05K";
    test::write_file(echo_src, "echomail bundle");
    test::write_file(net_src, "netmail packet");

    EXPECT_EQ(put_mail(test::run()), ExitCode::ok);

    EXPECT_EQ(test::read_file(s.up_inmail + c.echo), "echomail bundle");
    EXPECT_EQ(test::read_file(s.up_inmail + c.net), "netmail packet");
    EXPECT_FALSE(test::exists(echo_src));
    EXPECT_FALSE(test::exists(net_src));
    const Lines& log = test::logged();
    // Gives the index of the first matching line, or log.size() when there is none, which lies
    // behind every real line.
    auto at = [&](const std::string& text) {
      return std::find(log.begin(), log.end(), std::make_pair(1, text)) - log.begin();
    };
    // Searching and copying at level 1; the deletions of the sent files at level 2, once the
    // whole batch is copied.
    auto copy = at("Copying " + echo_src + " to " + s.up_inmail + c.echo);
    auto net_copy = at("Copying " + net_src + " to " + s.up_inmail + c.net);
    auto deleted = [&](const std::string& src) {
      return std::find(log.begin(), log.end(), std::make_pair(2, "Deleting " + src)) - log.begin();
    };
    // Makes sure the netmail copy was really logged before its place is compared; a failure here
    // ends the whole test, not just this case.
    ASSERT_LT(net_copy, static_cast<long>(log.size()));
    // Every source is searched for (and claimed) before the first is copied.
    EXPECT_LT(at("Searching for " + echo_src), copy);
    // This search belongs to the netmail leg, so even the echomail copy has to wait for it.
    EXPECT_LT(at("Searching for " + s.own_out + "I-00102S.05K"), copy);
    EXPECT_LT(net_copy, deleted(echo_src));
    // The deletions follow each other directly, echomail first. If both lines were missing the
    // check would still fail, as size + 1 is not size.
    EXPECT_EQ(deleted(echo_src) + 1, deleted(net_src));
  }
}

// A taken D'Bridge name steps its third character, a bundle the last character of its extension,
// and a packet its number. The files already there must keep their content.
TEST(PutMail, StepsTakenNamesByTheUplinksMailer) {
  struct Case {
    bool up_dbridge;
    std::string present_echo, echo, present_net, net;
  } cases[] = {
      {true, "X100102S.05L", "X110102S.05L", "P100102S.05L", "P110102S.05L"},
      {false, "00000001" + today(), "00000001" + today().substr(0, 3) + "1", "00000001.PKT",
       "00000002.PKT"},
  };
  for (const Case& c : cases) {
    Systems s;
    test::cfg().up_mailer = c.up_dbridge ? -1 : 0;
    test::write_file(s.up_inmail + c.present_echo, "old");
    test::write_file(s.up_inmail + c.present_net, "old");
    test::write_file(s.own_queue + "H-00102S.05K", "echo");
    test::write_file(s.own_out + "C-00102S.05K", "net");
    EXPECT_EQ(put_mail(test::run()), ExitCode::ok);
    EXPECT_EQ(test::read_file(s.up_inmail + c.echo), "echo");
    EXPECT_EQ(test::read_file(s.up_inmail + c.net), "net");
    EXPECT_EQ(test::read_file(s.up_inmail + c.present_echo), "old");
    EXPECT_EQ(test::read_file(s.up_inmail + c.present_net), "old");
  }
}

// A stored message: a header whose bytes include line ends and an end-of-file mark, then text.
std::string message(uint16_t attribute, const std::string& text) {
  message_header h;
  // Clears the bytes that the strings leave unset, since the tests compare the whole header byte
  // for byte.
  std::memset(&h, 0, sizeof h);
  std::strcpy(h.from_user, "Joe\r\nSysop\x1a");
  std::strcpy(h.to_user, "Uplink\n");
  std::strcpy(h.subject, "Test\x1a\r");
  for (size_t i = 0; i < sizeof h.filler; ++i) h.filler[i] = "\x0a\x0d\x1a"[i % 3];
  h.attribute = attribute;
  h.replylink = 0x0D0A;
  // The length is given because the header contains zero bytes, which would end a plain C string
  // early.
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + text;
}

// Message 1 gains the bit 0x0008 (0x1A01 becomes 0x1A09), while 2 has it already and is not
// rewritten. 3 and 5 fail, and 4 does not exist, which is no failure.
TEST(PutMail, QueueFileFlagsListedMessagesAsSent) {
  Systems s;
  const std::string text = "Hello\r\n\x1a more after the mark\r\n";
  const std::string& dir = s.own_netmail;
  test::write_file(dir + "1.MSG", message(0x1A01, text));
  test::write_file(dir + "2.MSG", message(0x0008, text));
  test::write_file(dir + "3.MSG", std::string(100, '\x0d'));  // shorter than a header
  test::write_file(dir + "5.MSG", message(0x0001, text));
  ::chmod((dir + "5.MSG").c_str(), 0444);                  // read-only
  test::write_file(dir + "6.MSG", message(0x0001, text));  // listed only in lower case
  std::string queue = s.own_out + "Q-00102S.05K";
  // parse_queue_line wants a capital M at index 2 and reads the number from index 5, so the line
  // for 6 is passed over without a log line.
  test::write_file(queue, "  M  1\r\n  M  2\r\n  M  3\r\n  M  4\r\n  M  5\r\n  m  6\r\n");

  EXPECT_EQ(put_mail(test::run()), ExitCode::file_error);

  EXPECT_EQ(test::read_file(dir + "1.MSG"), message(0x1A09, text));
  EXPECT_EQ(test::read_file(dir + "2.MSG"), message(0x0008, text));
  EXPECT_EQ(test::read_file(dir + "3.MSG"), std::string(100, '\x0d'));
  EXPECT_EQ(test::read_file(dir + "5.MSG"), message(0x0001, text));
  EXPECT_EQ(test::read_file(dir + "6.MSG"), message(0x0001, text));
  EXPECT_FALSE(test::exists(dir + "4.MSG"));
  // The queue file goes although two messages failed.
  EXPECT_FALSE(test::exists(queue));
  // Skips what a run with nothing waiting logs too: the search line, two headings and four
  // prefixes for each of two legs, 3 + 2 * 4 = 11.
  Lines tail(test::logged().begin() + 11, test::logged().end());
  auto not_flagged = [&](const char* n) {
    return Lines::value_type{
        1, "Netmail " + dir + n + ".MSG listed in " + queue + " could not be flagged as sent"};
  };
  Lines expected = {
      {1, "Opening Queue-file and flagging netmail as sent"},
      {1, "ERROR: " + dir + "3.MSG is shorter than a message header, left unchanged"},
      not_flagged("3"),
      {1, "Message already gone : " + dir + "4.MSG"},  // handled already: no failure
      {1, "Error setting 'sent' flag in " + dir + "5.MSG"},
      not_flagged("5"),
      {1, "Deleting queuefile " + queue},
      // Both are kept, and tried again by the next runs.
      {1,
       "2 netmails listed in queue files still to be flagged as sent; each run tries again "
       "(pelmora --pending lists them)"},
  };
  EXPECT_EQ(tail, expected);
  // Each message that was not flagged fails the run; the first says so on standard error.
  EXPECT_EQ(test::run().outcome.line, not_flagged("3").second);
}

// A header write that fails leaves the message as it was and says so.
TEST(PutMail, FailedHeaderWriteLeavesMessage) {
  Systems s;
  // The sent bit must be clear here, or flag_sent would return ok before it writes anything.
  const std::string original = message(0x0001, "text\r\n");
  test::write_file(s.own_netmail + "7.MSG", original);
  test::write_file(s.own_out + "Q-00102S.05K", "  M  7\r\n");
  // The journal's claim record, its record of the netmail to act on, then the header's.
  dos::fault::fail_nth(dos::fault::Op::write, 3, ENOSPC);
  EXPECT_EQ(put_mail(test::run()), ExitCode::file_error);
  EXPECT_EQ(test::read_file(s.own_netmail + "7.MSG"), original);
  const Lines& log = test::logged();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      std::make_pair(1, "Error setting 'sent' flag in " + s.own_netmail + "7.MSG")),
            log.end());
}

// put_mail branches on own_mailer before it looks at any directory, so the waiting bundle must
// still be there afterwards.
TEST(PutMail, OtherOwnMailerSaysSoAndFails) {
  Systems s;
  test::cfg().own_mailer = 0;
  test::write_file(s.own_queue + "H-00102S.05K", "bundle");
  EXPECT_EQ(put_mail(test::run()), ExitCode::config_unusable);
  EXPECT_EQ(
      test::logged_texts(),
      (std::vector<std::string>{" If you're willing to provide me some details of FrontDoor's",
                                " mail handling facilities, I'll be glad to implement this",
                                " function ... until now it is _not_ implemented !!",
                                "OWNMAILER is not DBRIDGE: PUTMAIL hands over only the mail of "
                                "this system's D'Bridge (set OWNMAILER DBRIDGE)"}));
  EXPECT_TRUE(test::exists(s.own_queue + "H-00102S.05K"));
}

}  // namespace
