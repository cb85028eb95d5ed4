#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/load.h"
#include "dos/dos.h"
#include "test_util.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("PELMORA_DIR");
    test::reset_globals();
  }
  void TearDown() override {
    ::unsetenv("PELMORA_DIR");
    test::reset_globals();
  }

  bool logged(const std::string& text) {
    for (const std::string& t : test::logged_texts()) {
      if (t == text) return true;
    }
    return false;
  }

  test::ScratchDir dir;
  test::ChangeDir cd{dir.path()};
};

// Compiles a configuration text (lines joined with LF) into a fresh record.
void compile_text(const std::string& text) {
  test::reset_globals();
  test::write_file("PELMORA.CFG", text);
  // Some texts end the compile (a point uplink): the record holds what came before.
  (void)compile_cfg(test::run(), "PELMORA.CFG", "PELMORA.PRM", &test::cfg());
}

TEST_F(ConfigTest, KeywordTable) {
  struct Case {
    std::string text;
    std::function<void()> check;
  } cases[] = {
      {"% only a comment\n\n",
       [] {
         PLM_Cfg want{};
         want.new_level = 9999;
         EXPECT_EQ(std::memcmp(&test::cfg(), &want, offsetof(PLM_Cfg, text_line)), 0);
         EXPECT_EQ(+test::cfg().owner_name[0], '\0');
       }},
      // A directory or file keyword with only blanks after it is as if the line were not there:
      // never "\" (the host's root directory).
      {"inbound c:\\fido\\in\nMAILERDIR C:\\DB\\\nQUEUE \nCHECKLIST A.CHK\nCHECKLIST \t \n",
       [] {
         EXPECT_STREQ(test::cfg().own_inbound, "C:\\FIDO\\IN\\");
         EXPECT_STREQ(test::cfg().mailer_dir, "C:\\DB\\");
         EXPECT_STREQ(test::cfg().own_queue, "");
         EXPECT_STREQ(test::cfg().check_list, "A.CHK");
       }},
      {"LOGFILE C:\\FIDO\\PELMORA.LOG \t\nSYSOP joe sysop\n",
       [] {
         EXPECT_STREQ(test::cfg().log_path, "C:\\FIDO\\PELMORA.LOG");
         EXPECT_STREQ(test::cfg().owner_name, "JOE SYSOP");
       }},
      {"LOGLEVEL verbose\n", [] { EXPECT_EQ(+test::cfg().log_type, 2); }},
      {"LOGLEVEL TERSE\n", [] { EXPECT_EQ(+test::cfg().log_type, 1); }},
      {"LOGLEVEL VERBOSE\nLOGLEVEL NONE\n", [] { EXPECT_EQ(+test::cfg().log_type, 0); }},
      {"LOGLEVEL\nLOGLEVEL\tVERBOSE\n INBOUND X\n%INBOUND Y\n",
       [] {
         EXPECT_EQ(+test::cfg().log_type, 0);  // no blank after the keyword: no match
         EXPECT_EQ(+test::cfg().own_inbound[0], '\0');
       }},
      {"KILLNOFOUND YES\nKILLNOFOUND NO\nKILLEMPTYTIC yes\nFIDO2PASS NOYES\nTICKDIRECT YES\n",
       [] {
         EXPECT_EQ(+test::cfg().kill_empty, 0);
         EXPECT_EQ(+test::cfg().kill_tick, -1);
         EXPECT_EQ(+test::cfg().fido_too, -1);  // YES anywhere in the rest of the line
         EXPECT_EQ(+test::cfg().direct_tick, -1);
       }},
      {"OWNMAILER FrontDoor\nU_MAILER dbridge 1.58\n",
       [] {
         EXPECT_EQ(+test::cfg().own_mailer, 0);
         EXPECT_EQ(+test::cfg().up_mailer, -1);
       }},
      {"ADDRESS 9:999/99\nUPLINK 9:999/1\n",
       [] {
         EXPECT_EQ(+test::cfg().own_zone, 9);
         EXPECT_EQ(+test::cfg().own_net, 999);
         EXPECT_EQ(+test::cfg().own_node, 99);
         EXPECT_EQ(+test::cfg().own_point, 0);
         EXPECT_EQ(+test::cfg().is_node, -1);
         EXPECT_EQ(+test::cfg().up_node, 1);
       }},
      {"ADDRESS 9:999/99.1\n",
       [] {
         EXPECT_EQ(+test::cfg().own_point, 1);
         EXPECT_EQ(+test::cfg().is_node, 0);
       }},
      // A number outside 0 to 65535 is not stored (it is reported: see below).
      {"NEWSECURITY 100\nNEWSORTGROUP 7\nECHOSEC 65535\nFAKENET 70000\nECHOSEC -1\n",
       [] {
         EXPECT_EQ(+test::cfg().new_level, 100);
         EXPECT_EQ(+test::cfg().new_sort, 7);
         EXPECT_EQ(static_cast<uint16_t>(test::cfg().echo_sec), 65535);
         EXPECT_EQ(+test::cfg().own_fake, 0);
       }},
      {"ECHOSEC many\nAUTOFORWARD YES\n",
       [] {
         EXPECT_EQ(+test::cfg().echo_sec, 0);
         EXPECT_EQ(+test::cfg().auto_down, -1);
       }},
      {"DOWNLINK 1:100/202\nDOWNLINK 1:100/203\nDOWNLINK 2:2/2.2\n",
       [] {
         EXPECT_EQ(+test::cfg().auto_num, 3);
         EXPECT_STREQ(test::cfg().forward[0], "1:100/202");
         EXPECT_STREQ(test::cfg().forward[1], "1:100/203");
         EXPECT_STREQ(test::cfg().forward[2], "2:2/2.2");
       }},
      // A text keyword replaces the line by its value, which the later keywords then see.
      {"INBOUND MAILERDIR X\nDOWNLINK SYSOP ME\n",
       [] {
         EXPECT_STREQ(test::cfg().own_inbound, "MAILERDIR X\\");
         EXPECT_STREQ(test::cfg().mailer_dir, "X\\");
         EXPECT_STREQ(test::cfg().forward[0], "SYSOP ME");
         EXPECT_STREQ(test::cfg().owner_name, "ME");
       }},
      // Trimming removes bytes 1 to 32 and 128 to 255 at both ends; CR LF line ends are read.
      {"PURGELIST \xB0PURGE.LST\xFF\r\nCHECKLIST A B\r\n",
       [] {
         EXPECT_STREQ(test::cfg().purgelist, "PURGE.LST");
         EXPECT_STREQ(test::cfg().check_list, "A B");
       }},
      // Lines are read whole: a value that fits is stored whole, one that does not is not
      // stored at all (never cut), and nothing of it is read as another keyword.
      {"ECHOLIST " + std::string(70, 'E') + "ECHOSEC 5\n",
       [] {
         EXPECT_EQ(std::string(test::cfg().echo_list), std::string(70, 'E') + "ECHOSEC 5");
         EXPECT_EQ(+test::cfg().echo_sec, 0);
       }},
      {"INBOUND " + std::string(78, 'I') + "\nMAILERDIR " + std::string(79, 'M') + "\nPURGELIST " +
           std::string(80, 'P') + "\nECHOSEC 5\n",
       [] {
         EXPECT_EQ(std::string(test::cfg().own_inbound), std::string(78, 'I') + "\\");
         EXPECT_EQ(+test::cfg().mailer_dir[0], '\0');
         EXPECT_EQ(+test::cfg().purgelist[0], '\0');
         EXPECT_EQ(+test::cfg().echo_sec, 5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    compile_text(c.text);
    c.check();
  }
}

// Unknown keywords and addresses that do not parse whole are reported with their line; the
// record is compiled as it always was.
TEST_F(ConfigTest, ProblemsAreReportedAndTheRecordStays) {
  const std::string text =
      "% comment\n"
      "INBOUD C:\\IN\n"
      "\n"
      "INBOUND\tC:\\IN\n"
      "ADDRESS 2:25O/1O\n"
      "UPLINK fido\n"
      "ADDRESS 2:250/10.0\n"
      "  \n"
      "ECHOLIST " +
      std::string(77, 'E') + "XYZ\n" + "%" + std::string(100, '-') + "INBOUD X\n" +
      "MAILERDIR C:\\" + std::string(76, 'D') + "\n" + "NEWSECURITY 65536\n";
  test::reset_globals();
  test::write_file("PELMORA.CFG", text);
  CompileReport report;
  ASSERT_EQ(compile_cfg(test::run(), "PELMORA.CFG", nullptr, &test::cfg(), &report), ExitCode::ok);
  std::vector<std::string> got;
  for (const auto& p : report.problems) got.push_back(std::to_string(p.line) + " " + p.message);
  EXPECT_EQ(got,
            (std::vector<std::string>{
                "2 PELMORA.CFG line 2: unknown keyword: \"INBOUD C:\\IN\"",
                "4 PELMORA.CFG line 4: unknown keyword: \"INBOUND\tC:\\IN\"",
                "5 PELMORA.CFG line 5: the address does not parse whole (ADDRESS): \"2:25O/1O\"",
                "6 PELMORA.CFG line 6: the address does not parse whole (UPLINK): \"FIDO\"",
            }));
  std::vector<std::string> unstored;
  for (const auto& u : report.unstored) {
    unstored.push_back(std::to_string(u.line) + " " + u.keyword + (u.error ? "error " : "") +
                       u.message);
  }
  EXPECT_EQ(unstored,
            (std::vector<std::string>{
                "9 ECHOLIST error PELMORA.CFG line 9: ECHOLIST is 80 characters; at most 79 fit: "
                "map a drive letter to the directory (PELMORA_DRIVE_X on Linux, subst or a share "
                "on Windows)",
                "11 MAILERDIR error PELMORA.CFG line 11: MAILERDIR is 80 characters with its "
                "closing backslash; at most 79 fit: map a drive letter to the directory "
                "(PELMORA_DRIVE_X on Linux, subst or a share on Windows)",
                "12 NEWSECURITY error PELMORA.CFG line 12: NEWSECURITY 65536 is out of range: a "
                "number from 0 to 65535 fits"}));
  EXPECT_EQ(report.keyword_lines["ADDRESS "], (std::vector<int>{5, 7}));
  // The address lines in effect: line 7 replaced line 5, UPLINK's line 6 stands.
  ASSERT_EQ(report.bad_addresses.size(), 1u);
  EXPECT_EQ(report.bad_addresses[0].line, 6);
  EXPECT_EQ(report.bad_addresses[0].keyword, "UPLINK ");
  EXPECT_EQ(report.bad_addresses[0].text, "FIDO");
  EXPECT_FALSE(test::exists("PELMORA.PRM"));
  EXPECT_EQ(+test::cfg().own_inbound[0], '\0');
  EXPECT_EQ(+test::cfg().own_net, 250);

  // As before: "25O" is read as 25 and "1O" as 1.
  compile_text("ADDRESS 2:25O/1O\n");
  EXPECT_EQ(+test::cfg().own_net, 25);
  EXPECT_EQ(+test::cfg().own_node, 1);
}

TEST(AddressParsesWhole, Table) {
  for (const char* good : {"1", "100/1", "2:250/10", "2:250/10.0", "65535:65535/65535.65535"}) {
    EXPECT_TRUE(address_parses_whole(good)) << good;
  }
  for (const char* bad : {"", "FIDO", "2:25O/1O", "2:250/", ":1/1", "2:250/10.", "1/1 x", "65536/1",
                          "2:250/10.1.2", "123456"}) {
    EXPECT_FALSE(address_parses_whole(bad)) << bad;
  }
}

TEST_F(ConfigTest, DownlinksThatDoNotFitAreLeftOutAndReported) {
  std::string text;
  for (int i = 1; i <= 12; ++i) text += "DOWNLINK 1:1/" + std::to_string(i) + "\n";
  text += "%\nDOWNLINK 1:1/" + std::string(20, '9') + "\n";
  test::reset_globals();
  test::write_file("PELMORA.CFG", "DOWNLINK 1:1/" + std::string(20, '9') + "\n" + text);
  CompileReport report;
  ASSERT_EQ(compile_cfg(test::run(), "PELMORA.CFG", nullptr, &test::cfg(), &report), ExitCode::ok);
  EXPECT_EQ(+test::cfg().auto_num, 10);
  EXPECT_STREQ(test::cfg().forward[0], "1:1/1");
  EXPECT_STREQ(test::cfg().forward[9], "1:1/10");
  // The long one does not parse whole (a bad address, for MAKEPT to refuse); the ones over ten
  // are warnings, kept with the report. Nothing is logged by the compile itself.
  ASSERT_EQ(report.bad_addresses.size(), 2u);
  EXPECT_EQ(report.bad_addresses[0].line, 1);
  EXPECT_EQ(report.bad_addresses[1].line, 15);
  std::vector<std::string> unstored;
  for (const auto& u : report.unstored) {
    EXPECT_FALSE(u.error);
    unstored.push_back(u.message);
  }
  EXPECT_EQ(unstored, (std::vector<std::string>{
                          "PELMORA.CFG line 12: DOWNLINK 1:1/11 is left out: only 10 DOWNLINK "
                          "lines are kept",
                          "PELMORA.CFG line 13: DOWNLINK 1:1/12 is left out: only 10 DOWNLINK "
                          "lines are kept",
                          "PELMORA.CFG line 15: DOWNLINK 1:1/" + std::string(20, '9') +
                              " is left out: only 10 DOWNLINK lines are kept"}));
}

TEST_F(ConfigTest, RoundTripThroughThePrecompiledFile) {
  // Numbers and flags whose bytes are CR (0x0D), Ctrl-Z (0x1A) and 0xFF.
  compile_text(
      "ADDRESS 26:282/13.255\nFAKENET 6682\nUPLINK 13:26/282\nTICKDIRECT YES\n"
      "OWNMAILER DBRIDGE\nKILLNOFOUND YES\nECHOSEC 3341\nNEWSORTGROUP 255\n"
      "U_QUEUE U:\\Q\nLOGFILE P.LOG\nLOGLEVEL TERSE\nSYSOP SYS OP\nDOWNLINK 1:2/3\n");
  EXPECT_TRUE(logged("Compiling configuration"));
  EXPECT_TRUE(logged("Writing configuration to outputfile PELMORA.PRM"));
  PLM_Cfg compiled = test::cfg();

  std::string image = test::read_file("PELMORA.PRM");
  ASSERT_EQ(image.size(), sizeof(PLM_Cfg));
  // The settings as compiled; the working buffers are written as zeros.
  EXPECT_EQ(std::memcmp(image.data(), &compiled, offsetof(PLM_Cfg, text_line)), 0);
  EXPECT_EQ(image.substr(offsetof(PLM_Cfg, text_line),
                         offsetof(PLM_Cfg, owner_name) - offsetof(PLM_Cfg, text_line)),
            std::string(offsetof(PLM_Cfg, owner_name) - offsetof(PLM_Cfg, text_line), '\0'));
  EXPECT_EQ(static_cast<uint8_t>(image[offsetof(PLM_Cfg, direct_tick)]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(image[offsetof(PLM_Cfg, own_net)]), 0x1A);

  std::memset(&test::cfg(), 0, sizeof test::cfg());
  // Compiled again to the same bytes: the file is not rewritten.
  ASSERT_EQ(check_config(test::run(), &test::config(), "pelmora"), ExitCode::ok);
  EXPECT_FALSE(logged("Reading configuration from textfile PELMORA.CFG"));
  EXPECT_EQ(test::read_file("PELMORA.PRM"), image);
  EXPECT_EQ(std::memcmp(&test::cfg(), &compiled, offsetof(PLM_Cfg, text_line)), 0);
  EXPECT_STREQ(test::cfg().owner_name, "SYS OP");
  EXPECT_EQ(+test::cfg().own_zone, 26);
  EXPECT_EQ(+test::cfg().own_net, 282);
  EXPECT_EQ(+test::cfg().own_node, 13);
  EXPECT_EQ(+test::cfg().own_point, 255);
  EXPECT_EQ(+test::cfg().is_node, 0);
  EXPECT_EQ(+test::cfg().direct_tick, -1);
}

// PELMORA.CFG, when there, is compiled on every run and used; PELMORA.PRM is rewritten when its
// bytes differ, whatever the file times say (a restore with cp -p or tar can make a stale one
// newer), and never when they are the same.
TEST_F(ConfigTest, ThePrecompiledFileIsNeverStale) {
  const int64_t t0 = 1700000000;
  PLM_Cfg other{};
  other.own_zone = 7;  // a precompiled file that says something else
  const std::string other_image(reinterpret_cast<char*>(&other), sizeof other);
  test::write_file("PELMORA.CFG", "ADDRESS 3:3/3\n");
  ASSERT_EQ(compile_in_memory(test::run(), "PELMORA.CFG", &test::cfg()), ExitCode::ok);
  const std::string same_image(reinterpret_cast<char*>(&test::cfg()), sizeof test::cfg());
  struct Case {
    const char* name;
    bool cfg;
    std::string prm;  // "" for none
    int64_t prm_s;    // the precompiled file's time, against the text's t0
    bool rewrites;
    int zone;
  } cases[] = {
      {"text only", true, "", 0, true, 3},
      {"precompiled only", false, other_image, t0, false, 7},
      {"text newer", true, other_image, t0 - 86400, true, 3},
      {"precompiled newer", true, other_image, t0 + 5, true, 3},
      {"precompiled newer and short", true, other_image.substr(0, 100), t0 + 5, true, 3},
      {"precompiled longer", true, same_image + "x", t0 + 5, true, 3},
      {"same bytes, text newer", true, same_image, t0 - 86400, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::reset_globals();
    std::remove("PELMORA.CFG");
    std::remove("PELMORA.PRM");
    if (!c.prm.empty()) {
      test::write_file("PELMORA.PRM", c.prm);
      test::set_mtime(dir / "PELMORA.PRM", c.prm_s);
    }
    if (c.cfg) {
      test::write_file("PELMORA.CFG", "ADDRESS 3:3/3\n");
      test::set_mtime(dir / "PELMORA.CFG", t0);
    }
    EXPECT_EQ(check_config(test::run(), &test::config(), "pelmora"), ExitCode::ok);
    EXPECT_EQ(logged("Reading configuration from textfile PELMORA.CFG"), c.rewrites);
    EXPECT_EQ(logged("Compiling configuration"), c.rewrites);
    EXPECT_EQ(logged("Writing configuration to outputfile PELMORA.PRM"), c.rewrites);
    EXPECT_TRUE(logged("Reading precompiled configuration PELMORA.PRM"));
    EXPECT_EQ(+test::cfg().own_zone, c.zone);
    EXPECT_EQ(test::read_file("PELMORA.PRM"), c.cfg ? same_image : c.prm);
  }
  // A run that may not write (one that waits for the lock) uses the text and leaves the file.
  test::reset_globals();
  test::write_file("PELMORA.PRM", other_image);
  EXPECT_EQ(check_config(test::run(), &test::config(), "pelmora", false), ExitCode::ok);
  EXPECT_EQ(+test::cfg().own_zone, 3);
  EXPECT_EQ(test::read_file("PELMORA.PRM"), other_image);
}

TEST(ConfigOlder, ComparesAtFullResolution) {
  dos::FindEntry a, b;
  a.mtime_ns = 1'000'000'000'000;
  b.mtime_ns = a.mtime_ns + 1;
  EXPECT_EQ(older(a, b), -1);
  EXPECT_EQ(older(b, a), 0);
  EXPECT_EQ(older(a, a), 0);
}

TEST_F(ConfigTest, FindsTheFiles) {
  test::make_dirs(dir / "fido");
  test::write_file(dir / "fido/pelmora.cfg", "ADDRESS 4:4/4\n");

  // The prefix before PELMORA.EXE in the program path; names found whatever their case, and a
  // file that is created gets the upper-case name.
  ASSERT_EQ(check_config(test::run(), &test::config(), (dir.path() + "/FIDO/PELMORA.EXE").c_str()),
            ExitCode::ok);
  EXPECT_EQ(+test::cfg().own_zone, 4);
  EXPECT_TRUE(test::exists(dir / "fido/PELMORA.PRM"));

  // PELMORA_DIR names the directory instead, whatever the program is called.
  test::reset_globals();
  ::setenv("PELMORA_DIR", (dir.path() + "/fido").c_str(), 1);
  ASSERT_EQ(check_config(test::run(), &test::config(), "/usr/bin/pelmora"), ExitCode::ok);
  EXPECT_EQ(+test::cfg().own_zone, 4);
  ::unsetenv("PELMORA_DIR");

  // Any other program name: the current directory.
  test::reset_globals();
  test::write_file(dir / "PELMORA.CFG", "ADDRESS 5:5/5\n");
  ASSERT_EQ(check_config(test::run(), &test::config(), (dir.path() + "/fido/pelmora").c_str()),
            ExitCode::ok);
  EXPECT_EQ(+test::cfg().own_zone, 5);
}

TEST_F(ConfigTest, LoadedRecordIsBoundedAndHasNoLogOpen) {
  std::string image(3000, 'x');  // longer than the record: only the first 2066 bytes count
  PLM_Cfg rec;
  std::memset(&rec, 'x', sizeof rec);
  rec.logfile = 0x1234;
  rec.auto_num = 500;
  image.replace(0, sizeof rec, reinterpret_cast<char*>(&rec), sizeof rec);
  test::write_file("PELMORA.PRM", image);
  ASSERT_EQ(check_config(test::run(), &test::config(), "pelmora"), ExitCode::ok);
  EXPECT_EQ(+test::cfg().logfile, 0);
  EXPECT_EQ(+test::cfg().auto_num, 10);
  EXPECT_EQ(std::strlen(test::cfg().owner_name), 79u);  // every text ends within its field
  EXPECT_EQ(std::strlen(test::cfg().forward[9]), 23u);
  EXPECT_EQ(std::strlen(test::cfg().own_inbound), 79u);
}

using ConfigDeathTest = ConfigTest;

TEST_F(ConfigDeathTest, ExitCodes) {
  // Neither file.
  EXPECT_EQ(check_config(test::run(), &test::config(), "pelmora"), ExitCode::no_function);

  // A precompiled file one byte short.
  test::write_file("PELMORA.PRM", std::string(sizeof(PLM_Cfg) - 1, '\0'));
  EXPECT_EQ(check_config(test::run(), &test::config(), "pelmora"), ExitCode::file_error);
  std::remove("PELMORA.PRM");

  // The text cannot be opened for compiling.
  EXPECT_EQ(compile_cfg(test::run(), "MISSING.CFG", "PELMORA.PRM", &test::cfg()),
            ExitCode::file_error);
  EXPECT_FALSE(test::exists(dir / "PELMORA.PRM"));

  // A point uplink: exit 3, and the old precompiled file stays as it was (so still older).
  test::write_file("PELMORA.PRM", "old");
  test::write_file("PELMORA.CFG", "ADDRESS 1:1/1\nUPLINK 9:999/99.1\n");
  EXPECT_EQ(compile_cfg(test::run(), "PELMORA.CFG", "PELMORA.PRM", &test::cfg()),
            ExitCode::config_unusable);
  EXPECT_EQ(test::read_file(dir / "PELMORA.PRM"), "old");

  // Writing the precompiled file fails: exit 2, the old file is kept and no temporary is left.
  test::write_file("PELMORA.CFG", "ADDRESS 1:1/1\n");
  dos::fault::fail_nth(dos::fault::Op::write, 1);
  EXPECT_EQ(compile_cfg(test::run(), "PELMORA.CFG", "PELMORA.PRM", &test::cfg()),
            ExitCode::file_error);
  EXPECT_EQ(test::read_file(dir / "PELMORA.PRM"), "old");
  EXPECT_EQ(dos::find_files("*.*").size(), 2u);
}

}  // namespace
