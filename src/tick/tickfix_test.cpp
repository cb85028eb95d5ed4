// TICKFIX over a scratch netmail directory: which netmails qualify, the repair of the subject,
// the kill rule, the DIR flag, the rescan file and the exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
#include "misc/message.h"
#include "misc/version.h"
#include "test_util.h"
#include "tick/tick.h"
#include "tick/tick_util.h"

namespace {

using namespace std::string_literals;

// A stored message: header fields as given (each cut to its field, NUL-filled), the other
// fields a fixed pattern that must come back unchanged.
std::string make_msg(const std::string& from, const std::string& subject, uint16_t attr,
                     const std::string& text = "Text\r") {
  message_header h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.from_user, from.data(), std::min(from.size(), sizeof h.from_user));
  std::memcpy(h.to_user, "Sysop", 5);
  std::memcpy(h.subject, subject.data(), std::min(subject.size(), sizeof h.subject));
  std::memcpy(h.date_time, "01 Jan 24  12:00:00", 19);
  for (size_t i = 0; i < sizeof h.filler; ++i) h.filler[i] = static_cast<uint8_t>(i + 1);
  h.attribute = attr;
  h.replylink = 0x1234;
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + text;
}

message_header header_of(const std::string& bytes) {
  message_header h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
  return h;
}

std::string fixed(const char* field, size_t size) { return std::string(field, size); }

class TickFixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_globals();
    test::make_dirs(dir / "NETMAIL");
    test::make_dirs(dir / "IN");
    test::make_dirs(dir / "OUT");
    configure();
  }
  void TearDown() override { test::reset_globals(); }

  // reset_globals() clears the configuration: a second run in one test sets it again.
  static void configure() {
    // Relative DOS paths keep the subjects short.
    set(test::cfg().own_netmail, "NETMAIL\\");
    set(test::cfg().own_inbound, "IN\\");
    set(test::cfg().rescan_file, "RESCAN.NOW");
  }

  static void set(char* field, const std::string& text) { std::strcpy(field, text.c_str()); }
  std::string msg(const std::string& name) const { return dir / ("NETMAIL/" + name); }
  // The DOS path of a message, as the log names it.
  static std::string dos_msg(const std::string& name) { return "NETMAIL\\" + name; }
  bool logged(const std::string& text) const {
    auto t = test::logged_texts();
    return std::find(t.begin(), t.end(), text) != t.end();
  }

  test::ScratchDir dir;
  test::ChangeDir cd{dir.path()};
  const std::string in = "IN\\";
  const std::string out = "OUT\\";
};

TEST_F(TickFixTest, ListsOnlyUnsentNetmailsFromATickProcessor) {
  // "TICK" must stand in upper case inside the 36-byte sender field; received and sent ones
  // stay alone. A sender that fills its field without a NUL is read only up to its end.
  std::string present = in + "HERE.ZIP " + in + "HERE.TIC";
  test::write_file(dir / "IN/HERE.ZIP", "payload");
  struct Case {
    const char* name;
    std::string from;
    uint16_t attr;
    bool listed;
  };
  const std::vector<Case> cases = {
      // clang-format off
      {"1.MSG", "Allfix TICK processor", kMsgLocal, true},
      {"2.MSG", "tick processor", kMsgLocal, false},
      {"3.MSG", "TICK", kMsgLocal | kMsgReceived, false},
      {"4.MSG", "TICK", kMsgLocal | kMsgSent, false},
      {"5.MSG", "HATCH TICK", 0x0010 | kMsgLocal, true},         // other bits are not consulted
      {"6.MSG", std::string(34, 'A') + "TI", kMsgLocal, false},  // "CK" would follow in to_user
      // Imported netmail that claims to come from a tick processor.
      {"8.MSG", "TICK", 0, false},
      {"9.MSG", "TICK", 0x0010 | 0x0200, false},
      // clang-format on
  };
  for (const Case& c : cases) {
    std::string bytes = make_msg(c.from, present, c.attr);
    if (c.from.size() == 36) std::memcpy(&bytes[36], "CK", 2);
    test::write_file(msg(c.name), bytes);
  }
  test::write_file(msg("7.MSG"), std::string(100, 'T'));  // shorter than a header
  (void)tickfix(test::run());
  EXPECT_TRUE(logged("Processing 2 Netmails containing TIC information"));
  EXPECT_TRUE(
      logged("Left 2 netmails from a tick processor alone: not written on this system (no "
             "Local attribute)"));
  for (const Case& c : cases)
    EXPECT_EQ(logged("Checking : " + dos_msg(c.name)), c.listed) << c.name;
  EXPECT_TRUE(logged("Skipping " + dos_msg("7.MSG") + ": no complete message header"));
  // The attached files exist and TICKDIRECT is off: nothing changes, no rescan file.
  EXPECT_EQ(test::read_file(msg("1.MSG")), make_msg("Allfix TICK processor", present, kMsgLocal));
  EXPECT_TRUE(logged("Finished fixing fileattach informations in TIC files"));
  EXPECT_FALSE(test::exists(dir / "RESCAN.NOW"));
}

TEST_F(TickFixTest, NoNetmailLogsZeroAndWritesNoRescanFile) {
  (void)tickfix(test::run());
  EXPECT_EQ(test::logged_texts(),
            (std::vector<std::string>{"Processing 0 Netmails containing TIC information",
                                      "Finished fixing fileattach informations in TIC files",
                                      "TICKFIX: 0 netmails (0 changed, 0 deleted, 0 skipped); 0 "
                                      "files: 0 present, 0 replaced, 0 missing"}));
  EXPECT_FALSE(test::exists(dir / "RESCAN.NOW"));
}

TEST_F(TickFixTest, RepairsTheSubjectWithTheFirstOtherExtension) {
  test::write_file(dir / "IN/AP200111.rar", "rar");
  test::write_file(dir / "IN/AP200111.ARJ", "arj");  // first in search order
  const std::string original =
      make_msg("TICK", in + "AP200111.ZIP " + in + "AP200111.TIC", kMsgLocal);
  test::write_file(msg("12.MSG"), original);
  (void)tickfix(test::run());

  const std::string after = test::read_file(msg("12.MSG"));
  ASSERT_EQ(after.size(), original.size());
  message_header h = header_of(after), o = header_of(original);
  std::string subject = in + "AP200111.ARJ " + in + "AP200111.TIC";
  subject.resize(72, '\0');
  EXPECT_EQ(fixed(h.subject, 72), subject);
  std::string from = std::string("TICKFIX ") + PLM_VERSION;
  from.resize(36, '\0');
  EXPECT_EQ(fixed(h.from_user, 36), from);
  // Everything else is carried unchanged.
  EXPECT_EQ(after.substr(36, 36), original.substr(36, 36));
  EXPECT_EQ(after.substr(144), original.substr(144));
  EXPECT_EQ(h.attribute, o.attribute);
  EXPECT_TRUE(logged("Found alternative : " + in + "AP200111.ARJ"));
  EXPECT_EQ(test::read_file(dir / "RESCAN.NOW"), "*");
}

TEST_F(TickFixTest, NeverOffersTheTicItSendsNorAWorkCopy) {
  // The netmail's TIC and a TIC work copy in the inbound directory match AP200111.* too.
  const std::string subject = in + "AP200111.ZIP " + in + "AP200111.TIC";
  test::write_file(dir / "IN/AP200111.BAD", "work copy");
  test::write_file(dir / "IN/AP200111.BA0", "work copy");
  test::write_file(dir / "IN/AP200111.TIC", "tic");
  test::write_file(msg("1.MSG"), make_msg("TICK", subject, kMsgLocal));
  (void)tickfix(test::run());
  EXPECT_EQ(test::read_file(msg("1.MSG")), make_msg("TICK", subject, kMsgLocal));
  EXPECT_FALSE(test::exists(dir / "RESCAN.NOW"));

  test::reset_globals();
  configure();
  test::write_file(dir / "IN/AP200111.RAR", "payload");
  (void)tickfix(test::run());
  EXPECT_TRUE(logged("Found alternative : " + in + "AP200111.RAR"));
}

TEST_F(TickFixTest, SubjectsThatFindNoAlternative) {
  // A first word without a point or an empty one never finds anything; a point in a directory
  // name does not turn the search to the parent directory.
  test::make_dirs(dir / "IN/SUB.D");
  test::write_file(dir / "IN/SUB.TXT", "x");
  test::write_file(dir / "IN/NOEXT.ZIP", "x");
  const std::vector<std::string> subjects = {in + "NOEXT OUT.TIC", " " + in + "NOEXT.ZIP",
                                             in + "SUB.D/FILE"};
  int n = 1;
  for (const std::string& s : subjects)
    test::write_file(msg(std::to_string(n++) + ".MSG"), make_msg("TICK", s, kMsgLocal));
  (void)tickfix(test::run());
  n = 1;
  for (const std::string& s : subjects)
    EXPECT_EQ(test::read_file(msg(std::to_string(n++) + ".MSG")), make_msg("TICK", s, kMsgLocal))
        << s;
  EXPECT_FALSE(test::exists(dir / "RESCAN.NOW"));
}

TEST_F(TickFixTest, TooLongRepairedSubjectIsNotWritten) {
  // The new extension is longer, so the subject would need 72 bytes and its zero.
  test::write_file(dir / "IN/A.ZIPX", "x");
  std::string subject = in + "A.ZIP ";
  subject += std::string(71 - subject.size(), 'X');
  ASSERT_EQ(subject.size(), 71u);
  test::write_file(msg("1.MSG"), make_msg("TICK", subject, kMsgLocal));
  (void)tickfix(test::run());
  EXPECT_EQ(test::read_file(msg("1.MSG")), make_msg("TICK", subject, kMsgLocal));
  EXPECT_TRUE(logged("Subject of " + dos_msg("1.MSG") + " not changed, too long : " + in +
                     "A.ZIPX " + subject.substr(subject.find(' ') + 1)));
}

TEST_F(TickFixTest, KillRuleDeletesTheNetmailAndOnlyATicFile) {
  test::cfg().kill_empty = -1;
  test::write_file(dir / "OUT/GONE.TIC", "tic");
  test::write_file(dir / "OUT/KEEP.CFG", "not a tic");
  test::write_file(msg("1.MSG"), make_msg("TICK", in + "GONE.ZIP " + out + "GONE.TIC", kMsgLocal));
  test::write_file(msg("2.MSG"), make_msg("TICK", in + "GONE.ZIP " + out + "KEEP.CFG", kMsgLocal));
  test::write_file(msg("3.MSG"), make_msg("TICK", in + "GONE.ZIP", kMsgLocal));
  (void)tickfix(test::run());
  for (const char* m : {"1.MSG", "2.MSG", "3.MSG"}) EXPECT_FALSE(test::exists(msg(m))) << m;
  EXPECT_FALSE(test::exists(dir / "OUT/GONE.TIC"));
  EXPECT_TRUE(test::exists(dir / "OUT/KEEP.CFG"));
  EXPECT_TRUE(logged("Deleting : " + dos_msg("1.MSG")));
  EXPECT_TRUE(logged("Deleting : " + out + "GONE.TIC"));
  EXPECT_TRUE(logged("Not deleted, not a TIC file : " + out + "KEEP.CFG"));
  EXPECT_TRUE(logged("3 messages have been deleted for no attached files could be found"));
  EXPECT_EQ(test::read_file(dir / "RESCAN.NOW"), "*");
}

TEST_F(TickFixTest, WithoutKillRuleAMissingFileChangesNothing) {
  test::write_file(msg("1.MSG"), make_msg("TICK", in + "GONE.ZIP X.TIC", kMsgLocal));
  (void)tickfix(test::run());
  EXPECT_EQ(test::read_file(msg("1.MSG")), make_msg("TICK", in + "GONE.ZIP X.TIC", kMsgLocal));
  EXPECT_FALSE(test::exists(dir / "RESCAN.NOW"));
}

TEST_F(TickFixTest, DirFlagEdits) {
  using tick::FlagsEdit;
  struct Case {
    std::string text;
    FlagsEdit result;
    std::string after;  // for inserted and rebuilt
  };
  const std::string long_flags = "\001FLAGS " + std::string(70, 'A') + "\r";
  const std::vector<Case> cases = {
      {"Hello\r\0junk"s, FlagsEdit::inserted, "\001FLAGS DIR\rHello\r\0junk"s},
      {"", FlagsEdit::inserted, "\001FLAGS DIR\r"},
      {"\001FLAGS CRA HLD \t\rText\r", FlagsEdit::rebuilt, "\001FLAGS CRA HLD DIR\rText\r"},
      {"\001PID: X\r\001FLAGS IMM\r\001TOPT 2\r", FlagsEdit::rebuilt,
       "\001PID: X\r\001FLAGS IMM DIR\r\001TOPT 2\r"},
      {"\001FLAGS IMM DIRECT\rText\r", FlagsEdit::has_dir, ""},
      // FLAGS that is not the ^AFLAGS kludge at a line start is text.
      {"FLAGS IMM\rText\r", FlagsEdit::inserted, "\001FLAGS DIR\rFLAGS IMM\rText\r"},
      {"Body mentions FLAGS here\r", FlagsEdit::inserted,
       "\001FLAGS DIR\rBody mentions FLAGS here\r"},
      {"\001TID: FLAGSCAN 1.0\r", FlagsEdit::inserted, "\001FLAGS DIR\r\001TID: FLAGSCAN 1.0\r"},
      {"\001FLAGSCAN 1.0\r", FlagsEdit::inserted, "\001FLAGS DIR\r\001FLAGSCAN 1.0\r"},
      {"x\001FLAGS IMM\r", FlagsEdit::inserted, "\001FLAGS DIR\rx\001FLAGS IMM\r"},
      {"Text\n\001FLAGS IMM\r", FlagsEdit::inserted, "\001FLAGS DIR\rText\n\001FLAGS IMM\r"},
      {"Body FLAGS\r\001FLAGS IMM\r", FlagsEdit::rebuilt, "Body FLAGS\r\001FLAGS IMM DIR\r"},
      {"\001FLAGS\rText\r", FlagsEdit::rebuilt, "\001FLAGS DIR\rText\r"},
      {"\001FLAGS", FlagsEdit::no_cr, ""},
      {"\001FLAGS IMM", FlagsEdit::no_cr, ""},
      {"Text\0\001FLAGS IMM\r"s, FlagsEdit::inserted, "\001FLAGS DIR\rText\0\001FLAGS IMM\r"s},
      {long_flags.substr(0, 75) + "\r", FlagsEdit::rebuilt, long_flags.substr(0, 75) + " DIR\r"},
      {long_flags, FlagsEdit::too_long, ""},
      {long_flags.substr(0, 76) + "xDIR\r", FlagsEdit::has_dir, ""},
      {"\001FLAGS HLD\0\r"s, FlagsEdit::no_cr, ""},
      {"\001FLAFLAGS HLD\r", FlagsEdit::inserted, "\001FLAGS DIR\r\001FLAFLAGS HLD\r"},
      {"\r\001\001FLAGS HLD\r", FlagsEdit::inserted, "\001FLAGS DIR\r\r\001\001FLAGS HLD\r"},
  };
  for (const Case& c : cases) {
    // Fed a byte at a time, the scan comes to the same edit as over the whole text.
    tick::FlagsScan whole, bytewise;
    whole.feed(c.text);
    for (char ch : c.text)
      if (!bytewise.feed(std::string_view(&ch, 1))) break;
    EXPECT_EQ(bytewise.finish(), whole.finish()) << c.text;
    EXPECT_EQ(bytewise.begin(), whole.begin()) << c.text;
    EXPECT_EQ(bytewise.end(), whole.end()) << c.text;
    EXPECT_EQ(bytewise.new_line(), whole.new_line()) << c.text;
    std::string out = "untouched";
    EXPECT_EQ(tick::add_dir_flag(c.text, &out), c.result) << c.text;
    EXPECT_EQ(out, c.result == FlagsEdit::inserted || c.result == FlagsEdit::rebuilt ? c.after
                                                                                     : "untouched")
        << c.text;
  }
}

TEST_F(TickFixTest, DirFlagIsWrittenIntoTheMessage) {
  test::cfg().direct_tick = -1;
  test::write_file(dir / "IN/F.ZIP", "x");
  test::write_file(dir / "IN/G.RAR", "x");
  const std::string subject = in + "F.ZIP";
  const std::string text = "\x01MSGID: 1:100/201 1\rHello\r\0"s;
  test::write_file(msg("1.MSG"), make_msg("TICK", subject, kMsgLocal, text));
  // A trimmed flags line shorter than before: the file is cut to its new length.
  test::write_file(msg("2.MSG"), make_msg("TICK", subject, kMsgLocal,
                                          "\001FLAGS HLD" + std::string(20, ' ') + "\rX\r"));
  test::write_file(msg("3.MSG"), make_msg("TICK", subject, kMsgLocal, "\001FLAGS DIR\rX\r"));
  // A repaired message also gets its flag.
  test::write_file(msg("4.MSG"), make_msg("TICK", in + "G.ZIP", kMsgLocal, text));
  // A text of more than 32 KB.
  const std::string big = std::string(40000, 'b') + "\r";
  test::write_file(msg("5.MSG"), make_msg("TICK", subject, kMsgLocal, big));
  (void)tickfix(test::run());

  EXPECT_EQ(test::read_file(msg("1.MSG")),
            make_msg("TICK", subject, kMsgLocal, "\001FLAGS DIR\r" + text));
  EXPECT_EQ(test::read_file(msg("1.MSG")).size(), 190 + text.size() + 11);
  EXPECT_EQ(test::read_file(msg("2.MSG")),
            make_msg("TICK", subject, kMsgLocal, "\001FLAGS HLD DIR\rX\r"));
  EXPECT_EQ(test::read_file(msg("3.MSG")),
            make_msg("TICK", subject, kMsgLocal, "\001FLAGS DIR\rX\r"));
  const std::string repaired = test::read_file(msg("4.MSG"));
  EXPECT_EQ(std::string(fixed(header_of(repaired).subject, 72).c_str()), in + "G.RAR");
  EXPECT_EQ(repaired.substr(190), "\001FLAGS DIR\r" + text);
  EXPECT_EQ(test::read_file(msg("5.MSG")),
            make_msg("TICK", subject, kMsgLocal, "\001FLAGS DIR\r" + big));
  EXPECT_EQ(test::read_file(dir / "RESCAN.NOW"), "*");
  // Nothing is left behind in the netmail directory.
  EXPECT_EQ(dos::find_files("NETMAIL\\*.*").size(), 5u);
}

TEST_F(TickFixTest, FlagsLinesThatAreLeftAlone) {
  test::cfg().direct_tick = -1;
  test::write_file(dir / "IN/F.ZIP", "x");
  const std::string subject = in + "F.ZIP";
  test::write_file(msg("2.MSG"), make_msg("TICK", subject, kMsgLocal, "\001FLAGS IMM"));
  (void)tickfix(test::run());
  EXPECT_EQ(test::read_file(msg("2.MSG")), make_msg("TICK", subject, kMsgLocal, "\001FLAGS IMM"));
  EXPECT_TRUE(logged("FLAGS of " + dos_msg("2.MSG") + " not changed: no CR ends the line"));
  EXPECT_FALSE(test::exists(dir / "RESCAN.NOW"));
}

TEST_F(TickFixTest, FailedTextWriteRestoresTheMessageAndEndsWithCode2) {
  // A write of the new text fails at once; a rename fails when the group of rewritten messages is
  // put in place, and is logged after the lines of the other netmails. Either way the message
  // keeps its old text and the next one is still worked on.
  for (const dos::fault::Op op : {dos::fault::Op::write, dos::fault::Op::rename}) {
    test::reset_globals();
    configure();
    test::cfg().direct_tick = -1;
    test::write_file(dir / "IN/F.ZIP", "x");
    const std::string original = make_msg("TICK", in + "F.ZIP", kMsgLocal, "Hello\r");
    test::write_file(msg("1.MSG"), original);
    test::write_file(msg("2.MSG"), make_msg("TICK", in + "F.ZIP", kMsgLocal, "Hello\r"));
    // The first write and rename are the rescan flag's, made before the first change.
    dos::fault::fail_nth(op, 2, 28 /* ENOSPC */);
    EXPECT_EQ(tickfix(test::run()), ExitCode::file_error);
    dos::fault::clear();
    EXPECT_EQ(test::read_file(msg("1.MSG")), original);
    // The next message is still worked on.
    EXPECT_EQ(test::read_file(msg("2.MSG")),
              make_msg("TICK", in + "F.ZIP", kMsgLocal, "\001FLAGS DIR\rHello\r"));
    EXPECT_EQ(test::read_file(dir / "RESCAN.NOW"), "*");
    EXPECT_EQ(dos::find_files("NETMAIL\\*.*").size(), 2u);
    if (op == dos::fault::Op::rename) {
      const std::vector<std::string> log = test::logged_texts();
      auto at = std::find(log.begin(), log.end(),
                          "Cannot replace " + dos_msg("1.MSG") +
                              ": No space left on device, message left as it was");
      ASSERT_NE(at, log.end());
      EXPECT_GT(at - std::find(log.begin(), log.end(), "Checking : " + dos_msg("2.MSG")), 0);
      EXPECT_EQ(at[1], "  -> skipped: cannot write it");
    }
  }
}

TEST_F(TickFixTest, WorksOnTheFileItListedAndSkipsOneItCannotOpen) {
  // 1.MSG is read-only: listed, logged and skipped, while the others are still worked on and the
  // run ends with code 2. 0012.MSG is worked on as 0012.MSG; the sysop's own 12.MSG and ABC.MSG
  // (no number) are not touched in its place.
  test::cfg().kill_empty = -1;
  test::write_file(msg("1.MSG"), make_msg("TICK", in + "GONE.ZIP", kMsgLocal));
  ::chmod(msg("1.MSG").c_str(), 0444);
  test::write_file(msg("0012.MSG"), make_msg("TICK", in + "GONE.ZIP", kMsgLocal));
  test::write_file(msg("12.MSG"), make_msg("Sysop", "Hello", kMsgLocal));
  test::write_file(msg("ABC.MSG"), make_msg("TICK", in + "GONE.ZIP", kMsgLocal));
  test::write_file(msg("0.MSG"), make_msg("Sysop", "Hello", kMsgLocal));
  EXPECT_EQ(tickfix(test::run()), ExitCode::file_error);
  EXPECT_TRUE(logged("Cannot open " + dos_msg("1.MSG") + " for update: Permission denied"));
  EXPECT_TRUE(test::exists(msg("1.MSG")));
  EXPECT_FALSE(test::exists(msg("0012.MSG")));
  EXPECT_FALSE(test::exists(msg("ABC.MSG")));
  EXPECT_EQ(test::read_file(msg("12.MSG")), make_msg("Sysop", "Hello", kMsgLocal));
  EXPECT_EQ(test::read_file(msg("0.MSG")), make_msg("Sysop", "Hello", kMsgLocal));
  EXPECT_TRUE(logged("Deleting : " + dos_msg("0012.MSG")));
  ::chmod(msg("1.MSG").c_str(), 0644);
}

TEST_F(TickFixTest, NeverOffersATicOrAHiddenFile) {
  // FOO.TIC sorts before FOO.Z12, another netmail's NODELIST.TIC is no payload, a hidden file is
  // nobody's payload either.
  test::write_file(dir / "IN/FOO.TIC", "tic");
  test::write_file(dir / "IN/FOO.Z12", "payload");
  test::write_file(dir / "IN/NODELIST.tic", "tic");
  test::write_file(dir / "IN/.NODELIST.ZIP", "hidden");
  test::write_file(msg("1.MSG"), make_msg("TICK", in + "FOO.ZIP OUT\\FOO.TIC", kMsgLocal));
  test::write_file(msg("2.MSG"), make_msg("TICK", in + "NODELIST.ZIP OUT\\X.TIC", kMsgLocal));
  (void)tickfix(test::run());
  EXPECT_TRUE(logged("Found alternative : " + in + "FOO.Z12"));
  EXPECT_EQ(test::read_file(msg("2.MSG")),
            make_msg("TICK", in + "NODELIST.ZIP OUT\\X.TIC", kMsgLocal));
}

TEST_F(TickFixTest, InterruptedRunChangesNothingMore) {
  test::cfg().direct_tick = -1;
  test::write_file(dir / "IN/F.ZIP", "x");
  const std::string m = make_msg("TICK", in + "F.ZIP", kMsgLocal, std::string(300000, 't'));
  test::write_file(msg("1.MSG"), m);
  dos::set_interrupt(15);
  (void)tickfix(test::run());
  dos::set_interrupt(0);
  EXPECT_EQ(test::read_file(msg("1.MSG")), m);
  EXPECT_EQ(dos::find_files("NETMAIL\\*.*").size(), 1u);
  EXPECT_FALSE(test::exists(dir / "RESCAN.NOW"));
}

TEST_F(TickFixTest, RescanFileThatCannotBeWrittenEndsWithCode2) {
  test::cfg().kill_empty = -1;
  set(test::cfg().rescan_file, "NO\\SUCH\\RESCAN.NOW");
  test::write_file(msg("1.MSG"), make_msg("TICK", in + "GONE.ZIP", kMsgLocal));
  EXPECT_EQ(tickfix(test::run()), ExitCode::file_error);
}

}  // namespace
