// Flushing many files at once: FsSync for the mail move, Replacement::flush_group for the files a
// function replaces together. Both ask the seam to flush together (os::flush_together): one flush
// of each file system where the system has one that reports every error met in writing back, each
// file on its own where it has not.
//
// Why one flush of a file system gives what a flush of each file gives (Linux 5.8 and later):
// syncfs writes back every dirty page and inode of the file system and waits for them, the new
// files' among them, and it reports a writeback error that the file system met since the handle it
// is called on was opened. It is called on the handle of the group's first new file there, opened
// before any of the group's data was written, so an error in writing any of them is reported. An
// error elsewhere on the file system fails the group too: the safe side, the targets stay as they
// were. The price: the call also waits for what other programs have left dirty on that file
// system, at most what the kernel would write back within its next half minute anyway; with one
// flush for hundreds of files that is cheaper than one wait for the disk per file.

#include <cerrno>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"

namespace dos {

using detail::failure;

FsSync::~FsSync() {
  for (Watched& w : watched_) (void)os::close(w.fd);
}

bool FsSync::watch(const HostPath& host) {
  int fd = -1;
  uint64_t dev = 0;
  const int err = os::open_fs(host.str(), &fd, &dev);
  // Where a file system's flush could miss an error, nothing is watched: every file is then
  // flushed on its own.
  if (err == ENOSYS) return true;
  if (err != 0) {
    err_ = err;
    return false;
  }
  for (const Watched& w : watched_) {
    if (w.dev == dev) {
      (void)os::close(fd);  // the earlier handle watches from an earlier moment
      return true;
    }
  }
  watched_.push_back(Watched{dev, fd, -1});
  return true;
}

void FsSync::sync() {
  std::vector<int> fds;
  for (const Watched& w : watched_) fds.push_back(w.fd);
  const std::vector<int> errs = os::flush_together(fds);
  for (size_t i = 0; i < watched_.size(); ++i) watched_[i].err = errs[i];
}

Status FsSync::status_of(uint64_t dev) const {
  for (const Watched& w : watched_) {
    if (w.dev != dev) continue;
    // Watched but not flushed: sync() was not called, so nothing of it can count as flushed.
    if (w.err < 0) return failure("sync", "", ENODEV);
    return w.err == 0 ? Status() : failure("sync", "", w.err);
  }
  return failure("sync", "", ENODEV);
}

void Replacement::flush_group(const std::vector<Replacement*>& group) {
  std::vector<Replacement*> live;
  std::vector<int> fds;
  for (Replacement* r : group) {
    if (r->temp_.empty() || r->flushed_) continue;
    // The old file's permissions, given before the new file is flushed.
    if (const int err = os::set_mode(r->file_.fd_, r->mode_); err != 0) {
      r->fail("chmod", err);
      continue;
    }
    live.push_back(r);
    fds.push_back(r->file_.fd_);
  }
  const std::vector<int> errs = os::flush_together(fds);
  for (size_t i = 0; i < live.size(); ++i) {
    Replacement* r = live[i];
    if (errs[i] != 0) {
      r->fail("sync", errs[i]);
      continue;
    }
    // As flush(): a duplicate keeps the hold until the rename.
    r->hold_ = os::duplicate(r->file_.fd_);
    if (!r->file_.close()) {
      r->fail("close", r->file_.err_);
      continue;
    }
    r->flushed_ = true;
  }
}

}  // namespace dos
