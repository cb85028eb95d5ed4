// Byte-range locks of other holders: the test for another holder's write lock, and the whole-file
// write lock. POSIX record locks on Linux, LockFileEx ranges on Windows: the same question on
// both, asked through the seam.

#include <cerrno>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"

namespace dos {

namespace {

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

RecordLock File::record_lock(bool take) {
  if (fd_ < 0) {
    set_error("lock", EBADF);
    return RecordLock::failed;
  }
  bool busy = false;
  const int err = os::lock(fd_, take ? os::LockAsk::take_write : os::LockAsk::test_write, &busy);
  if (err != 0) {
    set_error("lock", err);
    return outcome_of(err);
  }
  if (!busy) return RecordLock::free;
  set_error("lock", EAGAIN);
  return RecordLock::busy;
}

RecordLock File::write_locked() { return record_lock(false); }

RecordLock File::lock_for_write() { return record_lock(true); }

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
