#include "mail/copy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "test_util.h"
#include "ui/window.h"

namespace {

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string screen_text() {
  std::string s;
  for (int r = 0; r < ui::kRows; ++r) s += ui::row_text(r) + "\n";
  return s;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  return s;
}

struct CopyDirs {
  test::ScratchDir scratch;
  std::string src_dir = scratch / "src";
  std::string dst_dir = scratch / "dst";
  CopyDirs() {
    test::reset_globals();
    test::make_dirs(src_dir);
    test::make_dirs(dst_dir);
  }
};

TEST(CopyFile, CopiesEveryByte) {
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{8192}, size_t{10000}}) {
    SCOPED_TRACE(size);
    CopyDirs d;
    std::string bytes = pattern(size);
    test::write_file(d.src_dir + "/IN.PKT", bytes);
    ASSERT_EQ(copyfile((d.src_dir + "/IN.PKT").c_str(), (d.dst_dir + "/OUT.PKT").c_str()), 0);
    EXPECT_EQ(test::read_file(d.dst_dir + "/OUT.PKT"), bytes);
    EXPECT_EQ(test::read_file(d.src_dir + "/IN.PKT"), bytes);  // the source is only read
    EXPECT_EQ(names_in(d.dst_dir), std::vector<std::string>{"OUT.PKT"});
  }
}

TEST(CopyFile, MissingSourceWritesConsoleLineAndNoDestination) {
  CopyDirs d;
  test::ChangeDir cd(d.scratch.path());
  EXPECT_EQ(copyfile("src/NONE.PKT", "dst/OUT.PKT"), -1);
  EXPECT_TRUE(names_in(d.dst_dir).empty());
  EXPECT_NE(screen_text().find("ERROR: " + dos::error_text(ENOENT) + " : dst/OUT.PKT"),
            std::string::npos);
}

TEST(CopyFile, NeverReplacesAnExistingFile) {
  CopyDirs d;
  test::ChangeDir cd(d.scratch.path());
  test::write_file(d.src_dir + "/IN.PKT", "new");
  test::write_file(d.dst_dir + "/OUT.PKT", "old");
  EXPECT_EQ(copyfile("src/IN.PKT", "dst/OUT.PKT"), -1);
  EXPECT_EQ(test::read_file(d.dst_dir + "/OUT.PKT"), "old");
  EXPECT_EQ(names_in(d.dst_dir), std::vector<std::string>{"OUT.PKT"});
  EXPECT_NE(screen_text().find(" : dst/OUT.PKT"), std::string::npos);
}

TEST(CopyFile, MissingDestinationDirectoryFails) {
  CopyDirs d;
  test::ChangeDir cd(d.scratch.path());
  test::write_file(d.src_dir + "/IN.PKT", "bytes");
  EXPECT_EQ(copyfile("src/IN.PKT", "gone/OUT.PKT"), -1);
  EXPECT_FALSE(test::exists(d.scratch / "gone"));
  EXPECT_NE(screen_text().find("ERROR: " + dos::error_text(ENOENT) + " : gone/OUT.PKT"),
            std::string::npos);
}

// Whatever step fails, the result is -1, the source is whole and the destination directory holds
// nothing: no partial file under the name, no temporary file.
TEST(CopyFile, FailureAtAnyStepLeavesNothingBehind) {
  using Op = dos::fault::Op;
  struct Case {
    Op op;
    int nth;
  } cases[] = {
      {Op::open, 1},  {Op::open, 2}, {Op::write, 1}, {Op::write, 2},
      {Op::write, 3}, {Op::sync, 1}, {Op::sync, 2},  {Op::rename, 1},
  };
  const std::string bytes = pattern(9000);  // three blocks
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + "/" + std::to_string(c.nth));
    CopyDirs d;
    test::write_file(d.src_dir + "/IN.PKT", bytes);
    dos::fault::fail_nth(c.op, c.nth, ENOSPC);
    EXPECT_EQ(copyfile((d.src_dir + "/IN.PKT").c_str(), (d.dst_dir + "/OUT.PKT").c_str()), -1);
    dos::fault::clear();
    EXPECT_EQ(test::read_file(d.src_dir + "/IN.PKT"), bytes);
    EXPECT_TRUE(names_in(d.dst_dir).empty());
    EXPECT_NE(screen_text().find("ERROR: " + dos::error_text(ENOSPC)), std::string::npos);
  }
}

}  // namespace
