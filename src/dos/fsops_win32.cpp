// Deleting and renaming files on Windows, the read-only attribute, flushing directories, error
// texts.
//
// A file that another program holds open without sharing deletion (D'Bridge holds its files so)
// cannot be deleted, renamed or replaced: the seam tries each such step again for a moment (see
// os.cpp) and then fails with EBUSY, leaving every name as it was; the caller logs the line and
// counts the failure. Renames go through MoveFileExW with MOVEFILE_WRITE_THROUGH, which
// waits only for a move done as a copy and a delete (to another volume); a rename within a volume
// is put on the disk by the flush of its directory afterwards (sync_dir, dirsync_win32.cpp).

#include <cerrno>
#include <cstring>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"
#include "dos/win32.h"

namespace dos {

namespace {

using detail::failure;

// Both names as host paths; ENOENT when either cannot be made.
Status host_pair(std::string_view from, std::string_view to, std::string* hf, std::string* ht) {
  if (!win32::host_string(from, hf) || hf->empty()) return failure("rename", from, ENOENT);
  if (!win32::host_string(to, ht) || ht->empty()) return failure("rename", to, ENOENT);
  return {};
}

// The status of an operation given its errno (0: done).
Status status_of(const char* op, std::string_view path, int err) {
  if (err == 0) return {};
  return failure(op, path, err);
}

// The attributes of an entry itself; INVALID_FILE_ATTRIBUTES with *err set when it is missing.
DWORD attributes(const std::wstring& w, int* err) {
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) *err = win32::errno_of(GetLastError());
  return a;
}

}  // namespace

namespace win32 {

// Deletes one host file as remove() does; 0 or the errno.
int delete_file(const std::string& host) {
  const std::wstring w = win32::wpath(host);
  int err = 0;
  const DWORD a = attributes(w, &err);
  if (a == INVALID_FILE_ATTRIBUTES) return err;
  if (a & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
  if (a & FILE_ATTRIBUTE_READONLY) return EACCES;
  return os::unlink(host);
}

}  // namespace win32

// The texts the C library of a Linux system gives, so that a failure line reads the same on both
// systems (the Windows C library knows few of these errno values).
std::string error_text(int err) {
  switch (err) {
    case EPERM:
      return "Operation not permitted";
    case ENOENT:
      return "No such file or directory";
    case EINTR:
      return "Interrupted system call";
    case EIO:
      return "Input/output error";
    case EBADF:
      return "Bad file descriptor";
    case ENOMEM:
      return "Cannot allocate memory";
    case EACCES:
      return "Permission denied";
    case EBUSY:
      return "Device or resource busy";
    case EEXIST:
      return "File exists";
    case EXDEV:
      return "Invalid cross-device link";
    case ENODEV:
      return "No such device";
    case ENOTDIR:
      return "Not a directory";
    case EISDIR:
      return "Is a directory";
    case EINVAL:
      return "Invalid argument";
    case EMFILE:
      return "Too many open files";
    case ENOSPC:
      return "No space left on device";
    case EROFS:
      return "Read-only file system";
    case ENAMETOOLONG:
      return "File name too long";
    case ENOTEMPTY:
      return "Directory not empty";
    case ELOOP:
      return "Too many levels of symbolic links";
    case EWOULDBLOCK:
      return "Resource temporarily unavailable";
    default:
      return std::strerror(err);
  }
}

Status remove(std::string_view dos_path) {
  std::string host;
  if (!win32::host_string(dos_path, &host) || host.empty()) {
    return failure("remove", dos_path, ENOENT);
  }
  return status_of("remove", dos_path, win32::delete_file(host));
}

Status rename_noreplace(std::string_view from, std::string_view to) {
  std::string hf, ht;
  if (Status s = host_pair(from, to, &hf, &ht); !s) return s;
  return status_of("rename", from, os::rename(hf, ht, false));
}

Status rename_replace(std::string_view from, std::string_view to) {
  std::string hf, ht;
  if (Status s = host_pair(from, to, &hf, &ht); !s) return s;
  return status_of("rename", from, os::rename(hf, ht, true));
}

EntryKind entry_kind(std::string_view dos_path) {
  std::string host;
  if (!win32::host_string(dos_path, &host) || host.empty()) return EntryKind::none;
  int err = 0;
  const DWORD a = attributes(win32::wpath(host), &err);
  if (a == INVALID_FILE_ATTRIBUTES) return EntryKind::none;
  if (win32::path_is_link(win32::wpath(host), a)) return EntryKind::link;
  if (a & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
  if (a & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::regular;
}

Status entry_identity(std::string_view dos_path, FileId* out) {
  std::string host;
  if (!win32::host_string(dos_path, &host) || host.empty()) {
    return failure("stat", dos_path, ENOENT);
  }
  return status_of("stat", dos_path, os::identity(host, out));
}

Status can_remove(std::string_view dos_path) {
  std::string host;
  if (!win32::host_string(dos_path, &host) || host.empty()) {
    return failure("stat", dos_path, ENOENT);
  }
  int err = 0;
  const DWORD a = attributes(win32::wpath(host), &err);
  if (a == INVALID_FILE_ATTRIBUTES) return failure("stat", dos_path, err);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_READONLY)) {
    return failure("remove", dos_path, EACCES);
  }
  return {};
}

// The directory flushed, or a file beside its renames (see dirsync_win32.cpp).
Status sync_dir(std::string_view dos_dir) {
  std::string host;
  if (!win32::host_string(dos_dir, &host)) return failure("sync", dos_dir, ENOENT);
  return status_of("sync", dos_dir, os::flush_dir(host));
}

std::vector<Status> remove_each(const std::vector<std::string>& dos_paths) {
  std::vector<int> errs(dos_paths.size(), 0);
  std::vector<std::string> hosts(dos_paths.size());
  for (size_t i = 0; i < dos_paths.size(); ++i) {
    if (!win32::host_string(dos_paths[i], &hosts[i]) || hosts[i].empty()) errs[i] = ENOENT;
  }
  std::vector<Status> out;
  for (size_t i = 0; i < dos_paths.size(); ++i) {
    if (errs[i] == 0) errs[i] = win32::delete_file(hosts[i]);
    out.push_back(status_of("remove", dos_paths[i], errs[i]));
  }
  return out;
}

}  // namespace dos
