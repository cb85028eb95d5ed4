// The four list tools share how a list is replaced and what a busy area file does to it.
#include "adf/list_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "adf/areasbbs.h"
#include "adf/chkareas.h"
#include "adf/echolist.h"
#include "adf/purgelst.h"
#include "adf_fixture.h"

namespace {

struct Tool {
  const char* name;
  ExitCode (*run)(Run& run);
  const char* list;          // host path under the scratch directory
  ExitCode on_list_failure;  // what the tool returns when its list cannot be written
};

const Tool kTools[] = {
    {"AREASBBS", areas_bbs, "DB/AREAS.BBS", ExitCode::file_error},
    {"CHKAREAS", check_areas, "DB/AREAS.CHK", ExitCode::file_error},
    {"PURGELST", purgelst, "DB/PURGE.LST", ExitCode::file_error},
    {"ECHOLIST", echolist, "DB/ECHO.LST", ExitCode::file_error},
};

class ListTools : public adf_test::AdfEnv {
 protected:
  void SetUp() override {
    AdfEnv::SetUp();
    std::strcpy(test::cfg().check_list, "DB\\AREAS.CHK");
    std::strcpy(test::cfg().purgelist, "DB\\PURGE.LST");
    std::strcpy(test::cfg().echo_list, "DB\\ECHO.LST");
    test::cfg().echo_sec = 100;
    adf_test::write_adf(adf(), {{.tag = "ALPHA", .board = 1}, {.tag = "BETA", .board = 1}});
  }
  // Names in DB/ other than the area file and the lists: temporary files left behind.
  std::string litter() const {
    std::string out;
    for (const auto& e : std::filesystem::directory_iterator(file("DB"))) {
      const std::string name = e.path().filename().string();
      if (name != "DBRIDGE.ADF" && !name.ends_with(".BBS") && !name.ends_with(".CHK") &&
          !name.ends_with(".LST") && name != "REAL.LST") {
        out += name + " ";
      }
    }
    return out;
  }
  bool logged_containing(const std::string& text) const {
    for (const std::string& line : logged(1)) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// A busy (locked by a running MAKEPT) or unreadable area file: the old list stays byte for byte,
// the log says why, and the tool fails, PURGELST included.
TEST_F(ListTools, AreaFileThatCannotBeOpenedKeepsTheOldList) {
  for (const Tool& t : kTools) {
    SCOPED_TRACE(t.name);
    test::write_file(file(t.list), "old list\r\n");
    int fd = ::open(adf().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(t.run(test::run()), ExitCode::file_error);
    ::close(fd);
    EXPECT_EQ(test::read_file(file(t.list)), "old list\r\n");
    EXPECT_TRUE(logged_containing("in use by another program (locked)"));

    dos::fault::fail_nth(dos::fault::Op::open, 1, EACCES);
    EXPECT_EQ(t.run(test::run()), ExitCode::file_error);
    dos::fault::clear();
    EXPECT_EQ(test::read_file(file(t.list)), "old list\r\n");
    EXPECT_TRUE(logged_containing("Permission denied"));
    EXPECT_EQ(litter(), "");
  }
}

// A write that fails (a full disk) or a read-only list keeps the old list whole and leaves no
// temporary file.
TEST_F(ListTools, FailedWriteOrReadOnlyListKeepsTheOldList) {
  for (const Tool& t : kTools) {
    SCOPED_TRACE(t.name);
    test::write_file(file(t.list), "old list\r\n");
    dos::fault::fail_nth(dos::fault::Op::write, 1, ENOSPC);
    EXPECT_EQ(t.run(test::run()), t.on_list_failure);
    dos::fault::clear();
    EXPECT_EQ(test::read_file(file(t.list)), "old list\r\n");
    EXPECT_TRUE(logged_containing("No space left on device"));

    ASSERT_EQ(::chmod(file(t.list).c_str(), 0444), 0);
    EXPECT_EQ(t.run(test::run()), t.on_list_failure);
    EXPECT_EQ(test::read_file(file(t.list)), "old list\r\n");
    ASSERT_EQ(::chmod(file(t.list).c_str(), 0644), 0);
    EXPECT_EQ(litter(), "");
  }
}

// An interrupt (SIGTERM) ends the pass: the old list stays whole and nothing is left behind.
TEST_F(ListTools, InterruptKeepsTheOldList) {
  for (const Tool& t : kTools) {
    SCOPED_TRACE(t.name);
    test::write_file(file(t.list), "old list\r\n");
    dos::set_interrupt(SIGTERM);
    EXPECT_NE(t.run(test::run()), ExitCode::ok);
    dos::set_interrupt(0);
    EXPECT_EQ(test::read_file(file(t.list)), "old list\r\n");
    EXPECT_EQ(litter(), "");
  }
}

// A list that is a symbolic link: the file it points to gets the new list, the link stays, and
// the permission bits of the old list are kept.
TEST_F(ListTools, LinkedListHasItsTargetReplacedWithItsPermissions) {
  for (const Tool& t : kTools) {
    SCOPED_TRACE(t.name);
    std::filesystem::remove(file(t.list));
    test::write_file(file("DB/REAL.LST"), "old list\r\n");
    ASSERT_EQ(::chmod(file("DB/REAL.LST").c_str(), 0640), 0);
    std::filesystem::create_symlink("REAL.LST", file(t.list));
    EXPECT_EQ(t.run(test::run()), ExitCode::ok);
    EXPECT_TRUE(std::filesystem::is_symlink(file(t.list)));
    const std::string list = test::read_file(file("DB/REAL.LST"));
    EXPECT_NE(list, "old list\r\n");
    EXPECT_NE(list.find("ALPHA"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(file("DB/REAL.LST").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::filesystem::remove(file(t.list));
    EXPECT_EQ(litter(), "");
  }
}

}  // namespace
