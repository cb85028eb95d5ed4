// Replacing a file whole, and the program's own hidden temporary files.

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"

namespace dos {

namespace {

// The file a host path finally names: symbolic links followed, each relative link target taken
// from the link's own directory. A dangling link gives the path it points to, so that the
// replacement creates that file. Gives up (returns the path as it is) after 40 links, as the
// system does.
std::string resolve_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return path;
    std::string link(buf, static_cast<size_t>(n));
    if (link[0] == '/') {
      path = link;
    } else {
      std::string dir = detail::parent_of(path);
      path = dir.empty() ? link : (dir == "/" ? "/" + link : dir + "/" + link);
    }
  }
  return path;
}

}  // namespace

namespace detail {

int replace_target(const HostPath& host, std::string* target, int* mode) {
  *target = resolve_links(host.str());
  *mode = -1;
  struct stat st;
  if (stat(target->c_str(), &st) != 0) return 0;  // a new file
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  // A read-only file stays read-only for this program, as an open for writing would fail.
  if ((st.st_mode & 0222) == 0) return EACCES;
  *mode = static_cast<int>(st.st_mode & 07777);
  return 0;
}

}  // namespace detail

// Why one syncfs per file system gives what an fsync per file gives: syncfs writes back every
// dirty page and inode of the file system and waits for them, the new files' among them, and it
// reports a writeback error that the file system met since the descriptor it is called on was
// opened (Linux 5.8 and later keep that error per file system). It is called on the descriptor of
// the group's first new file there, opened before any of the group's data was written, so an
// error in writing any of them is reported. An error elsewhere on the file system fails the group
// too: the safe side, the targets stay as they were. The price: the call also waits for what
// other programs have left dirty on that file system, at most what the kernel would write back
// within its next half minute anyway; with one flush for hundreds of files that is cheaper than
// one wait for the disk per file. On an older kernel, whose syncfs does not report such errors,
// each file gets its own flush.
void Replacement::flush_group(const std::vector<Replacement*>& group) {
  // Where syncfs could miss an error, each file is flushed on its own.
  if (!detail::syncfs_reports_writeback_errors()) {
    for (Replacement* r : group) {
      if (!r->temp_.empty() && !r->flushed_) r->flush();
    }
    return;
  }
  std::vector<std::pair<dev_t, Replacement*>> firsts;  // the first replacement per file system
  std::vector<std::pair<dev_t, Replacement*>> live;
  for (Replacement* r : group) {
    if (r->temp_.empty() || r->flushed_) continue;
    int err = 0;
    if (detail::fault_hit(fault::Op::sync, &err)) {
      r->fail("sync", err);
      continue;
    }
    struct stat st;
    if (fstat(r->file_.fd_, &st) != 0) {
      r->fail("sync", errno);
      continue;
    }
    if (const int err = os::set_mode(r->file_.fd_, r->mode_); err != 0) {
      r->fail("chmod", err);
      continue;
    }
    live.emplace_back(st.st_dev, r);
    bool seen = false;
    for (auto& f : firsts) seen = seen || f.first == st.st_dev;
    if (!seen) firsts.emplace_back(st.st_dev, r);
  }
  for (auto& [dev, first] : firsts) {
    int err = 0;
    if (::syncfs(first->file_.fd_) != 0) err = errno;
    if (err == 0) continue;
    for (auto& [d, r] : live) {
      if (d == dev) r->fail("sync", err);
    }
  }
  for (auto& [dev, r] : live) {
    if (r->temp_.empty()) continue;  // failed above
    r->hold_ = os::duplicate(r->file_.fd_);
    if (!r->file_.close()) {
      r->fail("close", r->file_.err_);
      continue;
    }
    r->flushed_ = true;
  }
}

}  // namespace dos
