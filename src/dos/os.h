// The seam between the platform layer and the operating system; not for use above the layer.
//
// Every call here reaches the system and nothing more: no rule of the program lives behind it.
// The calls of dos::os are the ones the rest of the layer makes. Each goes through one place
// (os.cpp) that first lets fault injection fail it (with every one of its retries), then refuses
// it when it would change something during a dry run, then makes it through dos::os::sys, trying
// it again while the system reports an error listed as transient (a file held for an instant by
// a virus scanner or the mailer, a share's dropped connection, a signal). A flush is never tried
// again: after a failed flush the system may have dropped the data, and a second try could report
// success for lost bytes.
//
// dos::os::sys is the translation itself, written once for each system: os_posix.cpp and
// os_win32.cpp. Every call returns 0 or an errno value; a handle is the int File keeps (a file
// descriptor, or a Windows handle's value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"

namespace dos::os {

// How a file is opened.
enum class Access { read, read_write, append };
enum class Create {
  existing,  // the file must exist
  always,    // created when missing (*created tells which)
  only_new,  // created; EEXIST when the name exists
};
// Who else may have the file open meanwhile: everyone (Lock::none), readers and writers but no
// deleter (Lock::shared), nobody (Lock::exclusive). POSIX keeps the last two as flock locks.
enum class Share { all, no_delete, none };
struct OpenHow {
  Access access = Access::read;
  Create create = Create::existing;
  Share share = Share::all;
  bool nofollow = false;  // ELOOP when the last component is a symbolic link (a reparse point)
};

// What the system tells of an open file.
struct HandleInfo {
  FileId id;
  bool directory = false;
  bool read_only = false;  // no write permission bit / the read-only attribute
};

// The byte-range locks other holders keep on a file, tested or taken over the whole file.
enum class LockAsk {
  test_write,  // is a write (exclusive) lock of another holder in the way of reading? nothing kept
  take_write,  // take a write lock, held until the file is closed
  test_any,    // does a lock of another holder, of either kind, stand anywhere? nothing kept
  // Does another open of the file keep it from being taken away: a share mode that does not let
  // it be deleted (Windows), a flock of any kind (POSIX)? Nothing kept.
  test_share,
};

// One entry of a directory as the system lists it.
struct Listed {
  std::string name;  // Windows: in the DOS code page (a name it cannot hold is not listed)
  // What Windows' search tells with the name; POSIX tells only the name, and these stay 0.
  bool not_file = false;  // a directory or a device
  int64_t size = 0;
  int64_t mtime_ns = 0;
};

// --- The calls, each with fault injection, the dry-run refusal and the retries. ---------------

int open(const std::string& host, const OpenHow& how, int* fd, bool* created);
int read(int fd, void* buf, size_t n, size_t* got);  // *got 0 at the end of the file
// At the file's position (pos < 0), or at pos without moving the position.
int write(int fd, const void* buf, size_t n, int64_t pos, size_t* put);
int seek(int fd, int64_t offset, bool from_current);
int size(int fd, int64_t* out);
int truncate(int fd, int64_t len);
int info(int fd, HandleInfo* out);
int flush(int fd);  // never tried again
void start_flush(int fd);
int close(int fd);
// Copies up to n bytes between the positions of two files inside the system; ENOSYS (or EXDEV,
// EOPNOTSUPP, EINVAL) where it cannot, and the caller reads and writes.
int copy(int from, int to, size_t n, size_t* copied);
// *busy set when another holder's lock stands in the way (0 returned); ENOLCK or EOPNOTSUPP where
// the file system keeps no such locks.
int lock(int fd, LockAsk ask, bool* busy);
// Holds the whole file exclusively for as long as this handle (or a duplicate) is open, not
// waited for: *busy when another holder has it. Other holds see it; reads and writes do not.
// ENOLCK or EOPNOTSUPP where the file system keeps no such locks.
int hold(int fd, bool* busy);
// A second handle of the same open file (keeping its hold), or -1 where there is none to have.
int duplicate(int fd);
// Renames; without `replace`, EEXIST when `to` exists, and EINVAL, ENOSYS or ENOTSUP where the
// file system cannot rename without replacing.
int rename(const std::string& from, const std::string& to, bool replace);
int link(const std::string& from, const std::string& to);
int unlink(const std::string& host);
// The identity of an entry itself (a link not followed).
int identity(const std::string& host, FileId* out);
// Flushes a directory's entries.
int flush_dir(const std::string& host_dir);
// The entries of a directory ("" the current one), "." and ".." left out, in the system's order;
// an empty list for an empty drive's root, which has not even those.
int list(const std::string& host_dir, std::vector<Listed>* out);
// Flushes open files, each's answer in the same order: together where the system can flush a
// whole file system and report every error met in writing back since a handle on it was opened
// (one flush for each file system; an error fails every file there), else each on its own. Never
// tried again.
std::vector<int> flush_together(const std::vector<int>& fds);
// A handle on the file system a directory is on (*dev tells which), for flush_together to flush
// whole and report the errors met since this moment; ENOSYS where the system has no such flush,
// and the caller flushes each file.
int open_fs(const std::string& host_dir, int* fd, uint64_t* dev);
// Gives an open file permission bits (POSIX; mode < 0, and on Windows: nothing to do).
int set_mode(int fd, int mode);

// The pauses between the tries of a call that failed with a transient error, in milliseconds:
// 25, 50, 75 ... for kTries tries in all.
constexpr int kTries = 10;
constexpr int kPauseStepMs = 25;

// --- The translation, one file for each system. ------------------------------------------------
namespace sys {

// A failure: the errno value that stands for it and the system's own code (errno itself on POSIX,
// the Win32 error on Windows), which the table of transient errors is kept in.
struct Err {
  int code = 0;
  unsigned long native = 0;
};

Err open(const std::string& host, const OpenHow& how, int* fd, bool* created);
Err read(int fd, void* buf, size_t n, size_t* got);
Err write(int fd, const void* buf, size_t n, int64_t pos, size_t* put);
Err seek(int fd, int64_t offset, bool from_current);
Err size(int fd, int64_t* out);
Err truncate(int fd, int64_t len);
Err info(int fd, HandleInfo* out);
Err flush(int fd);
void start_flush(int fd);
Err close(int fd);
Err copy(int from, int to, size_t n, size_t* copied);
Err lock(int fd, LockAsk ask, bool* busy);
Err rename(const std::string& from, const std::string& to, bool replace);
Err link(const std::string& from, const std::string& to);
Err unlink(const std::string& host);
Err identity(const std::string& host, FileId* out);
Err flush_dir(const std::string& host_dir);
Err list(const std::string& host_dir, std::vector<Listed>* out);
std::vector<Err> flush_together(const std::vector<int>& fds);
Err open_fs(const std::string& host_dir, int* fd, uint64_t* dev);
Err set_mode(int fd, int mode);
void pause_ms(int ms);

Err hold(int fd, bool* busy);
int duplicate(int fd);
// This process's id; whether a process of that id runs.
unsigned long process_id();
bool process_runs(long pid);

}  // namespace sys

}  // namespace dos::os
