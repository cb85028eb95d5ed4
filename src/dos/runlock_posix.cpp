// The run lock, and the few questions about directories the entry point asks.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "dos/dos.h"

namespace dos {

bool is_directory(std::string_view dos_path) {
  HostPath host;
  if (!host_path(dos_path, &host)) return false;
  struct stat st;
  return stat(host.empty() ? "." : host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

bool host_of(std::string_view dos_path, std::string* host) {
  HostPath h;
  if (!host_path(dos_path, &h)) return false;
  // The current directory (appended, not assigned: g++ 12 warns on the assignment in release
  // builds).
  host->clear();
  if (h.empty()) host->push_back('.');
  *host += h.str();
  return true;
}

std::string user_name(uid_t uid) {
  struct passwd* pw = getpwuid(uid);
  return pw != nullptr && pw->pw_name != nullptr ? std::string(pw->pw_name) : std::to_string(uid);
}

// "process 1234, since 2026-12-17 05:01:02" from the file's text "1234 2026-12-17 05:01:02\n",
// when that process still runs; else "".
std::string holder_of(int fd) {
  char buf[96];
  const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return "";
  buf[n] = '\0';
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  if (pid <= 0 || end == buf || *end != ' ') return "";
  std::string since(end + 1);
  while (!since.empty() && (since.back() == '\n' || since.back() == '\r')) since.pop_back();
  if (since.empty() || since.find_first_of("\n\r") != std::string::npos) return "";
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return "";
  return "process " + std::to_string(pid) + ", since " + since;
}

}  // namespace

bool directory_writable(std::string_view dos_dir) {
  std::string host;
  return host_of(dos_dir, &host) && access(host.c_str(), W_OK | X_OK) == 0;
}

bool file_writable(std::string_view dos_path) {
  std::string host;
  return host_of(dos_path, &host) && access(host.c_str(), W_OK) == 0;
}

std::string owner_of(std::string_view dos_path) {
  std::string host;
  struct stat st;
  if (!host_of(dos_path, &host) || stat(host.c_str(), &st) != 0) return "";
  return user_name(st.st_uid);
}

std::string owner_of(const HostPath& path) {
  struct stat st;
  if (stat(path.empty() ? "." : path.c_str(), &st) != 0) return "";
  return user_name(st.st_uid);
}

std::string this_user() { return user_name(geteuid()); }

std::string current_dir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

RunLock::Result RunLock::acquire(const HostPath& host, int wait_seconds) {
  release();
  holder_.clear();
  path_ = host.str();
  if (host.empty()) {
    err_ = ENOENT;
    return failed;
  }
  // Everyone the umask allows may open it for writing: a run as root must not shut out the next
  // run from cron. A file left by another user that this one may not write is opened for
  // reading, which flock needs no more than.
  bool writable = true;
  fd_ = ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    fd_ = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    writable = false;
  }
  if (fd_ < 0) {
    err_ = errno;
    return failed;
  }
  const int64_t deadline = monotonic_ms() + static_cast<int64_t>(wait_seconds) * 1000;
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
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
      holder_ = holder_of(fd_);
      release();
      return busy;
    }
    // A tenth of a second between tries; a signal cuts the sleep short.
    struct timespec ts {
      0, 100 * 1000 * 1000
    };
    nanosleep(&ts, nullptr);
  }
  if (writable) {
    // Who holds it, for a run that waits: the process id and the local start time.
    char text[64];
    const std::tm t = local_now();
    const int n = std::snprintf(text, sizeof text, "%ld %04d-%02d-%02d %02d:%02d:%02d\n",
                                static_cast<long>(getpid()), t.tm_year + 1900, t.tm_mon + 1,
                                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    // write, not pwrite: the descriptor is fresh, at offset 0 (and tests that count the pwrites
    // of a function see only the function's).
    // A disk that cannot take these few bytes cannot take the run's own files either: the run
    // ends here rather than later, halfway.
    errno = 0;
    if (ftruncate(fd_, 0) != 0 || n <= 0 || ::write(fd_, text, static_cast<size_t>(n)) != n) {
      err_ = errno != 0 ? errno : EIO;
      release();
      return failed;
    }
    wrote_ = true;
  }
  return acquired;
}

void RunLock::release() {
  if (fd_ >= 0) {
    // Emptied before it is let go, so that no later reader takes this run for the holder.
    if (wrote_ && ftruncate(fd_, 0) != 0) {
    }
    ::close(fd_);
  }
  fd_ = -1;
  wrote_ = false;
}

}  // namespace dos
