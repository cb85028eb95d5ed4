// Directory search on Windows: find first / find next with search attribute 0.
//
// The directory is read whole (FindFirstFileExW on "*") and matched here, with the program's own
// wildcard rules: the system's would also match the short 8.3 names and treat "*.*" otherwise.

#include <algorithm>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/win32.h"

namespace dos {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

struct Found {
  std::string upper;
  FindEntry entry;
};

// Whether a failed lookup means "not there" (0) or "cannot tell" (the errno). A name the system
// refuses as invalid is an unsafe name (kUnsafeNameError), never a search that failed.
int lookup_error(DWORD e) {
  if (e == ERROR_INVALID_NAME) return kUnsafeNameError;
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_NO_MORE_FILES
             ? 0
             : win32::errno_of(e);
}

}  // namespace

namespace detail {

// A directory that could not be listed on the way cannot be the reason here: the file system
// finds the names itself (lookup_err is always 0).
std::vector<FindEntry> search_dir(const HostPath& dir, const std::string& pat, int, size_t limit,
                                  int* err) {
  std::vector<FindEntry> out;
  std::string all = dir.str();
  if (!all.empty() && !is_sep(all.back())) all += '\\';
  all += '*';

  std::vector<Found> found;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(win32::wpath(all).c_str(), FindExInfoBasic, &fd,
                              FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // A directory that is not there is ENOENT; one that is there but empty has no entries.
    *err = e == ERROR_FILE_NOT_FOUND ? 0
           : e == ERROR_INVALID_NAME ? kUnsafeNameError
                                     : win32::errno_of(e);
    return out;
  }
  do {
    if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) continue;
    std::string name;
    // A name the DOS code page cannot hold could not be opened again by the program.
    if (!win32::narrow(fd.cFileName, &name) || name.empty() || name[0] == '.') continue;
    std::string up = detail::upper(name);
    if (!detail::dos_match(pat, up)) continue;
    Found f;
    f.upper = std::move(up);
    FindEntry& e = f.entry;
    e.name = std::move(name);
    e.size = fd.nFileSizeHigh != 0 ? 0xFFFFFFFFu : fd.nFileSizeLow;
    e.mtime_ns = win32::filetime_ns(fd.ftLastWriteTime);
    const std::tm t =
        detail::local_tm(static_cast<time_t>(win32::filetime_sec(fd.ftLastWriteTime)));
    e.fdate = pack_date(t);
    e.ftime = pack_time(t);
    found.push_back(std::move(f));
  } while (FindNextFileW(h, &fd));
  if (GetLastError() != ERROR_NO_MORE_FILES) *err = win32::errno_of(GetLastError());
  FindClose(h);
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    const int c = a.upper.compare(b.upper);
    return c != 0 ? c < 0 : a.entry.name < b.entry.name;
  });
  for (Found& f : found) {
    out.push_back(std::move(f.entry));
    if (limit != 0 && out.size() >= limit) break;
  }
  return out;
}

}  // namespace detail

Status file_exists(std::string_view path, bool* there) {
  *there = false;
  std::string host;
  if (!win32::host_string(path, &host) || host.empty()) return {};
  const DWORD a = GetFileAttributesW(win32::wpath(host).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const int err = lookup_error(GetLastError());
    if (err == 0) return {};
    return detail::failure("stat", path.substr(0, path.find('\0')), err);
  }
  *there = (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  return {};
}

}  // namespace dos
