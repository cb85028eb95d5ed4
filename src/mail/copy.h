// The copy step of moving mail from one system's directories to another's.
#pragma once

#include <string>
#include <string_view>

#include "dos/dos.h"

namespace mail {

// A copy of one file under a hidden temporary name in its destination's directory, whole, not yet
// under its name.
struct StagedCopy {
  std::string source, dest;  // DOS paths
  std::string temp;          // host path of the copy's temporary name
  dos::FileId source_id;     // the source as it was when the copy began
  dos::FileId temp_id;
};

enum class CopyResult {
  ok,
  failed,       // *err tells why; nothing is left in the destination directory
  changed,      // the source is not the file it was, or changed while it was copied
  interrupted,  // the run was interrupted; nothing is left in the destination directory
};

// Copies `source`, which must still be the regular file `expected` describes (a link is never
// followed), to a new hidden file in the directory of `dest`, and starts writing it to the disk.
CopyResult stage_copy(const std::string& source, const dos::FileId& expected,
                      const std::string& dest, StagedCopy* out, int* err);

// Waits until a staged copy is on the disk, for a copy whose file system the batch's one flush
// (dos::FsSync) does not cover. False with *err on failure.
bool flush_copy(const StagedCopy& copy, int* err);

// The directory part of a DOS path, with its drive and without a trailing separator: what the
// temporary file is created in and what is flushed after the rename. "" for the current one.
std::string directory_of(std::string_view path);

}  // namespace mail
