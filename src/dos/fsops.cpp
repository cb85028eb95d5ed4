// Deleting and renaming files, the read-only attribute, flushing directories, error texts.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {

namespace {

thread_local int t_last_error = 0;

bool fail(int err) {
  t_last_error = err;
  return false;
}

// Both names as host paths; ENOENT when either lies on an unmapped drive.
bool host_pair(std::string_view from, std::string_view to, std::string* hf, std::string* ht) {
  if (!host_path(from, hf) || hf->empty()) return fail(ENOENT);
  if (!host_path(to, ht) || ht->empty()) return fail(ENOENT);
  return true;
}

}  // namespace

namespace detail {
void set_last_error(int err) { t_last_error = err; }

FileId file_id(const struct stat& st) {
  FileId id;
  id.dev = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.regular = S_ISREG(st.st_mode);
  return id;
}
}  // namespace detail

int last_error() { return t_last_error; }

std::string error_text(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

bool remove(std::string_view dos_path) {
  int err = 0;
  if (detail::fault_hit(fault::Op::remove, &err)) return fail(err);
  std::string host;
  if (!host_path(dos_path, &host) || host.empty()) return fail(ENOENT);
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return fail(errno);
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return fail(EACCES);
  detail::DirChange change(host, "");
  if (unlink(host.c_str()) != 0) return fail(errno);
  change.done();
  return true;
}

bool rename_noreplace(std::string_view from, std::string_view to) {
  int err = 0;
  if (detail::fault_hit(fault::Op::rename, &err)) return fail(err);
  std::string hf, ht;
  if (!host_pair(from, to, &hf, &ht)) return false;
  detail::DirChange change(hf, ht);
  if (renameat2(AT_FDCWD, hf.c_str(), AT_FDCWD, ht.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(errno);
    // The file system cannot rename without replacing: a hard link takes the new name only when
    // it is free, and the old name goes after.
    if (link(hf.c_str(), ht.c_str()) != 0) return fail(errno);
    if (unlink(hf.c_str()) != 0) {
      int e = errno;
      unlink(ht.c_str());
      return fail(e);
    }
  }
  change.done();
  return true;
}

bool rename_replace(std::string_view from, std::string_view to) {
  int err = 0;
  if (detail::fault_hit(fault::Op::rename, &err)) return fail(err);
  std::string hf, ht;
  if (!host_pair(from, to, &hf, &ht)) return false;
  // Two names of one file: rename leaves both in place (a file system that ignores case may
  // change the case of the name instead), so the listings are not edited but read again.
  struct stat sf, st;
  const bool one_file = lstat(hf.c_str(), &sf) == 0 && lstat(ht.c_str(), &st) == 0 &&
                        sf.st_dev == st.st_dev && sf.st_ino == st.st_ino;
  detail::DirChange change(hf, ht);
  if (::rename(hf.c_str(), ht.c_str()) != 0) return fail(errno);
  if (one_file) {
    change.forget();
  } else {
    change.done();
  }
  return true;
}

EntryKind entry_kind(std::string_view dos_path) {
  std::string host;
  struct stat st;
  if (!host_path(dos_path, &host) || host.empty() || lstat(host.c_str(), &st) != 0) {
    return EntryKind::none;
  }
  if (S_ISREG(st.st_mode)) return EntryKind::regular;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  return EntryKind::other;
}

bool entry_identity(std::string_view dos_path, FileId* out) {
  std::string host;
  if (!host_path(dos_path, &host) || host.empty()) return fail(ENOENT);
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return fail(errno);
  *out = detail::file_id(st);
  return true;
}

bool can_remove(std::string_view dos_path) {
  std::string host;
  if (!host_path(dos_path, &host) || host.empty()) return fail(ENOENT);
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return fail(errno);
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return fail(EACCES);
  std::string dir = detail::parent_of(host);
  if (access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0) return fail(errno);
  return true;
}

bool sync_dir(std::string_view dos_dir) {
  int err = 0;
  if (detail::fault_hit(fault::Op::sync, &err)) return fail(err);
  std::string host;
  if (!host_path(dos_dir, &host)) return fail(ENOENT);
  const char* dir = host.empty() ? "." : host.c_str();
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  int r = fsync(fd);
  int e = errno;
  ::close(fd);
  if (r != 0) return fail(e);
  return true;
}

namespace {

// Unlinks the host paths whose errs entry is 0, recording each errno. A few workers take the
// files in turn (this thread is one of them): enough to keep the disk busy, and a batch of
// thousands does not start thousands of threads. PELMORA_DELETE_WORKERS=1 keeps them all in this
// thread (the crash tests kill a run at its n-th call of a kind, counted per thread).
void unlink_all(const std::vector<std::string>& hosts, std::vector<int>& errs) {
  auto unlink_one = [&](size_t i) {
    detail::DirChange change(hosts[i], "");
    if (unlink(hosts[i].c_str()) != 0) {
      errs[i] = errno;
      return;
    }
    change.done();
  };
  size_t workers = 8;
  if (env("PELMORA_DELETE_WORKERS") == "1") workers = 1;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < hosts.size(); i = next++) {
      if (errs[i] == 0) unlink_one(i);
    }
  };
  std::vector<std::thread> threads;
  const size_t wanted = std::min(workers, hosts.size()) - (hosts.empty() ? 0 : 1);
  for (size_t t = 0; t < wanted; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the others (or this one alone) do the rest
    }
  }
  work();
  for (std::thread& t : threads) t.join();
}

}  // namespace

std::vector<int> remove_each(const std::vector<std::string>& dos_paths) {
  // The checks in order, here (fault injection counts calls in order); the unlinks together.
  std::vector<int> errs(dos_paths.size(), 0);
  std::vector<std::string> hosts(dos_paths.size());
  for (size_t i = 0; i < dos_paths.size(); ++i) {
    int err = 0;
    struct stat st;
    if (detail::fault_hit(fault::Op::remove, &err)) {
      errs[i] = err;
    } else if (!host_path(dos_paths[i], &hosts[i]) || hosts[i].empty()) {
      errs[i] = ENOENT;
    } else if (lstat(hosts[i].c_str(), &st) != 0) {
      errs[i] = errno;
    } else if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
      errs[i] = EACCES;
    }
  }
  unlink_all(hosts, errs);
  return errs;
}

std::vector<int> remove_each_host(const std::vector<std::string>& hosts) {
  std::vector<int> errs(hosts.size(), 0);
  for (size_t i = 0; i < hosts.size(); ++i) {
    int err = 0;
    if (detail::fault_hit(fault::Op::remove, &err)) errs[i] = err;
  }
  unlink_all(hosts, errs);
  return errs;
}

FsSync::~FsSync() {
  for (Watched& w : watched_) ::close(w.fd);
}

namespace detail {

// Linux 5.8 and later report writeback errors to syncfs; before, only fsync of the file did.
bool syncfs_reports_writeback_errors() {
  static const bool yes = [] {
    struct utsname u;
    int major = 0, minor = 0;
    return uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
           (major > 5 || (major == 5 && minor >= 8));
  }();
  return yes;
}

}  // namespace detail

bool FsSync::watch(std::string_view dos_dir) {
  // Where syncfs could miss an error, nothing is watched: every file is then flushed on its own.
  if (!detail::syncfs_reports_writeback_errors()) return true;
  std::string host;
  if (!host_path(dos_dir, &host)) {
    err_ = ENOENT;
    return false;
  }
  int fd = ::open(host.empty() ? "." : host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    err_ = errno;
    if (fd >= 0) ::close(fd);
    return false;
  }
  for (const Watched& w : watched_) {
    if (w.dev == static_cast<uint64_t>(st.st_dev)) {
      ::close(fd);  // the earlier descriptor watches from an earlier moment
      return true;
    }
  }
  watched_.push_back(Watched{static_cast<uint64_t>(st.st_dev), fd, -1});
  return true;
}

void FsSync::sync() {
  for (Watched& w : watched_) {
    int err = 0;
    if (detail::fault_hit(fault::Op::sync, &err)) {
      w.err = err;
    } else {
      w.err = ::syncfs(w.fd) == 0 ? 0 : errno;
    }
  }
}

int FsSync::error_of(uint64_t dev) const {
  for (const Watched& w : watched_) {
    if (w.dev == dev) return w.err < 0 ? EIO : w.err;
  }
  return ENODEV;
}

}  // namespace dos
