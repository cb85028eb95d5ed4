// Directory search on Windows: find first / find next with search attribute 0.
//
// The directory is read whole (the seam's listing) and matched here, with the program's own
// wildcard rules: the system's would also match the short 8.3 names and treat "*.*" otherwise.

#include <algorithm>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"
#include "dos/win32.h"

namespace dos {

namespace {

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
  std::vector<os::Listed> listed;
  if ((*err = os::list(dir.str(), &listed)) != 0) return out;
  std::vector<Found> found;
  for (os::Listed& l : listed) {
    if (l.not_file || l.name.empty() || l.name[0] == '.') continue;
    std::string up = detail::upper(l.name);
    if (!detail::dos_match(pat, up)) continue;
    Found f;
    f.upper = std::move(up);
    f.entry = found_entry(std::move(l.name), l.size, l.mtime_ns);
    found.push_back(std::move(f));
  }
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
