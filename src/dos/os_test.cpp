// The seam under the platform layer, on every system alike: an injected error reaches the caller
// of each kind of call (with its retries, not after them) and leaves the files as they were; a dry
// run refuses every change and reads on.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/dry_run.h"
#include "test_util.h"

namespace {

using dos::File;
using dos::HostPath;
namespace fault = dos::fault;

class Seam : public ::testing::Test {
 public:
  HostPath at(const std::string& name) const { return HostPath(dir_ / name); }

 protected:
  void TearDown() override {
    fault::clear();
    dos::set_dry_run(false);
  }
  test::ScratchDir dir_;
};

// Each kind of call fails with the error injected into its first call: a full disk on a write, a
// dying disk on a flush or a rename, another program holding the file on an open (the busy
// sharing violation, which the seam would otherwise try again), and so on. What the call was to
// change stays as it was.
TEST_F(Seam, AnInjectedErrorReachesTheCallerAndChangesNothing) {
  struct Case {
    const char* what;
    fault::Op op;
    int err;
    // The call; returns the errno it reported.
    std::function<int(Seam&, File&)> call;
  };
  const Case cases[] = {
      {"write", fault::Op::write, ENOSPC,
       [](Seam&, File& f) { return f.write("more") ? 0 : f.error().code; }},
      {"write at", fault::Op::write, EIO,
       [](Seam&, File& f) { return f.write_at(0, "X", 1) ? 0 : f.error().code; }},
      {"flush", fault::Op::sync, EIO, [](Seam&, File& f) { return f.sync() ? 0 : f.error().code; }},
      {"read", fault::Op::read, EIO,
       [](Seam&, File& f) {
         char buf[4];
         return f.read(buf, sizeof buf) < 0 ? f.error().code : 0;
       }},
      {"truncate", fault::Op::truncate, EIO,
       [](Seam&, File& f) { return f.truncate(1) ? 0 : f.error().code; }},
      {"identity", fault::Op::stat, EIO,
       [](Seam&, File& f) {
         dos::FileId id;
         return f.identity(&id) ? 0 : f.error().code;
       }},
      {"record lock", fault::Op::lock, ENOLCK,
       [](Seam&, File& f) {
         return f.write_locked() == dos::RecordLock::unsupported ? f.error().code : 0;
       }},
      {"open (sharing violation)", fault::Op::open, EWOULDBLOCK,
       [](Seam& s, File&) {
         File g;
         return g.open_host_path(s.at("a.txt"), File::kRead) ? 0 : g.error().code;
       }},
      {"rename", fault::Op::rename, EIO,
       [](Seam& s, File&) {
         return dos::rename_noreplace_host(s.at("a.txt"), s.at("b.txt")).code();
       }},
      {"delete", fault::Op::remove, EIO,
       [](Seam& s, File&) { return dos::remove_host(s.at("a.txt")).code(); }},
      {"listing", fault::Op::list, EIO,
       [](Seam& s, File&) {
         std::vector<std::string> names;
         return dos::list_dir_host(s.at(""), &names).code();
       }},
      {"lock test of another program's hold", fault::Op::lock, EIO,
       [](Seam& s, File&) {
         bool locked = false;
         return dos::locked_elsewhere_host(s.at("a.txt"), &locked).code();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(dir_ / "a.txt", "text");
    File f;
    ASSERT_TRUE(f.open_host_path(at("a.txt"), File::kReadWrite));
    fault::fail_nth(c.op, 1, c.err);
    EXPECT_EQ(c.call(*this, f), c.err);
    fault::clear();
    ASSERT_TRUE(f.close());
    EXPECT_EQ(test::read_file(dir_ / "a.txt"), "text");
    EXPECT_FALSE(test::exists(dir_ / "b.txt"));
  }
}

// The nth call fails, not the ones before it: the count is of calls of the seam.
TEST_F(Seam, TheNthCallFails) {
  File f;
  ASSERT_TRUE(f.open_host_path(at("n.txt"), File::kCreateNew));
  fault::fail_nth(fault::Op::write, 3, ENOSPC);
  EXPECT_TRUE(f.write("1"));
  EXPECT_TRUE(f.write("2"));
  EXPECT_FALSE(f.write("3"));
  EXPECT_EQ(f.error().code, ENOSPC);
  EXPECT_TRUE(f.write("4"));
  ASSERT_TRUE(f.close());
  EXPECT_EQ(test::read_file(dir_ / "n.txt"), "124");
}

// A dry run reads, and refuses every change (EROFS), counting each and naming the first.
TEST_F(Seam, ADryRunRefusesEveryChange) {
  test::write_file(dir_ / "a.txt", "text");
  dos::set_dry_run(true);
  File f;
  ASSERT_TRUE(f.open_host_path(at("a.txt"), File::kRead));
  char buf[4];
  EXPECT_EQ(f.read(buf, sizeof buf), 4);
  f.close();
  for (const File::Mode mode : {File::kReadWrite, File::kCreate, File::kAppend, File::kCreateNew}) {
    File g;
    EXPECT_FALSE(g.open_host_path(at(mode == File::kCreateNew ? "new.txt" : "a.txt"), mode));
    EXPECT_EQ(g.error().code, EROFS);
  }
  EXPECT_EQ(dos::rename_noreplace_host(at("a.txt"), at("b.txt")).code(), EROFS);
  EXPECT_EQ(dos::remove_host(at("a.txt")).code(), EROFS);
  EXPECT_EQ(dos::dry_run_refusals(), 6);
  EXPECT_EQ(dos::first_dry_run_refusal(), "open " + at("a.txt").str());
  dos::set_dry_run(false);
  EXPECT_EQ(test::read_file(dir_ / "a.txt"), "text");
  EXPECT_FALSE(test::exists(dir_ / "new.txt"));
  EXPECT_FALSE(test::exists(dir_ / "b.txt"));
}

}  // namespace
