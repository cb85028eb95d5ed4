// POSIX record locks: the test for another holder's write lock, and the whole-file write lock.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {

namespace {

// The whole file: from offset 0 to whatever end it has, now or later.
struct flock whole(short type) {
  struct flock l = {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 0;
  return l;
}

// An fcntl on a record lock, the open-file-description kind first and the process-associated
// kind where the kernel does not know the first (EINVAL).
int lock_call(int fd, int ofd_cmd, int cmd, struct flock* l) {
  int r;
  do {
    r = fcntl(fd, ofd_cmd, l);
  } while (r != 0 && errno == EINTR);
  if (r == 0 || errno != EINVAL) return r;
  do {
    r = fcntl(fd, cmd, l);
  } while (r != 0 && errno == EINTR);
  return r;
}

RecordLock outcome_of(int err) {
  switch (err) {
    case EAGAIN:
    case EACCES:
      return RecordLock::busy;
    case ENOLCK:
    case EOPNOTSUPP:
      return RecordLock::unsupported;
    default:
      return RecordLock::failed;
  }
}

}  // namespace

RecordLock File::write_locked() {
  if (fd_ < 0) {
    set_error("lock", EBADF);
    return RecordLock::failed;
  }
  if (detail::fault_hit(fault::Op::lock, &err_)) return outcome_of(err_);
  // Asking for a read lock finds only the write locks that would stand in its way. The pid a
  // process-associated lock reports is not needed: any holder counts.
  struct flock l = whole(F_RDLCK);
  if (lock_call(fd_, F_OFD_GETLK, F_GETLK, &l) != 0) {
    set_error("lock", errno);
    return outcome_of(err_);
  }
  if (l.l_type == F_UNLCK) return RecordLock::free;
  set_error("lock", EAGAIN);
  return RecordLock::busy;
}

RecordLock File::lock_for_write() {
  if (fd_ < 0) {
    set_error("lock", EBADF);
    return RecordLock::failed;
  }
  if (detail::fault_hit(fault::Op::lock, &err_)) return outcome_of(err_);
  struct flock l = whole(F_WRLCK);
  if (lock_call(fd_, F_OFD_SETLK, F_SETLK, &l) != 0) {
    set_error("lock", errno);
    return outcome_of(err_);
  }
  return RecordLock::free;
}

RecordLock write_locked(std::string_view dos_path, Error* why) {
  File f;
  if (!f.open(dos_path, File::kRead)) {
    if (why) *why = f.error();
    return RecordLock::failed;
  }
  const RecordLock r = f.write_locked();
  if (why) *why = r == RecordLock::failed ? f.error() : Error{};
  return r;
}

}  // namespace dos
