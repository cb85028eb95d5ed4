// TICKFIX and TICKCHK through the built program, on a system whose drive C: is a scratch
// directory: configuration keywords, DOS paths with drive letters, the log file and exit codes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "misc/message.h"
#include "test_util.h"

namespace {

// A netmail as a tick processor writes it here: Local attribute set, unless told otherwise.
std::string netmail(const std::string& from, const std::string& subject, const std::string& text,
                    uint16_t attribute = kMsgLocal) {
  message_header h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.from_user, from.data(), from.size());
  std::memcpy(h.to_user, "Sysop", 5);
  std::memcpy(h.subject, subject.data(), subject.size());
  h.attribute = attribute;
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + text;
}

// Every name in a directory, hidden ones too, sorted.
std::string listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + " ";
  return out;
}

struct TickSystem {
  test::ScratchDir dir;
  std::map<std::string, std::string> env;

  explicit TickSystem(const std::string& extra_cfg) {
    for (const char* d : {"c/db/in", "c/db/netmail", "c/db/ticks"}) test::make_dirs(dir / d);
    test::write_file(dir / "PELMORA.CFG",
                     "ADDRESS 1:100/201\r\nINBOUND C:\\DB\\IN\r\nNETMAIL C:\\DB\\NETMAIL\r\n"
                     "LOGFILE C:\\DB\\PELMORA.LOG\r\nLOGLEVEL VERBOSE\r\n"
                     "RESCANFILE C:\\DB\\RESCAN.NOW\r\n" +
                         extra_cfg);
    env = {{"PELMORA_DRIVE_C", dir / "c"}};
  }
  std::string log() const { return test::read_file(dir / "c/db/PELMORA.LOG"); }
};

TEST(TickRun, TickFixRepairsFlagsAndSignals) {
  TickSystem sys("TICKDIRECT YES\r\nKILLNOFOUND YES\r\n");
  test::write_file(sys.dir / "c/db/in/AP200111.RAR", "payload");
  test::write_file(sys.dir / "c/db/ticks/AP200111.TIC", "tic");
  test::write_file(sys.dir / "c/db/ticks/GONE.TIC", "tic");
  test::write_file(sys.dir / "c/db/netmail/100.MSG",
                   netmail("Hatch TICK", "C:\\DB\\IN\\AP200111.ZIP C:\\DB\\TICKS\\AP200111.TIC",
                           "\001FLAGS IMM\rHello\r"));
  test::write_file(sys.dir / "c/db/netmail/101.MSG",
                   netmail("Hatch TICK", "C:\\DB\\IN\\GONE.ZIP C:\\DB\\TICKS\\GONE.TIC", ""));
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKFIX"}, sys.env), 0);

  std::string m = test::read_file(sys.dir / "c/db/netmail/100.MSG");
  ASSERT_GE(m.size(), 190u);
  EXPECT_STREQ(m.c_str(), "TICKFIX 1.00B-25");
  EXPECT_STREQ(m.c_str() + 72, "C:\\DB\\IN\\AP200111.RAR C:\\DB\\TICKS\\AP200111.TIC");
  EXPECT_EQ(m.substr(190), "\001FLAGS IMM DIR\rHello\r");
  EXPECT_FALSE(test::exists(sys.dir / "c/db/netmail/101.MSG"));
  EXPECT_FALSE(test::exists(sys.dir / "c/db/ticks/GONE.TIC"));
  EXPECT_TRUE(test::exists(sys.dir / "c/db/ticks/AP200111.TIC"));
  EXPECT_EQ(test::read_file(sys.dir / "c/db/RESCAN.NOW"), "*");
  const std::string log = sys.log();
  for (const char* line :
       {"User activated function TICKFIX", "Processing 2 Netmails containing TIC information",
        "Found alternative : C:\\DB\\IN\\AP200111.RAR", "Deleting : C:\\DB\\TICKS\\GONE.TIC",
        "1 messages have been deleted for no attached files could be found"}) {
    EXPECT_NE(log.find(std::string(line) + "\r\n"), std::string::npos) << line;
  }
}

TEST(TickRun, TickChkRewritesAndExitCodes) {
  TickSystem sys("KILLEMPTYTIC YES\r\n");
  test::write_file(sys.dir / "c/db/in/AP200111.RAR", "payload");
  test::write_file(sys.dir / "c/db/in/AP200111.TIC", "Area FILES\r\nFile AP200111.ZIP\r\n");
  test::write_file(sys.dir / "c/db/in/GONE.TIC", "Area FILES\r\nFile GONE.ZIP\r\n");
  // A tosser's bad TICs and a temporary file of a run that was stopped.
  test::write_file(sys.dir / "c/db/in/AP200111.BAD", "bad tic");
  test::write_file(sys.dir / "c/db/in/AP200111.BA0", "bad tic");
  test::write_file(sys.dir / "c/db/in/.pelmora-00c0ffee.tmp", "File AP");
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKCHK"}, sys.env), 0);
  EXPECT_EQ(listing(sys.dir / "c/db/in"), "AP200111.BA0 AP200111.BAD AP200111.RAR AP200111.TIC ");
  EXPECT_EQ(test::read_file(sys.dir / "c/db/in/AP200111.TIC"),
            "Area FILES\r\nFile AP200111.RAR\r\n");
  EXPECT_FALSE(test::exists(sys.dir / "c/db/in/GONE.TIC"));
  EXPECT_NE(sys.log().find("Deleting : C:\\DB\\IN\\GONE.TIC\r\n"), std::string::npos);

  // A TIC that cannot be opened for update is logged and skipped, the others are still checked,
  // and the run ends with code 2.
  ::chmod((sys.dir / "c/db/in/AP200111.TIC").c_str(), 0444);
  test::write_file(sys.dir / "c/db/in/B.TIC", "File AP200111.ZIP\r\n");
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKCHK"}, sys.env), 2);
  EXPECT_NE(sys.log().find("Cannot open C:\\DB\\IN\\AP200111.TIC for update: Permission denied"),
            std::string::npos);
  EXPECT_EQ(test::read_file(sys.dir / "c/db/in/B.TIC"), "File AP200111.RAR\r\n");
}

TEST(TickRun, TickFixStreamsLargeMessagesThroughATemporaryFile) {
  // Texts of several read blocks: a FLAGS line that straddles the first block's end gets its DIR,
  // one without FLAGS gets the line before its text, one whose FLAGS line trims shorter shrinks.
  // Each is replaced whole, its permission bits kept, and nothing else is left behind.
  TickSystem sys("TICKDIRECT YES\r\n");
  const std::string db = sys.dir / "c/db/";
  test::write_file(db + "in/F.ZIP", "payload");
  const std::string subject = "C:\\DB\\IN\\F.ZIP C:\\DB\\TICKS\\F.TIC";
  const std::string before(65536 - 3, 'a');
  const std::string after(300000, 'z');
  const std::string straddle = before + "\001FLAGS HLD\r" + after;
  const std::string bare = std::string(1 << 20, 'q') + "\r";
  const std::string shrink = "\001FLAGS HLD" + std::string(30, ' ') + "\r" + after;
  test::write_file(db + "netmail/1.MSG", netmail("TICK", subject, straddle));
  test::write_file(db + "netmail/2.MSG", netmail("TICK", subject, bare));
  test::write_file(db + "netmail/3.MSG", netmail("TICK", subject, shrink));
  ::chmod((db + "netmail/2.MSG").c_str(), 0640);
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKFIX"}, sys.env), 0);
  EXPECT_EQ(test::read_file(db + "netmail/1.MSG"),
            netmail("TICK", subject, before + "\001FLAGS HLD DIR\r" + after));
  EXPECT_EQ(test::read_file(db + "netmail/2.MSG"),
            netmail("TICK", subject, "\001FLAGS DIR\r" + bare));
  EXPECT_EQ(test::read_file(db + "netmail/3.MSG"),
            netmail("TICK", subject, "\001FLAGS HLD DIR\r" + after));
  struct stat st;
  ASSERT_EQ(::stat((db + "netmail/2.MSG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(listing(db + "netmail"), "1.MSG 2.MSG 3.MSG ");
  const std::string log = sys.log();
  EXPECT_NE(log.find("Looking for : C:\\DB\\IN\\F.ZIP\r\n"), std::string::npos);
  EXPECT_NE(log.find("  -> present\r\n"), std::string::npos);
  EXPECT_NE(log.find("  -> flagged DIR\r\n"), std::string::npos);
  EXPECT_NE(log.find("TICKFIX: 3 netmails (3 changed, 0 deleted, 0 skipped); 3 files: 3 present, 0 "
                     "replaced, 0 missing\r\n"),
            std::string::npos);
}

TEST(TickRun, TickFixTouchesOnlyLocalNetmailsByTheirOwnNames) {
  TickSystem sys("KILLNOFOUND YES\r\n");
  const std::string db = sys.dir / "c/db/";
  // Imported netmail that names "TICK" as its sender: left alone, and so is the file it names.
  test::write_file(db + "SECRET.TIC", "not to be deleted");
  const std::string foreign = netmail("TICK", "C:\\DB\\IN\\GONE.ZIP C:\\DB\\SECRET.TIC", "", 0);
  test::write_file(db + "netmail/1.MSG", foreign);
  // 0012.MSG is repaired as 0012.MSG; the sysop's own 12.MSG stays. FOO.TIC sorts before FOO.Z12
  // but is never the file to send.
  test::write_file(db + "in/FOO.TIC", "tic");
  test::write_file(db + "in/FOO.Z12", "payload");
  test::write_file(db + "netmail/0012.MSG",
                   netmail("Hatch TICK", "C:\\DB\\IN\\FOO.ZIP C:\\DB\\TICKS\\FOO.TIC", ""));
  const std::string own = netmail("Sysop", "Hello", "Hello\r");
  test::write_file(db + "netmail/12.MSG", own);
  // A listed netmail that cannot be opened for update: logged, skipped, code 2 at the end.
  const std::string locked = netmail("TICK", "C:\\DB\\IN\\GONE.ZIP", "");
  test::write_file(db + "netmail/2.MSG", locked);
  ::chmod((db + "netmail/2.MSG").c_str(), 0444);

  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKFIX"}, sys.env), 2);
  EXPECT_EQ(test::read_file(db + "netmail/1.MSG"), foreign);
  EXPECT_EQ(test::read_file(db + "SECRET.TIC"), "not to be deleted");
  EXPECT_EQ(test::read_file(db + "netmail/12.MSG"), own);
  EXPECT_STREQ(test::read_file(db + "netmail/0012.MSG").c_str() + 72,
               "C:\\DB\\IN\\FOO.Z12 C:\\DB\\TICKS\\FOO.TIC");
  EXPECT_EQ(test::read_file(db + "netmail/2.MSG"), locked);
  const std::string log = sys.log();
  for (const char* line :
       {"Processing 2 Netmails containing TIC information",
        "Left 1 netmails from a tick processor alone: not written on this system (no Local "
        "attribute)",
        "Checking : C:\\DB\\NETMAIL\\0012.MSG",
        "Cannot open C:\\DB\\NETMAIL\\2.MSG for update: Permission denied"}) {
    EXPECT_NE(log.find(std::string(line) + "\r\n"), std::string::npos) << line;
  }
}

}  // namespace
