// Operations on host paths: the files the program names for itself (its claims of mail files, the
// copies it is making and its journal) live in directories whose host path may hold anything a
// host path can (a backslash, a blank, bytes that are not ASCII), so they are never passed through
// the translation of DOS paths.

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"

namespace dos {

using detail::failure;

namespace detail {

Status rename_noreplace(const HostPath& from, const HostPath& to, std::string_view shown) {
  detail::DirChange change(from.str(), to.str());
  if (const int err = os::rename(from.str(), to.str(), false); err != 0) {
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return failure("rename", shown, err);
    // A file system that cannot rename without replacing: a hard link takes the new name only
    // when it is free, and the old name goes after.
    if (const int e = os::link(from.str(), to.str()); e != 0) return failure("rename", shown, e);
    if (const int e = os::unlink(from.str()); e != 0) {
      (void)os::unlink(to.str());
      return failure("rename", shown, e);
    }
  }
  change.done();
  return {};
}

Status sync_dir(const HostPath& dir, std::string_view shown) {
  if (const int err = os::flush_dir(dir.str()); err != 0) return failure("sync", shown, err);
  return {};
}

}  // namespace detail

Status rename_noreplace_host(const HostPath& from, const HostPath& to) {
  return detail::rename_noreplace(from, to, from.str());
}

namespace {

// What a file system that lacks a call answers with.
bool refused(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

}  // namespace

Status rename_only_noreplace_host(const HostPath& from, const HostPath& to) {
  detail::DirChange change(from.str(), to.str());
  if (const int err = os::rename(from.str(), to.str(), false); err != 0) {
    return failure("rename", from.str(), refused(err) ? ENOTSUP : err);
  }
  change.done();
  return {};
}

Status link_host(const HostPath& from, const HostPath& to) {
  detail::DirChange change("", to.str());
  if (const int err = os::link(from.str(), to.str()); err != 0) {
    // EPERM: "the file system does not support the creation of hard links".
    return failure("link", from.str(), refused(err) || err == EPERM ? ENOTSUP : err);
  }
  change.done();
  return {};
}

Status link_count_host(const HostPath& host, uint64_t* links) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return failure("stat", host.str(), errno);
  *links = static_cast<uint64_t>(st.st_nlink);
  return {};
}

Status remove_host(const HostPath& host) {
  detail::DirChange change(host.str(), "");
  if (const int err = os::unlink(host.str()); err != 0) return failure("remove", host.str(), err);
  change.done();
  return {};
}

Status sync_dir_host(const HostPath& host_dir) {
  return detail::sync_dir(host_dir, host_dir.str());
}

Status entry_identity_host(const HostPath& host, FileId* out) {
  if (const int err = os::identity(host.str(), out); err != 0) {
    return failure("stat", host.str(), err);
  }
  return {};
}

int64_t wall_clock_ns() {
  struct timespec ts;
  if (syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts) != 0) clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Status observe_host(const HostPath& host, Observed* out) {
  // O_NONBLOCK: a FIFO put where a file is expected does not hold the run; O_NOATIME where the
  // caller owns the file, so that looking does not touch what is looked at.
  const int fd = open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failure("open", host.str(), errno);
  struct stat st;
  const int rc = fstat(fd, &st);
  const int err = errno;
  close(fd);
  if (rc != 0) return failure("stat", host.str(), err);
  out->id = detail::file_id(st);
  out->ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return {};
}

int64_t monotonic_ns() {
  // Asked of the kernel itself, as the wall clock is: a clock faked for a test moves file times,
  // never the time that passes.
  struct timespec ts;
  if (syscall(SYS_clock_gettime, CLOCK_BOOTTIME, &ts) != 0 &&
      syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts) != 0) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
  }
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string boot_id() {
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[64];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  std::string id;
  for (ssize_t i = 0; i < n; ++i) {
    const char c = buf[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') id += c;
  }
  return id.size() >= 32 ? id : std::string();
}

HostPath absolute_host_dir(const HostPath& host_dir) {
  char buf[PATH_MAX];
  if (realpath(host_dir.empty() ? "." : host_dir.c_str(), buf)) return HostPath(buf);
  return host_dir;
}

}  // namespace dos
