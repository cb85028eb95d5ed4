// Directory search: find first / find next with search attribute 0, over the cached listings.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {

namespace {

FindEntry make_entry(const std::string& name, const struct stat& st) {
  FindEntry e;
  e.name = name;
  e.size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  std::tm t = detail::local_tm(st.st_mtim.tv_sec);
  e.fdate = pack_date(t);
  e.ftime = pack_time(t);
  e.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return e;
}

}  // namespace

namespace detail {

// Up to `limit` matches (0: all) in search order; *err as find_files gives it.
std::vector<FindEntry> search(std::string_view pattern, size_t limit, int* err) {
  *err = 0;
  std::vector<FindEntry> found;
  // "X:NAME" without a separator: the drive is the directory part.
  const std::string_view dir_part = dos_directory(pattern);
  const std::string_view last = dos_name(pattern);
  if (last.empty()) return found;
  HostPath dir;
  int lookup_err = 0;
  if (!dir_part.empty()) {
    const Status lookup = lookup_host_path(dir_part, &dir);
    if (dir.empty()) {
      *err = ENOENT;
      return found;
    }
    lookup_err = lookup.code();
  }
  auto l = detail::listing(dir.str(), err);
  if (!l) {
    // Not found as written, after a directory on the way could not be listed: that is why.
    if (lookup_err != 0 && (*err == ENOENT || *err == ENOTDIR)) *err = lookup_err;
    return found;
  }

  const std::string pat = detail::upper(last);
  // Only names beginning with the pattern's literal head can match; "NAME.*" may also match
  // "NAME", so its head is taken without the ".*".
  std::string_view head = pat;
  if (head.size() >= 2 && head.substr(head.size() - 2) == ".*") head.remove_suffix(2);
  head = head.substr(0, std::min(head.size(), head.find_first_of("*?")));

  auto it = l->entries.lower_bound(head);
  for (; it != l->entries.end(); ++it) {
    if (it->upper.compare(0, head.size(), head) != 0) break;
    if (it->name.empty() || it->name[0] == '.') continue;
    if (!detail::dos_match(pat, it->upper)) continue;
    struct stat st;
    if (stat((dir / it->name).c_str(), &st) != 0) {
      // Gone since the listing, or a dangling link: no file. Any other failure leaves the answer
      // unknown.
      if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) *err = errno;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    found.push_back(make_entry(it->name, st));
    if (limit != 0 && found.size() >= limit) break;
  }
  return found;
}

}  // namespace detail

Status file_exists(std::string_view path, bool* there) {
  *there = false;
  HostPath host;
  const Status lookup = lookup_host_path(path, &host);
  // An unmapped drive fails as a missing file does.
  if (host.empty()) return {};
  struct stat st;
  if (stat(host.c_str(), &st) == 0) {
    *there = S_ISREG(st.st_mode);
    return {};
  }
  // Not there as written; in another case it may be, in a directory that could not be listed.
  if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return lookup;
  return detail::failure("stat", path.substr(0, path.find('\0')), errno);
}

}  // namespace dos
