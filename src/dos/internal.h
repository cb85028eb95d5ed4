// What the files of the platform layer share with each other; not for use above the layer.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace dos::detail {

// A DOS name's bytes (DOS code page) as UTF-8, and back; false when they do not convert. Names of
// ASCII alone are given as they are. POSIX side only (see name_converts).
bool dos_to_utf8(std::string_view name, std::string* out);
bool utf8_to_dos(std::string_view name, std::string* out);

// The next component of a DOS path from *i on, the separators ('\\' or '/') before it skipped;
// false when none is left. *i ends after the component.
inline bool next_component(std::string_view p, size_t* i, std::string_view* comp) {
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  while (*i < p.size() && sep(p[*i])) ++*i;
  const size_t start = *i;
  while (*i < p.size() && !sep(p[*i])) ++*i;
  *comp = p.substr(start, *i - start);
  return *i != start;
}

// ASCII upper case of a whole name.
inline char upper(char c) { return ascii_upper(c); }
std::string upper(std::string_view s);

// One directory's names (without "." and ".."), sorted by upper-cased name and then by the name
// itself, so that the first of several case variants is the first in byte order.
struct DirEntry {
  std::string upper;
  std::string name;
};
// The order of a listing; a bare string compares with the upper-cased names alone, so that every
// case variant of a name (or every name that begins with a prefix) is found with lower_bound.
struct EntryOrder {
  using is_transparent = void;
  bool operator()(const DirEntry& a, const DirEntry& b) const {
    const int c = a.upper.compare(b.upper);
    return c != 0 ? c < 0 : a.name < b.name;
  }
  bool operator()(const DirEntry& e, std::string_view upper) const { return e.upper < upper; }
  bool operator()(std::string_view upper, const DirEntry& e) const { return upper < e.upper; }
};
struct Listing {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtime_ns = 0;
  // The directory changed so shortly before it was read that a later change could carry the same
  // time stamp: such a listing is read again on every use until it is safely old. (Not when that
  // change was our own: see listing() and DirChange in path_posix.cpp.)
  bool racy = false;
  // A tree rather than a sorted array: a tool that creates and renames files in a directory of
  // thousands writes each change into the listing without moving the rest.
  std::set<DirEntry, EntryOrder> entries;
};

// The cached listing of a host directory ("" is the current directory), read again when the
// directory changed; null when it cannot be read, with *err (when given) telling why: ENOENT or
// ENOTDIR when there is no such directory, EACCES, EIO ... when it cannot be opened or read.
std::shared_ptr<const Listing> listing(const std::string& host_dir, int* err = nullptr);

// The name in a host directory whose upper-cased form is `upper_name` (the first in the listing's
// order when several are), or "" when there is none. The first search of a directory in a run
// scans it without keeping a listing (a run that only passes through a directory of thousands of
// names on its way to its own files does not sort them); a directory searched again gets its
// cached listing.
// *err (when given) is set when the directory exists but cannot be examined, opened or read: the
// name may then be there without being found.
std::string find_name(const std::string& host_dir, const std::string& upper_name,
                      int* err = nullptr);

// A change of this layer's own to the names in one or two directories: creating a file, deleting
// one, renaming one (within a directory or from one to another). Made just before the change, it
// notes the state of the directories; done() brings their cached listings up to date in place once
// the change is made, so that a tool working through a directory of thousands of files does not
// read it again after every file it touches. A change that is not made (the call failed) ends with
// the destructor and leaves the listings as they are.
class DirChange {
 public:
  // `leaving`: the host path of a name that leaves its directory (deleted, or renamed away);
  // `arriving`: the host path of a name that comes into its directory (created, or the target of a
  // rename; a name that was there already stays once). Either may be empty.
  DirChange(const std::string& leaving, const std::string& arriving);
  ~DirChange();
  DirChange(const DirChange&) = delete;
  DirChange& operator=(const DirChange&) = delete;

  // The change was made.
  void done();
  // The change was made, but what it did to the names is not known: the listings are dropped.
  void forget();

 private:
  // One directory the change touches, as it was just before the change.
  struct Side {
    std::string dir;  // host directory ("." for the current one)
    std::string leaving, arriving;
    bool noted = false;  // the directory could be examined (and counts as busy, see path_posix.cpp)
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtime_ns = 0;
  };
  void finish(bool made, bool known);

  Side sides_[2];
  int count_ = 0;
  bool finished_ = false;
};

// The DOS wildcard match of an upper-cased pattern and name ('*', '?'; "NAME.*" also matches
// "NAME").
bool dos_match(std::string_view pat, std::string_view name);
// What find_files tells of a file: its name, size (at most 0xFFFFFFFF), time stamp.
FindEntry found_entry(std::string name, int64_t size, int64_t mtime_ns);
// The files of a search pattern in find_files' order, up to `limit` (0: all); *err as
// find_files gives it (find.cpp).
std::vector<FindEntry> search(std::string_view pattern, size_t limit, int* err);
// The same in one host directory ("" the current one) for an upper-cased name pattern: each
// system's own listing. `lookup_err` is why the directory's name was not found as written (a
// directory on the way could not be listed), the answer when the directory is missing.
std::vector<FindEntry> search_dir(const HostPath& dir, const std::string& pat, int lookup_err,
                                  size_t limit, int* err);

// The name pattern of the program's own temporary files: kTempPrefix, the owner's identity and a
// dash (none in the older naming), eight hex digits, kTempSuffix.
constexpr char kTempPrefix[] = ".pelmora-";
constexpr char kTempSuffix[] = ".tmp";

// What Replacement::begin replaces for `host`: the file it finally names (*target; a POSIX link
// followed) and the permission bits to give the new file (*mode, -1: none to keep); an errno when
// it cannot be replaced (EISDIR, EINVAL for a device, EACCES for a read-only file).
int replace_target(const HostPath& host, std::string* target, int* mode);

// The directory part of a host path ("" for a bare name, "/" for a name in the root).
std::string parent_of(const std::string& host_path);

// True (and *err set) when fault injection makes this call of `op` fail.
bool fault_hit(fault::Op op, int* err);
// True while a fault of `op` is armed.
bool fault_armed(fault::Op op);

// The status of a failed operation.
inline Status failure(const char* op, std::string_view path, int err) {
  return Error{op, std::string(path), err};
}

// The steps of rename_noreplace and sync_dir on host paths, after fault injection has had its
// say; a failure names `shown`, the path the caller gave.
Status rename_noreplace(const HostPath& from, const HostPath& to, std::string_view shown);
Status sync_dir(const HostPath& dir, std::string_view shown);

// The identity of a file as stat gave it.
FileId file_id(const struct stat& st);

// Local broken-down time of a time_t.
std::tm local_tm(time_t t);

}  // namespace dos::detail
