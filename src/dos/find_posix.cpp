// Directory search: find first / find next with search attribute 0, over the cached listings.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {

namespace {

FindEntry make_entry(const std::string& name, const struct stat& st) {
  return detail::found_entry(
      name, st.st_size,
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
}

bool has_high_byte(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// A pattern in the DOS code page's bytes also matches names kept in their UTF-8 form: those are
// given in the code page's bytes, which lead back to them (see resolve_component). A name whose
// bytes are there as they are wins over one that only converts to them.
void add_utf8_matches(const detail::Listing& l, const HostPath& dir, const std::string& pat,
                      size_t limit, std::vector<FindEntry>* found, int* err) {
  std::vector<FindEntry> more;
  for (const detail::DirEntry& e : l.entries) {
    if (e.name.empty() || e.name[0] == '.' || !has_high_byte(e.name)) continue;
    std::string dos_form;
    if (!detail::utf8_to_dos(e.name, &dos_form) || dos_form == e.name) continue;
    const std::string up = detail::upper(dos_form);
    if (!detail::dos_match(pat, up)) continue;
    auto same = l.entries.lower_bound(std::string_view(up));
    if (same != l.entries.end() && same->upper == up) continue;
    struct stat st;
    if (stat((dir / e.name).c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) *err = errno;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    more.push_back(make_entry(dos_form, st));
  }
  if (more.empty()) return;
  found->insert(found->end(), more.begin(), more.end());
  std::sort(found->begin(), found->end(), [](const FindEntry& a, const FindEntry& b) {
    const std::string ua = detail::upper(a.name), ub = detail::upper(b.name);
    return ua != ub ? ua < ub : a.name < b.name;
  });
  if (limit != 0 && found->size() > limit) found->resize(limit);
}

}  // namespace

namespace detail {

std::vector<FindEntry> search_dir(const HostPath& dir, const std::string& pat, int lookup_err,
                                  size_t limit, int* err) {
  std::vector<FindEntry> found;
  auto l = detail::listing(dir.str(), err);
  if (!l) {
    // Not found as written, after a directory on the way could not be listed: that is why.
    if (lookup_err != 0 && (*err == ENOENT || *err == ENOTDIR)) *err = lookup_err;
    return found;
  }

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
  if (!(limit != 0 && found.size() >= limit) && has_high_byte(pat)) {
    add_utf8_matches(*l, dir, pat, limit, &found, err);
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
