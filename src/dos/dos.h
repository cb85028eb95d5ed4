// The platform layer: everything the program needs of the operating system, in the shape the
// program was designed around (DOS paths, find first/next, share modes, text-mode files).
//
// This is the only code that calls the operating system. Nothing above it includes <unistd.h>,
// <dirent.h> or <fcntl.h>.
//
// DOS paths: `\` and `/` both separate components; "X:" names a drive mapped through the
// environment variable PELMORA_DRIVE_X; a leading separator starts at the host root; any other
// path is relative to the current directory. Each component is matched case-insensitively against
// its parent directory (an exact match wins, otherwise the first match in byte order of the
// upper-cased names); a component that does not exist is used as written.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// ASCII upper case: a to z, every other byte as it is (DOS names, function words, keywords).
inline char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// ---------------------------------------------------------------------------------------------
// Errors
//
// Every failure of this layer is told the same way: an Error with the operation, the path it was
// given and errno. Free functions return a Status (or a Status beside their answer); objects that
// keep a file or a lock carry the Error of their last failure (error()). The end of a file before
// the bytes asked for is not an error but a result of its own (ReadExact::ended).

struct Error {
  const char* op = "";  // what was being done: "open", "read", "write", "rename", "list" ...
  std::string path;     // the path it was done to, as given (a DOS path or a host path)
  int code = 0;         // errno; 0 is no error
  explicit operator bool() const { return code != 0; }
};

// Success, or the Error that kept an operation from succeeding. Cannot be dropped unseen: a
// caller that has nothing to do about a failure says so with a cast to void.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error e) : error_(std::move(e)) {}  // NOLINT: a failure converts to its status
  bool ok() const { return error_.code == 0; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  int code() const { return error_.code; }

 private:
  Error error_;
};

// ---------------------------------------------------------------------------------------------
// Paths
//
// Two kinds of path, two types. A DOS path (std::string_view in every signature here) is what the
// configuration, queue files, subjects and TIC files write: it is split at '\' and '/', may
// begin with a drive, and is looked up without regard to case. A HostPath is what the system is
// given: what a DOS path turned into, or a name the program makes for itself beside one (claims,
// copies, temporary files, the journal). It is taken as it is, whatever bytes its directories
// hold, and is made only on purpose (explicitly), so that one kind is never passed for the other.

class HostPath {
 public:
  HostPath() = default;  // "": the current directory where a directory is meant, else no file
  explicit HostPath(std::string path) : path_(std::move(path)) {}
  const std::string& str() const { return path_; }
  const char* c_str() const { return path_.c_str(); }
  bool empty() const { return path_.empty(); }
  // The directory part ("" for a bare name, the root for a name in the root). Names are joined
  // with the system's separator ('/'; on Windows '\\').
  HostPath parent() const;
  // The last component.
  std::string_view name() const;
  // A name in this directory (the current one when this is empty).
  HostPath operator/(std::string_view name) const;
  bool operator==(const HostPath&) const = default;
  auto operator<=>(const HostPath&) const = default;

 private:
  std::string path_;
};

// The last component of a DOS path: what follows its last '\', '/' or the ':' of its drive.
std::string_view dos_name(std::string_view dos_path);
// Everything before dos_name(), its separator or drive included: "C:\DB\" of "C:\DB\AREAS.BBS",
// "C:" of "C:AREAS.BBS", "\" of "\AREAS.BBS", "" of "AREAS.BBS".
std::string_view dos_directory(std::string_view dos_path);

// DOS names are bytes in the DOS code page: the one DOS programs on the machine write names in.
// On Windows that is the OEM code page (CP437, CP850, ...) unless PELMORA_CODEPAGE names another
// (437, 850, 1252, 65001 ...); a host path's bytes are in it too, and are converted with it for
// every system call. On a POSIX system a name is looked up as its bytes and, when it has bytes
// outside ASCII and is not there so, as their UTF-8 form in the code page PELMORA_CODEPAGE names
// (437 when unset), as a share mounted with a UTF-8 character set shows it; a name found only in
// that form is given back by find_files in the code page's bytes.
//
// True when every byte of the name converts cleanly from the DOS code page and back to the same
// bytes. A name that does not is not one any DOS program could have written for a file here,
// and two different byte strings could end up naming the same file: it is an unsafe name.
bool name_converts(std::string_view name);
// The name as UTF-8 text, converted from the DOS code page; false when it does not convert.
bool name_as_utf8(std::string_view name, std::string* out);

// The error a lookup gives for a name the system refuses as invalid (a character no file name
// may hold, or bytes that do not convert): an unsafe name, never a directory that cannot be
// listed.
inline constexpr int kUnsafeNameError = EILSEQ;

// Turns a DOS path into a host path. Returns false (and leaves *out empty) when the path names a
// drive that has no PELMORA_DRIVE_X variable (an empty one counts as none); the first such drive
// in a run is reported once through the notice hook as "Drive X: is not mapped (set
// PELMORA_DRIVE_X)". The path ends at a NUL byte, as a C string does. The empty path gives "",
// which names the current directory where a directory is meant and no file.
bool host_path(std::string_view dos_path, HostPath* out);

// host_path, also telling whether every component could be looked up: ok when each was matched
// against its directory's entries (found, or found missing), else the error ("list": EIO,
// EACCES, ...) of the directory on the way that could not be examined or listed; *out is still
// given, that component and the rest taken as written (a name that exists in another case is not
// found). For an unmapped drive: ENOENT, and *out empty.
Status lookup_host_path(std::string_view dos_path, HostPath* out);

// The hook through which the layer reports notices (the unmapped drive). The entry point sets it
// to log at level 1 in its run's log (`context`, handed back with each notice); without a hook
// notices are dropped.
using NoticeFn = void (*)(void* context, const char* text);
void set_notice(NoticeFn fn, void* context = nullptr);

// Forgets which drives were already reported (tests).
void reset_notices();

// True when drive X of a DOS path cannot be reached: it has no PELMORA_DRIVE_X variable and (on
// Windows, where drive letters are the system's own) the system has no such drive either.
bool drive_unmapped(char drive);

// ---------------------------------------------------------------------------------------------
// Directory search (find first / find next with search attribute 0)

struct FindEntry {
  std::string name;      // the name as stored on disk, without directory
  uint32_t size = 0;     // file size (saturated at 4 GB)
  uint16_t fdate = 0;    // DOS-packed local date: (year-1980)<<9 | month<<5 | day
  uint16_t ftime = 0;    // DOS-packed local time: hour<<11 | minute<<5 | seconds/2
  int64_t mtime_ns = 0;  // full-resolution modification time, nanoseconds since the epoch
};

// All plain files (regular files and links to them; no directories, devices, sockets or names
// beginning with '.') that match the pattern, whose last component may hold the DOS wildcards
// '*' and '?' (case ignored; "NAME.*" also matches "NAME"; "*.*" matches every name). Sorted
// ascending by the upper-cased name, byte by byte. An unreachable directory gives none.
std::vector<FindEntry> find_files(std::string_view pattern);

// find_files, telling a search that failed from one that found nothing: ok when the directory was
// listed (whatever matched into *out), else why it could not be: ENOENT or ENOTDIR when there is
// no such directory (or its drive is not mapped), EACCES, EIO ... when it cannot be opened or
// read, or a matching entry cannot be examined. The entries found before a failure are in *out
// but are not the whole answer.
Status find_files(std::string_view pattern, std::vector<FindEntry>* out);

// The first entry find_files would return; false when there is none.
bool find_first(std::string_view pattern, FindEntry* out);

// True when a plain file of exactly this path (case-insensitively resolved) exists.
bool file_exists(std::string_view path);

// file_exists, telling "not there" from "cannot tell": ok with *there false when the file surely
// is not there (nor is its directory, nor is its drive mapped); the error, *there false, when a
// directory on the way cannot be examined or listed, or the file itself cannot be (EIO, EACCES).
Status file_exists(std::string_view path, bool* there);

// ---------------------------------------------------------------------------------------------
// Files

namespace fault {
enum class Op;
}

// Sharing: the deny modes of DOS are kept with non-blocking flock locks, which other instances of
// this program honour. An open whose lock cannot be had fails like a file that does not open.
enum class Lock {
  none,       // no lock
  shared,     // LOCK_SH: DBRIDGE.ADF opened for reading
  exclusive,  // LOCK_EX: deny_rdwr (DBRIDGE.ADF opened for update)
};

// What tells one file from another and a changed file from the same file unchanged.
struct FileId {
  uint64_t dev = 0, ino = 0;
  uint64_t ino_high = 0;  // where the identity is wider than 64 bits (Windows: FILE_ID_INFO)
  int64_t size = 0, mtime_ns = 0;
  bool regular = false;
  bool operator==(const FileId&) const = default;
};

// What File::read_exact found: every byte asked for, the end of the file before that, or a read
// that failed. True only for `done`, so `if (!f.read_exact(...))` catches both others.
struct [[nodiscard]] ReadExact {
  enum Outcome { done, ended, failed };
  Outcome outcome;
  explicit operator bool() const { return outcome == done; }
};

// POSIX record locks (fcntl) are the other kind of advisory lock: what Samba makes of a Windows
// program's byte-range locks, and what a DOS emulator may make of a DOS program's. flock does
// not see them, nor they a flock, so a file another program shares is tested for both. The locks
// this program takes are open-file-description locks (F_OFD_SETLK): they belong to the open file,
// not to the process, and go with its close. Where the kernel has none (before Linux 3.15) the
// process-associated kind is used.
enum class RecordLock {
  free,         // no other holder has a lock in the way
  busy,         // another holder has one: the file is in use
  unsupported,  // the file system keeps no POSIX locks (ENOLCK, EOPNOTSUPP): nothing was tested
  failed,       // the test failed otherwise; the error tells why
};

class File {
 public:
  enum Mode {
    kRead,               // existing file, read only
    kReadWrite,          // existing file, read and write (fails on a read-only file)
    kCreate,             // create or truncate, read and write
    kAppend,             // create if missing, every write appends; write only
    kCreateNew,          // create, failing when the name exists (O_EXCL), read and write
    kReadNoFollow,       // kRead, failing (ELOOP) when the last component is a symbolic link
    kReadWriteNoFollow,  // kReadWrite, likewise
  };

  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens a DOS path. Returns false on failure; error() then tells why: EACCES for writing to a
  // read-only file, EWOULDBLOCK when the lock is held elsewhere, EISDIR for a directory, ENOENT
  // for a missing file or an unmapped drive (or the error of a directory on the way that could
  // not be listed, when the name is not there as written). kCreate empties an existing file only
  // once its lock is held.
  bool open(std::string_view dos_path, Mode mode, Lock lock = Lock::none);
  bool is_open() const { return fd_ >= 0; }

  // Reads n bytes, fewer only at the end of the file; returns the number read (0 at the end) or
  // -1 on an error before any byte was read (an error after some bytes ends the read early).
  long read(void* buf, size_t n);
  // Reads exactly n bytes. The file ending first is a result of its own (`ended`, error() 0),
  // never an errno: only a read that fails gives `failed`, error() telling why.
  ReadExact read_exact(void* buf, size_t n);
  // Writes all n bytes; false when fewer could be written.
  bool write(const void* buf, size_t n);
  bool write(std::string_view s) { return write(s.data(), s.size()); }
  // Writes all n bytes at `pos` without moving the file position (one pwrite for a short block,
  // where a seek and a write would take two calls).
  bool write_at(int64_t pos, const void* buf, size_t n);
  // Sets the file position (from the start).
  bool seek(int64_t pos);
  // The file's length, or -1.
  int64_t length() const;
  bool truncate(int64_t len);
  // Flushes the file's data to the disk (fsync).
  bool sync();
  // Starts writing the file's data to the disk without waiting for it, so that the sync of a
  // batch of files waits for all of them at once (sync_file_range; a no-op where unsupported).
  void start_sync();
  // Closes; false when the close reported an error. Closing a closed file is a no-op.
  bool close();

  // Reads one line as fgets does: at most size-1 bytes, stopping after a '\n', NUL-terminated.
  // Returns false at the end of the file when nothing was read.
  //  text = false (binary): bytes as they are, the line ends after its LF.
  //  text = true: CR LF becomes LF, a lone LF ends the line, a byte 0x1A ends the file.
  // Mixing gets with read/seek on one File is allowed: the layer keeps them consistent.
  bool gets(char* buf, int size, bool text);

  // The identity of the open file (fstat); false when it cannot be had.
  bool identity(FileId* out);

  // Copies n bytes from `from`'s position to this file's position, by the kernel where it can
  // (copy_file_range) and else by reading and writing, block by block; asks interrupted() after
  // every block and stops with EINTR. `done` when all n were copied; `ended` when `from` ended
  // first (error() 0, as read_exact); `failed` otherwise, error() telling why.
  ReadExact copy_from(File& from, int64_t n);

  // POSIX record locks of the open file (see RecordLock). Neither waits.
  //
  // write_locked() tests, without taking a lock, whether another holder has a write lock on any
  // part of the file: busy when one has. Read locks are not reported, so a reader never stands
  // in the way of another program's own record locks, nor they in its way.
  RecordLock write_locked();
  // lock_for_write() takes a write lock of this open file on the whole file, held until the file
  // is closed: busy (nothing taken) when another holder has a lock of either kind on any part of
  // it. The file must be open for writing.
  RecordLock lock_for_write();

  // The last failure of this File (code 0 when there was none since it was opened).
  Error error() const { return Error{err_op_, path_, err_}; }

  // Opens a host path (one the program made for itself, never a DOS path), never following a
  // symbolic link in the last component (ELOOP).
  bool open_host_path(const HostPath& host, Mode mode);

 private:
  friend class Replacement;
  friend Status locked_elsewhere_host(const HostPath& host, bool* locked);
  friend Status create_temp_beside(const HostPath& beside, File* out, HostPath* temp);
  bool open_host(const std::string& host, Mode mode, Lock lock, bool nofollow = false);
  bool fill();
  void drop_buffer();
  bool write_all(int64_t pos, const void* buf, size_t n);
  // Records the failure of `op` (errno `err`; 0 forgets the last one).
  void set_error(const char* op, int err) {
    err_op_ = op;
    err_ = err;
  }
  // write_locked() (take false) or lock_for_write() (take true).
  RecordLock record_lock(bool take);

  int fd_ = -1;
  int err_ = 0;
  const char* err_op_ = "";
  std::string path_;       // as opened: a DOS path or a host path
  bool eof_text_ = false;  // a 0x1A was met in text mode
  std::vector<char> buf_;  // read-ahead for gets
  size_t pos_ = 0;         // next unread byte in buf_
};

// Replaces a file whole. The new content is written into a new hidden file of the program's own
// name pattern in the target's directory, flushed to the disk, given the old file's permission
// bits and renamed over the target in one step; the directory is flushed last. A target that is a
// symbolic link has the file it points to replaced, never the link. Until commit() succeeds the
// target is as it was; a Replacement that ends without a commit (every early return) removes its
// temporary file.
class Replacement {
 public:
  Replacement() = default;
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Creates the temporary file for `target` (a DOS path; the target need not exist). False when
  // it cannot be created (error() tells why: ENOENT for a missing directory, EACCES, ...).
  bool begin(std::string_view target);
  // The temporary file, open for writing.
  File& file() { return file_; }
  // Flushes and closes the new file and puts it in the target's place. False on any failure:
  // the target is then unchanged and the temporary file removed.
  bool commit();
  // The steps of commit(), for files replaced as a group whose directory is flushed once for
  // all: flush() puts the new file on the disk and closes it; put_in_place() renames it over the
  // target without flushing the directory; sync_directory() flushes the target's directory, once
  // per directory() of the group after its last rename. A failure is handled as in commit().
  bool flush();
  // flush() for a whole group, with one flush of each file system the new files lie on instead
  // of one per file. Afterwards each replacement is flushed() or has failed (its temporary file
  // removed, error() telling why); a file system that reports an error fails all of its files.
  static void flush_group(const std::vector<Replacement*>& group);
  bool flushed() const { return flushed_; }
  bool put_in_place();
  bool sync_directory();
  // The directory of the file replaced (a host path): equal for replacements that share one.
  HostPath directory() const;
  // Removes the temporary file; the target stays as it was.
  void abandon();
  Error error() const { return Error{err_op_, target_, err_}; }

 private:
  bool fail(const char* op, int err);

  void release_hold();

  File file_;
  std::string temp_;    // host path of the temporary file, "" when none
  std::string target_;  // host path of the file that is replaced (a link resolved)
  int mode_ = -1;       // the target's permission bits, -1 for a new file
  int hold_ = -1;       // keeps the temporary's lock from the flush to its rename (POSIX)
  bool flushed_ = false;
  int err_ = 0;
  const char* err_op_ = "";
};

// True for a name of the program's own temporary files: ".pelmora-OWNER-XXXXXXXX.tmp", OWNER the
// identity of the configuration whose run wrote it, or the older ".pelmora-XXXXXXXX.tmp".
bool is_temp_name(std::string_view name);

// The configuration this process runs for: `owner` (hex digits, up to 16; "" for none) goes into
// the name of every temporary file it makes, and its sweep (remove_stale_temps) takes temporaries
// named for `owner` or for `also` (the name the configuration went by before its identity was
// made) as its own. Temporaries of the older naming, which carry no owner, are everyone's.
void set_temp_owner(std::string_view owner, std::string_view also = {});

// Creates a new hidden temporary file of the program's pattern in the directory of the host
// path `beside`, open in *out; its host path in *temp. The file is held under an exclusive lock
// while it is open (and a Replacement holds it on until its rename): remove_stale_temps tells a
// live temporary from a dead one by that lock, whichever run or configuration writes it.
Status create_temp_beside(const HostPath& beside, File* out, HostPath* temp);

// Removes the program's own temporary files left in a directory by runs that were killed; the
// number removed. Only this configuration's (see set_temp_owner) and those of the older naming
// are looked at: another configuration's temporary is never removed, live or dead (its own runs
// sweep it). Of those, one that a live run holds locked is left; one that is not held is dead and
// goes.
int remove_stale_temps(std::string_view dos_dir);

// File::write_locked() of a file opened for reading only for the test (a file Pelmora is about to
// change in place or delete); failed, *why (when given) telling why, when it does not open.
RecordLock write_locked(std::string_view dos_path, Error* why = nullptr);

// Deletes a file. Fails for a missing file and for a read-only one (no write permission bit),
// also when running as root.
Status remove(std::string_view dos_path);

// Renames within one file system and fails, leaving both names as they were, when `to` exists,
// when `from` is missing or when the two lie on different file systems. The DOS rename.
Status rename_noreplace(std::string_view from, std::string_view to);

// Renames `from` over `to` in one step (POSIX rename): there is no moment when `to` is missing.
Status rename_replace(std::string_view from, std::string_view to);

// What a directory entry is, the entry itself and not what a link points to.
enum class EntryKind { none, regular, directory, link, other };
EntryKind entry_kind(std::string_view dos_path);

// The identity of the entry itself (a link is not followed); an error when there is none.
Status entry_identity(std::string_view dos_path, FileId* out);

// Ok when a regular file can be deleted by remove(): it has a write permission bit and its
// directory can be written. Otherwise the error tells why.
Status can_remove(std::string_view dos_path);

// Flushes a directory's entries to the disk (after creating or renaming files in it).
Status sync_dir(std::string_view dos_dir);

// Deletes a group of files as remove() deletes each, all at once: the work of freeing a large
// file's blocks overlaps with that of the others. The status of each, in the order of the paths.
std::vector<Status> remove_each(const std::vector<std::string>& dos_paths);

// Flushes whole file systems, one call each, instead of every file written to them one by one.
// watch() is called for a directory of each file system before the first byte that is to be
// flushed is written: sync() then reports any error the file system met in writing back data
// since that moment (Linux 5.8 and later keep such errors per file system and report each to
// every flush that began watching before it), so no failed write of the group can go unreported.
// An error of another program's file on the same file system fails the group too: the safe side.
// On an older kernel nothing is watched (error_of() gives ENODEV), and the caller flushes each
// file on its own.
class FsSync {
 public:
  FsSync() = default;
  ~FsSync();
  FsSync(const FsSync&) = delete;
  FsSync& operator=(const FsSync&) = delete;

  // Starts watching the file system of a directory (once per file system); false with error()
  // when the directory cannot be opened.
  bool watch(const HostPath& dir);
  // Writes every file system watched to the disk and waits for it.
  void sync();
  // After sync(): ok when the file system of device `dev` was flushed without error, else why not
  // (ENODEV for a file system that was not watched).
  Status status_of(uint64_t dev) const;
  Error error() const { return Error{"watch", "", err_}; }

 private:
  struct Watched {
    uint64_t dev = 0;
    int fd = -1;
    int err = -1;  // -1 before sync()
  };
  std::vector<Watched> watched_;
  int err_ = 0;
};

// True when the path names an existing directory (a link to one included).
bool is_directory(std::string_view dos_path);

// The current directory as a host path ("" when it cannot be read).
std::string current_dir();

// True when this process may create and remove files in the directory (its host path exists and
// is writable and searchable for this user).
bool directory_writable(std::string_view dos_dir);
// True when this process may write the existing file.
bool file_writable(std::string_view dos_path);

// The name of the user who owns the file or directory ("root", or the number when the user has
// no name); "" when it does not exist.
std::string owner_of(std::string_view dos_path);
std::string owner_of(const HostPath& path);
// The name of the user this process runs as.
std::string this_user();

// The run lock: an exclusive flock on a file, held until the object goes (or release()).
class RunLock {
 public:
  enum Result {
    acquired,     // the lock is held
    busy,         // another process held it for the whole wait
    failed,       // the file cannot be created or opened; error() tells why
    interrupted,  // a signal came during the wait (interrupted() is then true)
  };
  RunLock() = default;
  ~RunLock() { release(); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Creates the file when missing (readable and writable by everyone the umask allows) and
  // takes the lock, waiting up to wait_seconds for another holder to let go (0: one try). A file
  // that this user may not write is opened for reading: the lock needs no more. A holder that
  // could open it for writing writes its process id and start time into it.
  Result acquire(const HostPath& path, int wait_seconds);
  // Lets go of the lock; a holder that wrote itself into the file empties it first.
  void release();
  Error error() const { return Error{"lock", path_, err_}; }
  // After busy: who holds the lock, "process 1234, since 2026-12-17 05:01:02", or "" when the
  // file does not tell (an empty file, or a process that no longer runs).
  const std::string& holder() const { return holder_; }

 private:
  int fd_ = -1;
  int err_ = 0;
  std::string path_;
  bool wrote_ = false;
  std::string holder_;
};

// The same operations on host paths: for the names the program makes for itself (claims,
// copies, the journal) in directories whose host path need not be a valid DOS path. None follows
// a symbolic link in the last component.
Status rename_noreplace_host(const HostPath& from, const HostPath& to);
// rename_noreplace_host without the fallback: where the file system cannot rename without
// replacing (NFS, some FUSE and SMB mounts) it changes nothing and fails with ENOTSUP, so that a
// caller that must survive a crash between the fallback's steps can make them itself
// (link_host, then remove_host), writing down what it does.
Status rename_only_noreplace_host(const HostPath& from, const HostPath& to);
// A second name for a file (a hard link), never replacing one. ENOTSUP where the file system has
// no hard links (whatever errno it gives for that: EPERM, EOPNOTSUPP, ENOSYS).
Status link_host(const HostPath& from, const HostPath& to);
// The number of names (hard links) of the entry itself; 1 where the system does not tell.
Status link_count_host(const HostPath& host, uint64_t* links);
Status remove_host(const HostPath& host);
Status sync_dir_host(const HostPath& host_dir);
Status entry_identity_host(const HostPath& host, FileId* out);
// remove_each for host paths.
std::vector<Status> remove_each_host(const std::vector<HostPath>& hosts);
// Every name of a directory (without "." and ".."), sorted byte by byte. An error when it cannot
// be opened or read to its end: never an empty listing for an unreadable one.
Status list_dir_host(const HostPath& host_dir, std::vector<std::string>* names);
// *locked: another open file holds an flock on the file, or another process a POSIX record lock
// on any part of it (the lock is only tested, never taken). An error when the file cannot be
// opened.
Status locked_elsewhere_host(const HostPath& host, bool* locked);
// The kernel's wall clock, the one that stamps files, in nanoseconds since the epoch.
int64_t wall_clock_ns();
// What a file looks like to a check that waits for it to be left alone: its identity and the
// time of its last status change (ctime, which a rename or a link changes too), read through a
// fresh open so that a network file system revalidates the attributes it caches. Never follows
// a symbolic link (ELOOP) and never waits for a lock.
struct Observed {
  FileId id;
  int64_t ctime_ns = 0;
  bool operator==(const Observed&) const = default;
};
Status observe_host(const HostPath& host, Observed* out);
// Nanoseconds of this machine's monotonic clock: no setting of the time moves it, and it counts
// on while the machine sleeps where the system can (CLOCK_BOOTTIME). Its readings mean
// something only within one boot: boot_id() names the boot ("" where it cannot be known, and
// then no reading is kept beyond the run).
int64_t monotonic_ns();
std::string boot_id();
// Waits `ns` nanoseconds, or less when a signal is recorded (interrupted()).
void pause_ns(int64_t ns);
// The absolute path of a directory with every link resolved (as given when it cannot be).
HostPath absolute_host_dir(const HostPath& host_dir);

// The standard error text of an errno value.
std::string error_text(int err);

// ---------------------------------------------------------------------------------------------
// Time

// The current local time (time zone of TZ), read once.
std::tm local_now();
// The local day of the week now: 0 Sunday ... 6 Saturday.
int weekday_now();
// Milliseconds of a monotonic clock (for throttling screen output).
int64_t monotonic_ms();
// DOS packing of a local broken-down time.
uint16_t pack_date(const std::tm& t);
uint16_t pack_time(const std::tm& t);

// ---------------------------------------------------------------------------------------------
// Process environment and console

// The value of an environment variable, or "" when unset.
std::string env(const char* name);
// True when standard output is a terminal.
bool stdout_is_terminal();
// A Windows console, which has no TERM: true when standard output is one that takes VT sequences
// (Windows 10 and later, asked to by stdout_is_terminal()), and console_utf8() when its output code
// page is UTF-8 too. Both false on POSIX systems, where TERM and the locale tell.
bool console_vt();
bool console_utf8();
// Terminal size of standard output; false when unknown.
bool terminal_size(int* rows, int* cols);
// Write everything to standard output / standard error (unbuffered).
void write_stdout(std::string_view s);
void write_stderr(std::string_view s);

// ---------------------------------------------------------------------------------------------
// Interrupts. catch_interrupts() installs handlers for SIGINT, SIGTERM and SIGHUP that only record
// the signal. Every loop that can run long (per file, per record, per block of a copy, a wait
// for a lock) asks interrupted() and ends its current step cleanly or undoes it; the entry point
// then ends the run with 128 + the signal number.
void catch_interrupts();
bool interrupted();
// The signal that interrupted the run, 0 when none.
int interrupt_signal();
// Records a signal as the handler would (tests), or forgets it (0).
void set_interrupt(int sig);

// ---------------------------------------------------------------------------------------------
// Fault injection for tests: make the nth call of an operation (counted from the call of fail_nth)
// fail with the given errno, as a full disk or a dying machine would. A failing write writes
// nothing. Only one fault per operation is armed at a time; clear() disarms all. Op::lock is a
// test or a taking of a record lock: EAGAIN makes it busy, ENOLCK unsupported.
//
// Every call the layer makes to the system passes through one place that asks this hook first,
// on every system alike; an armed fault fails the call together with all the tries it would make
// of a transient error, so the injected error always reaches the caller.
namespace fault {
// `list`: opening a directory to read its names (find first/next, and the lookup of a name in
// another case). `write` also counts a copy inside the kernel; `sync` a flush of a file or of a
// directory; `stat` asking a file's identity, size or attributes; `link` link_host. An injected
// EINVAL, ENOSYS or EOPNOTSUPP of `rename` or `link` is the file system refusing the call
// (ENOTSUP) as it would on a share.
enum class Op {
  open,
  write,
  sync,
  rename,
  remove,
  lock,
  list,
  read,
  seek,
  truncate,
  stat,
  close,
  link,
  mode,
  count_
};
void fail_nth(Op op, int n, int err = 5 /* EIO */);
void clear();
}  // namespace fault

}  // namespace dos
