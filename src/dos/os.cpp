// The one way to the system: fault injection, the dry-run refusal and the retries of transient
// errors, the same on every system (see os.h).

#include "dos/os.h"

#include <cerrno>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "dos/dry_run.h"
#include "dos/internal.h"

namespace dos {

namespace {

// The errors that pass: another program holding a file for an instant, a share whose connection
// dropped or timed out, a call cut short by a signal. Anything else is the answer.
#ifdef _WIN32
constexpr unsigned long kTransient[] = {
    ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,      ERROR_NETNAME_DELETED,
    ERROR_SEM_TIMEOUT,       ERROR_NETWORK_UNREACHABLE, ERROR_UNEXP_NET_ERR,
    ERROR_DEV_NOT_EXIST,     ERROR_VC_DISCONNECTED,     ERROR_CONNECTION_ABORTED,
};
#else
constexpr unsigned long kTransient[] = {EINTR};
#endif

bool transient(const os::sys::Err& e) {
  if (e.code == 0) return false;
  for (const unsigned long t : kTransient) {
    if (e.native == t) return true;
  }
  return false;
}

// What a call does to the files, for the dry run: a call that changes something is refused
// (EROFS) and recorded as "WHAT PATH" (see dry_run.h).
struct Kind {
  const char* changes = nullptr;  // what the call is called in that record; nullptr: it only looks
  const std::string* path = nullptr;
};
constexpr Kind kLooks{};
Kind changes(const char* what, const std::string& path) { return Kind{what, &path}; }
Kind changes(const char* what) { return Kind{what, nullptr}; }

bool refused(const Kind& kind) {
  return kind.changes != nullptr && dry_run() &&
         detail::refuse_in_dry_run(kind.changes, kind.path ? *kind.path : std::string());
}

// Runs one call of the seam: fault injection first (the injected error is the answer, with every
// retry it stands for), then the dry-run refusal, then the call, tried again while it fails with a
// transient error. `settled` is asked after a failed retry: a try before may have done the work
// although its answer was lost (a share), and then the call is done.
template <typename Call, typename Settled>
int through(fault::Op op, const Kind& kind, Call call, Settled settled) {
  int err = 0;
  if (detail::fault_hit(op, &err)) return err;
  if (refused(kind)) return EROFS;
  for (int attempt = 1;; ++attempt) {
    const os::sys::Err e = call();
    if (e.code == 0) return 0;
    if (attempt > 1 && settled(e.code)) return 0;
    if (!transient(e) || attempt >= os::kTries || interrupted()) return e.code;
    os::sys::pause_ms(os::kPauseStepMs * attempt);
  }
}

template <typename Call>
int through(fault::Op op, const Kind& kind, Call call) {
  return through(op, kind, call, [](int) { return false; });
}

// A rename or delete that stayed busy to its last try: the file is in use (EBUSY), as an open that
// found it so is locked (EWOULDBLOCK).
int gave_up(int err) { return err == EWOULDBLOCK ? EBUSY : err; }

}  // namespace

namespace os {

int open(const std::string& host, const OpenHow& how, int* fd, bool* created) {
  *fd = -1;
  *created = false;
  // A dry run opens files for reading only.
  const Kind kind =
      how.access == Access::read && how.create == Create::existing ? kLooks : changes("open", host);
  return through(fault::Op::open, kind, [&] { return sys::open(host, how, fd, created); });
}

int read(int fd, void* buf, size_t n, size_t* got) {
  *got = 0;
  return through(fault::Op::read, kLooks, [&] { return sys::read(fd, buf, n, got); });
}

int write(int fd, const void* buf, size_t n, int64_t pos, size_t* put) {
  *put = 0;
  return through(fault::Op::write, changes("write"),
                 [&] { return sys::write(fd, buf, n, pos, put); });
}

int seek(int fd, int64_t offset, bool from_current) {
  return through(fault::Op::seek, kLooks, [&] { return sys::seek(fd, offset, from_current); });
}

int size(int fd, int64_t* out) {
  return through(fault::Op::stat, kLooks, [&] { return sys::size(fd, out); });
}

int truncate(int fd, int64_t len) {
  return through(fault::Op::truncate, changes("truncate"), [&] { return sys::truncate(fd, len); });
}

int info(int fd, HandleInfo* out) {
  return through(fault::Op::stat, kLooks, [&] { return sys::info(fd, out); });
}

int flush(int fd) {
  int err = 0;
  if (detail::fault_hit(fault::Op::sync, &err)) return err;
  if (refused(changes("flush"))) return EROFS;
  return sys::flush(fd).code;  // once: see os.h
}

void start_flush(int fd) { sys::start_flush(fd); }

int close(int fd) {
  // A close is not tried again either: the handle is gone whatever it answered.
  int err = 0;
  if (detail::fault_hit(fault::Op::close, &err)) {
    (void)sys::close(fd);
    return err;
  }
  return sys::close(fd).code;
}

int copy(int from, int to, size_t n, size_t* copied) {
  *copied = 0;
  return through(fault::Op::write, changes("write"),
                 [&] { return sys::copy(from, to, n, copied); });
}

int lock(int fd, LockAsk ask, bool* busy) {
  *busy = false;
  return through(fault::Op::lock, kLooks, [&] { return sys::lock(fd, ask, busy); });
}

int hold(int fd, bool* busy) {
  *busy = false;
  return through(fault::Op::lock, kLooks, [&] { return sys::hold(fd, busy); });
}

int duplicate(int fd) { return sys::duplicate(fd); }

int rename(const std::string& from, const std::string& to, bool replace) {
  // Over a share, a try can rename the file and still fail: when a later try finds the source
  // gone and the target holding what the source was, the rename is done.
  FileId source;
  const bool known = sys::identity(from, &source).code == 0;
  const auto settled = [&](int err) {
    FileId now;
    return known && err == ENOENT && sys::identity(to, &now).code == 0 && now.dev == source.dev &&
           now.ino == source.ino && now.ino_high == source.ino_high;
  };
  return gave_up(through(
      fault::Op::rename, changes("rename", from), [&] { return sys::rename(from, to, replace); },
      settled));
}

int link(const std::string& from, const std::string& to) {
  return through(fault::Op::link, changes("link", to), [&] { return sys::link(from, to); });
}

int unlink(const std::string& host) {
  // A delete tried again that finds no file: an earlier try deleted it.
  return gave_up(through(
      fault::Op::remove, changes("remove", host), [&] { return sys::unlink(host); },
      [](int err) { return err == ENOENT; }));
}

int identity(const std::string& host, FileId* out) {
  return through(fault::Op::stat, kLooks, [&] { return sys::identity(host, out); });
}

int flush_dir(const std::string& host_dir) {
  int err = 0;
  if (detail::fault_hit(fault::Op::sync, &err)) return err;
  if (refused(changes("flush", host_dir))) return EROFS;
  return sys::flush_dir(host_dir).code;
}

int list(const std::string& host_dir, std::vector<Listed>* out) {
  out->clear();
  const int err = through(fault::Op::list, kLooks, [&] {
    out->clear();  // a try cut short leaves nothing behind
    return sys::list(host_dir, out);
  });
  if (err != 0) {
    out->clear();
    return err;
  }
  // A directory's names for itself and its parent are no entries of it.
  std::erase_if(*out, [](const Listed& e) { return e.name == "." || e.name == ".."; });
  return 0;
}

std::vector<int> flush_together(const std::vector<int>& fds) {
  // Each file can be failed on its own, as if it were flushed alone; the rest go to the system.
  std::vector<int> errs(fds.size(), 0);
  std::vector<int> passed;
  std::vector<size_t> at;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (detail::fault_hit(fault::Op::sync, &errs[i])) continue;
    if (refused(changes("flush"))) {
      errs[i] = EROFS;
      continue;
    }
    passed.push_back(fds[i]);
    at.push_back(i);
  }
  if (passed.empty()) return errs;
  const std::vector<sys::Err> got = sys::flush_together(passed);  // once: see os.h
  for (size_t j = 0; j < at.size() && j < got.size(); ++j) errs[at[j]] = got[j].code;
  return errs;
}

int open_fs(const std::string& host_dir, int* fd, uint64_t* dev) {
  *fd = -1;
  *dev = 0;
  // Part of the flush it prepares, for fault injection: a failure here has each file flushed alone.
  return through(fault::Op::sync, kLooks, [&] { return sys::open_fs(host_dir, fd, dev); });
}

int set_mode(int fd, int mode) {
  if (mode < 0) return 0;
  return through(fault::Op::mode, changes("chmod"), [&] { return sys::set_mode(fd, mode); });
}

}  // namespace os

}  // namespace dos
