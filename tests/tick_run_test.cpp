// TICKFIX and TICKCHK through the built program, on a system whose drive C: is a scratch
// directory: configuration keywords, DOS paths with drive letters, the log file and exit codes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "dos/dos.h"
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

// The texts of a log's lines, without the date and time that begin each.
std::vector<std::string> log_texts(const std::string& log) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos < log.size();) {
    size_t end = log.find("\r\n", pos);
    if (end == std::string::npos) end = log.size();
    out.push_back(log.substr(std::min(pos + 16, end), end - std::min(pos + 16, end)));
    pos = end + 2;
  }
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

// Writes a file whose name is given as UTF-8 text: on Windows under that name (as UTF-16),
// elsewhere under those bytes, as a share mounted with a UTF-8 character set shows it.
void write_named(const std::string& dir, const std::string& utf8_name, const std::string& bytes) {
#ifdef _WIN32
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8_name.data(),
                                    static_cast<int>(utf8_name.size()), nullptr, 0);
  std::wstring name(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8_name.data(), static_cast<int>(utf8_name.size()), name.data(),
                      n);
  const std::wstring path = std::filesystem::path(dir).wstring() + L"\\" + name;
  FILE* f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
#else
  test::write_file(dir + "/" + utf8_name, bytes);
#endif
}

// Names in TIC files and subjects are bytes of the DOS code page (CP437 unless PELMORA_CODEPAGE
// says otherwise): one is found under its own spelling on disk, one that is not there or does not
// convert leaves its TIC or netmail as it was with exit code 2, whatever KILLEMPTYTIC and
// KILLNOFOUND say, and a name Windows refuses is refused without a listing failure.
TEST(TickRun, NamesInTheDosCodePage) {
  TickSystem sys("KILLEMPTYTIC YES\r\nKILLNOFOUND YES\r\n");
  const std::string in = sys.dir / "c/db/in";
  write_named(in, "\xc3\x84RGER.ZIP", "payload");                   // ÄRGER.ZIP
  const std::string found = "Area FILES\r\nFile \x8eRGER.ZIP\r\n";  // Ä in CP437
  const std::string other = "Area FILES\r\nFile \x99RGER.ZIP\r\n";  // Ö: not there
  test::write_file(in + "/A.TIC", found);
  test::write_file(in + "/B.TIC", other);
  std::string err;
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKCHK"}, sys.env, nullptr, &err), 2);
  EXPECT_EQ(test::read_file(in + "/A.TIC"), found);
  EXPECT_EQ(test::read_file(in + "/B.TIC"), other);
  EXPECT_NE(sys.log().find("Not found: C:\\DB\\IN\\\\x99RGER.ZIP"), std::string::npos) << sys.log();
  EXPECT_NE(err.find("\\x99RGER.ZIP"), std::string::npos) << err;

  // In a code page where those bytes are no name (UTF-8), the name is refused: nothing deleted.
  std::map<std::string, std::string> utf8 = sys.env;
  utf8["PELMORA_CODEPAGE"] = "65001";
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKCHK"}, utf8), 2);
  EXPECT_EQ(test::read_file(in + "/A.TIC"), found);
  EXPECT_EQ(test::read_file(in + "/B.TIC"), other);

  // A name holding a character Windows refuses: refused, never a directory that cannot be
  // listed.
  for (const char* name : {"A<B.ZIP", "A>B.ZIP", "A\"B.ZIP", "A|B.ZIP", "A?B.ZIP"}) {
    SCOPED_TRACE(name);
    test::write_file(in + "/C.TIC", std::string("Area FILES\r\nFile ") + name + "\r\n");
    test::run_pelmora(sys.dir.path(), {"TICKCHK"}, sys.env);
    EXPECT_EQ(sys.log().find("Cannot list"), std::string::npos) << sys.log();
    EXPECT_NE(sys.log().find(std::string("File name refused, counted as missing : ") + name),
              std::string::npos);
  }

  // TICKFIX: a netmail whose file has a name outside ASCII that is not there stays.
  const std::string msg = netmail("Hatch TICK", "C:\\DB\\IN\\\x99RGER.ZIP C:\\DB\\IN\\B.TIC", "");
  test::write_file(sys.dir / "c/db/netmail/1.MSG", msg);
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKFIX"}, sys.env), 2);
  EXPECT_EQ(test::read_file(sys.dir / "c/db/netmail/1.MSG"), msg);
  EXPECT_EQ(test::read_file(in + "/B.TIC"), other);
  // One whose file is there under its own spelling is left alone as present.
  const std::string here = netmail("Hatch TICK", "C:\\DB\\IN\\\x8eRGER.ZIP C:\\DB\\IN\\A.TIC", "");
  test::write_file(sys.dir / "c/db/netmail/1.MSG", here);
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKFIX"}, sys.env), 0);
  EXPECT_EQ(test::read_file(sys.dir / "c/db/netmail/1.MSG"), here);
}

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

// When the mailer cannot be told to rescan, no netmail changes, and the log says so: no "Found
// alternative" for a subject that stays, and a summary that counts nothing as replaced.
TEST(TickRun, TickFixWithoutRescanSaysWhatItLeft) {
  TickSystem sys("");
  test::make_dirs(sys.dir / "c/db/RESCAN.NOW");  // a directory where the flag should go
  test::write_file(sys.dir / "c/db/in/AP200111.RAR", "payload");
  const std::string msg =
      netmail("Hatch TICK", "C:\\DB\\IN\\AP200111.ZIP C:\\DB\\TICKS\\AP200111.TIC", "");
  test::write_file(sys.dir / "c/db/netmail/100.MSG", msg);
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKFIX"}, sys.env), 2);
  EXPECT_EQ(test::read_file(sys.dir / "c/db/netmail/100.MSG"), msg);
  const std::vector<std::string> lines = log_texts(sys.log());
  auto has = [&](const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  };
  EXPECT_FALSE(has("Found alternative : C:\\DB\\IN\\AP200111.RAR")) << sys.log();
  EXPECT_TRUE(has("  -> left: the rescan flag cannot be written")) << sys.log();
  EXPECT_TRUE(
      has("TICKFIX: 1 netmails (0 changed, 0 deleted, 1 skipped); 0 files: 0 present, 0 "
          "replaced, 0 missing"))
      << sys.log();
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
  // A TIC whose file is there is only read: the same file stays, not a copy of it.
  test::write_file(sys.dir / "c/db/in/FINE.TIC", "Area FILES\r\nFile AP200111.RAR\r\n");
  struct stat fine_before;
  ASSERT_EQ(::stat((sys.dir / "c/db/in/FINE.TIC").c_str(), &fine_before), 0);
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKCHK"}, sys.env), 0);
  struct stat fine_after;
  ASSERT_EQ(::stat((sys.dir / "c/db/in/FINE.TIC").c_str(), &fine_after), 0);
  EXPECT_EQ(fine_after.st_ino, fine_before.st_ino);
  ASSERT_EQ(::unlink((sys.dir / "c/db/in/FINE.TIC").c_str()), 0);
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
  const std::string before = std::string(65536 - 4, 'a') + "\r";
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

// A TIC as file processors write it; `file_lines` stands where the "File" group goes, `sums`
// after the description. Line ends as given, a final ^Z when asked.
std::string real_tic(const std::string& file_lines, const std::string& sums, const char* eol,
                     bool ctrl_z) {
  std::string t;
  for (const char* l : {"Area PELMORA", "Areadesc Pelmora test files", "Origin 2:280/5555",
                        "From 2:280/5555", "To Sysop, 1:100/201"}) {
    t += std::string(l) + eol;
  }
  t += file_lines;
  for (const std::string& l :
       {std::string("Date 1700000000"), std::string("Desc A test archive"),
        std::string("Ldesc Longer description,"), std::string("Ldesc on two lines"),
        std::string("Magic TEST"), std::string("Replaces OLD*.ZIP")}) {
    t += l + eol;
  }
  t += sums;
  for (const char* l :
       {"Created by Htick 1.9", "Path 2:280/5555 1700000000 Tue Nov 14 22:13:20 2023 UTC",
        "Seenby 2:280/5555", "Seenby 1:100/201", "Pw SECRET"}) {
    t += std::string(l) + eol;
  }
  if (ctrl_z) t += "\x1a";
  return t;
}

uint32_t crc_of(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

TEST(TickRun, TickChkSaysWhatItDidAndChecksSizeAndCrc) {
  TickSystem sys("KILLEMPTYTIC NO\r\n");
  const std::string in = sys.dir / "c/db/in/";
  const std::string dos_in = "C:\\DB\\IN\\";
  const std::string check = "123456789";  // the standard check text of CRC-32: CBF43926
  const std::string other = "123456780";
  struct Case {
    const char* tic;
    std::string file_lines;             // "File" and "Lfile"/"Fullname" lines
    std::string sums;                   // "Size" and "Crc" lines
    std::vector<std::string> expected;  // after "File : ...", in order
  };
  auto file = [](const std::string& name) { return "File " + name + "\r\nLfile " + name + "\r\n"; };
  auto sums = [](const std::string& size, const std::string& crc) {
    std::string s;
    if (!size.empty()) s += "Size " + size + "\r\n";
    if (!crc.empty()) s += "Crc " + crc + "\r\n";
    return s;
  };
  test::write_file(in + "GOOD.ZIP", check);
  test::write_file(in + "BADCRC.ZIP", other);
  test::write_file(in + "SHORT.ZIP", std::string(900, 's'));
  test::write_file(in + "REPACK.RAR", other);
  for (const char* f : {"NOTHEX.ZIP", "LONG.ZIP", "TWICE.ZIP", "NEG.ZIP", "HUGE.ZIP"})
    test::write_file(in + f, check);
  // A sparse file of more than 4 GB: its size is checked without reading it.
  {
    std::FILE* f = std::fopen((in + "SPARSE.ZIP").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(fileno(f), (int64_t{1} << 32) + 1), 0);
    std::fclose(f);
  }
  const std::string at = " (TIC " + dos_in;
  const std::vector<Case> cases = {
      {"GOOD.TIC",
       file("GOOD.ZIP") + "Fullname good.zip\r\n",
       sums("9", "cbf43926"),
       {"  -> present"}},
      {"BADCRC.TIC",
       file("BADCRC.ZIP"),
       sums("9", "CBF43926"),
       {"  -> present", "  -> Crc mismatch: " + dos_in + "BADCRC.ZIP" + at +
                            "BADCRC.TIC): TIC says CBF43926, file has " + hex8(crc_of(other))}},
      {"SHORT.TIC",
       file("SHORT.ZIP"),
       sums("1000", "1A2B3C4D"),
       {"  -> present", "  -> Size mismatch: " + dos_in + "SHORT.ZIP" + at +
                            "SHORT.TIC): TIC says 1000, file has 900"}},
      {"REPACK.TIC", file("REPACK.ZIP"), sums("9", "CBF43926"), {"  -> replaced by REPACK.RAR"}},
      {"GONE.TIC", file("GONE.ZIP"), sums("9", ""), {"  -> missing"}},
      {"UNSAFE.TIC",
       file("..\\GOOD.ZIP"),
       "",
       {"  -> refused (unsafe name)", "File name refused, counted as missing : ..\\GOOD.ZIP"}},
      {"NOTHEX.TIC",
       file("NOTHEX.ZIP"),
       sums("", "XYZ"),
       {"  -> present", "  -> Crc not checked: " + dos_in + "NOTHEX.ZIP" + at +
                            "NOTHEX.TIC): not hexadecimal: XYZ"}},
      {"LONG.TIC",
       file("LONG.ZIP"),
       sums("9", "0CBF43926"),
       {"  -> present", "  -> Crc not checked: " + dos_in + "LONG.ZIP" + at +
                            "LONG.TIC): longer than 8 digits: 0CBF43926"}},
      {"TWICE.TIC",
       file("TWICE.ZIP"),
       sums("9", "CBF43926") + "Crc 12345678\r\n",
       {"  -> present",
        "  -> Crc not checked: " + dos_in + "TWICE.ZIP" + at + "TWICE.TIC): given twice"}},
      {"NEG.TIC",
       file("NEG.ZIP"),
       sums("-9", "CBF43926"),
       {"  -> present",
        "  -> Size not checked: " + dos_in + "NEG.ZIP" + at + "NEG.TIC): negative: -9"}},
      {"HUGE.TIC",
       file("HUGE.ZIP"),
       sums("4294967296", ""),
       {"  -> present", "  -> Size not checked: " + dos_in + "HUGE.ZIP" + at +
                            "HUGE.TIC): larger than 4 GB: 4294967296"}},
      {"SPARSE.TIC",
       file("SPARSE.ZIP"),
       sums("1000", "CBF43926"),
       {"  -> present", "  -> Size mismatch: " + dos_in + "SPARSE.ZIP" + at +
                            "SPARSE.TIC): TIC says 1000, file has 4294967297"}},
  };
  std::map<std::string, std::string> before;
  bool lf = false;
  for (const Case& c : cases) {
    std::string text = real_tic(c.file_lines, c.sums, "\r\n", lf);
    if (lf) {  // every other TIC with LF line ends
      std::string t;
      for (char ch : text)
        if (ch != '\r') t += ch;
      text = t;
    }
    lf = !lf;
    before[c.tic] = text;
    test::write_file(in + c.tic, text);
  }
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKCHK"}, sys.env), 0);

  const std::string log = sys.log();
  const std::vector<std::string> lines = log_texts(log);
  for (const Case& c : cases) {
    // The lines of each TIC, whole lines of the log in this order.
    auto it = std::find(lines.begin(), lines.end(), "TIC  : " + dos_in + c.tic + "      ");
    ASSERT_NE(it, lines.end()) << c.tic;
    ASSERT_LT(it + 1 + c.expected.size(), lines.end()) << c.tic;
    EXPECT_TRUE(it[1].starts_with("File : " + dos_in)) << c.tic;
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(it[2 + i], c.expected[i]) << c.tic;
  }
  EXPECT_NE(log.find("TICKCHK: 12 TICs (0 deleted, 0 skipped); 12 files: 9 present, 1 replaced, 2 "
                     "missing, 3 damaged\r\n"),
            std::string::npos);
  // What TICKCHK does to a TIC stays as it was: only the repacked one changes.
  for (const Case& c : cases) {
    std::string want = before[c.tic];
    if (std::string(c.tic) == "REPACK.TIC") {
      const size_t f = want.find("File REPACK.ZIP");
      want.replace(f, want.find('\n', f) + 1 - f, "File REPACK.RAR\r\n");
    }
    EXPECT_EQ(test::read_file(in + c.tic), want) << c.tic;
  }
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

// A TIC tool that cannot do part of its work ends with code 2 and one line naming the file and
// why: on standard error (after the rest of the work is done) and, in its place, in the log.
TEST(TickRun, AFailureSaysWhyOnStandardErrorAndInTheLog) {
  struct Case {
    const char* name;
    const char* function;
    std::function<void(const std::string& db)> setup;
    std::string line;
    std::string done;  // a file that shows the rest of the work was done, with its text
    std::string done_text;
  };
  const std::string tick_subject = "C:\\DB\\IN\\F.ZIP C:\\DB\\TICKS\\F.TIC";
  const std::vector<Case> cases = {
      {"read-only netmail", "TICKFIX",
       [&](const std::string& db) {
         test::write_file(db + "in/F.RAR", "payload");
         test::write_file(db + "netmail/1.MSG", netmail("TICK", "C:\\DB\\IN\\GONE.ZIP", ""));
         ::chmod((db + "netmail/1.MSG").c_str(), 0444);
         test::write_file(db + "netmail/2.MSG", netmail("TICK", tick_subject, ""));
       },
       "Cannot open C:\\DB\\NETMAIL\\1.MSG for update: Permission denied", "RESCAN.NOW", "*"},
      {"read-only TIC", "TICKCHK",
       [](const std::string& db) {
         test::write_file(db + "in/A.RAR", "payload");
         test::write_file(db + "in/A.TIC", "File A.ZIP\r\n");
         ::chmod((db + "in/A.TIC").c_str(), 0444);
         test::write_file(db + "in/B.TIC", "File A.ZIP\r\n");
       },
       "Cannot open C:\\DB\\IN\\A.TIC for update: Permission denied", "in/B.TIC", "File A.RAR\r\n"},
      {"rescan file that cannot be written", "TICKFIX",
       [&](const std::string& db) {
         test::write_file(db + "in/F.RAR", "payload");
         test::write_file(db + "netmail/2.MSG", netmail("TICK", tick_subject, ""));
         test::make_dirs(db + "RESCAN.NOW");  // a directory where the file should be
       },
       "Cannot write C:\\DB\\RESCAN.NOW: Is a directory (the mailer is not told to rescan the "
       "netmail)",
       // Without the signal no netmail is changed: a change the mailer is not told of would
       // leave the file unsent.
       "netmail/2.MSG", netmail("TICK", tick_subject, "")},
  };
  // A TIC whose new text cannot be written beside it: only where permissions bind (not root).
  std::vector<Case> all = cases;
  if (::geteuid() != 0) {
    all.push_back({"inbound that cannot take a new file", "TICKCHK",
                   [](const std::string& db) {
                     test::write_file(db + "in/A.RAR", "payload");
                     test::write_file(db + "in/A.TIC", "File A.ZIP\r\n");
                     ::chmod((db + "in").c_str(), 0555);
                   },
                   "Cannot write a new C:\\DB\\IN\\A.TIC: Permission denied", "in/A.TIC",
                   "File A.ZIP\r\n"});
  }
  for (const Case& c : all) {
    TickSystem sys("KILLNOFOUND NO\r\n");
    const std::string db = sys.dir / "c/db/";
    c.setup(db);
    std::string err;
    EXPECT_EQ(test::run_pelmora(sys.dir.path(), {c.function}, sys.env, nullptr, &err), 2) << c.name;
    ::chmod((db + "in").c_str(), 0755);
    EXPECT_EQ(err, "pelmora: " + c.line + "\n") << c.name;
    const std::vector<std::string> lines = log_texts(sys.log());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << c.name;
    if (!c.done.empty()) {
      EXPECT_EQ(test::read_file(db + c.done), c.done_text) << c.name;
    }
  }
}

// Runs pelmora under strace with a system call failing as given (`inject`: an strace inject
// expression) for the calls that touch `path`; false when strace cannot run here.
bool strace_available() {
  static const bool ok =
      test::run_program("/usr/bin/strace", "/", {"-o", "/dev/null", "/bin/true"}) == 0;
  return ok;
}
int run_failing(const std::string& dir, const std::string& path, const std::string& syscall,
                const std::string& inject, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, std::string* err) {
  std::vector<std::string> a = {"-f",       "-qq",
                                "-o",       "/dev/null",
                                "-P",       path,
                                "-e",       "trace=" + syscall,
                                "-e",       "inject=" + syscall + ":" + inject,
                                PELMORA_BIN};
  a.insert(a.end(), args.begin(), args.end());
  return test::run_program("/usr/bin/strace", dir, a, test::under_strace(env), nullptr, err);
}

// A directory that cannot be listed is never empty and never makes a file missing: TICKFIX
// keeps the netmail and its TIC (KILLNOFOUND on), TICKCHK keeps the TIC (KILLEMPTYTIC on); the
// line "Cannot list DIR: REASON" names the directory as the configuration does, the rest goes on,
// and the run ends with code 2.
TEST(TickRun, AFailedSearchIsNeverAMissingFile) {
  if (!strace_available()) GTEST_SKIP() << "strace cannot run here";
  const std::string eio = "Input/output error";
  struct Case {
    const char* name;
    const char* function;
    const char* path;  // what fails: the system call on this path (under c/db/), every time
    const char* syscall;
    std::vector<std::string> kept;  // files that stay as they were
    bool other_done;                // the netmail whose file lies elsewhere is repaired
  };
  const std::string subject = "C:\\DB\\IN\\GONE.ZIP C:\\DB\\TICKS\\GONE.TIC";
  const std::string line = "Cannot list C:\\DB\\IN\\: " + eio;
  const std::vector<Case> cases = {
      // Every read of the inbound directory fails: the attach lookup cannot tell.
      {"TICKFIX, inbound unreadable",
       "TICKFIX",
       "in",
       "getdents64",
       {"netmail/1.MSG", "ticks/GONE.TIC"},
       true},
      // TICKCHK's listing of the TICs fails.
      {"TICKCHK, listing fails",
       "TICKCHK",
       "in",
       "getdents64",
       {"in/GONE.TIC", "in/AP.TIC"},
       false},
      // The listing works, the lookup of the missing name does not.
      {"TICKCHK, lookup fails", "TICKCHK", "in/GONE.ZIP", "newfstatat", {"in/GONE.TIC"}, false},
  };
  for (const Case& c : cases) {
    TickSystem sys("KILLNOFOUND YES\r\nKILLEMPTYTIC YES\r\n");
    const std::string db = sys.dir / "c/db/";
    test::write_file(db + "ticks/GONE.TIC", "tic");
    test::write_file(db + "in/GONE.TIC", "File GONE.ZIP\r\n");
    test::write_file(db + "in/AP.TIC", "File AP.ZIP\r\n");
    test::write_file(db + "in/ap.zip", "payload");  // found only through a listing
    test::write_file(db + "netmail/1.MSG", netmail("Hatch TICK", subject, ""));
    // A netmail whose file lies elsewhere is still worked on.
    test::make_dirs(db + "files");
    test::write_file(db + "files/X.RAR", "payload");
    test::write_file(db + "netmail/2.MSG", netmail("Hatch TICK", "C:\\DB\\FILES\\X.ZIP", ""));
    std::map<std::string, std::string> before;
    for (const std::string& f : c.kept) before[f] = test::read_file(db + f);
    std::string err;
    EXPECT_EQ(run_failing(sys.dir.path(), db + c.path, c.syscall, "error=EIO", {c.function},
                          sys.env, &err),
              2)
        << c.name;
    EXPECT_EQ(err, "pelmora: " + line + "\n") << c.name;
    const std::vector<std::string> lines = log_texts(sys.log());
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << c.name;
    for (const std::string& f : c.kept)
      EXPECT_EQ(test::read_file(db + f), before[f]) << c.name << f;
    if (c.other_done) {
      EXPECT_STREQ(test::read_file(db + "netmail/2.MSG").c_str() + 72, "C:\\DB\\FILES\\X.RAR")
          << c.name;
    }
  }
}

// Lines are read whole: a "File " line of any length names its whole file, wherever an 80-byte
// cut would fall (right after the '.' at 86 and 166 bytes), and no piece of it is a line. Names
// longer than a file name can be on disk are missing.
TEST(TickRun, TickChkReadsLongLinesWhole) {
  TickSystem sys("KILLEMPTYTIC YES\r\n");
  const std::string in = sys.dir / "c/db/in/";
  constexpr size_t kMaxName = 255;
  struct Tic {
    std::string name, text, want;  // want "" : deleted
  };
  std::vector<Tic> tics;
  for (size_t len = 79; len <= 300; ++len) {
    const std::string stem(len - 5 - 4 - 2, 'C');
    const std::string body = "Desc " + std::string(len - 7, 'd') + "File X\r\n";
    auto tic = [&](const std::string& kind, const std::string& s) {
      return "Area LONG\r\nFile " + s + "\r\n" + body + "Path " + kind + "\r\n";
    };
    const std::string n = std::to_string(len);
    const std::string here = stem.substr(0, stem.size() - n.size()) + n;  // unique per length
    const std::string repacked = "R" + here.substr(1);
    const std::string gone = "G" + here.substr(1);
    // A decoy that a piece of the name would find.
    if (here.size() + 4 <= kMaxName) {
      test::write_file(in + here + ".ZIP", "payload");
      tics.push_back({"H" + n + ".TIC", tic("here", here + ".ZIP"), tic("here", here + ".ZIP")});
      test::write_file(in + repacked + ".RAR", "payload");
      tics.push_back({"R" + n + ".TIC", tic("repacked", repacked + ".ZIP"),
                      tic("repacked", repacked + ".RAR")});
    }
    test::write_file(in + gone.substr(0, 60) + ".ARJ", "decoy");
    tics.push_back({"G" + n + ".TIC", tic("gone", gone + ".ZIP"), ""});
  }
  for (const Tic& t : tics) test::write_file(in + t.name, t.text);
  // A directory changed a moment ago is listed again on every lookup; an hour old, once.
  test::set_mtime(in, ::time(nullptr) - 3600);
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKCHK"}, sys.env), 0);
  for (const Tic& t : tics) {
    if (t.want.empty()) {
      EXPECT_FALSE(test::exists(in + t.name)) << t.name;
    } else {
      EXPECT_EQ(test::read_file(in + t.name), t.want) << t.name;
    }
  }
}

// Only the ^AFLAGS kludge at the start of the text or after a CR is the flags line; FLAGS
// anywhere else is text, and the message gets a flags line of its own.
TEST(TickRun, TickFixFlagsOnlyTheFlagsKludge) {
  TickSystem sys("TICKDIRECT YES\r\n");
  const std::string db = sys.dir / "c/db/";
  test::write_file(db + "in/F.ZIP", "payload");
  const std::string subject = "C:\\DB\\IN\\F.ZIP C:\\DB\\TICKS\\F.TIC";
  const std::string added = "\001FLAGS DIR\r";
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"Body mentions FLAGS here\r", added + "Body mentions FLAGS here\r"},
      {"\001TID: FLAGSCAN 1.0\rText\r", added + "\001TID: FLAGSCAN 1.0\rText\r"},
      {"\001FLAGSCAN 1.0\r", added + "\001FLAGSCAN 1.0\r"},
      {"FLAGS IMM\r", added + "FLAGS IMM\r"},
      {"x\001FLAGS IMM\r", added + "x\001FLAGS IMM\r"},
      {"\001FLAGS IMM\rText\r", "\001FLAGS IMM DIR\rText\r"},
      {"\001MSGID: 1:2/3 4\r\001FLAGS CRA\rText FLAGS\r",
       "\001MSGID: 1:2/3 4\r\001FLAGS CRA DIR\rText FLAGS\r"},
      {"\001FLAGS\rText\r", "\001FLAGS DIR\rText\r"},
      {"\001FLAGS DIR\rText\r", "\001FLAGS DIR\rText\r"},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    test::write_file(db + "netmail/" + std::to_string(i + 1) + ".MSG",
                     netmail("TICK", subject, cases[i].text));
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKFIX"}, sys.env), 0);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(test::read_file(db + "netmail/" + std::to_string(i + 1) + ".MSG"),
              netmail("TICK", subject, cases[i].want))
        << cases[i].text;
}

// A subject whose file name is a pattern is never replaced by whatever the pattern finds, and
// never deleted for finding nothing.
TEST(TickRun, TickFixNeverReplacesAWildcardAttach) {
  TickSystem sys("KILLNOFOUND YES\r\nTICKDIRECT YES\r\n");
  const std::string db = sys.dir / "c/db/";
  test::make_dirs(db + "files");
  test::write_file(db + "files/SECRET.ZIP", "secret");
  test::write_file(db + "files/GONEX.ARJ", "other");
  test::write_file(db + "ticks/W.TIC", "tic");
  const std::vector<std::string> subjects = {"C:\\DB\\FILES\\*.ZIP C:\\DB\\TICKS\\W.TIC",
                                             "C:\\DB\\FILES\\GONE?.ZIP C:\\DB\\TICKS\\W.TIC",
                                             "C:\\DB\\FILES\\GONE*.* C:\\DB\\TICKS\\W.TIC",
                                             "C:\\DB\\FILES\\*",
                                             "C:\\DB\\F?LES\\SECRET.ZIP C:\\DB\\TICKS\\W.TIC",
                                             "*.ZIP C:\\DB\\TICKS\\W.TIC",
                                             "C:\\DB\\FILES\\NONE*.ZIP C:\\DB\\TICKS\\W.TIC"};
  for (size_t i = 0; i < subjects.size(); ++i)
    test::write_file(db + "netmail/" + std::to_string(i + 1) + ".MSG",
                     netmail("TICK", subjects[i], "Text\r"));
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKFIX"}, sys.env), 0);
  for (size_t i = 0; i < subjects.size(); ++i)
    EXPECT_EQ(test::read_file(db + "netmail/" + std::to_string(i + 1) + ".MSG"),
              netmail("TICK", subjects[i], "Text\r"))
        << subjects[i];
  EXPECT_EQ(test::read_file(db + "ticks/W.TIC"), "tic");
  EXPECT_FALSE(test::exists(db + "RESCAN.NOW"));
  const std::vector<std::string> lines = log_texts(sys.log());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "  -> skipped: wildcard in the attach name"),
            static_cast<long>(subjects.size()));
}

// A netmail that is a symbolic link is never opened: the file it points to stays as it was, the
// link stays, and the run ends with code 2.
TEST(TickRun, TickFixLeavesALinkedNetmail) {
  TickSystem sys("KILLNOFOUND YES\r\nTICKDIRECT YES\r\n");
  const std::string db = sys.dir / "c/db/";
  test::write_file(db + "in/F.RAR", "payload");
  const std::string outside = netmail("TICK", "C:\\DB\\IN\\F.ZIP", "Text\r");
  test::write_file(sys.dir / "OUTSIDE.MSG", outside);
  ASSERT_EQ(::symlink((sys.dir / "OUTSIDE.MSG").c_str(), (db + "netmail/5.MSG").c_str()), 0);
  test::write_file(db + "netmail/6.MSG", outside);
  std::string err;
  EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKFIX"}, sys.env, nullptr, &err), 2);
  const std::string line = "Left C:\\DB\\NETMAIL\\5.MSG alone: a symbolic link is not a netmail";
  EXPECT_EQ(err, "pelmora: " + line + "\n");
  EXPECT_NE(sys.log().find(line + "\r\n"), std::string::npos);
  EXPECT_EQ(test::read_file(sys.dir / "OUTSIDE.MSG"), outside);
  struct stat st;
  ASSERT_EQ(::lstat((db + "netmail/5.MSG").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The other netmail is repaired.
  EXPECT_STREQ(test::read_file(db + "netmail/6.MSG").c_str() + 72, "C:\\DB\\IN\\F.RAR");
}

// TICKCHK /U (or -U, on the command line or a command-file line) gives a TIC whose file was
// replaced the replacement's Size and Crc. Without it they stay, and the next run reports the
// file as damaged: on standard error too, with exit 0.
TEST(TickRun, TickChkUpdatesSizeAndCrcOnRequest) {
  const std::string payload = "123456789";  // CRC-32 CBF43926
  const std::string tic_text =
      "Area FILES\r\nFile REPACK.ZIP\r\nDesc x\r\nSize 1000\r\ncrc\t1a2b3c4d\r\nPath 1:2/3\r\n\x1a";
  const std::string updated =
      "Area FILES\r\nFile REPACK.RAR\r\nDesc x\r\nSize 9\r\ncrc\tCBF43926\r\nPath 1:2/3\r\n\x1a";
  const std::string kept =
      "Area FILES\r\nFile REPACK.RAR\r\nDesc x\r\nSize 1000\r\ncrc\t1a2b3c4d\r\nPath 1:2/3\r\n\x1a";
  struct Case {
    std::vector<std::string> args;
    std::string command_file;  // "" : none
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"TICKCHK", "/U"}, "", updated},
      {{"tickchk", "-u"}, "", updated},
      {{"@RUN.CMD"}, "% nightly\r\nTICKCHK /U\r\n", updated},
      {{"@RUN.CMD"}, "tickchk -u\r\n", updated},
      {{"TICKCHK"}, "", kept},
      {{"@RUN.CMD"}, "TICKCHK\r\n", kept},
  };
  for (const Case& c : cases) {
    TickSystem sys("KILLEMPTYTIC NO\r\n");
    const std::string in = sys.dir / "c/db/in/";
    test::write_file(in + "REPACK.RAR", payload);
    test::write_file(in + "REPACK.TIC", tic_text);
    if (!c.command_file.empty()) test::write_file(sys.dir / "RUN.CMD", c.command_file);
    std::string err;
    EXPECT_EQ(test::run_pelmora(sys.dir.path(), c.args, sys.env, nullptr, &err), 0) << c.args[0];
    EXPECT_EQ(err, "") << c.args[0];
    EXPECT_EQ(test::read_file(in + "REPACK.TIC"), c.want) << c.args[0];
    const std::string log = sys.log();
    EXPECT_NE(log.find(c.want == updated ? "  -> replaced by REPACK.RAR (Size and Crc updated)\r\n"
                                         : "  -> replaced by REPACK.RAR\r\n"),
              std::string::npos)
        << c.args[0];
    // The next run: an updated TIC matches its file; a kept one is reported as damaged.
    EXPECT_EQ(test::run_pelmora(sys.dir.path(), {"TICKCHK"}, sys.env, nullptr, &err), 0);
    const std::string mismatch =
        "Size mismatch: C:\\DB\\IN\\REPACK.RAR (TIC C:\\DB\\IN\\REPACK.TIC): TIC says 1000, file "
        "has 9";
    EXPECT_EQ(err, c.want == updated ? "" : "pelmora: " + mismatch + "\n") << c.args[0];
  }
}

// A netmail or a TIC that another program holds write-locked (it may still be writing it) is
// left: a line, and code 2. A read lock is in nobody's way (on Linux: on Windows a read lock keeps
// every process from writing the range, so that case is Linux's alone).
TEST(TickRun, ALockedNetmailOrTicIsLeft) {
  struct Case {
    test::LockHolder::Kind kind;
    int64_t start, len;
    bool left;
  };
  const Case cases[] = {
      {test::LockHolder::flock_exclusive, 0, 0, true}, {test::LockHolder::posix_write, 0, 0, true},
      {test::LockHolder::posix_write, 0, 190, true},  // the netmail's header
      {test::LockHolder::posix_write, 200, 1, true},  // one byte of the text
      {test::LockHolder::posix_read, 0, 0, false},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    if (c.kind == test::LockHolder::posix_read) continue;
#endif
    TickSystem sys("KILLNOFOUND YES\r\nKILLEMPTYTIC YES\r\n");
    const std::string db = sys.dir / "c/db/";
    test::write_file(db + "in/AP.RAR", "payload");
    const std::string msg = netmail("TICK", "C:\\DB\\IN\\AP.ZIP", "Text\r");
    const std::string tic = "Area A\r\nFile AP.ZIP\r\nDesc a file of some length\r\n";
    test::write_file(db + "netmail/1.MSG", msg);
    test::write_file(db + "in/AP.TIC", tic);
    for (const auto& [function, file, line] :
         {std::tuple<const char*, std::string, std::string>{
              "TICKFIX", "netmail/1.MSG",
              "Left C:\\DB\\NETMAIL\\1.MSG alone: another program holds it locked"},
          {"TICKCHK", "in/AP.TIC",
           "Left C:\\DB\\IN\\AP.TIC alone: another program holds it locked"}}) {
      const std::string before = test::read_file(db + file);
      std::string err;
      int rc;
      {
        test::LockHolder holder(db + file, c.kind, c.start, c.len);
        ASSERT_TRUE(holder.held());
        rc = test::run_pelmora(sys.dir.path(), {function}, sys.env, nullptr, &err);
      }
      if (c.left) {
        EXPECT_EQ(rc, 2) << function << c.kind;
        EXPECT_EQ(err, "pelmora: " + line + "\n") << function << c.kind;
        EXPECT_EQ(test::read_file(db + file), before) << function << c.kind;
      } else {
        EXPECT_EQ(rc, 0) << function << c.kind << err;
        EXPECT_NE(test::read_file(db + file), before) << function << c.kind;
      }
    }
  }
}

// A TIC, a netmail or a payload that is still arriving is left for the next run (a line), and
// handled whole once its writer is done: the writer stamps its file with a clock an hour ahead,
// which decides nothing.
TEST(TickRun, WhatIsStillArrivingIsLeftForTheNextRun) {
  struct Case {
    const char* name;
    const char* cfg;
    std::vector<std::string> args;
    std::string growing;  // under c/db/
    std::string start;    // its text before the writer appends lines
    std::string line;     // what the writer appends, again and again
    std::string waits;    // the level-2 line of the first run
  };
  const std::string subject = "C:\\DB\\IN\\AP.ZIP C:\\DB\\IN\\AP.TIC";
  const Case cases[] = {
      {"TIC",
       "KILLEMPTYTIC YES\r\n",
       {"TICKCHK"},
       "in/AP.TIC",
       "Area FILES\r\nFile AP.ZIP\r\n",
       "Seenby 1:2/3\r\n",
       "  -> still arriving"},
      {"payload with /U",
       "KILLEMPTYTIC YES\r\n",
       {"TICKCHK", "/U"},
       "in/AP.RAR",
       "",
       "payload\r\n",
       "  -> replaced by AP.RAR, which is still arriving: the TIC waits"},
      {"payload a netmail is to name",
       "KILLNOFOUND YES\r\n",
       {"TICKFIX"},
       "in/AP.RAR",
       "",
       "payload\r\n",
       "  -> C:\\DB\\IN\\AP.RAR is still arriving: the netmail waits"},
      {"netmail",
       "KILLNOFOUND YES\r\nTICKDIRECT YES\r\n",
       {"TICKFIX"},
       "netmail/1.MSG",
       netmail("Hatch TICK", subject, "\001FLAGS IMM\r"),
       "Seenby\r",
       "  -> still arriving"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TickSystem sys(c.cfg);
    sys.env["PELMORA_SETTLE"] = "1";
    const std::string db = sys.dir / "c/db/";
    const std::string tic = "Area FILES\r\nFile AP.ZIP\r\nSize 1\r\nCrc 00000000\r\n";
    if (c.growing != "in/AP.TIC") test::write_file(db + "in/AP.TIC", tic);
    if (c.growing != "in/AP.RAR") test::write_file(db + "in/AP.RAR", "payload");
    const bool payload_of_netmail = c.args[0] == "TICKFIX" && c.growing == "in/AP.RAR";
    if (payload_of_netmail) {
      test::write_file(db + "netmail/1.MSG", netmail("Hatch TICK", subject, "\001FLAGS IMM\r"));
    }
    test::write_file(db + c.growing, c.start);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      while (!stop) {
        {
          std::ofstream out(db + c.growing, std::ios::app | std::ios::binary);
          out << c.line;
        }
        const int64_t now = dos::wall_clock_ns();
        test::set_mtime(db + c.growing, now / 1000000000 + 3600, now % 1000000000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const std::string tic_before = test::read_file(db + "in/AP.TIC");
    const int rc = test::run_pelmora(sys.dir.path(), c.args, sys.env);
    stop = true;
    writer.join();
    EXPECT_EQ(rc, 0);
    const std::string grown = test::read_file(db + c.growing);
    EXPECT_NE(sys.log().find(c.waits), std::string::npos) << sys.log();
    // Nothing was changed: the writer's every line is there, the netmail unflagged.
    EXPECT_EQ(grown.find(c.start), 0u);
    EXPECT_EQ(grown.find("DIR"), std::string::npos);
    if (c.growing == "in/AP.RAR") {
      EXPECT_EQ(test::read_file(db + "in/AP.TIC"), tic_before);
    }
    if (payload_of_netmail) {
      EXPECT_NE(test::read_file(db + "netmail/1.MSG").find("AP.ZIP"), std::string::npos);
    }
    EXPECT_EQ(listing(db + "in").find(".pelmora-"), std::string::npos);

    // The writer is done: the next run handles it whole. The replacement a growing netmail is to
    // name is first looked at by the run that finds the netmail settled, and taken a run later.
    EXPECT_EQ(test::run_pelmora(sys.dir.path(), c.args, sys.env), 0);
    if (c.growing == "netmail/1.MSG") {
      EXPECT_NE(sys.log().find("  -> C:\\DB\\IN\\AP.RAR is still arriving: the netmail waits"),
                std::string::npos);
      EXPECT_EQ(test::run_pelmora(sys.dir.path(), c.args, sys.env), 0);
    }
    if (c.growing == "in/AP.TIC") {
      EXPECT_EQ(test::read_file(db + "in/AP.TIC"),
                "Area FILES\r\nFile AP.RAR\r\n" + grown.substr(c.start.size()));
    } else if (payload_of_netmail) {
      EXPECT_NE(test::read_file(db + "netmail/1.MSG").find("C:\\DB\\IN\\AP.RAR"), std::string::npos)
          << sys.log();
    } else if (c.growing == "in/AP.RAR") {
      EXPECT_NE(test::read_file(db + "in/AP.TIC").find("Size " + std::to_string(grown.size())),
                std::string::npos)
          << sys.log();
    } else {
      const std::string m = test::read_file(db + c.growing);
      EXPECT_NE(m.find("\001FLAGS IMM DIR\r"), std::string::npos);
      EXPECT_EQ(m.size(), grown.size() + 4);
    }
  }
}

// KILLEMPTYTIC and KILLNOFOUND delete a TIC (a netmail) whose file is missing only once a run
// first saw it PELMORA_TICWAIT seconds ago and its file is still missing: the file of a TIC that
// came in one mail session may come in the next.
TEST(TickRun, AMissingFileIsWaitedForBeforeItsTicGoes) {
  struct Case {
    const char* name;
    const char* cfg;
    const char* function;
    const char* kept;  // the file that waits, under c/db/
    const char* tic;   // its TIC, under c/db/
    const char* waits;
  };
  const Case cases[] = {
      {"TICKCHK", "KILLEMPTYTIC YES\r\n", "TICKCHK", "in/AP.TIC", "in/AP.TIC",
       "  -> TIC waits for its file: first seen 0s ago, deleted after 1s"},
      {"TICKFIX", "KILLNOFOUND YES\r\n", "TICKFIX", "netmail/1.MSG", "ticks/AP.TIC",
       "  -> waits for its file: first seen 0s ago, deleted after 1s"},
  };
  for (const Case& c : cases) {
    for (const bool arrives : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (arrives ? ", file arrives" : ", file never comes"));
      TickSystem sys(c.cfg);
      sys.env["PELMORA_TICWAIT"] = "1";
      const std::string db = sys.dir / "c/db/";
      test::write_file(db + c.tic, "Area FILES\r\nFile AP.ZIP\r\n");
      test::write_file(db + "netmail/1.MSG",
                       netmail("Hatch TICK", "C:\\DB\\IN\\AP.ZIP C:\\DB\\TICKS\\AP.TIC", ""));
      EXPECT_EQ(test::run_pelmora(sys.dir.path(), {c.function}, sys.env), 0);
      EXPECT_TRUE(test::exists(db + c.kept));
      EXPECT_TRUE(test::exists(db + c.tic));
      EXPECT_NE(sys.log().find(std::string(c.waits) + "\r\n"), std::string::npos) << sys.log();
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      if (arrives) test::write_file(db + "in/AP.ZIP", "payload");
      EXPECT_EQ(test::run_pelmora(sys.dir.path(), {c.function}, sys.env), 0);
      EXPECT_EQ(test::exists(db + c.kept), arrives);
      EXPECT_EQ(test::exists(db + c.tic), arrives);
    }
  }
}

// A sweep removes only dead temporaries: one that a live writer holds (another configuration
// writing into the same directory) stays while it is held, whichever function sweeps, and goes
// once its writer is gone.
TEST(TickRun, ASweepLeavesATemporaryThatIsStillBeingWritten) {
  for (const char* function : {"TICKCHK", "TICKFIX"}) {
    SCOPED_TRACE(function);
    TickSystem sys("");
    const std::string dir =
        sys.dir / (std::string(function) == "TICKCHK" ? "c/db/in/" : "c/db/netmail/");
    test::write_file(sys.dir / "c/db/in/AP.TIC", "Area FILES\r\nFile AP.ZIP\r\n");
    test::write_file(dir + ".pelmora-0badf00d.tmp", "half of a new AREAS.BBS");
    {
      test::LockHolder writer(dir + ".pelmora-0badf00d.tmp", test::LockHolder::flock_exclusive);
      ASSERT_TRUE(writer.held());
      EXPECT_EQ(test::run_pelmora(sys.dir.path(), {function}, sys.env), 0);
      EXPECT_EQ(test::read_file(dir + ".pelmora-0badf00d.tmp"), "half of a new AREAS.BBS");
    }
    EXPECT_EQ(test::run_pelmora(sys.dir.path(), {function}, sys.env), 0);
    EXPECT_FALSE(test::exists(dir + ".pelmora-0badf00d.tmp"));
  }
}

}  // namespace
