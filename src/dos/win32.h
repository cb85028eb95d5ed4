// What the Win32 files of the platform layer share with each other; not for use above the layer.
//
// Host paths on Windows are the program's bytes in the DOS code page (see codepage_win32.cpp), with
// '\' between components ("C:\DB\DBRIDGE.ADF", "\\SERVER\SHARE\DB", a directory of
// PELMORA_DRIVE_X). Every system call takes them as wide characters, converted here, so that a long
// path gets the "\\?\" form the wide calls accept.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos.h"

namespace dos::win32 {

// The DOS code page (codepage_win32.cpp): PELMORA_CODEPAGE when it names one the system has,
// else the OEM code page.
UINT dos_codepage();
// The program's bytes (DOS code page) as UTF-16, and back. widen_exact() fails on bytes the code
// page does not define; widen() then gives '?' for them, so that the name reaches no file. A wide
// name that the code page cannot hold gives false from narrow() (the program could not name that
// file again).
bool widen_exact(std::string_view s, std::wstring* out);
std::wstring widen(std::string_view s);
bool narrow(const wchar_t* w, std::string* out);

// host_path() into a plain string, for the calls of this side that take one.
bool host_string(std::string_view dos_path, std::string* out);

// A host path for the wide calls: converted, and given the "\\?\" (or "\\?\UNC\") form once it is
// too long for the plain form.
std::wstring wpath(const std::string& host);

// A host path as it can be handed out (the current directory): when its drive letter is mapped by
// a PELMORA_DRIVE_X variable, it is given in the long form "\\?\X:\...", which no mapping
// touches when the path comes back as a DOS path.
std::string unambiguous(const std::string& host);

// The errno value that stands for a Win32 error. A sharing or lock violation is `busy`
// (EWOULDBLOCK; the seam makes it EBUSY where a rename or delete gave up).
int errno_of(DWORD err, int busy = EWOULDBLOCK);
inline bool is_busy(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
}

// Deletes one host file as remove() does (a directory or a read-only file is refused; a file held
// open elsewhere is tried again by the seam); 0 or the errno.
int delete_file(const std::string& host);

// Puts the renames made in a directory (a host path, "" the current one) on the disk, as far as
// its file system allows (dirsync_win32.cpp); 0 or the errno.
int flush_directory(const std::string& host_dir);

// True when the file cannot be opened for deletion because another open does not share it.
bool held_open(const std::wstring& path);

// Handles are kept in File's int: Windows gives kernel handles 32 significant bits (so that 32-
// and 64-bit processes can share them), and they are small non-negative numbers.
inline int to_fd(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? -1 : static_cast<int>(reinterpret_cast<intptr_t>(h));
}
inline HANDLE to_handle(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

// A FILETIME as nanoseconds since 1970-01-01 UTC, and as seconds.
int64_t filetime_ns(const FILETIME& ft);
inline int64_t filetime_sec(const FILETIME& ft) {
  const int64_t ns = filetime_ns(ft);
  return ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
}

// The identity of an open handle: volume serial and the 128-bit file identity (FILE_ID_INFO)
// where the file system gives it, else the 64-bit file index. A reparse point counts as a regular
// file unless it is a link.
bool handle_id(HANDLE h, FileId* out);

// Only symbolic links and mount points (junctions) are links: a reparse point of another kind
// (a deduplicated, compressed or cloud file) is the file it holds. By the reparse tag of an open
// handle (opened with FILE_FLAG_OPEN_REPARSE_POINT) or of a path, given the entry's attributes.
bool is_link_tag(DWORD tag);
bool handle_is_link(HANDLE h, DWORD attributes);
bool path_is_link(const std::wstring& path, DWORD attributes);

}  // namespace dos::win32
