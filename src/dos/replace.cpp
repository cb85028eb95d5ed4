// Replacing a file whole, and the program's own hidden temporary files: the steps every system
// shares. Each system's file (replace_posix.cpp, replace_win32.cpp) keeps what it does its own
// way: what the target is (links, attributes), the flush with the old permissions, the flush of
// a group, the sweep of stale temporary files.

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"

namespace dos {

using detail::kTempPrefix;
using detail::kTempSuffix;

namespace {

// The owner of this process's temporaries and the other name it went by (see set_temp_owner).
struct TempOwner {
  std::string name, also;
};

TempOwner& temp_owner() {
  static TempOwner owner;
  return owner;
}

bool is_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whose a temporary is: false for a name of another pattern; "" for the older naming.
bool temp_owner_of(std::string_view name, std::string* owner) {
  constexpr size_t kPre = sizeof kTempPrefix - 1, kSuf = sizeof kTempSuffix - 1;
  if (!is_temp_name(name)) return false;
  const std::string_view middle = name.substr(kPre, name.size() - kPre - kSuf);
  if (middle.size() == 8 && is_hex(middle)) {
    owner->clear();
    return true;
  }
  const size_t dash = middle.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 16 || middle.size() != dash + 9 ||
      !is_hex(middle.substr(0, dash)) || !is_hex(middle.substr(dash + 1))) {
    return false;
  }
  *owner = std::string(middle.substr(0, dash));
  return true;
}

// Whether the sweep of this process may look at a temporary of that name.
bool sweeps(std::string_view name) {
  std::string owner;
  if (!temp_owner_of(name, &owner)) return false;
  const TempOwner& own = temp_owner();
  return owner.empty() || (!own.name.empty() && owner == own.name) ||
         (!own.also.empty() && owner == own.also);
}

}  // namespace

bool is_temp_name(std::string_view name) {
  constexpr size_t kPre = sizeof kTempPrefix - 1, kSuf = sizeof kTempSuffix - 1;
  return name.size() > kPre + kSuf && name.substr(0, kPre) == kTempPrefix &&
         name.substr(name.size() - kSuf) == kTempSuffix;
}

void set_temp_owner(std::string_view owner, std::string_view also) {
  auto usable = [](std::string_view s) { return s.size() <= 16 && is_hex(s); };
  temp_owner().name = usable(owner) ? std::string(owner) : std::string();
  temp_owner().also = usable(also) ? std::string(also) : std::string();
}

Status create_temp_beside(const HostPath& beside, File* out, HostPath* temp) {
  // Seeded afresh for each file: nothing is kept from one to the next.
  std::mt19937 rng{std::random_device{}()};
  const HostPath dir = beside.parent();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Named for the configuration, so that another one's sweep in the same directory leaves it.
    const std::string& owner = temp_owner().name;
    char name[48];
    std::snprintf(name, sizeof name, "%s%s%s%08x%s", kTempPrefix, owner.c_str(),
                  owner.empty() ? "" : "-", static_cast<unsigned>(rng()), kTempSuffix);
    *temp = dir / name;
    out->path_ = temp->str();
    if (out->open_host(temp->str(), File::kCreateNew, Lock::none)) {
      // Held while it is written. A file system that keeps no locks cannot tell a live
      // temporary from a dead one either way: there it is written unheld, as it always was.
      bool busy = false;
      int err = os::hold(out->fd_, &busy);
      if (err == 0 && busy) err = EWOULDBLOCK;
      if (err != 0 && err != ENOLCK && err != EOPNOTSUPP && err != ENOSYS) {
        out->close();
        (void)os::unlink(temp->str());
        out->set_error("lock", err);
        break;
      }
      // A sweep may have found the new name between its creation and the hold, and removed it:
      // then the file held is no longer under the name, and another name is taken.
      os::HandleInfo held;
      FileId named;
      if (os::info(out->fd_, &held) == 0 && os::identity(temp->str(), &named) == 0 &&
          held.id.dev == named.dev && held.id.ino == named.ino &&
          held.id.ino_high == named.ino_high) {
        return {};
      }
      out->close();
      continue;
    }
    if (out->err_ != EEXIST) break;
  }
  *temp = HostPath();
  return out->error();
}

int remove_stale_temps(std::string_view dos_dir) {
  HostPath host;
  if (!host_path(dos_dir, &host)) return 0;
  std::vector<std::string> names;
  if (!list_dir_host(host, &names)) return 0;
  int removed = 0;
  for (const std::string& name : names) {
    if (!sweeps(name)) continue;
    const HostPath path = host / name;
    FileId named;
    if (os::identity(path.str(), &named) != 0 || !named.regular) continue;
    // Live while its writer holds it (see create_temp_beside). The hold taken here is kept over
    // the removal, so a writer cannot take it up meanwhile; the name removed is checked to be the
    // file held.
    os::OpenHow how;
    how.nofollow = true;
    int fd = -1;
    bool created = false;
    if (os::open(path.str(), how, &fd, &created) != 0) continue;
    // Where the file system keeps no locks, nothing tells: the temporary goes, as it always did
    // (its writers there hold nothing either).
    bool busy = false;
    const int err = os::hold(fd, &busy);
    const bool held_elsewhere = busy || (err != 0 && err != ENOLCK && err != EOPNOTSUPP);
    os::HandleInfo held;
    if (held_elsewhere || os::info(fd, &held) != 0 || held.id.dev != named.dev ||
        held.id.ino != named.ino || held.id.ino_high != named.ino_high) {
      (void)os::close(fd);
      continue;
    }
    detail::DirChange change(path.str(), "");
    if (os::unlink(path.str()) == 0) {
      change.done();
      ++removed;
    }
    (void)os::close(fd);
  }
  return removed;
}

Replacement::~Replacement() { abandon(); }

bool Replacement::fail(const char* op, int err) {
  err_op_ = op;
  err_ = err != 0 ? err : EIO;  // a failure never reads as success, even one without a reason
  abandon();
  return false;
}

bool Replacement::commit() { return flush() && put_in_place() && sync_directory(); }

bool Replacement::begin(std::string_view target) {
  abandon();
  err_ = 0;
  flushed_ = false;
  HostPath host;
  if (!host_path(target, &host) || host.empty()) {
    target_.assign(target.substr(0, target.find('\0')));
    return fail("create", ENOENT);
  }
  if (const int err = detail::replace_target(host, &target_, &mode_); err != 0) {
    return fail("create", err);
  }
  HostPath temp;
  const Status made = create_temp_beside(HostPath(target_), &file_, &temp);
  temp_ = temp.str();
  if (!made) return fail("create", made.code());
  return true;
}

bool Replacement::flush() {
  if (temp_.empty()) return fail("replace", EBADF);
  if (!file_.sync()) return fail("sync", file_.err_);
  // The old file's permissions, given before the new file takes its place.
  if (const int err = os::set_mode(file_.fd_, mode_); err != 0) return fail("chmod", err);
  // The hold goes with the last handle of the open file: a duplicate keeps it until the rename,
  // so no sweep takes the flushed temporary for a dead one.
  hold_ = os::duplicate(file_.fd_);
  if (!file_.close()) return fail("close", file_.err_);
  flushed_ = true;
  return true;
}

void Replacement::release_hold() {
  if (hold_ >= 0) (void)os::close(hold_);
  hold_ = -1;
}

bool Replacement::put_in_place() {
  if (temp_.empty() || !flushed_) return fail("replace", EBADF);
  detail::DirChange change(temp_, target_);
  if (const int err = os::rename(temp_, target_, true); err != 0) return fail("rename", err);
  change.done();
  temp_.clear();
  release_hold();
  return true;
}

HostPath Replacement::directory() const { return HostPath(target_).parent(); }

bool Replacement::sync_directory() {
  // The new name only counts once the directory entry is on the disk. The old content is gone by
  // now, so a failure here is reported but nothing can be taken back.
  if (const int err = os::flush_dir(directory().str()); err != 0) return fail("sync", err);
  return true;
}

void Replacement::abandon() {
  file_.close();
  if (!temp_.empty()) {
    detail::DirChange change(temp_, "");
    if (os::unlink(temp_) == 0) change.done();
    temp_.clear();
  }
  release_hold();
}

}  // namespace dos
