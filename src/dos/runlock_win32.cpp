// The run lock on Windows (a byte-range lock, LockFileEx), and the few questions about
// directories the entry point asks.

#include <cerrno>

#include "dos/dos.h"
#include "dos/win32.h"

namespace dos {

bool is_directory(std::string_view dos_path) {
  std::string host;
  if (!host_path(dos_path, &host)) return false;
  const DWORD a = GetFileAttributesW(win32::wpath(host.empty() ? "." : host).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string current_dir() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::string();
  std::wstring w(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, w.data());
  if (got == 0 || got >= n) return std::string();
  w.resize(got);
  std::string out;
  return win32::narrow(w.c_str(), &out) ? win32::unambiguous(out) : std::string();
}

RunLock::Result RunLock::acquire(std::string_view dos_path, int wait_seconds) {
  release();
  std::string host;
  if (!host_path(dos_path, &host) || host.empty()) {
    err_ = ENOENT;
    return failed;
  }
  // The file is shared in every way: the lock is the byte range, not the open.
  HANDLE h = CreateFileW(win32::wpath(host).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err_ = win32::errno_of(GetLastError());
    return failed;
  }
  fd_ = win32::to_fd(h);
  const int64_t deadline = monotonic_ms() + static_cast<int64_t>(wait_seconds) * 1000;
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return acquired;
    }
    const DWORD e = GetLastError();
    if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) {
      err_ = win32::errno_of(e);
      release();
      return failed;
    }
    if (dos::interrupted()) {
      release();
      return interrupted;
    }
    if (monotonic_ms() >= deadline) {
      release();
      return busy;
    }
    Sleep(100);  // a tenth of a second between tries
  }
}

// Closing the handle lets go of the lock.
void RunLock::release() {
  if (fd_ >= 0) CloseHandle(win32::to_handle(fd_));
  fd_ = -1;
}

}  // namespace dos
