// DOS paths to host paths, and the per-process cache of directory listings that makes the
// case-insensitive lookups cheap in directories of many thousands of files.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {

namespace detail {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

std::string parent_of(const std::string& host_path) {
  size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return host_path.substr(0, slash);
}

namespace {

// A listing is trusted only when the directory's time stamp is older than the moment the listing
// was read by more than the file system's time stamp granularity: a change made within that
// window could leave the time stamp as it was, and such a listing is read again on every use until
// it has settled. A time stamp with nanoseconds comes from a file system that keeps them (its
// clock ticks at most every few milliseconds); one of whole seconds may come from one that keeps
// seconds or, like FAT, two seconds.
constexpr int64_t kRacyWindowFineNs = 50'000'000;
constexpr int64_t kRacyWindowCoarseNs = 2'500'000'000;
// Directories kept at most; beyond that the cache starts afresh.
constexpr size_t kMaxListings = 256;

struct Cache {
  std::mutex mu;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<const Listing>> dirs;
};

Cache& cache() {
  static Cache* c = new Cache;  // never destroyed: usable from exit handlers
  return *c;
}

int64_t ns_of(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The kernel's own wall clock, the one that stamps the files. Asked by system call, so that a
// clock faked for tests (faketime) does not make every listing look racy or settled.
int64_t realtime_ns() {
  struct timespec ts;
  if (syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts) != 0) clock_gettime(CLOCK_REALTIME, &ts);
  return ns_of(ts);
}

std::shared_ptr<Listing> read_listing(const std::string& dir, const struct stat& st) {
  int64_t started = realtime_ns();
  DIR* d = opendir(dir.c_str());
  if (!d) return nullptr;
  auto l = std::make_shared<Listing>();
  l->dev = st.st_dev;
  l->ino = st.st_ino;
  l->mtime_ns = ns_of(st.st_mtim);
  const int64_t window = st.st_mtim.tv_nsec != 0 ? kRacyWindowFineNs : kRacyWindowCoarseNs;
  l->racy = l->mtime_ns + window > started;
  while (struct dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    l->entries.push_back(DirEntry{upper(name), std::string(name)});
  }
  closedir(d);
  std::sort(l->entries.begin(), l->entries.end(), [](const DirEntry& a, const DirEntry& b) {
    int c = a.upper.compare(b.upper);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  return l;
}

}  // namespace

std::shared_ptr<const Listing> listing(const std::string& host_dir) {
  const std::string dir = host_dir.empty() ? "." : host_dir;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  Cache& c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.dirs.find(key);
    if (it != c.dirs.end() && !it->second->racy && it->second->mtime_ns == ns_of(st.st_mtim)) {
      return it->second;
    }
  }
  std::shared_ptr<const Listing> fresh = read_listing(dir, st);
  if (!fresh) return nullptr;
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.dirs.size() >= kMaxListings) c.dirs.clear();
  c.dirs[key] = fresh;
  return fresh;
}

void forget_parent(const std::string& host_file) {
  std::string dir = parent_of(host_file);
  if (dir.empty()) dir = ".";
  struct stat st;
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  if (stat(dir.c_str(), &st) == 0) {
    c.dirs.erase(std::make_pair(st.st_dev, st.st_ino));
  } else {
    c.dirs.clear();
  }
}

}  // namespace detail

namespace {

NoticeFn g_notice = nullptr;
std::mutex g_notice_mu;
bool g_reported[26] = {};

void report_unmapped(char drive) {
  NoticeFn fn;
  {
    std::lock_guard<std::mutex> lock(g_notice_mu);
    if (g_reported[drive - 'A']) return;
    g_reported[drive - 'A'] = true;
    fn = g_notice;
  }
  if (!fn) return;
  std::string text =
      std::string("Drive ") + drive + ": is not mapped (set PELMORA_DRIVE_" + drive + ")";
  fn(text.c_str());
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The name under which `name` is found in `dir`: the name itself when it exists in exactly this
// case, else the first case-insensitive match, else the name as written.
std::string resolve_component(const std::string& dir, std::string_view name) {
  std::string exact = join(dir, name);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return std::string(name);
  auto l = detail::listing(dir);
  if (!l) return std::string(name);
  std::string key = detail::upper(name);
  auto it =
      std::lower_bound(l->entries.begin(), l->entries.end(), key,
                       [](const detail::DirEntry& e, const std::string& k) { return e.upper < k; });
  if (it != l->entries.end() && it->upper == key) return it->name;
  return std::string(name);
}

}  // namespace

void set_notice(NoticeFn fn) {
  std::lock_guard<std::mutex> lock(g_notice_mu);
  g_notice = fn;
}

void reset_notices() {
  std::lock_guard<std::mutex> lock(g_notice_mu);
  for (bool& r : g_reported) r = false;
}

bool host_path(std::string_view p, std::string* out) {
  out->clear();
  // The program's paths are C strings: a NUL ends the path here as it would there.
  p = p.substr(0, p.find('\0'));
  std::string cur;
  if (p.size() >= 2 && p[1] == ':' && detail::upper(p[0]) >= 'A' && detail::upper(p[0]) <= 'Z') {
    char drive = detail::upper(p[0]);
    const std::string var = std::string("PELMORA_DRIVE_") + drive;
    const char* root = std::getenv(var.c_str());
    if (!root || !*root) {
      report_unmapped(drive);
      return false;
    }
    cur = root;
    p.remove_prefix(2);
  } else if (!p.empty() && is_sep(p[0])) {
    cur = "/";
  }
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && is_sep(p[i])) ++i;
    size_t start = i;
    while (i < p.size() && !is_sep(p[i])) ++i;
    if (i == start) break;
    std::string_view comp = p.substr(start, i - start);
    if (comp == "." || comp == "..") {
      cur = join(cur, comp);
    } else {
      cur = join(cur, resolve_component(cur, comp));
    }
  }
  *out = std::move(cur);
  return true;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace dos
