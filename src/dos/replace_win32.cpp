// Replacing a file whole on Windows, and the program's own temporary files.
//
// The new content is written into a temporary file beside the target, flushed (FlushFileBuffers),
// closed and moved over the target with MoveFileExW (MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH). A target that another program holds open is tried again for a
// moment (see os.cpp), then left as it was.

#include <cerrno>
#include <cstdio>
#include <random>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"
#include "dos/win32.h"

namespace dos {

int remove_stale_temps(std::string_view dos_dir) {
  std::string host;
  if (!win32::host_string(dos_dir, &host)) return 0;
  std::string prefix = host;
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/') prefix += '\\';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(win32::wpath(prefix + detail::kTempPrefix + "*").c_str(),
                              FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  std::vector<std::string> names;
  do {
    std::string name;
    if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (win32::narrow(fd.cFileName, &name) && is_temp_name(name)) names.push_back(name);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  int removed = 0;
  for (const std::string& name : names) {
    if (DeleteFileW(win32::wpath(prefix + name).c_str())) ++removed;
  }
  return removed;
}

namespace detail {

int replace_target(const HostPath& host, std::string* target, int* mode) {
  *target = host.str();
  *mode = -1;
  const DWORD a = GetFileAttributesW(win32::wpath(*target).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return 0;  // a new file
  if (a & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
  if (a & FILE_ATTRIBUTE_DEVICE) return EINVAL;
  // A read-only file stays read-only for this program, as an open for writing would fail.
  if (a & FILE_ATTRIBUTE_READONLY) return EACCES;
  return 0;
}

}  // namespace detail

// Windows has no flush of a whole file system that reports errors: each file is flushed.
void Replacement::flush_group(const std::vector<Replacement*>& group) {
  for (Replacement* r : group) {
    if (!r->temp_.empty() && !r->flushed_) r->flush();
  }
}

}  // namespace dos
