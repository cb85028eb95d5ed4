// What the files of the platform layer share with each other; not for use above the layer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace dos::detail {

// ASCII upper case; other bytes as they are.
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string upper(std::string_view s);

// One directory's names (without "." and ".."), sorted by upper-cased name and then by the name
// itself, so that the first of several case variants is the first in byte order.
struct DirEntry {
  std::string upper;
  std::string name;
};
struct Listing {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtime_ns = 0;
  // The directory changed so shortly before it was read that a later change could carry the same
  // time stamp: such a listing is read again on every use until it is safely old.
  bool racy = false;
  std::vector<DirEntry> entries;
};

// The cached listing of a host directory ("" is the current directory), read again when the
// directory changed; null when it cannot be read.
std::shared_ptr<const Listing> listing(const std::string& host_dir);

// Forgets the listing of the directory that holds `host_file` (after this layer created,
// renamed or deleted it).
void forget_parent(const std::string& host_file);

// The directory part of a host path ("" for a bare name, "/" for a name in the root).
std::string parent_of(const std::string& host_path);

// True (and *err set) when fault injection makes this call of `op` fail.
bool fault_hit(fault::Op op, int* err);

// Records errno of a failed free function for last_error().
void set_last_error(int err);

// Local broken-down time of a time_t.
std::tm local_tm(time_t t);

}  // namespace dos::detail
