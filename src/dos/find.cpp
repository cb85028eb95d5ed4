// Directory search: the DOS wildcard rules and find first / find next over each system's search.

#include <algorithm>
#include <cerrno>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {

namespace {

// DOS wildcard match on upper-cased pattern and name: '*' any run, '?' exactly one character.
bool wild_match(std::string_view pat, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || pat[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace

namespace detail {

// "NAME.*" also matches "NAME", as on DOS (and so "*.*" matches every name).
bool dos_match(std::string_view pat, std::string_view name) {
  if (wild_match(pat, name)) return true;
  if (pat.size() >= 2 && pat.substr(pat.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return wild_match(pat.substr(0, pat.size() - 2), name);
  }
  return false;
}

FindEntry found_entry(std::string name, int64_t size, int64_t mtime_ns) {
  FindEntry e;
  e.name = std::move(name);
  e.size = size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  e.mtime_ns = mtime_ns;
  // Whole seconds, rounded down (before 1970 too).
  const int64_t sec =
      mtime_ns >= 0 ? mtime_ns / 1'000'000'000 : -((-mtime_ns + 999'999'999) / 1'000'000'000);
  const std::tm t = local_tm(static_cast<time_t>(sec));
  e.fdate = pack_date(t);
  e.ftime = pack_time(t);
  return e;
}

std::vector<FindEntry> search(std::string_view pattern, size_t limit, int* err) {
  *err = 0;
  // "X:NAME" without a separator: the drive is the directory part.
  const std::string_view dir_part = dos_directory(pattern);
  const std::string_view last = dos_name(pattern);
  if (last.empty()) return {};
  HostPath dir;
  int lookup_err = 0;
  if (!dir_part.empty()) {
    const Status lookup = lookup_host_path(dir_part, &dir);
    if (dir.empty()) {
      *err = ENOENT;
      return {};
    }
    lookup_err = lookup.code();
  }
  return search_dir(dir, upper(last), lookup_err, limit, err);
}

}  // namespace detail

std::vector<FindEntry> find_files(std::string_view pattern) {
  int err = 0;
  return detail::search(pattern, 0, &err);
}

Status find_files(std::string_view pattern, std::vector<FindEntry>* out) {
  int err = 0;
  *out = detail::search(pattern, 0, &err);
  if (err == 0) return {};
  return detail::failure("list", pattern.substr(0, pattern.find('\0')), err);
}

bool find_first(std::string_view pattern, FindEntry* out) {
  int err = 0;
  std::vector<FindEntry> found = detail::search(pattern, 1, &err);
  if (found.empty()) return false;
  *out = std::move(found.front());
  return true;
}

bool file_exists(std::string_view path) {
  bool there = false;
  (void)file_exists(path, &there);
  return there;
}

}  // namespace dos
