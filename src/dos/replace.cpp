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

namespace dos {

namespace {

constexpr char kTempPrefix[] = ".pelmora-";
constexpr char kTempSuffix[] = ".tmp";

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

bool is_temp_name(std::string_view name) {
  constexpr size_t kPre = sizeof kTempPrefix - 1, kSuf = sizeof kTempSuffix - 1;
  return name.size() > kPre + kSuf && name.substr(0, kPre) == kTempPrefix &&
         name.substr(name.size() - kSuf) == kTempSuffix;
}

Status create_temp_beside(const HostPath& beside, File* out, HostPath* temp) {
  static std::mt19937 rng{std::random_device{}()};
  const HostPath dir = beside.parent();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x%s", kTempPrefix, static_cast<unsigned>(rng()),
                  kTempSuffix);
    *temp = dir / name;
    out->path_ = temp->str();
    if (out->open_host(temp->str(), File::kCreateNew, Lock::none)) {
      // Held while it is written. A file system that keeps no locks cannot tell a live
      // temporary from a dead one either way: there it is written unheld, as it always was.
      int r;
      do {
        r = flock(out->fd_, LOCK_EX | LOCK_NB);
      } while (r != 0 && errno == EINTR);
      if (r != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS) {
        const int err = errno;
        out->close();
        (void)unlink(temp->c_str());
        out->set_error("lock", err);
        break;
      }
      // A sweep may have found the new name between its creation and the lock, and removed it:
      // then the file held is no longer under the name, and another name is taken.
      struct stat held, named;
      if (fstat(out->fd_, &held) == 0 && lstat(temp->c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        return {};
      }
      out->close();
      continue;
    }
    if (out->err_ != EEXIST) break;
  }
  *temp = HostPath();
  return out->error();
}

int remove_stale_temps(std::string_view dos_dir) {
  HostPath host;
  if (!host_path(dos_dir, &host)) return 0;
  auto list = detail::listing(host.str());
  if (!list) return 0;
  int removed = 0;
  for (const detail::DirEntry& e : list->entries) {
    if (!is_temp_name(e.name)) continue;
    const HostPath path = host / e.name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Live while its writer holds it locked. The lock taken here is held over the removal, so a
    // writer cannot take it up meanwhile; the name removed is checked to be the file locked.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    // Where the file system keeps no locks, nothing tells: the temporary goes, as it always did
    // (its writers there hold no lock either).
    struct stat locked;
    const bool held_elsewhere =
        flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP;
    if (held_elsewhere || fstat(fd, &locked) != 0 || locked.st_dev != st.st_dev ||
        locked.st_ino != st.st_ino) {
      close(fd);
      continue;
    }
    detail::DirChange change(path.str(), "");
    if (unlink(path.c_str()) == 0) {
      change.done();
      ++removed;
    }
    close(fd);
  }
  return removed;
}

Replacement::~Replacement() { abandon(); }

bool Replacement::fail(const char* op, int err) {
  err_op_ = op;
  err_ = err != 0 ? err : EIO;  // a failure never reads as success, even one without a reason
  abandon();
  return false;
}

bool Replacement::begin(std::string_view target) {
  abandon();
  err_ = 0;
  flushed_ = false;
  HostPath host;
  if (!host_path(target, &host) || host.empty()) {
    target_.assign(target.substr(0, target.find('\0')));
    return fail("create", ENOENT);
  }
  target_ = resolve_links(host.str());
  struct stat st;
  if (stat(target_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail("create", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // A read-only file stays read-only for this program, as an open for writing would fail.
    if ((st.st_mode & 0222) == 0) return fail("create", EACCES);
    mode_ = static_cast<int>(st.st_mode & 07777);
  } else {
    mode_ = -1;
  }
  HostPath temp;
  const Status made = create_temp_beside(HostPath(target_), &file_, &temp);
  temp_ = temp.str();
  if (!made) return fail("create", made.code());
  return true;
}

bool Replacement::commit() { return flush() && put_in_place() && sync_directory(); }

bool Replacement::flush() {
  if (temp_.empty()) return fail("replace", EBADF);
  if (!file_.sync()) return fail("sync", file_.err_);
  if (mode_ >= 0 && fchmod(file_.fd_, static_cast<mode_t>(mode_)) != 0) return fail("chmod", errno);
  // The lock goes with the last descriptor of the open file: a duplicate holds it until the
  // rename, so no sweep takes the flushed temporary for a dead one.
  hold_ = fcntl(file_.fd_, F_DUPFD_CLOEXEC, 0);
  if (!file_.close()) return fail("close", file_.err_);
  flushed_ = true;
  return true;
}

void Replacement::release_hold() {
  if (hold_ >= 0) close(hold_);
  hold_ = -1;
}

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
    if (r->mode_ >= 0 && fchmod(r->file_.fd_, static_cast<mode_t>(r->mode_)) != 0) {
      r->fail("chmod", errno);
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
    r->hold_ = fcntl(r->file_.fd_, F_DUPFD_CLOEXEC, 0);
    if (!r->file_.close()) {
      r->fail("close", r->file_.err_);
      continue;
    }
    r->flushed_ = true;
  }
}

bool Replacement::put_in_place() {
  if (temp_.empty() || !flushed_) return fail("replace", EBADF);
  int err = 0;
  if (detail::fault_hit(fault::Op::rename, &err)) return fail("rename", err);
  detail::DirChange change(temp_, target_);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail("rename", errno);
  change.done();
  temp_.clear();
  release_hold();
  return true;
}

HostPath Replacement::directory() const { return HostPath(target_).parent(); }

bool Replacement::sync_directory() {
  // The new name only counts once the directory entry is on the disk. The old content is gone by
  // now, so a failure here is reported but nothing can be taken back.
  int err = 0;
  if (detail::fault_hit(fault::Op::sync, &err)) return fail("sync", err);
  const Status synced = detail::sync_dir(directory(), target_);
  if (!synced) return fail("sync", synced.code());
  return true;
}

void Replacement::abandon() {
  file_.close();
  if (!temp_.empty()) {
    detail::DirChange change(temp_, "");
    if (unlink(temp_.c_str()) == 0) change.done();
    temp_.clear();
  }
  release_hold();
}

}  // namespace dos
