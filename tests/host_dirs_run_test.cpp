// Every function on a system whose host directories hold what a DOS path never could: the sample
// system is copied twice, once under a plain directory and once under one whose name holds a
// backslash, a blank and bytes that are not ASCII, above the drive roots and the configuration.
// Each function runs on both in turn; the odd one must end as the plain one does (exit code, lines
// on standard error, every file and every log line) and leave none of the program's temporary
// files or claims behind. The program's own names (claims, copies, temporary files, the journal)
// live in those host directories, so a host path taken for a DOS path (split at its backslash)
// shows here as a failed move or a temporary file left in the inbound.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// The sample system, and its area file built from the sample text, under `root`.
void make_system(const std::string& root) {
  test::make_dirs(root);
  fs::copy(std::string(PELMORA_SOURCE_DIR) + "/examples/system", root, fs::copy_options::recursive);
  ASSERT_EQ(
      test::run_program(PELMORA_ADF_BIN, root,
                        {"build", std::string(PELMORA_SOURCE_DIR) + "/examples/dbridge-adf.txt",
                         "c/db/DBRIDGE.ADF"}),
      0);
}

// The log's lines without the date and time that begin each, and without the line that names
// the configuration's identity (a random number, and the directory's path).
std::string log_texts(const std::string& log) {
  std::string out;
  for (size_t pos = 0; pos < log.size();) {
    size_t end = log.find("\r\n", pos);
    if (end == std::string::npos) end = log.size();
    const std::string text = log.substr(std::min(pos + 16, end), end - std::min(pos + 16, end));
    if (!text.starts_with("Identity ")) out += text + "\n";
    pos = end + 2;
  }
  return out;
}

// Every file of a system by its path below the root, with its bytes. The journal holds the
// configuration's identity and the time stamps of the files it lists, and the identity file a
// random number and the directory's place, so only their being there is compared; the log is
// compared line by line without the time of each, and without the line that names the identity.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), root).string();
    const std::string bytes = test::read_file(e.path().string());
    if (rel == ".PELMORA.JNL" || rel == ".PELMORA.ID") {
      out[rel] = "(" + rel + ")";
    } else if (rel == "c/db/PELMORA.LOG") {
      out[rel] = log_texts(bytes);
    } else {
      out[rel] = bytes;
    }
  }
  return out;
}

// The odd system's files are the plain one's, file by file.
void expect_same_files(const std::string& odd, const std::string& plain) {
  const std::map<std::string, std::string> want = snapshot(plain), got = snapshot(odd);
  for (const auto& [rel, bytes] : want) {
    const auto it = got.find(rel);
    if (it == got.end()) {
      ADD_FAILURE() << rel << " is missing";
    } else {
      EXPECT_EQ(it->second, bytes) << rel;
    }
  }
  for (const auto& [rel, bytes] : got) {
    if (want.count(rel) == 0) ADD_FAILURE() << rel << " is there, but not in the plain system";
  }
}

// The program's hidden files (claims, copies, temporary files) anywhere in a system.
std::vector<std::string> hidden(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".pelmora-", 0) == 0) out.push_back(fs::relative(e.path(), root).string());
  }
  return out;
}

struct Outcome {
  int code = -1;
  std::string err;
};

Outcome run(const std::string& root, const std::string& word) {
  Outcome o;
  o.code = test::run_pelmora(
      root, {word},
      {{"PELMORA_DRIVE_C", root + "/c"}, {"PELMORA_DRIVE_U", root + "/u"}, {"PELMORA_SETTLE", "0"}},
      nullptr, &o.err);
  return o;
}

TEST(HostDirectories, EveryFunctionWorksUnderAnyHostDirectory) {
  test::ScratchDir scratch;
  const std::string plain = scratch / "plain";
  const std::string odd = scratch / "a\\b c/\xC3\xA9/sys tem";
  make_system(plain);
  make_system(odd);
  // In the order a sysop's batch would run them: the lists from the area file, MAKEPT twice (the
  // second finds nothing to do, after the first wrote its backup and mark), the mail both ways,
  // then the TIC tools.
  const char* const kSteps[] = {"AREASBBS", "CHKAREAS", "PURGELST", "ECHOLIST", "MAKEPT",
                                "MAKEPT",   "PUTMAIL",  "GETMAIL",  "TICKFIX",  "TICKCHK"};
  for (const char* word : kSteps) {
    SCOPED_TRACE(word);
    const Outcome want = run(plain, word);
    const Outcome got = run(odd, word);
    EXPECT_EQ(got.code, want.code);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(hidden(odd), std::vector<std::string>{});
    expect_same_files(odd, plain);
  }
  // The plain system did its work, so the comparison above means something.
  const std::string db = plain + "/c/db/";
  EXPECT_FALSE(test::read_file(db + "AREAS.BBS").empty());
  EXPECT_NE(test::read_file(db + "PELMORA.LOG").find("Echomail area(s) changed to passthru"),
            std::string::npos);
  EXPECT_TRUE(test::exists(db + "inmail/P100102S.05K"));
  EXPECT_TRUE(test::exists(plain + "/u/db/inmail/X110102S.05L"));
}

}  // namespace
