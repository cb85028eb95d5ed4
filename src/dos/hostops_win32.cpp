// Operations on host paths on Windows: the files the program names for itself (its claims of mail
// files, the copies it is making and its journal), never passed through the translation of DOS
// paths.

#include <cerrno>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"
#include "dos/win32.h"

namespace dos {

namespace {

using detail::failure;

// "\\?\C:\DB" and "\\?\UNC\SERVER\SHARE" as the plain forms "C:\DB" and "\\SERVER\SHARE", when
// the plain form is short enough for every call.
std::wstring plain_form(std::wstring w) {
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    std::wstring p = L"\\\\" + w.substr(8);
    return p.size() < 240 ? p : w;
  }
  if (w.rfind(L"\\\\?\\", 0) == 0 && w.size() >= 6 && w[5] == L':') {
    std::wstring p = w.substr(4);
    return p.size() < 240 ? p : w;
  }
  return w;
}

}  // namespace

Status rename_noreplace_host(const HostPath& from, const HostPath& to) {
  if (const int err = os::rename(from.str(), to.str(), false); err != 0) {
    return failure("rename", from.str(), err);
  }
  return {};
}

// MoveFileEx without MOVEFILE_REPLACE_EXISTING never replaces, on every file system Windows
// mounts: there is no fallback to refuse.
Status rename_only_noreplace_host(const HostPath& from, const HostPath& to) {
  if (const int err = os::rename(from.str(), to.str(), false); err != 0) {
    const bool refused = err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
    return failure("rename", from.str(), refused ? ENOTSUP : err);
  }
  return {};
}

Status link_host(const HostPath& from, const HostPath& to) {
  if (const int err = os::link(from.str(), to.str()); err != 0) {
    const bool refused =
        err == EPERM || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
    return failure("link", from.str(), refused ? ENOTSUP : err);
  }
  return {};
}

// Renames never fall back to a link on Windows (see rename_only_noreplace_host): what the
// callers look for is never there.
Status link_count_host(const HostPath& host, uint64_t* links) {
  FileId id;
  if (Status st = entry_identity_host(host, &id); !st) return st;
  *links = 1;
  return {};
}

Status remove_host(const HostPath& host) {
  if (const int err = win32::delete_file(host.str()); err != 0) {
    return failure("remove", host.str(), err);
  }
  return {};
}

// As sync_dir: the directory flushed, or a file beside its renames (see dirsync_win32.cpp).
Status sync_dir_host(const HostPath& host_dir) {
  if (const int err = os::flush_dir(host_dir.str()); err != 0) {
    return failure("sync", host_dir.str(), err);
  }
  return {};
}

Status entry_identity_host(const HostPath& host, FileId* out) {
  if (const int err = os::identity(host.str(), out); err != 0) {
    return failure("stat", host.str(), err);
  }
  return {};
}

std::vector<Status> remove_each_host(const std::vector<HostPath>& hosts) {
  std::vector<Status> out(hosts.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (const int err = win32::delete_file(hosts[i].str()); err != 0) {
      out[i] = failure("remove", hosts[i].str(), err);
    }
  }
  return out;
}

int64_t wall_clock_ns() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  return win32::filetime_ns(ft);
}

Status observe_host(const HostPath& host, Observed* out) {
  HANDLE h = CreateFileW(win32::wpath(host.str()).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return failure("open", host.str(), win32::errno_of(GetLastError()));
  Observed seen;
  FILE_BASIC_INFO basic{};
  bool ok = win32::handle_id(h, &seen.id);
  if (ok && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(basic.ChangeTime.QuadPart & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(basic.ChangeTime.QuadPart) >> 32);
    seen.ctime_ns = win32::filetime_ns(ft);
  }
  const DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) return failure("stat", host.str(), win32::errno_of(e));
  *out = seen;
  return {};
}

int64_t monotonic_ns() {
  // Counts on while the machine sleeps, and no setting of the time moves it.
  return static_cast<int64_t>(GetTickCount64()) * 1'000'000;
}

// Windows names no boot, but the monotonic clock counts from it: the wall clock less that
// count is the moment of the boot, taken to the minute so that the few milliseconds between the
// two readings and the slow corrections of a time service do not change it. A boot that falls
// across a minute's edge between two runs only makes a file be proven anew (one wait); two
// boots are taken for one only if the clock was set back by the whole time between them.
std::string boot_id() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const uint64_t wall_ms =
      ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 10'000;
  const uint64_t since_boot_ms = GetTickCount64();
  if (since_boot_ms > wall_ms) return {};
  return "win-" + std::to_string((wall_ms - since_boot_ms) / 60'000);
}

HostPath absolute_host_dir(const HostPath& host_dir) {
  const std::string dir = host_dir.empty() ? "." : host_dir.str();
  HANDLE h = CreateFileW(win32::wpath(dir).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return host_dir;
  // Every junction and link followed, as the system reached the directory.
  std::wstring w(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, w.data(), static_cast<DWORD>(w.size()), 0);
  if (n >= w.size()) {
    w.assign(n + 1, L'\0');
    n = GetFinalPathNameByHandleW(h, w.data(), static_cast<DWORD>(w.size()), 0);
  }
  CloseHandle(h);
  if (n == 0 || n >= w.size()) return host_dir;
  w.resize(n);
  std::string out;
  return win32::narrow(plain_form(w).c_str(), &out) ? HostPath(out) : host_dir;
}

}  // namespace dos
