#include "tick/tick_util.h"

#include <cerrno>
#include <cstring>

namespace tick {

bool iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

size_t name_start(std::string_view path) {
  size_t p = path.find_last_of("\\/:");
  return p == std::string_view::npos ? 0 : p + 1;
}

std::string any_extension(std::string_view path) {
  // Only a point in the last component counts: a point in a directory name would turn the
  // pattern into a search of the parent directory.
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < 1 || dot < name_start(path)) return std::string(path);
  return std::string(path.substr(0, dot + 1)) + "*";
}

std::string work_copy_name(std::string_view tic_name, int k) {
  size_t dot = tic_name.find('.');
  std::string base(tic_name.substr(0, dot == std::string_view::npos ? tic_name.size() : dot));
  if (k == 0) return base + ".BAD";
  return base + ".BA" + static_cast<char>('0' + (k - 1));
}

bool is_work_copy(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot + 1);
  if (iequals(ext, "BAD")) return true;
  return ext.size() == 3 && dos::ascii_upper(ext[0]) == 'B' && dos::ascii_upper(ext[1]) == 'A' &&
         ext[2] >= '0' && ext[2] <= '9';
}

bool create_work_copy(const std::string& dir, std::string_view tic_name, dos::File* file,
                      std::string* path, bool* all_taken) {
  *all_taken = false;
  for (int k = 0; k < kWorkCopyNames; ++k) {
    std::string candidate = dir + work_copy_name(tic_name, k);
    if (file->open(candidate, dos::File::kCreateNew)) {
      *path = candidate;
      return true;
    }
    if (file->error() != EEXIST) return false;
  }
  *all_taken = true;
  return false;
}

FlagsEdit add_dir_flag(const std::string& text, std::string* out) {
  // The text counts up to its first NUL, as the kludge lines of a stored message do.
  std::string_view body(text.data(), strnlen(text.data(), text.size()));
  size_t at = body.find("FLAGS");
  if (at == std::string_view::npos) {
    *out = "\001FLAGS DIR\r" + text;
    return FlagsEdit::inserted;
  }
  if (at == 0) return FlagsEdit::at_start;
  size_t cr = body.find('\r', at);
  if (cr == std::string_view::npos) return FlagsEdit::no_cr;
  std::string_view line = body.substr(at - 1, cr - at + 2);  // marker .. CR
  if (line.find("DIR") != std::string_view::npos) return FlagsEdit::has_dir;
  if (line.size() > kMaxFlagsLine) return FlagsEdit::too_long;
  std::string rebuilt(1, text[at - 1]);
  rebuilt += trim_right(body.substr(at, cr - at));
  rebuilt += " DIR\r";
  *out = text.substr(0, at - 1) + rebuilt + text.substr(cr + 1);
  return FlagsEdit::rebuilt;
}

}  // namespace tick
