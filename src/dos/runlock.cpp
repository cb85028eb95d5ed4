// The run lock, and the few questions about directories the entry point asks.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "dos/dos.h"

namespace dos {

bool is_directory(std::string_view dos_path) {
  std::string host;
  if (!host_path(dos_path, &host)) return false;
  struct stat st;
  return stat(host.empty() ? "." : host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string current_dir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

RunLock::Result RunLock::acquire(std::string_view dos_path, int wait_seconds) {
  release();
  std::string host;
  if (!host_path(dos_path, &host) || host.empty()) {
    err_ = ENOENT;
    return failed;
  }
  fd_ = ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) {
    err_ = errno;
    return failed;
  }
  const int64_t deadline = monotonic_ms() + static_cast<int64_t>(wait_seconds) * 1000;
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return acquired;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      err_ = errno;
      release();
      return failed;
    }
    if (dos::interrupted()) {
      release();
      return interrupted;
    }
    if (monotonic_ms() >= deadline) {
      release();
      return busy;
    }
    // A tenth of a second between tries; a signal cuts the sleep short.
    struct timespec ts {
      0, 100 * 1000 * 1000
    };
    nanosleep(&ts, nullptr);
  }
}

void RunLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace dos
