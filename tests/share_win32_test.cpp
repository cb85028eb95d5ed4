// Windows only: the share modes D'Bridge keeps on its files, seen by the built program. The test
// process stands for D'Bridge: it holds a file open with a share mode while pelmora runs as a
// process of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "adf_fixture.h"
#include "test_util.h"

namespace {

// A file held open by this process with the given share mode, as long as the object lives.
class Held {
 public:
  Held(const std::string& path, DWORD access, DWORD share) {
    h_ = CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
  }
  ~Held() { release(); }
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

class ShareModes : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_dirs(dir_ / "c/db/in");
    const std::string cfg =
        test::read_file(std::string(PELMORA_SOURCE_DIR) + "/examples/system/PELMORA.CFG");
    test::write_file(dir_ / "PELMORA.CFG", cfg + "\nKILLEMPTYTIC NO\n");
    ASSERT_EQ(
        test::run_program(PELMORA_ADF_BIN, dir_.path(),
                          {"build", std::string(PELMORA_SOURCE_DIR) + "/examples/dbridge-adf.txt",
                           "c/db/DBRIDGE.ADF"}),
        0);
  }

  int run(const char* word, std::string* err = nullptr) {
    return test::run_pelmora(dir_.path(), {word}, {{"PELMORA_DRIVE_C", dir_ / "c"}}, nullptr, err);
  }
  std::string db(const std::string& name) const { return test::read_file(dir_ / ("c/db/" + name)); }

  test::ScratchDir dir_;
};

// D'Bridge reading and writing DBRIDGE.ADF, sharing both: the list tools read it, MAKEPT (which
// shares nothing while it writes) finds it busy and changes nothing. Held without sharing, even the
// list tools find it busy and keep the old list.
TEST_F(ShareModes, AreaFileHeldSharedAndUnshared) {
  const std::string adf = dir_ / "c/db/DBRIDGE.ADF";
  const std::string before = db("DBRIDGE.ADF");
  {
    Held dbridge(adf, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(dbridge.held());
    EXPECT_EQ(run("AREASBBS"), 0);
    EXPECT_NE(db("AREAS.BBS").find("SYSOP_CHAT"), std::string::npos);
    std::string err;
    EXPECT_EQ(run("MAKEPT", &err), 2);
    EXPECT_NE(err.find("in use by another program (locked); nothing changed"), std::string::npos)
        << err;
  }
  EXPECT_EQ(db("DBRIDGE.ADF"), before);
  {
    Held dbridge(adf, GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_TRUE(dbridge.held());
    test::write_file(dir_ / "c/db/AREAS.BBS", "old list\r\n");
    EXPECT_EQ(run("AREASBBS"), 2);
    EXPECT_EQ(db("AREAS.BBS"), "old list\r\n");
    EXPECT_NE(db("PELMORA.LOG").find("in use by another program (locked); AREAS.BBS not changed"),
              std::string::npos);
  }
  // Let go of, the file is MAKEPT's again.
  EXPECT_EQ(run("MAKEPT"), 0);
  EXPECT_NE(db("DBRIDGE.ADF"), before);
}

// Byte-range locks another program holds with LockFileEx, the way a Windows program (D'Bridge,
// or a tool of the sysop's) keeps a record while it writes: a write lock on the whole file or on
// one record keeps the list tools and MAKEPT off (the old list stays, exit 2; nothing changed); a
// read lock on a record lets the list tools read but keeps MAKEPT off.
TEST_F(ShareModes, ByteRangeLocksMakeTheAreaFileBusy) {
  const std::string adf = dir_ / "c/db/DBRIDGE.ADF";
  const std::string before = db("DBRIDGE.ADF");
  const std::string busy = "Cannot open C:\\DB\\DBRIDGE.ADF: in use by another program (locked); ";
  struct Case {
    const char* what;
    test::LockHolder::Kind kind;
    int64_t start, len;
    bool readers_kept_off;
  } cases[] = {
      {"whole-file write lock", test::LockHolder::posix_write, 0, 0, true},
      {"one-record write lock", test::LockHolder::posix_write, 2 * 601, 601, true},
      {"one-record read lock", test::LockHolder::posix_read, 2 * 601, 601, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(dir_ / "c/db/AREAS.BBS", "old list\r\n");
    test::LockHolder holder(adf, c.kind, c.start, c.len);
    ASSERT_TRUE(holder.held());
    std::string err;
    if (c.readers_kept_off) {
      EXPECT_EQ(run("AREASBBS", &err), 2);
      EXPECT_EQ(err, "pelmora: " + busy + "AREAS.BBS not changed\n");
      EXPECT_EQ(db("AREAS.BBS"), "old list\r\n");
    } else {
      EXPECT_EQ(run("AREASBBS", &err), 0) << err;
      EXPECT_NE(db("AREAS.BBS"), "old list\r\n");
    }
    EXPECT_EQ(run("MAKEPT", &err), 2);
    EXPECT_EQ(err, "pelmora: " + busy + "nothing changed\n");
    EXPECT_EQ(db("DBRIDGE.ADF"), before);
  }
  EXPECT_EQ(run("MAKEPT"), 0);
  EXPECT_NE(db("DBRIDGE.ADF"), before);
}

// A TIC that another program holds open (without sharing its deletion) cannot be replaced: TICKCHK
// tries for about a second, then leaves the TIC as it was, says so and fails; no temporary file is
// left. Once it is let go of, the next run repairs it.
TEST_F(ShareModes, TicHeldOpenIsLeftWholeAndTheRunFails) {
  const std::string tic = "Area NODEDIFF\r\nFile AP200111.ZIP\r\nCrc 00000000\r\n";
  test::write_file(dir_ / "c/db/in/AP200111.TIC", tic);
  test::write_file(dir_ / "c/db/in/AP200111.RAR", "packed");
  {
    Held reader(dir_ / "c/db/in/AP200111.TIC", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(reader.held());
    std::string err;
    EXPECT_NE(run("TICKCHK", &err), 0);
    EXPECT_EQ(err, "pelmora: Cannot replace C:\\DB\\IN\\AP200111.TIC: Device or resource busy\n");
    EXPECT_EQ(test::read_file(dir_ / "c/db/in/AP200111.TIC"), tic);
  }
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir_ / "c/db/in/.pelmora-*").c_str(), &fd);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "a temporary file was left: " << fd.cFileName;
  if (h != INVALID_HANDLE_VALUE) FindClose(h);
  EXPECT_EQ(run("TICKCHK"), 0);
  EXPECT_NE(test::read_file(dir_ / "c/db/in/AP200111.TIC").find("File AP200111.RAR\r\n"),
            std::string::npos);
}

}  // namespace
