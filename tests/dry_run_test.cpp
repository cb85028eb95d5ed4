// pelmora --dry-run: what a run would change, said on standard output, with nothing changed: no
// list, no PELMORA.PRM, no lock file, no log. The runs are traced, and any system call that could
// create, write, rename or delete a file fails the test; a real run afterwards must do what the
// dry run said.

#include "dos/dry_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Every file below `root` with its bytes and modification time.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const auto mtime = e.last_write_time().time_since_epoch().count();
    out[fs::relative(e.path(), root).string()] =
        std::to_string(mtime) + ":" + test::read_file(e.path().string());
  }
  return out;
}

// The system calls of a trace (strace -f) that change a file: an open that may create or write,
// a rename, a removal, a new directory or link, a truncation, and a write to a file other than
// standard output and standard error (strace -y names a file's path; a pipe, such as the one
// the signal handler wakes the run through, is no file).
std::vector<std::string> changing_calls(const std::string& trace) {
  static const std::regex changing(
      R"(\b(rename|renameat|renameat2|unlink|unlinkat|rmdir|mkdir|mkdirat|link|linkat|symlink|symlinkat|truncate|ftruncate|fallocate)\()"
      R"(|\bopen(at)?\(.*O_(CREAT|WRONLY|RDWR|TRUNC|APPEND))"
      R"(|\b(write|pwrite64|writev|pwritev|copy_file_range|sendfile)\((?![12]<)\d+</)");
  std::vector<std::string> out;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, changing)) out.push_back(line);
  }
  return out;
}

class DryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(std::string(PELMORA_SOURCE_DIR) + "/examples/system", dir.path(),
             fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      if (e.path().filename() == ".keep") fs::remove(e.path());
    }
    ASSERT_EQ(
        test::run_program(PELMORA_ADF_BIN, dir.path(),
                          {"build", std::string(PELMORA_SOURCE_DIR) + "/examples/dbridge-adf.txt",
                           "c/db/DBRIDGE.ADF"}),
        0);
  }

  std::map<std::string, std::string> env() const {
    return {{"PELMORA_DRIVE_C", dir / "c"}, {"PELMORA_DRIVE_U", dir / "u"}};
  }

  // A dry run under strace: its exit code, standard output, and the calls that changed a file.
  int dry(const std::vector<std::string>& words, std::string* out,
          std::vector<std::string>* changes) {
    const std::string trace = trace_dir / "trace";
    std::vector<std::string> args{"-f", "-y", "-s", "0", "-o", trace, PELMORA_BIN, "--dry-run"};
    args.insert(args.end(), words.begin(), words.end());
    const int code =
        test::run_program("/usr/bin/strace", dir.path(), args, test::under_strace(env()), out);
    *changes = changing_calls(test::read_file(trace));
    return code;
  }

  test::ScratchDir dir;
  test::ScratchDir trace_dir;  // apart from the system, so the trace is no change of it
};

// Each area tool: the dry run changes no file and makes no changing call, and names what the real
// run then writes or converts.
TEST_F(DryRun, AreaToolsChangeNothingAndTheRunDoesWhatTheySaid) {
  if (!test::can_trace()) GTEST_SKIP() << "strace cannot trace here";
  struct Case {
    const char* function;
    const char* list;  // the list it writes, below the system's root; "" for MAKEPT
    const char* dos_list;
  };
  for (const Case& c :
       {Case{"AREASBBS", "c/db/AREAS.BBS", "C:\\DB\\AREAS.BBS"},
        Case{"CHKAREAS", "c/db/AREAS.CHK", "C:\\DB\\AREAS.CHK"},
        Case{"PURGELST", "c/db/PURGE.LST", "C:\\DB\\PURGE.LST"},
        Case{"ECHOLIST", "c/db/ECHO.LST", "C:\\DB\\ECHO.LST"}, Case{"MAKEPT", "", ""}}) {
    SCOPED_TRACE(c.function);
    const auto before = snapshot(dir.path());
    std::string out;
    std::vector<std::string> changes;
    EXPECT_EQ(dry({c.function}, &out, &changes), 0) << out;
    EXPECT_TRUE(changes.empty()) << changes.front();
    EXPECT_EQ(snapshot(dir.path()), before) << "the dry run changed a file";

    std::string log;
    if (*c.list) {
      const std::regex said(std::string("would write ") +
                            std::regex_replace(c.dos_list, std::regex(R"(\\)"), R"(\\)") +
                            R"( \((\d+) lines, a new file\)\n)");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(out, m, said)) << out;
      EXPECT_EQ(test::run_pelmora(dir.path(), {c.function}, env()), 0);
      const std::string list = test::read_file(dir / c.list);
      size_t lines = 0;
      for (char ch : list) lines += ch == '\n';
      if (!list.empty() && list.back() != '\n') ++lines;
      EXPECT_EQ(std::to_string(lines), m[1].str());
      // Once written, a dry run finds nothing to change.
      EXPECT_EQ(dry({c.function}, &out, &changes), 0);
      EXPECT_NE(out.find("would write " + std::string(c.dos_list) + " (" + m[1].str() +
                         " lines, unchanged)\n"),
                std::string::npos)
          << out;
    } else {
      // MAKEPT: the areas it names are the ones the real run converts.
      const std::regex area(R"(would convert area (\d+) \(([^)]*)\) to passthrough\n)");
      std::vector<std::string> named;
      for (auto it = std::sregex_iterator(out.begin(), out.end(), area);
           it != std::sregex_iterator(); ++it) {
        named.push_back((*it)[1].str() + " " + (*it)[2].str());
      }
      ASSERT_FALSE(named.empty()) << out;
      std::string before_dump, after_dump;
      ASSERT_EQ(test::run_program(PELMORA_ADF_BIN, dir.path(), {"dump", "c/db/DBRIDGE.ADF"}, {},
                                  &before_dump),
                0);
      EXPECT_EQ(test::run_pelmora(dir.path(), {"MAKEPT"}, env()), 0);
      ASSERT_EQ(test::run_program(PELMORA_ADF_BIN, dir.path(), {"dump", "c/db/DBRIDGE.ADF"}, {},
                                  &after_dump),
                0);
      EXPECT_NE(before_dump, after_dump);
      EXPECT_NE(test::read_file(dir / "c/db/PELMORA.LOG")
                    .find(std::to_string(named.size()) + " Echomail area(s) changed to passthru"),
                std::string::npos);
      // Nothing is left to convert.
      EXPECT_EQ(dry({"MAKEPT"}, &out, &changes), 0);
      EXPECT_EQ(out.find("would convert"), std::string::npos) << out;
    }
  }
}

// A command file: its functions in order, and the ones whose steps a dry run does not list are
// named, not run; -n still means --check.
TEST_F(DryRun, CommandFileAndWhatIsNotSimulated) {
  if (!test::can_trace()) GTEST_SKIP() << "strace cannot trace here";
  test::write_file(dir / "NIGHTLY.CMD", "% nightly\nGETMAIL\nAREASBBS\nTICKCHK\n");
  const auto before = snapshot(dir.path());
  std::string out;
  std::vector<std::string> changes;
  EXPECT_EQ(dry({"@NIGHTLY.CMD"}, &out, &changes), 0) << out;
  EXPECT_TRUE(changes.empty()) << changes.front();
  EXPECT_EQ(snapshot(dir.path()), before);
  const size_t get = out.find("would run GETMAIL (a dry run does not list its steps");
  const size_t areas = out.find("would write C:\\DB\\AREAS.BBS (");
  const size_t tick = out.find("would run TICKCHK (");
  EXPECT_TRUE(get < areas && areas < tick && tick != std::string::npos) << out;

  EXPECT_EQ(test::run_program(PELMORA_BIN, dir.path(), {"-n", "AREASBBS"}, env(), &out), 0);
  EXPECT_NE(out.find("Checked for AREASBBS"), std::string::npos) << out;
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The platform layer's safety net: in dry-run mode every changing call is refused before it
// reaches the system, and counted; reading still works.
TEST(DryRunLayer, RefusesEveryChangingCall) {
  test::ScratchDir dir;
  test::write_file(dir / "old.txt", "old");
  test::ChangeDir cd(dir.path());
  dos::set_dry_run(true);
  dos::File f;
  EXPECT_TRUE(f.open("old.txt", dos::File::kRead));
  f.close();
  for (dos::File::Mode mode :
       {dos::File::kCreate, dos::File::kAppend, dos::File::kCreateNew, dos::File::kReadWrite}) {
    EXPECT_FALSE(f.open("new.txt", mode));
    EXPECT_FALSE(f.open("old.txt", mode));
  }
  EXPECT_FALSE(dos::rename_noreplace("old.txt", "new.txt").ok());
  EXPECT_FALSE(dos::rename_replace("old.txt", "new.txt").ok());
  EXPECT_FALSE(dos::remove("old.txt").ok());
  dos::Replacement r;
  EXPECT_FALSE(r.begin("old.txt"));
  EXPECT_GT(dos::dry_run_refusals(), 0);
  dos::set_dry_run(false);
  EXPECT_EQ(test::read_file(dir / "old.txt"), "old");
  EXPECT_FALSE(test::exists(dir / "new.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
