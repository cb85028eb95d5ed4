// Helpers shared by TICKFIX and TICKCHK: names, search patterns, work copies and the DIR flag of
// a stored message's FLAGS line. Pure functions over byte strings, apart from create_work_copy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "misc/strings.h"

namespace tick {

// ASCII case-insensitive comparison of a text's end.
bool iends_with(std::string_view text, std::string_view suffix);

// Index of the first character of the last path component (after the last '\', '/' or ':').
size_t name_start(std::string_view path);

// The pattern that finds "the same name with any extension": the text up to and including the
// last '.' of its last component, then '*' ("C:\IN\AP.ZIP" -> "C:\IN\AP.*"). A point at the very
// first position does not count. Without such a point the path is returned unchanged.
std::string any_extension(std::string_view path);

// Work copies of TIC files. A TIC is copied into NAME.BAD (NAME: its name up to the first '.');
// when that name is taken, into NAME.BA0 ... NAME.BA9. Every such name counts as a work copy
// that some run is (or was) busy with, and is never offered as the file a TIC or netmail carries.
constexpr int kWorkCopyNames = 11;
std::string work_copy_name(std::string_view tic_name, int k);
bool is_work_copy(std::string_view name);

// Creates a work copy for the TIC `tic_name` in directory `dir` under a name that no file has
// (never appending to an existing file). On success *path holds its DOS path. On failure returns
// false; *all_taken tells that every work-copy name exists already (otherwise the create failed
// for another reason, which `file` reports through error()).
bool create_work_copy(const std::string& dir, std::string_view tic_name, dos::File* file,
                      std::string* path, bool* all_taken);

// The DIR flag in a message text. The text is searched up to its first NUL byte.
enum class FlagsEdit {
  inserted,  // no FLAGS: a line 0x01 "FLAGS DIR" CR now begins the text (11 bytes more)
  rebuilt,   // the FLAGS line now ends in " DIR"
  has_dir,   // the FLAGS line holds "DIR" already: unchanged
  at_start,  // "FLAGS" at the first byte, with no kludge marker before it: unchanged
  no_cr,     // no CR after "FLAGS": unchanged
  too_long,  // the FLAGS line, marker and CR included, exceeds kMaxFlagsLine: unchanged
};
// The rebuilt line (marker, text, " DIR", CR and a NUL) must fit the 81-byte line buffer.
constexpr size_t kMaxFlagsLine = 76;
// Computes the new text into *out for `inserted` and `rebuilt`; otherwise *out is untouched.
FlagsEdit add_dir_flag(const std::string& text, std::string* out);

}  // namespace tick
