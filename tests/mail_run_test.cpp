// GETMAIL and PUTMAIL through the built program, with the day of the week set by faketime: the
// bundle names that a mailer other than D'Bridge expects carry the day in their extension.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "test_util.h"

namespace {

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

  MailRun(bool own_dbridge, bool up_dbridge, const char* date) {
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
    env = {{"PELMORA_DRIVE_C", dir / "c"},
           {"PELMORA_DRIVE_U", dir / "u"},
           {"LD_PRELOAD", faketime_library()},
           {"FAKETIME", date},
           {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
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

}  // namespace
