// Replacing a file whole, and the program's own hidden temporary files: the steps every system
// shares. Each system's file (replace_posix.cpp, replace_win32.cpp) keeps what it does its own
// way: what the target is (links, attributes), the flush with the old permissions, the flush of
// a group, the sweep of stale temporary files.

#include <cerrno>
#include <cstdio>
#include <random>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"

namespace dos {

using detail::kTempPrefix;
using detail::kTempSuffix;

bool is_temp_name(std::string_view name) {
  constexpr size_t kPre = sizeof kTempPrefix - 1, kSuf = sizeof kTempSuffix - 1;
  return name.size() > kPre + kSuf && name.substr(0, kPre) == kTempPrefix &&
         name.substr(name.size() - kSuf) == kTempSuffix;
}

Status create_temp_beside(const HostPath& beside, File* out, HostPath* temp) {
  static std::mt19937 rng{std::random_device{}()};
  const HostPath dir = beside.parent();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x%s", kTempPrefix, static_cast<unsigned>(rng()),
                  kTempSuffix);
    *temp = dir / name;
    out->path_ = temp->str();
    if (out->open_host(temp->str(), File::kCreateNew, Lock::none)) return {};
    if (out->err_ != EEXIST) break;
  }
  *temp = HostPath();
  return out->error();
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
  if (!file_.close()) return fail("close", file_.err_);
  flushed_ = true;
  return true;
}

bool Replacement::put_in_place() {
  if (temp_.empty() || !flushed_) return fail("replace", EBADF);
  detail::DirChange change(temp_, target_);
  if (const int err = os::rename(temp_, target_, true); err != 0) return fail("rename", err);
  change.done();
  temp_.clear();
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
  if (temp_.empty()) return;
  detail::DirChange change(temp_, "");
  if (os::unlink(temp_) == 0) change.done();
  temp_.clear();
}

}  // namespace dos
