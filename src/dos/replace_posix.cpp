// Replacing a file whole, and the program's own hidden temporary files.

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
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
#include "dos/os.h"

namespace dos {

namespace {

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

namespace detail {

int replace_target(const HostPath& host, std::string* target, int* mode) {
  *target = resolve_links(host.str());
  *mode = -1;
  struct stat st;
  if (stat(target->c_str(), &st) != 0) return 0;  // a new file
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  // A read-only file stays read-only for this program, as an open for writing would fail.
  if ((st.st_mode & 0222) == 0) return EACCES;
  *mode = static_cast<int>(st.st_mode & 07777);
  return 0;
}

}  // namespace detail

}  // namespace dos
