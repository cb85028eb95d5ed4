// Replacing a file whole on Windows, and the program's own temporary files.
//
// The new content is written into a temporary file beside the target, flushed (FlushFileBuffers),
// closed and moved over the target with MoveFileExW (MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH); the directory is flushed after it (win32::flush_directory), which is
// what puts a rename within one volume on the disk. A target that another program holds open is
// tried again for a moment (see os.cpp), then left as it was.

#include <cerrno>
#include <cstdio>
#include <random>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"
#include "dos/win32.h"

namespace dos {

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

}  // namespace dos
