// The lists the area tools write.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "dos/dos.h"
#include "misc/exit_code.h"

// Output lists (AREAS.BBS, AREAS.CHK, the purge list, the echo list), raw (lines carry their
// CR LF). A list is replaced whole: it is written under a hidden temporary name beside the old
// one and takes its place only when it is complete, so a failed write (a full disk) or a killed
// run leaves the old list as it was. Lines are gathered in memory and written in large blocks;
// every write is checked.
//
// A tool puts a line together straight in the buffer: adf_out_room gives room for the longest
// line it can make, the tool writes its bytes there and hands the end to adf_out_done. No line is
// built anywhere else first.
struct ADF_Out {
  dos::Replacement file;
  std::string path;             // the DOS path, for messages
  std::unique_ptr<char[]> buf;  // lines not yet written: `used` bytes
  size_t used = 0;
  dos::Error error;            // the first failure (none while all went well)
  const char* step = "write";  // what failed: "create" or "write"
  // A dry run (dos::dry_run()) gathers the whole list here instead, and at the close says what
  // it would write.
  bool dry = false;
  std::string dry_text;
};

// Lines are collected up to this many bytes before they are written; a line may be up to
// kAdfOutRoom bytes long (the longest area line with its 18 continuation lines is under 2,000).
inline constexpr size_t kAdfOutBlock = 256 * 1024;
inline constexpr size_t kAdfOutRoom = 8 * 1024;

// Writes the buffered lines (when the block is full).
void adf_out_write(ADF_Out* out);

// Room for `n` (at most kAdfOutRoom) more bytes at the end of the buffered lines.
inline char* adf_out_room(ADF_Out* out, size_t n = kAdfOutRoom) {
  if (out->used + n > kAdfOutBlock + kAdfOutRoom) adf_out_write(out);
  return out->buf.get() + out->used;
}
// The bytes up to `end` (in the room given last) belong to the list now.
inline void adf_out_done(ADF_Out* out, char* end) {
  out->used = static_cast<size_t>(end - out->buf.get());
  if (out->used >= kAdfOutBlock) adf_out_write(out);
}

// Byte writers for lines put together in place: each returns the end of what it wrote.
inline char* adf_put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}
// `text` followed by blanks up to `width` characters; a longer text gets none.
inline char* adf_put_filled(char* p, std::string_view text, size_t width) {
  p = adf_put(p, text);
  if (text.size() < width) {
    std::memset(p, ' ', width - text.size());
    p += width - text.size();
  }
  return p;
}
// A decimal number without sign or padding.
inline char* adf_put_uint(char* p, unsigned value) {
  char digits[12];
  char* d = digits + sizeof digits;
  do {
    *--d = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return adf_put(p, std::string_view(d, static_cast<size_t>(digits + sizeof digits - d)));
}

// MAILERDIR as a DOS directory, "." (the current directory) when it is not set.
std::string adf_mailer_dir(Run& run);

// Removes the temporary files a killed run left in MAILERDIR and in the directory of `dos_path`
// (only while the run lock is held: no other run can be writing them then).
void adf_clear_stale_temps(Run& run, std::string_view dos_path);

// Starts the new list, after clearing stale temporary files (above). False when the path is
// empty or the list cannot be created (a missing directory, a read-only list, a directory in its
// place); out->error says why.
bool adf_out_create(Run& run, ADF_Out* out, std::string_view dos_path);
// Text of any length.
void adf_out_put(ADF_Out* out, std::string_view text);
// Writes what is left and puts the new list in the old one's place. False when any write or the
// replacement failed: the old list is then as it was.
bool adf_out_close(ADF_Out* out);
// Keeps `error` as the list's failure unless it failed before (an error without a code counts as
// an input/output error).
void adf_out_fail(ADF_Out* out, dos::Error error);
// Drops the new list; the old one stays as it was.
void adf_out_abandon(ADF_Out* out);
// The failure of a list that could not be created or written: "Cannot create C:\DB\AREAS.BBS:
// Permission denied" as the run's failure line, exit code 2.
ExitCode adf_out_failed(Run& run, const ADF_Out& out);
