// The run lock on Windows (a byte-range lock, LockFileEx), and the few questions about
// directories and users the entry point asks.
//
// Windows has no user ids nor mode bits: who may write a file or a directory is asked of the
// system by opening it with the access wanted (its ACL decides), and the owner named is the owner
// of its security descriptor, as DOMAIN\user.

#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "dos/dos.h"
#include "dos/win32.h"

namespace dos {

namespace {

// The lock is one byte far beyond anything the file holds: Windows enforces byte-range locks on
// reads, and the holder line at the start must stay readable by the run that waits.
constexpr DWORD kLockOffsetHigh = 0x40000000;

bool host_of(std::string_view dos_path, std::string* host) {
  if (!win32::host_string(dos_path, host)) return false;
  if (host->empty()) host->push_back('.');
  return true;
}

// Whether the entry can be opened with `access` (the ACL's answer). A sharing violation means the
// access was granted and only another open stands in the way.
bool can_open(const std::string& host, DWORD access, DWORD flags) {
  HANDLE h = CreateFileW(win32::wpath(host).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::is_busy(GetLastError());
  CloseHandle(h);
  return true;
}

std::string account_name(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD nn = 256, dn = 256;
  SID_NAME_USE use;
  std::string out;
  if (LookupAccountSidW(nullptr, sid, name, &nn, domain, &dn, &use)) {
    std::wstring full = dn > 0 && domain[0] != L'\0' ? std::wstring(domain) + L"\\" + name : name;
    if (win32::narrow(full.c_str(), &out)) return out;
  }
  // An account the system cannot name: its SID, as the security dialogs show it.
  LPWSTR text = nullptr;
  if (ConvertSidToStringSidW(sid, &text)) {
    win32::narrow(text, &out);
    LocalFree(text);
  }
  return out;
}

// "process 1234, since 2026-12-17 05:01:02" from the file's text "1234 2026-12-17 05:01:02\n",
// when that process still runs; else "".
std::string holder_of(HANDLE h) {
  char buf[96];
  OVERLAPPED at{};
  DWORD n = 0;
  if (!ReadFile(h, buf, sizeof buf - 1, &n, &at) || n == 0) return "";
  buf[n] = '\0';
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  if (pid <= 0 || end == buf || *end != ' ') return "";
  std::string since(end + 1);
  while (!since.empty() && (since.back() == '\n' || since.back() == '\r')) since.pop_back();
  if (since.empty() || since.find_first_of("\n\r") != std::string::npos) return "";
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (p == nullptr) {
    // A process of another user that runs: it exists, but may not be asked.
    if (GetLastError() != ERROR_ACCESS_DENIED) return "";
  } else {
    DWORD code = 0;
    const bool running = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
    CloseHandle(p);
    if (!running) return "";
  }
  return "process " + std::to_string(pid) + ", since " + since;
}

}  // namespace

bool directory_writable(std::string_view dos_dir) {
  std::string host;
  if (!host_of(dos_dir, &host)) return false;
  const DWORD a = GetFileAttributesW(win32::wpath(host).c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // Creating files in it and passing through it (the read-only attribute of a directory does not
  // keep files from being made in it).
  return can_open(host, FILE_ADD_FILE | FILE_TRAVERSE, FILE_FLAG_BACKUP_SEMANTICS);
}

bool file_writable(std::string_view dos_path) {
  std::string host;
  if (!host_of(dos_path, &host)) return false;
  const DWORD a = GetFileAttributesW(win32::wpath(host).c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_READONLY)) return false;
  return can_open(host, FILE_WRITE_DATA, FILE_FLAG_BACKUP_SEMANTICS);
}

std::string owner_of(std::string_view dos_path) {
  std::string host;
  if (!host_of(dos_path, &host)) return "";
  return owner_of(HostPath(host));
}

std::string owner_of(const HostPath& path) {
  const std::wstring w = win32::wpath(path.empty() ? "." : path.str());
  if (GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES) return "";
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::string out;
  if (GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &sd) == ERROR_SUCCESS &&
      owner != nullptr) {
    out = account_name(owner);
  }
  if (sd != nullptr) LocalFree(sd);
  // A file system that keeps no owners (FAT, some shares) still has the file.
  return out.empty() ? "(unknown)" : out;
}

std::string this_user() {
  std::string out;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    alignas(TOKEN_USER) unsigned char buf[256];
    DWORD n = 0;
    if (GetTokenInformation(token, TokenUser, buf, sizeof buf, &n)) {
      out = account_name(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid);
    }
    CloseHandle(token);
  }
  return out.empty() ? "(unknown)" : out;
}

bool is_directory(std::string_view dos_path) {
  std::string host;
  if (!win32::host_string(dos_path, &host)) return false;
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

RunLock::Result RunLock::acquire(const HostPath& path, int wait_seconds) {
  release();
  holder_.clear();
  path_ = path.str();
  const std::string& host = path.str();
  if (host.empty()) {
    err_ = ENOENT;
    return failed;
  }
  // The file is shared in every way: the lock is the byte range, not the open. A file this user
  // may not write (another user's run left it) is opened for reading, which the lock needs no
  // more than.
  const std::wstring w = win32::wpath(host);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  bool writable = true;
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                         flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    h = CreateFileW(w.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
    writable = false;
  }
  if (h == INVALID_HANDLE_VALUE) {
    err_ = win32::errno_of(GetLastError());
    // A directory in its place: "access denied" from the system.
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) err_ = EISDIR;
    return failed;
  }
  fd_ = win32::to_fd(h);
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    err_ = ELOOP;
    release();
    return failed;
  }
  const int64_t deadline = monotonic_ms() + static_cast<int64_t>(wait_seconds) * 1000;
  for (;;) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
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
      holder_ = holder_of(h);
      release();
      return busy;
    }
    Sleep(100);  // a tenth of a second between tries
  }
  if (writable) {
    // Who holds it, for a run that waits: the process id and the local start time.
    char text[64];
    const std::tm t = local_now();
    const int n = std::snprintf(text, sizeof text, "%lu %04d-%02d-%02d %02d:%02d:%02d\n",
                                static_cast<unsigned long>(GetCurrentProcessId()), t.tm_year + 1900,
                                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    // A disk that cannot take these few bytes cannot take the run's own files either.
    OVERLAPPED at{};
    DWORD done = 0;
    if (n <= 0 || !SetEndOfFile(h) || !WriteFile(h, text, static_cast<DWORD>(n), &done, &at) ||
        done != static_cast<DWORD>(n)) {
      err_ = n <= 0 ? EIO : win32::errno_of(GetLastError());
      release();
      return failed;
    }
    wrote_ = true;
  }
  return acquired;
}

// Closing the handle lets go of the lock; a holder that wrote itself into the file empties it
// first, so that no later reader takes this run for the holder.
void RunLock::release() {
  if (fd_ >= 0) {
    HANDLE h = win32::to_handle(fd_);
    if (wrote_) {
      LARGE_INTEGER zero{};
      if (SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) SetEndOfFile(h);
    }
    CloseHandle(h);
  }
  fd_ = -1;
  wrote_ = false;
}

}  // namespace dos
