// The precompiled configuration read by the built program when the disk fails under it: a read
// error is reported as one, not as a file that is too short. strace makes the read of
// PELMORA.PRM fail with EIO.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

class PrmRead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::run_program("/usr/bin/strace", dir.path(), {"-qq", "-o", "/dev/null", "/bin/true"}) !=
        0) {
      GTEST_SKIP() << "strace cannot trace here";
    }
    test::write_file(dir / "PELMORA.CFG", "ADDRESS 1:100/201\nUPLINK 1:100/200\n");
    test::write_file(dir / "EMPTY.CMD", "");
    ASSERT_EQ(test::run_pelmora(dir.path(), {"@EMPTY.CMD"}), 0);
    // Only the precompiled file: it is read and nothing is compiled.
    std::remove((dir / "PELMORA.CFG").c_str());
    ASSERT_TRUE(test::exists(dir / "PELMORA.PRM"));
  }

  // Runs the program under strace with the given strace options; the trace goes to trace.txt.
  int traced(const std::vector<std::string>& options, std::string* err) {
    std::vector<std::string> args = {"-qq", "-o", dir / "trace.txt"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(PELMORA_BIN);
    args.push_back("@EMPTY.CMD");
    return test::run_program("/usr/bin/strace", dir.path(), args, test::under_strace({}), nullptr,
                             err);
  }

  // The descriptor PELMORA.PRM was opened on in the last trace, and the number (from 1) of the
  // read call that first reads it; 0 when the trace shows none.
  std::pair<int, int> prm_read() const {
    std::ifstream in(dir / "trace.txt");
    std::string line;
    int fd = -1, reads = 0;
    while (std::getline(in, line)) {
      // openat(AT_FDCWD, ".../PELMORA.PRM", O_RDONLY) = 3
      const size_t eq = line.rfind(" = ");
      if (fd < 0 && line.rfind("openat(", 0) == 0 && line.find("PELMORA.PRM\"") != line.npos &&
          eq != line.npos && line.find_first_not_of("0123456789", eq + 3) == line.npos &&
          eq + 3 < line.size()) {
        fd = std::stoi(line.substr(eq + 3));
      }
      if (line.rfind("read(", 0) != 0) continue;
      ++reads;
      if (fd >= 0 && line.rfind("read(" + std::to_string(fd) + ",", 0) == 0) return {fd, reads};
    }
    return {fd, 0};
  }

  test::ScratchDir dir;
};

TEST_F(PrmRead, ReadErrorIsReportedAsOne) {
  std::string err;
  // A read error on the precompiled file: exit 2 and the error itself. The count of reads before
  // that one is taken from a run without the fault; the run with it must hit that very read.
  bool hit = false;
  for (int attempt = 0; attempt < 3 && !hit; ++attempt) {
    ASSERT_EQ(traced({"-e", "trace=openat,read"}, &err), 0) << err;
    const auto [fd, nth] = prm_read();
    ASSERT_GT(nth, 0) << "no read of PELMORA.PRM in the trace";
    const int rc = traced(
        {"-e", "trace=read", "-e", "inject=read:error=EIO:when=" + std::to_string(nth)}, &err);
    const std::string trace = test::read_file(dir / "trace.txt");
    hit = false;
    std::istringstream lines(trace);
    for (std::string l; std::getline(lines, l);) {
      hit = hit || (l.rfind("read(" + std::to_string(fd) + ",", 0) == 0 &&
                    l.find("= -1 EIO ") != l.npos && l.find("(INJECTED)") != l.npos);
    }
    if (!hit) continue;
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(err.rfind("pelmora: Cannot read PELMORA.PRM", 0), 0u) << err;
    EXPECT_NE(err.find("Input/output error"), std::string::npos) << err;
    EXPECT_EQ(err.find("shorter"), std::string::npos) << err;
  }
  EXPECT_TRUE(hit) << "the injected fault never met the read of PELMORA.PRM";

  // The same file cut short: a file that is too short, not an I/O error.
  const std::string prm = test::read_file(dir / "PELMORA.PRM");
  test::write_file(dir / "PELMORA.PRM", prm.substr(0, prm.size() - 1));
  EXPECT_EQ(test::run_pelmora(dir.path(), {"@EMPTY.CMD"}, {}, nullptr, &err), 2);
  EXPECT_EQ(err.rfind("pelmora: PELMORA.PRM is shorter than a precompiled configuration", 0), 0u)
      << err;
}

}  // namespace
