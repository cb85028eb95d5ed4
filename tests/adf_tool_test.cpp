// pelmora-adf, run as a program: build and dump, and their round trip.
#include <gtest/gtest.h>

#include <string>

#include "adf_fixture.h"
#include "test_util.h"

namespace {

using adf_test::Area;

// Runs the built tool as a separate program inside a scratch directory and judges it by exit code,
// output and the bytes of the files it leaves. The round-trip test builds the shared sample text,
// compares the result with records made in memory, then dumps it and expects the same text back,
// so the sample must stay in exactly the form dump writes. The other test expects 1 for mistakes
// in a text or an argument and 2 for a file that cannot be read or written.
int run_adf(const std::string& dir, const std::vector<std::string>& args,
            std::string* out = nullptr) {
  return test::run_program(PELMORA_ADF_BIN, dir, args, {}, out);
}

// Three blocks in the form dump writes them; slot 1 is left out and so is free.
const std::string kText =
    "[area 0]\n"
    "allocated   = 1\n"
    "tag         = \"ALPHA.ECHO\"\n"
    "storage     = \"Q\"\n"
    "board       = 7\n"
    "security    = 10\n"
    "group       = 2\n"
    "purge       = -30\n"
    "preserve    = 200\n"
    "description = \" The \\\"alpha\\\" echo \\\\ \"\n"
    "directory   = \"\"\n"
    "forward0    = \"1:100/200 1:100/202\"\n"
    "forward1    = \"\"\n"
    "forward2    = \"1:2/3\"\n"
    "forward3    = \"\"\n"
    "forward4    = \"\"\n"
    "\n"
    "[area 1]\n"
    "allocated   = 0\n"
    "\n"
    "[area 2]\n"
    "allocated   = 0\n"
    "tag         = \"GONE\"\n"
    "board       = 9\n"
    "\n"
    "[area 3]\n"
    "allocated   = 255\n"
    "tag         = \"TAGTAGTAGTAGTAG6\"\n"
    "tag.len     = 200\n"
    "storage     = \"\\x00\"\n"
    "board       = 65535\n"
    "security    = 65535\n"
    "group       = 65535\n"
    "purge       = -32768\n"
    "preserve    = 65535\n"
    "description = \"Area automatically added\"\n"
    "directory   = \"C:\\\\DB\\\\F\\\\\"\n"
    "forward0    = \"1:1/1\"\n"
    "forward0.rest = \"\\x00GARBAGE\"\n"
    "forward1    = \"\"\n"
    "forward2    = \"\"\n"
    "forward3    = \"\"\n"
    "forward4    = \"\\xFF\"\n";

TEST(AdfTool, BuildAndDumpRoundTrip) {
  test::ScratchDir dir;
  // The comment and blank line in front must leave no trace: the dump below is compared with the
  // sample text alone after its own header.
  test::write_file(dir / "AREAS.TXT", "# the sample, with a comment\n\n" + kText);
  ASSERT_EQ(run_adf(dir.path(), {"build", "AREAS.TXT", "DBRIDGE.ADF"}), 0);

  // The same records, made field by field.
  std::vector<DBridge_ADF> want = {
      adf_test::record({.tag = "ALPHA.ECHO",
                        .board = 7,
                        .security = 10,
                        .group = 2,
                        .purge = -30,
                        .preserve = 200,
                        .desc = " The \"alpha\" echo \\ ",
                        .fwd = {"1:100/200 1:100/202", "", "1:2/3"}}),
      adf_test::record({.allocated = 0, .storage = 0}),
      adf_test::record({.allocated = 0, .tag = "GONE", .storage = 0, .board = 9}),
      adf_test::record({.allocated = 255,
                        .tag = "TAGTAGTAGTAGTAG6",
                        .storage = 0,
                        .board = 65535,
                        .security = 65535,
                        .group = 65535,
                        .purge = -32768,
                        .preserve = 65535,
                        .desc = "Area automatically added",
                        .dir = "C:\\DB\\F\\",
                        .fwd = {"1:1/1", "", "", "", "\xFF"}}),
  };
  // The tag fills all 16 characters, so a length of 200 can't come from the text; it is set by
  // hand to match tag.len.
  want[3].tag_len = 200;
  // "1:1/1" takes bytes 0 to 4 and its zero byte is at 5, so the leftover text starts at 6,
  // matching forward0.rest.
  std::memcpy(want[3].forward[0].string + 6, "GARBAGE", 7);
  const std::string built = test::read_file(dir / "DBRIDGE.ADF");
  // Comparing whole files also proves that slot 1, absent from the text, is written as a free
  // record and keeps later areas at their own positions.
  EXPECT_EQ(built, adf_test::image(want));

  std::string out;
  ASSERT_EQ(run_adf(dir.path(), {"dump", "DBRIDGE.ADF"}, &out), 0);
  EXPECT_EQ(
      out, "# DBRIDGE.ADF: 4 area slot(s), 601-byte records (B1047.A27 and later 1.x)\n\n" + kText);

  // The dump goes back in unedited, so build must also accept the header line that dump puts on
  // top.
  test::write_file(dir / "AGAIN.TXT", out);
  ASSERT_EQ(run_adf(dir.path(), {"build", "AGAIN.TXT", "AGAIN.ADF"}), 0);
  EXPECT_EQ(test::read_file(dir / "AGAIN.ADF"), built);

  // Bytes after the last whole record are named, not shown.
  test::write_file(dir / "DBRIDGE.ADF", built + "xyz");
  ASSERT_EQ(run_adf(dir.path(), {"dump", "DBRIDGE.ADF"}, &out), 0);
  EXPECT_TRUE(out.ends_with("\n# 3 byte(s) after the last whole slot\n")) << out;
  EXPECT_TRUE(
      out.starts_with("# DBRIDGE.ADF: 4 area slot(s), 601-byte records (B1047.A27 and "
                      "later 1.x), no record version fits the size\n"))
      << out;
}

TEST(AdfTool, MistakesAndBadArguments) {
  test::ScratchDir dir;
  // Existing content in the target shows whether a refused build touched it.
  test::write_file(dir / "DBRIDGE.ADF", "precious");
  // Several texts sit one step past a limit the sample reaches: 65536, -32769 and a 17-character
  // tag, the last also split as 10 plus 7 over tag and tag.rest.
  const char* bad[] = {
      "[area 0]\ncolour = 1\n",
      "[area 0]\nboard = 65536\n",
      "[area 0]\npurge = -32769\n",
      "[area 0]\nboard = 7x\n",
      "[area 0]\ntag = \"A\\qB\"\n",
      "[area 0]\ntag = \"open\n",
      "[area 0]\ntag = \"12345678901234567\"\n",
      "[area 0]\ntag = \"1234567890\"\ntag.rest = \"1234567\"\n",
      "[area 0]\nstorage = \"QQ\"\n",
      "tag = \"A\"\n",
      "[area 0]\n[area 0]\n",
      "[area x]\n",
      "[area 65535]\n",
      "[area 0]\njust words\n",
  };
  for (const char* text : bad) {
    test::write_file(dir / "BAD.TXT", text);
    EXPECT_EQ(run_adf(dir.path(), {"build", "BAD.TXT", "DBRIDGE.ADF"}), 1) << text;
    EXPECT_EQ(test::read_file(dir / "DBRIDGE.ADF"), "precious") << text;
  }
  EXPECT_FALSE(test::exists(dir / "DBRIDGE.ADF.$$$"));

  std::string out;
  EXPECT_EQ(run_adf(dir.path(), {}), 1);
  EXPECT_EQ(run_adf(dir.path(), {"dump"}), 1);
  EXPECT_EQ(run_adf(dir.path(), {"build", "BAD.TXT"}), 1);
  EXPECT_EQ(run_adf(dir.path(), {"--help"}, &out), 0);
  EXPECT_TRUE(out.starts_with("usage: pelmora-adf dump FILE\n")) << out;
  EXPECT_EQ(run_adf(dir.path(), {"dump", "MISSING.ADF"}), 2);
  EXPECT_EQ(run_adf(dir.path(), {"build", "MISSING.TXT", "X.ADF"}), 2);
  // BAD.TXT still holds the last faulty text of the table, so 2 here means the missing directory
  // is reported rather than the text's mistake.
  EXPECT_EQ(run_adf(dir.path(), {"build", "BAD.TXT", "NODIR/X.ADF"}), 2);
  EXPECT_EQ(run_adf(dir.path(), {"build", "--format", "600", "BAD.TXT", "X.ADF"}), 1);
  test::write_file(dir / "SLOT.TXT", "[area 0]\nforward5 = \"1:2/3\"\n");
  EXPECT_EQ(run_adf(dir.path(), {"build", "SLOT.TXT", "X.ADF"}), 1);  // 601 has five slots
  // Slots count from 0, so forward5 is the sixth; the 1779-byte record has room for it, and one
  // area makes a file of one record.
  ASSERT_EQ(run_adf(dir.path(), {"build", "--format", "1779", "SLOT.TXT", "X.ADF"}), 0);
  EXPECT_EQ(test::read_file(dir / "X.ADF").size(), 1779u);
  EXPECT_EQ(run_adf(dir.path(), {"--version"}, &out), 0);
  EXPECT_EQ(out, "pelmora-adf 1.00B-25 (package version 1.00~b25)\n");
}

}  // namespace
