// Files on Windows: opening with DOS modes as share modes, reading and writing, text-mode lines.
//
// The deny modes of DOS are the share modes D'Bridge itself opens its files with: an open for
// reading of DBRIDGE.ADF (Lock::shared) lets others read and write but not delete it; an open with
// deny_rdwr (Lock::exclusive, MAKEPT while it writes) shares nothing; every other open shares
// everything. A sharing violation is a busy file (EWOULDBLOCK), as a held flock is on Linux.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dos/dos.h"
#include "dos/dry_run.h"
#include "dos/internal.h"
#include "dos/win32.h"

namespace dos {

namespace {

constexpr size_t kReadAhead = 8192;

using win32::to_fd;
using win32::to_handle;

// The ReadFile / WriteFile count of one call: at most 1 GB, well inside a DWORD.
DWORD chunk(size_t n) { return static_cast<DWORD>(std::min<size_t>(n, 1u << 30)); }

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
  std::string host;
  path_.assign(dos_path.substr(0, dos_path.find('\0')));
  if (!win32::host_string(dos_path, &host) || host.empty()) {
    if (fault_hit(fault::Op::open, "open")) return false;
    set_error("open", ENOENT);
    return false;
  }
  const bool opened = open_host(host, mode, lock);
  path_.assign(dos_path.substr(0, dos_path.find('\0')));
  return opened;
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

  const bool nofollow = nofollow_always || mode == kReadNoFollow || mode == kReadWriteNoFollow;
  if (mode == kReadNoFollow) mode = kRead;
  if (mode == kReadWriteNoFollow) mode = kReadWrite;
  DWORD access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case kRead:
      access |= GENERIC_READ;
      break;
    case kReadWrite:
      access |= GENERIC_READ | GENERIC_WRITE;
      break;
    case kCreate:
      access |= GENERIC_READ | GENERIC_WRITE;
      disposition = OPEN_ALWAYS;
      break;
    case kAppend:
      // Append data only: every write goes to the end, as with O_APPEND.
      access |= FILE_APPEND_DATA;
      disposition = OPEN_ALWAYS;
      break;
    case kCreateNew:
      access |= GENERIC_READ | GENERIC_WRITE;
      disposition = CREATE_NEW;
      break;
    default:
      break;
  }
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (lock == Lock::shared) share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (lock == Lock::exclusive) share = 0;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (nofollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const std::wstring w = win32::wpath(host);
  HANDLE h = CreateFileW(w.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    set_error("open", win32::errno_of(e));
    // A directory cannot be opened as a file: the system says "access denied".
    if (e == ERROR_ACCESS_DENIED) {
      const DWORD attrs = GetFileAttributesW(w.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        set_error("open", EISDIR);
    }
    return false;
  }
  const bool existed = disposition == OPEN_ALWAYS && GetLastError() == ERROR_ALREADY_EXISTS;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    info.dwFileAttributes = 0;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(h);
    set_error("open", EISDIR);
    return false;
  }
  if (nofollow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FileId seen;
    const bool link = win32::handle_is_link(h, info.dwFileAttributes);
    const bool known = !link && win32::handle_id(h, &seen);
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    // Another kind of reparse point (a deduplicated, compressed or cloud file) is the file it
    // holds; its data comes through its file system filter, which an open of the reparse point
    // itself passes by. It is opened again that way, and must be the same file.
    FileId again;
    if (known) {
      h = CreateFileW(w.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    }
    if (h == INVALID_HANDLE_VALUE || !win32::handle_id(h, &again) || again.dev != seen.dev ||
        again.ino != seen.ino || again.ino_high != seen.ino_high) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      set_error("open", ELOOP);
      return false;
    }
  }
  // A read-only file is not written, whatever the account may do (an administrator's, or root's
  // under wine): the DOS read-only attribute holds as it does on Linux.
  const bool created = disposition == CREATE_NEW || (disposition == OPEN_ALWAYS && !existed);
  if (mode != kRead && !created && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    CloseHandle(h);
    set_error("open", EACCES);
    return false;
  }
  if (mode == kCreate && existed && !SetEndOfFile(h)) {
    set_error("open", win32::errno_of(GetLastError()));
    CloseHandle(h);
    return false;
  }
  fd_ = to_fd(h);
  eof_text_ = false;
  buf_.clear();
  pos_ = 0;
  return true;
}

// Puts the handle's position back where the caller believes it is (the read-ahead of gets has run
// past it) and empties the buffer.
void File::drop_buffer() {
  if (fd_ >= 0 && pos_ < buf_.size()) {
    LARGE_INTEGER back;
    back.QuadPart = -static_cast<LONGLONG>(buf_.size() - pos_);
    SetFilePointerEx(to_handle(fd_), back, nullptr, FILE_CURRENT);
  }
  buf_.clear();
  pos_ = 0;
}

bool File::fill() {
  buf_.resize(kReadAhead);
  pos_ = 0;
  DWORD n = 0;
  if (!ReadFile(to_handle(fd_), buf_.data(), static_cast<DWORD>(buf_.size()), &n, nullptr)) {
    const DWORD e = GetLastError();
    if (e != ERROR_HANDLE_EOF && e != ERROR_BROKEN_PIPE) set_error("read", win32::errno_of(e));
    buf_.clear();
    return false;
  }
  if (n == 0) {
    buf_.clear();
    return false;
  }
  buf_.resize(n);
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
    DWORD r = 0;
    if (!ReadFile(to_handle(fd_), out + done, chunk(n - done), &r, nullptr)) {
      const DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) break;
      set_error("read", win32::errno_of(e));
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
  if (fault_hit(fault::Op::write, "write")) return false;
  drop_buffer();
  HANDLE h = to_handle(fd_);
  // A write at an offset moves a synchronous handle's position: it is put back afterwards.
  const bool at_offset = pos >= 0;
  LARGE_INTEGER was{};
  if (at_offset) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, &was, FILE_CURRENT)) {
      set_error("write", win32::errno_of(GetLastError()));
      return false;
    }
  }
  const char* p = static_cast<const char*>(buf);
  bool ok = true;
  while (n > 0) {
    DWORD r = 0;
    BOOL done;
    if (pos < 0) {
      done = WriteFile(h, p, chunk(n), &r, nullptr);
    } else {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(static_cast<uint64_t>(pos) & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(pos) >> 32);
      done = WriteFile(h, p, chunk(n), &r, &at);
    }
    if (!done) {
      set_error("write", win32::errno_of(GetLastError()));
      ok = false;
      break;
    }
    if (r == 0) {
      set_error("write", ENOSPC);
      ok = false;
      break;
    }
    p += r;
    if (pos >= 0) pos += r;
    n -= r;
  }
  if (at_offset) SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
  return ok;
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
  LARGE_INTEGER to;
  to.QuadPart = pos;
  if (pos < 0 || !SetFilePointerEx(to_handle(fd_), to, nullptr, FILE_BEGIN)) {
    set_error("seek", pos < 0 ? EINVAL : win32::errno_of(GetLastError()));
    return false;
  }
  return true;
}

int64_t File::length() const {
  LARGE_INTEGER size;
  if (fd_ < 0 || !GetFileSizeEx(to_handle(fd_), &size)) return -1;
  return size.QuadPart;
}

bool File::truncate(int64_t len) {
  if (fd_ < 0) {
    set_error("truncate", EBADF);
    return false;
  }
  drop_buffer();
  // SetEndOfFile cuts at the position: the position is put back afterwards, as ftruncate leaves
  // it where it was.
  HANDLE h = to_handle(fd_);
  LARGE_INTEGER zero{}, was, to;
  to.QuadPart = len;
  if (!SetFilePointerEx(h, zero, &was, FILE_CURRENT) ||
      !SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    set_error("truncate", win32::errno_of(GetLastError()));
    SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
    return false;
  }
  SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
  return true;
}

bool File::identity(FileId* out) {
  if (fd_ < 0) {
    set_error("stat", EBADF);
    return false;
  }
  if (!win32::handle_id(to_handle(fd_), out)) {
    set_error("stat", win32::errno_of(GetLastError()));
    return false;
  }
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
  std::vector<char> buf;
  while (n > 0) {
    if (interrupted()) {
      set_error("copy", EINTR);
      return {ReadExact::failed};
    }
    const size_t want = static_cast<size_t>(std::min(n, kBlock));
    buf.resize(want);
    const ReadExact got = from.read_exact(buf.data(), want);
    if (got.status == ReadExact::ended) return got;
    if (got.status == ReadExact::failed) {
      set_error("copy", from.err_);
      return got;
    }
    if (!write(buf.data(), want)) return {ReadExact::failed};
    n -= static_cast<int64_t>(want);
  }
  return {ReadExact::done};
}

// The system writes behind on its own; the flush that follows waits for it.
void File::start_sync() {}

bool File::sync() {
  if (fd_ < 0) {
    set_error("sync", EBADF);
    return false;
  }
  if (fault_hit(fault::Op::sync, "sync")) return false;
  HANDLE h = to_handle(fd_);
  if (FlushFileBuffers(h)) return true;
  DWORD e = GetLastError();
  if (e == ERROR_ACCESS_DENIED) {
    // FlushFileBuffers needs a handle that may write: a file opened for reading (or appending)
    // is flushed through a second handle with write access to the same file.
    HANDLE w =
        ReOpenFile(h, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (w != INVALID_HANDLE_VALUE) {
      const BOOL ok = FlushFileBuffers(w);
      e = GetLastError();
      CloseHandle(w);
      if (ok) return true;
    } else {
      e = GetLastError();
    }
  }
  set_error("sync", win32::errno_of(e));
  return false;
}

bool File::close() {
  if (fd_ < 0) return true;
  HANDLE h = to_handle(fd_);
  fd_ = -1;
  buf_.clear();
  pos_ = 0;
  eof_text_ = false;
  if (!CloseHandle(h)) {
    set_error("close", win32::errno_of(GetLastError()));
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

namespace dos {

// Windows keeps no POSIX record locks: what they stand for on Linux, another program's claim on
// the file, is its share mode, which the open already honoured (a sharing violation is busy).
// Nothing is left to test or take.
RecordLock File::write_locked() {
  if (fd_ < 0) {
    set_error("lock", EBADF);
    return RecordLock::failed;
  }
  return RecordLock::free;
}

RecordLock File::lock_for_write() { return write_locked(); }

RecordLock write_locked(std::string_view dos_path, Error* why) {
  File f;
  if (!f.open(dos_path, File::kRead)) {
    if (why) *why = f.error();
    return RecordLock::failed;
  }
  if (why) *why = Error{};
  return RecordLock::free;
}

}  // namespace dos
