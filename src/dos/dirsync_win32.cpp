// Making a rename durable on Windows.
//
// MoveFileExW's MOVEFILE_WRITE_THROUGH waits only for a move that is done as a copy and a delete
// (to another volume); a rename within one volume returns once the change is in the file system's
// cache. What puts it on the disk:
//
// 1. FlushFileBuffers on a handle of the directory itself, opened for writing with
//    FILE_FLAG_BACKUP_SEMANTICS (the only way a directory opens). On NTFS and ReFS this writes the
//    directory and commits the file system's log, in which the rename is recorded.
// 2. Where the directory cannot be opened that way or the file system refuses to flush it (FAT and
//    some shares answer "invalid function", "invalid parameter" or "access denied"): a new empty
//    file of the program's temporary pattern in the same directory, flushed and deleted. Its flush
//    writes the volume's metadata that a file's flush takes along (NTFS: its log up to that point,
//    which holds the rename; FAT: the file's directory entry and the allocation table); on a share
//    it asks the server to flush.
//
// Either way the answer is the file system's: a failure of the second step is the error reported.

#include <cerrno>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/win32.h"

namespace dos::win32 {

int flush_directory(const std::string& host_dir) {
  const std::string dir = host_dir.empty() ? "." : host_dir;
  const std::wstring w = wpath(dir);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return errno_of(GetLastError());
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    const BOOL flushed = FlushFileBuffers(h);
    CloseHandle(h);
    if (flushed) return 0;
  }
  // The second way: a file of our own beside the renamed ones, flushed.
  File probe;
  HostPath temp;
  const Status made = create_temp_beside(HostPath(dir) / "x", &probe, &temp);
  if (!made) return made.code();
  const bool synced = probe.sync();
  const int err = synced ? 0 : probe.error().code;
  (void)probe.close();
  DeleteFileW(wpath(temp.str()).c_str());
  return err;
}

}  // namespace dos::win32
