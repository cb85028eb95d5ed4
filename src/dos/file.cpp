// Files: opening with DOS modes and sharing locks, reading and writing, text-mode lines, the
// byte-range locks of other holders. The same on every system, over the seam (os.h).

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dos/dos.h"
#include "dos/dry_run.h"
#include "dos/internal.h"
#include "dos/os.h"

namespace dos {

namespace {

constexpr size_t kReadAhead = 8192;

}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_),
      err_(other.err_),
      err_op_(other.err_op_),
      path_(std::move(other.path_)),
      eof_text_(other.eof_text_),
      buf_(std::move(other.buf_)),
      pos_(other.pos_) {
  other.fd_ = -1;
  other.buf_.clear();
  other.pos_ = 0;
  other.eof_text_ = false;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    err_ = other.err_;
    err_op_ = other.err_op_;
    path_ = std::move(other.path_);
    eof_text_ = other.eof_text_;
    buf_ = std::move(other.buf_);
    pos_ = other.pos_;
    other.fd_ = -1;
    other.buf_.clear();
    other.pos_ = 0;
    other.eof_text_ = false;
  }
  return *this;
}

bool File::open(std::string_view dos_path, Mode mode, Lock lock) {
  close();
  set_error("open", 0);
  HostPath host;
  const Status lookup = lookup_host_path(dos_path, &host);
  // An unmapped drive gives no host path: the empty one, which no system opens (ENOENT).
  const bool opened = open_host(host.str(), mode, lock);
  path_.assign(dos_path.substr(0, dos_path.find('\0')));
  if (opened) return true;
  // Not there as written, in a directory that could not be listed: it may be there in another
  // case, and the listing's failure is the answer.
  if (err_ == ENOENT && !lookup.ok()) set_error("open", lookup.code());
  return false;
}

bool File::open_host(const std::string& host, Mode mode, Lock lock, bool nofollow_always) {
  close();
  set_error("open", 0);
  os::OpenHow how;
  how.nofollow = nofollow_always || mode == kReadNoFollow || mode == kReadWriteNoFollow;
  if (mode == kReadNoFollow) mode = kRead;
  if (mode == kReadWriteNoFollow) mode = kReadWrite;
  how.access = mode == kRead     ? os::Access::read
               : mode == kAppend ? os::Access::append
                                 : os::Access::read_write;
  // Files that may be created are opened so that an existing one is told from a new one: its
  // read-only bit is then checked, and it is emptied only once the lock is held (another instance
  // may be reading it under its lock).
  how.create = mode == kCreateNew                     ? os::Create::only_new
               : (mode == kCreate || mode == kAppend) ? os::Create::always
                                                      : os::Create::existing;
  how.share = lock == Lock::shared      ? os::Share::no_delete
              : lock == Lock::exclusive ? os::Share::none
                                        : os::Share::all;
  int fd = -1;
  bool created = false;
  {
    detail::DirChange change("", how.create == os::Create::existing ? "" : host);
    if (const int err = os::open(host, how, &fd, &created); err != 0) {
      set_error("open", err);
      return false;
    }
    if (created) change.done();
  }
  os::HandleInfo info;
  int err = os::info(fd, &info);
  if (err == 0 && info.directory) err = EISDIR;
  // A read-only file is not written, whatever the account may do (root's, or an administrator's):
  // the DOS read-only attribute holds.
  if (err == 0 && !created && mode != kRead && info.read_only) err = EACCES;
  if (err == 0 && mode == kCreate && !created && info.id.regular) err = os::truncate(fd, 0);
  if (err != 0) {
    set_error("open", err);
    (void)os::close(fd);
    return false;
  }
  fd_ = fd;
  eof_text_ = false;
  buf_.clear();
  pos_ = 0;
  return true;
}

// Puts the system's position back where the caller believes it is (the read-ahead of gets has
// run past it) and empties the buffer.
void File::drop_buffer() {
  if (fd_ >= 0 && pos_ < buf_.size()) {
    (void)os::seek(fd_, -static_cast<int64_t>(buf_.size() - pos_), true);
  }
  buf_.clear();
  pos_ = 0;
}

bool File::fill() {
  buf_.resize(kReadAhead);
  pos_ = 0;
  size_t n = 0;
  if (const int err = os::read(fd_, buf_.data(), buf_.size(), &n); err != 0) {
    set_error("read", err);
    n = 0;
  }
  buf_.resize(n);
  return n > 0;
}

long File::read(void* buf, size_t n) {
  if (fd_ < 0) {
    set_error("read", EBADF);
    return -1;
  }
  char* out = static_cast<char*>(buf);
  size_t done = 0;
  if (pos_ < buf_.size()) {
    done = std::min(n, buf_.size() - pos_);
    std::memcpy(out, buf_.data() + pos_, done);
    pos_ += done;
    if (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
    }
  }
  while (done < n) {
    size_t r = 0;
    if (const int err = os::read(fd_, out + done, n - done, &r); err != 0) {
      set_error("read", err);
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (r == 0) break;
    done += r;
  }
  return static_cast<long>(done);
}

ReadExact File::read_exact(void* buf, size_t n) {
  // read() stops early both at the end of the file and at an error after some bytes; only the
  // error sets err_, so it starts at 0 and a success leaves the earlier value as it was.
  const int before = err_;
  const char* before_op = err_op_;
  set_error("read", 0);
  const long got = read(buf, n);
  if (got == static_cast<long>(n)) {
    set_error(before_op, before);
    return {ReadExact::done};
  }
  return {got < 0 || err_ != 0 ? ReadExact::failed : ReadExact::ended};
}

// Writes all n bytes, at the file's position (pos < 0) or at pos without moving it.
bool File::write_all(int64_t pos, const void* buf, size_t n) {
  if (fd_ < 0) {
    set_error("write", EBADF);
    return false;
  }
  drop_buffer();
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    size_t r = 0;
    int err = os::write(fd_, p, n, pos, &r);
    if (err == 0 && r == 0) err = ENOSPC;
    if (err != 0) {
      set_error("write", err);
      return false;
    }
    p += r;
    if (pos >= 0) pos += static_cast<int64_t>(r);
    n -= r;
  }
  return true;
}

bool File::write(const void* buf, size_t n) { return write_all(-1, buf, n); }

bool File::write_at(int64_t pos, const void* buf, size_t n) {
  if (pos < 0) {
    set_error("write", EINVAL);
    return false;
  }
  return write_all(pos, buf, n);
}

bool File::seek(int64_t pos) {
  if (fd_ < 0) {
    set_error("seek", EBADF);
    return false;
  }
  buf_.clear();
  pos_ = 0;
  eof_text_ = false;
  const int err = pos < 0 ? EINVAL : os::seek(fd_, pos, false);
  if (err != 0) {
    set_error("seek", err);
    return false;
  }
  return true;
}

int64_t File::length() const {
  int64_t n = -1;
  if (fd_ < 0 || os::size(fd_, &n) != 0) return -1;
  return n;
}

bool File::truncate(int64_t len) {
  if (fd_ < 0) {
    set_error("truncate", EBADF);
    return false;
  }
  drop_buffer();
  if (detail::refuse_in_dry_run("truncate", path_)) {
    set_error("truncate", EROFS);
    return false;
  }
  if (const int err = os::truncate(fd_, len); err != 0) {
    set_error("truncate", err);
    return false;
  }
  return true;
}

bool File::identity(FileId* out) {
  os::HandleInfo info;
  const int err = fd_ < 0 ? EBADF : os::info(fd_, &info);
  if (err != 0) {
    set_error("stat", err);
    return false;
  }
  *out = info.id;
  return true;
}

ReadExact File::copy_from(File& from, int64_t n) {
  set_error("copy", 0);
  if (fd_ < 0 || from.fd_ < 0) {
    set_error("copy", EBADF);
    return {ReadExact::failed};
  }
  from.drop_buffer();
  drop_buffer();
  constexpr int64_t kBlock = 1 << 20;
  bool kernel = true;
  std::vector<char> buf;
  while (n > 0) {
    if (interrupted()) {
      set_error("copy", EINTR);
      return {ReadExact::failed};
    }
    const size_t want = static_cast<size_t>(std::min(n, kBlock));
    if (kernel) {
      size_t r = 0;
      const int err = os::copy(from.fd_, fd_, want, &r);
      if (err == 0 && r > 0) {
        n -= static_cast<int64_t>(r);
        continue;
      }
      if (err == 0) return {ReadExact::ended};  // the source ended first
      if (err != EXDEV && err != ENOSYS && err != EOPNOTSUPP && err != EINVAL) {
        set_error("copy", err);
        return {ReadExact::failed};
      }
      // This pair of files cannot be copied inside the system: read and write from here on (the
      // positions of both files stand after what was copied so far).
      kernel = false;
    }
    buf.resize(want);
    const ReadExact got = from.read_exact(buf.data(), want);
    if (got.outcome == ReadExact::ended) return got;
    if (got.outcome == ReadExact::failed) {
      set_error("copy", from.err_);
      return got;
    }
    if (!write(buf.data(), want)) return {ReadExact::failed};
    n -= static_cast<int64_t>(want);
  }
  return {ReadExact::done};
}

void File::start_sync() {
  if (fd_ >= 0) os::start_flush(fd_);
}

bool File::sync() {
  const int err = fd_ < 0 ? EBADF : os::flush(fd_);
  if (err != 0) {
    set_error("sync", err);
    return false;
  }
  return true;
}

bool File::close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  buf_.clear();
  pos_ = 0;
  eof_text_ = false;
  if (const int err = os::close(fd); err != 0) {
    set_error("close", err);
    return false;
  }
  return true;
}

bool File::gets(char* buf, int size, bool text) {
  if (size <= 0 || fd_ < 0) return false;
  if (size == 1) {
    buf[0] = '\0';
    return true;
  }
  int n = 0;
  while (n < size - 1) {
    if (text && eof_text_) break;
    if (pos_ >= buf_.size() && !fill()) break;
    char c = buf_[pos_];
    if (text) {
      if (c == 0x1A) {
        eof_text_ = true;
        break;
      }
      if (c == '\r') {
        // CR LF is one newline; a CR that no LF follows stays as it is.
        ++pos_;
        if (pos_ >= buf_.size() && !fill()) {
          buf[n++] = '\r';
          break;
        }
        if (buf_[pos_] == '\n') {
          ++pos_;
          buf[n++] = '\n';
          break;
        }
        buf[n++] = '\r';
        continue;
      }
    }
    ++pos_;
    buf[n++] = c;
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n > 0;
}

}  // namespace dos
