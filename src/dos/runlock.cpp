// The run lock: an exclusive lock on a file beside the configuration, the holder's line in it, and
// the wait for another holder to let go. The same on every system, over the seam's own calls for
// it (os.h); they pass by fault injection and the dry run, which are for the run's files: the lock
// keeps two runs apart, a dry run too.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/dos.h"
#include "dos/os.h"

namespace dos {

namespace {

// "process 1234, since 2026-12-17 05:01:02" from the file's text "1234 2026-12-17 05:01:02\n",
// when that process still runs; else "".
std::string holder_of(int fd) {
  char buf[96];
  size_t n = 0;
  if (os::sys::seek(fd, 0, false).code != 0 ||
      os::sys::read(fd, buf, sizeof buf - 1, &n).code != 0 || n == 0) {
    return "";
  }
  buf[n] = '\0';
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  if (pid <= 0 || end == buf || *end != ' ') return "";
  std::string since(end + 1);
  while (!since.empty() && (since.back() == '\n' || since.back() == '\r')) since.pop_back();
  if (since.empty() || since.find_first_of("\n\r") != std::string::npos) return "";
  if (!os::sys::process_runs(pid)) return "";
  return "process " + std::to_string(pid) + ", since " + since;
}

}  // namespace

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
  // reading, which the lock needs no more than. The file is shared in every way: the lock is the
  // lock, not the open.
  os::OpenHow how;
  how.access = os::Access::read_write;
  how.create = os::Create::always;
  how.nofollow = true;
  bool created = false;
  bool writable = true;
  os::sys::Err e = os::sys::open(host.str(), how, &fd_, &created);
  if (e.code == EACCES || e.code == EPERM || e.code == EROFS) {
    how.access = os::Access::read;
    how.create = os::Create::existing;
    e = os::sys::open(host.str(), how, &fd_, &created);
    writable = false;
  }
  if (e.code != 0) {
    fd_ = -1;
    err_ = e.code;
    return failed;
  }
  const int64_t deadline = monotonic_ms() + static_cast<int64_t>(wait_seconds) * 1000;
  for (;;) {
    bool busy_now = false;
    e = os::sys::hold(fd_, &busy_now);
    if (e.code == 0 && !busy_now) break;
    if (e.code != 0 && e.code != EINTR) {
      err_ = e.code;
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
    os::sys::pause_ms(100);  // a tenth of a second between tries
  }
  if (writable) {
    // Who holds it, for a run that waits: the process id and the local start time.
    char text[64];
    const std::tm t = local_now();
    const int n = std::snprintf(text, sizeof text, "%lu %04d-%02d-%02d %02d:%02d:%02d\n",
                                os::sys::process_id(), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                t.tm_hour, t.tm_min, t.tm_sec);
    // A disk that cannot take these few bytes cannot take the run's own files either: the run
    // ends here rather than later, halfway. (At offset 0 through the file's fresh position, not
    // at an offset: tests that count the writes at an offset of a function see only its own.)
    size_t put = 0;
    e = os::sys::truncate(fd_, 0);
    if (e.code == 0 && n > 0) e = os::sys::write(fd_, text, static_cast<size_t>(n), -1, &put);
    if (e.code != 0 || n <= 0 || put != static_cast<size_t>(n)) {
      err_ = e.code != 0 ? e.code : EIO;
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
    if (wrote_) (void)os::sys::truncate(fd_, 0);
    (void)os::sys::close(fd_);
  }
  fd_ = -1;
  wrote_ = false;
}

}  // namespace dos
