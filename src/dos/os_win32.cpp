// The seam's calls on Windows: each the Win32 call that does what the POSIX one does, its error
// turned into the errno value that stands for it.
//
// The share modes are the deny modes D'Bridge itself opens its files with: Share::no_delete lets
// others read and write but not delete, Share::none shares nothing. A sharing violation is a busy
// file, as a held flock is on Linux.

#include <algorithm>
#include <cerrno>

#include "dos/internal.h"
#include "dos/os.h"
#include "dos/win32.h"

namespace dos::os::sys {

namespace {

using win32::to_fd;
using win32::to_handle;

Err err_of(DWORD e) { return Err{win32::errno_of(e), e}; }
Err last() { return err_of(GetLastError()); }

// The ReadFile / WriteFile count of one call: at most 1 GB, well inside a DWORD.
DWORD chunk(size_t n) { return static_cast<DWORD>(std::min<size_t>(n, 1u << 30)); }

// The whole file for LockFileEx: every offset there is.
constexpr DWORD kAll = MAXDWORD;

}  // namespace

Err open(const std::string& host, const OpenHow& how, int* fd, bool* created) {
  DWORD access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  if (how.access == Access::read) access |= GENERIC_READ;
  if (how.access == Access::read_write) access |= GENERIC_READ | GENERIC_WRITE;
  if (how.access == Access::append) access |= FILE_APPEND_DATA;  // every write at the end
  const DWORD disposition = how.create == Create::existing ? OPEN_EXISTING
                            : how.create == Create::always ? OPEN_ALWAYS
                                                           : CREATE_NEW;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (how.share == Share::no_delete) share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (how.share == Share::none) share = 0;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (how.nofollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const std::wstring w = win32::wpath(host);
  HANDLE h = CreateFileW(w.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // A directory cannot be opened as a file: the system says "access denied".
    if (e == ERROR_ACCESS_DENIED) {
      const DWORD attrs = GetFileAttributesW(w.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        return Err{EISDIR, e};
    }
    return err_of(e);
  }
  *created = disposition == CREATE_NEW ||
             (disposition == OPEN_ALWAYS && GetLastError() != ERROR_ALREADY_EXISTS);
  if (how.nofollow) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Only a link is refused. Another kind of reparse point (a deduplicated, compressed or
      // cloud file) is the file it holds; its data comes through its file system filter, which an
      // open of the reparse point itself passes by. It is opened again that way, and must be the
      // same file.
      FileId seen, again;
      const bool known = !win32::is_link_tag(tag.ReparseTag) && win32::handle_id(h, &seen);
      CloseHandle(h);
      h = known ? CreateFileW(w.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)
                : INVALID_HANDLE_VALUE;
      if (h == INVALID_HANDLE_VALUE || !win32::handle_id(h, &again) || again.dev != seen.dev ||
          again.ino != seen.ino || again.ino_high != seen.ino_high) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return Err{ELOOP, ERROR_CANT_ACCESS_FILE};
      }
    }
  }
  *fd = to_fd(h);
  return {};
}

Err read(int fd, void* buf, size_t n, size_t* got) {
  DWORD r = 0;
  if (!ReadFile(to_handle(fd), buf, chunk(n), &r, nullptr)) {
    const DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return {};  // the end: *got stays 0
    return err_of(e);
  }
  *got = r;
  return {};
}

Err write(int fd, const void* buf, size_t n, int64_t pos, size_t* put) {
  HANDLE h = to_handle(fd);
  DWORD r = 0;
  if (pos < 0) {
    if (!WriteFile(h, buf, chunk(n), &r, nullptr)) return last();
    *put = r;
    return {};
  }
  // A write at an offset moves a synchronous handle's position: it is put back afterwards.
  LARGE_INTEGER zero{}, was{};
  if (!SetFilePointerEx(h, zero, &was, FILE_CURRENT)) return last();
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(pos) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(pos) >> 32);
  const BOOL ok = WriteFile(h, buf, chunk(n), &r, &at);
  const DWORD e = GetLastError();
  SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
  if (!ok) return err_of(e);
  *put = r;
  return {};
}

Err seek(int fd, int64_t offset, bool from_current) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  if (!SetFilePointerEx(to_handle(fd), to, nullptr, from_current ? FILE_CURRENT : FILE_BEGIN))
    return last();
  return {};
}

Err size(int fd, int64_t* out) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(to_handle(fd), &size)) return last();
  *out = size.QuadPart;
  return {};
}

Err truncate(int fd, int64_t len) {
  // SetEndOfFile cuts at the position: the position is put back afterwards, as ftruncate leaves
  // it where it was.
  HANDLE h = to_handle(fd);
  LARGE_INTEGER zero{}, was, to;
  to.QuadPart = len;
  if (!SetFilePointerEx(h, zero, &was, FILE_CURRENT)) return last();
  const BOOL ok = SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  const DWORD e = GetLastError();
  SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
  return ok ? Err{} : err_of(e);
}

Err info(int fd, HandleInfo* out) {
  HANDLE h = to_handle(fd);
  BY_HANDLE_FILE_INFORMATION i;
  if (!GetFileInformationByHandle(h, &i) || !win32::handle_id(h, &out->id)) return last();
  out->directory = (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out->read_only = (i.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return {};
}

Err flush(int fd) {
  HANDLE h = to_handle(fd);
  if (FlushFileBuffers(h)) return {};
  DWORD e = GetLastError();
  if (e == ERROR_ACCESS_DENIED) {
    // FlushFileBuffers needs a handle that may write: a file opened for reading (or appending)
    // is flushed through a second handle with write access to the same file.
    HANDLE w =
        ReOpenFile(h, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (w == INVALID_HANDLE_VALUE) return last();
    const BOOL ok = FlushFileBuffers(w);
    e = GetLastError();
    CloseHandle(w);
    if (ok) return {};
  }
  return err_of(e);
}

// The system writes behind on its own; the flush that follows waits for it.
void start_flush(int) {}

Err close(int fd) {
  if (!CloseHandle(to_handle(fd))) return last();
  return {};
}

// No copy inside the system between two open handles: the caller reads and writes.
Err copy(int, int, size_t, size_t*) { return Err{ENOSYS, ERROR_NOT_SUPPORTED}; }

Err lock(int fd, LockAsk ask, bool* busy) {
  HANDLE h = to_handle(fd);
  if (ask == LockAsk::test_share) {
    // The same file opened once more for deleting, everything shared: an open elsewhere that does
    // not share deleting refuses it.
    HANDLE d = ReOpenFile(h, GENERIC_READ | DELETE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (d != INVALID_HANDLE_VALUE) {
      CloseHandle(d);
      return {};
    }
    const DWORD e = GetLastError();
    if (!win32::is_busy(e)) return err_of(e);
    *busy = true;
    return {};
  }
  OVERLAPPED at{};
  // A shared lock is refused only where another holder has an exclusive one (the test of write
  // locks); an exclusive one where another holds any.
  const DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (ask == LockAsk::test_write ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
  if (!LockFileEx(h, flags, 0, kAll, kAll, &at)) {
    const DWORD e = GetLastError();
    if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) return err_of(e);
    *busy = true;
    return {};
  }
  if (ask != LockAsk::take_write) UnlockFileEx(h, 0, kAll, kAll, &at);
  return {};
}

Err rename(const std::string& from, const std::string& to, bool replace) {
  const std::wstring wf = win32::wpath(from), wt = win32::wpath(to);
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(wf.c_str(), wt.c_str(), flags)) return {};
  const DWORD e = GetLastError();
  // A rename over a file held open elsewhere is refused as "access denied": it is the sharing
  // violation it stands for when one of the two cannot be opened for deletion because of one.
  if (e == ERROR_ACCESS_DENIED && (win32::held_open(wf) || win32::held_open(wt)))
    return err_of(ERROR_SHARING_VIOLATION);
  return err_of(e);
}

Err link(const std::string& from, const std::string& to) {
  if (CreateHardLinkW(win32::wpath(to).c_str(), win32::wpath(from).c_str(), nullptr)) return {};
  const DWORD e = GetLastError();
  // A file system that keeps no hard links (FAT, many shares).
  if (e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED) return Err{ENOTSUP, e};
  return err_of(e);
}

Err unlink(const std::string& host) {
  const std::wstring w = win32::wpath(host);
  if (DeleteFileW(w.c_str())) return {};
  const DWORD e = GetLastError();
  if (e == ERROR_ACCESS_DENIED && win32::held_open(w)) return err_of(ERROR_SHARING_VIOLATION);
  return err_of(e);
}

Err identity(const std::string& host, FileId* out) {
  HANDLE h =
      CreateFileW(win32::wpath(host).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last();
  const bool ok = win32::handle_id(h, out);
  const DWORD e = GetLastError();
  CloseHandle(h);
  return ok ? Err{} : err_of(e);
}

// See dirsync_win32.cpp.
Err flush_dir(const std::string& host_dir) {
  const int e = win32::flush_directory(host_dir);
  return Err{e, 0};
}

Err list(const std::string& host_dir, std::vector<Listed>* out) {
  std::string all = host_dir.empty() ? "." : host_dir;
  if (all.back() != '\\' && all.back() != '/') all += '\\';
  all += '*';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(win32::wpath(all).c_str(), FindExInfoBasic, &fd,
                              FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // The root of an empty drive has no "." entry to find.
    if (e == ERROR_FILE_NOT_FOUND) return {};
    // A name the system refuses is no name a file can have.
    if (e == ERROR_INVALID_NAME) return Err{kUnsafeNameError, e};
    return err_of(e);
  }
  do {
    Listed l;
    if (!win32::narrow(fd.cFileName, &l.name)) continue;  // could not be opened again
    l.not_file = (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
    l.size =
        static_cast<int64_t>((static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
    l.mtime_ns = win32::filetime_ns(fd.ftLastWriteTime);
    out->push_back(std::move(l));
  } while (FindNextFileW(h, &fd));
  const DWORD e = GetLastError();
  FindClose(h);
  return e == ERROR_NO_MORE_FILES ? Err{} : err_of(e);
}

// No flush of a whole file system that reports errors: each file is flushed.
std::vector<Err> flush_together(const std::vector<int>& fds) {
  std::vector<Err> errs;
  for (const int fd : fds) errs.push_back(flush(fd));
  return errs;
}

Err open_fs(const std::string&, int*, uint64_t*) { return Err{ENOSYS, ERROR_NOT_SUPPORTED}; }

// A hold is one byte far beyond anything the file holds: Windows enforces byte-range locks on
// reads, and the run lock's holder line at the start must stay readable by the run that waits.
Err hold(int fd, bool* busy) {
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000;
  if (LockFileEx(to_handle(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return {};
  const DWORD e = GetLastError();
  if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) return err_of(e);
  *busy = true;
  return {};
}

// A temporary being replaced is renamed while it is open: no second handle is kept.
int duplicate(int) { return -1; }

unsigned long process_id() { return GetCurrentProcessId(); }

bool process_runs(long pid) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // A process of another user that runs: it exists, but may not be asked.
  if (p == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
  CloseHandle(p);
  return running;
}

// The attributes of a replaced file are not carried over: nothing to give.
Err set_mode(int, int) { return {}; }

void pause_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

}  // namespace dos::os::sys
