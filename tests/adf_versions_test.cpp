// The area tools on every record version of DBRIDGE.ADF, run as the sysop runs them: the same
// areas built as 587-, 601-, 606- and 1779-byte records give the same lists and the same MAKEPT
// changes; files whose version is not certain are refused with code 4 and left as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "test_util.h"

namespace {

// Areas of every storage kind, deleted slots with bytes in them, forward lists spread over
// several slots and a full last slot of a five-slot list (55 characters and a zero byte from
// MAKEPT's point of view; 56 here), auto-added areas for MAKEPT, crosslinked boards.
const std::string kAreas = R"([area 0]
allocated = 1
tag = "NET_100"
storage = "Q"
board = 1
purge = -30
preserve = 200
security = 10
description = "Net 100 chat"
forward0 = "1:100/200 1:100/202"
forward2 = "1:100/203"
forward4 = "1:100/204 1:100/205 1:100/206 1:100/207 1:100/208 1:1/11"

[area 1]
allocated = 0
tag = "GONE"
storage = "Q"
board = 9

[area 2]
allocated = 1
tag = "SYSOP"
storage = "Q"
board = 2
purge = 500
security = 150
description = "Sysops only"
forward0 = "1:100/200"

[area 3]
allocated = 1
tag = "SYSOP_CHAT"
storage = "Q"
board = 2
description = "Sysops chatting"
forward1 = "1:100/209"

[area 7]
allocated = 0
tag = "DELETED.TOO"
description = "Area automatically added"
forward0 = "1:1/1"

[area 9]
allocated = 1
tag = "LOWER"
storage = "q"
board = 5
description = "Lower-case storage"

[area 4]
allocated = 1
tag = "FIDO_AREA"
storage = "F"
directory = "C:\\DB\\MSGS\\FIDO\\"
description = "Area automatically added"
forward0 = "1:100/200"

[area 5]
allocated = 1
tag = "AUTO_Q"
storage = "Q"
board = 3
description = "Area automatically added"
forward0 = "1:100/200"
forward3 = "1:100/210"

[area 6]
allocated = 1
tag = "PASS"
storage = "N"
security = 50
description = "Passing through"
forward0 = "1:100/200 1:100/202"

[area 8]
allocated = 1
tag = "AUTO_FULL"
storage = "Q"
board = 4
description = "Area automatically added"
forward0 = "1:100/200 1:100/211 1:100/212 1:100/213 1:100/214 1:1/1"
forward1 = "1:100/220 1:100/221 1:100/222 1:100/223 1:100/224 1:1/1"
)";

class AdfVersions : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_dirs(dir_ / "c/db");
    const std::string cfg =
        test::read_file(std::string(PELMORA_SOURCE_DIR) + "/examples/system/PELMORA.CFG");
    test::write_file(dir_ / "PELMORA.CFG", cfg);
    test::write_file(dir_ / "AREAS.TXT", kAreas);
  }

  int adf_tool(const std::vector<std::string>& args, std::string* out = nullptr) {
    return test::run_program(PELMORA_ADF_BIN, dir_.path(), args, {}, out);
  }
  void build(const std::string& version, const std::string& text = "AREAS.TXT") {
    ASSERT_EQ(adf_tool({"build", "--format", version, text, "c/db/DBRIDGE.ADF"}), 0) << version;
  }
  int run(const std::string& word, const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> all = env;
    all["PELMORA_DRIVE_C"] = dir_ / "c";
    return test::run_pelmora(dir_.path(), {word}, all);
  }
  std::string db(const std::string& name) const { return test::read_file(dir_ / ("c/db/" + name)); }
  // The dump without its first line, which names the file and the version, and without the
  // empty forward slots 5 to 18 that only a 1779-byte record has.
  std::string dump_body() {
    std::string out;
    EXPECT_EQ(adf_tool({"dump", "c/db/DBRIDGE.ADF"}, &out), 0);
    std::string body;
    size_t at = out.find('\n') + 1;
    while (at < out.size()) {
      const size_t end = out.find('\n', at) + 1;
      const std::string line = out.substr(at, end - at);
      const bool extra_slot = line.starts_with("forward") && line.ends_with("= \"\"\n") &&
                              std::atoi(line.c_str() + 7) >= 5;
      if (!extra_slot) body += line;
      at = end;
    }
    return body;
  }

  test::ScratchDir dir_;
};

struct Outputs {
  std::string bbs, chk, purge, echo, after_makept, log;
};

TEST_F(AdfVersions, EveryVersionGivesTheSameListsAndChanges) {
  std::map<std::string, Outputs> got;
  for (const char* v : {"601", "587", "606", "1779"}) {
    SCOPED_TRACE(v);
    build(v);
    const std::string before = db("DBRIDGE.ADF");
    ASSERT_EQ(run("AREASBBS"), 0);
    ASSERT_EQ(run("CHKAREAS"), 0);
    ASSERT_EQ(run("PURGELST"), 0);
    ASSERT_EQ(run("ECHOLIST"), 0);
    ASSERT_EQ(run("MAKEPT"), 0);
    Outputs& o = got[v];
    o.bbs = db("AREAS.BBS");
    o.chk = db("AREAS.CHK");
    o.purge = db("PURGE.LST");
    o.echo = db("ECHO.LST");
    o.after_makept = dump_body();
    o.log = db("PELMORA.LOG");
    // The backup beside the file holds it as it was before MAKEPT's first write.
    EXPECT_EQ(db("DBRIDGE.PLB"), before);
    EXPECT_EQ(db("DBRIDGE.ADF").size(), before.size());
    std::remove((dir_ / "c/db/PELMORA.LOG").c_str());
    std::remove((dir_ / "c/db/DBRIDGE.PLB").c_str());
  }
  const Outputs& base = got["601"];
  EXPECT_NE(base.bbs.find("\r\n4    AUTO_FULL         1:100/200"), std::string::npos) << base.bbs;
  EXPECT_NE(base.chk.find("        2  SYSOP\r\n"), std::string::npos) << base.chk;
  // The downlinks go into the first slot with room: AUTO_FULL's first two slots are full in a
  // 56-character slot, but not in a 76-character one.
  const std::string full_56 =
      "forward0    = \"1:100/200 1:100/211 1:100/212 1:100/213 1:100/214 1:1/1\"\n"
      "forward1    = \"1:100/220 1:100/221 1:100/222 1:100/223 1:100/224 1:1/1\"\n"
      "forward2    = \" 1:100/202 1:100/203 \"\n";
  const std::string room_76 =
      "forward0    = \"1:100/200 1:100/211 1:100/212 1:100/213 1:100/214 1:1/1 1:100/202 \"\n"
      "forward1    = \"1:100/220 1:100/221 1:100/222 1:100/223 1:100/224 1:1/1 1:100/203 \"\n"
      "forward2    = \"\"\n";
  const size_t at = base.after_makept.find(full_56);
  ASSERT_NE(at, std::string::npos) << base.after_makept;
  std::string want_1779 = base.after_makept;
  want_1779.replace(at, full_56.size(), room_76);
  for (const char* v : {"587", "606", "1779"}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(got[v].bbs, base.bbs);
    EXPECT_EQ(got[v].chk, base.chk);
    EXPECT_EQ(got[v].purge, base.purge);
    EXPECT_EQ(got[v].echo, base.echo);
    EXPECT_EQ(got[v].after_makept, std::string(v) == "1779" ? want_1779 : base.after_makept);
  }
  EXPECT_NE(got["1779"].log.find("DBRIDGE.ADF: 1779-byte records (B2011 and later), 10 slots"),
            std::string::npos)
      << got["1779"].log;
  EXPECT_NE(got["587"].log.find("DBRIDGE.ADF: 587-byte records (B1046), 10 slots"),
            std::string::npos);
}

// What only a 1779-byte record holds: continuation lines for slots 5 to 18 (slot 18 full), and
// MAKEPT filling a 76-character slot up to 75 characters.
TEST_F(AdfVersions, NineteenSlotRecords) {
  std::string text =
      "[area 0]\nallocated = 1\ntag = \"WIDE\"\nstorage = \"Q\"\nboard = 7\n"
      "description = \"Area automatically added\"\n";
  for (int s = 5; s < 18; ++s)
    text += "forward" + std::to_string(s) + " = \"2:2/" + std::to_string(s) + "\"\n";
  const std::string full(76, '9');
  text += "forward18 = \"" + full + "\"\n";
  // Slot 0 takes exactly 75 characters with the first downlink ("1:100/202"); the second goes on
  // to slot 1.
  const std::string s0 = std::string(64, 'x') + " ";
  text += "forward1 = \"1:1/1\"\n";
  text += "forward0 = \"" + s0 + "\"\n";
  test::write_file(dir_ / "WIDE.TXT", text);
  build("1779", "WIDE.TXT");
  ASSERT_EQ(run("AREASBBS"), 0);
  std::string want = "7    WIDE              " + s0 + "\r\n;                      1:1/1\r\n";
  for (int s = 5; s < 18; ++s) want += ";                      2:2/" + std::to_string(s) + "\r\n";
  want += ";                      " + full + "\r\n";
  EXPECT_NE(db("AREAS.BBS").find(want), std::string::npos) << db("AREAS.BBS");

  ASSERT_EQ(run("MAKEPT"), 0);
  const std::string dump = dump_body();
  EXPECT_NE(dump.find("forward0    = \"" + s0 + "1:100/202 \""), std::string::npos) << dump;
  EXPECT_NE(dump.find("forward1    = \"1:1/1 1:100/203 \""), std::string::npos) << dump;
}

// Files whose version is not certain: every tool ends with code 4 and writes nothing, MAKEPT
// changes no byte; a file whose size fits no version is still read by the list tools when its
// records look right.
TEST_F(AdfVersions, UncertainFilesAreRefused) {
  build("601");
  const std::string good = db("DBRIDGE.ADF");
  // Record 3 cut short by a byte: the records after it are read one byte off.
  const std::string shifted =
      good.substr(0, 601 * 3 - 1) + "junk" + good.substr(601 * 3) + std::string(17, 'Z');
  struct Case {
    const char* what;
    std::string bytes;
    std::map<std::string, std::string> env;
    int list_code, makept_code;
    std::string log;
  } cases[] = {
      {"a trailing partial record",
       good + std::string(300, '\0'),
       {},
       0,
       4,
       "DBRIDGE.ADF has 300 bytes after its last whole 601-byte record; not changed"},
      {"several versions fit",
       std::string(587 * 601, '\0'),
       {},
       4,
       4,
       "DBRIDGE.ADF: size 352787 fits 587 and 601-byte records alike; set PELMORA_ADF_FORMAT"},
      {"a forced version that does not fit",
       good,
       {{"PELMORA_ADF_FORMAT", "606"}},
       4,
       4,
       "is not a whole number of 606-byte records"},
      {"no version fits and the records look wrong",
       shifted,
       {},
       4,
       4,
       "DBRIDGE.ADF: size " + std::to_string(shifted.size()) +
           " fits no known record version; set PELMORA_ADF_FORMAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(dir_ / "c/db/DBRIDGE.ADF", c.bytes);
    for (const char* list : {"AREAS.BBS", "AREAS.CHK", "PURGE.LST", "ECHO.LST"}) {
      test::write_file(dir_ / (std::string("c/db/") + list), "old list\r\n");
    }
    for (const char* word : {"AREASBBS", "CHKAREAS", "PURGELST", "ECHOLIST"}) {
      EXPECT_EQ(run(word, c.env), c.list_code) << word;
    }
    if (c.list_code != 0) {
      for (const char* list : {"AREAS.BBS", "AREAS.CHK", "PURGE.LST", "ECHO.LST"}) {
        EXPECT_EQ(db(list), "old list\r\n") << list;
      }
    }
    EXPECT_EQ(run("MAKEPT", c.env), c.makept_code);
    EXPECT_EQ(db("DBRIDGE.ADF"), c.bytes);
    EXPECT_FALSE(test::exists(dir_ / "c/db/DBRIDGE.PLB"));
    EXPECT_NE(db("PELMORA.LOG").find(c.log), std::string::npos) << db("PELMORA.LOG");
    std::remove((dir_ / "c/db/PELMORA.LOG").c_str());
  }
}

}  // namespace
