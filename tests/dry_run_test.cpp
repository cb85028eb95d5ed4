// pelmora --dry-run: what a run would change, said on standard output, with nothing changed: no
// list, no PELMORA.PRM, no lock file, no log. The runs are traced, and any system call that could
// create, write, rename or delete a file fails the test; a real run afterwards must do what the
// dry run said.

#include "dos/dry_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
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
    std::map<std::string, std::string> e = extra_env;
    e["PELMORA_DRIVE_C"] = dir / "c";
    e["PELMORA_DRIVE_U"] = dir / "u";
    return e;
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
  std::map<std::string, std::string> extra_env;
};

// A path below the system's root as the tests compare them: relative, '/' between its parts,
// in lower case (DOS paths are looked up without regard to case). A DOS path "C:\DB\X" is the
// drive's directory "c/db/x"; a host path is taken relative to `root`.
std::string compared_path(std::string path, const std::string& root) {
  if (path.size() > 2 && path[1] == ':') {
    path = std::string(1, path[0]) + "/" + path.substr(3);
  } else if (path.rfind(root + "/", 0) == 0) {
    path = path.substr(root.size() + 1);
  }
  for (char& c : path) c = c == '\\' ? '/' : static_cast<char>(std::tolower(c));
  return path;
}

// What the lines of a dry run say a real run changes: each path (compared_path) with '+' (made),
// '-' (deleted), '~' (changed) or '*' (made or changed). Every line must be a "would" line.
std::map<std::string, char> said_changes(const std::string& out, const std::string& root) {
  static const std::vector<std::pair<std::regex, char>> kinds = {
      {std::regex(R"(^would copy \S+ to (\S+)$)"), '+'},
      {std::regex(R"(^would delete (?:netmail |TIC |the queue file )?(\S+)(?: \(.*\))?$)"), '-'},
      {std::regex(R"(^would flag netmail (\S+) (?:as sent|DIR)$)"), '~'},
      {std::regex(R"(^would change the subject of netmail (\S+) to .*$)"), '~'},
      {std::regex(R"(^would rewrite TIC (\S+) \(.*\)$)"), '~'},
      {std::regex(R"(^would write the rescan flag (\S+)$)"), '*'},
      {std::regex(R"(^would make the identity file (\S+)$)"), '+'},
  };
  std::map<std::string, char> said;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line.rfind("would ", 0), 0u) << line;
    for (const auto& [re, kind] : kinds) {
      std::smatch m;
      if (!std::regex_match(line, m, re)) continue;
      said[compared_path(m[1].str(), root)] = kind;
      break;
    }
  }
  return said;
}

// How the tree changed between two snapshots, as said_changes() gives it. The program's own
// state files (configuration record, log, lock, journal, observations) are left out.
std::map<std::string, char> tree_changes(const std::map<std::string, std::string>& before,
                                         const std::map<std::string, std::string>& after,
                                         const std::string& root) {
  static const std::set<std::string> state = {"pelmora.prm",  "pelmora.lck",  "c/db/pelmora.log",
                                              ".pelmora.jnl", ".pelmora.obs", ".pelmora.nmk"};
  std::map<std::string, char> out;
  for (const auto& [path, bytes] : after) {
    const auto was = before.find(path);
    if (was == before.end()) {
      out[compared_path(path, root)] = '+';
    } else if (was->second != bytes) {
      out[compared_path(path, root)] = '~';
    }
  }
  for (const auto& [path, bytes] : before) {
    if (!after.count(path)) out[compared_path(path, root)] = '-';
  }
  for (const std::string& s : state) out.erase(s);
  return out;
}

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

// Each mail and TIC function on the sample system: the dry run changes nothing and makes no
// changing call, gives the exit code the real run then gives, and the real run changes exactly the
// files its lines name, the way they say. The first mail run finds no identity file: the dry run
// does not make it, and says that the run would. A read-only netmail (PUTMAIL cannot flag it) and
// a read-only TIC (TICKCHK cannot open it for update) end both runs with 2.
TEST_F(DryRun, MailAndTicFunctionsDoWhatTheySaid) {
  if (!test::can_trace()) GTEST_SKIP() << "strace cannot trace here";
  extra_env = {{"PELMORA_SETTLE", "0"}, {"PELMORA_TICWAIT", "0"}};
  // TICKFIX then deletes a netmail whose file is missing, and its TIC.
  std::string cfg = test::read_file(dir / "PELMORA.CFG");
  cfg.replace(cfg.find("KILLNOFOUND NO"), 14, "KILLNOFOUND YES");
  test::write_file(dir / "PELMORA.CFG", cfg);
  const struct {
    const char* function;
    int code;
  } cases[] = {{"GETMAIL", 0}, {"PUTMAIL", 2}, {"TICKFIX", 0}, {"TICKCHK", 2}};
  fs::permissions(dir / "c/db/netmail/2.MSG", fs::perms::owner_read | fs::perms::group_read);
  fs::permissions(dir / "c/db/in/NODELIST.TIC", fs::perms::owner_read | fs::perms::group_read);
  for (const auto& [function, want] : cases) {
    SCOPED_TRACE(function);
    const auto before = snapshot(dir.path());
    std::string out;
    std::vector<std::string> changes;
    const int code = dry({function}, &out, &changes);
    EXPECT_EQ(code, want) << out;
    EXPECT_TRUE(changes.empty()) << changes.front();
    EXPECT_EQ(snapshot(dir.path()), before) << "the dry run changed a file";
    std::map<std::string, char> said = said_changes(out, dir.path());
    EXPECT_FALSE(said.empty()) << out;
    if (std::string(function) == "GETMAIL") {
      EXPECT_NE(out.find("would make the identity file "), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("identity"), std::string::npos) << out;
    }

    EXPECT_EQ(test::run_pelmora(dir.path(), {function}, env()), code);
    const std::map<std::string, char> done = tree_changes(before, snapshot(dir.path()), dir.path());
    for (auto& [path, kind] : said) {
      if (kind == '*' && done.count(path)) kind = done.at(path);
    }
    EXPECT_EQ(said, done) << out;
  }
}

// A batch a killed run left: the dry run copies its claim first, under the name the real run then
// gives it; a source the real run refuses (a symbolic link) gives both runs exit code 2, and the
// queue file waits for the mail that is not moved.
TEST_F(DryRun, InterruptedBatchAndWhatTheRunRefuses) {
  if (!test::can_trace()) GTEST_SKIP() << "strace cannot trace here";
  extra_env = {{"PELMORA_SETTLE", "0"}};
  ASSERT_EQ(test::run_pelmora(dir.path(), {"GETMAIL"}, env()), 0);  // makes the identity
  std::istringstream id(test::read_file(dir / ".PELMORA.ID"));
  std::string token;
  std::getline(id, token);
  std::getline(id, token);
  const std::string source = dir / "c/db/queue/H-00102S.05K";
  const std::string bytes = test::read_file(source);
  struct stat st {};
  ASSERT_EQ(stat(source.c_str(), &st), 0);
  const int64_t mtime = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  test::write_file(dir / ".PELMORA.JNL", test::read_file(dir / ".PELMORA.JNL") + "J\t2\t" + token +
                                             "\t.\nC\tM\tC:\\DB\\QUEUE\\H-00102S.05K\t" +
                                             std::to_string(bytes.size()) + "\t" +
                                             std::to_string(mtime) + "\t.\n");
  fs::rename(source, dir / ("c/db/queue/.pelmora-claim-" + token + "-H-00102S.05K"));
  fs::create_symlink("N-00102S.05K", dir / "c/db/outbound/I-00102S.05K");

  const auto before = snapshot(dir.path());
  std::string out;
  std::vector<std::string> changes;
  EXPECT_EQ(dry({"PUTMAIL"}, &out, &changes), 2) << out;
  EXPECT_TRUE(changes.empty()) << changes.front();
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_NE(out.find("would copy C:\\DB\\QUEUE\\H-00102S.05K to U:\\DB\\INMAIL\\X100102S.05L (its "
                     "claim from the interrupted run)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("would keep the queue file C:\\DB\\OUTBOUND\\Q-00102S.05K for a later run"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("would flag"), std::string::npos) << out;

  EXPECT_EQ(test::run_pelmora(dir.path(), {"PUTMAIL"}, env()), 2);
  EXPECT_EQ(test::read_file(dir / "u/db/inmail/X100102S.05L"), bytes);
  EXPECT_TRUE(test::exists(dir / "c/db/outbound/Q-00102S.05K"));
}

// Files not yet seen unchanged for the settle time: the dry run of each function says it would
// wait for them and returns at once, however long the real run would wait, and records nothing
// of what it saw.
TEST_F(DryRun, WhatIsStillArrivingIsWaitedForAndTheRunReturnsAtOnce) {
  extra_env = {{"PELMORA_SETTLE", "30"}};
  struct Case {
    const char* function;
    const char* waited;  // the start of a line it must print
  };
  for (const Case& c : {Case{"GETMAIL", "would wait for U:\\DB\\QUEUE\\H-00102S.05L ("},
                        Case{"PUTMAIL", "would wait for C:\\DB\\OUTBOUND\\Q-00102S.05K ("},
                        Case{"TICKFIX", "would wait for netmail C:\\DB\\NETMAIL\\"},
                        Case{"TICKCHK", "would wait for TIC C:\\DB\\IN\\AP200111.TIC ("}}) {
    SCOPED_TRACE(c.function);
    const auto before = snapshot(dir.path());
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::run_program(PELMORA_BIN, dir.path(), {"--dry-run", c.function}, env(), &out), 0)
        << out;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_NE(out.find(c.waited), std::string::npos) << out;
    // Nothing else: every file it would act on is still arriving.
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(line.rfind("would wait for ", 0) == 0 ||
                  line.rfind("would make the identity file ", 0) == 0)
          << line;
    }
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// A command file: every function's lines, in the order of the file; -n still means --check.
TEST_F(DryRun, CommandFileInOrder) {
  if (!test::can_trace()) GTEST_SKIP() << "strace cannot trace here";
  extra_env = {{"PELMORA_SETTLE", "0"}};
  test::write_file(dir / "NIGHTLY.CMD", "% nightly\nGETMAIL\nAREASBBS\nTICKCHK\n");
  const auto before = snapshot(dir.path());
  std::string out;
  std::vector<std::string> changes;
  EXPECT_EQ(dry({"@NIGHTLY.CMD"}, &out, &changes), 0) << out;
  EXPECT_TRUE(changes.empty()) << changes.front();
  EXPECT_EQ(snapshot(dir.path()), before);
  const size_t get = out.find("would copy U:\\DB\\QUEUE\\H-00102S.05L to C:\\DB\\INMAIL\\");
  const size_t areas = out.find("would write C:\\DB\\AREAS.BBS (");
  const size_t tick = out.find("would rewrite TIC C:\\DB\\IN\\AP200111.TIC (");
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
