// Replacing a file whole, and the program's own hidden temporary files.

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {

namespace {

constexpr char kTempPrefix[] = ".pelmora-";
constexpr char kTempSuffix[] = ".tmp";

// The file a host path finally names: symbolic links followed, each relative link target taken
// from the link's own directory. A dangling link gives the path it points to, so that the
// replacement creates that file. Gives up (returns the path as it is) after 40 links, as the
// system does.
std::string resolve_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return path;
    std::string link(buf, static_cast<size_t>(n));
    if (link[0] == '/') {
      path = link;
    } else {
      std::string dir = detail::parent_of(path);
      path = dir.empty() ? link : (dir == "/" ? "/" + link : dir + "/" + link);
    }
  }
  return path;
}

}  // namespace

bool is_temp_name(std::string_view name) {
  constexpr size_t kPre = sizeof kTempPrefix - 1, kSuf = sizeof kTempSuffix - 1;
  return name.size() > kPre + kSuf && name.substr(0, kPre) == kTempPrefix &&
         name.substr(name.size() - kSuf) == kTempSuffix;
}

bool create_temp_beside(const std::string& beside, File* out, std::string* temp, int* err) {
  static std::mt19937 rng{std::random_device{}()};
  const std::string dir = detail::parent_of(beside);
  const std::string prefix = dir.empty() ? "" : (dir == "/" ? "/" : dir + "/");
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x%s", kTempPrefix, static_cast<unsigned>(rng()),
                  kTempSuffix);
    *temp = prefix + name;
    if (out->open_host(*temp, File::kCreateNew, Lock::none)) return true;
    *err = out->error();
    if (*err != EEXIST) break;
  }
  temp->clear();
  return false;
}

int remove_stale_temps(std::string_view dos_dir) {
  std::string host;
  if (!host_path(dos_dir, &host)) return 0;
  auto list = detail::listing(host);
  if (!list) return 0;
  int removed = 0;
  const std::string prefix = host.empty() ? "" : (host.back() == '/' ? host : host + "/");
  for (const detail::DirEntry& e : list->entries) {
    if (!is_temp_name(e.name)) continue;
    const std::string path = prefix + e.name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    detail::DirChange change(path, "");
    if (unlink(path.c_str()) == 0) {
      change.done();
      ++removed;
    }
  }
  return removed;
}

Replacement::~Replacement() { abandon(); }

bool Replacement::fail(int err) {
  err_ = err ? err : EIO;
  abandon();
  return false;
}

bool Replacement::begin(std::string_view target) {
  abandon();
  err_ = 0;
  flushed_ = false;
  std::string host;
  if (!host_path(target, &host) || host.empty()) return fail(ENOENT);
  target_ = resolve_links(host);
  struct stat st;
  if (stat(target_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // A read-only file stays read-only for this program, as an open for writing would fail.
    if ((st.st_mode & 0222) == 0) return fail(EACCES);
    mode_ = static_cast<int>(st.st_mode & 07777);
  } else {
    mode_ = -1;
  }
  int err = 0;
  if (!create_temp_beside(target_, &file_, &temp_, &err)) return fail(err);
  return true;
}

bool Replacement::commit() { return flush() && put_in_place() && sync_directory(); }

bool Replacement::flush() {
  if (temp_.empty()) return fail(EBADF);
  if (!file_.sync()) return fail(file_.error());
  if (mode_ >= 0 && fchmod(file_.fd_, static_cast<mode_t>(mode_)) != 0) return fail(errno);
  if (!file_.close()) return fail(file_.error());
  flushed_ = true;
  return true;
}

// Why one syncfs per file system gives what an fsync per file gives: syncfs writes back every
// dirty page and inode of the file system and waits for them, the new files' among them, and it
// reports a writeback error that the file system met since the descriptor it is called on was
// opened (Linux 5.8 and later keep that error per file system). It is called on the descriptor of
// the group's first new file there, opened before any of the group's data was written, so an
// error in writing any of them is reported. An error elsewhere on the file system fails the group
// too: the safe side, the targets stay as they were. The price: the call also waits for what
// other programs have left dirty on that file system, at most what the kernel would write back
// within its next half minute anyway; with one flush for hundreds of files that is cheaper than
// one wait for the disk per file. On an older kernel, whose syncfs does not report such errors,
// each file gets its own flush.
void Replacement::flush_group(const std::vector<Replacement*>& group) {
  // Where syncfs could miss an error, each file is flushed on its own.
  if (!detail::syncfs_reports_writeback_errors()) {
    for (Replacement* r : group) {
      if (!r->temp_.empty() && !r->flushed_) r->flush();
    }
    return;
  }
  std::vector<std::pair<dev_t, Replacement*>> firsts;  // the first replacement per file system
  std::vector<std::pair<dev_t, Replacement*>> live;
  for (Replacement* r : group) {
    if (r->temp_.empty() || r->flushed_) continue;
    int err = 0;
    if (detail::fault_hit(fault::Op::sync, &err)) {
      r->fail(err);
      continue;
    }
    struct stat st;
    if (fstat(r->file_.fd_, &st) != 0) {
      r->fail(errno);
      continue;
    }
    if (r->mode_ >= 0 && fchmod(r->file_.fd_, static_cast<mode_t>(r->mode_)) != 0) {
      r->fail(errno);
      continue;
    }
    live.emplace_back(st.st_dev, r);
    bool seen = false;
    for (auto& f : firsts) seen = seen || f.first == st.st_dev;
    if (!seen) firsts.emplace_back(st.st_dev, r);
  }
  for (auto& [dev, first] : firsts) {
    int err = 0;
    if (::syncfs(first->file_.fd_) != 0) err = errno;
    if (err == 0) continue;
    for (auto& [d, r] : live) {
      if (d == dev) r->fail(err);
    }
  }
  for (auto& [dev, r] : live) {
    if (r->temp_.empty()) continue;  // failed above
    if (!r->file_.close()) {
      r->fail(r->file_.error());
      continue;
    }
    r->flushed_ = true;
  }
}

bool Replacement::put_in_place() {
  if (temp_.empty() || !flushed_) return fail(EBADF);
  int err = 0;
  if (detail::fault_hit(fault::Op::rename, &err)) return fail(err);
  detail::DirChange change(temp_, target_);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
  change.done();
  temp_.clear();
  return true;
}

std::string Replacement::directory() const { return detail::parent_of(target_); }

bool Replacement::sync_directory() {
  // The new name only counts once the directory entry is on the disk. The old content is gone by
  // now, so a failure here is reported but nothing can be taken back.
  const std::string dir = directory();
  int err = 0;
  if (detail::fault_hit(fault::Op::sync, &err)) return fail(err);
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  int r = fsync(fd);
  int e = errno;
  ::close(fd);
  if (r != 0) return fail(e);
  return true;
}

void Replacement::abandon() {
  file_.close();
  if (temp_.empty()) return;
  detail::DirChange change(temp_, "");
  if (unlink(temp_.c_str()) == 0) change.done();
  temp_.clear();
}

}  // namespace dos
