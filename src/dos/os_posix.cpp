// The seam's calls on a POSIX system: each one system call (or the few that make one request),
// its errno the answer.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "dos/internal.h"
#include "dos/os.h"

namespace dos::os::sys {

namespace {

Err err_of(int e) { return Err{e, static_cast<unsigned long>(e)}; }
Err last() { return err_of(errno); }

// The whole file: from offset 0 to whatever end it has, now or later.
struct flock whole(short type) {
  struct flock l = {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  return l;
}

// An fcntl on a record lock, the open-file-description kind first and the process-associated
// kind where the kernel does not know the first (EINVAL).
int lock_call(int fd, int ofd_cmd, int cmd, struct flock* l) {
  const int r = fcntl(fd, ofd_cmd, l);
  if (r == 0 || errno != EINVAL) return r;
  return fcntl(fd, cmd, l);
}

// Linux 5.8 and later report to syncfs the writeback errors met since the descriptor it is called
// on was opened (kept per file system); before, only an fsync of the file itself did, and a
// syncfs is no flush that can be trusted. Asked anew each time: one uname is nothing beside a
// flush.
bool syncfs_reports_errors() {
  struct utsname u;
  int major = 0, minor = 0;
  return uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
         (major > 5 || (major == 5 && minor >= 8));
}

}  // namespace

Err open(const std::string& host, const OpenHow& how, int* fd, bool* created) {
  int flags = O_CLOEXEC | (how.nofollow ? O_NOFOLLOW : 0);
  flags |= how.access == Access::read
               ? O_RDONLY
               : (how.access == Access::append ? O_WRONLY | O_APPEND : O_RDWR);
  int f = -1;
  // Created exclusively first, so that an existing file is always opened without O_CREAT.
  if (how.create != Create::existing) {
    f = ::open(host.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (f >= 0) *created = true;
    if (f < 0 && (errno != EEXIST || how.create == Create::only_new)) return last();
  }
  if (f < 0) f = ::open(host.c_str(), flags);
  if (f < 0) return last();
  if (how.share != Share::all) {
    if (flock(f, (how.share == Share::no_delete ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      const Err e = last();
      ::close(f);
      return e;
    }
  }
  *fd = f;
  return {};
}

Err read(int fd, void* buf, size_t n, size_t* got) {
  const ssize_t r = ::read(fd, buf, n);
  if (r < 0) return last();
  *got = static_cast<size_t>(r);
  return {};
}

Err write(int fd, const void* buf, size_t n, int64_t pos, size_t* put) {
  const ssize_t r = pos < 0 ? ::write(fd, buf, n) : ::pwrite(fd, buf, n, static_cast<off_t>(pos));
  if (r < 0) return last();
  *put = static_cast<size_t>(r);
  return {};
}

Err seek(int fd, int64_t offset, bool from_current) {
  if (lseek(fd, static_cast<off_t>(offset), from_current ? SEEK_CUR : SEEK_SET) < 0) return last();
  return {};
}

Err size(int fd, int64_t* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return last();
  *out = static_cast<int64_t>(st.st_size);
  return {};
}

Err truncate(int fd, int64_t len) {
  if (ftruncate(fd, static_cast<off_t>(len)) != 0) return last();
  return {};
}

Err info(int fd, HandleInfo* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return last();
  out->id = detail::file_id(st);
  out->directory = S_ISDIR(st.st_mode);
  out->read_only = S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
  return {};
}

Err flush(int fd) {
  if (fsync(fd) != 0) return last();
  return {};
}

void start_flush(int fd) { sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

Err close(int fd) {
  if (::close(fd) != 0) return last();
  return {};
}

Err copy(int from, int to, size_t n, size_t* copied) {
  const ssize_t r = copy_file_range(from, nullptr, to, nullptr, n, 0);
  if (r < 0) return last();
  *copied = static_cast<size_t>(r);
  return {};
}

Err lock(int fd, LockAsk ask, bool* busy) {
  if (ask == LockAsk::test_share) {
    // A flock of any kind held by another open file keeps an exclusive one from being had.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      flock(fd, LOCK_UN);
      return {};
    }
    if (errno != EWOULDBLOCK) return last();
    *busy = true;
    return {};
  }
  if (ask == LockAsk::test_write || ask == LockAsk::test_any) {
    // Asking for a read lock finds only the write locks that would stand in its way; asking for a
    // write lock finds locks of both kinds.
    struct flock l = whole(ask == LockAsk::test_write ? F_RDLCK : F_WRLCK);
    if (lock_call(fd, F_OFD_GETLK, F_GETLK, &l) != 0) return last();
    *busy = l.l_type != F_UNLCK;
    return {};
  }
  struct flock l = whole(F_WRLCK);
  if (lock_call(fd, F_OFD_SETLK, F_SETLK, &l) != 0) {
    if (errno != EAGAIN && errno != EACCES) return last();
    *busy = true;
  }
  return {};
}

Err rename(const std::string& from, const std::string& to, bool replace) {
  const int r = replace ? ::rename(from.c_str(), to.c_str())
                        : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (r != 0) return last();
  return {};
}

Err link(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return last();
  return {};
}

Err unlink(const std::string& host) {
  if (::unlink(host.c_str()) != 0) return last();
  return {};
}

Err identity(const std::string& host, FileId* out) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return last();
  *out = detail::file_id(st);
  return {};
}

Err flush_dir(const std::string& host_dir) {
  const int fd =
      ::open(host_dir.empty() ? "." : host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last();
  const Err e = fsync(fd) != 0 ? last() : Err{};
  ::close(fd);
  return e;
}

Err list(const std::string& host_dir, std::vector<Listed>* out) {
  DIR* d = opendir(host_dir.empty() ? "." : host_dir.c_str());
  if (!d) return last();
  errno = 0;
  while (struct dirent* e = readdir(d)) {
    out->push_back(Listed{e->d_name});
    errno = 0;
  }
  // A listing cut short by a failing disk is no shorter listing.
  const Err e = last();
  closedir(d);
  return e;
}

// One syncfs for each file system, on the first of its files given.
std::vector<Err> flush_together(const std::vector<int>& fds) {
  std::vector<Err> errs(fds.size());
  if (!syncfs_reports_errors()) {
    for (size_t i = 0; i < fds.size(); ++i) errs[i] = flush(fds[i]);
    return errs;
  }
  std::vector<std::pair<dev_t, size_t>> on(fds.size(), {0, SIZE_MAX});  // device; index of first
  for (size_t i = 0; i < fds.size(); ++i) {
    struct stat st;
    if (fstat(fds[i], &st) != 0) {
      errs[i] = last();
      continue;
    }
    on[i].first = st.st_dev;
    for (size_t j = 0; j <= i && on[i].second == SIZE_MAX; ++j) {
      if (on[j].second != SIZE_MAX && on[j].first == st.st_dev) on[i].second = on[j].second;
    }
    if (on[i].second == SIZE_MAX) {
      on[i].second = i;
      if (::syncfs(fds[i]) != 0) errs[i] = last();
    }
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    if (on[i].second != SIZE_MAX && on[i].second != i) errs[i] = errs[on[i].second];
  }
  return errs;
}

Err open_fs(const std::string& host_dir, int* fd, uint64_t* dev) {
  if (!syncfs_reports_errors()) return err_of(ENOSYS);
  const int f =
      ::open(host_dir.empty() ? "." : host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f < 0) return last();
  struct stat st;
  if (fstat(f, &st) != 0) {
    const Err e = last();
    ::close(f);
    return e;
  }
  *fd = f;
  *dev = static_cast<uint64_t>(st.st_dev);
  return {};
}

Err hold(int fd, bool* busy) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
  if (errno != EWOULDBLOCK) return last();
  *busy = true;
  return {};
}

int duplicate(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

bool process_runs(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

Err set_mode(int fd, int mode) {
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) return last();
  return {};
}

void pause_ms(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1'000'000L};
  nanosleep(&ts, nullptr);
}

}  // namespace dos::os::sys
