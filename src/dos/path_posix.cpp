// DOS paths to host paths, and the per-process cache of directory listings that makes the
// case-insensitive lookups cheap in directories of many thousands of files.
//
// A listing is read from disk once and used for as long as the directory's time stamp (and inode)
// stay as they were. Changes this layer makes itself (creating, renaming, deleting a file) are
// written into the cached listing as they are made, so that a tool that works through a directory
// of 10,000 files, creating and replacing files as it goes, reads it once and not after every
// file; changes made by anyone else are seen through the time stamp.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"

namespace dos {

namespace detail {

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

using DirKey = std::pair<dev_t, ino_t>;

// Readers get shared copies of a listing and use it without the lock. A listing that no reader
// holds any more is changed in place under the lock; one that a reader still holds is copied
// first, so that what the reader sees never changes under it.
struct Cache {
  std::mutex mu;
  std::map<DirKey, std::shared_ptr<Listing>> dirs;
  // Changes of our own under way in each directory (from DirChange's constructor to its end).
  std::map<DirKey, int> busy;
  // The time stamp each directory had right after our own last change to it.
  std::map<DirKey, int64_t> own_stamp;
  // Directories searched once by a scan (see find_name).
  std::set<DirKey> scanned;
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

std::shared_ptr<Listing> read_listing(const std::string& dir, const struct stat& st, int* err) {
  int64_t started = realtime_ns();
  std::vector<os::Listed> listed;
  // A listing cut short by a failing disk is not a shorter listing: the seam fails it whole.
  if ((*err = os::list(dir, &listed)) != 0) return nullptr;
  auto l = std::make_shared<Listing>();
  l->dev = st.st_dev;
  l->ino = st.st_ino;
  l->mtime_ns = ns_of(st.st_mtim);
  const int64_t window = st.st_mtim.tv_nsec != 0 ? kRacyWindowFineNs : kRacyWindowCoarseNs;
  l->racy = l->mtime_ns + window > started;
  std::vector<DirEntry> names;
  names.reserve(listed.size());
  for (os::Listed& e : listed) names.push_back(DirEntry{upper(e.name), std::move(e.name)});
  std::sort(names.begin(), names.end(), EntryOrder());
  for (DirEntry& e : names) l->entries.emplace_hint(l->entries.end(), std::move(e));
  return l;
}

// Takes `leaving` out of a listing's names and puts `arriving` in at its place in the order (once:
// a name that is there already stays as it is). Either may be empty.
void edit(std::set<DirEntry, EntryOrder>& entries, const std::string& leaving,
          const std::string& arriving) {
  if (!leaving.empty()) entries.erase(DirEntry{upper(leaving), leaving});
  if (!arriving.empty()) entries.insert(DirEntry{upper(arriving), arriving});
}

// A name that can stand in a listing ("" stands for none).
bool listable(const std::string& name) { return name != "." && name != ".."; }

}  // namespace

namespace {

// listing() of a directory already examined: `dir` ("." for the current one) and its `st`.
std::shared_ptr<const Listing> listing_of(const std::string& dir, const struct stat& st, int* err) {
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  Cache& c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.dirs.find(key);
    if (it != c.dirs.end() && !it->second->racy && it->second->mtime_ns == ns_of(st.st_mtim)) {
      return it->second;
    }
  }
  std::shared_ptr<Listing> fresh = read_listing(dir, st, err);
  if (!fresh) return nullptr;
  std::lock_guard<std::mutex> lock(c.mu);
  // A directory that is recent only through a change of our own is not racy: the listing read
  // after that change holds it, and what it can miss is a change by someone else in the same tick
  // as ours, which is the one a listing kept up to date misses too (see DirChange below).
  // Otherwise every change a tool makes would have it read the directory once more.
  if (fresh->racy) {
    auto own = c.own_stamp.find(key);
    if (own != c.own_stamp.end() && own->second == fresh->mtime_ns) fresh->racy = false;
  }
  if (c.dirs.size() >= kMaxListings) {
    c.dirs.clear();
    c.own_stamp.clear();
  }
  c.dirs[key] = fresh;
  return fresh;
}

}  // namespace

std::shared_ptr<const Listing> listing(const std::string& host_dir, int* err) {
  int ignored = 0;
  if (!err) err = &ignored;
  *err = 0;
  const std::string dir = host_dir.empty() ? "." : host_dir;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    *err = errno;
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    *err = ENOTDIR;
    return nullptr;
  }
  return listing_of(dir, st, err);
}

namespace {

bool same_upper(std::string_view name, const std::string& upper_name) {
  if (name.size() != upper_name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (upper(name[i]) != upper_name[i]) return false;
  }
  return true;
}

}  // namespace

std::string find_name(const std::string& host_dir, const std::string& upper_name, int* err) {
  int ignored = 0;
  if (!err) err = &ignored;
  *err = 0;
  const std::string dir = host_dir.empty() ? "." : host_dir;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    // A directory that is not there holds no name; one that cannot be examined is an error.
    if (errno != ENOENT && errno != ENOTDIR) *err = errno;
    return "";
  }
  if (!S_ISDIR(st.st_mode)) return "";
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  bool scan = false;
  std::shared_ptr<const Listing> l;
  {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.dirs.find(key);
    if (it != c.dirs.end() && !it->second->racy && it->second->mtime_ns == ns_of(st.st_mtim)) {
      l = it->second;
    } else if (c.scanned.size() < kMaxListings) {
      scan = c.scanned.insert(key).second;
    }
  }
  if (scan) {
    // Of several names that differ only in case, the listing's order puts the smallest first.
    std::vector<os::Listed> listed;
    if ((*err = os::list(dir, &listed)) != 0) return "";
    std::string best;
    for (const os::Listed& e : listed) {
      if (same_upper(e.name, upper_name) && (best.empty() || e.name < best)) best = e.name;
    }
    return best;
  }
  if (!l) l = listing_of(dir, st, err);
  if (!l) return "";
  auto it = l->entries.lower_bound(std::string_view(upper_name));
  if (it != l->entries.end() && it->upper == upper_name) return it->name;
  return "";
}

// Our own changes. Before the change the directory is examined; after it, under the lock, its
// cached listing is brought up to date in place, and the directory's new time stamp becomes the
// listing's, but only when the listing was the current one just before the change: read from
// disk (or kept up to date) at the time stamp the directory had then, not racy, and with no other
// change of ours under way in the directory (another thread's change could be inside the new time
// stamp too). Otherwise the listing is dropped and read again on its next use.
//
// The listing keeps the trust it had: a change of our own does not make it racy, as we know exactly
// which names it changed. Nor does it make a racy listing trusted: that one is dropped, as it may
// lack a change someone else made in the tick it was read in; but the listing read next, under the
// time stamp our change left, is trusted (see listing()).
//
// What stays open: a change by another process that lands in the same tick of the file system's
// clock as our own change (from our look at the directory just before the change to the end of
// the tick in which the change is stamped: a few milliseconds, or a second or two on a file system
// that keeps whole seconds) leaves the time stamp where our change put it, and the listing, which
// now carries that time stamp, goes on without it. It is seen once the time stamp differs again,
// that is when someone else changes the directory in a later tick (our own later changes are
// taken for ours alone), or at the latest by the next run, as the cache lives only as long as the
// process. Only lookups of a name in another case and wildcard searches can miss it: a name given
// in its exact case is found on disk. That is acceptable because the tools run briefly from batch
// files and take what is there when they look: mail or a file that arrives while a run is under
// way is picked up by the next run, just as if it had arrived a moment later.
DirChange::DirChange(const std::string& leaving, const std::string& arriving) {
  auto note = [&](const std::string& host_file, bool leaves) {
    if (host_file.empty()) return;
    Side side;
    const size_t slash = host_file.find_last_of('/');
    side.dir = slash == std::string::npos ? std::string(1, '.') : parent_of(host_file);
    const std::string name = host_file.substr(slash == std::string::npos ? 0 : slash + 1);
    struct stat st;
    if (stat(side.dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      side.noted = true;
      side.dev = st.st_dev;
      side.ino = st.st_ino;
      side.mtime_ns = ns_of(st.st_mtim);
    }
    // Both names in one directory (seen unchanged by both looks): one side with both.
    for (int i = 0; i < count_; ++i) {
      Side& other = sides_[i];
      if (side.noted && other.noted && other.dev == side.dev && other.ino == side.ino &&
          other.mtime_ns == side.mtime_ns) {
        (leaves ? other.leaving : other.arriving) = name;
        return;
      }
    }
    (leaves ? side.leaving : side.arriving) = name;
    sides_[count_++] = std::move(side);
  };
  note(leaving, true);
  note(arriving, false);
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  for (int i = 0; i < count_; ++i) {
    if (sides_[i].noted) ++c.busy[DirKey(sides_[i].dev, sides_[i].ino)];
  }
}

DirChange::~DirChange() { finish(false, false); }

void DirChange::done() { finish(true, true); }

void DirChange::forget() { finish(true, false); }

void DirChange::finish(bool made, bool known) {
  if (finished_) return;
  finished_ = true;
  // The directories as the change left them, examined before the lock is taken.
  struct stat after[2];
  bool have_after[2] = {false, false};
  for (int i = 0; made && i < count_; ++i) {
    have_after[i] = stat(sides_[i].dir.c_str(), &after[i]) == 0 && S_ISDIR(after[i].st_mode);
  }
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  for (int i = 0; i < count_; ++i) {
    const Side& s = sides_[i];
    const DirKey key(s.dev, s.ino);
    bool alone = true;
    if (s.noted) {
      auto b = c.busy.find(key);
      if (b != c.busy.end()) {
        alone = --b->second == 0;
        if (alone) c.busy.erase(b);
      }
    }
    if (!made) continue;
    if (!s.noted) {
      // The directory could not be examined before the change: whatever is kept of it goes (all
      // listings, when it cannot be found now either).
      if (have_after[i]) {
        c.dirs.erase(DirKey(after[i].st_dev, after[i].st_ino));
      } else {
        c.dirs.clear();
      }
      continue;
    }
    const bool same_dir = have_after[i] && after[i].st_dev == s.dev && after[i].st_ino == s.ino;
    // The time stamp our change left (see listing()); none while the time stamp may also hold
    // another change of ours that is still under way.
    if (alone && same_dir) {
      c.own_stamp[key] = ns_of(after[i].st_mtim);
    } else {
      c.own_stamp.erase(key);
    }
    auto it = c.dirs.find(key);
    if (it == c.dirs.end()) continue;
    std::shared_ptr<Listing>& l = it->second;
    const bool current = known && alone && same_dir && !l->racy && l->mtime_ns == s.mtime_ns &&
                         listable(s.leaving) && listable(s.arriving);
    if (!current) {
      c.dirs.erase(it);
      continue;
    }
    if (l.use_count() > 1) {
      l = std::make_shared<Listing>(*l);
    } else {
      // Only the cache holds it: the last reader's release of its copy comes before our writes.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    edit(l->entries, s.leaving, s.arriving);
    l->mtime_ns = ns_of(after[i].st_mtim);
  }
}

}  // namespace detail

namespace {

// The notice of an unmapped drive: the hook the entry point sets to its run (cleared when the run
// ends) and the drives already reported, once each in a process. Process-wide: the path mapper
// meets an unmapped drive deep inside any call, with no run at hand.
struct Notices {
  std::mutex mu;
  NoticeFn fn = nullptr;
  void* context = nullptr;
  bool reported[26] = {};
};

Notices g_notices;

void report_unmapped(char drive) {
  NoticeFn fn;
  void* context;
  {
    std::lock_guard<std::mutex> lock(g_notices.mu);
    if (g_notices.reported[drive - 'A']) return;
    g_notices.reported[drive - 'A'] = true;
    fn = g_notices.fn;
    context = g_notices.context;
  }
  if (!fn) return;
  std::string text =
      std::string("Drive ") + drive + ": is not mapped (set PELMORA_DRIVE_" + drive + ")";
  fn(context, text.c_str());
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The name under which `name` is found in `dir`: the name itself when it exists in exactly this
// case, else the first case-insensitive match, else (for a name with bytes outside ASCII) the same
// for its UTF-8 form (see name_converts), else the name as written. *err is set (and the
// name taken as written) when `dir` could not be examined or listed: the name may then be there
// in another case.
std::string resolve_component(const std::string& dir, std::string_view name, int* err) {
  std::string exact = join(dir, name);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return std::string(name);
  // Not there in this case (or a name too long to be there at all); anything else is an error.
  if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) {
    *err = errno;
    return std::string(name);
  }
  std::string found = detail::find_name(dir, detail::upper(name), err);
  if (!found.empty() || *err != 0) return found.empty() ? std::string(name) : found;
  // A DOS name with bytes of its code page may be there in their UTF-8 form.
  std::string utf8;
  if (!detail::dos_to_utf8(name, &utf8) || utf8 == name) return std::string(name);
  if (lstat(join(dir, utf8).c_str(), &st) == 0) return utf8;
  found = detail::find_name(dir, detail::upper(utf8), err);
  return found.empty() ? std::string(name) : found;
}

// The host path of a DOS path (see host_path); *err as lookup_host_path's error.
bool translate(std::string_view p, std::string* out, int* err);

}  // namespace

void set_notice(NoticeFn fn, void* context) {
  std::lock_guard<std::mutex> lock(g_notices.mu);
  g_notices.fn = fn;
  g_notices.context = context;
}

void reset_notices() {
  std::lock_guard<std::mutex> lock(g_notices.mu);
  for (bool& r : g_notices.reported) r = false;
}

bool host_path(std::string_view p, HostPath* out) {
  int err = 0;
  std::string host;
  const bool mapped = translate(p, &host, &err);
  *out = HostPath(std::move(host));
  return mapped;
}

Status lookup_host_path(std::string_view p, HostPath* out) {
  int err = 0;
  std::string host;
  translate(p, &host, &err);
  *out = HostPath(std::move(host));
  if (err == 0) return {};
  return detail::failure("list", p.substr(0, p.find('\0')), err);
}

namespace {

bool translate(std::string_view p, std::string* out, int* err) {
  *err = 0;
  out->clear();
  // The program's paths are C strings: a NUL ends the path here as it would there.
  p = p.substr(0, p.find('\0'));
  std::string cur;
  size_t i = 0;
  std::string_view comp;
  if (p.size() >= 2 && p[1] == ':' && detail::upper(p[0]) >= 'A' && detail::upper(p[0]) <= 'Z') {
    char drive = detail::upper(p[0]);
    const std::string var = std::string("PELMORA_DRIVE_") + drive;
    const char* root = std::getenv(var.c_str());
    if (!root || !*root) {
      report_unmapped(drive);
      *err = ENOENT;
      return false;
    }
    cur = root;
    p.remove_prefix(2);
  } else if (!p.empty() && is_sep(p[0])) {
    cur = "/";
  }
  while (detail::next_component(p, &i, &comp)) {
    if (comp == "." || comp == "..") {
      cur = join(cur, comp);
    } else {
      // After a directory that could not be listed, the rest is taken as written.
      cur = join(cur, *err != 0 ? std::string(comp) : resolve_component(cur, comp, err));
    }
  }
  *out = std::move(cur);
  return true;
}

}  // namespace

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace dos
