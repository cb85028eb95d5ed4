// DOS paths to host paths on Windows, and the conversions every Win32 file of the layer uses.
//
// Drive letters are the system's own: C:\DB is C:\DB. A PELMORA_DRIVE_X variable, when set, still
// maps drive X to a directory (the tests, or a copy of a system kept elsewhere). UNC paths
// (\\SERVER\SHARE\...) and paths already in the long form (\\?\...) pass through. The file system
// finds names in its own case rules, so a name is used as written: no directory is listed.

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/win32.h"

namespace dos {

namespace win32 {

std::wstring wpath(const std::string& host) {
  std::wstring w = widen(host);
  // Below MAX_PATH less room for an 8.3 name, every call takes the plain form.
  if (w.size() < 240 || w.rfind(L"\\\\?\\", 0) == 0) return w;
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return w;
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int errno_of(DWORD err, int busy) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return busy;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    default:
      return EIO;
  }
}

int64_t filetime_ns(const FILETIME& ft) {
  // FILETIME counts 100 ns steps from 1601-01-01.
  constexpr int64_t kEpochDiff = 116444736000000000LL;
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (ticks - kEpochDiff) * 100;
}

bool held_open(const std::wstring& path) {
  HANDLE h =
      CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return is_busy(GetLastError());
}

bool is_link_tag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

bool handle_is_link(HANDLE h, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // A tag that cannot be read is taken for a link: the safe side.
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return is_link_tag(tag.ReparseTag);
}

bool path_is_link(const std::wstring& path, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  WIN32_FIND_DATAW fd;
  HANDLE f =
      FindFirstFileExW(path.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (f == INVALID_HANDLE_VALUE) return true;
  FindClose(f);
  // For an entry with the reparse attribute the search gives its tag here.
  return !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || is_link_tag(fd.dwReserved0);
}

bool handle_id(HANDLE h, FileId* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  FileId id;
  id.dev = info.dwVolumeSerialNumber;
  id.ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // The 128-bit identity where the file system gives one (ReFS's 64-bit index is not unique; on
  // NTFS the 128-bit one is the 64-bit index with zeros above it).
  FILE_ID_INFO wide{};
  if (GetFileInformationByHandleEx(h, FileIdInfo, &wide, sizeof wide)) {
    uint64_t low = 0, high = 0;
    static_assert(sizeof wide.FileId.Identifier == 16);
    std::memcpy(&low, wide.FileId.Identifier, 8);
    std::memcpy(&high, wide.FileId.Identifier + 8, 8);
    id.dev = wide.VolumeSerialNumber;
    id.ino = low;
    id.ino_high = high;
  }
  id.size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  id.mtime_ns = filetime_ns(info.ftLastWriteTime);
  id.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
               !handle_is_link(h, info.dwFileAttributes) && GetFileType(h) == FILE_TYPE_DISK;
  *out = id;
  return true;
}

}  // namespace win32

namespace detail {

std::string parent_of(const std::string& host_path) {
  const size_t sep = host_path.find_last_of("\\/");
  if (sep == std::string::npos) {
    // "C:NAME": the drive itself.
    return host_path.size() >= 2 && host_path[1] == ':' ? host_path.substr(0, 2) : "";
  }
  // The root keeps its separator: "\", "C:\".
  if (sep == 0 || (sep == 2 && host_path[1] == ':')) return host_path.substr(0, sep + 1);
  return host_path.substr(0, sep);
}

// Windows looks names up without regard to case itself: no listing is kept, so a change of the
// layer's own has none to bring up to date.
DirChange::DirChange(const std::string&, const std::string&) {}
DirChange::~DirChange() = default;
void DirChange::done() {}
void DirChange::forget() {}

}  // namespace detail

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

void join(std::string* dir, std::string_view name) {
  if (!dir->empty() && !is_sep(dir->back())) dir->push_back('\\');
  dir->append(name);
}

// No PELMORA_DRIVE_X variable for this letter.
bool drive_unmapped_by_variable(char drive) {
  return env((std::string("PELMORA_DRIVE_") + ascii_upper(drive)).c_str()).empty();
}

// A directory as an absolute path in the long form ("\\?\C:\DIR"), without a trailing separator.
std::string full_long_path(const std::string& dir) {
  std::wstring w = win32::wpath(dir);
  if (w.rfind(L"\\\\?\\", 0) != 0) {
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    const DWORD got = n ? GetFullPathNameW(w.c_str(), n, full.data(), nullptr) : 0;
    if (got == 0 || got >= n) return dir;
    full.resize(got);
    w = L"\\\\?\\" + full;
  }
  while (w.size() > 7 && w.back() == L'\\') w.pop_back();
  std::string out;
  return win32::narrow(w.c_str(), &out) ? out : dir;
}

}  // namespace

namespace win32 {
std::string unambiguous(const std::string& host) {
  if (host.size() >= 2 && host[1] == ':' && !drive_unmapped_by_variable(host[0])) {
    return full_long_path(host);
  }
  return host;
}
}  // namespace win32

// Every drive letter reaches a drive of the system, so no drive is reported as unmapped: there is
// nothing to tell.
void set_notice(NoticeFn, void*) {}
void reset_notices() {}

namespace win32 {

bool host_string(std::string_view p, std::string* out) {
  out->clear();
  // The program's paths are C strings: a NUL ends the path here as it would there.
  p = p.substr(0, p.find('\0'));
  // "\\?\..." and "\\.\...": already in the system's own long form.
  if (p.size() >= 4 && is_sep(p[0]) && is_sep(p[1]) && (p[2] == '?' || p[2] == '.') &&
      is_sep(p[3])) {
    *out = std::string(p);
    return true;
  }
  std::string cur;
  bool long_form = false;
  size_t long_root = 0;  // the length of the mapped directory in the long form
  if (p.size() >= 2 && p[1] == ':' && detail::upper(p[0]) >= 'A' && detail::upper(p[0]) <= 'Z') {
    const char drive = detail::upper(p[0]);
    const std::string var = std::string("PELMORA_DRIVE_") + drive;
    const std::string root = env(var.c_str());
    if (!root.empty()) {
      cur = root;
      // A host path made through a variable may come back as a DOS path (a temporary file's name
      // kept in a journal, a path shown and used again). Where its own drive letter is mapped too
      // (a copy of drive C: kept on C:), it is given in the long form "\\?\C:\...", which no
      // drive mapping touches.
      long_form = cur.size() >= 2 && cur[1] == ':' && !drive_unmapped_by_variable(cur[0]);
      if (long_form) {
        cur = full_long_path(cur);
        long_root = cur.size();
      }
    } else {
      // "X:NAME" means the drive's root as "X:\NAME" does, as with a mapped drive.
      cur = std::string(1, drive) + ":\\";
    }
    p.remove_prefix(2);
  } else if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    cur = "\\\\";  // \\SERVER\SHARE\...: the components follow
    p.remove_prefix(2);
  } else if (!p.empty() && is_sep(p[0])) {
    cur = "\\";
  }
  size_t i = 0;
  std::string_view comp;
  while (detail::next_component(p, &i, &comp)) {
    if (long_form && (comp == "." || comp == "..")) {
      // The long form takes names literally: "." and ".." are resolved here, never above the
      // mapped directory.
      const size_t sep = cur.find_last_of('\\');
      if (comp == ".." && sep != std::string::npos && sep + 1 > long_root) cur.resize(sep);
      continue;
    }
    if (cur == "\\\\") {
      cur.append(comp);
    } else {
      join(&cur, comp);
    }
  }
  *out = std::move(cur);
  return true;
}

}  // namespace win32

bool host_path(std::string_view dos_path, HostPath* out) {
  std::string host;
  const bool ok = win32::host_string(dos_path, &host);
  *out = HostPath(std::move(host));
  return ok;
}

// The file system finds the names itself: nothing is examined on the way, so nothing can fail
// but a path that cannot be made.
Status lookup_host_path(std::string_view dos_path, HostPath* out) {
  if (host_path(dos_path, out)) return {};
  return detail::failure("list", dos_path.substr(0, dos_path.find('\0')), ENOENT);
}

// Read as UTF-16 and given in the DOS code page, as every other path of the program is; a value
// that code page cannot hold is given as the C runtime has it.
std::string env(const char* name) {
  std::wstring wname;
  for (const char* p = name; *p; ++p) wname += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  std::wstring value(256, L'\0');
  DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
  if (n >= value.size()) {
    value.assign(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
  }
  std::string out;
  if (n > 0 && n < value.size()) {
    value.resize(n);
    if (win32::narrow(value.c_str(), &out)) return out;
  }
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool drive_unmapped(char drive) {
  drive = ascii_upper(drive);
  if (drive < 'A' || drive > 'Z') return false;
  if (!env((std::string("PELMORA_DRIVE_") + drive).c_str()).empty()) return false;
  const wchar_t root[] = {static_cast<wchar_t>(drive), L':', L'\\', L'\0'};
  return GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR;
}

}  // namespace dos
