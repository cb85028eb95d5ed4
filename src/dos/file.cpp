// Files: opening with DOS modes and sharing locks, reading and writing, text-mode lines.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dos/dos.h"
#include "dos/dry_run.h"
#include "dos/internal.h"

namespace dos {

namespace {

constexpr size_t kReadAhead = 8192;

bool has_write_bit(const struct stat& st) { return (st.st_mode & 0222) != 0; }

}  // namespace

File::~File() { close(); }

bool File::fault_hit(fault::Op op, const char* what) {
  int err = 0;
  if (!detail::fault_hit(op, &err)) return false;
  set_error(what, err);
  return true;
}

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
  if (host.empty()) {
    path_.assign(dos_path.substr(0, dos_path.find('\0')));
    if (fault_hit(fault::Op::open, "open")) return false;
    set_error("open", ENOENT);
    return false;
  }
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
  if (fault_hit(fault::Op::open, "open")) return false;
  // A dry run opens files for reading only.
  if (mode != kRead && mode != kReadNoFollow && detail::refuse_in_dry_run("open", host)) {
    set_error("open", EROFS);
    return false;
  }

  // Files that may be created are first created exclusively, so that an existing file is always
  // opened without O_CREAT and its read-only bit can be checked, and so that it is truncated only
  // once the lock is held (another instance may be reading it under its lock).
  const bool nofollow = nofollow_always || mode == kReadNoFollow || mode == kReadWriteNoFollow;
  if (mode == kReadNoFollow) mode = kRead;
  if (mode == kReadWriteNoFollow) mode = kReadWrite;
  bool creates = mode == kCreate || mode == kAppend || mode == kCreateNew;
  int access = mode == kRead ? O_RDONLY : (mode == kAppend ? O_WRONLY : O_RDWR);
  int extra = O_CLOEXEC | (mode == kAppend ? O_APPEND : 0) | (nofollow ? O_NOFOLLOW : 0);
  bool created = false;
  int fd = -1;
  if (creates) {
    detail::DirChange change("", host);
    fd = ::open(host.c_str(), access | extra | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      created = true;
      change.done();
    } else if (errno != EEXIST || mode == kCreateNew) {
      set_error("open", errno);
      return false;
    }
  }
  if (fd < 0) {
    fd = ::open(host.c_str(), access | extra);
    if (fd < 0) {
      set_error("open", errno);
      return false;
    }
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    set_error("open", errno);
    ::close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    set_error("open", EISDIR);
    ::close(fd);
    return false;
  }
  if (!created && mode != kRead && S_ISREG(st.st_mode) && !has_write_bit(st)) {
    set_error("open", EACCES);
    ::close(fd);
    return false;
  }
  if (lock != Lock::none) {
    int op = (lock == Lock::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int r;
    do {
      r = flock(fd, op);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      set_error("open", errno);
      ::close(fd);
      return false;
    }
  }
  if (mode == kCreate && !created && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    set_error("open", errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  eof_text_ = false;
  buf_.clear();
  pos_ = 0;
  return true;
}

// Puts the descriptor's position back where the caller believes it is (the read-ahead of gets
// has run past it) and empties the buffer.
void File::drop_buffer() {
  if (fd_ >= 0 && pos_ < buf_.size()) {
    lseek(fd_, -static_cast<off_t>(buf_.size() - pos_), SEEK_CUR);
  }
  buf_.clear();
  pos_ = 0;
}

bool File::fill() {
  buf_.resize(kReadAhead);
  pos_ = 0;
  ssize_t n;
  // A read cut short by a signal is tried again, unless the signal ends the run: then a read that
  // waits (a pipe, a terminal) gives up at once.
  do {
    n = ::read(fd_, buf_.data(), buf_.size());
  } while (n < 0 && errno == EINTR && !interrupted());
  if (n <= 0) {
    if (n < 0) set_error("read", errno);
    buf_.clear();
    return false;
  }
  buf_.resize(static_cast<size_t>(n));
  return true;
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
    ssize_t r = ::read(fd_, out + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      set_error("read", errno);
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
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
  if (fault_hit(fault::Op::write, "write")) return false;
  drop_buffer();
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = pos < 0 ? ::write(fd_, p, n) : ::pwrite(fd_, p, n, static_cast<off_t>(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      set_error("write", errno);
      return false;
    }
    if (r == 0) {
      set_error("write", ENOSPC);
      return false;
    }
    p += r;
    if (pos >= 0) pos += r;
    n -= static_cast<size_t>(r);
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
  if (lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
    set_error("seek", errno);
    return false;
  }
  return true;
}

int64_t File::length() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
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
  if (ftruncate(fd_, static_cast<off_t>(len)) != 0) {
    set_error("truncate", errno);
    return false;
  }
  return true;
}

bool File::identity(FileId* out) {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    set_error("stat", fd_ < 0 ? EBADF : errno);
    return false;
  }
  *out = detail::file_id(st);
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
      if (fault_hit(fault::Op::write, "copy")) return {ReadExact::failed};
      ssize_t r = copy_file_range(from.fd_, nullptr, fd_, nullptr, want, 0);
      if (r > 0) {
        n -= r;
        continue;
      }
      if (r == 0) return {ReadExact::ended};  // the source ended first
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
        set_error("copy", errno);
        return {ReadExact::failed};
      }
      // This pair of file systems cannot copy in the kernel: read and write from here on (the
      // positions of both files stand after what was copied so far).
      kernel = false;
    }
    buf.resize(want);
    const ReadExact got = from.read_exact(buf.data(), want);
    if (got.status == ReadExact::ended) return got;
    if (got.status == ReadExact::failed) {
      set_error("copy", from.error().code);
      return got;
    }
    if (!write(buf.data(), want)) return {ReadExact::failed};
    n -= static_cast<int64_t>(want);
  }
  return {ReadExact::done};
}

void File::start_sync() {
  if (fd_ >= 0) sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool File::sync() {
  if (fd_ < 0) {
    set_error("sync", EBADF);
    return false;
  }
  if (fault_hit(fault::Op::sync, "sync")) return false;
  if (fsync(fd_) != 0) {
    set_error("sync", errno);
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
  if (::close(fd) != 0) {
    set_error("close", errno);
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
