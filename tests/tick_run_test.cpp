// TICKFIX and TICKCHK through the built program, on a system whose drive C: is a scratch
// directory: configuration keywords, DOS paths with drive letters, the log file and exit codes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>

#include "misc/message.h"
#include "test_util.h"

namespace {

std::string netmail(const std::string& from, const std::string& subject, const std::string& text) {
  message_header h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.from_user, from.data(), from.size());
  std::memcpy(h.to_user, "Sysop", 5);
  std::memcpy(h.subject, subject.data(), subject.size());
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + text;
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
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKCHK"}, sys.env), 0);
  EXPECT_EQ(test::read_file(sys.dir / "c/db/in/AP200111.TIC"),
            "Area FILES\r\nFile AP200111.RAR\r\n");
  EXPECT_FALSE(test::exists(sys.dir / "c/db/in/GONE.TIC"));
  EXPECT_NE(sys.log().find("Deleting : C:\\DB\\IN\\GONE.TIC\r\n"), std::string::npos);

  // A TIC that cannot be opened for update ends the run with code 2.
  ::chmod((sys.dir / "c/db/in/AP200111.TIC").c_str(), 0444);
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKCHK"}, sys.env), 2);
}

}  // namespace
