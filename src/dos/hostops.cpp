// Operations on host paths that are the same on every system, over the seam: a directory's names,
// and whether another program holds a file.

#include <algorithm>
#include <cerrno>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"

namespace dos {

using detail::failure;

bool File::open_host_path(const HostPath& host, Mode mode) {
  path_ = host.str();
  return open_host(host.str(), mode, Lock::none, true);
}

Status list_dir_host(const HostPath& host_dir, std::vector<std::string>* names) {
  names->clear();
  std::vector<os::Listed> listed;
  if (const int err = os::list(host_dir.str(), &listed); err != 0) {
    return failure("list", host_dir.str(), err);
  }
  for (os::Listed& l : listed) names->push_back(std::move(l.name));
  std::sort(names->begin(), names->end());
  return {};
}

// Another program holds a file when its open does not share the file with one that would take it
// away (D'Bridge's deny modes; a flock on POSIX), or when it has a byte-range lock of either kind
// on any part of it (LockFileEx; Samba's image of one on POSIX, a record lock). Both are tested,
// neither kept.
Status locked_elsewhere_host(const HostPath& host, bool* locked) {
  *locked = false;
  File f;
  if (!f.open_host_path(host, File::kRead)) {
    // An open that shares not even reading with us.
    if (f.err_ == EWOULDBLOCK) {
      *locked = true;
      return {};
    }
    return f.error();
  }
  for (const os::LockAsk ask : {os::LockAsk::test_share, os::LockAsk::test_any}) {
    // A file system that keeps no such locks has none to find.
    const int err = os::lock(f.fd_, ask, locked);
    if (err != 0 && err != ENOLCK && err != EOPNOTSUPP && err != ENOSYS) {
      return failure("lock", host.str(), err);
    }
    if (*locked) break;
  }
  return {};
}

}  // namespace dos
