// Deleting and renaming files, the read-only attribute, flushing directories, error texts.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace dos
