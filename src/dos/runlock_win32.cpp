// The few questions about directories and users the entry point asks, on Windows.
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

}  // namespace dos
